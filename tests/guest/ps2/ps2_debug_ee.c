/* A program to debug: a loop calling a routine, then a micro program on
   VU0 started with vcallms. The program publishes the routine's address
   and waits for a go word (so that breakpoints and the micro program can
   be put in place first), and keeps its results in RAM. */
#include "ps2rom.h"

#define ROUTINE_ADDRESS (*(volatile u32*)0x80000320)
#define GO (*(volatile u32*)0x80000324)
#define RESULTS ((volatile u32*)0x80000340)
#define VU0_DATA ((volatile u32*)0xb1004000)

__attribute__((noinline)) u32 plus3(u32 x) {
    __asm__ volatile("" ::: "memory");
    return x + 3;
}

/* Not a leaf: it has a frame that keeps its return address. */
__attribute__((noinline)) u32 twice_plus(u32 x) {
    u32 r = plus3(2 * x);
    __asm__ volatile("" ::: "memory");
    return r;
}

void side_main(void) {
    ROUTINE_ADDRESS = (u32)&twice_plus;
    ee_puts("ee: debug\n");
    while (GO != 1)
        ;
    u32 sum = 0;
    for (u32 i = 1; i <= 5; ++i) {
        u32 v = twice_plus(i);
        RESULTS[i] = v;
        sum += v;
    }
    RESULTS[0] = sum;
    ee_line("sum", sum);
    __asm__ volatile(".word 0x4a000038"); /* vcallms 0 */
    u32 wait = 0;
    while (VU0_DATA[0] == 0 && wait < 100000)
        ++wait;
    RESULTS[6] = VU0_DATA[0];
    ee_line("vu0", VU0_DATA[0]);
    ee_puts("done\n");
    for (;;)
        ;
}
