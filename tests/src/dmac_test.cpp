#include "src/dmac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/debugger_hooks.h"
#include "src/intc.h"
#include "src/scheduler.h"
#include "support/fake_cpu.h"
#include "support/state_bytes.h"

namespace {

constexpr u32 dicr = 0x1f8010f4;
constexpr u32 madr(u32 n) { return n < 7 ? 0x1f801080 + 16 * n : 0x1f801500 + 16 * (n - 7); }
constexpr u32 bcr(u32 n) { return madr(n) + 4; }
constexpr u32 chcr(u32 n) { return madr(n) + 8; }
constexpr u32 tadr(u32 n) { return madr(n) + 12; }

struct fake_dma_device : dma_device {
    dma_status answer;
    std::vector<dma_channel> seen;
    int done_calls = 0;
    dma_status dma_transfer(u32, dma_channel& regs) override {
        seen.push_back(regs);
        return answer;
    }
    void dma_done(u32) override { ++done_calls; }
};

struct dmac_test : ::testing::Test, ps1_clock_fixture {
    std::vector<u8> ram = std::vector<u8>(0x200000);
    std::vector<u8> scratch = std::vector<u8>(0x400);
    ps1_guest_memory memory{{ram.data(), 0x200000, true}, {scratch.data(), 0x400, false}};
    ps1_intc intc;
    ps1dmac dma{intc, memory};

