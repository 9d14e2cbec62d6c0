// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmarks' clock: the BIOS tick count at 40:6C, 65536 / 1193182 s
// (54,925 us) a tick.  A run timed from a tick edge counts whole ticks, so
// Runs runs give a resolution of a tick / Runs.
#pragma once
#include <stdint.h>

#include "machine/pc.h"
#include "machine/pc_layout.h"  // BiosDataSeg, BdaTicks

inline uint32_t Ticks() {
    return (uint32_t)pc::Peek16(BiosDataSeg, BdaTicks) | (uint32_t)pc::Peek16(BiosDataSeg, BdaTicks + 2) << 16;
}

// Waits for the next tick and gives the count there.
inline uint32_t TickEdge() {
    uint32_t start = Ticks();
    while (Ticks() == start) {
    }
    return Ticks();
}

// Microseconds a run of `runs` that took `ticks` in all.
inline int32_t UsPerRun(uint32_t ticks, uint8_t runs) { return (int32_t)(ticks * 54925 / runs); }
