# Every R5900 instruction the interpreter knows, for the disassembly check
# against the cross objdump. Never run.
# march: r5900
        .set noreorder
        .set noat
        .set gp=64
        .text
        .globl _start
_start:
        .irp r, 1, 17
        addi    $\r, $2, -32768
        addiu   $\r, $31, 32767
        slti    $\r, $3, -1
        sltiu   $\r, $3, 0x7fff
        andi    $\r, $4, 0xffff
        ori     $\r, $5, 0x8000
        xori    $\r, $6, 1
        lui     $\r, 0xabcd
        daddi   $\r, $7, -2
        daddiu  $\r, $8, 300
        add     $\r, $9, $10
        addu    $\r, $11, $12
        sub     $\r, $13, $14
        subu    $\r, $15, $16
        dadd    $\r, $9, $10
        daddu   $\r, $11, $12
        dsub    $\r, $13, $14
        dsubu   $\r, $15, $16
        and     $\r, $17, $18
        or      $\r, $19, $20
        xor     $\r, $21, $22
        nor     $\r, $23, $24
        slt     $\r, $25, $26
        sltu    $\r, $27, $28
        movz    $\r, $29, $30
        movn    $\r, $30, $29
        sll     $\r, $2, 31
        srl     $\r, $3, 1
        sra     $\r, $4, 17
        sllv    $\r, $5, $6
        srlv    $\r, $7, $8
        srav    $\r, $9, $10
        dsll    $\r, $2, 31
        dsrl    $\r, $3, 1
        dsra    $\r, $4, 17
        dsll32  $\r, $2, 31
        dsrl32  $\r, $3, 1
        dsra32  $\r, $4, 17
        dsllv   $\r, $5, $6
        dsrlv   $\r, $7, $8
        dsrav   $\r, $9, $10
        mult    $\r, $2, $3
        multu   $\r, $4, $5
        mult1   $\r, $2, $3
        multu1  $\r, $4, $5
        madd    $\r, $6, $7
        maddu   $\r, $8, $9
        madd1   $\r, $6, $7
        maddu1  $\r, $8, $9
        div     $0, $\r, $3
        divu    $0, $\r, $5
        div1    $0, $\r, $3
        divu1   $0, $\r, $5
        mfhi    $\r
        mflo    $\r
        mthi    $\r
        mtlo    $\r
        mfhi1   $\r
        mflo1   $\r
        mthi1   $\r
        mtlo1   $\r
        mfsa    $\r
        mtsa    $\r
        mtsab   $\r, 5
        mtsah   $\r, 3
        pcpyld  $\r, $2, $3
        pcpyud  $\r, $4, $5
        lb      $\r, -4($2)
        lbu     $\r, 4($3)
        lh      $\r, -32768($4)
        lhu     $\r, 32767($5)
        lw      $\r, 0($6)
        lwu     $\r, 8($7)
        lwl     $\r, 1($8)
        lwr     $\r, 2($9)
        ld      $\r, 16($10)
        ldl     $\r, 7($11)
        ldr     $\r, 0($12)
        lq      $\r, -16($13)
        sb      $\r, -4($2)
        sh      $\r, 4($3)
        sw      $\r, 8($4)
        swl     $\r, 1($5)
        swr     $\r, 2($6)
        sd      $\r, 16($7)
        sdl     $\r, 7($8)
        sdr     $\r, 0($9)
        sq      $\r, 32($10)
        beq     $\r, $2, _start
        bne     $\r, $3, _start
        blez    $\r, _start
        bgtz    $\r, _start
        beql    $\r, $2, _start
        bnel    $\r, $3, _start
        blezl   $\r, _start
        bgtzl   $\r, _start
        bltz    $\r, _start
        bgez    $\r, _start
        bltzl   $\r, _start
        bgezl   $\r, _start
        bltzal  $\r, _start
        bgezal  $\r, _start
        bltzall $\r, _start
        bgezall $\r, _start
        j       _start
        jal     _start
        jr      $\r
        jalr    $\r
        jalr    $2, $\r
        tge     $\r, $2
        tgeu    $\r, $2
        tlt     $\r, $2
        tltu    $\r, $2
        teq     $\r, $2
        tne     $\r, $2
        tgei    $\r, -5
        tgeiu   $\r, 5
        tlti    $\r, -5
        tltiu   $\r, 5
        teqi    $\r, 7
        tnei    $\r, -7
        mfc0    $\r, $12
        mtc0    $\r, $14
        paddw   $\r, $2, $3
        psubw   $\r, $2, $3
        pcgtw   $\r, $2, $3
        pmaxw   $\r, $2, $3
        paddh   $\r, $2, $3
        psubh   $\r, $2, $3
        pcgth   $\r, $2, $3
        pmaxh   $\r, $2, $3
        paddb   $\r, $2, $3
        psubb   $\r, $2, $3
        pcgtb   $\r, $2, $3
        paddsw  $\r, $2, $3
        psubsw  $\r, $2, $3
        pextlw  $\r, $2, $3
        ppacw   $\r, $2, $3
        paddsh  $\r, $2, $3
        psubsh  $\r, $2, $3
        pextlh  $\r, $2, $3
        ppach   $\r, $2, $3
        paddsb  $\r, $2, $3
        psubsb  $\r, $2, $3
        pextlb  $\r, $2, $3
        ppacb   $\r, $2, $3
        pceqw   $\r, $2, $3
        pminw   $\r, $2, $3
        padsbh  $\r, $2, $3
        pceqh   $\r, $2, $3
        pminh   $\r, $2, $3
        pceqb   $\r, $2, $3
        padduw  $\r, $2, $3
        psubuw  $\r, $2, $3
        pextuw  $\r, $2, $3
        padduh  $\r, $2, $3
        psubuh  $\r, $2, $3
        pextuh  $\r, $2, $3
        paddub  $\r, $2, $3
        psubub  $\r, $2, $3
        pextub  $\r, $2, $3
        qfsrv   $\r, $2, $3
        pmaddw  $\r, $2, $3
        pmsubw  $\r, $2, $3
        pinth   $\r, $2, $3
        pmultw  $\r, $2, $3
        pmaddh  $\r, $2, $3
        phmadh  $\r, $2, $3
        pand    $\r, $2, $3
        pxor    $\r, $2, $3
        pmsubh  $\r, $2, $3
        phmsbh  $\r, $2, $3
        pmulth  $\r, $2, $3
        pmadduw $\r, $2, $3
        pinteh  $\r, $2, $3
        pmultuw $\r, $2, $3
        por     $\r, $2, $3
        pnor    $\r, $2, $3
        pext5   $\r, $3
        ppac5   $\r, $3
        pabsw   $\r, $3
        pabsh   $\r, $3
        pexeh   $\r, $3
        prevh   $\r, $3
        pexew   $\r, $3
        prot3w  $\r, $3
        pexch   $\r, $3
        pcpyh   $\r, $3
        pexcw   $\r, $3
        psllvw  $\r, $3, $4
        psrlvw  $\r, $3, $4
        psravw  $\r, $3, $4
        psllh   $\r, $3, 13
        psrlh   $\r, $3, 13
        psrah   $\r, $3, 13
        psllw   $\r, $3, 13
        psrlw   $\r, $3, 13
        psraw   $\r, $3, 13
        pmfhi   $\r
        pmflo   $\r
        pmthi   $\r
        pmtlo   $\r
        pmfhl.lw $\r
        pmfhl.uw $\r
        pmfhl.slw $\r
        pmfhl.lh $\r
        pmfhl.sh $\r
        plzcw   $\r, $5
        pdivw   $\r, $6
        pdivuw  $\r, $6
        pdivbw  $\r, $6
        .endr
        pmthl.lw $9
        .set hardfloat
        .irp f, 3, 30
        add.s   $f\f, $f1, $f2
        sub.s   $f\f, $f1, $f2
        mul.s   $f\f, $f1, $f2
        div.s   $f\f, $f1, $f2
        sqrt.s  $f\f, $f2
        abs.s   $f\f, $f1
        mov.s   $f\f, $f1
        neg.s   $f\f, $f1
        rsqrt.s $f\f, $f1, $f2
        adda.s  $f\f, $f2
        suba.s  $f\f, $f2
        mula.s  $f\f, $f2
        madd.s  $f\f, $f1, $f2
        msub.s  $f\f, $f1, $f2
        madda.s $f\f, $f2
        msuba.s $f\f, $f2
        trunc.w.s $f\f, $f1         # shown by objdump under this name
        cvt.s.w $f\f, $f1
        max.s   $f\f, $f1, $f2
        min.s   $f\f, $f1, $f2
        c.f.s   $f\f, $f2
        c.eq.s  $f\f, $f2
        c.lt.s  $f\f, $f2
        c.le.s  $f\f, $f2
        mfc1    $2, $f\f
        mtc1    $3, $f\f
        lwc1    $f\f, 8($4)
        swc1    $f\f, -8($5)
        .endr
        cfc1    $2, $31
        ctc1    $3, $31
        bc1f    _start
        bc1t    _start
        bc1fl   _start
        bc1tl   _start
        syscall
        syscall 5
        break
        break   7
        bc0f    _start
        bc0t    _start
        bc0fl   _start
        bc0tl   _start
        tlbr
        tlbwi
        tlbwr
        tlbp
        eret
        ei
        di
