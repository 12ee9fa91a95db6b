// The IPU, the main side's picture decoder: an MPEG-2 style bit stream
// comes in through an input FIFO (EE DMA channel 4, "to ipu", or the IPU
// FIFO window), one command at a time runs from its command register, and
// decoded macroblocks, converted pixels or VLC results go out through an
// output FIFO (EE DMA channel 3, "from ipu") or the registers.
//
// Registers at 0x10002000 (offsets):
//   0x00 CMD   write 32: the command; read 64: the last result (VDEC, FDEC)
//              or the command word, bit 63 busy
//   0x10 CTRL  read and write 32: 0-3 IFC, 4-7 OFC, 8-13 CBP, 14 ECD,
//              15 SCD, 16-17 IDP, 20 AS, 21 IVF, 22 QST, 23 MP1, 24-26 PCT,
//              30 RST (write: reset), 31 BUSY
//   0x20 BP    read 32: 0-6 bit position, 8-11 IFC, 16-17 FP
//   0x30 TOP   read 64: the next 32 bits of the stream (not consumed),
//              bit 63 busy
// 32-bit reads of CMD and TOP give the halves of the 64-bit registers; a
// 64-bit read of CTRL or BP gives the word. Other accesses are logged and
// ignored.
//
// Commands (bits 28-31): 0 BCLR, 1 IDEC, 2 BDEC, 3 VDEC, 4 FDEC, 5 SETIQ,
// 6 SETVQ, 7 CSC, 8 PACK, 9 SETTH. IDEC decodes the intra macroblocks of a
// slice (address increment, type, quantiser, with DTD the DCT type, the
// blocks) and converts each as CSC does, until a start code follows. PACK
// turns RGBA32 macroblocks into RGBA16 or into 4-bit indices of the
// nearest VQ colour (the SETVQ table: 16 RGBA16 entries). Codes 10-15 are
// logged and end at once. A command written while one runs is logged and
// dropped. Commands run whenever a register write, a DMA transfer or the
// FIFO window gives them data; each end clears BUSY and raises EE
// interrupt 8.
//
// Data formats: BDEC gives 48 quadwords of 16-bit samples, the 16 x 16
// luminance plane, then the 8 x 8 Cb and Cr planes (with DT, bit 25, the
// luminance blocks are fields, their rows interleaved into the frame). CSC
// takes 384 bytes per macroblock in the same order (Y, Cb, Cr) and gives
// 64 quadwords of RGBA32 or 32 of RGBA16 in the layout the GS takes (red
// in the low bits).
//
// Coefficients are dequantised with division towards zero, as MPEG-2
// defines it; blocks a pattern leaves out are zero (no mismatch control).
// After each macroblock BDEC and IDEC look for a start code: 23 zero bits
// ahead (an address escape has only seven) lead to the next byte boundary
// and over zero bytes to the start code, which sets SCD. Bad input (an
// invalid code, runs past a block's 64 coefficients) sets ECD and ends
// the command; a stream that stops early leaves it waiting for data.
//
// State chunk 'IPU' version 2: CMD, TOP, CTRL, BP; the input FIFO (128
// bytes); the VQ colour table (32 bytes); then the input read and write
// positions, TH0, TH1, the current command, the step state, the bit
// buffer's read and write selectors and the pending FB bits (all of
// version 1, which still loads with the rest starting empty). Then, so a
// command resumes where it stood: the output FIFO's read and write
// positions and count, the macroblocks done, the stream words collected,
// the staged quadwords made and given, the coded block pattern, the block,
// the scan index, the DC size, the three DC predictors, the coefficients
// written, the coded, intra, field DCT and quantiser flags, the quantiser
// scale, the bit buffer (8 words) and the coefficients (64); and as bytes
// the output FIFO (128), the staged output (1024), the coefficient
// positions (64), the intra and non-intra matrices (64 each), the PACK
// input (1024), the decoded blocks (6 x 64 16-bit samples) and the CSC
// input (384).
#pragma once

#include <array>
#include <vector>

