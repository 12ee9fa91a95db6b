// GS local memory by pixel format: addresses worked out by hand from the
// documented block tables and column arrangements, the nibble and
// high-bit formats sharing words, and the colour conversions.
#include <gtest/gtest.h>

#include <cstring>

#include "src/ps2/ps2_gs.h"
#include "support/gs_recording_renderer.h"

namespace {

// One pixel and where it must land. address is a byte address, bp counts blocks of 256 bytes (bp 5
// alone gives 5 * 256) and bw counts 64 pixels. Two PSMT4 pixels share a byte, so high_nibble says
// which half the pixel takes.
struct address_case {
    u32 psm, bw, bp, x, y;
    u32 address;
    bool high_nibble;  // PSMT4 only
};

// Block tables (block number by block row, then column):
//   32-bit     0 1 4 5 16 17 20 21 / 2 3 6 7 18 19 22 23 / 8 9 12 13 24 .. / 10 11 14 15 26 ..
//   16-bit     0 2 8 10 / 1 3 9 11 / 4 6 12 14 / 5 7 13 15 / 16 18 24 26 / ..
//   16-bit S   0 2 16 18 / 1 3 17 19 / 8 10 24 26 / 9 11 25 27 / 4 6 20 22 / ..
//   Z formats  their colour format's with the block number XOR 24
//   8-bit      as 32-bit; 4-bit as 16-bit
// Inside a block, columns of 2 (32- and 16-bit) or 4 rows (8- and 4-bit)
// take 64 bytes each; the column orders used are:
//   32-bit row 0 words 0 1 4 5 8 9 12 13, row 1 words 2 3 6 7 10 11 14 15
//   16-bit row 0 half-words 0 2 8 10 16 18 24 26 1 3 ..., row 1 4 6 12 14 ...
//   8-bit  row 0 bytes 0 4 16 20 32 36 48 52 2 6 ..., row 1 8 12 24 ...,
//          row 2 33 37 49 53 1 5 17 21 ..., row 3 41 45 ...; odd columns
//          swap the two halves of each row (column 1 row 0: 96 100 112 116 64 ...)
//   4-bit  row 0 nibbles 0 8 32 40 64 72 96 104 2 10 ..., row 1 16 24 ...,
//          row 2 65 73 97 105 1 9 ...
const address_case address_cases[] = {
    {psmct32, 1, 0, 0, 0, 0, false},
    {psmct32, 1, 0, 1, 0, 4, false},
    {psmct32, 1, 0, 0, 1, 8, false},
    {psmct32, 1, 0, 2, 0, 16, false},
    {psmct32, 1, 0, 8, 0, 256, false},
    {psmct32, 1, 0, 0, 8, 512, false},
    {psmct32, 1, 0, 13, 21, 9 * 256 + 2 * 64 + 11 * 4, false},
    {psmct32, 1, 0, 63, 31, 31 * 256 + 3 * 64 + 15 * 4, false},
    {psmct32, 1, 0, 64, 0, 8192, false},
    {psmct32, 1, 0, 0, 32, 8192, false},
    {psmct32, 2, 0, 0, 32, 16384, false},
    {psmct32, 2, 0, 64, 32, 3 * 8192, false},
    {psmct32, 1, 5, 0, 0, 5 * 256, false},
    {psmct24, 1, 0, 8, 0, 256, false},
    {psmt8h, 1, 0, 0, 8, 512, false},
    {psmt4hh, 2, 0, 64, 32, 3 * 8192, false},
    {psmz32, 1, 0, 0, 0, 24 * 256, false},
    {psmz32, 1, 0, 8, 0, 25 * 256, false},
    {psmz32, 1, 0, 32, 0, 8 * 256, false},
    {psmz24, 1, 0, 32, 8, 10 * 256, false},
    {psmct16, 1, 0, 1, 0, 4, false},
    {psmct16, 1, 0, 8, 0, 2, false},
    {psmct16, 1, 0, 0, 1, 8, false},
    {psmct16, 1, 0, 16, 0, 2 * 256, false},
    {psmct16, 1, 0, 0, 8, 1 * 256, false},
    {psmct16, 1, 0, 48, 56, 31 * 256, false},
    {psmct16, 1, 0, 15, 3, 64 + 31 * 2, false},
    {psmct16, 1, 0, 0, 64, 8192, false},
    {psmct16, 1, 0, 64, 0, 8192, false},
    {psmct16s, 1, 0, 32, 0, 16 * 256, false},
    {psmct16s, 1, 0, 0, 16, 8 * 256, false},
    {psmct16s, 1, 0, 0, 32, 4 * 256, false},
    {psmct16s, 1, 0, 16, 8, 3 * 256, false},
    {psmz16, 1, 0, 0, 0, 24 * 256, false},
    {psmz16, 1, 0, 32, 0, 16 * 256, false},
    {psmz16, 1, 0, 0, 32, 8 * 256, false},
    {psmz16s, 1, 0, 32, 0, 8 * 256, false},
    {psmz16s, 1, 0, 0, 16, 16 * 256, false},
    {psmt8, 2, 0, 1, 0, 4, false},
    {psmt8, 2, 0, 2, 0, 16, false},
    {psmt8, 2, 0, 4, 0, 32, false},
    {psmt8, 2, 0, 8, 0, 2, false},
    {psmt8, 2, 0, 0, 1, 8, false},
    {psmt8, 2, 0, 0, 2, 33, false},
    {psmt8, 2, 0, 4, 2, 1, false},
    {psmt8, 2, 0, 0, 3, 41, false},
    {psmt8, 2, 0, 0, 4, 96, false},
    {psmt8, 2, 0, 4, 4, 64, false},
    {psmt8, 2, 0, 0, 8, 128, false},
    {psmt8, 2, 0, 16, 0, 256, false},
    {psmt8, 2, 0, 0, 16, 512, false},
    {psmt8, 2, 0, 128, 0, 8192, false},
    {psmt8, 2, 0, 0, 64, 8192, false},
    {psmt8, 4, 0, 0, 64, 16384, false},
    {psmt4, 2, 0, 0, 0, 0, false},
    {psmt4, 2, 0, 4, 2, 0, true},
    {psmt4, 2, 0, 1, 0, 4, false},
    {psmt4, 2, 0, 8, 0, 1, false},
    {psmt4, 2, 0, 16, 0, 2, false},
    {psmt4, 2, 0, 0, 1, 8, false},
    {psmt4, 2, 0, 0, 2, 32, true},
    {psmt4, 2, 0, 32, 0, 2 * 256, false},
    {psmt4, 2, 0, 0, 16, 1 * 256, false},
    {psmt4, 2, 0, 64, 0, 8 * 256, false},
    {psmt4, 2, 0, 0, 32, 4 * 256, false},
    {psmt4, 2, 0, 128, 0, 8192, false},
    {psmt4, 2, 0, 0, 128, 8192, false},
};

TEST(ps2_gs_layout, pixels_land_where_the_documented_arrangement_puts_them) {
    gs_device gs;
    for (const address_case& c : address_cases) {
        SCOPED_TRACE(testing::Message() << "psm " << c.psm << " bw " << c.bw << " (" << c.x << "," << c.y << ")");
        EXPECT_EQ(gs_device::pixel_address(c.psm, c.bp, c.bw, c.x, c.y), c.address);
        // The other formats are settled by the address alone. For PSMT4 the address leaves the
        // nibble open, so a pixel is also written and read back.
        if (c.psm != psmt4)
            continue;
        // The first 16 KB reach past the highest PSMT4 address in the table, 8192. With them
        // zeroed, the whole-byte comparison below also shows that the other nibble was left alone.
        std::memset(gs.local_memory.get(), 0, 16384);
        gs.write_pixel(c.psm, c.bp, c.bw, c.x, c.y, 0xa, false);
        EXPECT_EQ(gs.local_memory[c.address], c.high_nibble ? 0xa0 : 0x0a);
        EXPECT_EQ(gs.read_pixel(c.psm, c.bp, c.bw, c.x, c.y, false), 0xau);
    }
}

// Counts every pixel of one page per format, then checks the two block tables against
// pixel_address and against each other. A page has as many pixels as there are places checked, so
// one hit at each place leaves no pixel over to land elsewhere.
TEST(ps2_gs_layout, every_format_fills_its_pages_once_and_the_block_tables_agree) {
    const gs_layout_tables& t = gs_device::layout();
    const u32 formats[] = {psmct32, psmct24, psmct16, psmct16s, psmt8, psmt4, psmt8h,
                           psmt4hl, psmt4hh, psmz32, psmz24, psmz16, psmz16s};
    for (u32 psm : formats) {
        SCOPED_TRACE(psm);
        const layout_record& l = t.records[psm];
        // For PSMCT32 this is 64 by 32: 2048 pixels of 4 bytes, which is 8192 bytes.
        const u32 w = 1u << l.page_w_shift, h = 1u << l.page_h_shift;
        // One page of pixels covers the page's 8 KB without overlap (PSMT4
        // and the H formats share their bytes or words two or more ways).
        std::vector<u32> hits(8192 * 2);
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                u32 a = gs_device::pixel_address(psm, 0, 64u << l.bw_shift, x, y);
                // This has to stop the test rather than just record a failure, because the address
                // becomes an index into hits. Below 8192, even the PSMT4 unit stays within the
                // 16384 entries.
                ASSERT_LT(a, 8192u);
                // pixel_address gives no nibble, so for PSMT4 it is taken from the row: in each
                // column of four, rows 0 and 1 use low nibbles and rows 2 and 3 high ones. Pixel
                // (4,2) has address 0 and becomes unit 1, apart from (0,0) at unit 0. That the
                // device picks the same nibble is checked by the address cases above.
                u32 unit = psm == psmt4 ? a * 2 + (y >> 1 & 1) : a;
                ++hits[unit];
            }
        // The distance between neighbouring pixels in units. For PSMT4 a unit is a nibble, so the
        // step is 1 there too, over twice as many units.
        u32 per_pixel = l.format_class <= 2 ? 4 : l.format_class <= 4 ? 2 : 1;
        for (u32 unit = 0; unit < (psm == psmt4 ? 16384u : 8192u); unit += per_pixel)
            ASSERT_EQ(hits[unit], 1u) << unit;
        for (u32 n = 0; n < 32; ++n) {
            // The position is a column and a row counted in blocks. Block 9 of PSMCT32 is at
            // column 1, row 2: its corner pixel (8,16) has address 2304, and 2304 >> 8 is 9 again.
            // block_number is the inverse, eight entries to a row, so index 17 must hold 9.
            u32 c = t.block_position[psm][n][0], r = t.block_position[psm][n][1];
            EXPECT_EQ(gs_device::pixel_address(psm, 0, 64u << l.bw_shift, c << l.block_w_shift, r << l.block_h_shift) >> 8, n);
            EXPECT_EQ(t.block_number[psm][r * 8 + c], n);
        }
    }
    EXPECT_FALSE(gs_device::known_format(3));
    EXPECT_FALSE(gs_device::known_format(64));
}

