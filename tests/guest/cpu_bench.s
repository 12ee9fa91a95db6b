# A loop mixing ALU work, loads, stores and branches, for the interpreter
# benchmark. It never ends; the benchmark runs it in slices.
    .set noreorder
    .text
start:
    li $s0, 0x80100000
    li $s1, 0
    li $s2, 0x12345
outer:
    li $t0, 64
    move $t1, $s0
inner:
    lw $t2, 0($t1)
    addu $t3, $t2, $s2
    xor $t3, $t3, $t0
    sll $t4, $t3, 3
    srl $t5, $t3, 7
    or $t4, $t4, $t5
    sw $t4, 0($t1)
    andi $t6, $t4, 0xff
    sltu $t7, $t6, $t0
    beq $t7, $zero, 1f
    addiu $s1, $s1, 1
    subu $s1, $s1, $t7
1:  lbu $t8, 1($t1)
    addu $s2, $s2, $t8
    addiu $t0, $t0, -1
    bne $t0, $zero, inner
    addiu $t1, $t1, 4
    b outer
    nop
