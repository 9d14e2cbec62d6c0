// The simulated DOS's process services: memory control blocks, the PSP and
// the environment block, and the version, break flag and chain the tests set.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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
    uint32_t at = L(seg);
    v.type = (char)*Lin(at);
    if (v.type != 'M' && v.type != 'Z') return false;
    v.owner = Word(at + 1);
    v.size = Word(at + 3);
    return true;
}

void PutMcb(uint16_t seg, const McbView& v) {
    uint32_t at = L(seg);
    *Lin(at) = (uint8_t)v.type;
    SetWord(at + 1, v.owner);
    SetWord(at + 3, v.size);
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
    if (!GetMcb(seg, v)) return ErrBlock;
    if (size > v.size && !Absorb(seg, v)) return ErrMcb;
    if (size > v.size) {
        largest = v.size;
        return ErrMemory;
    }
    Split(seg, v, size);
    return 0;
}

void WritePsp(uint16_t seg, uint16_t parent, uint16_t env, uint16_t end) {
    uint32_t p = L(seg);
    std::fill_n(Lin(p), 0x100, 0);
    *Lin(p) = 0xCD;
    *Lin(p + 1) = 0x20;
    SetWord(p + 2, end);
    for (int i = 0; i < 3; ++i) {
        pc::FarPtr v = DefaultVectorOf((uint8_t)(0x22 + i));
        SetWord(p + 0x0A + i * 4, v.off);
        SetWord(p + 0x0C + i * 4, v.seg);
    }
    SetWord(p + 0x16, parent);
    const uint8_t jft[5] = {1, 1, 1, 0, 2};
    for (int i = 0; i < 20; ++i) *Lin(p + 0x18 + i) = i < 5 ? jft[i] : 0xFF;
    SetWord(p + 0x2C, env);
    SetWord(p + 0x32, 20);
    SetWord(p + 0x34, 0x18);
    SetWord(p + 0x36, seg);
    *Lin(p + 0x50) = 0xCD;
    *Lin(p + 0x51) = 0x21;
    *Lin(p + 0x52) = 0xCB;
    *Lin(p + 0x81) = 0x0D;
}

void BuildPsp() {
    Machine& m = M();
    WritePsp(PspSeg, ComspecPsp, EnvSeg, 0xA000);
    uint32_t p = L(PspSeg);
    *Lin(p + 0x40) = m.dosMajor;
    *Lin(p + 0x41) = m.dosMinor;
    std::string tail = m.commandTail.substr(0, 126);
    *Lin(p + 0x80) = (uint8_t)tail.size();
    memcpy(Lin(p + 0x81), tail.data(), tail.size());
    *Lin(p + 0x81 + tail.size()) = 0x0D;
}

void BuildEnvironment() {
    Machine& m = M();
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
    std::fill_n(Lin(L(EnvSeg)), EnvBytes, 0);
    std::copy(b.begin(), b.end(), Lin(L(EnvSeg)));
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

void SetDosVersion(uint8_t major, uint8_t minor) {
    M().dosMajor = major;
    M().dosMinor = minor;
    BuildPsp();
}

void SetInDos(uint8_t value) { M().mem[DosSeg * 16u + SdaOff + 1] = value; }

uint8_t InDos() { return M().mem[DosSeg * 16u + SdaOff + 1]; }

bool DosBreakFlag() { return M().dosBreak; }

void SetEnv(const std::string& name, const std::string& value) {
    Machine& m = M();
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
    M().env.clear();
    BuildEnvironment();
}

void SetProgramPath(const std::string& path) {
    M().programPath = path;
    BuildEnvironment();
}

void SetCommandTail(const std::string& tail) {
    M().commandTail = tail;
    BuildPsp();
}

std::vector<Mcb> McbChain() {
    std::vector<Mcb> out;
    uint16_t seg = Word(DosSeg * 16u + LolOff - 2);
    for (int guard = 0; guard < 4096; ++guard) {
        McbView v;
        if (!GetMcb(seg, v)) break;
        std::string name;
        for (int i = 0; i < 8; ++i) {
            char c = (char)M().mem[seg * 16u + 8 + i];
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
    uint8_t* p = &M().mem[seg * 16u];
    std::fill_n(p, 16, 0);
    p[0] = (uint8_t)type;
    p[1] = (uint8_t)owner;
    p[2] = (uint8_t)(owner >> 8);
    p[3] = (uint8_t)paragraphs;
    p[4] = (uint8_t)(paragraphs >> 8);
    if (name)
        for (int i = 0; i < 8 && name[i]; ++i) p[8 + i] = (uint8_t)name[i];
}

void SetFirstMcb(uint16_t seg) { SetWord(DosSeg * 16u + LolOff - 2, seg); }

void SetFirstUmb(uint16_t seg) { SetWord(DosSeg * 16u + LolOff + 0x66, seg); }

}  // namespace sim
