/*
 * Exercises zlib_stream_writer and zlib_stream_reader, which keep data as separately compressed
 * blocks so that reading can start in the middle. Most tests run sample or random bytes through
 * compress_stream, then inspect the stored bytes, read them back or damage them first. The stream
 * does not record its block size, so the reader is given the one used for writing. Faults show up
 * as failed calls and as messages on standard output, which the damage tests capture. The
 * asynchronous tests queue reads on one reader and check that requests keep their own positions
 * and settle after cancellation or the reader's destruction.
 */
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/memory_stream.h"
#include "platform/posix_file_system.h"
#include "platform/zlib_stream.h"
#include "support/scratch_dir.h"

namespace {

using bytes = std::vector<u8>;

// Mostly compressible data with some noise, so blocks differ in size.
bytes sample(std::size_t n, unsigned seed = 1) {
    // A fixed seed gives the same sequence with any standard library, so block sizes and failures
    // are repeatable.
    std::mt19937 rng(seed);
    bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = (rng() % 4 == 0) ? u8(rng()) : u8(i / 3);
    return data;
}

bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    bytes data(n);
    for (u8& b : data)
        b = u8(rng());
    return data;
}

// The writer counts raw bytes, so tell() matches the input size however well it compresses, and it
// cannot seek. close() is called explicitly so that its result is checked, and the bytes are
// copied once the writer is gone.
bytes compress_stream(const bytes& data, u32 block_size, bool keep_index) {
    memory_output_stream out;
    {
        zlib_stream_writer writer(&out, block_size, keep_index);
        EXPECT_TRUE(writer.write(data.data(), data.size()));
        EXPECT_EQ(writer.tell(), data.size());
        EXPECT_FALSE(writer.seek(0));
        EXPECT_TRUE(writer.close());
    }
    return bytes(out.data(), out.data() + out.length());
}

u64 get_le(const bytes& b, std::size_t at, int width) {
    u64 v = 0;
    for (int i = 0; i < width; ++i)
        v |= u64(b[at + i]) << (8 * i);
    return v;
}

// Reads the whole stream back in pieces of the given size.
bool read_all(zlib_stream_reader& reader, bytes* out, std::size_t piece) {
    out->assign(reader.size(), 0);
    for (std::size_t at = 0; at < out->size(); at += piece) {
        std::size_t n = std::min(piece, out->size() - at);
        if (!reader.read(out->data() + at, n))
            return false;
    }
    return true;
}

// Layout: 4 bytes of magic, u64 raw size at 4, u32 block count at 12, blocks from 16. Each block
// is a u32 compressed size, a u32 raw size and the zlib data. 40 bytes split into 16 + 16 + 8, so
// the count is 3.
TEST(zlib_stream_layout, forty_bytes_in_sixteen_byte_blocks) {
    bytes data = sample(40);
    bytes s = compress_stream(data, 16, true);
    ASSERT_GE(s.size(), 17u);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "ZLIB");
    EXPECT_EQ(get_le(s, 4, 8), 40u);
    EXPECT_EQ(get_le(s, 12, 4), 3u);
    std::size_t at = 16;
    std::vector<u64> headers;
    for (u32 raw : {16u, 16u, 8u}) {
        headers.push_back(at);
        u64 compressed = get_le(s, at, 4);
        EXPECT_EQ(get_le(s, at + 4, 4), raw);
        bytes plain(raw);
        uLongf plain_size = raw;
        ASSERT_EQ(uncompress(plain.data(), &plain_size, &s[at + 8], compressed), Z_OK);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), data.begin() + (headers.size() - 1) * 16));
        at += 8 + compressed;
    }
    // Two one-byte distances, then the width.
    ASSERT_EQ(s.size(), at + 3);
    EXPECT_EQ(s[at], headers[1] - headers[0]);
    EXPECT_EQ(s[at + 1], headers[2] - headers[1]);
    EXPECT_EQ(s[at + 2], 1);
}

