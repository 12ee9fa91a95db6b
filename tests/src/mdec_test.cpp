#include "src/mdec.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/state_stream.h"
#include "src/debugger_hooks.h"
#include "src/intc.h"
#include "src/scheduler.h"
#include "support/fake_cpu.h"
#include "support/state_bytes.h"

namespace {

constexpr u32 data_port = 0x1f801820, control_port = 0x1f801824;
constexpr u32 dma_enables = mdec_device::control_in_enable | mdec_device::control_out_enable;
// Decode commands by depth: 4-bit, 8-bit, 24-bit and 15-bit; bit 26 signed,
// bit 25 the 15-bit pixels' top bit.
constexpr u32 decode4 = 0x20000000, decode8 = 0x28000000, decode24 = 0x30000000, decode15 = 0x38000000;
constexpr u32 signed_out = 1u << 26, bit15 = 1u << 25;
constexpr u16 eob = 0xfe00;

// The console's usual scale table: row u, column x holds
// cos((2x + 1) u pi / 16) in 15 fraction bits (row 0 over the root of
// two), negative entries one below their magnitude's complement.
std::array<s16, 64> usual_scale() {
    std::array<s16, 64> t{};
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) {
            double c = std::cos((2 * x + 1) * u * M_PI / 16) * (u == 0 ? M_SQRT1_2 : 1.0);
            long v = std::lround(std::fabs(c) * 32768);
            t[8 * u + x] = s16(c < 0 ? ~v : v);
        }
    return t;
}

// A block's codes: the first with scale and DC level, then (run, level)
// pairs, then optionally the end code.
u16 code(u32 run, s32 level) { return u16(run << 10 | (u32(level) & 0x3ff)); }

std::vector<u32> as_words(std::vector<u16> codes) {
    if (codes.size() & 1)
        codes.push_back(eob);  // padding
    std::vector<u32> words;
    for (size_t i = 0; i < codes.size(); i += 2)
        words.push_back(u32(codes[i]) | u32(codes[i + 1]) << 16);
    return words;
}

struct mdec_test : ::testing::Test, ps1_clock_fixture {
    std::vector<u8> ram = std::vector<u8>(0x200000);
    std::vector<u8> scratch = std::vector<u8>(0x400);
    ps1_guest_memory memory{{ram.data(), 0x200000, true}, {scratch.data(), 0x400, false}};
    ps1_intc intc;
    ps1dmac dma{intc, memory};
    mdec_device mdec{memory};

    mdec_test() {
        dma.attach(ps1dmac::ch_mdec_in, &mdec);
        dma.attach(ps1dmac::ch_mdec_out, &mdec);
        mdec.connect(&dma);
        dma.write32(ps1dmac::dpcr_address, ps1dmac::dpcr_all_enabled);
    }

    void put(u32 word) { mdec.write32(data_port, word); }
    void put(const std::vector<u32>& words) {
        for (u32 w : words)
            put(w);
    }
    // Quantisation tables by the CPU: luma with a DC factor of 2 and 16
    // elsewhere, chroma all 16.
    void tables(const std::array<s16, 64>& scale = usual_scale()) {
        put(0x40000001);
        for (int i = 0; i < 32; ++i)
            put(i == 0 ? 0x10101002u : 0x10101010u);
        put(0x60000000);
        for (int i = 0; i < 32; ++i)
            put(u32(u16(scale[2 * i])) | u32(u16(scale[2 * i + 1])) << 16);
    }
    void decode(u32 command, const std::vector<u16>& codes) {
        std::vector<u32> words = as_words(codes);
        put(command | u32(words.size()));
        put(words);
    }
    std::vector<u8> read_out(u32 bytes) {
        std::vector<u8> out;
        for (u32 i = 0; i < bytes; i += 4) {
            u32 w = mdec.read32(data_port);
            for (int b = 0; b < 4; ++b)
                out.push_back(u8(w >> (8 * b)));
        }
        return out;
    }
    // Channel registers: base of channel n.
    static u32 reg(u32 channel, u32 offset) { return 0x1f801080 + 16 * channel + offset; }
    void start_block_dma(u32 channel, u32 madr, u32 block_words, u32 blocks) {
        dma.write32(reg(channel, 0), madr);
        dma.write32(reg(channel, 4), blocks << 16 | block_words);
        dma.write32(reg(channel, 8), channel == 0 ? 0x01000201u : 0x01000200u);
    }
    void put_ram(u32 offset, const std::vector<u32>& words) {
        std::memcpy(&ram[offset], words.data(), 4 * words.size());
    }
    void run_to(u64 t) {
        ps1_time = t;
        run_due_events();
    }
};

