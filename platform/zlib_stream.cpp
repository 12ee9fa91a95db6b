/*
 * Stores bytes as separately compressed blocks of a fixed raw size and reads them back from any
 * position. The writer gathers a block, compresses it when more bytes need the room, and on close
 * adds the last block, an optional index and the final header values. The reader checks header and
 * index once, then maps a position to its block, decodes that and copies from it, keeping the
 * latest block for the next call. Synchronous reads decode on the caller's thread and asynchronous
 * ones on the prefetch thread, with decoder_mutex_ keeping them apart.
 */
#include "platform/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/async_request.h"
#include "platform/qel_assert.h"

namespace {

constexpr u8 magic[4] = {'Z', 'L', 'I', 'B'};
constexpr u32 magic_word = 0x42494c5a;
// Larger than any block number, since the count is a u32. A next_block_ of no_block therefore
// makes load_block seek before it reads.
constexpr u64 no_block = ~u64(0);
// The smallest block a stream can hold: its header and a minimal zlib
// stream (2 header bytes, 1 deflate byte, 4 check bytes).
constexpr u64 min_block_bytes = 8 + 7;

u32 get_u32(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

void put_u32(u8* p, u32 v) {
    for (int i = 0; i < 4; ++i)
        p[i] = u8(v >> (8 * i));
}

}  // namespace

// ---- writer ----

zlib_stream_writer::zlib_stream_writer(output_stream* inner, u32 block_size, bool keep_index)
    : inner_(inner),
      block_size_(block_size),
      keep_index_(keep_index),
      block_(block_size),
      scratch_(compressBound(block_size)) {
    QEL_ASSERT(block_size > 0);
    put(magic, 4);
    // The raw size (8 bytes) and block count (4 bytes) are known only at close, which comes back
    // here to overwrite the 12 placeholder bytes. The inner stream must therefore be seekable.
    header_position_ = inner_->tell();
    put("iiBBiiBBiiBB", 12);
    if (keep_index_)
        header_positions_.reserve(256);
}

zlib_stream_writer::~zlib_stream_writer() {
    close();
}

bool zlib_stream_writer::put(const void* bytes, u64 length) {
    // The first failure sticks: later puts write nothing and return false, so a run of them needs
    // only one test at the end.
    if (!failed_ && !inner_->write(bytes, length))
        failed_ = true;
    return !failed_;
}

bool zlib_stream_writer::write(const void* buffer, u64 length) {
    const u8* in = static_cast<const u8*>(buffer);
    while (length > 0 && !failed_) {
        // A full block waits until another byte arrives or close emits it. With blocks of 4,
        // writing 10 bytes emits 4 and 4 and leaves 2 in block_.
        if (filled_ == block_size_ && !emit_block())
            break;
        u32 take = u32(std::min<u64>(length, block_size_ - filled_));
        std::memcpy(block_.data() + filled_, in, take);
        filled_ += take;
        total_ += take;
        in += take;
        length -= take;
    }
    return !failed_;
}

bool zlib_stream_writer::emit_block() {
    // With nothing gathered no block is written, so an empty stream counts 0 blocks, as the
    // reader's size check expects.
    if (filled_ == 0 || failed_)
        return !failed_;
    if (block_count_ == ~u32(0)) {
        std::printf("zlib stream: too many blocks\n");
        failed_ = true;
        return false;
    }
    if (keep_index_)
        header_positions_.push_back(inner_->tell());
    uLongf compressed = scratch_.size();
    int result = compress(scratch_.data(), &compressed, block_.data(), filled_);
    if (result != Z_OK) {
        std::printf("zlib stream: compress failed (zlib error %d)\n", result);
        failed_ = true;
        return false;
    }
    u8 header[8];
    put_u32(header, u32(compressed));
    put_u32(header + 4, filled_);
    put(header, 8);
    put(scratch_.data(), compressed);
    ++block_count_;
    filled_ = 0;
    return !failed_;
}

bool zlib_stream_writer::close() {
    if (closed_)
        return !failed_;
    // Set before the work, so the destructor's call after an explicit close writes nothing more.
    closed_ = true;
    emit_block();
    if (keep_index_) {
        u8 width = 1;
        if (header_positions_.size() >= 2) {
            u64 largest = 0;
            for (std::size_t i = 1; i < header_positions_.size(); ++i)
                largest = std::max(largest, header_positions_[i] - header_positions_[i - 1]);
            // One width serves the whole index, the smallest that holds the largest distance. For
            // 300 it is 2 bytes: 300 >> 8 is 1, but 300 >> 16 is 0.
            while (width < 8 && (largest >> (8 * width)) != 0)
                ++width;
            std::vector<u8> index;
            index.reserve((header_positions_.size() - 1) * width);
            for (std::size_t i = 1; i < header_positions_.size(); ++i) {
                u64 distance = header_positions_[i] - header_positions_[i - 1];
                for (int b = 0; b < width; ++b)
                    index.push_back(u8(distance >> (8 * b)));
            }
            put(index.data(), index.size());
        }
        // The width goes last, where the reader can find it first and work out where the index
        // starts. It is written even when there are no distances.
        put(&width, 1);
    }
    u64 end = inner_->tell();
    u8 header[12];
    for (int i = 0; i < 8; ++i)
        header[i] = u8(total_ >> (8 * i));
    put_u32(header + 8, block_count_);
    if (!failed_ && !inner_->seek(header_position_))
        failed_ = true;
    put(header, 12);
    if (!failed_ && !inner_->seek(end))
        failed_ = true;
    block_ = {};
    scratch_ = {};
    header_positions_ = {};
    return !failed_;
}

// ---- reader ----

class zlib_stream_reader::request final : public async_request {
public:
    request(void* buffer, u64 length, u64 position)
        : buffer(static_cast<u8*>(buffer)), length(length), position(position) {}

