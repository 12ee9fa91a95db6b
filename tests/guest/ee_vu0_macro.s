# VU0 as the R5900's coprocessor 2: moves, macro instructions, BC2 and
# micro programs started with vcallms / vcallmsr (the test puts them into
# VU0's micro memory and runs VU0 between the R5900's slices). Each case
# stores one 16-byte slot of the table at 0x80001000; the test names them
# in the same order.
# march: r5900
        .set noreorder
        .set noat
        .set gp=64
        .text
        .globl _start
_start:
        lui     $s0, 0x8000
        ori     $s0, $s0, 0x1000        # result cursor

        .macro PUTQ r
        sq      \r, 0($s0)
        addiu   $s0, $s0, 16
        .endm
        .macro PUTD r
        sd      \r, 0($s0)
        addiu   $s0, $s0, 16
        .endm

        la      $t0, vectors
        # 1 lqc2, vadd, qmfc2: (1,2,3,4) + (5,6,7,8)
        lqc2    $vf1, 0($t0)
        lqc2    $vf2, 16($t0)
        vadd.xyzw $vf3, $vf1, $vf2
        qmfc2   $t1, $vf3
        PUTQ    $t1
        # 2 sqc2 of the same register
        sqc2    $vf3, 0($s0)
        addiu   $s0, $s0, 16
        # 3 vf0 stays (0, 0, 0, 1)
        lq      $t2, 0($t0)
        qmtc2   $t2, $vf0
        qmfc2   $t3, $vf0
        PUTQ    $t3
        # 4 ctc2 / cfc2 of vi1 keep 16 bits
        li      $t4, 0x12345
        ctc2    $t4, $vi1
        cfc2    $t5, $vi1
        PUTD    $t5
        # 5 vi0 stays 0
        ctc2    $t4, $vi0
        cfc2    $t5, $vi0
        PUTD    $t5
        # 6 cfc2 sign-extends a 32-bit control register (I)
        li      $t4, 0xbf800000
        ctc2    $t4, $vi21
        cfc2    $t5, $vi21
        PUTD    $t5
        # 7 vmuli by I = -1
        vmuli.xyzw $vf4, $vf1, $I
        qmfc2   $t1, $vf4
        PUTQ    $t1
        # 8 vdiv 5 / 2, vwaitq, Q read back
        vdiv    $Q, $vf2x, $vf1y
        vwaitq
        cfc2    $t5, $vi22
        PUTD    $t5
        # 9 BC2 while VU0 is stopped: bc2t falls through, bc2f is taken
        li      $t6, 0
        bc2t    1f
        nop
        ori     $t6, $t6, 1
        bc2f    1f
        nop
        ori     $t6, $t6, 2
1:      PUTD    $t6
        # 10 vcallms 0x100; wait on bc2t, counting the polls
        li      $t7, 0
        vcallms 0x100
2:      bc2t    2b
        addiu   $t7, $t7, 1
        PUTD    $t7
        # 11 the micro program's vf6 = vf1 * vf2
        qmfc2   $t1, $vf6
        PUTQ    $t1
        # 12 its vi2 = vi1 + 1
        cfc2    $t5, $vi2
        PUTD    $t5
        # 13 its store into data memory, quadword 4, read by the R5900
        lui     $t8, 0xb100
        lq      $t1, 0x4040($t8)
        PUTQ    $t1
        # 14 vcallmsr from cmsar0 = 0x40 (byte 0x200)
        li      $t4, 0x40
        ctc2    $t4, $vi27
        vcallmsr $vi27
3:      bc2t    3b
        nop
        cfc2    $t5, $vi3
        PUTD    $t5
        .word   0x4c444444

        .align  4
vectors:
        .float  1.0, 2.0, 3.0, 4.0
        .float  5.0, 6.0, 7.0, 8.0
