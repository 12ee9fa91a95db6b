#include "src/ps2/ps2_gs.h"

#include <algorithm>
#include <cstring>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/frontend.h"
#include "src/ps2/ps2_intc.h"
#include "src/scheduler.h"

namespace {

// The chunk's words in file order (all little-endian).
template <typename T, size_t N>
bool write_words(output_stream& out, const T (&words)[N]) {
    return out.write(words, sizeof words);
}
template <typename T, size_t N>
bool read_words(input_stream& in, T (&words)[N]) {
    return in.read(words, sizeof words);
}

bool write_saved(output_stream& out, const gs_device::saved_registers& s) {
    const u32 counters[] = {s.event_armed, s.tr_count, s.vertex_count, s.image_fill, s.image_write, s.image_read};
    return write_words(out, s.regs) && write_words(out, s.priv) && write_words(out, counters) &&
           write_words(out, s.clut_cbp) && write_words(out, s.vertices);
}

bool read_saved(input_stream& in, gs_device::saved_registers& s) {
    u32 counters[6];
    if (!read_words(in, s.regs) || !read_words(in, s.priv) || !read_words(in, counters) ||
        !read_words(in, s.clut_cbp) || !read_words(in, s.vertices))
        return false;
    s.event_armed = counters[0];
    s.tr_count = counters[1];
    s.vertex_count = counters[2];
    s.image_fill = counters[3];
    s.image_write = counters[4];
    s.image_read = counters[5];
    return true;
}

constexpr u32 transfer_formats = 64;

}  // namespace

gs_device::gs_device() : local_memory(std::make_unique<u8[]>(local_memory_size)) { reset_registers(); }

gs_device::~gs_device() = default;

void gs_device::reset_registers() {
    std::fill(std::begin(r.regs), std::end(r.regs), 0);
    std::fill(std::begin(r.priv), std::end(r.priv), 0);
    r.priv[imr_slot] = ~u64(0);
}

u32 gs_device::slot_of(u32 address) const {
    u32 offset = address & 0xffff;
    if (offset >= 0x1400)
        offset = 0x1000 + (offset & 0x3ff);
    return offset / 16;
}

u64 gs_device::read64(u32 address) {
    u32 slot = slot_of(address);
    u64 value = slot < privileged_registers ? r.priv[slot] : 0;
    log_printf(log_gs, "ps2gs read quad %08x = %016llx\n", address, static_cast<unsigned long long>(value));
    return value;
}

void gs_device::write64(u32 address, u64 value) {
    u32 slot = slot_of(address);
    log_printf(log_gs, "ps2gs write quad %08x = %016llx\n", address, static_cast<unsigned long long>(value));
    if (slot >= privileged_registers)
        return;
    if (slot != csr_slot) {
        r.priv[slot] = value;
        return;
    }
    if (value & csr_reset) {
        log_printf(log_gs, "ps2gs: reset\n");
        reset_registers();
    }
    r.event_armed = static_cast<u32>(value & 0x1f);
    r.priv[csr_slot] &= ~(value & 0x1f);
}

void gs_device::raise_event(u32 bits) {
    u32 armed = bits & r.event_armed;
    if (!armed)
        return;
    r.priv[csr_slot] |= armed;
    if (armed & ~static_cast<u32>(r.priv[imr_slot] >> 8) & 0x1f) {
        log_printf(log_gs, "irq\n");
        if (intc)
            intc->raise_irq(intc_device::irq_gs);
    }
}

void gs_device::start_frame() {
    u64 now = get_ps2_system_time();
    const u64 delays[2] = {vblank_start_delay, vblank_end_delay};
    for (u32 code = 0; code < 2; ++code) {
        event_record* e = alloc_event();
        e->time = now + delays[code];
        e->target = this;
        e->code = code;
        add_ps2_event(e);
    }
}

void gs_device::on_event(event_record& event) {
    log_printf(log_gs, "ps2gs: event %d\n", event.code);
    switch (event.code) {
    case 0:
        raise_event(csr_vsint);
        if (intc)
            intc->raise_irq(intc_device::irq_vblank_start);
        break;
    case 1:
        soft_display();
        r.priv[csr_slot] ^= csr_field;
        if (intc)
            intc->raise_irq(intc_device::irq_vblank_end);
        break;
    default:
        // Only a damaged state file can name another code.
        log_printf(log_gs, "ps2gs: unknown event %d ignored\n", event.code);
        break;
    }
}

// Nothing is drawn yet: the frame shown is black.
void gs_device::soft_display() {
    frontend& fe = get_frontend();
    int pitch = 0;
    u8* frame = static_cast<u8*>(fe.video_lock_frame(&pitch));
    if (!frame)
        return;
    int bytes = fe.video_frame_format() == 1 ? 4 : 2;
    size_t row = static_cast<size_t>(std::clamp(fe.video_width() * bytes, 0, std::max(pitch, 0)));
    for (int y = 0; y < fe.video_height(); ++y)
        std::memset(frame + static_cast<size_t>(y) * static_cast<size_t>(pitch), 0, row);
    fe.video_unlock_frame();
    gs_present_frame();
}

bool gs_device::save_state(state_writer& writer) {
    if (!writer.begin_chunk(chunk_id))
        return false;
    bool ok = write_saved(writer, r) && writer.write(local_memory.get(), local_memory_size) &&
              write_words(writer, r.image_queue) && write_words(writer, r.clut_buffer) &&
              write_words(writer, r.cursors);
    return writer.end_chunk() && ok;
}

bool gs_device::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    auto staged = std::make_unique<saved_registers>();
    auto memory = std::make_unique<u8[]>(local_memory_size);
    if (!read_saved(reader, *staged) || !reader.read(memory.get(), local_memory_size) ||
        !read_words(reader, staged->image_queue) || !read_words(reader, staged->clut_buffer) ||
        !read_words(reader, staged->cursors))
        return false;
    for (auto& cursor : staged->cursors)
        if (cursor[16] >= transfer_formats)
            return false;
    r = *staged;
    local_memory = std::move(memory);
    return true;
}

bool gs_present_frame() {
    frontend& fe = get_frontend();
    if (!fe.video_begin_scene())
        return false;
    fe.video_draw_frame(1, -1, -1, -1, -1, -1, -1);
    fe.video_end_scene();
    return fe.video_present();
}

gs_device* make_gs_device() { return new gs_device; }
