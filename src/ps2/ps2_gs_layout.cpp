// GS local memory by pixel format: the page, block and pixel arrangement
// of each format as XOR-linear tables, the pixel address, raw pixel reads
// and writes and the conversion to and from 32-bit colour.
#include <cstring>

#include "src/ps2/ps2_gs.h"

namespace {

// A one-bit mask for the tables below. In a byte offset, bits 0-7 are the place inside a 256-byte
// block and bits 8-12 the block's number in its page.
constexpr u16 b(int n) { return static_cast<u16>(1u << n); }

// The byte-offset bits that each of x bits 0-6 and y bits 0-6 sets inside
// a page, and a constant XORed on top (the Z formats' blocks are their
// colour format's with the block number XOR 24).
struct format_bits {
    u32 psm;
    // The page and block sizes are logarithms of pixel counts. bw_shift turns a buffer width in
    // units of 64 pixels into pages: 0 for pages 64 pixels wide, 1 for pages of 128.
    u32 format_class, page_w_shift, page_h_shift, block_w_shift, block_h_shift, bw_shift;
    u16 x[7], y[7];
    u16 constant;
};

// with() replaces the first two numbers and the last one. Pixel (9, 1) has x bits 0 and 3 and y
// bit 0 set, giving 4 + 256 + 8 = 268: byte 12 of block 1.
constexpr format_bits ct32_bits = {
    0, 1, 6, 5, 3, 3, 0, {b(2), b(4), b(5), b(8), b(10), b(12), 0}, {b(3), b(6), b(7), b(9), b(11), 0, 0}, 0};
constexpr format_bits ct16_bits = {
    0, 3, 6, 6, 4, 3, 0, {b(2), b(4), b(5), b(1), b(9), b(11), 0}, {b(3), b(6), b(7), b(8), b(10), b(12), 0}, 0};
// Differs from ct16_bits in x bit 5 and y bits 4 and 5 alone, so pixels lie alike inside a block
// and the blocks are arranged differently in the page.
constexpr format_bits ct16s_bits = {
    0, 3, 6, 6, 4, 3, 0, {b(2), b(4), b(5), b(1), b(9), b(12), 0}, {b(3), b(6), b(7), b(8), b(11), b(10), 0}, 0};

constexpr format_bits with(format_bits f, u32 psm, u32 format_class, u16 constant) {
    f.psm = psm;
    f.format_class = format_class;
    f.constant = constant;
    return f;
}

constexpr format_bits formats[] = {
    with(ct32_bits, psmct32, 1, 0),
    with(ct32_bits, psmct24, 1, 0),
    with(ct32_bits, psmt8h, 1, 0),
    with(ct32_bits, psmt4hl, 1, 0),
    with(ct32_bits, psmt4hh, 1, 0),
    with(ct32_bits, psmz32, 2, 0x1800),
    with(ct32_bits, psmz24, 2, 0x1800),
    with(ct16_bits, psmct16, 3, 0),
    with(ct16s_bits, psmct16s, 3, 0),
    with(ct16_bits, psmz16, 4, 0x1800),
    with(ct16s_bits, psmz16s, 4, 0x1800),
    {psmt8, 5, 7, 6, 4, 4, 1, {b(2), b(4), b(5), b(1), b(8), b(10), b(12)},
     {b(3), u16(b(0) | b(5)), u16(b(5) | b(6)), b(7), b(9), b(11), 0}, 0},
    {psmt4, 6, 7, 7, 5, 4, 1, {b(2), b(4), b(5), b(0), b(1), b(9), b(11)},
     {b(3), b(5), u16(b(5) | b(6)), b(7), b(8), b(10), b(12)}, 0},
};

// XOR and not OR, because masks may share bits. In PSMT8, y = 6 sets bits 1 and 2, and 0x21 ^ 0x60
// = 0x41: bit 5 cancels out.
u16 xor_of(const u16 (&bits)[7], u32 v) {
    u16 out = 0;
    for (int i = 0; i < 7; ++i)
        if (v >> i & 1)
            out ^= bits[i];
    return out;
}

gs_layout_tables build_layout_tables() {
    gs_layout_tables t;
    // Formats missing from the list keep format class 0, which known_format() takes as unknown.
    std::memset(&t, 0, sizeof t);
    for (const format_bits& f : formats) {
        // The record is filled by position and takes height before width, the reverse of
        // format_bits.
        t.records[f.psm] = {f.format_class,  f.page_h_shift,  f.page_w_shift, (1u << f.page_h_shift) - 1,
                            f.bw_shift,      f.block_h_shift, f.block_w_shift};
        u16* offsets = t.offsets[f.psm];
        for (u32 v = 0; v < 128; ++v) {
            // The constant goes into the x half alone. Callers XOR an x entry with a y entry, so
            // in both halves it would cancel itself.
            offsets[v] = xor_of(f.x, v) ^ f.constant;
            offsets[128 + v] = xor_of(f.y, v);
        }
        u32 columns = 1u << (f.page_w_shift - f.block_w_shift);
        u32 rows = 1u << (f.page_h_shift - f.block_h_shift);
        for (u32 r = 0; r < rows; ++r)
            for (u32 c = 0; c < columns; ++c) {
                // The inverse of the block arrangement: from a block's number in the page to its
                // column and row. The two counts multiply to 32 in each listed format, such as 8 x
                // 4 for 32-bit pixels and 4 x 8 for 16-bit ones.
                u32 n = (offsets[c << f.block_w_shift] ^ offsets[128 + (r << f.block_h_shift)]) >> 8;
                t.block_position[f.psm][n][0] = static_cast<u8>(c);
                t.block_position[f.psm][n][1] = static_cast<u8>(r);
            }
        // This table is 8 x 8 whatever the page's shape, so a page with fewer columns or rows of
        // blocks repeats in it.
        for (u32 r = 0; r < 8; ++r)
            for (u32 c = 0; c < 8; ++c)
                t.block_number[f.psm][r * 8 + c] =
                    static_cast<u8>((offsets[(c % columns) << f.block_w_shift] ^
                                     offsets[128 + ((r % rows) << f.block_h_shift)]) >>
                                    8);
    }
    return t;
}

// Works as a wrap only while the memory size is a power of two.
constexpr u32 memory_mask = gs_device::local_memory_size - 1;

// Bits 24-31, 24-27 or 28-31 of a word: where the H formats keep a pixel.
u32 high_shift(u32 psm) { return psm == psmt4hh ? 28 : 24; }
u32 high_mask(u32 psm) { return psm == psmt8h ? 0xff : 0xf; }

}  // namespace

