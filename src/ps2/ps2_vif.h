// A VIF, the interface in front of a vector unit: unit 0 before VU0, unit
// 1 before VU1. It decodes the word stream its DMA channel (0 or 1) or FIFO
// window feeds it: UNPACK into the unit's data memory with row, column,
// mask and cycle rules, MPG into micro memory, micro-program starts, and
// (unit 1) DIRECT data to the GIF as path 2. It is the unit's vu_port:
// XGKICK goes to the GIF's path 1 and a program's end lets the channel go
// on.
//
// Registers at 0x10003800 (unit 0) or 0x10003c00 (unit 1), index
// (address >> 4) & 0x1f: stat fbrst err mark cycle mode num mask code
// itops base ofst tops itop top - r0-r3 c0-c3; writes only store. 32-bit
// accesses only.
//
// Input the decoder cannot take yet (a wait for the running unit, DIRECT
// refused by the GIF) stays in a small FIFO of 32 or 64 words; the rest is
// refused and the channel stalls until the unit ends or the GIF restarts
// path 2.
//
// State chunks 'VF0' + unit version 1 (the decoder, the 24 registers, the
// FIFO) and 'VU0' + unit version 1 (the unit's register block, then its
// micro and data memory).
#pragma once

#include <array>

#include "mips/src/vu.h"
#include "src/hw_device.h"
#include "src/ps2/ps2_dmac.h"
#include "src/ps2/ps2_port.h"
#include "src/state_fields.h"

class gif_unit;
class gif_gs_port;

class vif_device final : public hw_device, public vu_port, public ee_dma_peer {
public:
    enum : u32 { r_stat, r_fbrst, r_err, r_mark, r_cycle, r_mode, r_num, r_mask, r_code, r_itops, r_base, r_ofst,
                 r_tops, r_itop, r_top, r_reserved, r_r0, r_c0 = 20, register_count = 24 };
    enum : u32 { s_command, s_stmask, s_strow, s_stcol, s_mpg, s_direct, s_unpack };
    static constexpr u32 max_fifo_words = 64;

    // The unit's VU (its memory block: micro memory, then data memory of
    // the same size), the GIF and the GS (unit 1) and the DMA controller.
    vif_device(u32 unit, vu_cpu* vu, gif_unit* gif, gif_gs_port* gs, ee_dmac* dmac);

    u32 dma_write(const u8* data, u32 quadwords) override;
    u32 dma_read(u8* data, u32 quadwords) override;

    void xgkick(const u8* packet, const u8* data_end, const u8* data_start) override;
    u16 top() override { return static_cast<u16>(regs[r_top]); }
    u16 itop() override { return static_cast<u16>(regs[r_itop]); }
    void debug_stop() override;
    void program_end() override;

    u32 read32(u32 address) override;
    void write32(u32 address, u32 value) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_vif, "ps2vif")
    PS2_UNSUPPORTED_READ(u16, 16, log_vif, "ps2vif")
    PS2_UNSUPPORTED_READ(u64, 64, log_vif, "ps2vif")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_vif, "ps2vif")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_vif, "ps2vif")
    PS2_UNSUPPORTED_WRITE(u64, 64, log_vif, "ps2vif")

    state_chunk_id id() override { return make_chunk_id('V', 'F', char('0' + unit), 1); }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    state_chunk_id vu_chunk_id() const { return make_chunk_id('V', 'U', char('0' + unit), 1); }

    // Decodes words; the number taken (less when a command must wait).
    u32 process(const u8* words, u32 count);

    struct decoder {
        u32 address = 0;   // bytes into the target memory
        u32 mask_word = 0; // the unit's memory mask, kept in the chunk
        u32 state = s_command;
        u32 count = 0;     // words of MPG/DIRECT, vectors of UNPACK, place in STROW/STCOL
        u32 command = 0;   // the UNPACK word
        u32 written = 0;   // vectors this UNPACK wrote
        u32 element = 0;   // place in the vector being assembled
        std::array<u32, 4> vector{};
        std::array<u32, register_count> regs{};
        std::array<u32, max_fifo_words> fifo{};
        u32 fifo_read = 0, fifo_write = 0, fifo_count = 0;
    };
    using field_array = std::array<state_field, 7 + 4 + register_count + max_fifo_words + 3>;
    // The chunk's fields over a decoder; the number used.
    size_t fields(decoder& v, field_array& f) const;

    const u32 unit;
    decoder d;
    std::array<u32, register_count>& regs = d.regs;
    bool break_on_microprogram = false;
    u64 xgkick_time = 0;  // host ticks spent in path 1 packets

private:
    bool command_word(u32 word);
    bool start_program(u32 word);
    void unpack_word(u32 word);
    u32 unpack_whole_vectors(const u8* bytes, u32 count);
    void write_vector();
    void put_vector(const u32 v[4]);
    void write_fills(const u32 v[4]);
    bool fill_position(u32 k) const;
    void write_data(u32 address, u32 value);
    u32 take_direct(const u32* words, u32 count);
    void drain_fifo();
    bool load_unit(state_reader& reader);

    vu_cpu* vu;
    gif_unit* gif;
    gif_gs_port* gs;
    ee_dmac* dmac;
    const u32 memory_mask;
    const u32 fifo_words;
};
