/* A GPU-heavy frame for whole-machine timing: after each vertical blank
 * it draws 1,000 textured and 1,000 untextured triangles into a
 * 320 x 240 drawing area, at places from a fixed pseudo-random sequence.
 *   0x80000100: frames drawn
 */
#include "guest.h"

#define GP0 IO32(0x1f801810)
#define GP1 IO32(0x1f801814)
#define I_STAT IO32(0x1f801070)

static u32 seed = 1;

static u32 next_random(void) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

/* A vertex within the drawing area, at most 40 pixels from (x, y). */
static u32 vertex(u32 x, u32 y) {
    return ((y + (next_random() & 31)) << 16) | (x + (next_random() & 31));
}

int main(void) {
    GP1 = 0x00000000; /* reset */
    GP1 = 0x03000000; /* display on */
    GP1 = 0x08000001; /* 320 x 240 */
    GP0 = 0xe1000000 | (2 << 7) | 8; /* 15-bit texture page at x 512 */
    GP0 = 0xe3000000;
    GP0 = 0xe4000000 | (239 << 10) | 319;
    GP0 = 0xe5000000;

    /* A 64 x 64 texture of stripes at (512, 0). */
    GP0 = 0xa0000000;
    GP0 = 512;
    GP0 = (64 << 16) | 64;
    for (u32 i = 0; i < 64 * 64 / 2; ++i)
        GP0 = (i & 8) ? 0x7fff03e0u : 0x7c001f00u;

    u32 frames = 0;
    for (;;) {
        while (!(I_STAT & 1))
            ;
        I_STAT = ~1u;
        for (u32 i = 0; i < 1000; ++i) {
            u32 x = next_random() % 280, y = next_random() % 200;
            GP0 = 0x24808080; /* textured, modulated */
            GP0 = vertex(x, y);
            GP0 = 0x00000000;
            GP0 = vertex(x, y);
            GP0 = (0x10 | (2 << 7)) << 16 | 0x003f; /* tpage, u 63 */
            GP0 = vertex(x, y);
            GP0 = 0x3f3f;
            x = next_random() % 280, y = next_random() % 200;
            GP0 = 0x20000000 | (next_random() & 0xffffff);
            GP0 = vertex(x, y);
            GP0 = vertex(x, y);
            GP0 = vertex(x, y);
        }
        IO32(0x80000100) = ++frames;
    }
}
