# The multimedia lanes, the 32-bit multiplies of both pipelines and the
# FPU's register moves, loads and stores over values at the lanes' edges:
# each result goes to the next quadword of the table at 0x80001000, with
# the destination also one of the sources and r0 (which must stay zero).
# march: r5900
        .set noreorder
        .set noat
        .set gp=64
        .text
        .globl _start
_start:
        lui     $16, 0x8000
        ori     $16, $16, 0x1000        # result cursor
        lui     $2, %hi(seeds)
        addiu   $2, $2, %lo(seeds)
        lq      $8, 0($2)
        lq      $9, 16($2)
        lq      $10, 32($2)
        lq      $11, 48($2)

        .macro PUT r
        sq      \r, 0($16)
        addiu   $16, $16, 16
        .endm

        # rd = rs op rt: distinct registers, rd as rs, rd as rt, rd as r0
        .macro THREE op
        \op     $12, $8, $9
        PUT     $12
        \op     $12, $10, $11
        PUT     $12
        \op     $12, $11, $8
        PUT     $12
        por     $13, $9, $0
        \op     $13, $13, $10
        PUT     $13
        por     $14, $10, $0
        \op     $14, $11, $14
        PUT     $14
        \op     $0, $8, $9
        PUT     $0
        .endm
        .irp op, paddw, psubw, pextlw, pextuw, pcpyld, pcpyud, pand, por, pxor, pnor
        THREE   \op
        .endr

        .macro SHIFT op, sa
        \op     $12, $10, \sa
        PUT     $12
        por     $13, $11, $0
        \op     $13, $13, \sa
        PUT     $13
        .endm
        .irp op, psllh, psrlh
        .irp sa, 0, 1, 9, 15
        SHIFT   \op, \sa
        .endr
        .endr
        .irp op, psllw, psrlw, psraw
        .irp sa, 0, 1, 17, 31
        SHIFT   \op, \sa
        .endr
        .endr

        # Products: rd, then both halves of each pipeline's LO and HI.
        .macro PRODUCT op, rd, rs, rt
        \op     \rd, \rs, \rt
        PUT     \rd
        mflo    $13
        mfhi    $14
        PUT     $13
        PUT     $14
        mflo1   $13
        mfhi1   $14
        PUT     $13
        PUT     $14
        .endm
        .irp op, mult, multu, mult1, multu1
        PRODUCT \op, $12, $8, $9
        PRODUCT \op, $12, $10, $11
        por     $12, $11, $0
        PRODUCT \op, $12, $12, $11
        PRODUCT \op, $0, $8, $10
        .endr

        # The FPU's moves: the word alone, sign-extended back.
        .set    hardfloat
        .irp r, 8, 9, 10, 11
        mtc1    $\r, $f3
        por     $12, $11, $0
        mfc1    $12, $f3
        PUT     $12
        .endr
        mfc1    $0, $f3
        PUT     $0
        # The FPU's word loads and stores, into f0 as well.
        swc1    $f3, 4($16)
        lwc1    $f0, 4($16)
        mfc1    $12, $f0
        addiu   $16, $16, 16
        PUT     $12
        .word   0x4c444444

        .data
        .align  4
seeds:  .word   0x7fffffff, 0x80000000, 0xffffffff, 0x00000001
        .word   0x00000001, 0x7fffffff, 0x80000001, 0xfffffffe
        .word   0x8000ffff, 0x7fff0001, 0x12345678, 0xfedcba98
        .word   0xffff8000, 0x00017fff, 0x9abcdef0, 0x0f0f0f0f
