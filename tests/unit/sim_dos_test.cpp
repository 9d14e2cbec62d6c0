// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated PC's DOS, seen through the machine seam: files and their
// errors, injected faults, critical errors, the PSP, environment and chain.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/pc.h"
#include "machine/sim/sim.h"

namespace {

char pathBuf[128];
char outBuf[128];

pc::Regs Dos(uint8_t ah, uint8_t al = 0) {
    pc::Regs r;
    pc::InitRegs(r);
    r.ah = ah;
    r.al = al;
    return r;
}

pc::Regs DosPath(uint8_t ah, uint8_t al, const char* path) {
    pc::Regs r = Dos(ah, al);
    std::strncpy(pathBuf, path, sizeof pathBuf - 1);
    pc::FarPtr p = pc::Far(pathBuf);
    r.ds = p.seg;
    r.dx = p.off;
    pc::Int(0x21, r);
    return r;
}

// AX on success, or minus the DOS error.
int Result(const pc::Regs& r) { return (r.flags & pc::FlagCarry) ? -(int)r.ax : r.ax; }
// 0 on success, or minus the DOS error.
int Status(const pc::Regs& r) { return (r.flags & pc::FlagCarry) ? -(int)r.ax : 0; }

int Open(const char* path, uint8_t mode = 0) { return Result(DosPath(0x3D, mode, path)); }
int Create(const char* path) { return Result(DosPath(0x3C, 0, path)); }
int CreateNew(const char* path) { return Result(DosPath(0x5B, 0, path)); }

// INT 21h AH=3Fh/40h: the bytes read or written, or minus the DOS error.
int Transfer(uint8_t ah, int handle, const void* data, uint16_t n) {
    pc::Regs r = Dos(ah);
    r.bx = (uint16_t)handle;
    r.cx = n;
    r.ds = pc::Far(data).seg;
    r.dx = pc::Far(data).off;
    pc::Int(0x21, r);
    return Result(r);
}

int Write(int handle, const void* data, uint16_t n) { return Transfer(0x40, handle, data, n); }

char newNameBuf[128];
// INT 21h AH=56h: 0, or minus the DOS error.
int Rename(const char* from, const char* to) {
    pc::Regs r = Dos(0x56);
    std::strncpy(pathBuf, from, sizeof pathBuf - 1);
    std::strncpy(newNameBuf, to, sizeof newNameBuf - 1);
    r.ds = pc::Far(pathBuf).seg;
    r.dx = pc::Far(pathBuf).off;
    r.es = pc::Far(newNameBuf).seg;
    r.di = pc::Far(newNameBuf).off;
    pc::Int(0x21, r);
    return Status(r);
}

int Read(int handle, void* data, uint16_t n) { return Transfer(0x3F, handle, data, n); }

int Close(int handle) {
    pc::Regs r = Dos(0x3E);
    r.bx = (uint16_t)handle;
    pc::Int(0x21, r);
    return Status(r);
}

std::string TrueName(const char* path) {
    pc::Regs r = Dos(0x60);
    std::strncpy(pathBuf, path, sizeof pathBuf - 1);
    r.ds = pc::Far(pathBuf).seg;
    r.si = pc::Far(pathBuf).off;
    r.es = pc::Far(outBuf).seg;
    r.di = pc::Far(outBuf).off;
    pc::Int(0x21, r);
    if (r.flags & pc::FlagCarry) return "error " + std::to_string(r.ax);
    return outBuf;
}

void SetUpFiles() {
    sim::Reset();
    sim::PutFile("C:\\DATA\\PIC.SCR", std::string(1000, 'x'));
    sim::PutFile("C:\\DATA\\LOCKED.SCR", "ro", 0x01);
    sim::MakeDir("C:\\DATA\\SUB");
    sim::PutFile("C:\\README.TXT", "hello");
}

TEST(SimDos, FileCallsFailWithTheNumbersDosGives) {
    struct Case {
        const char* what;
        int (*call)();
        int want;
    } cases[] = {
        {"open a missing file", [] { return Open("C:\\DATA\\NONE.SCR"); }, -2},
        {"open in a missing directory", [] { return Open("C:\\NODIR\\PIC.SCR"); }, -3},
        {"open a read-only file for writing", [] { return Open("c:/data/locked.scr", 2); }, -5},
        {"open a read-only file for reading", [] { return Open("C:\\DATA\\LOCKED.SCR", 0); }, 5},
        {"open a directory", [] { return Open("C:\\DATA\\SUB"); }, -5},
        {"open with a bad access code", [] { return Open("C:\\README.TXT", 3); }, -12},
        {"create over a read-only file", [] { return Create("C:\\DATA\\LOCKED.SCR"); }, -5},
        {"create new over an existing file", [] { return CreateNew("C:\\README.TXT"); }, -80},
        {"create in a missing directory", [] { return Create("C:\\NODIR\\NEW.SCR"); }, -3},
        {"delete a read-only file", [] { return Result(DosPath(0x41, 0, "C:\\DATA\\LOCKED.SCR")); }, -5},
        {"delete a missing file", [] { return Result(DosPath(0x41, 0, "C:\\GONE.TXT")); }, -2},
        {"close a handle never opened", [] { return Close(9); }, -6},
        {"rename a missing file", [] { return Rename("C:\\GONE.TXT", "C:\\NEW.TXT"); }, -2},
        {"rename in a missing directory", [] { return Rename("C:\\NODIR\\A.TXT", "C:\\NEW.TXT"); }, -3},
        {"rename into a missing directory", [] { return Rename("C:\\README.TXT", "C:\\NODIR\\NEW.TXT"); }, -3},
        {"rename onto an existing file", [] { return Rename("C:\\README.TXT", "C:\\DATA\\PIC.SCR"); }, -5},
        {"rename onto a directory", [] { return Rename("C:\\README.TXT", "C:\\DATA\\SUB"); }, -5},
        {"rename a directory", [] { return Rename("C:\\DATA\\SUB", "C:\\DATA\\SUB2"); }, -5},
        {"rename to another drive", [] { return Rename("C:\\README.TXT", "A:\\README.TXT"); }, -17},
        {"rename to a wildcard name", [] { return Rename("C:\\README.TXT", "C:\\*.TXT"); }, -2},
        {"attributes of a directory", [] {
             pc::Regs r = DosPath(0x43, 0, "C:\\DATA\\SUB");
             return (r.flags & pc::FlagCarry) ? -(int)r.ax : (int)r.cx;
         }, 0x10},
        {"the sixteenth file", [] {
             for (int i = 0; i < 15; ++i)
                 if (Open("C:\\README.TXT") < 0) return 1000 + i;
             return Open("C:\\README.TXT");
         }, -4},
    };
    for (const Case& c : cases) {
        SetUpFiles();
        EXPECT_EQ(c.call(), c.want) << c.what;
    }
}

TEST(SimDos, WrittenBytesLandInTheFileAndSeekReportsPositions) {
    SetUpFiles();
    int h = Create("a:new.dat");
    ASSERT_GE(h, 5);
    static const char data[] = "0123456789";
    EXPECT_EQ(Write(h, data, 10), 10);
    pc::Regs r = Dos(0x42, 0);  // to position 4
    r.bx = (uint16_t)h;
    r.dx = 4;
    pc::Int(0x21, r);
    EXPECT_EQ(Write(h, "ab", 2), 2);
    r = Dos(0x42, 2);  // from the end, -3
    r.bx = (uint16_t)h;
    r.cx = 0xFFFF;
    r.dx = 0xFFFD;
    pc::Int(0x21, r);
    EXPECT_EQ((uint32_t)r.dx << 16 | r.ax, 7u);
    EXPECT_EQ(Write(h, data, 0), 0);  // a zero-length write cuts the file at the position
    EXPECT_EQ(sim::OpenHandles(), 1);
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(sim::FileText("A:\\NEW.DAT"), "0123ab6");
    EXPECT_EQ(sim::OpenHandles(), 0);
}

TEST(SimDos, RenameMovesTheFileWithItsBytesAndAttributesWithinItsDrive) {
    SetUpFiles();
    EXPECT_EQ(Rename("c:\\data\\locked.scr", "KEPT.SCR"), 0) << "a read-only file may be renamed";
    EXPECT_FALSE(sim::Exists("C:\\DATA\\LOCKED.SCR"));
    EXPECT_EQ(sim::FileText("C:\\KEPT.SCR"), "ro");
    EXPECT_EQ(sim::FileAttr("C:\\KEPT.SCR"), 0x01);
    EXPECT_EQ(Rename("C:\\README.TXT", "C:\\DATA\\SUB\\READ.ME"), 0);
    EXPECT_EQ(sim::FileText("C:\\DATA\\SUB\\READ.ME"), "hello");
    EXPECT_EQ(sim::ListDir("C:\\"), (std::vector<std::string>{"DATA\\", "KEPT.SCR"}));
    sim::SetWriteProtected('C', true);
    pc::InstallStartupHandlers();
    EXPECT_EQ(Rename("C:\\KEPT.SCR", "C:\\BACK.SCR"), -83) << "renaming writes the directory";
    EXPECT_EQ(pc::TakeCriticalError(), 0);
    pc::RestoreStartupHandlers();
    EXPECT_EQ(sim::FileText("C:\\KEPT.SCR"), "ro");
}

TEST(SimDos, TheCurrentDirectoryIsEachDrivesOwnWithoutItsLetter) {
    SetUpFiles();
    sim::MakeDir("A:\\PICS");
    sim::SetCurrentDir("C:\\DATA\\SUB");
    sim::SetCurrentDir("A:\\PICS");  // and A: the current drive
    struct Case {
        uint8_t dl;  // 0 the current drive, 1 A:
        const char* want;
    } cases[] = {{0, "PICS"}, {1, "PICS"}, {3, "DATA\\SUB"}, {4, "error 15"}};
    for (const Case& c : cases) {
        std::strcpy(outBuf, "junk");
        pc::Regs r = Dos(0x47);
        r.dl = c.dl;
        r.ds = pc::Far(outBuf).seg;
        r.si = pc::Far(outBuf).off;
        pc::Int(0x21, r);
        EXPECT_EQ((r.flags & pc::FlagCarry) ? "error " + std::to_string(r.ax) : std::string(outBuf), c.want)
            << "DL=" << (int)c.dl;
    }
    sim::SetCurrentDir("C:\\");
    pc::Regs r = Dos(0x47);
    r.ds = pc::Far(outBuf).seg;
    r.si = pc::Far(outBuf).off;
    pc::Int(0x21, r);
    EXPECT_STREQ(outBuf, "") << "the root is the empty name";
}

TEST(SimDos, TrueNameIsCanonical) {
    SetUpFiles();
    sim::SetCurrentDir("C:\\DATA");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"pic.scr", "C:\\DATA\\PIC.SCR"},
        {"sub/../../readme.txt", "C:\\README.TXT"},
        {"a:/x/./y.dat", "A:\\X\\Y.DAT"},
        {"LongFileName.Text", "C:\\DATA\\LONGFILE.TEX"},
        {"\\", "C:\\"},
        {"c:", "C:\\DATA"},
        {"..\\..\\x", "error 3"},
        {"Q:\\X", "error 15"},
    };
    for (const Case& c : cases) EXPECT_EQ(TrueName(c.in), c.out) << c.in;
}

TEST(SimFaults, TheNthCallFailsAndShortWritesStopAtTheirCount) {
    SetUpFiles();
    sim::FailDosCall(0x3D, 5, 2);
    EXPECT_GE(Open("C:\\README.TXT"), 5);
    EXPECT_EQ(Open("C:\\README.TXT"), -5);
    EXPECT_GE(Open("C:\\README.TXT"), 5);
    EXPECT_EQ(sim::DosCalls(0x3D), 3);

    sim::ClearFaults();
    sim::FailDosCall(0x3C, 4);  // every call
    EXPECT_EQ(Create("C:\\A.TXT"), -4);
    EXPECT_EQ(Create("C:\\B.TXT"), -4);
    EXPECT_FALSE(sim::Exists("C:\\A.TXT"));

    sim::ClearFaults();
    sim::ShortWrite(3, 1);
    int h = Create("C:\\C.TXT");
    EXPECT_EQ(Write(h, "abcdef", 6), 3);
    EXPECT_EQ(Write(h, "ghi", 3), 3);
    EXPECT_EQ(sim::FileText("C:\\C.TXT"), "abcghi");

    sim::ClearFaults();
    sim::ShortRead(2, 2);
    char buf[8];
    h = Open("C:\\README.TXT");
    EXPECT_EQ(Read(h, buf, 3), 3);
    EXPECT_EQ(Read(h, buf, 3), 2) << "the second read comes up short";
    EXPECT_EQ(Read(h, buf, 3), 0) << "and the file position follows what was read";
    EXPECT_EQ(std::string(buf, 2), "lo");
}

