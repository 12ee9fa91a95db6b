# A test BIOS that keeps the processor busy: it copies a loop mixing ALU
# work, loads, stores and branches into RAM at 0x80010000 and runs it there
# for ever, with interrupts off.
    .set noreorder
    .set noat
    .section .text.reset,"ax"
    la    $t0, loop_start
    la    $t1, loop_end
    li    $t2, 0x80010000
copy:
    lw    $t3, 0($t0)
    addiu $t0, $t0, 4
    sw    $t3, 0($t2)
    bne   $t0, $t1, copy
    addiu $t2, $t2, 4
    li    $t9, 0x80010000
    jr    $t9
    nop

    .text
loop_start:
    .include "cpu_loop.inc"
loop_end:
