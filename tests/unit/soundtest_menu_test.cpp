// SPDX-License-Identifier: GPL-3.0-or-later
// The sound-code tester on the simulated PC: the menu, the selection, the
// signals it plays and its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "common/signals.h"
#include "common/version.h"
#include "machine/sim/sim.h"
#include "tests/unit/screen_expect.h"
#include "tests/unit/signal_expect.h"
#include "soundtest/soundtest.h"

namespace {


// The menu's entries: the signals' titles, one a row.
std::vector<std::string> EntryTitles() {
    std::vector<std::string> out;
    for (const SignalRow& s : SignalRows) out.push_back(s.title);
    return out;
}
const std::vector<std::string> Entries = EntryTitles();
const std::string Hint = "Select Sound Code using \x18,\x19 and <Enter> or Press <ESC> to Quit";

class SoundTest : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    static sim::Outcome Run() { return sim::Run([] { RunProgram(SoundTestMain); }); }


    // The row with the markers, or 0 when none stand; fails on a stray one.
    static int MarkerRow() {
        int found = 0;
        for (int row = 7; row <= 10; ++row) {
            sim::Cell l = sim::ScreenCell(10, row), r = sim::ScreenCell(72, row);
            if (l.ch == '>') {
                EXPECT_EQ(r.ch, '<') << "row " << row;
                EXPECT_EQ(l.fg, LightCyan);
                EXPECT_EQ(r.fg, LightCyan);
                EXPECT_EQ(found, 0) << "markers on two rows";
                found = row;
            } else {
                EXPECT_EQ(l.ch, ' ') << "row " << row;
                EXPECT_EQ(r.ch, ' ') << "row " << row;
                EXPECT_EQ(l.bg, Blue);
                EXPECT_EQ(r.bg, Blue);
            }
        }
        return found;
    }
    static void ExpectMenu() {
        ExpectText(1, 3, "\xC9" + std::string(78, '\xCD') + "\xBB", White, Blue);
        ExpectText(1, 13, "\xC8" + std::string(78, '\xCD') + "\xBC", White, Blue);
        const std::string banner = TVR_TITLE " \xC4 Error Sounds Identification";
        ExpectText(Centred(banner), 4, banner, Yellow, Blue);
        const std::string author = "Written by the Tavrolin developers";
        ExpectText(Centred(author), 5, author, Yellow, Blue);
        for (int i = 0; i < SignalCount; ++i) ExpectText(Centred(Entries[i]), 7 + i, Entries[i], White, Blue);
        ExpectText(Centred(Hint), 12, Hint, Yellow, Blue);
        ExpectText(2, 6, std::string(78, ' '), White, Blue);
        ExpectText(2, 11, std::string(78, ' '), White, Blue);
        for (int row : {1, 2, 14, 25}) EXPECT_EQ(sim::RowText(row), "") << "row " << row;
        EXPECT_EQ(sim::ScreenCell(1, 14).attr, 0x07) << "the screen outside the box is black";
    }
};

TEST_F(SoundTest, TheMenuStartsWithTheFirstEntrySelected) {
    sim::Outcome o = Run();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    ExpectMenu();
    EXPECT_EQ(MarkerRow(), 7);
    EXPECT_EQ(sim::Cursor().col, 1);
    EXPECT_EQ(sim::Cursor().row, 3);
    EXPECT_TRUE(sim::Tones().empty());
}

