/*
 * Drives a bare icfg_device with no machine built: 32-bit reads return its value field, writes
 * leave that field alone, and a state chunk carries it to another device.
 */
#include "src/ps2/iop_icfg.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/state_bytes.h"

namespace {

TEST(iop_icfg_test, reads_its_register_and_only_logs_writes) {
    log_capture log;
    icfg_device icfg;
    EXPECT_EQ(icfg.read32(0x1f801450), 0u);
    // Set directly, since no write can change it; 0x1234 differs from the 0xffffffff written next.
    icfg.value = 0x1234;
    icfg.write32(0x1f801450, 0xffffffff);
    EXPECT_TRUE(log.has(log_icfg, "icfg: write 1f801450 = ffffffff"));
    EXPECT_EQ(icfg.read32(0x1f801450), 0x1234u);
    EXPECT_EQ(icfg.read32(0x07801450), 0x1234u);  // as the I/O processor's mask leaves it
    // The neighbouring word and the narrower reads give 0 even while value is 0x1234.
    EXPECT_EQ(icfg.read32(0x1f801454), 0u);
    EXPECT_EQ(icfg.read16(0x1f801450), 0u);
    EXPECT_EQ(icfg.read8(0x1f801450), 0u);
    icfg.write16(0x1f801450, 1);
    icfg.write8(0x1f801450, 1);
    EXPECT_EQ(icfg.value, 0x1234u);
}

TEST(iop_icfg_test, state_round_trip_and_refused_chunks) {
    icfg_device icfg;
    icfg.value = 0xabc;
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(icfg.save_state(w)); });
    icfg_device fresh;
    ASSERT_TRUE(load_into(fresh, file));
    EXPECT_EQ(fresh.value, 0xabcu);
    icfg_device other;
    // A tag ending in 2 is refused despite its data word.
    EXPECT_FALSE(load_into(other, chunk_builder().u32_(1).file(make_chunk_id('I', 'C', 'F', 2))));
    refused_load(other, chunk_builder().file(icfg_device::chunk_id));
    EXPECT_EQ(other.value, 0u);
}

}  // namespace
