// The graphics synthesizer as the PS2 frame sees it: the privileged
// register window at 0x12000000 (CSR with its event and FIELD bits, IMR,
// the display registers), the two scheduler events of every frame
// (vertical-blank start and end, with the interrupts they raise) and the
// presentation of the picture. Drawing is not here yet: the picture is
// black.
//
// Registers (64-bit; other widths are logged and ignored): slot n at window
// offset n x 16 for offsets 0x0000-0x13ff; 0x1400-0x1fff mirror
// 0x1000-0x13ff. A CSR write with bit 9 resets the registers, arms the
// events of bits 0-4 and clears those bits (write one to clear).
//
// Events on the PS2 queue, queued by start_frame: code 0 at 4,502,400
// cycles (vertical-blank start: VSINT, then EE interrupt 2) and code 1 at
// 412,720 cycles (vertical-blank end: the display, FIELD toggled, EE
// interrupt 3). An armed event not masked by IMR raises EE interrupt 0.
// State chunk 'GSY' version 2.
#pragma once

#include <memory>

#include "src/hw_device.h"
#include "src/ps2/ps2_port.h"

class intc_device;

class gs_device : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('G', 'S', 'Y', 2);
    static constexpr u32 general_registers = 256;
    static constexpr u32 privileged_registers = 320;
    static constexpr u32 local_memory_size = 4 << 20;
    static constexpr u32 csr_slot = 0x1000 / 16;
    static constexpr u32 imr_slot = 0x1010 / 16;
    static constexpr u64 vblank_start_delay = 4502400;
    static constexpr u64 vblank_end_delay = 412720;

    // CSR bits.
    enum : u64 {
        csr_signal = 1,
        csr_finish = 2,
        csr_vsint = 8,
        csr_reset = 1u << 9,
        csr_field = 1u << 13,
    };

    gs_device();
    ~gs_device() override;

    void set_use_d3d(bool flag) { use_d3d = flag; }
    // Queues the frame's two events on the PS2 queue.
    void start_frame();
    void on_event(event_record& event) override;
    state_chunk_id id() override { return chunk_id; }

    u64 read64(u32 address) override;
    void write64(u32 address, u64 value) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_gs, "ps2gs")
    PS2_UNSUPPORTED_READ(u16, 16, log_gs, "ps2gs")
    PS2_UNSUPPORTED_READ(u32, 32, log_gs, "ps2gs")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_gs, "ps2gs")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_gs, "ps2gs")
    PS2_UNSUPPORTED_WRITE(u32, 32, log_gs, "ps2gs")

    // Records the armed ones of the event bits in CSR and raises EE
    // interrupt 0 unless IMR masks them.
    void raise_event(u32 bits);
    // Zeroes the registers and masks every interrupt in IMR.
    void reset_registers();

    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    // The EE interrupt controller the GS raises its interrupts on (not
    // owned; null: none).
    intc_device* intc = nullptr;

    // What the state chunk holds besides local memory, in its order.
    struct saved_registers {
        u64 regs[general_registers] = {};
        u64 priv[privileged_registers] = {};
        u32 event_armed = 0;
        u32 tr_count = 0;
        u32 vertex_count = 0;
        u32 image_fill = 0, image_write = 0, image_read = 0;
        u32 clut_cbp[2] = {};
        u8 vertices[180] = {};  // four queue slots and the fan anchor
        u8 image_queue[32] = {};
        u32 clut_buffer[512] = {};
        u32 cursors[2][17] = {};  // source then destination; word 16 the format number
    };
    saved_registers r;
    std::unique_ptr<u8[]> local_memory;
    bool use_d3d = false;

private:
    u32 slot_of(u32 address) const;
    void soft_display();
};

// Presents the current picture again; false when nothing was drawn.
bool gs_present_frame();
// A new GS with the front end's renderer choice applied by the caller.
gs_device* make_gs_device();
