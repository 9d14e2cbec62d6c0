// DOS entry of TVR_HUFB.
#include "common/console.h"

void HuffmanBenchMain();

extern "C" void DosMain() { RunProgram(HuffmanBenchMain); }
