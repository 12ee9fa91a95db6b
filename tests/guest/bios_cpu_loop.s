# A test BIOS that keeps the processor busy: it copies a loop mixing ALU
# work, loads, stores and branches into RAM at 0x80010000 and runs it there
# for ever, with interrupts off. 0x80000100 counts the outer passes.
    .set noreorder
    .set noat
    .section .text.reset,"ax"
    la    $t0, loop_start
    la    $t1, loop_end
    li    $t2, 0x80010000
copy:
    lw    $t3, 0($t0)
    addiu $t0, $t0, 4
    sw    $t3, 0($t2)
    bne   $t0, $t1, copy
    addiu $t2, $t2, 4
    li    $t9, 0x80010000
    jr    $t9
    nop

    .text
loop_start:
    li    $s0, 0x80100000
    li    $s1, 0
    li    $s2, 0x12345
    lui   $s3, 0x8000
outer:
    li    $t0, 64
    move  $t1, $s0
inner:
    lw    $t2, 0($t1)
    addu  $t3, $t2, $s2
    xor   $t3, $t3, $t0
    sll   $t4, $t3, 3
    srl   $t5, $t3, 7
    or    $t4, $t4, $t5
    sw    $t4, 0($t1)
    andi  $t6, $t4, 0xff
    sltu  $t7, $t6, $t0
    beq   $t7, $zero, 1f
    addiu $s1, $s1, 1
    subu  $s1, $s1, $t7
1:  lbu   $t8, 1($t1)
    addu  $s2, $s2, $t8
    addiu $t0, $t0, -1
    bne   $t0, $zero, inner
    addiu $t1, $t1, 4
    lw    $t2, 0x100($s3)
    addiu $t2, $t2, 1
    b     outer
    sw    $t2, 0x100($s3)
loop_end:
