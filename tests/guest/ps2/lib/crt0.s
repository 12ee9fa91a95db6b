# Start-up of one processor's program in a PS2 test ROM: stack (the
# linker's qel_stack_top), code and data copied from ROM into RAM, bss,
# then side_main() in RAM; a return ends in a loop.
        .set noreorder
        .section .text.start,"ax"
        .globl _side_start
_side_start:
        la      $sp, qel_stack_top
        la      $t0, __text_rom
        la      $t1, __text_start
        la      $t2, __text_end
        bal     copy
        nop
        la      $t0, __data_rom
        la      $t1, __data_start
        la      $t2, __data_end
        bal     copy
        nop
        b       2f
        nop
# Words from t0 to t1 up to t2.
copy:
1:      beq     $t1, $t2, 6f
        nop
        lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        sw      $t3, 0($t1)
        b       1b
        addiu   $t1, $t1, 4
6:      jr      $ra
        nop
2:      la      $t0, __bss_start
        la      $t1, __bss_end
3:      beq     $t0, $t1, 4f
        nop
        sw      $zero, 0($t0)
        b       3b
        addiu   $t0, $t0, 4
4:      la      $t0, side_main
        jalr    $t0
        nop
5:      b       5b
        nop
