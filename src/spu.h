// The PS1 sound processor: registers at 0x1f801c00-0x1f801dff, 512 KB of
// sound RAM, DMA channel 4, interrupt 9, the XA-ADPCM and CD-audio inputs
// from the CD-ROM controller, and one frame of stereo output per video
// frame. Sound is rendered lazily: every 16-bit register write first
// renders up to the current time with the old values.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <vector>

#include "src/dmac.h"
#include "src/guest_memory.h"
#include "src/hw_device.h"
#include "src/spu_core.h"
#include "src/spu_reverb.h"

class ps1_intc;
class root_counters;

// A ring of whole units (decoded XA sectors or CD-audio sectors) read
// byte by byte; each unit remembers its sector number.
struct sector_queue {
    sector_queue(u32 unit, u32 count);

    u32 room() const { return capacity - used; }
    // The next unit to fill (always whole), or null when full.
    u8* take_unit(u32 sector);
    s16 sample_at(u32 offset) const;  // bytes past the read position
    void consume(u32 bytes);
    void drop_passed();
    // Drops the units of sectors numbered lba or later, newest first.
    void rewind(u32 lba);
    void clear();

    std::vector<u8> buffer;
    u32 write = 0, read = 0, used = 0;
    u32 unit, count, capacity;
    struct node {
        u32 sector, offset;
    };
    std::deque<node> nodes;
};

class spu_device : public hw_device, public sound_core, public dma_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('S', 'P', 'U', 6);
    static constexpr u32 base = 0x1f801c00;
    static constexpr u32 ram_size = 0x80000;
    static constexpr u32 image_size = 2952;
    static constexpr u32 mix_bytes = 0x10000;  // each mix buffer: 16384 stereo samples
    static constexpr u32 xa_unit = 8064, cdda_unit = 2352;

    spu_device(ps1_intc& intc, root_counters& counters, const ps1_guest_memory& memory);
    ~spu_device() override;

    // Registers: 16-bit at even, 32-bit at multiples of 4, 8-bit anywhere.
    u8 read8(u32 address) override;
    u16 read16(u32 address) override;
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write16(u32 address, u16 value) override;
    void write32(u32 address, u32 value) override;

    // CD inputs. `data` starts at the 8-byte subheader (2312 bytes used).
    bool play_xa(u32 sector, const u8* data, u32 size);
    bool queue_cdda_sector(u32 sector, const u8* bytes, u32 size);
    void rewind_xa(u32 lba);
    void rewind_cdda(u32 lba);
    // One sector's 18 sound groups into 4032 mono samples or 2016 pairs;
    // hist = left s1, s2, right s1, s2. Answers the values written.
    static u32 decode_xa_sector(const u8* groups, bool stereo, s16 hist[4], s16* out);

    // The XA volume hotkeys: both sides by 256 a step within 0..0x8000.
    void change_xa_volume(int direction);

    // DMA channel 4.
    void dma(u32 address, u32 block_control, u32 channel_control);
    dma_status dma_transfer(u32 channel, dma_channel& regs) override;

    // Once per emulated frame.
    void output_sound_frame();
    void catch_up();
    void render_to(u32 t);
    void select_reverb_preset();

    void open_output() override;
    void close_output() override;
    void raise_irq(voice_block& block) override;
    void restart_output() override;

    void on_event(event_record& e) override;
    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    void forget_events() override { irq_event = nullptr; }

    static const char* register_name(u32 address);

    // The status display (toggled by the SoundStatus hotkey): the reverb
    // and the queues, then one line per voice. While it shows, O and P
    // choose the voice, U mutes it in the output, K saves the sound RAM
    // to "sound.ram" and L loads it back.
    void draw_status();
    // The whole sound RAM to a file (through a temporary file) and back;
    // a file of any other size than the RAM's is refused.
    bool save_sound_ram(const char* path) const;
    bool load_sound_ram(const char* path);
    u32 display_mute = 0;
    u32 selected_voice = 0;

    // Registers beyond the voice block (u16 each), by offset from 0x1d80.
    struct upper_regs {
        u16 mvoll = 0, mvolr = 0, rvoll = 0, rvolr = 0;
        u16 unknown = 0, reverbaddr = 0, transaddr = 0, data = 0;
        u16 statusl = 0x0480, statush = 0;
        u16 cdvoll = 0, cdvolr = 0, exvoll = 0, exvolr = 0;
        std::array<u16, 4> extra{};
        std::array<u16, 32> reverb{};
    };

    voice_block block;
    upper_regs regs;
    u32 taddr = 0;
    // SPUSTAT's interrupt flag, kept in the saved status word; the system
    // time until which a DMA transfer keeps sound RAM busy (not saved).
    static constexpr u16 status_irq = 0x40;
    u64 transfer_until = 0;
    u16 status_word() const;
    s16 xa_history[4] = {};
    sector_queue xa_queue{xa_unit, 16};
    sector_queue cdda_queue{cdda_unit, 16};
    u8 xa_started = 0, cdda_started = 0;
    u32 xa_step = 0, xa_frac = 0, xa_channels = 1, xa_frame_samples = 0;
    u32 cdda_step = 4096, cdda_frac = 0;
    u32 xa_volume_left = 0x8000, xa_volume_right = 0x8000;
    u32 capture_pos = 0;
    float frame_samples = 735;
    double samples_per_cycle = 0;
    u32 rendered = 0, requested = 0;
    u64 frame_start = 0;
    std::vector<s16> dry, rev, modulation, noise;  // circular, mix_bytes each
    u32 mix_read = 0, mix_write = 0, mix_used = 0;
    std::array<u32, 4> used_history{};
    u32 used_frames = 0;
    std::unique_ptr<reverb_unit> reverb;
    const reverb_preset* preset = nullptr;
    // The presets' parameters, ours to change (the reverb dialog edits the
    // ones of the preset selected last); the table itself stays read-only.
    std::array<std::array<float, 13>, reverb_presets.size()> preset_params{};
    s32 last_preset = -1;  // none selected yet
    float* active_params;
    // The parameters of the preset selected last, or null before any.
    float* editable_reverb_params() {
        return last_preset >= 0 ? preset_params[size_t(last_preset)].data() : nullptr;
    }
    // Called as an SPU goes away (the reverb dialog closes then).
    static inline void (*destroyed)(spu_device* spu) = nullptr;
    event_record* irq_event = nullptr;
    u8 overlay_on = 0, mix_rbuf = 0;
    u64 profile_ticks = 0;

private:
    u16 load16(u32 offset) const;
    void store16(u32 offset, u16 value);
    void after_plain_write(u32 offset);
    void update_rates();
    void reschedule_irq();
    void capture(s16 left, s16 right);
    u32 mix_cdda(s16* out, u32 n);
    u32 mix_xa(s16* out, u32 n);
    void fill_piece(u8* piece, u32 bytes);
    void empty_mix();
    void store_image(u8* image) const;

    ps1_intc& intc;
    root_counters& counters;
    ps1_guest_memory memory;
};

// The machine's SPU (PS1 mode only), for the CD-ROM controller, the DMA
// controller and the frame driver.
extern spu_device* ps1_spu;
