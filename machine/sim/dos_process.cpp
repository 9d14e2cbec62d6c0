// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated DOS's process services: memory control blocks, the PSP and
// the environment block, and the version, break flag and chain the tests set.
#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "machine/sim/sim.h"
#include "machine/sim/sim_dos.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

namespace {

struct McbView {
    char type;
    uint16_t owner, size;
};

bool GetMcb(uint16_t seg, McbView& v) {
    uint32_t at = Linear(seg);
    v.type = (char)*MemoryAt(at);
    if (v.type != 'M' && v.type != 'Z') return false;
    v.owner = Word(at + McbOwner);
    v.size = Word(at + McbSize);
    return true;
}

void PutMcb(uint16_t seg, const McbView& v) {
    uint32_t at = Linear(seg);
    *MemoryAt(at) = (uint8_t)v.type;
    SetWord(at + McbOwner, v.owner);
    SetWord(at + McbSize, v.size);
}

// Joins the free blocks that follow a block into it; false on a broken chain.
bool Absorb(uint16_t seg, McbView& v) {
    while (v.type == 'M') {
        McbView n;
        uint16_t next = (uint16_t)(seg + 1 + v.size);
        if (!GetMcb(next, n)) return false;
        if (n.owner != 0) break;
        v.size = (uint16_t)(v.size + 1 + n.size);
        v.type = n.type;
        PutMcb(seg, v);
    }
    return true;
}

void Split(uint16_t seg, McbView& v, uint16_t size) {
    if (v.size <= size) return;
    sim::WriteMcb((uint16_t)(seg + 1 + size), v.type, 0, (uint16_t)(v.size - size - 1));
    v.type = 'M';
    v.size = size;
    PutMcb(seg, v);
}

}  // namespace

uint16_t Resize(uint16_t block, uint16_t size, uint16_t& largest) {
    McbView v;
    uint16_t seg = (uint16_t)(block - 1);
    if (!GetMcb(seg, v)) return DosErrBlock;
    if (size > v.size && !Absorb(seg, v)) return DosErrMcb;
    if (size > v.size) {
        largest = v.size;
        return DosErrMemory;
    }
    Split(seg, v, size);
    return 0;
}

uint16_t Free(uint16_t block) {
    McbView v;
    uint16_t seg = (uint16_t)(block - 1);
    if (!GetMcb(seg, v)) return DosErrBlock;
    v.owner = 0;
    PutMcb(seg, v);
    return 0;
}

void WritePsp(uint16_t seg, uint16_t parent, uint16_t env, uint16_t end) {
    uint32_t p = Linear(seg);
    std::fill_n(MemoryAt(p), 0x100, 0);
    *MemoryAt(p) = 0xCD;
    *MemoryAt(p + 1) = 0x20;
    SetWord(p + PspEndOfBlock, end);
    for (int i = 0; i < 3; ++i) {
        pc::FarPtr v = DefaultVectorOf((uint8_t)(0x22 + i));
        SetWord(p + PspInt22 + i * 4, v.off);
        SetWord(p + PspInt22 + 2 + i * 4, v.seg);
    }
    SetWord(p + PspParent, parent);
    const uint8_t jft[5] = {1, 1, 1, 0, 2};
    for (int i = 0; i < 20; ++i) *MemoryAt(p + PspHandles + i) = i < 5 ? jft[i] : 0xFF;
    SetWord(p + PspEnvironment, env);
    SetWord(p + PspHandleCount, 20);
    SetWord(p + PspHandleTable, PspHandles);
    SetWord(p + PspHandleTable + 2, seg);
    *MemoryAt(p + PspInt21Call) = 0xCD;
    *MemoryAt(p + PspInt21Call + 1) = 0x21;
    *MemoryAt(p + PspInt21Call + 2) = 0xCB;
    *MemoryAt(p + PspTail) = 0x0D;
}

