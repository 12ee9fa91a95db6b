#include "src/ps2/ps2_ipu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "src/ps2/ps2_gif.h"
#include "src/ps2/ps2_intc.h"
#include "support/state_bytes.h"

namespace {

constexpr u32 base = 0x10002000;
constexpr u32 cmd_reg = base, ctrl_reg = base + 0x10, bp_reg = base + 0x20, top_reg = base + 0x30;

u32 command(u32 code, u32 fields = 0) { return code << 28 | fields; }

// Bytes of a bit string ("1010 1 1 10"; spaces are ignored), padded with
// zero bits to a whole byte.
std::vector<u8> bits_of(const std::string& text) {
    std::vector<u8> out;
    u32 n = 0;
    for (char c : text) {
        if (c != '0' && c != '1')
            continue;
        if (n % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= u8(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

std::vector<u8> join(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<u8> sequence_start = {0x00, 0x00, 0x01, 0xb3};

struct ipu_test : ::testing::Test {
    intc_device intc;
    ipu_device ipu{nullptr, &intc};

    // Stream bytes padded to whole quadwords; the quadwords taken.
    u32 feed(std::vector<u8> bytes) {
        bytes.resize((bytes.size() + 15) / 16 * 16, 0);
        return ipu.dma_in(bytes.data(), static_cast<u32>(bytes.size() / 16));
    }
    // Feeds all of the bytes, taking the output as it comes.
    std::vector<u8> run(std::vector<u8> bytes) {
        bytes.resize((bytes.size() + 15) / 16 * 16, 0);
        std::vector<u8> out;
        size_t at = 0;
        for (int guard = 0; guard < 10000; ++guard) {
            const u32 left = static_cast<u32>((bytes.size() - at) / 16);
            at += 16 * size_t(ipu.dma_in(bytes.data() + at, left));
            const size_t got = drain(&out);
            if (at == bytes.size() && got == 0)
                break;
        }
        return out;
    }
    size_t drain(std::vector<u8>* out) {
        size_t total = 0;
        for (;;) {
            u8 q[16 * 8];
            const u32 n = ipu.dma_out(q, 8);
            if (n == 0)
                return total;
            out->insert(out->end(), q, q + 16 * n);
            total += n;
        }
    }
    u32 ctrl() { return ipu.read32(ctrl_reg); }
    u32 bp() { return ipu.read32(bp_reg); }
    bool irq() { return (intc.stat >> intc_device::irq_ipu) & 1; }
    // Reset, an empty FIFO and flat matrices of 16.
    void start_afresh() {
        ipu.write32(ctrl_reg, 1u << 30);
        ipu.write32(cmd_reg, command(ipu_device::c_bclr));
        set_matrix(true, 16);
        set_matrix(false, 16);
    }
    void set_matrix(bool intra, u8 value) {
        ipu.write32(cmd_reg, command(ipu_device::c_setiq, intra ? 1u << 27 : 0));
        feed(std::vector<u8>(64, value));
        ASSERT_FALSE(ipu.busy());
    }
};

TEST_F(ipu_test, bclr_fdec_setth_and_the_register_views) {
    ipu.write32(cmd_reg, command(ipu_device::c_bclr, 5));
    EXPECT_FALSE(ipu.busy());
    EXPECT_TRUE(irq());
    EXPECT_EQ(bp(), 5u);  // IFC and FP 0
    // The next quadword is read from its bit 5 on.
    ipu.write32(cmd_reg, command(ipu_device::c_fdec));
    EXPECT_TRUE(ipu.busy());
    feed({0xab, 0x12, 0x34, 0x56, 0x78});
    EXPECT_FALSE(ipu.busy());
    EXPECT_EQ(ipu.read64(cmd_reg), 0x62468acfu);
    EXPECT_EQ(bp(), 5u | 1u << 16);

    // FDEC skips FB bits first and leaves the 32 bits it shows in place.
    ipu.write32(cmd_reg, command(ipu_device::c_bclr));
    ipu.write32(cmd_reg, command(ipu_device::c_fdec, 8));
    EXPECT_TRUE(ipu.busy());  // no data yet
    feed({0xab, 0x12, 0x34, 0x56, 0x78});
    EXPECT_FALSE(ipu.busy());
    EXPECT_EQ(ipu.read64(cmd_reg), 0x12345678u);
    EXPECT_EQ(bp(), 8u | 1u << 16);  // one quadword in the bit buffer
    EXPECT_EQ(static_cast<u32>(ipu.read64(top_reg)), 0x12345678u);
    EXPECT_EQ(ipu.read32(top_reg), 0x12345678u);

    ipu.write32(cmd_reg, command(ipu_device::c_setth, 0x10 | 0x20 << 16));
    EXPECT_EQ(ipu.th0, 0x10u);
    EXPECT_EQ(ipu.th1, 0x20u);
    EXPECT_EQ(bp(), 8u | 1u << 16);
    EXPECT_FALSE(ipu.busy());

    // CTRL keeps the fields a guest sets; RST ends a waiting command.
    ipu.write32(ctrl_reg, 0xffffffff & ~(1u << 30));
    EXPECT_EQ(ctrl() & 0xfff30000u, 0x07f30000u);
    ipu.write32(cmd_reg, command(ipu_device::c_bclr));
    ipu.write32(cmd_reg, command(ipu_device::c_fdec));
    ipu.write32(cmd_reg, command(ipu_device::c_bclr));  // dropped: busy
    EXPECT_TRUE(ipu.busy());
    EXPECT_EQ(ipu.read64(cmd_reg) >> 63, 1u);
    ipu.write32(ctrl_reg, 1u << 30);
    EXPECT_FALSE(ipu.busy());
    EXPECT_EQ(ipu.read32(base + 0x40), 0u);  // no register there
}

TEST_F(ipu_test, ctrl_shows_both_fifo_counts) {
    ipu.write32(cmd_reg, command(ipu_device::c_csc, 1));
    // 24 quadwords make one macroblock; its 64 of output fill the FIFO.
    EXPECT_EQ(feed(std::vector<u8>(16 * 24, 0x80)), 24u);
    EXPECT_EQ(feed(std::vector<u8>(16 * 3, 0x80)), 3u);
    EXPECT_EQ(ctrl() & 0xff, 0x83u);
    EXPECT_EQ((bp() >> 8) & 15, 3u);
    EXPECT_TRUE(ipu.busy());
    std::vector<u8> out;
    drain(&out);
    EXPECT_EQ(out.size(), 64u * 16);
    EXPECT_FALSE(ipu.busy());
}

TEST_F(ipu_test, vdec_codes_with_their_lengths) {
    struct row {
        const char* what;
        u32 ctrl, tbl;
        const char* bits;
        u32 result;
        bool ecd;
    };
    const u32 mp1 = ipu_device::ctrl_mp1;
    const u32 pct_p = 2u << 24, pct_b = 3u << 24;
    const row rows[] = {
        {"increment 1", 0, 0, "1", 1u << 16 | 1, false},
        {"increment escape", 0, 0, "00000001000", 11u << 16 | 35, false},
        {"stuffing in an MPEG-2 stream", 0, 0, "00000001111", 0, true},
        {"stuffing in an MPEG-1 stream", mp1, 0, "00000001111", 11u << 16 | 34, false},
        {"increment 33", 0, 0, "00000011000", 11u << 16 | 33, false},
        {"P type forward with pattern", pct_p, 1, "1", 1u << 16 | 0x0a, false},
        {"B type quant intra", pct_b, 1, "000001", 6u << 16 | 0x11, false},
        {"no type table for picture type 0", 0, 1, "1", 0, true},
        {"motion code -16", 0, 2, "00000011001", 11u << 16 | 0xfff0, false},
        {"motion code 5", 0, 2, "00001010", 8u << 16 | 5, false},
        {"dmvector -1", 0, 3, "11", 2u << 16 | 0xffff, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ipu.write32(ctrl_reg, r.ctrl);
        ipu.write32(cmd_reg, command(ipu_device::c_bclr));
        ipu.write32(cmd_reg, command(ipu_device::c_vdec, r.tbl << 26));
        feed(bits_of(r.bits));
        EXPECT_FALSE(ipu.busy());
        EXPECT_EQ(static_cast<u32>(ipu.read64(cmd_reg)), r.result);
        EXPECT_EQ((ctrl() & ipu_device::ctrl_ecd) != 0, r.ecd);
    }
}

// One macroblock through BDEC: its stream, the command's fields, and the
// dequantised coefficients expected in block 0 (raster position, value).
TEST_F(ipu_test, bdec_decodes_coefficients_dequantises_and_transforms) {
    struct coefficient {
        u32 k;
        s32 value;
    };
    struct row {
        const char* what;
        u32 ctrl, fields;
        const char* bits;
        std::vector<coefficient> block0;
        bool others_flat;  // blocks 1-5 as block 0 (else 0)
    };
    const u32 qsc16 = 16u << 16, intra = 1u << 27, dcr = 1u << 26;
    // Non-intra: cbp 32 (block 0 only), then its coefficients.
    const row rows[] = {
        // "1" and sign 1: run 0, level -1; "10" ends the block.
        // F = -((2 + 1) * 16 * 32) >> 5 = -48; the even sum turns F[63] to 1.
        {"first coefficient -1", 0, qsc16, "1010 1 1 10", {{0, -48}, {63, 1}}, false},
        {"level 2 after it", 0, qsc16, "1010 1 0 0100 0 10", {{0, 48}, {1, 80}, {63, 1}}, false},
        // Escape, run 3, level 0xfff (-1): three zeros, then -1, at zigzag
        // index 3 (raster 16) or alternate index 3 (raster 24).
        {"escape in zigzag order", 0, qsc16, "1010 000001 000011 111111111111 10", {{16, -48}, {63, 1}}, false},
        {"escape in alternate order", ipu_device::ctrl_as, qsc16, "1010 000001 000011 111111111111 10",
         {{24, -48}, {63, 1}}, false},
        // Non-linear scale 31 = 112: ((2 + 1) * 16 * 112) >> 5 = 168.
        {"non-linear quantiser scale", ipu_device::ctrl_qst, 31u << 16, "1010 1 0 10", {{0, 168}, {63, 1}}, false},
        // Linear 31 = 62: (3 * 16 * 62) >> 5 = 93, odd: F[63] stays 0.
        {"linear quantiser scale", 0, 31u << 16, "1010 1 0 10", {{0, 93}}, false},
        // Intra, DC size 0 everywhere: the reset predictor 128, F[0] 1024.
        {"intra flat", 0, intra | dcr | qsc16, "100 10 100 10 100 10 100 10 00 10 00 10", {{0, 1024}, {63, 1}},
         true},
        // IDP 2: predictor 512, F[0] = 512 << 1.
        {"intra DC precision 2", 2u << 16, intra | dcr | qsc16, "100 10 100 10 100 10 100 10 00 10 00 10",
         {{0, 1024}, {63, 1}}, true},
        // One AC coefficient, level 1 at index 1 (raster 1): 1 * 32 * 16 >> 4.
        {"intra AC", 0, intra | dcr | qsc16, "100 11 0 10 100 11 0 10 100 11 0 10 100 11 0 10 00 11 0 10 00 11 0 10",
         {{0, 1024}, {1, 32}, {63, 1}}, true},
        // Table one: "10" is run 0 level 1, "0110" ends the block.
        {"intra VLC format 1", ipu_device::ctrl_ivf, intra | dcr | qsc16,
         "100 10 0 0110 100 10 0 0110 100 10 0 0110 100 10 0 0110 00 10 0 0110 00 10 0 0110",
         {{0, 1024}, {1, 32}, {63, 1}}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        start_afresh();
        ipu.write32(ctrl_reg, r.ctrl);
        ipu.write32(cmd_reg, command(ipu_device::c_bdec, r.fields));
        const auto out = run(join(bits_of(r.bits), sequence_start));
        EXPECT_FALSE(ipu.busy());
        EXPECT_EQ(ctrl() & (ipu_device::ctrl_ecd | ipu_device::ctrl_scd), ipu_device::ctrl_scd);
        ASSERT_EQ(out.size(), 48u * 16);
        s32 f[64] = {};
        for (const coefficient& c : r.block0)
            f[c.k] = c.value;
        s16 expected[64];
        ipu_device::idct(f, expected);
        const s16* samples = reinterpret_cast<const s16*>(out.data());
        for (u32 y = 0; y < 8; ++y)
            for (u32 x = 0; x < 8; ++x)
                EXPECT_EQ(samples[16 * y + x], expected[8 * y + x]) << x << "," << y;
        for (u32 i = 0; i < 384; ++i) {
            const bool block0 = i < 128 && (i % 16) < 8;
            if (block0)
                continue;
            u32 b_index = i < 256 ? 8 * ((i / 16) % 8) + i % 8 : (i - 256) % 64;
            EXPECT_EQ(samples[i], r.others_flat ? expected[b_index] : 0) << i;
        }
    }
}

TEST_F(ipu_test, bdec_field_blocks_interleave_their_rows) {
    set_matrix(true, 16);
    // Block 0 = 1024 DC (128 flat), block 2 (bottom field, left) = 512 DC:
    // the left half alternates rows between the two values.
    ipu.write32(cmd_reg, command(ipu_device::c_bdec, 1u << 27 | 1u << 26 | 1u << 25 | 16u << 16));
    // Blocks 0 and 1 keep the predictor 128; block 2 takes size 7 with the
    // difference 63 - 127 = -64, and block 3 follows the predictor, 64.
    const auto out = run(join(bits_of("100 10 100 10 111110 0111111 10 100 10 00 10 00 10"), sequence_start));
    ASSERT_EQ(out.size(), 48u * 16);
    const s16* s = reinterpret_cast<const s16*>(out.data());
    for (u32 y = 0; y < 16; ++y) {
        EXPECT_NEAR(s[16 * y], (y & 1) ? 64 : 128, 1) << y;
        EXPECT_NEAR(s[16 * y + 8], (y & 1) ? 64 : 128, 1) << y;
    }
}

TEST_F(ipu_test, bdec_start_code_check) {
    struct row {
        const char* what;
        std::vector<u8> stream;  // a macroblock without coded blocks, then this
        bool scd;
        u32 bit_position;
    };
    const auto no_blocks = bits_of("000000001");
    const row rows[] = {
        {"byte-aligned start code", join(no_blocks, {0x00, 0x00, 0x01, 0xb3}), true, 16},
        {"an extra zero byte first", join(no_blocks, {0x00, 0x00, 0x00, 0x01, 0xb3}), true, 24},
        {"more macroblock data", join(bits_of("000000001 1"), {0, 0, 0, 0}), false, 9},
        {"an address escape", join(bits_of("000000001 00000001000"), {0, 0, 0, 0}), false, 9},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ipu.write32(cmd_reg, command(ipu_device::c_bclr));
        set_matrix(false, 16);
        ipu.write32(cmd_reg, command(ipu_device::c_bdec, 16u << 16));
        auto out = run(r.stream);
        EXPECT_EQ(out.size(), 48u * 16);
        EXPECT_EQ((ctrl() & ipu_device::ctrl_scd) != 0, r.scd);
        EXPECT_EQ(bp() & 0x7f, r.bit_position);
        EXPECT_FALSE(ipu.busy());
    }
}

// Bad streams end the command with ECD or leave it waiting for data; the
// FIFOs stay consistent and nothing is read past the input.
TEST_F(ipu_test, bad_streams) {
    struct row {
        const char* what;
        u32 fields;
        std::vector<u8> stream;
        bool busy, ecd;
        u32 output_quadwords;
    };
    const u32 intra = 1u << 27 | 1u << 26 | 16u << 16;
    // A quadword of block 0 (DC size 0, 41 coefficients) without its end.
    std::string mid_block = "100";
    for (int i = 0; i < 41; ++i)
        mid_block += "110";
    mid_block += "10";
    const row rows[] = {
        {"an invalid coefficient code", 16u << 16, bits_of("1010 0000000000000000 0000000000000000"), false, true,
         0},
        {"an invalid pattern code", 16u << 16, bits_of("00000000000000000000000000000000"), false, true, 0},
        {"runs past the block", 16u << 16, join(bits_of("1010 000001 111111 000000000001 000001 111111 000000000001"),
                                              sequence_start),
         false, true, 0},
        {"a stream that ends mid-macroblock", intra, bits_of(mid_block), true, false, 0},
        {"a truncated stream", intra, {}, true, false, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        start_afresh();
        ipu.write32(cmd_reg, command(ipu_device::c_bdec, r.fields));
        const auto out = run(r.stream);
        EXPECT_EQ(ipu.busy(), r.busy);
        EXPECT_EQ((ctrl() & ipu_device::ctrl_ecd) != 0, r.ecd);
        EXPECT_EQ(out.size(), 16u * r.output_quadwords);
        EXPECT_EQ((bp() >> 8) & 15, 0u);
        EXPECT_LE((bp() >> 16) & 3, 2u);
    }

    // Coefficients a reset command left behind stay out of the next block.
    start_afresh();
    ipu.write32(cmd_reg, command(ipu_device::c_bdec, intra));
    run(bits_of(mid_block));
    start_afresh();
    ipu.write32(cmd_reg, command(ipu_device::c_bdec, intra));
    const auto out = run(join(bits_of("100 10 100 10 100 10 100 10 00 10 00 10"), sequence_start));
    ASSERT_EQ(out.size(), 48u * 16);
    const s16* s = reinterpret_cast<const s16*>(out.data());
    for (u32 i = 0; i < 384; ++i)
        EXPECT_NEAR(s[i], 128, 1) << i;
}

TEST_F(ipu_test, a_zero_matrix_gives_only_the_dc_terms) {
    set_matrix(true, 0);
    ipu.write32(cmd_reg, command(ipu_device::c_bdec, 1u << 27 | 1u << 26 | 31u << 16));
    const auto out = run(join(bits_of("100 11 0 10 100 10 100 10 100 10 00 10 00 10"), sequence_start));
    ASSERT_EQ(out.size(), 48u * 16);
    const s16* s = reinterpret_cast<const s16*>(out.data());
    for (u32 i = 0; i < 384; ++i)
        EXPECT_NEAR(s[i], 128, 1) << i;
}

TEST_F(ipu_test, csc_converts_with_thresholds_dither_and_formats) {
    struct row {
        const char* what;
        u8 y, cb, cr;
        u32 th0, th1, fields;
        u32 pixel0, pixel1;  // pixels (0, 0) and (1, 0)
    };
    const u32 rgb16 = 1u << 27, dte = 1u << 26, flip = 1u << 25;
    const row rows[] = {
        {"black", 16, 128, 128, 0, 0, 0, 0x80000000, 0x80000000},
        {"black under TH0 is transparent", 16, 128, 128, 1, 0, 0, 0, 0},
        {"black under TH1 is half alpha", 16, 128, 128, 0, 1, 0, 0x40000000, 0x40000000},
        {"white", 235, 128, 128, 0, 0, 0, 0x80ffffff, 0x80ffffff},
        {"red in the low byte", 81, 90, 240, 0, 0, 0, 0x800000fe, 0x800000fe},
        {"red as RGB16", 81, 90, 240, 0, 0, rgb16, 0x801f, 0x801f},
        {"red as dithered RGB16", 81, 90, 240, 0, 0, rgb16 | dte, 0x801e, 0x801f},
        {"sign flip", 81, 90, 240, 0, 0, flip, 0x8080807e, 0x8080807e},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ipu.write32(cmd_reg, command(ipu_device::c_setth, r.th0 | r.th1 << 16));
        for (u32 mbc : {0u, 1u}) {
            ipu.write32(cmd_reg, command(ipu_device::c_csc, r.fields | mbc));
            std::vector<u8> in(384, r.y);
            std::fill(in.begin() + 256, in.begin() + 320, r.cb);
            std::fill(in.begin() + 320, in.end(), r.cr);
            const auto out = run(in);
            EXPECT_FALSE(ipu.busy());
            const bool half = (r.fields & rgb16) != 0;
            ASSERT_EQ(out.size(), half ? 512u : 1024u);
            u32 p0 = 0, p1 = 0;
            std::memcpy(&p0, out.data(), half ? 2 : 4);
            std::memcpy(&p1, out.data() + (half ? 2 : 4), half ? 2 : 4);
            EXPECT_EQ(p0, r.pixel0);
            EXPECT_EQ(p1, r.pixel1);
        }
    }
    // MBC beyond the data: one macroblock converted, the rest awaited.
    ipu.write32(cmd_reg, command(ipu_device::c_csc, 5));
    EXPECT_EQ(run(std::vector<u8>(384, 16)).size(), 1024u);
    EXPECT_TRUE(ipu.busy());
}

// IDEC over a slice of two macroblocks gives what BDEC of each (its
// quantiser and DCT type as the stream sets them) and CSC give.
TEST_F(ipu_test, idec_decodes_a_slice_as_bdec_and_csc_do) {
    const std::string blocks = "01 11 11 0 10 100 11 0 10 100 10 100 11 1 10 00 10 00 11 0 10";
    struct row {
        const char* what;
        u32 idec_fields;
        std::string header1, header2;  // increment, type, quantiser, DCT type
        u32 bdec1, bdec2;              // the same macroblocks by BDEC
    };
    const u32 intra = 1u << 27;
    const row rows[] = {
        {"frame DCT, a new quantiser in the second", 16u << 16, "1 1", "1 01 00100", intra | 1u << 26 | 16u << 16 | 2,
         intra | 4u << 16 | 8},
        {"DCT types in the stream", 1u << 24 | 16u << 16, "1 1 1", "00000001000 1 1 0",
         intra | 1u << 26 | 1u << 25 | 16u << 16 | 3, intra | 16u << 16 | 14},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto stream = join(bits_of(r.header1 + blocks + r.header2 + blocks), sequence_start);
        ipu.write32(cmd_reg, command(ipu_device::c_bclr));
        set_matrix(true, 16);
        intc.stat = 0;
        ipu.write32(cmd_reg, command(ipu_device::c_idec, r.idec_fields));
        const auto idec = run(stream);
        EXPECT_FALSE(ipu.busy());
        EXPECT_TRUE(irq());
        EXPECT_EQ(ctrl() & (ipu_device::ctrl_scd | ipu_device::ctrl_ecd), ipu_device::ctrl_scd);
        ASSERT_EQ(idec.size(), 2u * 1024);

        // The same macroblocks one by one (FB skips each header).
        ipu.write32(cmd_reg, command(ipu_device::c_bclr));
        ipu.write32(cmd_reg, command(ipu_device::c_bdec, r.bdec1));
        std::vector<u8> raw16 = run(stream);
        ipu.write32(cmd_reg, command(ipu_device::c_bdec, r.bdec2));
        drain(&raw16);
        ASSERT_EQ(raw16.size(), 2u * 768);
        std::vector<u8> raw8;
        for (size_t i = 0; i < raw16.size(); i += 2) {
            s16 v;
            std::memcpy(&v, &raw16[i], 2);
            raw8.push_back(static_cast<u8>(std::clamp<int>(v, 0, 255)));
        }
        ipu.write32(cmd_reg, command(ipu_device::c_bclr));
        ipu.write32(cmd_reg, command(ipu_device::c_csc, 2));
        EXPECT_EQ(run(raw8), idec);
    }
}

TEST_F(ipu_test, pack_makes_rgb16_and_vq_indices) {
    // Pixel i of the macroblock: red ramps across, green down, alpha 0x80
    // in the left half.
    std::vector<u8> rgb32(1024);
    for (u32 i = 0; i < 256; ++i) {
        rgb32[4 * i] = static_cast<u8>(16 * (i % 16));
        rgb32[4 * i + 1] = static_cast<u8>(16 * (i / 16));
        rgb32[4 * i + 2] = 0x40;
        rgb32[4 * i + 3] = (i % 16) < 8 ? 0x80 : 0x40;
    }
    ipu.write32(cmd_reg, command(ipu_device::c_pack, 1u << 27));
    auto out = run(rgb32);
    ASSERT_EQ(out.size(), 512u);
    u16 p;
    std::memcpy(&p, &out[2 * 0x35], 2);  // x 5, y 3
    EXPECT_EQ(p, (80 >> 3) | (48 >> 3) << 5 | 8 << 10 | 1 << 15);
    std::memcpy(&p, &out[2 * 0x3c], 2);  // x 12: alpha 0x40
    EXPECT_EQ(p, (192 >> 3) | (48 >> 3) << 5 | 8 << 10);

    // Dithered: pixel (0, 0) takes -8, (1, 0) nothing.
    ipu.write32(cmd_reg, command(ipu_device::c_pack, 1u << 27 | 1u << 26));
    out = run(rgb32);
    std::memcpy(&p, &out[0], 2);
    EXPECT_EQ(p, 0 | 0 << 5 | (56 >> 3) << 10 | 1 << 15);
    std::memcpy(&p, &out[2], 2);
    EXPECT_EQ(p, (16 >> 3) | 0 << 5 | 8 << 10 | 1 << 15);

    // Indices of the nearest of 16 colours: entry k is red k * 2, blue 8.
    ipu.write32(cmd_reg, command(ipu_device::c_setvq));
    std::vector<u8> table(32);
    for (u32 k = 0; k < 16; ++k) {
        const u16 entry = static_cast<u16>(2 * k | 8 << 10);
        std::memcpy(&table[2 * k], &entry, 2);
    }
    feed(table);
    ipu.write32(cmd_reg, command(ipu_device::c_pack));
    for (u32 i = 0; i < 256; ++i)
        rgb32[4 * i + 1] = 0;
    out = run(rgb32);
    ASSERT_EQ(out.size(), 128u);
    // Red 16 * x is 5-bit 2 * x: entry x; two pixels a byte, the first low.
    for (u32 x = 0; x < 16; x += 2)
        EXPECT_EQ(out[x / 2], x | (x + 1) << 4) << x;
}

TEST_F(ipu_test, the_fifo_window_feeds_the_input_and_reads_the_output) {
    ee_fifo window(nullptr, nullptr, nullptr, &ipu);
    ipu.write32(cmd_reg, command(ipu_device::c_csc, 1));
    // 24 quadwords of a white macroblock, two 64-bit stores each.
    for (u32 q = 0; q < 24; ++q) {
        const u64 v = q < 16 ? 0xebebebebebebebebull : 0x8080808080808080ull;
        window.write64(0x10007010, v);
        window.write64(0x10007018, v);
    }
    EXPECT_EQ(ctrl() & 0xf0, 0x80u);  // the output waits
    // Each low-half read takes a quadword; the command refills the FIFO
    // until its 64 are out.
    for (u32 q = 0; q < 64; ++q) {
        EXPECT_EQ(window.read64(0x10007000), 0x80ffffff80ffffffull) << q;
        EXPECT_EQ(window.read64(0x10007008), 0x80ffffff80ffffffull) << q;
    }
    EXPECT_FALSE(ipu.busy());
    EXPECT_EQ(ctrl() & 0xf0, 0u);
    EXPECT_EQ(window.read64(0x10007000), 0u);  // nothing left
    EXPECT_EQ(window.read32(0x10007000), 0u);  // 32-bit reads give nothing
    EXPECT_EQ(window.read64(0x10007010), 0u);
}

TEST_F(ipu_test, quantiser_scales) {
    EXPECT_EQ(ipu_device::quantiser_scale(31, true), 112u);
    EXPECT_EQ(ipu_device::quantiser_scale(31, false), 62u);
    EXPECT_EQ(ipu_device::quantiser_scale(0, true), 0u);
    EXPECT_EQ(ipu_device::quantiser_scale(9, true), 10u);
}

// The transform against a double-precision one over random blocks, by the
// procedure and limits of IEEE 1180-1990.
TEST(ipu_idct, meets_the_ieee_1180_accuracy_limits) {
    double c[8][8];
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n)
            c[k][n] = (k ? 0.5 : std::sqrt(0.125)) * std::cos((2 * n + 1) * k * M_PI / 16);
    struct range {
        int low, high, sign;
    };
    const range ranges[] = {{-256, 255, 1}, {-5, 5, 1}, {-300, 300, 1}, {-256, 255, -1}, {-5, 5, -1}, {-300, 300, -1}};
    // The generator of the standard's appendix.
    for (const range& r : ranges) {
        SCOPED_TRACE(r.high);
        s64 seed = 1;
        auto random = [&](int low, int high) {
            seed = (seed * 1103515245 + 12345) & 0xffffffff;
            const double x = double(seed) / 4294967296.0;
            return low + static_cast<int>(x * (high - low + 1));
        };
        double error_sum[64] = {}, square_sum[64] = {};
        int peak = 0;
        constexpr int blocks = 10000;
        for (int b = 0; b < blocks; ++b) {
            double pixels[64], freq[64];
            for (double& p : pixels)
                p = random(r.low, r.high) * r.sign;
            s32 coefficients[64];
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double s = 0;
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x)
                            s += c[v][y] * c[u][x] * pixels[8 * y + x];
                    const double rounded = std::floor(s + 0.5);
                    coefficients[8 * v + u] = std::clamp(static_cast<int>(rounded), -2048, 2047);
                    freq[8 * v + u] = coefficients[8 * v + u];
                }
            s16 out[64];
            ipu_device::idct(coefficients, out);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    double s = 0;
                    for (int v = 0; v < 8; ++v)
                        for (int u = 0; u < 8; ++u)
                            s += c[v][y] * c[u][x] * freq[8 * v + u];
                    const int reference = std::clamp(static_cast<int>(std::floor(s + 0.5)), -256, 255);
                    const int e = out[8 * y + x] - reference;
                    peak = std::max(peak, std::abs(e));
                    error_sum[8 * y + x] += e;
                    square_sum[8 * y + x] += e * e;
                }
        }
        EXPECT_LE(peak, 1);
        double total_error = 0, total_square = 0;
        for (int i = 0; i < 64; ++i) {
            EXPECT_LE(square_sum[i] / blocks, 0.06) << i;
            EXPECT_LE(std::abs(error_sum[i]) / blocks, 0.015) << i;
            total_error += error_sum[i];
            total_square += square_sum[i];
        }
        EXPECT_LE(total_square / (64.0 * blocks), 0.02);
        EXPECT_LE(std::abs(total_error) / (64.0 * blocks), 0.0015);
    }
}

// Coefficients at the ends of their range take the transform past 32 bits;
// it wraps (no undefined arithmetic) and its samples stay in range.
TEST(ipu_idct, extreme_coefficients_stay_in_range) {
    const struct {
        const char* what;
        s32 (*value)(u32 k);
    } rows[] = {
        {"all 2047", [](u32) { return 2047; }},
        {"all -2048", [](u32) { return -2048; }},
        {"checkerboard", [](u32 k) { return ((k ^ (k >> 3)) & 1) ? 2047 : -2048; }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        s32 f[64];
        for (u32 k = 0; k < 64; ++k)
            f[k] = r.value(k);
        s16 out[64];
        ipu_device::idct(f, out);
        for (s16 v : out) {
            EXPECT_GE(v, -256);
            EXPECT_LE(v, 255);
        }
    }
}

TEST_F(ipu_test, state_round_trip_and_refused_chunks) {
    ipu.write32(ctrl_reg, 3u << 24);
    ipu.write32(cmd_reg, command(ipu_device::c_setth, 0x12 | 0x34 << 16));
    ipu.write32(cmd_reg, command(ipu_device::c_fdec, 4));
    feed({0xde, 0xad, 0xbe, 0xef, 0x11, 0x22, 0x33, 0x44});
    feed(std::vector<u8>(32, 0x55));  // two quadwords left in the FIFO
    const u32 saved_bp = bp(), saved_cmd = static_cast<u32>(ipu.read64(cmd_reg));
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(ipu.save_state(w)); });

    intc_device other_intc;
    ipu_device fresh(nullptr, &other_intc);
    ASSERT_TRUE(load_into(fresh, file));
    EXPECT_EQ(fresh.bp_value(), saved_bp);
    EXPECT_EQ(static_cast<u32>(fresh.read64(cmd_reg)), saved_cmd);
    EXPECT_EQ(fresh.ctrl_value() & 0x07000000u, 3u << 24);
    EXPECT_EQ(fresh.th0, 0x12u);
    EXPECT_EQ(fresh.th1, 0x34u);

    const u32 v1 = make_chunk_id('I', 'P', 'U', 1);
    EXPECT_FALSE(load_into(fresh, chunk_builder().zeros(4000).file(make_chunk_id('I', 'P', 'U', 3))));
    EXPECT_NE(refused_load(fresh, chunk_builder().zeros(40).file(ipu_device::chunk_id)).find("ps2ipu"),
              std::string::npos);
    // Version 2 cut after the fields version 1 has.
    EXPECT_NE(refused_load(fresh, chunk_builder().zeros(16 + 128 + 32 + 36).file(ipu_device::chunk_id)).find("ps2ipu"),
              std::string::npos);
    // An input read position past the FIFO.
    auto bad = chunk_builder().zeros(16 + 128 + 32).u32_(9).zeros(32).file(v1);
    EXPECT_NE(refused_load(fresh, bad).find("ps2ipu"), std::string::npos);
    EXPECT_EQ(fresh.th0, 0x12u);
    // Version 1 still loads: TH0 and TH1 after the FIFO positions.
    ASSERT_TRUE(load_into(fresh, chunk_builder().zeros(16 + 128 + 32 + 8).u32_(0x56).u32_(0x78).zeros(20).file(v1)));
    EXPECT_EQ(fresh.th0, 0x56u);
    EXPECT_EQ(fresh.th1, 0x78u);

    // A state taken while IDEC waits for its first macroblock loads too.
    ipu.write32(cmd_reg, command(ipu_device::c_bclr));
    ipu.write32(cmd_reg, command(ipu_device::c_idec));
    ASSERT_TRUE(ipu.busy());
    auto waiting = state_file([&](state_writer& w) { EXPECT_TRUE(ipu.save_state(w)); });
    ipu_device again(nullptr, &other_intc);
    ASSERT_TRUE(load_into(again, waiting));
    EXPECT_TRUE(again.busy());
}

// A command saved at any point of its run and loaded into a fresh device
// goes on to give what the uninterrupted run gives.
TEST_F(ipu_test, commands_resume_exactly_from_a_state_saved_mid_run) {
    // Intra blocks of DC size 0 and 60 coefficients: run 0 level +-1 and
    // escapes of run 0 level 5, ending in "10".
    std::string block_bits;
    for (u32 i = 0; i < 30; ++i)
        block_bits += (i & 1) ? " 11 1" : " 11 0 000001 000000 000000000101";
    block_bits += " 10";
    std::string macroblock;
    for (u32 b = 0; b < 6; ++b)
        macroblock += (b < 4 ? " 100" : " 00") + block_bits;
    std::vector<u8> pixels(768);
    std::mt19937 random(7);
    for (u8& v : pixels)
        v = static_cast<u8>(random());
    const u32 intra = 1u << 27;
    const struct {
        const char* what;
        u32 command;
        std::vector<u8> stream;
    } rows[] = {
        {"BDEC", command(ipu_device::c_bdec, intra | 1u << 26 | 16u << 16 | 3),
         join(bits_of("101" + macroblock), sequence_start)},
        {"IDEC", command(ipu_device::c_idec, 16u << 16),
         join(bits_of("1 1" + macroblock + "1 01 00100" + macroblock), sequence_start)},
        {"CSC", command(ipu_device::c_csc, 2), pixels},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<u8> stream = r.stream;
        stream.resize((stream.size() + 15) / 16 * 16, 0);
        // One quadword in and one out a step; at save_at the device is
        // saved and the run goes on in a fresh one.
        auto stepped = [&](u32 save_at, u32* steps) {
            intc_device own_intc;
            auto dev = std::make_unique<ipu_device>(nullptr, &own_intc);
            dev->write32(cmd_reg, command(ipu_device::c_setiq, intra));
            std::vector<u8> flat(64, 16);
            dev->dma_in(flat.data(), 4);
            dev->write32(cmd_reg, r.command);
            std::vector<u8> out;
            size_t at = 0;
            u32 step = 0;
            for (; step < 1000; ++step) {
                if (step == save_at) {
                    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(dev->save_state(w)); });
                    auto next = std::make_unique<ipu_device>(nullptr, &own_intc);
                    EXPECT_TRUE(load_into(*next, file));
                    dev = std::move(next);
                }
                if (at < stream.size())
                    at += 16 * size_t(dev->dma_in(stream.data() + at, 1));
                u8 q[16];
                const u32 n = dev->dma_out(q, 1);
                out.insert(out.end(), q, q + 16 * n);
                if (at == stream.size() && n == 0)
                    break;
            }
            *steps = step;
            EXPECT_FALSE(dev->busy());
            out.push_back(static_cast<u8>(dev->ctrl_value() >> 14));
            return out;
        };
        u32 steps = 0;
        const auto whole = stepped(~0u, &steps);
        ASSERT_GT(whole.size(), 16u * 48);
        for (u32 save_at = 0; save_at < steps; save_at += 3) {
            u32 ignored;
            ASSERT_EQ(stepped(save_at, &ignored), whole) << "saved at step " << save_at;
        }
    }
}

TEST(ipu_vlc, tables_hold_every_code_once) {
    // A code in two places, or one that is the prefix of another, would
    // leave a lookup entry filled twice; the builder fills in order, so a
    // table whose every code decodes to itself has none.
    const vlc_entry entries[] = {{"1", 1, 0}, {"01", 2, 0}, {"001", 3, 0}, {"0000000011", 4, 0}, {nullptr, 0, 0}};
    const auto t = build_vlc_table(entries, 0);
    ASSERT_EQ(t.size(), 512u);
    EXPECT_EQ(t[0x80], 1u << 16 | 1);
    EXPECT_EQ(t[0x40], 2u << 16 | 2);
    EXPECT_EQ(t[0x20], 3u << 16 | 3);
    EXPECT_EQ(t[0x00] & 0x80000000u, 0x80000000u);
    EXPECT_EQ(t[256 + 0xc0], 10u << 16 | 4);
    EXPECT_EQ(t[256 + 0x00], 0x40000000u);  // no code
    EXPECT_EQ(t[0x10], 0x40000000u);
}

}  // namespace
