// SPDX-License-Identifier: GPL-3.0-or-later
// The console's one register set for its BIOS and DOS calls, with the
// helpers that prepare it, make the call and read the result.
#pragma once
#include <stdint.h>

#include "machine/pc.h"

// Which call idiom when.  Program code reaches the BIOS and DOS in five ways,
// all through pc::Int in the end:
//   Call(Svc(n, ax))                 a service that needs AX alone, its answer
//                                    read from AX or `regs` (get the break
//                                    flag, the video mode, free disk space);
//   CallWith(Svc(n, ax), dx, bx, cx) the same with DX, BX and CX as well (set
//                                    the cursor, scroll a window);
//   Prepare / PrepareAt, DosCall()   a DOS file or name call whose failure
//                                    is the I/O status the program reports
//                                    (open, read, write, close, delete);
//   Prepare / PrepareAt, DosTry()    a DOS call whose failure the caller
//                                    takes as an answer and reports nothing
//                                    (does a file exist, a name's full form);
//   pc::Int(n, set) itself           after Prepare and more registers set by
//                                    hand (ES:DX of the DAC block, video.cpp),
//                                    or on a set of one's own where the shared
//                                    one may be in use: TVR_CAP's installer
//                                    and pop-up (KernelDos, capture/popup.h).
// Prepare and PrepareAt take the registers as AX, BX, CX, then DS:DX;
// CallWith takes DX first, the one most of its calls set.

namespace console {

// Programs run one call at a time, so the calls share one set; small
// absolute addresses keep each call short in the 16-bit build.  Interrupt
// code never uses it but TVR_CAP's pop-up, which can only come once its
// installer is hooking vectors and no longer calls the console
// (capture/popup.h: KernelDos, a set of the caller's own, for that stretch).
extern pc::Regs regs;

// A service: its interrupt number beside the AX it is called with.
constexpr uint32_t Svc(uint8_t n, uint16_t ax) { return (uint32_t)n << 16 | ax; }

// A cleared set (carry preset, as pc::InitRegs) with AX, BX and CX.
void Prepare(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0);
// The same for a DOS call on a name or buffer at DS:DX.
void PrepareAt(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t seg, uint16_t off);
void PrepareAt(uint16_t ax, const void* p);

// Calls service svc with DX, BX and CX and everything else cleared; returns
// AX, and the set holds all that the call returned.
uint16_t CallWith(uint32_t svc, uint16_t dx, uint16_t bx = 0, uint16_t cx = 0);
// The same with AX alone.
uint16_t Call(uint32_t svc);

// INT 21h with the prepared set and the critical-error note cleared before;
// true when DOS reported no failure and no critical error was met (one that
// the handler had to ignore, where DOS allows no fail, is a failure too).
// The error's code (or -1) is kept.
bool DosTry();
// The same, noting a failure as the I/O status (IoStatus).
bool DosCall();
// The I/O status noted since the last IoStatus (console.h), for the files.
extern uint16_t ioStatus;

}  // namespace console
