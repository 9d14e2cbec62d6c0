// DOS entry of TVR_EXE.
#include "common/console.h"
#include "player/player.h"

extern "C" void DosMain() { RunProgram(PlayerMain); }
