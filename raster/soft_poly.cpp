// Software renderer: polygons. A quad is two triangles, v0-v1-v2 and
// v1-v2-v3. A triangle covers the pixels whose integer positions lie
// inside it, the left and top edges included and the right and bottom
// edges excluded, so triangles sharing an edge never both draw its
// pixels. Colours and texture coordinates are planes over the triangle,
// set up once from its three vertices in 8.8 fixed point from its top
// vertex: each run starts at the plane's value at its first pixel and
// steps by the plane's gradient along x.
#include <algorithm>

#include "raster/gpu_soft.h"

namespace {

s64 floor_div(s64 n, s64 d) {  // d > 0
    s64 q = n / d;
    return q * d > n ? q - 1 : q;
}

// Walks x along an edge one row at a time, exactly: x = whole + rest / h.
struct edge_walk {
    s64 whole = 0, rest = 0, step_whole = 0, step_rest = 0, h = 1;

    // The edge from (xa, ya) to (xb, yb), yb > ya, at row y.
    void start(s32 xa, s32 ya, s32 xb, s32 yb, s32 y) {
        h = yb - ya;
        const s64 dx = xb - xa;
        const s64 n = dx * (y - ya);
        whole = floor_div(n, h);
        rest = n - whole * h;
        step_whole = floor_div(dx, h);
        step_rest = dx - step_whole * h;
        whole += xa;
    }
    // The first column at or right of the edge.
    s32 ceil() const { return s32(whole + (rest != 0 ? 1 : 0)); }
    void next() {
        whole += step_whole;
        rest += step_rest;
        if (rest >= h) {
            rest -= h;
            ++whole;
        }
    }
};

}  // namespace

s64 gpu_soft::plane::at(s32 x, s32 y) const { return base + dx * s64(x - x0) + dy * s64(y - y0); }

// The gradients are cut towards zero to plane_bits fraction bits, and the
// plane's value at its origin is lifted by half a unit, so that cutting a
// value at a pixel rounds it to the nearest whole.
void gpu_soft::make_planes(const vertex& v0, const vertex& v1, const vertex& v2, const vertex& origin, bool textured,
                           bool gouraud, plane out[5]) {
    const s64 area2 = s64(v1.x - v0.x) * (v2.y - v0.y) - s64(v2.x - v0.x) * (v1.y - v0.y);
    // n / area2 cut towards zero through one reciprocal per triangle: the
    // product falls short of the quotient by at most one, put right.
    const bool negative_area = area2 < 0;
    const u64 magnitude = u64(negative_area ? -area2 : area2);
    const u64 reciprocal = (u64(1) << 62) / magnitude;
    auto divide = [&](s64 n) {
        const bool negative = (n < 0) != negative_area;
        const u64 a = u64(n < 0 ? -n : n);
        u64 q = u64((unsigned __int128)a * reciprocal >> 62);
        if ((q + 1) * magnitude <= a)
            ++q;
        return negative ? -s64(q) : s64(q);
    };
    auto make_plane = [&](s32 q0, s32 q1, s32 q2, s32 q_origin) {
        plane pl;
        pl.x0 = origin.x;
        pl.y0 = origin.y;
        pl.base = (s64(q_origin) << plane_bits) + (s64(1) << (plane_bits - 1));
        pl.dx = divide((s64(q1 - q0) * (v2.y - v0.y) - s64(q2 - q0) * (v1.y - v0.y)) * (s64(1) << plane_bits));
        pl.dy = divide((s64(q2 - q0) * (v1.x - v0.x) - s64(q1 - q0) * (v2.x - v0.x)) * (s64(1) << plane_bits));
        return pl;
    };
    if (textured) {
        out[0] = make_plane(v0.u, v1.u, v2.u, origin.u);
        out[1] = make_plane(v0.v, v1.v, v2.v, origin.v);
    }
    if (gouraud) {
        out[2] = make_plane(v0.r, v1.r, v2.r, origin.r);
        out[3] = make_plane(v0.g, v1.g, v2.g, origin.g);
        out[4] = make_plane(v0.b, v1.b, v2.b, origin.b);
    }
}

// A run steps by the gradient along x; its first texture coordinate is
// kept inside 0-255, so that an edge pixel never wraps round to the far
// side of the texture.
u16 gpu_soft::texture_step(s64 dx) { return u16(dx); }
s16 gpu_soft::colour_step(s64 dx) { return s16(std::clamp<s64>(dx, -32768, 32767)); }
u16 gpu_soft::texture_start(const plane& p, s32 x, s32 y) { return u16(std::clamp<s64>(p.at(x, y), 0, 0xffff)); }

