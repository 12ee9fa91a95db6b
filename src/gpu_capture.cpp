// GPU capture for the debugger: recording whole frames of GPU input,
// replaying them on a private GPU object, and describing records as text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/memory_stream.h"
#include "platform/state_stream.h"
#include "src/gpu.h"
#include "src/scheduler.h"

namespace {

// Records GPU input as a linked list of events headed by a saved state, replays such a list, and
// turns packets into text. request_capture only posts a request under the lock; begin_capture
// takes it up and saves the state, add_record appends until the last frame end, and the finished
// list then goes to the callback. Replay feeds each record back through the GPU's own entry
// points. The text side walks packets with describe_gp0, which returns where the next one begins,
// and the caller's image_data_count carries the pixel words still expected after an image load
// from one run to the next.
constexpr u32 first_span_capacity = 16384;

// Cuts longer output to 255 characters: vsnprintf returns the length it wanted, not the length it
// wrote, so the append is clamped to the buffer. A negative result (a format error) appends
// nothing.
[[gnu::format(printf, 2, 3)]] void appendf(std::string& text, const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0)
        text.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

// The cast to s16 does the sign extension, so 0x0010fff0 reads as x = -16 and y = 16.
s32 sx(u32 w) { return static_cast<s16>(w & 0xffff); }
s32 sy(u32 w) { return static_cast<s16>(w >> 16); }
// Flipping bit 10 and subtracting 0x400 moves the upper half of the range below zero: 0x3ff gives
// 1023, 0x400 gives -1024 and 0x7ff gives -1.
s32 sign_extend11(u32 v) { return static_cast<s32>((v & 0x7ff) ^ 0x400) - 0x400; }

// Prints the low byte first, so 0x2cff8040 shows as 4080ff. The top byte is ignored, which lets
// callers pass a command word as it is.
void rgb(std::string& t, const char* name, u32 w) {
    appendf(t, "%s=%02x%02x%02x\n", name, w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff);
}

// Reads as many words as the command bits call for and takes no limit, so it relies on
// describe_gp0 having compared the packet's length with the words left.
void polygon_text(const u32* p, std::string& t) {
    static constexpr const char* names[8] = {"poly3", "polyt3", "poly4", "polyt4",
                                             "polyg3", "polygt3", "polyg4", "polygt4"};
    u32 cmd = p[0];
    bool textured = cmd & (1u << 26), gouraud = cmd & (1u << 28);
    u32 verts = (cmd & (1u << 27)) ? 4 : 3;
    // Bits 26 to 28 index the table as textured, four-sided and gouraud. Command byte 0x2c gives
    // index 3, "polyt4".
    appendf(t, "%s{", names[(cmd >> 26) & 7]);
    const u32* q = p;
    u32 clut = 0, tpage = 0;
    for (u32 i = 0; i < verts; ++i) {
        // q starts on the command word, whose low 24 bits are the first colour, so both branches
        // consume it at i = 0. Later vertices have a colour word only when gouraud: a flat
        // triangle takes 1 + 3 words, a textured gouraud quad 4 * 3.
        if (gouraud) {
            char name[8];
            std::snprintf(name, sizeof name, "rgb%u", i & 7);
            rgb(t, name, *q++);
        } else if (i == 0) {
            rgb(t, "rgb", *q++);
        }
        u32 v = *q++;
        appendf(t, "xy%u=%d,%d\n", i, sx(v), sy(v));
        if (textured) {
            u32 uv = *q++;
            appendf(t, "uv%u=%u,%u\n", i, uv & 0xff, (uv >> 8) & 0xff);
            // The upper half of the first uv word holds the clut and that of the second the tpage;
            // the upper halves of later ones are not shown.
            if (i == 0)
                clut = uv >> 16;
            if (i == 1)
                tpage = uv >> 16;
        }
    }
    if (textured)
        appendf(t, "tpage=%04x\nclut=%04x\n", tpage, clut);
    appendf(t, "abe=%u", (cmd >> 25) & 1);
    if (textured)
        appendf(t, "\ntge=%u", (cmd >> 24) & 1);
    t += "}";
}

// Polylines end on the command processor's own test, the command word
// included; a gouraud one reads pairs after its first vertex.
const u32* polyline_text(const u32* p, const u32* limit, std::string& t) {
    u32 cmd = p[0];
    bool gouraud = cmd & (1u << 28);
    // A null result means no terminator before the limit; the vertices are then listed up to the
    // limit, which is also returned as the next position.
    const u32* end = gpu::polyline_terminator(p, limit);
    const u32* stop = end ? end : limit;
    appendf(t, "%s{", gouraud ? "linegn" : "linen");
    rgb(t, "rgb", cmd);
    // When the command word itself passes the terminator test, the line has no vertices and the
    // next packet starts one word on.
    if (end != p) {
        u32 n = 0;
        for (const u32* q = p + 1; q < stop;) {
            if (gouraud && n > 0) {
                u32 c = *q++;
                // A colour with no vertex word behind it is dropped, so q is not read at or past
                // stop.
                if (q >= stop)
                    break;
                char name[8];
                // The modulus keeps the number to three digits, so "rgb999" and its end mark fit
                // in eight bytes. From vertex 1000 on the colour label wraps while the xy label
                // goes on counting.
                std::snprintf(name, sizeof name, "rgb%u", n % 1000);
                rgb(t, name, c);
            }
            u32 v = *q++;
            appendf(t, "xy%u=%d,%d\n", n, sx(v), sy(v));
            ++n;
        }
    }
    appendf(t, "abe=%u}", (cmd >> 25) & 1);
    return end ? end + 1 : limit;
}

void sprite_text(const u32* p, std::string& t) {
    u32 cmd = p[0];
    // Size 0 means the packet carries its own width and height, in the word after uv if there is
    // one (p[3]), otherwise in p[2]. The other codes give fixed squares: command byte 0x7c has
    // code 3, a 16 by 16 textured sprite.
    u32 size = (cmd >> 27) & 3;
    static constexpr u32 fixed[4] = {0, 1, 8, 16};
    bool textured = cmd & (1u << 26);
    u32 v = p[1];
    u32 w = fixed[size], h = fixed[size];
    u32 uv = textured ? p[2] : 0;
    if (size == 0) {
        u32 wh = p[textured ? 3 : 2];
        w = wh & 0xffff;
        h = wh >> 16;
    }
    t += textured ? "sprite{" : "rect{";
    rgb(t, "rgb", cmd);
    appendf(t, "xy=%d,%d\n", sx(v), sy(v));
    if (textured)
        appendf(t, "uv=%u,%u\n", uv & 0xff, (uv >> 8) & 0xff);
    appendf(t, "wh=%u,%u\n", w, h);
    if (textured)
        appendf(t, "clut=%04x\n", uv >> 16);
    appendf(t, "abe=%u}", (cmd >> 25) & 1);
}

}  // namespace

