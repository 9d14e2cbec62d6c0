// SPDX-License-Identifier: GPL-3.0-or-later
// The resident pop-up kernel's decisions, context switch and installation.
#include "capture/popup.h"

#include "common/console.h"
#include "machine/pc_layout.h"  // the keyboard buffer and shift flags, PspEndOfBlock, ports

using pc::Regs;

KernelState cap_kernel;

static_assert(offsetof(KernelState, hotScanCode) == 2, "kernel.S");
static_assert(offsetof(KernelState, popUpActive) == 3, "kernel.S");
static_assert(offsetof(KernelState, diskBusy) == 4, "kernel.S");
static_assert(offsetof(KernelState, popUpPending) == 5, "kernel.S");
static_assert(offsetof(KernelState, pendingAge) == 6, "kernel.S");
static_assert(offsetof(KernelState, oldInt) == 8, "kernel.S");
static_assert(offsetof(KernelState, popUpStackOff) == 36, "kernel.S");
static_assert(offsetof(KernelState, decideStackOff) == 44, "kernel.S");
static_assert(offsetof(KernelState, inDosFlag) == 52, "kernel.S");
static_assert(offsetof(KernelState, videoBusy) == 60, "kernel.S");

// Kept out of line: the link-time optimiser would put pc::InitRegs inline,
// and its 32-bit stores cost more bytes than one call.
__attribute__((noinline)) void KernelDos(Regs& r, uint16_t ax, uint16_t bx, pc::FarPtr dsdx) {
    pc::InitRegs(r);
    r.ax = ax;
    r.bx = bx;
    r.ds = dsdx.seg;
    r.dx = dsdx.off;
    pc::Int(0x21, r);
}