// The input ends exactly on a block boundary, where an off-by-one could drop the block or add an
// empty second one. An empty input has no blocks at all and is just the 16-byte header.
TEST(zlib_stream_layout, a_full_single_block_is_emitted_at_close) {
    bytes s = compress_stream(sample(16), 16, true);
    EXPECT_EQ(get_le(s, 12, 4), 1u);
    EXPECT_EQ(get_le(s, 20, 4), 16u);
    EXPECT_EQ(s.size(), 16 + 8 + get_le(s, 16, 4) + 1) << "no distances, only the width";
    EXPECT_EQ(s.back(), 1);

    bytes empty = compress_stream({}, 16, false);
    EXPECT_EQ(empty.size(), 16u);
    EXPECT_EQ(get_le(empty, 4, 8), 0u);
    EXPECT_EQ(get_le(empty, 12, 4), 0u);
}

// Incompressible blocks: the distance between two headers is 8 plus the
// compressed size, which this finds a block size for.
u32 block_size_for_distance(u64 distance) {
    for (u32 size = 200; size < 300; ++size) {
        bytes block = random_bytes(size, 99);
        bytes out(compressBound(size));
        uLongf n = out.size();
        compress(out.data(), &n, block.data(), size);
        if (8 + n == distance)
            return size;
    }
    return 0;
}

TEST(zlib_stream_layout, index_width_grows_past_255) {
    for (auto [distance, width] : {std::pair<u64, u8>{255, 1}, {256, 2}}) {
        u32 size = block_size_for_distance(distance);
        ASSERT_NE(size, 0u) << distance;
        // Same seed as the search, so the first block compresses to the size found there. The
        // extra byte forces a second block, without which there would be no distance to store.
        bytes data = random_bytes(size, 99);
        data.push_back(1);
        bytes s = compress_stream(data, size, true);
        EXPECT_EQ(s.back(), width) << distance;
        // The single distance sits right before the trailing width byte: 255 still fits in one
        // byte, 256 needs two.
        EXPECT_EQ(get_le(s, s.size() - 1 - width, width), distance);
        memory_input_stream in(s.data(), s.size());
        zlib_stream_reader reader(&in, size, true);
        bytes back;
        ASSERT_TRUE(read_all(reader, &back, 100));
        EXPECT_EQ(back, data);
    }
}

TEST(zlib_stream_reader_basics, older_form_without_magic) {
    // u32 raw size, u32 count, blocks, then absolute header positions.
    bytes data = sample(50);
    // Room for the header, filled in below once the number of blocks is known: 50 bytes in blocks
    // of 32 make two, of 32 and 18.
    bytes s(8);
    std::vector<u32> positions;
    for (std::size_t at = 0; at < data.size(); at += 32) {
        u32 raw = u32(std::min<std::size_t>(32, data.size() - at));
        bytes c(compressBound(raw));
        uLongf n = c.size();
        ASSERT_EQ(compress(c.data(), &n, &data[at], raw), Z_OK);
        // Positions count from the start of the stream and point at the block's header, so they
        // are taken before the header is appended.
        positions.push_back(u32(s.size()));
        for (u32 v : {u32(n), raw})
            for (int i = 0; i < 4; ++i)
                s.push_back(u8(v >> (8 * i)));
        s.insert(s.end(), c.begin(), c.begin() + n);
    }
    for (int i = 0; i < 4; ++i) {
        s[i] = u8(50 >> (8 * i));
        s[4 + i] = u8(positions.size() >> (8 * i));
    }
    for (u32 p : positions)
        for (int i = 0; i < 4; ++i)
            s.push_back(u8(p >> (8 * i)));

    for (bool index : {false, true}) {
        memory_input_stream in(s.data(), s.size());
        zlib_stream_reader reader(&in, 32, index);
        ASSERT_EQ(reader.fault(), nullptr);
        EXPECT_EQ(reader.size(), 50u);
        // 40 lies in the second block and 3 in the first, so the later seek goes backwards, both
        // with and without the index.
        ASSERT_TRUE(reader.seek(40));
        u8 piece[10];
        ASSERT_TRUE(reader.read(piece, 10));
        EXPECT_TRUE(std::equal(piece, piece + 10, data.begin() + 40)) << index;
        ASSERT_TRUE(reader.seek(3));
        ASSERT_TRUE(reader.read(piece, 10));
        EXPECT_TRUE(std::equal(piece, piece + 10, data.begin() + 3)) << index;
    }
}

