// Fixture of the software renderer tests: a gpu_soft on a zeroed VRAM with
// an in-memory video sink and the drawing area over all of VRAM.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "raster/gpu_soft.h"
#include "tests/support/memory_video_frames.h"

constexpr u32 v(s32 x, s32 y) { return u32(u16(x)) | u32(u16(y)) << 16; }

struct soft_gpu : ::testing::Test {
    memory_video_frames video;
    gpu_soft g{&video};

    soft_gpu() { gp0({0xe3000000, 0xe4000000 | 511u << 10 | 1023u}); }

    void gp0(std::initializer_list<u32> words) {
        for (u32 w : words)
            g.write_gp0(w);
    }
    void gp1(u32 word) { g.write_gp1(word); }
    u16& px(s32 x, s32 y) { return g.vram[y * 1024 + x]; }
    void clear_vram() { std::memset(g.vram, 0, 1024 * 512 * 2); }
    // Row y from x0 to x1 (exclusive): '#' for a pixel drawn, '.' for 0.
    std::string row(s32 y, s32 x0, s32 x1) {
        std::string s;
        for (s32 x = x0; x < x1; ++x)
            s += px(x, y) ? '#' : '.';
        return s;
    }
    std::vector<std::string> rows(s32 y0, s32 y1, s32 x0, s32 x1) {
        std::vector<std::string> r;
        for (s32 y = y0; y < y1; ++y)
            r.push_back(row(y, x0, x1));
        return r;
    }
    u32 drawn_pixels() {
        u32 n = 0;
        for (u32 i = 0; i < 1024 * 512; ++i)
            n += g.vram[i] != 0;
        return n;
    }
};
