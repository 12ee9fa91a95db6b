/*
 * Sends register writes to a console_device and compares the characters that come out, through a
 * sink that fills text or, with no sink set, through standard output.
 */
#include "src/ps2/ps2_console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/state_bytes.h"

namespace {

struct ps2_console_test : ::testing::Test {
    console_device console;
    std::string text;
    ps2_console_test() {
        // The sink outlives no fixture: it captures this, so the destructor must clear it before
        // text is gone.
        set_console_sink([this](char c) { text += c; });
    }
    ~ps2_console_test() override { set_console_sink(nullptr); }
};

TEST_F(ps2_console_test, only_the_output_register_prints_its_low_byte) {
    // 0x0a41 has the low byte 0x41, 'A'; printing the next byte too would add a newline.
    console.write32(0x1000f180, 0x00000a41);  // A
    console.write8(0x1000f180, 'b');
    // x, y, z and w must not show: wrong address or a 16- or 64-bit width.
    console.write8(0x1000f181, 'x');
    console.write32(0x1000f100, 'y');
    console.write16(0x1000f180, 'z');
    console.write64(0x1000f180, 'w');
    console.write32(0x1000f180, '\n');
    EXPECT_EQ(text, "Ab\n");
    EXPECT_EQ(console.read32(0x1000f180), 0u);
    EXPECT_EQ(console.read8(0x1000f180), 0u);
    EXPECT_EQ(console.read16(0x1000f180), 0u);
}

TEST_F(ps2_console_test, without_a_sink_the_text_goes_to_standard_output) {
    set_console_sink(nullptr);
    testing::internal::CaptureStdout();
    console.write8(0x1000f180, 'O');
    console.write8(0x1000f180, 'K');
    console.write8(0x1000f180, '\n');
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OK\n");
}

TEST_F(ps2_console_test, writes_no_chunk_and_refuses_its_own) {
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(console.save_state(w)); });
    // Saving succeeds yet leaves no tag.
    EXPECT_TRUE(chunk_tags(file).empty());
    EXPECT_FALSE(load_into(console, chunk_builder().file(console_device::chunk_id)));
}

}  // namespace
