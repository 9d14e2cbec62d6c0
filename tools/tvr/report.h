// SPDX-License-Identifier: GPL-3.0-or-later
// The figures tvr info reports about a screen file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tvr/screen.h"

namespace tvr {

struct ScreenInfo {
    // As TVR_VIEW reports them (viewer/analysis.h over the same bytes).
    int colours = 0;
    int maxRed = 0, maxGreen = 0, maxBlue = 0;
    // Palette bytes above 63: how many and in which entries.
    int above63 = 0;
    std::vector<int> above63Entries;
    // Used entries that the DAC shows in one colour, in groups.
    std::vector<std::vector<int>> sharedColours;
    // Fade passes as the player makes them: the fade-in climbs to the whole
    // palette (all 768 components, capped at 63); the fade-out starts from
    // where the fade-in ended, or without a fade-in from the file's bytes.
    int fadeInPasses = 0;
    int fadeOutPasses = 0;
    int fadeOutPassesWithoutFadeIn = 0;
};

ScreenInfo Inspect(const Screen& s);
// The report as printed, with fade lengths at delayMs per pass.
std::string FormatInfo(const std::string& name, const Loaded& l, const ScreenInfo& info, int delayMs);

}  // namespace tvr