#include "src/hw_device.h"
#include "src/ps2/ps2_dmac.h"
#include "src/ps2/ps2_port.h"
#include "src/state_fields.h"

class intc_device;
struct ipu_progress;

// One code of a VLC table: its bits as '0' and '1' characters, the value it
// decodes to and the builds it belongs to.
struct vlc_entry {
    const char* bits;
    u32 value;
    u32 flags;
};

// The lookup table of a list (entries end with a null string): a first
// level of 256 entries indexed by the top 8 bits, then second-level tables
// of 256 for longer codes. Entry: bit 31 = second-level table (bits 8-14),
// else bit 30 invalid, bits 16-20 length, 0-15 value. Flags 1: entries of
// flags 1 are invalid; flags 2 or 4: the entries of the other one left out.
std::vector<u32> build_vlc_table(const vlc_entry* entries, u32 flags);

class ipu_device final : public hw_device, public ee_dma_peer {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('I', 'P', 'U', 2);
    static constexpr u32 fifo_quadwords = 8;

    enum : u32 {
        ctrl_cbp_shift = 8,
        ctrl_ecd = 1u << 14,
        ctrl_scd = 1u << 15,
        ctrl_idp_shift = 16,
        ctrl_as = 1u << 20,
        ctrl_ivf = 1u << 21,
        ctrl_qst = 1u << 22,
        ctrl_mp1 = 1u << 23,
        ctrl_pct_shift = 24,
        ctrl_rst = 1u << 30,
        ctrl_busy = 1u << 31,
        ctrl_writable = 0x07f30000,
    };
    enum : u32 { c_bclr, c_idec, c_bdec, c_vdec, c_fdec, c_setiq, c_setvq, c_csc, c_pack, c_setth };

    ipu_device(ee_dmac* dmac, intc_device* intc);

    u32 read32(u32 address) override;
    u64 read64(u32 address) override;
    void write32(u32 address, u32 value) override;
    PS2_UNSUPPORTED_READ(u8, 8, log_ipu, "ps2ipu")
    PS2_UNSUPPORTED_READ(u16, 16, log_ipu, "ps2ipu")
    PS2_UNSUPPORTED_WRITE(u8, 8, log_ipu, "ps2ipu")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_ipu, "ps2ipu")
    PS2_UNSUPPORTED_WRITE(u64, 64, log_ipu, "ps2ipu")

    // Channel 4 and the FIFO window: the quadwords taken.
    u32 dma_write(const u8* data, u32 quadwords) override { return dma_in(data, quadwords); }
    // Channel 3: the quadwords given.
    u32 dma_read(u8* data, u32 quadwords) override { return dma_out(data, quadwords); }
    u32 dma_in(const u8* data, u32 quadwords);
    u32 dma_out(u8* data, u32 quadwords);
    void reset();

    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;

    // Register views.
    u32 ctrl_value() const { return (ctrl & ~0xffu) | (ifc & 15) | (ofc & 15) << 4; }
    u32 bp_value() const { return bit_pos | (ifc & 15) << 8 | fp << 16; }
    bool busy() const { return (ctrl & ctrl_busy) != 0; }

    // What the commands leave (for tests and the debugger).
    u32 cmd_result = 0;
    u32 top = 0;
    u32 th0 = 0, th1 = 0;
    std::array<u8, 32> vq_table{};
    std::array<u8, 64> intra_matrix{}, non_intra_matrix{};  // raster order

    // The arithmetic, one block or macroblock each.
    static void idct(const s32* coefficients, s16* samples);
    // 384 bytes (Y, Cb, Cr) to 256 pixels of RGBA32 (out32) or RGBA16.
    void convert_colour(const u8* in, u32 command, u8* out) const;
    static u32 quantiser_scale(u32 qsc, bool non_linear);

