/* The I/O processor's helpers of a PS2 test ROM. */
#include "ps2rom.h"

void iop_puts(const char* s) {
    u32 n = *IOP_TEXT_COUNT_IOP;
    while (*s && n < IOP_TEXT_SIZE)
        IOP_TEXT_IOP[n++] = *s++;
    *IOP_TEXT_COUNT_IOP = n;
}
