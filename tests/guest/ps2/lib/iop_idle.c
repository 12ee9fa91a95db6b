/* The I/O processor's program where a ROM has none of its own: it says it
   started and counts. */
#include "ps2rom.h"

void side_main(void) {
    iop_puts("iop: started\n");
    for (;;)
        ++*LOOP_COUNT;
}
