// Texture ranges and upload records: image data from EE main RAM copied
// and watched for guest writes, the packets it came in, and local memory
// blocks filled from those packets when the back end took them over.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/log.h"
#include "src/ps2/ps2_gs.h"

bool gs_fills_blocks(u32 psm) {
    switch (psm) {
    case psmct32:
    case psmz32:
    case psmct16:
    case psmct16s:
    case psmz16:
    case psmz16s:
    case psmt8:
    case psmt4:
        return true;
    default:
        return false;
    }
}

namespace {

// Half-bytes one pixel takes in the guest's data, by format class, for the
// formats blocks are filled in.
constexpr u32 nibbles_by_class[7] = {0, 8, 8, 4, 4, 2, 1};

}  // namespace

void gs_device::attach_main_ram(const u8* ram, u32 size, range_watch* new_watch) {
    drop_all_ranges();
    if (watch && watch_id >= 0)
        watch->remove_range_handler(watch_id);
    watch = new_watch;
    watch_id = watch ? watch->add_range_handler(this) : -1;
    main_ram = watch ? ram : nullptr;
    main_ram_size = watch && ram ? size : 0;
}

upload_record* gs_device::track_upload(const u8* origin, size_t bytes, u32 pixels) {
    if (!watch || !origin || !main_ram_size || !bytes)
        return nullptr;
    const uintptr_t at = reinterpret_cast<uintptr_t>(origin), base = reinterpret_cast<uintptr_t>(main_ram);
    if (at < base || at - base >= main_ram_size)
        return nullptr;
    const u32 start = static_cast<u32>(at - base);
    if (bytes > main_ram_size - start) {
        log_printf(log_gs, "ps2gs: image data at %08x runs past the end of main RAM: not tracked\n", start);
        return nullptr;
    }
    const u32 end = start + static_cast<u32>(bytes);

    // The record the packet is: the transfer's registers where the cursor
    // still agrees with them (a guest that rewrote them during the transfer
    // gets no record), and how far into the rectangle the packet begins.
    const u64 buf = r.regs[reg_bitbltbuf], pos = r.regs[reg_trxpos], reg = r.regs[reg_trxreg];
    upload_record want;
    want.psm = static_cast<u32>(buf >> 56) & 63;
    want.bw = static_cast<u32>(buf >> 48) & 63;
    want.bp = static_cast<u32>(buf >> 32) & 0x3fff;
    want.x = static_cast<u32>(pos >> 32) & 0x7ff;
    want.y = static_cast<u32>(pos >> 48) & 0x7ff;
    want.w = static_cast<u32>(reg) & 0xfff;
    want.h = static_cast<u32>(reg >> 32) & 0xfff;
    want.dir = static_cast<u32>(pos >> 59) & 3;
    want.position = r.dst_cursor.done();
    want.pixels = pixels;
    transfer_cursor check;
    check.setup(want.psm, want.dir, want.x, want.y, want.w, want.h, want.bp, want.bw);
    check.seek(want.position);
    if (!want.w || !want.h || !(check == r.dst_cursor)) {
        log_printf(log_gs, "ps2gs: the transfer registers changed during the transfer: not tracked\n");
        return nullptr;
    }

    auto* range = static_cast<texture_range*>(watch->find_range(watch_id, start, end));
    if (!range) {
        range = new texture_range;
        range->flags = static_cast<u32>(watch_id) << 2;
        range->start = start;
        range->end = end;
        range->data.assign(origin, origin + bytes);
        watch->link_range(range);
        range->next = ranges;
        range->prev_link = &ranges;
        if (ranges)
            ranges->prev_link = &range->next;
        ranges = range;
        ++listed_ranges;
        log_printf(log_gs, "ps2_gs: added range %08x-%08x\n", start, end);
        if (listed_ranges > max_ranges)
            trim_ranges();
    }
    for (upload_record* u = range->uploads; u; u = u->next) {
        if (u->psm == want.psm && u->bw == want.bw && u->bp == want.bp && u->x == want.x && u->y == want.y &&
            u->w == want.w && u->h == want.h && u->position == want.position && u->dir == want.dir &&
            u->pixels == want.pixels)
            return u;
    }
    auto* record = new upload_record(want);
    record->range = range;
    record->next = range->uploads;
    range->uploads = record;
    return record;
}

void gs_device::defer_upload(upload_record& upload) {
    if (pending.empty())
        pending.resize(block_count);
    transfer_cursor& c = r.dst_cursor;
    u32 last = ~0u;
    for (u32 i = 0; i < upload.pixels; ++i) {
        const u32 block = c.next() >> 8;
        if (block == last)
            continue;
        last = block;
        auto& list = pending[block];
        if (!list.empty() && list.back() == &upload)
            continue;
        // A block that keeps being uploaded to and never read does not
        // gather records without end.
        if (list.size() >= max_pending_per_block)
            fill_pending(block);
        if (list.empty())
            ++pending_count;
        list.push_back(&upload);
        ++upload.pending;
    }
}

