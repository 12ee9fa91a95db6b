/* The data paths as a program sees them: DMA chains of every tag into the
   scratchpad (with and without the tags), the completion bits, their mask
   and the interrupt line, the COP0 condition, VIF1 UNPACK into VU1 memory
   in the common formats with masks, row, column and cycle settings, a
   micro program loaded by MPG and started by MSCAL that sends a GIF packet
   by XGKICK, DIRECT through path 2, an IMAGE upload through path 3 read
   back through VIF1, and an MFIFO ring that wraps. */
#include "ps2rom.h"

#define REG(a) (*(volatile u32*)(a))
#define CH_VIF1 0xb0009000u
#define CH_GIF 0xb000a000u
#define CH_FROM_SPR 0xb000d000u
#define CH_TO_SPR 0xb000d400u
#define CHCR 0x00
#define MADR 0x10
#define QWC 0x20
#define TADR 0x30
#define SADR 0x80
#define D_CTRL REG(0xb000e000u)
#define D_STAT REG(0xb000e010u)
#define D_PCR REG(0xb000e020u)
#define D_RBSR REG(0xb000e040u)
#define D_RBOR REG(0xb000e050u)
#define VIF1_STAT REG(0xb0003c00u)
#define VU1_DATA ((volatile u32*)0xb100c000u)
#define SPR ((volatile u32*)0x70000000u)

enum { refe, cnt, next, ref, refs, call, ret, end };
enum { str = 0x100, tte = 0x40, tie = 0x80, chain = 0x4 };

typedef u32 qword[4];

static qword chain_a[12] __attribute__((aligned(16)));
static qword chain_b[12] __attribute__((aligned(16)));
static qword blocks[4] __attribute__((aligned(16)));
static qword packet[48] __attribute__((aligned(16)));
static qword readback[8] __attribute__((aligned(16)));
static qword ring[16] __attribute__((aligned(256)));

static u32 phys(const void* p) { return (u32)p & 0x1fffffffu; }

/* Starts a channel; memory the transfer reads or writes is settled on
   both sides of the store. */
static void start(u32 channel, u32 chcr) {
    __asm__ volatile("" ::: "memory");
    REG(channel + CHCR) = chcr;
    __asm__ volatile("" ::: "memory");
}

static void tag(qword q, u32 id, u32 count, const void* address, u32 irq) {
    q[0] = count | id << 28 | irq << 31;
    q[1] = address ? phys(address) : 0;
    q[2] = 0;
    q[3] = 0;
}

static void data(qword q, u32 value) {
    q[0] = value;
    q[1] = q[2] = q[3] = 0;
}

static void hex_word(u32 v) {
    ee_putc(' ');
    ee_hex(v);
}

static u32 cpcond(void) {
    u32 r;
    __asm__ volatile(".set push\n.set noreorder\nli %0, 1\nbc0t 1f\nnop\nli %0, 0\n1:\n.set pop" : "=r"(r));
    return r;
}

static u32 line3(void) { return (ee_cause() >> 11) & 1; }

/* Runs a chain into the scratchpad and shows the first word of every
   quadword that arrived, then where tadr and madr ended (as quadword
   offsets from the chain's start). */
static void spr_chain(const char* name, qword* first, u32 flags) {
    for (u32 i = 0; i < 64; ++i)
        SPR[i] = 0;
    REG(CH_TO_SPR + SADR) = 0;
    REG(CH_TO_SPR + QWC) = 0;
    REG(CH_TO_SPR + TADR) = phys(first);
    D_STAT = 1u << 9;
    start(CH_TO_SPR, str | chain | flags);
    u32 n = REG(CH_TO_SPR + SADR) / 16;
    ee_puts(name);
    for (u32 i = 0; i < n; ++i)
        hex_word(SPR[4 * i]);
    ee_puts(" | tadr ");
    ee_dec((REG(CH_TO_SPR + TADR) - phys(first)) / 16);
    ee_puts(" asp ");
    ee_dec((REG(CH_TO_SPR + CHCR) >> 4) & 3);
    ee_puts(" done ");
    ee_dec(((D_STAT >> 9) & 1) && !(REG(CH_TO_SPR + CHCR) & str));
    ee_putc('\n');
}

