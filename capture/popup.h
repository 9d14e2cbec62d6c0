// SPDX-License-Identifier: GPL-3.0-or-later
// The resident pop-up kernel: runs one procedure of the utility when the hot
// key is pressed inside any program, at a moment when DOS may be called.
//
// The interrupt entry and exit code is in kernel.S (DOS build only).  Each
// stub does the counting itself (disk calls in progress, the age of a pending
// request) and calls the decisions below with interrupts disabled, on a small
// stack of the utility's own; when a decision says "pop up", the stub moves to
// the pop-up stack and calls PopUpBody there with interrupts enabled.  Host
// tests drive the same decisions and the body on the simulated PC.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "machine/pc.h"

constexpr uint16_t PendingTimeout = 6;  // timer ticks
constexpr uint16_t DecideStackSize = 256;
// The vectors the kernel hooks, in the order of its tables.
enum Hook : uint8_t { HookKeyboard, HookDisk, HookTimer, HookIdle, HookVideo, HookDos, HookTick, HookedVectors };
constexpr uint8_t HookedVector[HookedVectors] = {0x09, 0x13, 0x1C, 0x28, 0x10, 0x21, 0x08};

// The small stack of the decisions (kernel.S), live from the moment the
// first vector is hooked.
extern uint8_t PopUpDecideStack[DecideStackSize];

// State shared with kernel.S, which addresses it by the offsets asserted in
// popup.cpp.  Bytes and words only, each changed by one indivisible update.
struct KernelState {
    uint16_t hotShiftMask;    // 0: over the BIOS keyboard flag word 0040:0017
    uint8_t hotScanCode;      // 2: make code of the hot key
    uint8_t popUpActive;      // 3
    uint8_t diskBusy;         // 4: INT 13h calls in progress
    uint8_t popUpPending;     // 5
    uint16_t pendingAge;      // 6: timer ticks since the last request was deferred
    pc::FarPtr oldInt[HookedVectors];  // 8: the handlers before, by Hook
    uint32_t popUpStackOff;   // 36: SS:ESP of every pop-up (for LSS)
    uint16_t popUpStackSeg;   // 40
    uint16_t reserved1;
    uint32_t decideStackOff;  // 44: SS:ESP of the decisions
    uint16_t decideStackSeg;  // 48
    uint16_t reserved2;
    pc::FarPtr inDosFlag;     // 52: DOS's InDOS byte
    pc::FarPtr critErrFlag;   // 56: DOS's critical-error byte
    uint8_t videoBusy;        // 60: INT 10h calls in progress
};

extern "C" KernelState cap_kernel;

// Where the stubs and the pop-up stack lie in the utility's segment.  The DOS
// entry fills this in from kernel.S and the linker script before the program
// starts; host tests give addresses of their own.
struct ResidentEntries {
    uint16_t hooks[HookedVectors];  // by Hook
    uint16_t breakHandler, criticalErrorHandler;
    uint16_t popUpStackTop;
    // The end of what stays resident, from the segment's start; 0: the
    // whole block DOS gave the program.
    uint16_t residentEnd = 0;
};
void SetResidentEntries(const ResidentEntries& e);

// Program start: records the pop-up stack, the own PSP and the own DTA.
void PopUpStartup();
// Hooks INT 09h, 13h, 1Ch, 28h, 10h, 21h and 08h and terminates and stays resident.
[[noreturn]] void InstallPopUp(uint16_t shiftMask, uint8_t scanCode, void (*proc)());
// Records the hot key, finds DOS's busy flags, takes over the four vectors.
void HookHandlers(uint16_t shiftMask, uint8_t scanCode);

// Gives every vector that the resident copy with PSP psp hooked back the
// handler it found, when each still leads to that copy; 0 then, else the
// first vector that another program has hooked since, with nothing changed.
uint8_t UnhookCopy(uint16_t psp);

// INT 21h with AX, BX and DS:DX and the rest cleared, in a register set of
// the caller's own: the installer's and the kernel's calls, which a pop-up
// may come between once INT 09h is hooked, never share the console's set.
void KernelDos(pc::Regs& r, uint16_t ax, uint16_t bx = 0, pc::FarPtr dsdx = pc::FarPtr{0, 0});

uint16_t OwnPspSegment();

// The decisions the stubs take, interrupts disabled.  Each returns 1 when a
// pop-up is to run now, having set popUpActive already.
extern "C" uint8_t cap_on_key(uint32_t scanCode,      // after the BIOS has the key; takes the
                               uint32_t interruptedSs);  // hot key's keystroke back out
extern "C" uint8_t cap_on_idle();                  // INT 28h, after the old handler
extern "C" uint8_t cap_on_tick(uint32_t unused,    // INT 08h after the old handler, the
                               uint32_t interruptedSs);  // return of a DOS call or an outermost INT 13h

// INT 24h during a pop-up: the answer to DOS's critical-error call, from AX as
// DOS gives it (AH: what the failing call allows, AL: the drive).
constexpr uint8_t CriticalIgnore = 0, CriticalFail = 3;
extern "C" uint8_t cap_on_critical_error(uint32_t ax);
// True when an error was ignored since the last call (DOS went on as if the
// call had worked, so only this tells that it failed); clears the note.
bool TakeIgnoredCriticalError();

// The pop-up itself, on the pop-up stack with interrupts enabled: runs the
// procedure in the utility's context.
extern "C" void cap_popup_body();
void CallPopUpProc();
