// SPDX-License-Identifier: GPL-3.0-or-later
// The compiler's options form on the simulated PC: layout, entries and
// commands as the user sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/version.h"
#include "compiler/form.h"
#include "tests/unit/compiler_fixture.h"

namespace {

using namespace cmptest;

const std::string DoubleTop = "\xC9" + Repeat('\xCD', 78) + "\xBB";
const std::string DoubleBottom = "\xC8" + Repeat('\xCD', 78) + "\xBC";
const std::string Separator = "\xC7" + Repeat('\xC4', 78) + "\xB6";
const std::string Banner = TVR_TITLE " \xC4 Screen to EXE Compiler";
const std::string Notice = "Written by the Tavrolin developers";
const std::string Embedding = "Options will be embeded in the Executable program";
const std::string YesNoHint = "[Y\xF9Yes/N\xF9No]";
const std::string DelayHint = "[1000=1 Sec]";
const std::string CommandText = "[ ] Compiler Options: <C> Compile \xC4 <R> Restart \xC4 <ESC> Quit to System";
const char* const Labels[6] = {"Captured Screen File Name",  "Use Fade-In Routines",      "Use Fade-Out Routines",
                               "Fade-In Sound Effects Use",  "Fade-Out Sound Effects Use", "Fade Routine Delay (1-255 MSec)"};

std::string Label(int i) {
    std::string l = Labels[i];
    return Repeat(' ', 36 - (int)l.size()) + l;
}

// A centred line on a blue interior: blanks, the text, blanks.
::testing::AssertionResult CentredOnBlue(int row, const std::string& text, int fg) {
    int col = Centred(text);
    auto r = CellsAre(2, row, Repeat(' ', col - 2), White, Blue);
    if (!r) return r;
    r = CellsAre(col, row, text, fg, Blue);
    if (!r) return r;
    return CellsAre(col + (int)text.size(), row, Repeat(' ', 80 - col - (int)text.size()), White, Blue);
}

void ExpectRowsBlack(int from, int to) {
    for (int row = from; row <= to; ++row) EXPECT_TRUE(CellsAre(1, row, Repeat(' ', 80), LightGray, Black)) << row;
}

// The form as it stands at the name entry (fields blank, no hints).
void ExpectBlankForm() {
    ExpectRowsBlack(1, 2);
    EXPECT_TRUE(CellsAre(1, 3, DoubleTop, White, Blue));
    EXPECT_TRUE(CentredOnBlue(4, Banner, Yellow));
    EXPECT_TRUE(CentredOnBlue(5, Notice, Yellow));
    EXPECT_TRUE(CellsAre(1, 6, Separator, White, Blue));
    for (int i = 0; i < 6; ++i) {
        int row = 7 + i;
        EXPECT_TRUE(CellsAre(1, row, "\xBA  ", White, Blue));
        EXPECT_TRUE(CellsAre(4, row, Label(i), White, Blue));
        EXPECT_TRUE(CellsAre(40, row, "   ", White, Blue));
        if (row == 7) {
            EXPECT_TRUE(CellsAre(43, row, "[" + Repeat(' ', 32) + "]", Yellow, Blue));
            EXPECT_TRUE(CellsAre(77, row, "   \xBA", White, Blue));
        } else {
            EXPECT_TRUE(CellsAre(43, row, "[     ]", Yellow, Blue));
            EXPECT_TRUE(CellsAre(50, row, Repeat(' ', 30) + "\xBA", White, Blue));
        }
    }
    EXPECT_TRUE(CellsAre(1, 13, Separator, White, Blue));
    EXPECT_TRUE(CentredOnBlue(14, Embedding, Yellow));
    EXPECT_TRUE(CellsAre(1, 15, DoubleBottom, White, Blue));
    ExpectRowsBlack(16, 25);
}

class CompilerForm : public CompilerTest {};

TEST_F(CompilerForm, StartsWithTheBlankFormAndTheCursorInTheNameField) {
    sim::Outcome o = RunCompiler();
    EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    ExpectBlankForm();
    EXPECT_TRUE(CursorAt(45, 7));
}

TEST_F(CompilerForm, ShowsTheNameInCapitalsAndAsksTheFirstQuestionWithItsHint) {
    sim::FeedText("pic.scr\r");
    RunCompiler();
    EXPECT_TRUE(CellsAre(45, 7, "PIC.SCR" + Repeat(' ', 24), LightCyan, Blue));
    EXPECT_TRUE(CellsAre(76, 7, "]", Yellow, Blue));
    EXPECT_TRUE(CellsAre(53, 8, YesNoHint, White, Blue));
    EXPECT_TRUE(CellsAre(53, 9, Repeat(' ', 12), White, Blue));
    EXPECT_TRUE(CursorAt(45, 8));
}

TEST_F(CompilerForm, KeepsTheFirst30CharactersOfALongerName) {
    sim::FeedText("abcdefghij0123456789ABCDEFGHIJtoo-long\r");
    RunCompiler();
    EXPECT_TRUE(CellsAre(45, 7, "ABCDEFGHIJ0123456789ABCDEFGHIJ ", LightCyan, Blue));
    EXPECT_TRUE(CursorAt(45, 8));
}

TEST_F(CompilerForm, YesNoRowsTakeOnlyYAndNInEitherCaseAndIgnoreEveryOtherKey) {
    sim::FeedText("pic.scr\r");
    const uint16_t ignored[] = {sim::key::Enter, sim::key::Esc, sim::key::Space, sim::KeyFor('x'), sim::key::Up,
                                0x5900 /* Shift+F6: scan code 'Y' */, 0x3100 /* scan code '1' */,
                                sim::key::CtrlC, sim::KeyFor('3')};
    const char answers[] = "yNnY";
    for (char a : answers) {
        if (!a) break;
        for (uint16_t k : ignored) sim::FeedKey(k);
        sim::FeedText(std::string(1, a));
    }
    sim::Outcome o = RunCompiler();
    EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_EQ(sim::KeysLeft(), 0);
    const char* shown[] = {"Yes", "No ", "No ", "Yes"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(CellsAre(43, 8 + i, "[ ", Yellow, Blue));
        EXPECT_TRUE(CellsAre(45, 8 + i, std::string(shown[i], 2), LightCyan, Blue));
        EXPECT_EQ(sim::ScreenCell(47, 8 + i).ch, (uint8_t)shown[i][2]);
        EXPECT_TRUE(CellsAre(53, 8 + i, Repeat(' ', 12), LightCyan, Blue));
    }
    EXPECT_TRUE(CellsAre(53, 12, DelayHint, White, Blue));
    EXPECT_TRUE(CursorAt(45, 12));
    EXPECT_TRUE(sim::Beeps().empty());
}

TEST(CompilerDelayText, ConvertsDecimalAndDollarHexWithAnOptionalSignAndLeadingSpaces) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"5", true, 5},     {"050", true, 50},  {"255", true, 255},  {"+5", true, 5},    {" 5", true, 5},
        {"  7", true, 7},   {"$FF", true, 255}, {"$ff", true, 255},  {"$1a", true, 26},  {"-1", true, -1},
        {"-$1", true, -1},  {"0", true, 0},     {"+0", true, 0},     {"$0", true, 0},    {"999", true, 999},
        {"", false, 0},     {"   ", false, 0},  {"+", false, 0},     {"$", false, 0},    {"-$", false, 0},
        {"5 ", false, 0},   {"abc", false, 0},  {"1.5", false, 0},   {"$G", false, 0},   {"1A", false, 0},
        {"+-1", false, 0},  {"$+1", false, 0},  {"0x1", false, 0},   {"5+", false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 12345;
        EXPECT_EQ(compiler::ConvertDelay(c.text, v), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(v, c.value) << '"' << c.text << '"';
    }
}

