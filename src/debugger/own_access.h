// The debugger's own memory accesses (arming traps, views, listings,
// binary saves, expression built-ins) and the breakpoint hit logic run
// inside an own_access: memory breakpoint hooks let such accesses through
// unchecked, so the debugger never trips its own breakpoints and a hit
// never starts another hit.
#pragma once

#include "platform/types.h"

extern u32 debugger_own_access_depth;

struct own_access {
    own_access() { ++debugger_own_access_depth; }
    ~own_access() { --debugger_own_access_depth; }
    own_access(const own_access&) = delete;
    own_access& operator=(const own_access&) = delete;
};

inline bool debugger_accessing() { return debugger_own_access_depth != 0; }
