// A state chunk's body described once: a list of fields, each a pointer
// and a width, drives both the save and the load so the two cannot drift.
//
// Values are little-endian u32 or u64 in list order. Loading reads every
// field before storing any, so a short or refused chunk leaves the target
// as it was; devices build the list over a copy of their registers and
// keep the copy only when the whole chunk checks out.
#pragma once

#include <array>
#include <span>

#include "platform/state_stream.h"
#include "platform/stream.h"
#include "platform/types.h"

struct state_field {
    void* value;
    u8 width;  // 4 or 8
};

inline state_field field(u32& v) { return {&v, 4}; }
inline state_field field(u64& v) { return {&v, 8}; }

using state_fields = std::span<const state_field>;

// A device's list: `auto fields() { return field_list(field(a), field(b)); }`.
template <typename... F>
constexpr std::array<state_field, sizeof...(F)> field_list(F... f) {
    return {f...};
}

inline bool write_fields(output_stream& out, state_fields fields) {
    for (const state_field& f : fields) {
        if (f.width == 8) {
            u64 v = *static_cast<u64*>(f.value);
            if (!out.write_u32(static_cast<u32>(v)) || !out.write_u32(static_cast<u32>(v >> 32)))
                return false;
        } else if (!out.write_u32(*static_cast<u32*>(f.value))) {
            return false;
        }
    }
    return true;
}

// Reads a u64 as two bounded u32 reads (low word first).
inline bool read_u64_le(input_stream& in, u64* value) {
    u32 low = 0, high = 0;
    if (!in.read_u32(&low) || !in.read_u32(&high))
        return false;
    *value = u64(high) << 32 | low;
    return true;
}

inline bool read_fields(input_stream& in, state_fields fields) {
    constexpr size_t max_fields = 128;
    if (fields.size() > max_fields)
        return false;
    u64 staged[max_fields];
    size_t n = 0;
    for (const state_field& f : fields) {
        if (f.width == 8) {
            if (!read_u64_le(in, &staged[n]))
                return false;
        } else {
            u32 v = 0;
            if (!in.read_u32(&v))
                return false;
            staged[n] = v;
        }
        ++n;
    }
    n = 0;
    for (const state_field& f : fields) {
        if (f.width == 8)
            *static_cast<u64*>(f.value) = staged[n];
        else
            *static_cast<u32*>(f.value) = static_cast<u32>(staged[n]);
        ++n;
    }
    return true;
}

// A device's whole chunk when its body is one field list.
inline bool write_chunk(state_writer& writer, u32 tag, state_fields fields) {
    if (!writer.begin_chunk(tag))
        return false;
    bool ok = write_fields(writer, fields);
    return writer.end_chunk() && ok;
}
