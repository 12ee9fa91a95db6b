// A PS1 serial interface: unit 0 at 0x1f801040 (controllers and memory
// cards), unit 1 at 0x1f801050 (the link port, nothing plugged in).
//
// Each unit has two connectors of two slots, chosen by control bit 13. A
// byte written to the data register goes to the selected peripheral, whose
// answer is in the data register at once; the acknowledge interrupt (7)
// follows after the peripheral's delay when control bit 12 enables it.
#pragma once

#include "src/hw_device.h"

class ps1_intc;

// What plugs into a slot: a pad or a memory card.
class sio_peripheral {
public:
    static constexpr s32 default_ack_delay = 1500;

    virtual ~sio_peripheral() = default;
    // True when the first byte of an exchange selects this peripheral.
    virtual bool begin(u8 first) = 0;
    // One byte each way; false ends the selection.
    virtual bool transfer(u8 in, u8* out) = 0;
    // The SIO ended the selection.
    virtual void abort() {}
    // The peripheral's own chunk.
    virtual void save_state(state_writer& writer) = 0;
    virtual bool load_state(u32 tag, state_reader& reader) = 0;
    // Cycles from a byte to its acknowledge interrupt.
    virtual s32 ack_delay() { return default_ack_delay; }
    // Once per frame, before the processor runs.
    virtual void update() {}
};

class sio_device : public hw_device {
public:
    static constexpr u32 base_address[2] = {0x1f801040, 0x1f801050};
    static constexpr u16 status_ready = 0x0007;
    static constexpr u16 status_irq = 0x0200;
    static constexpr u16 control_ack = 0x0010;
    static constexpr u16 control_reset = 0x0040;
    static constexpr u16 control_ack_irq = 0x1000;
    static constexpr u16 control_connector = 0x2000;
    static constexpr u32 no_selection = 0xffffffff;

    sio_device(u32 unit, ps1_intc& intc);

    // Into the first empty slot of the connector; nothing when both are taken.
    void plug(u32 connector, sio_peripheral* peripheral);
    // Empties the connector's slot that holds it.
    void unplug(u32 connector, sio_peripheral* peripheral);
    sio_peripheral* slot(u32 connector, u32 index) const;
    void update_peripherals();
    // Ends a selection from outside (the PS2's SIO2).
    void disconnect();
    // The last byte written to the data register reached a peripheral,
    // which put its answer in the data register.
    bool answered() const { return last_answered; }
    // (connector << 16) | slot of the selected peripheral, or no_selection.
    u32 selection() const;

    u8 read8(u32 address) override;
    u16 read16(u32 address) override;
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write16(u32 address, u16 value) override;
    void write32(u32 address, u32 value) override { unsupported_write(address, value); }

    void on_event(event_record& event) override;
    state_chunk_id id() override { return make_chunk_id('S', 'I', 'O', static_cast<u8>(unit)); }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    u16 status_register() const { return status; }
    u16 control_register() const { return control; }

private:
    void send(u8 value);
    void end_selection();

    u32 unit;
    ps1_intc& intc;
    u8 data = 0;
    u16 status = status_ready;
    u16 control = 0;
    u16 mode = 0;
    u16 baud = 0;
    sio_peripheral* connected[2][2] = {};  // [connector][slot]
    s32 selected_connector = -1;
    s32 selected_slot = -1;
    bool last_answered = false;
};
