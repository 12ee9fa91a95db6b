// Software renderer: lines pixel by pixel, sprites and rectangles through
// the span fillers, and the fill rectangle written straight into VRAM.
#include <algorithm>
#include <cstdlib>

#include "platform/log.h"
#include "raster/gpu_soft.h"

namespace {

// Channel 0 is the lowest byte: for 0x204060, channels 0, 1 and 2 are 0x60, 0x40 and 0x20.
u32 channel(u32 c, u32 i) { return (c >> (8 * i)) & 0xff; }

}  // namespace

void gpu_soft::plot_pixel(u16* p, s32 x, s32 y, u32 colour) {
    u32 r = channel(colour, 0), g = channel(colour, 1), b = channel(colour, 2);
    // The offset is added before the cut to five bits, where it can tip a value over: 7 gives 0,
    // but 7 plus 1 gives 1. Without the clamp, 255 plus 1 would become 32 after the shift and
    // spill into the next channel.
    if (status & 0x200) {
        const int d = dither_matrix[y & 3][x & 3];
        r = u32(std::clamp(int(r) + d, 0, 255));
        g = u32(std::clamp(int(g) + d, 0, 255));
        b = u32(std::clamp(int(b) + d, 0, 255));
    }
    // A pixel whose bit 15 is set is kept while the mask test is on.
    if ((status & 0x1000) && (*p & 0x8000))
        return;
    *p = u16((b >> 3) << 10 | (g >> 3) << 5 | (r >> 3) | ((status & 0x800) ? 0x8000 : 0));
}

// Blends at eight bits per channel, then leaves the dither, the mask test and the write to
// plot_pixel(), so the offset applies to the blended result.
void gpu_soft::plot_pixel_blend(u16* p, s32 x, s32 y, u32 colour) {
    const u32 back = rgb15_to_rgb24(*p);
    const u32 abr = (status >> 5) & 3;
    u32 out = 0;
    for (u32 i = 0; i < 3; ++i) {
        s32 b = s32(channel(back, i)), f = s32(channel(colour, i)), c;
        // With 200 in VRAM and 100 drawn, the four modes give 150, 255, 100 and 225.
        switch (abr) {
        case 0: c = (b + f) >> 1; break;
        case 1: c = std::min(255, b + f); break;
        case 2: c = std::max(0, b - f); break;
        default: c = std::min(255, b + (f >> 2)); break;
        }
        out |= u32(c) << (8 * i);
    }
    plot_pixel(p, x, y, out);
}

