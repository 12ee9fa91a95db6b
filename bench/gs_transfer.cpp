// Image transfers through the GS core, per format: host-to-local as the
// GIF's IMAGE data arrives (a 256 x 256 rectangle in packets of 64 words),
// the same from watched main RAM (the core writing local memory, or a back
// end taking the uploads over with every block then filled), and
// local-to-host back out, in pixels a second.
#include <benchmark/benchmark.h>

#include <vector>

#include "mips/src/range_watch.h"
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

// A write watch over the data, as the processor's recompiler keeps it.
struct ram_watch : range_watch {
    explicit ram_watch(u32 bytes) { set_up_pages(bytes / 4096 + 1, 12); }
};

// A back end that draws nothing and takes tracked uploads over.
struct taking_back_end final : gs_renderer {
    void sync_block(u32) override {}
    void block_written(u32) override {}
    void upload(u32, u32, u32, const transfer_cursor&, u32, const upload_record*, bool) override {}
    void draw_triangle(const gs_vertex&, const gs_vertex&, const gs_vertex&) override {}
    void draw_line(const gs_vertex&, const gs_vertex&) override {}
    void draw_sprite(const gs_vertex&, const gs_vertex&) override {}
    void display() override {}
    bool takes_tracked_uploads() const override { return true; }
};

// args: PSM code, 1 when a back end takes the uploads over. The same RAM
// each time: after the first pass the records are found again.
void host_to_local_tracked(benchmark::State& state) {
    const u32 psm = u32(state.range(0));
    std::vector<u64> words(data_bytes(psm) / 8, 0x0123456789abcdefull);
    ram_watch watch(u32(words.size() * 8));
    taking_back_end back_end;
    gs_device gs;
    if (state.range(1))
        gs.renderer = &back_end;
    const u8* ram = reinterpret_cast<const u8*>(words.data());
    gs.attach_main_ram(ram, u32(words.size() * 8), &watch);
    for (auto _ : state) {
        start(gs, psm, 0);
        for (size_t at = 0; at < words.size(); at += 64)
            gs.write_image(words.data() + at, std::min<size_t>(64, words.size() - at), ram + 8 * at);
        gs.make_memory_current();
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
BENCHMARK(host_to_local_tracked)->ArgsProduct({{psmct32, psmct16, psmt8, psmt4}, {0, 1}});
BENCHMARK(local_to_host)->Apply(formats);

}  // namespace

BENCHMARK_MAIN();
