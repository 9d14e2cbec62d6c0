// SPDX-License-Identifier: GPL-3.0-or-later
// Faults the fuzz targets found (tests/fuzz), each kept as a unit test.
#include <gtest/gtest.h>

#include "capture/installer.h"
#include "capture/popup.h"
#include "common/console.h"
#include "machine/sim/sim.h"

namespace {

constexpr ResidentEntries Entries{{0x1000, 0x1010, 0x1020, 0x1030, 0x1060, 0x1080, 0x1070}, 0x1040, 0x1050, 0x2000};

// mcb_fuzz: a block marked neither "M" nor "Z" is damage, as DOS itself
// takes it; the walk used to read on past it and could report a copy from
// whatever memory followed.
TEST(FuzzFindings, TheInstallerStopsAtABlockMarkedNeitherMNorZ) {
    for (char type : {'M', 'X'}) {
        SCOPED_TRACE(std::string("middle block marked ") + type);
        sim::Reset();
        SetResidentEntries(Entries);
        pc::FarPtr here{};
        sim::RunWith([&] { here = pc::Far(ResidentName); });
        const uint16_t owner = 0x0A21;
        sim::SetFirstMcb(0x0800);
        sim::WriteMcb(0x0800, 'M', 0x0008, 0x0100);
        sim::WriteMcb(0x0901, type, 0x0008, 0x011E);
        sim::WriteMcb(0x0A20, 'M', owner, 0x0400);  // a copy, past the damaged block
        sim::WriteMcb(0x0E21, 'Z', 0, 0x1000);
        sim::PokeBytes((uint16_t)(owner + (here.seg - sim::PspSeg)), here.off, ResidentName, 8);
        bool found = false;
        sim::Outcome o = sim::RunWith([&] {
            PopUpStartup();
            found = FindResidentCopy(ResidentName);
        });
        ASSERT_EQ(o.end, sim::End::Returned) << sim::Describe(o);
        EXPECT_EQ(found, type == 'M');
    }
}

}  // namespace
