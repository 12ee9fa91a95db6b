# What the R5900's execution modes must agree on beyond plain arithmetic:
# a store that rewrites the code being run (or, from a delay slot, the
# code its branch goes to), one virtual page mapped by the
# TLB to two different physical pages in turn, code that remaps its own
# page, loads from that page of every width, loads and stores that the
# fast path leaves to the interpreter,
# exceptions raised in a branch's delay slot and outside one, a jump from
# another mapped page into the remapped one, and the break word at the end.
# Results go to 0x80001000 on; the exception handler logs EPC and Cause.
# march: r5900
        .set noreorder
        .set noat
        .set gp=64
        .text
        .globl _start
_start:
        lui     $s0, 0x8000
        ori     $s0, $s0, 0x1000        # result cursor
        lui     $s6, 0x8000
        ori     $s6, $s6, 0x1800        # handler's cursor

        # Install the exception handler at 0x80000180.
        la      $t0, handler
        lui     $t1, 0x8000
        ori     $t1, $t1, 0x180
        jal     copy
        li      $t2, (handler_end - handler) / 4

        # A store rewrites the word after it, inside the same run of code.
        la      $t0, patched
        lw      $t1, replacement
        li      $t2, 1
        sw      $t1, 0($t0)
patched:
        addiu   $t2, $t2, 100           # becomes addiu $t2, $t2, 7
        sd      $t2, 0($s0)
        addiu   $s0, $s0, 8

        # A store in a branch's delay slot rewrites the code the branch
        # goes to: the first pass stores the word that is there, the
        # second its replacement.
        la      $t0, slot_target
        lw      $t1, 0($t0)
        lw      $t2, slot_replacement
        li      $t6, 0
        li      $t7, 2
slot_loop:
        beq     $zero, $zero, slot_target
        sw      $t1, 0($t0)
slot_target:
        addiu   $t6, $t6, 100           # becomes addiu $t6, $t6, 7
        addiu   $t7, $t7, -1
        move    $t1, $t2
        bne     $t7, $zero, slot_loop
        nop
        sd      $t6, 0($s0)
        addiu   $s0, $s0, 8

        # Virtual page 0x00400000 through TLB entry 1, first to physical
        # 0x00200000, then to 0x00300000; each holds a routine.
        la      $t0, routine_a
        lui     $t1, 0x8020
        jal     copy
        li      $t2, 3
        la      $t0, routine_b
        lui     $t1, 0x8030
        jal     copy
        li      $t2, 3
        # Maps the page, then calls the code at \entry << 16.
        .macro  run_mapped page, entry=0x0040
        li      $a0, \page
        jal     map_page
        nop
        lui     $t9, \entry
        jalr    $t9
        nop
        sd      $v0, 0($s0)
        addiu   $s0, $s0, 8
        .endm
        run_mapped 0x200
        run_mapped 0x300

        # Code in the mapped page that remaps its own page: the words after
        # the tlbwi come from the new physical page.
        la      $t0, remap_a
        lui     $t1, 0x8020
        jal     copy
        li      $t2, 4
        la      $t0, remap_b
        lui     $t1, 0x8030
        jal     copy
        li      $t2, 4
        li      $t5, (0x300 << 6) | 0x1f
        run_mapped 0x200

        # Loads and stores off the fast path: misaligned, outside RAM,
        # through the TLB, into r0.
        li      $t4, -1
        lw      $t4, 2($s0)             # misaligned: logged, reads 0
        sd      $t4, 0($s0)
        sd      $s7, 4($s0)             # misaligned: logged, dropped
        addiu   $s0, $s0, 8
        lui     $t5, 0xb000
        lw      $t4, 0($t5)             # no memory there: logged, reads 0
        sd      $t4, 0($s0)
        sb      $t4, 3($t5)             # logged, dropped
        addiu   $s0, $s0, 8
        lui     $t5, 0x0040
        lw      $t4, 8($t5)             # the mapped page: remap_b's jr
        lw      $zero, 0($t5)
        sd      $t4, 0($s0)
        addiu   $s0, $s0, 8
        # Every width from the mapped page; a misaligned one is logged.
        lb      $t4, 11($t5)
        lhu     $t6, 10($t5)
        ld      $t7, 8($t5)
        lq      $t8, 0($t5)
        lw      $t9, 6($t5)
        sd      $t4, 0($s0)
        sd      $t6, 8($s0)
        sd      $t7, 16($s0)
        sq      $t8, 32($s0)
        sd      $t9, 48($s0)
        addiu   $s0, $s0, 56

        # A trap in a delay slot, a system call outside one.
        b       2f
        teq     $zero, $zero
2:      li      $v1, -4
        syscall
        nop

        # A jump from a page that stays mapped (0x00800000 through TLB
        # entry 2) into the page that is remapped between the runs reaches
        # the routine the mapping names each time.
        la      $t0, routine_a
        lui     $t1, 0x8020
        jal     copy
        li      $t2, 2
        la      $t0, routine_b
        lui     $t1, 0x8030
        jal     copy
        li      $t2, 2
        la      $t0, trampoline
        lui     $t1, 0x8028
        jal     copy
        li      $t2, 2
        mtc0    $zero, $5               # PageMask: 4 KB
        lui     $t0, 0x0080
        mtc0    $t0, $10                # EntryHi
        li      $t0, (0x280 << 6) | 0x1f
        mtc0    $t0, $2                 # EntryLo0
        mtc0    $zero, $3               # EntryLo1
        li      $t0, 2
        mtc0    $t0, $0                 # Index
        tlbwi
        .irp page, 0x200, 0x300, 0x200
        run_mapped \page, 0x0080
        .endr

        li      $t4, 0x55
        sd      $t4, 0($s0)
        addiu   $s0, $s0, 8
        .word   0x4c444444

# $t2 words from $t0 to $t1.
copy:
3:      lw      $t3, 0($t0)
        sw      $t3, 0($t1)
        addiu   $t0, $t0, 4
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 3b
        addiu   $t1, $t1, 4
        jr      $ra
        nop

# TLB entry 1: 0x00400000 (even page) to physical page $a0 << 12, global.
map_page:
        mtc0    $zero, $5               # PageMask: 4 KB
        lui     $t0, 0x0040
        mtc0    $t0, $10                # EntryHi
        sll     $t0, $a0, 6
        ori     $t0, $t0, 0x1f
        mtc0    $t0, $2                 # EntryLo0
        addiu   $t0, $a0, 1
        sll     $t0, $t0, 6
        ori     $t0, $t0, 0x1f
        mtc0    $t0, $3                 # EntryLo1
        li      $t0, 1
        mtc0    $t0, $0                 # Index
        tlbwi
        jr      $ra
        nop

routine_a:
        jr      $ra
        li      $v0, 0xa
routine_b:
        jr      $ra
        li      $v0, 0xb

trampoline:
        .word   0x08100000              # j 0x00400000
        nop

remap_a:
        mtc0    $t5, $2
        tlbwi
        jr      $ra
        li      $v0, 0xa1
remap_b:
        nop
        nop
        jr      $ra
        li      $v0, 0xb1

handler:
        mfc0    $k0, $14
        mfc0    $k1, $13
        sd      $k0, 0($s6)
        sd      $k1, 8($s6)
        addiu   $s6, $s6, 16
        addiu   $k0, $k0, 8
        mtc0    $k0, $14
        eret
handler_end:

replacement:
        addiu   $t2, $t2, 7
slot_replacement:
        addiu   $t6, $t6, 7
