/*
 * Sends characters written at addresses ending in 0x80 to one sink shared by all devices, or to
 * standard output if none is set; 32-bit writes pass only their low byte, and reads give 0.
 */
#include "src/ps2/ps2_console.h"

#include <cstdio>
#include <utility>

#include "platform/log.h"

namespace {

console_sink sink;

}  // namespace

void set_console_sink(console_sink s) { sink = std::move(s); }

console_device::console_device() = default;

void console_device::put(u32 address, u8 c) {
    if ((address & 0xff) != 0x80)
        return;
    log_printf(log_misc, "console: write '%c'\n", static_cast<char>(c));
    if (sink) {
        sink(static_cast<char>(c));
    } else {
        std::putchar(c);
        // Flushing at line ends makes finished lines appear promptly.
        if (c == '\n')
            std::fflush(stdout);
    }
}

u8 console_device::read8(u32) { return 0; }
u32 console_device::read32(u32) { return 0; }
void console_device::write8(u32 address, u8 value) { put(address, value); }
void console_device::write32(u32 address, u32 value) { put(address, static_cast<u8>(value)); }
