// SPDX-License-Identifier: GPL-3.0-or-later
// The screen file, whole-palette DAC transfers, the VGA test and the fades.
#include "common/screenfile.h"

#include "common/console.h"

void SetDacPalette(const Palette& p) { WriteDacBlock(0, 256, p.c); }

void GetDacPalette(Palette& p) { ReadDacBlock(0, 256, p.c); }

bool IsVgaPresent() {
    SetVideoMode(Mode13);
    return GetVideoMode() == Mode13;
}

static void FinishPass(const Palette& working, uint8_t stepDelayMs, PassHook hook) {
    if (hook) hook();
    SetDacPalette(working);
    DelayMs(stepDelayMs);
}

void FadeIn(const Palette& target, Palette& working, uint8_t stepDelayMs, PassHook hook) {
    bool done;
    do {
        done = true;
        for (uint16_t i = 0; i < PaletteSize; ++i) {
            if (working.c[i] < target.c[i] && working.c[i] < 63) {
                ++working.c[i];
                done = false;
            }
        }
        FinishPass(working, stepDelayMs, hook);
    } while (!done);
}

uint16_t FadeOutPasses(const Palette& p) {
    uint8_t m = 0;
    for (uint16_t i = 0; i < PaletteSize; ++i)
        if (p.c[i] > m) m = p.c[i];
    return (uint16_t)(m + 1);
}

uint16_t FadeInPasses(const Palette& target) {
    uint8_t m = 0;
    for (uint16_t i = 0; i < PaletteSize; ++i)
        if (target.c[i] > m) m = target.c[i];
    return (uint16_t)((m < 63 ? m : 63) + 1);
}

void FadeOut(Palette& working, uint8_t stepDelayMs, PassHook hook) {
    bool done;
    do {
        done = true;
        for (uint16_t i = 0; i < PaletteSize; ++i) {
            if (working.c[i] > 0) {
                --working.c[i];
                done = false;
            }
        }
        FinishPass(working, stepDelayMs, hook);
    } while (!done);
}
