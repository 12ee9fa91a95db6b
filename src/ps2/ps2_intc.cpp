/*
 * Latches device interrupt requests in a status word and derives the processor's interrupt line
 * from status and mask. Requests arrive through raise_irq and the program's acknowledgements and
 * mask changes through write32; both end in update_line, so the line follows the two words.
 */
#include "src/ps2/ps2_intc.h"

#include "platform/log.h"
#include "platform/state_stream.h"

intc_device::intc_device() = default;

void intc_device::raise_irq(u32 n) {
    log_printf(log_intc2, "ps2intc: irq %d\n", n);
    stat |= 1u << (n & 31);
    update_line();
}

void intc_device::update_line() {
    // With no processor attached the words still change; only the line is not passed on.
    if (ps2_cpu)
        ps2_cpu->set_interrupt_line(cpu_line, line());
}

u32 intc_device::read32(u32 address) {
    switch (address & 0xff) {
    case 0x00:
        log_printf(log_intc2, "ps2intc: read stat = %08x (pc=%08x)\n", stat, ps2_pc());
        return stat;
    case 0x10:
        log_printf(log_intc2, "ps2intc: read mask = %08x (pc=%08x)\n", mask, ps2_pc());
        return mask;
    default:
        log_printf(log_intc2, "ps2intc: read unknown register %08x\n", address);
        return 0;
    }
}

void intc_device::write32(u32 address, u32 value) {
    switch (address & 0xff) {
    case 0x00:
        log_printf(log_intc2, "ps2intc: stat=%08x\n", value);
        stat &= ~value;
        break;
    case 0x10:
        log_printf(log_intc2, "ps2intc: mask=%08x\n", value);
        // With mask 0x0c, writing 0x08 leaves 0x04, and writing it again brings 0x0c back.
        mask ^= value;
        break;
    default:
        log_printf(log_intc2, "ps2intc: write unknown register %08x = %08x\n", address, value);
        // Nothing changed, so the line is not recomputed.
        return;
    }
    update_line();
}

bool intc_device::save_state(state_writer& writer) { return write_chunk(writer, chunk_id, fields()); }

bool intc_device::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    // The line itself is part of the processor's saved CAUSE register.
    return read_fields(reader, fields());
}