    u32 word(u32 offset) const {
        u32 v;
        std::memcpy(&v, &ram[offset], 4);
        return v;
    }
    void set_word(u32 offset, u32 v) { std::memcpy(&ram[offset], &v, 4); }
    dmac_test() { dma.write32(ps1dmac::dpcr_address, ps1dmac::dpcr_all_enabled); }
    void run_to(u64 t) {
        ps1_time = t;
        run_due_events();
    }
};

std::vector<std::array<u32, 3>> dma_reports;

TEST_F(dmac_test, ordering_table_clear_and_its_completion) {
    dma_reports.clear();
    debugger_installed.dma_breakpoints = [](u32 kind, u32 start, u32 end) {
        dma_reports.push_back({kind, start, end});
    };
    dma.write32(dicr, (1u << 22) | (1u << 23));  // channel 6's interrupt, master enable
    dma.write32(madr(6), 0x100010);
    dma.write32(bcr(6), 4);
    dma.write32(chcr(6), 0x11000002);
    EXPECT_EQ(word(0x100010), 0x10000cu);
    EXPECT_EQ(word(0x10000c), 0x100008u);
    EXPECT_EQ(word(0x100008), 0x100004u);
    EXPECT_EQ(word(0x100004), 0xffffffu);
    EXPECT_EQ(word(0x100000), 0u);
    ASSERT_EQ(cpu.invalidated.size(), 1u);
    EXPECT_EQ(cpu.invalidated[0], (std::pair<u32, u32>{0x100004, 0x100014}));
    debugger_installed.dma_breakpoints = nullptr;
    ASSERT_EQ(dma_reports.size(), 1u);
    EXPECT_EQ(dma_reports[0], (std::array<u32, 3>{7, 0x100004, 0x100014}));

    // The processor waited for the bus while the table was written: the
    // channel is idle at once; the interrupt follows the words' time.
    EXPECT_EQ(dma.read32(chcr(6)), 0x10000002u);
    run_to(49);
    EXPECT_EQ(dma.read32(dicr) & (1u << 30), 0u);
    run_to(50);
    // The clear leaves MADR and BCR as written; the flag raises the master flag.
    EXPECT_EQ(dma.read32(madr(6)), 0x100010u);
    EXPECT_EQ(dma.read32(bcr(6)), 4u);
    EXPECT_EQ(dma.read32(dicr), (1u << 22) | (1u << 23) | (1u << 30) | (1u << 31));
    EXPECT_EQ(intc.i_stat, 1u << 3);
}

TEST_F(dmac_test, ordering_table_clear_wraps_inside_ram) {
    dma.write32(madr(6), 0x80000008);
    dma.write32(bcr(6), 4);
    dma.write32(chcr(6), 0x11000002);
    EXPECT_EQ(word(0x8), 0x000004u);
    EXPECT_EQ(word(0x4), 0x000000u);
    EXPECT_EQ(word(0x0), 0xfffffcu);
    EXPECT_EQ(word(0x1ffffc), 0xffffffu);
    ASSERT_EQ(cpu.invalidated.size(), 1u);
    EXPECT_EQ(cpu.invalidated[0], (std::pair<u32, u32>{0, 0x200000}));

    // Only the low half counts: 65,535 words, wrapping below 0.
    dma.write32(madr(6), 0x1ffffc);
    dma.write32(bcr(6), 0xffffffff);
    dma.write32(chcr(6), 0x11000002);
    EXPECT_EQ(word(0x1ffffc - 4 * 0xfffe), 0xffffffu);  // the lowest word
    // Without the trigger bit nothing is written.
    set_word(0x100, 0x1234);
    dma.write32(madr(6), 0x104);
    dma.write32(bcr(6), 2);
    dma.write32(chcr(6), 0x01000002);
    EXPECT_EQ(word(0x100), 0x1234u);
}

TEST_F(dmac_test, ordering_table_channel_keeps_few_control_bits_and_counts_0_as_65536) {
    // The direction bit is forced: a clear asked for upward still runs down.
    set_word(0x40000, 0x1234);
    dma.write32(madr(6), 0x40000);
    dma.write32(bcr(6), 0x00010000);  // a count of 0 in the low half
    dma.write32(chcr(6), 0x71770703);
    EXPECT_EQ(dma.read32(chcr(6)), 0x50000002u);
    EXPECT_EQ(word(0x40000), 0x3fffcu);
    EXPECT_EQ(word(0x40000 - 4 * 0xffff), 0xffffffu);
    EXPECT_EQ(word(0x40000 - 4 * 0xfffe), 0x40000 - 4 * 0xffff);
}

TEST_F(dmac_test, interrupt_control_register) {
    struct row {
        const char* what;
        u32 before;
        bool byte;
        u32 address, value;
        u32 after;
    };
    const row rows[] = {
        // Bit 31 follows: force bit 15, or master enable 23 with a flag.
        {"1s clear flags", 0xff7f0000, false, dicr, 0x40000000, 0x3f000000},
        {"0 keeps flags, clears the rest", 0xff7f1234, false, dicr, 0, 0x7f000000},
        {"low bits as written", 0x40000000, false, dicr, 0x00ff8001, 0xc0ff8001},
        {"master enable with a flag", 0x40000000, false, dicr, 0x00800000, 0xc0800000},
        {"master enable without a flag", 0, false, dicr, 0x00ff0000, 0x00ff0000},
        {"force bit alone", 0, false, dicr, 0x00008000, 0x80008000},
        {"last flag cleared", 0xc0800000, false, dicr, 0x40800000, 0x00800000},
        {"bits 6-14 are not kept", 0, false, dicr, 0x00007fff, 0x0000003f},
        // A byte store writes the whole word the bus carries.
        {"byte at F6 writes the word", 0x40000000, true, dicr + 2, 0x007f0000, 0x407f0000},
        {"byte at F7 writes the word", 0xff7f0000, true, dicr + 3, 0xff000000, 0x00000000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Flags are only set by completions; a version-0 chunk sets the
        // starting value directly.
        auto start = chunk_builder().u32_(0).u32_(r.before).zeros(256).file(make_chunk_id('D', 'M', 'A', 0));
        ASSERT_TRUE(load_into(dma, start));
        ASSERT_EQ(dma.dicr(), r.before);
        io_bus_data = r.value;
        if (r.byte)
            dma.write8(r.address, static_cast<u8>(r.value >> (8 * (r.address & 3))));
        else
            dma.write32(r.address, r.value);
        EXPECT_EQ(dma.dicr(), r.after);
    }
}

TEST_F(dmac_test, starting_a_channel_clears_its_flag_even_with_its_interrupt_off) {
    auto file = chunk_builder().u32_(ps1dmac::dpcr_all_enabled).u32_(0x01000000).zeros(256).file(make_chunk_id('D', 'M', 'A', 0));
    ASSERT_TRUE(load_into(dma, file));
    dma.write32(chcr(0), 0x01000201);
    EXPECT_EQ(dma.dicr(), 0u);
}

TEST_F(dmac_test, completion_delays_by_channel) {
    struct row {
        u32 channel;
        u32 result;
        u64 completes_after;
    };
    const row rows[] = {
        {0, 0, 50}, {1, 0, 190}, {2, 600, 160}, {2, 2400, 200}, {2, 1, 160},
        {3, 0, 250}, {4, 0, 500}, {5, 0, 50},   {7, 0, 500},    {11, 0, 50},
    };
    fake_dma_device dev;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.channel << "/" << r.result);
        ps1_queue.clear();
        ps1_time = 1000;
        dev.answer = dma_status{true, r.result, 0};
        dma.attach(r.channel, &dev);
        dma.write32(chcr(r.channel), 0x01000201);
        ASSERT_NE(ps1_queue.head_record(), nullptr);
        EXPECT_EQ(ps1_queue.head_record()->time, 1000 + r.completes_after);
        run_to(1000 + r.completes_after);
        EXPECT_EQ(dma.read32(chcr(r.channel)), 0x00000201u);
        dma.attach(r.channel, nullptr);
    }
}

