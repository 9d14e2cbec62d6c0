// SPDX-License-Identifier: GPL-3.0-or-later
// DOS entry of TVR_CMP.
#include "common/console.h"
#include "compiler/form.h"

extern "C" void DosMain() { RunProgram(CompilerMain); }
