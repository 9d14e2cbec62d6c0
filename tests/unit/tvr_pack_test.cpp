// SPDX-License-Identifier: GPL-3.0-or-later
// tvr intro --pack: the packer's streams come back byte for byte, a packed
// intro reads back as its picture and options, and bad input is refused.
#include <sstream>

#include "tools/tvr/commands.h"
#include "tools/tvr/kind.h"
#include "tools/tvr/pack.h"
#include "tools/tvr/preview.h"
#include "tvr_fixture.h"

namespace {

using namespace tvrtest;

// Data that exercises each code: runs, long literal stretches, offsets on
// both sides of the one-byte and two-byte limits, repeated offsets.
std::vector<uint8_t> Data(const std::string& kind) {
    std::mt19937 rng(9);
    std::vector<uint8_t> d;
    auto noise = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) d.push_back((uint8_t)rng());
    };
    if (kind == "one byte") d = {42};
    else if (kind == "one run") d.assign(64007, 3);
    else if (kind == "noise") noise(64007);
    else if (kind == "literals of every length")
        for (size_t n : {1, 14, 15, 16, 269, 270, 271, 524, 525, 1000}) noise(n), d.insert(d.end(), 20, 0);
    else if (kind == "matches of every length")
        for (size_t n : {2, 16, 17, 18, 271, 272, 273, 527, 2000}) {
            noise(40);
            for (size_t k = 0; k < n; ++k) d.push_back(d[d.size() - 40]);
        }
    else if (kind == "offsets at the limits")
        for (size_t off : {1, 127, 128, 129, 320, 32767, 32895, 32896, 33000}) {
            if (d.empty()) noise(33000);
            for (int k = 0; k < 24; ++k) d.push_back(d[d.size() - off]);
            noise(3);
        }
    else if (kind == "rows of a picture")
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x) d.push_back((uint8_t)((x / 7 + (y % 9 == 0 ? y : 0)) % 256));
    return d;
}

TEST(TvrPack, EveryStreamUnpacksToWhatWasPacked) {
    for (const char* kind : {"one byte", "one run", "noise", "literals of every length", "matches of every length",
                             "offsets at the limits", "rows of a picture"}) {
        std::vector<uint8_t> d = Data(kind);
        std::vector<uint8_t> packed = tvr::PackBytes(d);
        std::vector<uint8_t> back;
        std::string why;
        ASSERT_TRUE(tvr::UnpackBytes(packed.data(), packed.size(), d.size(), back, why)) << kind << ": " << why;
        EXPECT_EQ(back, d) << kind;
        // Nothing packs to more than its literals and their counts.
        EXPECT_LE(packed.size(), d.size() + 1 + d.size() / 255 + 1) << kind;
        EXPECT_LE(tvr::UnpackCycles(d.size(), packed.size(), tvr::Work(packed, d.size())), tvr::UnpackCyclesBudget)
            << kind;
    }
    EXPECT_LT(tvr::PackBytes(Data("one run")).size(), 300u);
    EXPECT_LT(tvr::PackBytes(Data("rows of a picture")).size(), 3000u);
}

// The decoder's checks at the ends of a stream and of a file, each with a
// case that only it refuses beside the case just inside it.
TEST(TvrPack, AStreamEndsExactlyAndTheFooterLengthsFitTheFileExactly) {
    std::vector<uint8_t> d = Data("rows of a picture");
    std::vector<uint8_t> packed = tvr::PackBytes(d);
    std::vector<uint8_t> back;
    std::string why;
    ASSERT_TRUE(tvr::UnpackBytes(packed.data(), packed.size(), d.size(), back, why)) << why;
    packed.push_back(0);
    EXPECT_FALSE(tvr::UnpackBytes(packed.data(), packed.size(), d.size(), back, why));
    EXPECT_EQ(why, "bytes are left over after the stream");

    // No program in front of the streams: the lengths reach the file's
    // first byte; one more reaches one byte before it.
    std::vector<uint8_t> bare = tvr::PackedIntroBytes({}, TestScreen(64, 45), {true, false, true, false, 9});
    tvr::Screen screen;
    tvr::IntroOptions options;
    tvr::PackedLayout layout;
    std::string err;
    size_t program = 99;
    ASSERT_TRUE(tvr::PackedProgramBytes(bare, program));
    EXPECT_EQ(program, 0u);
    ASSERT_TRUE(tvr::LoadPackedIntro(bare, screen, options, layout, err)) << err;
    EXPECT_EQ(screen.pixels, TestScreen(64, 45).pixels);
    for (size_t field : {5, 7}) {
        std::vector<uint8_t> past = bare;
        size_t at = past.size() - tvr::PackedFooterBytes + field;
        uint16_t length = (uint16_t)(past[at] | past[at + 1] << 8) + 1;
        past[at] = (uint8_t)length;
        past[at + 1] = (uint8_t)(length >> 8);
        EXPECT_FALSE(tvr::PackedProgramBytes(past, program)) << "field " << field;
        EXPECT_FALSE(tvr::LoadPackedIntro(past, screen, options, layout, err)) << "field " << field;
        EXPECT_EQ(err, "packed intro: the stream lengths in its footer do not fit the file") << "field " << field;
    }
}

