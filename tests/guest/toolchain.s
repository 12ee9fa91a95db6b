# The smallest guest program: a few known words the toolchain test checks.
    .set noreorder
    .text
    lui $t0, 0x1234
    ori $t0, $t0, 0x5678
    sw $t0, 0($zero)
1:  b 1b
    nop
