// The debugger as its tests start it: no front end (run control falls back
// on the targets' own flags, every processor running), no console, and the
// core hooks installed.
#pragma once

#include "src/debugger/debug_console.h"
#include "src/debugger/debug_target.h"
#include "src/debugger/monitor.h"

inline void start_debugger_without_front_end() {
    set_debug_console(nullptr);
    debugger_control = {};
    for (s32& f : debugger_fallback_run_flags)
        f = 1;
    debugger_fallback_stopped = false;
    install_debugger_core();
}
