// GPU capture: recording frames, delivery, restarts, replay on a private
// GPU, the texts of the describe operations and the VRAM change view.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/recording_gpu.h"

namespace {

// Packs two signed halves into one GPU word, x low and y high. The cast to u16 keeps the sign bits
// of a negative x out of y: v(-1, 2) is 0x0002ffff.
constexpr u32 v(s32 x, s32 y) { return u32(u16(x)) | u32(u16(y)) << 16; }
constexpr u32 block = 1u << 9, linked = 1u << 10, start = 1u << 24;

// The sink owns each list it is given and frees it when the fixture goes, so event pointers taken
// from a list stay valid to the end of the test.
struct capture_sink : gpu_capture_callback {
    std::vector<gpuevent*> lists;
    void capture_done(gpuevent* list) override { lists.push_back(list); }
    ~capture_sink() {
        for (gpuevent* l : lists)
            gpu::free_capture(l);
    }
};

std::vector<u32> types(const gpuevent* list) {
    std::vector<u32> t;
    for (; list; list = list->next)
        t.push_back(list->type);
    return t;
}

const gpuevent* nth(const gpuevent* list, u32 n) {
    while (n-- && list)
        list = list->next;
    return list;
}

std::vector<u32> words_of(const gpuevent* e) {
    const u32* w = reinterpret_cast<const u32*>(e->data.get());
    return std::vector<u32>(w, w + e->size / 4);
}

struct gpu_capture : ::testing::Test {
    recording_gpu g;
    gpu_ram ram;
    capture_sink sink;
    gpu_capture() { g.connect_memory(ram.memory()); }
};

// A request waits for the next frame end, which takes the initial state and starts recording. With
// one frame asked for, the frame end after that closes the list and hands it to the sink.
TEST_F(gpu_capture, one_frame_is_delivered_at_the_end_of_the_next) {
    g.write_gp0(0xe1000001);  // frame n, before the request
    g.request_capture(1, &sink);
    EXPECT_FALSE(g.capturing());
    g.write_gp0(0xe1000002);  // still frame n: not recorded
    g.leave_vblank();          // end of frame n: the capture begins
    EXPECT_TRUE(g.capturing());
    EXPECT_TRUE(sink.lists.empty());

    // Written through the port address, this word leaves a gpuevent_gp1 record. The later tests
    // call write_gp1 directly, which leaves none, so there the DMA record follows the initial
    // state at index 1.
    g.write32(0x1f801814, 0x04000002);
    for (u32 w : {0x20ffffffu, v(0, 0), v(8, 0), v(0, 8)})
        g.write_gp0(w);
    // A 2 by 1 load takes two 16-bit pixels, which fit one word. The three header words become one
    // gp0 record and the pixel word an image data record of its own.
    for (u32 w : {0xa0000000u, v(0, 0), v(2, 1), 0x22221111u})
        g.write_gp0(w);
    ram.put(0x1000, {0xe1000003, 0xe6000001});
    // One block of two words. The record holds the three registers followed by the words read from
    // memory, and the address comes back as 0x00001000, without its top bit.
    g.startdma(0x80001000, 0x00010002, start | block);
    g.leave_vblank();  // end of frame n + 1: delivered

    EXPECT_FALSE(g.capturing());
    ASSERT_EQ(sink.lists.size(), 1u);
    const gpuevent* list = sink.lists[0];
    EXPECT_EQ(types(list), (std::vector<u32>{gpuevent_initial_state, gpuevent_gp1, gpuevent_gp0, gpuevent_gp0,
                                             gpuevent_image_data, gpuevent_dma, gpuevent_frame_end}));
    EXPECT_EQ(nth(list, 1)->value, 0x04000002u);
    EXPECT_EQ(words_of(nth(list, 2)), (std::vector<u32>{0x20ffffff, v(0, 0), v(8, 0), v(0, 8)}));
    EXPECT_EQ(nth(list, 4)->value, 0x22221111u);
    EXPECT_EQ(words_of(nth(list, 5)), (std::vector<u32>{0x00001000, 0x00010002, start | block, 0xe1000003,
                                                        0xe6000001}));
    // The initial state is the one at the end of frame n.
    recording_gpu replica;
    // With the first event also given as the last, the replay applies just the initial state; -1
    // sets no byte limit.
    replica.replay_capture(list, list, -1);
    EXPECT_EQ(replica.status & 0x7ff, 2u);

    // Nothing more is recorded.
    g.leave_vblank();
    EXPECT_EQ(sink.lists.size(), 1u);
}

TEST_F(gpu_capture, linked_list_with_a_loop_is_recorded_once_without_breadcrumbs) {
    // The top byte of a node header counts its words and the low 24 bits give the next node, so
    // 0x01002000 is one word, then the node at 0x2000. That one points back to 0x1000, and no end
    // marker stops the walk.
    ram.put(0x1000, {0x01002000, 0xe1000001});
    ram.put(0x2000, {0x01001000, 0xe1000002});
    g.request_capture(1, &sink);
    g.leave_vblank();
    g.write_gp1(0x04000002);
    g.startdma(0x1000, 0, start | linked);
    g.leave_vblank();
    ASSERT_EQ(sink.lists.size(), 1u);
    const gpuevent* dma = nth(sink.lists[0], 1);
    ASSERT_EQ(dma->type, gpuevent_dma);
    // The registers, then each node once: its header as it stood in memory and its one word. A
    // walk that marked visited nodes by changing their headers would show here.
    EXPECT_EQ(words_of(dma), (std::vector<u32>{0x1000, 0, start | linked, 0x01002000, 0xe1000001, 0x01001000,
                                               0xe1000002}));
}

TEST_F(gpu_capture, a_new_request_restarts_the_list) {
    g.request_capture(3, &sink);
    g.leave_vblank();
    g.write_gp0(0xe1000001);
    g.leave_vblank();
    g.request_capture(1, &sink);  // the records so far are dropped (and freed)
    g.leave_vblank();
    g.write_gp0(0xe1000002);
    g.leave_vblank();
    ASSERT_EQ(sink.lists.size(), 1u);
    EXPECT_EQ(types(sink.lists[0]), (std::vector<u32>{gpuevent_initial_state, gpuevent_gp0, gpuevent_frame_end}));
    EXPECT_EQ(words_of(nth(sink.lists[0], 1)), std::vector<u32>{0xe1000002});
}

TEST_F(gpu_capture, a_withdrawn_request_is_never_delivered) {
    capture_sink other;
    // Pending: the frame end starts nothing.
    g.request_capture(1, &sink);
    g.withdraw_capture(&other);  // not its request
    g.withdraw_capture(&sink);
    g.leave_vblank();
    EXPECT_FALSE(g.capturing());
    // Running: its records go at once.
    g.request_capture(2, &sink);
    g.leave_vblank();
    g.write_gp0(0xe1000001);
    EXPECT_TRUE(g.capturing());
    // The request is matched by its callback, so another sink cannot end the capture that is
    // running.
    g.withdraw_capture(&other);
    EXPECT_TRUE(g.capturing());
    g.withdraw_capture(&sink);
    EXPECT_FALSE(g.capturing());
    for (int i = 0; i < 3; ++i)
        g.leave_vblank();
    EXPECT_TRUE(sink.lists.empty());
    EXPECT_TRUE(other.lists.empty());
}

TEST_F(gpu_capture, requests_from_another_thread_reach_the_frame_end) {
    std::thread monitor([&] { g.request_capture(1, &sink); });
    // Joining first puts the request wholly before the frame end, so the test checks the hand-over
    // between threads and not a race.
    monitor.join();
    g.leave_vblank();
    EXPECT_TRUE(g.capturing());
    g.leave_vblank();
    EXPECT_EQ(sink.lists.size(), 1u);
}

TEST_F(gpu_capture, replay_gives_the_live_vram) {
    // The pixels on the diagonal (i, i) are set directly, before the capture begins, so the
    // replica can get them from the initial state record and from no command.
    for (u32 i = 0; i < 64; ++i)
        g.vram[i * 1024 + i] = u16(i * 7 + 1);
    g.request_capture(1, &sink);
    g.leave_vblank();
    // Uploads through the port and by DMA (a list with a load and its data),
    // a move, control words.
    for (u32 w : {0xa0000000u, v(100, 100), v(4, 1), 0x00020001u, 0x00040003u})
        g.write_gp0(w);
    ram.put(0x3000, {0x05004000, 0xa0000000, v(200, 10), v(2, 2), 0x11112222, 0x33334444});
    // The move copies the 64 by 64 corner with the diagonal to (300, 300), so the replica gets it
    // right just when the initial VRAM was restored first.
    ram.put(0x4000, {0x04ffffff, 0x80000000, v(0, 0), v(300, 300), v(64, 64)});
    g.write32(0x1f801814, 0x04000002);
    g.startdma(0x3000, 0, start | linked);
    g.write32(0x1f801814, 0x05000000 | 10 << 10 | 20);
    g.leave_vblank();
    ASSERT_EQ(sink.lists.size(), 1u);

    recording_gpu replica;
    const gpuevent* list = sink.lists[0];
    const gpuevent* last = list;
    while (last->next)
        last = last->next;
    replica.replay_capture(list, last, -1);
    EXPECT_EQ(0, std::memcmp(replica.vram, g.vram, 2 * gpu::vram_pixels));
    EXPECT_EQ(replica.display_x, 20u);
    EXPECT_EQ(replica.names().back(), "update_display");
}

TEST_F(gpu_capture, replaying_part_of_a_dma_record) {
    // Two flat triangles of four words each; with 12 bytes of registers ahead of them, they start
    // at bytes 12 and 28 of the record.
    ram.put(0x100, {0x20ffffff, v(0, 0), v(8, 0), v(0, 8), 0x20ffffff, v(1, 1), v(9, 1), v(1, 9)});
    g.request_capture(1, &sink);
    g.leave_vblank();
    g.write_gp1(0x04000002);
    g.startdma(0x100, 0x00010008, start | block);
    g.leave_vblank();
    const gpuevent* dma = nth(sink.lists[0], 1);
    ASSERT_EQ(dma->type, gpuevent_dma);

    // The byte limit counts from the start of the record, registers included. A packet runs when
    // its first byte lies at or before the limit: 27 draws one triangle, 28 draws two, and 8,
    // still in the registers, draws none.
    struct limit_case {
        s32 bytes;
        size_t drawn;
    };
    for (limit_case c : {limit_case{12, 1}, limit_case{12 + 15, 1}, limit_case{12 + 16, 2}, limit_case{-1, 2},
                         limit_case{8, 0}}) {
        SCOPED_TRACE(c.bytes);
        recording_gpu replica;
        replica.replay_capture(sink.lists[0], dma, c.bytes);
        EXPECT_EQ(replica.all("poly3").size(), c.drawn);
    }
}

TEST_F(gpu_capture, replaying_part_of_a_linked_list_record) {
    ram.put(0x100, {0x04000200, 0x20ffffff, v(0, 0), v(8, 0), v(0, 8)});
    ram.put(0x200, {0x04ffffff, 0x20ffffff, v(1, 1), v(9, 1), v(1, 9)});
    g.request_capture(1, &sink);
    g.leave_vblank();
    g.write_gp1(0x04000002);
    g.startdma(0x100, 0, start | linked);
    g.leave_vblank();
    const gpuevent* dma = nth(sink.lists[0], 1);
    ASSERT_EQ(dma->type, gpuevent_dma);
    ASSERT_EQ(dma->size, 12u + 20 + 20);

    // Headers count towards the limit as well: byte 15 is the last of the first header and draws
    // nothing, and 35 is one short of the second packet.
    struct limit_case {
        s32 bytes;
        size_t drawn;
    };
    // Node headers at bytes 12 and 32, their packets at 16 and 36.
    for (limit_case c : {limit_case{15, 0}, limit_case{16, 1}, limit_case{31, 1}, limit_case{35, 1},
                         limit_case{36, 2}, limit_case{-1, 2}}) {
        SCOPED_TRACE(c.bytes);
        recording_gpu replica;
        replica.replay_capture(sink.lists[0], dma, c.bytes);
        EXPECT_EQ(replica.all("poly3").size(), c.drawn);
    }
}

// ---- descriptions ----

TEST(gpu_describe, gp1_words) {
    struct text_case {
        u32 word;
        const char* text;
    };
    // Positions print x first although y sits higher: 100 << 10 | 64 gives 64,100. displayrangex
    // has 12-bit fields, so 0xc60260 splits into 0x260 (608) and 0xc60 (3168).
    const text_case cases[] = {
        {0x00000000, "reset"},
        {0x01000000, "resetcmdbuf"},
        {0x03000001, "displayenable 1"},
        {0x04000002, "dmasetup 2"},
        {0x05000000 | 100 << 10 | 64, "displayptr 64,100"},
        {0x06c60260, "displayrangex 608-3168"},
        {0x07000000 | 0x100 << 10 | 0x10, "displayrangey 16-256"},
        {0x0800002b, "displaymode 2b"},
        {0x0a000000, "illegal cmd 0a000000"},
        {0x10000003, "gpuinfo clipmin"},
        {0x10000007, "gpuinfo version"},
        {0x10000001, "gpuinfo [unknown]"},
        {0x11000000, "illegal cmd 11000000"},
    };
    for (const text_case& c : cases)
        EXPECT_EQ(gpu::describe_gp1(c.word), c.text);
}

TEST(gpu_describe, gp0_packets) {
    struct packet_case {
        std::vector<u32> words;
        const char* text;
        u32 length;
    };
    // Colours print red first from the low byte, so 0x203040 reads 403020. A polyline ends at a
    // word that gives 0x50005000 under the mask 0xf000f000: 0x5a005b00 does, and so does the
    // command 0x58005000 itself, which leaves a length of 1.
    const packet_case cases[] = {
        {{0x01000000}, "flushcache", 1},
        {{0x02203040, v(16, 32), v(64, 8)}, "fillrect{rgb=403020\nx,y=16,32\nwh=64,8}", 3},
        {{0x05000000, 0, 0, 0, 0, 0, 0}, "unknown5", 6},
        {{0x20102030, v(-1, 2), v(3, 4), v(5, 6)}, "poly3{rgb=302010\nxy0=-1,2\nxy1=3,4\nxy2=5,6\nabe=0}", 4},
        {{0x37010203, v(1, 2), 0x12340506, 0x00040506, v(3, 4), 0x00250708, 0x00070809, v(5, 6), 0x00000a0b},
         "polygt3{rgb0=030201\nxy0=1,2\nuv0=6,5\nrgb1=060504\nxy1=3,4\nuv1=8,7\nrgb2=090807\nxy2=5,6\nuv2=11,10\n"
         "tpage=0025\nclut=1234\nabe=1\ntge=1}",
         9},
        {{0x48ffffff, v(0, 0), v(9, 9), 0x5a005b00}, "linen{rgb=ffffff\nxy0=0,0\nxy1=9,9\nabe=0}", 4},
        {{0x5a000080, v(0, 0), 0x00ff00, v(9, 9), 0x55555555},
         "linegn{rgb=800000\nxy0=0,0\nrgb1=00ff00\nxy1=9,9\nabe=1}", 5},
        {{0x58005000, v(1, 1)}, "linegn{rgb=005000\nabe=0}", 1},
        {{0x7c808080, v(10, 20), 0x7fc01020}, "sprite{rgb=808080\nxy=10,20\nuv=32,16\nwh=16,16\nclut=7fc0\nabe=0}",
         3},
        {{0x60112233, v(-5, 6), v(100, 50)}, "rect{rgb=332211\nxy=-5,6\nwh=100,50\nabe=0}", 3},
        {{0x80000000, v(1, 2), v(3, 4), v(5, 6)}, "moveimage{sxy=1,2\ndxy=3,4\nwh=5,6}", 4},
        {{0xc0000000, v(1, 2), v(3, 4)}, "storeimage{xy=1,2\nwh=3,4}", 3},
        {{0xe1000612}, "drawmode 00000612", 1},
        {{0xe3000000 | 20 << 10 | 10}, "drawmin 10,20", 1},
        {{0xe5000000 | 0x7ff << 11 | 3}, "drawoffset 3,-1", 1},
        {{0xe6000002}, "mask 2", 1},
        {{0xe7000000}, "", 1},
    };
    for (const packet_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text;
        u32 count = 0;
        const u32* end = gpu::describe_gp0(c.words.data(), c.words.data() + c.words.size(), text, &count);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(end - c.words.data(), s64(c.length));
        EXPECT_EQ(count, 0u);
    }

    u32 load[3] = {0xa0000000, v(0, 0), v(3, 3)};
    std::string text;
    u32 count = 0;
    gpu::describe_gp0(load, load + 3, text, &count);
    EXPECT_EQ(text, "loadimage{xy=0,0\nwh=3,3}");
    // Nine pixels take four and a half words, rounded up to 5. The caller must read that many
    // words as data before the next packet.
    EXPECT_EQ(count, 5u);
}

TEST(gpu_describe, dma_records) {
    // A block with a load packet, its image words and a packet after them.
    const u32 block_record[] = {0x1000, 0x00010006, start | block, 0xa0000000, v(0, 0), v(2, 2), 0x1, 0x2,
                                0xe6000001};
    u32 count = 0;
    std::string text = gpu::describe_dma(reinterpret_cast<const u8*>(block_record), sizeof block_record, &count, 0);
    // Each inner line gives the offset in the record, the address in memory, the length in bytes
    // and the text. The load starts at byte 12, after the registers, and its two data words at
    // byte 24 (0x18), address 0x100c.
    EXPECT_EQ(text,
              "dma{madr=00001000\nbcr=00010006\nchcr=01000200\n"
              "6 words @ 00001000{\n"
              "$0000000c$00001000$0000000c$loadimage{xy=0,0\nwh=2,2}\n"
              "$00000018$0000100c$00000008$loadimage data [2 words]\n"
              "$00000020$00001014$00000004$mask 1\n"
              "}}");
    EXPECT_EQ(count, 0u);

    // A list: image words announced in one node go on in the next; empty
    // nodes are left out with flags bit 0.
    const u32 list_record[] = {0x2000, 0, start | linked, 0x04003000, 0xa0000000, v(0, 0), v(4, 1), 0x1,
                               0x00004000, 0x02ffffff, 0x2, 0xe1000000};
    count = 0;
    text = gpu::describe_dma(reinterpret_cast<const u8*>(list_record), sizeof list_record, &count, 1);
    // A 4 by 1 load needs two words: one ends the first node and the other is in the node at
    // 0x4000. The empty node between them is not printed, but its header still counts in the
    // offsets: 12 + 20 + 4 + 4 = 40, or 0x28.
    EXPECT_EQ(text,
              "dma{madr=00002000\nbcr=00000000\nchcr=01000400\n"
              "otag{\n"
              "4 words @ 00002000{\n"
              "$00000010$00002004$0000000c$loadimage{xy=0,0\nwh=4,1}\n"
              "$0000001c$00002010$00000004$loadimage data [1 words]\n"
              "}\n"
              "2 words @ 00004000{\n"
              "$00000028$00004004$00000004$loadimage data [1 words]\n"
              "$0000002c$00004008$00000004$drawmode 00000000\n"
              "}\n"
              "}}");

    const u32 other[] = {0, 0, start};
    count = 0;
    EXPECT_EQ(gpu::describe_dma(reinterpret_cast<const u8*>(other), sizeof other, &count, 0),
              "dma{madr=00000000\nbcr=00000000\nchcr=01000000\nunknown dma}");
}

TEST(gpu_describe, status) {
    recording_gpu g;
    g.write_gp0(0xe1000000 | 2 << 7 | 3 << 5 | 1 << 4 | 0x9 | 1 << 9);
    g.write_gp0(0xe6000002);
    EXPECT_EQ(g.describe_status(), "tx=9 ty=1 abr=3 tp=2 dtd=1 dfe=0 md=0 me=1\n");
}

// ---- VRAM views ----

TEST(gpu_vram_views, changes_stand_out) {
    recording_gpu g;
    std::unique_ptr<u16[]> older(new u16[gpu::vram_pixels]());
    std::unique_ptr<u16[]> newer(new u16[gpu::vram_pixels]());
    older[0] = newer[0] = 0xfc1f;  // mask bit, blue 31, red 31
    older[1] = 0x0001;
    newer[1] = 0x0002;
    newer[2] = older[2] = 0x4210;  // 16, 16, 16

    g.show_vram_changes(older.get(), newer.get(), 256);
    EXPECT_EQ(g.vram[0], 0xfc1f);
    EXPECT_EQ(g.vram[1], 0x0002);
    EXPECT_EQ(g.vram[2], 0x4210);
    EXPECT_EQ(g.names().back(), "update_display");

    // Unchanged pixels are scaled by the last argument over 256, here down to black, but keep bit
    // 15: 0xfc1f becomes 0x8000. The changed pixel keeps its newer value at full brightness.
    g.show_vram_changes(older.get(), newer.get(), 0);
    EXPECT_EQ(g.vram[0], 0x8000);
    EXPECT_EQ(g.vram[1], 0x0002);
    EXPECT_EQ(g.vram[2], 0x0000);

    // Half brightness turns each channel of 16 into 8: 8 << 10 | 8 << 5 | 8 is 0x2108.
    g.show_vram_changes(older.get(), newer.get(), 128);
    EXPECT_EQ(g.vram[2], 0x2108);

    std::unique_ptr<u16[]> copy = g.copy_vram();
    EXPECT_EQ(0, std::memcmp(copy.get(), g.vram, 2 * gpu::vram_pixels));
}

}  // namespace
