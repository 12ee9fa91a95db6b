// The EE's debug console: a character output register whose bytes become
// text on the program's console.
//
// Register: 0x1000f180 (the address whose low byte is 0x80 in its window
// 0x1000f100-0x1000f1ff). An 8- or 32-bit write there prints the low byte;
// writes elsewhere are ignored; 8- and 32-bit reads give 0; 16- and 64-bit
// accesses are logged and ignored.
// The guest's text goes to standard output unless a sink is installed
// (set_console_sink): tests and tools read it there, one character a call.
// Event port id 'CON' version 1: no state, no chunk, every chunk refused.
#pragma once

#include <functional>

#include "src/hw_device.h"
#include "src/ps2/ps2_port.h"

// Receives each character the guest writes; null restores standard output.
using console_sink = std::function<void(char)>;
void set_console_sink(console_sink sink);

class console_device : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('C', 'O', 'N', 1);
    static constexpr u32 output_address = 0x1000f180;

    console_device();

    u8 read8(u32 address) override;
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write32(u32 address, u32 value) override;
    PS2_UNSUPPORTED_READ(u16, 16, log_misc, "console")
    PS2_UNSUPPORTED_READ(u64, 64, log_misc, "console")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_misc, "console")
    PS2_UNSUPPORTED_WRITE(u64, 64, log_misc, "console")

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer&) override { return true; }
    bool load_state(u32, state_reader&) override { return false; }

private:
    void put(u32 address, u8 c);
};
