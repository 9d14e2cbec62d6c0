// SPDX-License-Identifier: GPL-3.0-or-later
// Console and PC services on the simulated PC: the screen, the keyboard,
// the speaker, the delay and DOS files as the programs rely on them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/console.h"
#include "machine/sim/sim.h"

namespace {

class Console : public ::testing::Test {
protected:
    void SetUp() override { sim::Reset(); }
    // Runs body as a program's main, through the console's start-up and end.
    static sim::Outcome Program(std::function<void()> body) {
        static std::function<void()> current;
        current = std::move(body);
        return sim::Run([] { RunProgram([] { current(); }); });
    }
};

TEST_F(Console, ReadLineEchoesOnlyInsideItsOneRowWindow) {
    // 40 characters typed and Enter in the window (45, 7, 75, 7).
    sim::FeedText(std::string(40, 'a') + "\r");
    sim::Outcome p = Program([] {
        MoveCursor(1, 6);
        WriteText("above");
        MoveCursor(1, 8);
        WriteText("below");
        SetWindow(45, 7, 75, 7);
        char line[256];
        ReadLine(line, 30);
        SetWindow(1, 1, 80, 25);
        MoveCursor(1, 20);
        WriteText(line);
    });
    EXPECT_EQ(p.end, sim::End::Exit) << sim::Describe(p);
    EXPECT_EQ(sim::RowText(6), "above");
    EXPECT_EQ(sim::RowText(8), "below");
    EXPECT_EQ(sim::RowText(20), std::string(30, 'a')) << "the first 30 characters";
    for (int col = 1; col <= 44; ++col) EXPECT_EQ(sim::ScreenCell(col, 7).ch, ' ') << col;
    for (int col = 76; col <= 80; ++col) EXPECT_EQ(sim::ScreenCell(col, 7).ch, ' ') << col;
}

TEST_F(Console, ReadLineEditsWithBackspaceAndEscAndIgnoresOtherKeys) {
    sim::FeedText("ab");
    sim::FeedKey(sim::key::Backspace);
    sim::FeedKey(sim::key::Up);
    sim::FeedKey(sim::key::CtrlC);
    sim::FeedText("cd");
    sim::FeedKey(sim::key::Esc);
    sim::FeedText("xyz\r");
    static char line[256];
    sim::Outcome o = Program([] { ReadLine(line, 255); });
    EXPECT_EQ(o.code, 0) << sim::Describe(o);
    EXPECT_STREQ(line, "xyz");
}

TEST_F(Console, ExtendedKeysComeInTwoHalvesAndCtrlCIsAKey) {
    sim::FeedKey(sim::key::Up);
    sim::FeedKey(sim::key::Down);
    sim::FeedKey(sim::key::CtrlC);
    static int codes[5];
    static bool waiting;
    sim::Outcome o = Program([] {
        codes[0] = GetKey();
        waiting = KeyWaiting();
        codes[1] = GetKey();
        codes[2] = GetKey();
        codes[3] = GetKey();
        codes[4] = GetKey();
    });
    EXPECT_EQ(o.code, 0) << sim::Describe(o);
    EXPECT_TRUE(waiting);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 72);
    EXPECT_EQ(codes[2], 0);
    EXPECT_EQ(codes[3], 80);
    EXPECT_EQ(codes[4], 3);
}

TEST_F(Console, CtrlBreakEndsTheProgramWith255AtTheNextKeyRead) {
    sim::FeedText("ab");
    sim::FeedBreak();
    static int reads;
    reads = 0;
    sim::Outcome o = Program([] {
        for (;;) {
            GetKey();
            ++reads;
        }
    });
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 255);
    EXPECT_EQ(sim::RowText(1), "^C");
    EXPECT_EQ(sim::Cursor().row, 2) << "and a line end";
    EXPECT_EQ(sim::KeysLeft(), 0) << "the keyboard buffer emptied";
    EXPECT_EQ(reads, 0) << "the keys typed before the break are dropped with it";
}

TEST_F(Console, WriteNumberAndControlCharacters) {
    sim::Outcome o = Program([] {
        WriteNumber(0);
        WriteChar(' ');
        WriteNumber(-2147483647 - 1);
        WriteChar(' ');
        WriteNumber(70492);
        NewLine();
        WriteText("abc\bX\rZ");
        WriteChar(7);
    });
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(sim::RowText(1), "0 -2147483648 70492");
    EXPECT_EQ(sim::RowText(2), "ZbX");
    EXPECT_EQ(sim::Beeps().size(), 1u);
}

TEST_F(Console, OutputPastTheBottomScrollsTheWindowWithBlanksInTheCurrentColour) {
    sim::Outcome o = Program([] {
        SetBackground(1);
        MoveCursor(1, 25);
        WriteText("last");
        NewLine();
        WriteText("new");
    });
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(sim::RowText(24), "last");
    EXPECT_EQ(sim::RowText(25), "new");
    EXPECT_EQ(sim::ScreenCell(10, 25).bg, 1);
}

