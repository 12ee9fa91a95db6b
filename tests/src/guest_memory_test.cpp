/*
 * Checks how guest addresses become host pointers that stay inside a region's buffer. A span
 * starts at the offset, wrapped first if the region wraps, and stops at the region's end, so a
 * longer range comes back short. The piece walk covers a wrapped range as several such spans, and
 * the PS1 map picks RAM or the scratchpad before the same clipping applies.
 */
#include "src/guest_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(guest_memory_test, spans_clip_at_the_region_end) {
    std::vector<u8> buf(0x400);
    guest_region clip{buf.data(), 0x400, false};
    guest_region wrap{buf.data(), 0x400, true};
    struct row {
        const guest_region* region;
        u32 offset, length;
        s64 at;  // expected offset into buf, -1 for nothing
        u32 size;
    };
    // 0x7f0 wraps to 0x3f0, which leaves 0x10 bytes before 0x400. 0xfffffffc + 8 overflows 32 bits
    // to 4, so a bounds test on that sum would pass it; the clipping region must still give
    // nothing.
    const row rows[] = {
        {&clip, 0x10, 0x20, 0x10, 0x20},   {&clip, 0x3f0, 0x20, 0x3f0, 0x10},
        {&clip, 0x400, 4, -1, 0},          {&clip, 0xfffffffc, 8, -1, 0},
        {&wrap, 0x410, 0x20, 0x10, 0x20},  {&wrap, 0x7f0, 0x20, 0x3f0, 0x10},
        {&wrap, 0xfffffffc, 8, 0x3fc, 4},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.offset << "+" << r.length);
        host_span s = guest_span(*r.region, r.offset, r.length);
        if (r.at < 0) {
            EXPECT_EQ(s.data, nullptr);
            EXPECT_EQ(s.size, 0u);
        } else {
            EXPECT_EQ(s.data, buf.data() + r.at);
            EXPECT_EQ(s.size, r.size);
        }
    }
    EXPECT_EQ(guest_span(guest_region{}, 0, 4).data, nullptr);
}

TEST(guest_memory_test, pieces_continue_at_the_start_only_where_the_region_wraps) {
    std::vector<u8> buf(0x100);
    std::vector<std::pair<u32, u32>> pieces;
    auto record = [&](u8* data, u32 size, u32) { pieces.push_back({u32(data - buf.data()), size}); };
    // The 0x220 bytes split as 0x10 + 0x100 + 0x100 + 0x10; the result counts the bytes visited.
    EXPECT_EQ(for_each_piece(guest_region{buf.data(), 0x100, true}, 0xf0, 0x220, record), 0x220u);
    EXPECT_EQ(pieces, (std::vector<std::pair<u32, u32>>{{0xf0, 0x10}, {0, 0x100}, {0, 0x100}, {0, 0x10}}));
    pieces.clear();
    EXPECT_EQ(for_each_piece(guest_region{buf.data(), 0x100, false}, 0xf0, 0x20, record), 0x10u);
    EXPECT_EQ(pieces, (std::vector<std::pair<u32, u32>>{{0xf0, 0x10}}));
}

TEST(guest_memory_test, words_that_do_not_fit_whole_are_not_touched) {
    std::vector<u8> buf(8, 0);
    guest_region clip{buf.data(), 8, false};
    EXPECT_TRUE(guest_write32(clip, 4, 0x11223344));
    EXPECT_EQ(guest_read32(clip, 4), 0x11223344u);
    EXPECT_EQ(buf[4], 0x44);
    // Two bytes remain at offset 6, and not even those may be stored: buf[6] keeps 0x22, the third
    // byte of the little-endian word at 4.
    EXPECT_FALSE(guest_write32(clip, 6, 0xffffffff));
    EXPECT_EQ(guest_read32(clip, 6), 0u);
    EXPECT_EQ(buf[6], 0x22);
}

TEST(guest_memory_test, the_ps1_bus_as_dma_sees_it) {
    std::vector<u8> ram(0x200000), pad(0x400);
    ps1_guest_memory m{{ram.data(), 0x200000, true}, {pad.data(), 0x400, false}};
    struct row {
        u32 address;
        const u8* expect;  // null: unmapped
    };
    // The 2 MB of RAM repeat up to 8 MB, so 0x007ffffc lands on 0x1ffffc while 0x00800000 is
    // already unmapped.
    const row rows[] = {
        {0x00001000, ram.data() + 0x1000}, {0x80001000, ram.data() + 0x1000},
        {0xa0201000, ram.data() + 0x1000}, {0x007ffffc, ram.data() + 0x1ffffc},
        {0x00800000, nullptr},             {0x1f800010, pad.data() + 0x10},
        {0x9f8003fc, pad.data() + 0x3fc},  {0x1f800400, nullptr},
        {0x1f801070, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.address);
        EXPECT_EQ(m.span(r.address, 4).data, r.expect);
    }
    EXPECT_EQ(m.span(0x1f8003fe, 4).size, 2u);
}

}  // namespace