// ---- requests and recording ----

void gpu::request_capture(s32 frames, gpu_capture_callback* callback) {
    // The lock keeps frame count and callback together as one pair. A second request made before
    // begin_capture runs replaces the first.
    std::lock_guard<std::mutex> hold(request_lock);
    pending_frames = frames;
    pending_callback = callback;
    capture_requested.store(true, std::memory_order_release);
}

void gpu::withdraw_capture(gpu_capture_callback* callback) {
    // Null must not get further: it would match a capture that has no callback, and cancel it.
    if (!callback)
        return;
    {
        std::lock_guard<std::mutex> hold(request_lock);
        // Compared first, so that a newer request made by someone else stays in place.
        if (pending_callback == callback) {
            pending_callback = nullptr;
            pending_frames = 0;
            capture_requested.store(false, std::memory_order_release);
        }
    }
    // The lock covers the pending request only. The fields of the running capture are unguarded
    // here and in add_record, so this must not run while another thread is recording.
    if (capture_callback != callback)
        return;
    capture_callback = nullptr;
    capture_active = false;
    free_capture(capture_head);
    capture_head = capture_tail = nullptr;
}

void gpu::begin_capture() {
    {
        std::lock_guard<std::mutex> hold(request_lock);
        // Only the two copies are made under the lock, so request_capture does not wait for the
        // state to be saved.
        capture_frames_left = pending_frames;
        capture_callback = pending_callback;
    }
    // A capture still running is started over: its records go.
    free_capture(capture_head);
    capture_head = capture_tail = nullptr;
    // Stays off until the first record is in place, because add_record links through capture_tail,
    // which is null here.
    capture_active = false;

    memory_output_stream out;
    {
        // The inner scope ends the writer before the stream's length and buffer are taken below.
        state_writer writer(&out);
        save_state(writer);
    }
    auto* record = new gpuevent;
    record->type = gpuevent_initial_state;
    record->size = static_cast<u32>(out.length());
    record->data = out.release();
    capture_head = capture_tail = record;
    // A request for zero or fewer frames records nothing: the state is freed at once and the
    // callback is not called.
    capture_active = capture_frames_left > 0;
    if (!capture_active) {
        free_capture(capture_head);
        capture_head = capture_tail = nullptr;
    }
}

