// Software renderer: polygons. Edge walkers record, per VRAM row, where
// the outline crosses it and the attributes there; a fill then draws the
// run between the two crossings of every touched row with one span filler.
#include <algorithm>

#include "raster/gpu_soft.h"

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
        v[i].x = xy[i][0];
        v[i].y = xy[i][1];
        if (textured) {
            u32 t = p[2 + stride * i];
            v[i].u = s32(t & 0xff) << 8;
            v[i].v = s32((t >> 8) & 0xff) << 8;
        }
        if (gouraud) {
            u32 c = p[stride * i];
            v[i].r = s32(c & 0xff) << 8;
            v[i].g = s32((c >> 8) & 0xff) << 8;
            v[i].b = s32((c >> 16) & 0xff) << 8;
        }
    }
    const bool semi = p[0] & (1u << 25);
    const u32 clut = p[2] >> 16;
    u32 colour = p[0] & 0xffffff;
    poly_kind fill_kind = kind;
    if (textured && (p[0] & (1u << 24))) {  // raw texture
        fill_kind = kind_textured;
        colour = 0x808080;
    }

    if (n == 3) {
        walk_edge(v[0], v[1], textured, gouraud);
        walk_edge(v[1], v[2], textured, gouraud);
        walk_edge(v[2], v[0], textured, gouraud);
        fill(fill_kind, colour, semi, clut);
        return p + words;
    }
    // Both v0 and v3 above both v1 and v2, or both at or below them: two
    // triangles; otherwise one outline v0-v1-v3-v2.
    const bool s = v[0].y < v[1].y;
    if ((v[3].y < v[1].y) == s && (v[0].y < v[2].y) == s && (v[3].y < v[2].y) == s) {
        walk_edge(v[0], v[1], textured, gouraud);
        walk_edge(v[1], v[2], textured, gouraud);
        walk_edge(v[2], v[0], textured, gouraud);
        fill(fill_kind, colour, semi, clut);
        walk_edge(v[2], v[1], textured, gouraud);
        walk_edge(v[1], v[3], textured, gouraud);
        walk_edge(v[3], v[2], textured, gouraud);
        fill(fill_kind, colour, semi, clut);
    } else {
        walk_edge(v[0], v[1], textured, gouraud);
        walk_edge(v[1], v[3], textured, gouraud);
        walk_edge(v[3], v[2], textured, gouraud);
        walk_edge(v[2], v[0], textured, gouraud);
        fill(fill_kind, colour, semi, clut);
    }
    return p + words;
}

void gpu_soft::walk_edge(const vertex& a, const vertex& b, bool uv, bool rgb) {
    if (a.y == b.y)
        return;
    vertex top = a, bottom = b;
    if (top.y > bottom.y)
        std::swap(top, bottom);
    top.x += render_offset_x, top.y += render_offset_y;
    bottom.x += render_offset_x, bottom.y += render_offset_y;
    const s32 h = bottom.y - top.y;
    if (h > 1024)
        return;

    s64 x = s64(top.x) << 16;
    const s64 dx = ((s64(bottom.x) - top.x) << 16) / h;
    s32 u = top.u, v = top.v, r = top.r, g = top.g, bl = top.b;
    s32 du = 0, dv = 0, dr = 0, dg = 0, db = 0;
    if (uv) {
        du = (bottom.u - top.u) / h;
        dv = (bottom.v - top.v) / h;
    }
    if (rgb) {
        dr = (bottom.r - top.r) / h;
        dg = (bottom.g - top.g) / h;
        db = (bottom.b - top.b) / h;
    }
    const area clip = draw_area();
    s32 row = top.y;
    if (row < clip.y0) {
        s32 skip = clip.y0 - row;
        x += dx * skip;
        u += du * skip, v += dv * skip;
        r += dr * skip, g += dg * skip, bl += db * skip;
        row = clip.y0;
    }
    const s32 last = std::min(bottom.y, clip.y1) - 1;
    pending_first_row = std::min(pending_first_row, row);
    pending_last_row = std::max(pending_last_row, last);
    for (; row <= last; ++row) {
        edge_row& e = edge_table[row];
        s32 c = e.count++;
        if (c < 2) {
            e.x[c] = s32(x >> 16);
            e.u[c] = u, e.v[c] = v;
            e.r[c] = r, e.g[c] = g, e.b[c] = bl;
        }
        x += dx;
        u += du, v += dv;
        r += dr, g += dg, bl += db;
    }
}

void gpu_soft::fill(poly_kind kind, u32 colour, bool semi, u32 clut) {
    if (pending_last_row < 0) {
        pending_first_row = 512;
        return;
    }
    const bool textured = kind & kind_textured, gouraud = kind & kind_gouraud;
    if (textured) {
        load_clut_cache(clut);
        update_texture_page();
    }
    log_draw_mode();

    span_params sp{};
    sp.colour = colour;
    sp.clut = clut_cache;
    sp.page = texture_page;
    bool window = false;
    u32 depth = 0;
    if (textured) {
        set_texture_window(sp, &window);
        depth = texture_depth();
    }
    const span_fn fn =
        span_table[span_index(window, status & 0x800, status & 0x1000, gouraud, blend_group(semi), depth)];
    mark_rows(pending_first_row, pending_last_row);

    const area clip = draw_area();
    const bool dither = status & 0x200;
    const s32 first = std::max(pending_first_row, 0), last = std::min(pending_last_row, s32(vram_height) - 1);
    for (s32 row = first; row <= last; ++row) {
        edge_row& e = edge_table[row];
        if (e.count == 2) {
            const int l = e.x[0] <= e.x[1] ? 0 : 1, r = 1 - l;
            s32 xl = e.x[l], xr = e.x[r];
            const s32 w = xr - xl;
            if (w >= 1 && w <= 1023) {
                s32 u = e.u[l], v = e.v[l], cr = e.r[l], cg = e.g[l], cb = e.b[l];
                const s32 du = (e.u[r] - u) / w, dv = (e.v[r] - v) / w;
                const s32 dr = (e.r[r] - cr) / w, dg = (e.g[r] - cg) / w, db = (e.b[r] - cb) / w;
                if (xl < clip.x0) {
                    s32 skip = clip.x0 - xl;
                    u += du * skip, v += dv * skip;
                    cr += dr * skip, cg += dg * skip, cb += db * skip;
                    xl = clip.x0;
                }
                xr = std::min(xr, clip.x1);
                if (xr > xl) {
                    sp.count = xr - xl;
                    sp.dither = dither ? span_dither_word(u32(xl), u32(row)) : 0;
                    if (gouraud) {
                        sp.colour = u32(std::clamp(cr >> 8, 0, 255)) | u32(std::clamp(cg >> 8, 0, 255)) << 8 |
                                    u32(std::clamp(cb >> 8, 0, 255)) << 16;
                        sp.colour_step[0] = s16(dr >> 1);
                        sp.colour_step[1] = s16(dg >> 1);
                        sp.colour_step[2] = s16(db >> 1);
                    }
                    if (textured) {
                        sp.u = u16(u), sp.v = u16(v);
                        sp.du = u16(du), sp.dv = u16(dv);
                    }
                    fn(vram + row * s32(vram_width) + xl, &sp);
                }
            }
        }
        e.count = 0;
    }
    pending_first_row = 512;
    pending_last_row = -1;
}
