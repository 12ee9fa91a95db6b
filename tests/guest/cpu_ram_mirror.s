# One routine run at its own address, in the second and the fourth copy of
# RAM, through KSEG1, then at its own address again. Each run stores the
# link its bal leaves, which tells the copy it ran in. Results at
# 0x80001000: the routine's address, then one link per run. Ends on the
# trap word.
    .set noreorder
    .set noat
    .text
start:
    li    $s0, 0x80001000
    la    $s1, probe
    sw    $s1, 0($s0)
    lui   $s2, 0x0020          # one copy of RAM further on

    move  $t0, $s1
    jalr  $t0
    addiu $a0, $s0, 4

    addu  $t0, $s1, $s2        # second copy
    jalr  $t0
    addiu $a0, $s0, 8

    sll   $t2, $s2, 1
    addu  $t0, $t0, $t2        # fourth copy
    jalr  $t0
    addiu $a0, $s0, 12

    lui   $t2, 0x2000
    or    $t0, $s1, $t2        # KSEG1
    jalr  $t0
    addiu $a0, $s0, 16

    move  $t0, $s1             # back at its own address
    jalr  $t0
    addiu $a0, $s0, 20
    .word 0x4c444444

# Stores at a0 the address of "linked" as it ran, and returns.
probe:
    move  $t1, $ra
    bal   linked
    nop
linked:
    sw    $ra, 0($a0)
    jr    $t1
    nop
