// SPDX-License-Identifier: GPL-3.0-or-later
// The packed player over any packed trailer: streams of any bytes behind a
// footer that fits them (so that the unpacker's own checks are what stands),
// or a whole file of any bytes.  It always ends with exit code 0, never
// hangs, never changes its own file, and shows a picture exactly when the
// host's decoder (tools/tvr/pack.h) unpacks the same file, then that
// picture; otherwise one of its two messages, with nothing but black shown
// and video memory as the mode set cleared it.
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"
#include "player/player.h"
#include "tests/fuzz/fuzz_input.h"
#include "tools/tvr/pack.h"

namespace {

const char* const IntroPath = "C:\\INTRO.EXE";
const std::string DamagedMessage = "Packed Picture Damaged \xC4 File Corrupt";
const std::string NoPictureMessage = "To be used by tvr intro --pack Only \xC4 No Packed Picture \xC4 File Corrupt";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ResetAtEnd resetAtEnd;
    fuzz::Input in(data, size);
    uint8_t flags = in.Byte();
    std::vector<uint8_t> file(in.Below(600), 0x90);  // the stub
    if (flags & 1) {
        // Streams: the palette stream's length, then both streams' bytes.
        std::vector<uint8_t> options = {in.Byte(), in.Byte(), 0, 0, 1};
        uint16_t pal = in.Word();
        std::vector<uint8_t> streams = in.Rest();
        if (pal > streams.size()) pal = (uint16_t)streams.size();
        uint16_t pix = (uint16_t)std::min<size_t>(streams.size() - pal, 0xFFFF);
        streams.resize((size_t)pal + pix);
        file.insert(file.end(), streams.begin(), streams.end());
        std::vector<uint8_t> footer = tvr::PackedFooter(options.data(), pal, pix, streams);
        file.insert(file.end(), footer.begin(), footer.end());
    } else {
        std::vector<uint8_t> rest = in.Rest();
        file.insert(file.end(), rest.begin(), rest.end());
    }

    sim::Reset();
    sim::SetTimeLimitUs(180'000'000);
    sim::SetTimerReadCostUs(fuzz::WaitTimerReadUs);
    sim::SetProgramPath(IntroPath);
    sim::PutFile(IntroPath, file);
    sim::FeedKey(sim::key::Enter, 2'000'000);
    sim::Outcome o = sim::Run([] { RunProgram(PackedPlayerMain); });
    std::string why = sim::Describe(o);
    fuzz::Check(o.end == sim::End::Exit && o.code == 0, "the packed player ends with exit code 0", why);
    fuzz::Check(sim::FileBytes(IntroPath) == file, "its own file is unchanged");
    fuzz::Check(!sim::SpeakerSounding(), "the speaker is silent at the end");
    fuzz::Check(sim::VideoMode() == 3, "it ends in text mode", why);

    tvr::Screen screen;
    tvr::IntroOptions options;
    tvr::PackedLayout layout;
    std::string err;
    // The older form ("TVP1") is unpacked by the stub it was made with, not this one.
    bool unpacks = tvr::LoadPackedIntro(file, screen, options, layout, err) && layout.crc;
    std::string said = sim::RowText(2);
    if (!unpacks) {
        fuzz::Check(said == DamagedMessage || said == NoPictureMessage, "a file the host cannot unpack gets a message",
                    err + " / it said: " + said);
        fuzz::Check(sim::DacLoads().size() <= 1, "nothing but black is shown of a damaged picture");
        std::vector<uint8_t> video = sim::PeekBytes(0xA000, 0, 0x10000);
        fuzz::Check(std::all_of(video.begin(), video.end(), [](uint8_t v) { return v == 0; }),
                    "nothing of a damaged picture reaches video memory");
        return 0;
    }
    fuzz::Check(said.empty(), "a picture that unpacks is shown, with no message", said);
    std::vector<uint8_t> pixels(screen.pixels.begin(), screen.pixels.end());
    fuzz::Check(sim::PeekBytes(0xA000, 0, tvr::PixelBytes) == pixels, "video memory holds the unpacked pixel block");
    const auto& loads = sim::DacLoads();
    fuzz::Check(loads.size() >= 2, "black, then the picture");
    std::vector<uint8_t> dac(screen.palette.begin(), screen.palette.end());
    for (uint8_t& c : dac) c = options.fadeIn ? std::min<uint8_t>(c, 63) & 63 : c & 63;
    bool seen = false;
    for (const auto& l : loads) seen = seen || std::equal(dac.begin(), dac.end(), l.after.begin());
    fuzz::Check(seen, "the picture is shown in the unpacked palette's colours");
    return 0;
}
