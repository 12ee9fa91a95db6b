// Inline fast paths of the R3000A's guest loads, stores and fetches: RAM
// below the RAM limit directly, everything else through the full paths of
// r3000_cpu. Used by the core and the instruction handlers only. The raw
// loads only read (and charge what the region adds beyond RAM); the plain
// ones are a load instruction's, with the RAM load's cost.
#pragma once

#include <cstring>

#include "mips/src/r3000.h"

namespace r3000_paths {

inline u32 ram_read32(const r3000_cpu& c, u32 a) {
    u32 v;
    std::memcpy(&v, c.memory.ram + (a & c.memory.ram_mask), 4);
    return v;
}

inline u32 fetch(r3000_cpu& c, u32 pc) {
    u32 a = pc & c.memory.addr_mask;
    if (a < c.memory.ram_limit)
        return ram_read32(c, a);
    if (!c.fetch_host || a - c.fetch_low > c.fetch_span) {
        // Only RAM and the ROM hold code: elsewhere (the scratchpad, I/O,
        // nothing) the fetch is a bus error.
        if (!c.executable(a) || !c.remember_fetch_run(a))
            return c.fetch_failed();
    }
    u32 v;
    std::memcpy(&v, c.fetch_host + (a - c.fetch_low), 4);
    return v;
}

inline u32 raw_load8(r3000_cpu& c, u32 address) {
    u32 a = address & c.memory.addr_mask;
    if (a < c.memory.ram_limit)
        return c.memory.ram[a & c.memory.ram_mask];
    return c.cpu_read_mem8(address);
}

// Callers pass addresses the width divides (the instructions raise the
// address error first); the full paths test again.
inline u32 raw_load16(r3000_cpu& c, u32 address) {
    u32 a = address & c.memory.addr_mask;
    if (a < c.memory.ram_limit) {
        u16 v;
        std::memcpy(&v, c.memory.ram + (a & c.memory.ram_mask), 2);
        return v;
    }
    return c.cpu_read_mem16(address);
}

inline u32 raw_load32(r3000_cpu& c, u32 address) {
    u32 a = address & c.memory.addr_mask;
    if (a < c.memory.ram_limit)
        return ram_read32(c, a);
    return c.cpu_read_mem32(address);
}

// A load instruction's read: a RAM load's cost, and what its region adds.
inline void charge_load(r3000_cpu& c) {
    c.budget_left -= r3000_ram_load_cost;
    c.access_charge += r3000_ram_load_cost;
}
inline u32 load8(r3000_cpu& c, u32 address) { charge_load(c); return raw_load8(c, address); }
inline u32 load16(r3000_cpu& c, u32 address) { charge_load(c); return raw_load16(c, address); }
inline u32 load32(r3000_cpu& c, u32 address) { charge_load(c); return raw_load32(c, address); }

// RAM stores take the fast path unless the cache is isolated.
template <typename T>
inline bool ram_store(r3000_cpu& c, u32 address, u32 value) {
    u32 a = address & c.memory.addr_mask;
    if (a >= c.memory.ram_limit || (c.cop0[cop0_sr] & sr_isc))
        return false;
    c.note_ram_store(a);
    T v = static_cast<T>(value);
    std::memcpy(c.memory.ram + (a & c.memory.ram_mask), &v, sizeof v);
    c.note_ram_stored(a);
    return true;
}

inline void store8(r3000_cpu& c, u32 address, u32 value) {
    if (!ram_store<u8>(c, address, value))
        c.cpu_write_mem8(address, value);
}
inline void store16(r3000_cpu& c, u32 address, u32 value) {
    if (!ram_store<u16>(c, address, value))
        c.cpu_write_mem16(address, value);
}
inline void store32(r3000_cpu& c, u32 address, u32 value) {
    if (!ram_store<u32>(c, address, value))
        c.cpu_write_mem32(address, value);
}

}  // namespace r3000_paths
