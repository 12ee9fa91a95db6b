// The frame pacer on a fake clock: late-frame hysteresis, skip decisions,
// resynchronisation, fast forward and display-rate matching; and the
// pause rule with its per-source mask.
#include <gtest/gtest.h>

#include "src/frame.h"
#include "src/scan_codes.h"
#include "support/machine_fixture.h"

namespace {

// One tick per microsecond; every reading moves time on by a tick, so
// that the pacer's spin ends.
struct fake_clock : pacing_clock {
    u64 t = 1000000;
    u32 sleeps = 0;
    u64 now() override { return t++; }
    u64 frequency() override { return 1000000; }
    void sleep_until(u64 deadline) override {
        ++sleeps;
        if (deadline > t) t = deadline;
        woke = t;
    }
    u64 woke = 0;
};

struct pacing : ::testing::Test {
    frame_pacer p;
    fake_clock clock;
    pacing_inputs in;
    static constexpr u64 period = 1000000 * 256 / (60 * 256);  // 16666 ticks

    pacing() {
        in.frame_skip = true;
        in.windowed_sync = false;  // no vsync unless a test asks
        p.pace(clock, in);         // the first frame sets the deadline
    }
    // Host work of `work` ticks, then the pacing of the next frame.
    bool frame(u64 work) {
        clock.t += work;
        return p.pace(clock, in);
    }
};

TEST_F(pacing, seventeen_late_frames_engage_skipping) {
    for (int i = 0; i < 17; ++i)
        frame(2 * period);
    EXPECT_EQ(p.skipscore, 17u);
    EXPECT_FALSE(p.skipping);
    frame(2 * period);
    EXPECT_TRUE(p.skipping);
    EXPECT_EQ(p.late_run, 1u);
}

TEST_F(pacing, skipping_skips_late_frames_and_resynchronises_after_nine) {
    p.skipscore = 20;
    p.next_deadline = clock.t + period;
    // Late by less than an eighth of a period, first of its run: drawn.
    EXPECT_FALSE(frame(period + period / 16));
    EXPECT_TRUE(p.skipping);
    EXPECT_EQ(p.late_run, 1u);
    // Every later frame of the run is skipped, however little late.
    EXPECT_TRUE(frame(period + 2));
    for (int i = 3; i <= 8; ++i)
        EXPECT_TRUE(frame(period + 2)) << i;
    EXPECT_EQ(p.late_run, 8u);
    // The ninth late frame jumps the deadline to now.
    u64 before = clock.t + period + 2;
    EXPECT_TRUE(frame(period + 2));
    EXPECT_EQ(p.late_run, 0u);
    EXPECT_GE(p.next_deadline, before + period);
    EXPECT_LE(p.next_deadline, before + period + 4);
}

TEST_F(pacing, a_late_frame_far_behind_is_skipped_even_first) {
    p.skipscore = 20;
    p.next_deadline = clock.t + period;
    EXPECT_TRUE(frame(period + period / 4));
}

TEST_F(pacing, skipping_stops_below_eight) {
    p.skipscore = 10;
    p.skipping = true;
    p.next_deadline = clock.t + period;
    frame(0);  // on time: 9
    frame(0);  // 8
    frame(0);  // 7
    EXPECT_TRUE(p.skipping);
    EXPECT_EQ(p.skipscore, 7u);
    frame(0);
    EXPECT_FALSE(p.skipping);
    EXPECT_EQ(p.skipscore, 6u);
}

TEST_F(pacing, without_frame_skip_nothing_is_skipped) {
    in.frame_skip = false;
    p.skipscore = 20;
    p.next_deadline = clock.t;
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(frame(2 * period));
    EXPECT_TRUE(p.skipping);  // the hysteresis still runs
}

TEST_F(pacing, on_time_frames_sleep_then_spin_to_the_deadline) {
    in.sleep_when_idle = true;
    u64 deadline = p.next_deadline;
    frame(1000);
    EXPECT_EQ(clock.sleeps, 1u);
    EXPECT_GE(clock.t, deadline);
    EXPECT_LE(clock.t, deadline + 10);
    EXPECT_GT(p.idle_ticks, 0u);
    // Only a short stretch before the deadline is spun through (one tick
    // per reading of this clock), not up to a millisecond.
    EXPECT_GE(clock.woke + 250, deadline);

    in.sleep_when_idle = false;
    deadline = p.next_deadline;
    frame(1000);
    EXPECT_EQ(clock.sleeps, 1u);
    EXPECT_GE(clock.t, deadline);
}

TEST_F(pacing, a_deadline_run_far_ahead_is_never_waited_for) {
    // Frames paced by a display that did not really wait leave the
    // deadline far ahead of the clock; the next frame that sleeps must not
    // sleep until then.
    in.sleep_when_idle = true;
    p.next_deadline = clock.t + 1000 * 1000000ull;  // a thousand seconds ahead
    u64 start = clock.t;
    frame(1000);
    EXPECT_LT(clock.t - start, 3 * period);
    EXPECT_LE(p.next_deadline, clock.t + 2 * period);
}

TEST_F(pacing, fast_forward_neither_waits_nor_syncs) {
    in.fast_forward = true;
    in.windowed_sync = true;
    u64 start = clock.t;
    for (int i = 0; i < 10; ++i)
        frame(100);
    EXPECT_LT(clock.t - start, 10 * 200u);
    EXPECT_FALSE(p.vsync);
}

// While fast forward runs frames far faster than the display refreshes,
// pictures go out at the display's rate; with pacing on, every one does.
TEST_F(pacing, fast_forward_presents_at_most_at_the_display_rate) {
    struct rate_case {
        bool fast_forward;
        float display_rate;
        u64 work;  // host ticks per emulated frame
        u32 low, high;  // pictures over one second
    };
    const rate_case cases[] = {
        {true, 60, 2000, 59, 61},     // 500 frames a second onto a 60 Hz display
        {true, 144, 1000, 143, 145},  // a faster display shows more of them
        {true, 0, 2000, 59, 61},      // an unknown rate counts as 60 Hz
        {true, 60, 40000, 24, 26},    // frames slower than the display: all shown
        {false, 60, 2000, 59, 61},    // paced: one frame, one picture, 60 a second
    };
    for (const rate_case& c : cases) {
        frame_pacer fresh;
        p = fresh;
        in.fast_forward = c.fast_forward;
        in.display_rate = c.display_rate;
        u64 end = clock.t + 1000000;
        u32 frames = 0, shown = 0;
        while (clock.t < end) {
            frame(c.work);
            ++frames;
            shown += p.present_this;
        }
        SCOPED_TRACE(testing::Message() << c.fast_forward << " " << c.display_rate << " " << c.work);
        EXPECT_GE(shown, c.low);
        EXPECT_LE(shown, c.high);
        if (!c.fast_forward) {
            EXPECT_EQ(shown, frames);
        }
    }
}

TEST_F(pacing, a_120hz_display_paces_a_60hz_game_at_half_rate) {
    in.windowed_sync = true;
    in.display_rate = 120;
    in.fullscreen_interval = 2;
    const u64 display_frame = 16683;  // 59.94 Hz
    for (int i = 0; i < 70 && !p.vsync_matched; ++i)
        frame(display_frame);
    EXPECT_TRUE(p.vsync_matched);
    EXPECT_EQ(p.present_interval, 2);
    EXPECT_NEAR(p.frame_rate, 59.94f, 0.01f);
    // Matched: the display paces, the pacer adds no wait of its own.
    u64 start = clock.t;
    frame(display_frame);
    EXPECT_LT(clock.t - start, display_frame + 100);
    EXPECT_TRUE(p.vsync_matched);
}

// A display asked for vsync whose swap may or may not wait for the next
// vertical blank (every 16683 ticks, 59.94 Hz): the game runs at its own
// rate either way, and a swap that stops waiting hands pacing back to the
// clock at once.
TEST_F(pacing, the_swap_paces_only_while_it_is_seen_to_wait) {
    in.windowed_sync = true;
    in.sleep_when_idle = true;
    const u64 blank = 16683;
    auto frame_with_swap = [&](bool waits) {
        clock.t += 2000;  // the emulated frame
        if (waits)
            clock.t += blank - clock.t % blank;
        p.pace(clock, in);
    };
    auto frames_in_a_second = [&](bool waits) {
        u64 end = clock.t + 1000000;
        u32 frames = 0;
        while (clock.t < end) {
            frame_with_swap(waits);
            ++frames;
        }
        return frames;
    };
    // A swap that returns at once: the clock paces from the first frame on.
    u32 frames = frames_in_a_second(false);
    EXPECT_GE(frames, 59u);
    EXPECT_LE(frames, 61u);
    EXPECT_FALSE(p.vsync_matched);
    frames = frames_in_a_second(false);
    EXPECT_GE(frames, 59u);
    EXPECT_LE(frames, 61u);

    // The swap starts waiting: it is tried, measured and then paces.
    for (int i = 0; i < 400 && !p.vsync_matched; ++i)
        frame_with_swap(true);
    ASSERT_TRUE(p.vsync_matched);
    EXPECT_NEAR(p.frame_rate, 59.94f, 0.1f);
    frames = frames_in_a_second(true);
    EXPECT_GE(frames, 59u);
    EXPECT_LE(frames, 61u);

    // It stops waiting (the window hidden, say): the next frame is paced
    // by the clock again, and so is the rest.
    frame_with_swap(false);
    frame_with_swap(false);
    EXPECT_FALSE(p.vsync_matched);
    EXPECT_TRUE(p.waited);
    frames = frames_in_a_second(false);
    EXPECT_GE(frames, 59u);
    EXPECT_LE(frames, 61u);
}

TEST_F(pacing, a_display_far_from_the_game_rate_is_not_matched) {
    in.windowed_sync = true;
    in.display_rate = 75;
    for (int i = 0; i < 80; ++i)
        frame(13333);
    EXPECT_FALSE(p.vsync_matched);
    EXPECT_EQ(p.frame_rate, 60.0f);
    EXPECT_EQ(p.present_interval, 1);
}

struct pausing : machine_fixture {};

TEST_F(pausing, every_source_holds_its_own_pause) {
    ASSERT_TRUE(build_machine());
    start_emulation();
    set_paused(true, pause_main_window);
    EXPECT_TRUE(paused);
    EXPECT_FALSE(fe.keyboard_acquired);
    EXPECT_FALSE(fe.joysticks_acquired);
    // Another source resuming does not lift the window's pause.
    set_paused(false, pause_log_window);
    EXPECT_TRUE(paused);
    set_paused(false, pause_main_window);
    EXPECT_FALSE(paused);
    EXPECT_TRUE(fe.keyboard_acquired);
    EXPECT_TRUE(fe.joysticks_acquired);

    // A dialog pauses and resumes; losing focus afterwards still pauses.
    set_paused(true, pause_log_window);
    set_paused(false, pause_log_window);
    EXPECT_FALSE(paused);
    set_paused(true, pause_main_window);
    EXPECT_TRUE(paused);
    EXPECT_EQ(pause_mask, 1u << pause_main_window);
    // Two sources: both must resume.
    set_paused(true, pause_r3000_monitor);
    set_paused(false, pause_main_window);
    EXPECT_TRUE(paused);
    set_paused(false, pause_r3000_monitor);
    EXPECT_FALSE(paused);
    stop_emulation();
}

}  // namespace

