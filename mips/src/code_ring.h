// Executable memory for generated code: one mapping that is readable,
// writable and executable, or where the host refuses that, one memory file
// mapped twice, written through one view and run from the other at the
// same offsets.
#pragma once

#include <cstddef>

#include "platform/types.h"

// Maps size bytes; false (nothing mapped) when the host gives none.
// dual_only skips the single mapping, as on hosts that refuse one.
bool map_code_ring(size_t size, bool dual_only, u8** write, u8** run, int* fd);
// Undoes map_code_ring (null write: nothing was mapped).
void unmap_code_ring(u8* write, u8* run, int fd, size_t size);