TEST_F(SoundTest, TheArrowsMoveTheSelectionAndWrapAtBothEnds) {
    struct Case {
        const char* what;
        std::vector<uint16_t> keys;
        int row;
    } cases[] = {
        {"up from the first", {sim::key::Up}, 10},
        {"down from the fourth", {sim::key::Up, sim::key::Down}, 7},
        {"down twice", {sim::key::Down, sim::key::Down}, 9},
        {"down four times", {sim::key::Down, sim::key::Down, sim::key::Down, sim::key::Down}, 7},
        {"up twice", {sim::key::Up, sim::key::Up}, 9},
        {"left and right", {sim::key::Down, sim::key::Left, sim::key::Right}, 8},
        {"function keys, home, end", {sim::key::Up, sim::key::F1, sim::key::F10, sim::key::Home, sim::key::End}, 10},
        {"Alt+letter", {sim::key::Down, sim::key::Alt('S')}, 8},
    };
    for (const Case& c : cases) {
        SetUp();
        SCOPED_TRACE(c.what);
        for (uint16_t k : c.keys) sim::FeedKey(k);
        sim::Outcome o = Run();
        ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
        EXPECT_EQ(MarkerRow(), c.row);
        EXPECT_EQ(sim::Cursor().row, 3);
        EXPECT_EQ(sim::Cursor().col, 1);
        EXPECT_TRUE(sim::Tones().empty());
    }
}

TEST_F(SoundTest, EnterPlaysTheSelectedSignal) {
    for (int n = 1; n <= 4; ++n) {
        SetUp();
        SCOPED_TRACE("signal " + std::to_string(n));
        for (int i = 1; i < n; ++i) sim::FeedKey(sim::key::Down);
        sim::FeedKey(sim::key::Enter);
        sim::Outcome o = Run();
        ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
        EXPECT_EQ(sim::Tones(), HeardSignal((int16_t)n)) << sim::DescribeTones(sim::Tones());
        EXPECT_FALSE(sim::SpeakerSounding());
        EXPECT_EQ(MarkerRow(), 6 + n);
    }
}

TEST_F(SoundTest, EnterThreeTimesPlaysTheSignalThreeTimesOneAfterTheOther) {
    // Pressed a second apart: three signals with silence between.
    sim::FeedKey(sim::key::Enter);
    sim::FeedKey(sim::key::Enter, 1'000'000);
    sim::FeedKey(sim::key::Enter, 2'000'000);
    sim::Outcome o = Run();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    const std::vector<sim::Tone> first = HeardSignal(1);
    uint32_t length = 0;
    for (const sim::Tone& t : first) length += t.ms;
    const std::vector<sim::Tone> restOfSecond = {{0, 1000 - length}};
    EXPECT_EQ(sim::Tones(), Join({first, restOfSecond, first, restOfSecond, first})) << sim::DescribeTones(sim::Tones());

    // Typed ahead during a signal: the next one follows as soon as it ends.
    SetUp();
    sim::FeedKey(sim::key::Enter);
    sim::FeedKey(sim::key::Enter);
    sim::FeedKey(sim::key::Enter);
    o = Run();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_EQ(sim::Tones(), Join({first, first, first})) << sim::DescribeTones(sim::Tones());
}

TEST_F(SoundTest, OrdinaryKeysAndCtrlCChangeNothing) {
    sim::FeedKey(sim::key::Down);
    sim::FeedText("a5 x\t\b");
    sim::FeedKey(sim::key::CtrlC);
    sim::FeedKey(sim::key::Space);
    sim::Outcome o = Run();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_EQ(sim::KeysLeft(), 0);
    ExpectMenu();
    EXPECT_EQ(MarkerRow(), 8);
    EXPECT_TRUE(sim::Tones().empty());
    EXPECT_EQ(sim::Cursor().row, 3);
    EXPECT_FALSE(sim::DosBreakFlag()) << "DOS does not act on Ctrl+C meanwhile";
}

TEST_F(SoundTest, EscErasesTheMarkersAndEndsWithTheMenuOnDisplay) {
    for (int downs : {0, 2}) {
        SetUp();
        for (int i = 0; i < downs; ++i) sim::FeedKey(sim::key::Down);
        sim::FeedKey(sim::key::Esc);
        sim::Outcome o = Run();
        EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
        EXPECT_EQ(o.code, 0);
        ExpectMenu();
        EXPECT_EQ(MarkerRow(), 0);
        EXPECT_EQ(sim::ScreenCell(10, 7 + downs).attr, 0x1B) << "erased in light cyan on blue";
        EXPECT_EQ(sim::Cursor().col, 1);
        EXPECT_EQ(sim::Cursor().row, 13);
        EXPECT_TRUE(sim::Tones().empty());
    }
}

}  // namespace