TEST_F(dmac_test, a_device_hears_the_registers_and_may_finish_later) {
    fake_dma_device dev;
    dev.answer.done = false;
    dma.attach(4, &dev);
    dma.write32(madr(4), 0x1000);
    dma.write32(bcr(4), 0x00040010);
    dma.write32(chcr(4), 0x01000201);
    ASSERT_EQ(dev.seen.size(), 1u);
    EXPECT_EQ(dev.seen[0].madr, 0x1000u);
    EXPECT_EQ(dev.seen[0].bcr, 0x00040010u);
    EXPECT_EQ(ps1_queue.head_record(), nullptr);
    dev.answer.done = true;
    dma.resume_channel(4);
    EXPECT_EQ(dev.seen.size(), 2u);
    run_to(500);
    EXPECT_EQ(dma.read32(chcr(4)) & ps1dmac::busy, 0u);
    EXPECT_EQ(dev.done_calls, 1);
    dma.resume_channel(4);  // no longer busy: nothing starts
    EXPECT_EQ(dev.seen.size(), 2u);
}

TEST_F(dmac_test, register_widths) {
    // MADR holds 24 bits: the top byte reads 0.
    dma.write32(madr(2), 0x11112222);
    EXPECT_EQ(dma.read32(madr(2)), 0x00112222u);
    // A halfword or byte store writes the whole word the bus carries.
    io_bus_data = 0xabcd0000;
    dma.write16(madr(2) + 2, 0xabcd);
    EXPECT_EQ(dma.read32(madr(2)), 0x00cd0000u);
    io_bus_data = 0x00007700;
    dma.write8(madr(2) + 1, 0x77);
    EXPECT_EQ(dma.read32(madr(2)), 0x00007700u);
    // Narrow reads take their lanes of the word.
    dma.write32(madr(2), 0x00123456);
    EXPECT_EQ(dma.read16(madr(2)), 0x3456u);
    EXPECT_EQ(dma.read16(madr(2) + 2), 0x0012u);
    EXPECT_EQ(dma.read8(madr(2) + 1), 0x34);
    EXPECT_EQ(dma.read32(0x1f801578), 0u);
    dma.write32(0x1f801570, 0x1234);
    EXPECT_EQ(dma.read32(0x1f801570), 0x1234u);
}

