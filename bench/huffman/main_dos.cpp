// SPDX-License-Identifier: GPL-3.0-or-later
// DOS entry of TVR_HUFB.
#include "common/console.h"

void HuffmanBenchMain();

extern "C" void DosMain() { RunProgram(HuffmanBenchMain); }