namespace {

struct frame_driver : machine_fixture {
    void SetUp() override {
        ASSERT_TRUE(build_machine());
        start_emulation();
        fe.hold_key(settings.hotkeys[hotkey_fast_forward]);
    }
    bool shown(const std::string& start) const {
        for (const std::string& line : fe.osd_lines)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }
};

TEST_F(frame_driver, the_message_shows_for_its_frames) {
    set_osd_message(2, "Saved quicksave_none_1.qst...");
    frame_step();
    frame_step();
    frame_step();
    u32 times = 0;
    for (const std::string& line : fe.osd_lines)
        times += line == "Saved quicksave_none_1.qst...";
    EXPECT_EQ(times, 2u);
    EXPECT_EQ(osd_message_frames(), 0u);
    EXPECT_EQ(get_frame_count(), 3u);
}

TEST_F(frame_driver, hotkeys_come_through_the_key_service) {
    // Pressed: toggles once, however long it is held.
    fe.hold_key(settings.hotkeys[hotkey_status_display]);
    frame_step();  // the poll sees it
    frame_step();  // pressed
    frame_step();  // held
    EXPECT_TRUE(status_display);
    fe.release_key(settings.hotkeys[hotkey_status_display]);
    frame_step();
    frame_step();
    EXPECT_TRUE(status_display);

    // Repeat: gamma steps at the first poll, then every third after five.
    float before = settings.gamma;
    fe.hold_key(settings.hotkeys[hotkey_inc_gamma]);
    for (int i = 0; i < 9; ++i)
        frame_step();
    // Down for 8 polls when the hotkeys last ran: polls 1, 8 repeat.
    EXPECT_NEAR(settings.gamma, before + 0.04f, 1e-4);
    EXPECT_TRUE(shown("Gamma:1.04"));
    fe.release_key(settings.hotkeys[hotkey_inc_gamma]);

    // Escape in mode 0 ends the main loop.
    fe.hold_key(dik_escape);
    fe.frame_limit = 100;
    fe.main_loop();
    EXPECT_LT(fe.frames_run, 5u);
    EXPECT_FALSE(running);
}

TEST_F(frame_driver, the_status_display_shows_the_rates) {
    status_display = true;
    frame_step();
    bool found = false;
    for (const std::string& line : fe.osd_lines)
        found = found || line.find("fps [") != std::string::npos;
    EXPECT_TRUE(found);
}

}  // namespace
