// The span fillers: one template, instantiated once per table entry.
//
// Every filler follows the same per-pixel order: mask check, texel fetch
// (transparent texels are skipped), modulation, blend, dither, bit 15,
// then the per-pixel state (dither word, colour, texture coordinates)
// advances whether or not the pixel was written.
//
// Textured fillers without the window-and-set-mask combination work in
// pairs: both pixels of a pair are read (destination and texel) before
// either is stored, so where the texture page lies under the run the
// second pixel sees its texel as it was before the pair was stored. The
// window fillers with mask set store every pixel before the next is read.
//
// Two ways to the same pixels: a vector path takes eight pixels per step
// wherever no texel of the run can lie inside the run (then the order of
// reads and stores cannot show); the scalar path keeps the exact pixel and
// pair order for runs over their own texture page.
#include "raster/span.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include <emmintrin.h>

namespace {

inline int sat255(int x) { return x > 255 ? 255 : x; }
inline int clamp255(int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }
inline s32 sat_u16(s32 x) { return x < 0 ? 0 : (x > 65535 ? 65535 : x); }

// One 5-bit result channel from the drawn value m, its quarter q, the
// dither addend d and the destination channel b5: blend, dither, clamp,
// cut to 5 bits.
template <int blend>
inline u32 blend_channel(int m, int q, int d, int b5) {
    if constexpr (blend == 0) {
        return u32(clamp255(m + d)) >> 3;
    } else if constexpr (blend == 1) {
        return u32(clamp255((((b5 << 3) + m) >> 1) + d)) >> 3;
    } else if constexpr (blend == 2) {
        return u32(clamp255(sat255((b5 << 3) + m) + d)) >> 3;
    } else if constexpr (blend == 3) {
        int s = (b5 << 3) - m;
        return u32(clamp255((s < 0 ? 0 : s) + d)) >> 3;
    } else {
        return u32(clamp255(sat255((b5 << 3) + q) + d)) >> 3;
    }
}

// Eight pixels per step, one SSE2 vector of 16-bit lanes per channel, lane
// j being pixel i + j. Only used where no texel of the run lies inside the
// run, so that the order of reads and stores cannot show; every lane then
// follows the per-pixel rules exactly. `dithered` is false for runs whose
// dither word is 0, which then skip the addends and their clamps.
//
// Each channel comes down to one value x, and the result to the cut
// clamp(x + d, 0, 255) >> 3 of it: for opaque pixels x is the drawn value
// before its own clamp (with addends of -4 to 3, clamping before the
// dither as well gives the same five bits), for blended ones the blend of
// the clamped drawn value, where a sum past 255 needs no saturation of its
// own (255 + d cuts to 31 as well).
template <bool window, bool mask_set, bool mask_check, bool gouraud, int blend, int depth, bool dithered>
struct span_vector {
    static constexpr bool textured = depth != 0;
    static constexpr bool flat_average = !textured && !gouraud && blend == 1;

    // Dither addends by lane: the word repeats every four pixels, so
    // every group of eight sees the same lanes.
    static __m128i dither_lanes(u32 word) {
        const s16 d0 = s16(span_dither_addend(word)), d1 = s16(span_dither_addend(word >> 8));
        const s16 d2 = s16(span_dither_addend(word >> 16)), d3 = s16(span_dither_addend(word >> 24));
        return _mm_set_epi16(d3, d2, d1, d0, d3, d2, d1, d0);
    }

    static __m128i select(__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    }

    static void run(u16* dst, const span_params* p, s32 n) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i c255 = _mm_set1_epi16(255);
        const __m128i cf8 = _mm_set1_epi16(0xf8);
        const __m128i c7c = _mm_set1_epi16(0x7c);
        const __m128i bit15 = _mm_set1_epi16(s16(0x8000));

