# Load delays and branches in delay slots as the console runs them.
# Results at 0x80001000, in the order the test lists them.
    .set noreorder
    .set noat
    .text
start:
    li $s0, 0x80001000
    li $s1, 0x80002000
    li $t0, 0x11111111
    sw $t0, 0($s1)
    li $t0, 0x22222222
    sw $t0, 4($s1)
    li $t0, 0x44332211
    sw $t0, 8($s1)
    li $t0, 0x88776655
    sw $t0, 12($s1)

    # lw: old value in the slot, new one after it.
    li $t1, 7
    lw $t1, 0($s1)
    move $t2, $t1
    move $t3, $t1
    sw $t2, 0($s0)                 # 0: 7
    sw $t3, 4($s0)                 # 4: 0x11111111
    # lw in the slot of lw to the same register: the first never lands.
    li $t1, 7
    lw $t1, 0($s1)
    lw $t1, 4($s1)
    move $t2, $t1
    move $t3, $t1
    sw $t2, 8($s0)                 # 8: 7
    sw $t3, 12($s0)                # 12: 0x22222222
    # An ALU write in the slot beats the load.
    li $t1, 7
    lw $t1, 0($s1)
    li $t1, 9
    move $t2, $t1
    sw $t2, 16($s0)                # 16: 9
    # lwr then lwl with no gap: the second merges into the first's value.
    li $t1, 0xaabbccdd
    lwr $t1, 9($s1)
    lwl $t1, 12($s1)
    move $t2, $t1
    move $t3, $t1
    sw $t2, 20($s0)                # 20: 0xaabbccdd (still the old value)
    sw $t3, 24($s0)                # 24: 0x55443322
    # lwl right after lw to the same register merges into the loaded word.
    li $t1, 0
    lw $t1, 4($s1)
    lwl $t1, 8($s1)
    nop
    sw $t1, 28($s0)                # 28: 0x11222222
    # A branch in the load's slot tests the old value.
    li $t1, 0
    li $t4, 0
    lw $t1, 0($s1)
    bne $t1, $zero, 1f
    nop
    li $t4, 1
1:  sw $t4, 32($s0)                # 32: 1 (the branch saw 0)
    # A load in a branch's delay slot: the target's first instruction
    # still sees the old value.
    li $t1, 5
    b 2f
    lw $t1, 0($s1)
2:  move $t2, $t1
    sw $t2, 36($s0)                # 36: 5
    # jal in the slot of lw to ra: the link wins.
    lw $ra, 0($s1)
jal_site:
    jal 3f
    nop
3:  sw $ra, 40($s0)                # 40: jal_site + 8

    # A taken branch in the delay slot of a taken branch: one instruction
    # runs at the first target, then execution goes on at the second. Its
    # offset counts from the first target (10f), not from its own slot, so
    # the assembler's "20f" lands one word past 20f.
    li $t5, 0
    b 10f
    b 20f
    addiu $t5, $t5, 0x100          # skipped
10: addiu $t5, $t5, 1              # runs: the first target
    addiu $t5, $t5, 0x10           # skipped
20: addiu $t5, $t5, 0x1000         # skipped
    addiu $t5, $t5, 0x20           # the second target
    sw $t5, 44($s0)                # 44: 0x21
    # A branch not taken in a taken branch's delay slot changes nothing.
    li $t5, 0
    b 30f
    bne $zero, $zero, 40f
    addiu $t5, $t5, 0x100          # skipped
30: addiu $t5, $t5, 1
    addiu $t5, $t5, 0x10           # runs: sequential after the first target
40: sw $t5, 48($s0)                # 48: 0x11
    # jal in the delay slot of j: one instruction at the j target, then the
    # jal target; ra links the jal's address + 8.
    li $t5, 0
    j 50f
jal2_site:
    jal 60f
    addiu $t5, $t5, 0x100          # skipped
50: addiu $t5, $t5, 1              # runs
    addiu $t5, $t5, 0x10           # skipped
60: addiu $t5, $t5, 0x20
    sw $t5, 52($s0)                # 52: 0x21
    sw $ra, 56($s0)                # 56: jal2_site + 8
    .word 0x4c444444
