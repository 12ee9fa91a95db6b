// The motion decoder: command/data register at 0x1f801820 and control/
// status at 0x1f801824, fed by DMA channel 0 (tables and run-length codes,
// kept in a ring that grows as needed) and drained by channel 1, which
// decodes 16 x 16 macroblocks into 15-bit or 24-bit pixels on the spot.
#pragma once

#include <array>
#include <memory>

#include "src/dmac.h"
#include "src/guest_memory.h"
#include "src/hw_device.h"

class mdec_device : public hw_device, public dma_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('M', 'D', 'C', 1);
    static constexpr u32 initial_capacity = 0x18000;  // 98304 bytes
    // The ring never grows past this; a guest that queues more loses it.
    static constexpr u32 max_capacity = initial_capacity << 8;
    // A transfer moves at most this much (the whole of main RAM).
    static constexpr u32 max_transfer_bytes = 0x200000;
    static constexpr u32 status_data_waiting = 1u << 29;
    static constexpr u16 end_of_block = 0xfe00;

    using block = std::array<s32, 64>;
    using matrix = std::array<std::array<s32, 8>, 8>;

    explicit mdec_device(const ps1_guest_memory& memory);

    u8 read8(u32 address) override { return unsupported_read<u8>(address); }
    u16 read16(u32 address) override { return unsupported_read<u16>(address); }
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override { unsupported_write(address, value); }
    void write16(u32 address, u16 value) override { unsupported_write(address, value); }
    void write32(u32 address, u32 value) override;

    // Channel 0 (in) and 1 (out).
    dma_status dma_transfer(u32 channel, dma_channel& regs) override;
    void dma_in(u32 madr, u32 bcr, u32 chcr);
    void dma_out(u32 madr, u32 bcr, u32 chcr);

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    // Decoding steps, open for tests.
    u16 next_code();
    // Six blocks: two colour-difference, four luminance.
    void decode_macroblock(std::array<block, 6>& blocks);
    void idct(block& b) const;
    // One decoded macroblock as pixels: 512 bytes (15-bit) or 768 (24-bit).
    u32 convert(const std::array<block, 6>& blocks, u8* out) const;

    u32 command_word = 0;
    u32 status_word = 0;
    u32 rl_capacity = initial_capacity;
    u32 rl_read = 0, rl_write = 0, rl_count = 0;
    std::array<std::array<s32, 64>, 64> luma_table{};
    std::array<std::array<s32, 64>, 64> chroma_table{};
    matrix cosine_table{};
    matrix cosine_table_t{};
    const u8* ring() const { return rl_buffer.get(); }

private:
    void empty_ring();
    void append(u32 madr, u32 bytes);
    bool grow(u32 needed);
    // Guest bytes at madr (zeros where the bus holds no memory).
    void read_guest(u32 madr, u8* out, u32 length) const;
    void write_guest(u32 madr, const u8* data, u32 length) const;

    ps1_guest_memory memory;
    std::unique_ptr<u8[]> rl_buffer;
    bool underrun_reported = false;
};
