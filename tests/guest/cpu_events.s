# Exceptions, interrupts, cache isolation and the host's words. Each
# scenario starts at its own offset from 0x80010000; the test points pc at
# the one it wants. The trap word 0x4c444444 halts the processor.
    .set noreorder
    .set noat
    .text
    .macro halt
    .word 0x4c444444
    .endm

    .org 0x000                     # syscall
    syscall 0x12
    halt

    .org 0x100                     # break
    break 3
    halt

    .org 0x200                     # syscall in a branch delay slot
    beq $zero, $zero, 1f
    syscall
1:  halt

    .org 0x300                     # break in a jump delay slot
    j 1f
    break
1:  halt

    .org 0x400                     # a device raises an interrupt line
    li $t0, 0x401                  # IEc, mask bit for line 2
    mtc0 $t0, $12
    li $t1, 0x1f801070
    sw $zero, 0($t1)
    addiu $t2, $zero, 1
    addiu $t2, $t2, 1
    halt

    .org 0x500                     # stores while the cache is isolated
    li $t0, 0x10000
    mtc0 $t0, $12
    li $t1, 0x1234
    sw $t1, 0x400($zero)
    li $t2, 0x1f801020
    sw $t1, 0($t2)
    mtc0 $zero, $12
    nop
    sw $t1, 0x404($zero)
    halt

    .org 0x600                     # CAUSE bit 15 with IEc and mask bit 15
    li $t0, 0x8001
    mtc0 $t0, $12
    addiu $t2, $zero, 1
    addiu $t2, $t2, 1
    halt

    .org 0x700                     # endless loop for slice accounting
1:  addiu $t0, $t0, 1
    beq $zero, $zero, 1b
    nop

    .org 0x800                     # rfe pops the mode stack
    li $t0, 0x0040000c
    mtc0 $t0, $12
    rfe
    mfc0 $t1, $12
    halt

    .org 0x900                     # the guest printf word
    li $sp, 0x801fff00
    la $a0, format
    li $a1, 42
    li $a2, 0xbeef
    la $a3, text
    li $t0, 7
    sw $t0, 16($sp)
    li $t0, 0x1f801000
    sw $t0, 20($sp)
    .word 0x4c444445
    halt

    .org 0xa00                     # the host console's character word
    .word 0xfc000041
    addiu $t2, $zero, 5
    halt

    .org 0xb00                     # loads into r0
    li $t3, 0x1f801040
    lw $zero, 0($t3)
    lb $zero, 0($t3)
    halt

    .org 0xc00
format:
    .asciz "n=%d h=%04x s=%s q=%d bad=%s %y!\n"
text:
    .asciz "hello"
