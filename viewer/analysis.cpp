// SPDX-License-Identifier: GPL-3.0-or-later
// The colour figures of a screen file.
#include "viewer/analysis.h"

namespace {
constexpr uint8_t MaxIntensity = 63;
}

void ClearColorUse(ColorUse& use) {
    for (uint16_t c = 0; c < 256; ++c) use.used[c] = 0;
}

void MarkColors(ColorUse& use, const uint8_t* pixels, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) use.used[pixels[i]] = 1;
}

ScreenFigures AnalyzeScreen(const ColorUse& use, const Palette& palette) {
    ScreenFigures f = {0, 0, 0, 0};
    for (uint16_t c = 0; c < 256; ++c) {
        if (!use.used[c]) continue;
        ++f.colorCount;
        const uint8_t* rgb = &palette.c[c * 3];
        if (rgb[0] > f.maxRed) f.maxRed = rgb[0];
        if (rgb[1] > f.maxGreen) f.maxGreen = rgb[1];
        if (rgb[2] > f.maxBlue) f.maxBlue = rgb[2];
    }
    if (f.maxRed > MaxIntensity) f.maxRed = MaxIntensity;
    if (f.maxGreen > MaxIntensity) f.maxGreen = MaxIntensity;
    if (f.maxBlue > MaxIntensity) f.maxBlue = MaxIntensity;
    return f;
}
