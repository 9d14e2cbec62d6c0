// DOS entry of TVR_CMP.
#include "common/console.h"
#include "compiler/form.h"

extern "C" void DosMain() { RunProgram(CompilerMain); }