TEST(zlib_stream_reader_basics, positions_end_before_the_raw_size) {
    bytes data = sample(100);
    bytes s = compress_stream(data, 16, true);
    memory_input_stream in(s.data(), s.size());
    zlib_stream_reader reader(&in, 16, true);
    // 100 is one past the last byte and refused as a position, even though the stream is 100 bytes
    // long. Refused seeks leave the position alone, which the seek_relative(-99) below needs to
    // land on 0.
    EXPECT_FALSE(reader.seek(100));
    ASSERT_TRUE(reader.seek(99));
    u8 last = 0;
    ASSERT_TRUE(reader.read(&last, 1));
    EXPECT_EQ(last, data[99]);
    EXPECT_TRUE(reader.seek_from_end(1));
    EXPECT_EQ(reader.tell(), 99u);
    EXPECT_FALSE(reader.seek_from_end(0));
    EXPECT_FALSE(reader.seek_relative(1));
    EXPECT_TRUE(reader.seek_relative(-99));
    EXPECT_FALSE(reader.seek_relative(-1));
    EXPECT_EQ(reader.tell(), 0u);

    // A read past the end delivers what there is, fails, and still moves.
    ASSERT_TRUE(reader.seek(95));
    u8 tail[10] = {};
    EXPECT_FALSE(reader.read(tail, 10));
    EXPECT_EQ(reader.tell(), 105u);
    EXPECT_TRUE(std::equal(tail, tail + 5, data.begin() + 95));
}

TEST(zlib_stream_reader_basics, backward_seek_without_index_restarts_from_the_top) {
    bytes data = sample(3000);
    bytes s = compress_stream(data, 64, false);
    memory_input_stream in(s.data(), s.size());
    zlib_stream_reader reader(&in, 64, false);
    bytes skip(1000);
    ASSERT_TRUE(reader.read(skip.data(), skip.size()));
    // Byte 1000 is in block 15 and byte 100 in block 1. With no index to look the block up, the
    // reader has to walk the blocks from the start again.
    ASSERT_TRUE(reader.seek(100));
    u8 piece[10];
    ASSERT_TRUE(reader.read(piece, 10));
    EXPECT_TRUE(std::equal(piece, piece + 10, data.begin() + 100));
    EXPECT_EQ(reader.tell(), 110u);
}

TEST(zlib_stream_round_trip, random_reads_across_block_sizes) {
    std::mt19937 rng(7);
    for (u32 block_size : {1u, 7u, 16u, 1000u, 4096u, 65536u}) {
        // Covers a single byte, exactly one full block and a long stream; with block size 1 the
        // last length makes 100000 blocks.
        for (std::size_t length : {std::size_t(1), std::size_t(block_size), std::size_t(100000)}) {
            bytes data = sample(length, block_size);
            for (bool index : {false, true}) {
                bytes s = compress_stream(data, block_size, index);
                memory_input_stream in(s.data(), s.size());
                zlib_stream_reader reader(&in, block_size, index);
                ASSERT_EQ(reader.fault(), nullptr);
                ASSERT_EQ(reader.size(), length);
                for (int step = 0; step < 40; ++step) {
                    u64 at = rng() % length;
                    u64 n = std::min<u64>(rng() % 3000 + 1, length - at);
                    ASSERT_TRUE(reader.seek(at));
                    bytes got(n);
                    ASSERT_TRUE(reader.read(got.data(), n))
                        << block_size << " " << length << " " << at << " " << n;
                    ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + at))
                        << block_size << " " << length << " " << at << " " << n;
                }
            }
        }
    }
}

