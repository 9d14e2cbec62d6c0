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

namespace {

constexpr uint64_t NoProgressLimit = 10000000;
constexpr uint16_t StartupSeg = PspSeg + 0x10;  // where the program's code would be

}  // namespace

void CatchUpWithClock() {
    Machine& m = machine;
    if (m.ns != m.caughtUpNs) {  // the BIOS counts a tick when one has passed
        m.caughtUpNs = m.ns;
        uint64_t ticks = Clocks(m.ns) / 65536;
        if (ticks != m.caughtUpTicks) {
            m.caughtUpTicks = ticks;
            uint32_t day = (uint32_t)(ticks % 0x1800B0);
            SetBdaWord(BdaTicks, (uint16_t)day);
            SetBdaWord(BdaTicks + 2, (uint16_t)(day >> 16));
        }
    }
    while (m.scriptNext < m.script.size() && m.script[m.scriptNext].atNs <= m.ns) {
        KeyEvent& ev = m.script[m.scriptNext];
        if (ev.isBreak && !ev.noted) {
            ev.noted = true;
            BiosBreak();
        }
        if (!KbPush(ev.key)) break;
        ++m.scriptNext;
    }
}

void BiosBreak() {
    BdaByte(BdaBreak) |= 0x80;
    pc::FarPtr v = pc::GetVector(0x1B);
    if (!Same(v, DefaultVectorOf(0x1B))) machine.breakNote = true;
    // The console's handler takes the break for the program alone.
    if (Same(v, sim::StartupHandler(0x1B))) BdaByte(BdaBreak) &= 0x7F;
}

// Every seam call: the clock's effects, and the guard against loops that can
// never end because nothing they look at changes.
void BeginSeamCall() {
    Machine& m = machine;
    ++m.calls;
    if (++m.callsWithoutProgress > NoProgressLimit)
        EndRun(End::Timeout, "no progress: 10 million machine calls without the clock moving");
    CatchUpWithClock();
}

void FinishSeamCall() {
    Machine& m = machine;
    if (!m.pending) return;
    if (m.inRun) longjmp(m.jump, 1);
    fprintf(stderr, "simulated PC: the program ended outside sim::Run: %s\n",
            Describe(m.outcome).c_str());
    abort();
}

void EndRun(End e, const std::string& detail) {
    Machine& m = machine;
    if (m.pending) return;
    m.pending = true;
    m.outcome = Outcome{};
    m.outcome.end = e;
    m.outcome.detail = detail;
    m.outcome.atUs = m.ns / NsPerUs;
    for (int h = 5; h < HandleCount; ++h)
        if (m.handles[h].dev != Dev::None) ++m.outcome.openHandles;
}

void Unmodelled(const char* what, unsigned value) {
    char buf[160];
    snprintf(buf, sizeof buf, "%s%02Xh is not modelled by the simulated PC", what, value);
    EndRun(End::Fault, buf);
}

void Advance(uint64_t ns) {
    Machine& m = machine;
    if (ns == 0) return;
    m.ns += ns;
    m.callsWithoutProgress = 0;
    if (m.inRun && m.ns - m.runStartNs > m.limitNs) EndRun(End::Timeout, "the run's virtual time limit passed");
}

// tvr_int24: notes the error's code (DI's low byte) and fails the call where
// DOS allows a fail, else ignores the error (the noted code still makes the
// console report the call as failed).
void StartupCriticalHandler(pc::Regs& r) {
    machine.critNote = (uint8_t)r.di;
    r.al = (r.ah & CritFailAllowed) ? CritFail : CritIgnore;
}

const std::function<void(pc::Regs&)>* HandlerAt(pc::FarPtr at) {
    for (const auto& [where, handler] : machine.handlers)
        if (sim::Same(where, at)) return &handler;
    return nullptr;
}

}  // namespace sim::detail

using namespace sim::detail;

namespace pc {

void Int(uint8_t n, Regs& r) {
    BeginSeamCall();
    Machine& m = machine;
    if (!m.pending) {
        ++m.intCalls[n];
        switch (n) {
        case 0x10: VideoInt(r); break;
        case 0x16: KeyboardInt(r); break;
        case 0x21: DosInt(r); break;
        default: Unmodelled("INT ", n);
        }
    }
    FinishSeamCall();
}

void DisableInterrupts() { machine.interruptsOn = false; }

void EnableInterrupts() { machine.interruptsOn = true; }

void InstallStartupHandlers() {
    Machine& m = machine;
    const uint8_t v[3] = {0x1B, 0x23, 0x24};
    for (int i = 0; i < 3; ++i) {
        m.savedVectors[i] = GetVector(v[i]);
        SetVector(v[i], sim::StartupHandler(v[i]));
    }
    m.startupInstalled = true;
}

void RestoreStartupHandlers() {
    Machine& m = machine;
    if (!m.startupInstalled) return;
    const uint8_t v[3] = {0x1B, 0x23, 0x24};
    for (int i = 0; i < 3; ++i) SetVector(v[i], m.savedVectors[i]);
    m.startupInstalled = false;
}

bool TakeBreak() {
    Machine& m = machine;
    bool b = m.breakNote;
    m.breakNote = false;
    return b;
}

int TakeCriticalError() {
    Machine& m = machine;
    int c = m.critNote;
    m.critNote = -1;
    return c;
}

}  // namespace pc

namespace sim {

void Reset() {
    Machine& m = machine;
    // The megabyte and the DAC log's room are kept and cleared, not allocated
    // again: a fresh megabyte costs its page faults on every run.
    std::vector<uint8_t> mem = std::move(m.mem);
    std::vector<DacLoad> dacLoads = std::move(m.dacLoads);
    m = Machine();
    memset(mem.data(), 0, mem.size());
    m.mem = std::move(mem);
    dacLoads.clear();
    m.dacLoads = std::move(dacLoads);
    for (int n = 0; n < 256; ++n) pc::SetVector((uint8_t)n, DefaultVectorOf((uint8_t)n));
    SetBdaWord(BdaMemoryKb, 640);         // conventional memory, KB
    SetBdaWord(BdaKeyHead, BdaKeyBuffer);  // keyboard buffer head, tail, start, end
    SetBdaWord(BdaKeyTail, BdaKeyBuffer);
    SetBdaWord(BdaKeyStart, BdaKeyBuffer);
    SetBdaWord(BdaKeyEnd, BdaKeyBufferEnd);
    SetBdaWord(BdaCrtcPort, 0x3D4);
    SetMode(3);
    DosReset();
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
    Machine& m = machine;
    m.pending = false;
    m.inRun = true;
    m.runStartNs = m.ns;
    m.callsWithoutProgress = 0;
    if (setjmp(m.jump) == 0) {
        body();
        EndRun(End::Returned, "the entry function returned");
    }
    machine.inRun = false;
    machine.pending = false;
    return machine.outcome;
}

void SetTimeLimitUs(uint64_t us) { machine.limitNs = us * NsPerUs; }

void SetTimerReadCostUs(uint32_t us) {
    if (us < 1 || us > 1000) throw std::invalid_argument("a timer read costs 1..1000 us");
    machine.timerReadNs = us * NsPerUs;
}

uint64_t NowUs() { return machine.ns / NsPerUs; }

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

bool InterruptsEnabled() { return machine.interruptsOn; }

void SetHandler(pc::FarPtr at, std::function<void(pc::Regs&)> handler) {
    Machine& m = machine;
    for (auto& h : m.handlers)
        if (Same(h.first, at)) {
            h.second = std::move(handler);
            return;
        }
    m.handlers.push_back({at, std::move(handler)});
}

}  // namespace sim
