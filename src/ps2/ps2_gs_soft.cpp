/*
 * Draws GS primitives into local memory on the CPU and builds the displayed picture from that same
 * memory. A draw call first runs begin(), which decodes the registers into one shared draw_setup;
 * values_of() and the span code depend on it, so it has to come first. Triangles pass through a
 * scan buffer, filled by walk_edge() and emptied by fill_spans(), while sprites, lines and points
 * go straight to draw_span(). That function picks a stores-only, quick or general span loop.
 * display() merges two read circuits over a background and hands the rows to the front end.
 */
#include "src/ps2/ps2_gs_soft.h"

#include <x86intrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/log.h"
#include "src/frame.h"
#include "src/frontend.h"

namespace {

// The shift is done in 64 bits before the cut to 32, so a field may cross bit 32, as the texture
// height at bits 30-33 does. count has to stay below 32.
u32 bits(u64 v, int lo, int count) { return static_cast<u32>(v >> lo) & ((1u << count) - 1); }

constexpr u32 memory_mask = gs_device::local_memory_size - 1;
constexpr u32 scan_lines = 2048;  // every line a scissor can allow

// Neither wraps nor aligns the address, unlike gs_device's own accessors. For local memory the
// callers take a from surface::at(), which wraps, and clear its low bits.
u32 load32(const u8* m, u32 a) {
    u32 v;
    std::memcpy(&v, m + a, 4);
    return v;
}
u16 load16(const u8* m, u32 a) {
    u16 v;
    std::memcpy(&v, m + a, 2);
    return v;
}
void store32(u8* m, u32 a, u32 v) { std::memcpy(m + a, &v, 4); }
void store16(u8* m, u32 a, u16 v) { std::memcpy(m + a, &v, 2); }

// A buffer of local memory in one format: pixel addresses by the layout
// tables, the row part worked out once per row.
struct surface {
    // Entries 0-127 are for x and 128-255 for y. The pointer leads into the static layout tables
    // and stays valid for the whole run.
    const u16* columns = nullptr;  // offsets[psm]
    u32 bp = 0, pages_per_row = 0, page_w_shift = 0, page_h_shift = 0;
    gs_access access = gs_access::none;
    u32 psm = 0;

    // base counts 256-byte blocks and width units of 64 pixels, as the registers give them.
    void set(u32 format, u32 base, u32 width) {
        const gs_layout_tables& t = gs_device::layout();
        psm = format & 63;
        const layout_record& l = t.records[psm];
        columns = t.offsets[psm];
        bp = base;
        pages_per_row = width >> l.bw_shift;
        page_w_shift = l.page_w_shift;
        page_h_shift = l.page_h_shift;
        access = gs_access_of(psm);
    }
    u32 row_base(u32 y) const { return (pages_per_row * (y >> page_h_shift) * 32 + bp) * 256; }
    u16 row_offset(u32 y) const { return columns[128 + (y & 127)]; }
    u32 at(u32 base, u16 row, u32 x) const {
        // Pages are 8192 bytes apart. Inside a page the x and y parts combine by XOR, as they may
        // share bits, and the sum is wrapped to local memory last.
        return (base + (x >> page_w_shift) * 8192 + (columns[x & 127] ^ row)) & memory_mask;
    }
    u32 address(u32 x, u32 y) const { return at(row_base(y), row_offset(y), x); }
};

u32 read_raw(const u8* m, gs_access access, u32 psm, u32 a, u32 y) {
    switch (access) {
    case gs_access::word:
        return load32(m, a & ~3u);
    case gs_access::half:
        return load16(m, a & ~1u);
    case gs_access::byte:
        return m[a];
    case gs_access::nibble:
        return m[a] >> (y & 2 ? 4 : 0) & 0xf;
    case gs_access::high8:
        // The top byte of a little-endian word is its fourth byte, so one byte load replaces a
        // word load and a shift.
        return m[(a & ~3u) + 3];
    case gs_access::high4l:
    case gs_access::high4h:
        return m[(a & ~3u) + 3] >> (psm == psmt4hh ? 4 : 0) & 0xf;
    case gs_access::none:
        break;
    }
    return 0;
}

s32 clamp255(s32 v) {
    v = v < 0 ? 0 : v;
    return v > 255 ? 255 : v;
}
s32 min255(s32 v) { return v > 255 ? 255 : v; }

// floor of a float as an integer, without a library call (values past
// the integer range give INT_MIN, as the processor's conversion does).
s32 floor_int(float v) {
    // The conversion cuts towards zero, so a negative fraction needs one less: -1.5 gives -1, and
    // as -1.5 < -1 the result is -2.
    const s32 i = _mm_cvttss_si32(_mm_set_ss(v));
    return i - (v < static_cast<float>(i));
}

// log2 as the GS estimates it: the mantissa's curve plus the exponent.
float estimated_log2(float v) {
    u32 b = std::bit_cast<u32>(v);
    float m = std::bit_cast<float>((b & 0x7fffff) | 0x3f800000);
    // The curve runs from 1 at mantissa 1 to 2 at mantissa 2, hence 128 and not 127 taken from the
    // exponent. For 8.0 the exponent field is 130 and the mantissa 1, giving 1 + 2 = 3. The sign
    // bit plays no part.
    return (2.0f - m / 3.0f) * m - 2.0f / 3.0f + static_cast<float>(static_cast<s32>(b >> 23 & 0xff) - 128);
}

// A fraction in [0, 1) as 0-255 (anything else, NaN included, is held
// to that range).
u32 fraction256(float f) {
    f *= 256.0f;
    // NaN fails the first comparison and gives 0. A half gives 128.
    return f >= 0.0f ? (f < 255.0f ? static_cast<u32>(f) : 255u) : 0u;
}

// a + ((b - a) x f) >> 8 on each of the four channels (f 0-255), the
// channels as 16-bit lanes and the products in 32 bits.
[[gnu::always_inline]] inline u32 lerp_colour(u32 a, u32 b, u32 f) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ca = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<s32>(a)), zero);
    const __m128i cb = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<s32>(b)), zero);
    const __m128i diff = _mm_sub_epi16(cb, ca), fv = _mm_set1_epi16(static_cast<s16>(f));
    // A difference of 255 times 255 does not fit a signed 16-bit lane, so the low and high halves
    // are computed apart and joined into 32-bit products.
    const __m128i lo = _mm_mullo_epi16(diff, fv), hi = _mm_mulhi_epi16(diff, fv);
    // The arithmetic shift rounds down for falling channels too: from 200 to 100 with f 128,
    // -12800 >> 8 = -50 gives 150. With f at most 255 the second colour is not quite reached: 0 to
    // 255 ends at 254.
    const __m128i product = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 8);
    const __m128i mixed = _mm_add_epi16(_mm_packs_epi32(product, product), ca);
    return static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(mixed, mixed)));
}

// The 32-bit colour of a frame format's raw pixel.
u32 frame_colour(int kind, u32 raw) {
    // A 24-bit frame has no alpha of its own and reads as 0x80, which counts as 1.0 in blending
    // and passes for a set bit in the destination alpha test.
    return kind == 16 ? gs_widen_colour16(raw) : kind == 24 ? (raw & 0xffffff) | 0x80000000u : raw;
}

}  // namespace

namespace {

// The fraction of colour, fog and Z, and the 1/1024 every vertex adds.
constexpr int value_bits = gs_soft_renderer::fraction_bits;
using s128 = __int128;
// The divisions in lerp() cut fractions off, so a value meant to land on a whole number can come
// out a hair below it and lose one in the final shift. This small surplus absorbs that.
constexpr s64 value_allowance = s64(1) << (value_bits - 10);

// What the pixel pipeline reads per pixel, copied into each span's own
// frame so that the stores into local memory cannot make it reload them.
struct pixel_state {
    u32 prim = 0;
    bool iip = false, tme = false, fge = false, abe = false, fst = false;
    // The scissor's bounds are inclusive, so the drawing code adds 1 where it needs an end.
    s32 scax0 = 0, scax1 = 0, scay0 = 0, scay1 = 0;
    u32 scanmsk = 0;

    // Frame: kind 32, 24 or 16 (0: nothing is drawn).
    surface frame;
    int frame_kind = 0;
    u32 fbmsk = 0;  // in the frame's own bits
    u32 fba = 0;    // the bit FBA sets in stored alpha
    // Z: kind 32, 24 or 16 (0: no Z buffer); the test, the write.
    surface zbuf;
    int z_kind = 0;
    // The largest depth the Z format holds; interpolated Z is clamped to it before the test and
    // the store.
    u32 z_max = 0;
    bool z_test = false, z_never = false, z_greater = false, z_write = false;
    // Tests.
    bool ate = false;
    u32 atst = 0, aref = 0, afail = 0;
    bool date = false;
    u32 datm = 0;
    // Blending.
    u32 sel_a = 0, sel_b = 0, sel_c = 0, sel_d = 0, fix = 0;
    bool blend_usual = false;  // A source, B destination, C source alpha, D destination
    bool pabe = false;
    bool dither = false;
    s32 dimx[4][4] = {};
    bool colclamp = false;
    s32 fogcol[3] = {};
    // Reads the destination: blending, DATE, FBMSK or a kept alpha.
    bool reads_frame = false;
    u32 tfx = 0, tcc = 0;
    u8* out = nullptr;
};

[[gnu::always_inline]] inline s32 wrap_coordinate(s32 c, u32 mode, s32 size, u32 mask, u32 lo, u32 hi) {
    // The mask also wraps negative coordinates: with a size of 64, -1 & 63 = 63.
    if (mode == 0) [[likely]]
        return c & static_cast<s32>(mask);
    switch (mode) {
    case 1:
        return std::clamp(c, 0, size - 1);
    case 2:
        return std::clamp(c, static_cast<s32>(lo), static_cast<s32>(hi));
    default:
        // Here lo is a mask and hi the bits forced on. With lo 15, hi 32 and a size of 64,
        // coordinate 20 gives (20 & 15) | 32 = 36.
        return static_cast<s32>(((static_cast<u32>(c) & lo) | hi) & mask);
    }
}

// Level 0 of a texture in a format with a quick path: kind 1 PSMCT32,
// 2 PSMT8 and 3 PSMT4 through the CLUT, point sampled.
struct quick_texture {
    // begin() fills the members from here down to memory by position, so their order must not
    // change alone. clut16 and texa are set afterwards.
    surface where;
    s32 w = 0, h = 0;
    u32 w_mask = 0, h_mask = 0, wms = 0, wmt = 0, minu = 0, maxu = 0, minv = 0, maxv = 0;
    const u32* clut = nullptr;
    u32 csa = 0;
    const u8* memory = nullptr;
    bool clut16 = false;  // 16-bit CLUT entries take their alpha from TEXA
    u64 texa = 0;

