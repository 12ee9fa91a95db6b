# The R5900's moves to and from VU0 in runs of plain code: lqc2 and sqc2
# (aligned, misaligned by a doubleword, into and from vf0), qmfc2 and
# qmtc2 (r0 and vf0 destinations), cfc2 and ctc2 on the 16-bit vi
# registers and 32-bit control registers, and the interlocked forms.
# Results go to the table at 0x80001000, 16 bytes a case; each case ends
# a block (the branch in PUT), so that almost all of them run compiled
# in the recompiler's slices.
# march: r5900
        .set noreorder
        .set noat
        .set gp=64
        .text
        .globl _start
_start:
        lui     $s0, 0x8000
        ori     $s0, $s0, 0x1000        # result cursor
        la      $t0, data
        lq      $s1, 48($t0)            # a 128-bit pattern for upper halves

        .macro PUT r
        sq      \r, 0($s0)
        b       1f
        addiu   $s0, $s0, 16
1:
        .endm

        # spend the first short slice before the cases
        li      $t9, 40
2:      bnez    $t9, 2b
        addiu   $t9, $t9, -1

        # lqc2 aligned, qmfc2 back, sqc2 to the table
        lqc2    $vf1, 0($t0)
        lqc2    $vf2, 16($t0)
        qmfc2   $t1, $vf1
        PUT     $t1
        sqc2    $vf2, 0($s0)
        addiu   $s0, $s0, 16
        # lqc2 and sqc2 at an address 8 bytes off a quadword
        lqc2    $vf3, 8($t0)
        qmfc2   $t1, $vf3
        PUT     $t1
        sqc2    $vf1, 8($s0)
        addiu   $s0, $s0, 32
        # through kseg1
        lui     $t2, 0xa000
        or      $t2, $t2, $t0
        lqc2    $vf4, 32($t2)
        qmfc2   $t1, $vf4
        PUT     $t1
        # vf0 is hard-wired: lqc2, qmtc2 into it change nothing
        lqc2    $vf0, 0($t0)
        qmtc2   $s1, $vf0
        qmfc2   $t1, $vf0
        PUT     $t1
        sqc2    $vf0, 0($s0)
        addiu   $s0, $s0, 16
        # qmfc2 into r0 writes nothing; qmtc2 then qmfc2 round trip
        qmfc2   $zero, $vf1
        PUT     $zero
        qmtc2   $s1, $vf5
        qmfc2   $t1, $vf5
        PUT     $t1
        # ctc2 into vi1 and vi15 keeps 16 bits; cfc2 writes only the low
        # doubleword of its register (t4 starts as the whole pattern)
        li      $t3, 0x8001fffe
        ctc2    $t3, $vi1
        por     $t4, $s1, $zero
        cfc2    $t4, $vi1
        PUT     $t4
        ctc2    $t3, $vi15
        por     $t4, $s1, $zero
        cfc2    $t4, $vi15
        PUT     $t4
        # vi0 stays 0; cfc2 into r0 writes nothing
        ctc2    $t3, $vi0
        por     $t4, $s1, $zero
        cfc2    $t4, $vi0
        PUT     $t4
        cfc2    $zero, $vi1
        PUT     $zero
        # a 32-bit control register (I) keeps every bit, sign-extended
        ctc2    $t3, $vi21
        por     $t4, $s1, $zero
        cfc2    $t4, $vi21
        PUT     $t4
        li      $t3, 0x3f800000
        ctc2    $t3, $vi21
        cfc2    $t4, $vi21
        PUT     $t4
        # the interlocked forms: qmtc2.i, qmfc2.i, ctc2.i, cfc2.i
        .word   0x48b10801              # qmtc2.i $s1, $vf1
        .word   0x48290801              # qmfc2.i $t1, $vf1
        PUT     $t1
        li      $t3, 0x12345
        .word   0x48cb1001              # ctc2.i $t3, $vi2
        .word   0x484c1001              # cfc2.i $t4, $vi2
        PUT     $t4
        .word   0x4c444444

        .align  4
data:
        .word   0x3f800000, 0x40000000, 0x40400000, 0x40800000
        .word   0x11111111, 0x22222222, 0x33333333, 0x44444444
        .word   0x55555555, 0x66666666, 0x77777777, 0x88888888
        .word   0x89abcdef, 0x01234567, 0xfedcba98, 0x76543210
