// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry: one segment, CS = DS = ES = SS = the PSP (see dos.ld).
// First makes sure the processor is a 386 or later, in 8086 code only: the
// rest of the program is 386 code (-m16), which an 8086, 8088, 80186 or 80286
// would not run, so below a 386 the program writes one line and ends with
// exit code 0.  Then sets up what the C++ code assumes (DS = ES = SS, a zero
// upper half of ESP, a clear direction flag, zeroed bss) and calls DosMain,
// which never returns.
    .code16
    // Linked last (machine/pc.h: TVR_LINKED_LAST); the MZ header points here.
    .section .text_last.start, "ax"
    .globl _start
_start:
    // FLAGS bits 12-15 (IOPL and NT, reserved before the 286): an 8086, 8088
    // or 80186 always reads them set, a 286 in real mode always clear; a 386
    // can change them.  The flags DOS started us with are put back after.
    pushfw
    pushfw
    popw    %ax
    andb    $0x0F, %ah              // try to clear them
    pushw   %ax
    popfw
    pushfw
    popw    %ax
    cmpb    $0xF0, %ah
    jae     1f                      // still all set: 8086, 8088, 80186
    orb     $0xF0, %ah              // try to set them
    pushw   %ax
    popfw
    pushfw
    popw    %ax
    testb   $0xF0, %ah
    jnz     2f                      // some set: a 386 or later
1:  popfw
    movw    $cpu_message, %dx       // DS = CS = the PSP as DOS starts us
    movb    $0x09, %ah              // INT 21h AH=09h: write a $-ended string
    int     $0x21
    movw    $0x4C00, %ax            // INT 21h AH=4Ch: end with exit code 0
    int     $0x21
2:  popfw

    // From here on a 386 or later.
    .code16gcc
    cli
    movw    %cs, %ax
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %ss
    movl    $__stack_top, %esp
    sti
    cld
    movw    $__bss_start, %di
    movw    $__bss_end, %cx
    subw    %di, %cx
    xorb    %al, %al
    rep stosb
    xorl    %ebp, %ebp
    calll   DosMain
    movw    $0x4C00, %ax                // not reached
    int     $0x21

cpu_message:
    .ascii  "This Program Requires an 80386 or Later Processor\r\n$"

    .section .note.GNU-stack, "", @progbits