TEST_F(dmac_test, sif0_chain_into_a_short_destination) {
    // Tag at 0x2000: block of 6 words at 0x3000, ending the chain.
    set_word(0x2000, 0x80003000);
    set_word(0x2004, 6);
    set_word(0x2008, 0xaaaa0002);
    set_word(0x200c, 0xaaaa0003);
    for (u32 i = 0; i < 6; ++i)
        set_word(0x3000 + 4 * i, 0xd0 + i);
    dma.write32(tadr(9), 0x2000);
    dma.write32(chcr(9), 0x01000000);
    EXPECT_EQ(ps1_queue.head_record(), nullptr);  // completes from its chain
    u32 dest[16];
    std::memset(dest, 0xee, sizeof dest);
    EXPECT_EQ(dma.read_sif0_data(dest, 3), 3u);
    const u32 want[12] = {0xaaaa0002, 0xaaaa0003, 0, 0, 0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(dest[i], want[i]) << i;
    EXPECT_EQ(dest[12], 0xeeeeeeeeu);
    EXPECT_EQ(dma.read32(chcr(9)) & ps1dmac::busy, 0u);
    EXPECT_EQ(dma.read_sif0_data(dest, 3), 0u);
}

TEST_F(dmac_test, sif1_chain_writes_ram_and_interrupts) {
    dma.write32(0x1f801574, (1u << (16 + 3)) | (1u << 23));  // channel 10's interrupt, master enable
    dma.write32(chcr(10), 0x01000000);
    const u32 data[8] = {0xc0004000, 2, 0, 0, 0x11, 0x22, 0, 0};
    EXPECT_EQ(dma.write_sif1_data(data, 2), 2u);
    EXPECT_EQ(word(0x4000), 0x11u);
    EXPECT_EQ(word(0x4004), 0x22u);
    EXPECT_EQ(dma.read32(chcr(10)) & ps1dmac::busy, 0u);
    EXPECT_EQ(dma.dicr2() & (1u << (24 + 3)), 1u << (24 + 3));
    EXPECT_EQ(intc.i_stat, 1u << 3);
}

TEST_F(dmac_test, state_round_trip_and_checked_loads) {
    dma.write32(madr(3), 0x1234);
    dma.write32(0x1f8010f0, 0x07654321);
    dma.write32(tadr(12), 0xbeef);
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(dma.save_state(w)); });
    ps1dmac fresh(intc, memory);
    ASSERT_TRUE(load_into(fresh, file));
    EXPECT_EQ(fresh.read32(madr(3)), 0x1234u);
    EXPECT_EQ(fresh.read32(0x1f8010f0), 0x07654321u);
    EXPECT_EQ(fresh.read32(tadr(12)), 0xbeefu);

    // A SIF0 run whose length exceeds the chunk, a version the device does
    // not know, a cut chunk and an address register past its 24 bits: all
    // refused, nothing changed.
    const state_chunk_id v1 = make_chunk_id('D', 'M', 'A', 1);
    chunk_builder huge;
    huge.zeros(4 * (4 + 64)).u32_(0x40000000).zeros(4 * 7);
    auto v3 = chunk_builder().zeros(4 * (4 + 64 + 8 + 2 + 16 + 6)).file(make_chunk_id('D', 'M', 'A', 3));
    auto cut = chunk_builder().zeros(100).file(ps1dmac::chunk_id);
    auto wide = chunk_builder().zeros(4 * 4).u32_(0x01000000).zeros(4 * (63 + 8 + 2)).file(v1);
    // Version 2's share of the bus: a wait longer than any start holds.
    auto long_wait = chunk_builder().zeros(4 * (4 + 64 + 8 + 2 + 16)).u32_(0x7fffffff).zeros(4 * 5).file(ps1dmac::chunk_id);
    for (const auto& bad : {huge.file(v1), v3, cut, wide, long_wait}) {
        EXPECT_FALSE(load_into(fresh, bad));
        EXPECT_EQ(fresh.read32(madr(3)), 0x1234u);
    }
    // Saved SIF words are read past with the message.
    chunk_builder leak;
    leak.zeros(4 * (4 + 64)).u32_(2).zeros(4 * 7).u32_(0x11).u32_(0x22).u32_(0).u32_(0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(load_into(fresh, leak.file(v1)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "leaking 8 bytes of saved sif0 data\n");
    EXPECT_EQ(fresh.read32(madr(3)), 0u);
}

TEST_F(dmac_test, a_completion_record_from_a_file_naming_no_channel_is_ignored) {
    event_record* e = alloc_event();
    e->target = &dma;
    u32 bad = 99;
    std::memcpy(e->payload, &bad, 4);
    e->payload[4] = 1;
    e->time = 10;
    add_event(e);
    run_to(10);
    EXPECT_EQ(intc.i_stat, 0u);
}

}  // namespace

