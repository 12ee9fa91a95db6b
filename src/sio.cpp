/*
 * Models a serial port at byte level: a write to the data register goes through send(), which
 * either looks for a peripheral on the connector picked by control bit 13 or passes the byte to
 * the one already selected. The reply lands in the data field at once, while the acknowledge is
 * queued with the scheduler and comes back through on_event(). The byte, control, unplug and state
 * code share the selected connector and slot: both are -1 when no exchange is open, and otherwise
 * they name a filled slot.
 */
#include "src/sio.h"

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/intc.h"
#include "src/scheduler.h"

namespace {

// Offsets matched against the low four address bits; both base addresses end in 0, so the same
// values serve either unit.
enum : u32 { reg_data = 0x0, reg_status = 0x4, reg_mode = 0x8, reg_control = 0xa, reg_baud = 0xe };

// An empty chunk with tag 0 stands for an empty slot.
void save_empty_slot(state_writer& writer) {
    if (writer.begin_chunk(0))
        writer.end_chunk();
}

}  // namespace

sio_device::sio_device(u32 unit_, ps1_intc& intc_) : unit(unit_ & 1), intc(intc_) {}

// Only the pointer is kept, so a peripheral must be unplugged before it is destroyed.
void sio_device::plug(u32 connector, sio_peripheral* peripheral) {
    if (connector > 1 || !peripheral)
        return;
    for (sio_peripheral*& s : connected[connector]) {
        if (!s) {
            s = peripheral;
            return;
        }
    }
}

void sio_device::unplug(u32 connector, sio_peripheral* peripheral) {
    if (connector > 1 || !peripheral)
        return;
    for (s32 i = 0; i < 2; ++i) {
        if (connected[connector][i] == peripheral) {
            // The selection ends before the slot is emptied, since send() and disconnect() rely on
            // the selected slot being filled. The peripheral gets no abort() on this path.
            if (selected_connector == s32(connector) && selected_slot == i)
                end_selection();
            connected[connector][i] = nullptr;
        }
    }
}

sio_peripheral* sio_device::slot(u32 connector, u32 index) const {
    return connector < 2 && index < 2 ? connected[connector][index] : nullptr;
}

void sio_device::update_peripherals() {
    for (auto& connector : connected)
        for (sio_peripheral* p : connector)
            if (p)
                p->update();
}

u32 sio_device::selection() const {
    if (selected_connector < 0)
        return no_selection;
    // Connector 1, slot 0 gives 0x00010000.
    return u32(selected_connector) << 16 | u32(selected_slot);
}

void sio_device::end_selection() {
    selected_connector = -1;
    selected_slot = -1;
}

void sio_device::disconnect() {
    if (selected_connector < 0)
        return;
    log_printf(log_sio, "sio: disconnect\n");
    connected[selected_connector][selected_slot]->abort();
    end_selection();
}

// ---- bytes ----

void sio_device::send(u8 value) {
    // Cleared first, so that the early returns below leave answered() false.
    last_answered = false;
    sio_peripheral* peripheral = nullptr;
    if (selected_connector < 0) {
        s32 connector = (control & control_connector) ? 1 : 0;
        // With no exchange open, the slots are offered the byte in order and the first to accept
        // it wins. If neither does, the data register keeps its old value and no acknowledge is
        // queued.
        for (s32 i = 0; i < 2 && !peripheral; ++i) {
            sio_peripheral* candidate = connected[connector][i];
            if (candidate && candidate->begin(value)) {
                log_printf(log_sio, "sio: connect device %d, port %d\n", i, connector);
                peripheral = candidate;
                selected_connector = connector;
                selected_slot = i;
                // begin() returns no reply byte, so the selecting byte is answered with the slot
                // number, 0 or 1.
                data = static_cast<u8>(i);
            }
        }
        if (!peripheral)
            return;
    } else {
        peripheral = connected[selected_connector][selected_slot];
        // The peripheral writes its reply straight into the data register. On false no acknowledge
        // is queued, and the next byte starts a new search.
        if (!peripheral->transfer(value, &data)) {
            log_printf(log_sio, "sio: end transfer, disconnect port %d\n", selected_connector);
            end_selection();
            return;
        }
    }
    last_answered = true;
    s32 delay = peripheral->ack_delay();
    event_record* e = alloc_event();
    e->target = this;
    // A negative delay counts as 0, as adding it would give a time already past.
    e->time = get_system_time() + u64(delay > 0 ? delay : 0);
    add_event(e);
}

void sio_device::on_event(event_record& event) {
    (void)event;
    // The enable bit is tested when the event arrives, not when the byte was sent, so a control
    // write in between decides.
    if (control & control_ack_irq) {
        status |= status_irq;
        log_printf(log_sio, "sio: irq\n");
        intc.raise_irq(ps1_intc::irq_sio);
    } else {
        log_printf(log_sio, "sio: irq [disabled]\n");
    }
}

// ---- registers ----

