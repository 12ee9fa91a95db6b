/* The I/O processor's program where a ROM has none of its own: it says it
   started and counts. */
#include "ps2rom.h"

volatile u32 iop_loops;

void side_main(void) {
    iop_puts("iop: started\n");
    for (;;)
        ++iop_loops;
}
