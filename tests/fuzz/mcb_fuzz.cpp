// SPDX-License-Identifier: GPL-3.0-or-later
// The installer's walk of the memory control block chain over random chains:
// it always ends, finds a copy wherever a well-formed chain holds one, and
// never reports one that no block reachable through the chain holds.
#include <stdint.h>

#include <string>
#include <vector>

#include "capture/installer.h"
#include "capture/popup.h"
#include "common/console.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

constexpr ResidentEntries Entries{0x1000, 0x1010, 0x1020, 0x1030, 0x1040, 0x1050, 0x2000};
constexpr uint16_t ChainStart = 0x0800, ChainEnd = 0x8DFF;  // the environment's MCB follows
constexpr uint16_t UmbStart = 0xC000;

struct Reference {
    bool found = false;
    bool wellFormed = false;  // ends in 'Z', every block above the one before
    bool ownBlock = false;    // the walk reached the program's own block
    uint16_t last = 0;
};

// The program's own block (PspSeg up to A000h) holds the simulated PC's pseudo
// segments, mapped onto host objects that have no size: a walk that reaches
// it there reads past them.  On a real PC that is plain memory, so such
// chains are left out.
bool OwnBlock(uint32_t seg) { return seg >= sim::FarSegFirst && seg <= sim::FarSegLast; }

// An independent walk over memory as DOS links it.
Reference Walk(uint16_t first, uint16_t delta, uint16_t off) {
    Reference r;
    uint32_t seg = first;
    for (int n = 0; n < McbWalkLimit; ++n) {
        if (OwnBlock(seg)) {
            r.ownBlock = true;
            return r;
        }
        std::vector<uint8_t> h = sim::PeekBytes((uint16_t)seg, 0, 5);
        r.last = (uint16_t)seg;
        uint16_t owner = (uint16_t)(h[1] | h[2] << 8), paras = (uint16_t)(h[3] | h[4] << 8);
        if (owner != sim::PspSeg && OwnBlock((uint16_t)(owner + delta))) {
            r.ownBlock = true;
            return r;
        }
        if (owner != 0 && owner != sim::PspSeg) {  // a free block is nobody's copy
            std::vector<uint8_t> name = sim::PeekBytes((uint16_t)(owner + delta), off, 8);
            if (std::string(name.begin(), name.end()) == std::string(ResidentName, 8)) r.found = true;
        }
        if (h[0] == 'Z') {
            r.wellFormed = true;
            return r;
        }
        if (h[0] != 'M') return r;
        seg = seg + paras + 1;
        if (seg > 0xFFFF) return r;
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    sim::Reset();
    SetResidentEntries(Entries);
    pc::FarPtr here{};
    sim::RunWith([&] { here = pc::Far(ResidentName); });
    uint16_t delta = (uint16_t)(here.seg - sim::PspSeg);

    uint8_t mode = in.Byte();
    std::vector<uint16_t> blocks;
    if (mode & 1) {
        // A well-formed chain: blocks one after the other up to the environment's.
        uint16_t seg = ChainStart;
        int n = (int)in.Below(64);
        for (int i = 0; i < n && seg < ChainEnd - 1; ++i) {
            uint16_t paras = (uint16_t)in.Below((uint32_t)(ChainEnd - seg - 1));
            uint16_t owner = in.Flag() ? (uint16_t)(seg + 1) : in.Flag() ? 0 : in.Word();
            uint16_t at = (uint16_t)(owner + delta);
            if (at >= sim::FarSegFirst && at <= sim::FarSegLast) owner ^= 0x4000;  // as below
            sim::WriteMcb(seg, 'M', owner, paras);
            blocks.push_back(seg);
            seg = (uint16_t)(seg + paras + 1);
        }
        if (seg < ChainEnd) sim::WriteMcb(seg, 'M', 0, (uint16_t)(ChainEnd - seg - 1));
        sim::SetFirstMcb(ChainStart);
    } else {
        // Any blocks anywhere in conventional memory, linked however they fall.
        int n = 1 + (int)in.Below(32);
        for (int i = 0; i < n; ++i) {
            uint16_t seg = (uint16_t)(ChainStart + in.Below(ChainEnd - ChainStart - 1));
            uint8_t t = in.Byte();
            char type = t < 0x80 ? 'M' : t < 0xF0 ? 'Z' : (char)t;
            // An owner whose name place would be one of the simulated PC's pseudo
            // segments (the program's own block, mapped onto host objects that
            // have no size) is moved: on a real PC that is plain memory.
            uint16_t owner = in.Word();
            uint16_t at = (uint16_t)(owner + delta);
            if (at >= sim::FarSegFirst && at <= sim::FarSegLast) owner ^= 0x4000;
            sim::WriteMcb(seg, type, owner, in.Word());
            blocks.push_back(seg);
        }
        sim::SetFirstMcb(blocks[in.Below((uint32_t)blocks.size())]);
    }
    if (in.Flag()) {
        // Upper memory, unlinked from the conventional chain as DOS 5 keeps it.
        uint16_t umb = (uint16_t)(UmbStart + in.Below(0x3000));
        uint16_t owner = (uint16_t)(umb + 1);
        sim::WriteMcb(umb, in.Flag() ? 'Z' : 'M', owner, in.Word());
        blocks.push_back(umb);
        sim::SetFirstUmb(umb);
    }
    // A copy's name (or one a byte off) where a block's owner would keep it.
    int copies = (int)in.Below(3);
    for (int i = 0; i < copies && !blocks.empty(); ++i) {
        uint16_t b = blocks[in.Below((uint32_t)blocks.size())];
        uint16_t owner = sim::PeekBytes(b, 1, 2)[0] | sim::PeekBytes(b, 2, 1)[0] << 8;
        uint16_t at = (uint16_t)(owner + delta);
        if (at >= sim::FarSegFirst && at <= sim::FarSegLast) continue;  // the program's own block
        std::string name(ResidentName, 8);
        if (in.Below(4) == 0) name[1 + in.Below(7)] ^= 0x20;
        sim::PokeBytes(at, here.off, name.data(), name.size());
    }

    // The reference, from memory as it now stands.
    std::vector<uint8_t> lol(2);
    pc::Regs r;
    sim::RunWith([&] {
        pc::InitRegs(r);
        r.ah = 0x52;
        pc::Int(0x21, r);
    });
    std::vector<uint8_t> w = sim::PeekBytes(r.es, (uint16_t)(r.bx - 2), 2);
    Reference ref = Walk((uint16_t)(w[0] | w[1] << 8), delta, here.off);
    if (ref.wellFormed && !ref.found) {
        std::vector<uint8_t> u = sim::PeekBytes(r.es, (uint16_t)(r.bx + 0x66), 2);
        uint16_t umb = (uint16_t)(u[0] | u[1] << 8);
        if (umb != 0xFFFF && umb > ref.last) {
            Reference up = Walk(umb, delta, here.off);
            ref.found = up.found;
            ref.wellFormed = up.wellFormed;
            ref.ownBlock = up.ownBlock;
        }
    }
    if (ref.ownBlock) return 0;

    bool found = false;
    sim::Outcome o = sim::RunWith([&] {
        PopUpStartup();
        found = FindResidentCopy(ResidentName);
    });
    fuzz::Check(o.end == sim::End::Returned, "the walk always ends", sim::Describe(o));
    if (found) fuzz::Check(ref.found, "a copy is reported only where a block of the chain holds one");
    if (ref.wellFormed) fuzz::Check(found == ref.found, "a well-formed chain's copy is always found");
    return 0;
}
