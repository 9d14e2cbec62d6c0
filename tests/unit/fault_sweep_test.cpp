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
#include "machine/sim/sim.h"
#include "tests/unit/capture_fixture.h"
#include "tests/unit/compiler_fixture.h"

namespace {

using namespace cmptest;

// How a fault is made: a failing call with a DOS error, a short write (the
// disk full), or a critical error (0 write-protected, 2 not ready).
struct Fault {
    enum Kind { Error, Short, Critical } kind;
    uint16_t value;
};
std::string Describe(uint8_t ah, int nth, const Fault& f) {
    char s[64];
    snprintf(s, sizeof s, "INT 21h AH=%02Xh call #%d: %s %u", ah, nth,
             f.kind == Fault::Error ? "DOS error" : f.kind == Fault::Short ? "short write of" : "critical error",
             f.value);
    return s;
}
void Inject(uint8_t ah, int nth, const Fault& f) {
    switch (f.kind) {
        case Fault::Error: sim::FailDosCall(ah, f.value, nth); break;
        case Fault::Short: sim::ShortWrite(f.value, nth); break;
        case Fault::Critical: sim::CriticalOnCall(ah, (uint8_t)f.value, nth); break;
    }
}

const Fault WriteProtected{Fault::Critical, 0}, NotReady{Fault::Critical, 2};

// ---- the compile pipeline ---------------------------------------------------------------

const std::string Prefix = "Tavrolin v1.01 \xC4 Compiler \xC4 ";
enum class Shown { Built, ReadWrite, ImageNotFound, StubNotFound, StubSize, ImageSize, SizeOrReadWrite };

const char* Name(Shown s) {
    switch (s) {
        case Shown::Built: return "the build";
        case Shown::ReadWrite: return "Read/Write Error";
        case Shown::ImageNotFound: return "Image File Not Found";
        case Shown::StubNotFound: return "TVR_EXE.EXE Not Found";
        case Shown::StubSize: return "TVR_EXE.EXE Invalid Size/Corrupted";
        case Shown::ImageSize: return "Image File Size Mismatch/Corrupted";
        case Shown::SizeOrReadWrite: return "a size message or Read/Write Error";
    }
    return "";
}

bool CentredAt(int row, const std::string& msg) { return Cells(Centred(msg), row, (int)msg.size()) == msg; }

// Which of the compiler's endings is on the screen.
Shown Seen() {
    if (CentredAt(4, Prefix + "Read/Write Error")) return Shown::ReadWrite;
    for (Shown s : {Shown::ImageNotFound, Shown::StubNotFound, Shown::StubSize, Shown::ImageSize})
        if (CentredAt(18, Prefix + Name(s))) return s;
    return Shown::Built;
}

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

const std::vector<Fault> OpenFaults = {{Fault::Error, 2}, {Fault::Error, 3}, {Fault::Error, 4}, {Fault::Error, 5}, WriteProtected, NotReady};
const std::vector<Fault> CreateFaults = {{Fault::Error, 3}, {Fault::Error, 4}, {Fault::Error, 5}, WriteProtected, NotReady};
const std::vector<Fault> ReadFaults = {{Fault::Error, 5}, {Fault::Error, 6}, NotReady};
const std::vector<Fault> WriteFaults = {{Fault::Error, 5}, {Fault::Short, 0}, {Fault::Short, 1000}, WriteProtected, NotReady};
const std::vector<Fault> ByteWriteFaults = {{Fault::Error, 5}, {Fault::Short, 0}, WriteProtected, NotReady};
const std::vector<Fault> CloseFaults = {{Fault::Error, 6}, WriteProtected, NotReady};
const std::vector<Fault> LookupFaults = {{Fault::Error, 2}, {Fault::Error, 3}, NotReady};
// Deleting the older NAME.EXE: "no such file" (2) lets the rename find it in the way.
const std::vector<Fault> DeleteFaults = {{Fault::Error, 2}, {Fault::Error, 3}, {Fault::Error, 5}, WriteProtected, NotReady};
const std::vector<Fault> RenameFaults = {{Fault::Error, 5}, WriteProtected, NotReady};

const std::vector<Operation> Build = {
    {"the screen file's existence test", 0x3D, 1, 1, Shown::ImageNotFound, false, OpenFaults},
    {"closing that test's handle (not looked at)", 0x3E, 1, 1, Shown::Built, false, CloseFaults},
    {"the stub's search in the current directory, then PATH", 0x43, 1, 1, Shown::StubNotFound, false, LookupFaults},
    {"the stub's existence test", 0x3D, 2, 2, Shown::StubNotFound, false, OpenFaults},
    {"closing that test's handle (not looked at)", 0x3E, 2, 2, Shown::Built, false, CloseFaults},
    {"the canonical names of output, build file and inputs (spelling is the fallback)", 0x60, 1, 6, Shown::Built, false, LookupFaults},
    {"creating the build file", 0x3C, 1, 1, Shown::ReadWrite, false, CreateFaults},
    {"opening the stub", 0x3D, 3, 3, Shown::ReadWrite, true, OpenFaults},
    {"the stub's size query", 0x42, 1, 3, Shown::SizeOrReadWrite, true, {{Fault::Error, 6}}},
    {"reading the stub and the screen file", 0x3F, 1, 37, Shown::ReadWrite, true, ReadFaults},
    {"writing the stub and the screen file", 0x40, 1, 35, Shown::ReadWrite, true, WriteFaults},
    {"writing the four option flags", 0x40, 36, 39, Shown::ReadWrite, true, ByteWriteFaults},
    {"writing the delay byte (checked with the close)", 0x40, 40, 40, Shown::ReadWrite, true, ByteWriteFaults},
    {"closing the stub", 0x3E, 3, 3, Shown::ReadWrite, true, CloseFaults},
    {"opening the screen file", 0x3D, 4, 4, Shown::ReadWrite, true, OpenFaults},
    {"the screen file's size query", 0x42, 4, 6, Shown::SizeOrReadWrite, true, {{Fault::Error, 6}}},
    {"closing the screen file", 0x3E, 4, 4, Shown::ReadWrite, true, CloseFaults},
    {"closing the build file", 0x3E, 5, 5, Shown::ReadWrite, true, CloseFaults},
    {"deleting the older NAME.EXE", 0x41, 1, 1, Shown::ReadWrite, true, DeleteFaults},
    {"renaming the build file to NAME.EXE", 0x56, 1, 1, Shown::ReadWrite, true, RenameFaults, true},
};

const char* const Older = "C:\\PIC.EXE";
const char* const BuildFile = "C:\\TVRBUILD.$$$";
const std::vector<uint8_t> OlderBytes = Pattern(3000, 9);
constexpr uint8_t OlderAttr = 0x20;

class CompileFaultSweep : public CompilerTest {
protected:
    static sim::Outcome Compile() {
        sim::FeedText(FormKeys() + "c");
        sim::FeedKey(sim::KeyFor('x'), 10'000'000);
        sim::FeedKey(sim::key::Esc, 20'000'000);
        return RunCompiler();
    }
    static std::vector<uint8_t> Intro() { return Concat(Concat(Stub(), Screen()), {1, 0, 1, 0, 100}); }
};

TEST_F(CompileFaultSweep, TheTableNamesEveryFileOperationOfABuild) {
    sim::Outcome o = Compile();
    ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    ASSERT_EQ(sim::FileBytes("C:\\PIC.EXE"), Intro());
    std::map<uint8_t, int> last;
    for (const Operation& op : Build) last[op.ah] = std::max(last[op.ah], op.last);
    for (uint8_t ah : {0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x56, 0x5B, 0x60})
        EXPECT_EQ(sim::DosCalls(ah), last[ah]) << "INT 21h AH=" << std::hex << (int)ah << "h calls of a build";
}

TEST_F(CompileFaultSweep, EveryFailingOperationEndsWithItsMessageExitCode0AndAnOlderOutputKeptWhole) {
    int runs = 0;
    for (const Operation& op : Build)
        for (int nth = op.first; nth <= op.last; ++nth)
            for (const Fault& f : op.faults)
                for (bool removalFails : {false, true}) {
                    // The build file's removal comes after the failure, once the file exists.
                    if (removalFails && (!op.afterCreate || op.olderGone)) continue;
                    SCOPED_TRACE(std::string(op.what) + ", " + Describe(op.ah, nth, f) +
                                 (removalFails ? ", and removing the build file fails" : ""));
                    SetUp();
                    sim::PutFile(Older, OlderBytes, OlderAttr);
                    Inject(op.ah, nth, f);
                    if (removalFails) sim::FailDosCall(0x41, 5, op.ah == 0x41 ? 2 : 1);
                    sim::Outcome o = Compile();
                    ++runs;
                    ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o) << "\n" << sim::ScreenDump();
                    EXPECT_EQ(o.code, 0);
                    EXPECT_EQ(sim::FileBytes("C:\\TVR_EXE.EXE"), Stub());
                    EXPECT_EQ(sim::FileBytes("C:\\PIC.SCR"), Screen());
                    Shown seen = Seen();
                    if (removalFails)
                        EXPECT_EQ(seen, Shown::ReadWrite) << "a build file left behind is an I/O error\n" << sim::ScreenDump();
                    else if (op.shown == Shown::SizeOrReadWrite)
                        EXPECT_TRUE(seen == Shown::ReadWrite || seen == (nth <= 3 ? Shown::StubSize : Shown::ImageSize))
                            << Name(seen) << "\n" << sim::ScreenDump();
                    else
                        EXPECT_EQ(seen, op.shown) << Name(seen) << "\n" << sim::ScreenDump();
                    if (seen == Shown::Built) {
                        EXPECT_EQ(sim::FileBytes(Older), Intro());
                        std::vector<std::string> names = sim::ListDir("C:\\");
                        std::sort(names.begin(), names.end());
                        EXPECT_EQ(names, (std::vector<std::string>{"PIC.EXE", "PIC.SCR", "TVR_EXE.EXE"})) << "nothing else is left";
                        EXPECT_EQ(sim::KeysLeft(), 0);
                        continue;
                    }
                    EXPECT_EQ(sim::KeysLeft(), 2) << "the program ends at the failure";
                    if (op.olderGone) {
                        EXPECT_FALSE(sim::Exists(Older));
                        EXPECT_EQ(sim::FileBytes(BuildFile), Intro()) << "the new intro is kept under the build file's name";
                        continue;
                    }
                    EXPECT_EQ(sim::FileBytes(Older), OlderBytes) << "the older NAME.EXE is kept byte for byte";
                    EXPECT_EQ(sim::FileAttr(Older), OlderAttr);
                    EXPECT_EQ(sim::Exists(BuildFile), removalFails) << "no build file is left unless its removal failed";
                }
    EXPECT_GT(runs, 700);
}