namespace {

constexpr uint8_t SpeakerBits = 0x03;
constexpr uint8_t BreakPressed = 0x80;  // 0040:0071 bit 7
constexpr uint8_t ReadBackTimer2 = 0xC8;  // latch channel 2's count and status (8254)
constexpr uint8_t Timer2Control = 0x80;   // channel 2's control word, with the status's low 6 bits
constexpr uint8_t StatusOutput = 0x80, StatusNullCount = 0x40, StatusAccess = 0x30, StatusMode = 0x0E;
constexpr uint8_t AccessHigh = 0x20;  // the high byte alone
constexpr uint8_t StatusPeriodic = 0x04;  // modes 2 and 3 (and 6, 7, the same)
constexpr uint8_t LatchTimer2 = 0x80;     // channel 2's counter latch
constexpr uint16_t ReloadSamples = 4096;

ResidentEntries entries;
uint16_t ownPsp;
pc::FarPtr ownDta;
void (*popUpProc)();
uint8_t zeroByte;  // stands for a busy flag this DOS does not have
bool givesBackError;  // DOS can be given an extended error back (AX=5D0Ah)
// The interrupted program's extended error as a DOS parameter list for
// AX=5D0Ah: AX (error), BX (class, action), CX (locus), DX, SI, DI, DS, ES,
// reserved, computer, process.
uint16_t interruptedError[11];

// KernelDos for the calls that give back ES:BX or nothing.
pc::FarPtr Dos(uint16_t ax, uint16_t bx = 0, pc::FarPtr dsdx = pc::FarPtr{0, 0}) {
    Regs r;
    KernelDos(r, ax, bx, dsdx);
    return pc::FarPtr{r.bx, r.es};
}

// INT 21h AH=35h: get vector -> ES:BX
pc::FarPtr DosGetVector(uint8_t n) { return Dos((uint16_t)(0x3500 | n)); }

// INT 21h AH=25h: set vector from DS:DX
void DosSetVector(uint8_t n, pc::FarPtr v) { Dos((uint16_t)(0x2500 | n), 0, v); }

uint16_t GetPsp() { return Dos(0x5100).off; }  // INT 21h AH=51h: current PSP -> BX

void SetPsp(uint16_t seg) { Dos(0x5000, seg); }  // INT 21h AH=50h: set current PSP

pc::FarPtr GetDta() { return Dos(0x2F00); }  // INT 21h AH=2Fh: current DTA -> ES:BX

void SetDta(pc::FarPtr dta) { Dos(0x1A00, 0, dta); }  // INT 21h AH=1Ah: set DTA from DS:DX

pc::FarPtr Own(uint16_t off) { return pc::FarPtr{off, pc::Far(&cap_kernel).seg}; }

// DOS's InDOS flag and, from DOS 3 on, its critical-error flag: the first
// byte of the swappable data area (INT 21h AX=5D06h), which is the byte just
// before InDOS.
TVR_LINKED_LAST void FindBusyFlags() {
    cap_kernel.inDosFlag = Dos(0x3400);  // INT 21h AH=34h: InDOS flag -> ES:BX
    cap_kernel.critErrFlag = pc::Far(&zeroByte);
    const uint16_t version = DosVersion();
    givesBackError = version >= 0x030A;  // AX=5D0Ah came with DOS 3.1
    if ((version >> 8) < 3) return;
    Regs r;
    KernelDos(r, 0x5D06);  // INT 21h AX=5D06h: swappable data area -> DS:SI
    if (!(r.flags & pc::FlagCarry))
        cap_kernel.critErrFlag = pc::FarPtr{r.si, r.ds};
    else if (cap_kernel.inDosFlag.off > 0)
        cap_kernel.critErrFlag = pc::FarPtr{(uint16_t)(cap_kernel.inDosFlag.off - 1), cap_kernel.inDosFlag.seg};
}

// The word after at in the keyboard buffer's ring from start to end.
uint16_t NextWord(uint16_t at, uint16_t start, uint16_t end) {
    at = (uint16_t)(at + 2);
    return at >= end ? start : at;
}

// Takes the newest keystroke key out of the BIOS's keyboard buffer,
// wherever it stands.  The entries behind it move up one word, the tail with
// them, so every other key stays in its order; false when there is no such
// entry.  Called with interrupts disabled: the BIOS stores keys at the tail.
__attribute__((noinline)) bool TakeKeystroke(uint16_t key) {
    const uint16_t head = pc::Peek16(BiosDataSeg, BdaKeyHead), tail = pc::Peek16(BiosDataSeg, BdaKeyTail);
    const uint16_t start = pc::Peek16(BiosDataSeg, BdaKeyStart), end = pc::Peek16(BiosDataSeg, BdaKeyEnd);
    uint16_t at = tail;
    // never more steps than the ring has words, whatever the BIOS data says
    for (uint16_t behind = 0; at != head && behind < (uint16_t)(end - start) / 2; ++behind) {
        at = (uint16_t)((at <= start ? end : at) - 2);
        if (pc::Peek16(BiosDataSeg, at) != key) continue;
        for (; behind; --behind) {
            uint16_t next = NextWord(at, start, end);
            pc::Poke16(BiosDataSeg, at, pc::Peek16(BiosDataSeg, next));
            at = next;
        }
        pc::Poke16(BiosDataSeg, BdaKeyTail, at);
        return true;
    }
    return false;
}

// DOS is handling a critical error: the call that met it is still inside DOS.
bool InCriticalError() {
    return pc::Peek8(cap_kernel.critErrFlag.seg, cap_kernel.critErrFlag.off) != 0;
}

bool Start() {
    cap_kernel.popUpActive = 1;
    return true;
}

// DOS is inside a call, or handling a critical error.
bool DosBusy() {
    return pc::Peek8(cap_kernel.inDosFlag.seg, cap_kernel.inDosFlag.off) != 0 || InCriticalError();
}

// A deferred request at a safe moment: started, still waiting, or expired.
bool ServicePending() {
    KernelState& k = cap_kernel;
    if (!k.popUpPending) return false;
    // A request deferred before a pop-up that is still running waits for a
    // moment after it (and ages meanwhile): never a pop-up inside a pop-up.
    if (k.popUpActive) return false;
    k.popUpPending = 0;
    if (k.pendingAge > PendingTimeout) return false;  // expired: dropped silently
    return Start();
}

}  // namespace

