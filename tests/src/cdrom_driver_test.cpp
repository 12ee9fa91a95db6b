/*
 * Exercises the sector read-ahead of cdrom_driver, a ring of blocks that polls and reads fill,
 * slide forward and restart. The fake driver logs the reads the ring issues and leaves them
 * pending until a test delivers sectors, marks them failed or lets them time out, so every
 * interleaving is chosen by hand. Time comes from a fake clock that moves when the code under test
 * pauses or a test sets it, so timeouts of many seconds run instantly. Sectors carry their own
 * number as a stamp, which shows that the right data reached the right place.
 */
#include "src/cdrom_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "support/cd_test_support.h"

namespace {

// A request the test completes by hand.
class fake_request final : public io_request {
public:
    void cancel() override { cancelled = true; }
    // The count starts at two, so the ring's release leaves the object alive and a test can still
    // read its flags; the fake driver's destructor gives up the other reference and deletes it.
    void release() override {
        ++releases;
        if (--references == 0) delete this;
    }
    bool poll() override { return done && !cancelled; }
    bool wait() override { return poll(); }
    u64 bytes_done() override { return bytes; }
    // The fake worker drops a cancelled read at once, unless it is busy.
    bool finished() override { return !busy && (done || cancelled || failed); }

    int references = 2;  // the caller's and the fake driver's
    int releases = 0;
    bool cancelled = false;
    bool done = false;
    bool busy = false;  // still writing into its buffer
    bool failed = false;  // ended without its data
    u64 bytes = 0;
};

// One entry for each read_async call, in order of issue, so an index into the log tells which read
// came first.
struct issued_read {
    s32 lba;
    u32 count;
    u8* buffer;
    fake_request* request;  // null when served at once
};

// A source whose reads stay pending until the test completes them (or, in
// immediate mode, are served before read_async returns). Sectors are
// stamped with their number.
class fake_driver final : public cdrom_driver {
public:
    explicit fake_driver(u32 sector = 2352, u32 subcode = 0) { set_sector_size(sector, subcode); }
    ~fake_driver() override {
        // Done here, while the log and the overrides still exist; the loop then drops the fake's
        // own references.
        cancel_prefetch();
        for (issued_read& r : issued)
            if (r.request) r.request->release();
    }

    // Null means the data is already in the buffer; otherwise the returned request is shared with
    // the log.
    io_request* read_async(s32 lba, u32 count, u8* buffer) override {
        issued.push_back({lba, count, buffer, nullptr});
        if (immediate) {
            fill(issued.back(), count);
            return nullptr;
        }
        issued.back().request = new fake_request;
        return issued.back().request;
    }
    bool usable(char16_t*, int) override { return true; }
    bool has_disc() override { return true; }
    u32 first_track() override { return 1; }
    u32 last_track() override { return 1; }
    bool track_start(u32, u8*) override { return false; }
    int track_type(u32) override { return cd_type_data_raw; }
    s32 locate(s32, s32*, s32*, u32*) override { return 1; }

    // Delivers the first sectors of a pending read (all of them by default).
    void complete(std::size_t i, u32 sectors = prefetch_block_sectors) {
        // The read must be pending: one served at once has a null request.
        issued_read& r = issued.at(i);
        fill(r, sectors);
        r.request->bytes = static_cast<u64>(sectors) * stride();
        // A short delivery raises the byte count but leaves the read unfinished: 4 of 32 sectors
        // of 2352 bytes give 9408 bytes and done stays false.
        r.request->done = sectors == r.count;
    }
    void complete_all() {
        for (std::size_t i = 0; i < issued.size(); ++i)
            if (issued[i].request && !issued[i].request->done) complete(i);
    }

    u32 blocks() const { return ring_blocks_; }
    s32 first_lba() const { return ring_first_lba_; }
    u32 head() const { return ring_head_; }
    u32 tail() const { return ring_tail_; }

