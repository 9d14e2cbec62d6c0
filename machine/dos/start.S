// Program entry: one segment, CS = DS = ES = SS = the PSP (see dos.ld).
// Sets up what the C++ code assumes (DS = ES = SS, a zero upper half of ESP,
// a clear direction flag, zeroed bss) and calls DosMain, which never returns.
    .code16gcc
    .section .text.start, "ax"
    .globl _start
_start:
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

    .section .note.GNU-stack, "", @progbits