static void chains(void) {
    /* cnt, next, ref, refs, refe. */
    tag(chain_a[0], cnt, 1, 0, 0);
    data(chain_a[1], 0xa1);
    tag(chain_a[2], next, 1, chain_a[5], 0);
    data(chain_a[3], 0xa3);
    data(chain_a[4], 0xdead);
    tag(chain_a[5], ref, 1, blocks[0], 0);
    tag(chain_a[6], refs, 1, blocks[1], 0);
    tag(chain_a[7], refe, 1, blocks[2], 0);
    data(blocks[0], 0xb0);
    data(blocks[1], 0xb1);
    data(blocks[2], 0xb2);
    spr_chain("tags", chain_a, 0);
    spr_chain("tags+tte", chain_a, tte);

    /* call, call, ret, ret, ret: asp 0 -> 2 -> 0, then a ret at 0 ends. */
    tag(chain_b[0], call, 0, chain_b[4], 0);
    tag(chain_b[1], ret, 1, 0, 0);
    data(chain_b[2], 0xd3);
    tag(chain_b[4], call, 0, chain_b[8], 0);
    tag(chain_b[5], ret, 1, 0, 0);
    data(chain_b[6], 0xd2);
    tag(chain_b[8], ret, 1, 0, 0);
    data(chain_b[9], 0xd1);
    spr_chain("calls", chain_b, 0);

    /* A call with asp 2 ends the chain after its data. */
    tag(chain_b[0], call, 1, chain_b[4], 0);
    data(chain_b[1], 0xc1);
    spr_chain("call at asp 2", chain_b, 2 << 4);

    /* end moves its data and leaves tadr on the tag. */
    tag(chain_b[0], end, 2, 0, 0);
    data(chain_b[1], 0xe1);
    data(chain_b[2], 0xe2);
    spr_chain("end", chain_b, 0);
    ee_line("end madr", (REG(CH_TO_SPR + MADR) - phys(chain_b)) / 16);

    /* A tag's interrupt bit ends the chain with TIE set, not without. */
    tag(chain_b[0], cnt, 1, 0, 1);
    data(chain_b[1], 0xf1);
    tag(chain_b[2], end, 1, 0, 0);
    data(chain_b[3], 0xf2);
    spr_chain("irq tie", chain_b, tie);
    spr_chain("irq", chain_b, 0);
}

static void status_bits(void) {
    D_STAT = 0x3ff;  /* clears every completion bit */
    D_PCR = 0x200;   /* channel 9 takes no part in the condition */
    ee_line("cond pcr 0x200", cpcond());
    D_PCR = 0x004;
    ee_line("cond gif pending", cpcond());
    REG(CH_GIF + QWC) = 0;
    start(CH_GIF, str);
    ee_line("cond gif done", cpcond());
    D_PCR = 0;
    ee_line("stat", D_STAT & 0x3ff);
    ee_line("line unmasked", line3());
    D_STAT = 1u << 18;  /* toggles channel 2's mask on */
    ee_line("line masked in", line3());
    D_STAT = 0x00010004;  /* clears channel 2's bit, toggles mask 0 on */
    ee_line("line cleared", line3());
    ee_line("stat after", D_STAT);
    D_STAT = 0x00050000;  /* both masks off again */
}