    // REPEAT: both wrap modes are known to be REPEAT.
    template <int KIND, bool REPEAT = false>
    [[gnu::always_inline]] u32 texel(s32 u, s32 v) const {
        // With REPEAT known at compile time the mode tests vanish from the loop. The cut to 2047
        // keeps a coordinate within 11 bits whatever the region registers hold.
        const u32 x = (REPEAT ? static_cast<u32>(u) & w_mask
                              : static_cast<u32>(wrap_coordinate(u, wms, w, w_mask, minu, maxu))) &
                      2047;
        const u32 y = (REPEAT ? static_cast<u32>(v) & h_mask
                              : static_cast<u32>(wrap_coordinate(v, wmt, h, h_mask, minv, maxv))) &
                      2047;
        const u32 a = where.address(x, y);
        if constexpr (KIND == 1)
            return load32(memory, a & ~3u);
        else
            return clut_colour(KIND == 2 ? memory[a] : memory[a] >> (y & 2 ? 4 : 0) & 0xf);
    }
    [[gnu::always_inline]] u32 clut_colour(u32 index) const {
        // csa counts entries, and an index running past the end of the 512 entries wraps to the
        // start.
        const u32 c = clut[(csa + index) & 511];
        return clut16 ? gs_texa_colour(c, true, texa) : c;
    }
};

}  // namespace

// The state of one primitive. What the pixel loops read constantly sits in the base, so that a
// span can copy just that part; the mipmap levels stay behind and are read through the reference.
struct gs_soft_renderer::draw_setup : pixel_state {
    // Texture.
    struct level {
        surface where;
        u32 w_mask = 0, h_mask = 0;
        s32 w = 0, h = 0;
    } levels[7];
    u32 tpsm = 0;
    gs_access taccess = gs_access::none;
    const u32* clut = nullptr;
    u32 csa = 0;
    u32 wms = 0, wmt = 0, minu = 0, maxu = 0, minv = 0, maxv = 0;
    bool lcm = false, mmag = false;
    u32 mxl = 0, mmin = 0, l = 0;
    float k = 0;
    // False when no level of detail could change the filter or the mipmap level, which lets
    // sample() skip the logarithm.
    bool lod_matters = false;
    int quick = 0;  // the quick texel kind (0: none)
    bool quick_state = false;  // the state quick_span draws
    // Filled for any textured primitive and not just the quick kinds: texel() below takes TEXA and
    // the CLUT conversion from it.
    quick_texture qt;
    const u8* memory = nullptr;

    static s32 wrap(s32 c, u32 mode, s32 size, u32 mask, u32 lo, u32 hi) {
        return wrap_coordinate(c, mode, size, mask, lo, hi);
    }

    [[gnu::always_inline]] u32 texel(const level& lv, s32 u, s32 v) const {
        u32 x = static_cast<u32>(wrap(u, wms, lv.w, lv.w_mask, minu, maxu)) & 2047;
        u32 y = static_cast<u32>(wrap(v, wmt, lv.h, lv.h_mask, minv, maxv)) & 2047;
        // The wrapped y goes along because a 4-bit format needs it to pick the half of the byte.
        u32 raw = read_raw(memory, taccess, tpsm, lv.where.address(x, y), y);
        switch (tpsm) {
        case psmct32:
        case psmz32:
            return raw;
        case psmct24:
        case psmz24:
            return gs_texa_colour(raw, false, qt.texa);
        case psmct16:
        case psmct16s:
        case psmz16:
        case psmz16s:
            return gs_texa_colour(gs_widen_colour16(raw), true, qt.texa);
        default:
            return qt.clut_colour(raw);
        }
    }

    u32 sample_level(u32 n, float u, float v, bool bilinear) const {
        // Lets the callers ask for a level past the last one; they get the last.
        n = std::min(n, mxl);
        const level& lv = levels[n];
        if (n) {
            float scale = 1.0f / static_cast<float>(1u << n);
            // Coordinates arrive in texels of level 0, so u = 40 becomes 10 on level 2.
            u *= scale;
            v *= scale;
        }
        if (!bilinear)
            return texel(lv, floor_int(u), floor_int(v));
        // Texel centres lie at halves. For u = 10.25, fu is 9.75: texels 9 and 10 are mixed with a
        // weight of 192 out of 256 for the second.
        const float fu = u - 0.5f, fv = v - 0.5f;
        const s32 iu = floor_int(fu), iv = floor_int(fv);
        const u32 au = fraction256(fu - static_cast<float>(iu)), av = fraction256(fv - static_cast<float>(iv));
        // Both neighbours pass through the wrap modes on their own, so filtering across a
        // repeating edge takes in the opposite side.
        u32 top = lerp_colour(texel(lv, iu, iv), texel(lv, iu + 1, iv), au);
        u32 bottom = lerp_colour(texel(lv, iu, iv + 1), texel(lv, iu + 1, iv + 1), au);
        return lerp_colour(top, bottom, av);
    }

    u32 sample(float u, float v, float q) const {
        if (!lod_matters)
            return sample_level(0, u, v, mmag);
        // Starts at K and, unless LCM fixes it there, adds log2(1 / |Q|) scaled by 2 to the power
        // L. A Q of zero is left out, as its reciprocal has no usable logarithm.
        float lod = k;
        if (!lcm && q != 0.0f)
            lod += estimated_log2(1.0f / std::fabs(q)) * static_cast<float>(1u << l);
        // Past the last level nothing changes any more; NaN counts as level 0.
        lod = lod >= -16.0f ? std::min(lod, 16.0f) : (lod < 0.0f ? -16.0f : 0.0f);
        // At or below zero the texture is magnified, so MMAG decides the filter and level 0 is
        // used.
        if (lod <= 0.0f)
            return sample_level(0, u, v, mmag);
        // Minification modes 1, 4 and 5 filter inside a level; 2 and up use the mipmap levels.
        bool bilinear = mmin == 1 || mmin == 4 || mmin == 5;
        if (mmin < 2 || mxl == 0)
            return sample_level(0, u, v, bilinear);
        // One level, the nearest: 1.4 gives level 1 and 1.5 gives level 2.
        if (mmin == 2 || mmin == 4)
            return sample_level(static_cast<u32>(lod + 0.5f), u, v, bilinear);
        // Two levels are mixed by the fraction: 1.25 takes level 1 and adds level 2 with a weight
        // of 64 out of 256.
        u32 base = static_cast<u32>(lod);
        u32 f = fraction256(lod - static_cast<float>(base));
        u32 a = sample_level(base, u, v, bilinear);
        // On the last level there is nothing further to mix with, so the second sample is spared.
        return base >= mxl ? a : lerp_colour(a, sample_level(base + 1, u, v, bilinear), f);
    }
};

// A low bound past the end and a high bound of 0 mean an empty scan buffer; fill_spans() returns
// to the same state.
gs_soft_renderer::gs_soft_renderer(gs_device& device)
    : gs(device), scan(scan_lines), scan_low(scan_lines), scan_high(0), setup(std::make_unique<draw_setup>()) {
    for (scan_line& l : scan)
        l.used = 0;
}

// Defined here because the unique_ptr can destroy a draw_setup only where that type is complete.
gs_soft_renderer::~gs_soft_renderer() = default;

