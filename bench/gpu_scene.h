// The GPU benches' scene: 2,000 textured gouraud triangles of about 20 x 20
// pixels over a 640 x 480 drawing area, with random textures and CLUTs in
// the right half of VRAM.
#pragma once

#include <random>
#include <vector>

#include "src/gpu.h"

namespace gpu_scene {

constexpr u32 v(s32 x, s32 y) { return u32(u16(x)) | u32(u16(y)) << 16; }

// Loads the textures into g's VRAM and sets its drawing area; returns the
// scene's GP0 words. depth: 0 4-bit, 1 8-bit, 2 15-bit.
inline std::vector<u32> prepare(gpu& g, u32 depth, bool semi) {
    std::mt19937 rng(7);
    for (u32 y = 0; y < 512; ++y)
        for (u32 x = 640; x < 1024; ++x)
            g.vram[y * 1024 + x] = u16(rng() & 0xffff);
    g.vram_written(640, 0, 1024, 512);
    for (u32 w : {0xe3000000u, 0xe4000000u | 479u << 10 | 639u, 0xe5000000u})
        g.write_gp0(w);

    const u32 tpage = 10 | depth << 7 | 1u << 5;  // page x 640, abr 1
    const u32 clut = (480u << 6 | 40u) << 16;     // (640, 480)
    std::vector<u32> words;
    for (u32 i = 0; i < 2000; ++i) {
        s32 x = s32(rng() % 600), y = s32(rng() % 440);
        u32 u = rng() % 200, t = rng() % 200;
        words.push_back((semi ? 0x36000000u : 0x34000000u) | (rng() & 0xffffff));
        words.push_back(v(x, y));
        words.push_back(clut | u | t << 8);
        words.push_back(rng() & 0xffffff);
        words.push_back(v(x + 20, y + 2));
        words.push_back(tpage << 16 | (u + 20) | (t + 2) << 8);
        words.push_back(rng() & 0xffffff);
        words.push_back(v(x + 3, y + 20));
        words.push_back((u + 3) | (t + 20) << 8);
    }
    return words;
}

}  // namespace gpu_scene
