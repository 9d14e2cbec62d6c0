// SPDX-License-Identifier: GPL-3.0-or-later
// DOS entry of TVR_EXE.
#include "common/console.h"
#include "player/player.h"

extern "C" void DosMain() { RunProgram(PlayerMain); }