// Blocks decoded in signed 8-bit mode, so each byte is the transform's
// value; the expected values follow the two passes by hand with the usual
// table (row 0 gives 2896 after the eighth, row 1 4017, 3405, 2275, 799,
// -799, -2275, -3405, -4017).
TEST_F(mdec_test, single_blocks_decode_as_the_console_s_transform) {
    auto flat = [](s8 v) {
        std::array<s8, 64> b;
        b.fill(v);
        return b;
    };
    // Each row of the block from eight values along x, or each column
    // along y.
    auto across = [](const std::array<s8, 8>& along) {
        std::array<s8, 64> b;
        for (int i = 0; i < 64; ++i)
            b[i] = along[i % 8];
        return b;
    };
    auto down = [](const std::array<s8, 8>& along) {
        std::array<s8, 64> b;
        for (int i = 0; i < 64; ++i)
            b[i] = along[i / 8];
        return b;
    };
    std::vector<u16> ends_at_63{code(1, 30)};
    ends_at_63.insert(ends_at_63.end(), 63, code(0, 0));  // positions 1 to 63, no end code
    ends_at_63.insert(ends_at_63.end(), {code(1, 60), eob});
    struct row {
        const char* what;
        std::vector<u16> codes;
        std::array<s8, 64> first, second;  // two blocks in a row
    } rows[] = {
        // DC 30 x 2 = 60: (60 x 2896) >> 10 = 169, (169 x 2896 + 2^15) >> 16
        // = 7. DC 60 gives 120: 339, then 15.
        {"DC only", {code(1, 30), eob, code(1, 60), eob}, flat(7), flat(15)},
        // With level 16 x 16 / 8 = 32 at scan position 1 (row 0, column 1),
        // the first pass gives 169 in its row 0 and 90 in row 1; the second
        // sums 169 x 2896 + 90 x row1[x] and rounds.
        {"DC and AC at scan position 1",
         {code(1, 30), code(0, 16), eob, code(1, 60), eob},
         across({13, 12, 11, 9, 6, 4, 3, 2}),
         flat(15)},
        // Scan position 2 is row 1, column 0: the first pass gives
        // (32 x row1[x]) >> 10 = 125, 106, 71, 24, -25, -72, -107, -126 in
        // its row 0, the second x 2896, rounded, down the block.
        {"AC alone at scan position 2",
         {code(1, 0), code(1, 16), eob, code(1, 60), eob},
         down({6, 5, 3, 1, -1, -3, -5, -6}),
         flat(15)},
        {"early end code, padding before the next block", {code(1, 30), eob, eob, eob, code(1, 60), eob}, flat(7),
         flat(15)},
        // The 63rd coefficient ends the block with no end code: the next
        // code is the next block's first.
        {"ends at 63 without end code", ends_at_63, flat(7), flat(15)},
        // A run past 63 ends the block too, consuming that code.
        {"run past 63", {code(1, 30), code(63, 5), code(1, 60), eob}, flat(7), flat(15)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        mdec.write32(control_port, mdec_device::control_reset);
        tables();
        decode(decode8 | signed_out, r.codes);
        std::vector<u8> out = read_out(128);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(s8(out[i]), r.first[i]) << "first block, pixel " << i;
            ASSERT_EQ(s8(out[64 + i]), r.second[i]) << "second block, pixel " << i;
        }
        EXPECT_EQ(mdec.status() & mdec_device::status_busy, 0u);
    }
}

