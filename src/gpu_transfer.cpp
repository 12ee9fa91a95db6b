// The GPU's data paths: VRAM-to-VRAM moves, CPU-to-VRAM loads and
// VRAM-to-CPU stores, and DMA channel 2 (block and linked list).
#include <x86intrin.h>

#include <cstdio>

#include "platform/log.h"
#include "src/debugger_hooks.h"
#include "src/gpu.h"
#include "src/scheduler.h"

namespace {

constexpr u32 list_end_bit = 0x800000;  // a link with this bit ends the list
constexpr u32 list_end = 0xffffff;

u32 rect_x(u32 w) { return w & 0xffff; }
u32 rect_y(u32 w) { return w >> 16; }

// Words of a transfer of w x h pixels, an odd pixel count rounded up.
u32 transfer_words(u32 w, u32 h, bool* odd) {
    u32 bytes = w * h * 2;
    *odd = bytes & 2;
    if (*odd)
        bytes += 2;
    return bytes / 4;
}

u32 reduce_width(u32 w) { return w > 1024 ? w & 0x3ff : w; }
u32 reduce_height(u32 h) { return h > 512 ? h & 0x1ff : h; }

}  // namespace

// ---- VRAM to VRAM ----

const u32* gpu::move_image(const u32* p) {
    u32 sx = rect_x(p[1]), sy = rect_y(p[1]);
    u32 dx = rect_x(p[2]), dy = rect_y(p[2]);
    u32 w = rect_x(p[3]), h = rect_y(p[3]);
    log_printf(log_gpu, "move_image: sx,sy=%d,%d dx,dy=%d,%d w,h=%d,%d\n", sx, sy, dx, dy, w, h);
    // Sizes past the VRAM edges revisit the same pixels; bounding them
    // keeps a guest from stalling the machine with a 65535 x 65535 move.
    w = reduce_width(w);
    h = reduce_height(h);
    if (w == 0 || h == 0)
        return p + 4;
    sx &= 0x3ff, sy &= 0x1ff, dx &= 0x3ff, dy &= 0x1ff;
    sync_vram(s32(sx), s32(sy), s32(sx + w), s32(sy + h));
    if (status & 0x1000)  // the mask check reads the destination
        sync_vram(s32(dx), s32(dy), s32(dx + w), s32(dy + h));
    // Row by row through a buffer: a row is read whole before it is
    // written, so a copy along its own row does not smear; a later row reads
    // what earlier rows wrote.
    u16 line[vram_width];
    for (u32 row = 0; row < h; ++row) {
        u16* dst = vram + ((dy + row) & 0x1ff) * vram_width;
        const u16* src = vram + ((sy + row) & 0x1ff) * vram_width;
        for (u32 col = 0; col < w; ++col)
            line[col] = src[(sx + col) & 0x3ff];
        for (u32 col = 0; col < w; ++col)
            write_masked(dst + ((dx + col) & 0x3ff), line[col]);
    }
    vram_written(s32(dx), s32(dy), s32(dx + w), s32(dy + h));
    return p + 4;
}

// ---- CPU to VRAM ----

const u32* gpu::load_image(const u32* p) {
    u32 x = rect_x(p[1]), y = rect_y(p[1]);
    u32 w = rect_x(p[2]), h = rect_y(p[2]);
    log_printf(log_gpu, "load_image: x,y=%d,%d w,h=%d,%d\n", x, y, w, h);
    sync_vram(s32(x), s32(y), s32(x + w), s32(y + h));
    bool odd = false;
    image_data = transfer_words(w, h, &odd);
    image_odd = odd;
    image_x = x & 0x3ff;
    image_y = y & 0x1ff;
    image_w = reduce_width(w);
    image_h = reduce_height(h);
    image_row = image_col = 0;
    image_mode = imagemode_load;
    return p + 3;
}

void gpu::put_pixel(u16 v) {
    write_masked(vram + ((image_y + image_row) & 0x1ff) * vram_width + ((image_x + image_col) & 0x3ff), v);
    if (++image_col == image_w) {
        image_col = 0;
        ++image_row;
    }
}

