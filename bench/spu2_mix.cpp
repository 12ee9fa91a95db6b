// One PS2 frame of SPU2 sound per iteration: 48 voices (24 a core) on
// looped samples, both cores' reverbs on, core 0 mixed into core 1.
// Reports the share of one host core the SPU2 takes at 60 frames a second.
#include <benchmark/benchmark.h>

#include <vector>

#include "src/dmac.h"
#include "src/intc.h"
#include "src/ps2/iop_spu2.h"
#include "src/rcnt.h"
#include "src/scheduler.h"

namespace {

sound_stream* make_null(u32, u32, u32, u32, u32) { return new null_sound_stream; }

void w16(spu2_device& s, u32 offset, u16 v) { s.write16(spu2_device::base + offset, v); }

// A looping sample of `blocks` blocks at a word address, through core 0's port.
void upload(spu2_device& s, u32 word, u32 blocks) {
    w16(s, 0x1a8, u16(word >> 16));
    w16(s, 0x1aa, u16(word));
    for (u32 b = 0; b < blocks; ++b) {
        u8 block[16];
        block[0] = u8(((b % 5) << 4) | (2 + b % 6));
        block[1] = b == 0 ? 6 : b == blocks - 1 ? 3 : 0;
        for (int i = 2; i < 16; ++i)
            block[i] = u8((b * 37 + i * 11) & 0xff);
        for (int i = 0; i < 16; i += 2)
            w16(s, 0x1ac, u16(block[i] | block[i + 1] << 8));
    }
}

void spu2_mix(benchmark::State& state) {
    sound_stream_maker = make_null;
    std::vector<u8> ram(0x200000);
    ps1_guest_memory mem{{ram.data(), 0x200000, true}, {}};
    ps1_intc intc;
    root_counters rc(true, intc);
    {
        spu2_device spu(intc, rc, nullptr, mem);
        for (u32 c = 0; c < 2; ++c) {
            u32 core = 0x400 * c;
            for (u32 v = 0; v < 24; ++v) {
                u32 word = 0x8000 + (c * 24 + v) * 0x400;
                upload(spu, word, 64);
                for (auto [o, value] : {std::pair{0u, 0x1000u}, {2, 0x1000}, {4, 0x0800 + v * 0x90}, {6, 0x0a0f}, {8, 0x1fc0}})
                    w16(spu, core + 16 * v + o, u16(value));
                w16(spu, core + 0x1c0 + 12 * v, u16(word >> 16));
                w16(spu, core + 0x1c2 + 12 * v, u16(word));
            }
            for (u32 mask = 0x188; mask < 0x198; mask += 4) {
                w16(spu, core + mask, 0xffff);
                w16(spu, core + mask + 2, 0x00ff);
            }
            w16(spu, core + 0x198, c ? 0x0f0f : 0x0f00);
            w16(spu, 0x764 + 0x28 * c, 0x3000);  // evol
            w16(spu, 0x766 + 0x28 * c, 0x3000);
            w16(spu, core + 0x1a2, 0x00ff);
            w16(spu, core + 0x1a0, 0xffff);
        }
        w16(spu, 0x790, 0x7fff);
        w16(spu, 0x792, 0x7fff);
        u64 frames = 0;
        for (auto _ : state) {
            ps1_time += u64(rc.cycles_per_frame());
            spu.output_sound_frame();
            ++frames;
        }
        state.counters["voices_on"] = double(__builtin_popcount(spu.cores[0].on_mask) + __builtin_popcount(spu.cores[1].on_mask));
        // Seconds per frame x 60 frames = the share of a core at 60 fps.
        state.counters["core_share_at_60fps"] =
            benchmark::Counter(double(frames) / 60.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    ps1_queue.clear();
    ps1_time = 0;
    sound_stream_maker = nullptr;
}

}  // namespace

BENCHMARK(spu2_mix)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
