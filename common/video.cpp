// SPDX-License-Identifier: GPL-3.0-or-later
// The video BIOS: the video mode and blocks of DAC registers.
#include "common/bios_call.h"
#include "common/console.h"

using namespace console;

uint8_t GetVideoMode() {
    return (uint8_t)(Call(Svc(0x10, 0x0F00)) & 0x7F);  // INT 10h AH=0Fh: current video mode
}

void SetVideoMode(uint8_t mode) {
    Call(Svc(0x10, mode));  // INT 10h AH=00h: set video mode
}

namespace {
// INT 10h AX=1012h/1017h: load/read a block of DAC registers from/to ES:DX.
void DacBlock(uint16_t ax, uint16_t first, uint16_t count, const uint8_t* buffer) {
    pc::FarPtr p = pc::Far(buffer);
    Prepare(ax, first, count);
    regs.es = p.seg;
    regs.dx = p.off;
    pc::Int(0x10, regs);
}
}  // namespace

void ReadDacBlock(uint16_t first, uint16_t count, uint8_t* buffer) { DacBlock(0x1017, first, count, buffer); }

void WriteDacBlock(uint16_t first, uint16_t count, const uint8_t* buffer) { DacBlock(0x1012, first, count, buffer); }
