/*
 * Checks the preset table and the reverb unit apart from the rest of the sound code. Presets are
 * looked up from 32 register values; the unit takes interleaved stereo input, a preset's
 * parameters, two volumes and a byte count, and adds its result to the output buffer. The unit
 * keeps its delay memory and position between calls, so runs that are to be compared start from
 * fresh units.
 */
#include "src/spu_reverb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const reverb_preset& preset_named(const char* name) {
    for (const reverb_preset& p : reverb_presets)
        if (p.name && std::string(p.name) == name)
            return p;
    // An unknown name fails the test but still returns a row, since the function has to give back
    // a reference.
    ADD_FAILURE() << name;
    return reverb_presets[0];
}

TEST(reverb_presets, every_row_is_found_from_its_registers) {
    int rows = 0;
    for (const reverb_preset& p : reverb_presets) {
        if (!p.name)
            break;
        ++rows;
        // Compares addresses, so two rows with equal registers would fail here: the second would
        // find the first.
        EXPECT_EQ(find_reverb_preset(p.regs.data()), &p) << p.name;
    }
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(reverb_presets.back().name, nullptr);
}

TEST(reverb_presets, echo_and_delay_differ_in_one_register_and_other_sets_are_unknown) {
    const reverb_preset& echo = preset_named("Echo");
    const reverb_preset& delay = preset_named("Delay");
    EXPECT_EQ(echo.regs[7], 0x8100);
    EXPECT_EQ(delay.regs[7], 0x0000);
    u16 regs[32];
    std::memcpy(regs, preset_named("Hall").regs.data(), sizeof regs);
    // One changed register out of 32 is enough for no match.
    regs[31] = 0x7fff;
    EXPECT_EQ(find_reverb_preset(regs), nullptr);
}

TEST(reverb_presets, only_space_echo_and_half_echo_have_an_all_pass_stage) {
    for (const reverb_preset& p : reverb_presets) {
        if (!p.name)
            break;
        std::string n = p.name;
        EXPECT_EQ(p.params[11] > 0, n == "Space Echo" || n == "Half Echo") << n;
    }
}

struct reverb_run : ::testing::Test {
    std::vector<s16> in = std::vector<s16>(2 * 4000, 0);
    std::vector<s16> out = in;
};

TEST_F(reverb_run, an_impulse_into_room_comes_out_of_the_first_comb_at_its_delay) {
    reverb_unit unit(44100, 0x10000);
    in[0] = 10000;  // left only
    const auto& room = preset_named("Room");
    // The last argument counts bytes, four to a stereo sample.
    unit.process(out.data(), in.data(), room.params.data(), 0x7fff, 0x7fff, 4000 * 4);
    // The dry input is part of the result.
    EXPECT_EQ(out[0], 10000);
    // First left comb: trunc(44100 * 20.7 ms) = 912, already a multiple of 4.
    for (int i = 1; i < 912; ++i)
        ASSERT_EQ(out[2 * i], 0) << i;
    // Input filter: 10000 * gain(0.7832) >> 15 = 7831; averaged over four
    // combs: 1957; times the volume: 1956.
    EXPECT_EQ(out[2 * 912], 1956);
    for (int i = 0; i < 4000; ++i)
        ASSERT_EQ(out[2 * i + 1], 0) << i;
}

TEST_F(reverb_run, one_call_equals_calls_of_odd_sizes) {
    // The index arithmetic is unsigned; the cast to s16 brings values below zero back, giving a
    // range of -10000 to 9999.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = s16((i * 7919) % 20000 - 10000);
    for (const char* name : {"Room", "Space Echo", "Half Echo"}) {
        const float* p = preset_named(name).params.data();
        reverb_unit whole(44100, 0x10000), split(44100, 0x10000);
        std::vector<s16> a(in.size(), 0), b(in.size(), 0);
        whole.process(a.data(), in.data(), p, 0x5000, -0x3000, 4000 * 4);
        u32 done = 0;
        // Sizes 1, 3, 5 and so on add up to squares: 63 calls reach 3969, and the last one is cut
        // to 31.
        for (u32 k = 1; done < 4000; k += 2) {
            u32 n = std::min(k, 4000 - done);
            split.process(b.data() + 2 * done, in.data() + 2 * done, p, 0x5000, -0x3000, n * 4);
            done += n;
        }
        EXPECT_EQ(a, b) << name;
        EXPECT_EQ(whole.position(), split.position());
    }
}

TEST_F(reverb_run, presets_without_input_level_add_the_input_unchanged) {
    for (int i = 0; i < 100; ++i)
        in[2 * i] = s16(i * 300), in[2 * i + 1] = s16(-i * 300), out[2 * i] = 30000;
    reverb_unit unit(44100, 0x10000);
    unit.process(out.data(), in.data(), preset_named("Echo").params.data(), 0x7fff, 0x7fff, 100 * 4);
    EXPECT_EQ(out[2 * 1], 30000 + 300);
    // 30000 + 29700 passes the 16-bit range and is clamped, while the right side starts from zero
    // and holds -29700.
    EXPECT_EQ(out[2 * 99], 32767);  // saturated
    EXPECT_EQ(out[2 * 99 + 1], -99 * 300);
    EXPECT_EQ(unit.position(), 0u);
}

TEST_F(reverb_run, fewer_than_four_bytes_change_nothing) {
    in[0] = 1000;
    reverb_unit unit(44100, 0x10000);
    // Three bytes are less than one stereo sample, so the call has no whole sample to process.
    unit.process(out.data(), in.data(), preset_named("Room").params.data(), 0x7fff, 0x7fff, 3);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(unit.position(), 0u);
}

TEST_F(reverb_run, loud_input_saturates_instead_of_wrapping) {
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i / 2) % 2 ? s16(32767) : s16(-32768);
    reverb_unit unit(44100, 0x10000);
    const float* p = preset_named("Space Echo").params.data();
    unit.process(out.data(), in.data(), p, 0x7fff, 0x7fff, 4000 * 4);
    // A wrapped sum would flip the sign of these full-scale samples.
    for (int i = 3000; i < 3010; ++i) {
        EXPECT_EQ(out[2 * i] > 0, in[2 * i] > 0) << i;
    }
}

}  // namespace
