/*
 * Pins the byte layout and the failure behaviour of a tagged chunk format through state_writer and
 * state_reader. The writer tests send chunks to an output stream and compare the result with bytes
 * built by hand in file_bytes, so the layout is checked without the reader's help. The reader
 * tests feed written or hand-made bytes to state_reader through a memory_input_stream. Chunks nest
 * like a stack: begin_chunk pairs with end_chunk and enter_chunk with leave_chunk, while an
 * enter_chunk that returned no_chunk opened nothing and needs no leave.
 */
#include "platform/state_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory_stream.h"

namespace {

using bytes = std::vector<u8>;

// Little byte builder for hand-made files.
struct file_bytes {
    bytes b;
    file_bytes& text(const char* s) {
        while (*s)
            b.push_back(static_cast<u8>(*s++));
        return *this;
    }
    // Appends the low n bytes of v, lowest first: le(0x112233, 3) gives 33 22 11. n must not
    // exceed 8, since shifting a u64 by 64 or more is undefined.
    file_bytes& le(u64 v, int n) {
        for (int i = 0; i < n; i++)
            b.push_back(static_cast<u8>(v >> (8 * i)));
        return *this;
    }
    file_bytes& u32v(u32 v) { return le(v, 4); }
    file_bytes& u64v(u64 v) { return le(v, 8); }
};

bytes contents(const memory_output_stream& out) { return bytes(out.data(), out.data() + out.length()); }

constexpr u32 tag_a = 0x41424301;  // "\x01CBA" in file order
constexpr u32 tag_b = 0x44454602;
constexpr u32 tag_c = 0x47484903;

// Twenty is 4 bytes of magic, a 12-byte header (u32 tag, u64 length) and the 4-byte value; the
// length counts the payload alone.
TEST(state_writer, single_chunk_is_twenty_bytes) {
    memory_output_stream out;
    {
        state_writer w(&out);
        ASSERT_TRUE(w.begin_chunk(tag_a));
        ASSERT_TRUE(w.write_u32(0xdeadbeef));
        ASSERT_TRUE(w.end_chunk());
    }
    bytes expect = file_bytes().text("ARS2").u32v(tag_a).u64v(4).u32v(0xdeadbeef).b;
    EXPECT_EQ(contents(out), expect);
}

// An outer length includes its children's headers: tag_a holds the 12-byte header of tag_b plus 2
// payload bytes, hence 14. tag_b counts just its own 2, and the empty tag_c still gets a full
// header with length 0.
TEST(state_writer, nested_lengths) {
    memory_output_stream out;
    {
        state_writer w(&out);
        ASSERT_TRUE(w.begin_chunk(tag_a));
        ASSERT_TRUE(w.begin_chunk(tag_b));
        ASSERT_TRUE(w.write_u16(0x1234));
        ASSERT_TRUE(w.end_chunk());
        ASSERT_TRUE(w.end_chunk());
        ASSERT_TRUE(w.begin_chunk(tag_c));
        ASSERT_TRUE(w.end_chunk());
        EXPECT_FALSE(w.end_chunk());  // nothing left open
    }
    bytes expect = file_bytes()
                       .text("ARS2")
                       .u32v(tag_a).u64v(14)
                       .u32v(tag_b).u64v(2).le(0x1234, 2)
                       .u32v(tag_c).u64v(0)
                       .b;
    EXPECT_EQ(contents(out), expect);
}

TEST(state_writer, refuses_writes_outside_chunks) {
    memory_output_stream out;
    state_writer w(&out);
    u8 block[3] = {1, 2, 3};
    EXPECT_FALSE(w.write(block, 3));
    EXPECT_FALSE(w.write_u8(1));
    EXPECT_FALSE(w.write_u16(1));
    EXPECT_FALSE(w.write_u32(1));
    EXPECT_EQ(out.length(), 4u);  // the magic only
}

TEST(state_writer, depth_is_bounded) {
    memory_output_stream out;
    state_writer w(&out);
    for (int i = 0; i < state_max_depth; i++)
        ASSERT_TRUE(w.begin_chunk(tag_a));
    // A refused begin_chunk must leave no half-written header behind, so neither the output length
    // nor the depth may change.
    u64 length = out.length();
    EXPECT_FALSE(w.begin_chunk(tag_a));
    EXPECT_EQ(out.length(), length);
    EXPECT_EQ(w.depth(), state_max_depth);
}

// An output stream that cannot seek: the length cannot be filled in.
struct unseekable_stream final : output_stream {
    bytes b;
    bool write(const void* p, u64 n) override {
        b.insert(b.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n);
        return true;
    }
    bool seek(u64) override { return false; }
    bool seek_from_end(u64) override { return false; }
    bool seek_relative(s64) override { return false; }
    u64 tell() override { return b.size(); }
};

// end_chunk has to go back and overwrite the length field, which this stream refuses. It must
// report that instead of writing the length at the current end, where it would look like payload.
TEST(state_writer, end_chunk_fails_when_the_length_cannot_be_placed) {
    unseekable_stream out;
    state_writer w(&out);
    ASSERT_TRUE(w.begin_chunk(tag_a));
    ASSERT_TRUE(w.write_u8(7));
    EXPECT_FALSE(w.end_chunk());
    // The placeholder (the header's own position, 4) stays and nothing
    // was appended.
    EXPECT_EQ(out.b, file_bytes().text("ARS2").u32v(tag_a).u64v(4).le(7, 1).b);
}

// tag_a carries a value followed by two child chunks, so its payload is 4 + (12 + 8) + (12 + 1) =
// 37 bytes. Values and children may be mixed within one chunk, and the reader consumes them in the
// written order.
TEST(state_reader, round_trip_with_skipped_payload) {
    memory_output_stream out;
    {
        state_writer w(&out);
        w.begin_chunk(tag_a);
        w.write_u32(11);
        w.begin_chunk(tag_b);
        w.write_u32(22);
        w.write_u32(33);
        w.end_chunk();
        w.begin_chunk(tag_c);
        w.write_u8(44);
        w.end_chunk();
        w.end_chunk();
        w.begin_chunk(tag_c);
        w.write_u16(55);
        w.end_chunk();
    }
    memory_input_stream in(out.data(), out.length());
    state_reader r(&in);
    ASSERT_TRUE(r.valid());
    EXPECT_FALSE(r.old_form());

    ASSERT_EQ(r.enter_chunk(), tag_a);
    u32 v = 0;
    ASSERT_TRUE(r.read_u32(&v));
    EXPECT_EQ(v, 11u);
    ASSERT_EQ(r.enter_chunk(), tag_b);
    ASSERT_TRUE(r.read_u32(&v));
    EXPECT_EQ(v, 22u);
    ASSERT_TRUE(r.leave_chunk());  // skips 33
    ASSERT_EQ(r.enter_chunk(), tag_c);
    u8 byte = 0;
    ASSERT_TRUE(r.read_u8(&byte));
    EXPECT_EQ(byte, 44u);
    EXPECT_FALSE(r.read_u8(&byte));  // payload used up
    ASSERT_TRUE(r.leave_chunk());
    EXPECT_EQ(r.enter_chunk(), state_reader::no_chunk);  // end of tag_a
    // Running out of payload does not close tag_a; it still needs its own leave_chunk before the
    // next top-level chunk can be entered.
    ASSERT_TRUE(r.leave_chunk());

    ASSERT_EQ(r.enter_chunk(), tag_c);
    u16 half = 0;
    ASSERT_TRUE(r.read_u16(&half));
    EXPECT_EQ(half, 55u);
    ASSERT_TRUE(r.leave_chunk());
    EXPECT_EQ(r.enter_chunk(), state_reader::no_chunk);
    EXPECT_TRUE(r.valid());  // a clean end is no error
}

// The old form differs in its magic and in its u32 lengths, which make a header 8 bytes. tag_a's
// 16 is therefore 8 for the header of tag_b, 2 for its payload, then 4 + 2 for the loose values
// after it.
TEST(state_reader, reads_the_old_form) {
    bytes file = file_bytes()
                     .text("ARSE")
                     .u32v(tag_a).u32v(16)
                     .u32v(tag_b).u32v(2).le(0xbeef, 2)
                     .u32v(0x99).le(0x0102, 2)
                     .u32v(tag_c).u32v(1).le(0x77, 1)
                     .b;
    memory_input_stream in(file.data(), file.size());
    state_reader r(&in);
    ASSERT_TRUE(r.valid());
    EXPECT_TRUE(r.old_form());
    ASSERT_EQ(r.enter_chunk(), tag_a);
    ASSERT_EQ(r.enter_chunk(), tag_b);
    u16 half = 0;
    ASSERT_TRUE(r.read_u16(&half));
    EXPECT_EQ(half, 0xbeef);
    r.leave_chunk();
    u32 word = 0;
    ASSERT_TRUE(r.read_u32(&word));
    ASSERT_TRUE(r.read_u16(&half));
    EXPECT_EQ(word, 0x99u);
    EXPECT_EQ(half, 0x0102);
    EXPECT_EQ(r.enter_chunk(), state_reader::no_chunk);
    r.leave_chunk();
    ASSERT_EQ(r.enter_chunk(), tag_c);
    u8 byte = 0;
    ASSERT_TRUE(r.read_u8(&byte));
    EXPECT_EQ(byte, 0x77);
    r.leave_chunk();
    EXPECT_EQ(r.enter_chunk(), state_reader::no_chunk);
    EXPECT_TRUE(r.valid());
}

TEST(state_reader, reads_stay_inside_the_chunk) {
    bytes file = file_bytes()
                     .text("ARS2")
                     .u32v(tag_a).u64v(3).le(0x112233, 3)
                     .u32v(tag_b).u64v(0)
                     .b;
    memory_input_stream in(file.data(), file.size());
    state_reader r(&in);
    u8 block[8] = {};
    EXPECT_FALSE(r.read(block, 1));  // no chunk open
    u32 word = 0x5555;
    EXPECT_FALSE(r.read_u32(&word));
    EXPECT_EQ(in.tell(), 4u);

    ASSERT_EQ(r.enter_chunk(), tag_a);
    // A value crossing the end is refused whole: preset fields survive.
    EXPECT_FALSE(r.read_u32(&word));
    EXPECT_EQ(word, 0x5555u);
    EXPECT_FALSE(r.read(block, 4));
    // 4 bytes of magic plus the 12-byte header: the refused reads did not eat into the 3 payload
    // bytes, so the smaller reads below can still use them.
    EXPECT_EQ(in.tell(), 16u);
    u16 half = 0;
    ASSERT_TRUE(r.read_u16(&half));
    EXPECT_EQ(half, 0x2233);
    ASSERT_TRUE(r.read(block, 1));
    EXPECT_EQ(block[0], 0x11);
    EXPECT_FALSE(r.read(block, 1));
    EXPECT_EQ(r.enter_chunk(), state_reader::no_chunk);
    r.leave_chunk();
    EXPECT_EQ(r.enter_chunk(), tag_b);
    EXPECT_FALSE(r.read(block, 1));
}

// Files cut short or damaged: the chunks before the damage are offered,
// then no_chunk; valid() tells a damaged file from a clean end.
struct damaged_case {
    const char* name;
    bytes file;
    std::vector<u32> tags;  // tags returned at top level (each entered and left)
    bool valid;
};

std::vector<damaged_case> damaged_cases() {
    bytes good = file_bytes().u32v(tag_a).u64v(1).le(9, 1).b;
    auto with = [&](const char* magic, const bytes& tail) {
        file_bytes f;
        // The object expression is evaluated before the arguments (C++17), so f.b.end() is taken
        // after text() has grown the vector.
        f.text(magic).b.insert(f.b.end(), tail.begin(), tail.end());
        return f.b;
    };
    // The partial header has 7 of its 12 bytes. The huge length would wrap a plain sum, since 16 +
    // (2^64 - 1) comes out as 15, so it catches a bounds check that adds position and length
    // without care for overflow.
    return {
        {"empty", {}, {}, false},
        {"three bytes", file_bytes().text("ARS").b, {}, false},
        {"unknown magic", with("ARSX", good), {}, false},
        {"magic only", file_bytes().text("ARS2").b, {}, true},
        {"clean", with("ARS2", good), {tag_a}, true},
        {"partial header", with("ARS2", file_bytes().u32v(tag_a).le(0, 3).b), {}, false},
        {"good then partial header", with("ARS2", file_bytes().u32v(tag_a).u64v(1).le(9, 1).u32v(tag_b).b),
         {tag_a}, false},
        {"length past the file", with("ARS2", file_bytes().u32v(tag_a).u64v(2).le(9, 1).b), {}, false},
        {"huge length", with("ARS2", file_bytes().u32v(tag_a).u64v(~0ull).le(9, 1).b), {}, false},
        {"old form length past the file", with("ARSE", file_bytes().u32v(tag_a).u32v(5).b), {}, false},
    };
}

TEST(state_reader, damaged_files) {
    for (const damaged_case& c : damaged_cases()) {
        memory_input_stream in(c.file.data(), c.file.size());
        state_reader r(&in);
        std::vector<u32> seen;
        for (;;) {
            u32 tag = r.enter_chunk();
            if (tag == state_reader::no_chunk)
                break;
            seen.push_back(tag);
            ASSERT_TRUE(r.leave_chunk()) << c.name;
        }
        EXPECT_EQ(seen, c.tags) << c.name;
        EXPECT_EQ(r.valid(), c.valid) << c.name;
        EXPECT_EQ(r.error() == nullptr, c.valid) << c.name;
        // Once the loop is done no chunk is open, so even a single byte is refused, in sound files
        // as well.
        u8 byte;
        EXPECT_FALSE(r.read(&byte, 1)) << c.name;
    }
}

TEST(state_reader, inner_chunk_is_bounded_by_its_parent) {
    struct inner_case {
        const char* name;
        bytes payload;  // of the outer chunk
    } cases[] = {
        // The inner chunk claims 8 bytes but its parent holds only 2 more;
        // the bytes after the parent would be read as its payload.
        {"inner longer than outer", file_bytes().u32v(tag_b).u64v(8).le(0, 2).b},
        // Only 6 bytes remain in the parent: too few for a header.
        {"header crosses the outer end", file_bytes().u32v(tag_b).le(0, 2).b},
    };
    for (const inner_case& c : cases) {
        file_bytes f;
        // The outer length is true to its payload (14 or 6 bytes), so the fault lies in the inner
        // chunk alone.
        f.text("ARS2").u32v(tag_a).u64v(c.payload.size());
        f.b.insert(f.b.end(), c.payload.begin(), c.payload.end());
        f.u32v(tag_c).u64v(4).u32v(0);  // a following chunk: enough bytes in the file
        memory_input_stream in(f.b.data(), f.b.size());
        state_reader r(&in);
        ASSERT_EQ(r.enter_chunk(), tag_a) << c.name;
        EXPECT_EQ(r.enter_chunk(), state_reader::no_chunk) << c.name;
        EXPECT_FALSE(r.valid()) << c.name;
        // The failed enter must not push a level: tag_a is still the open chunk.
        EXPECT_EQ(r.depth(), 1) << c.name;
    }
}

TEST(state_reader, refuses_nesting_beyond_the_stack) {
    const int levels = state_max_depth + 1;
    file_bytes f;
    f.text("ARS2");
    // Each length covers the headers nested below it, 12 bytes apiece, down to 0 for the
    // innermost. The file is thus well formed and depth alone can cause the refusal.
    for (int i = 0; i < levels; i++)
        f.u32v(tag_a).u64v(12ull * (levels - 1 - i));
    memory_input_stream in(f.b.data(), f.b.size());
    state_reader r(&in);
    for (int i = 0; i < state_max_depth; i++)
        ASSERT_EQ(r.enter_chunk(), tag_a) << i;
    EXPECT_EQ(r.enter_chunk(), state_reader::no_chunk);
    EXPECT_FALSE(r.valid());
}

}  // namespace