const gs_layout_tables& gs_device::layout() {
    static const gs_layout_tables tables = build_layout_tables();
    return tables;
}

// The range test must come first, as it keeps the index inside the 64 records.
bool gs_device::known_format(u32 psm) { return psm < 64 && layout().records[psm].format_class != 0; }

// Example in PSMT8 with bp 0, bw 10, pixel (130, 70): 5 pages per row, so page 5 * 1 + 1 = 6. The
// offset is 0x10 ^ 0x41 = 81 and the address 6 * 8192 + 81 = 49233. For 4-bit formats the address
// names the byte and the caller picks the half.
u32 gs_device::pixel_address(u32 psm, u32 bp, u32 bw, u32 x, u32 y) {
    const gs_layout_tables& t = layout();
    psm &= 63;
    const layout_record& l = t.records[psm];
    u32 page = (bw >> l.bw_shift) * (y >> l.page_h_shift) + (x >> l.page_w_shift);
    return ((page * 32 + bp) * 256 + (t.offsets[psm][x & 127] ^ t.offsets[psm][128 + (y & 127)])) & memory_mask;
}

namespace {

// A naturally aligned value of local memory (the address wrapped).
template <typename T>
T load(const u8* memory, u32 address) {
    T v;
    // Clearing the low bits after the wrap keeps a wide value from running over the end of memory.
    std::memcpy(&v, memory + (address & memory_mask & ~u32(sizeof(T) - 1)), sizeof v);
    return v;
}
template <typename T>
void store(u8* memory, u32 address, T value) {
    std::memcpy(memory + (address & memory_mask & ~u32(sizeof(T) - 1)), &value, sizeof value);
}

}  // namespace

u32 gs_device::memory_word(u32 address) const { return load<u32>(local_memory.get(), address); }
void gs_device::set_memory_word(u32 address, u32 value) { store(local_memory.get(), address, value); }
u16 gs_device::memory_half(u32 address) const { return load<u16>(local_memory.get(), address); }
// The width stored follows the type of value, so it has to stay u16 here.
void gs_device::set_memory_half(u32 address, u16 value) { store(local_memory.get(), address, value); }

gs_access gs_access_of(u32 psm) {
    switch (psm) {
    case psmct32:
    case psmct24:
    case psmz32:
    case psmz24:
        return gs_access::word;
    case psmct16:
    case psmct16s:
    case psmz16:
    case psmz16s:
        return gs_access::half;
    case psmt8:
        return gs_access::byte;
    case psmt4:
        return gs_access::nibble;
    case psmt8h:
        return gs_access::high8;
    case psmt4hl:
        return gs_access::high4l;
    case psmt4hh:
        return gs_access::high4h;
    default:
        return gs_access::none;
    }
}