// Reads the drawing state of the primitive's context.
void gs_soft_renderer::begin() {
    draw_setup& d = *setup;
    const u64* regs = gs.r.regs;
    // Bit 0 of PRMODECONT tells whether the attributes come from PRIM itself or from PRMODE.
    d.prim =
        static_cast<u32>(regs[gs_device::reg_prmodecont] & 1 ? regs[gs_device::reg_prim] : regs[gs_device::reg_prmode]);
    // The registers of the two contexts are neighbours, so adding c to the first one's number
    // selects the right one.
    const u32 c = d.prim >> 9 & 1;
    d.iip = d.prim & 8;
    d.tme = d.prim & 0x10;
    d.fge = d.prim & 0x20;
    d.abe = d.prim & 0x40;
    d.fst = d.prim & 0x100;
    d.memory = gs.local_memory.get();
    d.out = gs.local_memory.get();

    const u64 scissor = regs[gs_device::reg_scissor_1 + c];
    d.scax0 = static_cast<s32>(bits(scissor, 0, 11));
    d.scax1 = static_cast<s32>(bits(scissor, 16, 11));
    d.scay0 = static_cast<s32>(bits(scissor, 32, 11));
    d.scay1 = static_cast<s32>(bits(scissor, 48, 11));
    d.scanmsk = bits(regs[gs_device::reg_scanmsk], 0, 2);

    const u64 frame = regs[gs_device::reg_frame_1 + c];
    const u32 fpsm = bits(frame, 24, 6), fbw = bits(frame, 16, 6);
    const u32 fbmsk = static_cast<u32>(frame >> 32);
    // The frame base is in units of 2048 words, which are 32 blocks.
    d.frame.set(fpsm, bits(frame, 0, 9) * 32, fbw);
    d.fba = regs[gs_device::reg_fba_1 + c] & 1 ? 0x80 : 0;
    switch (fpsm) {
    case psmct32:
    case psmz32:
        d.frame_kind = 32;
        d.fbmsk = fbmsk;
        break;
    case psmct24:
    case psmz24:
        d.frame_kind = 24;
        // Masking the top byte keeps whatever else is stored there, and makes reads_frame true for
        // every 24-bit frame, so that the merge is compiled into the loop used.
        d.fbmsk = fbmsk | 0xff000000u;
        break;
    case psmct16:
    case psmct16s:
    case psmz16:
    case psmz16s:
        d.frame_kind = 16;
        // The mask is reduced just as the colours are, so its bits line up with the stored 16-bit
        // pixel.
        d.fbmsk = gs_narrow_colour16(fbmsk);
        break;
    default:
        // draw_span() drops everything while the kind is 0.
        d.frame_kind = 0;
        log_printf(log_gs, "ps2gs: drawing into format %d does nothing\n", fpsm);
        break;
    }

    const u64 zbuf = regs[gs_device::reg_zbuf_1 + c], test = regs[gs_device::reg_test_1 + c];
    // The register holds just the low four bits of the format's number. The Z buffer has no width
    // of its own and shares the frame's.
    const u32 zpsm = bits(zbuf, 24, 4) + 48;
    d.zbuf.set(zpsm, bits(zbuf, 0, 9) * 32, fbw);
    d.z_kind = zpsm == psmz32 ? 32 : zpsm == psmz24 ? 24 : (zpsm == psmz16 || zpsm == psmz16s) ? 16 : 0;
    d.z_max = d.z_kind == 32 ? 0xffffffffu : d.z_kind == 24 ? 0xffffffu : 0xffffu;
    const bool zte = test >> 16 & 1;
    const u32 ztst = bits(test, 17, 2);
    d.z_never = zte && ztst == 0;
    // Test method 1 passes whatever is stored and needs no read of the Z buffer. z_greater means
    // something only when this is set.
    d.z_test = zte && ztst >= 2 && d.z_kind;
    d.z_greater = ztst == 3;
    d.z_write = !(zbuf >> 32 & 1) && d.z_kind;
    d.ate = test & 1;
    d.atst = bits(test, 1, 3);
    d.aref = bits(test, 4, 8);
    d.afail = bits(test, 12, 2);
    d.date = test >> 14 & 1;
    d.datm = test >> 15 & 1;

    const u64 alpha = regs[gs_device::reg_alpha_1 + c];
    // The reserved selector 3 of A, B and D gives zero, as selector 2.
    d.sel_a = std::min(bits(alpha, 0, 2), 2u);
    d.sel_b = std::min(bits(alpha, 2, 2), 2u);
    d.sel_c = bits(alpha, 4, 2);
    d.sel_d = std::min(bits(alpha, 6, 2), 2u);
    // Recognised apart because the loops have a shorter path for (Cs - Cd) x As + Cd.
    d.blend_usual = d.sel_a == 0 && d.sel_b == 1 && d.sel_c == 0 && d.sel_d == 1;
    d.fix = bits(alpha, 32, 8);
    d.pabe = regs[gs_device::reg_pabe] & 1;
    d.dither = (regs[gs_device::reg_dthe] & 1) && d.frame_kind == 16;
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x) {
            s32 v = static_cast<s32>(bits(regs[gs_device::reg_dimx], static_cast<int>((y * 4 + x) * 4), 3));
            // Three-bit signed entries, -4 to 3, each in a slot of four bits: a raw 5 becomes -3.
            d.dimx[y][x] = v >= 4 ? v - 8 : v;
        }
    d.colclamp = regs[gs_device::reg_colclamp] & 1;
    for (int i = 0; i < 3; ++i)
        d.fogcol[i] = static_cast<s32>(bits(regs[gs_device::reg_fogcol], 8 * i, 8));
    // Whatever needs the old pixel has to be counted here. The span loops compile the merge with
    // kept bits only in their DEST form, so a missing condition would overwrite bits that must
    // stay. afail 3 keeps the stored alpha.
    d.reads_frame = d.abe || d.date || d.fbmsk != 0 || (d.ate && d.afail == 3);

    // Without texturing these fields keep the values of an earlier primitive, so readers have to
    // check tme first.
    if (d.tme) {
        const u64 tex0 = regs[gs_device::reg_tex0_1 + c], tex1 = regs[gs_device::reg_tex1_1 + c];
        const u64 clamp = regs[gs_device::reg_clamp_1 + c];
        d.tpsm = bits(tex0, 20, 6);
        d.taccess = gs_access_of(d.tpsm);
        d.clut = gs.r.clut_buffer;
        d.csa = bits(tex0, 56, 5) * 16;
        d.tcc = bits(tex0, 34, 1);
        d.tfx = bits(tex0, 35, 2);
        d.wms = bits(clamp, 0, 2);
        d.wmt = bits(clamp, 2, 2);
        d.minu = bits(clamp, 4, 10);
        d.maxu = bits(clamp, 14, 10);
        d.minv = bits(clamp, 24, 10);
        d.maxv = bits(clamp, 34, 10);
        d.lcm = tex1 & 1;
        // levels has seven entries, so 6 is the highest index allowed.
        d.mxl = std::min(bits(tex1, 2, 3), 6u);
        d.mmag = tex1 >> 5 & 1;
        d.mmin = bits(tex1, 6, 3);
        d.l = bits(tex1, 19, 2);
        s32 k = static_cast<s32>(bits(tex1, 32, 12));
        // A signed 12-bit number with four fraction bits: 4080 is -16, which gives -1.0.
        d.k = static_cast<float>(k >= 2048 ? k - 4096 : k) / 16.0f;
        // The level counts when the magnifying and minifying filters differ, or when there are
        // mipmaps and a mode that uses them.
        d.lod_matters = d.mmag != (d.mmin == 1 || d.mmin == 4 || d.mmin == 5) || (d.mxl && d.mmin >= 2);
        d.quick = 0;
        if (!d.lod_matters && !d.mmag)
            d.quick = d.tpsm == psmct32 ? 1 : d.tpsm == psmt8 ? 2 : d.tpsm == psmt4 ? 3 : 0;
        const u32 tw = std::min(bits(tex0, 26, 4), 10u), th = std::min(bits(tex0, 30, 4), 10u);
        const u64 mip1 = regs[gs_device::reg_miptbp1_1 + c], mip2 = regs[gs_device::reg_miptbp2_1 + c];
        for (u32 n = 0; n < 7; ++n) {
            u32 bp = bits(tex0, 0, 14), bw = bits(tex0, 14, 6);
            if (n) {
                // Levels 1-3 come from the first register and 4-6 from the second, 20 bits apart.
                // Level 5 is the second field of the second register.
                u64 field = (n <= 3 ? mip1 : mip2) >> (20 * ((n - 1) % 3));
                bp = bits(field, 0, 14);
                bw = bits(field, 14, 6);
            }
            draw_setup::level& lv = d.levels[n];
            lv.where.set(d.tpsm, bp, bw);
            // Each level halves the size, down to one texel: with tw 3 the widths are 8, 4, 2 and
            // then 1 for the rest.
            lv.w = 1 << (tw > n ? tw - n : 0);
            lv.h = 1 << (th > n ? th - n : 0);
            lv.w_mask = static_cast<u32>(lv.w - 1);
            lv.h_mask = static_cast<u32>(lv.h - 1);
        }
        const draw_setup::level& l0 = d.levels[0];
        d.qt = {l0.where, l0.w,   l0.h,   l0.w_mask, l0.h_mask, d.wms, d.wmt,
                d.minu,   d.maxu, d.minv, d.maxv,    d.clut,    d.csa, d.memory};
        const u32 cpsm = bits(tex0, 51, 4);
        d.qt.clut16 = cpsm == psmct16 || cpsm == psmct16s;
        d.qt.texa = regs[gs_device::reg_texa];
    }
    // quick_span() tests none of these conditions again, so a feature added to shade_span() that
    // changes pixels needs its own term here.
    d.quick_state = d.tme && d.quick && d.frame_kind == 32 && !d.fge && !d.ate && !d.date && !d.dither &&
                    d.fbmsk == 0 && (!d.abe || (d.blend_usual && !d.pabe));
}

