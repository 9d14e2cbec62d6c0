// SPDX-License-Identifier: GPL-3.0-or-later
// The glove box: INT n with a register set (machine/pc.h, struct Regs).
//   void tvr_intcall(uint8_t n /* eax */, Regs* r /* edx */)   -mregparm=3
// Saves everything, patches the interrupt number into the INT instruction,
// loads the set, calls, stores the set back, and restores what C++ assumes
// (DS = ES = SS, clear direction flag).  DS and ES are loaded as the set
// gives them.  The set is addressed through EBP, so SS-relative throughout.
// Field offsets: machine/pc.h asserts them beside struct Regs.
    .code16gcc
    .text
    .globl tvr_intcall
tvr_intcall:
    pushal
    pushw   %ds
    pushw   %es
    pushw   %fs
    pushw   %gs
    movb    %al, 1f+1               // CD nn: patch nn
    jmp     2f                      // flush the prefetch queue after the patch
2:
    movl    %edx, %ebp
    pushl   %ebp                    // the set's address, for the way back
    movw    26(%ebp), %es
    movw    24(%ebp), %ds
    movl    0(%ebp), %eax
    movl    4(%ebp), %ebx
    movl    8(%ebp), %ecx
    movl    12(%ebp), %edx
    movl    16(%ebp), %esi
    movl    20(%ebp), %edi
1:  int     $0
    pushfw
    pushl   %ebp
    movl    6(%esp), %ebp           // the set (SS-relative, SS is our segment)
    movl    %eax, 0(%ebp)
    movl    %ebx, 4(%ebp)
    movl    %ecx, 8(%ebp)
    movl    %edx, 12(%ebp)
    movl    %esi, 16(%ebp)
    movl    %edi, 20(%ebp)
    movw    %ds, 24(%ebp)
    movw    %es, 26(%ebp)
    movw    4(%esp), %ax
    movw    %ax, 28(%ebp)
    addl    $10, %esp
    popw    %gs
    popw    %fs
    popw    %es
    popw    %ds
    popal
    cld
    retl

    .section .note.GNU-stack, "", @progbits
