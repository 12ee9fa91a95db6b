/*
 * Answers register polls from a stored word and a read counter; reading offset 0x40 advances the
 * counter, so even a read can change what the next one returns, and both values go into the state
 * chunk.
 */
#include "src/ps2/ps2_rdram.h"

#include "platform/log.h"
#include "platform/state_stream.h"

rdram_device::rdram_device() = default;

u32 rdram_device::read32(u32 address) {
    u32 value = 0;
    switch (address & 0x1ff) {
    case 0x30:
        value = word;
        break;
    case 0x40:
        // Tested before the increment below: counter values 0 and 1 give 0x1f, then 2 gives 0 and
        // stays.
        value = reads < 2 ? 0x1f : 0;
        if (reads < 2)  // counts no further than it needs to
            ++reads;
        break;
    case 0x120:
        value = 0x1201;
        break;
    default:
        break;
    }
    log_printf(log_rdram, "ps2rdram: read %08x = %08x\n", address, value);
    return value;
}

u16 rdram_device::read16(u32 address) {
    log_printf(log_rdram, "ps2rdram: read %08x = %04x\n", address, 0);
    return 0;
}

void rdram_device::write32(u32 address, u32 value) {
    log_printf(log_rdram, "ps2rdram: write %08x = %08x\n", address, value);
    if ((address & 0x1ff) == 0x40 && (value & 0x1f))
        reads = 0;
}

void rdram_device::write16(u32 address, u16 value) {
    log_printf(log_rdram, "ps2rdram: write %08x = %04x\n", address, value);
}

bool rdram_device::save_state(state_writer& writer) { return write_chunk(writer, chunk_id, fields()); }

bool rdram_device::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    // Read into copies so that a chunk cut short leaves the device unchanged.
    u32 w = word, r = reads;
    if (!read_fields(reader, field_list(field(w), field(r))))
        return refuse_chunk("ps2rdram", "it is cut short");
    word = w;
    reads = r;
    return true;
}
