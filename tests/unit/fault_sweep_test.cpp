// SPDX-License-Identifier: GPL-3.0-or-later
// Fault-injection sweep: every file operation of the compile pipeline and of
// the capture action made to fail in turn, with each DOS error that can meet
// it there, and what the program must do then: its message or signal, exit
// code 0, inputs unchanged, an older NAME.EXE kept whole and no build file
// left behind, the capture counter's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/installer.h"
#include "capture/popup.h"
#include "common/console.h"
#include "common/screenfile.h"
#include "common/version.h"
#include "compiler/pipeline.h"
#include "machine/sim/sim.h"
#include "tests/unit/capture_fixture.h"
#include "tests/unit/compiler_fixture.h"
#include "tests/unit/signal_expect.h"

namespace {

using namespace cmptest;

// How a fault is made: a failing call with a DOS error, a short write (the
// disk full) or read, a write that fails after part of its data reached the
// disk, or a critical error (0 write-protected, 2 not ready) with the answers
// DOS allows for it (fail, retry and ignore, or retry and ignore alone).
struct Fault {
    enum Kind { Error, Short, ShortRead, FailsAfter, Critical, CriticalAfter } kind;
    uint16_t value;         // the DOS error, the byte count, or the critical code
    uint16_t bytes = 0;     // FailsAfter, CriticalAfter: the bytes written first
    uint8_t allowed = sim::AllowAll;
};
std::string Describe(uint8_t ah, int nth, const Fault& f) {
    char s[120];
    const char* kinds[] = {"DOS error", "short write of", "short read of", "write failing after", "critical error",
                           "write with a critical error after"};
    if (f.kind == Fault::FailsAfter || f.kind == Fault::CriticalAfter)
        snprintf(s, sizeof s, "INT 21h AH=%02Xh call #%d: %s %u bytes, %u", ah, nth, kinds[f.kind], f.bytes, f.value);
    else
        snprintf(s, sizeof s, "INT 21h AH=%02Xh call #%d: %s %u", ah, nth, kinds[f.kind], f.value);
    std::string out = s;
    if ((f.kind == Fault::Critical || f.kind == Fault::CriticalAfter) && !(f.allowed & 0x08)) out += " (DOS allows no fail)";
    return out;
}
void Inject(uint8_t ah, int nth, const Fault& f) {
    switch (f.kind) {
        case Fault::Error: sim::FailDosCall(ah, f.value, nth); break;
        case Fault::Short: sim::ShortWrite(f.value, nth); break;
        case Fault::ShortRead: sim::ShortRead(f.value, nth); break;
        case Fault::FailsAfter: sim::FailWriteAfter(f.bytes, f.value, nth); break;
        case Fault::Critical: sim::CriticalOnCall(ah, (uint8_t)f.value, nth, f.allowed); break;
        case Fault::CriticalAfter: sim::CriticalWriteAfter(f.bytes, (uint8_t)f.value, nth, f.allowed); break;
    }
}
// A critical error DOS allows no fail for is ignored by the handlers: the call
// goes on as if it had worked, and the program still counts it as failed.
bool GoesOnAllTheSame(const Fault& f) {
    return (f.kind == Fault::Critical || f.kind == Fault::CriticalAfter) && !(f.allowed & 0x08);
}

const Fault WriteProtected{Fault::Critical, 0}, NotReady{Fault::Critical, 2},
    NotReadyNoFail{Fault::Critical, 2, 0, sim::AllowRetryIgnore};

// ---- the compile pipeline ---------------------------------------------------------------

const std::string Prefix = TVR_TITLE " \xC4 Compiler \xC4 ";
enum class Shown { Built, ReadWrite, ImageNotFound, StubNotFound, StubSize, ImageSize, NoSpace, SizeOrReadWrite };

const char* Name(Shown s) {
    switch (s) {
        case Shown::Built: return "the build";
        case Shown::ReadWrite: return "Read/Write Error";
        case Shown::ImageNotFound: return "Image File Not Found";
        case Shown::StubNotFound: return "TVR_EXE.EXE Not Found";
        case Shown::StubSize: return "TVR_EXE.EXE Invalid Size/Corrupted";
        case Shown::ImageSize: return "Image File Size Mismatch/Corrupted";
        case Shown::NoSpace: return "Not Enough Disk Space";
        case Shown::SizeOrReadWrite: return "a size message or Read/Write Error";
    }
    return "";
}

bool CentredAt(int row, const std::string& msg) { return Cells(Centred(msg), row, (int)msg.size()) == msg; }

// Which of the compiler's endings is on the screen.
Shown Seen() {
    if (CentredAt(4, Prefix + "Read/Write Error")) return Shown::ReadWrite;
    for (Shown s : {Shown::ImageNotFound, Shown::StubNotFound, Shown::StubSize, Shown::ImageSize, Shown::NoSpace})
        if (CentredAt(18, Prefix + Name(s))) return s;
    return Shown::Built;
}

// Where the stub is: beside the screen file, or found through PATH.
struct Layout {
    const char* what;
    const char* stub;
    bool onPath;
};
const Layout Layouts[] = {{"the stub in the current directory", "C:\\TVR_EXE.EXE", false},
                          {"the stub found through PATH", "C:\\DOS\\TVR_EXE.EXE", true}};

// The operations of one build, in the order it makes them (call numbers
// count per function since the program started).
struct Operation {
    const char* what;
    uint8_t ah;
    int first, last;
    Shown shown;
    bool afterCreate;  // the build file exists when it fails
    std::vector<Fault> faults;
    bool olderGone = false;  // the older NAME.EXE is deleted when it fails
};

const std::vector<Fault> OpenFaults = {{Fault::Error, 2}, {Fault::Error, 3}, {Fault::Error, 4}, {Fault::Error, 5}, WriteProtected, NotReady, NotReadyNoFail};
const std::vector<Fault> CreateFaults = {{Fault::Error, 3}, {Fault::Error, 4}, {Fault::Error, 5}, WriteProtected, NotReady, NotReadyNoFail};
// A read that delivers nothing before the end of its file leaves the copy short.
const std::vector<Fault> ReadFaults = {{Fault::Error, 5}, {Fault::Error, 6}, NotReady, NotReadyNoFail, {Fault::ShortRead, 0}, {Fault::ShortRead, 100}};
const std::vector<Fault> WriteFaults = {{Fault::Error, 5}, {Fault::Short, 0}, {Fault::Short, 1000}, {Fault::FailsAfter, 5, 1000},
                                        WriteProtected, NotReady, NotReadyNoFail, {Fault::CriticalAfter, 2, 1000}};
const std::vector<Fault> ByteWriteFaults = {{Fault::Error, 5}, {Fault::Short, 0}, WriteProtected, NotReady, NotReadyNoFail};
const std::vector<Fault> CloseFaults = {{Fault::Error, 6}, WriteProtected, NotReady, NotReadyNoFail};
const std::vector<Fault> LookupFaults = {{Fault::Error, 2}, {Fault::Error, 3}, NotReady};
const std::vector<Fault> SpaceFaults = {{Fault::Error, 15}, NotReady};
// Deleting the older NAME.EXE: "no such file" (2) lets the rename find it in the way.
const std::vector<Fault> DeleteFaults = {{Fault::Error, 2}, {Fault::Error, 3}, {Fault::Error, 5}, WriteProtected, NotReady, NotReadyNoFail};
const std::vector<Fault> RenameFaults = {{Fault::Error, 5}, WriteProtected, NotReady, NotReadyNoFail};
// A second failure in the clean-up after the first: closing and removing the build file.
const std::vector<Fault> CleanUpFaults = {{Fault::Error, 5}, NotReady, NotReadyNoFail};

// The reads that find the end of the stub and of the screen file.
constexpr int StubReads = (5712 + compiler::CopyBlockSize - 1) / compiler::CopyBlockSize + 1;
constexpr int ScreenReads = (64775 + compiler::CopyBlockSize - 1) / compiler::CopyBlockSize + 1;
bool FindsTheEnd(int read) { return read == StubReads || read == StubReads + ScreenReads; }

std::vector<Operation> Build(const Layout& layout) {
    std::vector<Operation> ops = {
        {"the screen file's existence test", 0x3D, 1, 1, Shown::ImageNotFound, false, OpenFaults},
        {"closing that test's handle (not looked at)", 0x3E, 1, 1, Shown::Built, false, CloseFaults},
    };
    if (layout.onPath) {
        ops.push_back({"the stub's search in the current directory (a failure goes on to PATH)", 0x43, 1, 1, Shown::Built, false, LookupFaults});
        ops.push_back({"the stub's search along PATH", 0x43, 2, 2, Shown::StubNotFound, false, LookupFaults});
    } else {
        ops.push_back({"the stub's search in the current directory, then PATH", 0x43, 1, 1, Shown::StubNotFound, false, LookupFaults});
    }
    std::vector<Operation> rest = {
        {"the stub's existence test", 0x3D, 2, 2, Shown::StubNotFound, false, OpenFaults},
        {"closing that test's handle (not looked at)", 0x3E, 2, 2, Shown::Built, false, CloseFaults},
        {"the free-space query", 0x36, 1, 1, Shown::NoSpace, false, SpaceFaults},
        {"the canonical names of the output and the inputs (spelling is the fallback)", 0x60, 1, 4, Shown::Built, false, LookupFaults},
        {"creating the build file under a name DOS makes up", 0x5A, 1, 1, Shown::ReadWrite, false, CreateFaults},
        {"opening the stub", 0x3D, 3, 3, Shown::ReadWrite, true, OpenFaults},
        {"the stub's size query", 0x42, 1, 3, Shown::SizeOrReadWrite, true, {{Fault::Error, 6}}},
        {"reading the stub and the screen file", 0x3F, 1, StubReads + ScreenReads, Shown::ReadWrite, true, ReadFaults},
        {"writing the stub and the screen file", 0x40, 1, StubReads + ScreenReads - 2, Shown::ReadWrite, true, WriteFaults},
        {"writing the four option flags", 0x40, StubReads + ScreenReads - 1, StubReads + ScreenReads + 2, Shown::ReadWrite, true, ByteWriteFaults},
        {"writing the delay byte (checked with the close)", 0x40, StubReads + ScreenReads + 3, StubReads + ScreenReads + 3, Shown::ReadWrite, true, ByteWriteFaults},
        {"closing the stub", 0x3E, 3, 3, Shown::ReadWrite, true, CloseFaults},
        {"opening the screen file", 0x3D, 4, 4, Shown::ReadWrite, true, OpenFaults},
        {"the screen file's size query", 0x42, 4, 6, Shown::SizeOrReadWrite, true, {{Fault::Error, 6}}},
        {"closing the screen file", 0x3E, 4, 4, Shown::ReadWrite, true, CloseFaults},
        {"closing the build file", 0x3E, 5, 5, Shown::ReadWrite, true, CloseFaults},
        {"deleting the older NAME.EXE", 0x41, 1, 1, Shown::ReadWrite, true, DeleteFaults},
        {"renaming the build file to NAME.EXE", 0x56, 1, 1, Shown::ReadWrite, true, RenameFaults, true},
    };
    ops.insert(ops.end(), rest.begin(), rest.end());
    return ops;
}

// What the user sees when the fault at that call is the only one.
Shown Expected(const Operation& op, int nth, const Fault& f) {
    if (f.kind == Fault::ShortRead) return f.value == 0 && !FindsTheEnd(nth) ? Shown::ReadWrite : Shown::Built;
    return op.shown;
}

const char* const Older = "C:\\PIC.EXE";
// The name DOS gives the build file where no file has it.
const std::string BuildFile = "C:\\" + sim::UniqueName(0);
const std::vector<uint8_t> OlderBytes = Pattern(3000, 9);
constexpr uint8_t OlderAttr = 0x20, StubAttr = 0x01, ScreenAttr = 0x21;

class CompileFaultSweep : public CompilerTest {
protected:
    void SetUp() override {}
    static void Prepare(const Layout& layout) {
        sim::Reset();
        sim::PutFile(layout.stub, Stub(), StubAttr);
        sim::PutFile("C:\\PIC.SCR", Screen(), ScreenAttr);
        sim::SetDiskFree('C', 1000);
        sim::PutFile(Older, OlderBytes, OlderAttr);
    }
    static sim::Outcome Compile() {
        sim::FeedText(FormKeys() + "c");
        sim::FeedKey(sim::KeyFor('x'), 10'000'000);
        sim::FeedKey(sim::key::Esc, 20'000'000);
        return RunCompiler();
    }
    static std::vector<uint8_t> Intro() { return Concat(Concat(Stub(), Screen()), {1, 0, 1, 0, 100}); }
};

TEST_F(CompileFaultSweep, TheTableNamesEveryFileOperationOfABuild) {
    for (const Layout& layout : Layouts) {
        SCOPED_TRACE(layout.what);
        Prepare(layout);
        sim::Outcome o = Compile();
        ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
        ASSERT_EQ(sim::FileBytes(Older), Intro());
        std::map<uint8_t, int> last;
        for (const Operation& op : Build(layout)) last[op.ah] = std::max(last[op.ah], op.last);
        for (uint8_t ah : {0x36, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x56, 0x5A, 0x5B, 0x60})
            EXPECT_EQ(sim::DosCalls(ah), last[ah]) << "INT 21h AH=" << std::hex << (int)ah << "h calls of a build";
    }
}

// The file calls a run made after its fault: its clean-up.
std::vector<sim::DosCall> CallsAfter(uint8_t ah, int nth) {
    const std::vector<sim::DosCall>& log = sim::DosCallLog();
    std::vector<sim::DosCall> out;
    bool after = false;
    for (const sim::DosCall& c : log) {
        if (after && (c.ah == 0x3E || c.ah == 0x41)) out.push_back(c);
        if (c.ah == ah && c.nth == nth) after = true;
    }
    return out;
}

TEST_F(CompileFaultSweep, EveryFailingOperationEndsWithItsMessageExitCode0AndNoFileLost) {
    int totalRuns = 0, totalDoubles = 0;
    for (const Layout& layout : Layouts) {
        int operations = 0, positions = 0, runs = 0, doubles = 0;
        for (const Operation& op : Build(layout)) {
            ++operations;
            for (int nth = op.first; nth <= op.last; ++nth) {
                ++positions;
                for (const Fault& f : op.faults) {
                    // The run with this fault alone, then again with each file call
                    // of its clean-up (the calls after a failure) failing in turn.
                    std::vector<sim::DosCall> cleanUp;
                    for (int second = -1; second < (int)(cleanUp.size() * CleanUpFaults.size()); ++second) {
                        const sim::DosCall* c = second < 0 ? nullptr : &cleanUp[(size_t)second / CleanUpFaults.size()];
                        const Fault* g = second < 0 ? nullptr : &CleanUpFaults[(size_t)second % CleanUpFaults.size()];
                        SCOPED_TRACE(std::string(layout.what) + ": " + op.what + ", " + Describe(op.ah, nth, f) +
                                     (c ? ", and in the clean-up " + Describe(c->ah, c->nth, *g) : std::string()));
                        Prepare(layout);
                        Inject(op.ah, nth, f);
                        if (c) Inject(c->ah, c->nth, *g);
                        sim::Outcome o = Compile();
                        ++runs;
                        if (c) ++doubles;
                        else if (Seen() != Shown::Built) cleanUp = CallsAfter(op.ah, nth);
                        ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o) << "\n" << sim::ScreenDump();
                        EXPECT_EQ(o.code, 0);
                        EXPECT_EQ(o.openHandles, 0) << "every file the program opened is closed";
                        EXPECT_EQ(sim::FileBytes(layout.stub), Stub());
                        EXPECT_EQ(sim::FileAttr(layout.stub), StubAttr);
                        EXPECT_EQ(sim::FileBytes("C:\\PIC.SCR"), Screen());
                        EXPECT_EQ(sim::FileAttr("C:\\PIC.SCR"), ScreenAttr);

                        // The build file stays only where removing it failed, or where it
                        // is the new intro's only copy: the older NAME.EXE gone.
                        const bool removalFails = c && c->ah == 0x41 && !GoesOnAllTheSame(*g);
                        const bool olderGone = (op.olderGone || (op.ah == 0x41 && GoesOnAllTheSame(f))) &&
                                               !(op.ah == 0x56 && GoesOnAllTheSame(f));
                        Shown seen = Seen(), want = Expected(op, nth, f);
                        if (want == Shown::Built) {
                            EXPECT_EQ(seen, Shown::Built) << Name(seen) << "\n" << sim::ScreenDump();
                            EXPECT_EQ(sim::FileBytes(Older), Intro());
                            std::vector<std::string> names = sim::ListDir("C:\\");
                            std::sort(names.begin(), names.end());
                            std::vector<std::string> expected = {"PIC.EXE", "PIC.SCR", "TVR_EXE.EXE"};
                            if (layout.onPath) expected = {"DOS\\", "PIC.EXE", "PIC.SCR"};
                            EXPECT_EQ(names, expected) << "nothing else is left";
                            EXPECT_EQ(sim::KeysLeft(), 0);
                            continue;
                        }
                        EXPECT_EQ(sim::KeysLeft(), 2) << "the program ends at the failure";
                        if (removalFails || olderGone)
                            EXPECT_EQ(seen, Shown::ReadWrite) << "a build file left behind is an I/O error\n" << sim::ScreenDump();
                        else if (want == Shown::SizeOrReadWrite)
                            EXPECT_TRUE(seen == Shown::ReadWrite || seen == (nth <= 3 ? Shown::StubSize : Shown::ImageSize))
                                << Name(seen) << "\n" << sim::ScreenDump();
                        else
                            EXPECT_EQ(seen, want) << Name(seen) << "\n" << sim::ScreenDump();
                        if (olderGone) {
                            EXPECT_FALSE(sim::Exists(Older));
                            EXPECT_EQ(sim::FileBytes(BuildFile), Intro()) << "the new intro is kept under the build file's name";
                            continue;
                        }
                        if (op.ah == 0x56 && GoesOnAllTheSame(f)) {
                            EXPECT_EQ(sim::FileBytes(Older), Intro()) << "renamed all the same";
                        } else {
                            EXPECT_EQ(sim::FileBytes(Older), OlderBytes) << "the older NAME.EXE is kept byte for byte";
                            EXPECT_EQ(sim::FileAttr(Older), OlderAttr);
                        }
                        EXPECT_EQ(sim::Exists(BuildFile), removalFails) << "no build file is left unless its removal failed";
                    }
                }
            }
        }
        printf("[ sweep    ] compile, %s: %d operations over %d call positions, %d runs, %d of them with a second fault in the clean-up\n",
               layout.what, operations, positions, runs, doubles);
        totalRuns += runs;
        totalDoubles += doubles;
    }
    printf("[ sweep    ] compile: %d runs in all, %d with a second fault\n", totalRuns, totalDoubles);
    EXPECT_GT(totalDoubles, 0);
}

