# A test BIOS image: known words at the reset vector.
    .set noreorder
    .section .text.reset,"ax"
    lui $t0, 0x1234
    ori $t0, $t0, 0x5678
1:  b 1b
    nop
