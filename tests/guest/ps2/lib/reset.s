# The reset code of a PS2 test ROM, run by both processors from
# 0xbfc00000: the I/O processor (PRId 0x1f) goes to its program at
# 0xbfc10000, the main processor to its program at 0xbfc40000. The
# validity text sits at offset 0x108, as in every test BIOS image.
        .set noreorder
        .section .text.reset,"ax"
        .globl _reset
_reset:
        mfc0    $k0, $15
        nop
        nop
        li      $k1, 0x1f
        beq     $k0, $k1, 1f
        nop
        lui     $k0, 0xbfc4
        jr      $k0
        nop
1:      lui     $k0, 0xbfc1
        jr      $k0
        nop

        .section .bios_ident,"a"
        .ascii "Sony Computer Entertainment Inc."

# The I/O processor's exceptions (BEV set) land here: through the handler
# its program stores at 0x80000100, or a loop when it stored none.
        .section .text.vector,"ax"
        lui     $k0, 0x8000
        lw      $k0, 0x100($k0)
        nop
        beq     $k0, $zero, 2f
        nop
        jr      $k0
        nop
2:      b       2b
        nop
