// The I/O processor's configuration register, which the boot code reads.
//
// One 32-bit register at 0x1f801450 (window 0x1f801450-0x1f801453; only
// the low 16 bits of the address are decoded, so the I/O processor's
// masked addresses reach it too): reads return it (0 from construction),
// writes are logged and leave it as it is. Other addresses and widths are
// logged and ignored. No events.
// State chunk 'ICF' version 1: the register (u32).
#pragma once

#include "src/hw_device.h"
#include "src/ps2/ps2_port.h"
#include "src/state_fields.h"

class icfg_device : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('I', 'C', 'F', 1);
    static constexpr u32 address = 0x1f801450;

    icfg_device();

    u32 read32(u32 address) override;
    void write32(u32 address, u32 value) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_icfg, "icfg")
    PS2_UNSUPPORTED_READ(u16, 16, log_icfg, "icfg")
    PS2_UNSUPPORTED_READ(u64, 64, log_icfg, "icfg")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_icfg, "icfg")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_icfg, "icfg")
    PS2_UNSUPPORTED_WRITE(u64, 64, log_icfg, "icfg")

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    u32 value = 0;
};
