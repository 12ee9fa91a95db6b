/* The SIF mailboxes: the main processor puts a word in MSCOM and raises
   MSFLAG bit 0; the I/O processor answers with the word plus one in SMCOM
   and SMFLAG bit 0; each side reports what it received, and the main
   processor clears the flags it was sent. */
#include "ps2rom.h"

#define MSCOM (*(volatile u32*)0xb000f200u)
#define SMCOM (*(volatile u32*)0xb000f210u)
#define MSFLAG (*(volatile u32*)0xb000f220u)
#define SMFLAG (*(volatile u32*)0xb000f230u)

void side_main(void) {
    ee_puts("ee: sif\n");
    MSCOM = 0x12345678;
    MSFLAG = 1;
    while (!(SMFLAG & 1))
        ;
    ee_puts("ee: got ");
    ee_hex(SMCOM);
    ee_putc('\n');
    SMFLAG = 1;  /* a main-processor write clears the bits */
    ee_line("ee: smflag after clearing", SMFLAG & 1);
    while (*IOP_TEXT_COUNT_EE < 24)
        ;
    ee_relay_iop();
    ee_puts("done\n");
    for (;;)
        ;
}
