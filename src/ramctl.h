// The PS1's RAM configuration register at 0x1f801060: the BIOS writes it at
// start-up; it only keeps its value.
#pragma once

#include "src/hw_device.h"
#include "src/state_fields.h"

class ramcr_device : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('R', 'C', 'R', 0);

    ramcr_device() = default;

    u8 read8(u32 address) override { return unsupported_read<u8>(address); }
    u16 read16(u32 address) override { return unsupported_read<u16>(address); }
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override { unsupported_write(address, value); }
    void write16(u32 address, u16 value) override { unsupported_write(address, value); }
    void write32(u32 address, u32 value) override;

    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    state_chunk_id id() override { return chunk_id; }
    // The chunk body.
    auto fields() { return field_list(field(value)); }

    u32 value = 0xb88;
};
