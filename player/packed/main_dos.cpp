// SPDX-License-Identifier: GPL-3.0-or-later
// DOS entry of TVR_PAK, the packed intros' player stub.
#include "common/console.h"
#include "player/player.h"

extern "C" void DosMain() { RunProgram(PackedPlayerMain); }
