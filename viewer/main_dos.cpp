// SPDX-License-Identifier: GPL-3.0-or-later
// DOS entry of TVR_VIEW.
#include "common/console.h"
#include "viewer/viewer.h"

extern "C" void DosMain() { RunProgram(ViewerMain); }
