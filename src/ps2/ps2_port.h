// What the PS2 devices share about their register windows: accesses of a
// width a device does not answer are logged on its channel and ignored
// (reads give 0), since a guest can always reach them.
#pragma once

#include "platform/log.h"
#include "platform/types.h"
#include "src/scheduler.h"

// The R5900's current instruction address, for device logs (0 without one).
inline u32 ps2_pc() { return ps2_cpu ? ps2_cpu->current_pc() : 0; }

inline void log_unsupported_read(int channel, const char* device, int bits, u32 address) {
    log_printf(channel, "%s: unsupported %d-bit read %08x ignored\n", device, bits, address);
}

inline void log_unsupported_write(int channel, const char* device, int bits, u32 address, u64 value) {
    log_printf(channel, "%s: unsupported %d-bit write %08x = %016llx ignored\n", device, bits, address,
               static_cast<unsigned long long>(value));
}

// Fills the read and write slots of the widths a device leaves out with the
// logging stubs above; the device names its channel and log prefix.
#define PS2_UNSUPPORTED_READ(type, bits, channel, name) \
    type read##bits(u32 address) override {               \
        log_unsupported_read(channel, name, bits, address); \
        return 0;                                         \
    }
#define PS2_UNSUPPORTED_WRITE(type, bits, channel, name)       \
    void write##bits(u32 address, type value) override {         \
        log_unsupported_write(channel, name, bits, address, value); \
    }

// A state chunk of the device's own tag that fails its checks: says why on
// the console and answers false (the device keeps its state).
bool refuse_chunk(const char* device, const char* why);
