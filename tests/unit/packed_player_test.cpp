// SPDX-License-Identifier: GPL-3.0-or-later
// The packed player on the simulated PC: a packed intro plays exactly as the
// raw intro of the same picture, and a damaged one ends with a message
// without showing anything or writing outside the picture's buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/console.h"
#include "machine/sim/sim.h"
#include "player/player.h"
#include "tools/tvr/pack.h"

namespace {

const char* const IntroPath = "C:\\DEMO.EXE";
const std::string DamagedMessage = "Packed Picture Damaged \xC4 File Corrupt";
const std::string NoPictureMessage = "To be used by tvr intro --pack Only \xC4 No Packed Picture \xC4 File Corrupt";
constexpr size_t PackedStub = 4608;

// Pictures of the kinds people pack: flat, gradients, tiles, photographs
// (noisy), and bytes that do not pack at all.
tvr::Screen Kind(const std::string& kind, uint32_t seed = 1) {
    tvr::Screen s;
    std::mt19937 rng(seed);
    for (int i = 0; i < 768; ++i) s.palette[i] = (uint8_t)((i * 37 + i / 3) % 64);
    for (int i = 0; i < (int)tvr::PixelBytes; ++i) {
        int x = i % 320, y = i / 320;
        uint8_t v = 0;
        if (kind == "flat") v = 9;
        else if (kind == "gradient") v = (uint8_t)(x * 256 / 320);
        else if (kind == "tiles") v = (uint8_t)(((x >> 4) * 3 + (y >> 4) * 5) % 7 + ((x & 15) == 0 ? 8 : 0));
        else if (kind == "photo") v = (uint8_t)(((x + y) / 3 + (int)(rng() % 5)) & 255);
        else v = (uint8_t)rng();  // noise
        s.pixels[(size_t)i] = v;
    }
    if (kind == "noise")
        for (auto& c : s.palette) c = (uint8_t)rng();  // values above 63 too
    return s;
}

std::vector<uint8_t> RawIntro(const tvr::Screen& s, const tvr::IntroOptions& o) {
    return tvr::IntroFileBytes(std::vector<uint8_t>(tvr::StubBytes, 0x90), s, o);
}

std::vector<uint8_t> PackedIntro(const tvr::Screen& s, const tvr::IntroOptions& o) {
    return tvr::PackedIntroBytes(std::vector<uint8_t>(PackedStub, 0x90), s, o);
}

// What a user sees and hears of one run.
struct Show {
    sim::Outcome outcome;
    std::vector<sim::Palette> loads;
    std::vector<uint64_t> loadTimes;  // from the first load
    std::vector<uint8_t> video;
    std::vector<sim::Tone> tones;
    uint8_t mode = 0;
    std::string row2;
};

Show Play(const std::vector<uint8_t>& file, bool packed, uint64_t keyAtUs = 3'000'000) {
    sim::Reset();
    sim::SetProgramPath(IntroPath);
    sim::PutFile(IntroPath, file);
    sim::FeedKey(sim::key::Enter, keyAtUs);
    Show s;
    s.outcome = packed ? sim::Run([] { RunProgram(PackedPlayerMain); }) : sim::Run([] { RunProgram(PlayerMain); });
    for (const sim::DacLoad& l : sim::DacLoads()) {
        s.loads.push_back(l.after);
        s.loadTimes.push_back(l.atUs - sim::DacLoads().front().atUs);
    }
    s.video = sim::PeekBytes(0xA000, 0, tvr::PixelBytes);
    s.tones = sim::Tones();
    s.mode = sim::VideoMode();
    s.row2 = sim::RowText(2);
    return s;
}

TEST(PackedPlayer, PlaysEveryKindOfPictureExactlyAsTheRawIntroDoes) {
    struct Case {
        const char* kind;
        tvr::IntroOptions options;
    } cases[] = {
        {"flat", {false, false, false, false, 1}},
        {"gradient", {true, true, true, true, 3}},
        {"tiles", {true, false, true, false, 1}},
        {"photo", {false, true, false, true, 2}},
        {"noise", {true, true, false, true, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        tvr::Screen s = Kind(c.kind);
        std::vector<uint8_t> packed = PackedIntro(s, c.options);
        Show raw = Play(RawIntro(s, c.options), false);
        Show got = Play(packed, true);
        ASSERT_EQ(raw.outcome.end, sim::End::Exit) << sim::Describe(raw.outcome);
        EXPECT_EQ(got.outcome.end, sim::End::Exit) << sim::Describe(got.outcome);
        EXPECT_EQ(got.outcome.code, raw.outcome.code);
        EXPECT_EQ(got.video, raw.video) << "the pixels in video memory";
        EXPECT_EQ(got.loads, raw.loads) << "the DAC loads, black first, then every fade pass";
        EXPECT_EQ(got.loadTimes, raw.loadTimes) << "the pacing of the fades";
        EXPECT_EQ(sim::DescribeTones(got.tones), sim::DescribeTones(raw.tones));
        EXPECT_EQ(got.mode, raw.mode);
        EXPECT_EQ(got.row2, raw.row2);
        EXPECT_EQ(sim::FileBytes(IntroPath), packed) << "its own file is unchanged";
        EXPECT_LT(packed.size(), tvr::IntroBytes);
    }
}

TEST(PackedPlayer, CtrlBreakAndNoVgaEndAsInTheRawPlayer) {
    tvr::Screen s = Kind("tiles");
    tvr::IntroOptions o{true, true, true, true, 1};
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "raw");
        sim::Reset();
        sim::SetProgramPath(IntroPath);
        sim::PutFile(IntroPath, packed ? PackedIntro(s, o) : RawIntro(s, o));
        sim::FeedBreak(100'000);
        sim::Outcome o1 = packed ? sim::Run([] { RunProgram(PackedPlayerMain); }) : sim::Run([] { RunProgram(PlayerMain); });
        EXPECT_EQ(o1.end, sim::End::Exit);
        EXPECT_EQ(o1.code, 255);
        EXPECT_EQ(sim::VideoMode(), 0x13) << "Ctrl+Break leaves the picture's mode";

        sim::Reset();
        sim::SetProgramPath(IntroPath);
        sim::PutFile(IntroPath, packed ? PackedIntro(s, o) : RawIntro(s, o));
        sim::SetMode13Available(false);
        sim::Outcome o2 = packed ? sim::Run([] { RunProgram(PackedPlayerMain); }) : sim::Run([] { RunProgram(PlayerMain); });
        EXPECT_EQ(o2.code, 0);
        EXPECT_EQ(sim::RowText(2), "This Program Requires VGA");
        EXPECT_TRUE(sim::DacLoads().empty());
    }
}

// A damaged intro: exit code 0, text mode, one of the two messages, at most
// the black palette loaded, video memory untouched (the picture is unpacked
// in RAM and copied there only when it is whole),
// silence and its own file unchanged.  (Writes beyond the palette buffer are
// caught by AddressSanitizer: the simulated PC maps it to the host object.)
void ExpectRefused(const std::vector<uint8_t>& file, const std::string& message, const std::string& what) {
    SCOPED_TRACE(what);
    sim::Reset();
    sim::SetProgramPath(IntroPath);
    sim::PutFile(IntroPath, file);
    // The mode set clears video memory.
    std::vector<uint8_t> cleared(0x10000, 0);
    sim::FeedKey(sim::key::Enter, 1'000'000);
    sim::Outcome o = sim::Run([] { RunProgram(PackedPlayerMain); });
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(sim::VideoMode(), 3);
    EXPECT_EQ(sim::RowText(1), "");
    EXPECT_EQ(sim::RowText(2), message);
    ASSERT_LE(sim::DacLoads().size(), 1u) << "nothing but black is shown";
    if (!sim::DacLoads().empty()) {
        const sim::Palette& p = sim::DacLoads()[0].after;
        EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](uint8_t v) { return v == 0; }));
    }
    EXPECT_EQ(sim::PeekBytes(0xA000, 0, cleared.size()), cleared) << "video memory";
    EXPECT_TRUE(sim::Tones().empty());
    EXPECT_EQ(sim::FileBytes(IntroPath), file);
}

// Footer fields (tools/tvr/pack.h): lengths at 5 and 7, the CRC at 9.
void SetLe16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    size_t base = f.size() - tvr::PackedFooterBytes;
    f[base + at] = (uint8_t)v;
    f[base + at + 1] = (uint8_t)(v >> 8);
}
uint16_t Le16(const std::vector<uint8_t>& f, size_t at) {
    size_t base = f.size() - tvr::PackedFooterBytes;
    return (uint16_t)(f[base + at] | f[base + at + 1] << 8);
}

// Which bytes of f[from, to), a pixel stream, are literals.
std::vector<bool> Literals(const std::vector<uint8_t>& f, size_t from, size_t to) {
    std::vector<bool> literal(f.size(), false);
    size_t at = from, done = 0;
    auto count = [&](size_t n) {
        uint8_t b;
        do n += (b = f[at++]);
        while (b == 255);
        return n;
    };
    while (at < to && done < tvr::PixelBytes) {
        uint8_t t = f[at++];
        size_t lit = t >> 4;
        if (lit == 15) lit = count(15);
        for (size_t k = 0; k < lit && at + k < to; ++k) literal[at + k] = true;
        at += lit;
        done += lit;
        if (done >= tvr::PixelBytes) break;
        at += f[at] >= 128 ? 2 : 1;
        size_t len = (t & 15) + 2;
        if (len == 17) len = count(17);
        done += len;
    }
    return literal;
}