// Calls f(address, y, value) for each pixel of an upload that its copy
// holds, in the order the direct path stores them.
template <typename F>
void gs_device::for_each_upload_pixel(const upload_record& upload, F&& f) const {
    const texture_range* range = upload.range;
    if (!range || !gs_fills_blocks(upload.psm)) {
        log_printf(log_gs, "ps2gs: no block fill from an upload in format %d\n", upload.psm);
        return;
    }
    transfer_cursor c;
    c.setup(upload.psm, upload.dir, upload.x, upload.y, upload.w, upload.h, upload.bp, upload.bw);
    c.seek(upload.position);
    const u32 nibbles = nibbles_by_class[layout().records[upload.psm].format_class];
    const size_t have = range->data.size() * 2;
    const u8* data = range->data.data();
    for (u32 i = 0; i < upload.pixels && (size_t(i) + 1) * nibbles <= have; ++i) {
        const u32 y = c.y, a = c.next();
        u32 v = 0;
        if (nibbles == 1)
            v = data[i / 2] >> (i & 1 ? 4 : 0) & 0xf;
        else
            std::memcpy(&v, data + size_t(i) * nibbles / 2, nibbles / 2);
        f(a, y, v);
    }
}

u32 gs_device::fill_block_from_upload(u32 block, const upload_record& upload) {
    block &= block_count - 1;
    for_each_upload_pixel(upload, [&](u32 a, u32 y, u32 v) {
        if (a >> 8 == block)
            write_raw(upload.psm, a, y, v);
    });
    return block << 8;
}

// The upload's pixels go into every block that waits for it before any
// other record, and those blocks stop waiting for it; a block that still
// waits for an older record keeps it queued.
void gs_device::apply_upload(upload_record& upload) {
    std::vector<u32>& taken = applied_blocks;
    taken.clear();
    u32 last = ~0u;
    bool take = false;
    for_each_upload_pixel(upload, [&](u32 a, u32 y, u32 v) {
        if (a >> 8 != last) {
            last = a >> 8;
            const auto& list = pending[last];
            take = !list.empty() && list.front() == &upload;
            if (take)
                taken.push_back(last);
        }
        if (take)
            write_raw(upload.psm, a, y, v);
    });
    std::sort(taken.begin(), taken.end());
    taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
    for (u32 b : taken)
        pop_pending(b);
}

void gs_device::pop_pending(u32 block) {
    auto& list = pending[block];
    --list.front()->pending;
    list.erase(list.begin());
    if (list.empty())
        --pending_count;
}

void gs_device::fill_pending(u32 block) {
    auto& list = pending[block];
    while (!list.empty()) {
        upload_record* front = list.front();
        apply_upload(*front);
        if (!list.empty() && list.front() == front)
            pop_pending(block);  // its copy held none of the block's pixels
    }
}

void gs_device::discard_pending() {
    for (auto& list : pending) {
        for (upload_record* u : list)
            --u->pending;
        list.clear();
    }
    pending_count = 0;
}

void gs_device::make_memory_current() {
    for (u32 b = 0; pending_count && b < pending.size(); ++b)
        make_block_current(b);
}

void gs_device::sweep_ranges() {
    if (!watch)
        return;
    bool removed = false;
    u32 walked = 0;
    // A listed range holds the GS's reference, so the next one stays alive
    // whatever dropping this one makes the back end let go of.
    for (texture_range *t = ranges, *next; t; t = next) {
        next = t->next;
        if (watch->is_range_clean(t)) {
            ++walked;
            continue;
        }
        if (t->linked)
            watch->unlink_range(t);
        range_written(t);
        removed = true;
    }
    if (removed)
        log_printf(log_gs, "ps2_gs: num ranges=%d\n", walked);
}

void gs_device::range_written(watched_range* watched) {
    auto* range = static_cast<texture_range*>(watched);
    if (!range->prev_link)
        return;  // not one of the listed ranges any more
    drop_range(range);
}

void gs_device::trim_ranges() {
    texture_range* t = ranges;
    for (u32 kept = 1; t && kept < (max_ranges + 1) / 2; ++kept)
        t = t->next;
    log_printf(log_gs, "ps2gs: %d ranges: the older ones dropped\n", listed_ranges);
    while (texture_range* old = t ? t->next : nullptr) {
        if (old->linked)
            watch->unlink_range(old);
        drop_range(old);
    }
}

void gs_device::unlist_range(texture_range* range) {
    if (!range->prev_link)
        return;
    --listed_ranges;
    *range->prev_link = range->next;
    if (range->next)
        range->next->prev_link = range->prev_link;
    range->next = nullptr;
    range->prev_link = nullptr;
}

void gs_device::drop_range(texture_range* range) {
    unlist_range(range);
    release_range(range);
}

void gs_device::release_range(texture_range* range) {
    if (--range->refs <= 0)
        destroy_range(range);
}

void gs_device::destroy_range(texture_range* range) {
    log_printf(log_gs, "ps2_gs: deleted range %08x-%08x\n", range->start, range->end);
    while (range_dependency* d = range->textures) {
        range->textures = d->next;
        d->next = nullptr;
        log_printf(log_gs, ">> destroyed texture %08x\n", static_cast<u32>(reinterpret_cast<uintptr_t>(d)));
        if (renderer)
            renderer->range_dropped(d);
    }
    // Blocks still waiting for one of its packets get them now: the copy
    // holds what the guest sent then.
    bool waiting = false;
    for (upload_record* u = range->uploads; u; u = u->next)
        waiting |= u->pending != 0;
    for (u32 b = 0; waiting && b < pending.size(); ++b)
        for (const upload_record* u : pending[b])
            if (u->range == range) {
                fill_pending(b);
                break;
            }
    while (upload_record* u = range->uploads) {
        range->uploads = u->next;
        delete u;
    }
    // Only a reference let go of once too often ends a range still listed.
    unlist_range(range);
    if (range->linked && watch)
        watch->unlink_range(range);
    delete range;
}

void gs_device::drop_all_ranges() {
    while (texture_range* t = ranges) {
        if (t->linked)
            watch->unlink_range(t);
        drop_range(t);
    }
}