// ---- the capture action ------------------------------------------------------------------

constexpr ResidentEntries Entries{0x1000, 0x1010, 0x1020, 0x1030, 0x1040, 0x1050, 0x2000};

uint32_t Heard(uint32_t hz) { return (uint32_t)(1193182.0 / (1193181 / hz) + 0.5); }
std::string Signals() {
    // The pitches heard, same-pitch neighbours joined: 800 1000 ... as names.
    std::string out;
    uint32_t prev = 0;
    for (const sim::Tone& t : sim::Tones()) {
        if (!t.hz || t.hz == prev) continue;
        prev = t.hz;
        out += std::to_string(t.hz) + " ";
    }
    return out;
}
std::string Expected(bool error) {
    std::string s = std::to_string(Heard(800)) + " " + std::to_string(Heard(1000)) + " ";
    if (error) s += std::to_string(Heard(100)) + " " + std::to_string(Heard(1000)) + " ";
    return s + std::to_string(Heard(800)) + " ";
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
        int nth;
        std::vector<Fault> faults;
        bool created;
    };
    const std::vector<Case> cases = {
        {"creating the file", 0x5B, 1, CreateFaults, false},
        {"writing the palette", 0x40, 1, {{Fault::Error, 5}, {Fault::Short, 0}, {Fault::Short, 100}, WriteProtected, NotReady}, true},
        {"writing the pixels", 0x40, 2, {{Fault::Error, 5}, {Fault::Short, 0}, {Fault::Short, 1000}, WriteProtected, NotReady}, true},
        {"closing the file", 0x3E, 1, CloseFaults, true},
    };
    const std::vector<uint8_t> picture = Picture();
    for (const Case& c : cases)
        for (const Fault& f : c.faults) {
            SCOPED_TRACE(std::string(c.what) + ", " + Describe(c.ah, c.nth, f));
            SetUp();
            Inject(c.ah, c.nth, f);
            Press();
            EXPECT_EQ(Signals(), Expected(true)) << sim::DescribeTones(sim::Tones());
            EXPECT_EQ(CaptureCounter, 1) << "a failed attempt uses up its number";
            if (c.ah != 0x3E) EXPECT_EQ(sim::OpenHandles(), 0) << "the file is closed after a failed write";
            if (!c.created) {
                EXPECT_FALSE(sim::Exists("C:\\VGA00000.SCR"));
            } else {
                // What each write got onto the disk, in order: a partial file stays as written.
                size_t palette = PaletteSize, pixels = PixelBlockSize;
                size_t& cut = c.nth == 1 ? palette : pixels;
                if (c.ah == 0x40) cut = f.kind == Fault::Short ? std::min<size_t>(cut, f.value) : 0;
                std::vector<uint8_t> want(picture.begin(), picture.begin() + (long)palette);
                want.insert(want.end(), picture.begin() + PaletteSize, picture.begin() + (long)(PaletteSize + pixels));
                EXPECT_EQ(sim::FileBytes("C:\\VGA00000.SCR"), want) << "a partial file stays as written";
            }
            // The next press is heard as a success and writes the next number whole.
            sim::ClearFaults();
            std::vector<uint8_t> before = sim::FileBytes("C:\\VGA00000.SCR");
            Press();
            EXPECT_EQ(sim::FileBytes("C:\\VGA00001.SCR"), Picture());
            EXPECT_EQ(sim::FileBytes("C:\\VGA00000.SCR"), before) << "the failed number is not touched again";
            EXPECT_EQ(CaptureCounter, 2);
        }
}

}  // namespace