TEST(PackedPlayer, ADamagedTrailerEndsWithAMessageAndShowsNothing) {
    tvr::IntroOptions o{true, true, true, true, 1};
    std::vector<uint8_t> good = PackedIntro(Kind("photo"), o);
    size_t footer = good.size() - tvr::PackedFooterBytes;
    uint16_t pal = Le16(good, 5), pix = Le16(good, 7);
    size_t streams = footer - pal - pix;

    // The bare stub, a file cut anywhere (the footer goes with it), no magic.
    ExpectRefused(std::vector<uint8_t>(PackedStub, 0x90), NoPictureMessage, "the bare stub");
    for (size_t cut : {1, 5, 17, 4000})
        ExpectRefused(std::vector<uint8_t>(good.begin(), good.end() - (long)cut), NoPictureMessage,
                      "cut short by " + std::to_string(cut));
    ExpectRefused(std::vector<uint8_t>(good.begin() + (long)footer, good.end()), NoPictureMessage,
                  "only the footer: its streams do not fit in front of it");

    // Bytes of the streams lost from the middle, the footer kept.
    for (size_t at : {streams + 10, streams + pal + 100, footer - 50}) {
        std::vector<uint8_t> f = good;
        f.erase(f.begin() + (long)at, f.begin() + (long)at + 7);
        ExpectRefused(f, DamagedMessage, "7 bytes lost at " + std::to_string(at));
    }

    // Changes that keep a sum of the streams' words and still decode (to
    // literal bytes of the pixel stream), and the footer's option bytes:
    // the CRC covers both.  w: a literal that differs from the literal 4
    // bytes on; top: a literal that is the top byte of a word, with another
    // 8 bytes on.
    std::vector<bool> literal = Literals(good, streams + pal, footer);
    size_t w = streams + pal, top = streams + pal;
    while (w + 4 < footer && !(literal[w] && literal[w + 4] && good[w] != good[w + 4] && good[w] < 255 && good[w + 4] > 0))
        ++w;
    while (top + 8 < footer && !((top - streams) % 4 == 3 && literal[top] && literal[top + 8])) ++top;
    ASSERT_TRUE(w + 4 < footer && top + 8 < footer) << "literals to change";
    struct Change {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    } changes[] = {
        {"two bytes 4 apart swapped", [&](std::vector<uint8_t>& f) { std::swap(f[w], f[w + 4]); }},
        {"one byte raised by 1, the same byte of the next word lowered by 1",
         [&](std::vector<uint8_t>& f) { f[w] += 1, f[w + 4] -= 1; }},
        {"the top bit of two words flipped", [&](std::vector<uint8_t>& f) { f[top] ^= 0x80, f[top + 8] ^= 0x80; }},
        {"the fade-in option byte", [&](std::vector<uint8_t>& f) { f[footer] = 0; }},
        {"the step delay", [&](std::vector<uint8_t>& f) { f[footer + 4] = 9; }},
    };
    for (const Change& c : changes) {
        std::vector<uint8_t> f = good;
        c.change(f);
        ASSERT_NE(f, good) << c.what;
        ExpectRefused(f, DamagedMessage, c.what);
    }

    struct Lengths {
        const char* what;
        uint32_t pal, pix;
        const std::string& message;
    } lengths[] = {
        {"lengths larger than the file", 0xFFFF, 0xFFFF, NoPictureMessage},
        {"no palette stream", 0, pix, NoPictureMessage},
        {"no pixel stream", pal, 0, NoPictureMessage},
        {"palette stream 1 byte longer", pal + 1u, pix - 1u, DamagedMessage},
        {"palette stream 1 byte shorter", pal - 1u, pix + 1u, DamagedMessage},
        {"pixel stream 1 byte shorter", pal, pix - 1u, DamagedMessage},
    };
    for (const Lengths& l : lengths) {
        std::vector<uint8_t> f = good;
        SetLe16(f, 5, (uint16_t)l.pal);
        SetLe16(f, 7, (uint16_t)l.pix);
        ExpectRefused(f, l.message, l.what);
    }
}

