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

DosProcessesState dosProcesses;

void ResetDosProcesses() {
    dosProcesses = DosProcessesState();
    dosProcesses.env = {{"COMSPEC", "C:\\COMMAND.COM"}, {"PATH", "C:\\DOS"}, {"PROMPT", "$P$G"}};
    // DOS's data: the list of lists and the swappable data area
    SetWord(Linear(DosSeg, (uint16_t)(LolOff + LolFirstMcb)), FirstMcbSeg);
    SetWord(Linear(DosSeg, LolOff + LolFirstUmb), 0xFFFF);  // no upper memory chain
    // the chain: DOS, COMMAND.COM and its environment, free, our environment, us
    sim::WriteMcb(0x0800, McbNext, 0x0008, 0x00FF, "SC");
    sim::WriteMcb(0x0900, McbNext, ComspecPsp, 0x00FF, "COMMAND");
    WritePsp(ComspecPsp, ComspecPsp, 0x0A01, 0x0A00);
    sim::WriteMcb(0x0A00, McbNext, ComspecPsp, 0x001F);
    sim::WriteMcb(0x0A20, McbNext, 0x0000, (uint16_t)(0x8DFF - 0x0A21));
    sim::WriteMcb(0x8DFF, McbNext, PspSeg, 0x00FF);
    sim::WriteMcb(0x8EFF, McbLast, PspSeg, (uint16_t)(0xA000 - PspSeg), "PROGRAM");
    BuildEnvironment();
    BuildPsp();
}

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

// INT 22h..24h back from the current PSP, where DOS keeps the parent's.
void RestoreExitVectors() {
    const uint32_t psp = Linear(dosProcesses.currentPsp);
    for (int i = 0; i < 3; ++i)
        pc::SetVector((uint8_t)(0x22 + i),
                      pc::FarPtr{Word(psp + PspInt22 + i * 4), Word(psp + PspInt22 + 2 + i * 4)});
}

// Ends the program as DOS does after an abort: its handles closed, the
// vectors 22h..24h back from its PSP (INT 1Bh, a BIOS vector, stays as it is).
void Terminate(End e, const std::string& detail) {
    EndRun(e, detail);
    for (int h = 5; h < HandleCount; ++h) dosFiles.handles[h] = Handle{};
    RestoreExitVectors();
}

// ---- the process functions' handlers

void FreeBlock(Regs& r, const DosService&) {
    if (uint16_t e = Free(r.es)) Fail(r, e);
}

void ResizeBlock(Regs& r, const DosService&) {
    uint16_t largest = 0;
    uint16_t e = Resize(r.es, r.bx, largest);
    if (e == DosErrMemory) r.bx = largest;
    if (e) Fail(r, e);
}

void KeepResident(Regs& r, const DosService&) {
    if (run.pending) return;
    uint16_t paras = std::max<uint16_t>(r.dx, 6), largest = 0;
    Resize(dosProcesses.currentPsp, paras, largest);
    uint8_t code = r.al;
    EndRun(End::Resident);
    run.outcome.code = code;
    run.outcome.residentParagraphs = paras;
    RestoreExitVectors();
}

void Exit(Regs& r, const DosService&) {
    if (run.pending) return;
    uint8_t code = r.al;
    if (BdaByte(BdaBreak) & 0x80) {
        // A Ctrl+Break the BIOS still has flagged: DOS takes it as its own.
        BdaByte(BdaBreak) &= 0x7F;
        for (char c : std::string("^C\r\n")) Teletype((uint8_t)c);
        if (!Same(pc::GetVector(0x23), sim::StartupHandler(0x23))) code = 3;
    }
    Terminate(End::Exit, "");
    run.outcome.code = code;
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
    WritePsp(PspSeg, ComspecPsp, EnvSeg, 0xA000);
    uint32_t p = Linear(PspSeg);
    *MemoryAt(p + PspDosVersion) = dosProcesses.dosMajor;
    *MemoryAt(p + PspDosVersion + 1) = dosProcesses.dosMinor;
    std::string tail = dosProcesses.commandTail.substr(0, 126);
    *MemoryAt(p + PspTailLength) = (uint8_t)tail.size();
    memcpy(MemoryAt(p + PspTail), tail.data(), tail.size());
    *MemoryAt(p + PspTail + tail.size()) = 0x0D;
}

void BuildEnvironment() {
    std::vector<uint8_t> b;
    for (const auto& [k, v] : dosProcesses.env) {
        std::string s = k + "=" + v;
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(1);
    b.push_back(0);
    b.insert(b.end(), dosProcesses.programPath.begin(), dosProcesses.programPath.end());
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
    dosProcesses.dosMajor = major;
    dosProcesses.dosMinor = minor;
    BuildPsp();
}

void SetInDos(uint8_t value) { memory.mem[DosSeg * 16u + SdaOff + SdaInDos] = value; }

uint8_t InDos() { return memory.mem[DosSeg * 16u + SdaOff + SdaInDos]; }

bool DosBreakFlag() { return dosProcesses.dosBreak; }

void SetEnv(const std::string& name, const std::string& value) {
    std::string k = name;
    for (char& c : k)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    auto it = std::find_if(dosProcesses.env.begin(), dosProcesses.env.end(), [&](const auto& e) { return e.first == k; });
    if (value.empty()) {
        if (it != dosProcesses.env.end()) dosProcesses.env.erase(it);
    } else if (it != dosProcesses.env.end()) {
        it->second = value;
    } else {
        dosProcesses.env.push_back({k, value});
    }
    BuildEnvironment();
}

void ClearEnv() {
    dosProcesses.env.clear();
    BuildEnvironment();
}

void SetProgramPath(const std::string& path) {
    dosProcesses.programPath = path;
    BuildEnvironment();
}

void SetCommandTail(const std::string& tail) {
    dosProcesses.commandTail = tail;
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
            char c = (char)memory.mem[seg * 16u + McbName + i];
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
    uint8_t* p = &memory.mem[seg * 16u];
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
