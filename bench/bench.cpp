// SPDX-License-Identifier: GPL-3.0-or-later
// TVR_BNCH: timing benchmarks of the console and the fades, made audible so
// that the emulator's sound measures them (tests/e2e/bench.mjs):
//   1. a 1000 Hz tone held for DelayMs(2000);
//   2. a 500 Hz tone held for 100 x DelayMs(10);
//   3. a 700 Hz tone held for 64 fade-in passes without delay (each pass: the
//      768-component step and one DAC load of all 256 registers).
// 300 ms of silence separate them.
#include "bench/bench.h"

#include "common/console.h"
#include "common/screenfile.h"

namespace {
Palette target, working;
}

void BenchMain() {
    DelayMs(300);
    SpeakerOn(1000);
    DelayMs(2000);
    SpeakerOff();
    DelayMs(300);
    SpeakerOn(500);
    for (int i = 0; i < 100; ++i) DelayMs(10);
    SpeakerOff();
    DelayMs(300);
    for (uint16_t i = 0; i < PaletteSize; ++i) {
        target.c[i] = 63;
        working.c[i] = 0;
    }
    SpeakerOn(700);
    FadeIn(target, working, 0, nullptr);
    SpeakerOff();
    for (uint16_t i = 0; i < PaletteSize; ++i) working.c[i] = 0;
    SetDacPalette(working);
    SetTextMode80();
}