u8 sio_device::read8(u32 address) {
    // Offset 0xb reads the control halfword at 0xa and shifts it right by 8 for its high byte.
    if ((address & 0xf) != reg_data)
        return static_cast<u8>(read16(address & ~1u) >> (8 * (address & 1)));
    u8 value = data;
    log_printf(log_sioreg, "sio: read byte %08x = %02x (%08x)\n", address, value, ps1_pc());
    return value;
}

u16 sio_device::read16(u32 address) {
    u16 value = 0;
    switch (address & 0xf) {
    case reg_status: value = status; break;
    case reg_mode: value = mode; break;
    case reg_control: value = control; break;
    case reg_baud: value = baud; break;
    default: break;
    }
    log_printf(log_sioreg, "sio: read word %08x = %04x (%08x)\n", address, value, ps1_pc());
    return value;
}

u32 sio_device::read32(u32 address) {
    log_printf(log_sioreg, "sio: read long %08x\n", address);
    if ((address & 0xf) == reg_data)
        return read8(address);
    // Offset 0x8 gives mode in the low half and control in the high half.
    return read16(address) | u32(read16(address + 2)) << 16;
}

void sio_device::write8(u32 address, u8 value) {
    log_printf(log_sioreg, "sio: write byte %08x = %02x (%08x)\n", address, value, ps1_pc());
    if ((address & 0xf) == reg_data)
        send(value);
    else  // the other registers take the whole stored halfword
        write16(address & ~1u, io_bus_half(address));
}

void sio_device::write16(u32 address, u16 value) {
    log_printf(log_sioreg, "sio: write word %08x = %04x (%08x)\n", address, value, ps1_pc());
    switch (address & 0xf) {
    case reg_mode:
        // Writing 0xffff stores 0x013f in unit 0 and 0x00ff in unit 1.
        mode = value & (unit == 0 ? 0x13f : 0xff);
        break;
    case reg_baud:
        baud = value;
        break;
    case reg_control:
        // The acknowledge bit takes effect at the following control write.
        if (control & control_ack)
            status &= ~status_irq;
        // This compares against the old control value, so it must come before the assignment.
        // Going from 0x1000 to 0x3000 flips bit 13 and closes an open exchange.
        if (((control ^ value) & control_connector) && selected_connector >= 0)
            disconnect();
        control = value;
        if (value & control_reset) {
            // The port's reset leaves the control register clear.
            if (selected_connector >= 0)
                disconnect();
            status &= ~status_irq;
            // With 0 stored, an acknowledge bit written together with the reset does nothing at
            // the next write.
            control = 0;
        }
        break;
    default:
        break;
    }
}

// ---- state ----

bool sio_device::save_state(state_writer& writer) {
    if (!writer.begin_chunk(id()))
        return false;
    bool ok = writer.write_u8(data) && writer.write_u16(status) && writer.write_u16(control) &&
              writer.write_u16(baud);
    // An empty slot still writes a chunk, because load_state() pairs chunks with slots by position
    // alone, connector 0 first.
    for (auto& connector : connected) {
        for (sio_peripheral* p : connector) {
            if (p)
                p->save_state(writer);
            else
                save_empty_slot(writer);
        }
    }
    ok = writer.write_u32(selection()) && ok;
    // end_chunk() stands on the left so that the chunk is closed even when an earlier write
    // failed.
    return writer.end_chunk() && ok;
}

bool sio_device::load_state(u32 tag, state_reader& reader) {
    if (tag != id())
        return false;
    // The registers are read into locals and assigned only once the selection has been read too,
    // so a failed load leaves them unchanged.
    u8 new_data = 0;
    u16 new_status = 0, new_control = 0, new_baud = 0;
    if (!reader.read_u8(&new_data) || !reader.read_u16(&new_status) ||
        !reader.read_u16(&new_control) || !reader.read_u16(&new_baud)) {
        log_printf(log_sio, "sio: state chunk too short\n");
        return false;
    }
    for (auto& connector : connected) {
        for (sio_peripheral* p : connector) {
            u32 inner = reader.enter_chunk();
            if (inner == state_reader::no_chunk)
                continue;
            // Tag 0 marks a slot that was empty when saved; a peripheral there now is left as it
            // is. A refused chunk is logged but does not fail the load.
            if (inner != 0 && p && !p->load_state(inner, reader))
                log_printf(log_sio, "sio: slot chunk %08x not taken\n", inner);
            reader.leave_chunk();
        }
    }
    u32 saved = no_selection;
    if (!reader.read_u32(&saved)) {
        log_printf(log_sio, "sio: state chunk without a selection\n");
        return false;
    }
    data = new_data;
    status = new_status;
    control = new_control;
    baud = new_baud;
    end_selection();
    // The selection is restored only if its slot is filled now, which keeps the rule that a
    // selected slot is never empty.
    if (saved != no_selection) {
        u32 connector = saved >> 16, index = saved & 0xffff;
        if (connector > 1 || index > 1)
            log_printf(log_sio, "sio: saved selection %08x out of range ignored\n", saved);
        else if (connected[connector][index]) {
            selected_connector = s32(connector);
            selected_slot = s32(index);
        }
    }
    return true;
}
