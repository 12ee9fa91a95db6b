/*
 * Checks the EE timers against an interrupt controller and the event queue, with the clock moved
 * by hand. A register write starts a timer, run_to moves the time and fires due events, and the
 * outcome shows in intc.stat, the mode flags and the count. Most expectations come in pairs, one
 * cycle before an event and on it, so they depend on the exact cycles per tick.
 */
#include "src/ps2/ps2_timer.h"

#include <gtest/gtest.h>

#include "platform/memory_stream.h"
#include "src/ps2/ps2_intc.h"
#include "src/scheduler.h"
#include "support/fake_cpu.h"
#include "support/log_capture.h"
#include "support/state_bytes.h"

namespace {

// The register blocks lie 0x800 apart: timer 2 counts at 0x10001000 and has its mode at
// 0x10001010.
constexpr u32 count_reg(int t) { return 0x10000000 + 0x800 * u32(t); }
constexpr u32 mode_reg(int t) { return count_reg(t) + 0x10; }
constexpr u32 comp_reg(int t) { return count_reg(t) + 0x20; }
constexpr u32 hold_reg(int t) { return count_reg(t) + 0x30; }

constexpr u32 enable = timer_device::mode_count_enable;
constexpr u32 cmp_irq = timer_device::mode_compare_irq;
constexpr u32 ovf_irq = timer_device::mode_overflow_irq;
constexpr u32 zret = timer_device::mode_zero_return;
constexpr u32 cmp_flag = timer_device::mode_compare_reached;
constexpr u32 ovf_flag = timer_device::mode_overflow_reached;

// intc is declared before timers and so is destroyed after them, which keeps the connected pointer
// valid for as long as the timers exist.
struct ps2_timer_test : ::testing::Test, ps2_clock_fixture {
    intc_device intc;
    timer_device timers;
    ps2_timer_test() { timers.connect(&intc); }

    // Moves the EE clock to t and fires what is due, as between two slices.
    void run_to(u64 t) {
        // The time must move first, since it decides which events are due.
        ps2_time = t;
        run_due_ps2_events();
    }
    // Walks the linked queue to show that a timer keeps one event and does not pile up stale ones.
    u32 queued() const {
        u32 n = 0;
        for (event_record* r = ps2_queue.head_record(); r; r = r->next)
            ++n;
        return n;
    }
};

TEST_F(ps2_timer_test, each_timer_reaches_its_compare_at_the_clock_it_selects) {
    struct row {
        int timer;
        u32 clock;
        u32 compare;
        u64 cycles;  // to the compare
    };
    // Clock selections 0 to 3 take 2, 32, 512 and 18760 cycles a tick, so compare 7 on clock 1 is
    // due after 7 * 32 = 224 cycles, and 10 on clock 3 after 187600.
    const row rows[] = {{0, 0, 100, 200}, {1, 1, 7, 224}, {2, 2, 3, 1536}, {3, 3, 10, 187600}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.timer);
        // The clock runs on from row to row, so times are counted from here.
        u64 start = ps2_time;
        timers.write32(comp_reg(r.timer), r.compare);
        timers.write32(mode_reg(r.timer), r.clock | enable | cmp_irq | zret);
        // One cycle short of the compare: no interrupt yet, and the count is still one below.
        run_to(start + r.cycles - 1);
        EXPECT_EQ(intc.stat, 0u);
        EXPECT_EQ(timers.read32(count_reg(r.timer)), r.compare - 1);
        run_to(start + r.cycles);
        EXPECT_EQ(intc.stat, 1u << (9 + r.timer));
        EXPECT_EQ(timers.read32(count_reg(r.timer)), 0u);  // zero return
        EXPECT_TRUE(timers.read32(mode_reg(r.timer)) & cmp_flag);
        timers.write32(mode_reg(r.timer), 0);  // stopped again
        // Writing ones clears the status; a bit left over would fail the next row's check for 0.
        intc.write32(intc_device::stat_address, ~0u);
    }
}

TEST_F(ps2_timer_test, a_repeating_compare_sets_its_flag_and_interrupts_again) {
    timers.write32(comp_reg(1), 4);
    timers.write32(mode_reg(1), enable | cmp_irq | zret);  // 8 cycles a period
    run_to(8);
    EXPECT_EQ(intc.stat, 1u << 10);
    // Only the controller is cleared. The timer's compare flag stays set, and the second meeting
    // must interrupt all the same.
    intc.write32(intc_device::stat_address, ~0u);
    run_to(16);
    EXPECT_EQ(intc.stat, 1u << 10);
    EXPECT_TRUE(timers.read32(mode_reg(1)) & cmp_flag);
    EXPECT_EQ(queued(), 1u);
    // Several periods between looks keep the phase.
    run_to(16 + 8 * 5 + 6);
    // The five whole periods return the count to 0 and the 6 cycles left over make 3 ticks of 2.
    EXPECT_EQ(timers.read32(count_reg(1)), 3u);
}