TEST(SimFaults, AFullDiskWritesWhatFitsAndReportsItsSpace) {
    SetUpFiles();
    sim::SetDiskFree('A', 2, 1, 512);  // two clusters of 512 bytes
    pc::Regs r = Dos(0x36);
    r.dl = 1;
    pc::Int(0x21, r);
    EXPECT_EQ(r.ax, 1);
    EXPECT_EQ(r.bx, 2);
    EXPECT_EQ(r.cx, 512);
    int h = Create("A:\\BIG.DAT");
    static uint8_t block[2000];
    EXPECT_EQ(Write(h, block, 2000), 1024);
    EXPECT_EQ(Write(h, block, 1), 0);
    r = Dos(0x36);
    r.dl = 1;
    pc::Int(0x21, r);
    EXPECT_EQ(r.bx, 0);
    r = Dos(0x36);
    r.dl = 4;  // no drive D:
    pc::Int(0x21, r);
    EXPECT_EQ(r.ax, 0xFFFF);
}

int critCode;
int createResult;

TEST(SimFaults, CriticalErrorsFailWithAHandlerAndPromptWithout) {
    struct Case {
        bool handlers;
        bool writeProtect;
        sim::End end;
        int code;
    } cases[] = {
        {true, true, sim::End::Exit, 0},
        {true, false, sim::End::Exit, 2},
        {false, true, sim::End::CriticalPrompt, -1},
    };
    for (const Case& c : cases) {
        SetUpFiles();
        if (c.writeProtect)
            sim::SetWriteProtected('A', true);
        else
            sim::SetNotReady('A', true);
        static bool handlers;
        handlers = c.handlers;
        critCode = -1;
        createResult = 0;
        sim::Outcome o = sim::RunWith([] {
            if (handlers) pc::InstallStartupHandlers();
            createResult = Create("A:\\OUT.SCR");
            critCode = pc::TakeCriticalError();
            pc::RestoreStartupHandlers();
            pc::Regs r = Dos(0x4C, 0);
            pc::Int(0x21, r);
        });
        EXPECT_EQ(o.end, c.end) << sim::Describe(o);
        EXPECT_EQ(critCode, c.code);
        if (c.handlers) {
            EXPECT_EQ(createResult, -83);
        }
        EXPECT_FALSE(sim::Exists("A:\\OUT.SCR"));
    }
    // An injected one behaves the same.
    SetUpFiles();
    sim::CriticalOnCall(0x3D, 2, 1);
    pc::InstallStartupHandlers();
    EXPECT_EQ(Open("C:\\README.TXT"), -83);
    EXPECT_EQ(pc::TakeCriticalError(), 2);
    EXPECT_EQ(pc::TakeCriticalError(), -1);
    EXPECT_GE(Open("C:\\README.TXT"), 5);
    pc::RestoreStartupHandlers();
}