TVR_LINKED_LAST void SetResidentEntries(const ResidentEntries& e) { entries = e; }

uint16_t OwnPspSegment() { return ownPsp; }

TVR_LINKED_LAST void PopUpStartup() {
    pc::FarPtr stack = Own(entries.popUpStackTop);
    cap_kernel.popUpStackOff = stack.off;
    cap_kernel.popUpStackSeg = stack.seg;
    pc::FarPtr decide = pc::Far(PopUpDecideStack + DecideStackSize);
    cap_kernel.decideStackOff = decide.off;
    cap_kernel.decideStackSeg = decide.seg;
    ownPsp = GetPsp();
    ownDta = GetDta();
}

// Out of line and linked first of the installer's code, like InstallPopUp:
// both still run once INT 09h is hooked, when the decisions' stack is live.
// That stack lies above the pop-up stack, which the installer's code is
// under, and nothing uses the pop-up stack before the utility is resident
// (capture/buffers_over_installer.ld).
TVR_LINKED_LAST_FIRST __attribute__((noinline)) void HookHandlers(uint16_t shiftMask, uint8_t scanCode) {
    cap_kernel.hotShiftMask = shiftMask;
    cap_kernel.hotScanCode = scanCode;
    FindBusyFlags();
    // The video BIOS's count is in place before the tick that reads it.
    for (uint8_t i = 0; i < HookedVectors; ++i) {
        cap_kernel.oldInt[i] = DosGetVector(HookedVector[i]);
        DosSetVector(HookedVector[i], Own(entries.hooks[i]));
    }
}

TVR_LINKED_LAST_FIRST __attribute__((noinline)) void InstallPopUp(uint16_t shiftMask, uint8_t scanCode, void (*proc)()) {
    popUpProc = proc;
    // The console's Ctrl+Break and critical-error handlers and its break flag
    // belong to the installer's run, not to the programs that come after it.
    UndoConsoleStartup();
    HookHandlers(shiftMask, scanCode);
    // INT 21h AH=31h: stay resident, exit code 0, keeping the load block up
    // to the resident part's end (the installer's texts beyond it are
    // given back); PSP:02 says so too, as it does for the whole block.
    const uint16_t paras = entries.residentEnd ? (uint16_t)(entries.residentEnd / 16)
                                               : (uint16_t)(pc::Peek16(ownPsp, PspEndOfBlock) - ownPsp);
    pc::Poke16(ownPsp, PspEndOfBlock, (uint16_t)(ownPsp + paras));
    Dos(0x3100, 0, pc::FarPtr{paras, 0});
    for (;;) {
    }
}

// Unloading the copy whose PSP is psp: it lies in memory as this program
// does, so its kernel state and stubs are where ours are, relative to its
// PSP.  With interrupts disabled throughout, every vector it hooked is first
// checked to lead to its stub, then given back the handler it found; no
// interrupt can come between two of them, and none of its stubs runs again
// but the ones still on a stack: the INT 21h call that started this program
// returns through cap_int21.  So nothing is left pending, and the copy's
// pop-up is marked active, so that none starts from there.  Returns 0, or the
// vector that another program hooked since, with nothing changed.
TVR_LINKED_LAST uint8_t UnhookCopy(uint16_t psp) {
    const pc::FarPtr k = pc::Far(&cap_kernel);
    const uint16_t seg = (uint16_t)(psp + (k.seg - ownPsp));
    uint8_t i = 0;
    pc::DisableInterrupts();
    for (; i < HookedVectors; ++i) {
        const uint16_t at = (uint16_t)(HookedVector[i] * 4);
        if (pc::Peek16(0, at) != entries.hooks[i] || pc::Peek16(0, (uint16_t)(at + 2)) != seg) break;
    }
    if (i == HookedVectors) {
        pc::Poke8(seg, (uint16_t)(k.off + offsetof(KernelState, popUpPending)), 0);
        pc::Poke8(seg, (uint16_t)(k.off + offsetof(KernelState, popUpActive)), 1);
        for (i = 0; i < HookedVectors * 4; i = (uint8_t)(i + 2))
            pc::Poke16(0, (uint16_t)(HookedVector[i / 4] * 4 + i % 4),
                       pc::Peek16(seg, (uint16_t)(k.off + offsetof(KernelState, oldInt) + i)));
    }
    pc::EnableInterrupts();
    return i == HookedVectors * 4 ? 0 : HookedVector[i];
}

