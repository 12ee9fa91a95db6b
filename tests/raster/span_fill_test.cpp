#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "raster/span.h"
#include "raster/span_reference.h"

namespace {

constexpr u16 rgb(u32 r, u32 g, u32 b) { return u16(r | g << 5 | b << 10); }
constexpr u32 colour_of(u32 r, u32 g, u32 b) { return r | g << 8 | b << 16; }

// Blend groups and depths by name, for readable indices.
enum : u32 { opaque = 0, average = 1, add = 2, subtract = 3, quarter = 4 };
enum : u32 { untextured = 0, clut4 = 1, clut8 = 2, direct15 = 3 };

u32 index_of(u32 blend, u32 depth, bool gouraud = false, bool check = false, bool set = false,
             bool window = false) {
    return span_index(window, set, check, gouraud, blend, depth);
}

// VRAM exactly as large as callers must allocate it, so that the sanitizer
// build sees any read past it.
class span_fill : public ::testing::Test {
protected:
    std::vector<u16> vram = std::vector<u16>(span_vram_alloc, 0);
    u32 clut[256] = {};

    u16& at(u32 x, u32 y) { return vram[y * 1024 + x]; }

    span_params params(u32 colour, s32 count) {
        span_params p{};
        p.colour = colour;
        p.clut = clut;
        p.page = vram.data();
        p.count = count;
        return p;
    }

    void draw(u32 index, u32 x, u32 y, const span_params& p) {
        ASSERT_NE(span_table[index], nullptr) << index;
        span_table[index](&at(x, y), &p);
    }

