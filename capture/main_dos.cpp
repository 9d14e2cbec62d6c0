// SPDX-License-Identifier: GPL-3.0-or-later
// DOS entry of TVR_CAP: tells the kernel where its stubs (kernel.S) and its
// stacks (buffers_over_installer.ld) lie, then runs the installer on a stack
// of its own.
#include "capture/installer.h"
#include "capture/popup.h"
#include "common/console.h"

extern "C" {
void cap_int09();
void cap_int13();
void cap_int1c();
void cap_int28();
void cap_int08();
void cap_int10();
void cap_int21();
void cap_break();
void cap_crit();
}

extern "C" uint8_t __popup_stack_top[], __resident_end[];  // buffers_over_installer.ld

static uint16_t Offset(const void* p) { return (uint16_t)(uint32_t)p; }

// The installer, on its own stack beyond the load block.
extern "C" TVR_LINKED_LAST [[gnu::used]] void DosInstall() { RunProgram(CaptureMain); }

// Linked last with the installer (capture/buffers_over_installer.ld): it never
// runs again.  It starts on the decisions' stack at the end of the load
// block, which is free until the first vector is hooked, and takes only what
// one DOS call needs of it:
// the installer's own stack lies beyond the load block, in memory that the
// block is grown by (INT 21h AH=4Ah, ES = the PSP) and that going resident
// gives back, since it keeps only the resident part of the load block
// (InstallPopUp); PSP:02 is put back as DOS gave it in case the resize moved
// it.  Without that much
// free memory right after the block the utility is not installed: it says
// so and ends with exit code 0, as start.S does below a 386.
extern "C" TVR_LINKED_LAST void DosMain() {
    SetResidentEntries(ResidentEntries{
        {Offset((const void*)cap_int09), Offset((const void*)cap_int13), Offset((const void*)cap_int1c),
         Offset((const void*)cap_int28), Offset((const void*)cap_int10), Offset((const void*)cap_int21),
         Offset((const void*)cap_int08)},
        Offset((const void*)cap_break), Offset((const void*)cap_crit),
        Offset(__popup_stack_top), Offset(__resident_end)});
    asm volatile(
        "pushw  %%ds:2\n\t"
        "movw   $0x4A00, %%ax\n\t"
        "movw   $__installer_block_paras, %%bx\n\t"
        "int    $0x21\n\t"
        "popw   %%ds:2\n\t"
        "jc     1f\n\t"
        "movl   $__installer_stack_top, %%esp\n\t"
        "calll  DosInstall\n"
        "1:\n\t"
        "movw   $cap_no_room, %%dx\n\t"
        "movb   $0x09, %%ah\n\t"      // INT 21h AH=09h: write a $-ended string
        "int    $0x21\n\t"
        "movw   $0x4C00, %%ax\n\t"    // INT 21h AH=4Ch: end, exit code 0 as below a 386
        "int    $0x21\n\t"
        ".pushsection .rodata_last, \"a\"\n"
        "cap_no_room:\n\t"
        ".ascii \"Not Enough Memory\\r\\n$\"\n\t"
        ".popsection"
        :
        :
        : "memory");
    for (;;) {
    }
}