TEST_F(Console, SetWindowIgnoresRectanglesOutsideTheScreen) {
    static uint8_t col, row;
    sim::Outcome o = Program([] {
        SetWindow(10, 5, 20, 6);
        SetWindow(30, 5, 20, 6);  // ignored
        SetWindow(1, 1, 81, 25);  // ignored
        MoveCursor(3, 2);
        MoveCursor(12, 1);  // outside: ignored
        col = CursorCol();
        row = CursorRow();
        WriteChar('x');
    });
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(col, 3);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(sim::ScreenCell(12, 6).ch, 'x');
}

TEST_F(Console, SpeakerIgnoresFrequenciesUpTo18) {
    sim::Outcome o = Program([] {
        SpeakerOn(18);
        DelayMs(10);
        SpeakerOn(19);
        DelayMs(100);
        SpeakerOn(18);  // a running tone keeps sounding
        DelayMs(100);
        SpeakerOff();
        DelayMs(0);
    });
    EXPECT_EQ(o.code, 0);
    auto tones = sim::Tones();
    ASSERT_EQ(tones.size(), 1u) << sim::DescribeTones(tones);
    EXPECT_EQ(tones[0].hz, 1193182u / (1193181u / 19));
    EXPECT_EQ(tones[0].ms, 200u);
}

TEST_F(Console, DelayMsFollowsTheTimer) {
    static uint64_t start, after0, after1, after250;
    sim::Outcome o = Program([] {
        start = sim::NowUs();
        DelayMs(0);
        after0 = sim::NowUs();
        DelayMs(1);
        after1 = sim::NowUs();
        DelayMs(250);
        after250 = sim::NowUs();
    });
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(after0, start);
    EXPECT_NEAR((double)(after1 - after0), 1000, 20);
    EXPECT_NEAR((double)(after250 - after1), 250000, 20);
}

TEST_F(Console, DelayMsKeepsItsLengthWhenTimerReadsCostMore) {
    // A slower poll only makes the wait overshoot, by at most four reads (the
    // first one's, a round of two, the last one's); it never ends early, also
    // across the timer's 27.5 ms wrap and past the BIOS tick count's steps.
    static uint16_t ms;
    static uint64_t took;
    for (uint32_t cost : {5u, 100u, 1000u})
        for (uint16_t wait : {(uint16_t)1, (uint16_t)27, (uint16_t)60, (uint16_t)255, (uint16_t)2000}) {
            sim::Reset();
            sim::SetTimerReadCostUs(cost);
            ms = wait;
            sim::Outcome o = Program([] {
                uint64_t start = sim::NowUs();
                DelayMs(ms);
                took = sim::NowUs() - start;
            });
            EXPECT_EQ(o.code, 0);
            EXPECT_GE(took + 1, wait * 1000ull) << cost << " us a read, " << wait << " ms";
            EXPECT_LE(took, wait * 1000ull + 4 * cost) << cost << " us a read, " << wait << " ms";
        }
}

TEST_F(Console, FileOperationsRecordTheirFailuresInOneStatus) {
    static int32_t size;
    static uint16_t status[4];
    sim::PutFile("C:\\A.BIN", std::string(10, 'x'));
    sim::Outcome o = Program([] {
        FileVar f;
        AssignFile(f, "C:\\A.BIN");
        size = FileSize(f);
        status[0] = IoStatus();
        status[1] = IoStatus();
        OpenFile(f, "C:\\NONE.BIN");
        status[2] = IoStatus();
        OpenFile(f, "C:\\A.BIN");
        char buf[20];
        ReadBlock(f, buf, 20);
        status[3] = IoStatus();
        CloseFile(f);
    });
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(status[0], IoNotOpen);
    EXPECT_EQ(status[1], 0) << "reading the status resets it";
    EXPECT_EQ(status[2], 2);
    EXPECT_EQ(status[3], IoShortRead);
}

TEST_F(Console, CriticalErrorsFailTheCallWith150PlusTheCode) {
    static uint16_t status;
    sim::SetWriteProtected('C', true);
    sim::Outcome o = Program([] {
        FileVar f;
        CreateFile(f, "C:\\NEW.BIN");
        status = IoStatus();
    });
    EXPECT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(status, 150);
    EXPECT_FALSE(sim::Exists("C:\\NEW.BIN"));
}