uint8_t cap_on_key(uint32_t scanCode, uint32_t interruptedSs) {
    KernelState& k = cap_kernel;
    if (k.popUpActive) return 0;
    if (scanCode >= 0x80) return 0;  // releases and prefixes
    if (scanCode != k.hotScanCode) return 0;
    if ((pc::Peek16(BiosDataSeg, BdaKeyFlags) & k.hotShiftMask) != k.hotShiftMask) return 0;
    // The hot key's keystroke never reaches the program, and it leaves the
    // buffer at once also when the request has to wait: DOS waiting for
    // console input would otherwise read it and return to its caller, and
    // never reach the idle call at which the request is served.
    // (the newest entry of exactly hotScanCode << 8; none when the buffer
    // was full, or the key was stored as something else)
    TakeKeystroke((uint16_t)(k.hotScanCode << 8));
    // The utility's own stack is live only while the installer runs (a
    // pop-up is caught above), and a pop-up's frames would go over its
    // frames: until the utility is resident the request waits.
    const bool installing = interruptedSs == pc::Far(&cap_kernel).seg;
    if (k.diskBusy || DosBusy() || installing) {
        k.popUpPending = 1;
        k.pendingAge = 0;
        return 0;
    }
    return Start();
}

// Another hardware interrupt's handler is running under this tick: the
// 8259's in-service register (OCW3 0Bh; 0Ah gives the read back to the
// request register, which is what the BIOS leaves selected).  The tick's
// own bit is clear: the handler chained to first has ended it.
static bool OtherInterruptInService() {
    pc::Out8(PortPicCommand, PicReadInService);
    const uint8_t inService = pc::In8(PortPicCommand);
    pc::Out8(PortPicCommand, PicReadRequests);
    return inService != 0;
}

// The timer tick, after the handler before it: a safe moment for a request
// that waits when DOS is not inside a call or a critical error, no disk
// call and no video BIOS call is under way (the pop-up calls both, and
// neither BIOS is re-entrant), no other hardware interrupt is being handled
// (its device and its handler's state are half way) and no pop-up runs.
// DOS that does its disk work inside its own calls, and never waits for the
// console meanwhile, reaches no other safe moment.  The same test serves the
// return of a DOS call (kernel.S): a program that calls DOS again and again
// is inside DOS at nearly every tick, but comes out of it between its
// calls.  A tick or a return that comes while
// the installer still runs on the utility's stack is never one (as in
// cap_on_key).
uint8_t cap_on_tick(uint32_t, uint32_t interruptedSs) {
    const KernelState& k = cap_kernel;
    if (k.diskBusy || k.videoBusy || DosBusy() || interruptedSs == pc::Far(&cap_kernel).seg) return 0;
    if (OtherInterruptInService()) return 0;
    return ServicePending();
}

// DOS raises INT 28h with InDOS set, so InDOS says nothing here; but
// programs and resident utilities raise it too, from their own INT 24h
// handlers among other places, and then DOS is inside a failing call.
uint8_t cap_on_idle() {
    if (cap_kernel.diskBusy || InCriticalError()) return 0;
    return ServicePending();
}

// Fails the DOS call that met the error where the call allows a fail (AH bit
// 3).  Where it does not, DOS would turn a fail into an abort, which ends the
// current process, during a pop-up the utility's own, from inside another
// program; there the error is ignored instead, as on DOS 2, which knows no
// fail: DOS goes on as if the transfer had worked, and the note tells the
// capture that it did not.
static volatile bool criticalErrorIgnored;
uint8_t cap_on_critical_error(uint32_t ax) {
    if (ax & 0x0800) return CriticalFail;
    criticalErrorIgnored = true;
    return CriticalIgnore;
}

