// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated DOS's faults: critical errors through INT 24h, and the
// failures the tests inject into chosen calls.
#include <stdio.h>

#include <algorithm>

#include "machine/sim/sim.h"
#include "machine/sim/sim_dos.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

DosFaultsState dosFaults;

void ResetDosFaults() { dosFaults = DosFaultsState(); }

namespace {

constexpr int RetryLimit = 1000;     // critical-error retries before the run ends as Timeout

}  // namespace

// A critical error: INT 24h with AH = the allowed answers, the area and the
// direction, AL = the drive, DI = the code; DOS 3.1+ turns an answer that is
// not allowed into fail, and a fail that is not allowed into abort.  Returns
// ignore, retry or fail; an abort ends the run.
uint8_t Critical(uint8_t code, char drive, DiskAccess access, uint8_t allowed) {
    const bool writing = access.writing;
    const char* what = code == 0 ? "Write protect error" : code == 2 ? "Not ready" : "Critical error";
    char msg[96];
    snprintf(msg, sizeof msg, "%s %s drive %c", what, writing ? "writing" : "reading", drive);
    pc::FarPtr v = pc::GetVector(0x24);
    pc::Regs r;
    pc::InitRegs(r);
    r.ah = (uint8_t)(allowed | access.area | (writing ? CritWriting : 0));
    r.al = (uint8_t)(drive - 'A');
    r.di = code;
    if (sim::Same(v, DefaultVectorOf(0x24))) {
        EndRun(End::CriticalPrompt, std::string(msg) + ", Abort, Retry, Fail?");
        return CritFail;
    }
    if (sim::Same(v, sim::StartupHandler(0x24))) {
        StartupCriticalHandler(r);
    } else if (const auto* h = HandlerAt(v)) {
        (*h)(r);
    } else {
        char where[64];
        snprintf(where, sizeof where, "INT 24h handler at %04X:%04X", v.seg, v.off);
        EndRun(End::Fault, std::string(where) + " (no host code given with sim::SetHandler)");
        return CritFail;
    }
    uint8_t answer = r.al;
    if ((answer == CritIgnore && !(allowed & CritIgnoreAllowed)) || (answer == CritRetry && !(allowed & CritRetryAllowed)))
        answer = CritFail;
    if (answer == CritFail && !(allowed & CritFailAllowed)) answer = CritAbort;
    if (answer > CritFail) answer = CritAbort;
    if (answer == CritAbort) {
        Terminate(End::Aborted, std::string(msg) + ": the handler's answer aborted the program");
        return CritFail;
    }
    return answer;
}

// 0, or the error of a call that reached a drive which cannot do what it
// asks.  An ignored error lets the call go on; a retry looks at the drive again.
uint16_t ReachDrive(char drive, DiskAccess access) {
    DriveState& d = Drive(drive);
    for (int tries = 0; tries < RetryLimit; ++tries) {
        uint8_t code;
        if (d.notReady) code = 2;
        else if (access.writing && d.writeProtected) code = 0;
        else return 0;
        uint8_t answer = Critical(code, drive, access, CritFailAllowed | CritRetryAllowed | CritIgnoreAllowed);
        if (answer == CritIgnore) return 0;
        if (answer == CritFail) return DosErrFail;
    }
    EndRun(End::Timeout, "a critical error retried without end");
    return DosErrFail;
}

// An injected failure as the function reports one (one with no failure of
// its own, or none the machine models, fails the carry way); a close frees
// its handle even when it fails (the file is closed, the error only reported).
void FailInjected(Regs& r, const DosFunction* f, uint16_t e) {
    if (f && f->reports == Reports::AxFFFFh) {
        r.ax = 0xFFFF;
        return;
    }
    if (f && f->handler == Close && GetHandle(r.bx) && r.bx >= 5) dosFiles.handles[r.bx] = Handle{};
    Fail(r, e);
}

// A write that gets its first bytes onto the disk and then fails: with an
// error, or with a critical error whose ignore or retry writes the rest.
void WriteThenFail(Regs& r, const DosService& s, const DosFault& f) {
    const uint16_t cx = r.cx, dx = r.dx;
    int first = f.writtenFirst;
    if (s.shortLimit >= 0) first = std::min(first, s.shortLimit);
    Write(r, DosService{s.function, first});
    if (r.flags & pc::FlagCarry || run.pending) return;
    const uint16_t done = r.ax;
    if (f.kind != FaultKind::Critical) return Fail(r, f.value);
    if (Critical((uint8_t)f.value, dosFiles.currentDrive, s.function.access(), f.allowed) == CritFail)
        return Fail(r, DosErrFail);
    if (run.pending) return;
    r.cx = (uint16_t)(cx - done);
    r.dx = (uint16_t)(dx + done);
    Write(r, s);
    r.ax = (uint16_t)(r.ax + done);
    r.cx = cx;
    r.dx = dx;
}

}  // namespace sim::detail

namespace sim {

using namespace detail;

void FailDosCall(uint8_t ah, uint16_t error, int nth) { dosFaults.faults.push_back({ah, FaultKind::Error, error, nth}); }

void BreakOnCall(uint8_t ah, int nth) { dosFaults.faults.push_back({ah, FaultKind::Break, 0, nth}); }

void ShortWrite(uint16_t bytes, int nth) { dosFaults.faults.push_back({0x40, FaultKind::ShortWrite, bytes, nth}); }

void ShortRead(uint16_t bytes, int nth) { dosFaults.faults.push_back({0x3F, FaultKind::ShortRead, bytes, nth}); }

void FailWriteAfter(uint16_t bytes, uint16_t error, int nth) {
    dosFaults.faults.push_back({0x40, FaultKind::Error, error, nth, bytes});
}

void CriticalOnCall(uint8_t ah, uint8_t code, int nth, uint8_t allowed) {
    dosFaults.faults.push_back({ah, FaultKind::Critical, code, nth, -1, allowed});
}

void CriticalWriteAfter(uint16_t bytes, uint8_t code, int nth, uint8_t allowed) {
    dosFaults.faults.push_back({0x40, FaultKind::Critical, code, nth, bytes, allowed});
}

void ClearFaults() { dosFaults.faults.clear(); }

int DosCalls(uint8_t ah) { return dosFaults.dosCalls[ah]; }
const std::vector<DosCall>& DosCallLog() { return dosFaults.dosLog; }

int IntCalls(uint8_t n) { return run.intCalls[n]; }

}  // namespace sim
