// GPU image transfers and DMA channel 2: loads, stores, moves, block and
// linked-list DMA, and the edges of guest RAM.
#include <gtest/gtest.h>

#include <tuple>

#include "src/debugger_hooks.h"
#include "src/dmac.h"
#include "src/intc.h"
#include "tests/support/fake_cpu.h"
#include "tests/support/recording_gpu.h"

namespace {

constexpr u32 v(s32 x, s32 y) { return u32(u16(x)) | u32(u16(y)) << 16; }
constexpr u32 block = 1u << 9, linked = 1u << 10, start = 1u << 24;
constexpr u32 to_gpu = 0x04000002, from_gpu = 0x04000003;

using rect4 = std::tuple<s32, s32, s32, s32>;
rect4 rect_of(const recorded_op& op) { return {op.x0, op.y0, op.x1, op.y1}; }

u16 pixel_at(const gpu& g, u32 x, u32 y) { return g.vram[y * 1024 + x]; }

std::vector<std::tuple<u32, u32, u32>> breakpoints;
void record_breakpoint(u32 kind, u32 s, u32 e) { breakpoints.emplace_back(kind, s, e); }

struct gpu_dma : ::testing::Test {
    recording_gpu g;
    gpu_ram ram;
    fake_cpu cpu;
    cpu_link* saved_cpu = ps1_cpu;

