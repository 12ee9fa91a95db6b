/* The EE timers and interrupt controller: timer 0 reaches its compare
   value, timer 1 overflows, timer 2 returns to zero at its compare value;
   each raises its request in INTC_STAT, which reaches the R5900's
   interrupt line 2 (CAUSE bit 10) only while INTC_MASK enables it, and is
   acknowledged by writing it back. Interrupts stay disabled in the
   processor: the program polls. */
#include "ps2rom.h"

#define TIMER(t, reg) (*(volatile u32*)(0xb0000000u + 0x800u * (t) + (reg)))
#define COUNT 0x00
#define MODE 0x10
#define COMP 0x20
#define INTC_STAT (*(volatile u32*)0xb000f000u)
#define INTC_MASK (*(volatile u32*)0xb000f010u)

enum { clock_2 = 0, clock_32 = 1, zero_return = 0x40, count_enable = 0x80, compare_irq = 0x100,
       overflow_irq = 0x200, compare_reached = 0x400, overflow_reached = 0x800 };

static u32 line(void) { return (ee_cause() >> 10) & 1; }

/* Polls INTC_STAT for the bit; 1 when it came. */
static u32 wait_request(u32 bit) {
    for (u32 i = 0; i < 1000000; ++i)
        if (INTC_STAT & bit)
            return 1;
    return 0;
}

void side_main(void) {
    ee_puts("ee: timers\n");
    INTC_MASK = 0x1e00;  /* toggles on the four timers' requests */
    ee_line("mask", INTC_MASK);

    TIMER(0, COUNT) = 0;
    TIMER(0, COMP) = 100;
    TIMER(0, MODE) = clock_32 | count_enable | compare_irq;
    ee_line("timer0 request", wait_request(1u << 9));
    ee_line("timer0 compare reached", (TIMER(0, MODE) & compare_reached) != 0);
    ee_line("timer0 counted past", TIMER(0, COUNT) >= 100);
    ee_line("line", line());
    INTC_MASK = 1u << 9;  /* masked: the request stays, the line drops */
    ee_line("masked line", line());
    ee_line("masked stat", (INTC_STAT >> 9) & 1);
    INTC_MASK = 1u << 9;
    ee_line("unmasked line", line());
    TIMER(0, MODE) = compare_reached;  /* stops it and clears the flag */
    INTC_STAT = 1u << 9;               /* acknowledged */
    ee_line("acknowledged stat", (INTC_STAT >> 9) & 1);
    ee_line("acknowledged line", line());

    TIMER(1, COUNT) = 0xfff0;
    TIMER(1, MODE) = clock_2 | count_enable | overflow_irq;
    ee_line("timer1 request", wait_request(1u << 10));
    ee_line("timer1 overflow reached", (TIMER(1, MODE) & overflow_reached) != 0);
    ee_line("timer1 wrapped", TIMER(1, COUNT) < 0xfff0);
    TIMER(1, MODE) = overflow_reached;
    INTC_STAT = 1u << 10;

    TIMER(2, COUNT) = 0;
    TIMER(2, COMP) = 50;
    TIMER(2, MODE) = clock_2 | zero_return | count_enable | compare_irq;
    ee_line("timer2 request", wait_request(1u << 11));
    ee_line("timer2 back below compare", TIMER(2, COUNT) < 50);
    TIMER(2, MODE) = compare_reached;
    INTC_STAT = 1u << 11;
    ee_line("stat", INTC_STAT & 0x1e00);
    ee_line("line", line());
    ee_puts("done\n");
    for (;;)
        ;
}