TEST(SimFaults, AFailingWriteKeepsWhatReachedTheDiskAndAFailedCloseFreesItsHandle) {
    SetUpFiles();
    sim::FailWriteAfter(4, 5, 1);
    int h = Create("C:\\PART.DAT");
    EXPECT_EQ(Write(h, "abcdefgh", 8), -5);
    EXPECT_EQ(sim::FileText("C:\\PART.DAT"), "abcd") << "the bytes before the error stay in the file";
    EXPECT_EQ(Write(h, "XY", 2), 2) << "and the position follows them";
    EXPECT_EQ(sim::FileText("C:\\PART.DAT"), "abcdXY");

    sim::ClearFaults();
    sim::FailDosCall(0x3E, 5, 1);
    EXPECT_EQ(Close(h), -5);
    EXPECT_EQ(sim::OpenHandles(), 0) << "DOS frees the handle of a close that fails";
    EXPECT_EQ(Close(h), -6);
}

TEST(SimFaults, TheFreeSpaceCallReportsAFailureAsFFFFhWithTheCarryUntouched) {
    struct Case {
        const char* what;
        void (*fault)();
    } cases[] = {
        {"an injected error", [] { sim::FailDosCall(0x36, 15, 1); }},
        {"a drive not ready", [] { sim::SetNotReady('C', true); }},
    };
    for (const Case& c : cases)
        for (uint16_t carryIn : {(uint16_t)0, pc::FlagCarry}) {
            SetUpFiles();
            pc::InstallStartupHandlers();
            c.fault();
            pc::Regs r = Dos(0x36);
            r.flags = carryIn;
            pc::Int(0x21, r);
            EXPECT_EQ(r.ax, 0xFFFF) << c.what;
            EXPECT_EQ(r.flags & pc::FlagCarry, carryIn) << c.what;
            pc::RestoreStartupHandlers();
        }
}