namespace {

using setup_t = gs_soft_renderer::draw_setup;

bool alpha_passes(const pixel_state& d, s32 a) {
    const s32 ref = static_cast<s32>(d.aref);
    switch (d.atst) {
    case 0:
        return false;
    case 1:
        return true;
    case 2:
        return a < ref;
    case 3:
        return a <= ref;
    case 4:
        return a == ref;
    case 5:
        return a >= ref;
    case 6:
        return a > ref;
    default:
        return a != ref;
    }
}

// ((A - B) x C >> 7) + D on RGB, with the destination colour dc.
[[gnu::always_inline]] inline void blend(const pixel_state& p, s32& r, s32& g, s32& b, s32 a, u32 dc) {
    // The factor counts 128 as 1.0. Source 200 over destination 100 with alpha 64 gives (100 * 64
    // >> 7) + 100 = 150. Results may fall outside 0-255, and the caller brings them back.
    const s32 dr = static_cast<s32>(dc & 0xff), dg = static_cast<s32>(dc >> 8 & 0xff),
              db = static_cast<s32>(dc >> 16 & 0xff);
    if (p.blend_usual) {
        r = (((r - dr) * a) >> 7) + dr;
        g = (((g - dg) * a) >> 7) + dg;
        b = (((b - db) * a) >> 7) + db;
        return;
    }
    // Rows of the selectors' values: source, destination, zero.
    const s32 values[3][3] = {{r, g, b}, {dr, dg, db}, {0, 0, 0}};
    // Selector 2 takes the fixed value from the ALPHA register and 3 gives zero.
    const s32 c = p.sel_c == 0   ? a
                  : p.sel_c == 1 ? static_cast<s32>(dc >> 24)
                  : p.sel_c == 2 ? static_cast<s32>(p.fix)
                                 : 0;
    const s32* const sa = values[p.sel_a];
    const s32* const sb = values[p.sel_b];
    const s32* const sd = values[p.sel_d];
    r = (((sa[0] - sb[0]) * c) >> 7) + sd[0];
    g = (((sa[1] - sb[1]) * c) >> 7) + sd[1];
    b = (((sa[2] - sb[2]) * c) >> 7) + sd[2];
}

// The alpha the texture function gives from the texel's alpha ta and the
// colour's a.
[[gnu::always_inline]] inline s32 texture_alpha(const pixel_state& p, s32 ta, s32 a) {
    // Without TCC the texel's alpha is ignored and the interpolated one passes through.
    if (!p.tcc)
        return min255(a);
    return min255(p.tfx == 0 ? ta * a >> 7 : p.tfx == 2 ? ta + a : ta);
}

// The texture function on a texel and the colour (r, g, b, a), as the
// pixel pipeline gives it.
[[gnu::always_inline]] inline void texture_function(const pixel_state& p, u32 tex, s32& r, s32& g, s32& b, s32& a) {
    // A colour of 128 leaves the texel as it is. Larger ones brighten it: 200 * 255 >> 7 = 398,
    // held to 255 at the end.
    const s32 tr = tex & 0xff, tg = tex >> 8 & 0xff, tb = tex >> 16 & 0xff, ta = tex >> 24;
    switch (p.tfx) {
    case 0:
        r = tr * r >> 7, g = tg * g >> 7, b = tb * b >> 7;
        break;
    case 1:
        r = tr, g = tg, b = tb;
        break;
    default:
        // This adds the interpolated alpha, so a may be replaced only after the switch.
        r = (tr * r >> 7) + a, g = (tg * g >> 7) + a, b = (tb * b >> 7) + a;
        break;
    }
    a = texture_alpha(p, ta, a);
    // Every function gives values of 0 and up.
    r = min255(r), g = min255(g), b = min255(b);
}

// Where a span's row of the frame and of the Z buffer start.
struct span_rows {
    // The row part of both addresses is the same for a whole span, so it is worked out once and
    // only the column part is added per pixel.
    u32 frame_base, z_base;
    u16 frame_row, z_row;
    span_rows(const pixel_state& p, u32 y, bool zbuf)
        : frame_base(p.frame.row_base(y)),
          z_base(zbuf ? p.zbuf.row_base(y) : 0),
          frame_row(p.frame.row_offset(y)),
          z_row(zbuf ? p.zbuf.row_offset(y) : 0) {}
};

// Whether Z passes the depth test against the Z buffer at z_address.
[[gnu::always_inline]] inline bool z_passes(const pixel_state& p, const u8* m, u32 z_address, u32 z) {
    // A 24-bit Z shares its word with eight other bits, which are cut off before comparing. The
    // comparison is unsigned, so 32-bit depths above 0x7fffffff order correctly.
    u32 stored = p.z_kind == 16 ? load16(m, z_address & ~1u) : load32(m, z_address & ~3u);
    if (p.z_kind == 24)
        stored &= 0xffffff;
    return !(p.z_greater ? z <= stored : z < stored);
}

// Stores Z in the Z buffer's format (a 24-bit one keeps the word's top byte).
[[gnu::always_inline]] inline void store_z(const pixel_state& p, u8* m, u32 z_address, u32 z) {
    // In the 24-bit case z is merged without a mask, so it must already be within z_max, as both
    // callers' clamps ensure.
    if (p.z_kind == 16)
        store16(m, z_address & ~1u, static_cast<u16>(z));
    else if (p.z_kind == 24)
        store32(m, z_address & ~3u, (load32(m, z_address & ~3u) & 0xff000000u) | z);
    else
        store32(m, z_address & ~3u, z);
}

// The pixel pipeline over one span. TME samples the texture, ZBUF works
// with the Z buffer, DEST reads the frame's pixel.
template <bool TME, bool ZBUF, bool DEST, int TK>
void shade_span(const setup_t& setup, s32 x0, s32 y, s32 count, gs_soft_renderer::values v,
                const gs_soft_renderer::values& step) {
    // v came by value and is advanced along the span. TK is the quick texel kind, or 0 for
    // sample() with its filters and mipmaps.
    const pixel_state p = setup;
    const quick_texture qt = setup.qt;
    u8* m = p.out;
    const u32 uy = static_cast<u32>(y);
    const span_rows rows(p, uy, ZBUF);
    const u32 frame_base = rows.frame_base, z_base = rows.z_base;
    const u16 frame_row = rows.frame_row, z_row = rows.z_row;
    const int kind = p.frame_kind;
    for (s32 i = 0; i < count; ++i) {
        const u32 x = static_cast<u32>(x0 + i);
        s32 r = static_cast<s32>(v.colour[0] >> value_bits), g = static_cast<s32>(v.colour[1] >> value_bits),
            b = static_cast<s32>(v.colour[2] >> value_bits), a = static_cast<s32>(v.colour[3] >> value_bits);
        bool write_frame = true, write_z = true, write_alpha = true, out_of_range = false;
        u32 z = 0, z_address = 0;
        if constexpr (ZBUF) {
            s64 zz = v.z >> value_bits;
            // Clamped while still 64 bits wide: a cut to 32 bits first would turn a slightly
            // negative depth into the farthest or nearest extreme.
            z = static_cast<u32>(std::clamp<s64>(zz, 0, p.z_max));
            z_address = p.zbuf.at(z_base, z_row, x);
        }
        if constexpr (TME) {
            float u = v.s, t = v.t;
            // S and T are interpolated before the division by Q, which gives correct perspective.
            // UV coordinates need no division, and with Q at zero the values are used undivided.
            if (!p.fst && v.q != 0.0f) {
                float inv = 1.0f / v.q;
                u *= inv;
                t *= inv;
            }
            u32 tex;
            if constexpr (TK != 0)
                tex = qt.texel<TK>(floor_int(u), floor_int(t));
            else
                tex = setup.sample(u, t, v.q);
            texture_function(p, tex, r, g, b, a);
        }
        if (p.fge) {
            // The fog value is the weight of the pixel's own colour. With f 128, colour 200 and
            // fog colour 100: (25600 + 12700) >> 8 = 149.
            const s32 f = clamp255(static_cast<s32>(v.fog >> value_bits));
            r = (f * r + (255 - f) * p.fogcol[0]) >> 8;
            g = (f * g + (255 - f) * p.fogcol[1]) >> 8;
            b = (f * b + (255 - f) * p.fogcol[2]) >> 8;
        }
        bool drawn = true;
        // A failed alpha test need not drop the pixel: 0 writes nothing, 1 the frame alone, 2 the
        // Z buffer alone, and 3 the colour without alpha or Z.
        if (p.ate && !alpha_passes(p, a)) {
            switch (p.afail) {
            case 0:
                drawn = false;
                break;
            case 1:
                write_z = false;
                break;
            case 2:
                write_frame = false;
                break;
            default:
                write_z = false;
                write_alpha = false;
                break;
            }
        }
        const u32 frame_address = p.frame.at(frame_base, frame_row, x);
        u32 old = 0;
        // The old pixel is read once here and serves the destination alpha test, blending and the
        // kept bits.
        if constexpr (DEST)
            old = kind == 16 ? load16(m, frame_address & ~1u) : load32(m, frame_address & ~3u);
        if constexpr (DEST) {
            if (p.date && (frame_colour(kind, old) >> 31) != p.datm)
                drawn = false;
        }
        if constexpr (ZBUF) {
            if (p.z_test && !z_passes(p, m, z_address, z))
                drawn = false;
        }
        if (drawn && !p.z_never) {
            if (write_frame) {
                if constexpr (DEST) {
                    // With PABE, pixels whose alpha is below 128 go in unblended.
                    if (p.abe && !(p.pabe && a < 128)) {
                        blend(p, r, g, b, a, frame_colour(kind, old));
                        out_of_range = true;
                    }
                }
                if (p.dither) {
                    const s32 dm = p.dimx[uy & 3][x & 3];
                    r += dm, g += dm, b += dm;
                    out_of_range = true;
                }
                // Only blending and dithering leave 0-255.
                if (out_of_range) {
                    // With clamping 260 is stored as 255; without it the low eight bits stay,
                    // giving 4.
                    if (p.colclamp)
                        r = clamp255(r), g = clamp255(g), b = clamp255(b);
                    else
                        r &= 0xff, g &= 0xff, b &= 0xff;
                }
                u32 out = static_cast<u32>(r) | static_cast<u32>(g) << 8 | static_cast<u32>(b) << 16 |
                          (static_cast<u32>(a) | p.fba) << 24;
                u32 keep = p.fbmsk;
                // The reduction to 16 bits comes before the merge because keep is in the frame's
                // own bits. Bit 15 is then the alpha to preserve.
                if (kind == 16) {
                    out = gs_narrow_colour16(out);
                    if (!write_alpha)
                        keep |= 0x8000;
                    if constexpr (DEST)
                        out = (out & ~keep) | (old & keep);
                    store16(m, frame_address & ~1u, static_cast<u16>(out));
                } else {
                    if (!write_alpha)
                        keep |= 0xff000000u;
                    if constexpr (DEST)
                        out = (out & ~keep) | (old & keep);
                    store32(m, frame_address & ~3u, out);
                }
            }
            if constexpr (ZBUF) {
                if (write_z && p.z_write)
                    store_z(p, m, z_address, z);
            }
        }
        // The values must advance for pixels that were not drawn as well, so nothing above leaves
        // the loop body early.
        if constexpr (TME) {
            v.s += step.s, v.t += step.t, v.q += step.q;
        }
        if constexpr (ZBUF)
            v.z += step.z;
        if (p.iip)
            for (int ch = 0; ch < 4; ++ch)
                v.colour[ch] += step.colour[ch];
        if (p.fge)
            v.fog += step.fog;
    }
}

// The pixel pipeline over a span of the common state, with what it leaves
// out known beforehand: a point-sampled texture of a quick kind, a 32-bit
// frame without FBMSK, no fog, alpha test, destination-alpha test or
// dithering, and blending off or the usual (Cs - Cd) x As + Cd without
// PABE. It leaves every pixel as shade_span would.
// The usual blend with the colour clamp (or cut) after it.
[[gnu::always_inline]] inline void blend_clamped(const pixel_state& p, s32& r, s32& g, s32& b, s32 a, u32 dc) {
    // Same formula as blend()'s usual case, with the range brought back here because quick_span()
    // stores the result directly.
    const s32 dr = static_cast<s32>(dc & 0xff), dg = static_cast<s32>(dc >> 8 & 0xff),
              db = static_cast<s32>(dc >> 16 & 0xff);
    r = (((r - dr) * a) >> 7) + dr;
    g = (((g - dg) * a) >> 7) + dg;
    b = (((b - db) * a) >> 7) + db;
    if (p.colclamp)
        r = clamp255(r), g = clamp255(g), b = clamp255(b);
    else
        r &= 0xff, g &= 0xff, b &= 0xff;
}

// The texture function on a texel and a colour of bytes, and with BLEND
// the usual blend over dc with the clamp, on the four channels as 16-bit
// lanes; the same values as texture_function and blend_clamped.
template <bool BLEND>
[[gnu::always_inline]] inline u32 packed_colour(const pixel_state& p, u32 tex, u32 colour, u32 dc) {
    // Every channel of colour has to fit a byte; quick_span() checks that and takes the scalar
    // path otherwise.
    const __m128i zero = _mm_setzero_si128();
    const __m128i t = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<s32>(tex)), zero);
    const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<s32>(colour)), zero);
    // Products of bytes fit 16 bits unsigned.
    __m128i s;
    switch (p.tfx) {
    case 0:
        // The shift has to be the unsigned one: 255 * 255 = 65025 would be negative in a signed
        // lane.
        s = _mm_srli_epi16(_mm_mullo_epi16(t, c), 7);
        break;
    case 1:
        s = t;
        break;
    default:
        // The shuffle copies lane 3, the interpolated alpha, into all four lanes so that it is
        // added to each channel.
        s = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(t, c), 7), _mm_shufflelo_epi16(c, 0xff));
        break;
    }
    const s32 a = texture_alpha(p, static_cast<s32>(tex >> 24), static_cast<s32>(colour >> 24));
    // Before the minimum a lane holds at most 508 + 255 = 763, so the signed comparison is right.
    // The alpha lane is then replaced, as it follows the rules of texture_alpha() and not those of
    // the colours.
    s = _mm_insert_epi16(_mm_min_epi16(s, _mm_set1_epi16(255)), a, 3);
    if constexpr (BLEND) {
        const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<s32>(dc)), zero);
        // The differences are signed, -255 to 255, and so are the multiplications that follow.
        const __m128i diff = _mm_sub_epi16(s, d), as = _mm_set1_epi16(static_cast<s16>(a));
        // (S - D) x A in 32 bits, then >> 7 (arithmetic) and + D.
        const __m128i lo = _mm_mullo_epi16(diff, as), hi = _mm_mulhi_epi16(diff, as);
        const __m128i product = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 7);
        __m128i mixed = _mm_add_epi16(_mm_packs_epi32(product, product), d);
        // Cutting to eight bits first leaves the saturating pack nothing to clamp, which gives the
        // wrapping result.
        if (!p.colclamp)
            mixed = _mm_and_si128(mixed, _mm_set1_epi16(0xff));
        // Saturating to bytes is the clamp to 0-255.
        const u32 rgb = static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(mixed, mixed))) & 0xffffff;
        // Blending concerns colour alone, so the alpha lane's result is thrown away and the source
        // alpha stored.
        return rgb | static_cast<u32>(a) << 24;
    } else {
        return static_cast<u32>(_mm_cvtsi128_si32(_mm_packus_epi16(s, s)));
    }
}

