// The guest bus with the debugger on it: the R3000A target sees the bus's
// processor, run control falls back on the targets' own flags, and the
// slice runner's break hooks run a script of monitor commands each time
// the processor is held, the way the front end's break loop waits for the
// user.
#pragma once

#include <functional>
#include <string>

#include "src/debugger/debug_console.h"
#include "src/debugger/monitor.h"
#include "src/debugger_hooks.h"
#include "src/machine.h"
#include "src/scheduler.h"
#include "support/guest_bus.h"

inline std::string debug_console_text;

struct debugger_bus : guest_bus_test {
    // Called while the processor is held; must let it run (or the test
    // ends the run).
    static inline std::function<void(monitor&)> on_hold;
    static inline int holds = 0;

    debugger_bus() {
        debug_console_text.clear();
        set_debug_console([](const char* t) { debug_console_text += t; });
        debugger_control = {};
        for (s32& f : debugger_fallback_run_flags)
            f = 1;
        debugger_fallback_stopped = false;
        debugger_installed.check_break = [](u32 cpu) {
            if (cpu == 0 && debugger_fallback_run_flags[0] != 1)
                hold();
        };
        debugger_installed.break_if = [](u32 cpu, bool stopped) {
            if (cpu == 0 && stopped)
                hold();
        };
        install_debugger_core();
        on_hold = nullptr;
        holds = 0;
    }
    ~debugger_bus() override {
        close_all_monitors();
        debugger_installed = {};
        set_debug_console(nullptr);
        r3000 = nullptr;
    }

    static void hold() {
        enter_r3000_monitor();
        for (int guard = 0; debugger_fallback_run_flags[0] == 0 && guard < 8; ++guard) {
            ++holds;
            if (!on_hold)
                break;
            monitor* m = monitor_of(0);
            if (!m)
                break;
            on_hold(*m);
        }
    }

    // Start, load the program, make the target see this processor.
    void boot(const char* program) {
        start();
        ASSERT_TRUE(load_program(program)) << program;
        r3000 = &cpu;
    }

    u32 table(u32 index) const { return word(0x80010008 + 4 * index); }

    // Runs frames of the slice runner until the program reports done.
    bool run_to_end(int frames = 200) {
        for (int i = 0; i < frames; ++i) {
            if (word(0x80001008) == 0x600d)
                return true;
            run_r3000(20000);
        }
        return word(0x80001008) == 0x600d;
    }

    monitor& open() {
        monitor* m = open_r3000_monitor();
        EXPECT_NE(m, nullptr);
        return *m;
    }
};
