/* A picture to look at and a pad to press: a gouraud triangle, a
 * textured sprite (a 32 x 32 checkerboard uploaded to VRAM at (640, 0)),
 * a square-wave tone on SPU voice 0, then, over and over, the pad on
 * connector 0 is read and its 16 buttons are shown as a row of boxes
 * along the bottom, bit 0 leftmost: yellow while pressed, grey while not.
 *   0x80000100: polls done
 *   0x80000104: the last buttons word (active low, as the pad sends it)
 */
#include "guest.h"

#define GP0 IO32(0x1f801810)
#define GP1 IO32(0x1f801814)
#define GPUSTAT IO32(0x1f801814)
#define JOY_DATA IO8(0x1f801040)
#define JOY_CTRL IO16(0x1f80104a)
#define SPU(o) IO16(0x1f801c00 + (o))

static const u16 tone_block[8] = {
    0x0700, 0x7777, 0x7777, 0x7777, 0x8877, 0x8888, 0x8888, 0x8888,
};

static u8 exchange(u8 out) {
    JOY_DATA = out;
    return JOY_DATA;
}

static void fill(u32 colour, int x, int y, int w, int h) {
    GP0 = 0x02000000 | colour;
    GP0 = ((u32)y << 16) | (u32)x;
    GP0 = ((u32)h << 16) | (u32)w;
}

static void start_tone(void) {
    SPU(0x1aa) = 0xc000;
    SPU(0x1a6) = 0x1000 / 8;
    for (int i = 0; i < 8; ++i)
        SPU(0x1a8) = tone_block[i];
    SPU(0x180) = 0x3fff;
    SPU(0x182) = 0x3fff;
    SPU(0x000) = 0x1fff;
    SPU(0x002) = 0x1fff;
    SPU(0x004) = 0x0400; /* a quarter of 44100 Hz: a 394 Hz square */
    SPU(0x006) = 0x1000 / 8;
    SPU(0x008) = 0x000f;
    SPU(0x00a) = 0x0000;
    SPU(0x188) = 1;
    SPU(0x18a) = 0;
}

int main(void) {
    GP1 = 0x00000000; /* reset */
    GP1 = 0x08000001; /* 320 x 240, NTSC, 15-bit */
    GP1 = 0x06000000 | ((0x260 + 320 * 8) << 12) | 0x260; /* horizontal range */
    GP1 = 0x07000000 | (256 << 10) | 16;                 /* vertical range */
    GP1 = 0x05000000;                                    /* display from (0, 0) */
    GP1 = 0x03000000;                                    /* display on */
    GP0 = 0xe3000000;
    GP0 = 0xe4000000 | (239 << 10) | 319;
    GP0 = 0xe5000000;

    fill(0x202020, 0, 0, 320, 240); /* dark grey background */

    /* The texture: 32 x 32 of 15-bit texels, 8 x 8 squares of red and
     * yellow, two texels a word. */
    GP0 = 0x01000000; /* clear the cache */
    GP0 = 0xa0000000;
    GP0 = 640;
    GP0 = (32 << 16) | 32;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; x += 2) {
            u32 t = ((x >> 3) ^ (y >> 3)) & 1 ? 0x83ffu : 0x801fu;
            GP0 = t | t << 16;
        }

    GP0 = 0xe1000000 | (2 << 7) | (640 / 64); /* texture page (640, 0), 15-bit, no dither */

    GP0 = 0x300000ff; /* gouraud triangle: red, green, blue */
    GP0 = (20 << 16) | 20;
    GP0 = 0x0000ff00;
    GP0 = (20 << 16) | 180;
    GP0 = 0x00ff0000;
    GP0 = (180 << 16) | 20;

    GP0 = 0x65000000; /* raw textured sprites, 32 x 32, corner to corner from (220, 40) */
    GP0 = (40 << 16) | 220;
    GP0 = 0x00000000; /* u, v 0 */
    GP0 = (32 << 16) | 32;
    GP0 = 0x65000000;
    GP0 = (72 << 16) | 252;
    GP0 = 0x00000000;
    GP0 = (32 << 16) | 32;

    start_tone();

    for (u32 polls = 1;; ++polls) {
        JOY_CTRL = 0x0003;
        exchange(0x01);
        exchange(0x42);
        exchange(0x00);
        u32 buttons = exchange(0x00);
        buttons |= (u32)exchange(0x00) << 8;
        JOY_CTRL = 0;
        for (int i = 0; i < 16; ++i)
            fill(buttons >> i & 1 ? 0x606060 : 0x00ffff, 8 + i * 19, 210, 16, 16);
        IO32(0x80000104) = buttons;
        IO32(0x80000100) = polls;
        for (volatile int wait = 0; wait < 20000; ++wait)
            ;
    }
}