constexpr u32 frame_ahead = 64;  // pixels

template <int TK, bool ZBUF, bool BLEND, bool REPEAT>
void quick_span(const setup_t& setup, s32 x0, s32 y, s32 count, gs_soft_renderer::values v,
                const gs_soft_renderer::values& step) {
    // The values are copied to locals, so stores into local memory do not force reloads. The order
    // of work differs from shade_span(): depth is tested before the texture is read, which is
    // possible because no alpha test can change the outcome here.
    const pixel_state p = setup;
    const quick_texture qt = setup.qt;
    const span_rows rows(p, static_cast<u32>(y), ZBUF);
    u8* const m = p.out;
    const bool perspective = !p.fst;
    // S and T side by side: the same sums and products as one at a time.
    __m128 st = _mm_setr_ps(v.s, v.t, 0.0f, 0.0f);
    const __m128 st_step = _mm_setr_ps(step.s, step.t, 0.0f, 0.0f);
    // For a flat colour this is the one conversion needed; with IIP the loop repeats it for each
    // pixel.
    s32 r = static_cast<s32>(v.colour[0] >> value_bits), g = static_cast<s32>(v.colour[1] >> value_bits),
        b = static_cast<s32>(v.colour[2] >> value_bits), a = static_cast<s32>(v.colour[3] >> value_bits);
    for (s32 i = 0; i < count; ++i) {
        const u32 x = static_cast<u32>(x0 + i);
        // The frame's and Z buffer's lines a little ahead: the layout
        // keeps the hardware from guessing them. One line holds eight
        // pixels of a row of 32-bit pixels.
        if ((x & 7) == 0) {
            // The address looked ahead may lie past the end of the row, but at() wraps it, so it
            // stays inside local memory.
            _mm_prefetch(reinterpret_cast<const char*>(m + p.frame.at(rows.frame_base, rows.frame_row, x + frame_ahead)),
                         _MM_HINT_T0);
            if (ZBUF)
                _mm_prefetch(reinterpret_cast<const char*>(m + p.zbuf.at(rows.z_base, rows.z_row, x + frame_ahead)),
                             _MM_HINT_T0);
        }
        if (p.iip) {
            r = static_cast<s32>(v.colour[0] >> value_bits), g = static_cast<s32>(v.colour[1] >> value_bits),
            b = static_cast<s32>(v.colour[2] >> value_bits), a = static_cast<s32>(v.colour[3] >> value_bits);
            for (int ch = 0; ch < 4; ++ch)
                v.colour[ch] += step.colour[ch];
        }
        u32 z = 0, z_address = 0;
        bool drawn = true;
        if constexpr (ZBUF) {
            z = static_cast<u32>(std::clamp<s64>(v.z >> value_bits, 0, p.z_max));
            z_address = p.zbuf.at(rows.z_base, rows.z_row, x);
            // Z advances before the test can skip the pixel.
            v.z += step.z;
            if (p.z_test)
                drawn = z_passes(p, m, z_address, z);
        }
        __m128 ut = st;
        if (perspective && v.q != 0.0f)
            ut = _mm_mul_ps(ut, _mm_set1_ps(1.0f / v.q));
        // ut already holds this pixel's coordinates, so S, T and Q can move on before the skip
        // below. Moving them after it would shift the texture behind each hidden pixel.
        st = _mm_add_ps(st, st_step);
        v.q += step.q;
        if (!drawn)
            continue;
        // floor as floor_int does it, both at once.
        __m128i whole = _mm_cvttps_epi32(ut);
        // The comparison gives all ones, that is -1, in lanes where cutting towards zero went up,
        // so the addition subtracts one there.
        whole = _mm_add_epi32(whole, _mm_castps_si128(_mm_cmplt_ps(ut, _mm_cvtepi32_ps(whole))));
        const u32 tex = qt.texel<TK, REPEAT>(_mm_cvtsi128_si32(whole), _mm_cvtsi128_si32(_mm_srli_si128(whole, 4)));
        const u32 frame_address = p.frame.at(rows.frame_base, rows.frame_row, x) & ~3u;
        const u32 dc = BLEND ? load32(m, frame_address) : 0;
        u32 out;
        // Catches values above 255 and negative ones alike. Extrapolated gradients can leave the
        // byte range, and packing such a colour would spill into its neighbours.
        if (((r | g | b | a) & ~0xff) == 0) [[likely]] {
            out = packed_colour<BLEND>(p, tex, static_cast<u32>(r | g << 8 | b << 16 | a << 24), dc);
        } else {
            // Copies are needed: with a flat colour r, g, b and a are used again by the next
            // pixel.
            s32 cr = r, cg = g, cb = b, ca = a;
            texture_function(p, tex, cr, cg, cb, ca);
            if constexpr (BLEND)
                blend_clamped(p, cr, cg, cb, ca, dc);
            out = static_cast<u32>(cr) | static_cast<u32>(cg) << 8 | static_cast<u32>(cb) << 16 |
                  static_cast<u32>(ca) << 24;
        }
        // fba is 0 or 0x80, so this sets the top alpha bit or leaves it alone.
        store32(m, frame_address, out | p.fba << 24);
        if constexpr (ZBUF) {
            if (p.z_write)
                store_z(p, m, z_address, z);
        }
    }
}