namespace {

// The channel registers as a finished transfer leaves them, by sync mode.
TEST_F(dmac_test, registers_after_a_transfer_by_sync_mode) {
    struct row {
        const char* what;
        u32 madr, bcr, chcr;
        u32 madr_after, bcr_after;
        bool bus_error;
    };
    // A list at 0x1000 -> 0x1010 -> end, and one ending on 0x800000.
    set_word(0x1000, 0x02001010);
    set_word(0x1010, 0x00ffffff);
    set_word(0x2000, 0x01800000);
    const row rows[] = {
        {"block: past the data, no blocks left", 0x801ffef0, 0x00030004, 0x01000201, 0x1fff20, 0x0004, false},
        {"block, decrementing", 0x00100000, 0x00020010, 0x01000203, 0x0fff80, 0x0010, false},
        {"block at an odd address", 0x00100001, 0x00010001, 0x01000201, 0x100004, 0x0001, false},
        {"single block: as written", 0x00100000, 0x00000010, 0x01000001, 0x100000, 0x0010, false},
        {"list: on its end marker", 0x80001000, 0x12345678, 0x01000401, 0xffffff, 0x12345678, false},
        {"list ending off RAM", 0x00002000, 0, 0x01000401, 0x800000, 0, true},
    };
    fake_dma_device dev;
    dma.attach(2, &dev);
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ps1_queue.clear();
        dma.write32(dicr, 0x7f000000);  // clears the flags and the master flag
        dma.write32(dicr, (1u << 18) | (1u << 23));
        dma.write32(madr(2), r.madr);
        dma.write32(bcr(2), r.bcr);
        dma.write32(chcr(2), r.chcr);
        ASSERT_EQ(dev.seen.size() > 0, true);
        EXPECT_EQ(dev.seen.back().madr, r.madr & 0xffffff);  // the device sees 24 bits
        run_to(ps1_time + 1000);
        EXPECT_EQ(dma.read32(madr(2)), r.madr_after);
        EXPECT_EQ(dma.read32(bcr(2)), r.bcr_after);
        EXPECT_EQ(dma.read32(chcr(2)), r.chcr & ~ps1dmac::busy);
        EXPECT_EQ(dma.dicr(), (1u << 18) | (1u << 23) | (1u << 26) | (1u << 31) |
                                  (r.bus_error ? 0x8000u : 0u));
        dma.write32(dicr, 0);
    }
    dma.attach(2, nullptr);
}

// A state file taken while a list loops goes on walking it once loaded:
// the pending walk names a start the loaded controller knows.
TEST_F(dmac_test, a_looping_list_walks_on_after_a_state_load) {
    set_word(0x3000, 0x00003000);
    dma.write32(madr(2), 0x3000);
    dma.write32(chcr(2), 0x01000401);
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(dma.save_state(w)); });
    ASSERT_NE(ps1_queue.head_record(), nullptr);
    event_record pending = *ps1_queue.head_record();
    ps1_queue.clear();
    ps1_bus = {};

    fake_dma_device dev;
    ps1dmac loaded(intc, memory);
    loaded.attach(2, &dev);
    ASSERT_TRUE(load_into(loaded, file));
    // The queue comes back with the record aimed at the loaded device.
    event_record* e = alloc_event();
    std::memcpy(e->payload, pending.payload, sizeof e->payload);
    e->code = pending.code;
    e->target = &loaded;
    e->time = pending.time;
    add_event(e);
    run_to(pending.time);
    EXPECT_EQ(dev.seen.size(), 1u);
    EXPECT_NE(ps1_queue.head_record(), nullptr);
    EXPECT_GT(ps1_bus.windows + ps1_bus.stall, 0u);  // the walk holds the bus again
}

// A list that comes back on itself keeps the channel busy for ever: it is
// walked again slice by slice, never completes, and stops when the guest
// stops the channel.
TEST_F(dmac_test, a_list_that_loops_goes_on_until_the_channel_is_stopped) {
    struct row {
        const char* what;
        u32 start;
    };
    set_word(0x3000, 0x01003000);  // a node that links to itself
    set_word(0x4000, 0x00004010);  // two nodes further on, a loop of three
    set_word(0x4010, 0x00004020);
    set_word(0x4020, 0x00004030);
    set_word(0x4030, 0x00004010);
    fake_dma_device dev;
    dma.attach(2, &dev);
    for (const row& r : {row{"self link", 0x3000}, row{"longer loop", 0x4000}}) {
        SCOPED_TRACE(r.what);
        ps1_queue.clear();
        dev.seen.clear();
        dma.write32(dicr, (1u << 18) | (1u << 23));
        dma.write32(madr(2), r.start);
        dma.write32(chcr(2), 0x01000401);
        for (int slice = 0; slice < 10; ++slice)
            run_to(ps1_time + 20000);
        EXPECT_EQ(dma.read32(chcr(2)), 0x01000401u);
        EXPECT_GE(dev.seen.size(), 10u);
        EXPECT_EQ(dma.dicr() & (1u << 26), 0u);
        // Stopped by the guest: no further walks.
        dma.write32(chcr(2), 0x00000401);
        const size_t walks = dev.seen.size();
        for (int slice = 0; slice < 10; ++slice)
            run_to(ps1_time + 20000);
        EXPECT_EQ(dev.seen.size(), walks);
        dma.write32(dicr, 0);
    }
    dma.attach(2, nullptr);
}

