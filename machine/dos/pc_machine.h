// SPDX-License-Identifier: GPL-3.0-or-later
// The machine seam's smallest operations on a real PC, as inline assembly so
// that each is a few instructions where it is used (machine/pc.h includes
// this in the DOS build; the meanings are those given there).
// Single-segment model: CS = DS = ES = SS, far memory through FS.
#pragma once
#include <stdint.h>

// Linked after all other code and data (machine/dos/dos.ld); the FIRST code
// comes first of it.
#define TVR_LINKED_LAST __attribute__((section(".text_last")))
#define TVR_LINKED_LAST_FIRST __attribute__((section(".text_last.first")))
#define TVR_LINKED_LAST_DATA __attribute__((section(".rodata_last")))
#define TVR_LINKED_LAST_VAR __attribute__((section(".data_last")))

namespace pc {

// Port I/O, kept out of line: the timer polling of DelayMs and the speaker's
// tone changes keep the pacing they were measured with (docs/figures.md).
__attribute__((noinline)) inline uint8_t In8(uint16_t port) {
    uint8_t v;
    asm volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}

__attribute__((noinline)) inline void Out8(uint16_t port, uint8_t value) {
    asm volatile("outb %0, %w1" : : "a"(value), "Nd"(port));
}

// Far memory: a segment beside an offset (16-bit addressing through BX).
inline uint8_t Peek8(uint16_t seg, uint16_t off) {
    uint8_t v;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%w2), %0" : "=q"(v) : "r"(seg), "b"(off) : "memory");
    return v;
}

inline uint16_t Peek16(uint16_t seg, uint16_t off) {
    uint16_t v;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%w2), %w0" : "=r"(v) : "r"(seg), "b"(off) : "memory");
    return v;
}

inline void Poke8(uint16_t seg, uint16_t off, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %1, %%fs:(%w2)" : : "r"(seg), "q"(value), "b"(off) : "memory");
}

inline void Poke16(uint16_t seg, uint16_t off, uint16_t value) {
    asm volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:(%w2)" : : "r"(seg), "r"(value), "b"(off) : "memory");
}

// rep movsd, then rep movsb for the last 0..3 bytes, with DS and ES set for
// the copy and put back after.
inline void FarCopy32(uint16_t dstSeg, uint16_t dstOff, uint16_t srcSeg, uint16_t srcOff, uint16_t n) {
    uint16_t dwords = (uint16_t)(n >> 2), rest = (uint16_t)(n & 3);
    asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w4, %%es\n\tmovw %w5, %%ds\n\t"
                 "rep movsl\n\tmovw %w3, %%cx\n\trep movsb\n\tpopw %%es\n\tpopw %%ds"
                 : "+D"(dstOff), "+S"(srcOff), "+c"(dwords)
                 : "r"(rest), "r"(dstSeg), "r"(srcSeg)
                 : "memory");
}

// Where DOS and the BIOS see one of the program's own objects (DS:offset).
inline FarPtr Far(const void* p) {
    uint16_t s;
    asm("movw %%ds, %w0" : "=r"(s));
    return FarPtr{(uint16_t)(uint32_t)p, s};
}

// The far block lies __far_block_para paragraphs from the program's segment
// (machine/dos/dos.ld); only a program linked with FAR_BLOCK has one.
extern "C" char __far_block_para[];
inline uint16_t FarBlock() { return (uint16_t)(Far(nullptr).seg + (uint16_t)(uint32_t)__far_block_para); }

// rep movsb with DS and ES set for the copy and put back after.
inline void FarCopy(uint16_t dstSeg, uint16_t dstOff, uint16_t srcSeg, uint16_t srcOff, uint16_t n) {
    asm volatile("pushw %%ds\n\tpushw %%es\n\tmovw %w3, %%es\n\tmovw %w4, %%ds\n\t"
                 "rep movsb\n\tpopw %%es\n\tpopw %%ds"
                 : "+D"(dstOff), "+S"(srcOff), "+c"(n)
                 : "r"(dstSeg), "r"(srcSeg)
                 : "memory");
}

inline void DisableInterrupts() { asm volatile("cli" ::: "memory"); }
inline void EnableInterrupts() { asm volatile("sti" ::: "memory"); }

}  // namespace pc
