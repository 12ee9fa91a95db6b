// Fill rate of the span fillers, per family, against the console's one
// pixel per 33.8688 MHz clock.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "raster/span.h"

namespace {

constexpr double console_pixels_per_second = 33.8688e6;

struct scene {
    std::vector<u16> vram = std::vector<u16>(span_vram_alloc, 0);
    u32 clut[256];

    scene() {
        std::mt19937 rng(99);
        // Texture pages in the top half: mostly opaque, some semi-transparent,
        // a few transparent texels. The runs go to the bottom half.
        for (u32 i = 0; i < 256 * 1024; ++i) {
            u32 r = rng();
            vram[i] = (r % 31 == 0) ? 0 : u16((r & 0x7fff) | ((r >> 20) % 4 == 0 ? 0x8000 : 0));
        }
        for (u32 i = 256 * 1024; i < span_vram_pixels; ++i)
            vram[i] = u16(rng() & 0x7fff);
        for (u32 i = 0; i < 256; ++i)
            clut[i] = span_texel_entry(i % 29 == 0 ? 0 : u16(rng()));
    }
};

// args: depth, gouraud, blend group, run length
void span_family(benchmark::State& state) {
    static scene s;
    const u32 depth = u32(state.range(0));
    const bool gouraud = state.range(1) != 0;
    const u32 blend = u32(state.range(2));
    const s32 length = s32(state.range(3));
    const span_fn fn = span_table[span_index(false, false, false, gouraud, blend, depth)];

    span_params p{};
    p.colour = 0x00a08060;
    p.clut = s.clut;
    p.colour_step[0] = 37;
    p.colour_step[1] = -21;
    p.colour_step[2] = 12;
    p.du = 0x0100;
    p.dv = 0x0013;  // a slight slope across the texture
    p.page = s.vram.data() + 128;
    p.count = length;
    u64 pixels = 0;
    u32 line = 0;
    // Runs come as the rasteriser sends them: a primitive of 64 lines
    // drawn top to bottom, each line one run, its texture rows following.
    for (auto _ : state) {
        const u32 primitive = line / 64;
        const u32 y = 256 + (line & 255);
        const u32 x = (primitive * 37) % (1024 - u32(length));
        p.u = u16(((primitive * 11) & 127) << 8);
        p.v = u16((line & 255) << 8);
        p.dither = span_dither_word(x, y);
        fn(&s.vram[y * 1024 + x], &p);
        pixels += u64(length);
        ++line;
    }
    benchmark::DoNotOptimize(s.vram.data());
    state.counters["Mpix/s"] =
        benchmark::Counter(double(pixels) / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_console"] =
        benchmark::Counter(double(pixels) / console_pixels_per_second, benchmark::Counter::kIsRate);
}

void families(benchmark::internal::Benchmark* b) {
    b->ArgNames({"depth", "gouraud", "blend", "run"});
    for (int length : {16, 64, 256})
        for (int depth = 0; depth <= 3; ++depth)
            for (int gouraud = 0; gouraud <= 1; ++gouraud)
                for (int blend : {0, 1})
                    b->Args({depth, gouraud, blend, length});
}

BENCHMARK(span_family)->Apply(families);

}  // namespace

BENCHMARK_MAIN();