// Both end points are drawn. The colours step in 16.16 along the major
// axis, the minor coordinate in 32.32 with its step rounded away from zero
// and its start half a pixel in: it rounds to the nearest pixel, a half
// towards the line's end.
void gpu_soft::draw_line(s32 x0, s32 y0, u32 c0, s32 x1, s32 y1, u32 c1, bool gouraud, bool semi) {
    log_draw_mode();
    // A line this long is dropped whole, not clipped.
    if (std::abs(x1 - x0) >= 1024 || std::abs(y1 - y0) >= 512)
        return;
    // On a tie the line steps along y.
    const bool x_major = std::abs(x1 - x0) > std::abs(y1 - y0);
    x0 += render_offset_x, x1 += render_offset_x;
    y0 += render_offset_y, y1 += render_offset_y;
    s32 major0 = x_major ? x0 : y0, major1 = x_major ? x1 : y1;
    s32 minor0 = x_major ? y0 : x0, minor1 = x_major ? y1 : x1;
    // The loop only counts upwards, so the ends trade places when needed, and their colours with
    // them.
    if (major0 > major1) {
        std::swap(major0, major1);
        std::swap(minor0, minor1);
        std::swap(c0, c1);
    }
    const s32 length = major1 - major0;
    // A line of one pixel has length 0, and the test avoids dividing by it.
    auto step = [length](s64 from, s64 to) { return length ? ((to - from) << 16) / length : 0; };
    // Half a pixel in, less a hair for lines whose minor coordinate falls.
    s64 minor = (s64(minor0) << 32) + (s64(1) << 31) - (minor1 < minor0 ? 1 : 0);
    s64 dminor = 0;
    if (length) {
        // From 0 to 1 over a length of 2 the step is a half: starting at 0.5, the middle pixel
        // reaches 1.0 and lands on 1. From 1 to 0 it starts a hair under 1.5, and the middle lands
        // on 0.
        const s64 d = s64(minor1 - minor0) << 32;
        dminor = d >= 0 ? (d + length - 1) / length : -((-d + length - 1) / length);
    }
    s64 col[3], dcol[3] = {};
    for (u32 i = 0; i < 3; ++i) {
        col[i] = s64(channel(c0, i)) << 16;
        if (gouraud)
            dcol[i] = step(channel(c0, i), channel(c1, i));
    }

    const area a = draw_area();
    const s32 major_first = x_major ? a.x0 : a.y0, major_end = x_major ? a.x1 : a.y1;
    const s32 minor_first = x_major ? a.y0 : a.x0, minor_end = x_major ? a.y1 : a.x1;
    s32 pos = major0;
    // Jumps to the draw area in one go, with the same values as stepping there: from -5 to 0 adds
    // five steps to the minor coordinate and to each colour.
    if (pos < major_first) {
        s64 skip = major_first - pos;
        minor += dminor * skip;
        for (u32 i = 0; i < 3; ++i)
            col[i] += dcol[i] * skip;
        pos = major_first;
    }
    // The last point is drawn, hence the 1; the area's own end is already exclusive.
    const s32 end = std::min(major1 + 1, major_end);
    s32 top = 512, bottom = -1;
    for (; pos < end; ++pos) {
        const s32 m = s32(minor >> 32);
        // Only this pixel is left out. The stepping goes on, as the line may enter the area
        // further along.
        if (m >= minor_first && m < minor_end) {
            const s32 x = x_major ? pos : m, y = x_major ? m : pos;
            const u32 c = gouraud ? u32(col[0] >> 16) | u32(col[1] >> 16) << 8 | u32(col[2] >> 16) << 16 : c0;
            line_pixel(x, y, c, semi);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
        minor += dminor;
        for (u32 i = 0; i < 3; ++i)
            col[i] += dcol[i];
    }
    mark_rows(top, bottom + 1);
}

// Makes no bounds check: draw_line() has already clipped x and y. They are passed on because the
// dither matrix is indexed by position.
void gpu_soft::line_pixel(s32 x, s32 y, u32 colour, bool semi) {
    u16* p = vram + y * s32(vram_width) + x;
    if (semi)
        plot_pixel_blend(p, x, y, colour);
    else
        plot_pixel(p, x, y, colour);
}

void gpu_soft::draw_sprite(s32 x, s32 y, s32 w, s32 h, u32 u, u32 v, u32 colour, u32 clut, bool semi) {
    if (w <= 0 || h <= 0)
        return;
    log_draw_mode();
    const area a = draw_area();
    s32 left = x + render_offset_x, top = y + render_offset_y;
    s32 right = left + w, bottom = top + h;
    const bool flip_x = draw_mode & 0x1000, flip_y = draw_mode & 0x2000;
    const s32 u_step = flip_x ? -1 : 1, v_step = flip_y ? -1 : 1;
    // Flipped along x, the first pixel reads the texel after u.
    if (flip_x)
        u += 1;
    // Cutting off hidden columns moves u by as many texels, so the texture stays in place: 5
    // columns hidden add 5, or take away 5 when flipped. A u below zero wraps, which the mask to
    // eight bits allows for.
    if (left < a.x0) {
        if (right <= a.x0)
            return;
        u += u32((a.x0 - left) * u_step);
        left = a.x0;
    }
    if (left >= a.x1)
        return;
    if (top < a.y0) {
        if (bottom <= a.y0)
            return;
        v += u32((a.y0 - top) * v_step);
        top = a.y0;
    }
    if (top >= a.y1)
        return;
    right = std::min(right, a.x1);
    bottom = std::min(bottom, a.y1);
    // Must come before the span is filled in, which takes the colour table and the page from these
    // members. Sprites outside the area have returned by now and load nothing.
    load_clut_cache(clut);
    update_texture_page();

    span_params sp{};
    sp.colour = colour;
    sp.clut = clut_cache;
    sp.page = texture_page;
    sp.page_x = texture_page_x;
    bool window = false;
    set_texture_window(sp, &window);
    sp.u = u16((u & 0xff) << 8);
    // Steps are 8.8 fixed point: 0x0100 is one texel on, and 0xff00 is one back in 16-bit
    // arithmetic. The step for v stays zero, so a row reads a single texture line.
    sp.du = flip_x ? u16(0xff00) : u16(0x0100);
    sp.count = right - left;
    const span_fn fn = span_table[span_index(window, status & 0x800, status & 0x1000, false, blend_group(semi),
                                             texture_depth())];
    mark_rows(top, bottom);
    // Sprites and rectangles are never dithered.
    for (s32 row = top; row < bottom; ++row) {
        sp.v = u16((v & 0xff) << 8);
        // u, its step and the count are set once for all rows, so this relies on the filler
        // leaving them unchanged.
        fn(vram + row * s32(vram_width) + left, &sp);
        v += u32(v_step);
    }
}

void gpu_soft::draw_rect(s32 x, s32 y, s32 w, s32 h, u32 colour, bool semi) {
    if (w <= 0 || h <= 0)
        return;
    log_draw_mode();
    const area a = draw_area();
    s32 left = x + render_offset_x, top = y + render_offset_y;
    s32 right = left + w, bottom = top + h;
    // A rectangle that just touches the area's left or top edge passes this test, and the one
    // after clipping drops it as empty.
    if (left >= a.x1 || right < a.x0 || top >= a.y1 || bottom < a.y0)
        return;
    left = std::max(left, a.x0);
    top = std::max(top, a.y0);
    right = std::min(right, a.x1);
    bottom = std::min(bottom, a.y1);
    if (left >= right || top >= bottom)
        return;
    span_params sp{};
    sp.colour = colour;
    sp.count = right - left;
    const span_fn fn = span_table[span_index(false, status & 0x800, status & 0x1000, false, blend_group(semi), 0)];
    mark_rows(top, bottom);
    for (s32 row = top; row < bottom; ++row)
        fn(vram + row * s32(vram_width) + left, &sp);
}

// Takes three words, colour, position and size, and returns the address after them on every path,
// even when nothing is filled. The draw area, the render offset and the mask bits play no part.
const u32* gpu_soft::fillrect(const u32* p) {
    const u32 c = p[0];
    const u32 x = p[1] & 0xffff, y = p[1] >> 16;
    u32 w = p[2] & 0xffff, h = p[2] >> 16;
    if (log_is_enabled())
        log_printf(log_gpu, "fillrect: rgb=%d,%d,%d x,y=%d,%d w,h=%d,%d\n", s32(c & 0xff), s32((c >> 8) & 0xff),
                   s32((c >> 16) & 0xff), s32(x), s32(y), s32(w), s32(h));
    if (x >= vram_width || y >= vram_height)
        return p + 3;
    // Keeps the top five bits of each channel, with bit 15 clear: 0x0000ff becomes 0x001f.
    const u16 pixel = u16(((c >> 19) & 0x1f) << 10 | ((c >> 11) & 0x1f) << 5 | ((c >> 3) & 0x1f));
    // Cut at the edge of VRAM, not wrapped: at x 1000 in a width of 1024, a w of 100 becomes 24.
    w = std::min(w, vram_width - x);
    h = std::min(h, vram_height - y);
    // Marked, so that a frame whose only change is a fill is shown.
    if (w > 0 && h > 0) {
        fill(x, y, w, h, pixel);
        mark_rows(s32(y), s32(y + h));
    }
    return p + 3;
}

// Expects a rectangle already cut to VRAM, as fillrect() does, and overwrites its pixels without
// reading them.
void gpu_soft::fill(u32 x, u32 y, u32 w, u32 h, u16 pixel) {
    for (u32 row = y; row < y + h; ++row)
        std::fill_n(vram + row * vram_width + x, w, pixel);
}