        // cut(x) = clamp(x + d, 0, 255) >> 3 for any x from -30000 up, in
        // two saturating steps: x + 0x7f00 + d stops at 0x7fff exactly when
        // x + d reaches 255, and taking 0x7f00 away again (unsigned) stops
        // at 0 when x + d is negative. An x known to lie in 0-255 needs no
        // clamp without a dither.
        const __m128i lift = _mm_set1_epi16(0x7f00);
        const __m128i lifted_dither = dithered ? _mm_add_epi16(dither_lanes(p->dither), lift) : lift;
        auto cut = [&](__m128i x) { return _mm_srli_epi16(_mm_subs_epu16(_mm_adds_epi16(x, lifted_dither), lift), 3); };
        // The same for values of twice the scale, cut by 4 bits.
        const __m128i lift2 = _mm_set1_epi16(0x7e00);
        const __m128i lifted_dither2 =
            dithered ? _mm_add_epi16(_mm_slli_epi16(dither_lanes(p->dither), 1), lift2) : lift2;
        auto cut_in_range = [&](__m128i x) { return dithered ? cut(x) : _mm_srli_epi16(x, 3); };

        // Colour in unsigned 8.8 per channel. Gouraud lanes hold it less
        // 0x8000 as signed 16 bits and follow the per-pixel sum eight steps
        // at a time with signed saturation, which is the saturation at 0
        // and 0xffff: for a constant step that equals saturating every
        // step. Runs whose eight steps pass 16 bits take the scalar path.
        __m128i a16[3], step8[3], flat_m[3], flat_q[3], flat_half[3];
        const __m128i bias = _mm_set1_epi16(s16(0x8000));
        // cut() of a gouraud value given less 128.
        const __m128i lifted_dither_less = _mm_add_epi16(lifted_dither, _mm_set1_epi16(128));
        #pragma GCC unroll 8
        for (int c = 0; c < 3; ++c) {
            const s32 k = s32((p->colour >> (8 * c)) & 0xff);
            if constexpr (gouraud) {
                // Lane j starts at (k << 8) + j * step, kept in 0-0xffff.
                const s32 s = p->colour_step[c];
                const __m128i step = _mm_set1_epi32(int(u16(s)));
                const __m128i start = _mm_set1_epi32((k << 8 | p->colour_fraction[c]) - 0x8000);
                a16[c] = _mm_packs_epi32(_mm_add_epi32(start, _mm_madd_epi16(step, _mm_set_epi32(3, 2, 1, 0))),
                                         _mm_add_epi32(start, _mm_madd_epi16(step, _mm_set_epi32(7, 6, 5, 4))));
                step8[c] = _mm_set1_epi16(s16(s * 8));
            } else {
                a16[c] = _mm_set1_epi16(s16(u16(k << 8)));
                flat_m[c] = _mm_set1_epi16(s16(k));
                flat_q[c] = _mm_set1_epi16(s16(k >> 2));
                flat_half[c] = _mm_set1_epi16(s16(k >> 1));
                if constexpr (dithered)
                    flat_half[c] = _mm_add_epi16(flat_half[c], dither_lanes(p->dither));
            }
        }

        // Coordinates as 16-bit lanes v, u of four pixels per vector; the
        // window applies at the fetch.
        const u16 and_v = window ? p->win_and_v : 0xffff, and_u = window ? p->win_and_u : 0xffff;
        const __m128i keep = _mm_set1_epi32(int(u32(and_v) | u32(and_u) << 16));
        const __m128i offset =
            window ? _mm_set1_epi32(int(u32(p->win_or_v) | u32(p->win_or_u) << 16)) : _mm_setzero_si128();
        // Lane pair j holds pixel j's v and u, each wrapping in 16 bits.
        const __m128i uv_first = _mm_set1_epi32(int(u32(p->v) | u32(p->u) << 16));
        const __m128i uv_delta = _mm_set1_epi32(int(u32(p->dv) | u32(p->du) << 16));
        __m128i uv_lo = _mm_add_epi16(uv_first, _mm_mullo_epi16(uv_delta, _mm_set_epi16(3, 3, 2, 2, 1, 1, 0, 0)));
        __m128i uv_hi = _mm_add_epi16(uv_first, _mm_mullo_epi16(uv_delta, _mm_set_epi16(7, 7, 6, 6, 5, 5, 4, 4)));
        const __m128i uv_step = _mm_slli_epi16(uv_delta, 3);
        // Element offset of the texel word: row * 1024 + column (column
        // scaled down by the texels per element), and for CLUT depths the
        // bit position of the texel inside its element.
        constexpr int per_element = depth == 1 ? 4 : depth == 2 ? 2 : 1;
        const __m128i column_keep = _mm_set1_epi32(int(0x00ffu | u32(0x100 - per_element) << 16));
        const __m128i row_scale = _mm_set1_epi32(int(u32(1024 * per_element) | 1u << 16));
        const __m128i bit_scale = _mm_set1_epi32(int(u32(16 / per_element) << 16));
        const __m128i bit_keep = _mm_set1_epi32(int(u32(per_element - 1) << 16));
        const u16* page = p->page;
        const u32* clut = p->clut;
        constexpr u32 columns = depth == 1 ? 64 : depth == 2 ? 128 : 256;
        const u32 wrap = 1024 - u32(p->page_x);  // first column past the row's end
        const bool wraps = wrap < columns;