    u8* const buffer;
    const u64 length;
    const u64 position;
};

zlib_stream_reader::zlib_stream_reader(input_stream* inner, u32 block_size, bool load_index)
    : inner_(inner), block_size_(block_size), decoded_block_(no_block), next_block_(no_block) {
    QEL_ASSERT(block_size > 0);
    open(load_index);
    if (!fault_.empty()) {
        std::printf("zlib stream: %s\n", fault_.c_str());
    } else {
        compressed_.resize(compressBound(block_size) + 8);
        decoded_.resize(block_size);
    }
    // Started last, once the state it uses is set. It runs even after a failed open, so that
    // queued requests are still completed, with 0 bytes.
    prefetch_ = std::thread([this] { prefetch_loop(); });
}

zlib_stream_reader::~zlib_stream_reader() {
    {
        std::lock_guard lock(queue_mutex_);
        // Set under the lock so the prefetch thread cannot miss it between its test and its wait.
        // That thread leaves only when the queue is empty, so cancelled requests are still
        // completed and released before the join returns.
        stopping_ = true;
        for (request* r : queue_)
            r->cancel();
    }
    queue_signal_.notify_all();
    prefetch_.join();
}

void zlib_stream_reader::open(bool load_index) {
    u32 first = 0, count = 0;
    bool legacy = false;
    if (!inner_->read_u32(&first)) {
        fault_ = "the stream is too short for its header";
        return;
    }
    if (first == magic_word) {
        if (!inner_->read(&raw_size_, 8)) {
            fault_ = "the stream is too short for its header";
            return;
        }
    } else {
        legacy = true;
        // The legacy form has no magic: its first word is already the raw size, in 32 bits.
        raw_size_ = first;
    }
    if (!inner_->read_u32(&count)) {
        fault_ = "the stream is too short for its header";
        return;
    }
    block_count_ = count;
    first_header_ = inner_->tell();
    inner_size_ = inner_->size();
    // Rounds up without risking overflow: 10 raw bytes in blocks of 4 need 2 + 1 = 3. The stream
    // does not store its block size, so a wrong one from the caller can show here.
    u64 needed = raw_size_ / block_size_ + (raw_size_ % block_size_ != 0);
    if (needed != count) {
        fault_ = "the raw size " + std::to_string(raw_size_) + " needs " + std::to_string(needed) +
                 " blocks of " + std::to_string(block_size_) + " bytes but the header counts " +
                 std::to_string(count);
        return;
    }
    // Done before load_index sizes its tables by count. With 100 bytes after the header, at most
    // 100 / 15 = 6 blocks fit.
    if (first_header_ > inner_size_ || (inner_size_ - first_header_) / min_block_bytes < count) {
        fault_ = "the header counts " + std::to_string(count) +
                 " blocks, more than the stream can hold";
        return;
    }
    if (load_index && count > 0 && !this->load_index(legacy))
        return;
    if (!inner_->seek(first_header_)) {
        fault_ = "cannot seek to the first block";
        return;
    }
    inner_position_ = first_header_;
    next_block_ = 0;
}

bool zlib_stream_reader::load_index(bool legacy) {
    u64 count = block_count_;
    positions_.resize(count);
    if (legacy) {
        std::vector<u8> table(4 * count);
        if (!inner_->seek_from_end(table.size()) || !inner_->read(table.data(), table.size())) {
            fault_ = "the block index does not fit in the stream";
            positions_.clear();
            return false;
        }
        for (u64 i = 0; i < count; ++i)
            positions_[i] = get_u32(&table[4 * i]);
    } else {
        u8 width = 0;
        if (!inner_->seek_from_end(1) || !inner_->read_u8(&width) || width < 1 || width > 8) {
            fault_ = "the index width " + std::to_string(width) + " is outside 1..8";
            positions_.clear();
            return false;
        }
        // The first block's position is known, so only count - 1 distances are stored. Three
        // blocks at width 2 take 4 bytes, and the seek goes back 5 to allow for the width byte.
        u64 index_bytes = (count - 1) * width;
        std::vector<u8> index(index_bytes);
        if (index_bytes + 1 > inner_size_ - first_header_ || !inner_->seek_from_end(index_bytes + 1) ||
            !inner_->read(index.data(), index_bytes)) {
            fault_ = "the block index does not fit in the stream";
            positions_.clear();
            return false;
        }
        positions_[0] = first_header_;
        for (u64 i = 0; i + 1 < count; ++i) {
            u64 distance = 0;
            for (int b = 0; b < width; ++b)
                distance |= u64(index[i * width + b]) << (8 * b);
            positions_[i + 1] = positions_[i] + distance;
            if (distance < min_block_bytes || positions_[i + 1] > inner_size_) {
                fault_ = "the block index points past the end of the stream";
                positions_.clear();
                return false;
            }
        }
    }
    return true;
}

void zlib_stream_reader::forget_position() {
    decoded_block_ = no_block;
    next_block_ = no_block;
    header_known_ = false;
}

bool zlib_stream_reader::block_fault(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("zlib stream: %s\n", text);
    // After a failure the inner stream may stand anywhere, so the next load must seek afresh.
    // Unlike fault_, this does not end the reader's use: other blocks can still be read.
    forget_position();
    return false;
}

// Reads the block the inner stream is at (next_block_), along with the
// header of the one after it, and decompresses it when asked.
bool zlib_stream_reader::read_next_block(bool decompress) {
    u64 block = next_block_;
    unsigned long long number = block;
    // In sequential reading the header came in with the previous block; only after a seek must it
    // be read separately.
    if (!header_known_) {
        u8 header[8];
        if (!inner_->read(header, 8))
            return block_fault("block %llu: cannot read its header", number);
        inner_position_ += 8;
        header_[0] = get_u32(header);
        header_[1] = get_u32(header + 4);
    }
    header_known_ = false;
    u32 compressed_size = header_[0];
    u32 raw_size = header_[1];
    bool last = block + 1 == block_count_;
    // Every block but the last is full, which decode's division relies on. With 10 raw bytes in
    // blocks of 4, block 2 must hold 10 - 8 = 2.
    u64 expected = last ? raw_size_ - block * block_size_ : block_size_;
    if (raw_size > block_size_)
        return block_fault("block %llu claims %u raw bytes, more than the block size %u", number,
                           raw_size, block_size_);
    if (raw_size != expected)
        return block_fault("block %llu claims %u raw bytes where the stream needs %llu", number,
                           raw_size, static_cast<unsigned long long>(expected));
    // compressed_ has 8 bytes beyond the largest compressed block, kept for the next header; this
    // bound keeps the read below inside it.
    if (compressed_size > compressed_.size() - 8)
        return block_fault("block %llu claims %u compressed bytes, more than %u raw bytes can take",
                           number, compressed_size, raw_size);
    u64 want = compressed_size + (last ? 0 : 8);
    if (inner_position_ > inner_size_ || want > inner_size_ - inner_position_)
        return block_fault("block %llu: its %u compressed bytes run past the end of the stream",
                           number, compressed_size);
    if (!inner_->read(compressed_.data(), want))
        return block_fault("block %llu: cannot read its compressed bytes", number);
    inner_position_ += want;
    if (!last) {
        header_[0] = get_u32(&compressed_[compressed_size]);
        header_[1] = get_u32(&compressed_[compressed_size + 4]);
        header_known_ = true;
    }
    next_block_ = block + 1;
    if (!decompress)
        return true;
    // uncompress2 overwrites decoded_, so if it fails the old block must not pass for one still
    // held there.
    decoded_block_ = no_block;
    uLongf out_size = block_size_;
    uLong in_size = compressed_size;
    int result = uncompress2(decoded_.data(), &out_size, compressed_.data(), &in_size);
    // uncompress2 sets in_size to the bytes it consumed, so leftover bytes after the zlib data are
    // refused too.
    if (result != Z_OK || out_size != raw_size || in_size != compressed_size)
        return block_fault("block %llu does not decompress to its %u bytes (zlib error %d)", number,
                           raw_size, result);
    decoded_block_ = block;
    decoded_size_ = raw_size;
    return true;
}

bool zlib_stream_reader::load_block(u64 block) {
    if (block == decoded_block_)
        return true;
    if (!positions_.empty()) {
        if (block != next_block_) {
            if (!inner_->seek(positions_[block]))
                return block_fault("block %llu: cannot seek to it", (unsigned long long)block);
            inner_position_ = positions_[block];
            next_block_ = block;
            header_known_ = false;
        }
    } else {
        if (block < next_block_) {
            // Behind the decoder, with no index: start again from the top.
            if (!inner_->seek(first_header_))
                return block_fault("cannot seek to the first block");
            inner_position_ = first_header_;
            next_block_ = 0;
            header_known_ = false;
        }
        // Without an index only a block's header tells where the next one starts, so skipped
        // blocks are read but not decompressed.
        while (next_block_ < block) {
            if (!read_next_block(false))
                return false;
        }
    }
    return read_next_block(true);
}

// The caller holds decoder_mutex_. The result falls short of length at the end of the data, at a
// bad block or on cancellation, which is tested between blocks. A null out counts bytes without
// copying them.
u64 zlib_stream_reader::decode(u64 position, u8* out, u64 length, const request* owner) {
    if (!fault_.empty())
        return 0;
    u64 done = 0;
    while (done < length && position < raw_size_) {
        if (owner && owner->cancelled())
            break;
        u64 block = position / block_size_;
        if (!load_block(block))
            break;
        // With blocks of 4, position 10 lies in block 2 at offset 2; later blocks of the same call
        // start at offset 0.
        u64 offset = position - block * block_size_;
        u64 take = std::min<u64>(decoded_size_ - offset, length - done);
        if (out)
            std::memcpy(out + done, decoded_.data() + offset, take);
        done += take;
        position += take;
    }
    return done;
}

io_request* zlib_stream_reader::read_async(void* buffer, u64 length) {
    u64 position;
    {
        std::lock_guard lock(position_mutex_);
        position = position_;
        // The range is claimed at once, so the next read continues after it while this one is
        // still queued, even if it later falls short.
        position_ += length;
    }
    auto* r = new request(buffer, length, position);
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(r);
        ++pending_;
    }
    queue_signal_.notify_one();
    return r;
}

