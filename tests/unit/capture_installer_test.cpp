// SPDX-License-Identifier: GPL-3.0-or-later
// The capture installer on the simulated PC: the banner, the resident-copy
// test over the memory control block chain, and the second start.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "capture/capture.h"
#include "capture/installer.h"
#include "capture/popup.h"
#include "common/console.h"
#include "common/version.h"
#include "machine/pc_layout.h"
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

// ---- the command line: /U, /? and what is not a switch

const std::string Message = TVR_SHORT_TITLE " \xC4 Screen Capture Utility \xC4 ";

// A resident copy as a first start leaves it: its environment and program
// blocks, owned by its PSP, the name where every copy keeps it, its kernel's
// table of the handlers it found, and the vectors it hooked leading to its
// stubs (the same offsets as ours, in its segment).
class Unload : public Installer {
protected:
    static constexpr uint16_t EnvMcb = 0x0A20, CopyMcb = 0x0A30, CopyPsp = 0x0A31, RestMcb = 0x0E31;
    static pc::FarPtr Old(int i) { return pc::FarPtr{(uint16_t)(0x1100 + i * 0x10), 0xF000}; }
    // Where the copy's kernel state lies.
    static pc::FarPtr CopyKernel() {
        pc::FarPtr k{};
        sim::RunWith([&] { k = pc::Far(&cap_kernel); });
        return pc::FarPtr{k.off, (uint16_t)(CopyPsp + (k.seg - sim::PspSeg))};
    }
    static pc::FarPtr CopyHook(int i) { return pc::FarPtr{Entries.hooks[i], CopyKernel().seg}; }
    static void Install() {
        sim::WriteMcb(EnvMcb, 'M', CopyPsp, 0x000F);
        sim::WriteMcb(CopyMcb, 'M', CopyPsp, 0x0400);
        sim::WriteMcb(RestMcb, 'M', 0, (uint16_t)(0x8DFF - (RestMcb + 1)));
        const uint16_t env = EnvMcb + 1;
        sim::PokeBytes(CopyPsp, PspEnvironment, &env, 2);
        pc::FarPtr at = NamePlaceFor(CopyPsp);
        sim::PokeBytes(at.seg, at.off, ResidentName, 8);
        const pc::FarPtr k = CopyKernel();
        for (int i = 0; i < HookedVectors; ++i) {
            pc::FarPtr old = Old(i);
            sim::PokeBytes(k.seg, (uint16_t)(k.off + offsetof(KernelState, oldInt) + i * 4), &old, 4);
            sim::SetVector(HookedVector[i], CopyHook(i));
        }
    }
    static int OwnerOf(uint16_t mcb) {
        for (const sim::Mcb& m : sim::McbChain())
            if (m.seg == mcb) return m.owner;
        return -1;
    }
    static sim::Outcome Start(const char* tail) {
        sim::SetCommandTail(tail);
        return Installer::Start();
    }
    static void ExpectBox(int bottom, const std::vector<std::pair<int, std::string>>& lines) {
        ExpectText(1, 3, Top, White, Blue);
        ExpectText(1, bottom, Bottom, White, Blue);
        for (const auto& [row, text] : lines)
            ExpectText(Centred(text), row, text, row == 4 ? Yellow : White, Blue);
        EXPECT_EQ(sim::Cursor().row, bottom);
        EXPECT_EQ(sim::Cursor().col, 1);
    }
};

TEST_F(Unload, GivesEveryHookedVectorBackAndFreesTheEnvironmentAndTheBlock) {
    Install();
    sim::Outcome o = Start(" /U");
    ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 0);
    for (int i = 0; i < HookedVectors; ++i)
        EXPECT_TRUE(sim::Same(sim::Vector(HookedVector[i]), Old(i))) << std::hex << (int)HookedVector[i];
    EXPECT_EQ(OwnerOf(EnvMcb), 0);
    EXPECT_EQ(OwnerOf(CopyMcb), 0);
    // The program's own blocks are its own still until DOS ends it.
    EXPECT_EQ(OwnerOf(0x8EFF), sim::PspSeg);
    // Should one of the copy's stubs still run (the INT 21h return that
    // started this program), it finds nothing to do and starts no pop-up.
    const pc::FarPtr k = CopyKernel();
    EXPECT_EQ(sim::PeekBytes(k.seg, (uint16_t)(k.off + offsetof(KernelState, popUpActive)), 1)[0], 1);
    EXPECT_EQ(sim::PeekBytes(k.seg, (uint16_t)(k.off + offsetof(KernelState, popUpPending)), 1)[0], 0);
    ExpectBox(5, {{4, Message + "Unloaded from Memory"}});
    ExpectBlankRows({1, 2, 6, 25});
}