class TvrPacked : public Scratch {
protected:
    std::vector<uint8_t> stub;
    tvr::Screen screen = TestScreen(64, 45);
    void SetUp() override {
        Scratch::SetUp();
        stub = FakeStub(7, 4608);
        Put(At("TVR_PAK.EXE"), stub);
        Put(At("TVR_EXE.EXE"), FakeStub());
        Put(At("PIC.SCR"), tvr::ScreenFileBytes(screen));
    }
};

TEST_F(TvrPacked, WritesThePackedStubTheStreamsAndTheFooterAndReadsThemBack) {
    tvr::IntroOptions o{true, false, true, false, 77};
    std::string err;
    ASSERT_TRUE(tvr::IntroCommand(At("PIC.SCR"), At("PIC.EXE"), {o, At("TVR_PAK.EXE"), {}, true}, {}, err)) << err;
    std::vector<uint8_t> got = Bytes(At("PIC.EXE"));
    ASSERT_GT(got.size(), stub.size() + tvr::PackedFooterBytes);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), got.begin())) << "the stub comes first, unchanged";
    EXPECT_LT(got.size(), tvr::IntroBytes);
    const uint8_t* footer = &got[got.size() - tvr::PackedFooterBytes];
    EXPECT_EQ(std::vector<uint8_t>(footer, footer + 5), (std::vector<uint8_t>{1, 0, 1, 0, 77}));
    EXPECT_EQ(std::string((const char*)footer + 13, 4), "TVP2");

    tvr::Loaded l;
    ASSERT_TRUE(tvr::LoadScreenOrIntro(At("PIC.EXE"), l, err)) << err;
    EXPECT_TRUE(l.intro);
    EXPECT_EQ(l.screen.palette, screen.palette);
    EXPECT_EQ(l.screen.pixels, screen.pixels);
    EXPECT_EQ(l.options.delay, 77);
    EXPECT_TRUE(l.options.fadeIn && !l.options.fadeOut && l.options.fadeInSound && !l.options.fadeOutSound);

    std::ostringstream info;
    ASSERT_TRUE(tvr::InfoCommand(At("PIC.EXE"), {}, info, err)) << err;
    EXPECT_NE(info.str().find("PIC.EXE: packed intro program, " + std::to_string(got.size()) + " bytes"),
              std::string::npos)
        << info.str();
    EXPECT_NE(info.str().find("packed: stub 4608 bytes, palette "), std::string::npos) << info.str();
    EXPECT_NE(info.str().find("\nformat: TVP2, the streams and the footer checked by a CRC-32\n"), std::string::npos)
        << info.str();
    EXPECT_NE(info.str().find("options: fade-in yes, fade-out no, fade-in tone yes, fade-out tone no, delay 77 ms"),
              std::string::npos)
        << info.str();
    EXPECT_NE(info.str().find("colours used: 64\n"), std::string::npos) << info.str();

    // The picture exported from the packed intro is the one of the raw intro.
    ASSERT_TRUE(tvr::IntroCommand(At("PIC.SCR"), At("RAW.EXE"), {o, At("TVR_EXE.EXE")}, {}, err)) << err;
    ASSERT_TRUE(tvr::ExportCommand(At("PIC.EXE"), At("packed.png"), {}, {}, err)) << err;
    ASSERT_TRUE(tvr::ExportCommand(At("RAW.EXE"), At("raw.png"), {}, {}, err)) << err;
    EXPECT_EQ(Bytes(At("packed.png")), Bytes(At("raw.png")));

    // So is its preview, played by the packed player: frame for frame and
    // sample for sample.
    tvr::PreviewOptions po;
    po.holdSeconds = 0.2;
    std::ostringstream log;
    ASSERT_TRUE(tvr::PreviewCommand(At("PIC.EXE"), At("packed.gif"), {po, At("packed.wav"), 22050}, log, err)) << err;
    ASSERT_TRUE(tvr::PreviewCommand(At("RAW.EXE"), At("raw.gif"), {po, At("raw.wav"), 22050}, log, err)) << err;
    EXPECT_GT(Bytes(At("raw.wav")).size(), 1000u) << "the fade-in's tone is heard";
    EXPECT_EQ(Bytes(At("packed.gif")), Bytes(At("raw.gif")));
    EXPECT_EQ(Bytes(At("packed.wav")), Bytes(At("raw.wav")));

    // An intro of the older form (a sum where the CRC is, "TVP1") is still
    // read, and tvr info says which form it is.
    std::vector<uint8_t> old = got;
    size_t f = old.size() - tvr::PackedFooterBytes;
    uint32_t sum = tvr::PackedSum(std::vector<uint8_t>(old.begin() + (long)stub.size(), old.begin() + (long)f));
    for (int k = 0; k < 4; ++k) old[f + 9 + k] = (uint8_t)(sum >> (8 * k));
    old[f + 16] = '1';
    Put(At("OLD.EXE"), old);
    std::ostringstream oldInfo;
    ASSERT_TRUE(tvr::InfoCommand(At("OLD.EXE"), {}, oldInfo, err)) << err;
    EXPECT_NE(oldInfo.str().find("\nformat: TVP1, the older one, the streams checked by a 32-bit sum\n"),
              std::string::npos)
        << oldInfo.str();
    ASSERT_TRUE(tvr::ExportCommand(At("OLD.EXE"), At("old.png"), {}, {}, err)) << err;
    EXPECT_EQ(Bytes(At("old.png")), Bytes(At("raw.png")));
}