// Needs a capture begun with a positive frame count, since it writes through capture_tail. The
// data are copied, so the caller may reuse its buffer on return.
void gpu::add_record(u32 type, u32 value, const void* data, u32 size) {
    auto* record = new gpuevent;
    record->time = get_system_time();
    record->type = type;
    record->value = value;
    record->size = size;
    if (size != 0) {
        record->data.reset(new u8[size]);
        std::memcpy(record->data.get(), data, size);
    }
    capture_tail->next = record;
    capture_tail = record;
    // Only frame ends count down, because the test on type comes first. With two frames asked for,
    // the first end leaves 1 and returns; the second reaches 0 and closes the list, of which it is
    // the last record.
    if (type != gpuevent_frame_end || --capture_frames_left > 0)
        return;
    capture_active = false;
    // The members are cleared before the call, so a callback that withdraws itself or begins
    // another capture cannot free the list it is being given. From here the list belongs to the
    // receiver and the GPU keeps no pointer to it.
    gpuevent* list = capture_head;
    gpu_capture_callback* callback = capture_callback;
    capture_head = capture_tail = nullptr;
    capture_callback = nullptr;
    if (callback)
        callback->capture_done(list);
    else
        free_capture(list);
}

// Keeps just the address and size. The bytes are copied in end_dma_capture, so the memory must
// stay valid and unchanged until then. Space is reserved in doubling steps, 16384 then 32768 and
// so on, with dma_span_capacity following what was reserved.
void gpu::capture_span(const void* data, u32 size) {
    if (dma_span_capacity == 0) {
        dma_span_capacity = first_span_capacity;
        dma_spans.reserve(dma_span_capacity);
    } else if (dma_spans.size() == dma_span_capacity) {
        dma_span_capacity *= 2;
        std::printf("WARNING: resizing DMA capture buffer to %d\n", dma_span_capacity);
        dma_spans.reserve(dma_span_capacity);
    }
    dma_spans.push_back({data, size});
}

// The spans are read after the walk, so node headers show no breadcrumbs.
void gpu::end_dma_capture() {
    // A single span or none makes no record. The readers take the first three words of the data as
    // madr, bcr and chcr, so those have to be captured ahead of the payload.
    if (dma_spans.size() <= 1) {
        dma_spans.clear();
        return;
    }
    // Sized in one pass and packed in a second: spans of 12, 4 and 64 bytes land at offsets 0, 12
    // and 16 of an 80-byte block. add_record makes its own copy, so this block ends with the
    // function.
    u64 total = 0;
    for (const dma_span& s : dma_spans)
        total += s.size;
    std::unique_ptr<u8[]> data(new u8[total]);
    u64 at = 0;
    for (const dma_span& s : dma_spans) {
        std::memcpy(data.get() + at, s.data, s.size);
        at += s.size;
    }
    dma_spans.clear();
    add_record(gpuevent_dma, 0, data.get(), static_cast<u32>(total));
}

