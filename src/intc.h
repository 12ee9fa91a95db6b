// The PS1 interrupt controller (also the I/O processor's in PS2 mode):
// I_STAT, I_MASK and I_CTRL at 0x1f801070, driving the R3000A's
// interrupt input 2.
#pragma once

#include "src/hw_device.h"
#include "src/machine.h"
#include "src/state_fields.h"

class ps1_intc : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('I', 'N', 'T', 1);
    static constexpr u32 cpu_line = 2;

    // Request numbers.
    enum : u32 {
        irq_vblank = 0,
        irq_iopsbus = 1,
        irq_cdrom = 2,
        irq_dmac = 3,
        irq_rcnt0 = 4,
        irq_rcnt1 = 5,
        irq_rcnt2 = 6,
        irq_sio = 7,
        irq_spu = 9,
        irq_ioprcnt4 = 14,
        irq_ioprcnt5 = 15,
        irq_ioprcnt6 = 16,
        irq_sio2 = 17,
        irq_sif1 = 19,
        irq_count = 24,
    };
    static const char* irq_name(u32 n);

    ps1_intc();

    // Sets the request's bit of I_STAT; the second argument is unused.
    bool raise_irq(u32 n, u32 unused = 0);
    // CPU line = I_CTRL bit 0 clear and (I_STAT & I_MASK) != 0.
    void update_line();

    u8 read8(u32 address) override;
    u16 read16(u32 address) override { return read16_as_read32(*this, address); }
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write16(u32 address, u16 value) override { write16_as_write32(*this, address, value); }
    void write32(u32 address, u32 value) override;

    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    state_chunk_id id() override { return chunk_id; }
    // The chunk body.
    auto fields() { return field_list(field(i_stat), field(i_mask), field(i_ctrl)); }

    // The PS1's registers are 16 bits wide, of which its 11 requests use
    // the low bits, and a 32-bit read finds in the upper half what the bus
    // held last; the I/O processor's hold all its requests in 32 bits.
    static u32 request_bits() { return machine_mode == 0 ? 0x7ff : 0xffffffff; }
    static u32 undriven_half() { return machine_mode == 0 ? io_bus_data & 0xffff0000 : 0; }

    u32 i_stat = 0;
    u32 i_mask = 0;
    u32 i_ctrl = 0;
};
