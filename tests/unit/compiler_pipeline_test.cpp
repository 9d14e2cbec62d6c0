// SPDX-License-Identifier: GPL-3.0-or-later
// The compile pipeline on the simulated PC: checks and their order, the stub
// search, the progress display, the written file, every failure and its
// message, and I/O errors made to happen one operation at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/version.h"
#include "compiler/form.h"
#include "machine/pc.h"
#include "tests/unit/compiler_fixture.h"

namespace {

using namespace cmptest;

const std::string Prefix = TVR_TITLE " \xC4 Compiler \xC4 ";
const std::string DoubleTop = "\xC9" + Repeat('\xCD', 78) + "\xBB";
const std::string DoubleBottom = "\xC8" + Repeat('\xCD', 78) + "\xBC";

// The program up to a key that never comes, or to its end.  The keys after
// the build come one at a time, 10 s apart, as a user types them: the pause
// after the build also takes a key that was typed ahead.
sim::Outcome Compile(const Entries& e = Entries(), const std::string& after = "") {
    sim::FeedText(FormKeys(e) + "c");
    for (size_t i = 0; i < after.size(); ++i) sim::FeedKey(sim::KeyFor(after[i]), (i + 1) * 10000000ull);
    return RunCompiler();
}

// Runs with DOS's own critical-error handler back in place, so that a
// critical error on a chosen call stops the program right there and leaves
// the screen as it was at that moment.
sim::Outcome CompileStoppedAt(uint8_t ah, int nth, const Entries& e = Entries()) {
    sim::CriticalOnCall(ah, 2, nth);
    sim::FeedText(FormKeys(e) + "c");
    return sim::Run([] {
        RunProgram([] {
            sim::SetVector(0x24, sim::DefaultVector(0x24));
            CompilerMain();
        });
    });
}

std::vector<uint8_t> Expected(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t delay,
                              const std::vector<uint8_t>& stub = Stub()) {
    return Concat(Concat(stub, Screen()), {a, b, c, d, delay});
}

// A message of the status box: centred on row 18 over the blanked command
// line, form above it, cursor parked at (1, 19), exit code 0.
::testing::AssertionResult FatalShown(const sim::Outcome& o, const std::string& text, bool boxRedrawn = false) {
    if (o.end != sim::End::Exit || o.code != 0)
        return ::testing::AssertionFailure() << sim::Describe(o) << "\n" << sim::ScreenDump();
    std::string msg = Prefix + text;
    int col = Centred(msg);
    // A redrawn box is blank in white on blue; else the blanked command line is yellow.
    int blank = boxRedrawn ? White : Yellow;
    auto r = CellsAre(1, 18, "\xBA    ", White, Blue);
    if (r) r = CellsAre(6, 18, Repeat(' ', col - 6), blank, Blue);
    if (r) r = CellsAre(col, 18, msg, Yellow, Blue);
    if (r) r = CellsAre(col + (int)msg.size(), 18, Repeat(' ', 76 - col - (int)msg.size()), blank, Blue);
    if (r) r = CellsAre(76, 18, "    \xBA", White, Blue);
    if (r) r = CellsAre(1, 17, DoubleTop, White, Blue);
    if (r) r = CellsAre(1, 19, DoubleBottom, White, Blue);
    if (r) r = CellsAre(1, 3, DoubleTop, White, Blue);
    if (r) r = CursorAt(1, 19);
    return r;
}

// The Read/Write Error box on a screen cleared in yellow on bg.
::testing::AssertionResult ReadWriteBoxShown(const sim::Outcome& o, int bg) {
    if (o.end != sim::End::Exit || o.code != 0)
        return ::testing::AssertionFailure() << sim::Describe(o) << "\n" << sim::ScreenDump();
    std::string msg = Prefix + "Read/Write Error";
    int col = Centred(msg);
    ::testing::AssertionResult r = ::testing::AssertionSuccess();
    for (int row : {1, 2, 6, 7, 12, 17, 18, 19, 25})
        if (r) r = CellsAre(1, row, Repeat(' ', 80), Yellow, bg);
    if (r) r = CellsAre(1, 3, DoubleTop, White, Blue);
    if (r) r = CellsAre(1, 4, "\xBA" + Repeat(' ', col - 2), White, Blue);
    if (r) r = CellsAre(col, 4, msg, Yellow, Blue);
    if (r) r = CellsAre(col + (int)msg.size(), 4, Repeat(' ', 80 - col - (int)msg.size()) + "\xBA", White, Blue);
    if (r) r = CellsAre(1, 5, DoubleBottom, White, Blue);
    if (r) r = CursorAt(1, 5);
    return r;
}

void ExpectInputsUnchanged() {
    EXPECT_EQ(sim::FileBytes("C:\\TVR_EXE.EXE"), Stub());
    EXPECT_EQ(sim::FileBytes("C:\\PIC.SCR"), Screen());
}

class CompilerPipeline : public CompilerTest {};

// ---- a whole build -------------------------------------------------------------------

TEST_F(CompilerPipeline, WritesTheStubTheScreenFileAndTheFiveOptionBytes) {
    sim::Outcome o = Compile();
    EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    std::vector<uint8_t> out = sim::FileBytes("C:\\PIC.EXE");
    EXPECT_EQ(out.size(), 70492u);
    EXPECT_EQ(out, Expected(1, 0, 1, 0, 0x64));
    EXPECT_EQ(sim::OpenHandles(), 0);
    ExpectInputsUnchanged();

    SetUp();
    Compile({"pic.scr", "nyny", "$FF"});
    EXPECT_EQ(sim::FileBytes("C:\\PIC.EXE"), Expected(0, 1, 0, 1, 255));
}

TEST_F(CompilerPipeline, SuccessLineNamesTheScreenFileWithAFullBarBeepsAndPauses) {
    sim::Outcome o = Compile();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_TRUE(CellsAre(1, 17, "\xC9" + Repeat('\xCD', 49) + "\xD1" + Repeat('\xCD', 21) + "\xD1" + Repeat('\xCD', 6) + "\xBB",
                         White, Blue));
    EXPECT_TRUE(CellsAre(1, 18, "\xBA ", White, Blue));
    EXPECT_TRUE(CellsAre(3, 18, "Successfully Compiled [", Yellow, Blue));
    EXPECT_TRUE(CellsAre(26, 18, "     PIC", LightCyan, Blue));
    EXPECT_TRUE(CellsAre(34, 18, "].[", Yellow, Blue));
    EXPECT_TRUE(CellsAre(37, 18, "SCR", LightCyan, Blue));
    EXPECT_TRUE(CellsAre(40, 18, "] \xC4 Paused ", Yellow, Blue));
    EXPECT_TRUE(CellsAre(51, 18, "\xB3", White, Blue));
    EXPECT_TRUE(CellsAre(52, 18, " ", Yellow, Blue));
    EXPECT_TRUE(CellsAre(53, 18, Repeat('\xB0', 19), Yellow, Red));
    EXPECT_TRUE(CellsAre(72, 18, " ", Yellow, Blue));
    EXPECT_TRUE(CellsAre(73, 18, "\xB3", White, Blue));
    EXPECT_TRUE(CellsAre(74, 18, " 100%", Yellow, Blue));
    EXPECT_TRUE(CellsAre(79, 18, " \xBA", White, Blue));
    EXPECT_TRUE(CellsAre(1, 19, "\xC8" + Repeat('\xCD', 49) + "\xCF" + Repeat('\xCD', 21) + "\xCF" + Repeat('\xCD', 6) + "\xBC",
                         White, Blue));
    EXPECT_TRUE(CursorAt(3, 18));
    EXPECT_EQ(sim::Beeps().size(), 1u);
}

TEST_F(CompilerPipeline, AfterTheBuildOnlyRestartAndQuitAreOfferedAndTaken) {
    const std::string afterLine =
        "[ ] Compiler Options: <C> Compile \xC4 <R> Restart \xC4 <ESC> Quit to System";
    // An extended key at the pause is read whole: its scan code (Ins: 'R') does not restart.
    sim::FeedText(FormKeys() + "c");
    sim::FeedKey(sim::key::Ins);
    sim::FeedText("cC1");
    sim::FeedKey(sim::key::F9);
    sim::Outcome o = RunCompiler();
    ASSERT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_EQ(sim::KeysLeft(), 0);
    EXPECT_TRUE(CellsAre(1, 17, DoubleTop, White, Blue));
    EXPECT_TRUE(CellsAre(1, 18, "\xBA    ", White, Blue));
    EXPECT_TRUE(CellsAre(6, 18, afterLine.substr(0, 22), Yellow, Blue));
    EXPECT_TRUE(CellsAre(28, 18, "<C> Compile", LightGray, Blue));
    EXPECT_TRUE(CellsAre(39, 18, afterLine.substr(33), Yellow, Blue));
    EXPECT_TRUE(CellsAre(76, 18, "    \xBA", White, Blue));
    EXPECT_TRUE(CellsAre(1, 19, DoubleBottom, White, Blue));
    EXPECT_TRUE(CursorAt(7, 18));

    SetUp();
    o = Compile(Entries(), " \x1b");
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(CellsAre(7, 18, " ", Yellow, Blue));
    EXPECT_TRUE(CellsAre(28, 18, "<C> Compile", LightGray, Blue));
    EXPECT_TRUE(CursorAt(1, 19));
    EXPECT_EQ(TextAttr(), Attr(LightGray, Black));

    SetUp();
    o = Compile(Entries(), " r");
    EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_TRUE(CellsAre(43, 8, "[     ]", Yellow, Blue));
    EXPECT_TRUE(CellsAre(1, 18, Repeat(' ', 80), LightGray, Black));
    EXPECT_TRUE(CursorAt(45, 7));
}

// ---- names -----------------------------------------------------------------------------

TEST_F(CompilerPipeline, NamesTheFieldsFromTheScreenFileAndWritesTheOutputIntoTheCurrentDirectory) {
    struct Case {
        const char* typed;
        const char* file;
        const char* base;
        const char* ext;
        const char* output;
    } cases[] = {
        {"C:\\PICS\\VGA00003.SCR", "C:\\PICS\\VGA00003.SCR", "VGA00003", "SCR", "C:\\VGA00003.EXE"},
        {"pic.scr", "C:\\PIC.SCR", "     PIC", "SCR", "C:\\PIC.EXE"},
        {"title", "C:\\TITLE", "   TITLE", "   ", "C:\\TITLE.EXE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SetUp();
        sim::PutFile(c.file, Screen());
        // Stopped at the stub's first read: the names are drawn, nothing copied yet.
        sim::Outcome o = CompileStoppedAt(0x3F, 1, {c.typed});
        ASSERT_EQ(o.end, sim::End::CriticalPrompt) << sim::Describe(o);
        EXPECT_TRUE(CellsAre(3, 18, "Compiling: [", Yellow, Blue));
        EXPECT_TRUE(CellsAre(15, 18, c.base, LightCyan, Blue));
        EXPECT_TRUE(CellsAre(23, 18, "].[", Yellow, Blue));
        EXPECT_TRUE(CellsAre(26, 18, c.ext, c.ext[0] == ' ' ? Yellow : LightCyan, Blue));
        EXPECT_TRUE(CellsAre(29, 18, "] as [", Yellow, Blue));
        EXPECT_TRUE(CellsAre(35, 18, c.base, LightCyan, Blue));
        EXPECT_TRUE(CellsAre(43, 18, "].[", Yellow, Blue));
        EXPECT_TRUE(CellsAre(46, 18, "EXE", LightCyan, Blue));
        EXPECT_TRUE(CellsAre(49, 18, "] ", Yellow, Blue));
        EXPECT_TRUE(CellsAre(53, 18, Repeat(' ', 19), Yellow, Red));
        EXPECT_TRUE(CellsAre(75, 18, "    ", Yellow, Blue));
        for (int col : {51, 73}) {
            EXPECT_TRUE(CellsAre(col, 17, "\xD1", White, Blue));
            EXPECT_TRUE(CellsAre(col, 18, "\xB3", White, Blue));
            EXPECT_TRUE(CellsAre(col, 19, "\xCF", White, Blue));
        }

        SetUp();
        sim::PutFile(c.file, Screen());
        Compile({c.typed});
        EXPECT_EQ(sim::FileBytes(c.output), Expected(1, 0, 1, 0, 100));
        EXPECT_TRUE(CellsAre(26, 18, c.base, LightCyan, Blue));
        EXPECT_TRUE(CellsAre(37, 18, c.ext, c.ext[0] == ' ' ? Yellow : LightCyan, Blue));
    }
    EXPECT_FALSE(sim::Exists("C:\\PICS\\VGA00003.EXE"));
}

// ---- progress -------------------------------------------------------------------------

TEST_F(CompilerPipeline, ProgressShows2_5_8_8PercentForTheStubThenClimbsTo100WithTheBar) {
    // Pass k's figures are on screen when read k + 1 begins.
    std::vector<int> blocks = {2048, 2048, 1616, 0};
    for (int i = 0; i < 31; ++i) blocks.push_back(2048);
    blocks.push_back(1287);
    blocks.push_back(0);
    ASSERT_EQ(blocks.size(), 37u);
    std::vector<int> shown;
    int total = 0;
    for (size_t k = 1; k < blocks.size(); ++k) {
        total += blocks[k - 1];
        int percent = total / 704;
        SCOPED_TRACE("after pass " + std::to_string(k));
        SetUp();
        sim::Outcome o = CompileStoppedAt(0x3F, (int)k + 1);
        ASSERT_EQ(o.end, sim::End::CriticalPrompt) << sim::Describe(o);
        std::string p = std::to_string(percent) + "%";
        EXPECT_TRUE(CellsAre(75, 18, Repeat(' ', 4 - (int)p.size()) + p, Yellow, Blue));
        int cells = 19 * percent / 100;
        EXPECT_TRUE(CellsAre(53, 18, Repeat('\xB0', cells) + Repeat(' ', 19 - cells), Yellow, Red));
        shown.push_back(percent);
    }
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 4), (std::vector<int>{2, 5, 8, 8}));
    EXPECT_EQ(shown[4], 11);
    EXPECT_EQ(shown.back(), 100);
    EXPECT_EQ(sim::DosCalls(0x3F), 37);
}