// The steps build on one another: the word at (3,3) is changed through one format after another,
// and each check depends on what the earlier writes left there.
TEST(ps2_gs_layout, raw_pixels_keep_what_other_formats_share_and_colours_convert) {
    gs_device gs;
    gs_recording_renderer back_end;
    gs.renderer = &back_end;
    // The last argument decides whether the renderer hears of the access. Two accesses to this
    // word pass true, one write and one read, and the call list below must hold just those two.
    gs.write_pixel(psmct32, 0, 1, 3, 3, 0x11223344, false);
    // PSMT8H owns the top byte of the word, so 0x11 becomes 0xab and the low 24 bits stay.
    gs.write_pixel(psmt8h, 0, 1, 3, 3, 0xab, false);
    EXPECT_EQ(gs.read_pixel(psmct32, 0, 1, 3, 3, false), 0xab223344u);
    // The two 4-bit formats split that top byte: PSMT4HL takes bits 24 to 27 and PSMT4HH bits 28
    // to 31, so 5 and c make 0xc5.
    gs.write_pixel(psmt4hl, 0, 1, 3, 3, 0x5, false);
    gs.write_pixel(psmt4hh, 0, 1, 3, 3, 0xc, true);
    EXPECT_EQ(gs.read_pixel(psmct32, 0, 1, 3, 3, true), 0xc5223344u);
    EXPECT_EQ(gs.read_pixel(psmt4hl, 0, 1, 3, 3, false), 0x5u);
    gs.write_pixel(psmct24, 0, 1, 3, 3, 0x01020304, false);  // all 32 bits
    EXPECT_EQ(gs.read_pixel(psmct32, 0, 1, 3, 3, false), 0x01020304u);
    // The renderer is told a block number, not a byte address, hence the division by 256.
    const u32 block = gs_device::pixel_address(psmct32, 0, 1, 3, 3) >> 8;
    ASSERT_EQ(back_end.calls.size(), 2u);
    EXPECT_EQ(back_end.calls[0].what, "written");
    EXPECT_EQ(back_end.calls[1].what, "sync");
    EXPECT_EQ(back_end.calls[1].block, block);

    // TA0 is in the low byte and TA1 starts at bit 32, both 0x80 here. The 24-bit fetch must
    // replace the stored top byte 0x01 with TA0.
    gs.write_register(gs_device::reg_texa, 0x80 | 0x80ull << 32);
    EXPECT_EQ(gs.fetch_texel(psmct24, 0, 1, 3, 3), 0x80020304u);
    // Each colour loses its low three bits and alpha keeps its top bit: 1 | 31 << 5 | 31 << 10 |
    // 0x8000 is 0xffe1. Fetching shifts the colours back up and, as bit 15 is set, takes alpha
    // from TA1, which restores the same value.
    gs.store_colour(psmct16, 0, 1, 5, 0, 0x80f8f808);  // R 1, G 31, B 31, A set
    EXPECT_EQ(gs.read_pixel(psmct16, 0, 1, 5, 0, false), 0xffe1u);
    EXPECT_EQ(gs.fetch_texel(psmct16, 0, 1, 5, 0), 0x80f8f808u);
    // Blue 8 becomes 1 at bit 10, which is 0x0400; alpha is zero, so bit 15 stays clear.
    gs.store_colour(psmct16s, 0, 1, 5, 0, 0x00080000);
    EXPECT_EQ(gs.read_pixel(psmct16s, 0, 1, 5, 0, false), 0x0400u);
    // Addresses wrap inside the 4 MB; unknown formats read 0 and write nothing.
    EXPECT_LT(gs_device::pixel_address(psmct32, 0x3fff, 63, 2047, 2047), gs_device::local_memory_size);
    // Block 0x3fff is the last in the 4 MB, so the far corner of the buffer lies well past the
    // end. Write and read must wrap to the same word.
    gs.write_pixel(psmct32, 0x3fff, 63, 2047, 2047, 0x12345678, false);
    EXPECT_EQ(gs.read_pixel(psmct32, 0x3fff, 63, 2047, 2047, false), 0x12345678u);
    // All of local memory is copied, so a stray write from the unknown format shows up wherever it
    // lands.
    std::vector<u8> before(gs.local_memory.get(), gs.local_memory.get() + gs_device::local_memory_size);
    gs.write_pixel(7, 0, 1, 0, 0, 0xffffffff, false);
    EXPECT_EQ(gs.read_pixel(7, 0, 1, 0, 0, false), 0u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), gs.local_memory.get()));
}

}  // namespace

