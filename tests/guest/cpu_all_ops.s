# Every MIPS I instruction of the R3000A, with the coprocessor 0 and 2
# moves, over a spread of registers and immediates. Never run: the
# disassembler test decodes each word and compares the fields with the
# cross objdump's listing of this program.
    .set noreorder
    .set noat
    .text
start:
    .irp d, $0, $1, $8, $31
    .irp s, $2, $15, $29
    .irp t, $0, $16, $31
    add \d, \s, \t
    addu \d, \s, \t
    sub \d, \s, \t
    subu \d, \s, \t
    and \d, \s, \t
    or \d, \s, \t
    xor \d, \s, \t
    nor \d, \s, \t
    slt \d, \s, \t
    sltu \d, \s, \t
    sllv \d, \t, \s
    srlv \d, \t, \s
    srav \d, \t, \s
    .endr
    .endr
    .endr

    .irp sa, 0, 1, 16, 31
    sll $4, $5, \sa
    srl $6, $7, \sa
    sra $8, $9, \sa
    .endr

    .irp s, $3, $30
    .irp t, $0, $26
    mult \s, \t
    multu \s, \t
    div $0, \s, \t
    divu $0, \s, \t
    .endr
    mfhi \s
    mflo \s
    mthi \s
    mtlo \s
    .endr

    .irp imm, 0, 1, 0x7fff, -1, -32768
    addi $8, $9, \imm
    addiu $10, $11, \imm
    slti $12, $13, \imm
    sltiu $14, $15, \imm
    lb $16, \imm($17)
    lh $18, \imm($19)
    lwl $20, \imm($21)
    lw $22, \imm($23)
    lbu $24, \imm($25)
    lhu $26, \imm($27)
    lwr $28, \imm($29)
    sb $30, \imm($31)
    sh $1, \imm($2)
    swl $3, \imm($4)
    sw $5, \imm($6)
    swr $7, \imm($8)
    lwc2 $9, \imm($10)
    swc2 $31, \imm($0)
    .endr

    .irp imm, 0, 1, 0x8000, 0xffff
    andi $8, $9, \imm
    ori $10, $11, \imm
    xori $12, $13, \imm
    lui $14, \imm
    .endr

back:
    .irp s, $0, $9
    beq \s, $10, back
    nop
    bne \s, $11, ahead
    nop
    blez \s, back
    nop
    bgtz \s, ahead
    nop
    bltz \s, back
    nop
    bgez \s, ahead
    nop
    bltzal \s, back
    nop
    bgezal \s, ahead
    nop
    .endr
    j back
    nop
    jal ahead
    nop
    j 0x80fffffc
    nop
    jr $31
    nop
    jalr $9
    nop
    jalr $8, $25
    nop
ahead:
    syscall
    syscall 0x12345
    break
    break 7
    break 3, 4

    .irp r, 0, 3, 12, 13, 14, 15, 16
    mfc0 $8, $\r
    mtc0 $9, $\r
    .endr
    rfe
    tlbr
    tlbwi
    tlbwr

    .irp r, 0, 7, 31
    mfc2 $8, $\r
    mtc2 $9, $\r
    cfc2 $10, $\r
    ctc2 $11, $\r
    .endr