void BuildPsp() {
    Machine& m = machine;
    WritePsp(PspSeg, ComspecPsp, EnvSeg, 0xA000);
    uint32_t p = Linear(PspSeg);
    *MemoryAt(p + PspDosVersion) = m.dosMajor;
    *MemoryAt(p + PspDosVersion + 1) = m.dosMinor;
    std::string tail = m.commandTail.substr(0, 126);
    *MemoryAt(p + PspTailLength) = (uint8_t)tail.size();
    memcpy(MemoryAt(p + PspTail), tail.data(), tail.size());
    *MemoryAt(p + PspTail + tail.size()) = 0x0D;
}

void BuildEnvironment() {
    Machine& m = machine;
    std::vector<uint8_t> b;
    for (const auto& [k, v] : m.env) {
        std::string s = k + "=" + v;
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(1);
    b.push_back(0);
    b.insert(b.end(), m.programPath.begin(), m.programPath.end());
    b.push_back(0);
    constexpr size_t EnvBytes = 0xFF * 16;
    if (b.size() > EnvBytes) throw std::length_error("environment larger than its block");
    std::fill_n(MemoryAt(Linear(EnvSeg)), EnvBytes, 0);
    std::copy(b.begin(), b.end(), MemoryAt(Linear(EnvSeg)));
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

void SetDosVersion(uint8_t major, uint8_t minor) {
    machine.dosMajor = major;
    machine.dosMinor = minor;
    BuildPsp();
}

void SetInDos(uint8_t value) { machine.mem[DosSeg * 16u + SdaOff + SdaInDos] = value; }

uint8_t InDos() { return machine.mem[DosSeg * 16u + SdaOff + SdaInDos]; }

bool DosBreakFlag() { return machine.dosBreak; }

void SetEnv(const std::string& name, const std::string& value) {
    Machine& m = machine;
    std::string k = name;
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    auto it = std::find_if(m.env.begin(), m.env.end(), [&](const auto& e) { return e.first == k; });
    if (value.empty()) {
        if (it != m.env.end()) m.env.erase(it);
    } else if (it != m.env.end()) {
        it->second = value;
    } else {
        m.env.push_back({k, value});
    }
    BuildEnvironment();
}

void ClearEnv() {
    machine.env.clear();
    BuildEnvironment();
}

void SetProgramPath(const std::string& path) {
    machine.programPath = path;
    BuildEnvironment();
}

void SetCommandTail(const std::string& tail) {
    machine.commandTail = tail;
    BuildPsp();
}

std::vector<Mcb> McbChain() {
    std::vector<Mcb> out;
    uint16_t seg = Word(DosSeg * 16u + (uint16_t)(LolOff + LolFirstMcb));
    for (int guard = 0; guard < 4096; ++guard) {
        McbView v;
        if (!GetMcb(seg, v)) break;
        std::string name;
        for (int i = 0; i < 8; ++i) {
            char c = (char)machine.mem[seg * 16u + McbName + i];
            if (!c) break;
            name += c;
        }
        out.push_back({seg, v.type, v.owner, v.size, name});
        if (v.type == 'Z') break;
        seg = (uint16_t)(seg + 1 + v.size);
    }
    return out;
}

void WriteMcb(uint16_t seg, char type, uint16_t owner, uint16_t paragraphs, const char* name) {
    uint8_t* p = &machine.mem[seg * 16u];
    std::fill_n(p, 16, 0);
    p[McbType] = (uint8_t)type;
    p[McbOwner] = (uint8_t)owner;
    p[McbOwner + 1] = (uint8_t)(owner >> 8);
    p[McbSize] = (uint8_t)paragraphs;
    p[McbSize + 1] = (uint8_t)(paragraphs >> 8);
    if (name)
        for (int i = 0; i < 8 && name[i]; ++i) p[McbName + i] = (uint8_t)name[i];
}

void SetFirstMcb(uint16_t seg) { SetWord(DosSeg * 16u + (uint16_t)(LolOff + LolFirstMcb), seg); }

void SetFirstUmb(uint16_t seg) { SetWord(DosSeg * 16u + LolOff + LolFirstUmb, seg); }

}  // namespace sim
