// The shared decode machinery on small made-up tables, and the format codes
// the R3000A rows do not use.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "mips/src/decode.h"
#include "mips/src/r3000.h"
#include "mips/src/r5900.h"
#include "mips/src/vu.h"
#include "support/r3000_fixture.h"

namespace {

void mark(mips_cpu*, u32) {}
void other(mips_cpu*, u32) {}

// Root by bits 26-31 (rows 0 -> "!a", 1 -> "!b"), a: bits 0-1, b: bits 8-9
// with row 3 redirecting again to a.
constexpr auto root = [] {
    std::array<decode_entry, 64> t{};
    for (auto& e : t)
        e = decode_row("illegal");
    t[0] = decode_row("!a");
    t[1] = decode_row("!b");
    t[2] = decode_row("root", mark);
    return t;
}();
constexpr std::array<decode_entry, 4> sub_a = {decode_row("a0", mark), decode_row("a1", other),
                                               decode_row("illegal"), decode_row("a3", mark)};
constexpr std::array<decode_entry, 4> sub_b = {decode_row("b0", mark), decode_row(""),
                                               decode_row("b2", other), decode_row("!a")};
constexpr decode_table tables[] = {
    {-1, root.data(), 26, 0x3f},
    {-1, sub_a.data(), 0, 0x3},
    {-1, sub_b.data(), 8, 0x3},
};

TEST(DecodeLookup, FollowsRedirectsFromTheRoot) {
    const struct {
        u32 word;
        const char* format;
    } table[] = {
        {0x08000000, "root"},
        {0x00000001, "a1"},
        {0x00000002, "illegal"},
        {0x04000200, "b2"},
        {0x04000100, ""},
        {0x04000303, "a3"},  // b row 3 continues in a, by the low bits
        {0xfc000000, "illegal"},
    };
    for (const auto& c : table)
        EXPECT_STREQ(decode_lookup(tables, c.word)->format, c.format) << std::hex << c.word;
}

TEST(DecodeLookup, VectorUnitLookupStartsWhereTheCallerSays) {
    // Started at descriptor 2 (b); "!a" there names descriptor 0, the root.
    EXPECT_STREQ(vu_decode_lookup(tables, 2, 0x00000200)->format, "b2");
    EXPECT_STREQ(vu_decode_lookup(tables, 2, 0x08000300)->format, "root");
    EXPECT_STREQ(vu_decode_lookup(tables, 1, 0x00000003)->format, "a3");
}

// An empty row of a real table ends the lookup: the rows the compiler
// fills with zeros must not read as a redirect to descriptor 0 (a COP1
// W-format function 33 once ran as SPECIAL's addu).
TEST(DecodeLookup, EmptyRowsOfTheProcessorTablesEndTheLookup) {
    for (u32 word : {0x46800021u, 0x4680003fu, 0x46000039u}) {
        const decode_entry* e = decode_lookup(r5900_tables, word);
        EXPECT_EQ(e->handler, nullptr) << std::hex << word;
        EXPECT_EQ(e->format, nullptr) << std::hex << word;
    }
    for (u32 word : {0x80000038u, 0x8000047cu})
        EXPECT_EQ(vu_decode_lookup(vu_lower_tables, 0, word)->handler, nullptr) << std::hex << word;
    for (u32 word : {0x00000030u, 0x0000063cu})
        EXPECT_EQ(vu_decode_lookup(vu_upper_tables, 0, word)->handler, nullptr) << std::hex << word;
}

std::string expand(const char* format, u32 word, u32 pc = 0) {
    std::vector<u8> ram(qel_test::ram_size);
    r3000_cpu cpu(qel_test::ps1_memory(ram.data(), nullptr));
    char out[256];
    auto names = [](mips_cpu* c, const char* bank, u32 n) -> const char* {
        return bank[0] ? "bank" : c->register_name(n);
    };
    decode_format({&cpu, format, pc, word, out, names, nullptr});
    return out;
}

TEST(DecodeFormat, CodesOfTheFormatLanguage) {
    const struct {
        const char* format;
        u32 word;
        const char* text;
    } table[] = {
        {"%c", 0x4bffffff, "0x01ffffff"},
        {"%fd %fs %ft", (1 << 6) | (2 << 11) | (31 << 16), "f1 f2 f31"},
        {"add.%fm", 16 << 21, "add.s"},
        {"add.%fm", 17 << 21, "add.d"},
        {"cvt.%fm", 20 << 21, "cvt.w"},
        {"cvt.%fm", 21 << 21, "cvt.l"},
        {"x.%fm", 3 << 21, "x."},
        {"%is %iu", 0x00007fff, "0x7fff 0x7fff"},
        {"%is %iu", 0x00008000, "-0x8000 0x8000"},
        {"%sa %sy", 0x03ffffc0, "0x1f 0x000fffff"},
        {"%t", 0x03ffffff, "0x07fffffc"},
        {"%rd,%rs,%rt", (3 << 11) | (4 << 21) | (5 << 16), "r3,r4,r5"},
        {"%rc0cd", 0, "bank"},
        {"%q %iz %fz %sz", 0, "q z z z"},
        {"100%", 0, "100"},
    };
    for (const auto& c : table)
        EXPECT_EQ(expand(c.format, c.word), c.text) << c.format;
    EXPECT_EQ(expand("%o", 0xffff, 0x80001000), "0x80001000");
}

}  // namespace
