/* An MPEG-2 video player as a decoder library drives the IPU: the stream
   goes in through DMA channel 4, the headers are read with FDEC, the
   macroblock fields with VDEC, the blocks with BDEC (taken by channel 3),
   the motion compensation is done here, and each finished picture is
   converted to RGBA32 by CSC.

   The host writes the stream before the program starts: its length at
   STREAM_INFO and its bytes at STREAM (followed by zeros). What the
   program leaves: each picture in display order as planes (Y, Cb, Cr) at
   PICTURES + index * PICTURE_SLOT (of the coded size, whole macroblocks)
   and as CSC's output (macroblocks of 16 x 16 pixels in raster order) at
   RGB + index * RGB_SLOT; the count, width, height and coded height at
   RESULT. With SHOW_IN_GS set in the flags, the last
   picture also goes to GS local memory by an IMAGE transfer. With USE_IDEC,
   the slices of I pictures are decoded by IDEC straight to RGBA32 (no
   planes then; every slice must be a whole row). */
#include "ps2rom.h"

#define REG(a) (*(volatile u32*)(a))
#define IPU_CMD 0xb0002000u
#define IPU_CTRL 0xb0002010u
#define IPU_BP 0xb0002020u
#define CH_FROM_IPU 0xb000b000u
#define CH_TO_IPU 0xb000b400u
#define CH_GIF 0xb000a000u
#define CHCR 0x00
#define MADR 0x10
#define QWC 0x20
#define STR 0x100u

#define CTRL_BUSY 0x80000000u
#define CTRL_ECD 0x4000u

#define STREAM_INFO ((volatile u32*)0x80400000) /* length, flags */
#define STREAM 0x00400100u
#define RESULT ((volatile u32*)0x80300000) /* count, width, height, coded height */
#define PICTURES 0x81000000u
#define PICTURE_SLOT 0x10000u
#define RGB 0x81800000u
#define RGB_SLOT 0x20000u
#define MAX_PICTURES 16u
#define SHOW_IN_GS 1u
#define USE_IDEC 2u

typedef short s16;
typedef int s32;

static u8 raw8[384 * 64] __attribute__((aligned(16)));
static s16 blocks[384] __attribute__((aligned(16)));
static u32 matrices[32] __attribute__((aligned(16)));
static u32 gif_packet[8][4] __attribute__((aligned(16)));

static u32 phys(const void* p) { return (u32)p & 0x1fffffffu; }

static void dma(u32 channel, u32 address, u32 qwords) {
    __asm__ volatile("" ::: "memory");
    REG(channel + MADR) = address;
    REG(channel + QWC) = qwords;
    REG(channel + CHCR) = STR;
    __asm__ volatile("" ::: "memory");
}

static void dma_wait(u32 channel) {
    while (REG(channel + CHCR) & STR)
        ;
    __asm__ volatile("" ::: "memory");
}

static u32 command(u32 value) {
    REG(IPU_CMD) = value;
    while (REG(IPU_CTRL) & CTRL_BUSY)
        ;
    return REG(IPU_CMD);
}

/* ---- The bit stream through FDEC ---------------------------------------- */

static u32 show32(void) { return command(0x40000000u); }

static void skip(u32 n) {
    while (n) {
        const u32 k = n > 32 ? 32 : n;
        command(0x40000000u | k);
        n -= k;
    }
}

static u32 getbits(u32 n) {
    const u32 v = show32() >> (32 - n);
    skip(n);
    return v;
}

static void byte_align(void) { skip((8 - (REG(IPU_BP) & 7)) & 7); }

/* The next start code's value, consumed; 0x100 when none comes. */
static u32 next_start_code(void) {
    byte_align();
    for (u32 guard = 0; guard < 0x100000; ++guard) {
        const u32 v = show32();
        if ((v >> 8) == 1) {
            skip(32);
            return v & 0xff;
        }
        skip(8);
    }
    return 0x100;
}

/* VDEC: the value (sign-extended for motion codes) */
static s32 vdec(u32 table) {
    const u32 v = command(0x30000000u | table << 26);
    return (s32)(short)(v & 0xffff);
}

/* ---- Picture state ------------------------------------------------------- */