u32 gs_device::read_raw(u32 psm, u32 a, u32 y) const {
    a &= memory_mask;
    switch (gs_access_of(psm)) {
    case gs_access::word:
        return memory_word(a);
    case gs_access::half:
        return memory_half(a);
    case gs_access::byte:
        return local_memory[a];
    case gs_access::nibble:
        // Two PSMT4 pixels share a byte and bit 1 of y tells them apart: (4, 0) and (0, 2) both
        // lie at offset 32, the first in the low half, the second in the high half.
        return local_memory[a] >> (y & 2 ? 4 : 0) & 0xf;
    case gs_access::high8:
    case gs_access::high4l:
    case gs_access::high4h:
        return memory_word(a) >> high_shift(psm) & high_mask(psm);
    case gs_access::none:
        break;
    }
    return 0;
}

void gs_device::write_raw(u32 psm, u32 a, u32 y, u32 value) {
    a &= memory_mask;
    switch (gs_access_of(psm)) {
    case gs_access::word:
        set_memory_word(a, value);
        break;
    case gs_access::half:
        set_memory_half(a, static_cast<u16>(value));
        break;
    case gs_access::byte:
        local_memory[a] = static_cast<u8>(value);
        break;
    case gs_access::nibble: {
        u32 shift = y & 2 ? 4 : 0;
        local_memory[a] = static_cast<u8>((local_memory[a] & ~(0xfu << shift)) | (value & 0xf) << shift);
        break;
    }
    case gs_access::high8:
    case gs_access::high4l:
    case gs_access::high4h: {
        u32 shift = high_shift(psm), mask = high_mask(psm) << shift;
        // Read, merge and write back, since the rest of the word belongs to pixels of another
        // format.
        set_memory_word(a, (memory_word(a) & ~mask) | (value << shift & mask));
        break;
    }
    case gs_access::none:
        break;
    }
}

u32 gs_device::read_pixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, bool sync) {
    u32 a = current(pixel_address(psm, bp, bw, x, y));
    // The renderer is asked for the block before the memory is read; a >> 8 is the number of the
    // 256-byte block.
    if (sync && renderer)
        renderer->sync_block(a >> 8);
    return read_raw(psm, a, y);
}

void gs_device::write_pixel(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 value, bool notify) {
    u32 a = current(pixel_address(psm, bp, bw, x, y));
    if (notify && renderer)
        renderer->block_written(a >> 8);
    write_raw(psm, a, y, value);
}

u32 gs_widen_colour16(u32 c) {
    // Five bits move to the top of eight without filling the low three, so 31 becomes 248 and not
    // 255. The alpha bit becomes 0x80.
    return (c & 0x1f) << 3 | (c >> 5 & 0x1f) << 11 | (c >> 10 & 0x1f) << 19 | (c & 0x8000 ? 0x80000000u : 0);
}

u32 gs_narrow_colour16(u32 c) {
    // Cuts the low bits off without rounding, and undoes gs_widen_colour16 exactly. Alpha of 128
    // and up gives the one alpha bit.
    return (c >> 3 & 0x1f) | (c >> 11 & 0x1f) << 5 | (c >> 19 & 0x1f) << 10 | (c >> 31) << 15;
}

u32 gs_device::fetch_texel(u32 psm, u32 bp, u32 bw, u32 x, u32 y) {
    const u32 raw = read_pixel(psm, bp, bw, x, y, false);
    const u64 texa = r.regs[reg_texa];
    switch (psm) {
    case psmct32:
        return raw;
    case psmct24:
        return gs_texa_colour(raw, false, texa);
    case psmct16:
    case psmct16s:
        return gs_texa_colour(gs_widen_colour16(raw), true, texa);
    case psmt8:
    case psmt4:
    case psmt8h:
    case psmt4hl:
    case psmt4hh: {
        // Bit 9 of the primitive's attributes chooses the context whose TEX0 gives the CLUT's
        // format.
        const u32 cpsm = static_cast<u32>(r.regs[effective_prim() & 0x200 ? reg_tex0_2 : reg_tex0_1] >> 51) & 15;
        const u32 c = clut_lookup(raw);
        return cpsm == psmct16 || cpsm == psmct16s ? gs_texa_colour(c, true, texa) : c;
    }
    default:
        return raw;
    }
}

void gs_device::store_colour(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 colour) {
    switch (psm) {
    case psmct32:
    case psmct24:
        write_pixel(psm, bp, bw, x, y, colour, false);
        break;
    case psmct16:
    case psmct16s:
        write_pixel(psm, bp, bw, x, y, gs_narrow_colour16(colour), false);
        break;
    default:
        break;
    }
}
