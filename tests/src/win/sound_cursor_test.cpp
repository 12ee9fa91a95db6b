/*
 * Checks the arithmetic of sound output without a device. stream_cursor is told where the device's
 * write cursor stands and answers which bytes of the ring to fill next; each lock also moves its
 * write position, so the result depends on the locks before it. stream_gain turns volume and pan
 * into levels in hundredths of a decibel and into a factor for each side, and keeps the settings
 * while muted.
 */
#include "src/win/sound_cursor.h"

#include <gtest/gtest.h>

namespace {

constexpr u32 ring = 0x40000;
constexpr u32 lead = 3528;   // 20 ms at 44100 Hz, stereo 16-bit
constexpr u32 frame = 2940;  // one 60 Hz frame at 44100 Hz

struct lock_case {
    const char* what;
    u32 write_pos;     // ours, before the lock
    u32 write_cursor;  // the device's
    u32 minimum;
    u32 offset, size1, size2;
    u32 new_write_pos;
};

// Every lock moves our write position to its target, so a lock with the
// device's cursor at (wanted - lead) puts it where a case needs it.
stream_cursor cursor_at(u32 write_pos) {
    // Adding ring before taking lead away keeps the unsigned value from going below zero: for
    // position 0 the cursor is 0x40000 - 3528, and the lead brings the target round to 0.
    stream_cursor c(ring, lead);
    c.lock((write_pos + ring - lead) % ring, 0);
    EXPECT_EQ(c.write_position(), write_pos);
    return c;
}

// The target is write_cursor + lead, modulo the ring. With a minimum of one frame, a position 4000
// bytes past the target gets 2 * 2940 - 4000 = 1880 bytes, and one 10000 past it gets none.
// Distances wrap, so half the ring, 0x20000, is the furthest a target can lie ahead.
const lock_case lock_cases[] = {
    {"sync off, ahead of the target: nothing, back to the target", 10000, 0, 0, 10000, 0, 0, 3528},
    {"sync off, behind: up to the target", 0, 1000, 0, 0, 4528, 0, 4528},
    {"sync on, within a frame ahead: exactly one frame", 5000, 0, frame, 5000, frame, 0, 5000 + frame},
    {"sync on, more than a frame ahead: what two frames leave", 3528 + 4000, 0, frame, 7528, 1880, 0, 9408},
    {"sync on, far ahead: nothing, back to the target", 3528 + 10000, 0, frame, 13528, 0, 0, 3528},
    {"sync on, behind by more than a frame: up to the target", 0, 10000, frame, 0, 13528, 0, 13528},
    {"sync on, a short distance rounded down to whole samples", 3528 + 2, 0, frame + 2, 3530, frame, 0,
     3530 + frame},
    {"a region across the end of the ring: two parts", ring - 1000, 2000 - lead, 0, ring - 1000, 1000, 2000,
     2000},
    {"target half the ring ahead: still ahead", 0, 0x20000 - lead, 0, 0, 0x20000, 0, 0x20000},
    {"target just over half the ring ahead: taken as behind", 0, 0x20004 - lead, 0, 0, 0, 0, 0x20004},
};

TEST(stream_cursor, lock_regions) {
    for (const lock_case& t : lock_cases) {
        SCOPED_TRACE(t.what);
        stream_cursor c = cursor_at(t.write_pos);
        ring_region r = c.lock(t.write_cursor, t.minimum);
        EXPECT_EQ(r.offset1, t.offset);
        EXPECT_EQ(r.size1, t.size1);
        EXPECT_EQ(r.size2, t.size2);
        EXPECT_EQ(c.write_position(), t.new_write_pos);
    }
}

TEST(stream_cursor, regions_follow_each_other) {
    // The device moving on by one frame between locks: each region starts
    // where the last one ended.
    stream_cursor c(ring, lead);
    u32 device = 0, expected = 0;
    for (int i = 0; i < 200; ++i) {
        ring_region r = c.lock(device, frame);
        ASSERT_EQ(r.offset1, expected);
        // The first lock fills the whole lead from 0 to 3528; after that the target moves on by
        // one frame a time. 200 frames are 588000 bytes, so the regions pass the end of the ring
        // twice.
        ASSERT_EQ(r.size1 + r.size2, i == 0 ? lead : frame);
        expected = (expected + r.size1 + r.size2) % ring;
        device = (device + frame) % ring;
    }
}

TEST(stream_cursor, minimum_beyond_the_ring_stays_inside_it) {
    stream_cursor c(0x1000, 0);
    ring_region r = c.lock(0, 0x10000);
    EXPECT_LE(r.size1 + r.size2, 0x1000u);
    EXPECT_LT(c.write_position(), 0x1000u);
}

TEST(stream_gain, levels_from_volume_and_pan) {
    // A level is 2000 * log10(factor) cut to a whole number: 0.5 gives -602. Zero has no logarithm
    // and a negative volume counts as silence, so both give the floor of -10000. The sign of the
    // pan level tells which side is turned down: negative for the right, positive for the left.
    struct {
        float volume, pan;
        s32 volume_hdb, pan_hdb;
    } cases[] = {
        {1.0f, 0.0f, 0, 0},        {0.5f, 0.0f, -602, 0},      {0.0f, 0.0f, -10000, 0},
        {1.0f, -0.5f, 0, -602},    {1.0f, 0.5f, 0, 602},       {1.0f, -1.0f, 0, -10000},
        {1.0f, 1.0f, 0, 10000},    {-1.0f, 0.0f, -10000, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << t.volume << " pan " << t.pan);
        stream_gain g;
        g.set_volume(t.volume, t.pan);
        EXPECT_EQ(g.volume_hdb(), t.volume_hdb);
        EXPECT_EQ(g.pan_hdb(), t.pan_hdb);
    }
}

TEST(stream_gain, pan_turns_one_side_down) {
    stream_gain g;
    g.set_volume(1.0f, -0.5f);
    EXPECT_FLOAT_EQ(g.left(), 1.0f);
    EXPECT_NEAR(g.right(), 0.5f, 0.001f);
    g.set_volume(0.5f, 0.5f);
    EXPECT_NEAR(g.left(), 0.25f, 0.001f);
    EXPECT_NEAR(g.right(), 0.5f, 0.001f);
    g.set_volume(0.0f, 0.0f);
    // Silence is exactly 0; the floor of -10000 worked back into a factor would still leave
    // 0.00001.
    EXPECT_EQ(g.left(), 0.0f);
    EXPECT_EQ(g.right(), 0.0f);
}

TEST(stream_gain, unmute_restores_what_was_set_while_muted) {
    stream_gain g;
    g.set_volume(0.5f, 0.0f);
    g.set_mute(true);
    EXPECT_TRUE(g.is_muted());
    EXPECT_EQ(g.volume_hdb(), -10000);
    EXPECT_EQ(g.left(), 0.0f);
    g.set_volume(0.25f, 0.5f);
    EXPECT_EQ(g.volume_hdb(), -10000);
    EXPECT_EQ(g.right(), 0.0f);
    float pan = 0;
    // get_volume answers the volume and pan last set, not the silence in force while muted.
    EXPECT_EQ(g.get_volume(&pan), 0.25f);
    EXPECT_EQ(pan, 0.5f);

    g.set_mute(false);
    EXPECT_EQ(g.volume_hdb(), -1204);
    EXPECT_EQ(g.pan_hdb(), 602);
    EXPECT_NEAR(g.right(), 0.25f, 0.001f);
    EXPECT_NEAR(g.left(), 0.125f, 0.001f);
}

}  // namespace
