// The motion decoder: command/parameter port at 0x1f801820 (reads give the
// decoded output) and control/status at 0x1f801824.
//
// Every word written to the port, by the CPU or by DMA channel 0, goes into
// one input queue; the decoder takes commands and their parameter words
// from it in order: quantisation tables, the IDCT's scale table, or a
// stream of run-length codes to decode into 15-, 24-, 8- or 4-bit pixels.
// Decoding runs one unit ahead of the reader (a 16 x 16 macroblock in
// colour, an 8 x 8 block in monochrome) and waits while its output is not
// taken, as the console's output FIFO does; DMA channel 1 and CPU reads of
// the port take it. Each channel's block transfer waits for the decoder's
// request (control bits 30 and 29) and for whole blocks of data.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "src/dmac.h"
#include "src/guest_memory.h"
#include "src/hw_device.h"

class mdec_device : public hw_device, public dma_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('M', 'D', 'C', 2);
    static constexpr u32 initial_capacity = 0x18000;  // 98304 bytes
    // The input queue never grows past this; a guest that queues more loses it.
    static constexpr u32 max_capacity = initial_capacity << 8;
    static constexpr u16 end_of_block = 0xfe00;

    // Status word.
    static constexpr u32 status_out_empty = 1u << 31;
    static constexpr u32 status_in_full = 1u << 30;  // or: the command's last word is in
    static constexpr u32 status_busy = 1u << 29;
    static constexpr u32 status_in_request = 1u << 28;
    static constexpr u32 status_out_request = 1u << 27;
    static constexpr u32 status_after_reset = 0x80040000;
    // Control word.
    static constexpr u32 control_reset = 1u << 31;
    static constexpr u32 control_in_enable = 1u << 30;
    static constexpr u32 control_out_enable = 1u << 29;

    // Output depths (command bits 27-28).
    enum depth : u32 { depth4, depth8, depth24, depth15 };
    // What the decoder is doing with the command at the head of the queue.
    enum phase_t : u32 { idle, decoding, quant_table, scale_table };

    using block = std::array<s32, 64>;

    explicit mdec_device(const ps1_guest_memory& memory);
    // The controller whose channels 0 and 1 wait on this decoder.
    void connect(ps1dmac* controller) { dmac = controller; }

    u8 read8(u32 address) override { return unsupported_read<u8>(address); }
    u16 read16(u32 address) override { return unsupported_read<u16>(address); }
    u32 read32(u32 address) override;
    void write8(u32 address, u8 value) override { unsupported_write(address, value); }
    void write16(u32 address, u16 value) override { unsupported_write(address, value); }
    void write32(u32 address, u32 value) override;

    // Channel 0 (in) and 1 (out); a transfer that waits for the decoder
    // reports itself not done and is resumed when the decoder is ready.
    dma_status dma_transfer(u32 channel, dma_channel& regs) override;

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    // The port, open for tests and the benchmark: one word in, one word
    // out (false when the decoder has nothing to give yet).
    void push_words(const u32* words, u32 count);
    bool pop_word(u32* word);
    u32 status() const;
    // Bytes of output ready without decoding further.
    u32 output_ready() const { return static_cast<u32>(out_fifo.size() - out_pos); }
    // The console's two-pass inverse transform with the current scale table.
    void idct(block& b) const;

    // Decoder state (the chunk's fields).
    u32 command = 0;          // the command being run, or the last one
    u32 phase = idle;
    u32 control = 0;          // the DMA request enables
    u32 halfwords_left = 0;   // of the running command's parameters, not yet consumed
    u32 table_pos = 0;        // bytes of a table taken so far
    u32 idle_count = 0;       // status bits 0-15 while idle
    u32 current_block = 4;    // status bits 16-18
    u32 rl_capacity = initial_capacity;
    u32 rl_read = 0, rl_write = 0, rl_count = 0;  // the input queue, in bytes
    std::array<u8, 64> luma_quant{};
    std::array<u8, 64> chroma_quant{};
    std::array<s16, 64> scale{};  // row = frequency, column = position
    std::vector<u8> out_fifo;     // decoded bytes; those before out_pos are taken
    u32 out_pos = 0;

private:
    enum class fetch { ok, wait, end };
    // A queue position moved on by n bytes (n at most the capacity).
    u32 step(u32 at, u32 n) const { return at + n >= rl_capacity ? at + n - rl_capacity : at + n; }
    u32 take_word();
    fetch next_code(u16* code);
    fetch decode_block(const std::array<u8, 64>& quant, block& out);
    fetch decode_unit();
    void start_command(u32 word);
    void pump(u32 wanted = 1);
    void output_colour(const std::array<block, 6>& blocks);
    void output_mono(const block& y);
    u32 words_to_receive() const;
    void empty_queue();
    void reset();
    void append_guest(u32 madr, u32 bytes);
    bool grow(u32 needed);
    void wake_channels();
    dma_status transfer_in(dma_channel& regs);
    dma_status transfer_out(dma_channel& regs);

    ps1_guest_memory memory;
    ps1dmac* dmac = nullptr;
    std::unique_ptr<u8[]> rl_buffer;
    std::array<bool, 2> waiting{};  // a channel's transfer waits on the decoder
};
