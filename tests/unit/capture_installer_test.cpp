// SPDX-License-Identifier: GPL-3.0-or-later
// The capture installer on the simulated PC: the banner, the resident-copy
// test over the memory control block chain, and the second start.
#include <gtest/gtest.h>

#include <string>

#include "capture/capture.h"
#include "capture/installer.h"
#include "capture/popup.h"
#include "common/console.h"
#include "common/version.h"
#include "machine/sim/sim.h"
#include "tests/unit/screen_expect.h"

namespace {

constexpr ResidentEntries Entries{{0x1000, 0x1010, 0x1020, 0x1030, 0x1060, 0x1080, 0x1070}, 0x1040, 0x1050, 0x2000};

void ExpectBlankRows(std::initializer_list<int> rows) {
    for (int row : rows)
        for (int col = 1; col <= 80; ++col) {
            sim::Cell c = sim::ScreenCell(col, row);
            EXPECT_EQ(c.ch, ' ') << "(" << col << "," << row << ")";
            EXPECT_EQ(c.attr, LightGray | Black << 4) << "(" << col << "," << row << ")";
        }
}

const std::string Top = "\xC9" + std::string(78, '\xCD') + "\xBB";
const std::string Bottom = "\xC8" + std::string(78, '\xCD') + "\xBC";

// Where a copy of the utility owned by PSP `owner` keeps ResidentName.
pc::FarPtr NamePlaceFor(uint16_t owner) {
    pc::FarPtr here{};
    sim::RunWith([&] { here = pc::Far(ResidentName); });
    return pc::FarPtr{here.off, (uint16_t)(owner + (here.seg - sim::PspSeg))};
}

bool Find() {
    bool found = false;
    sim::Outcome o = sim::RunWith([&] {
        PopUpStartup();
        found = FindResidentCopy(ResidentName);
    });
    EXPECT_EQ(o.end, sim::End::Returned) << sim::Describe(o);
    return found;
}

class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        SetResidentEntries(Entries);
    }
    static sim::Outcome Start() { return sim::Run([] { RunProgram(CaptureMain); }); }
    // Another program's block, carved from the free block at 0A20h, whose
    // program holds `name` at the computed place.
    static void AddCopy(const char* name = ResidentName) {
        sim::WriteMcb(FreeMcb, 'M', CopyPsp, 0x0400);
        sim::WriteMcb(FreeMcb + 0x0401, 'M', 0, (uint16_t)(0x8DFF - (FreeMcb + 0x0402)));
        pc::FarPtr at = NamePlaceFor(CopyPsp);
        sim::PokeBytes(at.seg, at.off, name, (size_t)name[0] + 1);
    }
    static constexpr uint16_t FreeMcb = 0x0A20, CopyPsp = 0x0A21;
};

TEST_F(Installer, ShowsTheBannerResetsTheCounterAndGoesResident) {
    CaptureCounter = 17;
    CaptureOverflow = true;
    sim::Outcome o = Start();
    ASSERT_EQ(o.end, sim::End::Resident) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    ExpectText(1, 3, Top, White, Blue);
    for (int row = 4; row <= 10; ++row) {
        ExpectText(1, row, "\xBA", White, Blue);
        ExpectText(80, row, "\xBA", White, Blue);
    }
    ExpectText(1, 11, Bottom, White, Blue);
    const struct { int row; std::string text; uint8_t fg; } lines[] = {
        {4, TVR_TITLE " \xC4 Screen Capture Utility", Yellow},
        {5, "Written by the Tavrolin developers", Yellow},
        {7, "Captures VGA 320x200x256 screens for use with the Tavrolin (tm)", White},
        {8, "Hot-Key Is [Alt+S], Screens are saved as [VGAxxxxx.SCR]", White},
        {10, "TVR Screen Capture Utility installed in memory", Yellow},
    };
    for (const auto& l : lines) ExpectText(Centred(l.text), l.row, l.text, l.fg, Blue);
    ExpectBlankRows({1, 2, 12, 18, 25});
    EXPECT_EQ(sim::Cursor().col, 1);
    EXPECT_EQ(sim::Cursor().row, 11);
    EXPECT_EQ(CaptureCounter, 0);
    EXPECT_FALSE(CaptureOverflow);
    EXPECT_STREQ(CaptureDigits, "");
}

