// SPDX-License-Identifier: GPL-3.0-or-later
// The intro player on the simulated PC: what the user sees and hears.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/screenfile.h"
#include "machine/sim/sim.h"
#include "player/player.h"

namespace {

const char* const IntroPath = "C:\\DEMO.EXE";

struct Intro {
    std::vector<uint8_t> palette = std::vector<uint8_t>(768, 0);
    std::vector<uint8_t> pixels = std::vector<uint8_t>(64007, 0);
    uint8_t options[OptionCount] = {0, 0, 0, 0, 0};
    size_t prefix = 5712;

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> b(prefix, 0x90);
        b.insert(b.end(), palette.begin(), palette.end());
        b.insert(b.end(), pixels.begin(), pixels.end());
        b.insert(b.end(), options, options + 5);
        return b;
    }
};

// A picture whose largest palette component is `brightest`.
Intro Picture(uint8_t brightest) {
    Intro in;
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 3; ++k) in.palette[c * 3 + k] = (uint8_t)((c * 7 + k * 13) % (brightest + 1));
    in.palette[3 * 200 + 1] = brightest;
    for (int i = 0; i < 64007; ++i) in.pixels[i] = (uint8_t)(i * 31 / 7);
    return in;
}

class Player : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::SetProgramPath(IntroPath);
    }
    sim::Outcome Play(const std::vector<uint8_t>& bytes, uint8_t attr = 0) {
        sim::PutFile(IntroPath, bytes, attr);
        return sim::Run([] { RunProgram(PlayerMain); });
    }
    sim::Outcome Play(const Intro& in) { return Play(in.Bytes()); }

    static std::vector<uint32_t> Pitches() {
        std::vector<uint32_t> hz;
        for (const sim::Tone& t : sim::Tones())
            if (t.hz) hz.push_back(t.hz);
        return hz;
    }
    static std::vector<uint8_t> Video() { return sim::PeekBytes(VideoSegment, 0, 64007); }
};

std::vector<uint32_t> Sweep(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    if (from <= to)
        for (uint32_t f = from; f <= to; ++f) v.push_back(f);
    else
        for (uint32_t f = from; f >= to; --f) v.push_back(f);
    return v;
}

const std::string FirstMessage =
    "To be used by TVR_CMP Only \xC4 Unacceptable File Size \xC4 File Corrupt";

TEST_F(Player, BareStubSaysItIsForTheCompilerOnlyAfterALineEnd) {
    sim::Outcome o = Play(std::vector<uint8_t>(5712, 0x90));
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(sim::RowText(1), "");
    EXPECT_EQ(sim::RowText(2), FirstMessage);
    EXPECT_EQ(sim::ScreenCell(1, 2).attr, 0x07) << "written in the start-up colour";
    EXPECT_EQ(sim::Cursor().row, 3);
    EXPECT_EQ(sim::VideoMode(), 3);
}

// The prefix up to the size of the player's skip area is read into it, a
// longer one is passed over: a read of one byte too many is an overflow that
// the sanitizer run finds at 8193.
TEST_F(Player, TheTrailerMustBeStrictlyShorterThanTheFile) {
    struct Case {
        size_t prefix;
        bool shown;
    } cases[] = {{0, false}, {1, true}, {5712, true}, {8191, true}, {8192, true}, {8193, true}, {8194, true}, {20000, true}};
    for (const Case& c : cases) {
        SetUp();
        Intro in = Picture(40);
        in.prefix = c.prefix;
        sim::FeedKey(sim::key::Enter);
        sim::Outcome o = Play(in);
        EXPECT_EQ(o.end, sim::End::Exit) << "prefix " << c.prefix << ": " << sim::Describe(o);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(sim::RowText(2) == FirstMessage, !c.shown) << "prefix " << c.prefix;
        if (c.shown) {
            ASSERT_FALSE(sim::DacLoads().empty()) << "prefix " << c.prefix;
            EXPECT_EQ(std::vector<uint8_t>(sim::DacLoads().back().after.begin(), sim::DacLoads().back().after.end()),
                      in.palette)
                << "prefix " << c.prefix;
        }
    }
}

