/* Both processors start: the main processor says so, passes on what the
   I/O processor said, waits for three vertical blanks (VSINT in the GS's
   CSR, with the FIELD bit at each) and then counts in a loop. */
#include "ps2rom.h"

void side_main(void) {
    ee_puts("ee: started\n");
    while (*IOP_TEXT_COUNT_EE == 0)
        ;
    ee_relay_iop();
    for (u32 i = 1; i <= 3; ++i) {
        ee_wait_vblank();
        ee_line("vblank", i);
        ee_line("field", (gs_read(GS_CSR) & GS_CSR_FIELD) ? 1 : 0);
    }
    ee_puts("done\n");
    for (;;)
        ++*LOOP_COUNT;
}
