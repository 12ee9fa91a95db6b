# Every VU0 macro instruction and coprocessor-2 move, for the disassembly
# test to compare with the cross objdump. No R5900 test runs it; the break
# word at the end stops the PS1 processor's run of every guest program.
# march: r5900
        .set noreorder
        .text
        .globl _start
_start:
        qmfc2   $t0, $vf1
        qmfc2.i $t1, $vf31
        qmtc2   $t2, $vf17
        qmtc2.i $t3, $vf2
        cfc2    $t4, $vi15
        cfc2.i  $t5, $vi31
        ctc2    $t6, $vi27
        ctc2.i  $t7, $vi16
        lqc2    $vf5, -32($a1)
        sqc2    $vf30, 0x7ff0($a2)
        vaddx.xyzw $vf1, $vf2, $vf3x
        vsuby.xz $vf4, $vf5, $vf6y
        vmaddz.y $vf7, $vf8, $vf9z
        vmsubw.w $vf10, $vf11, $vf12w
        vmaxx.xyzw $vf13, $vf14, $vf15x
        vminiy.xyzw $vf16, $vf17, $vf18y
        vmulz.xyzw $vf19, $vf20, $vf21z
        vmulq.xyz $vf1, $vf2, $Q
        vmaxi.xyzw $vf1, $vf2, $I
        vmuli.x $vf1, $vf2, $I
        vminii.xyzw $vf1, $vf2, $I
        vaddq.xyzw $vf1, $vf2, $Q
        vmaddq.xyzw $vf1, $vf2, $Q
        vaddi.xyzw $vf1, $vf2, $I
        vmaddi.xyzw $vf1, $vf2, $I
        vsubq.xyzw $vf1, $vf2, $Q
        vmsubq.xyzw $vf1, $vf2, $Q
        vsubi.xyzw $vf1, $vf2, $I
        vmsubi.xyzw $vf1, $vf2, $I
        vadd.xyzw $vf1, $vf2, $vf3
        vmadd.xyzw $vf1, $vf2, $vf3
        vmul.xyzw $vf1, $vf2, $vf3
        vmax.xyzw $vf1, $vf2, $vf3
        vsub.xyzw $vf1, $vf2, $vf3
        vmsub.xyzw $vf1, $vf2, $vf3
        vopmsub.xyz $vf1, $vf2, $vf3
        vmini.xyzw $vf1, $vf2, $vf3
        vaddax.xyzw $ACC, $vf2, $vf3x
        vsubay.xyzw $ACC, $vf2, $vf3y
        vmaddaz.xyzw $ACC, $vf2, $vf3z
        vmsubaw.xyzw $ACC, $vf2, $vf3w
        vmulax.xyzw $ACC, $vf2, $vf3x
        vitof0.xyzw $vf1, $vf2
        vitof4.xyzw $vf1, $vf2
        vitof12.xyzw $vf1, $vf2
        vitof15.xyzw $vf1, $vf2
        vftoi0.xyzw $vf1, $vf2
        vftoi4.xyzw $vf1, $vf2
        vftoi12.xyzw $vf1, $vf2
        vftoi15.xyzw $vf1, $vf2
        vmulaq.xyzw $ACC, $vf2, $Q
        vabs.xyzw $vf1, $vf2
        vmulai.xyzw $ACC, $vf2, $I
        vclipw.xyz $vf1, $vf2w
        vaddaq.xyzw $ACC, $vf2, $Q
        vmaddaq.xyzw $ACC, $vf2, $Q
        vaddai.xyzw $ACC, $vf2, $I
        vmaddai.xyzw $ACC, $vf2, $I
        vsubaq.xyzw $ACC, $vf2, $Q
        vmsubaq.xyzw $ACC, $vf2, $Q
        vsubai.xyzw $ACC, $vf2, $I
        vmsubai.xyzw $ACC, $vf2, $I
        vadda.xyzw $ACC, $vf2, $vf3
        vmadda.xyzw $ACC, $vf2, $vf3
        vmula.xyzw $ACC, $vf2, $vf3
        vsuba.xyzw $ACC, $vf2, $vf3
        vmsuba.xyzw $ACC, $vf2, $vf3
        vopmula.xyz $ACC, $vf2, $vf3
        vnop
        vcallms 0x7ff8
        vcallmsr $vi27
        viadd $vi1, $vi2, $vi3
        visub $vi1, $vi2, $vi3
        viaddi $vi1, $vi2, -3
        viand $vi1, $vi2, $vi3
        vior $vi1, $vi2, $vi3
        vmove.xyzw $vf1, $vf2
        vmr32.xyzw $vf1, $vf2
        vlqi.xyzw $vf1, ($vi2++)
        vsqi.xyzw $vf1, ($vi2++)
        vlqd.xyzw $vf1, (--$vi2)
        vsqd.xyzw $vf1, (--$vi2)
        vdiv $Q, $vf1x, $vf2y
        vsqrt $Q, $vf2z
        vrsqrt $Q, $vf1w, $vf2x
        vwaitq
        vmtir $vi1, $vf2y
        vmfir.xyzw $vf1, $vi2
        vilwr.x $vi1, ($vi2)
        viswr.y $vi1, ($vi2)
        vrnext.xyzw $vf1, $R
        vrget.xyzw $vf1, $R
        vrinit $R, $vf2x
        vrxor $R, $vf2y
        .word   0x4c444444
