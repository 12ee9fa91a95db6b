# Start-up of one processor's program in a PS2 test ROM: stack (the
# linker's qel_stack_top), data, bss, then side_main(); a return ends in a
# loop.
        .set noreorder
        .section .text.start,"ax"
        .globl _side_start
_side_start:
        la      $sp, qel_stack_top
        la      $t0, __data_rom
        la      $t1, __data_start
        la      $t2, __data_end
1:      beq     $t1, $t2, 2f
        nop
        lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t1)
        b       1b
        addiu   $t1, $t1, 4
2:      la      $t0, __bss_start
        la      $t1, __bss_end
3:      beq     $t0, $t1, 4f
        nop
        sw      $zero, 0($t0)
        b       3b
        addiu   $t0, $t0, 4
4:      jal     side_main
        nop
5:      b       5b
        nop
