# Start-up of one processor's program in a PS2 test ROM: stack (the
# linker's qel_stack_top), code and data copied from ROM into RAM, bss,
# then side_main() in RAM; a return ends in a loop.
        .include "startup.inc"
        .set noreorder
        .section .text.start,"ax"
        .globl _side_start
_side_start:
        la      $sp, qel_stack_top
        copy_words __text_rom, __text_start, __text_end
        copy_words __data_rom, __data_start, __data_end
        clear_words __bss_start, __bss_end
        la      $t0, side_main
        jalr    $t0
        nop
5:      b       5b
        nop
