// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated PC's memory and vectors: real-mode memory with pc::Far's
// pseudo segments for the program's host objects, far reads and writes, and
// the interrupt vector table.
#include <string.h>

#include "machine/pc.h"
#include "machine/sim/sim.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

MemoryState memory = [] {
    MemoryState first;
    first.mem.resize(MemorySize);
    return first;
}();

void ResetMemory() {
    // The megabyte is kept and cleared, not allocated again: a fresh one
    // costs its page faults on every run.
    std::vector<uint8_t> mem = std::move(memory.mem);
    memory = MemoryState();
    memset(mem.data(), 0, mem.size());
    memory.mem = std::move(mem);
    for (int n = 0; n < 256; ++n) pc::SetVector((uint8_t)n, DefaultVectorOf((uint8_t)n));
    SetBdaWord(BdaMemoryKb, 640);  // conventional memory, KB
}

namespace {

uint16_t FarSeg(const void* p) {
    auto it = memory.segOf.find(p);
    unsigned slot;
    if (it != memory.segOf.end()) {
        slot = it->second - FarSegFirst;
    } else {
        slot = 0x1000;
        for (unsigned i = 0; i < 0x1000; ++i)
            if (!memory.ptrOf[i]) {
                slot = i;
                break;
            }
        if (slot == 0x1000) {  // all taken: the least recently used one goes
            slot = 0;
            for (unsigned i = 1; i < 0x1000; ++i)
                if (memory.usedAt[i] < memory.usedAt[slot]) slot = i;
            memory.segOf.erase(memory.ptrOf[slot]);
        }
        memory.ptrOf[slot] = p;
        memory.segOf[p] = (uint16_t)(FarSegFirst + slot);
    }
    memory.usedAt[slot] = ++memory.useStamp;
    return (uint16_t)(FarSegFirst + slot);
}

}  // namespace

uint8_t* Addr(uint16_t seg, uint32_t off) {
    if (seg >= FarSegFirst && seg <= FarSegLast) {
        unsigned slot = seg - FarSegFirst;
        if (const void* p = memory.ptrOf[slot]) {
            memory.usedAt[slot] = ++memory.useStamp;
            return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) + off;
        }
    }
    return &memory.mem[((uint32_t)seg * 16 + off) & 0xFFFFF];
}

// Where n bytes from seg:off lie in one piece: a host object, or memory that
// does not wrap at 1 MB; else nullptr (the bytes are then taken one by one).
uint8_t* Span(uint16_t seg, uint16_t off, size_t n) {
    if (seg >= FarSegFirst && seg <= FarSegLast && memory.ptrOf[seg - FarSegFirst]) return Addr(seg, off);
    uint32_t linear = (uint32_t)seg * 16 + off;
    return linear + n <= MemorySize ? &memory.mem[linear] : nullptr;
}