TEST_F(mdec_test, scale_zero_takes_levels_doubled_in_raster_order) {
    tables();
    // Scale 0: position 2 is raster 2 (row 0, column 2), not the zig-zag's
    // row 1: the block varies along x only.
    decode(decode8 | signed_out, {code(0, 30), code(1, 100), eob});
    std::vector<u8> out = read_out(64);
    for (int i = 8; i < 64; ++i)
        ASSERT_EQ(out[i], out[i % 8]) << i;
    EXPECT_NE(out[0], out[3]);
    EXPECT_EQ(out[0], out[7]);  // an even frequency is symmetric
}

TEST_F(mdec_test, status_follows_reset_commands_and_parameters) {
    EXPECT_EQ(mdec.read32(control_port), mdec_device::status_after_reset);
    put(0x40000001);  // both quantisation tables: 32 words
    EXPECT_EQ(mdec.read32(control_port), 0xa004001fu);  // busy, 31 more after the next
    for (int i = 0; i < 31; ++i)
        put(0x10101010);
    EXPECT_EQ(mdec.read32(control_port), 0xa0040000u);
    put(0x10101010);
    EXPECT_EQ(mdec.read32(control_port), 0x8004ffffu);  // done
    put(0x40000000);  // luma alone: 16 words
    EXPECT_EQ(mdec.read32(control_port) & 0xffff, 15u);
    put(std::vector<u32>(16, 0x10101010));

    // The DMA request enables; data-in is asked for while the FIFO takes words.
    mdec.write32(control_port, dma_enables);
    EXPECT_EQ(mdec.read32(control_port), 0x9004ffffu);
    // A decode command shows its depth, sign and bit 15 in bits 23-26.
    put(decode15 | signed_out | bit15 | 2);
    EXPECT_EQ(mdec.read32(control_port), 0xb7840001u);
    put(u32(code(1, 0)) | u32(eob) << 16);
    put(u32(code(1, 0)) | u32(eob) << 16);
    // The data end inside the macroblock: it is dropped, the command ends.
    EXPECT_EQ(mdec.read32(control_port) & 0xe0000000, 0x80000000u);
    // A command with no function shows its count as given.
    mdec.write32(control_port, mdec_device::control_reset);
    EXPECT_EQ(mdec.read32(control_port), mdec_device::status_after_reset);
    put(0x00001234);
    EXPECT_EQ(mdec.read32(control_port), 0x80041234u);
    // A colour decode in progress shows the block it waits in.
    tables();
    put(decode24 | 2);
    put(u32(code(1, 0)) | u32(eob) << 16);  // Cr done; waits in Cb's
    EXPECT_EQ((mdec.read32(control_port) >> 16) & 7, 5u);
}

