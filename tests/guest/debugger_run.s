# A loop that calls a routine ten times, for the debugger's run-control
# tests. A table of addresses follows the first jump; results at
# 0x80001000: sum, count, 0x600d when done, the routine's last value.
    .set noreorder
    .set noat
    .text
entry:
    j start
    nop
    .word call_site         # 8: the jal
    .word work              # 12: the routine
    .word branch_site       # 16: a beq, taken once
    .word done              # 20
start:
    li $s0, 0x80001000
    li $s1, 0
    li $s2, 0
loop:
    move $a0, $s1
call_site:
    jal work
    nop
    addu $s2, $s2, $v0
    addiu $s1, $s1, 1
    li $t1, 10
branch_site:
    beq $s1, $t1, finish
    nop
    j loop
    nop
finish:
    sw $s2, 0($s0)
    sw $s1, 4($s0)
    li $t1, 0x600d
    sw $t1, 8($s0)
done:
    j done
    nop
work:
    sll $v0, $a0, 1
    addiu $v0, $v0, 3
    sw $v0, 12($s0)
    lw $t2, 12($s0)
    jr $ra
    nop