TEST(PackedPlayer, EverySingleBitFlipInTheStreamsOrTheFooterIsFound) {
    tvr::IntroOptions o{true, true, false, false, 1};
    std::vector<uint8_t> good = PackedIntro(Kind("tiles"), o);
    size_t footer = good.size() - tvr::PackedFooterBytes;
    size_t streams = footer - Le16(good, 5) - Le16(good, 7);
    std::mt19937 rng(11);
    std::vector<size_t> at;
    for (size_t i = streams; i < streams + 40; ++i) at.push_back(i);         // palette stream and after
    for (int i = 0; i < 60; ++i) at.push_back(streams + rng() % (footer - streams));
    for (size_t i = footer; i < good.size(); ++i) at.push_back(i);          // options, lengths, CRC, magic
    for (size_t i : at) {
        std::vector<uint8_t> f = good;
        f[i] ^= (uint8_t)(1 << (rng() % 8));
        sim::Reset();
        sim::SetProgramPath(IntroPath);
        sim::PutFile(IntroPath, f);
        sim::FeedKey(sim::key::Enter, 1'000'000);
        sim::Outcome out = sim::Run([] { RunProgram(PackedPlayerMain); });
        ASSERT_EQ(out.end, sim::End::Exit) << "bit flip at " << i << ": " << sim::Describe(out);
        EXPECT_EQ(out.code, 0);
        std::string said = sim::RowText(2);
        EXPECT_TRUE(said == DamagedMessage || said == NoPictureMessage) << "bit flip at " << i << ": " << said;
        EXPECT_LE(sim::DacLoads().size(), 1u) << "bit flip at " << i;
    }
}

// head followed by n bytes of 255 (a count that keeps going) and a 0.
std::vector<uint8_t> Counted(std::vector<uint8_t> head, size_t n) {
    head.insert(head.end(), n, 255);
    head.push_back(0);
    return head;
}

