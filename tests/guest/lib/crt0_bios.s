# Start-up for C test BIOS images: stack, data, bss, then main().
    .include "startup.inc"
    .set noreorder
    .section .text.reset,"ax"
    .globl _reset
_reset:
    j _bios_start
    nop

    .text
_bios_start:
    li $sp, 0x801ffff0
    copy_words __data_rom, __data_start, __data_end
    clear_words __bss_start, __bss_end
    jal main
    nop
5:  b 5b
    nop
