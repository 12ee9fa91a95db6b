/* The I/O processor programs' registers and report helpers: the
   interrupt controller, DMA channels, and hex numbers in the text. */
#ifndef IOP_IO_H
#define IOP_IO_H

#include "ps2rom.h"

#define IOP_REG8(a) (*(volatile u8*)(a))
#define IOP_REG32(a) (*(volatile u32*)(a))
#define I_STAT IOP_REG32(0xbf801070u)
#define DPCR IOP_REG32(0xbf8010f0u)
#define DMA_MADR(ch) IOP_REG32(0xbf801080u + 0x10u * (ch))
#define DMA_BCR(ch) IOP_REG32(0xbf801084u + 0x10u * (ch))
#define DMA_CHCR(ch) IOP_REG32(0xbf801088u + 0x10u * (ch))
/* The I/O processor's own channels (7-12). */
#define DMA2_MADR(ch) IOP_REG32(0xbf801500u + 0x10u * ((ch) - 7))
#define DMA2_BCR(ch) IOP_REG32(0xbf801504u + 0x10u * ((ch) - 7))
#define DMA2_CHCR(ch) IOP_REG32(0xbf801508u + 0x10u * ((ch) - 7))

/* digits hex digits of value, then the separator (none when 0). */
void iop_hex(u32 value, int digits, char separator);
/* Waits until the interrupt line is raised (at most a long while), then
   acknowledges it; 1 when it came. */
int iop_wait_irq(u32 line);

#endif
