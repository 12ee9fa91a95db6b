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
#include "support/fake_cpu.h"
#include "support/state_bytes.h"

namespace {

constexpr u32 command_reg = 0x1f801820, status_reg = 0x1f801824;
constexpr u32 rl15_masked = 0x3a000000;  // run-length data, 15-bit, mask bit
constexpr u32 rl24 = 0x30000000;
constexpr u32 waiting = mdec_device::status_data_waiting;

struct mdec_test : ::testing::Test, ps1_clock_fixture {
    std::vector<u8> ram = std::vector<u8>(0x200000);
    std::vector<u8> scratch = std::vector<u8>(0x400);
    ps1_guest_memory memory{{ram.data(), 0x200000, true}, {scratch.data(), 0x400, false}};
    mdec_device mdec{memory};

    // Puts bytes at a RAM offset and sends them with the command.
    void send(u32 command, const std::vector<u8>& data, u32 offset = 0x1000) {
        std::vector<u8> padded = data;
        padded.resize((padded.size() + 3) & ~size_t(3));
        std::memcpy(&ram[offset], padded.data(), padded.size());
        mdec.write32(command_reg, command);
        mdec.dma_in(0x80000000 | offset, (1u << 16) | u32(padded.size() / 4), 0x01000201);
    }
    void send_codes(u32 command, const std::vector<u16>& codes) {
        std::vector<u8> bytes;
        for (u16 c : codes) {
            bytes.push_back(u8(c));
            bytes.push_back(u8(c >> 8));
        }
        send(command, bytes);
    }
    // Run-length data appended without the command write (which empties the ring).
    void append_codes(const std::vector<u16>& codes, u32 offset = 0x1000) {
        for (size_t i = 0; i < codes.size(); ++i) {
            ram[offset + 2 * i] = u8(codes[i]);
            ram[offset + 2 * i + 1] = u8(codes[i] >> 8);
        }
        mdec.dma_in(offset, (1u << 16) | u32(codes.size() / 2), 0);
    }
    void cosine(const std::array<s16, 64>& values) {
        std::vector<u8> bytes;
        for (s16 v : values) {
            bytes.push_back(u8(v));
            bytes.push_back(u8(u16(v) >> 8));
        }
        send(0x60000000, bytes);
    }
    // The cosine basis with spatial rows, so a lone DC term gives a flat block.
    void real_cosine() {
        std::array<s16, 64> v;
        for (int x = 0; x < 8; ++x)
            for (int u = 0; u < 8; ++u)
                v[8 * x + u] = u == 0 ? 23170 : s16(std::lround(32767 * std::cos((2 * x + 1) * u * M_PI / 16)));
        cosine(v);
    }
    // 4096 on the diagonal: the transform only divides by 16.
    void identity_cosine() {
        std::array<s16, 64> v{};
        for (int i = 0; i < 8; ++i)
            v[9 * i] = 1000;
        cosine(v);
    }
    void quant(u8 luma, u8 chroma) {
        std::vector<u8> bytes(64, luma);
        bytes.resize(128, chroma);
        send(0x40000001, bytes);
    }
    void out(u32 offset, u32 words) { mdec.dma_out(0x80000000 | offset, (words << 16) | 1, 0x01000200); }
    u16 pixel15(u32 offset) const { return u16(ram[offset] | ram[offset + 1] << 8); }
};

// Six DC-only blocks: Cr, Cb, then the four luminance quarters.
std::vector<u16> dc_macroblock(s32 cr, s32 cb, s32 y) {
    std::vector<u16> codes;
    for (s32 dc : {cr, cb, y, y, y, y}) {
        codes.push_back(u16((1 << 10) | (dc & 0x3ff)));
        codes.push_back(0xfe00);
    }
    return codes;
}

TEST_F(mdec_test, quantisation_tables_scale_by_the_quantiser) {
    std::vector<u8> bytes(128);
    for (u32 j = 0; j < 64; ++j) {
        bytes[j] = u8(j + 1);
        bytes[64 + j] = u8(2 * j);
    }
    send(0x40000001, bytes);
    for (u32 s = 0; s < 64; ++s) {
        for (u32 j = 0; j < 64; ++j) {
            ASSERT_EQ(mdec.luma_table[s][j], s32((j + 1) * s * 1024)) << s << " " << j;
            ASSERT_EQ(mdec.chroma_table[s][j], s32(2 * j * s * 1024)) << s << " " << j;
        }
    }
    EXPECT_EQ(mdec.luma_table[63][63], 64 * 63 * 1024);
}

TEST_F(mdec_test, cosine_table_is_normalised_to_a_first_value_of_4096) {
    std::array<s16, 64> v{};
    v[0] = 23170;
    v[1] = 32138;
    v[2] = -23170;
    v[8] = 12540;
    v[9] = -12540;
    v[63] = 1;
    cosine(v);
    EXPECT_EQ(mdec.cosine_table[0][0], 4096);
    EXPECT_EQ(mdec.cosine_table[0][1], 5681);
    EXPECT_EQ(mdec.cosine_table[0][2], -4096);
    EXPECT_EQ(mdec.cosine_table[1][0], 2216);
    EXPECT_EQ(mdec.cosine_table[1][1], -2216);  // toward zero
    EXPECT_EQ(mdec.cosine_table[7][7], 0);
    EXPECT_EQ(mdec.cosine_table_t[0][1], 2216);
    EXPECT_EQ(mdec.cosine_table_t[1][0], 5681);

    // A first value of 0 cannot be normalised: the table stays.
    std::array<s16, 64> zero{};
    zero[1] = 100;
    cosine(zero);
    EXPECT_EQ(mdec.cosine_table[0][0], 4096);
    EXPECT_EQ(mdec.cosine_table[0][1], 5681);
}

TEST_F(mdec_test, dc_only_macroblock_is_one_flat_colour_in_both_depths) {
    real_cosine();
    quant(1, 1);
    // Y code 160 gives 40, Cr 40 gives 10, Cb -40 gives -10, so
    // c0 = 168 + (72580 >> 12) = 185, c1 = 168 + (15180 >> 12) = 171,
    // c2 = 168 + (-57420 >> 12) = 153.
    std::fill(ram.begin(), ram.end(), 0xaa);
    send_codes(rl15_masked, dc_macroblock(40, -40, 160));
    EXPECT_EQ(mdec.read32(status_reg), waiting);
    out(0x20000, 128);
    for (u32 i = 0; i < 256; ++i)
        ASSERT_EQ(pixel15(0x20000 + 2 * i), 0xceb7) << i;  // 23 | 21 << 5 | 19 << 10 | mask
    EXPECT_EQ(ram[0x20000 + 512], 0xaa);
    EXPECT_EQ(mdec.read32(status_reg), 0u);

    send_codes(0x38000000, dc_macroblock(40, -40, 160));  // 15-bit without the mask
    out(0x30000, 128);
    EXPECT_EQ(pixel15(0x30000), 0x4eb7);

    send_codes(rl24, dc_macroblock(40, -40, 160));
    out(0x40000, 192);
    for (u32 i = 0; i < 256; ++i) {
        ASSERT_EQ(ram[0x40000 + 3 * i], 185) << i;
        ASSERT_EQ(ram[0x40000 + 3 * i + 1], 171) << i;
        ASSERT_EQ(ram[0x40000 + 3 * i + 2], 153) << i;
    }
    EXPECT_EQ(ram[0x40000 + 768], 0xaa);
}

TEST_F(mdec_test, colours_saturate_at_both_ends) {
    real_cosine();
    send_codes(rl24, dc_macroblock(511, -512, 511));  // Y 127, Cr 31, Cb -32
    out(0x20000, 192);
    // After the transform: Y 127, u 127, v -128. c0 = 255 + (921766 >> 12)
    // and c1 = 255 + (195711 >> 12) saturate; c2 = 255 + (-734976 >> 12) = 75.
    EXPECT_EQ(ram[0x20000], 255);
    EXPECT_EQ(ram[0x20001], 255);
    EXPECT_EQ(ram[0x20002], 75);
    // Y -128, u -128, v 127: c0 and c1 fall below 0; c2 = 0 + (729234 >> 12) = 178.
    send_codes(rl24, dc_macroblock(-512, 511, -512));
    out(0x20000, 192);
    EXPECT_EQ(ram[0x20000], 0);
    EXPECT_EQ(ram[0x20001], 0);
    EXPECT_EQ(ram[0x20002], 178);
}

TEST_F(mdec_test, ac_codes_dequantise_into_zigzag_positions) {
    identity_cosine();
    quant(16, 16);
    // Quantiser 2: every factor is 16 * 2 * 1024 = 32768, so a level l
    // becomes 8 l, and the transform divides by 16.
    send_codes(rl24, {(2 << 10) | 64, (1 << 10) | 8, (0 << 10) | 0x3f0, 0xfe00,
                      0, 0xfe00, 0, 0xfe00, 0, 0xfe00, 0, 0xfe00, 0, 0xfe00});
    std::array<mdec_device::block, 6> blocks;
    mdec.decode_macroblock(blocks);
    EXPECT_EQ(blocks[0][0], 64 * 4 / 16);
    EXPECT_EQ(blocks[0][8], 8 * 8 / 16);    // scan position 2
    EXPECT_EQ(blocks[0][16], -16 * 8 / 16);  // scan position 3, level -16
    EXPECT_EQ(blocks[0][1], 0);
    EXPECT_EQ(mdec.rl_count, 0u);

    // Quantiser 0 drops every AC level; DC is never dequantised.
    send_codes(rl24, {(0 << 10) | 64, (0 << 10) | 100, 0xfe00,
                      0, 0xfe00, 0, 0xfe00, 0, 0xfe00, 0, 0xfe00, 0, 0xfe00});
    mdec.decode_macroblock(blocks);
    EXPECT_EQ(blocks[0][0], 16);
    EXPECT_EQ(blocks[0][1], 0);
}

TEST_F(mdec_test, run_past_63_leaves_the_end_code_for_the_next_block) {
    identity_cosine();
    quant(1, 1);
    send_codes(rl24, {(1 << 10) | 0, (62 << 10) | 1, (5 << 10) | 1, 0xfe00,  // block 0 stops at the run
                      0xfe00,                                                // block 1: its end of block
                      0, 0xfe00, 0, 0xfe00, 0, 0xfe00, 0, 0xfe00, 0x1234});
    std::array<mdec_device::block, 6> blocks;
    mdec.decode_macroblock(blocks);
    // Block 1's DC is that 0xfe00: level -512, times 4, divided by 16.
    EXPECT_EQ(blocks[1][0], -128);
    EXPECT_EQ(mdec.next_code(), 0x1234);
}

TEST_F(mdec_test, products_that_overflow_32_bits_stay_defined) {
    std::array<s16, 64> v;
    v.fill(-32768);
    v[0] = 1;  // normalises every other element to -2^27
    cosine(v);
    quant(255, 255);
    std::vector<u16> codes;
    for (int b = 0; b < 6; ++b) {
        codes.push_back((63 << 10) | 0x1ff);
        for (int i = 0; i < 63; ++i)
            codes.push_back(0x200);  // run 0, level -512, factor 255 * 63 * 1024
        codes.push_back(0xfe00);
    }
    send_codes(rl15_masked, codes);
    out(0x10000, 128);  // under the sanitizers: no signed overflow
    EXPECT_EQ(mdec.rl_count, 0u);
}

TEST_F(mdec_test, ring_grows_keeping_waiting_data_in_order) {
    mdec.write32(command_reg, rl24);
    std::vector<u16> first(49152);
    for (u32 i = 0; i < first.size(); ++i)
        first[i] = u16(i);
    append_codes(first);  // exactly fills the ring
    EXPECT_EQ(mdec.rl_capacity, 98304u);
    EXPECT_EQ(mdec.rl_count, 98304u);
    for (u32 i = 0; i < 1000; ++i)
        ASSERT_EQ(mdec.next_code(), u16(i));
    std::vector<u16> second(1000);
    for (u32 i = 0; i < second.size(); ++i)
        second[i] = u16(0x8000 + i);
    append_codes(second);  // wraps and fills it again
    EXPECT_EQ(mdec.rl_capacity, 98304u);
    EXPECT_EQ(mdec.rl_write, 2000u);
    append_codes({0xaaaa, 0xbbbb});
    EXPECT_EQ(mdec.rl_capacity, 196608u);
    EXPECT_EQ(mdec.rl_read, 0u);

    for (u32 i = 1000; i < first.size(); ++i)
        ASSERT_EQ(mdec.next_code(), u16(i));
    for (u32 i = 0; i < second.size(); ++i)
        ASSERT_EQ(mdec.next_code(), u16(0x8000 + i));
    EXPECT_EQ(mdec.next_code(), 0xaaaa);
    EXPECT_EQ(mdec.next_code(), 0xbbbb);
    EXPECT_EQ(mdec.rl_count, 0u);
}

TEST_F(mdec_test, underrun_reads_zero_codes_and_says_so_once) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(mdec.next_code(), 0);
    EXPECT_EQ(mdec.next_code(), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "qel_mdec: rldata buffer underrun\n");

