/*
 * Checks the device list, the interrupt controller and the RAM control register through their bus
 * reads and writes and through saved state. Devices join a global list when constructed and leave
 * it when destroyed, so each list test depends on which objects are alive at that point. State
 * tests save into an in-memory file and load it into a second object, so values left in the first
 * cannot hide a failed load.
 */
#include "src/hw_device.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/state_stream.h"
#include "src/intc.h"
#include "src/ramctl.h"
#include "support/fake_cpu.h"
#include "support/state_bytes.h"

namespace {

// Smallest device that can be told apart: it saves an empty chunk under its tag and accepts a
// chunk by tag alone, reading no payload.
struct named_device : hw_device {
    u32 tag;
    explicit named_device(u32 t) : tag(t) {}
    u8 read8(u32) override { return 0; }
    void write8(u32, u8) override {}
    bool save_state(state_writer& w) override { return w.begin_chunk(tag) && w.end_chunk(); }
    bool load_state(u32 t, state_reader&) override { return t == tag; }
    state_chunk_id id() override { return tag; }
};

constexpr u32 tag_a = make_chunk_id('A', 'A', 'A', 0);
constexpr u32 tag_b = make_chunk_id('B', 'B', 'B', 0);
constexpr u32 tag_c = make_chunk_id('C', 'C', 'C', 0);

TEST(device_list_test, saves_newest_first_and_unlinks_on_destruction) {
    // The list is global, so a device still alive from elsewhere would add its own tag to the
    // sequences compared below.
    ASSERT_EQ(device_list, nullptr);
    EXPECT_TRUE(state_file([](state_writer& w) { save_all_devices(w); }).size() == 4);
    named_device a(tag_a);
    // Held by pointer so that it can be destroyed between its two neighbours; the reset below
    // unlinks from the middle of the list, not from an end.
    auto b = std::make_unique<named_device>(tag_b);
    named_device c(tag_c);
    EXPECT_EQ(chunk_tags(state_file([](state_writer& w) { save_all_devices(w); })),
              (std::vector<u32>{tag_c, tag_b, tag_a}));
    b.reset();
    EXPECT_EQ(chunk_tags(state_file([](state_writer& w) { save_all_devices(w); })),
              (std::vector<u32>{tag_c, tag_a}));
    EXPECT_EQ(find_device(tag_a), &a);
    EXPECT_EQ(find_device(tag_b), nullptr);
    EXPECT_EQ(find_event_port(tag_c), static_cast<event_port*>(&c));
}

TEST(device_list_test, a_chunk_goes_to_the_device_that_takes_it) {
    named_device a(tag_a);
    named_device c(tag_c);
    auto file = chunk_builder().file(tag_a);
    EXPECT_TRUE(offer_chunks(file, [](u32 t, state_reader& r) { return load_device_chunk(t, r); }));
    auto nobody = chunk_builder().file(tag_b);
    EXPECT_FALSE(
        offer_chunks(nobody, [](u32 t, state_reader& r) { return load_device_chunk(t, r); }));
}

TEST(device_list_test, the_null_device_reads_zero_at_every_width) {
    read_port& r = null_device;
    write_port& w = null_device;
    // All ones are written first, so the zeros read back show that the store left nothing behind.
    w.write32(0x1f802000, 0xffffffff);
    EXPECT_EQ(r.read32(0x1f802000), 0u);
    EXPECT_EQ(r.read64(0x1f802000), 0u);
    EXPECT_EQ(r.read8(0x1f802001), 0u);
}

// ---- interrupt controller ----

struct intc_test : ::testing::Test, ps1_clock_fixture {
    ps1_intc intc;
    bool line() const { return cpu.line_state & (1u << ps1_intc::cpu_line); }
};

TEST_F(intc_test, register_table) {
    // Each row: an operation, then the state it must leave.
    struct row {
        const char* what;
        std::function<void(ps1_intc&)> act;
        u32 stat, mask;
        bool line;
    };
    // Rows share one controller and run in order, each starting from the state the last one left.
    // For example, acknowledging with 0xfffffff7 ANDs the pending 0x18 down to 0x10; the mask is
    // still 0x8, so no enabled request remains and the line drops. In the byte write, 0x0eff is
    // kept as 0x6ff: bit 11 is lost.
    const row rows[] = {
        {"masked request", [](ps1_intc& i) { i.raise_irq(3); }, 0x8, 0, false},
        {"mask raises the line", [](ps1_intc& i) { i.write32(0x1f801074, 8); }, 0x8, 0x8, true},
        {"another request", [](ps1_intc& i) { i.raise_irq(4); }, 0x18, 0x8, true},
        {"ack bit 3 only", [](ps1_intc& i) { i.write32(0x1f801070, 0xfffffff7); }, 0x10, 0x8, false},
        {"re-raise", [](ps1_intc& i) { i.raise_irq(3); }, 0x18, 0x8, true},
        {"ack all", [](ps1_intc& i) { i.write32(0x1f801070, 0); }, 0, 0x8, false},
        // A byte store writes the whole halfword the bus carries.
        {"byte write", [](ps1_intc& i) { io_bus_data = 0x0eff; i.write8(0x1f801074, 0xff); }, 0, 0x6ff, false},
        {"halfword write", [](ps1_intc& i) { i.write16(0x1f801074, 0x0c); }, 0, 0x0c, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        r.act(intc);
        io_bus_data = 0;  // what the upper halves read
        EXPECT_EQ(intc.read32(0x1f801070), r.stat);
        EXPECT_EQ(intc.read32(0x1f801074), r.mask);
        EXPECT_EQ(line(), r.line);
    }
    EXPECT_EQ(intc.read16(0x1f801074), 0x0c);
    EXPECT_EQ(intc.read8(0x1f801074), 0x0c);
    // The upper half of a word read is what the bus held last.
    io_bus_data = 0x12345678;
    EXPECT_EQ(intc.read32(0x1f801074), 0x1234000cu);
}

TEST_F(intc_test, ctrl_holds_interrupts_off_until_written_with_bit_0) {
    intc.write32(0x1f801074, 8);
    // Reading the register returns 1 and clears it, so the second read gives 0 and the request
    // raised next cannot reach the line.
    EXPECT_EQ(intc.read32(0x1f801078), 1u);
    EXPECT_EQ(intc.read32(0x1f801078), 0u);
    intc.raise_irq(3);
    EXPECT_FALSE(line());
    intc.write32(0x1f801078, 0);
    EXPECT_FALSE(line());
    // The request from before is still pending and unmasked, so setting bit 0 raises the line
    // without a new raise_irq.
    intc.write32(0x1f801078, 1);
    EXPECT_TRUE(line());
}

TEST_F(intc_test, state_round_trip_and_refused_versions) {
    intc.i_stat = 0x11;
    intc.i_mask = 0x22;
    intc.i_ctrl = 1;
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(intc.save_state(w)); });
    ps1_intc fresh;
    ASSERT_TRUE(load_into(fresh, file));
    EXPECT_EQ(fresh.i_stat, 0x11u);
    EXPECT_EQ(fresh.i_mask, 0x22u);
    EXPECT_EQ(fresh.i_ctrl, 1u);

