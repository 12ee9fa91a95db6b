/*
 * Drives the event queues through their global functions and a fake processor, and checks when
 * events fire, in what order, and what survives a save and load. Tests post records through
 * event_sink, then either set ps1_time by hand and call run_due_events, or let run_r3000 cut a
 * budget into slices and fire events between them. Clocks, queues and r3000_carry are globals, so
 * tests with several rows reset them at the top of each row. The last group loads queue files,
 * some built byte by byte, and references that name a record by its saved position.
 */
#include "src/scheduler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/memory_stream.h"
#include "support/fake_cpu.h"

namespace {

// A device that records the codes of the events it receives.
struct event_sink : hw_device {
    u32 chunk_id;
    std::vector<u32> fired;
    std::vector<u64> fired_at;
    event_record* held = nullptr;  // a pending event it keeps a pointer to
    int forgotten = 0;

    explicit event_sink(u32 id_) : chunk_id(id_) {}
    u8 read8(u32) override { return 0; }
    void write8(u32, u8) override {}
    bool save_state(state_writer&) override { return false; }
    bool load_state(u32, state_reader&) override { return false; }
    state_chunk_id id() override { return chunk_id; }
    void on_event(event_record& e) override {
        fired.push_back(e.code);
        fired_at.push_back(ps1_time);
        // A fired event is no longer pending, so held is let go here; otherwise it would point at
        // a record the queue has finished with.
        if (&e == held)
            held = nullptr;
    }
    void forget_events() override {
        held = nullptr;
        ++forgotten;
    }

    // Fills in the record before add_event, which sorts by time and may change it: with the clock
    // at 500, a request for 499 comes back holding 600. Tests therefore read the time from the
    // returned record.
    event_record* post(u64 time, u32 code) {
        event_record* r = alloc_event();
        r->target = this;
        r->time = time;
        r->code = code;
        add_event(r);
        return r;
    }
};

std::vector<u64> queue_times(const event_queue& q) {
    std::vector<u64> t;
    for (event_record* r = q.head_record(); r; r = r->next)
        t.push_back(r->time);
    return t;
}

struct scheduler_test : ::testing::Test, ps1_clock_fixture {
    event_sink sink{make_chunk_id('T', 'S', 'T', 1)};
};

TEST_F(scheduler_test, equal_times_fire_in_the_order_added) {
    sink.post(100, 1);
    sink.post(100, 2);
    sink.post(50, 0);
    sink.post(100, 3);
    ps1_time = 100;
    run_due_events();
    EXPECT_EQ(sink.fired, (std::vector<u32>{0, 1, 2, 3}));
    EXPECT_EQ(ps1_queue.head_record(), nullptr);
}

TEST_F(scheduler_test, windows_keep_events_apart) {
    ps1_queue.set_windows(4308, 4308);
    sink.post(1000, 1);
    sink.post(3000, 3);
    EXPECT_EQ(queue_times(ps1_queue), (std::vector<u64>{1000, 5308}));
    ps1_queue.clear();
    // Built without the window on the second insert, as in the worked example.
    ps1_queue.set_windows(0, 0);
    sink.post(1000, 1);
    sink.post(3000, 3);
    ps1_queue.set_windows(4308, 4308);
    // 2000 is too close to 1000 and moves to 1000 + 4308 = 5308; the event already at 3000 is then
    // pushed on to 5308 + 4308 = 9616.
    sink.post(2000, 2);
    EXPECT_EQ(queue_times(ps1_queue), (std::vector<u64>{1000, 5308, 9616}));
}

TEST_F(scheduler_test, an_event_in_the_past_moves_to_now_plus_100) {
    ps1_time = 500;
    testing::internal::CaptureStdout();
    event_record* at_now = sink.post(500, 1);
    std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_EQ(at_now->time, 500u);
    EXPECT_EQ(quiet, "");

    testing::internal::CaptureStdout();
    event_record* late = sink.post(499, 2);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(late->time, 600u);
    EXPECT_EQ(said, "tried to add event in past..\n");
}

TEST_F(scheduler_test, a_deadline_cut_stops_the_slice_without_moving_the_clock) {
    bool posted = false;
    u64 before = 0, after = 0;
    // Runs inside a slice planned for the full 1000 cycles, so the event at before + 50 has to
    // shorten a slice already under way. Equal readings around the post show that the cut neither
    // loses nor gains time.
    cpu.each_step = [&] {
        if (posted || get_system_time() < 100)
            return;
        posted = true;
        before = get_system_time();
        sink.post(before + 50, 7);
        after = get_system_time();
    };
    run_r3000(1000);
    ASSERT_TRUE(posted);
    EXPECT_EQ(before, after);
    ASSERT_EQ(sink.fired.size(), 1u);
    // The slice ended at the event (within one step) and the event fired
    // before the next one began.
    ASSERT_GE(cpu.slices.size(), 2u);
    EXPECT_LE(sink.fired_at[0], before + 50 + 2);
    EXPECT_GE(sink.fired_at[0], before + 50);
    // The carry can be negative after an overshoot; the cast wraps and the unsigned sum still
    // comes out right: time 1002 with carry -2 gives 1000.
    EXPECT_EQ(ps1_time + u64(r3000_carry), 1000u);
}

// Each row gives a budget, the distance to the next event and the slices expected first. An event
// 5 cycles away still gets a slice of 16, one 400 away a slice of 400, and a budget of 15 is too
// small to run and is carried over whole.
TEST_F(scheduler_test, slice_lengths) {
    struct row {
        s32 budget;
        s64 head_in;  // cycles until the queued event, -1 for none
        std::vector<s32> first_slices;
        s32 carry_if_idle;
    };
    const row rows[] = {
        {1000, -1, {1000}, -1},
        {1000, 5, {16}, -1},
        {1000, 400, {400}, -1},
        {15, -1, {}, 15},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.budget);
        ps1_queue.clear();
        ps1_time = 0;
        r3000_carry = 0;
        cpu.slices.clear();
        if (r.head_in >= 0)
            sink.post(u64(r.head_in), 0);
        run_r3000(r.budget);
        std::vector<s32> first(cpu.slices.begin(),
                               cpu.slices.begin() + std::min(cpu.slices.size(), r.first_slices.size()));
        EXPECT_EQ(first, r.first_slices);
        if (r.carry_if_idle >= 0) {
            EXPECT_TRUE(cpu.slices.empty());
            EXPECT_EQ(r3000_carry, r.carry_if_idle);
        } else {
            EXPECT_GE(r3000_carry, -2);
            EXPECT_LE(r3000_carry, 15);
        }
    }
}