// A span of one colour with nothing to read: stores only.
void flat_span(const setup_t& d, s32 x0, s32 y, s32 count, const gs_soft_renderer::values& v) {
    // Chosen only when reads_frame is false, hence no mask and no kept bits to merge. The address
    // still changes irregularly from pixel to pixel, so each one is looked up.
    u8* m = d.out;
    const u32 uy = static_cast<u32>(y);
    const u32 base = d.frame.row_base(uy);
    const u16 row = d.frame.row_offset(uy);
    u32 r = static_cast<u32>(clamp255(static_cast<s32>(v.colour[0] >> value_bits))),
        g = static_cast<u32>(clamp255(static_cast<s32>(v.colour[1] >> value_bits))),
        b = static_cast<u32>(clamp255(static_cast<s32>(v.colour[2] >> value_bits))),
        a = static_cast<u32>(clamp255(static_cast<s32>(v.colour[3] >> value_bits)));
    // The colour is clamped here as no later stage does it, then packed once for the span.
    const u32 colour = r | g << 8 | b << 16 | (a | d.fba) << 24;
    if (d.frame_kind == 16) {
        const u16 c16 = static_cast<u16>(gs_narrow_colour16(colour));
        for (s32 i = 0; i < count; ++i)
            store16(m, d.frame.at(base, row, static_cast<u32>(x0 + i)) & ~1u, c16);
    } else {
        for (s32 i = 0; i < count; ++i)
            store32(m, d.frame.at(base, row, static_cast<u32>(x0 + i)) & ~3u, colour);
    }
}

using span_fn = void (*)(const setup_t&, s32, s32, s32, gs_soft_renderer::values, const gs_soft_renderer::values&);
// By the state key: texel kind (0 none, 1 sampled, 2-4 quick kinds 1-3),
// Z buffer, frame read.
template <int TEX>
constexpr span_fn spans_of[4] = {
    shade_span<TEX != 0, false, false, (TEX > 1 ? TEX - 1 : 0)>,
    shade_span<TEX != 0, false, true, (TEX > 1 ? TEX - 1 : 0)>,
    shade_span<TEX != 0, true, false, (TEX > 1 ? TEX - 1 : 0)>,
    shade_span<TEX != 0, true, true, (TEX > 1 ? TEX - 1 : 0)>,
};
// The outer index is 0 without texture and 1 plus the quick kind with it. The inner index is 2 for
// the Z buffer plus 1 for the frame read, and has to match the order of spans_of.
constexpr const span_fn* span_table[5] = {spans_of<0>, spans_of<1>, spans_of<2>, spans_of<3>, spans_of<4>};
// The quick spans by quick texel kind, then REPEAT in both directions,
// Z buffer and blending.
template <int TK>
constexpr span_fn quick_spans_of[8] = {
    quick_span<TK, false, false, false>, quick_span<TK, false, true, false>, quick_span<TK, true, false, false>,
    quick_span<TK, true, true, false>,   quick_span<TK, false, false, true>, quick_span<TK, false, true, true>,
    quick_span<TK, true, false, true>,   quick_span<TK, true, true, true>};
// Indexed by the quick kind less one, then by 4 for REPEAT, 2 for the Z buffer and 1 for blending.
constexpr const span_fn* quick_span_table[3] = {quick_spans_of<1>, quick_spans_of<2>, quick_spans_of<3>};

// a + (b - a) x num / den for every value, the products in 128 bits
// (differences of up to 2^57 times distances of up to 2^44). The steps
// of a span narrower than a pixel (which draws one pixel at most) can
// be huge; they are held to 2^62 so that nothing overflows.
gs_soft_renderer::values lerp(const gs_soft_renderer::values& a, const gs_soft_renderer::values& b, s64 num, s64 den) {
    // den must not be zero; the callers return early on edges without height and spans without
    // width.
    gs_soft_renderer::values out;
    const float f = static_cast<float>(num) / static_cast<float>(den);
    out.s = a.s + (b.s - a.s) * f;
    out.t = a.t + (b.t - a.t) * f;
    out.q = a.q + (b.q - a.q) * f;
    const auto part = [num, den](s64 from, s64 to) {
        constexpr s64 limit = s64(1) << 62;
        s64 product;
        // The builtin reports a product that does not fit 64 bits, and the slower 128-bit path
        // then takes over with the same rounding towards zero.
        if (!__builtin_mul_overflow(to - from, num, &product))  // the common case, in 64 bits
            return from + std::clamp(product / den, -limit, limit);
        return from + static_cast<s64>(std::clamp<s128>(static_cast<s128>(to - from) * num / den, -limit, limit));
    };
    for (int i = 0; i < 4; ++i)
        out.colour[i] = part(a.colour[i], b.colour[i]);
    out.fog = part(a.fog, b.fog);
    out.z = part(a.z, b.z);
    return out;
}

// The change of every value over den units, per unit units.
gs_soft_renderer::values per(const gs_soft_renderer::values& a, const gs_soft_renderer::values& b, s64 den, s64 unit) {
    // Gets the step by evaluating the line one unit along and subtracting the start. unit may be
    // larger than den, which then extrapolates.
    gs_soft_renderer::values d = lerp(a, b, unit, den), out;
    out.s = d.s - a.s, out.t = d.t - a.t, out.q = d.q - a.q;
    for (int i = 0; i < 4; ++i)
        out.colour[i] = d.colour[i] - a.colour[i];
    out.fog = d.fog - a.fog;
    out.z = d.z - a.z;
    return out;
}

// Division in C++ cuts towards zero, so inexact results with unlike signs need one less: -3 over 2
// gives -2.
s64 floor_div(s64 a, s64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The first whole position at or after a fixed-point value.
s64 ceil_shift(s64 v, int shift) { return (v + (s64(1) << shift) - 1) >> shift; }

}  // namespace

// The colour is a parameter of its own so that flat shading can pass another vertex's. Reads tme,
// fst and the size of level 0, so begin() must have run for this primitive.
gs_soft_renderer::values gs_soft_renderer::values_of(const gs_vertex& v, u32 colour) const {
    const draw_setup& d = *setup;
    values out;
    for (int i = 0; i < 4; ++i)
        out.colour[i] = (static_cast<s64>(colour >> (8 * i) & 0xff) << value_bits) + value_allowance;
    out.fog = (static_cast<s64>(v.fog & 0xff) << value_bits) + value_allowance;
    out.z = (static_cast<s64>(v.z) << value_bits) + value_allowance;
    if (d.tme) {
        if (d.fst) {
            // UV coordinates are texels with four fraction bits: 40 is texel 2.5. A Q of 1 keeps
            // later interpolation harmless.
            out.s = static_cast<float>(v.su) / 16.0f;
            out.t = static_cast<float>(v.tv) / 16.0f;
            out.q = 1.0f;
        } else {
            // S and T are floats in units of the whole texture. They become texels of level 0
            // here, still to be divided by Q at each pixel.
            out.s = std::bit_cast<float>(v.su) * static_cast<float>(d.levels[0].w);
            out.t = std::bit_cast<float>(v.tv) * static_cast<float>(d.levels[0].h);
            out.q = v.q;
        }
    }
    return out;
}

void gs_soft_renderer::draw_span(s32 x0, s32 y, s32 count, const values& start, const values& step) {
    const draw_setup& d = *setup;
    // The scissor is not applied here: callers pass spans that already lie inside it.
    if (count <= 0 || !d.frame_kind || d.z_never)
        return;
    // SCANMSK 2 leaves out the even lines and 3 the odd ones.
    if ((d.scanmsk == 2 && !(y & 1)) || (d.scanmsk == 3 && (y & 1)))
        return;
    // With these conditions each pixel of the span gets the same stored value and no memory has to
    // be read. A 24-bit frame does not qualify, since its masked top byte sets reads_frame.
    const bool plain = !d.tme && !d.fge && !d.iip && !d.reads_frame && !d.dither && !d.ate && !d.z_test && !d.z_write;
    if (plain) {
        flat_span(d, x0, y, count, start);
        return;
    }
    const bool zbuf = d.z_test || d.z_write;
    if (d.quick_state) {
        const bool repeat = d.wms == 0 && d.wmt == 0;
        // abe alone tells whether the old pixel is needed, because quick_state excludes the other
        // reasons for reading the frame.
        quick_span_table[d.quick - 1][(repeat ? 4 : 0) | (zbuf ? 2 : 0) | (d.abe ? 1 : 0)](d, x0, y, count, start,
                                                                                            step);
        return;
    }
    const int tex = d.tme ? 1 + d.quick : 0;
    span_table[tex][(zbuf ? 2 : 0) | (d.reads_frame ? 1 : 0)](d, x0, y, count, start, step);
}

