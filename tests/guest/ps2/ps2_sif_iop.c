/* The I/O processor's half of the SIF mailbox exchange (ps2_sif_ee.c). */
#include "ps2rom.h"

#define MSCOM (*(volatile u32*)0xbd000000u)
#define SMCOM (*(volatile u32*)0xbd000010u)
#define MSFLAG (*(volatile u32*)0xbd000020u)
#define SMFLAG (*(volatile u32*)0xbd000030u)

static void hex(char* out, u32 value) {
    for (int i = 0; i < 8; ++i)
        out[i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 15];
    out[8] = 0;
}

void side_main(void) {
    while (!(MSFLAG & 1))
        ;
    u32 word = MSCOM;
    MSFLAG = 1;  /* an I/O processor write clears the bits */
    SMCOM = word + 1;
    SMFLAG = 1;
    char text[9];
    hex(text, word);
    iop_puts("iop: got ");  /* 9 characters */
    iop_puts(text);         /* 8 */
    iop_puts(MSFLAG & 1 ? " flag 1\n" : " flag 0\n");  /* 8 */
    for (;;)
        ;
}
