// The PS2 sound processor on the I/O processor's bus: registers at
// 0x1f900000-0x1f9007ff, two cores of 24 voices each over 2 MB of sound RAM
// at 48000 Hz, built on the sound core the PS1 SPU uses. Each core has its
// block and auto-DMA channel (4 and 7), its reverb and its sound-RAM address
// interrupt (I/O processor line 9); core 0's output runs into core 1, whose
// output is the machine's sound. Sound is rendered lazily, up to the
// current time, whenever a register changes or a frame ends.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "src/guest_memory.h"
#include "src/hw_device.h"
#include "src/iop_dma_peers.h"
#include "src/spu_core.h"
#include "src/spu_reverb.h"

class ps1_intc;
class ps1dmac;
class root_counters;

class spu2_device : public hw_device, public sound_core, public spu2_dma_port {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('S', 'P', '2', 1);
    static constexpr u32 base = 0x1f900000;
    static constexpr u32 ram_size = 0x200000;
    static constexpr u32 rate = 48000;
    static constexpr u32 register_count = 1024;  // u16 registers of the window
    static constexpr u32 mix_bytes = 0x10000;    // each mixing buffer
    static constexpr u32 capture_samples = 512;
    // The state's register block: the register file, both cores' voice
    // blocks, the transfer pointers and the capture position.
    static constexpr u32 register_block_size = 2 * register_count + 2 * voice_block::image_size + 3 * 4;

    // Register offsets within a core (core 1 at +0x400).
    enum : u32 {
        r_fm = 0x180, r_noise = 0x184, r_dry_left = 0x188, r_wet_left = 0x18c,
        r_dry_right = 0x190, r_wet_right = 0x194, r_mmix = 0x198, r_attr = 0x19a,
        r_irq_hi = 0x19c, r_irq_lo = 0x19e, r_keyon = 0x1a0, r_keyon_hi = 0x1a2,
        r_keyoff = 0x1a4, r_keyoff_hi = 0x1a6, r_trans_hi = 0x1a8, r_trans_lo = 0x1aa,
        r_data = 0x1ac, r_dma_ctrl = 0x1ae, r_adma = 0x1b0, r_voice_addr = 0x1c0,
        r_reverb_start = 0x2e0, r_reverb_end = 0x33c, r_endx = 0x340, r_status = 0x344,
    };
    // The output volumes of core c at 0x760 + 0x28 c, in this order.
    enum volume : u32 { mvol_l, mvol_r, evol_l, evol_r, avol_l, avol_r, bvol_l, bvol_r, mvolx_l, mvolx_r, reverbx };

    spu2_device(ps1_intc& intc, root_counters& counters, ps1dmac* dmac, const ps1_guest_memory& memory);
    ~spu2_device() override;

    // Registers: 16 bits at even addresses, 32 bits at multiples of 4.
    u8 read8(u32 address) override;
    u16 read16(u32 address) override;
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write16(u32 address, u16 value) override;
    void write32(u32 address, u32 value) override;

    // Channel 4 (core 0) and 7 (core 1).
    bool start_dma(s32 core, u32* madr, u32* bcr, u32* chcr) override;

    // Once per frame, after the processors ran.
    void output_sound_frame();
    // Renders every sample due by the current time.
    void catch_up();

    void open_output() override;
    void close_output() override;
    void raise_irq(voice_block& block) override;
    void toggle_status_display() override { overlay_on = !overlay_on; }

    void on_event(event_record& e) override;
    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    void forget_events() override { irq_event = {}; }

    static const char* register_name(u32 address);
    u16 reg(u32 core, u32 offset) const { return *slots[((offset + core * 0x400) >> 1) & 0x3ff]; }
    u16 core_volume(u32 core, volume v) const { return plain[(0x760 + 0x28 * core) / 2 + v]; }

    // The status overlay (the SoundStatus hotkey toggles it).
    void draw_status();
    u8 overlay_on = 0;

    std::array<voice_block, 2> cores;
    std::array<u32, 2> transfer{};  // the data port's word address
    u32 capture_pos = 0;
    // Core 0 dry and wet, the output ring (core 1's dry), core 1 wet, and
    // the modulation and noise buffers both cores share.
    std::vector<s16> dry0, wet0, out, wet1, modulation, noise;
    u32 out_read = 0, out_write = 0, out_fill = 0;  // bytes
    u32 rendered = 0, asked = 0;
    double frame_samples = 800, samples_per_cycle = 0;
    u64 frame_start = 0;
    std::array<u32, 4> fill_history{};
    u32 fill_sum = 0, fill_frames = 0, queue_length = 0;
    std::array<std::unique_ptr<reverb_unit>, 2> reverbs;
    std::array<std::unique_ptr<std::array<float, 13>>, 2> reverb_work;
    std::array<event_record*, 2> irq_event{};
    u64 profile_ticks = 0;

private:
    void store(u32 index, u16 value);
    void write_effect(u32 address, u16 value);
    void update_rates();
    void check_irq(u32 core);
    void render_to(u32 target);
    void mix_step(u32 n);
    void core_input(u32 core, s16* dry, s16* wet, u32 n);
    void capture(u32 byte, const s16* stereo, u32 side, u32 n);
    void fill_region(u8* region, u32 bytes);
    void empty_output() { out_read = out_write = out_fill = 0; }
    float* reverb_params(u32 core);
    void store_block(u8* image) const;

    // Every register address names the u16 it reads and writes; those that
    // live in a 32-bit field of a voice block name a half of it.
    struct slot {
        u16* half = nullptr;
        u32* word = nullptr;
        bool high = false;
        u16 operator*() const { return half ? *half : u16(high ? *word >> 16 : *word); }
    };
    std::array<slot, register_count> slots{};
    std::array<u16, register_count> plain{};

    ps1_intc& intc;
    root_counters& counters;
    ps1dmac* dmac;
    ps1_guest_memory memory;
};

// The machine's SPU2 (PS2 mode only).
extern spu2_device* iop_spu2;