TEST_F(TvrPacked, BadStubsAndDamagedIntrosAreRefusedAndNoFileChanges) {
    const std::vector<uint8_t> existing = {'k', 'e', 'e', 'p'};
    Put(At("existing.out"), existing);
    std::vector<uint8_t> big = stub;
    big.resize(5632 + 512, 0);
    Put(At("BIG.EXE"), big);
    std::string err;
    ASSERT_TRUE(tvr::IntroCommand(At("PIC.SCR"), At("GOOD.EXE"), {.stub = At("TVR_PAK.EXE"), .pack = true}, {}, err)) << err;
    std::vector<uint8_t> good = Bytes(At("GOOD.EXE"));
    std::vector<uint8_t> flipped = good;
    flipped[stub.size() + 100] ^= 4;
    Put(At("FLIPPED.EXE"), flipped);
    // Two bytes of the pixel stream swapped, and one raised by 1 with the
    // next word's byte lowered by 1: the sum of words stays, the CRC does not.
    std::vector<uint8_t> swapped = good;
    std::swap(swapped[stub.size() + 60], swapped[stub.size() + 64]);
    Put(At("SWAPPED.EXE"), swapped);
    std::vector<uint8_t> moved = good;
    moved[stub.size() + 80] += 1, moved[stub.size() + 84] -= 1;
    Put(At("MOVED.EXE"), moved);

    struct Case {
        const char* what;
        fs::path stubOrIntro;
        const char* says;
    } cases[] = {
        {"the raw stub given for a packed intro", At("TVR_EXE.EXE"), "TVR_EXE.EXE: 5712 bytes; the packed player stub TVR_PAK.EXE is an MZ program of at most 5632 bytes"},
        {"a stub too large", At("BIG.EXE"), "BIG.EXE: 6144 bytes; the packed player stub"},
        {"a packed intro with a flipped bit", At("FLIPPED.EXE"), "FLIPPED.EXE: packed intro: its picture is damaged (the CRC-32 does not match)"},
        {"a packed intro with two bytes swapped", At("SWAPPED.EXE"), "SWAPPED.EXE: packed intro: its picture is damaged (the CRC-32 does not match)"},
        {"a packed intro with 1 moved between words", At("MOVED.EXE"), "MOVED.EXE: packed intro: its picture is damaged (the CRC-32 does not match)"},
    };
    for (const Case& c : cases) {
        std::string e;
        bool ok;
        if (std::string(c.what).find("a packed intro") == 0) {
            std::ostringstream o;
            ok = tvr::InfoCommand(c.stubOrIntro, {}, o, e);
        } else {
            ok = tvr::IntroCommand(At("PIC.SCR"), At("existing.out"), {.stub = c.stubOrIntro, .pack = true}, {}, e);
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(e.find(c.says), std::string::npos) << c.what << ": " << e;
        EXPECT_EQ(Bytes(At("existing.out")), existing) << c.what;
    }
    EXPECT_EQ(Bytes(At("FLIPPED.EXE")), flipped);

    // Lengths in the footer that run past the start of the file: no packed
    // intro, and the message says why.
    std::vector<uint8_t> longer = good;
    longer[longer.size() - tvr::PackedFooterBytes + 8] = 0xFF;
    Put(At("LONGER.EXE"), longer);
    std::ostringstream o;
    std::string e;
    EXPECT_FALSE(tvr::InfoCommand(At("LONGER.EXE"), {}, o, e));
    EXPECT_NE(e.find("LONGER.EXE: " + std::to_string(longer.size()) +
                     " bytes: a packed intro program whose footer gives streams longer than the file"),
              std::string::npos)
        << e;
    EXPECT_EQ(o.str(), "");
}

// A packed intro is an intro of its stub and its packed part, and tvr info
// compares its program part with the packed player stub it is given.
TEST_F(TvrPacked, InfoComparesTheProgramPartWithThePackedStub) {
    std::string err;
    ASSERT_TRUE(tvr::IntroCommand(At("PIC.SCR"), At("PIC.EXE"), {.stub = At("TVR_PAK.EXE"), .pack = true}, {}, err)) << err;
    std::vector<uint8_t> intro = Bytes(At("PIC.EXE"));
    tvr::Identified id = tvr::Identify(intro);
    EXPECT_EQ(id.kind, tvr::Kind::Intro);
    EXPECT_TRUE(id.packed);
    EXPECT_EQ(id.programBytes, stub.size());
    EXPECT_EQ(id.programBytes + id.packedBytes, intro.size());
    EXPECT_EQ(tvr::KindPhrase(id), "a packed intro program");

    std::vector<uint8_t> other = stub;
    for (size_t i : {40, 41, 3000}) other[i] ^= 1;
    Put(At("OTHER.EXE"), other);
    std::vector<uint8_t> shorter(stub.begin(), stub.end() - 512);
    Put(At("SHORT.EXE"), shorter);
    struct Case {
        const char* stub;
        std::string says;
    } cases[] = {
        {"TVR_PAK.EXE", "program part: the packed player stub " + At("TVR_PAK.EXE").string() + ", byte for byte\n"},
        {"OTHER.EXE", "note: its program part differs from the packed player stub " + At("OTHER.EXE").string() +
                          " in 3 of its 4608 bytes\n"},
        {"SHORT.EXE", "note: its program part is 4608 bytes, not the 4096 of the packed player stub " +
                          At("SHORT.EXE").string() + "\n"},
    };
    for (const Case& c : cases) {
        std::ostringstream info;
        // The raw stub beside it is for raw intros only.
        ASSERT_TRUE(tvr::InfoCommand(At("PIC.EXE"), {.stub = At("TVR_EXE.EXE"), .packedStub = At(c.stub)}, info, err)) << err;
        EXPECT_NE(info.str().find(c.says), std::string::npos) << c.stub << ":\n" << info.str();
        EXPECT_NE(info.str().find("colours used: 64\n"), std::string::npos) << info.str();
    }
    std::ostringstream info;
    EXPECT_FALSE(tvr::InfoCommand(At("PIC.EXE"), {.packedStub = At("NONE.EXE")}, info, err));
    EXPECT_NE(err.find("packed player stub " + At("NONE.EXE").string() + ": no such file"), std::string::npos) << err;
}

}  // namespace