/* VIF1 codes. */
#define STCYCL(cl, wl) (0x01000000u | (wl) << 8 | (cl))
#define STMOD(m) (0x05000000u | (m))
#define STMASK 0x20000000u
#define STROW 0x30000000u
#define STCOL 0x31000000u
#define MSCAL(a) (0x14000000u | (a))
#define FLUSH 0x11000000u
#define MPG(n, a) (0x4a000000u | (n) << 16 | (a))
#define DIRECT(n) (0x50000000u | (n))
#define UNPACK(fmt, n, a) ((0x60u | (fmt)) << 24 | (n) << 16 | (a))
#define V4_32 0x0c
#define V4_16 0x0d
#define V4_8 0x0e
#define V3_32 0x08
#define V2_16 0x05
#define S_32 0x00
#define V4_5 0x0f
#define MASKED 0x10
#define UNSIGNED 0x4000

static u32* words;
static u32 word_count;
static void put(u32 w) { words[word_count++] = w; }

/* Sends the words built in packet through VIF1 (padded to a quadword). */
static void send_vif1(void) {
    while (word_count & 3)
        put(0);
    REG(CH_VIF1 + MADR) = phys(packet);
    REG(CH_VIF1 + QWC) = word_count / 4;
    start(CH_VIF1, str | 1);
}

static void start_packet(void) {
    words = &packet[0][0];
    word_count = 0;
}

static void show_vu(const char* name, u32 at, u32 count) {
    ee_puts(name);
    for (u32 q = at; q < at + count; ++q) {
        ee_puts(" (");
        for (u32 c = 0; c < 4; ++c) {
            ee_hex(VU1_DATA[4 * q + c]);
            if (c < 3)
                ee_putc(' ');
        }
        ee_putc(')');
    }
    ee_putc('\n');
}

static void unpacks(void) {
    for (u32 i = 0; i < 4 * 32; ++i)
        VU1_DATA[i] = 0x5a5a5a5a;
    start_packet();
    put(STCYCL(1, 1));
    put(UNPACK(V4_32, 1, 0));
    put(1); put(2); put(3); put(4);
    put(UNPACK(V4_16, 1, 1));
    put(0xffff0001); put(0x00038002);
    put(UNPACK(V4_16, 1, 2) | UNSIGNED);
    put(0xffff0001); put(0x00038002);
    put(UNPACK(V4_8, 2, 3));
    put(0x04030201); put(0x7f80ff00);
    put(UNPACK(V3_32, 1, 5));
    put(0x31); put(0x32); put(0x33);
    put(UNPACK(V2_16, 2, 6));
    put(0x00020001); put(0xfffe0003);
    put(UNPACK(S_32, 1, 8));
    put(0x12345678);
    put(UNPACK(V4_5, 2, 9));
    put(0x801f | (0x03e0u << 16));
    /* Row and column with a mask, offset mode. */
    put(STMASK);
    put(0xe4);  /* x data, y row, z column, w kept */
    put(STROW);
    put(0x100); put(0x200); put(0x300); put(0x400);
    put(STCOL);
    put(0xc0); put(0xc1); put(0xc2); put(0xc3);
    put(STMOD(1));
    put(UNPACK(V4_32 | MASKED, 1, 11));
    put(5); put(6); put(7); put(8);
    /* Difference mode: the row takes each sum. */
    put(STMOD(2));
    put(UNPACK(S_32, 2, 12));
    put(1); put(2);
    put(STMOD(0));
    /* Skipping write: CL 2, WL 1. */
    put(STCYCL(2, 1));
    put(UNPACK(V4_32, 2, 14));
    put(0x41); put(0x42); put(0x43); put(0x44);
    put(0x51); put(0x52); put(0x53); put(0x54);
    /* Filling write: CL 1, WL 2; fill positions take the row (mask row 1
       = 0x5500); the data taken is one vector per group. */
    put(STMASK);
    put(0x5500);
    put(STCYCL(1, 2));
    put(UNPACK(V4_32, 4, 18));
    put(0x61); put(0x62); put(0x63); put(0x64);
    put(0x71); put(0x72); put(0x73); put(0x74);
    put(STCYCL(1, 1));
    send_vif1();
    ee_line("vif1 done", (D_STAT >> 1) & 1);
    show_vu("v4-32", 0, 1);
    show_vu("v4-16", 1, 2);
    show_vu("v4-8", 3, 2);
    show_vu("v3-32", 5, 1);
    show_vu("v2-16", 6, 2);
    show_vu("s-32", 8, 1);
    show_vu("v4-5", 9, 2);
    show_vu("masked row col", 11, 1);
    show_vu("difference", 12, 2);
    show_vu("skipping", 14, 3);
    show_vu("filling", 18, 4);
}

