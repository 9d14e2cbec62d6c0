// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated PC's runner: every seam call's accounting and the clock's
// effects, the end of a run, INT n, the interrupt flag, the console's
// start-up handlers, and sim::Run and sim::Reset.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stdexcept>

#include "machine/pc.h"
#include "machine/sim/sim.h"
#include "machine/sim/sim_machine.h"

namespace sim::detail {

RunState run;

namespace {

constexpr uint64_t NoProgressLimit = 10000000;
constexpr uint16_t StartupSeg = PspSeg + 0x10;  // where the program's code would be

}  // namespace

void CatchUpWithClock() {
    if (run.ns != run.caughtUpNs) {  // the BIOS counts a tick when one has passed
        run.caughtUpNs = run.ns;
        uint64_t ticks = Clocks(run.ns) / 65536;
        if (ticks != run.caughtUpTicks) {
            run.caughtUpTicks = ticks;
            uint32_t day = (uint32_t)(ticks % 0x1800B0);
            SetBdaWord(BdaTicks, (uint16_t)day);
            SetBdaWord(BdaTicks + 2, (uint16_t)(day >> 16));
        }
    }
    DeliverDueKeys();
}

// Every seam call: the clock's effects, and the guard against loops that can
// never end because nothing they look at changes.
void BeginSeamCall() {
    ++run.calls;
    if (++run.callsWithoutProgress > NoProgressLimit)
        EndRun(End::Timeout, "no progress: 10 million machine calls without the clock moving");
    CatchUpWithClock();
}

void FinishSeamCall() {
    if (!run.pending) return;
    if (run.inRun) longjmp(run.jump, 1);
    fprintf(stderr, "simulated PC: the program ended outside sim::Run: %s\n",
            Describe(run.outcome).c_str());
    abort();
}

void EndRun(End e, const std::string& detail) {
    if (run.pending) return;
    run.pending = true;
    run.outcome = Outcome{};
    run.outcome.end = e;
    run.outcome.detail = detail;
    run.outcome.atUs = run.ns / NsPerUs;
    run.outcome.openHandles = OpenHandles();
}

void Unmodelled(const char* what, unsigned value) {
    char buf[160];
    snprintf(buf, sizeof buf, "%s%02Xh is not modelled by the simulated PC", what, value);
    EndRun(End::Fault, buf);
}

void Advance(uint64_t ns) {
    if (ns == 0) return;
    run.ns += ns;
    run.callsWithoutProgress = 0;
    if (run.inRun && run.ns - run.runStartNs > run.limitNs) EndRun(End::Timeout, "the run's virtual time limit passed");
}

// tvr_int24: notes the error's code (DI's low byte) and fails the call where
// DOS allows a fail, else ignores the error (the noted code still makes the
// console report the call as failed).
void StartupCriticalHandler(pc::Regs& r) {
    run.critNote = (uint8_t)r.di;
    r.al = (r.ah & CritFailAllowed) ? CritFail : CritIgnore;
}

const std::function<void(pc::Regs&)>* HandlerAt(pc::FarPtr at) {
    for (const auto& [where, handler] : run.handlers)
        if (sim::Same(where, at)) return &handler;
    return nullptr;
}

}  // namespace sim::detail

using namespace sim::detail;

namespace pc {

void Int(uint8_t n, Regs& r) {
    BeginSeamCall();
    if (!run.pending) {
        ++run.intCalls[n];
        switch (n) {
        case 0x10: VideoInt(r); break;
        case 0x16: KeyboardInt(r); break;
        case 0x21: DosInt(r); break;
        default: Unmodelled("INT ", n);
        }
    }
    FinishSeamCall();
}

void DisableInterrupts() { run.interruptsOn = false; }

void EnableInterrupts() { run.interruptsOn = true; }

void InstallStartupHandlers() {
    const uint8_t v[3] = {0x1B, 0x23, 0x24};
    for (int i = 0; i < 3; ++i) {
        run.savedVectors[i] = GetVector(v[i]);
        SetVector(v[i], sim::StartupHandler(v[i]));
    }
    run.startupInstalled = true;
}

void RestoreStartupHandlers() {
    if (!run.startupInstalled) return;
    const uint8_t v[3] = {0x1B, 0x23, 0x24};
    for (int i = 0; i < 3; ++i) SetVector(v[i], run.savedVectors[i]);
    run.startupInstalled = false;
}

bool TakeBreak() {
    bool b = run.breakNote;
    run.breakNote = false;
    return b;
}

int TakeCriticalError() {
    int c = run.critNote;
    run.critNote = -1;
    return c;
}

}  // namespace pc

namespace sim {

// Each device resets its own state; memory first, as the others write theirs into it.
void Reset() {
    ResetMemory();
    run = RunState();
    ResetTimer();
    ResetKeyboard();
    ResetVideo();
    ResetDos();
}

const char* EndName(End e) {
    switch (e) {
    case End::Exit: return "exit";
    case End::Resident: return "resident";
    case End::BlockedOnKeyboard: return "blocked on keyboard";
    case End::Timeout: return "timeout";
    case End::CriticalPrompt: return "critical error prompt";
    case End::Aborted: return "aborted";
    case End::Returned: return "returned";
    case End::Fault: return "fault";
    }
    return "?";
}

std::string Describe(const Outcome& o) {
    std::string s = EndName(o.end);
    if (o.end == End::Exit || o.end == End::Resident) s += " " + std::to_string(o.code);
    if (o.end == End::Resident) s += ", " + std::to_string(o.residentParagraphs) + " paragraphs";
    s += " at " + std::to_string(o.atUs) + " us";
    if (o.openHandles) s += ", " + std::to_string(o.openHandles) + " files open";
    if (!o.detail.empty()) s += ": " + o.detail;
    return s;
}

Outcome Run(void (*entry)()) {
    return RunWith([entry] { entry(); });
}

Outcome RunWith(const std::function<void()>& body) {
    run.pending = false;
    run.inRun = true;
    run.runStartNs = run.ns;
    run.callsWithoutProgress = 0;
    if (setjmp(run.jump) == 0) {
        body();
        EndRun(End::Returned, "the entry function returned");
    }
    run.inRun = false;
    run.pending = false;
    return run.outcome;
}

void SetTimeLimitUs(uint64_t us) { run.limitNs = us * NsPerUs; }

uint64_t NowUs() { return run.ns / NsPerUs; }

void AdvanceUs(uint64_t us) {
    Advance(us * NsPerUs);
    CatchUpWithClock();
}

pc::FarPtr StartupHandler(uint8_t n) {
    switch (n) {
    case 0x1B: return pc::FarPtr{0x0010, StartupSeg};
    case 0x23: return pc::FarPtr{0x0020, StartupSeg};
    case 0x24: return pc::FarPtr{0x0030, StartupSeg};
    }
    return pc::FarPtr{0, 0};
}

bool InterruptsEnabled() { return run.interruptsOn; }

void SetHandler(pc::FarPtr at, std::function<void(pc::Regs&)> handler) {
    for (auto& h : run.handlers)
        if (Same(h.first, at)) {
            h.second = std::move(handler);
            return;
        }
    run.handlers.push_back({at, std::move(handler)});
}

}  // namespace sim
