/* The I/O processor's helpers of a PS2 test ROM. */
#include "ps2rom.h"

/* Reports are appended to the shared buffer and the count is stored last, after the bytes it
   covers; text beyond the buffer is dropped. */
void iop_puts(const char* s) {
    u32 n = *IOP_TEXT_COUNT_IOP;
    while (*s && n < IOP_TEXT_SIZE)
        IOP_TEXT_IOP[n++] = *s++;
    *IOP_TEXT_COUNT_IOP = n;
}

#include "iop_io.h"

void iop_hex(u32 value, int digits, char separator) {
    char text[10];
    int n = 0;
    for (int i = digits - 1; i >= 0; --i)
        text[n++] = "0123456789abcdef"[(value >> (4 * i)) & 15];
    if (separator)
        text[n++] = separator;
    text[n] = 0;
    iop_puts(text);
}

int iop_wait_irq(u32 line) {
    for (u32 i = 0; i < 2000000; ++i) {
        if (I_STAT & (1u << line)) {
            /* Bits written as 1 stay unchanged, so only this line is acknowledged. */
            I_STAT = ~(1u << line);
            return 1;
        }
    }
    return 0;
}
