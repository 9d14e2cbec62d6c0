// SPDX-License-Identifier: GPL-3.0-or-later
// The resident kernel's interrupt entries: INT 09h, 13h, 1Ch and 28h, and the
// Ctrl-C/Ctrl-Break and critical-error handlers of a pop-up.
//
// They run inside whatever program is in the foreground, with its SS:ESP and
// unknown DS, so they reach the kernel state (cap_kernel, popup.h) through CS
// (CS = DS = SS = the utility's segment).  The counting stays here as single
// instructions; the decisions are C++ (popup.cpp) called by DECIDE with
// interrupts disabled on a small stack of the utility's own, and a pop-up runs
// on the utility's stack with interrupts enabled (run_popup).  Every register
// of the interrupted code is saved with 32-bit pushes, since -m16 code uses the
// upper halves.  C++ functions are called with calll (-m16 returns with retl),
// arguments in EAX (-mregparm=3).
    .code16
    .text
    .globl cap_int09, cap_int13, cap_int1c, cap_int28, cap_int08, cap_int10, cap_int21, cap_break, cap_crit

    // Offsets into cap_kernel, asserted in popup.cpp.
    K_SCAN      = cap_kernel + 2
    K_ACTIVE    = cap_kernel + 3
    K_DISKBUSY  = cap_kernel + 4
    K_PENDING   = cap_kernel + 5
    K_AGE       = cap_kernel + 6
    K_OLD09     = cap_kernel + 8
    K_OLD13     = cap_kernel + 12
    K_OLD1C     = cap_kernel + 16
    K_OLD28     = cap_kernel + 20
    K_OLD10     = cap_kernel + 24
    K_OLD21     = cap_kernel + 28
    K_OLD08     = cap_kernel + 32
    K_POPSTACK  = cap_kernel + 36
    K_DECSTACK  = cap_kernel + 44
    K_VIDBUSY   = cap_kernel + 60

    // Words at the top of the interrupted stack that a pop-up keeps aside.
    SAVE_WORDS  = 64

// Calls the decision \fn (argument, if any, in EAX; the interrupted SS in
// EDX) on the decision stack and returns with every register as it was and
// ZF clear when a pop-up is to run.  Interrupts are disabled throughout, so
// decisions never nest.
.macro DECIDE fn
    movl    $\fn, %cs:dec_fn
    call    decide
.endm

// The safe moment of a tick, a DOS return and the outermost disk return:
// with a request pending, asks cap_on_tick (interrupts off) and runs the
// pop-up when it says so.  Ends at the caller's next forward label 1.
.macro POP_UP_IF_SAFE
    cmpb    $0, %cs:K_PENDING
    je      1f
    cli
    DECIDE  cap_on_tick
    jz      1f
    call    run_popup
.endm

decide:
    movl    %esp, %cs:dec_esp
    movw    %ss, %cs:dec_ss
    lssl    %cs:K_DECSTACK, %esp
    pushal
    pushw   %ds
    pushw   %es
    pushw   %fs
    pushw   %gs
    movw    %cs, %bx
    movw    %bx, %ds
    movw    %bx, %es
    cld
    movzwl  dec_ss, %edx
    calll   *dec_fn
    movb    %al, dec_result
    popw    %gs
    popw    %fs
    popw    %es
    popw    %ds
    popal
    lssl    %cs:dec_esp, %esp
    cmpb    $0, %cs:dec_result
    ret

// INT 09h: the BIOS handles the key first; then, interrupts disabled, the
// hot-key test, and a pop-up at once or a pending request.
cap_int09:
    sti
    pushl   %eax
    inb     $0x60, %al              // the scan code, left on the port
    pushfw
    lcallw  *%cs:K_OLD09
    cli
    cmpb    %cs:K_SCAN, %al         // the common case costs one compare
    jne     1f
    movzbl  %al, %eax
    DECIDE  cap_on_key
    jz      1f
    call    run_popup
1:  popl    %eax
    iretw

// INT 13h: counts the calls in progress; the return of the outermost one is
// a safe moment when DOS is not busy.  Returns the BIOS's registers and flags.
cap_int13:
    incb    %cs:K_DISKBUSY
    pushfw
    lcallw  *%cs:K_OLD13
    pushfw                          // the flags the BIOS returned
    decb    %cs:K_DISKBUSY
    jnz     1f
    POP_UP_IF_SAFE
1:  popfw
    lretw   $2                      // the caller's own flags are dropped

// INT 1Ch: ages a pending request, one increment per tick.
cap_int1c:
    incw    %cs:K_AGE
    ljmpw   *%cs:K_OLD1C

// INT 28h: DOS waits for console input; a safe moment when no disk call runs
// and DOS is not inside a critical error (cap_on_idle).
cap_int28:
    pushfw
    lcallw  *%cs:K_OLD28
    cli
    cmpb    $0, %cs:K_PENDING
    je      1f
    cmpb    $0, %cs:K_DISKBUSY
    jne     1f
    DECIDE  cap_on_idle
    jz      1f
    call    run_popup
1:  iretw

// INT 08h: the handler before (the BIOS's, which counts the tick, raises
// INT 1Ch and ends the interrupt at the 8259) first; then a safe moment when
// a request waits and nothing is half way (cap_on_tick).  A pop-up from here
// runs with interrupts enabled and the tick ended, so the clock goes on
// counting meanwhile.
cap_int08:
    pushfw
    lcallw  *%cs:K_OLD08
    POP_UP_IF_SAFE
1:  iretw

// INT 21h: DOS with the caller's flags (so that it returns with the caller's
// interrupt flag); when the call has returned, the same safe moment as a
// tick's (cap_on_tick: DOS out of every call, nothing else half way).
// Returns DOS's registers and flags; BP, which DOS keeps, is the caller's.
cap_int21:
    pushw   %bp
    movw    %sp, %bp
    pushw   6(%bp)                  // the caller's flags, for DOS's IRET
    movw    (%bp), %bp
    lcallw  *%cs:K_OLD21
    pushfw                          // the flags DOS returned
    POP_UP_IF_SAFE
1:  popfw
    popw    %bp
    lretw   $2                      // the caller's own flags are dropped

// INT 10h: counts the video BIOS calls in progress, which a pop-up from the
// tick must not come into.  The caller gets its own flags back: the video
// BIOS's functions return their results in registers.
cap_int10:
    incb    %cs:K_VIDBUSY
    pushfw
    lcallw  *%cs:K_OLD10
    decb    %cs:K_VIDBUSY
    iretw

// INT 23h and 1Bh during a pop-up: the break is ignored.
cap_break:
    iretw

// INT 24h during a pop-up: AL = the answer cap_on_critical_error gives for
// AX (fail the DOS call, or ignore the error where DOS allows no fail), every
// other register and the flags as DOS gave them.
cap_crit:
    cli
    DECIDE  cap_on_critical_error
    movb    %cs:dec_result, %al
    iretw

// The pop-up, entered with interrupts disabled and popUpActive set: moves to
// the pop-up stack, keeps the top SAVE_WORDS words of the interrupted stack,
// runs cap_popup_body with interrupts enabled, and puts everything back.
run_popup:
    movl    %esp, %cs:int_esp
    movw    %ss, %cs:int_ss
    lssl    %cs:K_POPSTACK, %esp
    sti
    pushal
    pushw   %ds
    pushw   %es
    pushw   %fs
    pushw   %gs
    subl    $SAVE_WORDS*2, %esp
    movw    %cs, %ax
    movw    %ax, %es
    movw    %sp, %di
    movw    %cs:int_esp, %si
    movw    %cs:int_ss, %ds
    movw    $SAVE_WORDS, %cx
    cld
    rep movsw
    movw    %ax, %ds
    calll   cap_popup_body
    movw    %sp, %si
    movw    int_esp, %di
    movw    int_ss, %es
    movw    $SAVE_WORDS, %cx
    cld
    rep movsw
    addl    $SAVE_WORDS*2, %esp
    popw    %gs
    popw    %fs
    popw    %es
    popw    %ds
    popal
    cli
    lssl    %cs:int_esp, %esp
    movb    $0, %cs:K_ACTIVE
    sti
    ret

    .data
    .balign 4
dec_fn:     .long 0                 // the decision DECIDE calls
dec_esp:    .long 0                 // the stack a decision came from (m16:32)
dec_ss:     .word 0
dec_result: .byte 0
    .byte 0
int_esp:    .long 0                 // InterruptedStack (m16:32)
int_ss:     .word 0
    .word 0

    .section .note.GNU-stack, "", @progbits