TEST_F(Player, WithoutFadesThePictureAppearsAtOnceAndAKeyEndsInTextMode) {
    Intro in = Picture(63);
    sim::FeedKey(sim::KeyFor('x'), 5'000'000);
    sim::Outcome o = Play(in);
    EXPECT_EQ(o.code, 0);
    const auto& loads = sim::DacLoads();
    ASSERT_EQ(loads.size(), 2u) << "black first, then the picture's own colours";
    EXPECT_TRUE(std::all_of(loads[0].after.begin(), loads[0].after.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(std::vector<uint8_t>(loads[1].after.begin(), loads[1].after.end()), in.palette);
    EXPECT_LT(loads[1].atUs, 5'000'000u) << "shown before the key";
    EXPECT_TRUE(Pitches().empty());
    EXPECT_EQ(sim::VideoMode(), 3) << "text mode after the key";
    EXPECT_LE(o.atUs - 5'000'000u, 2000u) << "ends right after the key";
}

TEST_F(Player, PixelBlockGoesIntoVideoMemoryUnderABlackPalette) {
    Intro in = Picture(30);
    in.options[IntroOption::UseFadeIn] = 1;
    // No key ever comes: the run stops at the wait, where the picture is up.
    sim::Outcome o = Play(in);
    EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_EQ(sim::VideoMode(), 0x13);
    EXPECT_EQ(Video(), in.pixels);
    const auto& loads = sim::DacLoads();
    ASSERT_GE(loads.size(), 2u);
    EXPECT_TRUE(std::all_of(loads[0].after.begin(), loads[0].after.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(std::vector<uint8_t>(loads.back().after.begin(), loads.back().after.end()), in.palette);
}

TEST_F(Player, BothFadesSweepTheToneUpThenDown) {
    Intro in = Picture(40);
    in.options[IntroOption::UseFadeIn] = in.options[IntroOption::UseFadeOut] = 1;
    in.options[IntroOption::FadeInSound] = in.options[IntroOption::FadeOutSound] = 1;
    in.options[IntroOption::StepDelay] = 10;
    sim::FeedKey(sim::key::Enter);
    sim::Outcome o = Play(in);
    EXPECT_EQ(o.code, 0) << sim::Describe(o);
    std::vector<uint32_t> expected = Sweep(250, 290);
    std::vector<uint32_t> down = Sweep(291, 251);
    expected.insert(expected.end(), down.begin(), down.end());
    EXPECT_EQ(Pitches(), expected);
    for (const sim::Tone& t : sim::Tones()) {
        if (t.hz) {
            EXPECT_EQ(t.ms, 10u) << t.hz << " Hz";
        }
    }
    // black + 41 passes + the final load + 41 passes
    EXPECT_EQ(sim::DacLoads().size(), 1u + 41 + 1 + 41);
    EXPECT_FALSE(sim::SpeakerSounding());
    EXPECT_EQ(sim::VideoMode(), 3);
}

TEST_F(Player, ToneAndFadeOptionsActIndependently) {
    struct Case {
        uint8_t opts[4];
        uint8_t brightest;
        std::vector<uint32_t> pitches;
    } cases[] = {
        // silent fade-in, sounded fade-out: the counter still ran
        {{1, 1, 0, 1}, 40, Sweep(291, 251)},
        // fade-in tone only; any nonzero byte is yes
        {{2, 0, 255, 0}, 20, Sweep(250, 270)},
        // no fade-in: the falling tone starts where a fade-in would have left it
        {{0, 1, 0, 1}, 40, Sweep(291, 251)},
        // components above 63, no fade-in: counted down from the file's values
        {{0, 1, 0, 1}, 70, Sweep(321, 251)},
        {{1, 1, 0, 0}, 63, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        Intro in = Picture(c.brightest);
        std::copy(c.opts, c.opts + 4, in.options);
        in.options[IntroOption::StepDelay] = 1;
        sim::FeedKey(sim::key::Enter);
        sim::Outcome o = Play(in);
        EXPECT_EQ(o.code, 0) << sim::Describe(o);
        EXPECT_EQ(Pitches(), c.pitches) << "options " << int(c.opts[0]) << int(c.opts[1]) << int(c.opts[2])
                                        << int(c.opts[3]) << " brightest " << int(c.brightest);
    }
}

TEST_F(Player, FadeOutCountsComponentsAbove63DownOneStepPerPass) {
    Intro in = Picture(10);
    in.palette[5] = 200;
    in.options[IntroOption::UseFadeOut] = 1;
    sim::FeedKey(sim::key::Enter);
    Play(in);
    const auto& loads = sim::DacLoads();
    // black, the picture as it is, then 201 passes down to black
    ASSERT_EQ(loads.size(), 2u + 201);
    EXPECT_EQ(loads[1].after[5], 200 & 63) << "the DAC keeps 6 bits of what the file holds";
    EXPECT_TRUE(std::all_of(loads.back().after.begin(), loads.back().after.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(Player, FadeInStopsComponentsAt63) {
    Intro in = Picture(10);
    in.palette[5] = 70;
    in.options[IntroOption::UseFadeIn] = 1;
    Play(in);  // blocked at the key wait
    const auto& loads = sim::DacLoads();
    ASSERT_EQ(loads.size(), 1u + 64 + 1) << "black, 64 passes, the final load";
    EXPECT_EQ(loads.back().after[5], 63);
}

TEST_F(Player, StepDelayPacesEveryPassAndZeroMeansNoWait) {
    for (uint8_t delay : {0, 25}) {
        SetUp();
        Intro in = Picture(9);
        in.options[IntroOption::UseFadeIn] = 1;
        in.options[IntroOption::StepDelay] = delay;
        Play(in);
        const auto& loads = sim::DacLoads();
        ASSERT_EQ(loads.size(), 1u + 10 + 1);
        uint64_t span = loads[10].atUs - loads[1].atUs;
        EXPECT_NEAR((double)span, 9.0 * delay * 1000, 9 * 50.0) << "delay " << int(delay);
    }
}

TEST_F(Player, KeyDuringFadeInEndsTheWaitAsSoonAsTheFadeIsOver) {
    Intro in = Picture(40);
    in.options[IntroOption::UseFadeIn] = in.options[IntroOption::UseFadeOut] = 1;
    in.options[IntroOption::StepDelay] = 20;
    sim::FeedKey(sim::KeyFor('q'), 100'000);  // during the 41 x 20 ms fade-in
    Play(in);
    const auto& loads = sim::DacLoads();
    ASSERT_EQ(loads.size(), 1u + 41 + 1 + 41);
    uint64_t fadeInEnd = loads[42].atUs;
    uint64_t fadeOutStart = loads[43].atUs;
    EXPECT_GT(loads[41].atUs, 100'000u);
    EXPECT_LE(fadeOutStart - fadeInEnd, 2000u) << "the fade-out follows at once";
}

TEST_F(Player, TheWaitTakesOneKeyAndOneMoreCodeOnly) {
    struct Case {
        uint16_t first;
        int left;  // of 'x', 'y' typed ahead
    } cases[] = {{sim::key::Up, 2}, {sim::KeyFor('a'), 1}};
    // An arrow's two codes are one key: the typed-ahead keys stay.  After an
    // ordinary key, one key typed ahead is taken with it.
    for (const Case& c : cases) {
        SetUp();
        sim::FeedKey(c.first);
        sim::FeedKey(sim::KeyFor('x'));
        sim::FeedKey(sim::KeyFor('y'));
        sim::Outcome o = Play(Picture(5));
        EXPECT_EQ(o.code, 0) << sim::Describe(o);
        EXPECT_EQ(sim::KeysLeft(), c.left) << std::hex << c.first;
    }
}

TEST_F(Player, CtrlBreakAtTheWaitEndsWith255AndLeavesTheScreen) {
    Intro in = Picture(30);
    in.options[IntroOption::UseFadeOut] = 1;
    sim::FeedBreak(2'000'000);
    sim::Outcome o = Play(in);
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 255);
    EXPECT_EQ(sim::VideoMode(), 0x13) << "no return to text mode";
    EXPECT_EQ(sim::DacLoads().size(), 2u) << "no fade-out";
}

TEST_F(Player, CtrlCAtTheWaitIsAnOrdinaryKey) {
    Intro in = Picture(30);
    in.options[IntroOption::UseFadeOut] = 1;
    sim::FeedKey(sim::key::CtrlC);
    sim::Outcome o = Play(in);
    EXPECT_EQ(o.code, 0) << sim::Describe(o);
    EXPECT_EQ(sim::DacLoads().size(), 2u + 31) << "the fade-out ran";
    EXPECT_EQ(sim::VideoMode(), 3);
}

TEST_F(Player, WithoutVgaTheSecondMessageAndNoModeRestore) {
    sim::SetMode13Available(false);
    sim::Outcome o = Play(Picture(30));
    EXPECT_EQ(o.code, 0) << sim::Describe(o);
    EXPECT_EQ(sim::RowText(2), "This Program Requires VGA");
    EXPECT_TRUE(sim::DacLoads().empty());
}

TEST_F(Player, IntroOnAReadOnlyFileStillPlays) {
    Intro in = Picture(12);
    sim::FeedKey(sim::key::Enter);
    sim::Outcome o = Play(in.Bytes(), 0x01);
    EXPECT_EQ(o.code, 0) << sim::Describe(o);
    EXPECT_NE(sim::RowText(2), FirstMessage);
    ASSERT_EQ(sim::DacLoads().size(), 2u);
    EXPECT_EQ(sim::FileBytes(IntroPath), in.Bytes()) << "the file is never changed";
}

TEST_F(Player, AFileThatCannotBeOpenedGivesTheFirstMessage) {
    sim::SetProgramPath("C:\\GONE.EXE");
    sim::Outcome o = sim::Run([] { RunProgram(PlayerMain); });
    EXPECT_EQ(o.code, 0) << sim::Describe(o);
    EXPECT_EQ(sim::RowText(2), FirstMessage);
}

TEST_F(Player, ReadFailuresAfterTheSizeTestNeverStopTheShow) {
    Intro in = Picture(20);
    in.options[IntroOption::UseFadeIn] = in.options[IntroOption::UseFadeOut] = 1;
    sim::FailDosCall(0x3F, 5);  // every read fails
    sim::FeedKey(sim::key::Enter);
    sim::Outcome o = Play(in);
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(sim::VideoMode(), 3);
}

}  // namespace