TEST_F(mdec_test, colour_macroblocks_in_every_depth_and_sign) {
    tables();
    // DC-only blocks, flat after the transform.
    auto macroblock = [&](s32 cr, s32 cb, s32 y) {
        std::vector<u16> c;
        for (s32 dc : {cr, cb, y, y, y, y}) {
            c.push_back(code(1, dc));
            c.push_back(eob);
        }
        return c;
    };
    // Chroma DC 5 x 16 = 80: (80 x 2896) >> 10 = 226, (226 x 2896 + 2^15)
    // >> 16 = 10. Chroma DC -5: -80 -> -227 -> -10. Luma DC 80 x 2 = 160:
    // 452, then 20.
    // R = 20 + (5743 x 10 >> 12) = 34, G = 20 + ((-1408 x -10 - 2926 x 10)
    // >> 12) = 16, B = 20 + (7258 x -10 >> 12) = 2; unsigned adds 128.
    struct row {
        u32 command;
        u32 bytes;
        std::vector<u8> first;  // the first pixel's bytes
    } rows[] = {
        {decode24, 768, {162, 144, 130}},
        {decode24 | signed_out, 768, {34, 16, 2}},
        // (162 + 4) >> 3 = 20, (144 + 4) >> 3 = 18, (130 + 4) >> 3 = 16.
        {decode15, 512, {u8(20 | 18 << 5), u8((18 >> 3) | 16 << 2)}},
        {decode15 | bit15, 512, {u8(20 | 18 << 5), u8(0x80 | (18 >> 3) | 16 << 2)}},
        // Signed: (34 + 4) >> 3 = 4, (16 + 4) >> 3 = 2, (2 + 4) >> 3 = 0.
        {decode15 | signed_out, 512, {u8(4 | 2 << 5), 0}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        decode(r.command, macroblock(5, -5, 80));
        std::vector<u8> out = read_out(r.bytes);
        for (u32 i = 0; i < r.bytes; ++i)
            ASSERT_EQ(out[i], r.first[i % r.first.size()]) << i;
        EXPECT_EQ(mdec.output_ready(), 0u);
        EXPECT_EQ(mdec.status() & mdec_device::status_busy, 0u);
    }
    // Saturation: Y 127 with Cr far up, Cb far down.
    // Y 128 with Cr far up saturates red; Cb -1024 gives -128, and blue
    // 128 + (7258 x -128 >> 12) = -99 stays in range: 29 unsigned.
    decode(decode24, macroblock(63, -64, 511));
    std::vector<u8> out = read_out(768);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2], 29);
}

TEST_F(mdec_test, monochrome_output_goes_out_by_dma_channel_1) {
    tables();
    mdec.write32(control_port, dma_enables);
    // Block A: DC 30 (flat 7); block B: DC -100 (-200 -> -566 -> -25).
    std::vector<u32> words = as_words({code(1, 30), eob, code(1, -100), eob});
    struct row {
        u32 command, block_words, blocks;
        std::vector<u8> first, second;
    } rows[] = {
        {decode8, 8, 4, {135}, {103}},
        {decode8 | signed_out, 16, 2, {7}, {u8(-25)}},
        // Four bits: the first pixel in the low half; 135 >> 4 = 8, 103 >> 4 = 6.
        {decode4, 8, 2, {0x88}, {0x66}},
        {decode4 | signed_out, 8, 2, {0x00}, {0xee}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.command);
        std::fill(ram.begin() + 0x20000, ram.begin() + 0x20100, 0xaa);
        std::vector<u32> in = {r.command | u32(words.size())};
        in.insert(in.end(), words.begin(), words.end());
        put_ram(0x3000, in);
        start_block_dma(0, 0x3000, 1, u32(in.size()));
        start_block_dma(1, 0x20000, r.block_words, r.blocks);
        const u32 bytes = 4 * r.block_words * r.blocks;
        for (u32 i = 0; i < bytes; ++i)
            ASSERT_EQ(ram[0x20000 + i], i < bytes / 2 ? r.first[0] : r.second[0]) << i;
        EXPECT_EQ(ram[0x20000 + bytes], 0xaa);
        run_to(ps1_time + 1000);
        EXPECT_EQ(dma.channel(1).chcr & ps1dmac::busy, 0u);
        EXPECT_EQ(dma.channel(1).madr, 0x20000 + bytes);
    }
}