    // A macroblock short of data decodes flat (grey) from then on.
    real_cosine();
    std::fill(ram.begin(), ram.end(), 0xaa);
    send_codes(rl24, {(1 << 10) | 160, 0xfe00});
    testing::internal::CaptureStdout();
    out(0x20000, 192);
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "qel_mdec: rldata buffer underrun\n");
    EXPECT_EQ(ram[0x20000 + 767], 128);  // Y 0, no colour difference
}

TEST_F(mdec_test, out_transfer_writes_whole_and_partial_macroblocks_only_within_its_words) {
    real_cosine();
    struct row {
        u32 command, words, written;
    } rows[] = {
        {0x38000000, 256, 1024},  // two 15-bit macroblocks
        {rl24, 384, 1536},        // two 24-bit ones
        {0x38000000, 200, 800},   // the second one cut off
        {rl24, 100, 400},         // less than one
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.words);
        std::fill(ram.begin(), ram.end(), 0xaa);
        std::vector<u16> codes = dc_macroblock(0, 0, 200);
        std::vector<u16> second = dc_macroblock(0, 0, 200);
        codes.insert(codes.end(), second.begin(), second.end());
        send_codes(r.command, codes);
        out(0x20000, r.words);
        EXPECT_NE(ram[0x20000 + r.written - 1], 0xaa);
        EXPECT_EQ(ram[0x20000 + r.written], 0xaa);
        EXPECT_EQ(ram[0x1ffff], 0xaa);
    }
}