// A program's own INT 24h handler, as host code at a made-up address.
const pc::FarPtr HandlerAddress{0x0040, 0x7000};
uint8_t answer;
uint16_t seenAx, seenDi;
int calls;
int handle;

TEST(SimFaults, DosActsOnTheCriticalErrorHandlersAnswerAsDos5Does) {
    struct Case {
        const char* what;
        uint8_t allowed;
        uint8_t answer;
        int result;  // of the write
        sim::End end;
        const char* file;
    } cases[] = {
        {"fail", sim::AllowAll, 3, -83, sim::End::Exit, "ab"},
        {"ignore: the write goes on as if it had worked", sim::AllowAll, 0, 6, sim::End::Exit, "abcdef"},
        {"retry: the disk answers the second time", sim::AllowAll, 1, 6, sim::End::Exit, "abcdef"},
        {"abort", sim::AllowAll, 2, 0, sim::End::Aborted, "ab"},
        {"fail where DOS allows no fail becomes abort", sim::AllowRetryIgnore, 3, 0, sim::End::Aborted, "ab"},
        {"ignore where DOS allows none becomes fail", sim::AllowAll & ~0x20, 0, -83, sim::End::Exit, "ab"},
        {"retry where DOS allows none becomes fail, and a fail not allowed abort", 0x20, 1, 0, sim::End::Aborted, "ab"},
    };
    static int result;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUpFiles();
        answer = c.answer;
        calls = 0;
        result = 0;
        sim::SetHandler(HandlerAddress, [](pc::Regs& r) {
            ++calls;
            seenAx = r.ax;
            seenDi = r.di;
            r.al = answer;
        });
        sim::CriticalWriteAfter(2, 2, 1, c.allowed);
        sim::Outcome o = sim::RunWith([] {
            pc::FarPtr old = sim::Vector(0x24);
            sim::SetVector(0x24, HandlerAddress);
            int h = Create("A:\\OUT.DAT");
            result = Write(h, "abcdef", 6);
            Close(h);
            sim::SetVector(0x24, old);
            pc::Regs r = Dos(0x4C, 0);
            pc::Int(0x21, r);
        });
        EXPECT_EQ(o.end, c.end) << sim::Describe(o);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seenAx, (uint16_t)((c.allowed | 0x06 | 0x01) << 8 | 2)) << "allowed answers, data area, writing; C:";
        EXPECT_EQ(seenDi, 2) << "the error's code";
        if (c.end == sim::End::Exit) {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(sim::FileText("A:\\OUT.DAT"), c.file);
        EXPECT_EQ(sim::OpenHandles(), 0) << "an abort closes the program's files";
        EXPECT_TRUE(sim::Same(sim::Vector(0x24), sim::DefaultVector(0x24))) << "the PSP's vectors come back";
    }
}

TEST(SimFaults, ARetryLooksAtTheDriveAgainAndAnUnknownHandlerIsAFault) {
    SetUpFiles();
    sim::SetWriteProtected('A', true);
    calls = 0;
    sim::SetHandler(HandlerAddress, [](pc::Regs& r) {
        if (++calls == 3) sim::SetWriteProtected('A', false);  // the user takes the tab off
        r.al = 1;
    });
    sim::SetVector(0x24, HandlerAddress);
    EXPECT_GE(Create("A:\\OUT.DAT"), 5);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(sim::Exists("A:\\OUT.DAT"));

    SetUpFiles();
    sim::SetNotReady('A', true);
    sim::Outcome o = sim::RunWith([] {
        sim::SetVector(0x24, pc::FarPtr{0x0050, 0x7000});
        Create("A:\\OUT.DAT");
    });
    EXPECT_EQ(o.end, sim::End::Fault) << sim::Describe(o);
    EXPECT_NE(o.detail.find("7000:0050"), std::string::npos) << o.detail;
}

