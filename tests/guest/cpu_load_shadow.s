# Loads whose value is still in flight where compiled code has its own
# paths: the target of a loop branch whose slot loads, a store in a load's
# shadow that rewrites the code after it, a load from a device register,
# links, branches and register jumps right after a load, and loads and
# stores after a load that leave their fast path. The results
# at 0x80001000 are compared between the two execution modes.
    .set noreorder
    .set noat
    .text
start:
    li    $s0, 0x80001000
    li    $s1, 0x80002000
    li    $t0, 5
    sw    $t0, 0($s1)
    li    $t0, 9
    sw    $t0, 4($s1)

    # A loop whose branch slot loads the register its first word reads.
    li    $t1, 0                   # running sum
    li    $t2, 0                   # loaded value
    li    $t3, 4                   # passes
again:
    addu  $t1, $t1, $t2
    addiu $t3, $t3, -1
    bne   $t3, $zero, again
    lw    $t2, 0($s1)
    sw    $t1, 0($s0)              # 0: 0 + 0 + 5 + 5 (the target reads the old value)
    sw    $t2, 4($s0)              # 4: 5

    # A store in a load's shadow rewrites the word after it.
    la    $t4, patched
    li    $t5, 0x240c0033          # addiu t4, zero, 0x33
    li    $t6, 1
    lw    $t6, 4($s1)
    sw    $t5, 0($t4)
patched:
    addiu $t4, $zero, 1
    sw    $t4, 8($s0)              # 8: 0x33
    sw    $t6, 12($s0)             # 12: 9

    # A load from a device register, then a word that reads the old value.
    li    $a0, 0x1f801100
    li    $t7, 0x77
    lw    $t7, 0($a0)
    move  $t8, $t7
    sw    $t8, 16($s0)             # 16: 0x77
    sltu  $t9, $t7, $t8            # the count was read after the old value went
    sw    $zero, 20($s0)

    # A jal right after a load to ra: the link wins.
    li    $ra, 0
    lw    $ra, 0($s1)
    jal   linked
    nop
    sw    $v0, 24($s0)             # 24: the link address's low bits
    # A branch right after a load decides on the old value.
    li    $t0, 0
    lw    $t0, 0($s1)
    bne   $t0, $zero, wrong
    nop
    li    $t1, 0x55
    sw    $t1, 28($s0)             # 28: 0x55
    # A register jump right after a load goes where the old value points.
    la    $t2, landed
    lw    $t2, 0($s1)
    jr    $t2
    nop
wrong:
    li    $t1, 0xbad
    sw    $t1, 32($s0)
    .word 0x4c444444
landed:
    sw    $t2, 32($s0)             # 32: 5
    # A load to r0 after a load: the first still lands.
    li    $t3, 0
    lw    $t3, 4($s1)
    lw    $zero, 0($s1)
    sw    $t3, 36($s0)             # 36: 9
    # A load, then a load or store that takes its slow path: the first
    # lands once that access is done.
    lw    $t3, 4($s1)
    lw    $t4, 0($a0)
    addu  $t5, $t3, $zero
    sw    $t5, 40($s0)             # 40: 9
    lw    $t3, 0($s1)
    sw    $t3, 8($a0)              # the counter's target takes the old value, 9
    sw    $t3, 44($s0)             # 44: 5
    lw    $t3, 0($s1)
    lw    $t3, 8($a0)              # a later load to the same register wins
    nop
    sw    $t3, 48($s0)             # 48: the device's word
    # ... or a store beside the code on its page.
    la    $t4, beside
    li    $t3, 7
    lw    $t3, 0($s1)
    sw    $t3, 0($t4)
    lw    $t6, 0($t4)
    sw    $t3, 52($s0)             # 52: 5
    sw    $t6, 56($s0)             # 56: 7
    .word 0x4c444444
beside:
    .word 0

linked:
    andi  $v0, $ra, 0xff
    jr    $ra
    nop
