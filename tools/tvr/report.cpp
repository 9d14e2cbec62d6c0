// SPDX-License-Identifier: GPL-3.0-or-later
// tvr info: the viewer's own analysis plus what a maker of intros wants to know.
#include "tools/tvr/report.h"

#include <algorithm>
#include <map>
#include <sstream>

#include "common/screenfile.h"
#include "viewer/analysis.h"

namespace tvr {

ScreenInfo Inspect(const Screen& s) {
    ScreenInfo info;
    // The viewer reads the pixel block in the same two pieces.
    ::Palette palette;
    std::copy(s.palette.begin(), s.palette.end(), palette.c);
    ColorUse use;
    ClearColorUse(use);
    MarkColors(use, s.pixels.data(), 32000);
    MarkColors(use, s.pixels.data() + 32000, (uint16_t)(PixelBytes - 32000));
    ScreenFigures f = AnalyzeScreen(use, palette);
    info.colours = f.colorCount;
    info.maxRed = f.maxRed;
    info.maxGreen = f.maxGreen;
    info.maxBlue = f.maxBlue;

    for (int e = 0; e < 256; ++e) {
        bool any = false;
        for (int k = 0; k < 3; ++k)
            if (s.palette[e * 3 + k] > 63) {
                ++info.above63;
                any = true;
            }
        if (any) info.above63Entries.push_back(e);
    }
    std::map<uint32_t, std::vector<int>> byColour;
    for (int e = 0; e < 256; ++e) {
        if (!use.used[e]) continue;
        const uint8_t* c = &s.palette[e * 3];
        byColour[(uint32_t)(c[0] & 63) << 12 | (uint32_t)(c[1] & 63) << 6 | (c[2] & 63)].push_back(e);
    }
    for (auto& [colour, entries] : byColour)
        if (entries.size() > 1) info.sharedColours.push_back(entries);
    std::sort(info.sharedColours.begin(), info.sharedColours.end());

    // A fade-in leaves the palette at what it reached, the picture's own
    // with nothing above 63, and the fade-out starts from there.
    info.fadeInPasses = FadeInPasses(palette);
    info.fadeOutPasses = info.fadeInPasses;
    info.fadeOutPassesWithoutFadeIn = FadeOutPasses(palette);
    return info;
}

namespace {
std::string Duration(int passes, int delayMs) {
    std::ostringstream o;
    o << passes << " passes x " << delayMs << " ms = " << passes * delayMs << " ms";
    return o.str();
}
std::string List(const std::vector<int>& v, size_t most) {
    std::ostringstream o;
    for (size_t i = 0; i < v.size() && i < most; ++i) o << (i ? ", " : "") << v[i];
    if (v.size() > most) o << ", ...";
    return o.str();
}
}  // namespace

std::string FormatInfo(const std::string& name, const Loaded& l, const ScreenInfo& info, int delayMs) {
    std::ostringstream o;
    o << name << ": " << (l.intro ? "intro program, " + std::to_string(l.bytes.size()) + " bytes" : "screen file")
      << "\n";
    if (!l.player.empty()) o << "program part: " << l.player << "\n";
    for (const std::string& note : l.what.notes) o << "note: " << note << "\n";
    if (l.intro) {
        const IntroOptions& op = l.options;
        auto yn = [](bool b) { return b ? "yes" : "no"; };
        o << "options: fade-in " << yn(op.fadeIn) << ", fade-out " << yn(op.fadeOut) << ", fade-in tone "
          << yn(op.fadeInSound) << ", fade-out tone " << yn(op.fadeOutSound) << ", delay " << (int)op.delay
          << " ms\n";
    }
    o << "colours used: " << info.colours << "\n";
    o << "highest red: " << info.maxRed << "\n";
    o << "highest green: " << info.maxGreen << "\n";
    o << "highest blue: " << info.maxBlue << "\n";
    if (info.above63 == 0)
        o << "palette values above 63: none\n";
    else
        o << "palette values above 63: " << info.above63 << " (entries " << List(info.above63Entries, 16)
          << "; the DAC keeps their low 6 bits)\n";
    if (info.sharedColours.empty()) {
        o << "used entries sharing one colour: none\n";
    } else {
        o << "used entries sharing one colour: " << info.sharedColours.size() << " groups:";
        for (size_t g = 0; g < info.sharedColours.size() && g < 16; ++g) o << " [" << List(info.sharedColours[g], 8) << "]";
        if (info.sharedColours.size() > 16) o << " ...";
        o << "\n";
    }
    o << "fade-in: " << Duration(info.fadeInPasses, delayMs) << "\n";
    o << "fade-out after a fade-in: " << Duration(info.fadeOutPasses, delayMs) << "\n";
    o << "fade-out without a fade-in: " << Duration(info.fadeOutPassesWithoutFadeIn, delayMs) << "\n";
    return o.str();
}

}  // namespace tvr