        for (s32 i = 0; i < n; i += 8) {
            const s32 count = std::min<s32>(8, n - i);

            // Texel channels times 2 (0-496), semi-transparent and
            // transparent lanes. Lanes past the run's end are computed but
            // never stored.
            __m128i t2[3], stp = zero, clear = zero;
            if constexpr (textured) {
                alignas(16) s32 where[8], bits[8];
                for (int half = 0; half < 2; ++half) {
                    __m128i& uv = half ? uv_hi : uv_lo;
                    const __m128i tuv = _mm_srli_epi16(_mm_or_si128(_mm_and_si128(uv, keep), offset), 8);
                    __m128i at = _mm_madd_epi16(_mm_and_si128(tuv, column_keep), row_scale);
                    if constexpr (per_element > 1)
                        at = _mm_srli_epi32(at, per_element == 4 ? 2 : 1);
                    _mm_store_si128(reinterpret_cast<__m128i*>(where + 4 * half), at);
                    if constexpr (per_element > 1)
                        _mm_store_si128(reinterpret_cast<__m128i*>(bits + 4 * half),
                                        _mm_madd_epi16(_mm_and_si128(tuv, bit_keep), bit_scale));
                    uv = _mm_add_epi16(uv, uv_step);
                }
                if (wraps) {
                    for (int j = 0; j < 8; ++j)
                        if (u32(where[j] & 1023) >= wrap)
                            where[j] -= 1024;
                }
                u32 raw[8];
                #pragma GCC unroll 8
                for (int j = 0; j < 8; ++j) {
                    if constexpr (depth == 3)
                        raw[j] = page[where[j]];
                    else
                        raw[j] = clut[(u32(page[where[j]]) >> bits[j]) & (depth == 1 ? 0xfu : 0xffu)];
                }
                if constexpr (depth == 3) {
                    const __m128i x = _mm_set_epi16(s16(raw[7]), s16(raw[6]), s16(raw[5]), s16(raw[4]),
                                                    s16(raw[3]), s16(raw[2]), s16(raw[1]), s16(raw[0]));
                    const __m128i c1f0 = _mm_set1_epi16(0x1f0);
                    t2[0] = _mm_and_si128(_mm_slli_epi16(x, 4), c1f0);
                    t2[1] = _mm_and_si128(_mm_srli_epi16(x, 1), c1f0);
                    t2[2] = _mm_and_si128(_mm_srli_epi16(x, 6), c1f0);
                    stp = _mm_srai_epi16(x, 15);
                    clear = _mm_cmpeq_epi16(x, zero);
                } else {
                    const __m128i lo = _mm_set_epi32(int(raw[3]), int(raw[2]), int(raw[1]), int(raw[0]));
                    const __m128i hi = _mm_set_epi32(int(raw[7]), int(raw[6]), int(raw[5]), int(raw[4]));
                    // The entries' halves as 16-bit lanes, sign-extended so
                    // that the packs keep them: r | g << 8, and b | s << 8
                    // with s 0xff for semi-transparent texels, else 0.
                    const __m128i rg = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo, 16), 16),
                                                       _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16));
                    const __m128i bs = _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
                    // Each channel's byte times 2, in the bits 1-8 of its lane.
                    const __m128i c1fe = _mm_set1_epi16(0x1fe);
                    t2[0] = _mm_and_si128(_mm_slli_epi16(rg, 1), c1fe);
                    t2[1] = _mm_and_si128(_mm_srli_epi16(rg, 7), c1fe);
                    t2[2] = _mm_and_si128(_mm_slli_epi16(bs, 1), c1fe);
                    stp = _mm_srai_epi16(bs, 15);
                    clear = _mm_cmpeq_epi16(_mm_or_si128(rg, bs), zero);
                }
            }

            alignas(16) u16 lanes[8] = {};
            __m128i dest;
            if (count == 8) {
                dest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
            } else {
                std::memcpy(lanes, dst + i, size_t(count) * 2);
                dest = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
            }

            // The destination where the texel is semi-transparent, else 0.
            const __m128i dest_stp = _mm_and_si128(dest, stp);
            __m128i out = zero;
            #pragma GCC unroll 8
            for (int c = 0; c < 3; ++c) {
                // raw: the drawn value before its clamp (textured and
                // gouraud), m: clamped to 0-255, q: a quarter of it.
                __m128i raw, m, q = zero;
                if constexpr (textured) {
                    // 2 t a >> 16 is t a >> 15: at most 495.
                    raw = _mm_mulhi_epu16(t2[c], gouraud ? _mm_xor_si128(a16[c], bias) : a16[c]);
                    m = _mm_min_epi16(raw, c255);
                    if constexpr (blend == 4)
                        q = _mm_srli_epi16(raw, 2);
                } else if constexpr (gouraud) {
                    // The lanes' signed shifts give a >> 8 less 128 and
                    // a >> 10 less 32; opaque pixels cut the first as it is.
                    const __m128i less = _mm_srai_epi16(a16[c], 8);
                    raw = m = blend == 0 ? less : _mm_add_epi16(less, _mm_set1_epi16(128));
                    q = _mm_add_epi16(_mm_srai_epi16(a16[c], 10), _mm_set1_epi16(32));
                } else {
                    raw = m = flat_m[c];
                    q = flat_q[c];
                }
                if constexpr (flat_average) {
                    // (8 b5 + m) / 2 + d = 4 b5 + (m / 2 + d), which never
                    // passes 255: one sum with a constant and a floor.
                    const __m128i b4 = _mm_and_si128(
                        c == 0 ? _mm_slli_epi16(dest, 2) : c == 1 ? _mm_srli_epi16(dest, 3) : _mm_srli_epi16(dest, 8),
                        c7c);
                    __m128i y = _mm_add_epi16(b4, flat_half[c]);
                    if constexpr (dithered)
                        y = _mm_max_epi16(y, zero);
                    out = _mm_or_si128(out, _mm_slli_epi16(_mm_srli_epi16(y, 3), 5 * c));
                } else if constexpr (textured && blend == 1) {
                    // Twice the result before its cut, in one form for both
                    // kinds of texel: b8 + m + 2d where the texel is
                    // semi-transparent (b8 read from dest_stp), m + m + 2d
                    // where it is opaque. The sum stays below 512 but for
                    // the opaque's 2 (m + d), whose clamp to 511 matches
                    // that of m + d to 255.
                    const __m128i b8 = _mm_and_si128(c == 0   ? _mm_slli_epi16(dest_stp, 3)
                                                     : c == 1 ? _mm_srli_epi16(dest_stp, 2)
                                                              : _mm_srli_epi16(dest_stp, 7),
                                                     cf8);
                    __m128i y = _mm_add_epi16(_mm_add_epi16(b8, m), _mm_andnot_si128(stp, m));
                    if constexpr (dithered)
                        y = _mm_subs_epu16(_mm_adds_epi16(y, lifted_dither2), lift2);
                    out = _mm_or_si128(out, _mm_slli_epi16(_mm_srli_epi16(y, 4), 5 * c));
                } else {
                    __m128i x = raw;
                    if constexpr (blend != 0) {
                        // The destination channel in the top five bits of a byte.
                        const __m128i b8 = _mm_and_si128(c == 0   ? _mm_slli_epi16(dest, 3)
                                                         : c == 1 ? _mm_srli_epi16(dest, 2)
                                                                  : _mm_srli_epi16(dest, 7),
                                                         cf8);
                        // Sums past 255 need no saturation of their own: the
                        // cut clamps them, and 255 + d cuts to 31 as they do.
                        __m128i mixed;
                        if constexpr (blend == 1)
                            mixed = _mm_srli_epi16(_mm_add_epi16(b8, m), 1);
                        else if constexpr (blend == 2)
                            mixed = _mm_add_epi16(b8, m);
                        else if constexpr (blend == 3)
                            mixed = _mm_subs_epu16(b8, m);
                        else
                            mixed = _mm_add_epi16(b8, q);
                        x = textured ? select(stp, mixed, raw) : mixed;
                    }
                    constexpr bool in_range = !textured && (blend == 1 || blend == 3 || (!gouraud && blend == 0));
                    constexpr bool less_128 = !textured && gouraud && blend == 0;
                    const __m128i cut_x =
                        in_range   ? cut_in_range(x)
                        : less_128 ? _mm_srli_epi16(_mm_subs_epu16(_mm_adds_epi16(x, lifted_dither_less), lift), 3)
                                   : cut(x);
                    out = _mm_or_si128(out, _mm_slli_epi16(cut_x, 5 * c));
                }
            }
            if constexpr (gouraud) {
                #pragma GCC unroll 8
                for (int c = 0; c < 3; ++c)
                    a16[c] = _mm_adds_epi16(a16[c], step8[c]);
            }
            if constexpr (mask_set)
                out = _mm_or_si128(out, bit15);
            if constexpr (textured)
                out = _mm_or_si128(out, _mm_and_si128(stp, bit15));

            __m128i skip = clear;
            if constexpr (mask_check)
                skip = _mm_or_si128(skip, _mm_srai_epi16(dest, 15));
            out = select(skip, dest, out);

            if (count == 8) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
            } else {
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), out);
                std::memcpy(dst + i, lanes, size_t(count) * 2);
            }
        }
    }
};