TEST_F(mdec_test, block_transfers_wait_for_the_decoder_s_requests) {
    tables();
    std::vector<u16> codes;
    for (int b = 0; b < 6; ++b) {
        codes.push_back(code(1, 0));
        codes.push_back(eob);
    }
    std::vector<u32> words = as_words(codes);
    put_ram(0x3000, words);
    std::fill(ram.begin() + 0x20000, ram.begin() + 0x20400, 0xaa);

    // Out first, with no requests enabled and no data: it waits, busy.
    start_block_dma(1, 0x20000, 32, 4);
    run_to(ps1_time + 1000);
    EXPECT_NE(dma.channel(1).chcr & ps1dmac::busy, 0u);
    // The command by the CPU, the data by DMA: channel 0 waits for its
    // request too.
    put(decode15 | u32(words.size()));
    start_block_dma(0, 0x3000, u32(words.size()), 1);
    EXPECT_EQ(mdec.status() & 0x1fffffff, 0x06040005u);  // no request, nothing taken yet
    EXPECT_EQ(ram[0x20000], 0xaa);
    // Enabling the requests runs both; out had its four blocks.
    mdec.write32(control_port, dma_enables);
    EXPECT_EQ(ram[0x20000], 0x10);  // grey: 16 | 16 << 5 | 16 << 10
    EXPECT_EQ(ram[0x20000 + 511], 0x42);
    EXPECT_EQ(ram[0x20000 + 512], 0xaa);
    run_to(ps1_time + 1000);
    EXPECT_EQ(dma.channel(0).chcr & ps1dmac::busy, 0u);
    EXPECT_EQ(dma.channel(1).chcr & ps1dmac::busy, 0u);
    EXPECT_EQ(dma.channel(1).madr, 0x20200u);

    // Out asking for more than there is: it moves what is there in whole
    // blocks and waits, its registers showing what is left.
    std::fill(ram.begin() + 0x20000, ram.begin() + 0x20800, 0xaa);
    put(decode15 | u32(2 * words.size()));
    put(words);
    start_block_dma(1, 0x20000, 32, 8);
    run_to(ps1_time + 1000);
    EXPECT_NE(dma.channel(1).chcr & ps1dmac::busy, 0u);
    EXPECT_EQ(dma.channel(1).madr, 0x20200u);
    EXPECT_EQ(dma.channel(1).bcr, 0x00040020u);
    EXPECT_EQ(ram[0x20200], 0xaa);
    put(words);  // the second macroblock arrives
    run_to(ps1_time + 1000);
    EXPECT_EQ(dma.channel(1).chcr & ps1dmac::busy, 0u);
    EXPECT_EQ(ram[0x203ff], 0x42);
    EXPECT_EQ(dma.channel(1).madr, 0x20400u);
}

TEST_F(mdec_test, commands_follow_each_other_in_one_stream_by_dma) {
    // Tables, the decode command and its data in one channel-0 transfer.
    std::vector<u32> in{0x40000001};
    for (int i = 0; i < 32; ++i)
        in.push_back(i == 0 ? 0x10101002u : 0x10101010u);
    in.push_back(0x60000000);
    std::array<s16, 64> scale = usual_scale();
    for (int i = 0; i < 32; ++i)
        in.push_back(u32(u16(scale[2 * i])) | u32(u16(scale[2 * i + 1])) << 16);
    std::vector<u32> data = as_words({code(1, 30), eob});
    in.push_back(decode8 | signed_out | u32(data.size()));
    in.insert(in.end(), data.begin(), data.end());
    in.push_back(0x40000000);  // the next command waits behind the output
    put_ram(0x3000, in);
    mdec.write32(control_port, dma_enables);
    start_block_dma(0, 0x3000, u32(in.size()), 1);
    EXPECT_NE(mdec.status() & mdec_device::status_busy, 0u);
    std::vector<u8> out = read_out(64);
    for (u8 v : out)
        ASSERT_EQ(v, 7);
    // Now the quantisation command runs, waiting for its 16 words.
    EXPECT_EQ(mdec.status() & 0xffff, 15u);
    EXPECT_EQ(mdec.read32(data_port), 0u);  // nothing to read
    put(std::vector<u32>(16, 0x10101002));

    // Two decode commands, one block each: one DMA block of 32 words
    // takes the output of both.
    std::vector<u32> two{decode8 | signed_out | 1, u32(code(1, 30)) | u32(eob) << 16, decode8 | signed_out | 1,
                         u32(code(1, 60)) | u32(eob) << 16};
    put_ram(0x3000, two);
    std::fill(ram.begin() + 0x20000, ram.begin() + 0x20100, 0xaa);
    start_block_dma(1, 0x20000, 32, 1);
    start_block_dma(0, 0x3000, 4, 1);
    EXPECT_EQ(ram[0x2003f], 7);
    EXPECT_EQ(ram[0x20040], 15);
    EXPECT_EQ(ram[0x2007f], 15);
    EXPECT_EQ(ram[0x20080], 0xaa);
}