// Takes null as an empty list. The link is read before the delete, as it is gone afterwards.
void gpu::free_capture(gpuevent* list) {
    while (list) {
        gpuevent* next = list->next;
        delete list;
        list = next;
    }
}

// ---- replay ----

void gpu::replay_capture(const gpuevent* list, const gpuevent* last, s32 bytes) {
    // Runs up to and including `last`; a null or foreign `last` matches no record, so the whole
    // list runs.
    for (const gpuevent* r = list; r; r = r->next) {
        switch (r->type) {
        case gpuevent_initial_state: {
            memory_input_stream in(r->data.get(), r->size);
            state_reader reader(&in);
            // The chunk has to be entered before load_state, which takes the tag and then reads
            // the chunk's contents.
            u32 tag = reader.enter_chunk();
            if (tag != state_reader::no_chunk)
                load_state(tag, reader);
            break;
        }
        case gpuevent_gp1:
            write_gp1(r->value);
            break;
        case gpuevent_gp0: {
            const u32* words = reinterpret_cast<const u32*>(r->data.get());
            execute_gp0(words, words + r->size / 4);
            break;
        }
        case gpuevent_image_data:
            // The word is kept in the record's value, not its data. It is dropped unless the
            // replayed GPU is in the middle of an image load.
            if (image_data != 0 && image_mode == imagemode_load)
                load_image_words(&r->value, 1);
            break;
        case gpuevent_dma:
            // The byte limit applies to the last record alone; -1 lets the others run to their
            // end.
            replay_dma(*r, r == last ? bytes : -1);
            break;
        // Frame ends land here: they mark time in the list and change nothing in the GPU.
        default:
            break;
        }
        if (r == last)
            break;
    }
    update_display();
}

// With a byte limit (counted from the start of the record's data) only
// the packets that begin up to the word holding the limit's byte, plus one
// word, run; a packet begun there still runs whole.
void gpu::replay_dma(const gpuevent& record, s32 bytes) {
    if (record.size < 12)
        return;
    const u32* words = reinterpret_cast<const u32*>(record.data.get());
    const u32* end = words + record.size / 4;
    u32 chcr = words[2];
    bool limited = bytes >= 0;
    // The limit counts the three register words too, so limits 0 to 11 run nothing and 12 points
    // at the first payload byte.
    s64 left = s64(bytes) - 12;  // bytes from the current block or node on
    if (limited && left < 0)
        return;
    // Where a run of [from, to) stops when `left` counts from `base`.
    auto upto = [&](const u32* base, const u32* from, const u32* to) {
        if (!limited)
            return to;
        // With base at the first payload word and a limit of 20, left is 8 and cut is base + 3, so
        // packets beginning in words 0 to 2 run. The clamp to `from` matters for a limit inside a
        // node's header, where no packet runs.
        const u32* cut = base + left / 4 + 1;
        return cut < from ? from : cut < to ? cut : to;
    };
    const u32* p = words + 3;
    if (chcr & (1u << 9)) {
        // The second argument bounds where packets may begin, the third how far they may read;
        // that is how a packet at the limit still gets all its words.
        process_words(p, upto(p, p, end), end);
    } else if (chcr & (1u << 10)) {
        while (p < end) {
            u32 header = *p;
            u32 count = header >> 24;
            u32 room = static_cast<u32>(end - p - 1);
            // A count larger than what the record holds is cut back, so the walk stays within the
            // data.
            if (count > room)
                count = room;
            process_words(p + 1, upto(p, p + 1, p + 1 + count), end);
            // Nodes lie one after another in the record, so the link is not followed; it only
            // tells whether the list ends here.
            u32 link = header & 0xffffff;
            p += count + 1;
            if (limited) {
                // A node of three words takes 16 bytes off. Below zero means the limit fell inside
                // this node, so later ones must not run.
                left -= 4 * s64(count) + 4;
                if (left < 0)
                    break;
            }
            if (link == 0xffffff || link == 0)
                break;
        }
    }
}

// ---- descriptions ----