// One edge into the scan buffer: the lines from the first whole line at
// or below the upper vertex to the last above the lower one.
void gs_soft_renderer::walk_edge(const gs_vertex& a, const gs_vertex& b, const values& va, const values& vb) {
    const draw_setup& d = *setup;
    const gs_vertex* top = &a;
    const gs_vertex* bottom = &b;
    const values* vt = &va;
    const values* vbm = &vb;
    // Edges arrive in drawing order and are turned to run downwards, so dy and the offsets below
    // are not negative.
    if (b.y < a.y) {
        std::swap(top, bottom);
        std::swap(vt, vbm);
    }
    const s64 dy = s64(bottom->y) - top->y;
    if (dy == 0)
        return;
    s64 first = ceil_shift(top->y, 4), end = ceil_shift(bottom->y, 4);
    first = std::max<s64>(first, d.scay0);
    // Keeping the lines inside the scissor also keeps the index into scan in range, as its bounds
    // have 11 bits.
    end = std::min<s64>(end, s64(d.scay1) + 1);
    if (first >= end)
        return;
    // x with 32 bits of fraction per 12.4 unit of y (fine enough that
    // a span's start lands within the allowance however steep its
    // values), and every value per 12.4 unit.
    const s64 dx = (s64(bottom->x) - top->x) << 28;
    for (s64 line = first; line < end; ++line) {
        // The distance from the upper vertex in sixteenths of a line. Evaluating each line from
        // the vertex avoids adding up rounding errors.
        const s64 offset = line * 16 - top->y;
        scan_line& l = scan[static_cast<size_t>(line)];
        // The first edge to reach a line takes slot 0 and the second slot 1, whichever lies
        // further left; fill_spans() sorts them.
        const int slot = l.used & 1 ? 1 : 0;
        if (l.used == 3)
            continue;
        l.x[slot] = (s64(top->x) << 28) + dx * offset / dy;
        l.v[slot] = lerp(*vt, *vbm, offset, dy);
        l.used |= static_cast<u8>(1 << slot);
    }
    // The bounds only widen here, so the three edges of a triangle together mark the lines to
    // fill.
    scan_low = std::min(scan_low, static_cast<u32>(first));
    scan_high = std::max(scan_high, static_cast<u32>(end - 1));
}

void gs_soft_renderer::fill_spans() {
    const draw_setup& d = *setup;
    for (u32 y = scan_low; y <= scan_high && y < scan_lines; ++y) {
        scan_line& l = scan[y];
        if (l.used == 3) {
            // Edges come in no fixed order, so the sides are sorted by position, and the values
            // follow through the same index.
            const int left = l.x[0] <= l.x[1] ? 0 : 1, right = 1 - left;
            const s64 xl = l.x[left], xr = l.x[right];
            // From the first pixel at or right of the left edge to the last one left of the right
            // edge: 2.25 to 5.0 draws pixels 3 and 4. Neighbours sharing an edge therefore do not
            // overlap.
            s64 first = std::max<s64>(ceil_shift(xl, 32), d.scax0);
            s64 end = std::min<s64>(ceil_shift(xr, 32), s64(d.scax1) + 1);
            if (first < end) {
                const values step = per(l.v[left], l.v[right], xr - xl, s64(1) << 32);
                // The start is evaluated at the first pixel drawn and not at the edge, which
                // accounts both for the fraction and for pixels cut off by the scissor.
                const values start = lerp(l.v[left], l.v[right], (first << 32) - xl, xr - xl);
                draw_span(static_cast<s32>(first), static_cast<s32>(y), static_cast<s32>(end - first), start, step);
            }
        }
        // Has to happen for skipped lines too, or a leftover mark would pair an old edge with one
        // of the next triangle.
        l.used = 0;
    }
    scan_low = scan_lines;
    scan_high = 0;
}

void gs_soft_renderer::draw_triangle(const gs_vertex& a, const gs_vertex& b, const gs_vertex& c) {
    begin();
    const draw_setup& d = *setup;
    // Flat shading takes the last vertex's colour for all three corners, which makes the colour
    // steps zero.
    const values va = values_of(a, d.iip ? a.rgba : c.rgba), vb = values_of(b, d.iip ? b.rgba : c.rgba),
                 vc = values_of(c, c.rgba);
    // A horizontal edge adds nothing, and the other two still give each line between them its pair
    // of crossings.
    walk_edge(a, b, va, vb);
    walk_edge(b, c, vb, vc);
    walk_edge(c, a, vc, va);
    fill_spans();
}

void gs_soft_renderer::draw_sprite(const gs_vertex& a, const gs_vertex& b) {
    begin();
    const draw_setup& d = *setup;
    // Z, Q, fog and colour from the second vertex; S and T run across.
    values va = values_of(a, b.rgba), vb = values_of(b, b.rgba);
    va.q = vb.q;
    va.z = vb.z;
    va.fog = vb.fog;
    // The two vertices may be any opposite corners. Left and right are sorted apart from top and
    // bottom, and the S and T values move with them, so a mirrored sprite keeps its mirrored
    // texture.
    const gs_vertex& left = a.x <= b.x ? a : b;
    const gs_vertex& right = a.x <= b.x ? b : a;
    const gs_vertex& top = a.y <= b.y ? a : b;
    const gs_vertex& bottom = a.y <= b.y ? b : a;
    const values& vl = &left == &a ? va : vb;
    const values& vr = &left == &a ? vb : va;
    const values& vt = &top == &a ? va : vb;
    const values& vbm = &top == &a ? vb : va;
    // Left and top edges are included, right and bottom ones are not: x from 1.5 to 4.0 covers
    // pixels 2 and 3.
    const s64 x0 = std::max<s64>(ceil_shift(left.x, 4), d.scax0),
              x1 = std::min<s64>(ceil_shift(right.x, 4), d.scax1 + 1);
    const s64 y0 = std::max<s64>(ceil_shift(top.y, 4), d.scay0),
              y1 = std::min<s64>(ceil_shift(bottom.y, 4), d.scay1 + 1);
    // Also keeps the divisions by width and height below from meeting zero.
    if (x0 >= x1 || y0 >= y1 || right.x == left.x || bottom.y == top.y)
        return;
    values step;
    const float w = static_cast<float>(right.x - left.x) / 16.0f, h = static_cast<float>(bottom.y - top.y) / 16.0f;
    step.s = (vr.s - vl.s) / w;
    const float t_step = (vbm.t - vt.t) / h;
    values start = vb;
    // Moves S from the sprite's edge to the first pixel drawn. With the left edge at 1.5 and x0 =
    // 2 that is half a step, and a scissor that cuts the left side makes it more.
    start.s = vl.s + step.s * (static_cast<float>(x0 * 16 - left.x) / 16.0f);
    for (s64 y = y0; y < y1; ++y) {
        // T is computed anew for each line from the top edge, since a span holds one T value
        // throughout.
        start.t = vt.t + t_step * (static_cast<float>(y * 16 - top.y) / 16.0f);
        draw_span(static_cast<s32>(x0), static_cast<s32>(y), static_cast<s32>(x1 - x0), start, step);
    }
}

// One pixel per step along the longer axis, the last one left out.
void gs_soft_renderer::draw_line(const gs_vertex& a, const gs_vertex& b) {
    begin();
    const draw_setup& d = *setup;
    const values va = values_of(a, d.iip ? a.rgba : b.rgba), vb = values_of(b, b.rgba);
    // The fractions are dropped, so lines run between whole pixels.
    const s64 ax = a.x >> 4, ay = a.y >> 4, bx = b.x >> 4, by = b.y >> 4;
    const s64 n = std::max(std::abs(bx - ax), std::abs(by - ay));
    if (n == 0)
        return;
    const values none{};
    for (s64 i = 0; i < n; ++i) {
        // Rounds to the nearest pixel, with halves going up. For a rise of 1 over 4 steps, step 1
        // gives floor(6 / 8) = 0 and step 2 gives floor(8 / 8) = 1.
        const s64 x = ax + floor_div((bx - ax) * i * 2 + n, 2 * n);
        const s64 y = ay + floor_div((by - ay) * i * 2 + n, 2 * n);
        // Each pixel is tested on its own because the later code has no scissor test.
        if (x < d.scax0 || x > d.scax1 || y < d.scay0 || y > d.scay1)
            continue;
        // A span of one pixel has no use for steps, so its values come straight from the position
        // along the line.
        draw_span(static_cast<s32>(x), static_cast<s32>(y), 1, lerp(va, vb, i, n), none);
    }
}

void gs_soft_renderer::draw_point(const gs_vertex& a) {
    begin();
    const draw_setup& d = *setup;
    const s64 x = a.x >> 4, y = a.y >> 4;
    if (x < d.scax0 || x > d.scax1 || y < d.scay0 || y > d.scay1)
        return;
    draw_span(static_cast<s32>(x), static_cast<s32>(y), 1, values_of(a, a.rgba), values{});
}

// The display.

namespace {

// One read circuit over the picture: where its window lies and how its
// frame is stepped, all in 16.16.
struct read_circuit {
    bool on = false;
    surface where;
    int kind = 0;  // 32, 24 or 16
    // The starts are positions in the frame at the picture's left and top, negative while the
    // window has not begun. The ends are the window's size in frame pixels.
    s64 x_start = 0, x_end = 0, x_step = 0;
    s64 y_start = 0, y_end = 0, y_step = 0;

    u32 colour(const u8* m, s64 rx, s64 ry) const {
        const u32 x = static_cast<u32>(rx >> 16) & 2047, y = static_cast<u32>(ry >> 16) & 2047;
        const u32 a = where.address(x, y);
        return frame_colour(kind, kind == 16 ? load16(m, a & ~1u) : load32(m, a & ~3u));
    }
};

int display_kind(u32 psm) {
    switch (psm) {
    case psmct32:
    case 18:
    case psmz32:
        return 32;
    case psmct24:
    case psmz24:
        return 24;
    case psmct16:
    case psmct16s:
    case psmz16:
    case psmz16s:
        return 16;
    default:
        return 0;
    }
}

// f counts 256 as all of the first colour. It can reach 510 when it comes from a pixel's alpha,
// hence the clamp: c1 200, c2 100 and f 510 give 299, stored as 255.
u32 merge_channel(s32 c1, s32 c2, s32 f) { return static_cast<u32>(clamp255(c2 + (((c1 - c2) * f) >> 8))); }

}  // namespace