// What is in C:\ besides the inputs, sorted.
std::vector<std::string> Listing() {
    std::vector<std::string> names = sim::ListDir("C:\\");
    std::sort(names.begin(), names.end());
    return names;
}

// The cases a failing call cannot make: a NAME.EXE that is a directory, the
// names DOS makes up for the build file already taken, and Ctrl+Break
// pressed during each file call of the build.
TEST_F(CompileFaultSweep, NameExeInTheWayTakenNamesAndCtrlBreakAtEachCallOfTheBuild) {
    const Layout& layout = Layouts[0];
    int runs = 0;

    // A directory named NAME.EXE cannot be replaced: it stays, and so does nothing else.
    Prepare(layout);
    sim::RemoveFile(Older);
    sim::PutFile("C:\\PIC.EXE\\KEEP.BIN", OlderBytes);
    ASSERT_EQ(Compile().end, sim::End::Exit);
    ++runs;
    EXPECT_EQ(Seen(), Shown::ReadWrite) << sim::ScreenDump();
    EXPECT_EQ(sim::FileBytes("C:\\PIC.EXE\\KEEP.BIN"), OlderBytes);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"PIC.EXE\\", "PIC.SCR", "TVR_EXE.EXE"}));

    // The first 0..3 names DOS would make up are a user's files: each stays.
    for (uint64_t taken = 0; taken <= 3; ++taken) {
        SCOPED_TRACE(std::to_string(taken) + " made-up names taken");
        Prepare(layout);
        std::vector<std::string> want = {"PIC.EXE", "PIC.SCR", "TVR_EXE.EXE"};
        for (uint64_t k = 0; k < taken; ++k) {
            sim::PutFile("C:\\" + sim::UniqueName(k), Pattern(100 + k, (uint8_t)k));
            want.push_back(sim::UniqueName(k));
        }
        std::sort(want.begin(), want.end());
        sim::Outcome o = Compile();
        ++runs;
        ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
        EXPECT_EQ(Seen(), Shown::Built) << sim::ScreenDump();
        EXPECT_EQ(sim::FileBytes(Older), Intro());
        for (uint64_t k = 0; k < taken; ++k) EXPECT_EQ(sim::FileBytes("C:\\" + sim::UniqueName(k)), Pattern(100 + k, (uint8_t)k));
        EXPECT_EQ(Listing(), want);
    }

    // Ctrl+Break during each file call from the build file's creation to the
    // rename: the program ends with 255 at its next output, without a build
    // file.  Up to the last progress update NAME.EXE is the older one byte
    // for byte; a break after it (the option bytes, the closes, the delete
    // and the rename) takes effect at the success line, the build complete.
    const int lastBlockWrite = StubReads + ScreenReads - 2;
    struct Call {
        uint8_t ah;
        int first, last;
    } calls[] = {
        {0x5A, 1, 1}, {0x3D, 3, 4}, {0x3F, 1, StubReads + ScreenReads}, {0x40, 1, lastBlockWrite + 5},
        {0x3E, 3, 5}, {0x41, 1, 1}, {0x56, 1, 1},
    };
    for (const Call& c : calls)
        for (int nth = c.first; nth <= c.last; ++nth) {
            const bool built = (c.ah == 0x40 && nth > lastBlockWrite) || (c.ah == 0x3E && nth >= 4) || c.ah == 0x41 ||
                               c.ah == 0x56;
            char what[64];
            snprintf(what, sizeof what, "Ctrl+Break during INT 21h AH=%02Xh call #%d", c.ah, nth);
            SCOPED_TRACE(what);
            Prepare(layout);
            sim::BreakOnCall(c.ah, nth);
            sim::Outcome o = Compile();
            ++runs;
            ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o) << "\n" << sim::ScreenDump();
            EXPECT_EQ(o.code, 255);
            EXPECT_EQ(o.openHandles, 0);
            EXPECT_EQ(sim::FileBytes(Older), built ? Intro() : OlderBytes);
            EXPECT_EQ(sim::FileAttr(Older), built ? 0 : OlderAttr);
            EXPECT_EQ(sim::FileBytes(layout.stub), Stub());
            EXPECT_EQ(sim::FileBytes("C:\\PIC.SCR"), Screen());
            EXPECT_EQ(Listing(), (std::vector<std::string>{"PIC.EXE", "PIC.SCR", "TVR_EXE.EXE"})) << "no build file is left";
        }
    printf("[ sweep    ] compile: a directory as NAME.EXE, taken names, Ctrl+Break at each call of the build: %d runs\n", runs);
}

