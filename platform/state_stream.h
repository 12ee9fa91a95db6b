// State files: a tree of tagged chunks over any stream.
//
// File layout (little-endian):
//   "ARS2", then chunks; a chunk is {u32 tag, u64 payload length} and the
//   payload, which may hold values and further chunks.
// The older "ARSE" form, read only, has {u32 tag, u32 length} headers.
//
// Writing: begin_chunk(tag), the payload through the stream operations,
// end_chunk(). Reading: loop { tag = enter_chunk(); stop at no_chunk;
// read the payload; leave_chunk() } — leave_chunk skips what was not read.
// Neither stream owns the stream beneath it.
#pragma once

#include <array>

#include "platform/stream.h"
#include "platform/types.h"

struct state_chunk_header {
    u32 tag;
    u64 length;  // payload bytes after the 12-byte header
};

constexpr u32 state_magic = 0x32535241;      // "ARS2"
constexpr u32 state_magic_old = 0x45535241;  // "ARSE"
constexpr int state_max_depth = 256;

class state_writer final : public output_stream {
public:
    // Writes the magic at once.
    explicit state_writer(output_stream* inner);

    // Opens a chunk: false when the header could not be written or the
    // chunks nest too deep (nothing is opened then).
    bool begin_chunk(u32 tag);
    // Closes the innermost chunk and fills in its length; needs a seekable
    // stream. False when the length could not be written.
    bool end_chunk();
    int depth() const { return top_; }

    // Writing is refused while no chunk is open.
    bool write(const void* buffer, u64 length) override;
    bool write_u8(u8 value) override;
    bool write_u16(u16 value) override;
    bool write_u32(u32 value) override;
    bool seek(u64 position) override { return inner_->seek(position); }
    bool seek_from_end(u64 distance) override { return inner_->seek_from_end(distance); }
    bool seek_relative(s64 distance) override { return inner_->seek_relative(distance); }
    u64 tell() override { return inner_->tell(); }

private:
    output_stream* inner_;
    std::array<u64, state_max_depth> header_at_{};  // where each open header starts
    int top_ = 0;
};

class state_reader final : public input_stream {
public:
    static constexpr u32 no_chunk = 0xffffffff;

    // Reads the magic. A stream that starts with neither form is refused:
    // valid() is false and every chunk or read operation fails.
    explicit state_reader(input_stream* inner);

    // False when the stream was refused, or once a chunk header was found
    // cut short or claiming more bytes than its enclosing chunk or the file
    // hold; error() then says which.
    bool valid() const { return error_ == nullptr; }
    const char* error() const { return error_; }
    bool old_form() const { return old_form_; }

    // Tag of the next chunk inside the current one (or at top level), or
    // no_chunk at its end, at the end of the file or on a bad header.
    u32 enter_chunk();
    // Skips to the end of the innermost chunk and closes it.
    bool leave_chunk();
    int depth() const { return top_; }

    // Reads stay inside the innermost chunk: one that would cross its end
    // is refused whole, leaving the buffer and the position as they were,
    // so a loader may preset a field that older chunks lack. All reads are
    // refused while no chunk is open.
    bool read(void* buffer, u64 length) override;
    bool seek(u64 position) override { return inner_->seek(position); }
    bool seek_from_end(u64 distance) override { return inner_->seek_from_end(distance); }
    bool seek_relative(s64 distance) override { return inner_->seek_relative(distance); }
    u64 tell() override { return inner_->tell(); }
    u64 size() override { return inner_->size(); }

private:
    u32 fail(const char* why);

    input_stream* inner_;
    std::array<u64, state_max_depth> end_at_{};  // where each open payload ends
    int top_ = 0;
    bool old_form_ = false;
    const char* error_ = nullptr;
};