TEST_F(CompilerForm, DelayEntryBeepsAndAsksAgainAsTabledAndEchoesTheTextZeroPadded) {
    struct Case {
        const char* typed;
        int beeps;
        bool accepted;
        const char* shown;  // when accepted
    } cases[] = {
        {"5", 0, true, "005"},    {"50", 0, true, "050"},  {"255", 0, true, "255"}, {"+5", 0, true, "0+5"},
        {" 5", 0, true, "0 5"},   {"$FF", 0, true, "$FF"}, {"1", 0, true, "001"},   {"2555", 0, true, "255"},
        {"0", 0, false, ""},      {"00", 0, false, ""},    {"000", 0, false, ""},   {"-0", 0, false, ""},
        {"+0", 0, false, ""},     {"$0", 0, false, ""},    {"256", 1, false, ""},   {"-1", 1, false, ""},
        {"999", 1, false, ""},    {"abc", 1, false, ""},   {"", 1, false, ""},      {"   ", 1, false, ""},
        {"5 ", 1, false, ""},     {"+", 1, false, ""},     {"$", 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        SetUp();
        // A second entry of 7 is what an asked-again row takes; an accepted
        // row leaves it to the command line, which ignores it.
        sim::FeedText(std::string("pic.scr\rynyn") + c.typed + "\r7\r");
        sim::Outcome o = RunCompiler();
        EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
        EXPECT_EQ((int)sim::Beeps().size(), c.beeps);
        EXPECT_TRUE(CellsAre(45, 12, c.accepted ? c.shown : "007", LightCyan, Blue));
        EXPECT_TRUE(CellsAre(48, 12, " ", LightCyan, Blue));
        EXPECT_TRUE(CellsAre(49, 12, "]", Yellow, Blue));
        EXPECT_TRUE(CellsAre(53, 12, Repeat(' ', 12), LightCyan, Blue));
        EXPECT_TRUE(CursorAt(7, 18));
    }
}

TEST_F(CompilerForm, CommandLineIgnoresOtherKeysAndEscEndsWithTheFormOnScreen) {
    sim::FeedText(FormKeys());
    const uint16_t ignored[] = {sim::KeyFor('x'), sim::key::Enter, sim::key::F9 /* scan code 'C' */,
                                sim::key::Ins /* scan code 'R' */, sim::key::CtrlC, sim::KeyFor('y')};
    for (uint16_t k : ignored) sim::FeedKey(k);
    sim::Outcome o = RunCompiler();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_EQ(sim::KeysLeft(), 0);
    EXPECT_TRUE(CellsAre(1, 17, DoubleTop, White, Blue));
    EXPECT_TRUE(CellsAre(1, 18, "\xBA    ", White, Blue));
    EXPECT_TRUE(CellsAre(6, 18, CommandText, Yellow, Blue));
    EXPECT_TRUE(CellsAre(6 + (int)CommandText.size(), 18, "    \xBA", White, Blue));
    EXPECT_TRUE(CellsAre(1, 19, DoubleBottom, White, Blue));
    EXPECT_EQ(sim::ScreenCell(7, 18).ch, ' ');
    EXPECT_TRUE(CursorAt(7, 18));
    ExpectRowsBlack(20, 25);
    EXPECT_FALSE(sim::Exists("C:\\PIC.EXE"));

    SetUp();
    sim::FeedText(FormKeys() + "\x1b");
    o = RunCompiler();
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(CellsAre(6, 18, "[\xF9]", Yellow, Blue));
    EXPECT_TRUE(CentredOnBlue(4, Banner, Yellow));
    EXPECT_TRUE(CellsAre(45, 7, "PIC.SCR", LightCyan, Blue));
    EXPECT_TRUE(CursorAt(1, 19));
    EXPECT_EQ(TextAttr(), Attr(LightGray, Black));
    EXPECT_FALSE(sim::Exists("C:\\PIC.EXE"));
}

TEST_F(CompilerForm, RestartRedrawsTheFormWithEveryFieldBlankAndAsksTheNameAgain) {
    sim::FeedText(FormKeys({"pic.scr", "yyyy", "42"}) + "r");
    sim::Outcome o = RunCompiler();
    EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    ExpectBlankForm();
    EXPECT_TRUE(CursorAt(45, 7));
}

TEST_F(CompilerForm, StartsInTextModeFromAnyOtherModeAndKeepsModes2And3) {
    struct Case {
        uint8_t before, after;
    } cases[] = {{0x13, 3}, {7, 3}, {1, 3}, {2, 2}, {3, 3}};
    for (const Case& c : cases) {
        SetUp();
        sim::SetVideoMode(c.before);
        RunCompiler();
        EXPECT_EQ(sim::VideoMode(), c.after) << "from mode " << (int)c.before;
        EXPECT_TRUE(CellsAre(1, 3, DoubleTop, White, Blue));
    }
}

}  // namespace
