/* Textures uploaded from main RAM by path 3, changed by the processor's
   own stores and uploaded again: each upload is read back through VIF1 and
   must give what was sent, first, again unchanged, right after a store
   into the texture's bytes, and after stores followed by two vertical
   blanks. Every texture has RAM of its own, apart from the packets that
   set the transfer up, so that only the stores below touch its bytes. */
#include "ps2rom.h"

#define CH_VIF1 0xb0009000u
#define CH_GIF 0xb000a000u

#define RECT_W 32u
#define RECT_H 16u
#define RECT_X 4u
#define RECT_Y 3u
#define BUFFER_WIDTH 2u
#define MAX_QWORDS (RECT_W * RECT_H * 32u / 128u)

static const struct gs_format formats[] = {
    {"ct32", 0, 32, 0x000}, {"ct24", 1, 24, 0x080}, {"ct16", 2, 16, 0x100},
    {"t8", 19, 8, 0x180},   {"t4", 20, 4, 0x200},
};
#define FORMAT_COUNT (sizeof formats / sizeof formats[0])

static qword setup[6] __attribute__((aligned(16)));
static qword textures[FORMAT_COUNT][MAX_QWORDS] __attribute__((aligned(16)));
static qword back[MAX_QWORDS] __attribute__((aligned(16)));
static u32 seed = 0x1d872b41u;

static u32 qwords_of(u32 f) { return RECT_W * RECT_H * formats[f].bits / 128; }

/* BITBLTBUF, TRXPOS, TRXREG and TRXDIR by PACKED A+D; for an upload the
   IMAGE tag of the texture's quadwords follows, its data sent on its own. */
static void set_transfer(u32 f, u32 dir) {
    gs_transfer_packet(setup, formats[f].psm, formats[f].bp, BUFFER_WIDTH, RECT_X, RECT_Y, RECT_W, RECT_H, dir,
                       dir);
    setup[5][0] = qwords_of(f) | 0x8000;
    setup[5][1] = 2u << 26; /* IMAGE */
    setup[5][2] = setup[5][3] = 0;
    ee_dma_start(CH_GIF, setup, dir ? 5 : 6);
}

/* Uploads texture f, reads it back and answers whether the two agree. */
static u32 round_trip(u32 f) {
    const u32 n = qwords_of(f);
    set_transfer(f, 0);
    ee_dma_start(CH_GIF, textures[f], n);
    set_transfer(f, 1);
    for (u32 i = 0; i < n; ++i)
        back[i][0] = back[i][1] = back[i][2] = back[i][3] = 0;
    ee_dma_start(CH_VIF1, back, n);
    return ee_checksum((const qword*)back, n) == ee_checksum((const qword*)textures[f], n);
}

/* One store of a width into texture f's bytes, placed by k. */
static void change(u32 f, u32 width, u32 k) {
    const u32 bytes = 16 * qwords_of(f), at = (k * 136 + 40) % bytes;
    volatile u8* p = (volatile u8*)textures[f] + (at & ~(width - 1));
    if (width == 1)
        *p += 0x41;
    else if (width == 2)
        *(volatile unsigned short*)p ^= 0x1234;
    else if (width == 4)
        *(volatile u32*)p ^= 0xffffffffu;
    else
        *(volatile unsigned long long*)p += 0x0101010101010101ull;
}

static void report(const char* what, u32 ok) {
    ee_puts(" ");
    ee_puts(what);
    ee_puts(ok ? " ok" : " bad");
}

void side_main(void) {
    ee_puts("ee: ranges\n");
    for (u32 f = 0; f < FORMAT_COUNT; ++f)
        for (u32 i = 0; i < qwords_of(f); ++i)
            for (u32 j = 0; j < 4; ++j) {
                seed = seed * 1664525u + 1013904223u;
                textures[f][i][j] = seed ^ (seed >> 15);
            }
    for (u32 f = 0; f < FORMAT_COUNT; ++f) {
        ee_puts(formats[f].name);
        report("first", round_trip(f));
        report("again", round_trip(f));
        for (u32 width = 1, k = 1; width <= 8; width *= 2, ++k) {
            change(f, width, k);
            report(width == 1 ? "byte" : width == 2 ? "half" : width == 4 ? "word" : "dword", round_trip(f));
        }
        ee_putc('\n');
    }
    for (u32 f = 0; f < FORMAT_COUNT; ++f)
        change(f, 4, 7);
    ee_wait_vblank();
    ee_wait_vblank();
    ee_puts("after two frames");
    for (u32 f = 0; f < FORMAT_COUNT; ++f)
        report(formats[f].name, round_trip(f));
    ee_puts("\ndone\n");
    for (;;)
        ;
}