std::string gpu::describe_gp1(u32 word) {
    std::string t;
    u32 index = word >> 24;
    switch (index) {
    case 0x00: t = "reset"; break;
    case 0x01: t = "resetcmdbuf"; break;
    case 0x02: t = "resetirq"; break;
    case 0x03: appendf(t, "displayenable %u", word & 1); break;
    case 0x04: appendf(t, "dmasetup %u", word & 3); break;
    // The x field is the low ten bits and y the nine above: 0x0503c000 reads as "displayptr
    // 0,240".
    case 0x05: appendf(t, "displayptr %u,%u", word & 0x3ff, (word >> 10) & 0x1ff); break;
    case 0x06: appendf(t, "displayrangex %u-%u", word & 0xfff, (word >> 12) & 0xfff); break;
    case 0x07: appendf(t, "displayrangey %u-%u", word & 0x3ff, (word >> 10) & 0x3ff); break;
    case 0x08: appendf(t, "displaymode %02x", word & 0xff); break;
    case 0x10:
        switch (word & 7) {
        case 3: t = "gpuinfo clipmin"; break;
        case 4: t = "gpuinfo clipmax"; break;
        case 5: t = "gpuinfo drawoffset"; break;
        case 7: t = "gpuinfo version"; break;
        default: t = "gpuinfo [unknown]"; break;
        }
        break;
    default: appendf(t, "illegal cmd %08x", word); break;
    }
    return t;
}

// Appends one packet's text and returns the start of the next, at most `limit`. *image_data_count
// is written only for an image load, so the caller must set it beforehand and skip that many words
// before the next packet.
const u32* gpu::describe_gp0(const u32* packet, const u32* limit, std::string& text, u32* image_data_count) {
    if (packet >= limit)
        return limit;
    u32 w = packet[0];
    u32 cls = w >> 29;
    u32 cmd = w >> 24;
    s32 n = gp0_length(w);
    // n leaves out the command word, hence n + 1: a packet with n = 3 and three words left is cut
    // short. A negative n means no fixed length, as for polylines, which look for their own end.
    if (n >= 0 && limit - packet < n + 1) {
        appendf(text, "cut short %08x", w);
        return limit;
    }
    switch (cls) {
    case 0:
        if (cmd == 0x01) {
            text += "flushcache";
        } else if (cmd == 0x02) {
            text += "fillrect{";
            appendf(text, "rgb=%02x%02x%02x\n", w & 0xff, (w >> 8) & 0xff, (w >> 16) & 0xff);
            appendf(text, "x,y=%u,%u\nwh=%u,%u}", packet[1] & 0xffff, packet[1] >> 16, packet[2] & 0xffff,
                    packet[2] >> 16);
        } else if (cmd == 0x05) {
            text += "unknown5";
            // Steps over six words whatever gp0_length gave, stopping at the limit.
            return limit - packet < 6 ? limit : packet + 6;
        } else {
            appendf(text, "unknown %08x", w);
        }
        break;
    case 1:
        polygon_text(packet, text);
        break;
    case 2:
        // The mask drops the low three option bits, so 0x40 to 0x47 are single flat lines and 0x50
        // to 0x57 single gouraud ones; the rest are polylines.
        switch (cmd & 0xf8) {
        case 0x40:
            text += "line2{";
            rgb(text, "rgb", w);
            appendf(text, "xy0=%d,%d\nxy1=%d,%d\nabe=%u}", sx(packet[1]), sy(packet[1]), sx(packet[2]),
                    sy(packet[2]), (w >> 25) & 1);
            break;
        case 0x50:
            text += "lineg2{";
            rgb(text, "rgb0", w);
            appendf(text, "xy0=%d,%d\n", sx(packet[1]), sy(packet[1]));
            rgb(text, "rgb1", packet[2]);
            appendf(text, "xy1=%d,%d\nabe=%u}", sx(packet[3]), sy(packet[3]), (w >> 25) & 1);
            break;
        default:
            return polyline_text(packet, limit, text);
        }
        break;
    case 3:
        sprite_text(packet, text);
        break;
    case 4:
    case 5:
    case 6: {
        u32 a = n >= 1 ? packet[1] : 0, b = n >= 2 ? packet[2] : 0, c = n >= 3 ? packet[3] : 0;
        if ((cmd & 0xe0) == 0x80) {
            appendf(text, "moveimage{sxy=%u,%u\ndxy=%u,%u\nwh=%u,%u}", a & 0xffff, a >> 16, b & 0xffff, b >> 16,
                    c & 0xffff, c >> 16);
        } else {
            const bool load = (cmd & 0xe0) == 0xa0;
            appendf(text, "%s{xy=%u,%u\nwh=%u,%u}", load ? "loadimage" : "storeimage", a & 0xffff,
                    a >> 16, b & 0xffff, b >> 16);
            if (load) {
                // Two bytes per pixel, rounded up to whole words: a 3 by 3 image has 18 bytes,
                // becomes 20, and so 5 words.
                u32 bytes = (b & 0xffff) * (b >> 16) * 2;
                if (bytes & 2)
                    bytes += 2;
                *image_data_count = bytes / 4;
            }
        }
        break;
    }
    case 7:
        switch (cmd & 0xf) {
        case 1: appendf(text, "drawmode %08x", w & 0xffff); break;
        case 2: {
            // The fields count in steps of 8 and the size is taken from 256: a size field of 0
            // gives 256, 4 gives 224 and 31 gives 8.
            s32 x = s32((w >> 10) & 0x1f) * 8, y = s32((w >> 15) & 0x1f) * 8;
            s32 tw = 256 - s32(w & 0x1f) * 8, th = 256 - s32((w >> 5) & 0x1f) * 8;
            appendf(text, "texwindow{xy=%d,%d\nwh=%d,%d}", x, y, tw, th);
            break;
        }
        case 3: appendf(text, "drawmin %u,%u", w & 0x3ff, (w >> 10) & 0x1ff); break;
        case 4: appendf(text, "drawmax %u,%u", w & 0x3ff, (w >> 10) & 0x1ff); break;
        case 5: appendf(text, "drawoffset %d,%d", sign_extend11(w), sign_extend11(w >> 11)); break;
        case 6: appendf(text, "mask %u", w & 3); break;
        default: break;
        }
        break;
    }
    // At least one word is consumed even without a fixed length, which keeps describe_run's loop
    // moving.
    return packet + (n >= 0 ? n + 1 : 1);
}

