// The machine seam: the few mechanical things every program needs from the PC.
//
// Two implementations sit behind this header and the build links exactly one:
//   machine/dos/  the real BIOS and DOS, through inline assembly (16-bit real mode)
//   machine/sim/  a simulated PC on the host, driven by the unit tests
// Nothing here decides anything; the console (common/console) builds the
// services of the programs on top of it.
#pragma once
#include <stdint.h>

namespace pc {

// Register set of one interrupt call.  Layout is relied on by the DOS glove box
// (machine/dos/intcall.S): keep it in step with the offsets there.
struct Regs {
    union { uint32_t eax; uint16_t ax; struct { uint8_t al, ah; }; };
    union { uint32_t ebx; uint16_t bx; struct { uint8_t bl, bh; }; };
    union { uint32_t ecx; uint16_t cx; struct { uint8_t cl, ch; }; };
    union { uint32_t edx; uint16_t dx; struct { uint8_t dl, dh; }; };
    union { uint32_t esi; uint16_t si; };
    union { uint32_t edi; uint16_t di; };
    uint16_t ds, es;   // in and out; 0 on input means "the program's own segment"
    uint16_t flags;    // out: FLAGS after the call
    uint16_t pad;
};
static_assert(sizeof(Regs) == 32, "intcall.S relies on this layout");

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

// Code in TVR_LINKED_LAST functions is linked after all other code and data
// of a DOS program (machine/dos/dos.ld), so that a resident program can keep
// buffers over what it runs only before it begins to go resident.
#ifdef TVR_DOS_INLINE
#define TVR_LINKED_LAST __attribute__((section(".text_last")))
#else
#define TVR_LINKED_LAST
#endif

#ifdef TVR_DOS_INLINE
// The DOS build has the operations below as inline assembly.
}  // namespace pc
#include "machine/dos/pc_inline.h"
namespace pc {
#else
// Port I/O.
uint8_t In8(uint16_t port);
void Out8(uint16_t port, uint8_t value);

// Far memory: a segment beside an offset.
uint8_t Peek8(uint16_t seg, uint16_t off);
uint16_t Peek16(uint16_t seg, uint16_t off);
void Poke8(uint16_t seg, uint16_t off, uint8_t value);
void Poke16(uint16_t seg, uint16_t off, uint16_t value);

// Where DOS and the BIOS see one of the program's own objects (DS:offset).
FarPtr Far(const void* p);

void DisableInterrupts();
void EnableInterrupts();
#endif

// Interrupt vectors, read and written in the vector table with interrupts off.
FarPtr GetVector(uint8_t n);
void SetVector(uint8_t n, FarPtr handler);

// The console's start-up handlers: INT 1Bh (Ctrl+Break) notes the break,
// INT 23h (Ctrl+C) ignores it, INT 24h (critical error) notes the error code
// and fails the DOS call.  Restore gives the previous vectors back.
void InstallStartupHandlers();
void RestoreStartupHandlers();

// True once Ctrl+Break has been pressed since the last call; clears the note.
bool TakeBreak();
// The critical-error code (0..255) noted since the last call, or -1; clears it.
int TakeCriticalError();

}  // namespace pc