template <bool window, bool mask_set, bool mask_check, bool gouraud, int blend, int depth>
struct span_filler {
    static constexpr bool textured = depth != 0;
    // Window fillers with mask set are strictly per pixel; the others pair.
    static constexpr bool paired = textured && !(window && mask_set);

    struct state {
        u32 dither;
        s32 a[3];     // colour per channel in unsigned 8.8 (flat: constant)
        s32 step[3];
        u16 u, v, du, dv;
        u16 and_u, and_v, or_u, or_v;
        u32 wrap;  // first texel element column past the VRAM row's end
        const u16* page;
        const u32* clut;
    };

    struct texel {
        int t[3];
        bool stp;
    };

    static state start(const span_params* p) {
        state st;
        st.dither = p->dither;
        for (int c = 0; c < 3; ++c) {
            st.a[c] = s32((p->colour >> (8 * c)) & 0xff) << 8 | (gouraud ? p->colour_fraction[c] : 0);
            st.step[c] = gouraud ? p->colour_step[c] : 0;
        }
        st.u = p->u;
        st.v = p->v;
        st.du = p->du;
        st.dv = p->dv;
        st.and_u = window ? p->win_and_u : 0xffff;
        st.and_v = window ? p->win_and_v : 0xffff;
        st.or_u = window ? p->win_or_u : 0;
        st.or_v = window ? p->win_or_v : 0;
        st.page = p->page;
        st.wrap = 1024 - u32(p->page_x);
        st.clut = p->clut;
        return st;
    }

