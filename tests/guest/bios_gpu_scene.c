/* A scene drawn again after every vertical blank: the processor writes
 * the packets into a RAM buffer, then sends them to the GPU by a block
 * DMA on channel 2. The scene, over the top-left 320 x 240 of VRAM: a
 * black fill, a rectangle drawn with the mask bit set, then a gouraud
 * triangle.
 *   0x80000100: frames drawn
 *   0x80000104: address of the packet buffer
 */
#include "guest.h"

#define GP0 IO32(0x1f801810)
#define GP1 IO32(0x1f801814)
#define I_STAT IO32(0x1f801070)
#define DPCR IO32(0x1f8010f0)
#define D2_MADR IO32(0x1f8010a0)
#define D2_BCR IO32(0x1f8010a4)
#define D2_CHCR IO32(0x1f8010a8)

static volatile u32 packets[32];

int main(void) {
    GP1 = 0x00000000; /* reset */
    GP1 = 0x03000000; /* display on */
    GP1 = 0x08000001; /* 320 x 240 */
    GP1 = 0x04000002; /* DMA from the CPU */
    DPCR = DPCR | (8u << 8); /* channel 2 on */
    IO32(0x80000104) = (u32)packets;

    u32 frames = 0;
    for (;;) {
        while (!(I_STAT & 1))
            ;
        I_STAT = ~1u;
        u32 n = 0;
        packets[n++] = 0xe1000000; /* no dithering */
        packets[n++] = 0xe3000000; /* drawing area (0, 0) */
        packets[n++] = 0xe4000000 | (239 << 10) | 319; /* to (319, 239) */
        packets[n++] = 0xe5000000; /* no offset */
        packets[n++] = 0x02000000; /* fill: black */
        packets[n++] = 0;
        packets[n++] = (240 << 16) | 320;
        packets[n++] = 0xe6000001; /* set the mask bit */
        packets[n++] = 0x6000ff00; /* rectangle: green */
        packets[n++] = (16 << 16) | 32; /* at (32, 16) */
        packets[n++] = (8 << 16) | 48;  /* 48 x 8 */
        packets[n++] = 0xe6000000;
        packets[n++] = 0x300000ff; /* gouraud triangle: red */
        packets[n++] = (100 << 16) | 100;
        packets[n++] = 0x0000ff00; /* green */
        packets[n++] = (100 << 16) | 200;
        packets[n++] = 0x00ff0000; /* blue */
        packets[n++] = (200 << 16) | 100;
        D2_MADR = (u32)packets;
        D2_BCR = (1u << 16) | n;
        D2_CHCR = 0x01000201; /* from RAM, block mode, start */
        while (D2_CHCR & 0x01000000)
            ;
        IO32(0x80000100) = ++frames;
    }
}
