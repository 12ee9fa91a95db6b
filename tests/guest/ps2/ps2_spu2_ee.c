/* The main processor's half of the SPU2 tones (ps2_spu2_iop.c): it passes
   on what the I/O processor reports. */
#include "ps2rom.h"

void side_main(void) {
    ee_puts("ee: spu2\n");
    while (*IOP_TEXT_COUNT_EE < 24)
        ;
    ee_relay_iop();
    ee_puts("done\n");
    for (;;)
        ;
}
