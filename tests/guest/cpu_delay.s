# Load and branch delay slots, the GTE move delay and link registers.
# Results at 0x80001000, in the order the test lists them.
    .set noreorder
    .set noat
    .text
start:
    lui $t0, 0x4000                # SR: the GTE enabled
    mtc0 $t0, $12
    li $s0, 0x80001000
    # lw: the next instruction still sees the register's old value.
    li $t0, 0x1234
    sw $t0, 0x100($s0)
    li $t1, 7
    lw $t1, 0x100($s0)
    addu $t2, $t1, $zero
    sw $t2, 0($s0)                 # 0: 7
    # A taken branch runs its delay slot and skips what follows it.
    li $t2, 1
    beq $zero, $zero, 1f
    addiu $t2, $t2, 0x10
    addiu $t2, $t2, 0x100
1:  sw $t2, 4($s0)                 # 4: 0x11
    # A branch not taken runs its delay slot too, then falls through.
    li $t2, 1
    bne $zero, $zero, 2f
    addiu $t2, $t2, 0x10
    addiu $t2, $t2, 0x100
2:  sw $t2, 8($s0)                 # 8: 0x111
    # mfc2: the first instruction after it still sees the old register.
    li $t0, 0x55
    li $t3, 0x11
    mtc2 $t0, $0
    nop
    mfc2 $t3, $0
    addu $t4, $t3, $zero
    addu $t5, $t3, $zero
    sw $t4, 12($s0)                # 12: 0x11
    sw $t5, 16($s0)                # 16: 0x55
    # cfc2 the same way.
    li $t0, 0x66
    li $t3, 0x22
    ctc2 $t0, $0
    nop
    cfc2 $t3, $0
    addu $t4, $t3, $zero
    addu $t5, $t3, $zero
    sw $t4, 20($s0)                # 20: 0x22
    sw $t5, 24($s0)                # 24: 0x66
    # jal links the address after its delay slot.
jal_site:
    jal 3f
    nop
3:  sw $ra, 28($s0)                # 28: jal_site + 8
    # bltzal not taken still links.
    li $t0, 1
bltzal_site:
    bltzal $t0, 9f
    nop
    sw $ra, 32($s0)                # 32: bltzal_site + 8
    # jalr t0,t0: the link is written before rs is read, so the jump goes
    # to the link address, and t0 holds it.
    la $t0, 9f
jalr_site:
    .word 0x01004009               # jalr $t0, $t0
    li $t6, 0x77
    sw $t0, 36($s0)                # 36: jalr_site + 8
    sw $t6, 40($s0)                # 40: 0x77 (set in the delay slot)
    # jalr into a subroutine that returns with jr ra.
    la $t1, 4f
    jalr $t1
    nop
    sw $v0, 44($s0)                # 44: 0x99
    .word 0x4c444444
4:  jr $ra
    li $v0, 0x99
9:  .word 0x4c444444               # never reached