    gpu_dma() {
        g.connect_memory(ram.memory());
        breakpoints.clear();
        debugger_installed.dma_breakpoints = record_breakpoint;
        ps1_cpu = &cpu;
    }
    ~gpu_dma() override {
        debugger_installed.dma_breakpoints = nullptr;
        ps1_cpu = saved_cpu;
    }
    std::vector<recorded_op> draws() const {
        std::vector<recorded_op> r;
        for (const recorded_op& op : g.ops)
            if (op.packet)
                r.push_back(op);
        return r;
    }
    u16& pixel(u32 x, u32 y) { return g.vram[(y & 511) * 1024 + (x & 1023)]; }
};

// ---- loads through the data port ----

TEST_F(gpu_dma, load_of_three_pixels_takes_two_words) {
    for (u32 w : {0xa0000000u, v(10, 20), v(3, 1)})
        g.write_gp0(w);
    EXPECT_EQ(g.image_data, 2u);
    EXPECT_EQ(g.image_odd, 1);
    ASSERT_EQ(g.ops.size(), 1u);
    EXPECT_EQ(g.ops[0].name, "sync_vram");
    EXPECT_EQ(rect_of(g.ops[0]), rect4(10, 20, 13, 21));

    g.write_gp0(0x22221111);
    EXPECT_TRUE(g.all("vram_written").empty());
    g.write_gp0(0x44443333);  // the high half is not a pixel
    auto written = g.all("vram_written");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(rect_of(written[0]), rect4(10, 20, 13, 21));
    EXPECT_EQ(pixel(10, 20), 0x1111);
    EXPECT_EQ(pixel(11, 20), 0x2222);
    EXPECT_EQ(pixel(12, 20), 0x3333);
    EXPECT_EQ(pixel(13, 20), 0);
    EXPECT_EQ(g.image_data, 0u);
    // The next word is a command again.
    for (u32 w : {0x20ffffffu, v(0, 0), v(8, 0), v(0, 8)})
        g.write_gp0(w);
    EXPECT_EQ(draws().size(), 1u);
}

TEST_F(gpu_dma, load_wider_than_vram_wraps_to_one_column) {
    for (u32 w : {0xa0000000u, v(5, 500), v(1025, 1)})
        g.write_gp0(w);
    EXPECT_EQ(g.image_data, 513u);
    EXPECT_EQ(g.image_w, 1u);
    EXPECT_EQ(rect_of(g.ops[0]), rect4(5, 500, 5 + 1025, 501));  // as the command gave it
    for (u32 i = 0; i < 513; ++i)
        g.write_gp0((2 * i + 1) << 16 | (2 * i));
    // Pixel i goes to row 500 + i (mod 512); the last of 1025 lands on row 500.
    EXPECT_EQ(pixel(5, 500), 1024);
    EXPECT_EQ(pixel(5, 501), 513);
    EXPECT_EQ(pixel(5, 511), 523);
    EXPECT_EQ(pixel(5, 0), 524);
    EXPECT_EQ(pixel(5, 499), 1023);
    for (u32 y = 0; y < 512; ++y)
        ASSERT_EQ(pixel(6, y), 0) << y;
    auto written = g.all("vram_written");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(rect_of(written[0]), rect4(5, 500, 6, 501));
}

// ---- stores ----

TEST_F(gpu_dma, store_then_more_reads_than_it_holds) {
    for (u32 y = 200; y < 210; ++y)
        for (u32 x = 100; x < 102; ++x)
            pixel(x, y) = u16(y << 4 | (x - 100));
    for (u32 w : {0xc0000000u, v(100, 200), v(2, 2)})
        g.write_gp0(w);
    auto sync = g.all("sync_vram");
    ASSERT_EQ(sync.size(), 1u);
    EXPECT_EQ(rect_of(sync[0]), rect4(100, 200, 102, 202));

    auto word = [&](u32 y) { return u32(y << 4 | 1) << 16 | (y << 4); };
    EXPECT_EQ(g.read32(0x1f801810), word(200));
    EXPECT_EQ(g.read32(0x1f801810), word(201));
    // Ended: GPUREAD repeats its last word.
    EXPECT_EQ(g.read32(0x1f801810), word(201));

    // A DMA that reads more than the store holds goes on below the rectangle,
    // and so do the reads after it, until a new command ends the store.
    for (u32 w : {0xc0000000u, v(100, 200), v(2, 2)})
        g.write_gp0(w);
    g.write_gp1(from_gpu);
    g.startdma(0x8000, 0x00010003, start | block | 0);
    EXPECT_EQ(ram.word(0x8000), word(200));
    EXPECT_EQ(ram.word(0x8004), word(201));
    EXPECT_EQ(ram.word(0x8008), word(202));
    EXPECT_EQ(g.read32(0x1f801810), word(203));
    EXPECT_EQ(g.read32(0x1f801810), word(204));
    g.write_gp1(0);
    EXPECT_EQ(g.read32(0x1f801810), word(204));
    ASSERT_EQ(cpu.invalidated.size(), 1u);
    EXPECT_EQ(cpu.invalidated[0], std::make_pair(0x8000u, 0x800cu));
    EXPECT_EQ(breakpoints, (std::vector<std::tuple<u32, u32, u32>>{{dma_bp_gpu_out, 0x8000, 0x800c}}));
}

TEST_F(gpu_dma, unexpected_read_dma_leaves_ram_but_reports_the_range) {
    ram.put(0x100, {0xdeadbeef, 0xfeedface});
    g.write_gp1(from_gpu);
    g.startdma(0x80000100, 0x00010002, start | block);
    EXPECT_EQ(ram.word(0x100), 0xdeadbeefu);
    EXPECT_EQ(ram.word(0x104), 0xfeedfaceu);
    ASSERT_EQ(cpu.invalidated.size(), 1u);
    EXPECT_EQ(cpu.invalidated[0], std::make_pair(0x100u, 0x108u));
    EXPECT_EQ(breakpoints.size(), 1u);
}

// ---- moves ----

TEST_F(gpu_dma, overlapping_moves_read_each_row_before_writing_it) {
    struct move_case {
        const char* name;
        u32 sx, sy, dx, dy, w, h;
        std::vector<u16> row7, row8;  // pixels 0-9 of rows 7 and 8 afterwards
    };
    // Rows 7 and 8 hold 1-10 and 11-20 beforehand.
    const move_case cases[] = {
        {"right by 1", 0, 7, 1, 7, 8, 1, {1, 1, 2, 3, 4, 5, 6, 7, 8, 10}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"right by 3", 0, 7, 3, 7, 6, 1, {1, 2, 3, 1, 2, 3, 4, 5, 6, 10}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"left by 2", 2, 7, 0, 7, 8, 1, {3, 4, 5, 6, 7, 8, 9, 10, 9, 10}, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        // Down one row: the second row copies what the first just wrote.
        {"down by 1", 0, 6, 0, 7, 4, 2, {0, 0, 0, 0, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 0, 15, 16, 17, 18, 19, 20}},
    };
    for (const move_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (u32 x = 0; x < 10; ++x) {
            pixel(x, 6) = 0;
            pixel(x, 7) = u16(x + 1);
            pixel(x, 8) = u16(x + 11);
        }
        g.ops.clear();
        for (u32 w : {0x80000000u, v(c.sx, c.sy), v(c.dx, c.dy), v(c.w, c.h)})
            g.write_gp0(w);
        for (u32 x = 0; x < 10; ++x) {
            EXPECT_EQ(pixel(x, 7), c.row7[x]) << x;
            EXPECT_EQ(pixel(x, 8), c.row8[x]) << x;
        }
        // A renderer with its own VRAM is kept in step.
        ASSERT_EQ(g.ops.size(), 2u);
        EXPECT_EQ(g.ops[0].name, "sync_vram");
        EXPECT_EQ(rect_of(g.ops[0]), rect4(s32(c.sx), s32(c.sy), s32(c.sx + c.w), s32(c.sy + c.h)));
        EXPECT_EQ(g.ops[1].name, "vram_written");
        EXPECT_EQ(rect_of(g.ops[1]), rect4(s32(c.dx), s32(c.dy), s32(c.dx + c.w), s32(c.dy + c.h)));
    }
}

TEST_F(gpu_dma, transfers_follow_the_mask_settings) {
    struct mask_case {
        const char* name;
        u32 e6;
        u16 before, expect;  // destination before and after a pixel 0x1234
    };
    const mask_case cases[] = {
        {"plain", 0, 0x8001, 0x1234},
        {"set", 1, 0x0001, 0x9234},
        {"check keeps a masked pixel", 2, 0x8001, 0x8001},
        {"check writes an unmasked one", 2, 0x0001, 0x1234},
        {"both", 3, 0x0001, 0x9234},
    };
    for (const mask_case& c : cases) {
        SCOPED_TRACE(c.name);
        g.write_gp0(0xe6000000 | c.e6);
        // CPU to VRAM: one word of two pixels at (20, 3) and (21, 3).
        pixel(20, 3) = c.before;
        pixel(21, 3) = c.before;
        for (u32 w : {0xa0000000u, v(20, 3), v(2, 1), 0x12341234u})
            g.write_gp0(w);
        EXPECT_EQ(pixel(20, 3), c.expect);
        EXPECT_EQ(pixel(21, 3), c.expect);
        // VRAM to VRAM from a pixel without bit 15.
        pixel(40, 3) = 0x1234;
        pixel(41, 3) = c.before;
        for (u32 w : {0x80000000u, v(40, 3), v(41, 3), v(1, 1)})
            g.write_gp0(w);
        EXPECT_EQ(pixel(41, 3), c.expect);
    }
}

TEST_F(gpu_dma, move_wraps_at_the_edges_and_empty_moves_do_nothing) {
    pixel(1023, 511) = 0x1234;
    pixel(0, 0) = 0x5678;
    for (u32 w : {0x80000000u, v(1023, 511), v(10, 10), v(2, 2)})
        g.write_gp0(w);
    EXPECT_EQ(pixel(10, 10), 0x1234);
    EXPECT_EQ(pixel(11, 11), 0x5678);
    g.ops.clear();
    for (u32 w : {0x80000000u, v(0, 0), v(10, 10), v(0, 5)})
        g.write_gp0(w);
    EXPECT_TRUE(g.ops.empty());
}

// The low five bits of a transfer command are not decoded: 0x9f copies,
// 0xbf loads and 0xdf stores as 0x80, 0xa0 and 0xc0 do.
TEST_F(gpu_dma, transfer_commands_ignore_their_low_bits) {
    for (u32 w : {0xbf123456u, v(5, 6), v(2, 1), 0x22221111u})
        g.write_gp0(w);
    EXPECT_EQ(pixel(5, 6), 0x1111);
    EXPECT_EQ(pixel(6, 6), 0x2222);
    for (u32 w : {0x9fabcdefu, v(5, 6), v(100, 7), v(2, 1)})
        g.write_gp0(w);
    EXPECT_EQ(pixel(100, 7), 0x1111);
    EXPECT_EQ(pixel(101, 7), 0x2222);
    for (u32 w : {0xdf000001u, v(100, 7), v(2, 1)})
        g.write_gp0(w);
    EXPECT_EQ(g.read32(0x1f801810), 0x22221111u);
}

// ---- block DMA ----

TEST_F(gpu_dma, block_dma_parses_packets_in_place) {
    ram.put(0x1000, {0x20ffffff, v(0, 0), v(8, 0), v(0, 8), 0x68ffffff, v(1, 1)});
    g.write_gp1(to_gpu);
    g.startdma(0x80001000, 0x00010004, start | block);  // 1 x 4 words
    auto d = draws();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].packet, ram.at(0x1000));
    EXPECT_EQ(breakpoints, (std::vector<std::tuple<u32, u32, u32>>{{dma_bp_gpu_in, 0x80001000, 0x80001010}}));

