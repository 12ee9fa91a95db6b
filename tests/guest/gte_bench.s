# Endless GTE loops for the interpreter benchmark: a0 = 0 runs rtpt, any
# other value ncdt. Each pass loads three vertices with lwc2, runs the
# command and stores its three results with swc2; s1 counts the commands.
    .set noreorder
    .text
start:
    lui $t0, 0x4000                # SR: the GTE enabled
    mtc0 $t0, $12
    li $s0, 0x80100000
    bne $a0, $zero, ncdt_loop
    li $s1, 0
rtpt_loop:
    lwc2 $0, 0($s0)
    lwc2 $1, 4($s0)
    lwc2 $2, 8($s0)
    lwc2 $3, 12($s0)
    lwc2 $4, 16($s0)
    lwc2 $5, 20($s0)
    nop
    c2 0x0280030            # rtpt
    nop
    nop
    swc2 $12, 32($s0)
    swc2 $13, 36($s0)
    swc2 $14, 40($s0)
    b rtpt_loop
    addiu $s1, $s1, 1
ncdt_loop:
    lwc2 $0, 0($s0)
    lwc2 $1, 4($s0)
    lwc2 $2, 8($s0)
    lwc2 $3, 12($s0)
    lwc2 $4, 16($s0)
    lwc2 $5, 20($s0)
    nop
    c2 0x0f80416            # ncdt
    nop
    nop
    swc2 $20, 32($s0)
    swc2 $21, 36($s0)
    swc2 $22, 40($s0)
    b ncdt_loop
    addiu $s1, $s1, 1
