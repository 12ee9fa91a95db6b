// Image transfers through the GS core, per format: host-to-local as the
// GIF's IMAGE data arrives (a 256 x 256 rectangle in packets of 64 words)
// and local-to-host back out, in pixels a second.
#include <benchmark/benchmark.h>

#include <vector>

#include "src/ps2/ps2_gs.h"

namespace {

constexpr u32 side = 256;

u32 data_bytes(u32 psm) {
    switch (gs_access_of(psm)) {
    case gs_access::half:
        return side * side * 2;
    case gs_access::byte:
    case gs_access::high8:
        return side * side;
    case gs_access::nibble:
    case gs_access::high4l:
    case gs_access::high4h:
        return side * side / 2;
    default:
        return side * side * (psm == psmct24 ? 3 : 4);
    }
}

void start(gs_device& gs, u32 psm, u32 direction) {
    gs.write_register(gs_device::reg_bitbltbuf, u64(0x40) | 4u << 16 | u64(psm) << 24 | u64(0x40) << 32 |
                                                    u64(4) << 48 | u64(psm) << 56);
    gs.write_register(gs_device::reg_trxpos, 0);
    gs.write_register(gs_device::reg_trxreg, side | u64(side) << 32);
    gs.write_register(gs_device::reg_trxdir, direction);
}

// arg: PSM code
void host_to_local(benchmark::State& state) {
    const u32 psm = u32(state.range(0));
    gs_device gs;
    std::vector<u64> words(data_bytes(psm) / 8, 0x0123456789abcdefull);
    for (auto _ : state) {
        start(gs, psm, 0);
        for (size_t at = 0; at < words.size(); at += 64)
            gs.write_image(words.data() + at, std::min<size_t>(64, words.size() - at));
        benchmark::DoNotOptimize(gs.local_memory[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

void local_to_host(benchmark::State& state) {
    const u32 psm = u32(state.range(0));
    gs_device gs;
    std::vector<u8> out(data_bytes(psm));
    for (auto _ : state) {
        start(gs, psm, 1);
        gs.read_image(out.data(), out.size() / 16);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * side * side);
}

void formats(benchmark::internal::Benchmark* b) {
    for (u32 psm : {psmct32, psmct24, psmct16, psmt8, psmt4, psmt8h})
        b->Arg(psm);
}

BENCHMARK(host_to_local)->Apply(formats);
BENCHMARK(local_to_host)->Apply(formats);

}  // namespace

BENCHMARK_MAIN();
