/*
 * Checks how the in-memory input and output streams move their cursor, report partial transfers
 * and, for output, grow their buffer. Each test builds its own streams, so no state passes from
 * one to another. The seek tests are tables of rows that do_seek turns into calls on either stream
 * type, and they compare both the result and the cursor afterwards. The output tests follow three
 * separate values: the cursor, the high-water mark that length() returns, and the capacity.
 */
#include "platform/memory_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Each byte equals its offset, so a value that was read also tells where it came from.
std::array<u8, 10> ten_bytes() { return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}; }

TEST(memory_input_stream, short_read_copies_what_is_left) {
    auto bytes = ten_bytes();
    memory_input_stream in(bytes.data(), bytes.size());
    ASSERT_TRUE(in.seek(8));
    u8 out[4] = {0xee, 0xee, 0xee, 0xee};
    // A read that can't be met in full returns false but still delivers the two bytes left and
    // moves the cursor to the end. The rest of the destination keeps its 0xee.
    EXPECT_FALSE(in.read(out, 4));
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(out[2], 0xee);
    EXPECT_EQ(in.tell(), 10u);
    EXPECT_FALSE(in.read_u8(out));
}

TEST(memory_input_stream, reads_values_little_endian) {
    // The sizes 4, 2 and 1 add up to the seven bytes with no padding, so a wrong step in one read
    // would spoil the next. The first four bytes, lowest first, make 0x12345678.
    const u8 bytes[] = {0x78, 0x56, 0x34, 0x12, 0xcd, 0xab, 0x7f};
    memory_input_stream in(bytes, sizeof bytes);
    u32 word = 0;
    u16 half = 0;
    u8 byte = 0;
    EXPECT_TRUE(in.read_u32(&word));
    EXPECT_TRUE(in.read_u16(&half));
    EXPECT_TRUE(in.read_u8(&byte));
    EXPECT_EQ(word, 0x12345678u);
    EXPECT_EQ(half, 0xabcdu);
    EXPECT_EQ(byte, 0x7fu);
    EXPECT_EQ(in.size(), 7u);
}

enum class seek_kind { start, from_end, relative };

// The argument is signed for the sake of relative seeks; do_seek converts it to unsigned for the
// other two kinds.
struct seek_case {
    seek_kind kind;
    u64 from;      // position before the seek
    s64 argument;  // position, distance back, or signed distance
    bool ok;
    u64 after;
};

// Refused seeks clamp: past the end to the end, before the start (and
// seek_from_end of the whole size or more) to the start.
const seek_case input_seeks[] = {
    {seek_kind::start, 3, 0, true, 0},
    {seek_kind::start, 3, 10, true, 10},
    {seek_kind::start, 3, 11, false, 10},
    {seek_kind::from_end, 3, 0, true, 10},
    {seek_kind::from_end, 3, 9, true, 1},
    {seek_kind::from_end, 3, 10, false, 0},
    {seek_kind::from_end, 3, 1000, false, 0},
    {seek_kind::relative, 3, 7, true, 10},
    {seek_kind::relative, 3, 8, false, 10},
    {seek_kind::relative, 3, -3, true, 0},
    {seek_kind::relative, 3, -4, false, 0},
    {seek_kind::relative, 3, INT64_MIN, false, 0},
    {seek_kind::relative, 3, INT64_MAX, false, 10},
};

template <typename stream>
bool do_seek(stream& s, const seek_case& c) {
    switch (c.kind) {
    case seek_kind::start: return s.seek(static_cast<u64>(c.argument));
    case seek_kind::from_end: return s.seek_from_end(static_cast<u64>(c.argument));
    case seek_kind::relative: return s.seek_relative(c.argument);
    }
    // Each enumerator returns inside the switch, so this covers only a value outside them.
    return false;
}

// Every row gets a new stream, because even a refused seek moves the cursor. The rows with the
// extreme 64-bit distances must clamp as well, although 3 + INT64_MAX doesn't fit a signed 64-bit
// value.
TEST(memory_input_stream, seek_table) {
    auto bytes = ten_bytes();
    for (const seek_case& c : input_seeks) {
        memory_input_stream in(bytes.data(), bytes.size());
        ASSERT_TRUE(in.seek(c.from));
        EXPECT_EQ(do_seek(in, c), c.ok) << int(c.kind) << " " << c.argument;
        EXPECT_EQ(in.tell(), c.after) << int(c.kind) << " " << c.argument;
    }
}

// The output stream clamps to its high-water mark (10 bytes written into
// a larger buffer), and seek_from_end of exactly that length is allowed.
const seek_case output_seeks[] = {
    {seek_kind::start, 3, 10, true, 10},
    {seek_kind::start, 3, 11, false, 10},
    {seek_kind::from_end, 3, 10, true, 0},
    {seek_kind::from_end, 3, 11, false, 0},
    {seek_kind::from_end, 3, 4, true, 6},
    {seek_kind::relative, 3, 8, false, 10},
    {seek_kind::relative, 3, -4, false, 0},
    {seek_kind::relative, 3, 2, true, 5},
};

