// The GPU's ports, the GP0 and GP1 decoders, the drawing environment and
// the end-of-frame step.
#include "src/gpu.h"

#include <mmintrin.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/log.h"
#include "src/scheduler.h"

u64 gs_profile_draw_time = 0;

namespace {

constexpr u32 status_after_reset = 0x14802000;

s32 sign_extend11(u32 v) { return static_cast<s32>((v & 0x7ff) ^ 0x400) - 0x400; }

// The pixels a drawing packet covers, roughly: the bounding box of its
// vertices (half of it for a triangle), the size of a rectangle or fill,
// the longer axis of a line, both ends of a copy.
u32 packet_pixels(const u32* p) {
    u32 cmd = p[0] >> 24;
    auto box = [](const u32* first, u32 count, u32 stride) {
        s32 x0 = 1 << 20, y0 = 1 << 20, x1 = -(1 << 20), y1 = -(1 << 20);
        for (u32 k = 0; k < count; ++k) {
            u32 v = first[k * stride];
            s32 x = sign_extend11(v), y = sign_extend11(v >> 16);
            x0 = x < x0 ? x : x0, x1 = x > x1 ? x : x1;
            y0 = y < y0 ? y : y0, y1 = y > y1 ? y : y1;
        }
        return std::pair<u32, u32>(u32(x1 - x0 + 1), u32(y1 - y0 + 1));
    };
    switch (cmd >> 5) {
    case 0:
        return cmd == 0x02 ? ((p[2] & 0x3ff) + 15) / 16 * 16 * ((p[2] >> 16) & 0x1ff) : 0;
    case 1: {
        u32 count = (cmd & 8) ? 4 : 3;
        u32 stride = 1 + ((cmd >> 2) & 1) + ((cmd >> 4) & 1);
        auto [w, h] = box(p + 1, count, stride);
        u32 area = w * h;
        return count == 3 ? area / 2 : area;
    }
    case 2: {
        if (cmd & 8)
            return 0;  // a polyline: its segments are counted as they come
        auto [w, h] = box(p + 1, 2, 1 + ((cmd >> 4) & 1));
        return w > h ? w : h;
    }
    case 3: {
        static constexpr u32 sizes[4] = {0, 1, 8, 16};
        u32 size = (cmd >> 3) & 3;
        if (size != 0)
            return sizes[size] * sizes[size];
        u32 wh = p[(cmd & 4) ? 3 : 2];
        return (wh & 0x3ff) * ((wh >> 16) & 0x1ff);
    }
    case 4: {  // a copy inside VRAM reads and writes each pixel
        u32 w = ((p[3] & 0x3ff) - 1) % 1024 + 1, h = (((p[3] >> 16) & 0x1ff) - 1) % 512 + 1;
        return 2 * w * h;
    }
    default:
        return 0;
    }
}

}  // namespace

// ---- tables ----

struct gpu::gp0_class {
    const u32* (gpu::*handler)(const u32* p, const u32* limit);
    s32 (*length)(u32 word);
    const char* name;
};

struct gpu::gp1_row {
    void (gpu::*handler)(u32 word);
    const char* name;
};

namespace {

s32 length_gpucmd(u32 w) { return (w >> 24) == 0x02 ? 2 : 0; }
s32 length_polygon(u32 w) {
    s32 v = (w & (1u << 27)) ? 4 : 3;
    s32 t = (w >> 26) & 1;
    bool g = w & (1u << 28);
    return v * (1 + t) + (g ? v - 1 : 0);
}
s32 length_line(u32 w) { return (w & (1u << 27)) ? -1 : 2 + s32((w >> 28) & 1); }
s32 length_sprite(u32 w) { return 1 + s32((w >> 26) & 1) + (((w >> 27) & 3) == 0 ? 1 : 0); }
// The low five bits of a transfer command are not decoded: 0x80-0x9f all
// copy inside VRAM, 0xa0-0xbf load and 0xc0-0xdf store.
s32 length_transfer(u32 w) {
    switch (w >> 29) {
    case 4: return 3;
    case 5:
    case 6: return 2;
    default: return 0;
    }
}
s32 length_environment(u32) { return 0; }

}  // namespace