TEST_F(ps2_timer_test, a_compare_below_the_count_is_met_after_the_wrap) {
    // 16 ticks lead to the wrap and 8 more to the compare: 24 ticks of 2 cycles, due at 48.
    timers.write32(count_reg(3), 0xfff0);
    timers.write32(comp_reg(3), 8);
    timers.write32(mode_reg(3), enable | cmp_irq);
    run_to(47);
    EXPECT_EQ(intc.stat, 0u);
    run_to(48);
    EXPECT_EQ(intc.stat, 1u << 12);
    EXPECT_EQ(timers.read32(count_reg(3)), 8u);
    // Without zero return the next meeting is a whole turn later.
    ASSERT_NE(timers.pending_event(), nullptr);
    // A full turn is 0x10000 ticks of 2 cycles, which puts the event at 131120.
    EXPECT_EQ(timers.pending_event()->time, 48u + 2 * 0x10000);
}

// Both timers start 16 ticks, or 32 cycles, before the wrap and differ only in the overflow
// interrupt bit. Timer 2 still wraps to 0, but sets no flag and only leaves a log line.
TEST_F(ps2_timer_test, overflow_interrupts_only_when_enabled) {
    log_capture log;
    timers.write32(count_reg(0), 0xfff0);
    timers.write32(mode_reg(0), enable | ovf_irq);
    timers.write32(count_reg(2), 0xfff0);
    timers.write32(mode_reg(2), enable);
    run_to(31);
    EXPECT_EQ(intc.stat, 0u);
    run_to(32);
    EXPECT_EQ(intc.stat, 1u << 9);
    EXPECT_TRUE(timers.read32(mode_reg(0)) & ovf_flag);
    EXPECT_EQ(timers.read32(count_reg(2)), 0u);
    EXPECT_FALSE(timers.read32(mode_reg(2)) & ovf_flag);
    EXPECT_TRUE(log.has(log_timer, "ps2timer: timer2 overflow"));
}

TEST_F(ps2_timer_test, mode_flags_clear_by_writing_1_and_other_bits_take_the_value) {
    timers.write32(count_reg(0), 0xffff);
    timers.write32(comp_reg(0), 0x10);
    timers.write32(mode_reg(0), enable | cmp_irq | ovf_irq);
    // The overflow comes after one tick of 2 cycles and the compare 0x10 ticks, or 0x20 cycles,
    // later, so both flags are up.
    run_to(2 + 0x20);
    ASSERT_EQ(timers.read32(mode_reg(0)) & (cmp_flag | ovf_flag), cmp_flag | ovf_flag);
    timers.write32(mode_reg(0), 0x3c | enable);  // 0 in both flags keeps them
    EXPECT_EQ(timers.read32(mode_reg(0)), 0x3c | enable | cmp_flag | ovf_flag);
    // Clears the overflow flag alone. The other writable bits take the 0 written, so the enable
    // goes too, and just the compare flag remains.
    timers.write32(mode_reg(0), ovf_flag);
    EXPECT_EQ(timers.read32(mode_reg(0)), cmp_flag);
    timers.write32(mode_reg(0), cmp_flag);
    EXPECT_EQ(timers.read32(mode_reg(0)), 0u);
}

TEST_F(ps2_timer_test, reads_count_ticks_with_their_fractions) {
    timers.write32(mode_reg(3), 1 | enable);  // 32 cycles a tick
    timers.write32(hold_reg(3), 0x12345678);
    run_to(100);
    EXPECT_EQ(timers.read32(count_reg(3)), 3u);
    // 100 cycles are 3 ticks and 4 cycles over. Reading must keep those 4: with the next 28 they
    // complete the fourth tick at 128, which would come late if a read dropped them.
    EXPECT_EQ(timers.read32(count_reg(3)), 3u);
    run_to(128);
    EXPECT_EQ(timers.read16(count_reg(3)), 4u);
    EXPECT_EQ(timers.read32(hold_reg(3)), 0x12345678u);
    timers.write32(count_reg(3), 0x10005);  // 16 bits kept, fraction dropped
    run_to(128 + 31);
    EXPECT_EQ(timers.read32(count_reg(3)), 5u);
}

TEST_F(ps2_timer_test, a_timer_enabled_late_counts_from_its_enabling) {
    // The idle time before enabling must not count. With compare 50 at 2 cycles a tick, the
    // interrupt is due 100 cycles after the mode write.
    run_to(1000000);
    timers.write32(comp_reg(0), 50);
    timers.write32(mode_reg(0), enable | cmp_irq);
    EXPECT_EQ(timers.read32(count_reg(0)), 0u);
    run_to(1000000 + 99);
    EXPECT_EQ(intc.stat, 0u);
    run_to(1000000 + 100);
    EXPECT_EQ(intc.stat, 1u << 9);
}

