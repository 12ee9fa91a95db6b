/*
 * Drives the main loop, the break loop and the host callback against fake_machine, which counts
 * frames and records pauses, stops and the screen saver in place of an emulator. A typical test
 * installs the fake, sets its state or a function run in each frame, and starts main_loop, which
 * goes on until a timer, a frame or a signal asks it to quit. Because main_loop blocks the test,
 * whatever has to happen meanwhile is queued as a timer or put in the frame function beforehand.
 */
#include "src/win/main_loop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <future>

#include "fake_machine.h"
#include "src/debugger/run_control.h"
#include "src/debugger_hooks.h"
#include "src/win/main_window.h"

namespace {

// Runs the loop until it ends by itself or, failing that, until a timer
// asks it to quit; returns the frames it ran.
int run_loop_for(int milliseconds) {
    // The timer has to be set before main_loop blocks. It also ends the cases in which no frame
    // runs, so that a count of 0 can be checked.
    QTimer::singleShot(milliseconds, [] { request_quit(); });
    main_loop();
    return fake_machine::frames;
}

}  // namespace

TEST(main_loop, runs_frames_or_blocks) {
    struct row {
        bool running;
        bool paused;
        bool focus_pause;
        bool frames_run;
    };
    // Frames stop if the machine is not running, or if it is paused with focus_pause set. With
    // focus_pause off a paused machine still runs frames, yet the screen saver is not held off.
    const row rows[] = {
        {true, false, true, true},   {true, false, false, true}, {true, true, false, true},
        {true, true, true, false},   {false, false, true, false}, {false, true, false, false},
    };
    for (const row& r : rows) {
        fake_machine::install();
        fake_machine::running = r.running;
        fake_machine::pause_mask = r.paused ? 1 : 0;
        fake_machine::focus_pause = r.focus_pause;
        int frames = run_loop_for(60);
        SCOPED_TRACE(testing::Message() << "running " << r.running << " paused " << r.paused << " focus pause "
                                        << r.focus_pause);
        if (r.frames_run)
            EXPECT_GT(frames, 0);
        else
            EXPECT_EQ(frames, 0);
        // Held off while it ran unpaused, and let go when the loop ended.
        EXPECT_EQ(fake_machine::screen_saver_changes, r.running && !r.paused ? 2 : 0);
        EXPECT_FALSE(fake_machine::screen_saver_held);
    }
}

TEST(main_loop, the_screen_saver_is_held_off_only_while_the_machine_runs_unpaused) {
    fake_machine::install();
    // Both start with the opposite of what is expected, so a timer that never fires fails the
    // test.
    bool held_while_running = false, held_while_paused = true;
    QTimer::singleShot(20, [&] {
        held_while_running = fake_machine::screen_saver_held;
        fake_machine::pause_mask = 1;
    });
    QTimer::singleShot(40, [&] { held_while_paused = fake_machine::screen_saver_held; });
    run_loop_for(60);
    EXPECT_TRUE(held_while_running);
    EXPECT_FALSE(held_while_paused);
    EXPECT_FALSE(fake_machine::screen_saver_held);
}

TEST(main_loop, a_failed_frame_stops_the_machine_and_the_loop_waits) {
    fake_machine::install();
    fake_machine::on_frame = [] { return false; };
    int frames = run_loop_for(60);
    // The failed frame is the only one: the loop stops the machine and then waits for events until
    // the timer quits it, instead of trying the frame again.
    EXPECT_EQ(frames, 1);
    EXPECT_GE(fake_machine::stops, 1);
    EXPECT_FALSE(fake_machine::running);
}

TEST(main_loop, queued_pause_and_reset_run_between_frames) {
    fake_machine::install();
    fake_machine::focus_pause = false;  // frames go on while paused
    // Static so that lambdas without captures can reach it, and set to 0 again because a static
    // keeps its value if the test is repeated in one process.
    static int resets = 0;
    resets = 0;
    machine.reset_cpu = [] { ++resets; };
    fake_machine::on_frame = [] {
        if (fake_machine::frames == 1) {
            post_pause(true, pause_r3000_monitor);
            post_pause(true, pause_main_window);
            post_pause(false, pause_main_window);
            post_reset_cpu();
        }
        if (fake_machine::frames == 3)
            request_quit();
        return true;
    };
    main_loop();
    EXPECT_EQ(resets, 1);
    // Each pause source has its own bit. The main window's pause and release cancel out in the
    // order they were queued, which leaves only the monitor's bit.
    EXPECT_EQ(fake_machine::pause_mask, 1u << pause_r3000_monitor);
}

TEST(main_loop, host_callback_codes) {
    fake_machine::install();
    machine.frame_count = [] { return 0x12u; };
    machine.scanline = [] { return 0x1034u; };
    // The frame count goes above the low 16 bits and the scan line into them: 0x12 << 16 =
    // 0x120000, plus 0x1034.
    EXPECT_EQ(host_callback(0, nullptr), 0x121034);
    EXPECT_EQ(host_callback(2, nullptr), 0);
    EXPECT_EQ(fake_machine::pause_mask, 1u << pause_log_window);
    EXPECT_EQ(host_callback(1, nullptr), 0);
    EXPECT_EQ(fake_machine::pause_mask, 0u);
    fake_machine::running = false;
    host_callback(2, nullptr);
    EXPECT_EQ(fake_machine::pause_mask, 0u);  // only while the machine runs
    EXPECT_EQ(host_callback(99, nullptr), 0);
}

