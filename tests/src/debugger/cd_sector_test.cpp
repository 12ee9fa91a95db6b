// The sector view's copy of a disc sector: where its bytes come from in
// each machine state, the position it is shown at, and accesses of every
// width kept inside the buffer.
#include "src/debugger/cd_sector.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/cd_test_support.h"

namespace {

// A read that never finishes (a drive that does not answer). The driver
// base lets go of it, once, when the driver is destroyed.
class stuck_request final : public io_request {
public:
    void cancel() override {}
    void release() override { delete this; }
    bool poll() override { return false; }
    bool wait() override { return false; }
    u64 bytes_done() override { return 0; }
    bool finished() override { return false; }
};

// A disc whose every read stays in flight.
class stuck_driver final : public memory_cd_driver {
public:
    stuck_driver() : memory_cd_driver({}, 2352) {}
    io_request* read_async(s32, u32, u8*) override { return new stuck_request; }
};

bool all_bytes(const cd_sector_buffer& b, u32 from, u32 to, u8 value) {
    for (u32 i = from; i < to; ++i)
        if (b.bytes()[i] != value)
            return false;
    return true;
}

TEST(cd_sector_position, is_the_sector_two_seconds_in_as_minutes_seconds_frames) {
    struct position_case {
        u32 sector, minutes, seconds, frames;
    };
    const position_case cases[] = {
        {0, 0, 2, 0},
        {16, 0, 2, 16},  // a data disc's volume descriptor
        {4350, 1, 0, 0},
        {cd_sector_max, 3728, 18, 15},
    };
    for (const position_case& c : cases) {
        SCOPED_TRACE(c.sector);
        cd_position p = cd_sector_position(c.sector);
        EXPECT_EQ(p.minutes, c.minutes);
        EXPECT_EQ(p.seconds, c.seconds);
        EXPECT_EQ(p.frames, c.frames);
    }
}

TEST(cd_sector_buffer, bytes_come_from_the_driver_only_while_stopped) {
    memory_cd_driver disc(stamped_image(40, 2352), 2352);
    cd_sector_buffer b;
    EXPECT_TRUE(all_bytes(b, 0, cd_sector_buffer_bytes, 0xff));

    b.load(&disc, true, 16);
    EXPECT_EQ(stamp_at(b.bytes().data()), 16u);
    EXPECT_EQ(stamp_at(b.bytes().data() + 2348), 16u);
    EXPECT_TRUE(all_bytes(b, 2352, cd_sector_buffer_bytes, 0xff)) << "past the frame the old fill stays";

    int reads = disc.reads;
    b.load(&disc, false, 17);
    EXPECT_EQ(disc.reads, reads) << "a running machine's disc is not touched";
    EXPECT_TRUE(all_bytes(b, 0, cd_sector_buffer_bytes, 0xee));

    b.load(&disc, true, 17);
    EXPECT_EQ(stamp_at(b.bytes().data()), 17u);
    EXPECT_TRUE(all_bytes(b, 2352, cd_sector_buffer_bytes, 0xee));

    b.load(nullptr, true, 17);
    EXPECT_TRUE(all_bytes(b, 0, cd_sector_buffer_bytes, 0xff)) << "no driver, no bytes";
}

TEST(cd_sector_buffer, a_driver_that_does_not_answer_gives_the_unread_fill_soon) {
    stuck_driver drive;
    memory_cd_driver disc(stamped_image(4, 2352), 2352);
    cd_sector_buffer b;
    b.load(&disc, true, 1);
    auto start = std::chrono::steady_clock::now();
    b.load(&drive, true, 2, std::chrono::milliseconds(20));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(all_bytes(b, 0, cd_sector_buffer_bytes, 0xee)) << "nothing of the sector shown before";
}

TEST(cd_sector_buffer, accesses_of_every_width_stay_inside_the_buffer) {
    cd_sector_buffer b;
    for (u32 i = 0; i < cd_sector_buffer_bytes; ++i)
        b.write(i, 1, i * 7);
    auto at = [](u32 i) { return (i % cd_sector_buffer_bytes) * 7 & 0xff; };
    struct access_case {
        u32 offset, width, expected;
    };
    const access_case reads[] = {
        {0x10, 4, at(0x10) | at(0x11) << 8 | at(0x12) << 16 | at(0x13) << 24},
        {4093, 4, at(4093) | at(4094) << 8 | at(4095) << 16 | at(0) << 24},
        {4095, 2, at(4095) | at(0) << 8},
        {4096 + 5, 1, at(5)},
        {0xffffffff, 4, at(4095) | at(0) << 8 | at(1) << 16 | at(2) << 24},
    };
    for (const access_case& c : reads) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(b.read(c.offset, c.width), c.expected);
    }
    b.write(4094, 4, 0x44332211);
    EXPECT_EQ(b.read(4094, 2), 0x2211u);
    EXPECT_EQ(b.read(0, 2), 0x4433u);
    b.write(0xfffffffe, 2, 0xbeef);  // far past the end: folded in
    EXPECT_EQ(b.read(4094, 2), 0xbeefu);
}

}  // namespace
