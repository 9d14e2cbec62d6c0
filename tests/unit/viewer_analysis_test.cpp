// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's colour analysis: which colours a pixel block uses and the
// highest red, green and blue among them.
#include <gtest/gtest.h>

#include "viewer/analysis.h"

namespace {

Palette Bright() {
    Palette p;
    for (uint16_t i = 0; i < PaletteSize; ++i) p.c[i] = 63;
    return p;
}

void SetEntry(Palette& p, int c, uint8_t r, uint8_t g, uint8_t b) {
    p.c[c * 3] = r;
    p.c[c * 3 + 1] = g;
    p.c[c * 3 + 2] = b;
}

TEST(ViewerAnalysis, CountsEachColourThatOccursOnce) {
    ColorUse use;
    ClearColorUse(use);
    const uint8_t pixels[] = {3, 3, 200, 3, 0, 200, 255};
    MarkColors(use, pixels, sizeof pixels);
    Palette p = Bright();
    ScreenFigures f = AnalyzeScreen(use, p);
    EXPECT_EQ(f.colorCount, 4);
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(use.used[c] != 0, c == 0 || c == 3 || c == 200 || c == 255) << "colour " << c;
}

TEST(ViewerAnalysis, MaximaComeFromUsedColoursOnlyEachComponentOnItsOwn) {
    Palette p = Bright();  // every colour that does not occur is as bright as can be
    SetEntry(p, 10, 5, 0, 1);
    SetEntry(p, 11, 2, 7, 0);
    SetEntry(p, 12, 0, 3, 9);
    ColorUse use;
    ClearColorUse(use);
    const uint8_t pixels[] = {10, 11, 12};
    MarkColors(use, pixels, sizeof pixels);
    ScreenFigures f = AnalyzeScreen(use, p);
    EXPECT_EQ(f.colorCount, 3);
    EXPECT_EQ(f.maxRed, 5);
    EXPECT_EQ(f.maxGreen, 7);
    EXPECT_EQ(f.maxBlue, 9);
}

TEST(ViewerAnalysis, ComponentsAbove63CountAs63) {
    Palette p = {};
    SetEntry(p, 1, 64, 200, 62);
    SetEntry(p, 2, 255, 1, 63);
    ColorUse use;
    ClearColorUse(use);
    const uint8_t pixels[] = {1, 2};
    MarkColors(use, pixels, sizeof pixels);
    ScreenFigures f = AnalyzeScreen(use, p);
    EXPECT_EQ(f.maxRed, 63);
    EXPECT_EQ(f.maxGreen, 63);
    EXPECT_EQ(f.maxBlue, 63);
}

TEST(ViewerAnalysis, AllColoursGiveTheFullCountAndNoneGivesZero) {
    Palette p = {};
    ColorUse use;
    ClearColorUse(use);
    ScreenFigures none = AnalyzeScreen(use, Bright());
    EXPECT_EQ(none.colorCount, 0);
    EXPECT_EQ(none.maxRed, 0);
    EXPECT_EQ(none.maxGreen, 0);
    EXPECT_EQ(none.maxBlue, 0);
    uint8_t all[256];
    for (int c = 0; c < 256; ++c) all[c] = (uint8_t)(255 - c);
    MarkColors(use, all, 128);
    MarkColors(use, all + 128, 128);
    EXPECT_EQ(AnalyzeScreen(use, p).colorCount, 256);
}

TEST(ViewerAnalysis, OnlyTheGivenCountOfBytesIsMarked) {
    ColorUse use;
    ClearColorUse(use);
    const uint8_t pixels[] = {1, 2, 3, 4, 5};
    MarkColors(use, pixels, 2);
    EXPECT_EQ(AnalyzeScreen(use, Bright()).colorCount, 2);
    EXPECT_EQ(use.used[3], 0);
}

}  // namespace