bool TakeIgnoredCriticalError() {
    bool ignored = criticalErrorIgnored;
    criticalErrorIgnored = false;
    return ignored;
}

// The extended error (INT 21h AH=59h) belongs to the interrupted program,
// which may ask for it after its own failed call: the pop-up's calls would
// overwrite it, so it is kept and given back (AX=5D0Ah) afterwards.
void KeepInterruptedError() {
    Regs r;
    KernelDos(r, 0x5900);  // INT 21h AH=59h, BX=0: extended error -> AX, BX, CH
    for (uint16_t& w : interruptedError) w = 0;
    interruptedError[0] = r.ax;
    interruptedError[1] = r.bx;
    interruptedError[2] = (uint16_t)(r.cx & 0xFF00);
    interruptedError[10] = GetPsp();
}

namespace {

// Timer channel 2 as the interrupted program had it: the 8254's read-back
// command gives its status (output, access, mode) and its count, one byte
// or two as its access mode says.  A periodic mode's reload value cannot be
// read back; it is found by sampling (ReadTimer2) and kept in the count's
// place.
struct Timer2 {
    uint8_t status;
    uint8_t count[2];  // as read or written: its low or high byte, or low then high
};

Timer2 timer2;

__attribute__((noinline)) void Timer2Command(uint8_t command) { pc::Out8(PortPitMode, command); }
__attribute__((noinline)) uint8_t Timer2Byte() { return pc::In8(PortPitData2); }
// Port 61h's gate and speaker data set to bits, its other bits kept.
__attribute__((noinline)) void SetSpeakerBits(uint8_t bits) {
    pc::Out8(PortSpeaker, (uint8_t)((pc::In8(PortSpeaker) & ~SpeakerBits) | bits));
}

// Reads the second byte too when there is one byte only: that is the
// running count's, and reading leaves a one-byte access as it was.
// A square wave (mode 3) or a rate (mode 2) counts down from its reload
// value and starts again from it.  With its gate raised again (the caller
// has lowered it) it starts afresh from it, so the largest count the
// latches catch is the reload value, less the clocks until the first latch
// (a square wave counts by twos, so an odd reload shows as the even count
// below it); every restart caught later comes at another point between two
// latches and brings it nearer, which matters where a period is short.
// The speaker's data stays off meanwhile: nothing sounds.  4096 latches
// cover a 100 Hz tone's half period (5 ms) where one takes 1.2 us or more,
// and hold the program 5 to 20 ms where one takes 1.2 to 5 us.  A reload
// written as its high byte alone is not found: the count shows that byte
// for one clock only.
void ReadTimer2() {
    Timer2Command(ReadBackTimer2);
    const uint8_t status = timer2.status = Timer2Byte();
    timer2.count[0] = Timer2Byte();
    timer2.count[1] = Timer2Byte();
    if (!(status & StatusPeriodic)) return;
    SetSpeakerBits(1);
    const uint8_t access = (uint8_t)(status & StatusAccess);
    uint16_t top = 0, left = ReloadSamples;
    do {
        Timer2Command(LatchTimer2);
        uint16_t v = Timer2Byte();
        if (access == StatusAccess) v = (uint16_t)(v | Timer2Byte() << 8);
        if (v > top) top = v;
    } while (--left);
    SpeakerOff();
    __builtin_memcpy(timer2.count, &top, sizeof top);  // low byte first, as the timer takes it
}

// Given back once port 61h is: with the program's gate on, the count goes
// on from the write (DOSBox-X does not hold a count written while the gate
// is low, as an 8254 does, and would count the pop-up's time).  A periodic
// mode gets its control word and reload value again.  A countdown in mode 0
// (a program timing itself by the output, port 61h bit 5) goes on from the
// count it had come to, or ends at once where it had ended: its control
// word again, then that count (1 for an ended one).  The gate-started
// modes cannot be given back: their count would wait for a trigger of its
// own.
__attribute__((noinline)) void RestoreTimer2() {
    const uint8_t status = timer2.status;
    if (status & StatusNullCount) return;  // no count loaded
    const uint8_t access = (uint8_t)(status & StatusAccess);
    if (status & StatusPeriodic) {
        if (access == AccessHigh) return;  // its reload's high byte lasts one clock: not found
    } else {
        if (status & StatusMode) return;  // modes 1, 4, 5
        if (status & StatusOutput) {
            if (access == AccessHigh) return;  // no count of 1 in the high byte alone
            timer2.count[0] = 1;
            timer2.count[1] = 0;
        }
    }
    Timer2Command((uint8_t)(Timer2Control | (status & 0x3F)));
    pc::Out8(PortPitData2, timer2.count[0]);
    if (access == StatusAccess) pc::Out8(PortPitData2, timer2.count[1]);
}

}  // namespace