    static void advance(state& st) {
        st.dither = span_dither_rotate(st.dither);
        if constexpr (gouraud) {
            for (int c = 0; c < 3; ++c)
                st.a[c] = sat_u16(st.a[c] + st.step[c]);
        }
        if constexpr (textured) {
            st.u = u16(st.u + st.du);
            st.v = u16(st.v + st.dv);
        }
    }

    // Reads the texel under the current coordinates; false when transparent.
    static bool fetch(const state& st, texel& tx) {
        u32 tu = (u32((st.u & st.and_u) | st.or_u) >> 8) & 0xff;
        u32 tv = (u32((st.v & st.and_v) | st.or_v) >> 8) & 0xff;
        const u16* row = st.page + tv * 1024;
        // The element column, wrapped within the VRAM row.
        auto at = [&](u32 column) { return column >= st.wrap ? s32(column) - 1024 : s32(column); };
        if constexpr (depth == 3) {
            u32 p = row[at(tu)];
            if (p == 0)
                return false;
            tx.t[0] = int((p << 3) & 0xf8);
            tx.t[1] = int((p >> 2) & 0xf8);
            tx.t[2] = int((p >> 7) & 0xf8);
            tx.stp = (p & 0x8000) != 0;
            return true;
        } else {
            u32 e;
            if constexpr (depth == 1)
                e = st.clut[(u32(row[at(tu >> 2)]) >> ((tu & 3) * 4)) & 0xf];
            else
                e = st.clut[(u32(row[at(tu >> 1)]) >> ((tu & 1) * 8)) & 0xff];
            if (e == 0)
                return false;
            tx.t[0] = int(e & 0xff);
            tx.t[1] = int((e >> 8) & 0xff);
            tx.t[2] = int((e >> 16) & 0xff);
            tx.stp = (e >> 24) != 0;
            return true;
        }
    }

