# The MIPS III comparison body on the R5900: results from 0x80001000, the
# scratch area at 0x80000800; the end of the results is left in $a1.
# march: r5900
        .set noreorder
        .text
        .globl _start
_start:
        lui     $a1, 0x8000
        ori     $a1, $a1, 0x1000
        lui     $a2, 0x8000
        ori     $a2, $a2, 0x0800
        .include "mips3_ops.inc"
        .word   0x4c444444
