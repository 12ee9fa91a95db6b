# Every exception an instruction can raise, taken as the console takes
# them. The handler logs each one (lib/exception_log.inc, log at
# 0x80002000); the address each should name as EPC goes to 0x80003000 in
# the same order, and a few result words to 0x80001000. The test lists the
# expected codes. Runs from RAM at 0x80010000; a device may answer at
# 0x1f801000 (fetching there is a bus error all the same).
    .set noreorder
    .set noat
    .include "exception_log.inc"
    .text

    # The next logged exception names `label` as EPC.
    .macro expect label
    la $t9, \label
    sw $t9, 0($s1)
    addiu $s1, $s1, 4
    .endm

    .macro expect_reg reg
    sw \reg, 0($s1)
    addiu $s1, $s1, 4
    .endm

    .macro result reg
    sw \reg, 0($s0)
    addiu $s0, $s0, 4
    .endm

start:
    install_exception_log
    li $s0, 0x80001000
    li $s1, 0x80003000
    li $s2, 0x80004000             # data the cases read and write
    li $t0, 0x11223344
    sw $t0, 0($s2)
    sw $t0, 4($s2)

    # Overflow: add, addi (into r0 as well) and sub leave the destination.
    li $t0, 0x7fffffff
    li $t1, 1
    li $t2, 0xdeadbeef
    expect 1f
1:  add $t2, $t0, $t1
    result $t2
    expect 1f
1:  addi $zero, $t0, 1
    li $t0, 0x80000000
    expect 1f
1:  sub $t2, $t0, $t1
    result $t2

    # Address errors: misaligned loads and stores, into r0 too; the
    # destination and memory stay as they were.
    li $t2, 0x5555
    expect 1f
1:  lw $t2, 1($s2)
    nop
    result $t2
    expect 1f
1:  lh $t2, 3($s2)
    expect 1f
1:  lw $zero, 2($s2)
    expect 1f
1:  sw $t1, 2($s2)
    expect 1f
1:  sh $t1, 1($s2)
    lw $t2, 0($s2)
    nop
    result $t2

    # In a delay slot EPC names the branch, and BD is set.
    resume_at 2f
    expect 1f
1:  beq $zero, $zero, 2f
    lw $t2, 1($s2)
    nop
2:  resume_at 2f
    li $t0, 0x7fffffff
    expect 1f
1:  jal 3f
    add $t2, $t0, $t1
    nop
3:  nop
2:

    # Words the processor does not have, and the TLB instructions.
    expect 1f
1:  .word 0x0000003f               # SPECIAL function 63
    expect 1f
1:  .word 0x7c000000               # primary opcode 31
    expect 1f
1:  tlbwi

    # Coprocessors 1 and 3 with their enable bits clear, and the GTE while
    # SR does not enable it; then with it enabled its moves run.
    expect 1f
1:  .word 0x44000000               # mfc1 zero, f0
    expect 1f
1:  .word 0x4c000000               # mfc3 zero, 0
    expect 1f
1:  mtc2 $t1, $0
    expect 1f
1:  lwc2 $0, 0($s2)
    lui $t0, 0x4000
    mtc0 $t0, $12
    li $t0, 0x77
    mtc2 $t0, $1
    nop
    mfc2 $t2, $1
    nop
    result $t2
    mtc0 $zero, $12

    # A register jump to an address that is not a word's: the fetch there
    # raises the address error, EPC and BadVaddr naming it.
    la $t0, 2f
    addiu $t0, $t0, 2
    resume_at 2f
    expect_reg $t0
    jr $t0
    nop
2:
    # Fetching from I/O space is a bus error.
    li $t0, 0x1f801000
    resume_at 2f
    expect_reg $t0
    jr $t0
    nop
2:
    # A guest execute breakpoint: the instruction does not run.
    li $t2, 0
    la $t0, 1f
    mtc0 $t0, $3                   # BPC
    li $t0, -1
    mtc0 $t0, $11                  # BPCM
    li $t0, 0xc1800000             # execute breakpoint, its enables
    expect 1f
    mtc0 $t0, $7
    nop
1:  li $t2, 1
    result $t2

    # A write breakpoint: the store is done, then the debug exception.
    addiu $t0, $s2, 8
    mtc0 $t0, $5                   # BDA
    li $t0, -1
    mtc0 $t0, $9                   # BDAM
    li $t0, 0xca800000             # data breakpoint on writes, its enables
    mtc0 $t0, $7
    li $t2, 0x99
    expect 1f
1:  sw $t2, 8($s2)
    lw $t2, 8($s2)
    nop
    result $t2
    # A read breakpoint in a delay slot.
    li $t0, 0xc6800000             # data breakpoint on reads
    mtc0 $t0, $7
    resume_at 2f
    expect 1f
1:  bne $zero, $zero, 2f
    lw $t2, 8($s2)
2:  nop
    # Disarmed, the same accesses go by.
    mtc0 $zero, $7
    sw $t2, 8($s2)

    .word 0x4c444444

    exception_log_handler