// Of the narrow and wide accesses, a 16-bit read of the count is not among those checked for 0,
// because it does return the count.
TEST_F(ps2_timer_test, unsupported_widths_change_nothing) {
    timers.write8(count_reg(0), 5);
    timers.write16(count_reg(0), 5);
    timers.write64(count_reg(0), 5);
    EXPECT_EQ(timers.read32(count_reg(0)), 0u);
    EXPECT_EQ(timers.read8(count_reg(0)), 0u);
    EXPECT_EQ(timers.read64(count_reg(0)), 0u);
}

TEST_F(ps2_timer_test, a_saved_event_reference_is_taken_back) {
    timers.write32(comp_reg(2), 100);
    timers.write32(mode_reg(2), enable | cmp_irq);
    // An odd time on purpose: 51 cycles are 25 ticks with 1 cycle over, so the saved fraction is
    // not zero.
    run_to(51);
    memory_output_stream q;
    ASSERT_TRUE(save_ps2_events(q));
    auto chunk = state_file([&](state_writer& w) { EXPECT_TRUE(timers.save_state(w)); });
    // Moves the live timer away from the saved state, still short of the compare at 200, so the
    // load has something to undo.
    run_to(150);
    intc.write32(intc_device::stat_address, ~0u);

    memory_input_stream qin(q.data(), q.length());
    // The queue is restored before the timers, because the timer chunk holds a reference that must
    // find its event there.
    ASSERT_TRUE(load_ps2_events(qin));
    ASSERT_TRUE(load_into(timers, chunk));
    EXPECT_EQ(ps2_time, 51u);
    // The timer must hold the very record in the queue, not a second one, or the interrupt could
    // come twice or not be cancelled.
    EXPECT_EQ(timers.pending_event(), ps2_queue.head_record());
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(timers.read32(count_reg(2)), 25u);
    EXPECT_EQ(timers.state_of(2).remainder, 1u);
    run_to(199);
    EXPECT_EQ(intc.stat, 0u);
    run_to(200);
    EXPECT_EQ(intc.stat, 1u << 11);
}

TEST_F(ps2_timer_test, chunks_out_of_range_are_refused_and_change_nothing) {
    // A chunk body: four timers of six words, the update time, an event
    // reference (none) and the pending bits; `patch` spoils one word.
    auto body = [](u32 word, u32 value) {
        // Word n belongs to timer n / 6. The valid body gives each timer clock 1 and its matching
        // divisor 32, with count, compare and fraction 0. Word 99 lies past the 24 and selects the
        // pending bits, and ~0u matches no word, leaving the body as it is.
        chunk_builder b;
        for (u32 n = 0; n < 24; ++n) {
            u32 timer_word = n % 6;
            u32 v = timer_word == 1 ? (enable | 1) : timer_word == 5 ? 32 : 0;
            b.u32_(n == word ? value : v);
        }
        b.u64_(0).u32_(0xffffffff).u32_(word == 99 ? value : 0);
        return b;
    };
    // The unspoiled body has to load first; this shows that the rows below are refused for their
    // one changed word and not for the layout.
    ASSERT_TRUE(load_into(timers, body(~0u, 0).file(timer_device::chunk_id)));
    EXPECT_EQ(timers.state_of(3).divisor, 32u);
    timer_device other;
    struct row {
        const char* what;
        u32 word, value;
    };
    // 6 * 3 + 4 is the fraction of timer 3, where 32 is one too many for a divisor of 32. Pending
    // value 0x10 is bit 4, while the timers use bits 0 to 3.
    const row rows[] = {
        {"count past 16 bits", 6 * 1 + 0, 0x10000},
        {"compare past 16 bits", 6 * 2 + 2, 0x10000},
        {"divisor not of its clock", 6 * 0 + 5, 33},
        {"fraction not below the divisor", 6 * 3 + 4, 32},
        {"pending bits of no timer", 99, 0x10},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_NE(refused_load(other, body(r.word, r.value).file(timer_device::chunk_id))
                      .find("ps2timer: state chunk refused"),
                  std::string::npos);
        // A valid body would have stored 32, so 0 shows that nothing was taken over before the
        // refusal, even when the bad word comes late.
        EXPECT_EQ(other.state_of(0).divisor, 0u);
    }
    // A good body under another chunk id is not accepted, nor is the right id with a single word.
    EXPECT_FALSE(load_into(other, body(~0u, 0).file(make_chunk_id('T', 'M', 'R', 2))));
    refused_load(other, chunk_builder().u32_(1).file(timer_device::chunk_id));
    EXPECT_EQ(other.state_of(0).mode, 0u);
}

}  // namespace
