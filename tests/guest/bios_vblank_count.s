# A test BIOS that counts vertical blanks: it unmasks interrupt 0 on the
# interrupt controller, enables interrupts and waits in a loop; the
# exception handler (BEV vector) acknowledges each vertical blank and
# counts it in RAM.
#   0x80000100: vertical blanks counted
#   0x80000104: other interrupts seen (requests other than the blank)
#   0x80000108: 0x600d once the set-up is done
    .set noreorder
    .set noat
    .section .text.reset,"ax"
    lui   $t0, 0x8000
    sw    $zero, 0x100($t0)
    sw    $zero, 0x104($t0)
    lui   $s0, 0x1f80          # I/O base
    sw    $zero, 0x1070($s0)   # acknowledge everything
    li    $t1, 1
    sw    $t1, 0x1074($s0)     # I_MASK: vertical blank only
    lui   $t1, 0x0040          # BEV stays set: exceptions go to 0xbfc00180
    ori   $t1, $t1, 0x0401     # IM2 and IEc
    mtc0  $t1, $12
    li    $t1, 0x600d
    sw    $t1, 0x108($t0)
idle:
    b     idle
    nop

    .section .text.vector,"ax"
    lui   $k0, 0x1f80
    lw    $k1, 0x1070($k0)     # I_STAT
    nop
    andi  $k1, $k1, 1
    beqz  $k1, other
    nop
    li    $k1, 0xfffffffe
    sw    $k1, 0x1070($k0)     # acknowledge the blank
    lui   $k0, 0x8000
    lw    $k1, 0x100($k0)
    nop
    addiu $k1, $k1, 1
    b     leave
    sw    $k1, 0x100($k0)
other:
    sw    $zero, 0x1070($k0)   # acknowledge whatever it was
    lui   $k0, 0x8000
    lw    $k1, 0x104($k0)
    nop
    addiu $k1, $k1, 1
    sw    $k1, 0x104($k0)
leave:
    mfc0  $k0, $14             # EPC
    nop
    jr    $k0
    rfe