// The processor's share of the bus while a transfer runs: none during a
// block, its windows between chopped pieces, the time between blocks on
// request and between a list's nodes, and half the bus while a list loops.
TEST_F(dmac_test, a_transfer_holds_the_bus_and_leaves_the_processor_its_windows) {
    struct row {
        const char* what;
        u32 channel, madr, bcr, chcr;
        u32 device_delay;
        u64 completes_at;  // 0: never (the list loops)
        u32 cpu_cycles;    // the processor's before completion (or in 20,000 cycles)
    };
    set_word(0x3000, 0x00003000);  // a node that links to itself
    set_word(0x5000, 0x03005010);  // two nodes of 3 and 1 words, then the end
    set_word(0x5010, 0x01ffffff);
    const row rows[] = {
        {"block", 2, 0x1000, 1024, 0x01000001, 0, 1088, 0},
        {"chopped block", 2, 0x1000, 1024, 0x01640101, 0, 5120, 4032},
        {"blocks on request", 2, 0x1000, 0x00100040, 0x01000201, 4000, 4000, 2912},
        {"list", 2, 0x5000, 0, 0x01000401, 3000, 3000, 2994},
        {"ordering table", 6, 0x1000 + 4 * 1023, 1024, 0x11000002, 0, 1088, 0},
        {"sound block", 4, 0x1000, 256, 0x01000001, 0, 1056, 0},
        {"looping list", 2, 0x3000, 0, 0x01000401, 0, 0, 10000},
    };
    fake_dma_device dev;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ps1_queue.clear();
        ps1_time = 0;
        r3000_carry = 0;
        ps1_bus = {};
        dev.seen.clear();
        dev.answer = dma_status{true, 0, r.device_delay};
        dma.attach(r.channel, &dev);
        const u32 flag = 1u << (24 + r.channel);
        dma.write32(dicr, (1u << (16 + r.channel)) | (1u << 23));
        dma.write32(madr(r.channel), r.madr);
        dma.write32(bcr(r.channel), r.bcr);
        u32 steps = 0;
        u64 completed = 0;
        cpu.each_step = [&] {
            if (!(dma.dicr() & flag))
                ++steps;
        };
        dma.write32(chcr(r.channel), r.chcr);
        while (ps1_time < (r.completes_at ? r.completes_at + 100 : 20000)) {
            run_r3000(50);
            if (!completed && (dma.dicr() & flag))
                completed = ps1_time;
        }
        cpu.each_step = nullptr;
        const u32 cycles = steps * 26 / 16;
        EXPECT_NEAR(cycles, r.cpu_cycles, 8 + r.cpu_cycles / 33);  // slices end on whole cycles
        if (r.completes_at) {
            EXPECT_GE(completed, r.completes_at);
            EXPECT_LE(completed, r.completes_at + 50);
        } else {
            EXPECT_EQ(completed, 0u);
        }
        dma.write32(chcr(r.channel), 0);
        dma.write32(dicr, 0xff000000);
        dma.attach(r.channel, nullptr);
    }
}

// A channel whose DPCR enable is clear does not start; enabling it later
// starts the transfer that was asked for.
TEST_F(dmac_test, a_disabled_channel_waits_for_its_dpcr_enable) {
    fake_dma_device dev;
    dma.attach(2, &dev);
    dma.write32(ps1dmac::dpcr_address, ps1dmac::dpcr_all_enabled & ~0x800u);
    dma.write32(madr(2), 0x1000);
    dma.write32(bcr(2), 0x00010001);
    dma.write32(chcr(2), 0x01000201);
    EXPECT_TRUE(dev.seen.empty());
    run_to(1000);
    EXPECT_EQ(dma.read32(chcr(2)), 0x01000201u);
    EXPECT_EQ(dma.read32(madr(2)), 0x1000u);
    dma.write32(ps1dmac::dpcr_address, ps1dmac::dpcr_all_enabled);
    EXPECT_EQ(dev.seen.size(), 1u);
    run_to(2000);
    EXPECT_EQ(dma.read32(chcr(2)), 0x00000201u);
    EXPECT_EQ(dma.read32(madr(2)), 0x1004u);
    dma.attach(2, nullptr);
}

