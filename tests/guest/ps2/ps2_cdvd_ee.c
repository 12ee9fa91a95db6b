/* Passes on what the I/O processor's program reports (ps2_cdvd_iop.c). */
#include "ps2rom.h"

void side_main(void) {
    ee_puts("ee: cdvd\n");
    for (;;)
        ee_relay_iop();
}
