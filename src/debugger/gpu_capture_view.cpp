/*
 * Turns a linked list of recorded GPU events into a flat vector of items whose parent indexes form
 * a tree, and logs the stores made through one memory block. Each event passes through describe,
 * which gets a text from the gpu functions and hands it to add, where the marks in the text cut it
 * into items. Open parents, the frame number and the image word count carry over between events,
 * so they must arrive in list order. The recorder sits in front of the block's writers, notes
 * stores up to its capacity, forwards them, and later answers which ones touched a range.
 */
#include "src/debugger/gpu_capture_view.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "src/debugger/monitor.h"
#include "src/scheduler.h"

// ---- the tree ----

namespace {

// Reads exactly eight hex digits of either case, so "0000001F" gives 31. On a short text or a
// wrong character it returns false and leaves *out alone.
bool hex8_at(const std::string& t, size_t at, u32* out) {
    if (at + 8 > t.size())
        return false;
    u32 v = 0;
    for (size_t i = at; i < at + 8; ++i) {
        char c = t[i];
        u32 d = c >= '0' && c <= '9' ? u32(c - '0') : c >= 'a' && c <= 'f' ? u32(c - 'a' + 10)
              : c >= 'A' && c <= 'F' ? u32(c - 'A' + 10) : 16;
        if (d > 15)
            return false;
        v = v << 4 | d;
    }
    *out = v;
    return true;
}

// "$xxxxxxxx$xxxxxxxx$xxxxxxxx$" at `at`: the three numbers.
bool numbers_at(const std::string& t, size_t at, u32 out[3]) {
    for (int i = 0; i < 3; ++i) {
        // A field is one '$' and eight digits, so the digits start at at + 1, at + 10 and at + 19,
        // and the last '$' is at at + 27.
        size_t field = at + 1 + 9 * size_t(i);
        if (!hex8_at(t, field, &out[i]) || field + 8 >= t.size() || t[field + 8] != '$')
            return false;
    }
    return true;
}

}  // namespace

void capture_tree_builder::add(std::string text, const gpuevent* event) {
    // A number mark cut in half here no longer matches numbers_at and stays as plain text. A lost
    // '}' leaves its level open for the next event.
    if (text.size() >= capture_description_limit)
        text.resize(capture_description_limit - 1);
    u32 size = event ? event->size : 0;
    u32 offset = 0, address = 0, length = 0;
    std::string piece;
    // Ends the current item with the numbers in force now. An empty piece makes no item, so
    // "a{\nb}" gives two items, not three.
    auto flush = [&] {
        if (piece.empty())
            return;
        capture_item item;
        item.text = std::move(piece);
        piece.clear();
        item.parent = parents_.empty() ? -1 : parents_.back();
        item.event = event;
        item.offset = offset;
        item.address = address;
        item.length = length;
        items.push_back(std::move(item));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '\n':
            flush();
            break;
        // The parent is the newest item, even one from an earlier event. Each '{' pushes something
        // or is counted in overflow_, -1 included when there is no item yet, so that every '}' has
        // one level to take back.
        case '{':
            flush();
            if (depth() >= capture_max_depth)
                ++overflow_;
            else
                parents_.push_back(items.empty() ? (parents_.empty() ? -1 : parents_.back())
                                                 : static_cast<s32>(items.size() - 1));
            break;
        case '}':
            flush();
            // Levels past the limit are the innermost ones, so they close first: with 17 open, the
            // first '}' only lowers overflow_.
            if (overflow_ > 0)
                --overflow_;
            else if (!parents_.empty())
                parents_.pop_back();
            break;
        case '$': {
            u32 n[3];
            if (!numbers_at(text, i, n)) {
                piece += c;
                break;
            }
            // The text before the mark still belongs to the old numbers, so it is flushed before
            // they change.
            flush();
            // The numbers come from guest words: the offset and length
            // stay inside the record's data.
            offset = std::min(n[0], size);
            address = n[1];
            // With size 0x20, an offset of 0x18 and a length of 0x10 are kept as 0x18 and 8. The
            // offset is clipped first, so the subtraction cannot wrap.
            length = std::min(n[2], size - offset);
            // The mark is 28 characters long; the loop's own increment steps over the last one.
            i += 27;
            break;
        }
        default:
            piece += c;
            break;
        }
    }
    flush();
}

