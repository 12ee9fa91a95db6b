/* Draws through the GPU's ports: a filled rectangle, then a gouraud
 * triangle, in a drawing area over the top-left 320 x 240 of VRAM.
 *   0x80000100: 0x600d when the packets are sent
 */
#include "guest.h"

#define GP0 IO32(0x1f801810)
#define GP1 IO32(0x1f801814)

int main(void) {
    GP1 = 0x00000000; /* reset */
    GP1 = 0x03000000; /* display on */
    GP0 = 0xe1000000; /* draw mode: no dithering */
    GP0 = 0xe3000000; /* drawing area from (0, 0) */
    GP0 = 0xe4000000 | (239 << 10) | 319; /* to (319, 239) */
    GP0 = 0xe5000000; /* no offset */

    GP0 = 0x02ff0000; /* fill: blue */
    GP0 = (16 << 16) | 32; /* at (32, 16) */
    GP0 = (8 << 16) | 48;  /* 48 x 8 */

    GP0 = 0x300000ff; /* gouraud triangle: red */
    GP0 = (100 << 16) | 100;
    GP0 = 0x0000ff00; /* green */
    GP0 = (100 << 16) | 200;
    GP0 = 0x00ff0000; /* blue */
    GP0 = (200 << 16) | 100;

    IO32(0x80000100) = 0x600d;
    for (;;)
        ;
}