TEST_F(mdec_test, a_state_saved_mid_decode_gives_the_same_output) {
    tables();
    std::vector<u16> codes;
    for (int mb = 0; mb < 3; ++mb)
        for (int b = 0; b < 6; ++b) {
            codes.push_back(code(2, 10 * mb + b));
            codes.push_back(code(3, 5 + b));
            codes.push_back(eob);
        }
    std::vector<u32> words = as_words(codes);
    put(decode24 | u32(words.size()));
    const size_t half = words.size() / 2;
    put(std::vector<u32>(words.begin(), words.begin() + half));
    read_out(100);  // part of the first macroblock taken
    std::vector<u8> file = state_file([&](state_writer& w) { mdec.save_state(w); });

    std::vector<u8> ram2 = ram;
    ps1_guest_memory memory2{{ram2.data(), 0x200000, true}, {scratch.data(), 0x400, false}};
    mdec_device copy(memory2);
    ASSERT_TRUE(load_into(copy, file));
    EXPECT_EQ(copy.status(), mdec.status());
    std::vector<u32> rest(words.begin() + half, words.end());
    put(rest);
    copy.push_words(rest.data(), u32(rest.size()));
    std::vector<u8> a = read_out(3 * 768 - 100);
    std::vector<u8> b;
    for (u32 w; copy.pop_word(&w);)
        for (int i = 0; i < 4; ++i)
            b.push_back(u8(w >> (8 * i)));
    EXPECT_EQ(a, b);
    EXPECT_EQ(copy.status(), mdec.status());
}

TEST_F(mdec_test, older_states_load_as_a_decode_of_their_ring) {
    // Version 1: command, status, the two tables as products by scale,
    // the ring, its positions, then two cosine tables.
    auto old_chunk = [](u32 ring_bytes, u32 read, u32 write, u32 count, bool cosine) {
        chunk_builder c;
        c.u32_(decode24).u32_(1u << 29);
        for (int t = 0; t < 2; ++t)
            for (int s = 0; s < 64; ++s)
                for (int j = 0; j < 64; ++j)
                    c.u32_(u32((j == 0 ? 2 : 16) * s * 1024));
        std::vector<u16> codes;
        for (int b = 0; b < 6; ++b) {
            codes.push_back(code(1, 30));
            codes.push_back(eob);
        }
        for (u16 v : codes)
            c.u16_(v);
        c.zeros(ring_bytes - 2 * codes.size());
        c.u32_(read).u32_(write).u32_(count);
        if (cosine) {
            // 4096 scaled: the usual table's first value stands for 4096.
            std::array<s16, 64> t = usual_scale();
            for (int pass = 0; pass < 2; ++pass)
                for (int i = 0; i < 64; ++i)
                    c.u32_(u32(s32(std::lround(t[pass ? (i % 8) * 8 + i / 8 : i] * 4096.0 / 23170.0))));
        }
        return c;
    };
    ASSERT_TRUE(load_into(mdec, old_chunk(98304, 0, 24, 24, true).file(make_chunk_id('M', 'D', 'C', 1))));
    EXPECT_EQ(mdec.luma_quant[0], 2);
    EXPECT_EQ(mdec.chroma_quant[5], 16);
    EXPECT_EQ(mdec.scale[0], 23170);
    std::vector<u8> out = read_out(768);
    // Every block DC 30 x 2: 7 after the transform. R = 7 + (5743 x 7 >>
    // 12) + 128, B = 7 + (7258 x 7 >> 12) + 128.
    EXPECT_EQ(out[0], 144);
    EXPECT_EQ(out[2], 147);
    EXPECT_EQ(mdec.status() & mdec_device::status_busy, 0u);
    // Version 0 has no cosine tables: the scale table stays.
    mdec.scale[3] = 99;
    ASSERT_TRUE(load_into(mdec, old_chunk(98304, 0, 24, 24, false).file(make_chunk_id('M', 'D', 'C', 0))));
    EXPECT_EQ(mdec.scale[3], 99);
    // A later version is taken without reading anything.
    EXPECT_TRUE(load_into(mdec, chunk_builder{}.file(make_chunk_id('M', 'D', 'C', 9))));

    struct {
        const char* why;
        chunk_builder c;
    } refused[] = {
        {"read outside", old_chunk(98304, 98304, 0, 0, true)},
        {"count too big", old_chunk(98304, 0, 0, 98306, true)},
        {"odd position", old_chunk(98304, 3, 5, 2, true)},
        {"inconsistent", old_chunk(98304, 0, 8, 2, true)},
        {"ring not whole", old_chunk(50000, 0, 0, 0, true)},
        {"extra bytes", old_chunk(98304 + 7, 0, 0, 0, true)},
    };
    for (auto& r : refused) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(load_into(mdec, r.c.file(make_chunk_id('M', 'D', 'C', 1))));
        EXPECT_EQ(mdec.scale[3], 99);
    }
    EXPECT_FALSE(load_into(mdec, old_chunk(98304, 0, 0, 0, true).file(make_chunk_id('M', 'D', 'X', 1))));
}