    g.ops.clear();
    g.startdma(0x1000, 0x00020003, start | block);  // 2 x 3 words
    d = draws();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[1].name, "rect");
    EXPECT_EQ(d[1].packet, ram.at(0x1010));
}

TEST_F(gpu_dma, dma_feeds_a_running_load_first) {
    for (u32 w : {0xa0000000u, v(0, 0), v(2, 2)})
        g.write_gp0(w);
    ram.put(0x2000, {0x00020001, 0x00040003, 0x20ffffff, v(0, 0), v(8, 0), v(0, 8)});
    g.write_gp1(to_gpu);
    dma_channel regs{0x2000, 0x00010006, start | block, 0};
    dma_status s = g.dma_transfer(2, regs);
    EXPECT_TRUE(s.done);
    EXPECT_EQ(s.result, 2u);  // the image words
    EXPECT_EQ(pixel(0, 0), 1);
    EXPECT_EQ(pixel(1, 1), 4);
    ASSERT_EQ(draws().size(), 1u);
    EXPECT_EQ(draws()[0].packet, ram.at(0x2008));
}

TEST_F(gpu_dma, directions_without_a_transfer) {
    ram.put(0x1000, {0x20ffffff, v(0, 0), v(8, 0), v(0, 8)});
    g.write_gp1(0x04000000);  // off
    g.startdma(0x1000, 0x00010004, start | block);
    g.write_gp1(to_gpu);
    g.startdma(0x1000, 0x00010004, start);  // neither block nor list
    EXPECT_TRUE(draws().empty());
}