const gpu::gp0_class gpu::gp0_classes[8] = {
    {&gpu::gp0_gpucmd, length_gpucmd, "gpucmd"},
    {&gpu::gp0_polygon, length_polygon, "polygon"},
    {&gpu::gp0_line, length_line, "line"},
    {&gpu::gp0_sprite, length_sprite, "sprite"},
    {&gpu::gp0_transfer, length_transfer, "transfer"},
    {&gpu::gp0_transfer, length_transfer, "transfer"},
    {&gpu::gp0_transfer, length_transfer, "transfer"},
    {&gpu::gp0_environment, length_environment, "environment"},
};

const gpu::gp1_row gpu::gp1_rows[17] = {
    {&gpu::gp1_reset, "reset"},
    {&gpu::gp1_nothing, "resetcmdbuf"},
    {&gpu::gp1_nothing, "resetirq"},
    {&gpu::gp1_display_enable, "displayenable"},
    {&gpu::gp1_dma_setup, "dmasetup"},
    {&gpu::gp1_display_ptr, "displayptr"},
    {&gpu::gp1_display_range_x, "displayrangex"},
    {&gpu::gp1_display_range_y, "displayrangey"},
    {&gpu::gp1_display_mode, "displaymode"},
    {&gpu::gp1_texture_disable, "texturedisable"},
    {&gpu::gp1_illegal, "illegal"},
    {&gpu::gp1_illegal, "illegal"},
    {&gpu::gp1_illegal, "illegal"},
    {&gpu::gp1_illegal, "illegal"},
    {&gpu::gp1_illegal, "illegal"},
    {&gpu::gp1_illegal, "illegal"},
    {&gpu::gp1_gpu_info, "gpuinfo"},
};

s32 gpu::gp0_length(u32 word) { return gp0_classes[word >> 29].length(word); }

const u32* gpu::polyline_terminator(const u32* packet, const u32* limit) {
    for (const u32* p = packet; p < limit; ++p)
        if (is_polyline_end(*p))
            return p;
    return nullptr;
}

// ---- construction ----

gpu::gpu() : vram_store(new u16[vram_pixels]()) {
    vram = vram_store.get();
    gp1_reset(0);
    draw_area_x1 = 640;
    draw_area_y1 = 480;
    display_start_changed = 1;
}

gpu::~gpu() {
    free_capture(capture_head);
}

// ---- ports ----

u32 gpu::read32(u32 address) {
    if ((address & 7) == 4) {
        u32 s = read_status();
        log_printf(log_gpureg, "gpu: read sr=%08x (%08x)\n", s, ps1_pc());
        return s;
    }
    if (image_data != 0 && image_mode == imagemode_store)
        store_image_words(&gpuread, 1);
    log_printf(log_gpureg, "gpu: read data=%08x\n", gpuread);
    return gpuread;
}

void gpu::write32(u32 address, u32 value) {
    if ((address & 7) == 0) {
        log_printf(log_gpureg, "gpu: write data %08x\n", value);
        write_gp0(value);
        return;
    }
    log_printf(log_gpureg, "gpu: write cmd %08x (%08x)\n", value, ps1_pc());
    if (capture_active)
        add_record(gpuevent_gp1, value, nullptr, 0);
    write_gp1(value);
}

