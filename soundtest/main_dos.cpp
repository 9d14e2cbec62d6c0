// SPDX-License-Identifier: GPL-3.0-or-later
// DOS entry of TVR_SND.
#include "common/console.h"
#include "soundtest/soundtest.h"

extern "C" void DosMain() { RunProgram(SoundTestMain); }
