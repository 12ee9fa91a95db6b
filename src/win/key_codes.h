// The one table from the host's key numbers to DirectInput scan codes (the
// PC set-1 codes, 0x80 added for extended keys). Qt reports the X11 and
// Wayland key code as the native scan code: the Linux input event code
// plus 8.
#pragma once

#include "platform/types.h"

// The scan code of a Linux input event key code; 0 for a key with none.
u8 dik_from_evdev(u32 evdev);
// The scan code of a native key code as Qt reports it (evdev + 8).
inline u8 dik_from_native(u32 native) { return native >= 8 ? dik_from_evdev(native - 8) : 0; }
