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