// ---- linked lists ----

TEST_F(gpu_dma, linked_list_with_a_loop_is_drawn_once_and_restored) {
    ram.put(0x1000, {0x04002000, 0x20ff0000, v(0, 0), v(8, 0), v(0, 8)});
    ram.put(0x2000, {0x00003000});  // no packets
    ram.put(0x3000, {0x04001000, 0x2000ff00, v(1, 1), v(9, 1), v(1, 9)});
    g.write_gp1(to_gpu);
    g.startdma(0x1000, 0, start | linked);
    auto d = draws();
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].packet, ram.at(0x1004));
    EXPECT_EQ(d[1].packet, ram.at(0x3004));
    EXPECT_EQ(ram.word(0x1000), 0x04002000u);
    EXPECT_EQ(ram.word(0x2000), 0x00003000u);
    EXPECT_EQ(ram.word(0x3000), 0x04001000u);
    EXPECT_EQ(breakpoints, (std::vector<std::tuple<u32, u32, u32>>{
                               {dma_bp_gpu_in, 0x1000, 0x1010},
                               {dma_bp_gpu_in, 0x2000, 0x2000},
                               {dma_bp_gpu_in, 0x3000, 0x3010}}));
}

TEST_F(gpu_dma, linked_list_ends) {
    // Any link with bit 23 set ends the list after its own node's packets;
    // a link of 0 is an ordinary link to the node at address 0.
    struct end_case {
        const char* label;
        u32 last_link;
        size_t draws;
    };
    for (end_case c : {end_case{"list end", 0xffffff, 1}, end_case{"end bit alone", 0x800000, 1},
                       end_case{"end bit with low bits", 0x800001, 1}, end_case{"fffff0", 0xfffff0, 1},
                       end_case{"zero link", 0, 2}, end_case{"link past ram", 0x300000, 1}}) {
        SCOPED_TRACE(c.label);
        g.ops.clear();
        ram.put(0x4000, {0x04005000, 0x20ff0000, v(0, 0), v(8, 0), v(0, 8)});
        ram.put(0x5000, {0x01000000 | c.last_link, 0xe1000005});
        ram.put(0x0, {0x04ffffff, 0x20ffffff, v(0, 0), v(8, 0), v(0, 8)});  // reached only through link 0
        g.write_gp1(to_gpu);
        g.startdma(0x4000, 0, start | linked);
        EXPECT_EQ(draws().size(), c.draws);
        EXPECT_EQ(g.status & 0x7ff, 5u);
        EXPECT_EQ(ram.word(0x4000), 0x04005000u);
        EXPECT_EQ(ram.word(0x5000), 0x01000000u | c.last_link);
    }
}

TEST_F(gpu_dma, start_outside_ram_transfers_nothing) {
    ram.put(0x0, {0x04ffffff, 0x20ffffff, v(0, 0), v(8, 0), v(0, 8)});
    g.write_gp1(to_gpu);
    for (u32 madr : {0x00800000u, 0x1f800000u, 0x1fc00000u}) {
        g.startdma(madr, 0, start | linked);
        g.startdma(madr, 0x00010004, start | block);
    }
    EXPECT_TRUE(draws().empty());
    g.write_gp1(from_gpu);
    g.startdma(0x00800000, 0x00010004, start | block);
    EXPECT_TRUE(cpu.invalidated.empty());
}

// ---- the end of RAM ----