u32 gpu::read_status() {
    s32 scanline = frame_clock ? frame_clock->get_scanline() : 0;
    u32 frame = frame_clock ? frame_clock->get_frame_count() : 0;
    bool pal = status & status_pal;
    bool interlaced = status & status_interlace;
    // The line of the picture being drawn: negative in vertical blank, which
    // takes the first lines of a frame.
    s32 line = scanline + s32(display_range_y2) - s32(display_range_y1) - (pal ? 315 : 264);
    s32 f = s32(frame & 1);
    if (!interlaced)
        line -= f;
    else if (pal)
        line -= 1 + 2 * f;
    else
        line -= 2 * f;
    // The field of an interlaced picture turns over at the end of each
    // vertical blank.
    const u32 field = (frame - (line < 0 ? 1 : 0)) & 1;
    status &= ~(status_odd | status_dma_request | status_field | status_ready_mask);
    // Ready for blocks unless a DMA transfer is still feeding the GPU; for
    // commands only once, besides, the words written and the drawing they
    // queued are through; VRAM to send while a store runs.
    const u64 now = get_system_time();
    if (now >= dma_busy_until) {
        status |= status_ready_dma;
        if (now >= busy_until)
            status |= status_ready_cmd;
    }
    if (image_data != 0 && image_mode == imagemode_store)
        status |= status_ready_vram;
    if (!interlaced || field)
        status |= status_field;
    if (line >= 0)
        status |= (interlaced && (status & status_480) ? field : u32(line & 1)) << 31;
    // The DMA request follows the direction GP1(04) selected.
    switch ((status >> 29) & 3) {
    case 1: status |= status_dma_request; break;  // the FIFO is never full
    case 2: status |= (status >> 28 & 1) << 25; break;
    case 3: status |= (status >> 27 & 1) << 25; break;
    default: break;
    }
    return status;
}

// ---- GP0 ----

void gpu::write_gp0(u32 word) {
    // The word waits in the FIFO until the GPU takes it.
    add_busy(fifo_word_time);
    if (image_data != 0 && image_mode == imagemode_load) {
        if (capture_active)
            add_record(gpuevent_image_data, word, nullptr, 0);
        load_image_words(&word, 1);
        return;
    }
    if (command_words_left == 0) {
        s32 n = gp0_length(word);
        command_words_left = n >= 0 ? n + 1 : -1;
        command_write_pos = 0;
    }
    command_buffer[command_write_pos++] = word;
    if (command_words_left < 0) {
        if (is_polyline_end(word)) {
            command_words_left = 0;
        } else if (command_write_pos == command_buffer_words) {
            flush_polyline();
            return;
        }
    } else {
        --command_words_left;
    }
    if (command_words_left == 0) {
        if (capture_active)
            add_record(gpuevent_gp0, 0, command_buffer, 4 * command_write_pos);
        execute_gp0(command_buffer, command_buffer + command_write_pos);
    }
}

// The buffer is full of an unfinished polyline: draw what it holds as a
// polyline of its own and go on from its last vertex, so that the guest's
// line continues unbroken. With 16 words the last one is always a vertex
// (flat: words 1-15; gouraud: pairs from word 2, vertex at odd words).
void gpu::flush_polyline() {
    u32 packet[command_buffer_words + 1];
    std::memcpy(packet, command_buffer, sizeof command_buffer);
    packet[command_buffer_words] = 0x55555555;
    if (capture_active)
        add_record(gpuevent_gp0, 0, packet, sizeof packet);
    execute_gp0(packet, packet + command_buffer_words + 1);

    u32 first = command_buffer[0];
    if (first & (1u << 28)) {
        // The last vertex's colour becomes the new packet's first colour; a
        // green that would make the command word read as a terminator loses
        // its bit 4.
        first = (first & 0xff000000) | (command_buffer[command_buffer_words - 2] & 0xffffff);
        if (is_polyline_end(first))
            first &= ~0x1000u;
    }
    command_buffer[0] = first;
    command_buffer[1] = command_buffer[command_buffer_words - 1];
    command_write_pos = 2;
}