// ---- the capture action ------------------------------------------------------------------

constexpr ResidentEntries Entries{{0x1000, 0x1010, 0x1020, 0x1030, 0x1060, 0x1080, 0x1070}, 0x1040, 0x1050, 0x2000};

// The pitches heard, same-pitch neighbours joined: 800 1000 ... as names.
std::string Pitches(const std::vector<sim::Tone>& tones) {
    std::string out;
    uint32_t prev = 0;
    for (const sim::Tone& t : tones) {
        if (!t.hz || t.hz == prev) continue;
        prev = t.hz;
        out += std::to_string(t.hz) + " ";
    }
    return out;
}
std::string PitchesHeard() { return Pitches(sim::Tones()); }
std::string Expected(bool error) {
    const std::vector<sim::Tone> start = HeardBeep(Beep::Start), end = HeardBeep(Beep::End);
    return Pitches(error ? Join({start, HeardBeep(Beep::Error), end}) : Join({start, end}));
}

std::vector<uint8_t> Picture() {
    std::vector<uint8_t> b(ScreenFileSize);
    for (int j = 0; j < PaletteSize; ++j) b[j] = (uint8_t)((j * 5 + 3) & 63);
    for (int k = 0; k < PixelBlockSize; ++k) b[PaletteSize + k] = (uint8_t)(k * 7 + (k >> 8));
    return b;
}