TEST_F(gpu_dma, dma_near_the_end_of_ram_stays_inside_it) {
    // A triangle whose last two words would lie past the end.
    ram.put(0x1ffff8, {0x20ffffff, v(0, 0)});
    g.write_gp1(to_gpu);
    g.startdma(0x1ffff8, 0x00010004, start | block);
    EXPECT_TRUE(draws().empty());

    // A node whose payload runs past the end: only what lies inside runs.
    ram.put(0x1ffff0, {0x0affffff, 0xe1000007, 0xe6000001, 0x20ffffff});
    g.startdma(0x1ffff0, 0, start | linked);
    EXPECT_EQ(g.status & 0x7ff, 7u);
    EXPECT_EQ(g.status & 0x1800, 0x0800u);
    EXPECT_TRUE(draws().empty());
    EXPECT_EQ(ram.word(0x1ffff0), 0x0affffffu);

    // A store read out past the end writes nothing beyond it.
    for (u32 y = 0; y < 4; ++y)
        pixel(0, y) = pixel(1, y) = 0x7777;
    for (u32 w : {0xc0000000u, v(0, 0), v(2, 4)})
        g.write_gp0(w);
    g.write_gp1(from_gpu);
    g.startdma(0x1ffff8, 0x00010004, start | block);
    EXPECT_EQ(ram.word(0x1ffff8), 0x77777777u);
    EXPECT_EQ(ram.word(0x1ffffc), 0x77777777u);
    EXPECT_TRUE(ram.guard_intact());
    ASSERT_EQ(cpu.invalidated.size(), 1u);
    EXPECT_EQ(cpu.invalidated[0], std::make_pair(0x1ffff8u, 0x200000u));
    EXPECT_EQ(g.image_data, 2u);  // two words were taken
}

// ---- on the DMA controller ----

struct gpu_on_channel_2 : ::testing::Test, ps1_clock_fixture {
    gpu_ram ram;
    recording_gpu g;
    ps1_intc intc;
    ps1dmac dma{intc, ram.memory()};
    gpu_on_channel_2() {
        g.connect_memory(ram.memory());
        dma.attach(ps1dmac::ch_gpu, &g);
        dma.write32(ps1dmac::dpcr_address, ps1dmac::dpcr_all_enabled);
    }
    bool busy() { return dma.channel(ps1dmac::ch_gpu).chcr & ps1dmac::busy; }
};

TEST_F(gpu_on_channel_2, a_block_upload_completes_after_its_image_words) {
    ram.put(0x1000, {0xa0000000, v(0, 0), v(64, 64)});
    for (u32 i = 0; i < 2048; ++i)
        ram.word(0x100c + 4 * i) = 0x00010001 * (i & 0x7fff);
    g.write_gp1(to_gpu);
    dma.write32(0x1f8010a0, 0x80001000);
    dma.write32(0x1f8010a4, 0x00010000 | 2051);
    dma.write32(0x1f8010a8, start | block | 1);
    EXPECT_EQ(g.image_words_loaded, 2048u);
    EXPECT_EQ(pixel_at(g, 63, 63), 2047);
    // The 2051 words take the bus's time, 17/16 of a cycle each (the
    // GPU takes one a cycle).
    ps1_time = 2179;
    run_due_events();
    EXPECT_TRUE(busy());
    ps1_time = 2180;
    run_due_events();
    EXPECT_FALSE(busy());
}

}  // namespace

namespace {

// GPUSTAT's ready-for-commands bit while words the processor writes wait
// in the FIFO and while the drawing they queue runs; the DMA-ready bit
// does not wait for either.
TEST_F(gpu_on_channel_2, words_written_and_their_drawing_keep_the_gpu_from_taking_commands) {
    auto ready = [&](u32 bit) { return (g.read32(0x1f801814) >> bit) & 1; };
    ps1_time = 1000;
    g.write_gp0(0x80000000);  // a copy's first word: the rest has not come
    EXPECT_EQ(ready(26), 0u);
    EXPECT_EQ(ready(28), 1u);
    ps1_time = 1000 + gpu::fifo_word_time;
    EXPECT_EQ(ready(26), 1u);
    g.write_gp1(0x01000000);  // the half-received packet is dropped

    // A 64 by 64 flat rectangle: its 4096 pixels take about as many cycles.
    ps1_time = 2000;
    for (u32 w : {0x60ffffffu, v(0, 0), v(64, 64)})
        g.write_gp0(w);
    ps1_time = 2000 + 4000;
    EXPECT_EQ(ready(26), 0u);
    EXPECT_EQ(ready(28), 1u);
    ps1_time = 2000 + 5000;
    EXPECT_EQ(ready(26), 1u);
}

}  // namespace
