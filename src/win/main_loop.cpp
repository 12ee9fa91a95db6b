/*
 * Runs the main thread: each pass handles Qt events, then steps the machine by one frame under
 * emulation_lock unless it is stopped or held paused. The machine is reached through the function
 * table in machine, whose entries are tested before each call. Pauses, resets and quits asked for
 * elsewhere are queued to this thread. A quit is a flag that stays set until clear_quit_request,
 * and every loop here looks at it. When the debugger stops a processor inside a frame, a nested
 * event loop runs with emulation_lock released until that processor resumes or a quit comes.
 */
#include "src/win/main_loop.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "src/debugger/monitor.h"
#include "src/debugger/run_control.h"
#include "src/debugger_hooks.h"
#include "src/settings.h"
#include "src/win/main_window.h"

machine_link machine;
bool fullscreen_return_pending = false;
// One flag per processor: 1 runs, 0 makes debugger_break_loop wait.
s32 cpu_run_flags[4] = {1, 1, 1, 1};
bool debugger_stop_flag = false;

namespace {

std::atomic<bool> quit_flag{false};
// The innermost loop of debugger_break_loop, or null when none is running.
QEventLoop* break_loop = nullptr;

std::mutex dialog_lock;
QWidget* dialogs[16] = {};
u32 dialog_count = 0;

// A pause alone doesn't stop the stepping: frames are held back only when pause_when_defocused
// also says yes.
bool held_paused() { return machine_paused() && machine.pause_when_defocused && machine.pause_when_defocused(); }

void stop_machine() {
    if (machine.stop_emulation)
        machine.stop_emulation();
}

bool screen_saver_held = false;

// Called on each pass of main_loop, so only a change is passed on.
void hold_screen_saver(bool hold) {
    if (hold == screen_saver_held)
        return;
    screen_saver_held = hold;
    if (machine.hold_screen_saver)
        machine.hold_screen_saver(hold);
}

}  // namespace

bool machine_running() { return machine.running && machine.running(); }
bool machine_paused() { return machine.paused && machine.paused(); }

void request_quit() {
    // The flag is set before the queued call, so whichever loop that call wakes already sees it.
    // Without an application the flag alone has to do.
    quit_flag = true;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                if (break_loop)
                    break_loop->quit();
            },
            Qt::QueuedConnection);
}

bool quit_requested() { return quit_flag; }

// --- SIGINT and SIGTERM --------------------------------------------------------

namespace {

std::atomic<int> signal_seen{0};
int signal_pipe[2] = {-1, -1};
QSocketNotifier* signal_notifier = nullptr;

// Async-signal-safe only: a store and a write of one byte to wake the
// event loop, whichever loop runs (the main loop or a modal box's).
void on_quit_signal(int number) {
    // write may change errno, and the interrupted code may be just about to read its own value.
    int saved_errno = errno;
    signal_seen.store(number, std::memory_order_relaxed);
    if (signal_pipe[1] >= 0) {
        char byte = 1;
        // The pipe doesn't block. If it is full the byte is lost, but the bytes already in it wake
        // the loop just the same.
        ssize_t ignored = write(signal_pipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

// After a quit signal, a box that start-up or shut-down opens later closes
// as soon as it shows, so nothing waits for an answer any more.
class dialog_closer : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The reject is queued so that it runs in the dialog's own event loop, not in the middle
        // of showing it.
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched))
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }
};

QPointer<dialog_closer> closer;

// On the main thread, after a signal: modal boxes close (as if cancelled)
// so that their callers return to the loop, which then ends.
void quit_on_signal() {
    char bytes[16];
    // Empties the pipe, since the notifier fires again as long as a byte is left. The read fails
    // when nothing remains, which ends the loop.
    while (read(signal_pipe[0], bytes, sizeof bytes) > 0) {
    }
    // Several signals may share one wake-up; the exchange takes them all, and a later wake-up with
    // nothing new stops here.
    if (!signal_seen.exchange(0))
        return;
    // Comes before the dialogs are rejected, so their callers already find quit_requested true
    // when they return.
    request_quit();
    if (!closer) {
        closer = new dialog_closer;
        // The application deletes the filter with itself, and the QPointer then becomes null.
        closer->setParent(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(closer);
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
            dialog->reject();
}

}  // namespace

void clear_quit_request() {
    quit_flag = false;
    // Deleting the filter also removes it from the application, so dialogs can stay open again; a
    // null pointer is fine here.
    delete closer.data();
}

void install_quit_signals() {
    if (!QCoreApplication::instance() || signal_notifier)
        return;
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::printf("qel: no pipe for the quit signals; Ctrl-C will not close the window\n");
        return;
    }
    signal_notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(signal_notifier, &QSocketNotifier::activated, [] { quit_on_signal(); });
    // The handler goes in last, when the pipe and the notifier are ready for it. SA_RESTART lets
    // system calls interrupted by the signal carry on instead of failing.
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void main_loop() {
    for (;;) {
        if (quit_flag) {
            if (machine_running())
                stop_machine();
            hold_screen_saver(false);
            return;
        }
        hold_screen_saver(machine_running() && !machine_paused());
        // With no frame to run, the loop sleeps until an event arrives; request_quit relies on its
        // queued call to end this wait.
        if (!machine_running() || held_paused()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            // Qt leaves deferred deletes to a running exec loop, and this loop isn't one, so they
            // are sent by hand.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Windows closed with deleteLater go now: this loop is the program's.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (quit_flag)
            continue;
        // Carried out here, between two frames and outside emulation_lock.
        if (fullscreen_return_pending) {
            fullscreen_return_pending = false;
            toggle_fullscreen();
        }
        // Asked again because the events just handled may have stopped or paused the machine.
        if (machine_running() && !held_paused() && machine.frame_step) {
            bool ok;
            {
                std::lock_guard<std::mutex> hold(emulation_lock);
                ok = machine.frame_step();
            }
            // The lock is released before the machine is stopped.
            if (!ok)
                stop_machine();
        }
    }
}

void post_reset_cpu() {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                // Tested when the call runs, not when it was posted, as the machine may have
                // stopped meanwhile.
                if (machine_running() && machine.reset_cpu)
                    machine.reset_cpu();
            },
            Qt::QueuedConnection);
}

