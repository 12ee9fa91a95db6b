// State-file helpers for device tests: save devices into bytes, offer the
// chunks of bytes to a device, and build chunk payloads by hand.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/memory_stream.h"
#include "platform/state_stream.h"
#include "src/hw_device.h"

// Bytes of a state file holding what `write` puts there.
inline std::vector<u8> state_file(const std::function<void(state_writer&)>& write) {
    memory_output_stream out;
    {
        state_writer w(&out);
        write(w);
    }
    return std::vector<u8>(out.data(), out.data() + out.length());
}

// The tags of the top-level chunks of a state file.
inline std::vector<u32> chunk_tags(const std::vector<u8>& file) {
    memory_input_stream in(file.data(), file.size());
    state_reader r(&in);
    std::vector<u32> tags;
    for (u32 tag; (tag = r.enter_chunk()) != state_reader::no_chunk; r.leave_chunk())
        tags.push_back(tag);
    return tags;
}

// Offers each top-level chunk to `load`; answers whether all were taken.
inline bool offer_chunks(const std::vector<u8>& file,
                         const std::function<bool(u32, state_reader&)>& load) {
    memory_input_stream in(file.data(), file.size());
    state_reader r(&in);
    bool all = true;
    for (u32 tag; (tag = r.enter_chunk()) != state_reader::no_chunk; r.leave_chunk())
        all = load(tag, r) && all;
    return all;
}

inline bool load_into(hw_device& dev, const std::vector<u8>& file) {
    return offer_chunks(file, [&](u32 tag, state_reader& r) { return dev.load_state(tag, r); });
}

// Offers the file to a device that must refuse it; what it printed while
// refusing.
inline std::string refused_load(hw_device& dev, const std::vector<u8>& file) {
    testing::internal::CaptureStdout();
    bool taken = load_into(dev, file);
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(taken);
    return text;
}

// A hand-built chunk: a tag and its little-endian payload.
struct chunk_builder {
    std::vector<u8> payload;
    chunk_builder& u32_(u32 v) {
        for (int i = 0; i < 4; ++i)
            payload.push_back(u8(v >> (8 * i)));
        return *this;
    }
    chunk_builder& u16_(u16 v) {
        payload.push_back(u8(v));
        payload.push_back(u8(v >> 8));
        return *this;
    }
    chunk_builder& u64_(u64 v) { return u32_(u32(v)).u32_(u32(v >> 32)); }
    chunk_builder& f32_(float f) {
        u32 v;
        static_assert(sizeof v == sizeof f);
        __builtin_memcpy(&v, &f, 4);
        return u32_(v);
    }
    chunk_builder& zeros(size_t n) {
        payload.insert(payload.end(), n, 0);
        return *this;
    }
    std::vector<u8> file(u32 tag) const {
        return state_file([&](state_writer& w) {
            w.begin_chunk(tag);
            w.write(payload.data(), payload.size());
            w.end_chunk();
        });
    }
};