private:
    enum class step_result { done, need_input, need_output };

    // The bit reader. Bits ahead: FP quadwords less the position in the
    // first (none while FP is 0, even with a position BCLR set).
    u32 bits_ahead() const { return fp * 128 > bit_pos ? fp * 128 - bit_pos : 0; }
    u32 fill_bits(u32 wanted = 32);
    [[gnu::always_inline]] bool peek_bits(u32* value) {
        if (fp * 128 < bit_pos + 32 && fill_bits() < 32)
            return false;
        const u32 pos = read_sel * 128 + bit_pos;
        const u32 w = pos >> 5, shift = pos & 31;
        u32 v = bits[w];
        if (shift)
            v = v << shift | bits[(w + 1) & 7] >> (32 - shift);
        *value = v;
        return true;
    }
    [[gnu::always_inline]] void skip_bits(u32 n) {
        bit_pos += n;
        if (bit_pos >= 128) {
            bit_pos -= 128;
            if (fp)
                --fp;
            read_sel ^= 1;
        }
    }
    void pop_input();
    // One code; false when the stream has too few bits. *sign is the bit
    // after the code (not consumed).
    [[gnu::always_inline]] bool decode_vlc(const std::vector<u32>& table, u32* entry, u32* sign = nullptr) {
        u32 v;
        if (!peek_bits(&v))
            return false;
        u32 e = table[v >> 24];
        if (e & 0x80000000u)
            e = table[((e >> 8) & 0x7f) * 256 + ((v >> 16) & 0xff)];
        const u32 length = (e >> 16) & 31;
        if (sign)
            *sign = (v << length) >> 31;
        if (e & 0x40000000u) {
            ctrl |= ctrl_ecd;
            *entry = 0;
        } else {
            *entry = e;
        }
        skip_bits(length);
        return true;
    }

    void start_command(u32 value);
    void run();
    step_result step();
    void end_command();
    bool push_output();
    void kick(u32 channel);

    step_result step_bdec();
    bool collect_words(u32 total, u8* into);
    step_result step_pack();
    template <typename F>
    step_result each_macroblock(u32 in_words, u8* into, F make);
    u32 pack_macroblock();
    void stage_idec_output();
    void reset_dc_predictors();
    void clear_coefficients();
    step_result step_csc();
    step_result start_code_check();
    bool coefficient(u32 run, s32 level);
    void finish_block();
    void stage_bdec_output();
    template <typename F>
    bool each_progress_array(F visit);
    void exchange_progress(ipu_progress& p, bool save);

    ee_dmac* dmac;
    intc_device* intc;

    u32 ctrl = 0;
    u32 command = 0;
    u32 state = 0;
    u32 pending_fb = 0;
    u32 counter = 0;  // macroblocks converted
    u32 words = 0;    // stream words collected

    std::array<u8, 16 * fifo_quadwords> in_fifo{};
    u32 in_read = 0, in_write = 0, ifc = 0;
    std::array<u8, 16 * fifo_quadwords> out_fifo{};
    u32 out_read = 0, out_write = 0, ofc = 0;

    std::array<u32, 8> bits{};  // two quadwords of byte-swapped words
    u32 bit_pos = 0, fp = 0, read_sel = 0, write_sel = 0;

    bool running = false;
    u32 in_nesting = 0, out_nesting = 0;

    // Staged output of the command: quadwords made and given.
    std::array<u8, 1024> staged{};
    u32 staged_count = 0, staged_given = 0;

    // BDEC.
    u32 cbp = 0, block = 0, index = 0, dc_size = 0;
    std::array<s32, 3> dc_pred{};
    std::array<s32, 64> qf{};           // raster order
    std::array<u8, 64> filled{};        // raster positions written
    u32 filled_count = 0;
    bool block_coded = false;
    bool intra_mb = false, field_dct = false, mb_quant = false;
    u32 qsc = 0;
    std::array<u8, 1024> pack_in{};
    std::array<std::array<s16, 64>, 6> blocks{};
    std::array<u8, 384> csc_in{};

    std::vector<u32> mba_inc[2], mb_type[5], motion_code, dmvector, cbp_table, dc_luma, dc_chroma, dct_first,
        dct_later, dct_one;
};