    ps1_intc other;
    // The payload has the full three words, so only the version in the chunk id can cause the
    // refusal; the next chunk has the right id but is one word short.
    auto v0 = chunk_builder().u32_(1).u32_(2).u32_(3).file(make_chunk_id('I', 'N', 'T', 0));
    EXPECT_FALSE(load_into(other, v0));
    auto short_chunk = chunk_builder().u32_(1).u32_(2).file(ps1_intc::chunk_id);
    EXPECT_FALSE(load_into(other, short_chunk));
    EXPECT_EQ(other.i_stat, 0u);  // nothing of a refused chunk is kept
}

TEST(ramcr_test, value_through_a_state_round_trip) {
    ramcr_device ram;
    EXPECT_EQ(ram.read32(0x1f801060), 0xb88u);
    ram.write32(0x1f801060, 0x888);
    EXPECT_EQ(ram.read32(0x1f801060), 0x888u);
    // A halfword store is dropped and a halfword read gives 0; the 0x888 read after the reload
    // shows the word survived.
    ram.write16(0x1f801060, 0x1234);
    EXPECT_EQ(ram.read16(0x1f801060), 0);
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(ram.save_state(w)); });
    ramcr_device fresh;
    ASSERT_TRUE(load_into(fresh, file));
    EXPECT_EQ(fresh.read32(0x1f801060), 0x888u);
}

}  // namespace