void gs_soft_renderer::display() {
    const u64 start = __rdtsc();
    const u64* priv = gs.r.priv;
    const u64 pmode = priv[gs_device::slot_pmode], smode2 = priv[gs_device::slot_smode2];
    const u64 bgcolor = priv[gs_device::slot_bgcolor];
    // Both low bits of SMODE2 have to be set for the picture to be woven from separate fields.
    const bool interlaced = smode2 & 1, field_mode = (smode2 & 3) == 3;
    read_circuit circuits[2];
    display_mode want;
    int bytes_of[2] = {};
    for (int n = 0; n < 2; ++n) {
        if (!(pmode >> n & 1))
            continue;
        const u64 dispfb = priv[gs_device::slot_dispfb1 + 2 * n], disp = priv[gs_device::slot_display1 + 2 * n];
        const u32 magh = bits(disp, 23, 4);
        const u32 psm = bits(dispfb, 15, 5);
        bytes_of[n] = display_kind(psm) == 16 ? 2 : 4;
        // The picture takes the wider circuit's width. A magnification field of 3 gives 2560 / 4 =
        // 640.
        want.width = std::max(want.width, static_cast<int>(2560 / (magh + 1)));
        want.bytes = std::max(want.bytes, bytes_of[n]);
        read_circuit& c = circuits[n];
        c.kind = display_kind(psm);
        // A circuit with an unknown format still counts for the picture size but contributes no
        // pixels.
        c.on = c.kind != 0;
        if (!c.on)
            log_printf(log_gs, "ps2gs: read circuit %d in format %d shows the background\n", n + 1, psm);
        c.where.set(psm == 18 ? psmct32 : psm, bits(dispfb, 0, 9) * 32, bits(dispfb, 9, 6));
    }
    if (want.width == 0) {
        // The picture shown before stays.
        gs_present_frame();
        return;
    }
    want.height = interlaced ? 480 : 240;
    frontend& fe = get_frontend();
    // The on-screen display is shut down before the video mode changes and started again after it.
    // Clearing the woven picture makes the field path below start from black in the new size.
    if (!(want == shown_mode)) {
        fe.osd_shutdown();
        fe.video_init(want.width, want.height, 0, 0, want.bytes * 8);
        fe.osd_init();
        shown_mode = want;
        log_printf(log_gs, "mode: %d,%d\n", want.width, want.height);
        interlace.clear();
    }
    const u64 dispfb1 = priv[gs_device::slot_dispfb1], dispfb2 = priv[gs_device::slot_dispfb2];
    log_printf(log_gs, "dbx1=%d dby1=%d dbx2=%d dby2=%d\n", bits(dispfb1, 32, 11), bits(dispfb1, 43, 11),
               bits(dispfb2, 32, 11), bits(dispfb2, 43, 11));
    log_printf(log_gs, "int=%d ffmd=%d bpp1=%d bpp2=%d bpp=%d\n", interlaced ? 1 : 0, smode2 >> 1 & 1, bytes_of[0],
               bytes_of[1], want.bytes);

    const s64 w = want.width, h = want.height;
    for (int n = 0; n < 2; ++n) {
        read_circuit& c = circuits[n];
        if (!c.on)
            continue;
        const u64 disp = priv[gs_device::slot_display1 + 2 * n];
        const s64 dx = bits(disp, 0, 12), dy = bits(disp, 12, 11), magh = bits(disp, 23, 4), magv = bits(disp, 27, 2),
                  dw = bits(disp, 32, 12), dh = bits(disp, 44, 11);
        // The window's first and last picture positions, and the frame's
        // pixels per picture pixel.
        const s64 x0 = (dx - 636) * w * 65536 / 2560, x1 = (dx + dw + 1 - 636) * w * 65536 / 2560;
        const s64 y0 = (dy - 50) * h * 65536 / 480, y1 = (dy + dh + 1 - 50) * h * 65536 / 480;
        // Frame pixels per picture pixel: at width 640 and magh 3 this is 65536, one for one.
        // Vertically, a height of 240 with magv 0 gives two frame lines per picture line.
        c.x_step = 2560 * 65536 / (w * (magh + 1));
        c.y_step = 480 * 65536 / (h * (magv + 1));
        c.x_start = -x0 * c.x_step >> 16;
        c.x_end = (x1 - x0) * c.x_step >> 16;
        c.y_start = -y0 * c.y_step >> 16;
        c.y_end = (y1 - y0) * c.y_step >> 16;
    }

    const bool mmod = pmode >> 5 & 1;
    const s32 alp = static_cast<s32>(bits(pmode, 8, 8));
    const s32 bg[3] = {static_cast<s32>(bgcolor & 0xff), static_cast<s32>(bgcolor >> 8 & 0xff),
                       static_cast<s32>(bgcolor >> 16 & 0xff)};
    const u8* m = gs.local_memory.get();
    const int rows = field_mode ? want.height / 2 : want.height;
    std::vector<u32>& row = display_row;
    row.resize(static_cast<size_t>(want.width));
    s64 ry[2] = {circuits[0].y_start, circuits[1].y_start};
    // Builds one picture row and then advances ry, which it shares with the enclosing function. It
    // therefore has to be called exactly once per row from the top down; the argument is not used.
    auto produce = [&](int) {
        s64 rx[2] = {circuits[0].x_start, circuits[1].x_start};
        bool in_y[2];
        for (int n = 0; n < 2; ++n)
            in_y[n] = circuits[n].on && ry[n] >= 0 && ry[n] < circuits[n].y_end;
        for (int x = 0; x < want.width; ++x) {
            // Outside the first circuit's window its weight f stays 0, so the second circuit
            // shows, and where that has no pixel either, the background.
            s32 c1[4] = {}, c2[4] = {bg[0], bg[1], bg[2], 0x80};
            s32 f = 0;
            if (in_y[0] && rx[0] >= 0 && rx[0] < circuits[0].x_end) {
                const u32 v = circuits[0].colour(m, rx[0], ry[0]);
                for (int i = 0; i < 4; ++i)
                    c1[i] = static_cast<s32>(v >> (8 * i) & 0xff);
                // The weight is the fixed ALP value or twice the pixel's alpha, so that an alpha
                // of 128 covers completely.
                f = mmod ? alp : 2 * c1[3];
            }
            if (in_y[1] && rx[1] >= 0 && rx[1] < circuits[1].x_end) {
                const u32 v = circuits[1].colour(m, rx[1], ry[1]);
                for (int i = 0; i < 3; ++i)
                    c2[i] = static_cast<s32>(v >> (8 * i) & 0xff);
            }
            row[static_cast<size_t>(x)] = merge_channel(c1[0], c2[0], f) | merge_channel(c1[1], c2[1], f) << 8 |
                                          merge_channel(c1[2], c2[2], f) << 16;
            // Both positions advance outside their windows too, which is how a negative start
            // reaches the window's edge.
            rx[0] += circuits[0].x_step;
            rx[1] += circuits[1].x_step;
        }
        ry[0] += circuits[0].y_step;
        ry[1] += circuits[1].y_step;
    };

    const int format = fe.video_frame_format();
    auto put_row = [&](u8* out, const u32* in, int count) {
        for (int x = 0; x < count; ++x) {
            const u32 v = in[x], r = v & 0xff, g = v >> 8 & 0xff, b = v >> 16 & 0xff;
            // Format 1 has red and blue swapped against the GS order and an opaque top byte.
            // Format 3 takes 5, 6 and 5 bits, and the remaining one 5 bits each below a set top
            // bit.
            if (format == 1)
                store32(out, static_cast<u32>(x) * 4, b | g << 8 | r << 16 | 0xff000000u);
            else if (format == 3)
                store16(out, static_cast<u32>(x) * 2, static_cast<u16>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3));
            else
                store16(out, static_cast<u32>(x) * 2,
                        static_cast<u16>(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3));
        }
    };
    const int out_bytes = format == 1 ? 4 : 2;
    // Holds the row to what fits the surface's pitch, so a narrower surface gets its right side
    // cut off.
    auto columns = [&](int pitch) { return std::clamp(pitch / out_bytes, 0, want.width); };

    if (field_mode) {
        const size_t size = static_cast<size_t>(want.width) * static_cast<size_t>(want.height);
        // The buffer survives between calls, since each call renews only half of its lines.
        if (interlace.size() != size * 4)
            interlace.assign(size * 4, 0);
        const int field = gs.r.priv[gs_device::csr_slot] & gs_device::csr_field ? 1 : 0;
        for (int k = 0; k < rows; ++k) {
            produce(k);
            // Field 0 fills the even lines and field 1 the odd ones. The others keep the previous
            // field, and the two together make the full picture.
            std::memcpy(interlace.data() + static_cast<size_t>(2 * k + field) * static_cast<size_t>(want.width) * 4,
                        row.data(), row.size() * 4);
        }
        int pitch = 0;
        // When no surface can be locked the new field is already in the buffer and appears with a
        // later picture. Format 0 writes nothing, but the surface is still unlocked.
        if (u8* frame = static_cast<u8*>(fe.video_lock_frame(&pitch))) {
            for (int y = 0; y < want.height && format; ++y)
                put_row(frame + static_cast<size_t>(y) * static_cast<size_t>(pitch),
                        reinterpret_cast<const u32*>(interlace.data() + static_cast<size_t>(y) * row.size() * 4),
                        columns(pitch));
            fe.video_unlock_frame();
        }
    } else {
        int pitch = 0;
        // Rows are converted straight into the surface, so without a lock none of them are built.
        if (u8* frame = static_cast<u8*>(fe.video_lock_frame(&pitch))) {
            for (int y = 0; y < rows && format; ++y) {
                produce(y);
                put_row(frame + static_cast<size_t>(y) * static_cast<size_t>(pitch), row.data(), columns(pitch));
            }
            fe.video_unlock_frame();
        }
    }
    gs_present_frame();
    // Adds up the processor's time stamp counts spent here; the early return for a picture without
    // circuits is not included.
    show_cycles += __rdtsc() - start;
}