void capture_tree_builder::describe(const gpuevent& e, u32 options) {
    char line[64];
    // What the describe operations are handed is never negative.
    u32 words = static_cast<u32>(std::clamp<s64>(image_words, 0, UINT32_MAX));
    switch (e.type) {
    case gpuevent_initial_state:
        std::snprintf(line, sizeof line, "frame %u{", frame++);
        add(line, &e);
        break;
    case gpuevent_gp1:
        add(gpu::describe_gp1(e.value), &e);
        break;
    case gpuevent_gp0: {
        std::string t;
        const u32* p = reinterpret_cast<const u32*>(e.data.get());
        // Stays 0 when the commands announce no image, and the count left by an earlier record
        // then goes on running down.
        u32 announced = 0;
        if (p)
            gpu::describe_gp0(p, p + e.size / 4, t, &announced);
        if (announced)
            image_words = announced;
        add(std::move(t), &e);
        break;
    }
    case gpuevent_image_data:
        std::snprintf(line, sizeof line, "loadimage_data %08x", e.value);
        if (image_words <= 0) {
            std::printf("gpu view: image word %08x without a load, count kept at 0\n", e.value);
            image_words = 0;
        } else {
            --image_words;
        }
        add(line, &e);
        break;
    case gpuevent_dma:
        if (e.data) {
            // words goes in as the current count and is read back afterwards, so a load may
            // continue from one packet to the next.
            std::string t = gpu::describe_dma(e.data.get(), e.size, &words, options & capture_skip_empty);
            image_words = words;
            add(std::move(t), &e);
        }
        break;
    case 5:
        add("vblank", &e);
        break;
    case gpuevent_frame_end:
        // One text closes this frame and opens the next, as in "}frame 2{". The last event only
        // closes, so no empty frame ends the tree.
        if (e.next) {
            std::snprintf(line, sizeof line, "}frame %u{", frame++);
            add(line, &e);
        } else {
            add("}", &e);
        }
        break;
    default:
        break;
    }
}

void capture_tree_builder::build(const gpuevent* list, u32 options) {
    for (const gpuevent* e = list; e; e = e->next)
        describe(*e, options);
}

// The items keep pointers to the events, so the list must outlive the returned vector.
std::vector<capture_item> build_capture_tree(const gpuevent* list, u32 options) {
    capture_tree_builder b;
    b.build(list, options);
    return std::move(b.items);
}

std::vector<std::string> capture_data_rows(const gpuevent& event, u32 offset) {
    std::vector<std::string> rows;
    if (!event.data)
        return rows;
    rows.reserve(event.size / 16 + 1);
    // The last row may be short: 20 bytes give rows of 16 and 4. An offset past the data marks no
    // byte.
    for (u32 at = 0; at < event.size; at += 16) {
        std::string row;
        char cell[4];
        for (u32 i = at; i < at + 16 && i < event.size; ++i) {
            std::snprintf(cell, sizeof cell, "%c%02x", i == offset ? '*' : ' ', event.data[i]);
            row += cell;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---- the store recorder ----

ram_write_recorder::ram_write_recorder(memory_block& block, mips_cpu* cpu, size_t capacity)
    : block_(block), base_(block.addr), mask_(block.mask), cpu_(cpu), capacity_(capacity) {
    // The end address is inclusive, so a block over the whole address space spans 2^32 bytes and
    // needs 64 bits. A mask smaller than the span folds the block onto itself, and only the folded
    // part counts.
    u64 span = u64(block.end) - block.addr + 1;
    u64 folded = u64(block.mask) + 1;
    size_ = static_cast<u32>(std::min<u64>(std::min(span, folded), 0x80000000u));
    buckets_.resize((size_ + 1023) / 1024);
    hook_in(block_.writer, *this, block_.flags, mb_write_handler);
    hooked_ = true;
    // Run control keeps the processor in the interpreter while it is in.
    debugger_hook_installed();
}

ram_write_recorder::~ram_write_recorder() { unhook(); }

// May be called before the destructor calls it again; the flag keeps the hook count from being
// lowered twice and block_ from being touched afterwards.
void ram_write_recorder::unhook() {
    if (!hooked_)
        return;
    ::unhook(block_.writer, *this, block_.flags, mb_write_handler);
    hooked_ = false;
    debugger_hook_removed();
}

void ram_write_recorder::record(u32 a, u32 v, u32 width) {
    // Taken first: the store may reach a handler that unhooks this one.
    write_port* next = previous;
    u32 at = (a - base_) & mask_;
    if (at < size_) {
        // Once full, stores are still passed on but no longer kept. dropped_ is set before on_full
        // runs, so a store made by that callback does not call it again.
        if (count_ < capacity_) {
            buckets_[at / 1024].push_back({get_system_time(), at, width, cpu_ ? cpu_->get_pc() : 0});
            ++count_;
        } else if (!dropped_) {
            dropped_ = true;
            if (on_full)
                on_full();
        }
    }
    pass_write(next, &block_, a, v, width);
}

std::vector<ram_write_recorder::store> ram_write_recorder::stores_in(u32 address, u32 length) const {
    std::vector<store> out;
    u32 first = (address - base_) & mask_;
    if (first >= size_ || length == 0)
        return out;
    u32 end = static_cast<u32>(std::min<u64>(u64(first) + length, size_));
    // A store may begin up to 3 bytes before the range.
    u32 from_bucket = (first >= 3 ? first - 3 : 0) / 1024;
    // For first 0x400 and length 4 the buckets are 0 and 1: a word stored at 0x3fd lies in bucket
    // 0 but reaches byte 0x400.
    u32 to_bucket = (end - 1) / 1024;
    for (u32 b = from_bucket; b <= to_bucket && b < buckets_.size(); ++b)
        for (const store& s : buckets_[b])
            if (s.address < end && s.address + s.size > first)
                out.push_back(s);
    // Buckets are gathered by address, so time order has to be restored; stores of equal time
    // within a bucket keep the order in which they were recorded.
    std::stable_sort(out.begin(), out.end(), [](const store& x, const store& y) { return x.time < y.time; });
    return out;
}
