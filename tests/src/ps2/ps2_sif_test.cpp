/*
 * Exercises a bare sif_device from the EE's and the I/O processor's addresses, where the same
 * register answers a write differently by side. The first table runs on one device, so each row
 * starts from what the earlier rows left; the later tests build fresh devices. DMA busy bits and
 * save states are checked on the register words themselves.
 */
#include "src/ps2/ps2_sif.h"

#include <gtest/gtest.h>

#include "support/state_bytes.h"

namespace {

// The same register as each side addresses it.
constexpr u32 ee(u32 offset) { return 0x1000f200 + offset; }
constexpr u32 ee_shared(u32 offset) { return 0x1d000000 + offset; }
constexpr u32 iop(u32 offset) { return 0x05000000 + offset; }

TEST(ps2_sif_test, writes_act_by_side) {
    struct row {
        const char* what;
        u32 address, value;
        u32 offset, after;  // the register read back and its value
    };
    // Flags set by one side are cleared by the other writing ones: 0x21 less 0x20 leaves 0x01, and
    // 0x30003 less 0x10001 leaves 0x20002. In the control word the first handshake write adds
    // 0x2020, so bit 13 comes on with bit 5. Writing 0x30 with both bits already set turns them
    // off but leaves bit 13, giving 0xf0f02002. Moving a row changes the values expected after it.
    const row rows[] = {
        {"EE mailbox", ee(0x00), 0x1234, 0x00, 0x1234},
        {"the I/O processor cannot write it", iop(0x00), 0x5678, 0x00, 0x1234},
        {"I/O processor mailbox", iop(0x10), 0xabcd, 0x10, 0xabcd},
        {"the EE cannot write it", ee_shared(0x10), 0x1111, 0x10, 0xabcd},
        {"EE sets main flags", ee(0x20), 0x21, 0x20, 0x21},
        {"I/O processor clears them", iop(0x20), 0x20, 0x20, 0x01},
        {"I/O processor sets sub flags", iop(0x30), 0x30003, 0x30, 0x30003},
        {"EE clears them", ee_shared(0x30), 0x10001, 0x30, 0x20002},
        {"EE sets control bit 8 only", ee(0x40), 0xffff, 0x40, 0xf0f00102},
        {"and clears it", ee(0x40), 0, 0x40, 0xf0f00002},
        {"I/O processor handshake bit 5 on", iop(0x40), 0x20, 0x40, 0xf0f02022},
        {"bit 4 joins it", iop(0x40), 0x10, 0x40, 0xf0f02032},
        {"bits in common turn off", iop(0x40), 0x30, 0x40, 0xf0f02002},
        {"other words hold what is written", iop(0x50), 0x77, 0x50, 0x77},
        {"from either side", ee(0xf0), 0x88, 0xf0, 0x88},
    };
    sif_device sif;
    // The reset value is the base for the control rows: bit 8 makes it 0xf0f00102.
    EXPECT_EQ(sif.read32(ee(0x40)), 0xf0f00002u);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        sif.write32(r.address, r.value);
        // Every result is read through all three windows, since sides differ in what they may
        // write but not in what they read.
        EXPECT_EQ(sif.read32(ee(r.offset)), r.after);
        EXPECT_EQ(sif.read32(iop(r.offset)), r.after);
        EXPECT_EQ(sif.read32(ee_shared(r.offset)), r.after);
    }
}

// The same value at the same offset sets the flag from one side and clears it from the other, so
// the address alone decides.
TEST(ps2_sif_test, main_flag_set_by_the_ee_is_cleared_by_the_iop) {
    sif_device alone;
    alone.write32(ee(0x20), 0x20);
    EXPECT_EQ(alone.read32(ee(0x20)), 0x20u);
    sif_device both;
    both.write32(ee(0x20), 0x20);
    both.write32(iop(0x20), 0x20);
    EXPECT_EQ(both.read32(ee(0x20)), 0u);
}

TEST(ps2_sif_test, dma_busy_bits_by_channel) {
    struct row {
        u32 channel, set, cleared;
    };
    // Clearing may drop more bits than setting raises: channel 6 sets 0x4000 but clears 0x4140,
    // turning 0xf1f0 into 0xb0b0. Channels 4 and 8, on either side of the range, change nothing.
    const row rows[] = {{5, 0x2000, 0x2020}, {6, 0x4000, 0x4140}, {7, 0x8000, 0x8080}, {4, 0, 0}, {8, 0, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.channel);
        sif_device sif;
        // Has every bit of the cleared column on, and is stored directly so that the write rules
        // by side do not interfere.
        sif.regs.words[sif_device::ctrl] = 0x0000f1f0;
        sif.clear_dma_busy(r.channel);
        EXPECT_EQ(sif.regs.words[sif_device::ctrl], 0x0000f1f0 & ~r.cleared);
        sif.regs.words[sif_device::ctrl] = 0;
        sif.set_dma_busy(r.channel);
        EXPECT_EQ(sif.regs.words[sif_device::ctrl], r.set);
    }
}

TEST(ps2_sif_test, other_widths_are_ignored) {
    sif_device sif;
    sif.write8(ee(0x00), 1);
    sif.write16(ee(0x00), 1);
    sif.write64(ee(0x00), 1);
    EXPECT_EQ(sif.read32(ee(0x00)), 0u);
    // The control word resets to a nonzero value, so a 0 here comes from the width and not from an
    // empty register.
    EXPECT_EQ(sif.read8(ee(0x40)), 0u);
    EXPECT_EQ(sif.read16(ee(0x40)), 0u);
    EXPECT_EQ(sif.read64(ee(0x40)), 0u);
}

TEST(ps2_sif_test, state_round_trip_and_refused_chunks) {
    sif_device sif;
    sif.write32(ee(0x00), 0xdead);
    sif.write32(iop(0x30), 0x4);
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(sif.save_state(w)); });
    sif_device fresh;
    ASSERT_TRUE(load_into(fresh, file));
    EXPECT_EQ(fresh.regs.words, sif.regs.words);

    sif_device other;
    EXPECT_FALSE(load_into(other, chunk_builder().zeros(80).file(make_chunk_id('S', 'I', 'F', 2))));
    EXPECT_NE(refused_load(other, chunk_builder().zeros(64).file(sif_device::chunk_id)).find("ps2sif: state chunk refused"),
              std::string::npos);
    // The refused body was all zeros, so a partial load would have wiped this nonzero reset value.
    EXPECT_EQ(other.regs.words[sif_device::ctrl], sif_device::ctrl_reset);
}

}  // namespace
