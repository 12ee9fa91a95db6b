// Software renderer: frames per second of a scene of 2,000 textured
// gouraud triangles of about 20 x 20 pixels, and the ratio to 60 frames.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "raster/gpu_soft.h"

namespace {

constexpr u32 v(s32 x, s32 y) { return u32(u16(x)) | u32(u16(y)) << 16; }

// args: texture depth (0 4-bit, 1 8-bit, 2 15-bit), semi-transparent
void soft_gpu_scene(benchmark::State& state) {
    const u32 depth = u32(state.range(0));
    const bool semi = state.range(1) != 0;
    gpu_soft g(nullptr);
    std::mt19937 rng(7);
    // Textures and CLUTs in the right half of VRAM.
    for (u32 y = 0; y < 512; ++y)
        for (u32 x = 640; x < 1024; ++x)
            g.vram[y * 1024 + x] = u16(rng() & 0xffff);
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
    const u32* begin = words.data();
    const u32* end = begin + words.size();
    for (auto _ : state) {
        g.process_words(begin, end, end);
        g.leave_vblank();
        benchmark::DoNotOptimize(g.vram[0]);
    }
    const double frames = double(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x60"] = benchmark::Counter(frames / 60.0, benchmark::Counter::kIsRate);
}

BENCHMARK(soft_gpu_scene)
    ->ArgNames({"depth", "semi"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
