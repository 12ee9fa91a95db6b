# Self-modifying code: a loop that rewrites an instruction it then runs,
# and stores in delay slots that rewrite the running code at and after
# the branch's target. Results at 0x80001000; ends on the trap word.
    .set noreorder
    .set noat
    .text
start:
    li    $s0, 0x80001000
    # Ten passes, each patching the immediate of "patched" to the pass
    # number before running it: 1 + 2 + ... + 10.
    li    $t0, 0
    li    $t1, 1
    la    $t2, patched
    lw    $t3, 0($t2)
    nop                        # the loaded word lands one instruction late
loop:
    or    $t4, $t3, $t1
    sw    $t4, 0($t2)
    nop
patched:
    addiu $t0, $t0, 0
    addiu $t1, $t1, 1
    sltiu $t5, $t1, 11
    bne   $t5, $zero, loop
    nop
    sw    $t0, 0($s0)          # 0: 55

    # A taken branch whose delay slot rewrites its target.
    la    $t2, rewritten
    li    $t4, 0x25290063      # addiu t1, t1, 0x63
    li    $t1, 0
    beq   $zero, $zero, rewritten
    sw    $t4, 0($t2)
    addiu $t1, $t1, 0x100      # skipped
rewritten:
    addiu $t1, $t1, 1
    sw    $t1, 4($s0)          # 4: 0x63

    # A branch not taken whose delay slot rewrites the word after it.
    la    $t2, after
    li    $t4, 0x240a0077      # addiu t2, zero, 0x77
    bne   $zero, $zero, elsewhere
    sw    $t4, 0($t2)
after:
    addiu $t2, $zero, 1
    sw    $t2, 8($s0)          # 8: 0x77
    .word 0x4c444444
elsewhere:
    sw    $zero, 8($s0)
    .word 0x4c444444