TEST(memory_output_stream, seek_table_clamps_to_high_water_mark) {
    auto bytes = ten_bytes();
    for (const seek_case& c : output_seeks) {
        // The buffer has 64 bytes and may not grow. With only 10 written, a seek to 11 is refused
        // although it lies inside the buffer.
        memory_output_stream out(64, false);
        ASSERT_TRUE(out.write(bytes.data(), bytes.size()));
        // Moving back doesn't lower the high-water mark, so a later seek of 4 from the end still
        // lands on 6.
        ASSERT_TRUE(out.seek(c.from));
        EXPECT_EQ(do_seek(out, c), c.ok) << int(c.kind) << " " << c.argument;
        EXPECT_EQ(out.tell(), c.after) << int(c.kind) << " " << c.argument;
        EXPECT_EQ(out.capacity(), 64u);
    }
}

TEST(memory_output_stream, growth_arithmetic) {
    memory_output_stream out;
    EXPECT_EQ(out.capacity(), 0u);
    EXPECT_EQ(out.data(), nullptr);
    ASSERT_TRUE(out.write_u8(0x5a));
    // Nothing is allocated until the first write, and then even one byte brings a whole step of
    // 0x20000.
    EXPECT_EQ(out.capacity(), 0x20000u);

    // Fill the first buffer, then ask for 0x30000 more: the growth is the
    // request rounded up to whole steps, not just the shortfall.
    std::vector<u8> fill(0x20000 - 1, 0x11);
    ASSERT_TRUE(out.write(fill.data(), fill.size()));
    EXPECT_EQ(out.capacity(), 0x20000u);
    std::vector<u8> more(0x30000, 0x22);
    ASSERT_TRUE(out.write(more.data(), more.size()));
    // The request of 0x30000 rounds up to two steps, 0x40000, which added to the old 0x20000 makes
    // 0x60000. The length counts only written bytes, 0x20000 + 0x30000.
    EXPECT_EQ(out.capacity(), 0x60000u);
    EXPECT_EQ(out.length(), 0x50000u);
    EXPECT_EQ(out.data()[0], 0x5a);
    // This was the last byte of the old buffer, so it shows that growing carried the contents
    // over.
    EXPECT_EQ(out.data()[0x1ffff], 0x11);
    EXPECT_EQ(out.data()[0x4ffff], 0x22);
}

TEST(memory_output_stream, growth_keeps_cursor_and_high_water_mark) {
    memory_output_stream out(8, true);
    ASSERT_TRUE(out.write("abcdefgh", 8));
    ASSERT_TRUE(out.seek(6));
    // The write ends at 9, one byte past the capacity. The step is added to the old 8 bytes and
    // the sum isn't rounded to a multiple of the step.
    ASSERT_TRUE(out.write("XYZ", 3));  // crosses the limit: grows
    EXPECT_EQ(out.capacity(), 8u + 0x20000u);
    EXPECT_EQ(out.tell(), 9u);
    EXPECT_EQ(out.length(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), 9), "abcdefXYZ");
}

TEST(memory_output_stream, fixed_buffer_writes_what_fits) {
    memory_output_stream out(5, false);
    // A fixed buffer can't meet the request, and reserve returns the capacity it has.
    EXPECT_EQ(out.reserve(8), 5u);
    // The call returns false, yet the first five bytes are stored and the cursor stops at the end.
    EXPECT_FALSE(out.write("abcdefgh", 8));
    EXPECT_EQ(out.length(), 5u);
    EXPECT_EQ(out.tell(), 5u);
    EXPECT_EQ(out.capacity(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), 5), "abcde");
    EXPECT_FALSE(out.write_u8(1));
}

TEST(memory_output_stream, overwrite_inside_keeps_high_water_mark) {
    memory_output_stream out;
    ASSERT_TRUE(out.write_u32(0x11223344));
    ASSERT_TRUE(out.seek(0));
    ASSERT_TRUE(out.write_u16(0x1234));
    EXPECT_EQ(out.length(), 4u);
    EXPECT_EQ(out.tell(), 2u);
    // The u32 is stored as 44 33 22 11, and the u16 replaces the first two bytes with 34 12.
    const u8 expect[] = {0x34, 0x12, 0x22, 0x11};
    EXPECT_EQ(std::vector<u8>(out.data(), out.data() + 4), std::vector<u8>(expect, expect + 4));
}

TEST(memory_output_stream, release_hands_over_the_buffer) {
    memory_output_stream out;
    ASSERT_TRUE(out.write("state", 5));
    // The length must be read before release, which resets it to 0 and passes ownership of the
    // buffer to the caller.
    u64 n = out.length();
    std::unique_ptr<u8[]> bytes = out.release();
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.get()), n), "state");
    EXPECT_EQ(out.data(), nullptr);
    EXPECT_EQ(out.length(), 0u);
    EXPECT_EQ(out.tell(), 0u);
    EXPECT_TRUE(out.write_u8(1));  // usable again, fresh buffer
    // The released buffer is still alive here, so a new allocation can't have the same address.
    EXPECT_NE(out.data(), bytes.get());
}

TEST(memory_streams, async_is_not_offered) {
    u8 byte = 0;
    memory_input_stream in(&byte, 1);
    memory_output_stream out;
    // Null is the whole answer here: neither stream starts an asynchronous transfer, so callers
    // have to use the plain read and write.
    EXPECT_EQ(in.read_async(&byte, 1), nullptr);
    EXPECT_EQ(out.write_async(&byte, 1), nullptr);
}

}  // namespace
