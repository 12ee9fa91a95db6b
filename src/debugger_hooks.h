// The debugger's entry points that the run loops and the DMA paths call.
// The debugger lives above the machine core, so it installs its handlers
// here; until it does, no processor is ever held stopped and no DMA
// breakpoint exists.
#pragma once

#include "platform/types.h"

// Processor numbers: 0 R3000A, 1 R5900, 2 vector unit 0, 3 vector unit 1.
void debugger_check_break(u32 processor);
void debugger_break_if(u32 processor, bool stopped);

enum dma_breakpoint_kind : u32 {
    dma_bp_mdec_in = 0,
    dma_bp_mdec_out = 1,
    dma_bp_gpu_in = 2,
    dma_bp_gpu_out = 3,
    dma_bp_cdrom = 4,
    dma_bp_spu_in = 5,
    dma_bp_spu_out = 6,
    dma_bp_ot_clear = 7,
};

// After every PS1 DMA transfer: its kind and guest range [start, end).
void check_dma_breakpoints(u32 kind, u32 start, u32 end);

// Around writing a state file (begin true, then false), and after a state
// file was loaded: the debugger keeps its trap words out of the file and
// puts them back over loaded memory.
void debugger_state_saving(bool begin);
void debugger_state_loaded();

// Before the machine is taken down: the debugger lets go of its processors.
void debugger_machine_teardown();

// Set when a quit arrived while the debugger held a processor: the slice
// runner ends the frame at once. The next frame clears it.
extern bool debugger_end_frame;

// What the debugger installs; a null entry does nothing.
struct debugger_handlers {
    void (*check_break)(u32 processor) = nullptr;
    void (*break_if)(u32 processor, bool stopped) = nullptr;
    void (*dma_breakpoints)(u32 kind, u32 start, u32 end) = nullptr;
    void (*state_saving)(bool begin) = nullptr;
    void (*state_loaded)() = nullptr;
    void (*machine_teardown)() = nullptr;
};
extern debugger_handlers debugger_installed;
