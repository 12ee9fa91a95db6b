# The recorded GTE cases run as a guest would: for each case, every GTE
# register cleared and then written in order (data 0-31 with mtc2, control
# 0-31 with ctc2), the case's command executed, and the 64 registers read
# back in order (mfc2 / cfc2). Input at 0x80100000: the case count, then
# 65 words a case (the command word, all ones for none; the 64 values).
# Output at 0x80180000: 64 words a case.
    .set noreorder
    .set noat
    .text
start:
    lui $t0, 0x4000                # SR: the GTE enabled
    mtc0 $t0, $12
    li $s0, 0x80100000
    lw $s1, 0($s0)
    addiu $s0, $s0, 4
    li $s2, 0x80180000
    la $s3, command_slot
    li $s4, -1
    lui $s5, 0x4a00
next_case:
    beq $s1, $zero, done
    nop
    # The command goes into the slot below (a nop when there is none).
    lw $t0, 0($s0)
    nop
    beq $t0, $s4, 1f
    move $t1, $zero
    or $t1, $t0, $s5
1:  sw $t1, 0($s3)
    .irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    mtc2 $zero, $\r
    .endr
    .irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    ctc2 $zero, $\r
    .endr
    .irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    lw $t0, 4+4*\r($s0)
    nop
    mtc2 $t0, $\r
    .endr
    .irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    lw $t0, 132+4*\r($s0)
    nop
    ctc2 $t0, $\r
    .endr
    nop
    nop
command_slot:
    nop
    nop
    nop
    .irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    mfc2 $t0, $\r
    nop
    sw $t0, 4*\r($s2)
    .endr
    .irp r, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    cfc2 $t0, $\r
    nop
    sw $t0, 128+4*\r($s2)
    .endr
    addiu $s0, $s0, 260
    addiu $s2, $s2, 256
    b next_case
    addiu $s1, $s1, -1
done:
    .word 0x4c444444