namespace {

// The packet lines of words [from, to) of a record whose data start at
// `base`; `addr` is the guest address of `from`.
void describe_run(const u32* base, const u32* from, const u32* to, const u32* limit, u32 addr, std::string& t,
                  u32* image_data_count) {
    const u32* p = from;
    while (p < to) {
        size_t at = t.size();
        u32 offset = static_cast<u32>(4 * (p - base));
        u32 guest = addr + static_cast<u32>(4 * (p - from));
        // The third number is a placeholder, since the length is known only after the packet has
        // been described.
        appendf(t, "$%08x$%08x$%08x$", offset, guest, 0u);
        const u32* next;
        if (*image_data_count != 0) {
            // Pixel words are grouped in one line, up to the end of this run. What remains stays
            // in the count, so an image split over several nodes goes on in the next run.
            u32 k = static_cast<u32>(to - p) < *image_data_count ? static_cast<u32>(to - p) : *image_data_count;
            appendf(t, "loadimage data [%u words]", k);
            *image_data_count -= k;
            next = p + k;
        } else {
            // Passes `limit` rather than `to`, so a packet may read past its own run; `next` can
            // then lie beyond `to`, which ends the loop.
            next = gpu::describe_gp0(p, limit, t, image_data_count);
        }
        char length[9];
        std::snprintf(length, sizeof length, "%08x", static_cast<u32>(4 * (next - p)));
        // Three dollar signs and two 8-digit numbers put the length at offset 19. It is found by
        // index because the appends may have moved the string's storage; eight bytes are copied to
        // leave out the end mark.
        std::memcpy(&t[at + 19], length, 8);
        t += "\n";
        p = next;
    }
}

}  // namespace

