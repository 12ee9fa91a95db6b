// Span fillers of the software rasteriser: one routine per combination of
// drawing features, each writing one horizontal run of pixels into VRAM.
//
// VRAM is 1024 x 512 u16 pixels, pixel (x, y) at element y * 1024 + x:
// red bits 0-4, green 5-9, blue 10-14, bit 15 the mask bit (for texels:
// the semi-transparency bit, STP).
//
// Colours are 0x00BBGGRR words, 8 bits per channel; a 5-bit channel sits in
// the top five bits of its byte. Every result saturates per channel before
// it is cut back to 5 bits.
#pragma once

#include <array>
#include <cstddef>

#include "platform/types.h"

// Size of the VRAM buffer the caller must allocate. Texel columns wrap
// within their VRAM row by the page's column (span_params::page_x); a run
// whose page_x is left at 0 for a page further right reads on linearly, up
// to 191 elements past the last VRAM pixel for the lowest row. The caller
// allocates span_vram_alloc u16 elements, keeps the span_vram_slack
// elements after the 1024 x 512 pixels zeroed, and never draws into them;
// such reads then see texel 0x0000 (15-bit: transparent) or CLUT index 0.
inline constexpr u32 span_vram_pixels = 1024 * 512;
inline constexpr u32 span_vram_slack = 256;
inline constexpr u32 span_vram_alloc = span_vram_pixels + span_vram_slack;

// One run, built by the caller for each call and never changed by it.
struct span_params {
    u32 colour;            // 0x00BBGGRR: flat colour, or the first pixel's integer colour (gouraud)
    const u32* clut;       // 256 CLUT cache entries (span_texel_entry form); CLUT depths only
    s16 colour_step[4];    // red, green, blue change per pixel in signed 8.8; lane 3 unused
    u8 colour_fraction[4]; // gouraud: 8-bit fractions of the first pixel's red, green, blue; lane 3 unused
    u16 v, u;              // first pixel's texture coordinates, 8.8
    u16 dv, du;            // change per pixel, 8.8 two's complement, each wraps mod 2^16
    // Texture window, applied to each pixel's coordinates before the fetch
    // (the stepped coordinates themselves are kept whole): (c & and) | or.
    u16 win_and_v, win_and_u;
    u16 win_or_v, win_or_u;
    u32 dither;            // dither word of the first pixel (span_dither_word; addends -4 to 3), 0 when off
    const u16* page;       // VRAM element of the texture page's top-left texel
    u16 page_x;            // its column: texel columns from 1024 - page_x on wrap to the row's start
    s32 count;             // pixels in the run; <= 0 writes nothing
};

// v and u (and dv and du, the window masks, the window offsets) pair up as
// one 32-bit word each, v in the low half, for callers that build them so.
static_assert(offsetof(span_params, u) == offsetof(span_params, v) + 2);
static_assert(offsetof(span_params, du) == offsetof(span_params, dv) + 2);
static_assert(offsetof(span_params, win_and_u) == offsetof(span_params, win_and_v) + 2);
static_assert(offsetof(span_params, win_or_u) == offsetof(span_params, win_or_v) + 2);

// destination: VRAM element of the run's leftmost pixel.
using span_fn = void (*)(u16* destination, const span_params* params);

// Blend groups: 0 opaque, 1 average B/2 + F/2, 2 add B + F, 3 subtract
// B - F, 4 quarter add B + F/4 (B destination, F drawn pixel).
// Depths: 0 untextured, 1 4-bit CLUT, 2 8-bit CLUT, 3 15-bit direct.
constexpr u32 span_index(bool window, bool mask_set, bool mask_check, bool gouraud,
                         u32 blend_group, u32 depth) {
    return (window ? 256u : 0u) | (mask_set ? 128u : 0u) | (mask_check ? 64u : 0u) |
           (gouraud ? 32u : 0u) | (blend_group << 2) | depth;
}

// 16 blocks of 32 entries; entries 20-31 of every block are null, and the
// untextured entries of a window block are those of the plain block.
extern const std::array<span_fn, 512> span_table;

// The console's dither matrix by VRAM line & 3 and column & 3: the value
// added to each 8-bit channel (after blending, clamped to 0-255) before it
// is cut to 5 bits.
inline constexpr s8 dither_matrix[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// Dither word of a run whose first pixel is at VRAM (x, y): byte k holds
// the addend of pixel k (mod 4) of the run, as a signed byte; the fillers
// rotate it right by 8 bits per pixel.
constexpr std::array<u32, 16> make_dither_words() {
    std::array<u32, 16> words{};
    for (u32 i = 0; i < 16; ++i)
        for (u32 k = 0; k < 4; ++k)
            words[i] |= u32(u8(dither_matrix[i >> 2][((i & 3) + k) & 3])) << (8 * k);
    return words;
}
inline constexpr std::array<u32, 16> dither_words = make_dither_words();
constexpr u32 span_dither_word(u32 x, u32 y) { return dither_words[(y & 3) << 2 | (x & 3)]; }
inline constexpr u32 span_dither_rotate(u32 word) { return (word >> 8) | (word << 24); }
inline constexpr int span_dither_addend(u32 word) { return s8(word & 0xff); }

// A 5:5:5 pixel as a texel or CLUT cache entry: 0 for 0x0000, else each
// channel shifted left by 3 into its byte, bits 24-31 set for bit 15.
constexpr u32 span_texel_entry(u16 p) {
    if (p == 0)
        return 0;
    u32 e = ((p & 0x7c00u) << 9) | ((p & 0x3e0u) << 6) | ((p & 0x1fu) << 3);
    return (p & 0x8000u) ? (e | 0xff000000u) : e;
}