// The register AH a critical error hands INT 24h names what the call was
// doing (01h: writing) and the disk area (04h directory, 06h data), the same
// whether the drive itself fails the call or the error is injected.
TEST(SimFaults, ACriticalErrorNamesWhatTheCallDoesWhetherTheDriveOrATestRaisesIt) {
    enum DriveFault { NotReady, WriteProtected };
    struct Case {
        const char* what;
        uint8_t ah;
        DriveFault drive;   // the drive state this call meets first
        int direction;      // AH's bits 0..2 at INT 24h
        int (*call)();
    } cases[] = {
        {"get attributes reads the directory", 0x43, NotReady, 0x04, [] { return Result(DosPath(0x43, 0, "A:\\F.TXT")); }},
        {"set attributes writes it", 0x43, WriteProtected, 0x05, [] { return Result(DosPath(0x43, 1, "A:\\F.TXT")); }},
        {"open reads the directory", 0x3D, NotReady, 0x04, [] { return Open("A:\\F.TXT"); }},
        {"create writes it", 0x3C, WriteProtected, 0x05, [] { return Create("A:\\NEW.TXT"); }},
        {"create unique writes it", 0x5A, WriteProtected, 0x05, [] { return Result(DosPath(0x5A, 0, "A:\\")); }},
        {"create new writes it", 0x5B, WriteProtected, 0x05, [] { return CreateNew("A:\\NEW.TXT"); }},
        {"delete writes it", 0x41, WriteProtected, 0x05, [] { return Result(DosPath(0x41, 0, "A:\\F.TXT")); }},
        {"rename writes it", 0x56, WriteProtected, 0x05, [] { return Rename("A:\\F.TXT", "A:\\G.TXT"); }},
        {"read reads the data", 0x3F, NotReady, 0x06, [] {
             static char buf[4];
             return Read(handle, buf, 4);
         }},
        {"write writes it", 0x40, WriteProtected, 0x07, [] { return Write(handle, "abcd", 4); }},
        {"free space reads the directory", 0x36, NotReady, 0x04, [] {
             pc::Regs r = Dos(0x36);
             r.dl = 1;
             pc::Int(0x21, r);
             return (int)r.ax;
         }},
    };
    for (const Case& c : cases)
        for (bool injected : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (injected ? ", injected" : ", the drive's own"));
            SetUpFiles();
            sim::PutFile("A:\\F.TXT", "text");
            sim::SetCurrentDir("A:\\");  // an injected error names the current drive
            handle = Open("A:\\F.TXT", 2);
            ASSERT_GE(handle, 5);
            calls = 0;
            sim::SetHandler(HandlerAddress, [](pc::Regs& r) {
                ++calls;
                seenAx = r.ax;
                r.al = 3;  // fail
            });
            sim::SetVector(0x24, HandlerAddress);
            if (injected)
                sim::CriticalOnCall(c.ah, 2);
            else if (c.drive == NotReady)
                sim::SetNotReady('A', true);
            else
                sim::SetWriteProtected('A', true);
            c.call();
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(seenAx >> 8 & 0x07, c.direction);
            EXPECT_EQ(seenAx & 0xFF, 0) << "drive A:";
        }
}

TEST(SimFaults, TheConsolesHandlerFailsWhereDosAllowsItAndIgnoresWhereNot) {
    struct Case {
        uint8_t allowed;
        int result;
    } cases[] = {{sim::AllowAll, -83}, {sim::AllowRetryIgnore, 6}};
    for (const Case& c : cases) {
        SetUpFiles();
        pc::InstallStartupHandlers();
        sim::CriticalOnCall(0x40, 0, 1, c.allowed);
        int h = Create("C:\\OUT.DAT");
        EXPECT_EQ(Write(h, "abcdef", 6), c.result) << (int)c.allowed;
        EXPECT_EQ(pc::TakeCriticalError(), 0) << "the code is noted either way";
        EXPECT_EQ(Close(h), 0);
        pc::RestoreStartupHandlers();
    }
}

