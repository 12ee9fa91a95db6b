// What run control does to a processor's execution mode: a processor the
// debugger holds runs on the interpreter, and goes back to the mode it was
// configured for only once no debugger hook (breakpoint, memory hook,
// write recorder) is left on it. The mode changes through the processor's
// own execution-mode setter, so a recompiler takes part as it lands.
#pragma once

#include "platform/types.h"

// Processor numbers: 0 R3000A, 1 R5900 (the vector units have no modes).
void debugger_processor_held(u32 cpu);
void debugger_processor_released(u32 cpu, u32 configured_mode);

// -b and -B: the processor is held from the first slice on, and its
// monitor opens there with a forced break.
void debugger_hold_at_start(u32 cpu);
bool debugger_take_start_hold(u32 cpu);