class CaptureFaultSweep : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        SetResidentEntries(Entries);
        GiveCriticalErrorEntry(Entries);
        sim::Outcome o = sim::Run([] { RunProgram(CaptureMain); });
        ASSERT_EQ(o.end, sim::End::Resident) << sim::Describe(o);
        sim::SetVideoMode(Mode13);
        std::vector<uint8_t> b = Picture();
        sim::Palette p;
        std::copy(b.begin(), b.begin() + PaletteSize, p.begin());
        sim::SetDac(p);
        sim::PokeBytes(VideoSegment, 0, b.data() + PaletteSize, PixelBlockSize);
    }
    static void Press() {
        sim::Outcome o = sim::RunWith([] { CallPopUpProc(); });
        ASSERT_EQ(o.end, sim::End::Returned) << sim::Describe(o);
    }
};

TEST_F(CaptureFaultSweep, EveryFailingOperationPlaysTheErrorSignalUsesUpItsNumberAndTheNextPressWorks) {
    // Palette and pixels are both written whatever became of the first write.
    struct Case {
        const char* what;
        uint8_t ah;
        int nth;  // where no file is in the way; one more create-new where one is
        std::vector<Fault> faults;
        bool created;
    };
    const std::vector<Case> cases = {
        {"creating the file", 0x5B, 1, CreateFaults, false},
        {"writing the palette", 0x40, 1,
         {{Fault::Error, 5}, {Fault::Short, 0}, {Fault::Short, 100}, {Fault::FailsAfter, 5, 100}, WriteProtected, NotReady,
          NotReadyNoFail, {Fault::CriticalAfter, 2, 100}},
         true},
        {"writing the pixels", 0x40, 2,
         {{Fault::Error, 5}, {Fault::Short, 0}, {Fault::Short, 1000}, {Fault::FailsAfter, 5, 1000}, WriteProtected, NotReady,
          NotReadyNoFail, {Fault::CriticalAfter, 2, 1000}},
         true},
        {"closing the file", 0x3E, 1, CloseFaults, true},
    };
    const std::vector<uint8_t> picture = Picture();
    const std::string taken = "C:\\VGA00000.SCR", takenBytes = "an older capture";
    int runs = 0;
    for (bool skips : {false, true})
        for (const Case& c : cases)
            for (const Fault& f : c.faults) {
                // With VGA00000.SCR in the way its create-new fails (80) and the
                // same press goes on with VGA00001.SCR.
                const int nth = c.nth + (skips && c.ah == 0x5B ? 1 : 0);
                const std::string name = skips ? "C:\\VGA00001.SCR" : "C:\\VGA00000.SCR";
                const std::string next = skips ? "C:\\VGA00002.SCR" : "C:\\VGA00001.SCR";
                SCOPED_TRACE(std::string(skips ? "VGA00000.SCR in the way: " : "") + c.what + ", " + Describe(c.ah, nth, f));
                SetUp();
                if (skips) sim::PutFile(taken, takenBytes);
                Inject(c.ah, nth, f);
                Press();
                ++runs;
                // An error DOS allows no fail for is ignored: DOS goes on and the
                // file is written, and the capture still counts it as failed.
                const bool goesOn = GoesOnAllTheSame(f);
                EXPECT_EQ(PitchesHeard(), Expected(true)) << sim::DescribeTones(sim::Tones());
                EXPECT_EQ(CaptureCounter, skips ? 2 : 1) << "a failed attempt uses up its number";
                EXPECT_EQ(sim::OpenHandles(), 0) << "the file is closed, also after a failed write or close";
                if (!c.created && !goesOn) {
                    EXPECT_FALSE(sim::Exists(name));
                } else {
                    // What each write got onto the disk, in order: a partial file stays as written.
                    size_t palette = PaletteSize, pixels = PixelBlockSize;
                    size_t& cut = c.nth == 1 ? palette : pixels;
                    if (c.ah == 0x40 && !goesOn)
                        cut = f.kind == Fault::Short                                         ? std::min<size_t>(cut, f.value)
                              : f.kind == Fault::FailsAfter || f.kind == Fault::CriticalAfter ? std::min<size_t>(cut, f.bytes)
                                                                                             : 0;
                    std::vector<uint8_t> want(picture.begin(), picture.begin() + (long)palette);
                    want.insert(want.end(), picture.begin() + PaletteSize, picture.begin() + (long)(PaletteSize + pixels));
                    EXPECT_EQ(sim::FileBytes(name), want) << "a partial file stays as written";
                }
                if (skips) {
                    EXPECT_EQ(sim::FileText(taken), takenBytes) << "the file in the way is not touched";
                }
                // The next press is heard as a success and writes the next number whole.
                sim::ClearFaults();
                std::vector<uint8_t> before = sim::FileBytes(name);
                Press();
                EXPECT_EQ(sim::FileBytes(next), Picture());
                EXPECT_EQ(sim::FileBytes(name), before) << "the failed number is not touched again";
                EXPECT_EQ(CaptureCounter, skips ? 3 : 2);
                EXPECT_EQ(sim::OpenHandles(), 0);
            }
    printf("[ sweep    ] capture: %zu operations over %zu call positions (with and without a file in the way of the number), %d runs\n",
           cases.size(), 2 * cases.size(), runs);
}

}  // namespace