// The caller keeps *image_data_count between records, so a load begun in one DMA can be followed
// into the next. Bit 0 of flags hides empty blocks and nodes; data under 12 bytes give an empty
// string.
std::string gpu::describe_dma(const u8* data, u32 size, u32* image_data_count, u32 flags) {
    std::string t;
    if (size < 12)
        return t;
    const u32* base = reinterpret_cast<const u32*>(data);
    const u32* end = base + size / 4;
    u32 madr = base[0], bcr = base[1], chcr = base[2];
    appendf(t, "dma{madr=%08x\nbcr=%08x\nchcr=%08x\n", madr, bcr, chcr);
    bool skip_empty = flags & 1;
    const u32* p = base + 3;
    if (chcr & (1u << 9)) {
        u32 words = static_cast<u32>(end - p);
        if (!(skip_empty && words == 0)) {
            appendf(t, "%u words @ %08x{\n", words, madr);
            describe_run(base, p, end, end, madr, t, image_data_count);
            t += "}";
        }
    } else if (chcr & (1u << 10)) {
        t += "otag{\n";
        // Each header gives the guest address of the next node. With madr 0x1000 and header
        // 0x03002000, three words are listed from 0x1004, p moves on four words and the next node
        // is shown at 0x2000. Unlike replay_dma, the walk does not stop at an end link but at the
        // end of the data.
        u32 addr = madr;
        while (p < end) {
            u32 header = *p;
            u32 count = header >> 24;
            u32 room = static_cast<u32>(end - p - 1);
            if (count > room)
                count = room;
            if (!(skip_empty && count == 0)) {
                appendf(t, "%u words @ %08x{\n", count, addr);
                describe_run(base, p + 1, p + 1 + count, end, addr + 4, t, image_data_count);
                t += "}\n";
            }
            p += count + 1;
            addr = header & 0xffffff;
        }
        t += "}";
    } else {
        t += "unknown dma";
    }
    t += "}";
    return t;
}

std::string gpu::describe_status() const {
    std::string t;
    appendf(t, "tx=%u ty=%u abr=%u tp=%u dtd=%u dfe=%u md=%u me=%u\n", status & 0xf, (status >> 4) & 1,
            (status >> 5) & 3, (status >> 7) & 3, (status >> 9) & 1, (status >> 10) & 1, (status >> 11) & 1,
            (status >> 12) & 1);
    return t;
}

// ---- VRAM views ----

std::unique_ptr<u16[]> gpu::copy_vram() {
    // Has to come before the copy, which reads the vram array directly.
    sync_vram(0, 0, vram_width, vram_height);
    std::unique_ptr<u16[]> copy(new u16[vram_pixels]);
    std::memcpy(copy.get(), vram, 2 * vram_pixels);
    return copy;
}

// Overwrites the GPU's own VRAM: pixels that differ keep their newer colour, the others are dimmed
// to factor/256 of it. Whoever needs the present contents must take copy_vram first.
void gpu::show_vram_changes(const u16* older, const u16* newer, s32 factor) {
    if (factor < 0)
        factor = 0;
    // Above 256 a channel could outgrow its five bits and spill into its neighbour: 31 * 512 >> 8
    // is 62.
    if (factor > 256)
        factor = 256;
    u32 f = static_cast<u32>(factor);
    for (u32 i = 0; i < vram_pixels; ++i) {
        u16 c = newer[i];
        if (older[i] != c) {
            vram[i] = c;
            continue;
        }
        // Each channel is scaled apart from the others and rounded down, 31 at factor 128 becoming
        // 15. Bit 15 is carried over unchanged.
        u32 r = ((c & 0x1f) * f) >> 8, g = (((c >> 5) & 0x1f) * f) >> 8, b = (((c >> 10) & 0x1f) * f) >> 8;
        vram[i] = static_cast<u16>((c & 0x8000) | b << 10 | g << 5 | r);
    }
    vram_written(0, 0, vram_width, vram_height);
    update_display();
}
