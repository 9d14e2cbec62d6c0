// SPDX-License-Identifier: GPL-3.0-or-later
// The colour figures of a screen file: which colours its pixel block uses,
// how many they are and the highest red, green and blue among them.
#pragma once
#include <stdint.h>

#include "common/screenfile.h"

// One flag per colour number: nonzero when the colour occurs.
struct ColorUse {
    uint8_t used[256];
};

struct ScreenFigures {
    uint16_t colorCount;  // 0..256
    uint8_t maxRed, maxGreen, maxBlue;  // 0..63
};

void ClearColorUse(ColorUse& use);
// Marks the colour number of each of the count bytes.
void MarkColors(ColorUse& use, const uint8_t* pixels, uint16_t count);
// The figures of the marked colours under the palette; components above 63
// count as 63, colours that are not marked never count.
ScreenFigures AnalyzeScreen(const ColorUse& use, const Palette& palette);
