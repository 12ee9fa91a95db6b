/* Local memory filled by IMAGE transfers through path 3 in every pixel
   format and read back through VIF1: each format's rectangle is uploaded
   first, then every one is read back, and the checksums of what went and
   what came back are shown side by side. PSMCT24 and PSMT8H share one
   buffer (the low three bytes of each word and the top one), as do PSMT4HL
   and PSMT4HH (the two halves of the top byte), so each read also shows
   that its neighbour's upload left it alone. */
#include "ps2rom.h"

#define CH_VIF1 0xb0009000u
#define CH_GIF 0xb000a000u

/* The rectangle: 24x12 pixels at (8, 5) of a buffer 128 pixels wide, so
   every format's data is a whole number of quadwords. */
#define RECT_W 24u
#define RECT_H 12u
#define RECT_X 8u
#define RECT_Y 5u
#define BUFFER_WIDTH 2u /* in 64 pixels */
#define MAX_QWORDS (RECT_W * RECT_H * 32u / 128u)

static const struct gs_format formats[] = {
    {"ct32", 0, 32, 0x000},  {"ct24", 1, 24, 0x080},   {"ct16", 2, 16, 0x100},
    {"ct16s", 10, 16, 0x180}, {"t8", 19, 8, 0x200},    {"t4", 20, 4, 0x280},
    {"t8h", 27, 8, 0x080},   {"t4hl", 36, 4, 0x300},  {"t4hh", 44, 4, 0x300},
    {"z32", 48, 32, 0x380},  {"z24", 49, 24, 0x400},  {"z16", 50, 16, 0x480},
    {"z16s", 58, 16, 0x500},
};
#define FORMAT_COUNT (sizeof formats / sizeof formats[0])

static qword packet[MAX_QWORDS + 1] __attribute__((aligned(16)));
static qword back[MAX_QWORDS] __attribute__((aligned(16)));
static u32 sent_sums[FORMAT_COUNT];
static u32 seed = 0x2545f491u;

/* BITBLTBUF, TRXPOS, TRXREG and TRXDIR by PACKED A+D. */
static void set_transfer(u32 psm, u32 bp, u32 dir) {
    gs_transfer_packet(packet, psm, bp, BUFFER_WIDTH, RECT_X, RECT_Y, RECT_W, RECT_H, dir, 1);
    ee_dma_start(CH_GIF, packet, 5);
}

static u32 qwords_of(u32 f) { return RECT_W * RECT_H * formats[f].bits / 128; }

static void upload(u32 f) {
    set_transfer(formats[f].psm, formats[f].bp, 0);
    const u32 n = qwords_of(f);
    packet[0][0] = n | 0x8000;
    packet[0][1] = 2u << 26; /* IMAGE */
    packet[0][2] = packet[0][3] = 0;
    for (u32 i = 1; i <= n; ++i)
        for (u32 j = 0; j < 4; ++j) {
            seed = seed * 1664525u + 1013904223u;
            packet[i][j] = seed ^ (seed >> 15);
        }
    sent_sums[f] = ee_checksum(packet + 1, n);
    ee_dma_start(CH_GIF, packet, n + 1);
}

static void read_back(u32 f) {
    set_transfer(formats[f].psm, formats[f].bp, 1);
    const u32 n = qwords_of(f);
    for (u32 i = 0; i < n; ++i)
        back[i][0] = back[i][1] = back[i][2] = back[i][3] = 0;
    ee_dma_start(CH_VIF1, back, n); /* DIR 0: from VIF1 */
    ee_puts(formats[f].name);
    ee_puts(" sent ");
    ee_hex(sent_sums[f]);
    ee_puts(" back ");
    ee_hex(ee_checksum((const qword*)back, n));
    ee_putc('\n');
}

void side_main(void) {
    ee_puts("ee: image\n");
    for (u32 f = 0; f < FORMAT_COUNT; ++f)
        upload(f);
    for (u32 f = 0; f < FORMAT_COUNT; ++f)
        read_back(f);
    ee_puts("done\n");
    for (;;)
        ;
}
