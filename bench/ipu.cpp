// The IPU: 640 x 448 intra frames (1120 macroblocks), each macroblock
// decoded by BDEC from a stream as dense as video's and the whole frame
// converted to RGBA32 by CSC, the data going in and out through the DMA
// entries. Frames per second. The samples BDEC gives are packed to bytes
// for CSC once, outside the timing (the main processor's work).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/ps2/ps2_intc.h"
#include "src/ps2/ps2_ipu.h"

namespace {

constexpr u32 macroblocks = 40 * 28;
constexpr u32 cmd_reg = 0x10002000;

struct bit_writer {
    std::vector<u8> bytes;
    u32 bits = 0;
    void put(const char* code) {
        for (; *code; ++code)
            put_bits(*code == '1', 1);
    }
    void put_bits(u32 value, u32 n) {
        for (u32 i = n; i-- > 0;) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= u8(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

struct ipu_bench {
    intc_device intc;
    ipu_device ipu{nullptr, &intc};
    std::vector<u8> stream, raw8 = std::vector<u8>(384 * macroblocks), rgb = std::vector<u8>(1024 * macroblocks);
    std::vector<u8> raw16 = std::vector<u8>(768);

    ipu_bench() {
        ipu.write32(cmd_reg, 0x58000000u);  // SETIQ intra
        std::vector<u8> matrix(64);
        for (u32 i = 0; i < 64; ++i)
            matrix[i] = u8(8 + i / 2);
        ipu.dma_in(matrix.data(), 4);

        // Each macroblock: the increment and type bits (skipped by FB),
        // then per block a DC size and difference, about ten AC codes
        // with short runs and the end of block.
        struct ac {
            const char* code;
            u32 run;
        };
        const ac codes[] = {{"11", 0}, {"011", 1}, {"0100", 0}, {"0101", 2}, {"00101", 0}, {"00111", 3}, {"000110", 1}};
        bit_writer w;
        u32 seed = 12345;
        auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7fff; };
        for (u32 m = 0; m < macroblocks; ++m) {
            w.put("11");
            for (u32 b = 0; b < 6; ++b) {
                w.put(b < 4 ? "01" : "10");  // DC size 2
                w.put_bits(next() & 3, 2);
                u32 index = 1;
                for (u32 k = 0; k < 10; ++k) {
                    const ac& c = codes[next() % std::size(codes)];
                    if (index + c.run >= 63)
                        break;
                    index += c.run + 1;
                    w.put(c.code);
                    w.put_bits(next() & 1, 1);
                }
                w.put("10");
            }
        }
        w.put_bits(0x000001b7, 32);
        stream = w.bytes;
        stream.resize((stream.size() + 16 + 15) / 16 * 16, 0);
    }

    // Feeds in from data and takes the output into out until the command ends.
    void run(const u8* data, size_t size, u8* out, size_t out_size, size_t* at, size_t* out_at) {
        while (ipu.busy()) {
            const u32 left = u32((size - *at) / 16);
            const u32 took = left ? ipu.dma_in(data + *at, std::min(left, 8u)) : 0;
            *at += 16 * size_t(took);
            const u32 room = u32((out_size - *out_at) / 16);
            const u32 gave = room ? ipu.dma_out(out + *out_at, room) : 0;
            *out_at += 16 * size_t(gave);
            if (!took && !gave)
                break;
        }
    }

    // BDEC of every macroblock; with pack, the samples as bytes into raw8.
    bool decode(bool pack) {
        ipu.write32(cmd_reg, 0x00000000u);  // BCLR
        size_t at = 0;
        for (u32 m = 0; m < macroblocks; ++m) {
            ipu.write32(cmd_reg, 0x2c000000u | (m == 0 ? 0x04000000u : 0) | 8u << 16 | 2);
            size_t out_at = 0;
            run(stream.data(), stream.size(), raw16.data(), raw16.size(), &at, &out_at);
            if (out_at != raw16.size())
                return false;
            const s16* s = reinterpret_cast<const s16*>(raw16.data());
            u8* d = &raw8[384 * m];
            for (u32 i = 0; i < 384 && pack; ++i)
                d[i] = u8(std::clamp<int>(s[i], 0, 255));
        }
        return true;
    }

    bool frame() {
        if (!decode(false))
            return false;
        ipu.write32(cmd_reg, 0x00000000u);
        ipu.write32(cmd_reg, 0x70000000u | macroblocks);  // CSC, RGBA32
        size_t in_at = 0, out_at = 0;
        run(raw8.data(), raw8.size(), rgb.data(), rgb.size(), &in_at, &out_at);
        return out_at == rgb.size();
    }
};

void BM_ipu_intra_frames(benchmark::State& state) {
    ipu_bench b;
    if (!b.decode(true))
        state.SkipWithError("the stream did not decode whole");
    for (auto _ : state) {
        if (!b.frame()) {
            state.SkipWithError("a frame did not decode whole");
            break;
        }
        benchmark::DoNotOptimize(b.rgb[0]);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ipu_intra_frames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