    // The written pixel for destination value dest.
    static u16 colour(const state& st, const texel& tx, u32 dest) {
        u32 out = 0;
        for (int c = 0; c < 3; ++c) {
            const int d = span_dither_addend(st.dither);
            int b5 = int((dest >> (5 * c)) & 31);
            int m, q = 0;
            if constexpr (textured) {
                s32 prod = tx.t[c] * st.a[c];
                m = clamp255(prod >> 15);
                if constexpr (blend == 4)
                    q = clamp255(prod >> 17);
            } else if constexpr (gouraud) {
                m = st.a[c] >> 8;
                q = st.a[c] >> 10;
            } else {
                m = st.a[c] >> 8;
                q = m >> 2;
            }
            u32 r;
            if constexpr (textured && blend != 0)
                r = tx.stp ? blend_channel<blend>(m, q, d, b5) : blend_channel<0>(m, q, d, b5);
            else
                r = blend_channel<blend>(m, q, d, b5);
            out |= r << (5 * c);
        }
        if (mask_set || (textured && tx.stp))
            out |= 0x8000;
        return u16(out);
    }

    // Computes the pixel over destination value dest; false when skipped.
    static bool pixel(const state& st, u32 dest, u16& out) {
        if (mask_check && (dest & 0x8000))
            return false;
        texel tx{{128, 128, 128}, false};
        if constexpr (textured) {
            if (!fetch(st, tx))
                return false;
        }
        out = colour(st, tx, dest);
        return true;
    }

    // The scalar path: pixel by pixel, or in pairs where the pair order
    // shows (the texture page under the run).
    static void run_scalar(u16* dst, const span_params* p, s32 n) {
        state st = start(p);
        if constexpr (!paired) {
            for (s32 i = 0; i < n; ++i) {
                u16 out;
                if (pixel(st, dst[i], out))
                    dst[i] = out;
                advance(st);
            }
        } else {
            s32 i = 0;
            while (n - i >= 2) {
                u16 first, second;
                if (!pixel(st, dst[i], first)) {
                    advance(st);
                    ++i;
                    continue;
                }
                advance(st);
                if (pixel(st, dst[i + 1], second)) {
                    u32 both = u32(first) | (u32(second) << 16);
                    std::memcpy(dst + i, &both, 4);
                } else {
                    dst[i] = first;
                }
                advance(st);
                i += 2;
            }
            if (i < n) {
                u16 out;
                if (pixel(st, dst[i], out))
                    dst[i] = out;
            }
        }
    }

