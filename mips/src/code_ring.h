// Executable memory for generated code: one mapping that is readable,
// writable and executable, or where the host refuses that, one memory file
// mapped twice, written through one view and run from the other at the
// same offsets.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/types.h"

namespace x64 {
class emitter;
}

// Maps size bytes; false (nothing mapped) when the host gives none.
// dual_only skips the single mapping, as on hosts that refuse one.
bool map_code_ring(size_t size, bool dual_only, u8** write, u8** run, int* fd);
// Undoes map_code_ring (null write: nothing was mapped).
void unmap_code_ring(u8* write, u8* run, int fd, size_t size);

// What the entry and exit routines of every ring share: the entry saves
// the callee-saved registers generated code may use and leaves rsp 16-byte
// aligned for its calls; the exit undoes that and returns to C++.
void emit_save_host_registers(x64::emitter& e);
void emit_restore_host_registers(x64::emitter& e);
// A veneer at write (running at run): an absolute jump to function, so that
// generated code reaches C++ with a near call. Returns the room it takes,
// rounded up to 16 bytes.
size_t emit_veneer(u8* write, u64 run, size_t room, const void* function);

// A processor's slice in generated code: its recompiler is made at the
// first call; false when the host gives no executable memory (the caller
// interprets then).
template <class Recompiler, class Cpu>
bool run_in_recompiler(Cpu& cpu, std::unique_ptr<Recompiler>& recompiler) {
    if (!recompiler)
        recompiler = std::make_unique<Recompiler>(cpu);
    if (!recompiler->usable())
        return false;
    recompiler->run();
    return true;
}
