/* A scene drawn through path 3 as a game draws a frame: the display
   registers set for a 640 x 480 picture read from a 32-bit frame at block
   0, then GIF packets by EE DMA channel 2: the drawing state by PACKED
   A+D, an 8 x 8 checker texture by IMAGE, and four primitives (a dark
   blue sprite over the whole frame, a checker sprite scaled 16 times, a
   white sprite blended at a quarter, a yellow triangle). The program then
   waits on vertical blanks for ever. */
#include "ps2rom.h"

#define REG(a) (*(volatile u32*)(a))
#define CH_GIF 0xb000a000u

static u32 packet[4 * 64] __attribute__((aligned(16)));
static u32 count;

static void gs_write64(u32 address, u32 low, u32 high) {
    __asm__ volatile(".set push\n.set gp=64\n"
                     "dsll32 $t0, %0, 0\ndsrl32 $t0, $t0, 0\ndsll32 $t1, %1, 0\nor $t0, $t0, $t1\nsd $t0, 0(%2)\n"
                     ".set pop"
                     :
                     : "r"(low), "r"(high), "r"(address)
                     : "t0", "t1", "memory");
}

static void put(u32 a, u32 b, u32 c, u32 d) {
    packet[count++] = a;
    packet[count++] = b;
    packet[count++] = c;
    packet[count++] = d;
}
/* A GIF tag of NLOOP n: PACKED with one A+D register, or IMAGE. */
static void ad_tag(u32 n, u32 eop) { put(n | eop << 15, 1u << 28, 0xe, 0); }
static void image_tag(u32 n) { put(n, 2u << 26, 0, 0); }
static void ad(u32 reg, u32 low, u32 high) { put(low, high, reg, 0); }

static void send(void) {
    __asm__ volatile("" ::: "memory");
    REG(CH_GIF + 0x10) = (u32)packet & 0x1fffffffu;
    REG(CH_GIF + 0x20) = count / 4;
    REG(CH_GIF) = 0x100;
    while (REG(CH_GIF) & 0x100)
        ;
    count = 0;
}

static u32 xy(u32 x, u32 y) { return x * 16 | y * 16 << 16; }

void side_main(void) {
    ee_puts("ee: gs scene\n");
    gs_write64(0xb2000000u, 1, 0);                          /* PMODE: circuit 1 */
    gs_write64(0xb2000020u, 1, 0);                          /* SMODE2: interlaced frames */
    gs_write64(0xb2000070u, 10u << 9, 0);                   /* DISPFB1: block 0, 640 wide, PSMCT32 */
    gs_write64(0xb2000080u, 636 | 50u << 12 | 3u << 23, 2559 | 479u << 12); /* DISPLAY1 */
    gs_write64(0xb20000e0u, 0x404040, 0);                   /* BGCOLOR */

    ad_tag(12, 0);
    ad(0x4c, 10u << 16, 0);                 /* FRAME_1: block 0, 640 wide */
    ad(0x40, 639u << 16, 479u << 16);       /* SCISSOR_1 */
    ad(0x18, 0, 0);                         /* XYOFFSET_1 */
    ad(0x47, 0, 0);                         /* TEST_1 */
    ad(0x4e, 0x180, 1);                     /* ZBUF_1: masked */
    ad(0x1a, 1, 0);                         /* PRMODECONT */
    ad(0x46, 1, 0);                         /* COLCLAMP */
    ad(0x42, 0x44, 0);                      /* ALPHA_1: (Cs - Cd) x As + Cd */
    ad(0x50, 0, 0x2000 | 1u << 16);         /* BITBLTBUF: to block 0x2000, 64 wide, PSMCT32 */
    ad(0x51, 0, 0);                         /* TRXPOS */
    ad(0x52, 8, 8);                         /* TRXREG: 8 x 8 */
    ad(0x53, 0, 0);                         /* TRXDIR: host to local */
    image_tag(16);
    for (u32 i = 0; i < 64; ++i) {
        const u32 u = i & 7, v = i >> 3;
        packet[count++] = (u + v) & 1 ? 0x80ffffffu : 0x800000ffu;
    }
    ad_tag(19, 1);
    /* The background. */
    ad(0x00, 6, 0);
    ad(0x01, 0x80600000u, 0);
    ad(0x05, xy(0, 0), 0);
    ad(0x05, xy(640, 480), 0);
    /* The checker, DECAL from the texture at block 0x2000. */
    ad(0x06, 0x2000 | 1u << 14 | 3u << 26 | 3u << 30, 1u << 2 | 1u << 3); /* TEX0_1: 8 x 8, TCC, DECAL */
    ad(0x00, 6 | 0x10 | 0x100, 0);
    ad(0x03, 0, 0);
    ad(0x05, xy(64, 64), 0);
    ad(0x03, 128 | 128u << 16, 0);
    ad(0x05, xy(192, 192), 0);
    /* White at alpha 0x40 over the background. */
    ad(0x00, 6 | 0x40, 0);
    ad(0x01, 0x40ffffffu, 0);
    ad(0x05, xy(320, 64), 0);
    ad(0x05, xy(448, 192), 0);
    /* A yellow triangle. */
    ad(0x00, 3, 0);
    ad(0x01, 0x8000ffffu, 0);
    ad(0x05, xy(64, 300), 0);
    ad(0x05, xy(256, 300), 0);
    ad(0x05, xy(64, 460), 0);
    send();
    ee_puts("drawn\n");
    for (u32 frames = 1;; ++frames) {
        ee_wait_vblank();
        if (frames == 2)
            ee_puts("done\n");
    }
}
