# A loop mixing 64-bit integer work, quadword loads and stores, multimedia
# lanes and branches, for the R5900 interpreter benchmark. It never ends;
# the benchmark runs it in slices.
# march: r5900
        .set noreorder
        .set gp=64
        .text
start:
        lui     $s0, 0x8010
        li      $s1, 0
        li      $s2, 0x12345
outer:
        li      $t0, 64
        move    $t1, $s0
inner:
        lq      $t2, 0($t1)
        daddu   $t3, $t2, $s2
        paddw   $t4, $t2, $t3
        pextlw  $t5, $t4, $t2
        psllh   $t6, $t5, 3
        pxor    $t6, $t6, $t4
        dsll32  $t7, $t3, 3
        xor     $t7, $t7, $t0
        mult1   $t8, $t7, $t0
        sq      $t6, 0($t1)
        andi    $t9, $t8, 0xff
        sltu    $t9, $t9, $t0
        beq     $t9, $zero, 1f
        daddiu  $s1, $s1, 1
        dsubu   $s1, $s1, $t9
1:      lbu     $t8, 1($t1)
        daddu   $s2, $s2, $t8
        addiu   $t0, $t0, -1
        bne     $t0, $zero, inner
        addiu   $t1, $t1, 16
        b       outer
        nop
