// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's analysis and display over an arbitrary file: the panel's
// figures agree with a reference computation over the bytes the file
// delivered, the picture goes into video memory as delivered, the fades load
// its palette, and every run ends with exit code 0 and the file unchanged.
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/version.h"
#include "tests/fuzz/fuzz_input.h"
#include "viewer/viewer.h"

namespace {

const char* const Path = "C:\\V.SCR";
const std::string NotFound = TVR_TITLE " \xC4 Captured Screen Viewer \xC4 File Not Found";
const std::string NoVga = TVR_TITLE " \xC4 Captured Screen Viewer \xC4 Requires VGA";
constexpr size_t PaletteBytes = 768, Pixels = 64007;

std::string Padded(unsigned v, unsigned limit) { return (v < limit ? "0" : "") + std::to_string(v); }

std::vector<uint8_t> Loaded(const sim::DacLoad& l) { return std::vector<uint8_t>(l.after.begin(), l.after.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ResetAtEnd resetAtEnd;
    fuzz::Input in(data, size);
    uint8_t flags = in.Byte();
    bool noVga = (flags & 6) == 6, readOnly = flags & 8, missing = (flags & 0x70) == 0x70;
    std::vector<uint8_t> file;
    if (flags & 1) {
        size_t n;
        switch (in.Below(4)) {
            case 0: n = 64775; break;
            case 1: n = 64774 + in.Below(3); break;
            case 2: n = 768 + in.Below(64007); break;
            default: n = in.Below(70000); break;
        }
        file = in.Fill(n, 64);
    } else {
        file = in.Rest();
    }

    // The reference: what the file delivers, read once.
    size_t got = std::min<size_t>(file.size(), PaletteBytes + Pixels);
    std::vector<uint8_t> pal(PaletteBytes, 0), pix(Pixels, 0);
    std::copy(file.begin(), file.begin() + (long)std::min(got, PaletteBytes), pal.begin());
    if (got > PaletteBytes) std::copy(file.begin() + (long)PaletteBytes, file.begin() + (long)got, pix.begin());
    bool seen[256] = {};
    for (size_t i = PaletteBytes; i < got; ++i) seen[file[i]] = true;
    unsigned maxC[3] = {0, 0, 0}, colours = 0;
    for (int c = 0; c < 256; ++c) {
        if (!seen[c]) continue;
        ++colours;
        for (int k = 0; k < 3; ++k) maxC[k] = std::max<unsigned>(maxC[k], std::min<uint8_t>(pal[c * 3 + k], 63));
    }
    std::vector<uint8_t> target = pal;
    for (uint8_t& c : target) c = std::min<uint8_t>(c, 63);
    size_t passes = (size_t)*std::max_element(target.begin(), target.end()) + 1;

    auto setUp = [&] {
        sim::Reset();
        sim::SetTimeLimitUs(60'000'000);
        sim::SetTimerReadCostUs(fuzz::WaitTimerReadUs);
        if (!missing) sim::PutFile(Path, file, readOnly ? 1 : 0);
        if (noVga) sim::SetMode13Available(false);
    };
    auto unchanged = [&] {
        if (missing) return;
        fuzz::Check(sim::FileBytes(Path) == file, "the screen file is unchanged");
        fuzz::Check(sim::FileAttr(Path) == (readOnly ? 1 : 0), "the screen file keeps its attributes");
    };

    // Up to the info panel.
    setUp();
    sim::FeedText("v.scr\r");
    sim::Outcome o = sim::Run([] { RunProgram(ViewerMain); });
    unchanged();
    if (missing) {
        fuzz::Check(o.end == sim::End::Exit && o.code == 0, "a missing file ends with exit code 0", sim::Describe(o));
        fuzz::Check(fuzz::CentredOn(4, NotFound), "a missing file gives the File Not Found box");
        return 0;
    }
    fuzz::Check(o.end == sim::End::BlockedOnKeyboard, "the panel waits for a key", sim::Describe(o));
    fuzz::Check(fuzz::Cells(36, 19, 2) == Padded(maxC[0], 10), "the panel's red maximum");
    fuzz::Check(fuzz::Cells(36, 20, 2) == Padded(maxC[1], 10), "the panel's green maximum");
    fuzz::Check(fuzz::Cells(36, 21, 2) == Padded(maxC[2], 10), "the panel's blue maximum");
    std::string count = Padded(colours, 100);
    fuzz::Check(fuzz::Cells(74, 20, (int)count.size()) == count && sim::ScreenCell(74 + (int)count.size(), 20).ch == ' ',
                "the panel's colour count", count);

    // The whole cycle, then an empty name.
    setUp();
    sim::FeedText("v.scr\r");
    sim::FeedKey(sim::KeyFor(' '), 1'000'000);   // the panel
    sim::FeedKey(sim::KeyFor(' '), 2'000'000);   // the picture
    sim::FeedKey(sim::key::Enter, 3'000'000);    // an empty name
    o = sim::Run([] { RunProgram(ViewerMain); });
    unchanged();
    fuzz::Check(o.end == sim::End::Exit && o.code == 0, "the viewer ends with exit code 0", sim::Describe(o));
    const auto& loads = sim::DacLoads();
    if (noVga) {
        fuzz::Check(fuzz::CentredOn(4, NoVga) && loads.empty(), "without VGA the Requires VGA box and no palette");
        return 0;
    }
    fuzz::Check(sim::KeysLeft() == 0 && fuzz::Cells(5, 9, 70) == std::string(70, ' '), "the prompt came back and took the empty name");
    fuzz::Check(sim::PeekBytes(0xA000, 0, Pixels) == pix, "video memory holds the pixels the file delivered");
    fuzz::Check(loads.size() == 1 + 2 * passes, "black, then one load per pass of each fade",
                std::to_string(loads.size()) + " loads for " + std::to_string(passes) + " passes");
    fuzz::Check(*std::max_element(loads[0].after.begin(), loads[0].after.end()) == 0, "black before the pixels");
    fuzz::Check(Loaded(loads[passes]) == target, "the fade-in reaches the file's palette, capped at 63");
    fuzz::Check(*std::max_element(loads.back().after.begin(), loads.back().after.end()) == 0, "the fade-out ends black");
    return 0;
}
