// Streams over bytes in memory.
//
// memory_input_stream reads a range it does not own. memory_output_stream
// writes into a heap buffer it owns, optionally growing it in steps of
// 128 KiB. Both clamp a refused seek to the nearest end of their data.
#pragma once

#include <memory>

#include "platform/stream.h"
#include "platform/types.h"

class memory_input_stream final : public input_stream {
public:
    memory_input_stream(const void* data, u64 length);

    bool read(void* buffer, u64 length) override;
    bool seek(u64 position) override;
    bool seek_from_end(u64 distance) override;
    bool seek_relative(s64 distance) override;
    u64 tell() override { return static_cast<u64>(cursor_ - begin_); }
    u64 size() override { return static_cast<u64>(end_ - begin_); }

private:
    const u8* begin_;
    const u8* end_;
    const u8* cursor_;
};

class memory_output_stream final : public output_stream {
public:
    static constexpr u64 growth_step = 0x20000;

    // Empty and growable: the first write allocates.
    memory_output_stream() = default;
    // A buffer of the given capacity, growable or not.
    memory_output_stream(u64 capacity, bool growable);
    ~memory_output_stream() override;
    memory_output_stream(const memory_output_stream&) = delete;
    memory_output_stream& operator=(const memory_output_stream&) = delete;

    // Makes room for n bytes at the cursor; answers how many may be
    // written there (n, unless the stream cannot grow).
    u64 reserve(u64 n);

    bool write(const void* buffer, u64 length) override;
    bool seek(u64 position) override;
    bool seek_from_end(u64 distance) override;
    bool seek_relative(s64 distance) override;
    u64 tell() override { return static_cast<u64>(cursor_ - begin_); }

    const u8* data() const { return begin_; }
    // Bytes written: the furthest position ever reached.
    u64 length() const { return static_cast<u64>(end_ - begin_); }
    u64 capacity() const { return static_cast<u64>(limit_ - begin_); }

    // Hands the buffer to the caller and leaves the stream empty (and
    // growable). Read length() first.
    std::unique_ptr<u8[]> release();

private:
    u8* begin_ = nullptr;
    u8* end_ = nullptr;  // high-water mark
    u8* limit_ = nullptr;
    u8* cursor_ = nullptr;
    bool growable_ = true;
};
