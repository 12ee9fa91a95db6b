// The motion decoder: macroblocks per second decoded from run-length codes
// to 15- and 24-bit pixels and taken by DMA channel 1 in 32-word blocks.
// A frame of 320 x 240 (300 macroblocks) of blocks as dense as video's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "src/mdec.h"

namespace {

constexpr u32 macroblocks = 300;

struct mdec_bench {
    // Declared before memory and mdec because members are built in this order: memory takes the
    // pointers of both vectors, and mdec is built from memory.
    std::vector<u8> ram = std::vector<u8>(0x200000);
    std::vector<u8> scratch = std::vector<u8>(0x400);
    ps1_guest_memory memory{{ram.data(), 0x200000, true}, {scratch.data(), 0x400, false}};
    mdec_device mdec{memory};
    std::vector<u32> stream;

    explicit mdec_bench(u32 command) {
        // Tables: a quantisation ramp and the usual scale table.
        std::vector<u32> tables{0x40000001};
        // 32 words make two 64-byte tables; i & 15 restarts the ramp at the second, so both run
        // from 2 to 17, each value four times.
        for (u32 i = 0; i < 32; ++i)
            tables.push_back(0x01010101u * (2 + (i & 15)));
        tables.push_back(0x60000000);
        for (u32 i = 0; i < 64; i += 2) {
            u32 pair = 0;
            for (u32 k = 0; k < 2; ++k) {
                const int u = int(i + k) / 8, x = int(i + k) % 8;
                const double c = std::cos((2 * x + 1) * u * M_PI / 16) * (u == 0 ? M_SQRT1_2 : 1.0);
                // Two signed 16-bit entries share a word, the lower index in the low half. For i =
                // 0 both are 0.7071 * 32767 = 23170, giving 0x5a825a82.
                pair |= u32(u16(s16(std::lround(c * 32767)))) << (16 * k);
            }
            tables.push_back(pair);
        }
        mdec.push_words(tables.data(), u32(tables.size()));
        mdec.write32(0x1f801824, mdec_device::control_out_enable);

        // Each block: a DC, a dozen AC codes with short runs, the end code.
        std::vector<u16> codes;
        u32 seed = 12345;
        // The fixed seed gives both pixel depths the same codes to decode.
        auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
        for (u32 b = 0; b < 6 * macroblocks; ++b) {
            codes.push_back(u16(2 << 10 | (next() & 0x3ff)));
            u32 pos = 0;
            for (u32 k = 0; k < 12; ++k) {
                const u32 run = next() % 4;
                if (pos + run + 1 > 63)
                    break;
                pos += run + 1;
                // The subtraction wraps in unsigned arithmetic and the mask leaves a ten-bit two's
                // complement level from -32 to 31: 0 - 32 becomes 0x3e0.
                codes.push_back(u16(run << 10 | ((next() % 64 - 32) & 0x3ff)));
            }
            codes.push_back(0xfe00);
        }
        // Codes travel two to a word, so an odd count is padded with another end code.
        if (codes.size() & 1)
            codes.push_back(0xfe00);
        // The low 16 bits carry the parameter word count; at most 1800 blocks of 14 codes make
        // 12600 words, which fits.
        stream.push_back(command | u32(codes.size() / 2));
        for (size_t i = 0; i < codes.size(); i += 2)
            stream.push_back(u32(codes[i]) | u32(codes[i + 1]) << 16);
    }

    void frame(u32 words_per_macroblock) {
        mdec.push_words(stream.data(), u32(stream.size()));
        // Built afresh for each frame, so address and block count start over. At 128 words a
        // macroblock this is 1200 blocks of 32 words, at 192 it is 1800.
        dma_channel out{0x100000, (macroblocks * words_per_macroblock / 32) << 16 | 32, 0x01000200, 0};
        mdec.dma_transfer(ps1dmac::ch_mdec_out, out);
    }
};

void run(benchmark::State& state, u32 command, u32 words_per_macroblock) {
    mdec_bench b(command);
    for (auto _ : state) {
        b.frame(words_per_macroblock);
        benchmark::DoNotOptimize(b.ram[0x100000]);
    }
    if (b.mdec.status() & mdec_device::status_busy)
        state.SkipWithError("the decode did not finish");
    state.SetItemsProcessed(state.iterations() * macroblocks);
    state.counters["macroblocks/s"] =
        benchmark::Counter(double(state.iterations() * macroblocks), benchmark::Counter::kIsRate);
}

// A 16 x 16 macroblock takes 512 bytes, or 128 words, at 15 bits and 768 bytes, or 192 words, at
// 24; the size must match the depth in the command.
void BM_mdec_15bit(benchmark::State& state) { run(state, 0x38000000, 128); }
void BM_mdec_24bit(benchmark::State& state) { run(state, 0x30000000, 192); }

}  // namespace

BENCHMARK(BM_mdec_15bit);
BENCHMARK(BM_mdec_24bit);

BENCHMARK_MAIN();
