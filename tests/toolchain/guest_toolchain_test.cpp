// The guest toolchain builds real MIPS code: check the words it produced.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/types.h"

namespace {

std::vector<u8> read_guest(const char* name) {
    std::ifstream in(std::string(QEL_GUEST_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

u32 word_at(const std::vector<u8>& image, size_t offset) {
    u32 w;
    std::memcpy(&w, image.data() + offset, 4);
    return w;
}

// lui t0,0x1234; ori t0,t0,0x5678: the first two words of both programs.
constexpr u32 lui_t0 = 0x3c081234;
constexpr u32 ori_t0 = 0x35085678;

TEST(GuestToolchain, ProgramStartsWithItsFirstInstructions) {
    auto image = read_guest("toolchain.bin");
    ASSERT_GE(image.size(), 5u * 4);
    EXPECT_EQ(word_at(image, 0), lui_t0);
    EXPECT_EQ(word_at(image, 4), ori_t0);
    EXPECT_EQ(word_at(image, 8), 0xac080000u);  // sw t0,0(zero)
    EXPECT_EQ(word_at(image, 16), 0u);          // the branch's delay slot
}

TEST(GuestToolchain, BiosImageHasResetCodeAndValidityText) {
    auto image = read_guest("bios_toolchain.bin");
    ASSERT_EQ(image.size(), 512u * 1024);
    EXPECT_EQ(word_at(image, 0), lui_t0);
    EXPECT_EQ(word_at(image, 4), ori_t0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data() + 0x108), 32),
              "Sony Computer Entertainment Inc.");
    EXPECT_EQ(image[0x107], 0);
    EXPECT_EQ(image[0x128], 0);
}

TEST(GuestToolchain, CProgramBeginsWithItsStartupCode) {
    auto image = read_guest("toolchain_c.bin");
    ASSERT_GE(image.size(), 16u);
    // The GTE enabled (lui t0,0x4000; mtc0 t0,SR), then li sp,0x801fff00:
    // lui sp,0x801f and ori sp,sp,0xff00.
    EXPECT_EQ(word_at(image, 0), 0x3c084000u);
    EXPECT_EQ(word_at(image, 4), 0x40886000u);
    EXPECT_EQ(word_at(image, 8), 0x3c1d801fu);
    EXPECT_EQ(word_at(image, 12), 0x37bdff00u);
}

}  // namespace