void gpu::load_image_words(const u32* words, u32 n) {
    log_printf(log_gpu, "gpu: loadimage %d words (%d)\n", n, image_data);
    if (n > image_data)
        n = image_data;
    image_data -= n;
    image_words_loaded += n;
    for (u32 i = 0; i < n; ++i) {
        u32 w = words[i];
        put_pixel(static_cast<u16>(w));
        bool last = image_data == 0 && i + 1 == n;
        if (!(last && image_odd))
            put_pixel(static_cast<u16>(w >> 16));
    }
    if (n != 0 && image_data == 0)
        vram_written(s32(image_x), s32(image_y), s32(image_x + image_w), s32(image_y + image_h));
}

// ---- VRAM to CPU ----

const u32* gpu::store_image(const u32* p) {
    u32 x = rect_x(p[1]), y = rect_y(p[1]);
    u32 w = rect_x(p[2]), h = rect_y(p[2]);
    log_printf(log_gpu, "store_image: x,y=%d,%d w,h=%d,%d\n", x, y, w, h);
    bool odd = false;
    image_data = transfer_words(w, h, &odd);
    image_x = x & 0x3ff;
    image_y = y & 0x1ff;
    image_w = reduce_width(w);
    image_h = reduce_height(h);
    image_row = image_col = 0;
    image_mode = imagemode_store;
    sync_vram(s32(image_x), s32(image_y), s32(image_x + image_w), s32(image_y + image_h));
    return p + 3;
}

u16 gpu::get_pixel() {
    u16 v = vram[((image_y + image_row) & 0x1ff) * vram_width + ((image_x + image_col) & 0x3ff)];
    if (++image_col == image_w) {
        image_col = 0;
        ++image_row;
    }
    return v;
}

// Reads on past the end of the store: image_data wraps rather than stops.
void gpu::store_image_words(u32* out, u32 n) {
    log_printf(log_gpu, "gpu: storeimage %d words (%d)\n", n, image_data);
    for (u32 i = 0; i < n; ++i) {
        u32 low = get_pixel();
        u32 high = get_pixel();
        out[i] = low | high << 16;
    }
    image_data -= n;
}

// ---- words from memory ----

const u32* gpu::process_words(const u32* from, const u32* to, const u32* limit) {
    while (from < to) {
        if (image_data != 0 && image_mode == imagemode_load) {
            u32 k = static_cast<u32>(to - from) < image_data ? static_cast<u32>(to - from) : image_data;
            load_image_words(from, k);
            from += k;
        }
        if (from < to)
            from = execute_gp0(from, limit);
    }
    return from;
}

// ---- DMA ----

dma_status gpu::dma_transfer(u32 channel, dma_channel& regs) {
    (void)channel;
    dma_status s;
    const u64 now = get_system_time();
    s.result = startdma(regs.madr, regs.bcr, regs.chcr);
    // The transfer lasts while the GPU takes what it carries: a word a
    // cycle at least, and as long as the drawing it queued. Until then the
    // GPU takes no further blocks.
    const u32 sync = (regs.chcr >> 9) & 3;
    const u64 words = sync == 1 ? u64(regs.bcr & 0xffff ? regs.bcr & 0xffff : 0x10000) * (regs.bcr >> 16) : 0;
    const u64 drawing = busy_until > now ? busy_until - now : 0;
    const u64 cycles = words > drawing ? words : drawing;
    s.delay = static_cast<u32>(cycles < 160 ? 160 : cycles > 0x1000000 ? 0x1000000 : cycles);
    dma_busy_until = now + s.delay;
    return s;
}

