#include "src/rcnt.h"

#include <gtest/gtest.h>

#include "src/intc.h"
#include "src/scheduler.h"
#include "support/fake_cpu.h"
#include "support/state_bytes.h"

namespace {

constexpr u32 count0 = 0x1f801100, mode0 = 0x1f801104, target0 = 0x1f801108;
constexpr u32 count1 = 0x1f801110, mode1 = 0x1f801114;
constexpr u32 count4 = 0x1f801480, mode4 = 0x1f801484, target4 = 0x1f801488;

struct rcnt_test : ::testing::Test, ps1_clock_fixture {
    ps1_intc intc;
    root_counters rc{false, intc};

    // Moves the clock to t and fires what is due, as between two slices.
    void run_to(u64 t) {
        ps1_time = t;
        run_due_events();
    }
    u32 queued() const {
        u32 n = 0;
        for (event_record* r = ps1_queue.head_record(); r; r = r->next)
            ++n;
        return n;
    }
};

TEST_F(rcnt_test, repeated_target_requests_continue_modulo_the_target) {
    rc.write32(target0, 100);
    rc.write32(mode0, 0x58);
    ASSERT_NE(rc.pending_event(), nullptr);
    EXPECT_EQ(rc.pending_event()->time, 100u);
    run_to(99);
    EXPECT_EQ(intc.i_stat, 0u);
    run_to(100);
    EXPECT_EQ(intc.i_stat, 1u << 4);
    EXPECT_EQ(rc.pending_event()->time, 200u);
    run_to(130);
    EXPECT_EQ(rc.read32(count0), 30u);
    intc.i_stat = 0;
    run_to(200);
    EXPECT_EQ(intc.i_stat, 1u << 4);
    EXPECT_EQ(queued(), 1u);
}

TEST_F(rcnt_test, writing_the_mode_restarts_the_count_from_that_moment) {
    rc.write32(target0, 1000);
    rc.write32(mode0, 0x58);
    run_to(300);
    rc.write32(mode0, 0x58);
    EXPECT_EQ(rc.read32(count0), 0u);
    run_to(350);
    EXPECT_EQ(rc.read32(count0), 50u);
    run_to(1299);
    EXPECT_EQ(intc.i_stat, 0u);
    run_to(1300);
    EXPECT_EQ(intc.i_stat, 1u << 4);
}

TEST_F(rcnt_test, a_one_shot_request_fires_once_until_the_mode_is_written) {
    rc.write32(target0, 100);
    rc.write32(mode0, 0x18);  // reset on target, request on target, one-shot
    run_to(100);
    EXPECT_EQ(intc.i_stat, 1u << 4);
    EXPECT_EQ(rc.read32(mode0) & 0x800, 0x800u);
    intc.i_stat = 0;
    run_to(200);
    EXPECT_EQ(intc.i_stat, 0u);
    EXPECT_EQ(rc.read32(mode0) & 0x800, 0x800u);  // reached again, no request
    rc.write32(mode0, 0x18);
    run_to(300);
    EXPECT_EQ(intc.i_stat, 1u << 4);
}

TEST_F(rcnt_test, the_wrap_bit_is_cleared_by_reading_the_mode) {
    rc.write32(mode0, 0);
    EXPECT_EQ(rc.pending_event(), nullptr);
    EXPECT_EQ(queued(), 0u);
    ps1_time = 0x10005;
    EXPECT_EQ(rc.read32(count0), 5u);
    EXPECT_EQ(rc.read32(mode0) & 0x1000, 0x1000u);
    EXPECT_EQ(rc.read32(mode0) & 0x1000, 0u);
}

TEST_F(rcnt_test, counter_1_counts_lines_of_the_60_hz_frame) {
    rc.write32(mode1, 0x100);
    // 33,868,800 / (262 x 60) = 2154.50 cycles a line.
    ps1_time = 21545;
    EXPECT_EQ(rc.read32(count1), 9u);
    ps1_time = 21546;
    EXPECT_EQ(rc.read32(count1), 10u);
    EXPECT_EQ(rc.lines(), 262u);
    rc.set_refresh(50);
    EXPECT_EQ(rc.lines(), 312u);
    EXPECT_FLOAT_EQ(rc.cycles_per_frame(), 33868800.0f / 50);
}

TEST_F(rcnt_test, halfword_and_byte_accesses_reach_the_counter) {
    rc.write16(target0, 0x1234);
    EXPECT_EQ(rc.read16(target0), 0x1234);
    EXPECT_EQ(rc.read8(target0), 0x34);
    EXPECT_EQ(rc.read8(target0 + 1), 0x12);
    // A byte store writes the whole register the bus carries.
    io_bus_data = 0x5678;
    rc.write8(target0, 0x78);
    EXPECT_EQ(rc.read16(target0), 0x5678);
    // The fourth block of the PS1 range names no counter.
    rc.write32(0x1f801130, 5);
    EXPECT_EQ(rc.read32(0x1f801130), 0u);
}

struct iop_rcnt_test : rcnt_test {
    root_counters iop{true, intc};
};

TEST_F(iop_rcnt_test, prescalers_and_no_16_bit_wrap) {
    struct row {
        u32 mode;
        u64 cycles;
        u32 reads;
    };
    const row rows[] = {
        {0x0000, 70000, 70000},
        {0x2000, 8 * 1000, 1000},
        {0x4000, 16 * 70000, 70000},
        {0x6000, 256 * 3, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        ps1_time = 0;
        iop.write32(mode4, r.mode);
        iop.write32(count4, 0);
        ps1_time = r.cycles;
        EXPECT_EQ(iop.read32(count4), r.reads);
    }
    EXPECT_EQ(iop.clock_hz(), 36864000u);
}

TEST_F(iop_rcnt_test, arithmetic_past_64_bits_is_exact) {
    iop.write32(mode4, 0x6000);  // 256 cycles a tick
    iop.write32(target4, 0xffffffff);
    EXPECT_EQ(iop.state_of(4).compare, 0xffffffffull * 256);
    iop.write32(count4, 0xf0000000);
    EXPECT_EQ(iop.state_of(4).count, 0xf0000000ull * 256);
    EXPECT_EQ(iop.read32(count4), 0xf0000000u);
    // An event at the target, 0x0fffffff ticks later.
    iop.write32(mode4, 0x6010);
    iop.write32(count4, 0xf0000000);
    ASSERT_NE(iop.pending_event(), nullptr);
    EXPECT_EQ(iop.pending_event()->time, ps1_time + 0x0fffffffull * 256);
}

// A count standing on its request point must not ask for an event at the
// same moment again, or the clock would never move on.
TEST_F(rcnt_test, a_count_written_past_16_bits_keeps_16_and_the_clock_moves_on) {
    rc.write32(mode0, 0x3ff);  // every request and sync bit, the dot clock
    rc.write32(count0, 0x10000);
    EXPECT_EQ(rc.read32(count0), 0u);
    rc.write32(target0, 0x12345);
    EXPECT_EQ(rc.read32(target0), 0x2345u);
    run_to(100000);
    ASSERT_NE(rc.pending_event(), nullptr);
    EXPECT_GT(rc.pending_event()->time, 100000u);
}

TEST_F(iop_rcnt_test, reaching_the_32_bit_mark_leaves_no_event_due_at_once) {
    iop.write32(mode4, 0x20);  // request on wrap
    iop.write32(count4, 0xffffffff);
    ASSERT_NE(iop.pending_event(), nullptr);
    EXPECT_EQ(iop.pending_event()->time, ps1_time + 1);
    run_to(ps1_time + 1);
    EXPECT_EQ(iop.pending_event(), nullptr);
}

// ---- state ----

TEST_F(rcnt_test, a_saved_event_reference_is_taken_back) {
    rc.write32(target0, 100);
    rc.write32(mode0, 0x58);
    run_to(40);
    std::vector<u8> queue_file;
    {
        memory_output_stream q;
        ASSERT_TRUE(save_ps1_events(q));
        queue_file.assign(q.data(), q.data() + q.length());
    }
    auto chunk = state_file([&](state_writer& w) { EXPECT_TRUE(rc.save_state(w)); });

    memory_input_stream qin(queue_file.data(), queue_file.size());
    ASSERT_TRUE(load_ps1_events(qin));
    EXPECT_EQ(rc.pending_event(), nullptr);
    ASSERT_TRUE(load_into(rc, chunk));
    EXPECT_EQ(rc.pending_event(), ps1_queue.head_record());
    EXPECT_EQ(queued(), 1u);
    run_to(100);
    EXPECT_EQ(intc.i_stat, 1u << 4);
}

TEST_F(rcnt_test, without_its_chunk_the_loaded_event_still_works) {
    rc.write32(target0, 100);
    rc.write32(mode0, 0x58);
    memory_output_stream q;
    ASSERT_TRUE(save_ps1_events(q));
    memory_input_stream qin(q.data(), q.length());
    ASSERT_TRUE(load_ps1_events(qin));
    EXPECT_EQ(rc.pending_event(), nullptr);
    run_to(100);
    EXPECT_EQ(intc.i_stat, 1u << 4);
    ASSERT_NE(rc.pending_event(), nullptr);
    EXPECT_EQ(rc.pending_event()->time, 200u);
    EXPECT_EQ(queued(), 1u);
}

// A 32-byte record of versions 1 to 3.
void old_record(chunk_builder& b, float phase, u32 mode, u32 target, u64 update) {
    b.f32_(phase).zeros(8).u32_(mode).u32_(target).zeros(4).u64_(update);
}

TEST_F(rcnt_test, older_versions_are_converted) {
    struct row {
        u8 version;
        std::vector<u8> (*fixture)();
        int counters;       // how many the version holds
        u32 pending;        // expected afterwards
    };
    // Every fixture gives counter 0 mode 0x10, target 50, phase 0.5 and
    // update time 7; counter 2 (where held) mode 0x200, target 9.
    static auto v0 = [] {
        chunk_builder b;
        b.u16_(0).u16_(0x10).u16_(50).u16_(0).f32_(0.5f);
        b.u16_(0).u16_(0).u16_(0).u16_(0).f32_(0);
        b.u16_(0).u16_(0x200).u16_(9).u16_(0).f32_(0);
        b.u16_(0).u16_(0).u16_(0).u16_(0).f32_(0);
        b.u64_(7).u32_(0xffffffff);
        return b.file(make_chunk_id('R', 'C', 'T', 0));
    };
    static auto v1 = [] {
        chunk_builder b;
        old_record(b, 0.5f, 0x10, 50, 7);
        old_record(b, 0, 0, 0, 7);
        old_record(b, 0, 0x200, 9, 7);
        old_record(b, 0, 0, 0, 7);
        return b.file(make_chunk_id('R', 'C', 'T', 1));
    };
    static auto v23 = [](u8 version) {
        chunk_builder b;
        old_record(b, 0.5f, 0x10, 50, 7);
        old_record(b, 0, 0, 0, 7);
        old_record(b, 0, 0x200, 9, 7);
        for (int i = 3; i < 7; ++i)
            old_record(b, 0, i == 5 ? 0x4000 : 0, i == 5 ? 77 : 0, 7);
        b.u32_(0xffffffff);
        if (version == 3)
            b.u32_(0x20);
        return b.file(make_chunk_id('R', 'C', 'T', version));
    };
    const row rows[] = {
        {0, +[] { return v0(); }, 4, 0},
        {1, +[] { return v1(); }, 4, 0},
        {2, +[] { return v23(2); }, 7, 0},
        {3, +[] { return v23(3); }, 7, 0x20},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(int(r.version));
        ps1_queue.clear();
        ps1_intc ic;
        root_counters dev(false, ic);
        dev.write32(0x1f801498, 1234);  // counter 5's target: held only by 7-counter versions
        ASSERT_TRUE(load_into(dev, r.fixture()));
        const auto& c0 = dev.state_of(0);
        EXPECT_EQ(c0.mode, 0x10u);
        EXPECT_EQ(c0.target, 50u);
        EXPECT_EQ(c0.last_update, 7u);
        EXPECT_EQ(c0.compare, 50u);
        EXPECT_EQ(c0.count, (0x80000000ull / 2) >> 4);
        EXPECT_EQ(dev.state_of(2).compare, 9u * 8);
        EXPECT_EQ(dev.state_of(5).target, r.counters == 7 ? 77u : 1234u);
        EXPECT_EQ(dev.pending_bits(), r.pending);
    }
}

TEST_F(rcnt_test, unknown_versions_and_short_chunks_are_refused) {
    rc.write32(target0, 100);
    auto v5 = chunk_builder().zeros(300).file(make_chunk_id('R', 'C', 'T', 5));
    EXPECT_FALSE(load_into(rc, v5));
    auto short4 = chunk_builder().zeros(100).file(root_counters::chunk_id);
    EXPECT_FALSE(load_into(rc, short4));
    EXPECT_EQ(rc.state_of(0).target, 100u);
    // A reference to an event that is not this device's.
    auto bad_ref = chunk_builder().zeros(224).u32_(3).u32_(0).file(root_counters::chunk_id);
    EXPECT_FALSE(load_into(rc, bad_ref));
    EXPECT_EQ(rc.state_of(0).target, 100u);
}

}  // namespace

namespace {

constexpr u32 count2 = 0x1f801120, mode2 = 0x1f801124, target2 = 0x1f801128;

// The mode read shows a target reached since the last look even when the
// count was not read in between; the next read has it clear.
TEST_F(rcnt_test, the_mode_read_shows_the_target_reached_as_of_now) {
    rc.write32(target2, 0x10);
    rc.write32(mode2, 0x08);  // reset on target, no request
    run_to(100);
    EXPECT_EQ(rc.read32(mode2), 0x0808u | (1u << 10));
    EXPECT_EQ(rc.read32(mode2), 0x0408u);
}

// Bit 10 (request line, low = requesting) reads high after a mode write;
// in toggle mode each request flips it, in pulse mode it reads high.
TEST_F(rcnt_test, the_request_bit_starts_high_and_flips_in_toggle_mode) {
    rc.write32(target0, 100);
    rc.write32(mode0, 0xd8);  // toggle, repeat, request on target, reset on target
    EXPECT_EQ(rc.read32(mode0) & 0x400, 0x400u);
    run_to(100);
    EXPECT_EQ(rc.read32(mode0) & 0x400, 0u);
    run_to(200);
    EXPECT_EQ(rc.read32(mode0) & 0x400, 0x400u);
    rc.write32(mode0, 0x58);  // pulse
    run_to(300);
    EXPECT_EQ(rc.read32(mode0) & 0x400, 0x400u);
    EXPECT_NE(intc.i_stat & (1u << 4), 0u);
}

// Counter 2 synchronised: modes 0 and 3 stop it, 1 and 2 let it run.
TEST_F(rcnt_test, counter_2_stops_only_in_sync_modes_0_and_3) {
    const struct {
        u32 mode;
        bool runs;
    } rows[] = {{0x0, true}, {0x1, false}, {0x3, true}, {0x5, true}, {0x7, false}};
    u64 t = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.mode);
        rc.write32(mode2, r.mode);
        t += 1000;
        run_to(t);
        EXPECT_EQ(rc.read32(count2), r.runs ? 1000u : 0u);
    }
}