TEST(SimDos, ProcessBlocksEnvironmentAndResidentExit) {
    sim::Reset();
    sim::ClearEnv();
    sim::SetEnv("path", "C:\\DOS;C:\\TVR");
    sim::SetEnv("TEMP", "C:\\TMP");
    sim::SetProgramPath("C:\\TVR\\TVR_EXE.EXE");
    pc::Regs r = Dos(0x62);
    pc::Int(0x21, r);
    EXPECT_EQ(r.bx, sim::PspSeg);
    uint16_t env = pc::Peek16(r.bx, 0x2C);
    std::vector<uint8_t> block = sim::PeekBytes(env, 0, 64);
    const char want[] = "PATH=C:\\DOS;C:\\TVR\0TEMP=C:\\TMP\0\0\1\0C:\\TVR\\TVR_EXE.EXE";
    EXPECT_EQ(std::string(block.begin(), block.begin() + sizeof want), std::string(want, sizeof want));

    // The chain DOS walks: from the list of lists to a 'Z' block ending at A000h,
    // with the environment and the program's block owned by the program.
    r = Dos(0x52);
    pc::Int(0x21, r);
    uint16_t seg = pc::Peek16(r.es, (uint16_t)(r.bx - 2));
    bool ownsEnv = false, ownsSelf = false;
    for (int guard = 0; guard < 100; ++guard) {
        uint8_t type = pc::Peek8(seg, 0);
        ASSERT_TRUE(type == 'M' || type == 'Z') << std::hex << seg;
        uint16_t owner = pc::Peek16(seg, 1), size = pc::Peek16(seg, 3);
        if (seg + 1 == env) ownsEnv = owner == sim::PspSeg;
        if (seg + 1 == sim::PspSeg) ownsSelf = owner == sim::PspSeg;
        seg = (uint16_t)(seg + 1 + size);
        if (type == 'Z') break;
    }
    EXPECT_EQ(seg, 0xA000);
    EXPECT_TRUE(ownsEnv);
    EXPECT_TRUE(ownsSelf);

    // Staying resident keeps DX paragraphs and the environment; the rest is free again.
    sim::Outcome o = sim::RunWith([] {
        pc::Regs q = Dos(0x31, 3);
        q.dx = 0x200;
        pc::Int(0x21, q);
    });
    EXPECT_EQ(o.end, sim::End::Resident) << sim::Describe(o);
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.residentParagraphs, 0x200);
    std::vector<sim::Mcb> chain = sim::McbChain();
    ASSERT_GE(chain.size(), 3u);
    const sim::Mcb& last = chain.back();
    const sim::Mcb& self = chain[chain.size() - 2];
    const sim::Mcb& envBlock = chain[chain.size() - 3];
    EXPECT_EQ(envBlock.owner, sim::PspSeg);
    EXPECT_EQ(envBlock.seg + 1, sim::EnvSeg);
    EXPECT_EQ(self.seg + 1, sim::PspSeg);
    EXPECT_EQ(self.paragraphs, 0x200);
    EXPECT_EQ(last.type, 'Z');
    EXPECT_EQ(last.owner, 0);
    EXPECT_EQ(last.seg + 1 + last.paragraphs, 0xA000);
}

TEST(SimDos, FreeingABlockMarksItFreeForTheNextAllocationAndABadAddressFails) {
    sim::Reset();
    auto ownerOf = [](uint16_t block) {
        for (const sim::Mcb& m : sim::McbChain())
            if (m.seg + 1 == block) return (int)m.owner;
        return -1;
    };
    // INT 21h AH=49h, ES = the environment: its block is free, the chain unchanged.
    const size_t blocks = sim::McbChain().size();
    pc::Regs r = Dos(0x49);
    r.es = sim::EnvSeg;
    pc::Int(0x21, r);
    EXPECT_FALSE(r.flags & pc::FlagCarry);
    EXPECT_EQ(ownerOf(sim::EnvSeg), 0);
    EXPECT_EQ(ownerOf(sim::PspSeg), sim::PspSeg);
    EXPECT_EQ(sim::McbChain().size(), blocks);
    // A segment with no memory control block before it: error 9, nothing changed.
    r = Dos(0x49);
    r.es = (uint16_t)(sim::EnvSeg + 1);
    pc::Int(0x21, r);
    EXPECT_TRUE(r.flags & pc::FlagCarry);
    EXPECT_EQ(r.ax, 9);
    EXPECT_EQ(sim::McbChain().size(), blocks);
    // The free block before the program's own is joined when the block before it grows.
    r = Dos(0x4A);
    r.es = 0x0A21;
    r.bx = (uint16_t)(sim::PspSeg - 1 - 0x0A21);  // up to the program's own block
    sim::WriteMcb(0x0A20, 'M', 0x0A21, (uint16_t)(0x8DFF - 0x0A21));
    pc::Int(0x21, r);
    EXPECT_FALSE(r.flags & pc::FlagCarry);
    EXPECT_EQ(ownerOf(0x0A21), 0x0A21);
    EXPECT_EQ(ownerOf(sim::EnvSeg), -1);  // joined into the block before
}

}  // namespace
