// SPDX-License-Identifier: GPL-3.0-or-later
// The capture action on the simulated PC: what it writes, what it plays, and
// how the counter moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture.h"
#include "capture/installer.h"
#include "capture/popup.h"
#include "common/console.h"
#include "common/screenfile.h"
#include "machine/sim/sim.h"
#include "tests/unit/capture_fixture.h"
#include "tests/unit/signal_expect.h"

namespace {

constexpr ResidentEntries Entries{{0x1000, 0x1010, 0x1020, 0x1030, 0x1060, 0x1080, 0x1070}, 0x1040, 0x1050, 0x2000};

const std::vector<sim::Tone> InvalidMode = HeardBeep(Beep::Error);
const std::vector<sim::Tone> Start = HeardBeep(Beep::Start);
const std::vector<sim::Tone> End = HeardBeep(Beep::End);
const std::vector<sim::Tone> Overflow = HeardBeep(Beep::Overflow);

// Tones with silences dropped and same-pitch neighbours joined.
std::vector<sim::Tone> Pitches() {
    std::vector<sim::Tone> out;
    for (const sim::Tone& t : sim::Tones()) {
        if (!t.hz) continue;
        if (!out.empty() && out.back().hz == t.hz) out.back().ms += t.ms;
        else out.push_back(t);
    }
    return out;
}

std::vector<uint8_t> Picture() {
    std::vector<uint8_t> b(ScreenFileSize);
    for (int j = 0; j < PaletteSize; ++j) b[j] = (uint8_t)((j * 7 + 1) & 63);
    for (int k = 0; k < PixelBlockSize; ++k) b[PaletteSize + k] = (uint8_t)(k * 13 + (k >> 9));
    return b;
}

std::string Name(int32_t n) {
    char out[16];
    CaptureFileName(n, out);
    return out;
}

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        SetResidentEntries(Entries);
        GiveCriticalErrorEntry(Entries);
        sim::Outcome o = sim::Run([] { RunProgram(CaptureMain); });
        ASSERT_EQ(o.end, sim::End::Resident) << sim::Describe(o);
        sim::SetVideoMode(Mode13);
        ShowPicture();
    }
    void ShowPicture() {
        std::vector<uint8_t> b = Picture();
        sim::Palette p;
        std::copy(b.begin(), b.begin() + PaletteSize, p.begin());
        sim::SetDac(p);
        sim::PokeBytes(VideoSegment, 0, b.data() + PaletteSize, PixelBlockSize);
    }
    // A hot-key press at a safe moment: the pop-up with CaptureScreen.
    static void Press() {
        sim::Outcome o = sim::RunWith([] { CallPopUpProc(); });
        ASSERT_EQ(o.end, sim::End::Returned) << sim::Describe(o);
    }
    static void ExpectCaptured(const std::string& name) {
        EXPECT_EQ(sim::FileBytes("C:\\" + name), Picture()) << name;
    }
};

TEST(CaptureNames, HaveFiveDigitsWithLeadingZeros) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "VGA00000.SCR"}, {7, "VGA00007.SCR"}, {42, "VGA00042.SCR"}, {12345, "VGA12345.SCR"}, {99999, "VGA99999.SCR"}};
    for (auto [n, want] : cases) EXPECT_EQ(Name(n), want) << n;
}

TEST_F(Capture, WritesThePaletteAndVideoMemoryAsTheNextNumberedFileAndPlaysStartThenEnd) {
    Press();
    ExpectCaptured("VGA00000.SCR");
    EXPECT_EQ(Pitches(), Join({Start, End})) << sim::DescribeTones(sim::Tones());
    EXPECT_EQ(CaptureCounter, 1);
    EXPECT_EQ(sim::OpenHandles(), 0);
    Press();
    ExpectCaptured("VGA00001.SCR");
    EXPECT_EQ(CaptureCounter, 2);
}

TEST_F(Capture, ReadsThePaletteBeforeBeepStartAndCreatesTheFileOnlyAfterIt) {
    int videoCallsBefore = sim::IntCalls(0x10);
    // End the press while BeepStart's second tone sounds.
    sim::SetTimeLimitUs((StartTones[0].ms + StartTones[1].ms / 2) * 1000u);
    sim::Outcome o = sim::RunWith([] { CallPopUpProc(); });
    ASSERT_EQ(o.end, sim::End::Timeout) << sim::Describe(o);
    EXPECT_EQ(sim::IntCalls(0x10) - videoCallsBefore, 2) << "the mode query and the DAC read, before any tone";
    EXPECT_EQ(sim::DosCalls(0x5B), 0) << "no create before BeepStart has ended";
    EXPECT_EQ(sim::DosCalls(0x40), 0);
    ASSERT_FALSE(sim::Tones().empty());
    EXPECT_EQ(sim::Tones()[0].hz, Start[0].hz);
}

