// The PS1 DMA controller (channels 0-6) and, in PS2 mode, the I/O
// processor's (channels 7-12 with a second DPCR/DICR pair).
//
// Setting CHCR's start bit hands the channel's registers to the device
// behind it, which moves the data at once; a completion event some cycles
// later clears the start bit and raises the DMA interrupt. The controller
// itself carries out only the ordering-table clear (6) and the SIF chains
// between the two processors (9, 10).
#pragma once

#include <array>

#include "src/guest_memory.h"
#include "src/hw_device.h"
#include "src/iop_dma_peers.h"
#include "src/scheduler.h"
#include "src/state_fields.h"

class ps1_intc;
struct event_record;

struct dma_channel {
    u32 madr = 0;  // memory address
    u32 bcr = 0;   // block control
    u32 chcr = 0;  // channel control; bit 24 starts / busy
    u32 tadr = 0;  // tag address
};

struct dma_status {
    bool done = true;  // false: waits for data until resume_channel
    u32 result = 0;    // the device's own measure (the GPU's sets the delay)
    u32 delay = 0;     // completion delay in cycles; 0 = the channel's own
};

// What the device behind a channel implements: carry out the transfer from
// the channel's registers (updating them where it consumes them), through
// the guest-memory helper, invalidating recompiled code it overwrites.
class dma_device {
public:
    virtual dma_status dma_transfer(u32 channel, dma_channel& regs) = 0;
    virtual void dma_done(u32 channel) { (void)channel; }

protected:
    ~dma_device() = default;
};

class ps1dmac : public hw_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('D', 'M', 'A', 2);
    static constexpr u32 busy = 0x01000000;
    static constexpr int channel_count = 16;  // 13-15 are never addressed
    enum : u32 { ch_mdec_in, ch_mdec_out, ch_gpu, ch_cd, ch_spu, ch_pio, ch_otc,
                 ch_spu2, ch_dev9, ch_sif0, ch_sif1, ch_sio2_in, ch_sio2_out };

    ps1dmac(ps1_intc& intc, const ps1_guest_memory& memory);

    // The device behind a channel; null (the default) logs and completes.
    void attach(u32 channel, dma_device* device);
    // PS2 mode: from now on channel 3 goes to the CDVD, 4 and 7 to the
    // SPU2's cores 0 and 1, 11 and 12 to the SIO2, and the SIF chains (9,
    // 10) to the EE's DMA controller and the SIF's busy bits, whatever
    // attach() set for them; a null peer's transfers are logged and end.
    // May be called again as peers are built.
    void attach_ps2_peers(const iop_dma_peers& p) {
        peers = p;
        ps2_mode = true;
    }
    static const char* channel_name(u32 channel);

    // Starts the channel again if it is still busy (data became ready).
    void resume_channel(u32 channel);
    // SIF data moved by the main processor's DMA controller, in quadwords.
    u32 read_sif0_data(u32* destination, u32 quadwords);
    u32 write_sif1_data(const u32* source, u32 quadwords);

    u8 read8(u32 address) override;
    u16 read16(u32 address) override;
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write16(u32 address, u16 value) override;
    void write32(u32 address, u32 value) override;

    void on_event(event_record& e) override;
    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    const dma_channel& channel(u32 n) const { return regs.ch[n]; }
    u32 dicr() const { return regs.dicr; }
    u32 dicr2() const { return regs.dicr2; }

    // Everything the chunk holds at fixed places.
    struct registers {
        u32 dpcr = 0, dicr = 0, dpcr2 = 0, dicr2 = 0;
        std::array<dma_channel, channel_count> ch{};
        // SIF0 (I/O processor to main): space left in the main side's
        // buffer during a call, words left of the block, its tag, its
        // address; SIF1 likewise with the words available.
        u32 sif0_space = 0, sif0_left = 0, sif0_tag = 0, sif0_addr = 0;
        u32 sif1_avail = 0, sif1_left = 0, sif1_tag = 0, sif1_addr = 0;
    };
    static std::array<state_field, 4 + 4 * channel_count + 8> register_fields(registers& r);
    static std::array<state_field, channel_count + 6> later_fields(std::array<u32, channel_count>& generations,
                                                                   bus_hold& bus);

private:
    static constexpr u32 madr_mask = 0x00ffffff;
    static constexpr u32 dicr_writable = 0x00ff803f;
    static constexpr u32 otc_kept = 0x51000000, otc_backward = 0x00000002;

public:
    // DPCR with every main channel enabled (as start-up code sets it).
    static constexpr u32 dpcr_all_enabled = 0x08888888;
    static constexpr u32 dpcr_address = 0x1f8010f0;

private:
    // DPCR's enable bit of channel n; the I/O processor's channels are not
    // gated.
    static constexpr u32 dpcr_enable(u32 n) { return 8u << (4 * n); }
    bool enabled(u32 n) const { return n >= 7 || (regs.dpcr & dpcr_enable(n)); }
    void update_master(u32& d);
    struct list_end {
        u32 madr = 0;
        bool bus_error = false;
        bool loops = false;  // the list comes back on itself: it never ends
        u32 nodes = 0, words = 0;            // walked to the end
        u32 loop_nodes = 0, loop_words = 0;  // once round the loop
    };
    static constexpr u32 chopping = 0x100;
    u32 take_bus(u32 n, const dma_channel& c, const list_end& end, u32 delay);
    void share_bus(u32 n, u64 hold, u64 rounds, u64 cpu);
    // How often a list that never ends is walked again (cycles).
    static constexpr u32 loop_slice = 20000;
    event_record* post_event(u32 n, u8 code, u64 delay, bool bus_error = false);
    // Counts the starts of each channel; a list walk pending from an
    // earlier start (the channel was started again) is dropped.
    std::array<u32, channel_count> loop_generation{};
    list_end linked_end(const dma_channel& c) const;
    void leave_registers(dma_channel& c, const list_end& end);
    void start(u32 n);
    bool start_ps2_peer(u32 n);
    bool cdvd_transfer(dma_channel& c);
    void complete(u32 n);
    // The words written (the time the clear takes, in cycles).
    u32 clear_ot(const dma_channel& c);
    void post_completion(u32 n, u32 delay, bool bus_error = false) { (void)post_event(n, 0, delay, bus_error); }
    void run_sif0(u32*& dst);
    void run_sif1(const u32*& src);
    u32& dicr_of(u32 n) { return n < 7 ? regs.dicr : regs.dicr2; }

    ps1_intc& intc;
    ps1_guest_memory memory;
    std::array<dma_device*, channel_count> devices{};
    iop_dma_peers peers;
    bool ps2_mode = false;

    registers regs;
    u32 sif0_pos = 0;  // words of the current SIF0 block already sent
    u32 sif1_pos = 0;  // words of the current SIF1 block already received
    u32 sif_transfers = 0;
};