TEST_F(mdec_test, damaged_current_states_are_refused_whole) {
    tables();
    put(decode24 | 4);
    std::vector<u8> good = state_file([&](state_writer& w) { mdec.save_state(w); });
    mdec_device copy(memory);
    ASSERT_TRUE(load_into(copy, good));
    EXPECT_EQ(copy.status(), mdec.status());
    // The fields in order: command, phase, control, halfwords left, table
    // position, idle count, block, capacity, read, write, count, output
    // bytes, two waiting flags.
    auto patched = [&](u32 field, u32 value) {
        std::vector<u8> f = good;
        const size_t at = good.size() - (14 * 4 + 256 + mdec.output_ready() + mdec.rl_capacity) + 4 * field;
        std::memcpy(&f[at], &value, 4);
        return f;
    };
    struct {
        const char* why;
        u32 field, value;
    } rows[] = {
        {"phase", 1, 7}, {"capacity", 7, 0}, {"odd capacity", 7, 99}, {"huge capacity", 7, 0x7fffffff},
        {"read outside", 8, 0x20000}, {"output too big", 11, 0x100000}, {"block", 6, 9},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(load_into(copy, patched(r.field, r.value)));
        EXPECT_EQ(copy.status(), mdec.status());
    }
    chunk_builder cut;
    const size_t payload = 14 * 4 + 256 + mdec.output_ready() + mdec.rl_capacity;
    cut.payload.assign(good.end() - payload, good.end() - 5);
    EXPECT_FALSE(load_into(copy, cut.file(mdec_device::chunk_id)));
}

TEST_F(mdec_test, the_queue_grows_while_output_waits_and_keeps_its_order) {
    tables();
    // 20,000 macroblocks of DC-only blocks at 24 words each: far past the
    // first queue, all kept while nothing is read.
    std::vector<u32> words;
    for (int mb = 0; mb < 5000; ++mb)
        for (int b = 0; b < 6; ++b)
            words.push_back(u32(code(1, (mb % 50) * 2)) | u32(eob) << 16);
    put(decode8 | signed_out | u32(words.size()));
    put(words);
    EXPECT_GT(mdec.rl_capacity, mdec_device::initial_capacity);
    for (int unit = 0; unit < 30000; ++unit) {
        u32 w = 0;
        ASSERT_TRUE(mdec.pop_word(&w));
        s32 dc = ((unit / 6) % 50) * 2;
        s32 expect = ((((dc * 2 * 2896) >> 10) * 2896 + 0x8000) >> 16);
        ASSERT_EQ(s8(w), expect) << unit;
        for (int i = 1; i < 16; ++i)
            mdec.pop_word(&w);
    }
    EXPECT_EQ(mdec.status() & mdec_device::status_busy, 0u);
}