// The interrupt goes up when the master flag turns on, not again while it
// stays on.
TEST_F(dmac_test, the_interrupt_follows_the_master_flag_turning_on) {
    dma.write32(dicr, 0x8000);
    EXPECT_EQ(intc.i_stat, 1u << 3);
    intc.i_stat = 0;
    dma.write32(dicr, 0x8000);
    EXPECT_EQ(intc.i_stat, 0u);
    dma.write8(dicr + 2, 0x80);
    EXPECT_EQ(intc.i_stat, 0u);
    dma.write32(dicr, 0);
    EXPECT_EQ(dma.dicr(), 0u);
}

// ---- PS2 mode: the I/O processor's peers ----

struct fake_cdvd : cdvd_dma_port {
    u32 ready = 0;  // bytes the drive has ready
    u8 fill = 0x5a;
    std::vector<u32> asked;
    int done_calls = 0;
    u32 dma_read(u8* destination, u32 bytes) override {
        asked.push_back(bytes);
        u32 n = bytes < ready ? bytes : ready;
        std::memset(destination, fill, n);
        ready -= n;
        return n;
    }
    void dma_done() override { ++done_calls; }
};

struct fake_spu2 : spu2_dma_port {
    bool finish = false;
    std::vector<s32> cores;
    bool start_dma(s32 core, u32* madr_, u32* bcr_, u32*) override {
        cores.push_back(core);
        *madr_ += 0x100;  // what it took
        *bcr_ = 0;
        return finish;
    }
};

struct fake_sio2 : sio2_dma_port {
    std::vector<std::array<u32, 4>> calls;  // direction (0 in, 1 out), madr, bcr, chcr
    void dma_in(u32 m, u32 b, u32 c) override { calls.push_back({0, m, b, c}); }
    void dma_out(u32 m, u32 b, u32 c) override { calls.push_back({1, m, b, c}); }
};

struct fake_ee_side : ee_dma_link, sif_busy_flags {
    std::vector<s32> kicked;
    std::vector<u32> cleared;
    void kick_channel(s32 channel) override { kicked.push_back(channel); }
    void clear_dma_busy(u32 channel) override { cleared.push_back(channel); }
};

struct iop_dmac_test : dmac_test {
    fake_cdvd cdvd;
    fake_spu2 spu2;
    fake_sio2 sio2;
    fake_ee_side ee;
    fake_dma_device ps1_device;  // what PS1 mode had on the shared channels
    iop_dmac_test() {
        for (u32 n : {3u, 4u, 7u, 11u, 12u})
            dma.attach(n, &ps1_device);
        dma.attach_ps2_peers({&cdvd, &spu2, &sio2, &ee, &ee});
    }
    void start(u32 n, u32 m, u32 b, u32 c) {
        dma.write32(madr(n), m);
        dma.write32(bcr(n), b);
        dma.write32(chcr(n), c);
    }
};

TEST_F(iop_dmac_test, cdvd_sectors_arrive_in_whole_blocks_until_every_block_is_in) {
    dma.write32(dicr, 1u << (16 + 3));
    cdvd.ready = 2 * 2048 + 100;  // two sectors and a part
    testing::internal::CaptureStdout();
    start(3, 0x10000, 3u << 16 | 512, 0x41000200);
    EXPECT_EQ(cdvd.asked, std::vector<u32>{3 * 2048});
    EXPECT_EQ(dma.read32(madr(3)), 0x10000u + 2 * 2048);
    EXPECT_EQ(dma.read32(bcr(3)), 1u << 16 | 512);
    EXPECT_EQ(ram[0x10000 + 2 * 2048 - 1], 0x5a);
    ASSERT_FALSE(cpu.invalidated.empty());
    EXPECT_EQ(cpu.invalidated.back(), (std::pair<u32, u32>{0x10000, 0x10000 + 2 * 2048}));
    EXPECT_EQ(ps1_queue.head_record(), nullptr);  // waits for the drive
    cdvd.ready = 2048;
    dma.resume_channel(3);
    EXPECT_EQ(dma.read32(bcr(3)), 512u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("blks left = 0 (0 bytes)\n"), std::string::npos);
    ASSERT_NE(ps1_queue.head_record(), nullptr);
    run_to(50);
    EXPECT_EQ(dma.read32(chcr(3)) & ps1dmac::busy, 0u);
    EXPECT_EQ(cdvd.done_calls, 1);
    EXPECT_EQ(dma.dicr() & (1u << (24 + 3)), 1u << (24 + 3));
    EXPECT_TRUE(ps1_device.seen.empty());
}

