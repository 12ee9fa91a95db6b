// 24 voices playing looped samples with reverb on ("Room"), one video
// frame of output per iteration; reports the samples mixed per second and
// how many times faster than 44,100 Hz real time that is.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "src/intc.h"
#include "src/rcnt.h"
#include "src/scheduler.h"
#include "src/spu.h"

namespace {

sound_stream* make_null(u32, u32, u32, u32, u32) { return new null_sound_stream; }

void w16(spu_device& s, u32 offset, u16 v) { s.write16(spu_device::base + offset, v); }

// Sets the transfer address in units of 8 bytes, then sends each 16-byte block as eight
// little-endian halfwords. Byte 0 packs two small numbers: block 7 gets 7 % 5 = 2 above 2 + 7 % 6
// = 3, so 0x23.
void upload(spu_device& s, u32 address, u32 blocks) {
    w16(s, 0x1a6, u16(address / 8));
    for (u32 b = 0; b < blocks; ++b) {
        // Block 0 gets 4, the last gets 3 and the rest 0, before block 1 is forced to 6. A sample
        // therefore needs at least three blocks: with two, the 6 would replace the closing 3 and
        // the sample would have no end.
        u8 flags = b == 0 ? 4 : b == blocks - 1 ? 3 : 0;
        if (b == 1)
            flags = 6;
        u8 block[16];
        block[0] = u8(((b % 5) << 4) | (2 + b % 6));
        block[1] = flags;
        for (int i = 2; i < 16; ++i)
            block[i] = u8((b * 37 + i * 11) & 0xff);
        for (int i = 0; i < 16; i += 2)
            w16(s, 0x1a8, u16(block[i] | block[i + 1] << 8));
    }
}

void spu_mix(benchmark::State& state) {
    sound_stream_maker = make_null;
    std::vector<u8> ram(0x200000);
    ps1_guest_memory mem{{ram.data(), 0x200000, true}, {}};
    ps1_intc intc;
    root_counters rc(false, intc);
    {
        spu_device spu(intc, rc, mem);
        const reverb_preset& room = reverb_presets[1];
        for (int i = 0; i < 32; ++i)
            w16(spu, 0x1c0 + 2 * i, room.regs[i]);
        w16(spu, 0x184, 0x3000);
        w16(spu, 0x186, 0x3000);
        for (int v = 0; v < 24; ++v) {
            // Samples start 0x800 bytes apart and take 64 * 16 = 0x400 bytes, so no two voices
            // share data.
            u32 addr = 0x1000 + u32(v) * 0x800;
            upload(spu, addr, 64);
            w16(spu, 16 * v + 0, 0x1000);
            w16(spu, 16 * v + 2, 0x1000);
            // Pitches run from 0x0800 for voice 0 to 0x14f0 for voice 23, so the voices step
            // through their samples at different rates.
            w16(spu, 16 * v + 4, u16(0x0800 + v * 0x90));
            w16(spu, 16 * v + 6, u16(addr / 8));
            w16(spu, 16 * v + 8, 0x0a0f);
            w16(spu, 16 * v + 10, 0x1fc0);
        }
        w16(spu, 0x198, 0xffff);
        w16(spu, 0x19a, 0x00ff);
        // Key-on comes after every voice's volume, pitch, address and envelope are set. The 24
        // bits are split 16 and 8 over two registers.
        w16(spu, 0x188, 0xffff);
        w16(spu, 0x18a, 0x00ff);
        u64 samples = 0;
        for (auto _ : state) {
            ps1_time += u64(rc.cycles_per_frame());
            spu.output_sound_frame();
            // One frame at 60 a second is 44100 / 60 = 735 samples.
            samples += 735;
        }
        state.counters["voices_on"] = double(__builtin_popcount(spu.block.on_mask));
        state.counters["samples_per_s"] = benchmark::Counter(double(samples), benchmark::Counter::kIsRate);
        state.counters["x_realtime"] =
            benchmark::Counter(double(samples) / 44100.0, benchmark::Counter::kIsRate);
    }
    // The scheduler's queue and clock are globals and the library may call this function several
    // times, so they are reset once the SPU is destroyed.
    ps1_queue.clear();
    ps1_time = 0;
    sound_stream_maker = nullptr;
}

}  // namespace

BENCHMARK(spu_mix)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