const u32* gpu::execute_gp0(const u32* packet, const u32* limit) {
    if (packet >= limit)
        return limit;
    u32 word = packet[0];
    u32 cls = word >> 29;
    const gp0_class& row = gp0_classes[cls];
    s32 n = row.length(word);
    if (n >= 0 && limit - packet < n + 1) {
        log_printf(log_gpu, "gpu: packet %08x cut short (%d of %d words), dropped\n", word,
                   s32(limit - packet), n + 1);
        return limit;
    }
    // Drawing keeps the GPU busy for a while (whether or not the frame is
    // shown): about a pixel per cycle, twice that for textured pixels,
    // after a few cycles for the packet itself.
    if (cls <= 4) {
        u32 pixels = packet_pixels(packet);
        u32 textured = (cls == 1 || cls == 3) && (word & (1u << 26));
        add_busy(8 * u32(n >= 0 ? n + 1 : 4) + (pixels << textured));

    }
    if (skip_drawing && cls <= 3) {
        if (n >= 0)
            return packet + n + 1;
        const u32* end = polyline_terminator(packet, limit);
        return end ? end + 1 : limit;
    }
    const u32* end = (this->*row.handler)(packet, limit);
    _mm_empty();  // a renderer may leave MMX state behind
    return end;
}

const u32* gpu::gp0_gpucmd(const u32* p, const u32* limit) {
    u32 cmd = p[0] >> 24;
    switch (cmd) {
    case 0x01:
        flush_texture_cache();
        return p + 1;
    case 0x02:
        return fillrect(p);
    case 0x05:
        log_printf(log_gpu, "gpucmd unknown 5\n");
        return limit - p < 6 ? limit : p + 6;
    default:
        log_printf(log_gpu, "gpucmd unknown %08x\n", p[0]);
        return p + 1;
    }
}

const u32* gpu::gp0_polygon(const u32* p, const u32*) {
    using op = const u32* (gpu::*)(const u32*);
    static constexpr op ops[8] = {&gpu::poly3,  &gpu::polyt3,  &gpu::poly4,  &gpu::polyt4,
                                  &gpu::polyg3, &gpu::polygt3, &gpu::polyg4, &gpu::polygt4};
    const u32* end = (this->*ops[(p[0] >> 26) & 7])(p);
    // A textured polygon's page word sets the texture disable bit too.
    if (p[0] & (1u << 26))
        set_texture_disable(p[2 + ((p[0] >> 28) & 1) + 2] >> 16);
    return end;
}

const u32* gpu::gp0_line(const u32* p, const u32* limit) {
    switch ((p[0] >> 24) & 0xf8) {
    case 0x40: return line2(p);
    case 0x50: return lineg2(p);
    default: return run_polyline(p, limit);
    }
}

// A polyline ends where the command processor's own test says, wherever it
// comes from. The renderer gets the packet in place when its end is a
// terminator word in a position it tests; otherwise a copy with the end
// mended (a gouraud end at a vertex drops the dangling colour). A line of
// fewer than two vertices draws nothing.
const u32* gpu::run_polyline(const u32* p, const u32* limit) {
    const u32* end = polyline_terminator(p, limit);
    if (!end) {
        log_printf(log_gpu, "gpu: polyline %08x without terminator, dropped\n", p[0]);
        return limit;
    }
    u32 k = static_cast<u32>(end - p);
    bool gouraud = p[0] & (1u << 28);
    bool exact = *end == 0x50005000 || *end == 0x55555555;
    u32 keep = k;  // words before the terminator handed on
    if (gouraud && (k & 1))
        --keep;
    if (keep < (gouraud ? 4u : 3u))
        return end + 1;
    if (exact && keep == k) {
        (void)(gouraud ? linegn(p) : linen(p));
    } else {
        polyline_copy.assign(p, p + keep);
        polyline_copy.push_back(0x55555555);
        (void)(gouraud ? linegn(polyline_copy.data()) : linen(polyline_copy.data()));
    }
    return end + 1;
}

const u32* gpu::gp0_sprite(const u32* p, const u32*) {
    return (p[0] & (1u << 26)) ? sprite(p) : rect(p);
}

