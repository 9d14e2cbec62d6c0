// SPDX-License-Identifier: GPL-3.0-or-later
// The intro player over an arbitrary program file: any size, any bytes, any
// option bytes.  It always ends with exit code 0, in text mode or with one of
// its two messages, shows exactly the picture and palette the trailer holds,
// never hangs and never changes its own file.
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"
#include "player/player.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const char* const IntroPath = "C:\\INTRO.EXE";
const std::string SizeMessage = "To be used by TVR_CMP Only \xC4 Unacceptable File Size \xC4 File Corrupt";
const std::string VgaMessage = "This Program Requires VGA";
constexpr size_t Trailer = 64780, PaletteBytes = 768, Pixels = 64007;

std::vector<uint8_t> Part(const std::vector<uint8_t>& b, size_t from, size_t n) {
    return std::vector<uint8_t>(b.begin() + (long)from, b.begin() + (long)(from + n));
}

uint8_t Largest(const std::vector<uint8_t>& p) { return p.empty() ? 0 : *std::max_element(p.begin(), p.end()); }

std::vector<uint8_t> Loaded(const sim::DacLoad& l) { return std::vector<uint8_t>(l.after.begin(), l.after.end()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ResetAtEnd resetAtEnd;
    fuzz::Input in(data, size);
    uint8_t flags = in.Byte();
    bool synthetic = flags & 1, noVga = flags & 2, readOnly = flags & 4, missing = (flags & 0x38) == 0x38;

    // Up to three keys, typed at whole seconds up to 20 s in.
    struct Key {
        uint16_t word;
        uint64_t at;
    };
    std::vector<Key> keys;
    int nKeys = 1 + (int)in.Below(3);
    for (int i = 0; i < nKeys; ++i) {
        uint8_t k = in.Byte();
        uint16_t word = (k & 0x80) ? (uint16_t)((k & 0x7F) << 8) : sim::KeyFor((char)std::max<uint8_t>(k, 32));
        if (word == 0) word = sim::key::Up;
        keys.push_back({word, (uint64_t)in.Below(21) * 1000000});
    }

    std::vector<uint8_t> file;
    if (synthetic) {
        size_t prefix = in.Below(20001);
        file = in.Fill(prefix, 8);
        std::vector<uint8_t> pal = in.Fill(PaletteBytes, 64), pix = in.Fill(Pixels, 64);
        file.insert(file.end(), pal.begin(), pal.end());
        file.insert(file.end(), pix.begin(), pix.end());
        for (int i = 0; i < 5; ++i) file.push_back(in.Byte());
    } else {
        file = in.Rest();
    }

    sim::Reset();
    sim::SetTimeLimitUs(180'000'000);
    sim::SetTimerReadCostUs(fuzz::WaitTimerReadUs);
    sim::SetProgramPath(IntroPath);
    if (!missing) sim::PutFile(IntroPath, file, readOnly ? 1 : 0);
    if (noVga) sim::SetMode13Available(false);
    for (const Key& k : keys) sim::FeedKey(k.word, k.at);

    sim::Outcome o = sim::Run([] { RunProgram(PlayerMain); });
    std::string why = sim::Describe(o);
    fuzz::Check(o.end == sim::End::Exit && o.code == 0, "the player ends with exit code 0", why);
    if (!missing) {
        fuzz::Check(sim::FileBytes(IntroPath) == file, "its own file is unchanged");
        fuzz::Check(sim::FileAttr(IntroPath) == (readOnly ? 1 : 0), "its own file keeps its attributes");
    }
    fuzz::Check(!sim::SpeakerSounding(), "the speaker is silent at the end");
    const auto& loads = sim::DacLoads();

    if (missing || file.size() <= Trailer) {
        fuzz::Check(sim::RowText(1).empty() && sim::RowText(2) == SizeMessage, "the size message after a line end");
        fuzz::Check(sim::VideoMode() == 3 && loads.empty(), "nothing else happens after the size message");
        return 0;
    }
    if (noVga) {
        fuzz::Check(sim::RowText(2) == VgaMessage, "the VGA message");
        fuzz::Check(loads.empty(), "no palette is loaded without VGA");
        return 0;
    }

    size_t at = file.size() - Trailer;
    std::vector<uint8_t> pal = Part(file, at, PaletteBytes);
    std::vector<uint8_t> pix = Part(file, at + PaletteBytes, Pixels);
    std::vector<uint8_t> opt = Part(file, at + PaletteBytes + Pixels, 5);
    bool fadeIn = opt[0], fadeOut = opt[1];

    std::vector<uint8_t> shown = pal;
    if (fadeIn)
        for (uint8_t& c : shown) c = std::min<uint8_t>(c, 63);
    std::vector<uint8_t> dac = shown;  // the DAC keeps the low 6 bits
    for (uint8_t& c : dac) c &= 63;
    size_t inPasses = fadeIn ? (size_t)Largest(shown) + 1 : 0;
    size_t outPasses = fadeOut ? (size_t)Largest(shown) + 1 : 0;

    fuzz::Check(sim::VideoMode() == 3, "the player ends in text mode", why);
    fuzz::Check(sim::RowText(1).empty() && sim::RowText(2).empty(), "text mode comes with a cleared screen");
    fuzz::Check(sim::PeekBytes(0xA000, 0, Pixels) == pix, "video memory holds the trailer's pixel block");
    fuzz::Check(loads.size() == 2 + inPasses + outPasses, "one DAC load per fade pass, black first, then the picture",
                std::to_string(loads.size()) + " loads, expected " + std::to_string(2 + inPasses + outPasses));
    fuzz::Check(Largest(Loaded(loads[0])) == 0, "the palette is black before the picture");
    fuzz::Check(Loaded(loads[1 + inPasses]) == dac, "the picture is shown in the trailer's colours");
    if (fadeOut) fuzz::Check(Largest(Loaded(loads.back())) == 0, "the fade-out ends black");
    if (fadeIn && inPasses > 1)
        fuzz::Check(Loaded(loads[inPasses]) == dac, "the fade-in's last pass reaches the picture's colours");
    return 0;
}