// ---- checks, their order and the stub search ------------------------------------------------

TEST_F(CompilerPipeline, ChecksTheScreenFileThenTheStubThenTheSpaceThenTheOutputName) {
    struct Case {
        const char* what;
        const char* name;
        bool screen, stub, space;
        const char* message;
    } cases[] = {
        {"empty name", "", false, false, false, "Image File Not Found"},
        {"no base name", ".SCR", false, false, false, "Invalid Image File Name"},
        {"no base name, a directory", "PICS\\", false, false, false, "Invalid Image File Name"},
        {"nothing there", "PIC.SCR", false, false, false, "Image File Not Found"},
        {"no stub, no space", "PIC.SCR", true, false, false, "TVR_EXE.EXE Not Found"},
        {"no space", "PIC.SCR", true, true, false, "Not Enough Disk Space"},
        {"output is the input, no space", "PIC.EXE", true, true, false, "Not Enough Disk Space"},
        {"output is the input", "PIC.EXE", true, true, true, "Output Would Overwrite an Input File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        sim::MakeDir("C:\\PICS");
        if (c.screen) sim::PutFile(std::string("C:\\") + c.name, Screen());
        if (c.stub) sim::PutFile("C:\\TVR_EXE.EXE", Stub());
        sim::SetDiskFree('C', c.space ? 24 : 23);
        sim::Outcome o = Compile({c.name});
        EXPECT_TRUE(FatalShown(o, c.message));
        EXPECT_EQ(sim::DosCalls(0x5A), 0) << "nothing is created";
        EXPECT_EQ(sim::ListDir("C:\\").size(), 1u + c.screen + c.stub) << "nothing is left behind";
    }
}

TEST_F(CompilerPipeline, FindsTheStubInTheCurrentDirectoryFirstThenInEachPathEntryInOrder) {
    struct Case {
        const char* what;
        const char* path;  // nullptr: PATH unset
        std::vector<const char*> places;
        int winner;  // index into places, -1: not found
    } cases[] = {
        {"current directory only", "C:\\A;C:\\B", {"C:\\TVR_EXE.EXE"}, 0},
        {"current directory before PATH", "C:\\A;C:\\B", {"C:\\A\\TVR_EXE.EXE", "C:\\TVR_EXE.EXE"}, 1},
        {"second PATH entry", "C:\\A;C:\\B", {"C:\\B\\TVR_EXE.EXE"}, 0},
        {"first PATH entry first", "C:\\A;C:\\B", {"C:\\B\\TVR_EXE.EXE", "C:\\A\\TVR_EXE.EXE"}, 1},
        {"entry ending in a backslash", "C:\\NONE;C:\\B\\", {"C:\\B\\TVR_EXE.EXE"}, 0},
        {"another drive", "A:\\", {"A:\\TVR_EXE.EXE"}, 0},
        {"a directory of that name is passed over", "C:\\A;C:\\B", {"C:\\A\\TVR_EXE.EXE\\X", "C:\\B\\TVR_EXE.EXE"}, 1},
        {"PATH unset", nullptr, {"C:\\A\\TVR_EXE.EXE"}, -1},
        {"nowhere", "C:\\A;C:\\B", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::Reset();
        sim::SetDiskFree('C', 1000);
        sim::PutFile("C:\\PIC.SCR", Screen());
        sim::MakeDir("C:\\A");
        sim::MakeDir("C:\\B");
        for (size_t i = 0; i < c.places.size(); ++i) sim::PutFile(c.places[i], Stub((uint8_t)(10 + i)));
        if (c.path) sim::SetEnv("PATH", c.path);
        else sim::SetEnv("PATH", "");
        sim::Outcome o = Compile();
        if (c.winner < 0) {
            EXPECT_TRUE(FatalShown(o, "TVR_EXE.EXE Not Found"));
            EXPECT_FALSE(sim::Exists("C:\\PIC.EXE"));
        } else {
            EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
            EXPECT_EQ(sim::FileBytes("C:\\PIC.EXE"), Expected(1, 0, 1, 0, 100, Stub((uint8_t)(10 + c.winner))));
        }
    }
}

TEST_F(CompilerPipeline, NeedsAtLeast98304FreeBytesOnTheCurrentDrive) {
    struct Case {
        const char* what;
        uint32_t clusters;
        uint16_t sectors, bytes;
        bool passes;
    } cases[] = {
        {"98304 bytes", 24, 8, 512, true},
        {"98303 bytes", 499, 197, 1, false},
        {"more than 2^31 bytes", 65535, 128, 512, true},
        {"none", 0, 8, 512, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        sim::SetDiskFree('C', c.clusters, c.sectors, c.bytes);
        sim::Outcome o = Compile();
        if (c.passes) {
            EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
            EXPECT_EQ(sim::FileBytes("C:\\PIC.EXE").size(), 70492u);
        } else {
            EXPECT_TRUE(FatalShown(o, "Not Enough Disk Space"));
            EXPECT_FALSE(sim::Exists("C:\\PIC.EXE"));
        }
    }
}

TEST_F(CompilerPipeline, AnInvalidCurrentDriveCountsAsNoFreeSpace) {
    sim::AddDrive('D');
    sim::SetCurrentDir("D:\\");
    sim::SetNotReady('D', true);
    sim::SetEnv("PATH", "C:\\");
    sim::Outcome o = Compile({"C:\\PIC.SCR"});
    EXPECT_TRUE(FatalShown(o, "Not Enough Disk Space"));
    EXPECT_EQ(sim::DosCalls(0x5A), 0);
}

// ---- size failures -------------------------------------------------------------------------

TEST_F(CompilerPipeline, RefusesAStubOrScreenFileOfTheWrongSizeAndLeavesNoOutputBehind) {
    struct Case {
        const char* what;
        size_t stubSize, screenSize;
        const char* message;
        int reads;  // block reads done before the message
    } cases[] = {
        {"stub of 5711 bytes", 5711, 64775, "TVR_EXE.EXE Invalid Size/Corrupted", 0},
        {"stub of 5713 bytes", 5713, 64775, "TVR_EXE.EXE Invalid Size/Corrupted", 0},
        {"screen file of 64774 bytes", 5712, 64774, "Image File Size Mismatch/Corrupted", 4},
        {"screen file of 64776 bytes", 5712, 64776, "Image File Size Mismatch/Corrupted", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::vector<uint8_t> stub = Pattern(c.stubSize, 1), screen = Pattern(c.screenSize, 2);
        sim::PutFile("C:\\TVR_EXE.EXE", stub);
        sim::PutFile("C:\\PIC.SCR", screen);
        sim::Outcome o = Compile();
        EXPECT_TRUE(FatalShown(o, c.message, true));  // the status box redrawn: no bar, no junctions
        EXPECT_EQ(sim::DosCalls(0x5A), 1);
        EXPECT_EQ(sim::DosCalls(0x3F), c.reads);
        EXPECT_FALSE(sim::Exists("C:\\PIC.EXE"));
        EXPECT_EQ(sim::FileBytes("C:\\TVR_EXE.EXE"), stub);
        EXPECT_EQ(sim::FileBytes("C:\\PIC.SCR"), screen);
    }
}

TEST_F(CompilerPipeline, ScreenFileSizeFailureComesAfterTheStubWasCopiedTo8Percent) {
    sim::PutFile("C:\\PIC.SCR", Screen(2, 64774));
    // Stopped as the screen file is opened, after the stub's copy.
    sim::Outcome o = CompileStoppedAt(0x3D, 4);
    ASSERT_EQ(o.end, sim::End::CriticalPrompt) << sim::Describe(o);
    EXPECT_TRUE(CellsAre(75, 18, "  8%", Yellow, Blue));
    EXPECT_TRUE(CellsAre(53, 18, "\xB0" + Repeat(' ', 18), Yellow, Red));
}

// ---- I/O errors: every operation CheckIo follows, one at a time ----------------------------

TEST_F(CompilerPipeline, AFailureOfAnyCheckedOperationEndsInTheReadWriteErrorBoxWithNoOutputLeft) {
    struct Case {
        const char* what;
        uint8_t ah;
        int nth;
        int bg;        // the colour the screen is cleared in
        int cleanup;   // calls of the same function that removing the output adds
    };
    std::vector<Case> cases = {
        {"creating the output", 0x5A, 1, Blue, 0},
        {"opening the stub", 0x3D, 3, Blue, 0},
        {"closing the stub", 0x3E, 3, Red, 1},
        {"opening the screen file", 0x3D, 4, Red, 0},
        {"closing the screen file", 0x3E, 4, Red, 1},
        {"closing the output", 0x3E, 5, Red, 0},
        {"the delay byte, reported at the close", 0x40, 40, Red, 0},
    };
    for (int k = 1; k <= 37; ++k) cases.push_back({"block read", 0x3F, k, k == 1 ? Blue : Red, 0});
    for (int k = 1; k <= 35; ++k) cases.push_back({"block write", 0x40, k, k == 1 ? Blue : Red, 0});
    for (int k = 36; k <= 39; ++k) cases.push_back({"flag write", 0x40, k, Red, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " #" + std::to_string(c.nth));
        SetUp();
        sim::FailDosCall(c.ah, 5, c.nth);
        sim::Outcome o = Compile();
        EXPECT_TRUE(ReadWriteBoxShown(o, c.bg));
        EXPECT_EQ(sim::DosCalls(c.ah), c.nth + c.cleanup) << "nothing runs after the failed operation";
        EXPECT_EQ(sim::DosCalls(0x41), c.ah == 0x5A ? 0 : 1) << "the output is deleted once created";
        EXPECT_FALSE(sim::Exists("C:\\PIC.EXE"));
        ExpectInputsUnchanged();
    }
}

TEST_F(CompilerPipeline, TheSizeQueriesAreNotCheckedButAFailedOneCountsAsAWrongSize) {
    // Seeks: 1-3 the stub's size query, 4-6 the screen file's.
    sim::FailDosCall(0x42, 5, 2);
    EXPECT_TRUE(FatalShown(Compile(), "TVR_EXE.EXE Invalid Size/Corrupted", true));
    SetUp();
    sim::FailDosCall(0x42, 5, 5);
    EXPECT_TRUE(FatalShown(Compile(), "Image File Size Mismatch/Corrupted", true));
    EXPECT_FALSE(sim::Exists("C:\\PIC.EXE"));
}

TEST_F(CompilerPipeline, AShortWriteIsAFailureAndSuccessOnlyFollowsTheWholeFile) {
    struct Case {
        const char* what;
        uint16_t bytes;
        int nth;
    } cases[] = {
        {"first stub block", 100, 1},
        {"last stub block", 1615, 3},
        {"a screen file block", 0, 10},
        {"the last screen file block", 1286, 35},
        {"a flag byte", 0, 37},
        {"the delay byte", 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        sim::ShortWrite(c.bytes, c.nth);
        sim::Outcome o = Compile();
        EXPECT_TRUE(ReadWriteBoxShown(o, c.nth == 1 ? Blue : Red));
        EXPECT_FALSE(sim::Exists("C:\\PIC.EXE"));
        EXPECT_EQ(sim::DosCalls(0x40), c.nth);
    }
}

// ---- inputs and outputs that must not be harmed --------------------------------------------------

TEST_F(CompilerPipeline, RefusesAnOutputThatNamesOneOfItsInputsWhateverTheSpelling) {
    struct Case {
        const char* typed;
        const char* file;
    } cases[] = {
        {"TVR_EXE.SCR", "C:\\TVR_EXE.SCR"},
        {"c:\\tvr_exe.scr", "C:\\TVR_EXE.SCR"},
        {"C:tvr_exe", "C:\\TVR_EXE"},
        {"pic.exe", "C:\\PIC.EXE"},
        {"C:\\PIC.EXE", "C:\\PIC.EXE"},
        {"c:pic.exe", "C:\\PIC.EXE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SetUp();
        sim::PutFile(c.file, Screen());
        sim::Outcome o = Compile({c.typed});
        EXPECT_TRUE(FatalShown(o, "Output Would Overwrite an Input File"));
        EXPECT_EQ(sim::DosCalls(0x5A), 0);
        EXPECT_EQ(sim::FileBytes(c.file), Screen());
        EXPECT_EQ(sim::FileBytes("C:\\TVR_EXE.EXE"), Stub());
    }
}

TEST_F(CompilerPipeline, AnOutputBesideItsInputsInOtherDirectoriesIsBuilt) {
    // PICS\PIC.EXE as the screen file, C:\PIC.EXE the output; TVR_EXE.SCR
    // with the stub found on PATH in another directory.
    sim::PutFile("C:\\PICS\\PIC.EXE", Screen());
    Compile({"PICS\\PIC.EXE"});
    EXPECT_EQ(sim::FileBytes("C:\\PIC.EXE"), Expected(1, 0, 1, 0, 100));
    EXPECT_EQ(sim::FileBytes("C:\\PICS\\PIC.EXE"), Screen());

    SetUp();
    sim::RemoveFile("C:\\TVR_EXE.EXE");
    sim::PutFile("C:\\BIN\\TVR_EXE.EXE", Stub());
    sim::SetEnv("PATH", "C:\\BIN");
    sim::PutFile("C:\\TVR_EXE.SCR", Screen());
    Compile({"TVR_EXE.SCR"});
    EXPECT_EQ(sim::FileBytes("C:\\TVR_EXE.EXE"), Expected(1, 0, 1, 0, 100));
    EXPECT_EQ(sim::FileBytes("C:\\BIN\\TVR_EXE.EXE"), Stub());
}

TEST_F(CompilerPipeline, ReadOnlyInputsAreReadAndAReadOnlyOutputIsLeftAlone) {
    sim::SetFileAttr("C:\\TVR_EXE.EXE", 0x01);
    sim::SetFileAttr("C:\\PIC.SCR", 0x01);
    sim::Outcome o = Compile();
    EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o);
    EXPECT_EQ(sim::FileBytes("C:\\PIC.EXE"), Expected(1, 0, 1, 0, 100));
    EXPECT_EQ(Sorted(sim::ListDir("C:\\")), Sorted({"PIC.EXE", "PIC.SCR", "TVR_EXE.EXE"}));
}

// A NAME.EXE that the new intro cannot take the place of: the build is made
// beside it, and what was there stays, with nothing else left.
TEST_F(CompilerPipeline, AnOutputThatCannotBeReplacedIsLeftAloneWithNoBuildFileBehind) {
    const std::string old = "an older program";
    struct Case {
        const char* what;
        void (*put)(const std::string& old);
        std::vector<std::string> left;
    } cases[] = {
        {"a read-only NAME.EXE", [](const std::string& old) { sim::PutFile("C:\\PIC.EXE", old, 0x01); },
         {"PIC.EXE", "PIC.SCR", "TVR_EXE.EXE"}},
        {"a directory named NAME.EXE", [](const std::string& old) { sim::PutFile("C:\\PIC.EXE\\KEEP.TXT", old); },
         {"PIC.EXE\\", "PIC.SCR", "TVR_EXE.EXE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.put(old);
        sim::Outcome o = Compile();
        EXPECT_TRUE(ReadWriteBoxShown(o, Red));
        EXPECT_EQ(Sorted(sim::ListDir("C:\\")), Sorted(c.left)) << "no build file is left";
        if (sim::IsDir("C:\\PIC.EXE")) {
            EXPECT_EQ(sim::FileText("C:\\PIC.EXE\\KEEP.TXT"), old);
        } else {
            EXPECT_EQ(sim::FileText("C:\\PIC.EXE"), old);
            EXPECT_EQ(sim::FileAttr("C:\\PIC.EXE"), 0x01);
        }
        ExpectInputsUnchanged();
    }
}

// The build file's name is one DOS makes up and no file has: a user's files
// of any name, the one DOS tries first included, are never touched.
TEST_F(CompilerPipeline, NoFileButNameExeIsTouchedWhateverNamesAreTaken) {
    const std::string first = sim::UniqueName(0), second = sim::UniqueName(1);
    const std::vector<uint8_t> a = Pattern(1000, 5), b = Pattern(70492, 6), c = Pattern(10, 7);
    sim::PutFile("C:\\" + first, a);
    sim::PutFile("C:\\" + second, c, 0x01);
    sim::PutFile("C:\\TVRBUILD.$$$", b);
    sim::PutFile("C:\\PIC.EXE", c);
    sim::Outcome o = Compile();
    EXPECT_EQ(o.end, sim::End::BlockedOnKeyboard) << sim::Describe(o) << "\n" << sim::ScreenDump();
    EXPECT_EQ(sim::FileBytes("C:\\PIC.EXE"), Expected(1, 0, 1, 0, 100));
    EXPECT_EQ(sim::FileBytes("C:\\" + first), a);
    EXPECT_EQ(sim::FileBytes("C:\\" + second), c);
    EXPECT_EQ(sim::FileAttr("C:\\" + second), 0x01);
    EXPECT_EQ(sim::FileBytes("C:\\TVRBUILD.$$$"), b);
    EXPECT_EQ(Sorted(sim::ListDir("C:\\")), Sorted({first, second, "PIC.EXE", "PIC.SCR", "TVR_EXE.EXE", "TVRBUILD.$$$"}));
    EXPECT_EQ(sim::DosCalls(0x3C), 0) << "nothing is created over a file";
}

TEST_F(CompilerPipeline, AnOlderOutputIsReplacedOnlyByAWholeBuild) {
    // An input that ends before its size said (a read that gives nothing
    // early) leaves the build short of the stub and the screen file.
    struct Case {
        const char* what;
        int read;  // the read that comes up empty
    } cases[] = {
        {"the stub ends after two blocks", 3},
        {"the screen file ends after ten blocks", 15},
        {"the screen file's last block is missing", 36},
    };
    const std::string old = "an older program";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        sim::PutFile("C:\\PIC.EXE", old, 0x20);
        sim::ShortRead(0, c.read);
        sim::Outcome o = Compile();
        EXPECT_TRUE(ReadWriteBoxShown(o, Red));
        EXPECT_EQ(sim::FileText("C:\\PIC.EXE"), old);
        EXPECT_EQ(sim::FileAttr("C:\\PIC.EXE"), 0x20);
        EXPECT_EQ(Sorted(sim::ListDir("C:\\")), Sorted({"PIC.EXE", "PIC.SCR", "TVR_EXE.EXE"})) << "no build file is left";
        ExpectInputsUnchanged();
    }
    // Whole, it takes the older one's place.
    SetUp();
    sim::PutFile("C:\\PIC.EXE", old, 0x20);
    EXPECT_EQ(Compile().end, sim::End::BlockedOnKeyboard);
    EXPECT_EQ(sim::FileBytes("C:\\PIC.EXE"), Expected(1, 0, 1, 0, 100));
    EXPECT_EQ(sim::ListDir("C:\\").size(), 3u);
}

TEST_F(CompilerPipeline, NamesDosRefusesEndWithAMessageAndChangeNothing) {
    struct Case {
        const char* typed;
        const char* message;
    } cases[] = {
        {"*.SCR", "Image File Not Found"},      {"PIC?.SCR", "Image File Not Found"},
        {"PICS", "Image File Not Found"},       {"PIC.SCR+", "Image File Not Found"},
        {"P|C.SCR", "Image File Not Found"},    {"X:\\PIC.SCR", "Image File Not Found"},
        {"C:\\NO\\WAY\\PIC.SCR", "Image File Not Found"},
        {"C:\\PICS\\", "Invalid Image File Name"},
        {"very-long-name-of-a-screen-file.scr", "Image File Not Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SetUp();
        sim::MakeDir("C:\\PICS");
        sim::Outcome o = Compile({c.typed});
        EXPECT_TRUE(FatalShown(o, c.message));
        EXPECT_EQ(sim::DosCalls(0x5A), 0);
        EXPECT_EQ(sim::ListDir("C:\\").size(), 3u);
        ExpectInputsUnchanged();
    }
}

}  // namespace