void ReadBytes(uint16_t seg, uint16_t off, void* out, size_t n) {
    auto* o = static_cast<uint8_t*>(out);
    if (n == 0) return;
    if (const uint8_t* from = Span(seg, off, n)) {
        memmove(o, from, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) o[i] = *Addr(seg, (uint32_t)(off + i));
}

void WriteBytes(uint16_t seg, uint16_t off, const void* in, size_t n) {
    auto* p = static_cast<const uint8_t*>(in);
    if (n == 0) return;
    if (uint8_t* to = Span(seg, off, n)) {
        memmove(to, p, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) *Addr(seg, (uint32_t)(off + i)) = p[i];
}

uint16_t Word(uint32_t linear) {
    const auto& mem = memory.mem;
    return (uint16_t)(mem[linear & 0xFFFFF] | mem[(linear + 1) & 0xFFFFF] << 8);
}

void SetWord(uint32_t linear, uint16_t v) {
    auto& mem = memory.mem;
    mem[linear & 0xFFFFF] = (uint8_t)v;
    mem[(linear + 1) & 0xFFFFF] = (uint8_t)(v >> 8);
}

pc::FarPtr DefaultVectorOf(uint8_t n) {
    if (n >= 0x20 && n <= 0x2F) return pc::FarPtr{(uint16_t)(0x2000 + n * 8), DosSeg};
    return pc::FarPtr{(uint16_t)(0x1000 + n * 8), 0xF000};
}

}  // namespace sim::detail

using namespace sim::detail;

namespace pc {

uint8_t Peek8(uint16_t seg, uint16_t off) {
    BeginSeamCall();
    uint32_t lin = (uint32_t)seg * 16 + off;
    if (lin >= Bda + BdaTicks && lin < Bda + BdaTicks + 4) Advance(timer.readCostNs), CatchUpWithClock();
    uint8_t v = *Addr(seg, off);
    FinishSeamCall();
    return v;
}

uint16_t Peek16(uint16_t seg, uint16_t off) {
    BeginSeamCall();
    uint32_t lin = (uint32_t)seg * 16 + off;
    if (lin + 1 >= Bda + BdaTicks && lin < Bda + BdaTicks + 4) Advance(timer.readCostNs), CatchUpWithClock();
    uint16_t v = (uint16_t)(*Addr(seg, off) | *Addr(seg, (uint32_t)off + 1) << 8);
    FinishSeamCall();
    return v;
}

void Poke8(uint16_t seg, uint16_t off, uint8_t value) {
    BeginSeamCall();
    *Addr(seg, off) = value;
    FinishSeamCall();
}

void Poke16(uint16_t seg, uint16_t off, uint16_t value) {
    BeginSeamCall();
    *Addr(seg, off) = (uint8_t)value;
    *Addr(seg, (uint32_t)off + 1) = (uint8_t)(value >> 8);
    FinishSeamCall();
}

void FarCopy(uint16_t dstSeg, uint16_t dstOff, uint16_t srcSeg, uint16_t srcOff, uint16_t n) {
    BeginSeamCall();
    for (uint16_t i = 0; i < n; ++i)
        *Addr(dstSeg, (uint16_t)(dstOff + i)) = *Addr(srcSeg, (uint16_t)(srcOff + i));
    FinishSeamCall();
}

void FarCopy32(uint16_t dstSeg, uint16_t dstOff, uint16_t srcSeg, uint16_t srcOff, uint16_t n) {
    FarCopy(dstSeg, dstOff, srcSeg, srcOff, n);
}

uint16_t FarBlock() {
    static uint8_t block[0x10000];
    return Far(block).seg;
}

FarPtr Far(const void* p) {
    if (!p) return FarPtr{0, 0};
    return FarPtr{0, FarSeg(p)};
}

FarPtr GetVector(uint8_t n) { return FarPtr{Word(n * 4u), Word(n * 4u + 2)}; }

void SetVector(uint8_t n, FarPtr h) {
    SetWord(n * 4u, h.off);
    SetWord(n * 4u + 2, h.seg);
}

}  // namespace pc

namespace sim {

void PokeBytes(uint16_t seg, uint16_t off, const void* data, size_t n) { WriteBytes(seg, off, data, n); }

std::vector<uint8_t> PeekBytes(uint16_t seg, uint16_t off, size_t n) {
    std::vector<uint8_t> v(n);
    ReadBytes(seg, off, v.data(), n);
    return v;
}

const void* HostObject(uint16_t seg) {
    if (seg < FarSegFirst || seg > FarSegLast) return nullptr;
    return memory.ptrOf[seg - FarSegFirst];
}

bool Same(pc::FarPtr a, pc::FarPtr b) { return a.off == b.off && a.seg == b.seg; }
pc::FarPtr Vector(uint8_t n) { return pc::GetVector(n); }
void SetVector(uint8_t n, pc::FarPtr handler) { pc::SetVector(n, handler); }
pc::FarPtr DefaultVector(uint8_t n) { return DefaultVectorOf(n); }

}  // namespace sim
