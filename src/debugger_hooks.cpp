/*
 * Each function tests its own entry in debugger_installed and passes its arguments on unchanged,
 * so handlers may be installed one at a time.
 */
#include "src/debugger_hooks.h"

debugger_handlers debugger_installed;
bool debugger_end_frame = false;

void debugger_check_break(u32 processor) {
    if (debugger_installed.check_break)
        debugger_installed.check_break(processor);
}

void debugger_break_if(u32 processor, bool stopped) {
    // The handler is called when stopped is false as well; acting on the value is left to it.
    if (debugger_installed.break_if)
        debugger_installed.break_if(processor, stopped);
}

void check_dma_breakpoints(u32 kind, u32 start, u32 end) {
    if (debugger_installed.dma_breakpoints)
        debugger_installed.dma_breakpoints(kind, start, end);
}

void debugger_state_saving(bool begin) {
    if (debugger_installed.state_saving)
        debugger_installed.state_saving(begin);
}

void debugger_state_loaded() {
    if (debugger_installed.state_loaded)
        debugger_installed.state_loaded();
}

void debugger_machine_teardown() {
    if (debugger_installed.machine_teardown)
        debugger_installed.machine_teardown();
}
