/* Drawing as games do: VIF1 loads a micro program (MPG) and unpacks a GIF
   packet of one sprite into VU1 memory; MSCAL starts the program, which
   moves the second vertex 4 pixels right (ilw, iaddiu, isw on its X) and
   sends the packet to the GS by XGKICK. */
#include "ps2rom.h"

#define REG(a) (*(volatile u32*)(a))
#define CH_VIF1 0xb0009000u
#define D_STAT REG(0xb000e010u)

static u32 packet[64] __attribute__((aligned(16)));
static u32 count;
static void put(u32 w) { packet[count++] = w; }

void side_main(void) {
    ee_puts("ee: vu1 draw\n");
    put(0x4a0a0000);  /* MPG of 10 pairs at 0 */
    put(0x10010100); put(0x000002ff);  /* iaddiu vi1, vi0, 0x100 */
    put(0x09020103); put(0x000002ff);  /* ilw.x vi2, 0x103(vi0) */
    put(0x8000033c); put(0x000002ff);
    put(0x8000033c); put(0x000002ff);
    put(0x8000033c); put(0x000002ff);
    put(0x8000033c); put(0x000002ff);
    put(0x10021040); put(0x000002ff);  /* iaddiu vi2, vi2, 0x40 */
    put(0x0b020103); put(0x000002ff);  /* isw.x vi2, 0x103(vi0) */
    put(0x80000efc); put(0x400002ff);  /* xgkick vi1, end */
    put(0x8000033c); put(0x000002ff);
    put(0x01000101);  /* STCYCL 1, 1 */
    put(0x6c040100);  /* UNPACK V4-32, 4 vectors at 0x100 */
    /* GIF tag: NLOOP 1, EOP, PRE with PRIM 6 (sprite), PACKED, NREG 3:
       RGBAQ, XYZ2, XYZ2. */
    put(1 | 0x8000); put(1u << 14 | 6u << 15 | 3u << 28); put(0x551); put(0);
    put(0x10); put(0x20); put(0x30); put(0x80);
    put(0x100); put(0x200); put(0); put(0);
    put(0x400); put(0x500); put(0); put(0);
    put(0x14000000);  /* MSCAL 0 */
    put(0x11000000);  /* FLUSH: the channel ends once the program has */
    while (count & 3)
        put(0);
    __asm__ volatile("" ::: "memory");
    REG(CH_VIF1 + 0x10) = (u32)packet & 0x1fffffffu;
    REG(CH_VIF1 + 0x20) = count / 4;
    REG(CH_VIF1) = 0x101;
    for (u32 i = 0; i < 1000000 && !(D_STAT & 2); ++i)
        ;
    ee_line("vif1 done", (D_STAT >> 1) & 1);
    ee_puts("done\n");
    for (;;)
        ;
}
