// SPDX-License-Identifier: GPL-3.0-or-later
// The machine seam: the few mechanical things every program needs from the PC.
//
// Two implementations sit behind this header and the build links exactly one:
//   machine/dos/  the real BIOS and DOS, through inline assembly (16-bit real mode)
//   machine/sim/  a simulated PC on the host, driven by the unit tests
// Each machine folder has a pc_machine.h with its smallest operations, found
// on the include path that its build sets.
// Nothing here decides anything; the console (common/console) builds the
// services of the programs on top of it.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace pc {

// Register set of one interrupt call.  On DOS every call goes through the
// glove box, machine/dos/intcall.S: the one piece of assembly that handles
// the processor's registers for C++ code, which never touches them itself,
// as hands in a glove box never touch what they work on.  It loads the set,
// makes the INT and stores the set back, addressing the fields by the
// offsets asserted below.
struct Regs {
    union { uint32_t eax; uint16_t ax; struct { uint8_t al, ah; }; };
    union { uint32_t ebx; uint16_t bx; struct { uint8_t bl, bh; }; };
    union { uint32_t ecx; uint16_t cx; struct { uint8_t cl, ch; }; };
    union { uint32_t edx; uint16_t dx; struct { uint8_t dl, dh; }; };
    union { uint32_t esi; uint16_t si; };
    union { uint32_t edi; uint16_t di; };
    // In and out, segments as they are: a buffer of the program's own is
    // pc::Far(p).seg, and 0 is segment 0 on both machines.
    uint16_t ds, es;
    uint16_t flags;    // out: FLAGS after the call
    uint16_t pad;
};
static_assert(offsetof(Regs, eax) == 0 && offsetof(Regs, ebx) == 4 && offsetof(Regs, ecx) == 8 &&
                  offsetof(Regs, edx) == 12 && offsetof(Regs, esi) == 16 && offsetof(Regs, edi) == 20,
              "intcall.S loads and stores the general registers at these offsets");
static_assert(offsetof(Regs, ds) == 24 && offsetof(Regs, es) == 26 && offsetof(Regs, flags) == 28,
              "intcall.S loads DS and ES and stores FLAGS at these offsets");
static_assert(offsetof(Regs, al) == 0 && offsetof(Regs, ah) == 1 && sizeof(Regs) == 32,
              "AL and AH overlap EAX as on the processor");

constexpr uint16_t FlagCarry = 0x0001;
constexpr uint16_t FlagZero = 0x0040;

// Zeroes the set and presets the carry flag, so that a function which does
// nothing (and so sets no flag) reads as a failure.
inline void InitRegs(Regs& r) {
    r.eax = r.ebx = r.ecx = r.edx = r.esi = r.edi = 0;
    r.ds = r.es = 0;
    r.flags = FlagCarry;
    r.pad = 0;
}

// INT n with the register set; the set receives what the service returned.
void Int(uint8_t n, Regs& r);

// A far address.
struct FarPtr {
    uint16_t off;
    uint16_t seg;
};

}  // namespace pc

// The machine's smallest operations, each with the same meaning on both:
//   In8, Out8                   port I/O
//   Peek8, Peek16, Poke8, Poke16  far memory: a segment beside an offset
//   Far(p)                      where DOS and the BIOS see one of the program's objects
//   FarCopy(dst, src, n)        n bytes one after the other, lowest address first
//                               (an overlapping copy repeats what it has just
//                               written); offsets wrap within their segments
//   FarCopy32(dst, src, n)      the same copy 4 bytes at a time, for copies
//                               whose source and destination do not overlap
//   FarBlock()                  the segment of the program's far block: 64 KB
//                               beyond its own segment's stack, given by DOS
//                               with the program when its link asks for one
//                               (FAR_BLOCK, machine/dos/CMakeLists.txt)
//   DisableInterrupts, EnableInterrupts
// and TVR_LINKED_LAST (functions), TVR_LINKED_LAST_DATA (constants) and
// TVR_LINKED_LAST_VAR (variables, zero at the start), which
// a DOS program's link places after all its other code and data
// (machine/dos/dos.ld), so that a resident program can keep buffers and
// stacks over what it runs only before it goes resident; TVR_LINKED_LAST_FIRST
// code comes first of it, for what still runs once the program has begun to
// hook vectors.  The marks stay with the functions, whichever file they are in.
#include <pc_machine.h>

namespace pc {

// The console's start-up handlers: INT 1Bh (Ctrl+Break) notes the break and
// takes it from the BIOS's flag at 40:71, so that DOS never acts on it,
// INT 23h (Ctrl+C) ignores it, INT 24h (critical error) notes the error code
// and fails the DOS call.  Restore gives the previous vectors back.
void InstallStartupHandlers();
void RestoreStartupHandlers();

// True once Ctrl+Break has been pressed since the last call; clears the note.
bool TakeBreak();
// The critical-error code (0..255) noted since the last call, or -1; clears it.
int TakeCriticalError();

}  // namespace pc
