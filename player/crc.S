// SPDX-License-Identifier: GPL-3.0-or-later
// The packed player's CRC-32 (DOS build; the host build's is player/crc.cpp):
// the reflected code of polynomial EDB88320h, 8 bytes a turn through eight
// tables of 256 double words (8 KB in the program's segment), which
// CrcTables builds in about 15,000 instructions.  The caller starts from
// FFFFFFFFh and inverts the result, as every CRC-32 reader does.
//   void CrcTables(void)
//   uint32_t CrcUpdate(uint32_t crc /* eax */, uint32_t at /* edx: seg << 16 | off */, uint16_t n /* cx */)
// -mregparm=3; C++ assumes DS = ES = SS and a clear direction flag on return.
    .code16gcc
    .text
    .globl CrcTables, CrcUpdate

    .set POLY, 0xEDB88320

// Table k gives the CRC of a byte followed by k zero bytes: table 0 by
// halving (the entry of i ^ j is that of i xor that of j), table k from
// table k - 1: (e >> 8) ^ table0[e & 255].
CrcTables:
    pushal
    movl    $POLY, %eax
    movw    $128 * 4, %bx           // i, in bytes
    movl    $0, crcTable
1:
    xorw    %si, %si                // j
2:
    movl    crcTable(%si), %edx
    xorl    %eax, %edx
    movl    %edx, crcTable(%bx, %si)
    addw    %bx, %si
    addw    %bx, %si
    cmpw    $1024, %si
    jb      2b
    shrl    $1, %eax
    jnc     3f
    xorl    $POLY, %eax
3:
    shrw    $1, %bx
    cmpw    $2, %bx
    ja      1b
    movw    $1024, %si
4:
    movl    crcTable - 1024(%si), %eax
    movzbl  %al, %ebx
    shrl    $8, %eax
    xorl    crcTable(, %ebx, 4), %eax
    movl    %eax, crcTable(%si)
    addw    $4, %si
    cmpw    $8192, %si
    jb      4b
    popal
    ret

CrcUpdate:
    pushl   %ebx
    pushl   %esi
    pushl   %edi
    pushw   %fs
    movw    %dx, %si
    shrl    $16, %edx
    movw    %dx, %fs
    movw    %cx, %di
    shrw    $3, %cx
    jz      2f
1:
    movl    %fs:(%si), %edx
    xorl    %eax, %edx
    movzbl  %dl, %ebx
    movl    crcTable + 7 * 1024(, %ebx, 4), %eax
    movzbl  %dh, %ebx
    xorl    crcTable + 6 * 1024(, %ebx, 4), %eax
    shrl    $16, %edx
    movzbl  %dl, %ebx
    xorl    crcTable + 5 * 1024(, %ebx, 4), %eax
    movzbl  %dh, %ebx
    xorl    crcTable + 4 * 1024(, %ebx, 4), %eax
    movl    %fs:4(%si), %edx
    movzbl  %dl, %ebx
    xorl    crcTable + 3 * 1024(, %ebx, 4), %eax
    movzbl  %dh, %ebx
    xorl    crcTable + 2 * 1024(, %ebx, 4), %eax
    shrl    $16, %edx
    movzbl  %dl, %ebx
    xorl    crcTable + 1024(, %ebx, 4), %eax
    movzbl  %dh, %ebx
    xorl    crcTable(, %ebx, 4), %eax
    addw    $8, %si
    decw    %cx
    jnz     1b
2:
    andw    $7, %di
    jz      4f
3:
    movzbl  %fs:(%si), %ebx
    incw    %si
    xorb    %al, %bl
    shrl    $8, %eax
    xorl    crcTable(, %ebx, 4), %eax
    decw    %di
    jnz     3b
4:
    popw    %fs
    popl    %edi
    popl    %esi
    popl    %ebx
    ret

    .bss
    .balign 4
crcTable:
    .space  8192

    .section .note.GNU-stack, "", @progbits