const u32* gpu_soft::polygon(const u32* p, u32 n, poly_kind kind, u32 words) {
    const bool textured = kind & kind_textured, gouraud = kind & kind_gouraud;
    // Words per vertex: colour (gouraud), position, texture (textured).
    const u32 stride = 1 + (textured ? 1 : 0) + (gouraud ? 1 : 0);
    if (textured)
        apply_tpage(p[2 + stride] >> 16);  // also for a culled primitive
    s16 xy[4][2];
    if (!fetch_vertices(p, stride, n, xy))
        return p + words;

    vertex v[4] = {};
    for (u32 i = 0; i < n; ++i) {
        v[i].x = xy[i][0] + render_offset_x;
        v[i].y = xy[i][1] + render_offset_y;
        if (textured) {
            u32 t = p[2 + stride * i];
            v[i].u = s32(t & 0xff);
            v[i].v = s32((t >> 8) & 0xff);
        }
        if (gouraud) {
            u32 c = p[stride * i];
            v[i].r = s32(c & 0xff);
            v[i].g = s32((c >> 8) & 0xff);
            v[i].b = s32((c >> 16) & 0xff);
        }
    }
    const bool semi = p[0] & (1u << 25);
    const u32 clut = p[2] >> 16;
    u32 colour = p[0] & 0xffffff;
    poly_kind fill_kind = kind;
    bool raw = false;
    if (textured && (p[0] & (1u << 24))) {  // raw texture
        fill_kind = kind_textured;
        colour = 0x808080;
        raw = true;
    }
    // Shaded and modulated polygons are dithered; flat ones and raw
    // textures are not.
    const bool dither = (status & 0x200) && (gouraud || textured) && !raw;
    if (textured) {
        load_clut_cache(clut);
        update_texture_page();
    }
    log_draw_mode();
    if (n == 4)
        quad(v[0], v[1], v[2], v[3], fill_kind, colour, semi, dither);
    else
        triangle(v[0], v[1], v[2], fill_kind, colour, semi, dither);
    return p + words;
}

void gpu_soft::quad(const vertex& v0, const vertex& v1, const vertex& v2, const vertex& v3, poly_kind kind,
                    u32 colour, bool semi, bool dither) {
    triangle(v0, v1, v2, kind, colour, semi, dither);
    triangle(v1, v2, v3, kind, colour, semi, dither);
}

void gpu_soft::triangle(const vertex& v0, const vertex& v1, const vertex& v2, poly_kind kind, u32 colour,
                        bool semi, bool dither) {
    const bool textured = kind & kind_textured, gouraud = kind & kind_gouraud;
    const s64 area2 = s64(v1.x - v0.x) * (v2.y - v0.y) - s64(v2.x - v0.x) * (v1.y - v0.y);
    if (area2 == 0)
        return;
    const vertex* t[3] = {&v0, &v1, &v2};
    std::sort(t, t + 3, [](const vertex* a, const vertex* b) { return a->y < b->y; });
    const vertex &a = *t[0], &b = *t[1], &c = *t[2];
    const area clip = draw_area();
    const s32 first = std::max(a.y, clip.y0), last = std::min(c.y, clip.y1) - 1;
    if (first > last)
        return;

    // The middle vertex right of the long edge a-c: the long edge is the
    // left one.
    const bool long_left = s64(b.x - a.x) * (c.y - a.y) - s64(c.x - a.x) * (b.y - a.y) > 0;

    // Planes of the attributes drawn: u, v, red, green, blue.
    plane planes[5];
    make_planes(v0, v1, v2, a, textured, gouraud, planes);
    const plane &pu = planes[0], &pv = planes[1], &pr = planes[2], &pg = planes[3], &pb = planes[4];

    span_params sp{};
    sp.colour = colour;
    sp.clut = clut_cache;
    sp.page = texture_page;
    sp.page_x = texture_page_x;
    bool window = false;
    u32 depth = 0;
    if (textured) {
        set_texture_window(sp, &window);
        depth = texture_depth();
        sp.du = texture_step(pu.dx);
        sp.dv = texture_step(pv.dx);
    }
    if (gouraud) {
        sp.colour_step[0] = colour_step(pr.dx);
        sp.colour_step[1] = colour_step(pg.dx);
        sp.colour_step[2] = colour_step(pb.dx);
    }
    const span_fn fn =
        span_table[span_index(window, status & 0x800, status & 0x1000, gouraud, blend_group(semi), depth)];

    edge_walk long_edge, short_edge;
    long_edge.start(a.x, a.y, c.x, c.y, first);
    bool upper = first < b.y;
    if (upper)
        short_edge.start(a.x, a.y, b.x, b.y, first);
    else
        short_edge.start(b.x, b.y, c.x, c.y, first);
    s32 drawn_first = 512, drawn_last = -1;
    for (s32 row = first; row <= last; ++row) {
        if (upper && row == b.y) {
            upper = false;
            short_edge.start(b.x, b.y, c.x, c.y, row);
        }
        s32 xl = long_edge.ceil(), xr = short_edge.ceil();
        if (!long_left)
            std::swap(xl, xr);
        long_edge.next();
        short_edge.next();
        xl = std::max(xl, clip.x0);
        xr = std::min(xr, clip.x1);
        if (xr <= xl)
            continue;
        sp.count = xr - xl;
        sp.dither = dither ? span_dither_word(u32(xl), u32(row)) : 0;
        if (gouraud) {
            u32 packed = 0;
            const plane* planes[3] = {&pr, &pg, &pb};
            for (int ch = 0; ch < 3; ++ch) {
                const s64 value = std::clamp<s64>(planes[ch]->at(xl, row), 0, 0xffff);
                packed |= u32(value >> plane_bits) << (8 * ch);
                sp.colour_fraction[ch] = u8(value & 0xff);
            }
            sp.colour = packed;
        }
        if (textured) {
            sp.u = texture_start(pu, xl, row);
            sp.v = texture_start(pv, xl, row);
        }
        fn(vram + row * s32(vram_width) + xl, &sp);
        drawn_first = std::min(drawn_first, row);
        drawn_last = row;
    }
    mark_rows(drawn_first, drawn_last);
}
