# lwl, lwr, swl and swr at every offset of a word, and the unaligned pairs.
# Source bytes 11 22 33 44 55 66 77 88 at 0x80002000; results at 0x80001000.
    .set noreorder
    .text
start:
    li $s0, 0x80001000
    li $s1, 0x80002000
    li $t0, 0x44332211
    sw $t0, 0($s1)
    li $t0, 0x88776655
    sw $t0, 4($s1)
    li $t1, 0xaabbccdd

    .irp off, 0, 1, 2, 3
    move $t2, $t1
    lwl $t2, \off($s1)
    nop                            # the loaded value lands one instruction later
    sw $t2, 0($s0)
    addiu $s0, $s0, 4
    .endr
    .irp off, 0, 1, 2, 3
    move $t2, $t1
    lwr $t2, \off($s1)
    nop                            # the loaded value lands one instruction later
    sw $t2, 0($s0)
    addiu $s0, $s0, 4
    .endr
    li $s2, 0x80003000
    li $t3, 0x44332211
    .irp off, 0, 1, 2, 3
    sw $t3, 0($s2)
    swl $t1, \off($s2)
    lw $t2, 0($s2)
    nop                            # the loaded value lands one instruction later
    sw $t2, 0($s0)
    addiu $s0, $s0, 4
    .endr
    .irp off, 0, 1, 2, 3
    sw $t3, 0($s2)
    swr $t1, \off($s2)
    lw $t2, 0($s2)
    nop                            # the loaded value lands one instruction later
    sw $t2, 0($s0)
    addiu $s0, $s0, 4
    .endr
    # The word at 0x80002001, loaded and stored as an unaligned pair.
    lwr $t2, 1($s1)
    lwl $t2, 4($s1)
    nop                            # the loaded value lands one instruction later
    sw $t2, 0($s0)
    sw $zero, 0($s2)
    sw $zero, 4($s2)
    swr $t1, 1($s2)
    swl $t1, 4($s2)
    lw $t2, 0($s2)
    nop                            # the loaded value lands one instruction later
    sw $t2, 4($s0)
    lw $t2, 4($s2)
    nop                            # the loaded value lands one instruction later
    sw $t2, 8($s0)
    # A merge on a device word: one 32-bit read, then one 32-bit write.
    li $s3, 0x1f801010
    swl $t1, 1($s3)
    .word 0x4c444444