TEST(zlib_stream_writer_basics, failed_inner_write_fails_the_writer) {
    memory_output_stream small(64, false);
    zlib_stream_writer writer(&small, 256, true);
    bytes data = random_bytes(1000, 3);
    EXPECT_FALSE(writer.write(data.data(), data.size()));
    EXPECT_FALSE(writer.close());
}

// Reads a 200-byte stream of 64-byte blocks block by block from the last,
// so that each block is found through its own index entry.
bool read_backwards(const bytes& s, bool index, bytes* back) {
    memory_input_stream in(s.data(), s.size());
    zlib_stream_reader reader(&in, 64, index);
    if (reader.size() != 200)
        return false;
    back->assign(200, 0);
    // Steps 192, 160, ... 0: the first read takes the last 8 bytes and later ones take 32. at is
    // unsigned, so the test for 0 must come before the next subtraction.
    for (u64 at = 192;; at -= 32) {
        if (!reader.seek(at) || !reader.read(&(*back)[at], std::min<u64>(32, 200 - at)))
            return false;
        if (at == 0)
            return true;
    }
}

// A damaged stream fails its reads with a message and never hands out
// wrong bytes.
TEST(zlib_stream_damage, every_single_corrupted_byte_fails_the_read) {
    bytes data = sample(200);
    for (bool index : {false, true}) {
        bytes good = compress_stream(data, 64, index);
        bytes back;
        // The undamaged stream has to pass first, or the failures below would prove nothing.
        ASSERT_TRUE(read_backwards(good, index, &back));
        ASSERT_EQ(back, data);
        for (std::size_t at = 0; at < good.size(); ++at) {
            bytes s = good;
            s[at] ^= 0x41;
            testing::internal::CaptureStdout();
            bool read_ok = read_backwards(s, index, &back);
            std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_FALSE(read_ok) << "index " << index << " byte " << at;
            EXPECT_NE(printed.find("zlib stream: "), std::string::npos)
                << "index " << index << " byte " << at;
        }
    }
}

TEST(zlib_stream_damage, bad_headers_and_indexes_are_named) {
    bytes data = sample(200);
    bytes good = compress_stream(data, 64, true);
    // Walks three of the four blocks (64, 64, 64, 8) by their compressed sizes to reach the header
    // of the last.
    std::size_t last_header = 16;
    for (int block = 0; block < 3; ++block)
        last_header += 8 + get_le(good, last_header, 4);
    // Within what 64 bytes can compress to, but past the stream's end.
    u64 past_end = compressBound(64);
    ASSERT_GT(last_header + 8 + past_end, good.size());
    // width bytes at offset are overwritten with value. at_open says the constructor itself must
    // find the fault; otherwise it shows when the damaged block is read, which for the last block
    // means starting at 3 * 64 = 192.
    struct row {
        const char* what;
        std::size_t offset;
        int width;
        u64 value;
        const char* message;
        bool at_open;
        u64 read_at = 0;  // inside the damaged block
    };
    const row rows[] = {
        {"raw size claim", 20, 4, 65, "more than the block size", false},
        {"short raw size", 20, 4, 63, "where the stream needs", false},
        {"compressed size past end", last_header, 4, past_end, "run past the end", false, 192},
        {"compressed size huge", 16, 4, 0xffffffff, "compressed bytes", false},
        {"index width 0", good.size() - 1, 1, 0, "outside 1..8", true},
        {"index width 9", good.size() - 1, 1, 9, "outside 1..8", true},
        {"block count", 12, 4, 9, "counts 9", true},
    };
    for (const row& r : rows) {
        bytes s = good;
        for (int i = 0; i < r.width; ++i)
            s[r.offset + i] = u8(r.value >> (8 * i));
        memory_input_stream in(s.data(), s.size());
        testing::internal::CaptureStdout();
        {
            zlib_stream_reader reader(&in, 64, true);
            EXPECT_EQ(reader.fault() != nullptr, r.at_open) << r.what;
            bytes piece(8, 0xaa);
            reader.seek(r.read_at);
            EXPECT_FALSE(reader.read(piece.data(), 8)) << r.what;
            EXPECT_EQ(piece, bytes(8, 0xaa)) << r.what << ": nothing stale delivered";
        }
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find(r.message), std::string::npos) << r.what << ": " << printed;
    }
}

