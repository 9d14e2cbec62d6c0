// SPDX-License-Identifier: GPL-3.0-or-later
// The machine seam on a real PC: BIOS and DOS through inline assembly.
// Single-segment model: CS = DS = ES = SS, far memory through FS.
#include "machine/pc.h"

extern "C" {
void tvr_intcall(uint8_t n, pc::Regs* r);
void tvr_int1b();
void tvr_int23();
void tvr_int24();
extern volatile uint8_t tvr_break_seen;
extern volatile uint8_t tvr_crit_seen;
extern volatile uint8_t tvr_crit_code;
}

namespace pc {

void Int(uint8_t n, Regs& r) { tvr_intcall(n, &r); }

namespace {

uint16_t DataSeg() { return Far(nullptr).seg; }

// Interrupt vectors, read and written in the vector table with interrupts off.
FarPtr GetVector(uint8_t n) {
    uint16_t at = (uint16_t)(n * 4);
    DisableInterrupts();
    FarPtr v{Peek16(0, at), Peek16(0, (uint16_t)(at + 2))};
    EnableInterrupts();
    return v;
}

TVR_LINKED_LAST void SetVector(uint8_t n, FarPtr h) {
    uint16_t at = (uint16_t)(n * 4);
    DisableInterrupts();
    Poke16(0, at, h.off);
    Poke16(0, (uint16_t)(at + 2), h.seg);
    EnableInterrupts();
}

// The start-up handlers: Ctrl+Break, Ctrl+C, critical error.
TVR_LINKED_LAST_DATA const uint8_t startupVectors[3] = {0x1B, 0x23, 0x24};
TVR_LINKED_LAST_DATA void (*const startupHandlers[3])() = {tvr_int1b, tvr_int23, tvr_int24};
TVR_LINKED_LAST_VAR FarPtr savedVectors[3];
TVR_LINKED_LAST_VAR bool handlersInstalled;

}  // namespace

TVR_LINKED_LAST void InstallStartupHandlers() {
    for (uint8_t i = 0; i < 3; ++i) savedVectors[i] = GetVector(startupVectors[i]);
    for (uint8_t i = 0; i < 3; ++i)
        SetVector(startupVectors[i], FarPtr{(uint16_t)(uint32_t)startupHandlers[i], DataSeg()});
    handlersInstalled = true;
}

TVR_LINKED_LAST void RestoreStartupHandlers() {
    if (!handlersInstalled) return;
    for (uint8_t i = 0; i < 3; ++i) SetVector(startupVectors[i], savedVectors[i]);
    handlersInstalled = false;
}

bool TakeBreak() {
    if (!tvr_break_seen) return false;
    tvr_break_seen = 0;
    return true;
}

int TakeCriticalError() {
    if (!tvr_crit_seen) return -1;
    tvr_crit_seen = 0;
    return tvr_crit_code;
}

}  // namespace pc