    // One pixel of `index` over destination `dest` at (x, y).
    u16 one(u32 index, u16 dest, span_params p, u32 x = 0, u32 y = 0) {
        at(x, y) = dest;
        p.count = 1;
        draw(index, x, y, p);
        return at(x, y);
    }
};

TEST(span_table_layout, entries_by_feature) {
    std::set<span_fn> distinct;
    for (u32 i = 0; i < 512; ++i) {
        const bool filled = (i & 31) < 20;
        EXPECT_EQ(span_table[i] != nullptr, filled) << i;
        if (span_table[i])
            distinct.insert(span_table[i]);
        // Untextured runs ignore the window bit.
        if (i >= 256 && (i & 3) == 0) {
            EXPECT_EQ(span_table[i], span_table[i - 256]) << i;
        }
    }
    EXPECT_EQ(distinct.size(), 280u);
    EXPECT_EQ(span_index(true, true, true, true, 4, 3), 499u);
    EXPECT_EQ(span_index(false, true, false, true, 1, 2), 166u);
}

TEST(span_dither, addends_of_the_four_by_four_matrix) {
    // The console's matrix by row and column; pixel k of a run starting at
    // (x, y) finds its addend in the word rotated right by 8k bits.
    const int expected[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
    for (u32 y = 0; y < 8; ++y) {
        for (u32 x = 0; x < 8; ++x) {
            u32 w = span_dither_word(x, y);
            for (u32 k = 0; k < 6; ++k) {
                EXPECT_EQ(span_dither_addend(w), expected[y & 3][(x + k) & 3]) << x << "," << y << " +" << k;
                w = span_dither_rotate(w);
            }
        }
    }
}

TEST_F(span_fill, untextured_flat_cases) {
    struct row {
        const char* name;
        u32 blend;
        u32 colour;
        u32 dither;
        u16 dest;
        u16 expected;
    };
    const u32 d3 = span_dither_word(2, 1);  // addend 3
    const u32 dm4 = span_dither_word(0, 0);  // addend -4
    const row rows[] = {
        {"white with addend 3 saturates", opaque, colour_of(255, 255, 255), d3, 0, 0x7fff},
        {"addend reaches the next level", opaque, colour_of(5, 13, 255), d3, 0, rgb(1, 2, 31)},
        {"negative addend stops at 0", opaque, colour_of(3, 8, 12), dm4, 0, rgb(0, 0, 1)},
        {"dither after the average", average, colour_of(7, 255, 0), d3, rgb(0, 0, 31), rgb(0, 16, 15)},
        {"average white over black", average, colour_of(255, 255, 255), 0, 0x8000, rgb(15, 15, 15)},
        {"average rounds down", average, colour_of(8, 24, 0), 0, rgb(2, 1, 31), rgb(1, 2, 15)},
        {"subtract from black is 0", subtract, colour_of(10, 200, 255), d3, 0, 0},
        {"subtract", subtract, colour_of(16, 8, 255), 0, rgb(31, 2, 31), rgb(29, 1, 0)},
        {"add saturates per channel", add, colour_of(255, 8, 0), d3, rgb(1, 1, 1), rgb(31, 2, 1)},
        {"quarter add of 255 uses 63", quarter, colour_of(255, 255, 255), 0, rgb(16, 0, 31),
         rgb(23, 7, 31)},
    };
    for (const row& r : rows) {
        span_params p = params(r.colour, 1);
        p.dither = r.dither;
        EXPECT_EQ(one(index_of(r.blend, untextured), r.dest, p), r.expected) << r.name;
        EXPECT_EQ(one(index_of(r.blend, untextured, false, false, true), r.dest, p),
                  r.expected | 0x8000)
            << r.name << " (mask set)";
    }
}

TEST_F(span_fill, flat_opaque_writes_only_its_run_and_repeats) {
    span_params p = params(colour_of(103, 104, 7), 0);
    p.dither = span_dither_word(3, 0);
    for (s32 count = 0; count <= 9; ++count) {
        std::fill(vram.begin(), vram.begin() + 16, 0x1234);
        p.count = count;
        draw(index_of(opaque, untextured), 3, 0, p);
        EXPECT_EQ(at(2, 0), 0x1234);
        EXPECT_EQ(at(3 + count, 0), 0x1234) << count;
        for (s32 i = 0; i < count; ++i) {
            EXPECT_NE(at(3 + i, 0), 0x1234);
            EXPECT_EQ(at(3 + i, 0), at(3 + (i & 3), 0)) << i;
        }
    }
    // Runs starting at x and x + 1 agree where they overlap.
    std::vector<u16> first(vram.begin(), vram.begin() + 16);
    p.dither = span_dither_word(4, 0);
    p.count = 8;
    draw(index_of(opaque, untextured), 4, 0, p);
    EXPECT_TRUE(std::equal(first.begin() + 4, first.begin() + 12, vram.begin() + 4));
}

TEST_F(span_fill, untextured_gouraud_saturates) {
    span_params p = params(colour_of(250, 200, 128), 6);
    p.colour_step[0] = 2000;    // 64000, then 65535 for good (no wrap)
    p.colour_step[1] = -18000;  // 200, 129, 59, then below zero: 0
    p.colour_step[2] = 256;     // one level per pixel
    draw(index_of(opaque, untextured, true), 0, 0, p);
    const u32 green[6] = {25, 16, 7, 0, 0, 0};
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(at(i, 0), rgb(31, green[i], (128 + i) >> 3)) << i;
    // Quarter add of a saturated accumulator: 65535 >> 10 = 63.
    p = params(colour_of(255, 0, 0), 2);
    p.colour_step[0] = 2000;
    draw(index_of(quarter, untextured, true), 0, 1, p);
    EXPECT_EQ(at(1, 1), rgb(7, 0, 0));
}

TEST_F(span_fill, mask_check_with_every_pixel_masked_writes_nothing) {
    for (u32 i = 0; i < 512; ++i) {
        if (!span_table[i] || !(i & 64))
            continue;
        for (u32 x = 0; x < 16; ++x)
            at(x, 10) = u16(0x8000 | (x * 0x111));
        for (u32 x = 0; x < 16; ++x)
            at(x, 0) = 0x7fff;  // opaque texels under a raw page
        for (u32& e : clut)
            e = 0x00f8f8f8;
        span_params p = params(colour_of(128, 128, 128), 16);
        p.colour_step[0] = 64;
        p.du = 0x100;
        p.win_and_u = p.win_and_v = 0xffff;
        draw(i, 0, 10, p);
        for (u32 x = 0; x < 16; ++x)
            ASSERT_EQ(at(x, 10), u16(0x8000 | (x * 0x111))) << i << " at " << x;
    }
}

// Textured runs read the page at the top-left of VRAM (lines 0-255).
TEST_F(span_fill, textured_modulation_and_quarter) {
    at(0, 0) = 0x801f;  // red 31 (T = 248), semi-transparent
    span_params p = params(colour_of(255, 128, 0), 1);
    EXPECT_EQ(one(index_of(opaque, direct15), 0, p, 0, 300), rgb(31, 0, 0) | 0x8000);
    // Q = (248 * 255) >> 9 = 123, not M >> 2 = 63.
    EXPECT_EQ(one(index_of(quarter, direct15), 0, p, 0, 300), rgb(15, 0, 0) | 0x8000);
    // Gouraud at the first pixel: the same.
    EXPECT_EQ(one(index_of(quarter, direct15, true), 0, p, 0, 300), rgb(15, 0, 0) | 0x8000);
    // Gouraud A = 65535 at the second pixel: Q = 123 still.
    p.count = 2;
    p.colour_step[0] = 1000;
    at(0, 300) = at(1, 300) = 0;
    draw(index_of(quarter, direct15, true), 0, 300, p);
    EXPECT_EQ(at(1, 300), rgb(15, 0, 0) | 0x8000);
}

TEST_F(span_fill, gouraud_textured_fraction_counts) {
    // Red 123 + 0.875 per pixel: at pixel 1 A = 31712 and T = 248 give
    // M = 240 (level 30), where the integer part 123 alone gives 238 (29).
    at(0, 0) = at(1, 0) = 0x001f;
    span_params p = params(colour_of(123, 0, 0), 2);
    p.colour_step[0] = 224;
    p.du = 0x100;
    draw(index_of(opaque, direct15, true), 0, 300, p);
    EXPECT_EQ(at(0, 300), rgb(29, 0, 0));
    EXPECT_EQ(at(1, 300), rgb(30, 0, 0));
    // Below zero the channel is 0, and the pixel is still written.
    p = params(colour_of(1, 0, 0), 3);
    p.colour_step[0] = -400;
    p.du = 0x100;
    at(0, 0) = at(1, 0) = at(2, 0) = 0x801f;
    for (u32 x = 0; x < 3; ++x)
        at(x, 301) = 0x1234;
    draw(index_of(opaque, direct15, true), 0, 301, p);
    EXPECT_EQ(at(1, 301), 0x8000);
    EXPECT_EQ(at(2, 301), 0x8000);
}

TEST_F(span_fill, black_and_transparent_texels) {
    // 15-bit texels and the same colours through both CLUT depths.
    at(0, 0) = 0x8000;
    at(1, 0) = 0x0000;
    clut[0] = span_texel_entry(0x8000);
    clut[1] = span_texel_entry(0x0000);
    EXPECT_EQ(clut[0], 0xff000000u);
    EXPECT_EQ(clut[1], 0u);
    at(0, 1) = 0x0010;  // 4-bit: texel 0 = index 0, texel 1 = index 1
    at(0, 2) = 0x0100;  // 8-bit: texel 0 = index 0, texel 1 = index 1
    struct row {
        u32 blend;
        u16 dest;
        u16 expected;  // over a black STP texel
    };
    const row rows[] = {
        {opaque, 0x7fff, 0x8000},
        {average, 0x7fff, 0x3def | 0x8000},
        {add, rgb(3, 4, 5), rgb(3, 4, 5) | 0x8000},
        {subtract, 0x7fff, 0xffff},
        {quarter, rgb(3, 4, 5), rgb(3, 4, 5) | 0x8000},
    };
    for (u32 depth = clut4; depth <= direct15; ++depth) {
        for (const row& r : rows) {
            span_params p = params(colour_of(128, 128, 128), 2);
            p.du = 0x100;
            p.v = u16((depth == direct15 ? 0 : depth) << 8);
            at(0, 400) = r.dest;
            at(1, 400) = 0x4321;
            draw(index_of(r.blend, depth), 0, 400, p);
            EXPECT_EQ(at(0, 400), r.expected) << depth << " " << r.blend;
            EXPECT_EQ(at(1, 400), 0x4321) << depth << " " << r.blend;
        }
    }
}

TEST_F(span_fill, semi_transparency_per_pixel_within_a_pair) {
    const u16 texels[2][2] = {{0x8000 | rgb(31, 31, 31), rgb(31, 31, 31)},
                              {rgb(31, 31, 31), 0x8000 | rgb(31, 31, 31)}};
    for (const bool gouraud : {false, true}) {
        for (const auto& t : texels) {
            at(0, 0) = t[0];
            at(1, 0) = t[1];
            at(0, 300) = at(1, 300) = 0;
            span_params p = params(colour_of(128, 128, 128), 2);
            p.du = 0x100;
            draw(index_of(average, direct15, gouraud), 0, 300, p);
            for (u32 k = 0; k < 2; ++k)
                EXPECT_EQ(at(k, 300), (t[k] & 0x8000) ? (0x8000 | rgb(15, 15, 15)) : 0x7fff);
        }
    }
}

TEST_F(span_fill, texture_addressing) {
    // 15-bit texels: column c of line 0 holds c + 1 (no STP, never 0).
    for (u32 x = 0; x < 256; ++x)
        at(x, 0) = u16(x + 1);
    struct row {
        const char* name;
        bool window;
        u16 u, du;
        std::vector<u32> columns;
    };
    const row rows[] = {
        {"window 16 at 32", true, 0, 0x100,
         {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 32, 33}},
        {"window from u 15", true, 0x0f00, 0x100, {47, 32, 33}},
        {"right to left", false, 0x0300, 0xff00, {3, 2, 1, 0, 255, 254}},
        {"fractional steps", false, 0x0080, 0x0080, {0, 1, 1, 2, 2, 3}},
    };
    for (const row& r : rows) {
        span_params p = params(colour_of(128, 128, 128), s32(r.columns.size()));
        p.u = r.u;
        p.du = r.du;
        p.win_and_u = 16 * 256 - 1;
        p.win_and_v = 0xffff;
        p.win_or_u = 32 << 8;
        draw(index_of(opaque, direct15, false, false, false, r.window), 0, 300, p);
        for (size_t k = 0; k < r.columns.size(); ++k)
            EXPECT_EQ(at(k, 300), r.columns[k] + 1) << r.name << " pixel " << k;
    }
}

TEST_F(span_fill, clut_texel_select) {
    for (u32 i = 0; i < 256; ++i)
        clut[i] = span_texel_entry(u16(i + 1));
    // 4-bit: element k holds nibbles 4k..4k+3, lowest nibble leftmost.
    at(0, 0) = 0x3210;
    at(1, 0) = 0x7654;
    // 8-bit: the low byte is the left texel.
    at(0, 1) = 0x2010;
    at(1, 1) = 0x4030;
    span_params p = params(colour_of(128, 128, 128), 8);
    p.du = 0x100;
    draw(index_of(opaque, clut4), 0, 300, p);
    for (u32 k = 0; k < 8; ++k)
        EXPECT_EQ(at(k, 300), k + 1) << k;
    p.v = 0x100;
    p.count = 4;
    draw(index_of(opaque, clut8), 0, 301, p);
    for (u32 k = 0; k < 4; ++k)
        EXPECT_EQ(at(k, 301), 0x10 * (k + 1) + 1) << k;
}

// The texture page under the run: each pixel's texel is its left neighbour.
TEST_F(span_fill, page_overlapping_the_run) {
    const u32 x = 40, y = 5;
    for (u32 i = 0; i < 16; ++i)
        at(x - 1 + i, y) = u16(0x100 + i);  // column x - 1 + i holds 0x100 + i
    std::vector<u16> before(vram.begin() + y * 1024, vram.begin() + y * 1024 + 64);
    span_params p = params(colour_of(128, 128, 128), 8);
    p.u = u16((x - 1) << 8);
    p.v = u16(y << 8);
    p.du = 0x100;
    p.win_and_u = p.win_and_v = 0xffff;
    // Pairs: both pixels read before either is stored.
    draw(index_of(opaque, direct15), x, y, p);
    const u32 from[8] = {x - 1, x, x, x + 2, x + 2, x + 4, x + 4, x + 6};
    for (u32 k = 0; k < 8; ++k)
        EXPECT_EQ(at(x + k, y), before[from[k]]) << k;
    // Gouraud fillers pair the same way.
    std::copy(before.begin(), before.end(), vram.begin() + y * 1024);
    draw(index_of(opaque, direct15, true), x, y, p);
    for (u32 k = 0; k < 8; ++k)
        EXPECT_EQ(at(x + k, y), before[from[k]]) << k;
    // A skipped first pixel restarts the pairs one pixel later.
    std::copy(before.begin(), before.end(), vram.begin() + y * 1024);
    at(x - 1, y) = 0;
    draw(index_of(opaque, direct15), x, y, p);
    EXPECT_EQ(at(x, y), before[x]);  // transparent: unchanged
    const u32 shifted[7] = {x, x + 1, x + 1, x + 3, x + 3, x + 5, x + 5};
    for (u32 k = 1; k < 8; ++k)
        EXPECT_EQ(at(x + k, y), before[shifted[k - 1]]) << k;
    // Window fillers with mask set go strictly pixel by pixel.
    std::copy(before.begin(), before.end(), vram.begin() + y * 1024);
    draw(index_of(opaque, direct15, false, false, true, true), x, y, p);
    for (u32 k = 0; k < 8; ++k)
        EXPECT_EQ(at(x + k, y), before[x - 1] | 0x8000) << k;
}

TEST_F(span_fill, reads_past_vram_stay_in_the_slack) {
    // 15-bit page at the bottom-right corner, last texel line: columns past
    // the line's end fall into the zeroed slack and are transparent.
    span_params p = params(colour_of(128, 128, 128), 200);
    p.page = &at(960, 256);
    p.v = 255 << 8;
    p.u = 56 << 8;
    p.du = 0x100;
    for (u32 x = 0; x < 200; ++x)
        at(x, 10) = 0x1111;
    at(1023, 511) = 0x7c00;
    draw(index_of(opaque, direct15), 0, 10, p);
    EXPECT_EQ(at(7, 10), 0x7c00);
    for (u32 x = 8; x < 200; ++x)
        ASSERT_EQ(at(x, 10), 0x1111) << x;
    p.page = &at(960, 256);
    p.u = 0;
    for (u32 i = 0; i < 256; ++i)
        clut[i] = span_texel_entry(u16(i));
    draw(index_of(opaque, clut8), 0, 11, p);
    draw(index_of(average, direct15, true), 0, 12, p);
}

TEST_F(span_fill, gouraud_with_zero_steps_equals_flat) {
    std::mt19937 rng(7);
    for (u32 i = 0; i < 256; ++i)
        clut[i] = (i % 7 == 0) ? 0 : span_texel_entry(u16(rng()));
    for (u32 x = 0; x < 256 * 1024; ++x)
        vram[x] = (x % 11 == 0) ? 0 : u16(rng());
    for (u32 flat = 0; flat < 512; ++flat) {
        if (!span_table[flat] || (flat & 32) || (flat & 3) == 0)
            continue;
        span_params p = params(rng() & 0xffffff, 64);
        p.u = u16(rng());
        p.v = u16(rng());
        p.du = u16(rng());
        p.dv = u16(rng() & 0x3ff);
        p.win_and_u = 0x3fff;
        p.win_and_v = 0x1fff;
        p.win_or_u = 0x4000;
        p.win_or_v = 0x2000;
        p.dither = span_dither_word(1, 2);
        std::vector<u16> dest(64);
        for (u16& d : dest)
            d = u16(rng());
        std::copy(dest.begin(), dest.end(), &at(0, 300));
        draw(flat, 0, 300, p);
        std::copy(dest.begin(), dest.end(), &at(0, 301));
        draw(flat + 32, 0, 301, p);
        EXPECT_TRUE(std::equal(&at(0, 300), &at(64, 300), &at(0, 301))) << flat;
    }
}

// Every routine against the literal model on random runs.
TEST_F(span_fill, every_entry_matches_the_model) {
    std::mt19937 rng(1234);
    for (u32 x = 0; x < span_vram_pixels; ++x)
        vram[x] = (rng() % 9 == 0) ? 0 : u16(rng());
    std::vector<u16> model = vram;
    for (u32 round = 0; round < 12; ++round) {
        for (u32 i = 0; i < 256; ++i)
            clut[i] = (rng() % 6 == 0) ? 0 : span_texel_entry(u16(rng()));
        for (u32 index = 0; index < 512; ++index) {
            if (!span_table[index])
                continue;
            const u32 x = rng() % 1024;
            const u32 y = rng() % 512;
            span_params p = params(rng() & 0xffffff, s32(1 + rng() % (1024 - x)));
            if (round % 3 == 0)
                p.count = s32(std::min<u32>(1024 - x, 1 + rng() % 8));
            for (s16& s : p.colour_step)
                s = s16(round % 4 == 0 ? s32(rng() % 65536) - 32768 : s32(rng() % 801) - 400);
            p.u = u16(rng());
            p.v = u16(rng());
            p.du = u16(round % 2 ? rng() : (rng() % 3 + 0xff) & 0x1ff);
            p.dv = u16(round % 2 ? rng() : (rng() % 64 - 32));
            const u32 wu = 8u << (rng() % 6), wv = 8u << (rng() % 6);
            p.win_and_u = u16(wu * 256 - 1);
            p.win_and_v = u16(wv * 256 - 1);
            p.win_or_u = u16((rng() % 32 * 8) & ~(wu - 1) & 0xff) << 8;
            p.win_or_v = u16((rng() % 32 * 8) & ~(wv - 1) & 0xff) << 8;
            if (round % 6 == 5) {
                // Masks outside the window sizes still follow the rule.
                p.win_and_u = u16(rng());
                p.win_and_v = u16(rng());
            }
            const u32 dither_kind = rng() % 4;
            // Any four addends of -4 to 3, or a row's own word.
            u32 any_addends = 0;
            for (u32 k = 0; k < 4; ++k)
                any_addends |= u32(u8(s8(rng() % 8) - 4)) << (8 * k);
            p.dither = dither_kind == 0 ? 0 : dither_kind == 1 ? any_addends : span_dither_word(x, y);
            const u32 page_x = (rng() % 16) * 64;
            const u32 page = page_x + (rng() % 2) * 256 * 1024;
            // Sometimes the page lies under the run.
            p.page = vram.data() + (round % 5 == 0 ? (y & 256) * 1024 : page);
            // Mostly the page's column is given (right-hand pages wrap within
            // their rows), sometimes left at 0 (they read on linearly).
            p.page_x = round % 5 == 0 || round % 4 == 3 ? 0 : u16(page_x);
            // Both buffers stay equal while the routines agree with the model.
            span_params q = p;
            q.page = model.data() + (p.page - vram.data());
            span_ref::fill(index, &model[y * 1024 + x], q);
            draw(index, x, y, p);
            const u16* got = &at(0, y);
            const u16* want = &model[y * 1024];
            for (u32 k = 0; k < 1024; ++k)
                ASSERT_EQ(got[k], want[k]) << "index " << index << " round " << round
                                           << " x " << x << " count " << p.count
                                           << " pixel " << k;
        }
    }
}

}  // namespace
