// SPDX-License-Identifier: GPL-3.0-or-later
// The capture utility's critical-error entry on the simulated PC.
#pragma once
#include "capture/popup.h"
#include "machine/sim/sim.h"

// The stub behind INT 24h during a pop-up (capture/kernel.S, cap_crit) gives
// DOS the answer cap_on_critical_error makes of AX: here the same, as host code.
inline void GiveCriticalErrorEntry(const ResidentEntries& e) {
    sim::SetHandler(pc::FarPtr{e.criticalErrorHandler, pc::Far(&cap_kernel).seg},
                    [](pc::Regs& r) { r.al = cap_on_critical_error(r.eax); });
}
