// A slow, literal model of one span filler, pixel by pixel, used to check
// the table's routines on random runs. It works on whole 15-bit pixels and
// 0x00BBGGRR entries where the routines work on channels.
#pragma once

#include <algorithm>
#include <cstring>

#include "raster/span.h"

namespace span_ref {

inline int sat(int x) { return std::min(255, x); }
inline int clamp(int x) { return std::max(0, std::min(255, x)); }
inline int b24(u32 p, int c) { return int((p >> (5 * c)) & 31) << 3; }

struct features {
    bool window, mask_set, mask_check, gouraud;
    int blend, depth;
};

inline features decode(u32 index) {
    return {(index & 256) != 0 && (index & 3) != 0, (index & 128) != 0, (index & 64) != 0,
            (index & 32) != 0, int((index >> 2) & 7), int(index & 3)};
}

// Runs the filler of `index` on dst; the texture page, CLUT and
// destination all live in the same buffer as the routines see them.
inline void fill(u32 index, u16* dst, const span_params& p) {
    const features f = decode(index);
    const bool paired = f.depth != 0 && !(f.window && f.mask_set);
    u32 dw = p.dither;
    int a[3];
    for (int c = 0; c < 3; ++c)
        a[c] = int((p.colour >> (8 * c)) & 0xff) << 8 | (f.gouraud ? p.colour_fraction[c] : 0);
    u16 u = p.u, v = p.v;
    auto step = [&] {
        dw = (dw >> 8) | (dw << 24);
        if (f.gouraud)
            for (int c = 0; c < 3; ++c)
                a[c] = std::clamp(a[c] + p.colour_step[c], 0, 65535);
        if (f.depth) {
            u = u16(u + p.du);
            v = u16(v + p.dv);
        }
    };
    // Texel entry under the current coordinates (textured only).
    auto texel = [&]() -> u32 {
        // The window applies to each pixel's coordinates at the fetch.
        u32 tu = ((f.window ? ((u & p.win_and_u) | p.win_or_u) : u) >> 8) & 0xff;
        u32 tv = ((f.window ? ((v & p.win_and_v) | p.win_or_v) : v) >> 8) & 0xff;
        const u16* row = p.page + tv * 1024;
        // Element columns past the VRAM row's end come from its start.
        auto at = [&](u32 column) { return int(column) - (p.page_x + column >= 1024 ? 1024 : 0); };
        if (f.depth == 1)
            return p.clut[(row[at(tu / 4)] >> (tu % 4 * 4)) & 15];
        if (f.depth == 2)
            return p.clut[(row[at(tu / 2)] >> (tu % 2 * 8)) & 255];
        return span_texel_entry(row[at(tu)]);
    };
    // The pixel to write over destination b, or -1 when it is skipped.
    auto compute = [&](u32 b) -> int {
        if (f.mask_check && (b & 0x8000))
            return -1;
        u32 e = 0xff808080u;  // untextured: T = 128 in every channel, always blended
        if (f.depth) {
            e = texel();
            if (e == 0)
                return -1;
        }
        const bool stp = (e >> 24) != 0;
        const int blend = stp ? f.blend : 0;
        int r[3];
        for (int c = 0; c < 3; ++c) {
            const int t = int((e >> (8 * c)) & 0xff);
            const int d = int(s8(dw & 0xff));  // one addend for all channels
            int m, q;
            if (f.depth) {
                m = clamp((t * a[c]) >> 15);
                q = clamp((t * a[c]) >> 17);
            } else if (f.gouraud) {
                m = a[c] >> 8;
                q = a[c] >> 10;
            } else {
                m = int((p.colour >> (8 * c)) & 0xff);
                q = m >> 2;
            }
            const int bb = b24(b, c);
            // Blend in 8 bits, then dither, clamp and cut to 5 bits.
            switch (blend) {
            case 1: r[c] = clamp(((bb + m) >> 1) + d) >> 3; break;
            case 2: r[c] = clamp(sat(bb + m) + d) >> 3; break;
            case 3: r[c] = clamp(std::max(0, bb - m) + d) >> 3; break;
            case 4: r[c] = clamp(sat(bb + q) + d) >> 3; break;
            default: r[c] = clamp(m + d) >> 3; break;
            }
        }
        u32 out = u32(r[0] | r[1] << 5 | r[2] << 10);
        if (f.mask_set || (f.depth && stp))
            out |= 0x8000;
        return int(out);
    };

    const int n = p.count;
    int i = 0;
    if (f.depth == 0 && !f.gouraud && f.blend == 0) {
        // Flat opaque: the first four pixels, repeated (every dither word
        // repeats every four pixels).
        u16 pattern[4] = {};
        for (int k = 0; k < 4; ++k) {
            pattern[k] = u16(compute(0));
            step();
        }
        for (; i < n; ++i)
            if (!f.mask_check || !(dst[i] & 0x8000))
                dst[i] = pattern[i & 3];
        return;
    }
    if (!paired) {
        for (; i < n; ++i) {
            int out = compute(dst[i]);
            if (out >= 0)
                dst[i] = u16(out);
            step();
        }
        return;
    }
    while (n - i >= 2) {
        int first = compute(dst[i]);
        step();
        if (first < 0) {
            ++i;
            continue;
        }
        int second = compute(dst[i + 1]);
        step();
        dst[i] = u16(first);
        if (second >= 0)
            dst[i + 1] = u16(second);
        i += 2;
    }
    if (i < n) {
        int out = compute(dst[i]);
        if (out >= 0)
            dst[i] = u16(out);
    }
}

}  // namespace span_ref
