# Start-up for C test BIOS images: stack, data, bss, then main().
    .set noreorder
    .section .text.reset,"ax"
    .globl _reset
_reset:
    j _bios_start
    nop

    .text
_bios_start:
    li $sp, 0x801ffff0
    la $t0, __data_rom
    la $t1, __data_start
    la $t2, __data_end
1:  beq $t1, $t2, 2f
    nop
    lw $t3, 0($t0)
    addiu $t0, $t0, 4
    sw $t3, 0($t1)
    b 1b
    addiu $t1, $t1, 4
2:  la $t0, __bss_start
    la $t1, __bss_end
3:  beq $t0, $t1, 4f
    nop
    sw $zero, 0($t0)
    b 3b
    addiu $t0, $t0, 4
4:  jal main
    nop
5:  b 5b
    nop
