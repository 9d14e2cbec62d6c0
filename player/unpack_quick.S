// SPDX-License-Identifier: GPL-3.0-or-later
// The packed player's quick loop (DOS build only): the sequences of a
// stream that need no care, one after the other, in a few instructions
// each (player/unpack.cpp has the whole decoder and calls this first).
//   void UnpackQuick(QuickState* s /* eax */)   -mregparm=3
// A sequence is done here when it starts before s->limit (the refill mark,
// or the end of what was read), its literals end by s->limit, and every
// check holds: its literals and match fit in the output, its offset
// reaches no further back than s->outStart, its codes end by s->inEnd.
// Anything else (a run of literals beyond the mark, a damaged code, the
// end of the output) ends the loop with s at the start of that sequence,
// for the C++ decoder to take it with its own checks; bytes copied for a
// sequence left so are copied again there.  Counts are read as there: 15
// or 17 plus the bytes that follow while each is 255, stopping at FF00h.  Literals go from DS:SI to ES:DI (the input buffer into the
// output segment), matches within ES.  C++ assumes DS = ES = SS and a clear
// direction flag on return; ES is put back.
    .code16gcc
    .text
    .globl UnpackQuick

// QuickState (player/unpack.cpp), near, in the program's segment.
    .set IN, 0          // next token (near address)
    .set LIMIT, 2       // a sequence starting here or later is left to C++
    .set INEND, 4       // end of the bytes read
    .set OUT, 6         // output offset
    .set OUTEND, 8
    .set OUTSTART, 10
    .set OFFSET, 12     // the previous match's offset
    .set SEG, 14        // output segment

UnpackQuick:
    pushal
    pushw   %es
    movw    %ax, %bp
    movw    SEG(%bp), %es
    movw    IN(%bp), %si
    movw    OUT(%bp), %di
    movw    OFFSET(%bp), %dx
next:
    // Everything before here is done.
    movw    %si, IN(%bp)
    movw    %di, OUT(%bp)
    movw    %dx, OFFSET(%bp)
    cmpw    OUTEND(%bp), %di
    je      done
    cmpw    LIMIT(%bp), %si
    jae     done
    lodsb                           // token
    movb    %al, %bl
    shrb    $4, %al
    jz      match
    movzbw  %al, %cx
    cmpb    $15, %al
    jne     1f
    call    count                   // a longer run of literals
1:
    movw    OUTEND(%bp), %ax
    subw    %di, %ax
    cmpw    %ax, %cx
    ja      done                    // past the end of the output
    movw    LIMIT(%bp), %ax
    subw    %si, %ax
    jb      done
    cmpw    %ax, %cx
    ja      done                    // beyond the refill mark
    rep movsb
    cmpw    INEND(%bp), %si
    ja      done                    // past what was read
    cmpw    OUTEND(%bp), %di
    je      next                    // the stream ends after its literals
match:
    lodsb                           // offset: 0 the previous one, 1..127, or two bytes
    testb   %al, %al
    jz      length
    js      far
    movzbw  %al, %dx
    jmp     length
far:
    movb    %al, %ah
    lodsb
    subw    $0x7F80, %ax            // (first - 128) * 256 + second + 128
    movw    %ax, %dx
length:
    andw    $15, %bx
    leaw    2(%bx), %cx
    cmpb    $15, %bl
    jne     1f
    call    count                   // a longer match
1:
    cmpw    INEND(%bp), %si
    ja      done
    testw   %dx, %dx
    jz      done                    // no previous offset
    movw    %di, %ax
    subw    OUTSTART(%bp), %ax
    cmpw    %ax, %dx
    ja      done                    // before the start of the output
    movw    OUTEND(%bp), %ax
    subw    %di, %ax
    cmpw    %ax, %cx
    ja      done                    // past the end of the output
    movw    %si, %ax
    movw    %di, %si
    subw    %dx, %si
    rep movsb %es:(%si), %es:(%di)
    movw    %ax, %si
    jmp     next
done:
    popw    %es
    popal
    ret

// CX plus the bytes at DS:SI while each is 255 and CX is below FF00h.
count:
    xorw    %ax, %ax
1:
    lodsb
    addw    %ax, %cx
    cmpb    $255, %al
    jne     2f
    cmpw    $0xFF00, %cx
    jb      1b
2:
    ret

    .section .note.GNU-stack, "", @progbits