TEST_F(mdec_test, trailing_end_codes_are_consumed_and_clear_the_waiting_bit) {
    real_cosine();
    std::vector<u16> codes = dc_macroblock(0, 0, 0);
    codes.insert(codes.end(), {0xfe00, 0xfe00, 0xfe00, 0xfe00});
    send_codes(0x38000000, codes);
    out(0x20000, 128);
    EXPECT_EQ(mdec.rl_count, 0u);
    EXPECT_EQ(mdec.read32(status_reg), 0u);

    // With more than padding left the bit stays.
    codes = dc_macroblock(0, 0, 0);
    codes.insert(codes.end(), {0xfe00, 0x0401});
    send_codes(0x38000000, codes);
    out(0x20000, 128);
    EXPECT_EQ(mdec.rl_count, 2u);
    EXPECT_EQ(mdec.read32(status_reg), waiting);
}

TEST_F(mdec_test, decode_command_and_reset_empty_the_ring) {
    mdec.write32(command_reg, rl24);
    append_codes({1, 2});
    EXPECT_EQ(mdec.rl_count, 4u);
    mdec.write32(command_reg, 0x30000000);  // data sent before the command are lost
    EXPECT_EQ(mdec.rl_count, 0u);
    EXPECT_EQ(mdec.read32(status_reg), 0u);
    EXPECT_EQ(mdec.read32(command_reg), 0x30000000u);
    append_codes({1, 2});
    mdec.write32(status_reg, 0x60000000);  // not a reset
    EXPECT_EQ(mdec.rl_count, 4u);
    mdec.write32(status_reg, 0x80000000);
    EXPECT_EQ(mdec.rl_count, 0u);
    EXPECT_EQ(mdec.read32(0x1f801822), 0u);

    // Out of an empty ring: nothing is written.
    std::fill(ram.begin() + 0x20000, ram.begin() + 0x20400, 0xaa);
    testing::internal::CaptureStdout();
    out(0x20000, 128);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "rldata buffer empty\n");
    EXPECT_EQ(ram[0x20000], 0xaa);
}