TEST(zlib_stream_damage, a_bad_block_does_not_spoil_the_others) {
    bytes data = sample(200);
    bytes s = compress_stream(data, 64, true);
    s[16 + 8 + 5] ^= 0xff;  // inside block 0's compressed bytes
    memory_input_stream in(s.data(), s.size());
    testing::internal::CaptureStdout();
    zlib_stream_reader reader(&in, 64, true);
    u8 piece[10];
    EXPECT_FALSE(reader.read(piece, 10));
    // 70 falls in block 1 (64 to 127), which was compressed separately and so is unaffected. Going
    // back to 0 then makes sure the failed block is not answered with block 1's leftover bytes.
    ASSERT_TRUE(reader.seek(70));
    EXPECT_TRUE(reader.read(piece, 10));
    EXPECT_TRUE(std::equal(piece, piece + 10, data.begin() + 70));
    ASSERT_TRUE(reader.seek(0));
    EXPECT_FALSE(reader.read(piece, 10)) << "never the old decode buffer";
    EXPECT_NE(testing::internal::GetCapturedStdout().find("does not decompress"),
              std::string::npos);
}

// Reads on the prefetch thread (these also run under ThreadSanitizer).
struct async_zlib_reads : ::testing::Test {
    scratch_dir dir;
    posix_file_system fs;
    bytes data = sample(300000, 5);
};

TEST_F(async_zlib_reads, match_synchronous_reads_over_an_async_file) {
    bytes s = compress_stream(data, 4096, true);
    std::string name = dir.write("z.bin", std::string(s.begin(), s.end()));
    for (unsigned flags : {0u, unsigned(file_async_reads)}) {
        auto file = fs.open_input(name.c_str(), flags);
        ASSERT_NE(file, nullptr);
        // file is declared first so that it outlives the reader, which is given a bare pointer to
        // it.
        zlib_stream_reader reader(file.get(), 4096, true);
        std::mt19937 rng(11);
        struct piece {
            u64 at, n;
            bytes buffer;
            io_request* request;
        };
        std::vector<piece> pieces(50);
        for (piece& p : pieces) {
            p.at = rng() % data.size();
            p.n = std::min<u64>(rng() % 20000 + 1, data.size() - p.at);
            p.buffer.resize(p.n);
            // seek and read_async come in pairs: the request takes the position at the time of the
            // call, so later seeks must not move requests still queued.
            ASSERT_TRUE(reader.seek(p.at));
            p.request = reader.read_async(p.buffer.data(), p.n);
            ASSERT_NE(p.request, nullptr);
        }
        // A synchronous read in between waits its turn and agrees.
        bytes sync(1000);
        ASSERT_TRUE(reader.seek(123456));
        ASSERT_TRUE(reader.read(sync.data(), sync.size()));
        EXPECT_TRUE(std::equal(sync.begin(), sync.end(), data.begin() + 123456));
        for (piece& p : pieces) {
            ASSERT_TRUE(p.request->wait());
            EXPECT_TRUE(p.request->poll());
            EXPECT_EQ(p.request->bytes_done(), p.n);
            EXPECT_TRUE(std::equal(p.buffer.begin(), p.buffer.end(), data.begin() + p.at));
            p.request->release();
        }
    }
}

