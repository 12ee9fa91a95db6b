// The span fillers: one template, instantiated once per table entry.
//
// Every filler follows the same per-pixel order: mask check, texel fetch
// (transparent texels are skipped), modulation, dither and blend, bit 15,
// then the per-pixel state (dither word, colour, texture coordinates)
// advances whether or not the pixel was written.
//
// Textured fillers without the window-and-set-mask combination work in
// pairs: both pixels of a pair are read (destination and texel) before
// either is stored, so where the texture page lies under the run the
// second pixel sees its texel as it was before the pair was stored. The
// window fillers with mask set store every pixel before the next is read.
#include "raster/span.h"

#include <cstring>
#include <utility>

namespace {

inline int sat255(int x) { return x > 255 ? 255 : x; }
inline int clamp255(int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }
inline s32 sat16(s32 x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }
inline u32 rotl2(u32 x) { return (x << 2) | (x >> 30); }

// One 5-bit result channel from the drawn value m, its quarter q, the
// dither addend d and the destination channel b5.
template <int blend>
inline u32 blend_channel(int m, int q, int d, int b5) {
    if constexpr (blend == 0) {
        return u32(sat255(m + d)) >> 3;
    } else if constexpr (blend == 1) {
        return ((u32(sat255(m + d)) >> 3) + u32(b5)) >> 1;
    } else if constexpr (blend == 2) {
        return u32(sat255(sat255((b5 << 3) + m) + d)) >> 3;
    } else if constexpr (blend == 3) {
        int s = (b5 << 3) - m;
        return u32(sat255((s < 0 ? 0 : s) + d)) >> 3;
    } else {
        return u32(sat255(sat255((b5 << 3) + q) + d)) >> 3;
    }
}

template <bool window, bool mask_set, bool mask_check, bool gouraud, int blend, int depth>
struct span_filler {
    static constexpr bool textured = depth != 0;
    // Window fillers with mask set are strictly per pixel; the others pair.
    static constexpr bool paired = textured && !(window && mask_set);

    struct state {
        u32 dither;
        s32 a[3];     // colour per channel in 8.7 (flat: constant)
        s32 step[3];
        u16 u, v, du, dv;
        u16 and_u, and_v, or_u, or_v;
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
            st.a[c] = s32((p->colour >> (8 * c)) & 0xff) << 7;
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
        if constexpr (window) {
            st.u &= st.and_u;
            st.v &= st.and_v;
        }
        st.page = p->page;
        st.clut = p->clut;
        return st;
    }

    static void advance(state& st) {
        st.dither = rotl2(st.dither);
        if constexpr (gouraud) {
            for (int c = 0; c < 3; ++c)
                st.a[c] = sat16(st.a[c] + st.step[c]);
        }
        if constexpr (textured) {
            st.u = u16(st.u + st.du);
            st.v = u16(st.v + st.dv);
            if constexpr (window) {
                st.u &= st.and_u;
                st.v &= st.and_v;
            }
        }
    }

    // Reads the texel under the current coordinates; false when transparent.
    static bool fetch(const state& st, texel& tx) {
        u32 tu = (u32(st.u | st.or_u) >> 8) & 0xff;
        u32 tv = (u32(st.v | st.or_v) >> 8) & 0xff;
        const u16* row = st.page + tv * 1024;
        if constexpr (depth == 3) {
            u32 p = row[tu];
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
                e = st.clut[(u32(row[tu >> 2]) >> ((tu & 3) * 4)) & 0xf];
            else
                e = st.clut[(u32(row[tu >> 1]) >> ((tu & 1) * 8)) & 0xff];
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
            int d = int((st.dither >> (8 * c)) & 6);
            int b5 = int((dest >> (5 * c)) & 31);
            int m, q = 0;
            if constexpr (textured) {
                s32 prod = tx.t[c] * st.a[c];
                m = clamp255(prod >> 14);
                if constexpr (blend == 4)
                    q = clamp255(prod >> 16);
            } else if constexpr (gouraud) {
                m = clamp255(st.a[c] >> 7);
                q = clamp255(st.a[c] >> 9);
            } else {
                m = st.a[c] >> 7;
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

    static void run(u16* dst, const span_params* p) {
        const s32 n = p->count;
        if (n <= 0)
            return;
        state st = start(p);
        if constexpr (!textured && !gouraud && blend == 0) {
            // Flat opaque: colour and dither repeat every two pixels, so
            // the first four results serve the whole run.
            u16 pattern[4] = {};
            const texel tx{{128, 128, 128}, false};
            for (s32 i = 0; i < 4 && i < n; ++i) {
                pattern[i] = colour(st, tx, 0);
                advance(st);
            }
            for (s32 i = 0; i < n; ++i) {
                if (mask_check && (dst[i] & 0x8000))
                    continue;
                dst[i] = pattern[i & 3];
            }
        } else if constexpr (!paired) {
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