/* The picture's size, and its coded size in samples and macroblocks. */
static u32 width, height, coded_width, coded_height, mb_width, mb_height, progressive = 1;
static u32 picture_type, intra_dc_precision, q_scale_type, intra_vlc, alternate, frame_pred_dct;
static u32 concealment;
static u32 f_code[2][2];
static u32 count, gop_base;
static s32 forward_ref = -1, backward_ref = -1;
static u32 errors, use_idec;

static u8* plane(u32 slot, u32 p) {
    u8* base = (u8*)(PICTURES + slot * PICTURE_SLOT);
    if (p == 0)
        return base;
    return base + coded_width * coded_height + (p - 1) * (coded_width / 2) * (coded_height / 2);
}

static void error(const char* what) {
    if (errors++ < 4) {
        ee_puts("error: ");
        ee_puts(what);
        ee_putc('\n');
    }
}

static const u8 zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
static const u8 default_intra[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                     19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                     22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                     26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

/* The default matrices go in before the stream (SETIQ reads the FIFO). */
static void load_default_matrices(void) {
    u8* m = (u8*)matrices;
    for (u32 i = 0; i < 64; ++i) {
        m[i] = default_intra[zigzag[i]];
        m[64 + i] = 16;
    }
    command(0x00000000u); /* BCLR */
    REG(IPU_CMD) = 0x58000000u; /* SETIQ, intra */
    dma(CH_TO_IPU, phys(matrices), 8);
    while (REG(IPU_CTRL) & CTRL_BUSY)
        ;
    command(0x50000000u); /* SETIQ, non-intra */
    dma_wait(CH_TO_IPU);
}

/* Frame pictures of interlaced sequences are coded in pairs of macroblock
   rows. */
static void set_size(void) {
    mb_width = (width + 15) / 16;
    mb_height = progressive ? (height + 15) / 16 : 2 * ((height + 31) / 32);
    coded_width = 16 * mb_width;
    coded_height = 16 * mb_height;
    if (coded_width * coded_height * 3 / 2 > PICTURE_SLOT || mb_width * mb_height > 64) {
        error("picture size");
        mb_width = mb_height = 0;
    }
}

static void sequence_header(void) {
    width = getbits(12);
    height = getbits(12);
    skip(4 + 4 + 18 + 1 + 10 + 1);
    /* A loaded matrix is read by SETIQ straight from the stream. */
    if (getbits(1))
        command(0x58000000u);
    if (getbits(1))
        command(0x50000000u);
    set_size();
}

static void extension(void) {
    const u32 id = getbits(4);
    if (id == 1) { /* sequence */
        skip(8);
        progressive = getbits(1);
        set_size();
    } else if (id == 8) { /* picture coding */
        f_code[0][0] = getbits(4);
        f_code[0][1] = getbits(4);
        f_code[1][0] = getbits(4);
        f_code[1][1] = getbits(4);
        intra_dc_precision = getbits(2);
        if (getbits(2) != 3)
            error("field picture");
        skip(1); /* top_field_first */
        frame_pred_dct = getbits(1);
        concealment = getbits(1);
        q_scale_type = getbits(1);
        intra_vlc = getbits(1);
        alternate = getbits(1);
    } else if (id == 3) { /* quant matrix */
        if (getbits(1))
            command(0x58000000u);
        if (getbits(1))
            command(0x50000000u);
    }
}

/* ---- Motion compensation -------------------------------------------------- */

static s32 pmv[2][2][2];
static s32 mv[2][2]; /* [direction][x, y] of the macroblock */

static void motion_vector(u32 s) {
    for (u32 t = 0; t < 2; ++t) {
        const s32 code = vdec(2);
        const u32 r_size = f_code[s][t] - 1;
        const s32 f = 1 << r_size;
        s32 delta = code;
        if (f != 1 && code != 0) {
            const s32 residual = (s32)getbits(r_size);
            const s32 magnitude = (code < 0 ? -code : code);
            delta = (magnitude - 1) * f + residual + 1;
            if (code < 0)
                delta = -delta;
        }
        s32 v = pmv[0][s][t] + delta;
        if (v < -16 * f)
            v += 32 * f;
        if (v > 16 * f - 1)
            v -= 32 * f;
        pmv[0][s][t] = pmv[1][s][t] = v;
        mv[s][t] = v;
    }
}

static u32 sample(const u8* p, s32 w, s32 h, s32 x, s32 y) {
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    if (x >= w)
        x = w - 1;
    if (y >= h)
        y = h - 1;
    return p[y * w + x];
}

/* Half-sample prediction of a size x size block at (x, y) of a plane. */
static void predict(u8* out, const u8* ref, s32 w, s32 h, s32 x, s32 y, s32 vx, s32 vy, u32 size, int average) {
    const s32 bx = x + (vx >> 1), by = y + (vy >> 1);
    const u32 hx = vx & 1, hy = vy & 1;
    for (u32 j = 0; j < size; ++j)
        for (u32 i = 0; i < size; ++i) {
            const s32 px = bx + (s32)i, py = by + (s32)j;
            u32 v = sample(ref, w, h, px, py);
            if (hx && hy)
                v = (v + sample(ref, w, h, px + 1, py) + sample(ref, w, h, px, py + 1) +
                     sample(ref, w, h, px + 1, py + 1) + 2) >> 2;
            else if (hx)
                v = (v + sample(ref, w, h, px + 1, py) + 1) >> 1;
            else if (hy)
                v = (v + sample(ref, w, h, px, py + 1) + 1) >> 1;
            u8* o = out + j * size + i;
            *o = average ? (u8)((*o + v + 1) >> 1) : (u8)v;
        }
}

static s32 chroma_vector(s32 v) { return v / 2; } /* towards zero */

/* The prediction of a macroblock into pred (Y 256, Cb 64, Cr 64). */
static void form_prediction(u8* pred, u32 mbx, u32 mby, u32 type) {
    int average = 0;
    for (u32 s = 0; s < 2; ++s) {
        if (!(type & (s ? 4u : 8u)))
            continue;
        const s32 ref = s ? backward_ref : forward_ref;
        if (ref < 0) {
            error("no reference");
            return;
        }
        predict(pred, plane(ref, 0), coded_width, coded_height, mbx * 16, mby * 16, mv[s][0], mv[s][1], 16,
                average);
        for (u32 p = 1; p < 3; ++p)
            predict(pred + 256 + 64 * (p - 1), plane(ref, p), coded_width / 2, coded_height / 2, mbx * 8, mby * 8,
                    chroma_vector(mv[s][0]), chroma_vector(mv[s][1]), 8, average);
        average = 1;
    }
}

static u8 clamp8(s32 v) { return v < 0 ? 0 : v > 255 ? 255 : (u8)v; }

/* Stores a macroblock: the prediction (or 0) plus the samples. */
static void store(u32 slot, u32 mbx, u32 mby, const u8* pred, const s16* samples) {
    for (u32 p = 0; p < 3; ++p) {
        const u32 size = p ? 8 : 16, w = p ? coded_width / 2 : coded_width;
        u8* dst = plane(slot, p) + mby * size * w + mbx * size;
        const u32 offset = p ? 256 + 64 * (p - 1) : 0;
        for (u32 y = 0; y < size; ++y)
            for (u32 x = 0; x < size; ++x) {
                const u32 i = offset + y * size + x;
                const s32 v = (pred ? pred[i] : 0) + (samples ? samples[i] : 0);
                dst[y * w + x] = clamp8(v);
            }
    }
}

/* ---- Slices ------------------------------------------------------------------- */

static u8 prediction[384];

static void reset_vectors(void) {
    for (u32 r = 0; r < 2; ++r)
        for (u32 d = 0; d < 2; ++d)
            pmv[r][d][0] = pmv[r][d][1] = 0;
}

static void slice(u32 slot, u32 row, u32 quantiser) {
    if (!mb_width)
        return;
    s32 address = (s32)(row * mb_width) - 1;
    u32 reset_dc = 1, previous_type = 0;
    reset_vectors();
    mv[0][0] = mv[0][1] = mv[1][0] = mv[1][1] = 0;
    for (u32 first = 1;; first = 0) {
        /* Ends at the next start code (23 zero bits). */
        if (!first && (show32() >> 9) == 0)
            return;
        u32 increment = 0;
        for (;;) {
            const s32 v = vdec(0);
            if (v == 35) {
                increment += 33;
                continue;
            }
            if (v <= 0 || (REG(IPU_CTRL) & CTRL_ECD)) {
                error("address increment");
                return;
            }
            increment += (u32)v;
            break;
        }
        if (first) {
            address += (s32)increment;
        } else {
            /* Skipped macroblocks: P ones copy the reference, B ones
               repeat the vectors of the one before. */
            for (u32 k = 1; k < increment; ++k) {
                ++address;
                const u32 mbx = (u32)address % mb_width, mby = (u32)address / mb_width;
                if (picture_type == 2) {
                    reset_vectors();
                    mv[0][0] = mv[0][1] = 0;
                    form_prediction(prediction, mbx, mby, 8);
                } else {
                    form_prediction(prediction, mbx, mby, previous_type & 0x0c);
                }
                store(slot, mbx, mby, prediction, 0);
                reset_dc = 1;
            }
            ++address;
        }
        if (address < 0 || (u32)address >= mb_width * mb_height) {
            error("macroblock address");
            return;
        }
        const u32 mbx = (u32)address % mb_width, mby = (u32)address / mb_width;

        const u32 type = (u32)vdec(1) & 0x1f;
        if (REG(IPU_CTRL) & CTRL_ECD) {
            error("macroblock type");
            return;
        }
        if ((type & 0x0c) && !frame_pred_dct && getbits(2) != 2)
            error("field motion");
        u32 field_dct = 0;
        if (!frame_pred_dct && (type & 0x03))
            field_dct = getbits(1);
        if (type & 0x10)
            quantiser = getbits(5);
        const u32 intra = type & 1;
        if (intra) {
            if (concealment)
                error("concealment vectors");
            reset_vectors();
        } else {
            if (type & 8)
                motion_vector(0);
            if (type & 4)
                motion_vector(1);
            if (picture_type == 2 && !(type & 8)) {
                /* No motion: a zero forward vector. */
                reset_vectors();
                mv[0][0] = mv[0][1] = 0;
            }
        }
        if (intra || (type & 2)) {
            u32 cmd = 0x20000000u | quantiser << 16 | field_dct << 25;
            if (intra)
                cmd |= 1u << 27 | reset_dc << 26;
            dma(CH_FROM_IPU, phys(blocks), 48);
            command(cmd);
            dma_wait(CH_FROM_IPU);
            if (REG(IPU_CTRL) & CTRL_ECD) {
                error("block data");
                return;
            }
        }
        const u32 motion = picture_type == 2 ? (type | 8) : type;
        if (intra) {
            store(slot, mbx, mby, 0, blocks);
            reset_dc = 0;
        } else {
            form_prediction(prediction, mbx, mby, motion & 0x0c);
            store(slot, mbx, mby, prediction, (type & 2) ? blocks : 0);
            reset_dc = 1;
        }
        previous_type = intra ? 1 : motion;
    }
}

/* ---- Pictures ------------------------------------------------------------------ */

static void convert(u32 slot) {
    const u32 mbs = mb_width * mb_height;
    for (u32 m = 0; m < mbs; ++m) {
        const u32 mbx = m % mb_width, mby = m / mb_width;
        u8* out = raw8 + 384 * m;
        for (u32 p = 0; p < 3; ++p) {
            const u32 size = p ? 8 : 16, w = p ? coded_width / 2 : coded_width;
            const u8* src = plane(slot, p) + mby * size * w + mbx * size;
            for (u32 y = 0; y < size; ++y)
                for (u32 x = 0; x < size; ++x)
                    *out++ = src[y * w + x];
        }
    }
    command(0x00000000u); /* BCLR */
    REG(IPU_CMD) = 0x70000000u | mbs;
    dma(CH_FROM_IPU, (RGB + slot * RGB_SLOT) & 0x1fffffffu, 64 * mbs);
    dma(CH_TO_IPU, phys(raw8), 24 * mbs);
    while (REG(IPU_CTRL) & CTRL_BUSY)
        ;
    dma_wait(CH_FROM_IPU);
    dma_wait(CH_TO_IPU);
}

/* The last picture into local memory at block 0 (PSMCT32, 64 wide), one
   IMAGE transfer per macroblock. */
static void show(u32 slot) {
    const u32 mbs = mb_width * mb_height;
    for (u32 m = 0; m < mbs; ++m) {
        const u32 regs[4][3] = {
            {0, 1u << 16, 0x50},                                     /* BITBLTBUF: DBW 1, PSMCT32 */
            {0, (m % mb_width) * 16 | (m / mb_width) * 16 << 16, 0x51}, /* TRXPOS */
            {16, 16, 0x52},                                          /* TRXREG */
            {0, 0, 0x53},                                            /* TRXDIR: host to local */
        };
        gif_packet[0][0] = 4 | 0x8000;
        gif_packet[0][1] = 1u << 28;
        gif_packet[0][2] = 0xe;
        gif_packet[0][3] = 0;
        for (u32 i = 0; i < 4; ++i) {
            gif_packet[1 + i][0] = regs[i][0];
            gif_packet[1 + i][1] = regs[i][1];
            gif_packet[1 + i][2] = regs[i][2];
            gif_packet[1 + i][3] = 0;
        }
        gif_packet[5][0] = 64 | 0x8000;
        gif_packet[5][1] = 2u << 26;
        gif_packet[5][2] = gif_packet[5][3] = 0;
        dma(CH_GIF, phys(gif_packet), 6);
        dma_wait(CH_GIF);
        dma(CH_GIF, (RGB + slot * RGB_SLOT + 1024 * m) & 0x1fffffffu, 64);
        dma_wait(CH_GIF);
    }
}

/* A slice of an I picture by IDEC: a row of macroblocks in RGBA32. */
static void idec_slice(u32 slot, u32 row, u32 quantiser) {
    const u32 address = (RGB + slot * RGB_SLOT + 1024 * row * mb_width) & 0x1fffffffu;
    dma(CH_FROM_IPU, address, 64 * mb_width);
    command(0x10000000u | (frame_pred_dct ? 0 : 1u << 24) | quantiser << 16);
    if (REG(IPU_CTRL) & CTRL_ECD)
        error("idec");
    if (REG(CH_FROM_IPU + QWC) != 0) {
        error("idec slice not a whole row");
        REG(CH_FROM_IPU + CHCR) = 0;
    }
    dma_wait(CH_FROM_IPU);
}

/* A picture and its slices; the start code that follows it. */
static u32 picture(void) {
    const u32 temporal = getbits(10);
    picture_type = getbits(3);
    skip(16);
    if (picture_type == 2 || picture_type == 3)
        skip(4);
    if (picture_type == 3)
        skip(4);
    u32 code = next_start_code();
    while (code == 0xb5) {
        extension();
        code = next_start_code();
    }
    const u32 index = gop_base + temporal;
    if (index >= MAX_PICTURES || picture_type < 1 || picture_type > 3) {
        error("picture");
        return code;
    }
    if (index + 1 > count)
        count = index + 1;
    /* An anchor (I or P) becomes the backward reference; P pictures and
       the forward half of B pictures use the one before it. */
    if (picture_type != 3) {
        forward_ref = backward_ref;
        backward_ref = (s32)index;
    }
    REG(IPU_CTRL) = intra_dc_precision << 16 | alternate << 20 | intra_vlc << 21 | q_scale_type << 22 |
                    picture_type << 24;
    while (code >= 0x01 && code <= 0xaf) {
        const u32 quantiser = getbits(5);
        while (getbits(1))
            skip(8);
        if (use_idec && picture_type == 1)
            idec_slice(index, code - 1, quantiser);
        else
            slice(index, code - 1, quantiser);
        code = next_start_code();
    }
    return code;
}

void side_main(void) {
    ee_puts("ee: ipu\n");
    const u32 length = STREAM_INFO[0], flags = STREAM_INFO[1];
    use_idec = (flags & USE_IDEC) != 0;
    load_default_matrices();
    command(0x00000000u); /* BCLR */
    dma(CH_TO_IPU, STREAM, (length + 15) / 16 + 4);
    u32 code = next_start_code();
    while (code != 0xb7 && code != 0x100) {
        if (code == 0x00) {
            code = picture();
            continue;
        }
        if (code == 0xb3)
            sequence_header();
        else if (code == 0xb5)
            extension();
        else if (code == 0xb8)
            gop_base = count;
        code = next_start_code();
    }
    REG(CH_TO_IPU + CHCR) = 0;
    for (u32 i = 0; i < count && mb_width && !use_idec; ++i)
        convert(i);
    if ((flags & SHOW_IN_GS) && count && mb_width)
        show(count - 1);
    RESULT[0] = count;
    RESULT[1] = width;
    RESULT[2] = height;
    RESULT[3] = coded_height;
    ee_line("pictures", count);
    ee_line("errors", errors);
    ee_puts("done\n");
    for (;;)
        ;
}
