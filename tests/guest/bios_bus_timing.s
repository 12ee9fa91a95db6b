# A test BIOS that times the bus with root counter 2 on the system clock:
# eight stores into each region, an ordering-table clear, and a sound RAM
# DMA block with and without chopping (the processor polls the channel
# until it is idle and counts its polls). Results (cycles, 16 bits):
#   0x80000100: eight word stores to RAM
#   0x80000104: eight word stores to the scratchpad
#   0x80000108: eight byte stores to the CD-ROM controller's index
#   0x8000010c: eight halfword stores to the SPU
#   0x80000110: eight word stores to expansion 2
#   0x80000114: eight word stores to the BIOS ROM
#   0x80000118: eight byte stores to the BIOS ROM
#   0x8000011c: the ordering-table clear of 1024 words, across its start
#   0x80000120: the 1024-word SPU block until the channel is idle
#   0x80000124: polls in that wait
#   0x80000128: the same block chopped (16 words, then 64 cycles)
#   0x8000012c: polls in that wait
#   0x80000130: 0x600d once done
    .set noreorder
    .set noat
    .section .text.reset,"ax"
    j     main
    nop

    .text
main:
    lui   $s0, 0x1f80          # I/O base
    lui   $s1, 0x8000          # results
    lui   $s2, 0x8004          # RAM to store into
    lui   $s4, 0xbfc7          # the top of the BIOS ROM
    sw    $zero, 0x1124($s0)   # counter 2: system clock, running free
    li    $t0, 0x08888888
    sw    $t0, 0x10f0($s0)     # DPCR: every channel on

    # The cycles since t1 took the counter, stored at slot(base).
    .macro elapsed slot, base
    lw    $t2, 0x1120($s0)
    nop
    subu  $t2, $t2, $t1
    andi  $t2, $t2, 0xffff
    sw    $t2, \slot(\base)
    .endm

    .macro timed base, off, op, slot
    lw    $t1, 0x1120($s0)
    nop
    .rept 8
    \op   $zero, \off(\base)
    .endr
    elapsed \slot, $s1
    .endm

    timed $s2, 0, sw, 0x100
    timed $s0, 0x100, sw, 0x104
    timed $s0, 0x1800, sb, 0x108
    timed $s0, 0x1c00, sh, 0x10c
    timed $s0, 0x2000, sw, 0x110
    timed $s4, 0x7ff0, sw, 0x114
    timed $s4, 0x7ff0, sb, 0x118

    # The ordering table: 1024 words down from 0x20ffc.
    li    $t0, 0x00020ffc
    sw    $t0, 0x10e0($s0)
    li    $t0, 1024
    sw    $t0, 0x10e4($s0)
    li    $t3, 0x11000002
    lw    $t1, 0x1120($s0)
    nop
    sw    $t3, 0x10e8($s0)
    elapsed 0x11c, $s1

    # Sound RAM DMA writes from 0x30000.
    li    $t0, 0x8020
    sh    $t0, 0x1daa($s0)     # SPUCNT: on, DMA write
    li    $t0, 0x0004
    sh    $t0, 0x1dac($s0)
    li    $a0, 0x11000001      # block, from RAM
    jal   spu_block
    li    $a1, 0x120
    li    $a0, 0x11640101      # the same, chopped
    jal   spu_block
    li    $a1, 0x128

    li    $t0, 0x600d
    sw    $t0, 0x130($s1)
idle:
    b     idle
    nop

# One 1024-word block with CHCR a0; results at a1 and a1 + 4.
spu_block:
    li    $t0, 0x200
    sh    $t0, 0x1da6($s0)     # transfer address
    li    $t0, 0x00030000
    sw    $t0, 0x10c0($s0)
    li    $t0, 0x00010400
    sw    $t0, 0x10c4($s0)
    li    $t4, 0x01000000
    move  $t5, $zero
    lw    $t1, 0x1120($s0)
    nop
    sw    $a0, 0x10c8($s0)
poll:
    lw    $t0, 0x10c8($s0)
    nop
    and   $t0, $t0, $t4
    bnez  $t0, poll
    addiu $t5, $t5, 1
    addu  $t6, $s1, $a1
    elapsed 0, $t6
    jr    $ra
    sw    $t5, 4($t6)

    .section .text.vector,"ax"
stop:
    b     stop
    nop
