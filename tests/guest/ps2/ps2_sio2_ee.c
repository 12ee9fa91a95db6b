/* Passes on what the I/O processor's program reports (ps2_sio2_iop.c). */
#include "ps2rom.h"

void side_main(void) {
    ee_puts("ee: sio2\n");
    for (;;)
        ee_relay_iop();
}