const u32* gpu::gp0_transfer(const u32* p, const u32*) {
    switch (p[0] >> 29) {
    case 4: return move_image(p);
    case 5: return load_image(p);
    default: return store_image(p);
    }
}

const u32* gpu::gp0_environment(const u32* p, const u32*) {
    u32 w = p[0];
    switch ((w >> 24) & 0xf) {
    case 1:
        status = (status & ~0x7ffu) | (w & 0x7ff);
        set_texture_disable(w);
        draw_mode = static_cast<u16>(w);
        log_printf(log_gpu, "drawmode: %08x\n", w);
        draw_mode_changed();
        break;
    case 2: {
        texwin_x = s32((w >> 10) & 0x1f) * 8;
        texwin_y = s32((w >> 15) & 0x1f) * 8;
        texwin_w = 256 - s32(w & 0x1f) * 8;
        texwin_h = 256 - s32((w >> 5) & 0x1f) * 8;
        draw_mode_changed();
        log_printf(log_gpu, "texwindow: x,y=%d,%d w,h=%d,%d\n", texwin_x, texwin_y, texwin_w, texwin_h);
        break;
    }
    case 3:
        draw_area_x0 = s32(w & 0x3ff);
        draw_area_y0 = s32((w >> 10) & 0x1ff);
        log_printf(log_gpu, "drawmin: x,y=%d,%d\n", draw_area_x0, draw_area_y0);
        set_draw_area();
        break;
    case 4:
        draw_area_x1 = s32(w & 0x3ff) + 1;
        draw_area_y1 = s32((w >> 10) & 0x1ff) + 1;
        log_printf(log_gpu, "drawmax: x,y=%d,%d\n", draw_area_x1, draw_area_y1);
        set_draw_area();
        break;
    case 5:
        render_offset_x = draw_offset_x = sign_extend11(w);
        render_offset_y = draw_offset_y = sign_extend11(w >> 11);
        log_printf(log_gpu, "drawoffset: x,y=%d,%d\n", w & 0x7ff, (w >> 11) & 0x7ff);
        break;
    case 6:
        status = (status & ~0x1800u) | (w & 3) << 11;
        log_printf(log_gpu, "mask: %d\n", w & 3);
        draw_mode_changed();
        break;
    default:
        break;
    }
    return p + 1;
}

// ---- GP1 ----

void gpu::write_gp1(u32 word) {
    u32 index = word >> 24;
    if (index > 0x10) {
        log_printf(log_gpu, "gpu: command out of range (%02x)\n", index);
        return;
    }
    const gp1_row& row = gp1_rows[index];
    log_printf(log_gpu, "gpu: cmd=%s (%08x)\n", row.name, word);
    (this->*row.handler)(word);
}

void gpu::gp1_reset(u32) {
    log_printf(log_gpu, "gpu: reset\n");
    status = status_after_reset;
    draw_mode = 0;
    display_x = display_y = 0;
    display_range_x1 = 0x200;
    display_range_x2 = 0xc00;
    display_range_y1 = 0x10;
    display_range_y2 = 0x100;
    command_words_left = 0;
    image_data = 0;
    texture_disable_allowed = false;
    busy_until = dma_busy_until = 0;
}

void gpu::gp1_nothing(u32 w) {
    if ((w >> 24) == 1) {
        log_printf(log_gpu, "gpu: resetcmdbuf\n");
        // The words of a packet not yet complete are dropped.
        command_words_left = 0;
        command_write_pos = 0;
    } else
        log_printf(log_gpu, "gpu: resetirq\n");
}

void gpu::gp1_display_enable(u32 w) {
    if (w & 1) {
        log_printf(log_gpu, "gpu: display enable\n");
        status &= ~status_display;
    } else {
        log_printf(log_gpu, "gpu: display disable\n");
        status |= status_display;
    }
}

