// SPDX-License-Identifier: GPL-3.0-or-later
// The console's one register set and its prepare, call and try helpers
// (common/bios_call.h).
#include "common/bios_call.h"

#include "common/console.h"

namespace console {

pc::Regs regs;
uint16_t ioStatus;

namespace {
int critical;  // the critical-error code of the last DosTry, or -1
}  // namespace

__attribute__((noinline)) void Prepare(uint16_t ax, uint16_t bx, uint16_t cx) {
    pc::InitRegs(regs);
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
}

void PrepareAt(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t seg, uint16_t off) {
    Prepare(ax, bx, cx);
    regs.ds = seg;
    regs.dx = off;
}

void PrepareAt(uint16_t ax, const void* p) {
    pc::FarPtr f = pc::Far(p);
    PrepareAt(ax, 0, 0, f.seg, f.off);
}

uint16_t CallWith(uint32_t svc, uint16_t dx, uint16_t bx, uint16_t cx) {
    Prepare((uint16_t)svc, bx, cx);
    regs.dx = dx;
    pc::Int((uint8_t)(svc >> 16), regs);
    return regs.ax;
}

__attribute__((noinline)) uint16_t Call(uint32_t svc) { return CallWith(svc, 0); }

bool DosTry() {
    pc::TakeCriticalError();
    pc::Int(0x21, regs);
    critical = pc::TakeCriticalError();
    return !(regs.flags & pc::FlagCarry) && critical < 0;
}

bool DosCall() {
    if (DosTry()) return true;
    ioStatus = critical >= 0 ? (uint16_t)(IoCritical + critical) : regs.ax;
    return false;
}

}  // namespace console