// Streams made by hand: each breaks one rule of the format.
TEST(PackedPlayer, CodesThatReachOutsideTheBuffersAreRefused) {
    std::vector<uint8_t> palette = tvr::PackBytes(std::vector<uint8_t>(768, 7));
    struct Case {
        const char* what;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"a match before the first byte", {0x0F, 0x05, 0xFF, 0xFF}},
        {"a match from further back than written", {0x20, 1, 2, 0x03, 0x03}},
        {"the previous offset before there was one", {0x10, 1, 0x00}},
        {"literals past the end", Counted({0xF0}, 260)},
        {"a run past the end", Counted({0x1F, 9, 0x01}, 260)},
        {"codes that run past the stream", Counted({0xF0}, 40)},
        {"a stream that stops early", {0x30, 1, 2, 3}},
        {"a far offset cut off at the end", {0x10, 1, 0x80}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> streams = palette;
        streams.insert(streams.end(), c.pixels.begin(), c.pixels.end());
        std::vector<uint8_t> f(PackedStub, 0x90);
        f.insert(f.end(), streams.begin(), streams.end());
        const uint8_t options[5] = {1, 1, 1, 1, 1};
        std::vector<uint8_t> footer = tvr::PackedFooter(options, palette.size(), c.pixels.size(), streams);
        f.insert(f.end(), footer.begin(), footer.end());
        ExpectRefused(f, DamagedMessage, c.what);
        std::vector<uint8_t> out;
        std::string why;
        EXPECT_FALSE(tvr::UnpackBytes(c.pixels.data(), c.pixels.size(), tvr::PixelBytes, out, why)) << c.what;
    }
}

// A packed intro over hand-made streams, the palette packed as usual.
std::vector<uint8_t> HandMade(const std::vector<uint8_t>& palette, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> streams = palette;
    streams.insert(streams.end(), pixels.begin(), pixels.end());
    std::vector<uint8_t> f(PackedStub, 0x90);
    f.insert(f.end(), streams.begin(), streams.end());
    const uint8_t options[5] = {0, 0, 0, 0, 1};
    std::vector<uint8_t> footer = tvr::PackedFooter(options, palette.size(), pixels.size(), streams);
    f.insert(f.end(), footer.begin(), footer.end());
    return f;
}

// The player reads the file in pieces of 8 KB: a long run of literals that
// ends just before the end of a piece, followed by a match whose length
// takes a few hundred bytes, shows its picture wherever the piece ends.
TEST(PackedPlayer, ALongRunOfLiteralsThatEndsAtTheEndOfAPieceIsFollowedByItsMatch) {
    std::vector<uint8_t> palette = tvr::PackBytes(std::vector<uint8_t>(768, 7));
    std::mt19937 rng(5);
    for (size_t endsAt = 8192 - 6; endsAt <= 8192 + 1; ++endsAt) {
        // token, literal count, literals, offset 1, match length.
        size_t literals = endsAt - palette.size() - 1;
        while (palette.size() + 1 + (literals - 15) / 255 + 1 + literals > endsAt) --literals;
        std::vector<uint8_t> pixels = Counted({0xFF}, (literals - 15) / 255);
        pixels.back() = (uint8_t)((literals - 15) % 255);
        std::vector<uint8_t> picture;
        for (size_t i = 0; i < literals; ++i) picture.push_back((uint8_t)rng());
        pixels.insert(pixels.end(), picture.begin(), picture.end());
        ASSERT_EQ(palette.size() + pixels.size(), endsAt);
        size_t run = tvr::PixelBytes - literals;
        pixels.push_back(1);
        std::vector<uint8_t> count = Counted({}, (run - 17) / 255);
        count.back() = (uint8_t)((run - 17) % 255);
        pixels.insert(pixels.end(), count.begin(), count.end());
        picture.insert(picture.end(), run, picture.back());

        SCOPED_TRACE("literals end at byte " + std::to_string(endsAt) + " of the streams");
        std::vector<uint8_t> back;
        std::string why;
        ASSERT_TRUE(tvr::UnpackBytes(pixels.data(), pixels.size(), tvr::PixelBytes, back, why)) << why;
        ASSERT_EQ(back, picture);
        Show got = Play(HandMade(palette, pixels), true, 200'000);
        EXPECT_EQ(got.outcome.end, sim::End::Exit) << sim::Describe(got.outcome);
        EXPECT_NE(got.row2, DamagedMessage);
        EXPECT_TRUE(got.video == picture) << "the picture in video memory";
    }
}

TEST(PackedPlayer, ReadFailuresEndWithTheDamagedMessage) {
    std::vector<uint8_t> f = PackedIntro(Kind("photo"), {true, true, false, false, 1});
    for (int nth : {2, 3, 4}) {
        sim::Reset();
        sim::SetProgramPath(IntroPath);
        sim::PutFile(IntroPath, f);
        sim::ShortRead(100, nth);
        sim::Outcome o = sim::Run([] { RunProgram(PackedPlayerMain); });
        EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
        EXPECT_EQ(sim::RowText(2), DamagedMessage) << "read " << nth << " short";
        EXPECT_EQ(sim::VideoMode(), 3);
    }
}

}  // namespace