static u32 signal_word(u32 high) {
    u32 lo, hi;
    __asm__ volatile(".set push\n.set gp=64\nld $t0, 0(%2)\nsll %0, $t0, 0\ndsra32 $t0, $t0, 0\nsll %1, $t0, 0\n.set pop"
                     : "=r"(lo), "=r"(hi)
                     : "r"(0xb2001080u)
                     : "t0", "memory");
    return high ? hi : lo;
}

/* A GIF tag: NLOOP n, EOP, A+D for each loop. */
static void gif_ad_tag(u32* q, u32 n) {
    q[0] = n | 0x8000;
    q[1] = 1u << 28;  /* PACKED, NREG 1 */
    q[2] = 0xe;       /* A+D */
    q[3] = 0;
}

static void micro_program(void) {
    start_packet();
    /* MPG: iaddiu vi1, vi0, 0x100 | nop; xgkick vi1 | nop with E; nop | nop. */
    put(MPG(3, 0));
    put(0x10010100); put(0x000002ff);
    put(0x80000efc); put(0x400002ff);
    put(0x8000033c); put(0x000002ff);
    /* The packet into VU1 memory at quadword 0x100: SIGNAL id 0x5151. */
    put(STCYCL(1, 1));
    put(UNPACK(V4_32, 2, 0x100));
    u32* q = &words[word_count];
    gif_ad_tag(q, 1);
    word_count += 4;
    put(0x5151); put(0xffffffff); put(0x60); put(0);
    put(MSCAL(0));
    put(FLUSH);
    /* Path 2: LABEL 0x2222. */
    put(0); put(0);
    put(DIRECT(2));
    q = &words[word_count];
    gif_ad_tag(q, 1);
    word_count += 4;
    put(0x2222); put(0xffffffff); put(0x62); put(0);
    send_vif1();
    for (u32 i = 0; i < 100000 && (VIF1_STAT & 4); ++i)
        ;
    for (u32 i = 0; i < 100000 && !((D_STAT >> 1) & 1); ++i)
        ;
    ee_line("vif1 after program", (D_STAT >> 1) & 1);
    ee_puts("signal ");
    ee_hex(signal_word(0));
    ee_puts(" label ");
    ee_hex(signal_word(1));
    ee_putc('\n');
}

/* PACKED A+D writes as one GIF packet through path 3. */
static void gif_registers(const u32* regs_values, u32 n) {
    u32* q = &packet[0][0];
    gif_ad_tag(q, n);
    for (u32 i = 0; i < n; ++i) {
        q[4 + 4 * i] = regs_values[3 * i];
        q[5 + 4 * i] = regs_values[3 * i + 1];
        q[6 + 4 * i] = regs_values[3 * i + 2];
        q[7 + 4 * i] = 0;
    }
    REG(CH_GIF + MADR) = phys(packet);
    REG(CH_GIF + QWC) = n + 1;
    start(CH_GIF, str);
}