TEST_F(scheduler_test, a_processor_that_cannot_progress_gives_up_the_frame) {
    struct stuck : fake_cpu {
        bool execute(s32 cycles) override {
            // Returning false reports no progress. run_r3000 asks twice, then drops the remaining
            // budget: the carry is 0 and the clock stays put, so the lost cycles are not made up
            // later.
            slices.push_back(cycles);
            return false;
        }
    } halted;
    ps1_cpu = &halted;
    run_r3000(1000);
    EXPECT_EQ(halted.slices.size(), 2u);
    EXPECT_EQ(r3000_carry, 0);
    EXPECT_EQ(ps1_time, 0u);
    ps1_cpu = &cpu;
}

// A handler that posts itself again at once, at the time it fired: the
// queue stops after its bound with a message and the frame ends instead of
// hanging. The two ways there: a processor clock far behind the queue's
// (damaged slice counters) and a handler that posts at exactly now.
TEST_F(scheduler_test, an_event_that_keeps_falling_due_at_once_ends_the_frame) {
    struct again : event_sink {
        using event_sink::event_sink;
        u64 offset = 0;
        void on_event(event_record& e) override {
            event_sink::on_event(e);
            // With offset 0 the time equals now, which does not count as past, so the move to now
            // + 100 does not apply and the event is due again at once.
            post(get_system_time() + offset, e.code);
        }
    } dev{make_chunk_id('A', 'G', 'N', 0)};
    struct row {
        const char* name;
        s32 left;  // the processor's budget_left outside a slice
        u64 offset;
    };
    const row rows[] = {
        {"clock far behind the queue", 0x2c0000, 100},
        {"posted at now", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ps1_queue.clear();
        dev.fired.clear();
        ps1_time = 1000;
        r3000_carry = 0;
        cpu.left = r.left;
        dev.offset = r.offset;
        dev.post(1000, 5);
        testing::internal::CaptureStdout();
        run_r3000(10000);
        std::string said = testing::internal::GetCapturedStdout();
        cpu.left = 0;
        // The handler runs exactly repeat_limit times; then the carry is zero with the clock still
        // at 1000, so none of the 10000 cycles is owed to the next frame.
        EXPECT_EQ(dev.fired.size(), event_queue::repeat_limit);
        EXPECT_NE(said.find("fell due 65536 times at cycle 1000; the frame stops"), std::string::npos);
        EXPECT_EQ(ps1_time, 1000u);
        EXPECT_EQ(r3000_carry, 0);
    }
    ps1_queue.clear();
}

TEST_F(scheduler_test, move_and_remove_keep_the_queue_sorted) {
    event_record* a = sink.post(100, 1);
    event_record* b = sink.post(200, 2);
    reschedule_event(a, 300);
    EXPECT_EQ(queue_times(ps1_queue), (std::vector<u64>{200, 300}));
    // Unlinks the record but does not release it: the caller can still read it and has to pass it
    // to free_event.
    remove_event(b);
    EXPECT_EQ(b->queue, nullptr);
    free_event(b);
    EXPECT_EQ(ps1_queue.index_of(a), 0);
    EXPECT_EQ(ps1_queue.at(1), nullptr);
}

TEST_F(scheduler_test, a_handler_posting_a_due_event_sees_it_fire_in_the_same_pass) {
    struct chain : event_sink {
        using event_sink::event_sink;
        void on_event(event_record& e) override {
            event_sink::on_event(e);
            // Posts until three codes are recorded. The first event is set for 10 but fires at
            // clock 100, so its successors get time 100 and are already due within the running
            // pass.
            if (fired.size() < 3)
                post(get_system_time(), e.code + 1);
        }
    } dev{make_chunk_id('R', 'Q', 'E', 0)};
    dev.post(10, 0);
    ps1_time = 100;
    run_due_events();
    EXPECT_EQ(dev.fired, (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(ps1_queue.head_record(), nullptr);
}

TEST_F(scheduler_test, a_destroyed_device_leaves_no_events_behind) {
    auto gone = std::make_unique<event_sink>(make_chunk_id('G', 'O', 'N', 0));
    // These events lie on both sides of the one at 20, so the cleanup has to take head and tail
    // and keep the middle linked. event_sink declares no destructor; its base does this.
    gone->post(10, 1);
    sink.post(20, 2);
    gone->post(30, 3);
    gone.reset();
    EXPECT_EQ(queue_times(ps1_queue), (std::vector<u64>{20}));
}

TEST_F(scheduler_test, the_ps2_queue_keeps_its_own_clock_and_references) {
    ps2_queue.clear();
    ps2_time = 500;
    ps1_time = 0;
    event_record* r = alloc_event();
    r->target = &sink;
    r->time = 499;
    testing::internal::CaptureStdout();
    add_ps2_event(r);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ps2] tried to add event in past..\n");
    EXPECT_EQ(r->time, 600u);
    EXPECT_EQ(ps1_queue.head_record(), nullptr);

    memory_output_stream out;
    ASSERT_TRUE(save_event_ref(r, out));
    u32 value;
    std::memcpy(&value, out.data(), 4);
    // The top bit marks the ps2 queue and the rest is the position, here 0; without that bit the
    // same number would mean the first ps1 record.
    EXPECT_EQ(value, 0x80000000u);

    run_due_events();
    EXPECT_TRUE(sink.fired.empty());
    ps2_time = 600;
    run_due_ps2_events();
    EXPECT_EQ(sink.fired, (std::vector<u32>{0}));
    ps2_time = 0;
}

// The fifth block exceeds the first chunk of 4, so a second is added. That chunk still has three
// unused blocks, yet the freed block must be handed out first.
TEST(block_pool_test, grows_by_one_chunk_when_empty_and_reuses_freed_blocks) {
    block_pool pool(32, 4);
    std::vector<void*> blocks;
    for (int i = 0; i < 5; ++i)
        blocks.push_back(pool.alloc());
    EXPECT_EQ(pool.chunk_count(), 2u);
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(blocks[i], blocks[j]);
    pool.free(blocks[2]);
    EXPECT_EQ(pool.alloc(), blocks[2]);
}

// ---- saved queues and references ----

struct queue_file_test : scheduler_test {
    event_sink other{make_chunk_id('O', 'T', 'H', 2)};

    static void put32(std::vector<u8>& v, u32 x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(u8(x >> (8 * i)));
    }
    // One record is 80 bytes: id, code, the time as low then high word, and 64 payload bytes, with
    // numbers stored low byte first. It has to match what load_ps1_events reads.
    static void put_record(std::vector<u8>& v, u32 id, u32 code, u64 time, u8 fill) {
        put32(v, id);
        put32(v, code);
        put32(v, u32(time));
        put32(v, u32(time >> 32));
        for (int i = 0; i < 64; ++i)
            v.push_back(fill);
    }
};

TEST_F(queue_file_test, round_trip_keeps_times_codes_payloads_and_references) {
    ps1_time = 0x123456789ull;
    event_record* a = sink.post(0x123456800ull, 5);
    std::memset(a->payload, 0xab, 64);
    sink.held = a;
    other.post(0x123456900ull, 6);

    memory_output_stream out;
    ASSERT_TRUE(save_ps1_events(out));
    ASSERT_TRUE(save_event_ref(a, out));
    ASSERT_TRUE(save_event_ref(nullptr, out));
    // 8 bytes of clock, two records of 80, a 4-byte zero id that ends the list, and two references
    // of 4 each.
    EXPECT_EQ(out.length(), 8u + 2 * 80 + 4 + 8);

    ps1_time = 0;
    memory_input_stream in(out.data(), out.length());
    ASSERT_TRUE(load_ps1_events(in));
    EXPECT_EQ(ps1_time, 0x123456789ull);
    EXPECT_EQ(sink.held, nullptr);  // dropped before the records were freed
    EXPECT_GE(sink.forgotten, 1);
    ASSERT_EQ(queue_times(ps1_queue), (std::vector<u64>{0x123456800ull, 0x123456900ull}));
    event_record* h = ps1_queue.head_record();
    EXPECT_EQ(h->target, &sink);
    EXPECT_EQ(h->code, 5u);
    EXPECT_EQ(h->payload[63], 0xab);

    event_record* ref = nullptr;
    ASSERT_TRUE(load_event_ref(in, &sink, &ref));
    EXPECT_EQ(ref, h);
    ASSERT_TRUE(load_event_ref(in, &sink, &ref));
    EXPECT_EQ(ref, nullptr);
}

TEST_F(queue_file_test, unknown_targets_are_dropped_and_the_rest_sorted) {
    std::vector<u8> file;
    put32(file, 1000);
    put32(file, 0);
    put_record(file, sink.id(), 1, 900, 1);
    put_record(file, make_chunk_id('X', 'X', 'X', 9), 2, 10, 2);
    put_record(file, other.id(), 3, 300, 3);
    put_record(file, sink.id(), 4, 900, 4);
    put32(file, 0);
    memory_input_stream in(file.data(), file.size());
    ASSERT_TRUE(load_ps1_events(in));
    // The file order is 900, 10, 300, 900. The record with the unknown id goes, and the two at 900
    // keep their file order, codes 1 then 4.
    EXPECT_EQ(queue_times(ps1_queue), (std::vector<u64>{300, 900, 900}));
    std::vector<u32> codes;
    for (event_record* r = ps1_queue.head_record(); r; r = r->next)
        codes.push_back(r->code);
    EXPECT_EQ(codes, (std::vector<u32>{3, 1, 4}));

    // References name saved positions: 3 is the second sink record, 1 the
    // dropped one, 2 someone else's, 9 beyond the file.
    struct ref_row {
        u32 value;
        bool accepted;
        u32 code;
    };
    // Position 3 resolves to code 4 although that record is now third in the live queue, because
    // the dropped one still counts. 0x80000000 names the first record of the ps2 queue, so it is
    // refused too.
    const ref_row refs[] = {{3, true, 4}, {0, true, 1}, {1, false, 0}, {2, false, 0},
                            {9, false, 0}, {0x80000000u, false, 0}};
    for (const ref_row& r : refs) {
        SCOPED_TRACE(r.value);
        u8 raw[4] = {u8(r.value), u8(r.value >> 8), u8(r.value >> 16), u8(r.value >> 24)};
        memory_input_stream ref_in(raw, 4);
        event_record* got = nullptr;
        EXPECT_EQ(load_event_ref(ref_in, &sink, &got), r.accepted);
        if (r.accepted) {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got->code, r.code);
        }
    }
}

TEST_F(queue_file_test, a_truncated_queue_changes_nothing) {
    event_record* a = sink.post(50, 1);
    sink.held = a;
    std::vector<u8> file;
    put32(file, 7);
    put32(file, 0);
    put_record(file, sink.id(), 1, 900, 1);
    file.erase(file.end() - 10, file.end());
    memory_input_stream in(file.data(), file.size());
    EXPECT_FALSE(load_ps1_events(in));
    EXPECT_EQ(ps1_time, 0u);
    // held is still set, so forget_events was not called: a load must find the file complete
    // before it touches the clock or the live queue.
    EXPECT_EQ(sink.held, a);
    EXPECT_EQ(ps1_queue.head_record(), a);
}

}  // namespace
