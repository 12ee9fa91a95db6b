/* The GS's privileged registers as the main processor sees them: a display
   register keeps what is written; VSINT armed and let through by IMR
   raises the GS's request (INTC line 0) beside the vertical blank's (line
   2); writing the bit clears it; a CSR reset clears the registers and masks
   every GS interrupt again, so the next vertical blank raises no GS
   request. */
#include "ps2rom.h"

#define INTC_STAT (*(volatile u32*)0xb000f000u)
#define GS_DISPFB1 0xb2000070u
#define GS_IMR_VSMSK 0x800u

void side_main(void) {
    ee_puts("ee: gs\n");
    gs_write(GS_DISPFB1, 0x12345);
    ee_line("dispfb1", gs_read(GS_DISPFB1));
    ee_line("imr", gs_read(GS_IMR) & 0x7f00);
    gs_write(GS_IMR, 0x7f00 & ~GS_IMR_VSMSK);
    INTC_STAT = INTC_STAT;
    ee_wait_vblank();
    ee_line("gs request", INTC_STAT & 1);
    ee_line("vblank request", (INTC_STAT >> 2) & 1);
    gs_write(GS_CSR, GS_CSR_VSINT);
    ee_line("vsint after clearing", gs_read(GS_CSR) & GS_CSR_VSINT);
    gs_write(GS_CSR, 0x200);
    ee_line("imr after reset", gs_read(GS_IMR) & 0x7f00);
    ee_line("dispfb1 after reset", gs_read(GS_DISPFB1));
    INTC_STAT = INTC_STAT;
    ee_wait_vblank();
    ee_line("vsint", (gs_read(GS_CSR) & GS_CSR_VSINT) != 0);
    ee_line("masked gs request", INTC_STAT & 1);
    ee_puts("done\n");
    for (;;)
        ;
}
