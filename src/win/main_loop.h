// The main loop: Qt and the emulation share the main thread. Each pass
// handles the pending events, then runs one frame under emulation_lock;
// while the machine is stopped, or paused with PauseWhenDefocused on, the
// loop blocks in the event loop instead.
//
// The loop reaches the machine only through machine_link, which start-up
// fills in (tests fill it with fakes).
#pragma once

#include "platform/types.h"
#include "src/frame.h"     // the pause sources
#include "src/frontend.h"  // emulation_lock

class QWidget;

struct machine_link {
    bool (*running)() = nullptr;
    bool (*paused)() = nullptr;
    bool (*pause_when_defocused)() = nullptr;
    bool (*frame_step)() = nullptr;  // false: the machine must stop
    void (*stop_emulation)() = nullptr;
    // One bit per pause source; the machine is paused while no bit is set.
    void (*set_paused)(bool pause, int source) = nullptr;
    void (*reset_cpu)() = nullptr;  // the R3000A only
    u32 (*frame_count)() = nullptr;
    u32 (*scanline)() = nullptr;
    void (*pause_sound)(bool pause) = nullptr;
    // The debugger's monitors: open and enter processor cpu's, close all.
    void (*enter_monitor)(u32 cpu) = nullptr;
    void (*close_monitors)() = nullptr;
    // The host's screen saver and display power-off: held off (true) while
    // the machine runs unpaused, let go (false) when it pauses or stops and
    // when the loop ends. Called on changes only.
    void (*hold_screen_saver)(bool hold) = nullptr;
};
extern machine_link machine;

bool machine_running();
bool machine_paused();

// Runs until a quit request (or the main window's close); stops the
// machine on the way out.
void main_loop();
// Ends main_loop (and any break loop) at its next pass; safe from any thread.
void request_quit();
bool quit_requested();
// Start-up and tests: forget an earlier quit.
void clear_quit_request();
// SIGINT and SIGTERM become a quit request (like File > Exit), also while
// a modal box is open, which they close. Needs the QApplication.
void install_quit_signals();

// What other threads and windows ask of the main thread, as queued calls:
// they run between frames, and only while the machine runs.
void post_reset_cpu();
void post_pause(bool pause, int source);

// Windows that register as modeless dialogs (at most 16).
void add_modeless_dialog(QWidget* window);
void remove_modeless_dialog(QWidget* window);
u32 modeless_dialog_count();

// The logging store's host services (see platform/log.h).
int host_callback(int code, void* argument);

// Set by leave_fullscreen: the loop goes back to full screen after its next
// drain of events.
extern bool fullscreen_return_pending;

// --- The debugger's hold on the processors (0 R3000A, 1 R5900, 2 VU0,
// 3 VU1) ---
extern s32 cpu_run_flags[4];
extern bool debugger_stop_flag;
void debugger_stop(u32 cpu);
void debugger_resume(u32 cpu);
// -b and -B, while the command line is read: the processor is held from
// its first slice on.
void debugger_stop_at_start(u32 cpu);
// Waits in a nested event loop, emulation_lock released, until the
// processor may run again or a quit arrives (which stops the machine and
// stays pending, so that main_loop ends too).
void debugger_break_loop(u32 cpu);
// What the run loops' debugger_check_break and debugger_break_if (see
// src/debugger_hooks.h) come to once install_debugger_hooks has run: the
// break loop when the processor is held, or when the slice stopped.
void break_unless_running(u32 cpu);
void break_if_stopped(u32 cpu, bool stopped);
void install_debugger_hooks();
