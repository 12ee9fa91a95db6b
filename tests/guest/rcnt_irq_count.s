# Root counter 0 interrupts every 1000 cycles; the handler counts them in
# RAM. After five, the program stops the counter, copies the count beside
# it and leaves a marker.
#   0x80000100: interrupts counted by the handler
#   0x80000104: the count when the program stopped the counter
#   0x80000108: 0x600d once done
    .set noreorder
    .set noat
    .text
    .globl _start
_start:
    # Exception vector at 0x80000080: jump to the handler.
    lui   $t0, 0x8000
    la    $t1, handler
    lui   $t2, 0x3c1a          # lui k0, hi(handler)
    srl   $t3, $t1, 16
    or    $t2, $t2, $t3
    sw    $t2, 0x80($t0)
    lui   $t2, 0x375a          # ori k0, k0, lo(handler)
    andi  $t3, $t1, 0xffff
    or    $t2, $t2, $t3
    sw    $t2, 0x84($t0)
    lui   $t2, 0x0340          # jr k0
    ori   $t2, $t2, 0x0008
    sw    $t2, 0x88($t0)
    sw    $zero, 0x8c($t0)     # nop
    sw    $zero, 0x100($t0)
    sw    $zero, 0x104($t0)
    sw    $zero, 0x108($t0)

    lui   $s0, 0x1f80          # I/O base
    sw    $zero, 0x1070($s0)   # acknowledge everything
    li    $t1, 0x10
    sw    $t1, 0x1074($s0)     # I_MASK: counter 0
    li    $t1, 1000
    sw    $t1, 0x1108($s0)     # counter 0 target
    li    $t1, 0x58
    sw    $t1, 0x1104($s0)     # reset and request on target, repeated

    li    $t1, 0x401           # IM2 and IEc, BEV clear
    mtc0  $t1, $12
    nop

    li    $t4, 5
wait:
    lw    $t5, 0x100($t0)
    nop
    sltu  $t6, $t5, $t4
    bnez  $t6, wait
    nop

    sw    $zero, 0x1104($s0)   # counter 0 off
    mtc0  $zero, $12
    nop
    lw    $t5, 0x100($t0)
    nop
    sw    $t5, 0x104($t0)
    li    $t1, 0x600d
    sw    $t1, 0x108($t0)
done:
    b     done
    nop

handler:
    lui   $k0, 0x1f80
    lw    $k1, 0x1070($k0)     # I_STAT
    nop
    andi  $k1, $k1, 0x10
    beqz  $k1, leave
    nop
    li    $k1, 0xffffffef
    sw    $k1, 0x1070($k0)     # acknowledge counter 0
    lui   $k0, 0x8000
    lw    $k1, 0x100($k0)
    nop
    addiu $k1, $k1, 1
    sw    $k1, 0x100($k0)
leave:
    mfc0  $k0, $14             # EPC
    nop
    jr    $k0
    rfe
