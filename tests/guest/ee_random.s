# A generated integer program for comparing the R5900's execution modes:
# the assembler draws every instruction from a fixed pseudo-random sequence
# (register fields from t0..s7, immediates, forward branches with a plain
# slot, loads and stores into a buffer at 0x80100000), so the words are
# the same on every build. The body (across 4 KB pages, so that blocks end
# at page edges) runs four times over, then stops at the break word.
# march: r5900
        .set noreorder
        .set noat
        .set gp=64
        .text
        .globl _start
_start:
        lui     $28, 0x8010             # the buffer
        li      $1, 4                   # passes
        lui     $2, %hi(seeds)
        addiu   $2, $2, %lo(seeds)
        .irp r, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23
        ld      $\r, (8 * (\r - 8))($2)
        .endr
        li      $3, 64
        move    $4, $28
fill:   sd      $8, 0($4)
        sd      $9, 8($4)
        daddu   $8, $8, $9
        addiu   $3, $3, -1
        bne     $3, $0, fill
        addiu   $4, $4, 16
pass:
        .set    seed, 4321
        .macro  draw
        .set    seed, (seed * 75 + 74) % 65537
        .endm
        .macro  regs
        draw
        .set    rd, 8 + (seed % 16)
        draw
        .set    rs, 8 + (seed % 16)
        draw
        .set    rt, 8 + (seed % 16)
        draw
        .set    im, seed & 0xffff
        .endm
        # One plain instruction: arithmetic, logic, shifts, moves, HI/LO.
        .macro  plain
        regs
        draw
        .set    k, seed % 44
        .if k < 24
        .set    fn, 0x21
        .if k == 0
        .set fn, 0x20
        .elseif k == 1
        .set fn, 0x22
        .elseif k == 2
        .set fn, 0x23
        .elseif k == 3
        .set fn, 0x24
        .elseif k == 4
        .set fn, 0x25
        .elseif k == 5
        .set fn, 0x26
        .elseif k == 6
        .set fn, 0x27
        .elseif k == 7
        .set fn, 0x2a
        .elseif k == 8
        .set fn, 0x2b
        .elseif k == 9
        .set fn, 0x2c
        .elseif k == 10
        .set fn, 0x2d
        .elseif k == 11
        .set fn, 0x2e
        .elseif k == 12
        .set fn, 0x2f
        .elseif k == 13
        .set fn, 0x04
        .elseif k == 14
        .set fn, 0x06
        .elseif k == 15
        .set fn, 0x07
        .elseif k == 16
        .set fn, 0x14
        .elseif k == 17
        .set fn, 0x16
        .elseif k == 18
        .set fn, 0x17
        .elseif k == 19
        .set fn, 0x0a
        .elseif k == 20
        .set fn, 0x0b
        .elseif k == 21
        .set fn, 0x18
        .elseif k == 22
        .set fn, 0x1b
        .endif
        .word   (rs << 21) | (rt << 16) | (rd << 11) | fn
        .elseif k < 31
        # Shifts by a constant: sll srl sra dsll dsrl dsra dsll32..
        .if k == 24
        .set fn, 0x00
        .elseif k == 25
        .set fn, 0x02
        .elseif k == 26
        .set fn, 0x03
        .elseif k == 27
        .set fn, 0x38
        .elseif k == 28
        .set fn, 0x3b
        .elseif k == 29
        .set fn, 0x3c
        .else
        .set fn, 0x3f
        .endif
        .word   (rt << 16) | (rd << 11) | ((im & 31) << 6) | fn
        .elseif k < 41
        # Immediates: addiu addi daddiu daddi slti sltiu andi ori xori lui
        .set    opc, 0x09 + (k - 31)
        .if k == 38
        .set opc, 0x18
        .elseif k == 39
        .set opc, 0x19
        .elseif k == 40
        .set opc, 0x0f
        .endif
        .word   (opc << 26) | (rs << 21) | (rd << 16) | im
        .elseif k == 41
        .word   (rd << 11) | 0x10           # mfhi
        .elseif k == 42
        .word   (rd << 11) | 0x12           # mflo
        .else
        .word   (0x1c << 26) | (rs << 21) | (rt << 16) | (rd << 11) | 0x18  # mult1
        .endif
        .endm
        # A load or a store at an aligned offset into the buffer.
        .macro  memory
        regs
        draw
        .set    k, seed % 12
        .set    off, (im & 0x3f0)
        .if k == 0
        .word   (0x37 << 26) | (28 << 21) | (rd << 16) | off        # ld
        .elseif k == 1
        .word   (0x3f << 26) | (28 << 21) | (rt << 16) | (off + 8)  # sd
        .elseif k == 2
        .word   (0x23 << 26) | (28 << 21) | (rd << 16) | (off + 4)  # lw
        .elseif k == 3
        .word   (0x2b << 26) | (28 << 21) | (rt << 16) | (off + 12) # sw
        .elseif k == 4
        .word   (0x20 << 26) | (28 << 21) | (rd << 16) | (off + (im & 15)) # lb
        .elseif k == 5
        .word   (0x28 << 26) | (28 << 21) | (rt << 16) | (off + (im & 15)) # sb
        .elseif k == 6
        .word   (0x25 << 26) | (28 << 21) | (rd << 16) | (off + (im & 14)) # lhu
        .elseif k == 7
        .word   (0x29 << 26) | (28 << 21) | (rt << 16) | (off + (im & 14)) # sh
        .elseif k == 8
        .word   (0x1e << 26) | (28 << 21) | (rd << 16) | off        # lq
        .elseif k == 9
        .word   (0x1f << 26) | (28 << 21) | (rt << 16) | off        # sq
        .elseif k == 10
        .word   (0x22 << 26) | (28 << 21) | (rd << 16) | (off + (im & 3)) # lwl
        .else
        .word   (0x1b << 26) | (28 << 21) | (rd << 16) | (off + (im & 7)) # ldr
        .endif
        .endm
        # A forward branch over one to three words, with a plain slot.
        .macro  branch
        regs
        draw
        .set    k, seed % 14
        .set    skip, 2 + (im % 3)
        .if k < 8
        .set    opc, 4 + (k & 3) + ((k & 4) << 2)   # beq bne blez bgtz and the likely ones
        .word   (opc << 26) | (rs << 21) | (rt << 16) | skip
        .elseif k < 14
        .if k == 8
        .set kind, 0x00
        .elseif k == 9
        .set kind, 0x01
        .elseif k == 10
        .set kind, 0x02
        .elseif k == 11
        .set kind, 0x03
        .elseif k == 12
        .set kind, 0x11
        .else
        .set kind, 0x12
        .endif
        .word   (1 << 26) | (rs << 21) | (kind << 16) | skip
        .endif
        plain
        .endm
        .rept   1500
        draw
        .set    pick, seed % 10
        .if pick < 6
        plain
        .elseif pick < 8
        memory
        .else
        branch
        .endif
        .endr
        nop
        nop
        nop
        nop
        addiu   $1, $1, -1
        bne     $1, $0, pass
        nop
        .word   0x4c444444
        .p2align 3
seeds:  .dword  0x0123456789abcdef, 0xfedcba9876543210, 0x000000007fffffff, 0xffffffff80000000
        .dword  0x8000000000000000, 0x7fffffffffffffff, 0x0000000000000001, 0xffffffffffffffff
        .dword  0x00000000deadbeef, 0x123456789, 0xffff0000ffff0000, 0x5555aaaa5555aaaa
        .dword  0x0000000000000040, 0x000000000000001f, 0xfffffffffffffff0, 0x0000000080000001
