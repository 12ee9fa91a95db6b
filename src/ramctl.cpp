/*
 * Logs each word access to one 32-bit register, whatever the address, and saves that register as
 * the chunk's only field.
 */
#include "src/ramctl.h"

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/state_fields.h"

u32 ramcr_device::read32(u32 address) {
    (void)address;
    log_printf(log_misc, "ramcr: read = %08x\n", value);
    return value;
}

void ramcr_device::write32(u32 address, u32 v) {
    (void)address;
    log_printf(log_misc, "ramcr: write = %08x\n", v);
    value = v;
}

bool ramcr_device::save_state(state_writer& writer) { return write_chunk(writer, chunk_id, fields()); }

bool ramcr_device::load_state(u32 tag, state_reader& reader) {
    // The whole tag must match, version included, before anything is read.
    if (tag != chunk_id)
        return false;
    return read_fields(reader, fields());
}
