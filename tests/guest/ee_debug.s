# A small R5900 program for the debugger: a loop that calls a routine five
# times, with a multimedia move in the call's delay slot so that the upper
# halves of the registers change too. The table at 0x80010008 gives the
# call site, the word after its slot and the routine; the sum ends in t0.
# march: r5900
        .set noreorder
        .set gp=64
        .text
        .globl _start
_start:
        b       main
        nop
        .word   call_site, after_call, routine
main:
        li      $s1, 0
        li      $t0, 0
loop:
        addiu   $s1, $s1, 1
call_site:
        jal     routine
        pcpyld  $t1, $s1, $s1           # t1: s1 in both doublewords
after_call:
        daddu   $t0, $t0, $v0
        sltiu   $t2, $s1, 5
        bne     $t2, $zero, loop
        nop
        .word   0x4c444444

routine:
        sll     $v0, $s1, 1
        jr      $ra
        addiu   $v0, $v0, 3
