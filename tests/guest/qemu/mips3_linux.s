# The MIPS III comparison body as a 64-bit Linux program: it writes its
# results to standard output and exits.
        .set noreorder
        .text
        .globl __start
__start:
        dla     $a1, results
        dla     $a2, scratch
        .include "mips3_ops.inc"
        dla     $a2, results
        dsubu   $a2, $a1, $a2           # length
        dla     $a1, results
        li      $a0, 1
        li      $v0, 5001               # write
        syscall
        li      $a0, 0
        li      $v0, 5058               # exit
        syscall
        .bss
        .align  4
scratch: .space 256
results: .space 0x20000
