# R5900 integer results: each case stores one doubleword at the next slot
# of the table at 0x80001000; the test names them in the same order.
# march: r5900
        .set noreorder
        .set noat
        .set gp=64
        .text
        .globl _start
_start:
        lui     $s0, 0x8000
        ori     $s0, $s0, 0x1000        # result cursor
        li      $s7, 0xdeadbeef         # marker: a kept destination

        .macro PUT r
        sd      \r, 0($s0)
        addiu   $s0, $s0, 8
        .endm
        # 1 addiu 0x7fffffff + 1, sign-extended
        li      $t0, 0x7fffffff
        addiu   $t1, $t0, 1
        PUT $t1
        # 2 addi overflow keeps rt
        move    $t1, $s7
        addi    $t1, $t0, 1
        PUT $t1
        # 3 add overflow keeps rd
        li      $t2, 1
        move    $t1, $s7
        add     $t1, $t0, $t2
        PUT $t1
        # 4 sub 0 - 0x80000000 overflows
        lui     $t3, 0x8000
        move    $t1, $s7
        sub     $t1, $zero, $t3
        PUT $t1
        # 5 sub -1 - 0x80000000 = 0x7fffffff
        li      $t4, -1
        sub     $t1, $t4, $t3
        PUT $t1
        # 6 dadd overflow keeps rd (0x7fff...ffff + 1)
        li      $t5, -1
        dsrl    $t5, $t5, 1
        move    $t1, $s7
        dadd    $t1, $t5, $t2
        PUT $t1
        # 7 daddu wraps
        daddu   $t1, $t5, $t2
        PUT $t1
        # 8 dsub 0 - min64 overflows
        dsll    $t6, $t2, 63
        move    $t1, $s7
        dsub    $t1, $zero, $t6
        PUT $t1
        # 9 daddi overflow keeps rt
        move    $t1, $s7
        daddi   $t1, $t5, 1
        PUT $t1
        # 10 sltiu with -1
        sltiu   $t1, $t0, -1
        PUT $t1
        # 11 srl of 0x80000000 by 0 sign-extends
        srl     $t1, $t3, 0
        PUT $t1
        # 12 srl by 1
        srl     $t1, $t3, 1
        PUT $t1
        # 13 dsllv by 64 shifts by 0
        li      $t7, 64
        li      $t8, 0x1234
        dsllv   $t1, $t8, $t7
        PUT $t1
        # 14 dsll32 / dsra32
        dsll32  $t1, $t8, 4
        PUT $t1
        dsra32  $t1, $t6, 0
        PUT $t1
        # 16 divu 0xffffffff / 1
        divu    $zero, $t4, $t2
        mflo    $t1
        PUT $t1
        # 17 div by zero: LO = -1 for rs >= 0, HI = rs
        li      $t9, 7
        div     $zero, $t9, $zero
        mflo    $t1
        PUT $t1
        mfhi    $t1
        PUT $t1
        # 19 div of a negative by zero: LO = 1
        li      $t9, -7
        div     $zero, $t9, $zero
        mflo    $t1
        PUT $t1
        # 20 0x80000000 / -1: LO = 0x80000000, HI = 0
        div     $zero, $t3, $t4
        mflo    $t1
        PUT $t1
        mfhi    $t1
        PUT $t1
        # 22 divu by zero: LO all ones
        divu    $zero, $t9, $zero
        mflo    $t1
        PUT $t1
        # 23 madd 0x10000 * 0x10000 on LO = HI = 0
        mtlo    $zero
        mthi    $zero
        lui     $a0, 1
        madd    $t1, $a0, $a0
        PUT $t1
        mfhi    $t1
        PUT $t1
        # 25 three-operand mult: rd = LO
        li      $a1, -3
        mult    $t1, $a1, $t9
        PUT $t1
        # 26 mult1 into pipeline 1
        mult1   $t1, $a1, $a1
        mflo1   $t1
        PUT $t1
        # 27 multu of 0xffffffff squared: HI = 0xfffffffe sign-extended
        multu   $t4, $t4
        mfhi    $t1
        PUT $t1
        # 28 div1 by zero leaves the hardware values in LO1/HI1
        div1    $zero, $t9, $zero
        mfhi1   $t1
        PUT $t1
        # 29 lwl at +1 merges two bytes and sign-extends
        lui     $a2, 0x8000
        ori     $a2, $a2, 0x2000
        li      $a3, 0x89abcdef
        sw      $a3, 0($a2)
        li      $t1, 0x11223344
        lwl     $t1, 1($a2)
        PUT $t1
        # 30 lwr at 0 loads the whole word, sign-extended
        move    $t1, $zero
        lwr     $t1, 0($a2)
        PUT $t1
        # 31 ld / ldl / ldr
        li      $v0, 0x01234567
        sw      $v0, 8($a2)
        sw      $a3, 12($a2)
        ld      $t1, 8($a2)
        PUT $t1
        ldr     $t1, 11($a2)
        PUT $t1
        # 33 lq at +8 reads the aligned quadword
        lq      $v1, 8($a2)
        pcpyud  $t1, $v1, $zero
        PUT $v1
        PUT $t1
        # 35 bltzal not taken still links
        move    $ra, $zero
        bltzal  $t2, 1f
        nop
1:      la      $t1, 1b
        dsubu   $t1, $ra, $t1           # 0: linked to the label after the slot
        PUT $t1
        # 36 a likely branch not taken skips its delay slot
        li      $t1, 5
        beql    $zero, $t2, 2f
        li      $t1, 6
2:      PUT $t1
        # 37 bgezall taken runs its slot
        li      $t1, 5
        bgezall $t2, 3f
        li      $t1, 9
3:      PUT $t1
        # 38 a jump in a delay slot runs its own slot; the first target wins
        la      $v0, 5f
        la      $v1, 4f
        jr      $v1
        jr      $v0
        nop
4:      li      $t1, 1              # skipped
        b       6f
        nop
5:      li      $t1, 2
6:      PUT $t1
        # 39 jalr r31, r31 returns to after its own delay slot
        la      $ra, 7f
        li      $t1, 0
        .word   0x03e0f809          # jalr $ra, $ra
        li      $t1, 3
7:      PUT $t1
        # 40 movz / movn on 64-bit conditions
        dsll32  $v0, $t2, 0          # 1 << 32: nonzero only in the upper word
        li      $t1, 1
        movz    $t1, $t9, $v0
        PUT $t1
        movn    $t1, $t9, $v0
        PUT $t1
        # 42 sq / lq keep all 128 bits
        pcpyld  $v1, $t5, $t6
        sq      $v1, 32($a2)
        lq      $a0, 32($a2)
        pcpyud  $t1, $a0, $zero
        PUT $t1
        .word   0x4c444444