TEST_F(iop_dmac_test, cdvd_transfers_it_cannot_make_end_without_data) {
    struct row {
        const char* what;
        u32 madr, bcr, chcr;
    };
    const row rows[] = {
        {"another channel control", 0x1000, 1u << 16 | 512, 0x41000201},
        {"no block size", 0x1000, 1u << 16, 0x41000200},
        {"an address outside memory", 0x00c00000, 1u << 16 | 512, 0x41000200},
        {"a block past the end of RAM", 0x1ffc00, 1u << 16 | 512, 0x41000200},
    };
    cdvd.ready = 0x10000;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        ps1_queue.clear();
        ps1_time = 0;
        cdvd.asked.clear();
        testing::internal::CaptureStdout();
        start(3, r.madr, r.bcr, r.chcr);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(cdvd.asked.empty());
        run_to(50);
        EXPECT_EQ(dma.read32(chcr(3)) & ps1dmac::busy, 0u);
    }
}

TEST_F(iop_dmac_test, spu2_cores_take_their_channels_and_may_finish_later) {
    for (u32 n : {4u, 7u}) {
        SCOPED_TRACE(n);
        ps1_queue.clear();
        ps1_time = 0;
        spu2.cores.clear();
        spu2.finish = false;
        start(n, 0x2000, 0x00100010, 0x01000201);
        EXPECT_EQ(spu2.cores, std::vector<s32>{n == 4 ? 0 : 1});
        EXPECT_EQ(dma.read32(madr(n)), 0x2100u);
        EXPECT_EQ(ps1_queue.head_record(), nullptr);
        spu2.finish = true;
        dma.resume_channel(n);
        ASSERT_NE(ps1_queue.head_record(), nullptr);
        EXPECT_EQ(ps1_queue.head_record()->time, 500u);
        run_to(500);
        EXPECT_EQ(dma.read32(chcr(n)) & ps1dmac::busy, 0u);
    }
    EXPECT_TRUE(ps1_device.seen.empty());
}

TEST_F(iop_dmac_test, sio2_hears_both_directions) {
    start(11, 0x3000, 0x00020004, 0x01000201);
    start(12, 0x4000, 0x00010008, 0x01000200);
    ASSERT_EQ(sio2.calls.size(), 2u);
    EXPECT_EQ(sio2.calls[0], (std::array<u32, 4>{0, 0x3000, 0x00020004, 0x01000201}));
    EXPECT_EQ(sio2.calls[1], (std::array<u32, 4>{1, 0x4000, 0x00010008, 0x01000200}));
    run_to(50);
    EXPECT_EQ(dma.read32(chcr(11)) & ps1dmac::busy, 0u);
    EXPECT_EQ(dma.read32(chcr(12)) & ps1dmac::busy, 0u);
}

TEST_F(iop_dmac_test, sif_chains_kick_the_ee_side_and_clear_its_busy_bits) {
    set_word(0x2000, 0x80003000);  // one tag: a block of 4 words, the end
    set_word(0x2004, 4);
    dma.write32(tadr(9), 0x2000);
    dma.write32(chcr(9), 0x01000000);
    dma.write32(chcr(10), 0x01000000);
    EXPECT_EQ(ee.kicked, (std::vector<s32>{5, 6}));
    u32 dest[8];
    EXPECT_EQ(dma.read_sif0_data(dest, 2), 2u);
    const u32 tag[8] = {0x80004000, 0, 0, 0};
    EXPECT_EQ(dma.write_sif1_data(tag, 1), 1u);
    EXPECT_EQ(ee.cleared, (std::vector<u32>{5, 6}));
}

TEST_F(iop_dmac_test, channels_of_absent_peers_log_and_end) {
    dma.attach_ps2_peers({});
    struct row {
        u32 channel;
        u64 after;
    };
    const row rows[] = {{3, 50}, {4, 500}, {7, 500}, {11, 50}, {12, 50}, {9, 0}, {10, 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.channel);
        ps1_queue.clear();
        ps1_time = 0;
        start(r.channel, 0x1000, 0x00010010, r.channel == 3 ? 0x41000200 : 0x01000201);
        if (r.after == 0) {
            EXPECT_EQ(ps1_queue.head_record(), nullptr);  // a SIF chain waits for the EE side
            continue;
        }
        run_to(r.after);
        EXPECT_EQ(dma.read32(chcr(r.channel)) & ps1dmac::busy, 0u);
    }
    EXPECT_TRUE(ps1_device.seen.empty());
}

}  // namespace