void post_pause(bool pause, int source) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [pause, source] {
                if (machine_running() && machine.set_paused)
                    machine.set_paused(pause, source);
            },
            Qt::QueuedConnection);
}

void add_modeless_dialog(QWidget* window) {
    std::lock_guard<std::mutex> hold(dialog_lock);
    // The table holds 16 windows; one more is not entered, and removing it later finds nothing.
    if (dialog_count < 16)
        dialogs[dialog_count++] = window;
}

void remove_modeless_dialog(QWidget* window) {
    std::lock_guard<std::mutex> hold(dialog_lock);
    for (u32 i = 0; i < dialog_count; ++i) {
        if (dialogs[i] == window) {
            // The last entry fills the gap, so the order isn't kept: removing A from A, B, C
            // leaves C, B.
            dialogs[i] = dialogs[--dialog_count];
            dialogs[dialog_count] = nullptr;
            return;
        }
    }
}

u32 modeless_dialog_count() {
    std::lock_guard<std::mutex> hold(dialog_lock);
    return dialog_count;
}

int host_callback(int code, void* argument) {
    switch (code) {
    case 0: {
        u32 frame = machine.frame_count ? machine.frame_count() : 0;
        u32 line = machine.scanline ? machine.scanline() : 0;
        return static_cast<int>(frame << 16 | (line & 0xffff));
    }
    case 1:
    case 2:
        // Code 2 pauses and code 1 resumes, both under the log window's source, so pauses from
        // other sources aren't named here.
        if (machine_running() && machine.set_paused)
            machine.set_paused(code == 2, pause_log_window);
        return 0;
    case 3: add_modeless_dialog(static_cast<QWidget*>(argument)); return 0;
    case 4: remove_modeless_dialog(static_cast<QWidget*>(argument)); return 0;
    default: return 0;
    }
}

// --- Debugger run control ---------------------------------------------------

// The monitors live on the main thread with the emulation, so these run
// either between frames or inside one (a breakpoint), never beside one:
// they need no lock, and taking the frame's own lock would deadlock.
void debugger_stop(u32 cpu) {
    if (cpu > 3)
        return;
    if (!machine_running())
        return;
    cpu_run_flags[cpu] = 0;
    debugger_stop_flag = true;
    debugger_processor_held(cpu);
}

void debugger_resume(u32 cpu) {
    if (cpu > 3)
        return;
    if (!machine_running())
        return;
    cpu_run_flags[cpu] = 1;
    debugger_stop_flag = false;
    // Only processors 0 and 1 have their mode handed back from the settings.
    if (cpu < 2)
        debugger_processor_released(cpu, settings.cpu_mode[cpu]);
    // Wakes the innermost loop, which checks its own processor's flag and goes on waiting if a
    // different one was resumed.
    if (break_loop)
        break_loop->quit();
}

// Unlike debugger_stop it doesn't ask for a running machine, so a processor can be held before the
// start.
void debugger_stop_at_start(u32 cpu) {
    if (cpu > 3)
        return;
    cpu_run_flags[cpu] = 0;
    debugger_stop_flag = true;
    debugger_hold_at_start(cpu);
}

void debugger_break_loop(u32 cpu) {
    if (cpu > 3)
        return;
    // The caller must hold emulation_lock, as main_loop does around a frame. It is released for
    // the wait, and every way out locks it again so that the caller's guard can unlock it.
    emulation_lock.unlock();
    if (machine.enter_monitor)
        machine.enter_monitor(cpu);
    QEventLoop loop;
    // A break can happen inside another one's event loop, so the outer loop is kept and put back
    // afterwards.
    QEventLoop* outer = break_loop;
    break_loop = &loop;
    // loop.exec may return while this processor is still stopped; then the sound is paused again
    // and the wait goes on.
    while (cpu_run_flags[cpu] == 0 && !quit_flag) {
        if (machine.pause_sound)
            machine.pause_sound(true);
        loop.exec();
    }
    break_loop = outer;
    if (quit_flag) {
        // The quit stays pending: main_loop ends at its next pass, and the
        // interrupted frame ends at once.
        stop_machine();
        debugger_end_frame = true;
        emulation_lock.lock();
        return;
    }
    if (machine.pause_sound)
        machine.pause_sound(false);
    emulation_lock.lock();
}

void break_unless_running(u32 cpu) {
    if (cpu <= 3 && cpu_run_flags[cpu] != 1)
        debugger_break_loop(cpu);
}

void break_if_stopped(u32 cpu, bool stopped) {
    if (stopped)
        debugger_break_loop(cpu);
}

void install_debugger_hooks() {
    debugger_installed.check_break = break_unless_running;
    debugger_installed.break_if = break_if_stopped;
    install_debugger_core();
    debugger_control.stop = debugger_stop;
    debugger_control.resume = debugger_resume;
    debugger_control.stopped = [] { return debugger_stop_flag; };
    // Pause and reset use the posted versions and so take effect when the event loop gets to them,
    // while stop and resume act at once.
    debugger_control.set_paused = post_pause;
    debugger_control.reset_cpu = post_reset_cpu;
    machine.enter_monitor = enter_monitor;
    machine.close_monitors = close_all_monitors;
}
