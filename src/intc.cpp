/*
 * Latches interrupt requests and drives one CPU input from them. Raising a request sets its status
 * bit, and the CPU masks and acknowledges requests through the register methods. Both raise_irq
 * and the register writes finish in update_line, which recomputes the level from all three
 * registers.
 */
#include "src/intc.h"

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/scheduler.h"
#include "src/state_fields.h"

namespace {

constexpr const char* irq_names[ps1_intc::irq_count] = {
    "rcnt3", "iopsbus", "cdrom",    "dmac",     "rcnt0",    "rcnt1", "rcnt2", "sio",
    "?",     "spu",     "?",        "?",        "?",        "?",     "ioprcnt4", "ioprcnt5",
    "ioprcnt6", "sio2", "?",        "sif1",     "?",        "?",     "?",     "?",
};

}  // namespace

const char* ps1_intc::irq_name(u32 n) { return n < irq_count ? irq_names[n] : "?"; }

ps1_intc::ps1_intc() = default;

bool ps1_intc::raise_irq(u32 n, u32 unused) {
    (void)unused;
    if (n >= irq_count) {
        log_printf(log_intc, "intc: irq %d out of range\n", n);
        return true;
    }
    log_printf(log_intc, "intc: irq %d (%s)\n", n, irq_name(n));
    // The bit is set whether masked or not, so a masked request stays pending and can drive the
    // line once its mask bit is set.
    i_stat |= 1u << n;
    update_line();
    return true;
}

void ps1_intc::update_line() {
    bool on = !(i_ctrl & 1) && (i_stat & i_mask) != 0;
    if (ps1_cpu)
        ps1_cpu->set_interrupt_line(cpu_line, on);
}

// Fetches the whole word and shifts: offset 1 takes bits 8-15. A byte read of the control register
// therefore has that register's side effect too.
u8 ps1_intc::read8(u32 address) { return static_cast<u8>(read32(address & ~3u) >> (8 * (address & 3))); }

// A byte store writes the whole register half it falls in (the bus
// carries the rest of the stored register).
void ps1_intc::write8(u32 address, u8 value) {
    (void)value;
    write32(address & ~3u, io_bus_half(address));
}

u32 ps1_intc::read32(u32 address) {
    u32 value = 0;
    switch (address & 0xf) {
    case 0:
        value = i_stat | undriven_half();
        break;
    case 4:
        value = i_mask | undriven_half();
        break;
    case 8:
        // Returns the old enable state and then disables the line, a test-and-set; writing a value
        // with bit 0 set enables it again.
        value = (i_ctrl & 1) ? 0 : 1;
        i_ctrl |= 1;
        break;
    default:
        break;
    }
    log_printf(log_intcreg, "intc: read %08x=%08x (%08x)\n", address, value, ps1_pc());
    if ((address & 0xf) == 8)
        update_line();
    return value;
}

void ps1_intc::write32(u32 address, u32 value) {
    log_printf(log_intcreg, "intc: write %08x=%08x (%08x)\n", address, value, ps1_pc());
    switch (address & 0xf) {
    case 0:
        // Zeros acknowledge, ones leave alone: status 9 written with 0xfffffffe becomes 8.
        i_stat &= value;
        break;
    case 4:
        i_mask = value & request_bits();
        break;
    case 8:
        if (value & 1)
            i_ctrl &= ~1u;
        break;
    default:
        break;
    }
    update_line();
}

bool ps1_intc::save_state(state_writer& writer) { return write_chunk(writer, chunk_id, fields()); }

bool ps1_intc::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    // The CPU's own state brings back its CAUSE bits; the line is left.
    return read_fields(reader, fields());
}
