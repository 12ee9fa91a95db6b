/*
 * Gives the guest one stored word to read and only logs its writes, so in this code load_state
 * alone changes the value.
 */
#include "src/ps2/iop_icfg.h"

#include "platform/log.h"
#include "platform/state_stream.h"

icfg_device::icfg_device() = default;

u32 icfg_device::read32(u32 a) {
    if ((a & 0xffff) != (address & 0xffff)) {
        log_unsupported_read(log_icfg, "icfg", 32, a);
        return 0;
    }
    return value;
}

void icfg_device::write32(u32 a, u32 v) { log_printf(log_icfg, "icfg: write %08x = %08x\n", a, v); }

bool icfg_device::save_state(state_writer& writer) {
    if (!writer.begin_chunk(chunk_id))
        return false;
    bool ok = writer.write_u32(value);
    return writer.end_chunk() && ok;
}

bool icfg_device::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    // The word goes into a local first, so a chunk that is cut short leaves the register as it
    // was.
    u32 v = 0;
    if (!reader.read_u32(&v))
        return refuse_chunk("icfg", "it is cut short");
    value = v;
    return true;
}
