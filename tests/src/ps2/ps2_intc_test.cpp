/*
 * Drives an interrupt controller through its register addresses and checks the pending bits, the
 * mask and the CPU line that follow from them. Requests set bits in stat, writing ones to stat
 * clears them, and writing ones to the mask flips them. The line is up while stat and mask share a
 * set bit. The remaining tests check the log text and the saved state.
 */
#include "src/ps2/ps2_intc.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_cpu.h"
#include "support/log_capture.h"
#include "support/state_bytes.h"

namespace {

struct ps2_intc_test : ::testing::Test, ps2_clock_fixture {
    intc_device intc;
    bool line() const { return cpu.line_state & (1u << intc_device::cpu_line); }
};

TEST_F(ps2_intc_test, requests_masks_and_acknowledges) {
    struct row {
        const char* what;
        std::function<void(intc_device&)> act;
        u32 stat, mask;
        bool line;
    };
    // The rows run in order on one device, so each expectation includes what earlier rows left.
    // Request 40 wraps to bit 8, which turns stat 0x4 into 0x104.
    const row rows[] = {
        {"masked request", [](intc_device& i) { i.raise_irq(9); }, 0x200, 0, false},
        {"mask toggled on raises the line", [](intc_device& i) { i.write32(0x1000f010, 0x200); }, 0x200, 0x200,
         true},
        {"a second source", [](intc_device& i) { i.raise_irq(2); }, 0x204, 0x200, true},
        {"writing 0 to stat clears nothing", [](intc_device& i) { i.write32(0x1000f000, 0); }, 0x204, 0x200,
         true},
        {"ack of the enabled one drops the line", [](intc_device& i) { i.write32(0x1000f000, 0x200); }, 0x4,
         0x200, false},
        {"toggling adds and removes bits", [](intc_device& i) { i.write32(0x1000f010, 0x204); }, 0x4, 0x4,
         true},
        {"the same bit twice ends clear", [](intc_device& i) { i.write32(0x1000f010, 0x4); }, 0x4, 0, false},
        {"numbers wrap at 32", [](intc_device& i) { i.raise_irq(32 + 8); }, 0x104, 0, false},
        {"other offsets ignore writes", [](intc_device& i) { i.write32(0x1000f004, 0xffffffff); }, 0x104, 0,
         false},
        {"byte and halfword writes are ignored",
         [](intc_device& i) {
             // A write that took effect would flip bits in the mask, so a mask still at 0 shows
             // that all three widths were dropped.
             i.write8(0x1000f010, 0xff);
             i.write16(0x1000f010, 0xffff);
             i.write64(0x1000f010, ~0ull);
         },
         0x104, 0, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.act(intc);
        EXPECT_EQ(intc.read32(0x1000f000), r.stat);
        EXPECT_EQ(intc.read32(0x1000f010), r.mask);
        EXPECT_EQ(line(), r.line);
    }
    EXPECT_EQ(intc.read32(0x1000f008), 0u);
    // Stat still holds 0x104 here, so these zeros come from the access width.
    EXPECT_EQ(intc.read8(0x1000f000), 0u);
    EXPECT_EQ(intc.read64(0x1000f000), 0u);
}

TEST_F(ps2_intc_test, register_reads_are_logged_with_the_program_counter) {
    log_capture log;
    cpu.pc = 0x80001234;
    intc.raise_irq(3);
    intc.read32(0x1000f000);
    EXPECT_TRUE(log.has(log_intc2, "ps2intc: irq 3"));
    EXPECT_TRUE(log.has(log_intc2, "ps2intc: read stat = 00000008 (pc=80001234)"));
}

TEST_F(ps2_intc_test, state_round_trip_and_refused_chunks) {
    // Setting the fields directly bypasses the clear and toggle rules of register writes.
    intc.stat = 0x1204;
    intc.mask = 0x0200;
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(intc.save_state(w)); });
    intc_device fresh;
    ASSERT_TRUE(load_into(fresh, file));
    EXPECT_EQ(fresh.stat, 0x1204u);
    EXPECT_EQ(fresh.mask, 0x0200u);

    intc_device other;
    EXPECT_FALSE(load_into(other, chunk_builder().u32_(1).u32_(2).file(make_chunk_id('I', 'C', '2', 2))));
    EXPECT_FALSE(load_into(other, chunk_builder().u32_(1).u32_(2).file(make_chunk_id('I', 'N', 'T', 1))));
    // One word is too short for stat and mask. The zeros below show that a refused load leaves
    // both fields unchanged.
    EXPECT_FALSE(load_into(other, chunk_builder().u32_(1).file(intc_device::chunk_id)));
    EXPECT_EQ(other.stat, 0u);
    EXPECT_EQ(other.mask, 0u);
}

}  // namespace