u32 gpu::startdma(u32 madr, u32 bcr, u32 chcr) {
    image_words_loaded = 0;
    u64 start_ticks = __rdtsc();
    u32 words = (bcr & 0xffff) * (bcr >> 16);
    u32 offset = 0;
    const guest_region* region = memory.locate(madr & ~3u, &offset);
    if (region != &memory.ram)
        region = nullptr;  // the GPU's DMA reaches main RAM only
    const guest_region& ram = memory.ram;

    switch ((status >> 29) & 3) {
    case 0:
        log_printf(log_gpu, "gpu: startdma - dma disabled\n");
        break;
    case 1:  // the FIFO direction feeds GP0 as well
    case 2:
        if (!region) {
            log_printf(log_gpu, "gpu: startdma - illegal address\n");
            break;
        }
        if (capture_active) {
            dma_spans.clear();
            capture_regs[0] = madr & 0x7ffffff;
            capture_regs[1] = bcr;
            capture_regs[2] = chcr;
            capture_span(capture_regs, sizeof capture_regs);
        }
        if (chcr & (1u << 9)) {
            if (words != 0)
                log_printf(log_gpu, "gpu: startdma - %d words @ %08x\n", words, madr);
            check_dma_breakpoints(dma_bp_gpu_in, madr, madr + 4 * words);
            if (u64(offset) + 4ull * words > ram.size) {
                log_printf(log_gpu, "dma past 2mb [madr=%08x bcr=%08x chcr=%08x]\n", madr, bcr, chcr);
                words = (ram.size - offset) / 4;
            }
            const u32* p = reinterpret_cast<const u32*>(ram.host + offset);
            const u32* ram_end = reinterpret_cast<const u32*>(ram.host + ram.size);
            if (capture_active)
                capture_span(p, 4 * words);
            process_words(p, p + words, ram_end);
        } else if (chcr & (1u << 10)) {
            log_printf(log_gpu, "gpu: startdma - linked @ %08x\n", madr);
            dma_linked_list(madr, offset);
        }
        if (capture_active)
            end_dma_capture();
        break;
    case 3: {
        check_dma_breakpoints(dma_bp_gpu_out, madr, madr + 4 * words);
        if (!region)
            break;
        if (u64(offset) + 4ull * words > ram.size) {
            log_printf(log_gpu, "gpu: gpu->cpu dma past the end of ram [madr=%08x bcr=%08x]\n", madr, bcr);
            words = (ram.size - offset) / 4;
        }
        if (image_data != 0 && image_mode == imagemode_store) {
            log_printf(log_gpu, "gpu: startdma - gpu->cpu %d words  @ %08x\n", words, madr);
            store_image_words(reinterpret_cast<u32*>(ram.host + offset), words);
        } else {
            log_printf(log_gpu, "gpu: unexpected  gpu->cpu dma %d words\n", words);
        }
        if (ps1_cpu && words != 0)
            ps1_cpu->invalidate_code(offset, offset + 4 * words);
        break;
    }
    }
    gs_profile_draw_time += __rdtsc() - start_ticks;
    return image_words_loaded;
}

// The ordering table: nodes {u8 words, u24 link} in RAM, each followed by
// its packets. A link with bit 23 set ends the list after its node's
// packets. A list that loops would keep the console's DMA busy for ever;
// here the walk ends at the first node it reaches twice, remembered outside
// guest memory so the guest never sees the walk.
void gpu::dma_linked_list(u32 madr, u32 start) {
    const guest_region& ram = memory.ram;
    const u32* ram_end = reinterpret_cast<const u32*>(ram.host + ram.size);
    list_seen_.assign((ram.size / 4 + 63) / 64, 0);
    u32 node_offset = start & ~3u;
    u32 addr = madr;
    for (;;) {
        u64& seen = list_seen_[node_offset / 4 / 64];
        u64 bit = 1ull << (node_offset / 4 % 64);
        if (seen & bit)
            break;
        seen |= bit;
        u32* node = reinterpret_cast<u32*>(ram.host + node_offset);
        u32 header = *node;
        u32 next = header & list_end;
        u32 n = header >> 24;
        if (n != 0)
            log_printf(log_gpu, "gpu: dma %d words @ %08x\n", n, addr);
        check_dma_breakpoints(dma_bp_gpu_in, addr, addr + 4 * n);
        u32 room = (ram.size - node_offset - 4) / 4;
        if (n > room) {
            log_printf(log_gpu, "gpu: dma node @ %08x runs past the end of ram\n", addr);
            n = room;
        }
        if (capture_active)
            capture_span(node, 4 * n + 4);
        process_words(node + 1, node + 1 + n, ram_end);
        if (next & list_end_bit)
            break;
        if (next >= ram.size) {
            log_printf(log_gpu, "gpu: - illegal link address\n");
            std::printf("illegal link address %08x\n", next);
            break;
        }
        node_offset = next & ~3u;
        addr = next;
    }
}