    // Flat opaque untextured: colour and dither repeat every four pixels,
    // so the first four results, worked out together, serve the whole run.
    static void run_pattern(u16* dst, const span_params* p, s32 n) {
        const __m128i zero = _mm_setzero_si128();
        // The colour's channels as 16-bit lanes r g b 0, for two pixels.
        const __m128i rgb = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(p->colour & 0xffffff)), zero);
        const __m128i two = _mm_unpacklo_epi64(rgb, rgb);
        // Each pixel's addend (byte k of the word for pixel k) in the four
        // lanes of its pixel, sign-extended.
        __m128i d = _mm_cvtsi32_si128(int(p->dither));
        d = _mm_unpacklo_epi8(d, d);
        d = _mm_unpacklo_epi16(d, d);
        const __m128i sign = _mm_cmpgt_epi8(zero, d);
        // Pixel k's clamped sums in 32-bit lane k as 0x??BBGGRR.
        const __m128i sums = _mm_packus_epi16(_mm_add_epi16(two, _mm_unpacklo_epi8(d, sign)),
                                              _mm_add_epi16(two, _mm_unpackhi_epi8(d, sign)));
        const __m128i pixels =
            _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(sums, 3), _mm_set1_epi32(0x1f)),
                                      _mm_and_si128(_mm_srli_epi32(sums, 6), _mm_set1_epi32(0x3e0))),
                         _mm_and_si128(_mm_srli_epi32(sums, 9), _mm_set1_epi32(0x7c00)));
        // The four pixels twice over, as eight 16-bit lanes.
        __m128i eight = _mm_packs_epi32(pixels, pixels);
        if constexpr (mask_set)
            eight = _mm_or_si128(eight, _mm_set1_epi16(s16(0x8000)));
        alignas(16) u16 pattern[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(pattern), eight);
        s32 i = 0;
        for (; i + 8 <= n; i += 8) {
            __m128i* at = reinterpret_cast<__m128i*>(dst + i);
            if constexpr (mask_check) {
                const __m128i dest = _mm_loadu_si128(at);
                const __m128i keep = _mm_srai_epi16(dest, 15);
                _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(keep, dest), _mm_andnot_si128(keep, eight)));
            } else {
                _mm_storeu_si128(at, eight);
            }
        }
        for (; i < n; ++i) {
            if (mask_check && (dst[i] & 0x8000))
                continue;
            dst[i] = pattern[i & 3];
        }
    }

    // True when some texel the run may fetch lies inside the run itself.
    // Texel addresses are page + row * 1024 + column, row 0-255 and column
    // at most 63, 127 or 255 elements by depth.
    static bool may_overlap(const u16* dst, const u16* page, s32 n) {
        constexpr s64 columns = depth == 1 ? 63 : depth == 2 ? 127 : 255;
        const s64 delta = (s64(reinterpret_cast<std::uintptr_t>(dst)) -
                           s64(reinterpret_cast<std::uintptr_t>(page))) / 2;
        const s64 lo = delta - columns;
        const s64 hi = std::min<s64>(delta + n - 1, 255 * 1024);
        const s64 first_row = lo <= 0 ? 0 : (lo + 1023) / 1024 * 1024;
        return first_row <= hi;
    }

    // True when the run lies in one of the 256 VRAM rows from `row0` on.
    static bool may_overlap_rows(const u16* dst, const u16* row0, s32 n) {
        const s64 delta = (s64(reinterpret_cast<std::uintptr_t>(dst)) -
                           s64(reinterpret_cast<std::uintptr_t>(row0))) / 2;
        return delta + n > 0 && delta < 256 * 1024;
    }

    static void run(u16* dst, const span_params* p) {
        const s32 n = p->count;
        if (n <= 0)
            return;
        if constexpr (!textured && !gouraud && blend == 0) {
            run_pattern(dst, p, n);
        } else {
            if constexpr (textured) {
                // A page that wraps may read anywhere in its rows.
                const bool wraps = u32(p->page_x) + (depth == 1 ? 64u : depth == 2 ? 128u : 256u) > 1024;
                if (wraps ? may_overlap_rows(dst, p->page - p->page_x, n) : may_overlap(dst, p->page, n)) {
                    run_scalar(dst, p, n);
                    return;
                }
            }
            if constexpr (gouraud) {
                const auto steep = [](s32 s) { return s * 8 > 32767 || s * 8 < -32768; };
                if (steep(p->colour_step[0]) || steep(p->colour_step[1]) || steep(p->colour_step[2])) {
                    run_scalar(dst, p, n);
                    return;
                }
            }
            if (p->dither)
                span_vector<window, mask_set, mask_check, gouraud, blend, depth, true>::run(dst, p, n);
            else
                span_vector<window, mask_set, mask_check, gouraud, blend, depth, false>::run(dst, p, n);
        }
    }
};

template <u32 index>
constexpr span_fn table_entry() {
    constexpr u32 blend = (index >> 2) & 7;
    constexpr u32 depth = index & 3;
    if constexpr (blend > 4) {
        return nullptr;
    } else {
        // Untextured runs have no coordinates: the window bit selects the
        // same filler as without it.
        constexpr bool window = (index & 256) != 0 && depth != 0;
        return &span_filler<window, (index & 128) != 0, (index & 64) != 0, (index & 32) != 0,
                            int(blend), int(depth)>::run;
    }
}

template <std::size_t... index>
constexpr std::array<span_fn, 512> make_table(std::index_sequence<index...>) {
    return {table_entry<u32(index)>()...};
}

}  // namespace

constinit const std::array<span_fn, 512> span_table = make_table(std::make_index_sequence<512>{});
