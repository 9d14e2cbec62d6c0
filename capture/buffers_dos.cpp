// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's file variable and the decisions' stack in DOS: they take no
// room of their own.  buffers_over_installer.ld lays the stack over the
// installer's code and the file variable in the PSP; these symbols give it
// their sizes, the PSP's layout and the installer's stack, from the same
// constants the code uses.
#include "capture/capture.h"
#include "capture/installer.h"
#include "capture/popup.h"
#include "machine/pc_layout.h"

namespace {

// Emits no code: its only output is the absolute symbols (the linker drops
// the empty function itself).
[[gnu::used]] void LinkerSymbols() {
    asm(".globl InstallerStackSize\n\t.set InstallerStackSize, %c0\n\t"
        ".globl CaptureFileSize\n\t.set CaptureFileSize, %c1\n\t"
        ".globl PopUpDecideStackSize\n\t.set PopUpDecideStackSize, %c2\n\t"
        ".globl PspFileVariable\n\t.set PspFileVariable, %c3\n\t"
        ".globl PspEnd\n\t.set PspEnd, %c4"
        :
        : "i"(InstallerStackSize), "i"(sizeof(FileVar)), "i"(DecideStackSize), "i"(PspFcb1),
          "i"(PspSize));
}

}  // namespace