TEST_F(Unload, AVectorHookedSinceByAnotherProgramRefusesNamingItAndChangesNothing) {
    const char* names[] = {"09", "13", "1C", "28", "10", "21", "08"};
    for (int i = 0; i < HookedVectors; ++i) {
        SCOPED_TRACE(names[i]);
        SetUp();
        Install();
        const pc::FarPtr foreign{0x0123, 0x5000};
        sim::SetVector(HookedVector[i], foreign);
        const std::vector<uint8_t> before = sim::PeekBytes(0, 0, 0x400);
        const pc::FarPtr k = CopyKernel();
        const std::vector<uint8_t> state = sim::PeekBytes(k.seg, k.off, sizeof(KernelState));
        sim::Outcome o = Start(" /u");
        ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(sim::PeekBytes(0, 0, 0x400), before);  // the whole vector table
        EXPECT_EQ(sim::PeekBytes(k.seg, k.off, sizeof(KernelState)), state);
        EXPECT_EQ(OwnerOf(EnvMcb), CopyPsp);
        EXPECT_EQ(OwnerOf(CopyMcb), CopyPsp);
        ExpectBox(7, {{4, Message + "Not Unloaded from Memory"},
                      {6, std::string("INT ") + names[i] +
                              "h was hooked by a program started later: unload that one first"}});
    }
}

TEST_F(Unload, WithNoCopyResidentSaysSoAndChangesNothing) {
    const std::vector<uint8_t> vectors = sim::PeekBytes(0, 0, 0x400);
    std::vector<int> owners;
    for (const sim::Mcb& m : sim::McbChain()) owners.push_back(m.owner);
    sim::Outcome o = Start(" /U");
    ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
    EXPECT_EQ(o.code, 1);
    ExpectBox(5, {{4, Message + "Not Installed in Memory"}});
    EXPECT_EQ(sim::PeekBytes(0, 0, 0x400), vectors);
    std::vector<int> after;
    for (const sim::Mcb& m : sim::McbChain()) after.push_back(m.owner);
    EXPECT_EQ(after, owners);
}

TEST_F(Unload, HelpAndUnknownSwitchesShowTheUsageAndInstallNothing) {
    const struct {
        const char* tail;
        int code;
        std::string title;
    } cases[] = {
        {" /?", 0, TVR_TITLE " \xC4 Screen Capture Utility"},
        {"-?  ", 0, TVR_TITLE " \xC4 Screen Capture Utility"},
        {" /X", 1, Message + "Unknown Switch"},
        {" /", 1, Message + "Unknown Switch"},
        {" /UX", 1, Message + "Unknown Switch"},
        {" /U /?", 1, Message + "Unknown Switch"},
        {" U", 1, Message + "Unknown Switch"},
        {" FILE.SCR", 1, Message + "Unknown Switch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        SetUp();
        sim::Outcome o = Start(c.tail);
        ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
        EXPECT_EQ(o.code, c.code);
        ExpectBox(9, {{4, c.title}});
        ExpectText(23, 6, "TVR_CAP      installs it in memory", White, Blue);
        ExpectText(23, 7, "TVR_CAP /U   unloads it from memory", White, Blue);
        ExpectText(23, 8, "TVR_CAP /?   shows this help", White, Blue);
        for (uint8_t v : HookedVector) EXPECT_TRUE(sim::Same(sim::Vector(v), sim::DefaultVector(v))) << (int)v;
    }
}

TEST_F(Unload, SwitchesInAnyCaseWithDashOrBlanksAroundAreTakenAndBlanksAloneInstall) {
    for (const char* tail : {" /U", " /u", " -U", "\t-u  ", "/U"}) {
        SCOPED_TRACE(tail);
        SetUp();
        Install();
        sim::Outcome o = Start(tail);
        ASSERT_EQ(o.end, sim::End::Exit) << sim::Describe(o);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(OwnerOf(CopyMcb), 0);
    }
    SetUp();
    sim::Outcome o = Start("   ");
    EXPECT_EQ(o.end, sim::End::Resident) << sim::Describe(o);
}

}  // namespace
