# Integer arithmetic, logic, shifts, multiply and divide: each case leaves
# one word (two for HI/LO cases) in the results area at 0x80001000. The
# destination starts as 0xdeadbeef so an overflow that keeps it shows; the
# overflow exceptions are logged at 0x80002000 (lib/exception_log.inc).
    .set noreorder
    .set noat
    .include "exception_log.inc"
    .text

    .macro rr op, a, b
    li $t0, \a
    li $t1, \b
    li $t2, 0xdeadbeef
    \op $t2, $t0, $t1
    sw $t2, 0($s0)
    addiu $s0, $s0, 4
    .endm

    .macro ri op, a, imm
    li $t0, \a
    li $t2, 0xdeadbeef
    \op $t2, $t0, \imm
    sw $t2, 0($s0)
    addiu $s0, $s0, 4
    .endm

    .macro shv op, value, amount
    li $t0, \value
    li $t1, \amount
    \op $t2, $t0, $t1
    sw $t2, 0($s0)
    addiu $s0, $s0, 4
    .endm

    .macro hilo op, a, b
    li $t0, \a
    li $t1, \b
    li $t3, 0x11111111
    mthi $t3
    mtlo $t3
    \op $t0, $t1
    mflo $t2
    sw $t2, 0($s0)
    mfhi $t2
    sw $t2, 4($s0)
    addiu $s0, $s0, 8
    .endm

    .macro divide op, a, b
    li $t0, \a
    li $t1, \b
    li $t3, 0x11111111
    mthi $t3
    mtlo $t3
    \op $zero, $t0, $t1
    mflo $t2
    sw $t2, 0($s0)
    mfhi $t2
    sw $t2, 4($s0)
    addiu $s0, $s0, 8
    .endm

start:
    install_exception_log
    li $s0, 0x80001000
    rr addu, 0x7fffffff, 1
    rr add, 0x7fffffff, 1
    rr add, 0xfffffffe, 1
    rr add, 0x80000000, 0x80000000
    rr subu, 0, 1
    rr sub, 0, 0x80000000
    rr sub, 0xffffffff, 0x80000000
    rr and, 0xf0f0ff00, 0xff00f0f0
    rr or, 0xf0f0ff00, 0xff00f0f0
    rr xor, 0xf0f0ff00, 0xff00f0f0
    rr nor, 0xf0f0ff00, 0xff00f0f0
    rr slt, 0xffffffff, 1
    rr slt, 1, 0xffffffff
    rr sltu, 0xffffffff, 1
    rr sltu, 1, 0xffffffff
    ri addiu, 0x7fffffff, 1
    ri addi, 0x7fffffff, 1
    ri addi, 5, -6
    ri addi, 0x80000000, -1
    ri slti, 0xfffffffe, -1
    ri slti, 0, -1
    ri sltiu, 0x00008000, -32768
    ri sltiu, 0xffff8000, -32768
    ri sltiu, 0xffff7fff, -32768
    ri andi, 0xffffffff, 0x8001
    ri ori, 0x12340000, 0xffff
    ri xori, 0xffffffff, 0x00ff
    lui $t2, 0x8001
    sw $t2, 0($s0)
    addiu $s0, $s0, 4
    ri sll, 0x80000001, 4
    ri srl, 0x80000010, 4
    ri sra, 0x80000010, 4
    shv sllv, 1, 33
    shv srlv, 0x80000000, 31
    shv srav, 0x80000000, 35
    hilo mult, 0xffffffff, 2
    hilo multu, 0xffffffff, 2
    hilo mult, 0x80000000, 0x80000000
    divide div, 7, -2
    divide div, -7, 2
    divide div, 5, 0
    divide div, -5, 0
    divide div, 0x80000000, -1
    divide divu, 7, 0
    divide divu, 0xffffffff, 16
    # Writes to r0 are lost; moves to HI and LO from r0 store zero.
    li $t0, 5
    addu $zero, $t0, $t0
    sw $zero, 0($s0)
    mthi $zero
    mfhi $t2
    sw $t2, 4($s0)
    addiu $s0, $s0, 8
    .word 0x4c444444
    exception_log_handler
