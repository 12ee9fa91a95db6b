# Start-up for C test programs: the GTE enabled, stack, bss, then main();
# spins after it.
    .set noreorder
    .section .text.start,"ax"
    .globl _start
_start:
    lui $t0, 0x4000
    mtc0 $t0, $12
    li $sp, 0x801fff00
    la $t0, __bss_start
    la $t1, __bss_end
1:  beq $t0, $t1, 2f
    nop
    sw $zero, 0($t0)
    b 1b
    addiu $t0, $t0, 4
2:  jal main
    nop
3:  b 3b
    nop
