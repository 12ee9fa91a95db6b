// The names the binding controls show for keyboard keys, by DirectInput
// scan code. A key without a name cannot be bound.
#pragma once

#include "platform/types.h"

// "SPACE", "LSHIFT", "NUMPADENTER"...; null for a code without a name.
const char* key_name(s32 scan_code);