TEST_F(Console, DiskFreeSaturatesAndReportsAnInvalidDrive) {
    struct Case {
        const char* what;
        void (*setUp)();
        int32_t bytes;
    } cases[] = {
        {"more than 2^31 bytes do not wrap negative", [] { sim::SetDiskFree('C', 0xFFFF, 128, 4096); }, 0x7FFFFFFF},
        {"a small drive", [] { sim::SetDiskFree('C', 24, 8, 512); }, 24 * 8 * 512},
        {"the current drive taken away (an invalid drive)",
         [] {
             sim::AddDrive('N');
             sim::SetCurrentDir("N:\\");
             sim::RemoveDrive('N');
         },
         -1},
        {"the current drive not ready", [] {
             sim::SetCurrentDir("A:\\");
             sim::SetNotReady('A', true);
         },
         -1},
    };
    for (const Case& c : cases) {
        sim::Reset();
        c.setUp();
        static int32_t got;
        got = 12345;
        sim::Outcome o = Program([] { got = DiskFreeBytes(); });
        EXPECT_EQ(o.end, sim::End::Exit) << c.what << ": " << sim::Describe(o);
        EXPECT_EQ(got, c.bytes) << c.what;
    }
}

TEST_F(Console, SplitPathCutsEachPart) {
    struct Case {
        const char *path, *dir, *name, *ext;
    } cases[] = {
        {"C:\\PICS\\TITLE.SCR", "C:\\PICS\\", "TITLE", ".SCR"},
        {"A.B.C", "", "A", ".B.C"},
        {"A:VERYLONGNAME.EXTRA", "A:", "VERYLONG", ".EXT"},
        {".SCR", "", "", ".SCR"},
        {"DIR\\", "DIR\\", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        PathParts p;
        SplitPath(c.path, p);
        EXPECT_STREQ(p.dir, c.dir) << c.path;
        EXPECT_STREQ(p.name, c.name) << c.path;
        EXPECT_STREQ(p.ext, c.ext) << c.path;
    }
}

TEST_F(Console, SearchPathTriesTheNameThenEachListedDirectory) {
    struct Case {
        const char* list;
        const char* found;
    } cases[] = {
        {"", ""},
        {"C:\\BIN;C:\\TOOLS", "C:\\TOOLS\\T.EXE"},
        {"C:\\TOOLS\\;C:\\BIN", "C:\\TOOLS\\T.EXE"},
        {";;C:\\DIR;C:\\TOOLS", "C:\\TOOLS\\T.EXE"},  // a directory named T.EXE is no file
        {"D:", ""},
    };
    for (const Case& c : cases) {
        sim::Reset();
        sim::PutFile("C:\\TOOLS\\T.EXE", "x");
        sim::MakeDir("C:\\DIR\\T.EXE");
        static char out[80];
        static const char* list;
        list = c.list;
        Program([] { SearchPath("T.EXE", list, out); });
        EXPECT_STREQ(out, c.found) << "PATH=" << c.list;
    }
    sim::Reset();
    sim::PutFile("C:\\T.EXE", "x");
    sim::PutFile("C:\\TOOLS\\T.EXE", "x");
    static char here[80];
    Program([] { SearchPath("T.EXE", "C:\\TOOLS", here); });
    EXPECT_STREQ(here, "T.EXE") << "the current directory first";

    // A name too long for a file variable is never returned cut short.
    sim::Reset();
    sim::PutFile("C:\\T.EXE", "x");
    static std::string longName;
    longName = "C:";
    for (int i = 0; i < 40; ++i) longName += "\\.";
    longName += "\\T.EXE";
    static char cut[80];
    Program([] { SearchPath(longName.c_str(), "", cut); });
    EXPECT_STREQ(cut, "");
}

TEST_F(Console, GetEnvVarMatchesWholeUpperCasedNames) {
    sim::SetEnv("PATHEXT", "no");
    sim::SetEnv("PATH", "C:\\DOS;C:\\TVR");
    static char value[256], none[256];
    Program([] {
        GetEnvVar("path", value);
        GetEnvVar("PAT", none);
    });
    EXPECT_STREQ(value, "C:\\DOS;C:\\TVR");
    EXPECT_STREQ(none, "");
}

TEST_F(Console, OwnProgramPathNeedsDos3) {
    sim::SetProgramPath("C:\\GAMES\\INTRO.EXE");
    static char path[256];
    Program([] { OwnProgramPath(path); });
    EXPECT_STREQ(path, "C:\\GAMES\\INTRO.EXE");
    sim::Reset();
    sim::SetDosVersion(2, 11);
    Program([] { OwnProgramPath(path); });
    EXPECT_STREQ(path, "");
}

TEST_F(Console, StartUpLeavesTextModesAloneAndReplacesOthers) {
    struct Case {
        uint8_t mode, after;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 7}, {0x13, 3}, {4, 3}};
    for (const Case& c : cases) {
        sim::Reset();
        sim::SetVideoMode(c.mode);
        Program([] { WriteText("hi"); });
        EXPECT_EQ(sim::VideoMode(), c.after) << "mode " << int(c.mode);
        EXPECT_EQ(sim::RowText(1), "hi") << "mode " << int(c.mode) << ": output visible";
    }
}

}  // namespace
