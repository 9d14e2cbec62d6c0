// SPDX-License-Identifier: GPL-3.0-or-later
// The console's start-up interrupt handlers.  They run inside whatever DOS or
// the BIOS was doing, with unknown DS, so they reach their notes through CS
// (CS = DS in our single-segment model) and change no register they do not own.
    .code16
    // Linked last (machine/pc.h: TVR_LINKED_LAST): the console installs them
    // at start-up and puts the old ones back when the program ends.
    .section .text_last.startup_handlers, "ax"
    .globl tvr_int1b, tvr_int23, tvr_int24
    .globl tvr_break_seen, tvr_crit_seen, tvr_crit_code

// INT 1Bh, Ctrl+Break from the BIOS keyboard handler: note it; the console
// acts on it at its next key read or output.  The BIOS has also set bit 7 of
// 40:71, which some DOS kernels (FreeDOS) take as a break of their own at a
// later DOS call, ending the program with their code 3: the break is ours
// alone, so the bit goes.
tvr_int1b:
    movb    $1, %cs:tvr_break_seen
    pushw   %ds
    pushw   $0x40
    popw    %ds
    andb    $0x7F, 0x71
    popw    %ds
    iretw

// INT 23h, Ctrl+C seen by DOS: ignore it, DOS carries on with the function.
tvr_int23:
    iretw

// INT 24h, DOS critical error: note the code (low byte of DI) and fail the
// call where DOS allows a fail (AH bit 3).  Where it does not, DOS would turn
// the fail into an abort and end the program with its Ctrl+Break vector still
// pointing into it: the error is ignored instead, and the note makes the
// console report the call as failed all the same.
tvr_int24:
    pushw   %ax
    movw    %di, %ax
    movb    %al, %cs:tvr_crit_code
    movb    $1, %cs:tvr_crit_seen
    popw    %ax
    testb   $0x08, %ah
    movb    $3, %al
    jnz     1f
    movb    $0, %al
1:  iretw

    .data
tvr_break_seen: .byte 0
tvr_crit_seen:  .byte 0
tvr_crit_code:  .byte 0
    .byte 0

    .section .note.GNU-stack, "", @progbits
