/*
 * Moves a processor from the recompiler (mode 1) to the interpreter (mode 0) when the debugger
 * holds it and back on release, and keeps a one-shot start request per processor.
 */
#include "src/debugger/run_control.h"

#include "src/debugger/debug_console.h"
#include "src/debugger/debug_target.h"
#include "src/debugger/monitor.h"

namespace {

mips_cpu* processor(u32 cpu) {
    if (cpu == 0)
        return r3000_target.cpu();
    if (cpu == 1)
        return r5900_target.cpu();
    return nullptr;
}

const char* processor_name(u32 cpu) { return cpu == 0 ? "r3000" : "r5900"; }

bool start_hold[4] = {};

}  // namespace

void debugger_processor_held(u32 cpu) {
    mips_cpu* c = processor(cpu);
    if (!c || c->get_execution_mode() != 1)
        return;
    debug_print("switch %s to interpreter\n", processor_name(cpu));
    c->set_execution_mode(0);
}

void debugger_processor_released(u32 cpu, u32 configured_mode) {
    mips_cpu* c = processor(cpu);
    // With a hook still installed nothing changes, so after the last hook goes another release
    // call is needed to restore the mode.
    if (!c || c->get_execution_mode() == configured_mode || debugger_hooks_installed(cpu))
        return;
    debug_print("switch %s back to recompiler\n", processor_name(cpu));
    c->set_execution_mode(configured_mode);
}

void debugger_hold_at_start(u32 cpu) {
    if (cpu <= 3)
        start_hold[cpu] = true;
}

bool debugger_take_start_hold(u32 cpu) {
    if (cpu > 3 || !start_hold[cpu])
        return false;
    // Cleared as it is taken, so one request answers true once.
    start_hold[cpu] = false;
    return true;
}
