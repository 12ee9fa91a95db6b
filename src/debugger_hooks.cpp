#include "src/debugger_hooks.h"

void debugger_check_break(u32 processor) { (void)processor; }

void debugger_break_if(u32 processor, bool stopped) {
    (void)processor;
    (void)stopped;
}

void check_dma_breakpoints(u32 kind, u32 start, u32 end) {
    (void)kind;
    (void)start;
    (void)end;
}
