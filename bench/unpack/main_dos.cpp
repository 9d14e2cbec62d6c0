// SPDX-License-Identifier: GPL-3.0-or-later
// DOS entry of TVR_UNPB.
#include "common/console.h"

void UnpackBenchMain();

extern "C" void DosMain() { RunProgram(UnpackBenchMain); }