void gpu::gp1_dma_setup(u32 w) {
    log_printf(log_gpu, "gpu: set dma mode %d\n", w & 3);
    status = (status & ~0x60000000u) | (w & 3) << 29;
}

void gpu::gp1_display_ptr(u32 w) {
    display_x = w & 0x3ff;
    display_y = (w >> 10) & 0x1ff;
    log_printf(log_gpu, "gpu: set display ptr %d,%d\n", display_x, display_y);
    // The page flip: the frame now shown was drawn under the old decision.
    displayed_frame_skipped = skip_drawing;
    skip_drawing = skip_next_frame;
    skip_next_frame = 0;
    display_start_changed = 1;
}

void gpu::gp1_display_range_x(u32 w) {
    display_range_x1 = w & 0xfff;
    display_range_x2 = (w >> 12) & 0xfff;
    log_printf(log_gpu, "gpu: set display x range %d-%d\n", display_range_x1, display_range_x2);
}

void gpu::gp1_display_range_y(u32 w) {
    display_range_y1 = w & 0x3ff;
    display_range_y2 = (w >> 10) & 0x3ff;
    log_printf(log_gpu, "gpu: set display y range %d-%d\n", display_range_y1, display_range_y2);
}

void gpu::gp1_display_mode(u32 w) {
    u32 bits = (w & 3) << 17 | ((w >> 2) & 1) << 19 | ((w >> 3) & 1) << 20 | ((w >> 4) & 1) << 21 |
               ((w >> 5) & 1) << 22 | ((w >> 6) & 1) << 16;
    status = (status & ~0x007f0000u) | bits;
    display_reverse = static_cast<u8>((w >> 7) & 1);
    log_printf(log_gpu, "gpu: set display mode %08x\n", w & 0xff);
}

void gpu::gp1_texture_disable(u32 w) {
    texture_disable_allowed = w & 1;
    log_printf(log_gpu, "gpu: texture disable %s\n", texture_disable_allowed ? "allowed" : "not allowed");
}

// Bit 11 of a page word, where GP1(09h) allows it; 0 where not.
void gpu::set_texture_disable(u32 page) {
    status &= ~status_texture_disable;
    if (texture_disable_allowed && (page & 0x800))
        status |= status_texture_disable;
}

void gpu::add_busy(u64 cycles) {
    const u64 now = get_system_time();
    busy_until = (busy_until > now ? busy_until : now) + cycles;
}

void gpu::gp1_illegal(u32 w) { log_printf(log_gpu, "gpu: unknown command %08x\n", w); }

void gpu::gp1_gpu_info(u32 w) {
    u32 index = w & 7;
    log_printf(log_gpu, "gpu: gpuinfo %d\n", index);
    switch (index) {
    case 3: gpuread = u32(draw_area_y0) << 10 | u32(draw_area_x0); break;
    case 4: gpuread = u32(draw_area_y1 - 1) << 10 | u32(draw_area_x1 - 1); break;
    case 5: gpuread = (u32(draw_offset_y) & 0x7ff) << 11 | (u32(draw_offset_x) & 0x7ff); break;
    case 7: gpuread = 2; break;
    default: gpuread = 0; break;
    }
}

// ---- frame ----

void gpu::leave_vblank() {
    log_printf(log_gpu, "leave vblank");
    if (capture_active)
        add_record(gpuevent_frame_end, 0, nullptr, 0);
    if (capture_requested.exchange(false, std::memory_order_acq_rel))
        begin_capture();
    update_display();
}

void gpu::get_display_format(s32* width, s32* height, s32* depth) const {
    static constexpr s32 widths[4] = {256, 320, 512, 640};
    *width = (status & (1u << 16)) ? 364 : widths[(status >> 17) & 3];
    bool pal = status & status_pal;
    if (status & status_480)
        *height = pal ? 512 : 480;
    else
        *height = pal ? 256 : 240;
    *depth = (status & (1u << 21)) ? 24 : 16;
}