TEST_F(Installer, StartedFromMode13hSwitchesToTextFirst) {
    sim::SetVideoMode(0x13);
    sim::Outcome o = Start();
    ASSERT_EQ(o.end, sim::End::Resident) << sim::Describe(o);
    EXPECT_EQ(sim::VideoMode(), 3);
    ExpectText(1, 3, Top, White, Blue);
}

TEST_F(Installer, ASecondStartShowsTheAlreadyInstalledBoxAndHooksNothing) {
    AddCopy();
    sim::Outcome o = Start();
    ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    ExpectText(1, 3, Top, White, Blue);
    ExpectText(1, 5, Bottom, White, Blue);
    const std::string text = TVR_SHORT_TITLE " \xC4 Screen Capture Utility \xC4 Already Installed in Memory";
    ExpectText(Centred(text), 4, text, Yellow, Blue);
    ExpectBlankRows({1, 2, 6, 12, 25});
    EXPECT_EQ(sim::Cursor().col, 1);
    EXPECT_EQ(sim::Cursor().row, 5);
    for (uint8_t v : {0x09, 0x13, 0x1C, 0x28}) EXPECT_TRUE(sim::Same(sim::Vector(v), sim::DefaultVector(v))) << (int)v;
}

TEST_F(Installer, OwnBlocksNeverCountAsAResidentCopy) {
    // The program's own memory holds the name, of course; its environment
    // block is owned by the same PSP.
    EXPECT_FALSE(Find());
}

TEST_F(Installer, ABlockOfAnotherProgramWithTheNameAtTheComputedPlaceCounts) {
    AddCopy();
    bool inChain = false;
    for (const sim::Mcb& m : sim::McbChain()) inChain |= m.owner == CopyPsp;
    ASSERT_TRUE(inChain);
    EXPECT_TRUE(Find());
}

TEST_F(Installer, AnotherNameOrANameElsewhereDoesNotCount) {
    AddCopy("\x07TVR_CAX");
    EXPECT_FALSE(Find());
    pc::FarPtr at = NamePlaceFor(CopyPsp);
    sim::PokeBytes(at.seg, (uint16_t)(at.off + 1), ResidentName, 8);  // one byte off
    EXPECT_FALSE(Find());
}

TEST_F(Installer, ALoopingOrDamagedChainEndsWithNotFound) {
    // A block that points back at the first one: the walk would go round for ever.
    sim::SetFirstMcb(0x0800);
    sim::WriteMcb(0x0800, 'M', 0x0008, 0x0010);
    sim::WriteMcb(0x0811, 'M', 0x0008, 0xFFFF);  // next would lie past 1 MB
    EXPECT_FALSE(Find());
    // A chain of tiny blocks that never ends in "Z" and never wraps.
    sim::Reset();
    SetResidentEntries(Entries);
    sim::SetFirstMcb(0x0800);
    for (uint16_t seg = 0x0800; seg < 0x8000; seg = (uint16_t)(seg + 1)) sim::WriteMcb(seg, 'M', 0x0008, 0);
    EXPECT_FALSE(Find());
}

TEST_F(Installer, FindsACopyLoadedIntoUpperMemoryThatDosKeepsUnlinked) {
    // DOS 5: the list of lists names the first upper-memory block at offset 66h.
    pc::Regs r;
    sim::RunWith([&] {
        pc::InitRegs(r);
        r.ah = 0x52;
        pc::Int(0x21, r);
    });
    const uint16_t umb = 0xC800, owner = 0xC801;
    sim::PokeBytes(r.es, (uint16_t)(r.bx + 0x66), &umb, 2);
    sim::WriteMcb(umb, 'Z', owner, 0x0400);
    // The copy's name, at owner + (data - PSP); keep it within the 1 MB.
    pc::FarPtr at = NamePlaceFor(owner);
    sim::PokeBytes(at.seg, at.off, ResidentName, 8);
    EXPECT_TRUE(Find());
}

}  // namespace
