// SPDX-License-Identifier: GPL-3.0-or-later
// DOS entry of TVR_BNCH.
#include "bench/bench.h"
#include "common/console.h"

extern "C" void DosMain() { RunProgram(BenchMain); }