// A packed intro whose footer gives the palette stream `palBytes` of
// `streams` and the pixel stream the rest, the CRC over all of them right.
std::vector<uint8_t> WithLengths(const std::vector<uint8_t>& streams, size_t palBytes) {
    size_t pixBytes = streams.size() - palBytes;
    std::vector<uint8_t> f(PackedStub, 0x90);
    f.insert(f.end(), streams.begin(), streams.end());
    const uint8_t options[5] = {0, 0, 0, 0, 1};
    std::vector<uint8_t> footer = tvr::PackedFooter(options, palBytes, pixBytes, streams);
    f.insert(f.end(), footer.begin(), footer.end());
    return f;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A match of `len` bytes (17 and up) in the bytes after its token: the
// offset code, then the length's count.
std::vector<uint8_t> LongMatch(uint8_t offsetCode, size_t len) {
    std::vector<uint8_t> m = Counted({offsetCode}, (len - 17) / 255);
    m.back() = (uint8_t)((len - 17) % 255);
    return m;
}

// Streams that are right in every respect but one, so that each of the
// unpacker's checks is the only one that refuses its case; the first case,
// right in every respect, shows its picture.
TEST(PackedPlayer, EachCheckOfTheUnpackerRefusesAStreamOnlyItCatches) {
    const std::vector<uint8_t> palette = tvr::PackBytes(std::vector<uint8_t>(768, 7));
    // One literal, then the rest of the block as a run of it.
    const std::vector<uint8_t> run = Cat({0x1F, 0x2A}, LongMatch(0x01, tvr::PixelBytes - 1));
    // 15 + 257 bytes of 255 + 0 is 14 once it wraps past 65535.
    std::vector<uint8_t> wrapping = Counted({0xF0}, 257);
    for (int i = 0; i < 14; ++i) wrapping.push_back((uint8_t)i);
    wrapping.push_back(0x01);  // a 2-byte match of the last literal
    wrapping = Cat(Cat(wrapping, {0x0F}), LongMatch(0x01, tvr::PixelBytes - 16));
    struct Case {
        const char* what;
        std::vector<uint8_t> streams;
        size_t palBytes;
        bool shown;
    } cases[] = {
        {"a sound stream", Cat(palette, run), palette.size(), true},
        {"a match that starts before the first byte",
         Cat(palette, Cat({0x1F, 0x2A}, LongMatch(0x02, tvr::PixelBytes - 1))), palette.size(), false},
        {"the previous match's offset before any match",
         Cat(palette, Cat({0x1F, 0x2A}, LongMatch(0x00, tvr::PixelBytes - 1))), palette.size(), false},
        {"a literal count that only fits once it wraps past 65535", Cat(palette, wrapping), palette.size(), false},
        {"a byte left over after the pixel stream", Cat(Cat(palette, run), {0x00}), palette.size(), false},
        {"a byte left over after the palette stream, the pixel stream sound from it",
         Cat(palette, run), palette.size() + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = WithLengths(c.streams, c.palBytes);
        if (c.shown) {
            Show got = Play(f, true, 200'000);
            EXPECT_EQ(got.outcome.end, sim::End::Exit) << sim::Describe(got.outcome);
            EXPECT_NE(got.row2, DamagedMessage);
            EXPECT_EQ(got.video, std::vector<uint8_t>(tvr::PixelBytes, 0x2A));
        } else {
            ExpectRefused(f, DamagedMessage, c.what);
        }
        // The host's decoder of the same format takes and refuses the same.
        tvr::Screen screen;
        tvr::IntroOptions options;
        tvr::PackedLayout layout;
        std::string err;
        EXPECT_EQ(tvr::LoadPackedIntro(f, screen, options, layout, err), c.shown) << err;
    }
}
