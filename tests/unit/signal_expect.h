// SPDX-License-Identifier: GPL-3.0-or-later
// The status signals' tones as the simulated PC reports them (sim::Tones()),
// from the tables the programs play (common/signals.h).
#pragma once
#include <initializer_list>
#include <vector>

#include "common/signals.h"
#include "machine/sim/sim.h"

// The pitch the timer gives for a requested frequency: 1193182 Hz over the
// whole divisor 1193181 div hz, rounded.
inline uint32_t TimerHz(uint32_t hz) {
    uint32_t divisor = 1193181u / hz;
    return (1193182u + divisor / 2) / divisor;
}

inline std::vector<sim::Tone> AsReported(const HeardTones& h) {
    std::vector<sim::Tone> out;
    for (uint8_t i = 0; i < h.count; ++i) out.push_back(sim::Tone{h.tones[i].hz ? TimerHz(h.tones[i].hz) : 0, h.tones[i].ms});
    return out;
}

inline std::vector<sim::Tone> HeardBeep(Beep b) { return AsReported(HearBeep(b)); }
inline std::vector<sim::Tone> HeardSignal(int16_t n) { return AsReported(HearSignal(n)); }

// Sounds played one right after the other: a pitch that ends one and starts
// the next is heard as one tone.
inline std::vector<sim::Tone> Join(std::initializer_list<std::vector<sim::Tone>> parts) {
    std::vector<sim::Tone> out;
    for (const std::vector<sim::Tone>& p : parts)
        for (const sim::Tone& t : p) {
            if (!out.empty() && out.back().hz == t.hz) out.back().ms += t.ms;
            else out.push_back(t);
        }
    return out;
}
