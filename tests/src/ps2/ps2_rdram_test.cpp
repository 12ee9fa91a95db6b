/*
 * Drives a bare rdram_device through its registers, then through its save state. Each 32-bit read
 * of 0x1000f440 uses up one of two 0x1f answers before zeros follow, so the reads and writes must
 * stay in their order.
 */
#include "src/ps2/ps2_rdram.h"

#include <gtest/gtest.h>

#include "support/state_bytes.h"

namespace {

TEST(ps2_rdram_test, answers_what_the_boot_code_polls) {
    rdram_device rdram;
    struct row {
        const char* what;
        u32 address;
        u32 value;
    };
    const row reads[] = {
        {"first poll", 0x1000f440, 0x1f},       {"second poll", 0x1000f440, 0x1f},
        {"third poll", 0x1000f440, 0},          {"and on", 0x1000f440, 0},
        {"identity", 0x1000f520, 0x1201},       {"stored word", 0x1000f430, 0},
        {"anything else", 0x1000f590, 0},
    };
    for (const row& r : reads) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(rdram.read32(r.address), r.value);
    }
    rdram.write32(0x1000f440, 0x20);  // bits 0-4 clear: nothing starts
    EXPECT_EQ(rdram.read32(0x1000f440), 0u);
    // A 32-bit write with bits 0-4 set starts the countdown again: two reads answer 0x1f, the
    // third 0.
    rdram.write32(0x1000f440, 0x1f);
    EXPECT_EQ(rdram.read32(0x1000f440), 0x1fu);
    EXPECT_EQ(rdram.read32(0x1000f440), 0x1fu);
    EXPECT_EQ(rdram.read32(0x1000f440), 0u);
    // The narrow writes carry the same value but must not restart it, as the last 32-bit read
    // shows.
    rdram.write16(0x1000f440, 0x1f);
    rdram.write8(0x1000f440, 0x1f);
    EXPECT_EQ(rdram.read16(0x1000f440), 0u);
    EXPECT_EQ(rdram.read8(0x1000f440), 0u);
    EXPECT_EQ(rdram.read32(0x1000f440), 0u);
}

TEST(ps2_rdram_test, state_round_trip_and_refused_chunks) {
    rdram_device rdram;
    rdram.word = 0x55;
    // One answer is spent before saving, so the loaded device has exactly one 0x1f left.
    rdram.read32(0x1000f440);
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(rdram.save_state(w)); });
    rdram_device fresh;
    ASSERT_TRUE(load_into(fresh, file));
    EXPECT_EQ(fresh.read32(0x1000f430), 0x55u);
    EXPECT_EQ(fresh.read32(0x1000f440), 0x1fu);
    EXPECT_EQ(fresh.read32(0x1000f440), 0u);

    rdram_device other;
    EXPECT_FALSE(load_into(other, chunk_builder().u32_(1).u32_(2).file(make_chunk_id('R', 'D', 'R', 0))));
    refused_load(other, chunk_builder().u32_(1).file(rdram_device::chunk_id));
    EXPECT_EQ(other.word, 0u);
}

}  // namespace