static void image(void) {
    /* BITBLTBUF: destination at 0, width 64, PSMCT32; TRXPOS 0; TRXREG 4x2;
       TRXDIR host to local. */
    const u32 up[] = {0, 1u << 16, 0x50, 0, 0, 0x51, 4, 2, 0x52, 0, 0, 0x53};
    gif_registers(up, 4);
    u32* q = &packet[0][0];
    q[0] = 2 | 0x8000;  /* NLOOP 2 (eight pixels), EOP */
    q[1] = 2u << 26;    /* IMAGE */
    q[2] = q[3] = 0;
    for (u32 i = 0; i < 8; ++i)
        q[4 + i] = 0x11111111u * (i + 1);
    REG(CH_GIF + MADR) = phys(packet);
    REG(CH_GIF + QWC) = 3;
    start(CH_GIF, str);
    ee_line("gif done", (D_STAT >> 2) & 1);
    /* Back: source at 0, TRXDIR local to host, read through VIF1. */
    const u32 down[] = {1u << 16, 0, 0x50, 0, 0, 0x51, 4, 2, 0x52, 1, 0, 0x53};
    gif_registers(down, 4);
    for (u32 i = 0; i < 8; ++i)
        readback[i / 4][i % 4] = 0;
    REG(CH_VIF1 + MADR) = phys(readback);
    REG(CH_VIF1 + QWC) = 2;
    start(CH_VIF1, str);  /* DIR 0: from VIF1 */
    ee_puts("image back");
    for (u32 i = 0; i < 8; ++i)
        hex_word(readback[i / 4][i % 4]);
    ee_putc('\n');
}

/* Eight packets of LABEL k through an MFIFO ring of 16 quadwords, filled
   from the scratchpad, drained by the GIF channel: 24 quadwords in all,
   so the ring wraps. */
static void mfifo(void) {
    for (u32 k = 0; k < 8; ++k) {
        volatile u32* s = SPR + 12 * k;
        s[0] = 2 | (k == 7 ? end : cnt) << 28;
        s[1] = s[2] = s[3] = 0;
        s[4] = 1 | 0x8000; s[5] = 1u << 28; s[6] = 0xe; s[7] = 0;
        s[8] = k + 1; s[9] = 0xffffffff; s[10] = 0x62; s[11] = 0;
    }
    D_STAT = 0x3ff | 1u << 14;
    D_RBOR = phys(ring);
    D_RBSR = sizeof ring - 16;
    D_CTRL = 3 << 2;  /* drain: the GIF channel */
    REG(CH_GIF + QWC) = 0;
    REG(CH_GIF + TADR) = phys(ring);
    start(CH_GIF, str | chain);
    ee_line("drain waits", (REG(CH_GIF + CHCR) >> 8) & 1);
    REG(CH_FROM_SPR + SADR) = 0;
    REG(CH_FROM_SPR + MADR) = phys(ring);
    REG(CH_FROM_SPR + QWC) = 24;
    start(CH_FROM_SPR, str);
    ee_line("fill done", (D_STAT >> 8) & 1);
    ee_line("drain done", (D_STAT >> 2) & 1);
    ee_line("ring empty", (D_STAT >> 14) & 1);
    ee_line("ring offset", (REG(CH_FROM_SPR + MADR) - phys(ring)) / 16);
    ee_puts("last label ");
    ee_hex(signal_word(1));
    ee_putc('\n');
    D_CTRL = 0;
}

/* TLB entry 0 maps the scratchpad at 0x70000000. */
static void map_scratchpad(void) {
    __asm__ volatile(".set push\n.set noreorder\n"
                     "mtc0 $zero, $0\n"
                     "li $t0, 0x70000000\n"
                     "mtc0 $t0, $10\n"
                     "li $t0, 0x80000007\n"
                     "mtc0 $t0, $2\n"
                     "mtc0 $zero, $3\n"
                     "mtc0 $zero, $5\n"
                     "sync\n"
                     "tlbwi\n"
                     "sync\n"
                     ".set pop"
                     :
                     :
                     : "t0", "memory");
}

void side_main(void) {
    ee_puts("ee: paths\n");
    map_scratchpad();
    chains();
    status_bits();
    unpacks();
    micro_program();
    image();
    mfifo();
    ee_puts("done\n");
    for (;;)
        ;
}
