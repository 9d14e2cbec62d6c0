// SPDX-License-Identifier: GPL-3.0-or-later
// The capture utility's status signals on the PC speaker: the player of the
// tables in signals.h.
#include "common/signals.h"

#include "common/console.h"

void PlayTones(const Tone* tones, uint8_t count) {
    for (; count; --count, ++tones) {
        if (tones->hz) SpeakerOn(tones->hz);
        else SpeakerOff();
        DelayMs(tones->ms);
    }
    SpeakerOff();
}

void PlaySignal(int16_t n) {
    if (n < 1 || n > (int16_t)SignalCount) return;
    const SignalRow& s = SignalRows[n - 1];
    for (uint8_t i = 0; i < s.blockCount; ++i) {
        if (i) DelayMs(s.pauseMs);
        const ToneBlock& b = BeepBlocks[(uint8_t)s.blocks[i]];
        PlayTones(b.tones, b.count);
    }
}