TEST_F(mdec_test, hostile_transfers_stay_inside_guest_memory) {
    tables();
    mdec.write32(control_port, dma_enables);
    // In: a byte count past 32 bits from the end of RAM; it is taken as
    // the console would (words of commands, run-length data), bounded.
    dma.write32(reg(0, 0), 0x1ffff0);
    dma.write32(reg(0, 4), 0xffffffff);
    dma.write32(reg(0, 8), 0x01000201);
    EXPECT_LE(mdec.rl_capacity, mdec_device::max_capacity);
    // Out across the end of RAM, which wraps as the bus does, and into
    // addresses that hold no memory.
    mdec.write32(control_port, mdec_device::control_reset | dma_enables);
    tables();
    decode(decode8, {code(1, 0), eob, code(1, 0), eob, code(1, 0), eob});
    start_block_dma(1, 0x1fffc0, 32, 1);
    EXPECT_EQ(ram[0x1fffff], 0x80);
    EXPECT_EQ(ram[0x3f], 0x80);
    EXPECT_EQ(ram[0x40], 0);
    start_block_dma(1, 0xc00000, 4, 4);
    run_to(ps1_time + 1000);
    EXPECT_EQ(dma.channel(1).chcr & ps1dmac::busy, 0u);
    // Reads of an empty port give 0.
    EXPECT_EQ(mdec.read32(data_port), 0u);

    // The largest factors and levels the guest can send: every sum stays
    // defined (the sanitizers watch). Each coefficient is -1024, the table
    // -4096 after the eighth: 2^25 >> 10 in the first pass, -2^30 >> 16 =
    // -16384 in the second, for Y and both colour differences alike; red
    // and blue fall below 0, green (-16384 + 17336) saturates.
    std::array<s16, 64> extreme;
    extreme.fill(-32768);
    put(0x40000001);
    put(std::vector<u32>(32, 0xffffffff));
    tables(extreme);
    put(0x40000001);
    put(std::vector<u32>(32, 0xffffffff));
    std::vector<u16> codes;
    for (int b = 0; b < 6; ++b) {
        codes.push_back(code(63, -511));  // scale 63 with level -512 would be the end code
        codes.insert(codes.end(), 63, code(0, -512));
    }
    decode(decode24, codes);
    std::vector<u8> out = read_out(768);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(mdec.status() & mdec_device::status_busy, 0u);
}

TEST_F(mdec_test, transfers_report_their_ranges_and_invalidate_code) {
    static std::vector<std::array<u32, 3>> reports;
    reports.clear();
    debugger_installed.dma_breakpoints = [](u32 kind, u32 start, u32 end) { reports.push_back({kind, start, end}); };
    tables();
    mdec.write32(control_port, dma_enables);
    std::vector<u32> in{decode8 | 2};
    std::vector<u32> data = as_words({code(1, 0), eob, eob, eob});
    in.insert(in.end(), data.begin(), data.end());
    put_ram(0x3000, in);
    start_block_dma(0, 0x3000, 3, 1);
    start_block_dma(1, 0x40000, 16, 1);
    debugger_installed.dma_breakpoints = nullptr;
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], (std::array<u32, 3>{0, 0x3000, 0x300c}));
    EXPECT_EQ(reports[1], (std::array<u32, 3>{1, 0x40000, 0x40040}));
    ASSERT_FALSE(cpu.invalidated.empty());
    EXPECT_EQ(cpu.invalidated.back(), (std::pair<u32, u32>{0x40000, 0x40040}));
}

}  // namespace
