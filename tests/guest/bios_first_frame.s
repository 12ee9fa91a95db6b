# A test BIOS for start-up timing: it waits for the first vertical blank,
# which comes at the end of the first frame, then reports through a
# reserved instruction word and idles.
    .set noreorder
    .section .text.reset,"ax"
    lui   $s0, 0x1f80
    sw    $zero, 0x1070($s0)   # acknowledge everything
wait:
    lw    $t0, 0x1070($s0)     # I_STAT
    nop
    andi  $t0, $t0, 1
    beqz  $t0, wait
    nop
    .word 0xfc000000           # reserved: the report
idle:
    b     idle
    nop
