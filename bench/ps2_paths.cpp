// The PS2 data paths: quadwords per second taken by VIF1 as UNPACK V4-32
// into VU1 data memory, and by the GIF as PACKED (A+D) and IMAGE data for
// a GS that only counts what it is handed. Each pass hands the unit one
// DMA block of 4096 quadwords, as the DMA controller does.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "mips/src/vu.h"
#include "src/ps2/ps2_gif.h"
#include "src/ps2/ps2_machine.h"
#include "src/ps2/ps2_vif.h"

namespace {

constexpr u32 block = 4096;

struct counting_gs final : gif_gs_port {
    u64 writes = 0, words = 0;
    void write_register(u32, u64 value) override { writes += value != ~0ull; }
    void write_image(const u64*, size_t count, const u8*) override { words += count; }
    size_t read_image(u8*, size_t count) override { return count; }
};

struct units {
    std::vector<u8> memory0 = std::vector<u8>(0x2000), memory1 = std::vector<u8>(0x8000);
    vu_pair vus = make_vu_pair(memory0.data(), memory1.data());
    vu_cpu* vu0 = vus.vu0.get();
    vu_cpu* vu1 = vus.vu1.get();
    counting_gs gs;
    gif_unit gif{&gs, nullptr};
    std::unique_ptr<vif_device> vif1;

    units() {
        vif1 = std::make_unique<vif_device>(1, vu1, &gif, &gs, nullptr);
    }
};

void set_items(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * block);
    state.counters["qw/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * block,
                                                benchmark::Counter::kIsRate);
}

// STCYCL 1,1, then UNPACK V4-32 of 255 vectors into VU1 memory, repeated.
void vif1_unpack_v4_32(benchmark::State& state) {
    units u;
    std::vector<u32> words;
    while (words.size() / 4 < block) {
        words.push_back(0x01000101);
        words.push_back(0x00000000);
        words.push_back(0x00000000);
        words.push_back(0x6cff0000);  // 255 vectors at 0
        for (u32 i = 0; i < 4 * 255; ++i)
            words.push_back(i);
    }
    words.resize(4 * block);
    // The block ends inside an UNPACK; the next pass goes on from there.
    for (auto _ : state)
        benchmark::DoNotOptimize(u.vif1->dma_write(reinterpret_cast<const u8*>(words.data()), block));
    set_items(state);
}
BENCHMARK(vif1_unpack_v4_32);

// One PACKED tag of 4095 A+D entries per block.
void gif_packed(benchmark::State& state) {
    units u;
    std::vector<u32> q(4 * block);
    q[0] = (block - 1) | 0x8000;
    q[1] = 1u << 28;
    q[2] = 0xe;
    for (u32 i = 1; i < block; ++i) {
        q[4 * i] = i;
        q[4 * i + 2] = 0x60;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(u.gif.transfer(reinterpret_cast<const u8*>(q.data()), block, 3));
    set_items(state);
}
BENCHMARK(gif_packed);

// One IMAGE tag of 4095 quadwords per block.
void gif_image(benchmark::State& state) {
    units u;
    std::vector<u32> q(4 * block, 0x12345678);
    q[0] = (block - 1) | 0x8000;
    q[1] = 2u << 26;
    q[2] = q[3] = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(u.gif.transfer(reinterpret_cast<const u8*>(q.data()), block, 3));
    set_items(state);
}
BENCHMARK(gif_image);

}  // namespace

BENCHMARK_MAIN();