TEST_F(mdec_test, hostile_block_counts_and_addresses_stay_inside_guest_memory) {
    real_cosine();
    // In: a byte count past 32 bits, starting just before the end of RAM.
    mdec.write32(command_reg, 0x38000000);
    mdec.dma_in(0x801ffff0, 0xffffffff, 0);
    EXPECT_EQ(mdec.rl_count, mdec_device::max_transfer_bytes);
    EXPECT_LE(mdec.rl_capacity, mdec_device::max_capacity);
    // Out: likewise; the pixels wrap to the start of RAM as the bus does.
    std::fill(ram.begin(), ram.begin() + 0x100, 0xaa);
    mdec.dma_out(0x801fff00, 0xffffffff, 0);
    EXPECT_NE(std::vector<u8>(ram.begin(), ram.begin() + 0x100), std::vector<u8>(0x100, 0xaa));
    // The scratchpad clips at its end; unmapped addresses reach nothing.
    send_codes(0x38000000, dc_macroblock(0, 0, 0));
    mdec.dma_out(0x1f8003f0, 0x00010080, 0);
    EXPECT_NE(scratch[0x3ff], 0);
    send_codes(0x38000000, dc_macroblock(0, 0, 0));
    mdec.dma_out(0x1f000000, 0x00010080, 0);
    mdec.write32(command_reg, 0x38000000);
    mdec.dma_in(0x1f000000, 0x00010080, 0);
    EXPECT_EQ(mdec.rl_count, 0u);

    // The ring stops growing at its limit, dropping what does not fit.
    mdec.write32(command_reg, 0x38000000);
    for (int i = 0; i < 20; ++i)
        mdec.dma_in(0x80000000, 0xffffffff, 0);
    EXPECT_EQ(mdec.rl_capacity, mdec_device::max_capacity);
    EXPECT_EQ(mdec.rl_count, mdec_device::max_capacity);
}

