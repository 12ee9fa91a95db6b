// The chunked zlib stream: data cut into blocks of a fixed raw size, each
// compressed on its own, with an index of block positions at the end so
// that a reader can jump to any block.
//
// Layout (little-endian):
//   "ZLIB", u64 raw size, u32 block count,
//   per block: u32 compressed size, u32 raw size, compressed bytes,
//   optional index: (block count - 1) distances from one block header to
//   the next, W bytes each, then the byte W (1..8).
// The older form read here has no magic and a u32 raw size, and keeps
// block count u32 absolute header positions as its last bytes.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/stream.h"
#include "platform/types.h"

class zlib_stream_writer final : public output_stream {
public:
    // inner must outlive the writer; it is left open.
    zlib_stream_writer(output_stream* inner, u32 block_size, bool keep_index);
    ~zlib_stream_writer() override;  // closes when close() was not called

    // Emits the last block, the index and the final header. False when any
    // compression or inner write failed on the way; the header is valid
    // only after a successful close.
    bool close();

    // False once a compression or an inner write has failed.
    bool write(const void* buffer, u64 length) override;
    bool seek(u64) override { return false; }
    bool seek_from_end(u64) override { return false; }
    bool seek_relative(s64) override { return false; }
    u64 tell() override { return total_; }  // raw bytes accepted

private:
    bool emit_block();
    bool put(const void* bytes, u64 length);

    output_stream* inner_;
    u32 block_size_;
    bool keep_index_;
    bool failed_ = false;
    bool closed_ = false;
    u64 header_position_;  // of the raw-size field
    u64 total_ = 0;
    u32 block_count_ = 0;
    std::vector<u8> block_;  // raw bytes of the block being filled
    u32 filled_ = 0;
    std::vector<u8> scratch_;  // compressBound(block size)
    std::vector<u64> header_positions_;
};

class zlib_stream_reader final : public input_stream {
public:
    // inner must outlive the reader. block_size must be the writer's, and
    // load_index must match whether the writer kept one.
    zlib_stream_reader(input_stream* inner, u32 block_size, bool load_index);
    ~zlib_stream_reader() override;

    // Null when the header and index are sound; else what is wrong with
    // them (every read then fails).
    const char* fault() const { return fault_.empty() ? nullptr : fault_.c_str(); }

    // Served by the prefetch thread, in queue order.
    io_request* read_async(void* buffer, u64 length) override;
    // Waits for the queued requests first. Advances the position by
    // length whatever was delivered.
    bool read(void* buffer, u64 length) override;
    // Positions run 0 .. size - 1: the raw size itself is refused.
    bool seek(u64 position) override;
    bool seek_from_end(u64 distance) override;
    bool seek_relative(s64 distance) override;
    u64 tell() override;
    u64 size() override { return raw_size_; }

private:
    class request;

    void open(bool load_index);
    bool load_index(bool legacy);
    u64 decode(u64 position, u8* out, u64 length, const request* owner);
    bool load_block(u64 block);
    bool read_next_block(bool decompress);
    bool block_fault(const char* format, ...);
    void forget_position();
    void prefetch_loop();

    input_stream* inner_;
    u32 block_size_;
    u64 raw_size_ = 0;
    u32 block_count_ = 0;
    u64 first_header_ = 0;
    u64 inner_size_ = 0;
    std::string fault_;
    std::vector<u64> positions_;  // header position per block, or empty

    std::mutex position_mutex_;
    u64 position_ = 0;

    // The decoder, used by one reader at a time.
    std::mutex decoder_mutex_;
    u64 decoded_block_;      // block in decoded_, or none
    u32 decoded_size_ = 0;
    u64 next_block_;         // block whose header the inner stream is at
    u64 inner_position_ = 0;
    bool header_known_ = false;  // the next block's header is in header_
    u32 header_[2] = {};         // compressed size, raw size
    std::vector<u8> compressed_;  // compressBound(block size) + a header
    std::vector<u8> decoded_;

    std::mutex queue_mutex_;
    std::condition_variable queue_signal_;
    std::condition_variable idle_signal_;
    std::deque<request*> queue_;
    int pending_ = 0;  // queued or being decoded
    bool stopping_ = false;
    std::thread prefetch_;
};