bool zlib_stream_reader::read(void* buffer, u64 length) {
    {
        std::unique_lock lock(queue_mutex_);
        // Waits for the request being decoded as well as the queued ones, since pending_ drops
        // only when a request is done with.
        idle_signal_.wait(lock, [this] { return pending_ == 0; });
    }
    u64 position;
    {
        std::lock_guard lock(position_mutex_);
        position = position_;
        position_ += length;
    }
    std::lock_guard lock(decoder_mutex_);
    return decode(position, static_cast<u8*>(buffer), length, nullptr) == length;
}

void zlib_stream_reader::prefetch_loop() {
    for (;;) {
        request* r;
        {
            std::unique_lock lock(queue_mutex_);
            queue_signal_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            r = queue_.front();
            queue_.pop_front();
        }
        u64 done = 0;
        if (!r->cancelled()) {
            std::lock_guard lock(decoder_mutex_);
            done = decode(r->position, r->buffer, r->length, r);
        }
        r->complete(done, r->length);
        // Drops the worker's reference. The caller may have dropped its own already, so r must not
        // be used after this.
        r->release();
        {
            std::lock_guard lock(queue_mutex_);
            if (--pending_ == 0)
                idle_signal_.notify_all();
        }
    }
}

bool zlib_stream_reader::seek(u64 position) {
    // The end itself is refused, so seek_from_end(0) returns false. raw_size_ needs no lock, being
    // set before the prefetch thread starts.
    if (position >= raw_size_)
        return false;
    std::lock_guard lock(position_mutex_);
    position_ = position;
    return true;
}

bool zlib_stream_reader::seek_from_end(u64 distance) {
    return distance <= raw_size_ && seek(raw_size_ - distance);
}

bool zlib_stream_reader::seek_relative(s64 distance) {
    u64 target;
    {
        std::lock_guard lock(position_mutex_);
        // Adding 1 before negating keeps the lowest s64 from overflowing. For -5 this gives 4 + 1
        // = 5, refused when position_ is below 5.
        if (distance < 0 && u64(-(distance + 1)) + 1 > position_)
            return false;
        // For a negative distance the unsigned sum wraps to the difference: 8 + u64(-5) is 3. The
        // lock ends with this block because seek takes it again.
        target = position_ + u64(distance);
    }
    return seek(target);
}

u64 zlib_stream_reader::tell() {
    std::lock_guard lock(position_mutex_);
    return position_;
}
