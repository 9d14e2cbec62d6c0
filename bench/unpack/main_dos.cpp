// DOS entry of TVR_UNPB.
#include "common/console.h"

void UnpackBenchMain();

extern "C" void DosMain() { RunProgram(UnpackBenchMain); }