TEST_F(mdec_test, dma_channels_reach_the_device_and_report_their_ranges) {
    static std::vector<std::array<u32, 3>> reports;
    reports.clear();
    debugger_installed.dma_breakpoints = [](u32 kind, u32 start, u32 end) { reports.push_back({kind, start, end}); };
    ps1_intc intc;
    ps1dmac dma(intc, memory);
    dma.attach(ps1dmac::ch_mdec_in, &mdec);
    dma.attach(ps1dmac::ch_mdec_out, &mdec);
    dma.write32(ps1dmac::dpcr_address, ps1dmac::dpcr_all_enabled);
    real_cosine();
    reports.clear();
    std::vector<u16> codes = dc_macroblock(0, 0, 0);
    std::memcpy(&ram[0x3000], codes.data(), codes.size() * 2);
    mdec.write32(command_reg, 0x38000000);
    dma.write32(0x1f801080, 0x80003000);
    dma.write32(0x1f801084, 0x00010006);
    dma.write32(0x1f801088, 0x01000201);
    EXPECT_EQ(mdec.rl_count, 24u);
    dma.write32(0x1f801090, 0x80040000);
    dma.write32(0x1f801094, 0x00020040);
    dma.write32(0x1f801098, 0x01000200);
    debugger_installed.dma_breakpoints = nullptr;
    EXPECT_EQ(mdec.rl_count, 0u);
    EXPECT_EQ(pixel15(0x40000), 0x4210);  // grey: 128 >> 3 in each channel
    ASSERT_EQ(reports.size(), 2u);
    // MADR keeps 24 bits of the address written.
    EXPECT_EQ(reports[0], (std::array<u32, 3>{0, 0x3000, 0x3018}));
    EXPECT_EQ(reports[1], (std::array<u32, 3>{1, 0x40000, 0x40200}));
    ASSERT_FALSE(cpu.invalidated.empty());
    EXPECT_EQ(cpu.invalidated.back(), (std::pair<u32, u32>{0x40000, 0x40200}));
}

