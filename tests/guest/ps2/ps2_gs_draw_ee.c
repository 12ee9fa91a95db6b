/* Drawing read back: path 3 sets up a 64-pixel-wide PSMCT32 frame, clears
   16x8 pixels with one sprite, draws a smaller sprite blended over it
   (source minus destination by source alpha, plus destination), then
   reads the 16x8 pixels back by a local-to-host transfer through VIF1 and
   shows a few of them and a checksum of all. Then the display shows the
   frame: circuit 1 alone at 640 x 240, ALP 0xff over a black background. */
#include "ps2rom.h"

#define REG(a) (*(volatile u32*)(a))
#define CH_VIF1 0xb0009000u
#define CH_GIF 0xb000a000u
#define STR 0x100u

typedef u32 qword[4];

static qword packet[32] __attribute__((aligned(16)));
static qword back[32] __attribute__((aligned(16)));
static u32 count;

static u32 phys(const void* p) { return (u32)p & 0x1fffffffu; }

static void start(u32 channel, u32 madr, u32 qwc) {
    __asm__ volatile("" ::: "memory");
    REG(channel + 0x10) = madr;
    REG(channel + 0x20) = qwc;
    REG(channel) = STR;
    __asm__ volatile("" ::: "memory");
}

/* One A+D register write. */
static void ad(u32 reg, u32 low, u32 high) {
    packet[count][0] = low;
    packet[count][1] = high;
    packet[count][2] = reg;
    packet[count][3] = 0;
    ++count;
}

static void begin(void) { count = 1; }
static void send(void) {
    packet[0][0] = (count - 1) | 0x8000;
    packet[0][1] = 1u << 28; /* PACKED, NREG 1 */
    packet[0][2] = 0xe;      /* A+D */
    packet[0][3] = 0;
    start(CH_GIF, phys(packet), count);
}

static u32 xy(u32 x, u32 y) { return (x << 4) | (y << 20); }

/* A privileged GS register, both words. */
static void gs_write64(u32 address, u32 low, u32 high) {
    __asm__ volatile(".set push\n.set gp=64\ndsll32 $t0, %1, 0\ndsll32 $t1, %0, 0\ndsrl32 $t1, $t1, 0\n"
                     "or $t0, $t0, $t1\nsd $t0, 0(%2)\n.set pop"
                     :
                     : "r"(low), "r"(high), "r"(address)
                     : "t0", "t1", "memory");
}

void side_main(void) {
    ee_puts("ee: gs draw\n");
    begin();
    ad(0x4c, 1u << 16, 0);                 /* FRAME_1: base 0, width 64, PSMCT32 */
    ad(0x4e, 0x100, 1);                    /* ZBUF_1: masked */
    ad(0x40, 63u << 16, 31u << 16);        /* SCISSOR_1: 64 x 32 */
    ad(0x47, 0, 0);                        /* TEST_1 */
    ad(0x18, 0, 0);                        /* XYOFFSET_1 */
    ad(0x1a, 1, 0);                        /* PRMODECONT: PRIM's attributes */
    ad(0x42, 0x44, 0);                     /* ALPHA_1: (Cs - Cd) * As + Cd */
    ad(0x00, 6, 0);                        /* PRIM: sprite */
    ad(0x01, 0x10204080u, 0);              /* RGBAQ */
    ad(0x05, xy(0, 0), 0);
    ad(0x05, xy(16, 8), 0);
    ad(0x00, 6 | 0x40, 0);                 /* PRIM: blended sprite */
    ad(0x01, 0x40c06020u, 0);
    ad(0x05, xy(4, 2), 0);
    ad(0x05, xy(12, 6), 0);
    /* Local-to-host: BITBLTBUF source, TRXPOS, TRXREG, TRXDIR 1. */
    ad(0x50, 1u << 16, 0);
    ad(0x51, 0, 0);
    ad(0x52, 16, 8);
    ad(0x53, 1, 0);
    send();
    for (u32 i = 0; i < 32; ++i)
        back[i][0] = back[i][1] = back[i][2] = back[i][3] = 0;
    start(CH_VIF1, phys(back), 32);
    const u32* pixels = (const u32*)back;
    u32 sum = 0;
    for (u32 i = 0; i < 128; ++i)
        sum = ((sum << 5) | (sum >> 27)) + pixels[i] + 1;
    ee_puts("corner ");
    ee_hex(pixels[0]);
    ee_puts(" blended ");
    ee_hex(pixels[2 * 16 + 4]);
    ee_puts(" edge ");
    ee_hex(pixels[5 * 16 + 11]);
    ee_puts(" outside ");
    ee_hex(pixels[6 * 16 + 12]);
    ee_puts("\nsum ");
    ee_hex(sum);
    gs_write64(0xb2000000u, 1 | 1u << 5 | 0xffu << 8, 0);  /* PMODE: EN1, MMOD, ALP */
    gs_write64(0xb2000020u, 0, 0);                        /* SMODE2: progressive */
    gs_write64(0xb2000070u, 1u << 9, 0);                  /* DISPFB1: base 0, width 64, PSMCT32 */
    gs_write64(0xb2000080u, 636 | 50u << 12 | 3u << 23, 2559 | 479u << 12);  /* DISPLAY1 */
    gs_write64(0xb20000e0u, 0, 0);                        /* BGCOLOR */
    ee_puts("\ndone\n");
    for (;;)
        ;
}
