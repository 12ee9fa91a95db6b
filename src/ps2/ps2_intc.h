// The EE's interrupt controller: a status word of pending requests and a
// mask of enabled ones, driving interrupt line 2 of the R5900.
//
// Registers (32-bit; other widths are logged and ignored), decoded by the
// low byte of the address in its 32-byte window at 0x1000f000:
//   0x1000f000 INTC_STAT  read: pending bits; write: clears the bits written as 1
//   0x1000f010 INTC_MASK  read: enabled bits; write: toggles the bits written as 1
// Other offsets read 0 and ignore writes.
//
// Wiring: devices call raise_irq(n) (0 GS, 2 and 3 vertical blank start and
// end, 8 IPU, 9-12 timers 0-3); the line goes to the processor the PS2
// clock follows (ps2_cpu->set_interrupt_line(2, on)), on exactly while
// stat & mask is non-zero, updated after every change.
// State chunk 'IC2' version 1: stat, mask (two u32). No events.
#pragma once

#include "src/hw_device.h"
#include "src/ps2/ps2_port.h"
#include "src/state_fields.h"

class intc_device : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('I', 'C', '2', 1);
    static constexpr u32 cpu_line = 2;
    static constexpr u32 stat_address = 0x1000f000;
    static constexpr u32 mask_address = 0x1000f010;

    // Request numbers.
    enum : u32 {
        irq_gs = 0,
        irq_vblank_start = 2,
        irq_vblank_end = 3,
        irq_ipu = 8,
        irq_timer0 = 9,  // timers 0-3: 9-12
    };

    intc_device();

    // Sets stat bit n (n AND 31) and updates the line.
    void raise_irq(u32 n);
    void update_line();
    bool line() const { return (stat & mask) != 0; }

    u32 read32(u32 address) override;
    void write32(u32 address, u32 value) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_intc2, "ps2intc")
    PS2_UNSUPPORTED_READ(u16, 16, log_intc2, "ps2intc")
    PS2_UNSUPPORTED_READ(u64, 64, log_intc2, "ps2intc")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_intc2, "ps2intc")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_intc2, "ps2intc")
    PS2_UNSUPPORTED_WRITE(u64, 64, log_intc2, "ps2intc")

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    auto fields() { return field_list(field(stat), field(mask)); }

    u32 stat = 0;
    u32 mask = 0;
};
