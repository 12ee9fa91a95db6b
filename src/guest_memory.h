// The one way from a guest address and length to host bytes.
//
// Every DMA path, in-place packet parser, debugger read and hook goes
// through guest_span(): it never hands out a byte outside the region's
// buffer. A region either clips (the run stops at its end) or wraps (the
// hardware continues at its start; for_each_piece visits the pieces).
#pragma once

#include "platform/types.h"

struct guest_region {
    u8* host = nullptr;  // the region's buffer
    u32 size = 0;        // bytes; a power of two
    bool wraps = false;  // an access past the end continues at offset 0
};

struct host_span {
    u8* data = nullptr;  // null when nothing of the request is reachable
    u32 size = 0;        // bytes reachable from data, at most the length asked
};

// The host run of up to `length` bytes at `offset` of the region. The
// offset folds onto the region (the mirrors repeat it) when the region
// wraps; in a clipping region an offset past the end reaches nothing. The
// run always ends at the region's end, so it may be shorter than asked.
inline host_span guest_span(const guest_region& region, u32 offset, u32 length) {
    if (!region.host || region.size == 0)
        return {};
    if (region.wraps)
        offset &= region.size - 1;
    else if (offset >= region.size)
        return {};
    u32 room = region.size - offset;
    return {region.host + offset, length < room ? length : room};
}

// Calls piece(u8* data, u32 size, u32 done) for each host run of the
// request in guest order, done being the bytes before it. A wrapping
// region continues at its start until `length` bytes are covered; a
// clipping one stops at its end. Returns the bytes covered.
template <typename Piece>
inline u32 for_each_piece(const guest_region& region, u32 offset, u32 length, Piece&& piece) {
    u32 done = 0;
    while (done < length) {
        host_span span = guest_span(region, offset + done, length - done);
        if (span.size == 0)
            break;
        piece(span.data, span.size, done);
        done += span.size;
        if (!region.wraps)
            break;
    }
    return done;
}

// Little-endian word access through the helper; a word that does not fit
// whole reads 0 and is not written.
inline u32 guest_read32(const guest_region& region, u32 offset) {
    host_span span = guest_span(region, offset, 4);
    if (span.size < 4)
        return 0;
    return u32(span.data[0]) | u32(span.data[1]) << 8 | u32(span.data[2]) << 16 |
           u32(span.data[3]) << 24;
}

inline bool guest_write32(const guest_region& region, u32 offset, u32 value) {
    host_span span = guest_span(region, offset, 4);
    if (span.size < 4)
        return false;
    for (int i = 0; i < 4; ++i)
        span.data[i] = static_cast<u8>(value >> (8 * i));
    return true;
}

// The PS1 bus as DMA sees it: main RAM repeats over the first 8 MB of the
// physical space (after the 0x07ffffff address mask) and wraps; the
// scratchpad clips. Anything else is unmapped.
struct ps1_guest_memory {
    guest_region ram;         // 2 MB, wrapping
    guest_region scratchpad;  // 1 KB, clipping

    static constexpr u32 addr_mask = 0x07ffffff;
    static constexpr u32 ram_window = 0x00800000;
    static constexpr u32 scratchpad_base = 0x1f800000;

    // The region that holds a guest address and the offset in it, or null.
    const guest_region* locate(u32 address, u32* offset) const {
        u32 a = address & addr_mask;
        if (a < ram_window && ram.host) {
            *offset = a & (ram.size - 1);
            return &ram;
        }
        u32 s = (address & 0x1fffffff) - scratchpad_base;
        if (s < scratchpad.size && scratchpad.host) {
            *offset = s;
            return &scratchpad;
        }
        return nullptr;
    }

    host_span span(u32 address, u32 length) const {
        u32 offset = 0;
        const guest_region* region = locate(address, &offset);
        return region ? guest_span(*region, offset, length) : host_span{};
    }
};
