// The SIF's registers: the mailboxes and flag words through which the EE
// and the I/O processor signal each other, and the busy bits of the SIF
// DMA channels.
//
// Mapped in both processors' maps, at EE 0x1000f200-0x1000f2ff and at
// 0x1d000000-0x1d0000ff; register = (low byte of the address) / 16:
//   0x00 MSCOM   EE writes it, the I/O processor's writes are ignored
//   0x10 SMCOM   the I/O processor writes it, the EE's are ignored
//   0x20 MSFLAG  EE writes set bits, I/O processor writes clear them
//   0x30 SMFLAG  I/O processor writes set bits, EE writes clear them
//   0x40 CTRL    EE: bit 8 as written; I/O processor: the handshake below;
//                reads OR in 0xf00002
//   others       stored as written (words 5-15)
// The side of a write is told by its address as the port receives it: the
// I/O processor's map masks addresses to 27 bits, so its window arrives as
// 0x05000000-0x050000ff; every other address is the EE's. Only 32-bit
// accesses are answered; other widths are logged and ignored.
//
// The DMA controllers call set_dma_busy (EE channels 5-7 starting) and
// clear_dma_busy (the end of a SIF chain) with the EE channel number.
// No events. State chunk 'SIF' version 1: the 16 words, then two u64
// kept for the format's sake.
#pragma once

#include <array>

#include "src/iop_dma_peers.h"
#include "src/hw_device.h"
#include "src/ps2/ps2_port.h"
#include "src/state_fields.h"

class sif_device : public hw_device, public sif_busy_flags {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('S', 'I', 'F', 1);
    static constexpr u32 ee_base = 0x1000f200;
    static constexpr u32 shared_base = 0x1d000000;
    static constexpr u32 iop_window = 0x05000000;  // 0x1d000000 after the I/O processor's mask
    enum : u32 { mscom = 0, smcom = 1, msflag = 2, smflag = 3, ctrl = 4, word_count = 16 };
    static constexpr u32 ctrl_reset = 0xf0000002;

    sif_device();

    void set_dma_busy(u32 ee_channel);
    void clear_dma_busy(u32 ee_channel) override;

    u32 read32(u32 address) override;
    void write32(u32 address, u32 value) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_sif, "ps2sif")
    PS2_UNSUPPORTED_READ(u16, 16, log_sif, "ps2sif")
    PS2_UNSUPPORTED_READ(u64, 64, log_sif, "ps2sif")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_sif, "ps2sif")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_sif, "ps2sif")
    PS2_UNSUPPORTED_WRITE(u64, 64, log_sif, "ps2sif")

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    struct registers {
        std::array<u32, word_count> words{};
        u64 spare[2] = {0, 0};
    };
    static std::array<state_field, word_count + 2> fields(registers& r);

    registers regs;
};