TEST_F(mdec_test, state_round_trip_keeps_a_grown_ring) {
    identity_cosine();
    quant(3, 5);
    mdec.write32(command_reg, rl24);
    std::vector<u16> codes(60000);
    for (u32 i = 0; i < codes.size(); ++i)
        codes[i] = u16(i * 3);
    append_codes(codes);
    for (int i = 0; i < 10; ++i)
        mdec.next_code();
    ASSERT_EQ(mdec.rl_capacity, 196608u);
    std::vector<u8> file = state_file([&](state_writer& w) { mdec.save_state(w); });

    mdec_device copy(memory);
    ASSERT_TRUE(load_into(copy, file));
    EXPECT_EQ(copy.rl_capacity, 196608u);
    EXPECT_EQ(copy.command_word, rl24);
    EXPECT_EQ(copy.status_word, waiting);
    EXPECT_EQ(copy.luma_table, mdec.luma_table);
    EXPECT_EQ(copy.chroma_table, mdec.chroma_table);
    EXPECT_EQ(copy.cosine_table, mdec.cosine_table);
    EXPECT_EQ(copy.cosine_table_t, mdec.cosine_table_t);
    EXPECT_EQ(copy.rl_count, mdec.rl_count);
    for (u32 i = 10; i < codes.size(); ++i)
        ASSERT_EQ(copy.next_code(), u16(i * 3));
}

TEST_F(mdec_test, state_versions_and_damaged_rings) {
    auto chunk = [](u32 ring, u32 read, u32 write, u32 count, bool cosine) {
        chunk_builder c;
        c.u32_(0x30000000).u32_(waiting).zeros(32768);
        c.payload.resize(c.payload.size() + ring, 0x11);
        c.u32_(read).u32_(write).u32_(count);
        if (cosine)
            c.zeros(512);
        return c;
    };
    identity_cosine();
    // Version 0 has no cosine tables: they stay.
    ASSERT_TRUE(load_into(mdec, chunk(98304, 4, 10, 6, false).file(make_chunk_id('M', 'D', 'C', 0))));
    EXPECT_EQ(mdec.rl_count, 6u);
    EXPECT_EQ(mdec.next_code(), 0x1111);
    EXPECT_EQ(mdec.cosine_table[0][0], 4096);
    // A later version is taken without reading anything.
    EXPECT_TRUE(load_into(mdec, chunk(98304, 0, 0, 0, true).file(make_chunk_id('M', 'D', 'C', 7))));
    EXPECT_EQ(mdec.rl_count, 4u);

    struct { const char* why; chunk_builder c; } refused[] = {
        {"read outside", chunk(98304, 98304, 0, 0, true)},
        {"count too big", chunk(98304, 0, 0, 98306, true)},
        {"odd position", chunk(98304, 3, 5, 2, true)},
        {"inconsistent", chunk(98304, 0, 8, 2, true)},
        {"ring not whole", chunk(50000, 0, 0, 0, true)},
        {"extra bytes", chunk(98304 + 7, 0, 0, 0, true)},
        {"no ring", chunk(0, 0, 0, 0, true)},
    };
    for (auto& r : refused) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(load_into(mdec, r.c.file(mdec_device::chunk_id)));
        EXPECT_EQ(mdec.rl_count, 4u);
        EXPECT_EQ(mdec.rl_capacity, 98304u);
    }
    EXPECT_FALSE(load_into(mdec, chunk(98304, 0, 0, 0, true).file(make_chunk_id('M', 'D', 'X', 1))));
}

}  // namespace
