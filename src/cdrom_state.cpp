// CD-ROM controller: the state chunk (CDR version 7) and the loaders of
// versions 0 to 6, converted to the current form on load.
//
// Version 7 body, little-endian:
//   head:   status_register, response_byte, interrupt_flags, index (u8),
//           params[64], param_count (u32), mode, target[3], position[3]
//   sector: frame[2352], dma_pos, read_pos (u32 offsets), filter_file,
//           filter_channel, locl[8], locp[8], status, response_pos,
//           sector_size, data_left, sector_offset (u32)
//   the queued responses (each a byte 1, data[32], size, type), a byte 0
//   the current response in the same form, or a byte 0
//   flags:  disc_present, streaming, first_attach, irq_enable (u8)
//   pending, deliver_event (event references)
//   tail:   next_sector_time (u64), track_end, xa_cursor, cdda_cursor (u32)
//   request (u8)
// Version 6 is the same up to the tail and has no request byte; in it the
// flags' last byte said the interrupt was masked, the second reference was
// the identification's reply, register 1 latched one byte ahead and a
// response became current only when the guest selected bank 1.
#include <array>
#include <cstring>
#include <vector>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/cdrom.h"
#include "src/cdrom_driver.h"
#include "src/scheduler.h"

namespace {

using field_ref = cd_controller::field_ref;

constexpr u32 frame_bytes = 2352;
constexpr u32 old_ring_sectors = 16;

template <size_t N>
using field_refs = std::array<field_ref, N>;

field_ref num(u32& v) { return {&v, 4, true}; }
field_ref num(u64& v) { return {&v, 8, true}; }
field_ref raw(u8& v) { return {&v, 1, false}; }
template <size_t N>
field_ref raw(u8 (&v)[N]) { return {v, N, false}; }

field_refs<9> head_fields(cd_registers& c) {
    return {{raw(c.status_register), raw(c.response_byte), raw(c.interrupt_flags),
             raw(c.index), raw(c.params), num(c.param_count), raw(c.mode),
             raw(c.target), raw(c.position)}};
}

field_refs<12> sector_fields(cd_registers& c) {
    return {{raw(c.frame), num(c.dma_pos), num(c.read_pos), raw(c.filter_file),
             raw(c.filter_channel), raw(c.locl), raw(c.locp), raw(c.status),
             num(c.response_pos), num(c.sector_size), num(c.data_left),
             num(c.sector_offset)}};
}

field_refs<4> counter_fields(cd_registers& c) {
    return {{num(c.response_pos), num(c.sector_size), num(c.data_left), num(c.sector_offset)}};
}

field_refs<4> flag_fields(cd_registers& c) {
    return {{raw(c.disc_present), raw(c.streaming), raw(c.first_attach), raw(c.irq_enable)}};
}

field_refs<4> tail_fields(cd_registers& c) {
    return {{num(c.next_sector_time), num(c.track_end), num(c.xa_cursor), num(c.cdda_cursor)}};
}

template <size_t N>
bool write_refs(output_stream& out, const field_refs<N>& refs) {
    for (const field_ref& f : refs) {
        bool ok;
        if (!f.number)
            ok = out.write(f.value, f.size);
        else if (f.size == 4)
            ok = out.write_u32(*static_cast<u32*>(f.value));
        else {
            u64 v = *static_cast<u64*>(f.value);
            ok = out.write_u32(static_cast<u32>(v)) && out.write_u32(static_cast<u32>(v >> 32));
        }
        if (!ok)
            return false;
    }
    return true;
}

template <size_t N>
bool read_refs(input_stream& in, const field_refs<N>& refs) {
    for (const field_ref& f : refs) {
        bool ok;
        if (!f.number)
            ok = in.read(f.value, f.size);
        else if (f.size == 4)
            ok = in.read_u32(static_cast<u32*>(f.value));
        else {
            u32 low = 0, high = 0;
            ok = in.read_u32(&low) && in.read_u32(&high);
            *static_cast<u64*>(f.value) = u64(high) << 32 | low;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool write_response(output_stream& out, const cd_response& c) {
    return out.write_u8(1) && out.write(c.data, sizeof c.data) && out.write_u8(c.size) &&
           out.write_u8(c.type);
}

// One response after its marker byte 1; false for a size that does not fit.
bool read_response(input_stream& in, cd_response* c) {
    return in.read(c->data, sizeof c->data) && in.read_u8(&c->size) && in.read_u8(&c->type) &&
           c->size < sizeof c->data;
}

// The queue (up to its end marker), then the current response or none.
bool read_responses(input_stream& in, std::deque<cd_response>* queue, cd_response* current,
                    bool* has_current) {
    for (;;) {
        u8 marker = 0;
        if (!in.read_u8(&marker) || marker > 1)
            return false;
        if (marker == 0)
            break;
        if (queue->size() >= cd_controller::max_responses_loaded)
            return false;
        cd_response c;
        if (!read_response(in, &c))
            return false;
        queue->push_back(c);
    }
    u8 marker = 0;
    if (!in.read_u8(&marker) || marker > 1)
        return false;
    *has_current = marker == 1;
    return !*has_current || read_response(in, current);
}

// The offsets and counts every version must keep inside their buffers.
bool registers_fit(const cd_registers& c) {
    return c.param_count <= sizeof c.params && c.dma_pos <= frame_bytes &&
           c.read_pos <= frame_bytes && c.data_left <= frame_bytes - c.dma_pos &&
           c.response_pos <= sizeof cd_response{}.data && c.sector_size <= frame_bytes &&
           c.sector_offset <= frame_bytes - c.sector_size;
}

}  // namespace

bool cd_controller::save_state(state_writer& writer) {
    if (!writer.begin_chunk(chunk_id))
        return false;
    bool ok = write_refs(writer, head_fields(r)) && write_refs(writer, sector_fields(r));
    for (const cd_response& c : queue)
        ok = ok && write_response(writer, c);
    ok = ok && writer.write_u8(0);
    ok = ok && (has_current ? write_response(writer, current) : writer.write_u8(0));
    ok = ok && write_refs(writer, flag_fields(r)) && save_event_ref(pending, writer) &&
         save_event_ref(deliver_event, writer) && write_refs(writer, tail_fields(r)) &&
         writer.write_u8(r.request);
    return writer.end_chunk() && ok;
}

bool cd_controller::load_state(u32 tag, state_reader& reader) {
    if (chunk_letters(tag) != chunk_letters(chunk_id))
        return false;
    u8 version = chunk_version(tag);
    bool ok = false;
    if (version > 7) {
        ok = false;
    } else if (version >= 5) {
        cd_registers c = r;
        std::deque<cd_response> q;
        cd_response cur;
        bool cur_valid = false;
        event_record* p = nullptr;
        event_record* second = nullptr;
        ok = read_refs(reader, head_fields(c)) && read_refs(reader, sector_fields(c)) &&
             read_responses(reader, &q, &cur, &cur_valid) && read_refs(reader, flag_fields(c)) &&
             load_event_ref(reader, this, &p) &&
             (version == 5 || load_event_ref(reader, this, &second)) &&
             read_refs(reader, tail_fields(c)) && (version < 7 || reader.read_u8(&c.request)) &&
             registers_fit(c) && (!p || (p->code >= ev_read_start && p->code <= ev_seek)) &&
             (!second || second->code == (version == 7 ? ev_deliver : ev_reply));
        if (ok) {
            r = c;
            queue = std::move(q);
            current = cur;
            has_current = cur_valid;
            pending = p;
            // An older identification reply stays in the scheduler and is
            // answered like any other.
            deliver_event = version == 7 ? second : nullptr;
            if (version < 7)
                convert_old_registers(version == 6 && r.irq_enable != 0);
            irq_line = (r.interrupt_flags & r.irq_enable & 0x1f) != 0;
        }
    } else {
        ok = load_old(version, reader);
    }
    if (!ok)
        log_printf(log_cdrom, "cdrom: state chunk version %d refused\n", version);
    return ok;
}

// Registers of versions 0-6 in today's meaning: the mask becomes enable
// bits, the byte latched ahead in register 1 is read again, and a response
// that waited for the guest's bank switch is delivered.
void cd_controller::convert_old_registers(bool masked) {
    r.irq_enable = masked ? 0 : 0x1f;
    if (has_current)
        r.response_pos = (r.status_register & 0x20) && r.response_pos > 0 ? r.response_pos - 1
                                                                           : current.size;
    r.status_register = 0;
    r.index &= 1;
    r.request = r.data_left ? 0x80 : 0;
    r.read_pos = r.dma_pos;
    if (r.param_count > param_fifo_size)
        r.param_count = param_fifo_size;
    if (!(r.interrupt_flags & 7) && !queue.empty()) {
        current = queue.front();
        queue.pop_front();
        has_current = true;
        r.response_pos = 0;
        r.interrupt_flags = current.type & 7;
    }
    r.interrupt_flags &= 0x1f;
    // A disc the old controller had not looked at yet is there; its
    // status still tells once that the lid was opened.
    r.status &= ~status_error;
    if (!r.disc_present && drv && drv->has_disc()) {
        r.disc_present = 1;
        r.status |= status_shell_open;
    }
}

// Versions 0-4 kept the last sixteen sectors and a ring slot in place of
// the one frame; the slot before the stored one held the last sector.
bool cd_controller::load_old(u8 version, state_reader& reader) {
    cd_registers c = r;
    if (version <= 1)
        c.status = status_motor;
    std::vector<u8> ring(old_ring_sectors * frame_bytes);
    u32 dma_offset = 0, read_offset = 0, slot = 0, unused = 0;
    std::memset(c.locl, 0, sizeof c.locl);
    std::memset(c.locp, 0, sizeof c.locp);
    bool ok = read_refs(reader, head_fields(c)) && reader.read(ring.data(), ring.size()) &&
              reader.read_u32(&dma_offset) && (version < 4 || reader.read_u32(&read_offset)) &&
              reader.read_u8(&c.filter_file) && reader.read_u8(&c.filter_channel);
    if (ok && version >= 3)
        ok = reader.read(c.locl, sizeof c.locl) && reader.read_u8(&c.status);
    ok = ok && read_refs(reader, counter_fields(c)) && reader.read_u32(&unused) &&
         reader.read_u32(&slot) && reader.read_u32(&unused);
    std::deque<cd_response> q;
    cd_response cur;
    bool cur_valid = false;
    ok = ok && read_responses(reader, &q, &cur, &cur_valid);
    u8 flag[4] = {};
    switch (version) {
    case 0:
        ok = ok && reader.read(flag, 2);
        if (flag[0]) c.status |= status_reading;
        c.disc_present = flag[1];
        break;
    case 1:
        ok = ok && reader.read(flag, 4);
        if (flag[0]) c.status |= status_reading;
        if (flag[1]) c.status |= status_playing;
        c.streaming = flag[2];
        c.disc_present = flag[3];
        break;
    case 2:
        ok = ok && reader.read(flag, 3);
        c.status = flag[0];
        c.streaming = flag[1];
        c.disc_present = flag[2];
        break;
    default:
        ok = ok && reader.read(flag, 3);
        c.disc_present = flag[0];
        c.streaming = flag[1];
        c.first_attach = flag[2];
        break;
    }
    event_record* p = nullptr;
    ok = ok && load_event_ref(reader, this, &p) && read_refs(reader, field_refs<1>{{num(c.next_sector_time)}});
    if (ok && version >= 1)
        ok = reader.read_u32(&c.track_end);
    c.xa_cursor = 0xffffffff;
    c.cdda_cursor = 0xffffffff;
    if (ok && version >= 3)
        ok = reader.read_u32(&c.xa_cursor);
    if (!ok || (p && (p->code < ev_read_start || p->code > ev_seek)))
        return false;

    // The last sector and the cursors, counted from the start of the ring,
    // moved into the one frame.
    u32 last = (slot + old_ring_sectors - 1) % old_ring_sectors;
    std::memcpy(c.frame, ring.data() + last * frame_bytes, frame_bytes);
    auto place = [&](u32 offset) {
        u32 start = last * frame_bytes;
        return offset >= start && offset - start <= frame_bytes ? offset - start : frame_bytes;
    };
    c.dma_pos = place(dma_offset);
    c.read_pos = version >= 4 ? place(read_offset) : 12;
    if (c.data_left > frame_bytes - c.dma_pos)
        c.data_left = frame_bytes - c.dma_pos;
    if (!registers_fit(c))
        return false;
    r = c;
    queue = std::move(q);
    current = cur;
    has_current = cur_valid;
    pending = p;
    deliver_event = nullptr;
    convert_old_registers(false);
    irq_line = (r.interrupt_flags & r.irq_enable & 0x1f) != 0;
    return true;
}
