// The EE DMA controller: ten channels moving quadwords between EE memory
// (main RAM or the scratchpad) and the VIFs, the GIF, the IPU, the SIF
// and the scratchpad, in normal or chain mode, and the memory FIFO ring
// through which the scratchpad channel feeds VIF1 or the GIF.
//
// Windows (each 256 bytes, registers at 16-byte steps):
//   0x10008000 vif0   0x10009000 vif1   0x1000a000 gif
//   0x1000b000 from ipu   0x1000b400 to ipu
//   0x1000c000 sif0   0x1000c400 sif1   0x1000c800 sif2
//   0x1000d000 from spr   0x1000d400 to spr
//   channel registers: chcr madr qwc tadr asr0 asr1 - - sadr
//   0x1000e000 globals: ctrl stat pcr sqwc rbsr rbor stadr
//   0x1000f520 enabler, 0x1000f590 enablew (stored only)
// 32-bit accesses; 8-bit ones go through the aligned word; others are
// logged and ignored.
//
// A transfer runs at once, inside the register write that starts it or
// inside kick_channel, until it ends or its peer takes less than it is
// offered; the peer calls kick_channel when it can go on. Addresses that
// do not translate, or blocks that would run past their memory, set the
// bus-error bit and end the channel: nothing is read or written outside
// the region. The interrupt is the R5900's line 3; the completion bits
// selected in pcr drive its COP0 condition (bc0f/bc0t).
//
// Stall control and interleave mode are not modelled: interleave runs as
// a normal transfer.
//
// No events. State chunk 'DM2' version 1: the channels' nine words each,
// the seven globals, enabler, enablew, then the ten channel flags.
#pragma once

#include <array>

#include "src/hw_device.h"
#include "src/iop_dma_peers.h"
#include "src/ps2/ps2_port.h"
#include "src/state_fields.h"

class sif_device;

// A unit behind a channel. Each entry returns the quadwords it took or
// gave, 0 when it can do nothing now (it then kicks the channel later).
class ee_dma_peer {
public:
    // Memory to the unit.
    virtual u32 dma_write(const u8* data, u32 quadwords) = 0;
    // The unit to memory.
    virtual u32 dma_read(u8* data, u32 quadwords) {
        (void)data;
        return quadwords == 0 ? 0 : unhandled;
    }
    // What dma_read answers for a unit that has no way out.
    static constexpr u32 unhandled = ~0u;

protected:
    ~ee_dma_peer() = default;
};

class ee_dmac final : public hw_device, public ee_dma_link {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('D', 'M', '2', 1);
    static constexpr u32 channel_count = 10;
    enum : u32 { ch_vif0, ch_vif1, ch_gif, ch_from_ipu, ch_to_ipu, ch_sif0, ch_sif1, ch_sif2, ch_from_spr, ch_to_spr };
    enum : u32 { chcr, madr, qwc, tadr, asr0, asr1, reserved0, reserved1, sadr, channel_words };
    enum : u32 { ctrl, stat, pcr, sqwc, rbsr, rbor, stadr, global_words };
    // channel_flags bits.
    enum : u32 { chain_ended = 1, tag_irq = 2, block_in_ring = 4, drain_kick = 8 };
    static constexpr u32 global_base = 0x1000e000;
    static constexpr u32 enabler_address = 0x1000f520;
    static constexpr u32 enablew_address = 0x1000f590;
    static constexpr u32 interrupt_line = 3;

    ee_dmac();

    // The unit behind a channel (null: its transfers log and count as done).
    // The SIF channels reach the I/O processor's DMA controller themselves.
    void attach(u32 channel, ee_dma_peer* peer);
    void set_sif(sif_device* s) { sif = s; }

    void kick_channel(s32 channel) override;
    void run_channel(u32 channel);
    void write_channel_register(u32 channel, u32 address, u32 value);

    u8 read8(u32 address) override;
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write32(u32 address, u32 value) override;
    PS2_UNSUPPORTED_READ(u16, 16, log_dmac2, "ps2dmac")
    PS2_UNSUPPORTED_READ(u64, 64, log_dmac2, "ps2dmac")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_dmac2, "ps2dmac")
    PS2_UNSUPPORTED_WRITE(u64, 64, log_dmac2, "ps2dmac")

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    // Whether the interrupt is on for a stat value.
    static bool irq_pending(u32 stat_value) { return (stat_value & ((stat_value >> 16) | 0x9c00) & 0xe3ff) != 0; }
    static const char* channel_name(u32 channel);

    struct registers {
        std::array<std::array<u32, channel_words>, channel_count> ch{};
        std::array<u32, global_words> global{};
        u32 enabler = 0, enablew = 0;
        std::array<u32, channel_count> flags{};
    };
    static std::array<state_field, channel_count * channel_words + global_words + 2 + channel_count> fields(
        registers& r);

    registers regs;
    u32 mfifo_qwc = 0;  // quadwords held in the ring

private:
    enum class result { done, stalled, error };

    bool is_source(u32 n) const;
    bool ring_on() const { return (regs.global[ctrl] & 0xc) != 0; }
    bool is_drain(u32 n) const;
    // A host span of EE memory for a channel address; null when none.
    u8* span(u32 address, u32* available) const;
    void bus_error();
    u32 offer(u32 n, const u8* data, u32 quadwords);
    u32 request(u32 n, u8* data, u32 quadwords);
    result source_block(u32 n);
    result ring_block(u32 n);
    result dest_block(u32 n);
    result source_chain(u32 n);
    result dest_chain(u32 n);
    result endless_chain(u32 n);
    static constexpr u32 chain_tag_limit = 1u << 20;
    result mfifo_fill();
    void end_channel(u32 n);
    void update_condition();
    void update_interrupt();

    std::array<ee_dma_peer*, channel_count> peers{};
    sif_device* sif = nullptr;
    u32 running = 0;  // channels inside run_channel
    u32 rekick = 0;   // kicked while running: run again
};