    bool immediate = false;
    std::vector<issued_read> issued;

private:
    void fill(issued_read& r, u32 sectors) {
        for (u32 k = 0; k < sectors; ++k) {
            u8* p = r.buffer + static_cast<u64>(k) * stride();
            stamp_sector(p, sector_size(), static_cast<u32>(r.lba) + k);
            // Subcode follows the sector's data, filled with a byte that depends on the sector
            // number: sector 33 gives 33 % 16 = 1, so 0xA1.
            if (subcode_size()) std::memset(p + sector_size(), 0xA0 + static_cast<int>((static_cast<u32>(r.lba) + k) % 16), subcode_size());
        }
    }
};

class fake_clock final : public prefetch_clock {
public:
    u64 now_ns() override { return now; }
    // Time moves before the hook runs, so the hook sees the new time. With the default step a
    // pause lasts one second.
    void pause() override {
        now += step;
        if (on_pause) on_pause();
    }
    u64 now = 0;
    u64 step = 1'000'000'000;
    std::function<void()> on_pause;
};

constexpr u64 seconds(double s) { return static_cast<u64>(s * 1e9); }

TEST(prefetch_ring, grows_one_block_per_poll_up_to_sixteen) {
    fake_driver d;
    EXPECT_FALSE(d.poll_sector(0));  // block 0 requested, nothing arrived
    ASSERT_EQ(d.issued.size(), 1u);
    EXPECT_EQ(d.issued[0].lba, 0);
    EXPECT_EQ(d.issued[0].count, 32u);

    // These polls stay inside block 0, so nothing is dropped. Each one that finds its sector adds
    // a block until, after fifteen, the ring holds 16.
    for (s32 sector = 0; sector < 32; ++sector) {
        d.complete_all();
        EXPECT_TRUE(d.poll_sector(sector));
    }
    EXPECT_EQ(d.blocks(), 16u);
    EXPECT_EQ(d.first_lba(), 0);
    ASSERT_EQ(d.issued.size(), 16u);
    for (std::size_t i = 0; i < d.issued.size(); ++i) {
        EXPECT_EQ(d.issued[i].lba, static_cast<s32>(32 * i));
        // The blocks lie end to end in one buffer: block 1 starts 32 * 2352 = 75264 bytes after
        // block 0.
        EXPECT_EQ(d.issued[i].buffer, d.issued[0].buffer + i * 32 * 2352);
    }
    d.complete_all();
    EXPECT_TRUE(d.poll_sector(31));
    EXPECT_EQ(d.issued.size(), 16u);  // full: no further block
}

TEST(prefetch_ring, drops_blocks_behind_the_polled_sector) {
    fake_driver d;
    d.immediate = true;
    // The first poll requests block 0, finds it served and adds block 1; the other three add one
    // block each, making five.
    for (int i = 0; i < 4; ++i) d.poll_sector(0);
    ASSERT_EQ(d.blocks(), 5u);
    // Sector 40 is in block 1 (32-63), so block 0 goes and the head moves from 0 to 1. With five
    // blocks the tail is (1 + 5 - 1) % 16 = 5.
    EXPECT_TRUE(d.poll_sector(40));
    EXPECT_EQ(d.first_lba(), 32);
    EXPECT_EQ(d.head(), 1u);
    EXPECT_EQ(d.blocks(), 5u);  // one dropped, one added
    EXPECT_EQ(d.tail(), (d.head() + d.blocks() - 1) % 16);

    u32 size = 0;
    u8* p = d.find_sector(40, &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 2352u);
    EXPECT_EQ(stamp_at(p), 40u);
    EXPECT_EQ(d.find_sector(31, &size), nullptr);
}

TEST(prefetch_ring, restarts_on_a_backward_poll) {
    fake_driver d;
    // 0 reports that a new window was started, 1 that the sector was already inside it.
    EXPECT_EQ(d.prefetch(100), 0);
    ASSERT_EQ(d.issued.size(), 1u);
    fake_request* first = d.issued[0].request;
    EXPECT_EQ(d.prefetch(101), 1);  // inside: nothing happens
    EXPECT_EQ(d.issued.size(), 1u);

    // One sector before the window is enough to restart it, and the new window begins at 99
    // itself, not at a multiple of 32.
    EXPECT_FALSE(d.poll_sector(99));
    EXPECT_TRUE(first->cancelled);
    EXPECT_EQ(first->releases, 1);
    ASSERT_EQ(d.issued.size(), 2u);
    EXPECT_EQ(d.issued[1].lba, 99);
    EXPECT_EQ(d.first_lba(), 99);
    EXPECT_EQ(d.blocks(), 1u);
}

// A cancelled read that its worker is still carrying out keeps its own
// buffer: its late bytes never land in the sectors read after the restart.
TEST(prefetch_ring, a_late_write_of_an_abandoned_read_misses_the_new_window) {
    fake_driver d;
    d.poll_sector(100);
    // A copy, because the restart appends to the log and may move its entries.
    issued_read old = d.issued[0];
    old.request->busy = true;

    d.poll_sector(500);  // far away: restart
    EXPECT_TRUE(old.request->cancelled);
    EXPECT_EQ(old.request->releases, 0);  // still held for its buffer
    d.complete(1);
    // Written after the new block was delivered: if both reads shared a buffer, this would
    // overwrite the stamp checked below.
    std::memset(old.buffer, 0xAA, static_cast<std::size_t>(prefetch_block_sectors) * 2352);

    u8 frame[2352];
    EXPECT_EQ(d.read_sector(500, frame, false, nullptr), sector_no_subcode);
    EXPECT_EQ(stamp_at(frame), 500u);

    // Once the worker lets go, the next restart takes the buffer back.
    old.request->busy = false;
    d.poll_sector(900);
    EXPECT_EQ(old.request->releases, 1);
}

TEST(prefetch_ring, partial_block_serves_the_sectors_that_arrived) {
    fake_driver d;
    d.poll_sector(0);
    d.complete(0, 4);
    EXPECT_TRUE(d.poll_sector(3));
    EXPECT_FALSE(d.poll_sector(4));

    u8 frame[2352];
    // The pattern shows whether a read that reports not ready wrote anything to the caller's
    // frame.
    std::memset(frame, 0x5A, sizeof frame);
    EXPECT_EQ(d.read_sector(4, frame, false, nullptr), sector_not_ready);
    for (u8 b : frame) ASSERT_EQ(b, 0x5A);
    EXPECT_EQ(d.read_sector(3, frame, false, nullptr), sector_no_subcode);
    EXPECT_EQ(stamp_at(frame), 3u);
}

TEST(prefetch_ring, abandons_a_request_pending_for_21_seconds) {
    fake_driver d;
    fake_clock clock;
    d.set_clock(&clock);
    // A start other than zero shows that the age is counted from the request, not from the clock's
    // origin.
    clock.now = seconds(5);
    EXPECT_FALSE(d.poll_sector(0));
    fake_request* stuck = d.issued[0].request;

    clock.now = seconds(5 + 20.9);
    EXPECT_FALSE(d.poll_sector(0));
    EXPECT_FALSE(stuck->cancelled);
    EXPECT_EQ(d.issued.size(), 1u);

    // The limit is inclusive: exactly 21 seconds after the request it is cancelled and issued
    // again.
    clock.now = seconds(5 + 21);
    EXPECT_FALSE(d.poll_sector(0));
    EXPECT_TRUE(stuck->cancelled);
    EXPECT_EQ(stuck->releases, 1);
    ASSERT_EQ(d.issued.size(), 2u);
    EXPECT_EQ(d.issued[1].lba, 0);

    // The new request is timed from now, not from the old one's start.
    clock.now = seconds(5 + 41);
    // At 46 seconds the first request would be 41 seconds old, but the second, issued at 26, is
    // only 20.
    EXPECT_FALSE(d.poll_sector(0));
    EXPECT_EQ(d.issued.size(), 2u);
}

TEST(prefetch_ring, waiting_read_returns_once_the_block_arrives) {
    fake_driver d;
    fake_clock clock;
    d.set_clock(&clock);
    int pauses = 0;
    // The data arrives during the third pause, and the wait must end without a fourth.
    clock.on_pause = [&] {
        if (++pauses == 3) d.complete_all();
    };
    u8 frame[2352];
    EXPECT_EQ(d.read_sector(7, frame, true, nullptr), sector_no_subcode);
    EXPECT_EQ(stamp_at(frame), 7u);
    EXPECT_EQ(pauses, 3);
}

TEST(prefetch_ring, waiting_read_gives_up_when_the_retry_times_out_too) {
    fake_driver d;
    fake_clock clock;
    d.set_clock(&clock);
    u8 frame[2352];
    EXPECT_EQ(d.read_sector(0, frame, true, nullptr), sector_not_ready);
    // At 21 seconds a request the re-issues fall near 21 and 42 seconds, and the wait ends soon
    // after the second, within the 45 checked below.
    EXPECT_EQ(d.issued.size(), 3u);  // the first read and two re-issues
    EXPECT_LE(clock.now, seconds(45));
    // Leaves out the last request, whose state is not checked here.
    for (std::size_t i = 0; i + 1 < d.issued.size(); ++i) EXPECT_TRUE(d.issued[i].request->cancelled);
}

TEST(prefetch_ring, a_failed_read_ends_the_wait_at_once) {
    fake_driver d;
    fake_clock clock;
    d.set_clock(&clock);
    // Fails the newest request from the first pause on, long before the 21 second timeout could
    // end the wait.
    clock.on_pause = [&] { d.issued.back().request->failed = true; };
    u8 frame[2352];
    EXPECT_EQ(d.read_sector(3, frame, true, nullptr), sector_not_ready);
    EXPECT_LE(clock.now, seconds(2));
    EXPECT_EQ(d.issued.size(), 1u);  // not re-issued either
    // Asked again, the sector fails again without a wait; without waiting
    // it is simply not there.
    EXPECT_EQ(d.read_sector(3, frame, true, nullptr), sector_not_ready);
    EXPECT_EQ(d.read_sector(3, frame, false, nullptr), sector_not_ready);
    EXPECT_LE(clock.now, seconds(2));
}

TEST(prefetch_ring, builds_frames_for_short_sectors) {
    // The expected times are the sector number plus 150, at 75 frames a second, in BCD: 80 + 150 =
    // 230 is 3 seconds and 5 frames, and 4350 + 150 = 4500 is exactly one minute.
    const struct {
        u32 sector_size;
        s32 lba;
        u8 msf_bcd[3];
    } cases[] = {
        {2048, 0, {0x00, 0x02, 0x00}},
        {2048, 16, {0x00, 0x02, 0x16}},
        {2048, 4350, {0x01, 0x00, 0x00}},
        {2336, 0, {0x00, 0x02, 0x00}},
        {2336, 80, {0x00, 0x03, 0x05}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sector_size);
        SCOPED_TRACE(c.lba);
        // 4400 sectors, so that the largest case, 4350, is on the disc.
        memory_cd_driver d(stamped_image(4400, c.sector_size), c.sector_size);
        u8 frame[2352];
        std::memset(frame, 0x11, sizeof frame);
        ASSERT_EQ(d.read_sector(c.lba, frame, true, nullptr), sector_no_subcode);
        EXPECT_EQ(frame[0], 0x00);
        for (int i = 1; i <= 10; ++i) EXPECT_EQ(frame[i], 0xFF);
        EXPECT_EQ(frame[11], 0x00);
        EXPECT_EQ(frame[12], c.msf_bcd[0]);
        EXPECT_EQ(frame[13], c.msf_bcd[1]);
        EXPECT_EQ(frame[14], c.msf_bcd[2]);
        EXPECT_EQ(frame[15], 2);
        // A 2336-byte sector brings its own subheader and fills the frame from 16 to 2352. A
        // 2048-byte one goes after the eight subheader bytes, which are set to 0xFF, and ends at
        // 24 + 2048 = 2072.
        u32 data_at = c.sector_size == 2048 ? 24 : 16;
        for (u32 i = 16; i < data_at; ++i) EXPECT_EQ(frame[i], 0xFF);
        EXPECT_EQ(stamp_at(frame + data_at), static_cast<u32>(c.lba));
        // The stamp is repeated in the last four bytes, so this catches a copy that stops short.
        EXPECT_EQ(stamp_at(frame + data_at + c.sector_size - 4), static_cast<u32>(c.lba));
        if (c.sector_size == 2048) {
            EXPECT_EQ(frame[2072], 0x11);  // past the data: untouched
        }
    }
}

TEST(prefetch_ring, copies_raw_frames_and_subcode) {
    // The result depends on both the disc and the caller: the last case has 96 bytes of subcode on
    // offer but passes no buffer for them, and reports none.
    const struct {
        u32 subcode;
        bool want;
        int result;
    } cases[] = {
        {0, true, sector_no_subcode},
        {96, true, sector_pw_subcode},
        {16, true, sector_subq},
        {96, false, sector_no_subcode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subcode);
        fake_driver d(2352, c.subcode);
        // The read below does not wait, so its sector has to be there as soon as it is requested.
        d.immediate = true;
        u8 frame[2352];
        u8 subcode[96] = {};
        ASSERT_EQ(d.read_sector(33, frame, false, c.want ? subcode : nullptr), c.result);
        EXPECT_EQ(stamp_at(frame), 33u);
        EXPECT_EQ(stamp_at(frame + 2348), 33u);
        if (c.result != sector_no_subcode) {
            EXPECT_EQ(subcode[0], 0xA1);
            // The last byte, 95 or 15 by case, shows that the whole subcode was copied.
            EXPECT_EQ(subcode[c.subcode - 1], 0xA1);
        }
    }
}

}  // namespace