void CallPopUpProc() {
    // The signals switch the speaker off when they end; the program's own
    // sound stays on or off as it was, and timer 2 is given back: a tone in
    // its mode and at its pitch, a countdown where it had come to
    // (ReadTimer2, RestoreTimer2).
    // The signals start from silence, so that each sets timer 2's mode
    // itself (a program's gate left on would have the first tone go into
    // whatever mode the program had), and with the gate off a countdown
    // holds its count while it is read.  The timer is read first and given
    // back last, so that a countdown misses as little of its time as can be.
    const uint8_t speaker = (uint8_t)(pc::In8(PortSpeaker) & SpeakerBits);
    SpeakerOff();
    ReadTimer2();
    // A program loading the DAC (a fade) goes on at the colour it had come
    // to: the capture's palette read moves the DAC's one address register.
    // Only the address can be read back, not which of red, green and blue
    // comes next, nor a read address set through port 3C7h.
    const uint8_t dacIndex = pc::In8(PortDacWriteIndex);
    if (givesBackError) KeepInterruptedError();
    // Ctrl+C, Ctrl+Break and critical errors are the utility's own meanwhile.
    // A Ctrl+Break pressed during the pop-up is ignored, and with it what
    // the BIOS did for it: the break flag it set and the 0000h keystroke it
    // stored, which DOS would take for a break of the program's after the
    // pop-up.  The flag is cleared meanwhile (the BIOS never clears it, so a
    // break long before would hide one during) and given back after.
    const uint8_t breakFlag = pc::Peek8(BiosDataSeg, BdaBreak);
    pc::Poke8(BiosDataSeg, BdaBreak, (uint8_t)(breakFlag & ~BreakPressed));
    static const uint8_t vectors[3] = {0x23, 0x1B, 0x24};
    const uint16_t handlers[3] = {entries.breakHandler, entries.breakHandler, entries.criticalErrorHandler};
    pc::FarPtr old[3];
    for (uint8_t i = 0; i < 3; ++i) {
        old[i] = DosGetVector(vectors[i]);
        DosSetVector(vectors[i], Own(handlers[i]));
    }
    uint16_t psp = GetPsp();
    pc::FarPtr dta = GetDta();
    SetPsp(ownPsp);
    SetDta(ownDta);
    if (popUpProc) popUpProc();
    pc::DisableInterrupts();
    if (pc::Peek8(BiosDataSeg, BdaBreak) & BreakPressed)
        while (TakeKeystroke(0x0000)) {
        }
    pc::Poke8(BiosDataSeg, BdaBreak, breakFlag);
    pc::EnableInterrupts();
    SetDta(dta);
    SetPsp(psp);
    for (uint8_t i = 0; i < 3; ++i) DosSetVector(vectors[i], old[i]);
    if (givesBackError) Dos(0x5D0A, 0, pc::Far(interruptedError));  // set extended error from DS:DX
    pc::Out8(PortDacWriteIndex, dacIndex);
    SetSpeakerBits(speaker);
    RestoreTimer2();
}

// The hot key's keystroke is out of the buffer already (cap_on_key).
void cap_popup_body() { CallPopUpProc(); }