// Runs one texel per case through fetch_texel, on a new device each time so that no register or
// memory carries over. For the CLUT cases raw is the index into the CLUT, not a colour.
TEST(ps2_gs_layout, texels_without_a_full_alpha_take_it_from_texa) {
    // TA0 and TA1 differ so that a mix-up shows in the top byte. AEM is bit 15 of TEXA.
    constexpr u64 ta = 0x11 | 0x22ull << 32, aem = 0x8000;
    // 0x100 is a mark used just by this table to ask for a 16-bit CLUT. It is masked off before
    // psm reaches the device.
    constexpr u32 t8 = psmt8, t8_clut16 = 0x100 | psmt8;  // the CLUT's format in TEX0
    const struct {
        const char* name;
        u32 psm, raw;
        u64 texa;
        u32 texel;
    } cases[] = {
        {"24-bit takes TA0", psmct24, 0xff010203, ta, 0x11010203},
        {"24-bit black takes TA0 without AEM", psmct24, 0xff000000, ta, 0x11000000},
        {"24-bit black is clear with AEM", psmct24, 0xff000000, ta | aem, 0},
        {"24-bit colour ignores AEM", psmct24, 0x00000100, ta | aem, 0x11000100},
        {"16-bit with bit 15 takes TA1", psmct16, 0x8001, ta, 0x22000008},
        {"16-bit without bit 15 takes TA0", psmct16, 0x0001, ta, 0x11000008},
        {"16-bit black is clear with AEM", psmct16, 0x0000, ta | aem, 0},
        {"16-bit black with bit 15 takes TA1 under AEM", psmct16, 0x8000, ta | aem, 0x22000000},
        {"PSMCT16S alike", psmct16s, 0x0400, ta, 0x11080000},
        {"a 16-bit CLUT entry takes TEXA", t8_clut16, 5, ta, 0x22000008},
        {"a 32-bit CLUT entry keeps its alpha", t8, 6, ta | aem, 0x00000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gs_device gs;
        const u32 psm = c.psm & 0xff;
        gs.write_register(gs_device::reg_texa, c.texa);
        // The texture format goes at bit 20 and the CLUT format at bit 51. The fetch needs the
        // latter to decide whether an entry's alpha is replaced from TEXA.
        gs.write_register(gs_device::reg_tex0_1, u64(psm) << 20 | u64(c.psm & 0x100 ? psmct16 : psmct32) << 51);
        // Entries go straight into the CLUT buffer in their widened 32-bit form, with no load from
        // local memory. 0x8001 has red 1 and bit 15 set, so the fetch must give red 8 with TA1:
        // 0x22000008.
        gs.r.clut_buffer[5] = gs_widen_colour16(0x8001);
        gs.r.clut_buffer[6] = 0;
        gs.write_pixel(psm, 0, 1, 2, 1, c.raw, false);
        // The texel is fetched again for the failure message so that it can be read in
        // hexadecimal.
        EXPECT_EQ(gs.fetch_texel(psm, 0, 1, 2, 1), c.texel) << std::hex << gs.fetch_texel(psm, 0, 1, 2, 1);
    }
}
