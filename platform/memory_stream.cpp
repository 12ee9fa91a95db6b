/*
 * Moves bytes between a caller's buffer and a block of memory through a cursor kept between the
 * start of the block and the end of its data. A transfer that does not fit copies what does fit
 * and then answers false, so part of it may have happened. Writing goes through reserve, which may
 * replace the buffer, so a pointer from data() is good only until the next growth.
 */
#include "platform/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace {

// Clamped relative move shared by both streams: offsets are kept as
// numbers so that no pointer outside the range is ever formed.
bool move_relative(u64 size, u64& offset, s64 distance) {
    if (distance < 0) {
        // Negating distance + 1 keeps the lowest s64 from overflowing: -5 gives -(-4) + 1 = 5.
        u64 back = static_cast<u64>(-(distance + 1)) + 1;
        if (back > offset) {
            offset = 0;
            return false;
        }
        offset -= back;
        return true;
    }
    u64 ahead = static_cast<u64>(distance);
    // Compared with the remainder because offset + ahead could wrap; this relies on offset <= size
    // on entry.
    if (ahead > size - offset) {
        offset = size;
        return false;
    }
    offset += ahead;
    return true;
}

}  // namespace

memory_input_stream::memory_input_stream(const void* data, u64 length)
    : begin_(static_cast<const u8*>(data)), end_(begin_ + length), cursor_(begin_) {}

bool memory_input_stream::read(void* buffer, u64 length) {
    u64 n = std::min(length, static_cast<u64>(end_ - cursor_));
    if (n) {
        std::memcpy(buffer, cursor_, n);
        cursor_ += n;
    }
    return n == length;
}

bool memory_input_stream::seek(u64 position) {
    if (position > size()) {
        cursor_ = end_;
        return false;
    }
    cursor_ = begin_ + position;
    return true;
}

bool memory_input_stream::seek_from_end(u64 distance) {
    if (distance >= size()) {
        cursor_ = begin_;
        return false;
    }
    cursor_ = end_ - distance;
    return true;
}

bool memory_input_stream::seek_relative(s64 distance) {
    u64 offset = tell();
    bool ok = move_relative(size(), offset, distance);
    cursor_ = begin_ + offset;
    return ok;
}

memory_output_stream::memory_output_stream(u64 capacity, bool growable) : growable_(growable) {
    if (capacity) {
        begin_ = new u8[capacity];
        end_ = cursor_ = begin_;
        limit_ = begin_ + capacity;
    }
}

memory_output_stream::~memory_output_stream() { delete[] begin_; }

u64 memory_output_stream::reserve(u64 n) {
    u64 room = static_cast<u64>(limit_ - cursor_);
    if (n <= room)
        return n;
    if (!growable_)
        return room;
    u64 old_capacity = capacity();
    // The step is n rounded up to whole growth steps, whatever room is left: n = 1 adds 0x20000, n
    // = 0x20001 adds 0x40000.
    u64 step = (n + growth_step - 1) / growth_step * growth_step;
    u64 new_capacity = old_capacity + step;
    u8* grown = new u8[new_capacity];
    // Positions are taken as offsets while the old buffer still exists, then applied to the new
    // one.
    u64 cursor_at = tell();
    u64 end_at = length();
    if (old_capacity)
        std::memcpy(grown, begin_, old_capacity);
    delete[] begin_;
    begin_ = grown;
    cursor_ = begin_ + cursor_at;
    end_ = begin_ + end_at;
    limit_ = begin_ + new_capacity;
    return n;
}

bool memory_output_stream::write(const void* buffer, u64 length) {
    u64 n = reserve(length);
    if (n) {
        std::memcpy(cursor_, buffer, n);
        cursor_ += n;
        // Overwriting after a seek back keeps the length: 10 bytes, a seek to 0 and 4 more bytes
        // still leave 10.
        end_ = std::max(end_, cursor_);
    }
    return n == length;
}

bool memory_output_stream::seek(u64 position) {
    if (position > length()) {
        cursor_ = end_;
        return false;
    }
    cursor_ = begin_ + position;
    return true;
}

bool memory_output_stream::seek_from_end(u64 distance) {
    if (distance > length()) {
        cursor_ = begin_;
        return false;
    }
    cursor_ = end_ - distance;
    return true;
}

bool memory_output_stream::seek_relative(s64 distance) {
    u64 offset = tell();
    bool ok = move_relative(length(), offset, distance);
    cursor_ = begin_ + offset;
    return ok;
}

std::unique_ptr<u8[]> memory_output_stream::release() {
    // Ownership moves first; the cleared pointers then leave the destructor nothing to delete.
    std::unique_ptr<u8[]> bytes(begin_);
    begin_ = end_ = limit_ = cursor_ = nullptr;
    growable_ = true;
    return bytes;
}