TEST(main_loop, at_most_sixteen_modeless_dialogs) {
    std::vector<std::unique_ptr<QWidget>> windows;
    for (int i = 0; i < 17; ++i) {
        windows.push_back(std::make_unique<QWidget>());
        host_callback(3, windows.back().get());
    }
    EXPECT_EQ(modeless_dialog_count(), 16u);
    // The seventeenth window was turned away, so removing it must not take out another entry; the
    // loop below passes it once more.
    remove_modeless_dialog(windows[16].get());  // never listed
    EXPECT_EQ(modeless_dialog_count(), 16u);
    for (auto& w : windows)
        host_callback(4, w.get());
    EXPECT_EQ(modeless_dialog_count(), 0u);
}

TEST(break_loop, resume_lets_the_frame_go_on) {
    fake_machine::install();
    install_debugger_hooks();
    fake_machine::on_frame = [] {
        if (fake_machine::frames == 1) {
            debugger_stop(0);
            EXPECT_TRUE(debugger_stop_flag);
            // Queued before break_unless_running, which handles events without returning until the
            // processor resumes or a quit arrives. The lock is tried from another thread, because
            // a thread that may already hold a mutex learns nothing by trying it itself.
            QTimer::singleShot(20, [] {
                // The frame let go of the lock while it waits.
                EXPECT_TRUE(std::async(std::launch::async, [] {
                                bool got = emulation_lock.try_lock();
                                if (got)
                                    emulation_lock.unlock();
                                return got;
                            }).get());
                debugger_resume(0);
            });
            break_unless_running(0);
            EXPECT_EQ(cpu_run_flags[0], 1);
        }
        if (fake_machine::frames == 3)
            request_quit();
        return true;
    };
    main_loop();
    EXPECT_EQ(fake_machine::frames, 3);
}

TEST(break_loop, a_quit_inside_leaves_the_program) {
    fake_machine::install();
    static bool lock_held_after = false;
    fake_machine::on_frame = [] {
        debugger_stop(0);
        QTimer::singleShot(20, [] { request_quit(); });
        break_unless_running(0);
        // Back with the lock held again: another thread cannot take it.
        lock_held_after = !std::async(std::launch::async, [] {
                               bool got = emulation_lock.try_lock();
                               if (got)
                                   emulation_lock.unlock();
                               return got;
                           }).get();
        return true;
    };
    main_loop();  // must return: the quit stays pending after the break loop
    EXPECT_EQ(fake_machine::frames, 1);
    EXPECT_TRUE(lock_held_after);
    EXPECT_TRUE(debugger_end_frame);  // the slice runner leaves the frame at once
    EXPECT_FALSE(fake_machine::running);
    // These globals outlast the test, so they are put back to a processor that runs.
    cpu_run_flags[0] = 1;
    debugger_stop_flag = false;
}

TEST(break_loop, held_by_the_command_line_the_first_slice_enters_the_monitor) {
    fake_machine::install();
    install_debugger_hooks();
    fake_machine::running = false;
    debugger_stop_at_start(0);  // -b, read before the machine runs
    EXPECT_EQ(cpu_run_flags[0], 0);
    static int entered;
    entered = 0;
    // Called from break_unless_running in the first frame. Without the resume in it the processor
    // would stay held and the frame would not go on.
    machine.enter_monitor = [](u32 cpu) {
        ++entered;
        EXPECT_EQ(cpu, 0u);
        debugger_resume(0);  // the user lets it run
    };
    fake_machine::running = true;
    fake_machine::on_frame = [] {
        break_unless_running(0);
        request_quit();
        return true;
    };
    main_loop();
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(cpu_run_flags[0], 1);
    EXPECT_FALSE(debugger_stop_flag);
    EXPECT_TRUE(debugger_take_start_hold(0));  // what the monitor would have shown as a forced break
}

// Ctrl-C and SIGTERM end the loop as File > Exit does, also from inside a
// modal box, which they close.
TEST(main_loop, quit_signals_end_the_loop_even_under_a_modal_box) {
    install_quit_signals();
    for (int number : {SIGINT, SIGTERM}) {
        for (bool under_box : {false, true}) {
            SCOPED_TRACE(testing::Message() << "signal " << number << (under_box ? " under a box" : ""));
            fake_machine::install();
            bool box_returned = false;
            bool fallback = false;
            QTimer::singleShot(20, [&] {
                if (!under_box) {
                    std::raise(number);
                    return;
                }
                // Queued first because the box blocks in its own event loop; the signal then comes
                // about 70 ms after the start, while the box is open.
                QTimer::singleShot(50, [number] { std::raise(number); });
                QMessageBox::warning(nullptr, QStringLiteral("caption"), QStringLiteral("a modal box"));
                box_returned = true;
            });
            QTimer guard;
            guard.setSingleShot(true);
            // Keeps a failure from hanging the test: after 3 seconds it asks for a quit and also
            // closes the top-level windows, so that an open box lets go of its event loop.
            QObject::connect(&guard, &QTimer::timeout, [&] {
                fallback = true;
                request_quit();
                for (QWidget* w : QApplication::topLevelWidgets())
                    w->close();
            });
            guard.start(3000);
            main_loop();
            guard.stop();
            EXPECT_FALSE(fallback);
            EXPECT_TRUE(quit_requested());
            EXPECT_GE(fake_machine::stops, 1);
            EXPECT_EQ(box_returned, under_box);
            // A box shown on the way out (shut-down, or the rest of the
            // start-up) closes by itself.
            guard.start(3000);
            QMessageBox::warning(nullptr, QStringLiteral("caption"), QStringLiteral("a later box"));
            guard.stop();
            EXPECT_FALSE(fallback);
        }
    }
}
