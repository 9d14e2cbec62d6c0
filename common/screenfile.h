// SPDX-License-Identifier: GPL-3.0-or-later
// The screen file, whole-palette DAC transfers, the VGA test and the fades.
#pragma once
#include <stdint.h>

#include "common/intro_layout.h"

constexpr uint16_t VideoSegment = 0xA000;
constexpr uint8_t Mode13 = 0x13;

// 256 entries of red, green, blue, each a DAC intensity 0..63.
struct Palette {
    uint8_t c[PaletteSize];
};

void SetDacPalette(const Palette& p);
void GetDacPalette(Palette& p);
bool IsVgaPresent();

// Called once per fade pass, between the step and the DAC load.
typedef void (*PassHook)();

// Both fades step every unfinished component by one per pass, load the DAC,
// wait stepDelayMs, and end after the first pass that changed nothing.
void FadeIn(const Palette& target, Palette& working, uint8_t stepDelayMs, PassHook hook);
void FadeOut(Palette& working, uint8_t stepDelayMs, PassHook hook);

// How many passes each fade takes: one per step of the brightest component
// and the last pass that finds nothing to change.  FadeOut goes from p down
// to black; FadeIn from black up to p, stopping at 63 where p goes above.
uint16_t FadeOutPasses(const Palette& p);
uint16_t FadeInPasses(const Palette& target);