TEST_F(async_zlib_reads, read_past_the_end_reports_what_was_delivered) {
    bytes s = compress_stream(data, 4096, true);
    memory_input_stream in(s.data(), s.size());
    zlib_stream_reader reader(&in, 4096, true);
    bytes tail(100);
    // 40 bytes remain for a request of 100: it fails as a whole, yet the bytes before the end are
    // delivered and counted.
    ASSERT_TRUE(reader.seek(data.size() - 40));
    io_request* shortened = reader.read_async(tail.data(), tail.size());
    EXPECT_FALSE(shortened->wait());
    EXPECT_EQ(shortened->bytes_done(), 40u);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 40, data.end() - 40));
    shortened->release();
}

// An inner stream whose reads wait until the test lets them through, so
// that a request can be cancelled while another one holds the thread.
class gated_stream final : public input_stream {
public:
    explicit gated_stream(const bytes& s) : inner_(s.data(), s.size()) {}
    void close_gate() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open_gate() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        signal_.notify_all();
    }
    // Blocks until the gate is open. The predicate is checked under the lock, so an open_gate()
    // that came before the wait is not missed. The lock is kept during the inner read.
    bool read(void* buffer, u64 length) override {
        std::unique_lock lock(mutex_);
        signal_.wait(lock, [this] { return open_; });
        return inner_.read(buffer, length);
    }
    bool seek(u64 p) override { return inner_.seek(p); }
    bool seek_from_end(u64 d) override { return inner_.seek_from_end(d); }
    bool seek_relative(s64 d) override { return inner_.seek_relative(d); }
    u64 tell() override { return inner_.tell(); }
    u64 size() override { return inner_.size(); }

private:
    memory_input_stream inner_;
    std::mutex mutex_;
    std::condition_variable signal_;
    // Starts open because the reader already reads the header while being constructed; a closed
    // gate would hang it there.
    bool open_ = true;
};

TEST_F(async_zlib_reads, cancelled_request_never_succeeds) {
    bytes s = compress_stream(data, 4096, true);
    gated_stream inner(s);
    zlib_stream_reader reader(&inner, 4096, true);
    // Closed only after construction. The first request then gets stuck in the inner read, so the
    // second is still queued when cancel() reaches it.
    inner.close_gate();
    bytes first(5000), second(5000, 0xee);
    io_request* busy = reader.read_async(first.data(), first.size());
    io_request* cancelled = reader.read_async(second.data(), second.size());
    cancelled->cancel();
    inner.open_gate();
    EXPECT_TRUE(busy->wait());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
    EXPECT_FALSE(cancelled->wait());
    EXPECT_FALSE(cancelled->poll());
    EXPECT_EQ(cancelled->bytes_done(), 0u);
    EXPECT_EQ(second, bytes(5000, 0xee));
    busy->release();
    cancelled->release();
}

TEST_F(async_zlib_reads, destroying_the_reader_settles_queued_requests) {
    bytes s = compress_stream(data, 1024, false);
    memory_input_stream in(s.data(), s.size());
    // The buffers live outside the reader's scope because queued requests may write into them
    // until the reader is destroyed. Each read_async moves the position on by its length, so
    // request i starts at byte i * 7000; 40 of them use 280000 of the 300000 bytes.
    std::vector<bytes> buffers(40, bytes(7000));
    std::vector<io_request*> requests;
    {
        zlib_stream_reader reader(&in, 1024, false);
        for (bytes& b : buffers)
            requests.push_back(reader.read_async(b.data(), b.size()));
    }
    // The requests outlive the reader and still need release(). How many finished in time is up to
    // timing, so both outcomes are accepted, but a failed one must have delivered nothing.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (requests[i]->wait())
            EXPECT_TRUE(std::equal(buffers[i].begin(), buffers[i].end(), data.begin() + i * 7000));
        else
            EXPECT_EQ(requests[i]->bytes_done(), 0u);
        requests[i]->release();
    }
}

}  // namespace