// Counters 0 and 1 synchronised to reset at each blank (sync modes 1 and 2)
// count from the last horizontal or vertical blank.
TEST_F(rcnt_test, sync_modes_1_and_2_count_from_the_last_blank) {
    const u32 line = static_cast<u32>(rc.cycles_per_line());
    rc.write32(mode0, 0x3);
    run_to(5 * u64(line) + 10);
    EXPECT_LT(rc.read32(count0), line);
    rc.write32(mode0, 0x0);
    run_to(10 * u64(line));
    EXPECT_GT(rc.read32(count0), 4 * line);
}

// Counter 0 on the dot clock counts as many dots a line as the console for
// the GPU's horizontal resolution (status bits 16-18) and video standard.
TEST_F(rcnt_test, the_dot_clock_follows_the_horizontal_resolution) {
    const struct {
        u32 status;
        u32 dots;
    } rows[] = {
        {0u << 17, 341}, {1u << 17, 426}, {2u << 17, 682}, {3u << 17, 853}, {1u << 16, 487},
        {(0u << 17) | (1u << 20), 340}, {(3u << 17) | (1u << 20), 851},
    };
    u32 status = 0;
    rc.watch_video_status(&status);
    const u64 line = static_cast<u64>(rc.cycles_per_line());
    u64 t = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.status);
        status = r.status;
        rc.write32(mode0, 0x100);
        t += 10 * line;
        run_to(t);
        u32 dots = rc.read32(count0) / 10;
        EXPECT_GE(dots + 1, r.dots);
        EXPECT_LE(dots, r.dots + 1);
    }
    rc.watch_video_status(nullptr);
}

}  // namespace