TEST_F(Capture, InTextModePlaysTheErrorSignalAndChangesNothing) {
    sim::SetVideoMode(3);
    Press();
    EXPECT_EQ(sim::Tones(), InvalidMode) << sim::DescribeTones(sim::Tones());
    EXPECT_TRUE(sim::ListDir("C:\\").empty());
    EXPECT_EQ(CaptureCounter, 0);
    sim::SetVideoMode(Mode13);
    ShowPicture();
    Press();
    ExpectCaptured("VGA00000.SCR");
}

TEST_F(Capture, AFailedCreatePlaysStartErrorEndAndUsesUpItsNumber) {
    sim::FailDosCall(0x5B, 5, 1);  // access denied, the first create only
    Press();
    EXPECT_EQ(Pitches(), Join({Start, InvalidMode, End})) << sim::DescribeTones(sim::Tones());
    EXPECT_FALSE(sim::Exists("C:\\VGA00000.SCR"));
    EXPECT_EQ(CaptureCounter, 1);
    Press();
    ExpectCaptured("VGA00001.SCR");
    EXPECT_FALSE(sim::Exists("C:\\VGA00000.SCR"));
}

TEST_F(Capture, AWriteProtectedDiskFailsTheCreateWithoutAPrompt) {
    sim::SetWriteProtected('C', true);
    Press();
    EXPECT_EQ(Pitches(), Join({Start, InvalidMode, End})) << sim::DescribeTones(sim::Tones());
    EXPECT_EQ(CaptureCounter, 1);
}

TEST_F(Capture, AShortWriteLeavesThePartialFileAndPlaysTheErrorSignal) {
    sim::ShortWrite(1000, 2);  // the pixel write stops after 1000 bytes
    Press();
    EXPECT_EQ(Pitches(), Join({Start, InvalidMode, End})) << sim::DescribeTones(sim::Tones());
    EXPECT_EQ(sim::FileBytes("C:\\VGA00000.SCR").size(), PaletteSize + 1000u);
    EXPECT_EQ(sim::OpenHandles(), 0) << "the file is closed after a failed write";
    EXPECT_EQ(CaptureCounter, 1);
}

TEST_F(Capture, NeverOverwritesAFileAndTakesTheNextFreeNumberInTheSamePress) {
    for (int n : {3, 4, 5}) sim::PutFile("C:\\" + Name(n), "old " + std::to_string(n));
    CaptureCounter = 3;
    Press();
    for (int n : {3, 4, 5}) EXPECT_EQ(sim::FileText("C:\\" + Name(n)), "old " + std::to_string(n));
    ExpectCaptured("VGA00006.SCR");
    EXPECT_EQ(Pitches(), Join({Start, End})) << "one attempt, one signal";
    EXPECT_EQ(CaptureCounter, 7);
}

TEST_F(Capture, TheLastNumberPlaysOverflowAfterItsEndAndLaterPressesOnlyOverflow) {
    CaptureCounter = 99999;
    Press();
    ExpectCaptured("VGA99999.SCR");
    EXPECT_EQ(Pitches(), Join({Start, End, Overflow})) << sim::DescribeTones(sim::Tones());
    EXPECT_EQ(CaptureCounter, 100000);
    EXPECT_TRUE(CaptureOverflow);
    sim::Reset();  // a fresh speaker log; the resident state stays
    sim::SetVideoMode(Mode13);
    Press();
    EXPECT_EQ(Pitches(), Overflow) << sim::DescribeTones(sim::Tones());
    EXPECT_TRUE(sim::ListDir("C:\\").empty());
    EXPECT_EQ(CaptureCounter, 100000);
    sim::SetVideoMode(3);
    Press();
    EXPECT_EQ(CaptureCounter, 100000);
}

TEST_F(Capture, SkippingPastTheLastNumberIsAFailedAttemptThatOverflows) {
    for (int n : {99998, 99999}) sim::PutFile("C:\\" + Name(n), "taken");
    CaptureCounter = 99998;
    Press();
    EXPECT_EQ(Pitches(), Join({Start, InvalidMode, End, Overflow})) << sim::DescribeTones(sim::Tones());
    EXPECT_EQ(CaptureCounter, 100000);
    EXPECT_TRUE(CaptureOverflow);
    EXPECT_EQ(sim::FileText("C:\\VGA99999.SCR"), "taken");
}

}  // namespace
