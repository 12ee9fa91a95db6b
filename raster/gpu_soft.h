// The software renderer of the PS1 GPU: draws every primitive straight
// into the base's VRAM through the span fillers (raster/span.h), and at
// each frame end converts the displayed VRAM area into a frame of the
// video output (raster/video_frames.h) and presents it.
//
// Construction (machine builder, debugger):
//     gpu_soft renderer(&video, config);
// `video` receives the frames and the on-screen text calls; it must
// outlive the renderer (null: frames are dropped). `config` holds the
// Graphics settings, the ShowVram hotkey poll and the frame driver's
// presentation-time counter. Each object keeps its own display state
// (surface size, full-screen mode, last picture), so a private renderer
// (the debugger's replay) never disturbs the machine's.
//
// VRAM: the renderer points `vram` at a buffer of its own with
// span_vram_alloc elements, so texel reads past the last row stay inside
// zeroed memory.
//
// Files: gpu_soft.cpp (packets, vertex fetch, CLUT, logging),
// soft_poly.cpp (edge walkers and polygon fills), soft_line.cpp (lines,
// sprites, rectangles, the fill), soft_display.cpp (display conversion).
#pragma once

#include <functional>
#include <memory>

#include "raster/span.h"
#include "raster/video_frames.h"
#include "src/gpu.h"

struct gpu_soft_config {
    // Full-screen modes by video standard; width -1: 640 x 480 at 60 Hz
    // (NTSC) or 100 Hz (PAL).
    s32 ntsc_width = -1, ntsc_height = -1, ntsc_refresh = -1;
    s32 pal_width = -1, pal_height = -1, pal_refresh = -1;
    bool bilinear = true;
    // True when the ShowVram hotkey was pressed since the last poll.
    std::function<bool()> show_vram_pressed;
    // Time-stamp-counter ticks spent in update_display are added here.
    u64* show_cycles = nullptr;
};

class gpu_soft : public gpu {
public:
    explicit gpu_soft(video_frames* video, gpu_soft_config config = {});
    ~gpu_soft() override;

    const u32* fillrect(const u32* packet) override;
    const u32* poly3(const u32* packet) override;
    const u32* polyt3(const u32* packet) override;
    const u32* poly4(const u32* packet) override;
    const u32* polyt4(const u32* packet) override;
    const u32* polyg3(const u32* packet) override;
    const u32* polygt3(const u32* packet) override;
    const u32* polyg4(const u32* packet) override;
    const u32* polygt4(const u32* packet) override;
    const u32* line2(const u32* packet) override;
    const u32* linen(const u32* packet) override;
    const u32* lineg2(const u32* packet) override;
    const u32* linegn(const u32* packet) override;
    const u32* sprite(const u32* packet) override;
    const u32* rect(const u32* packet) override;
    void update_display() override;
    void vram_written(s32 x0, s32 y0, s32 x1, s32 y1) override;
    void sync_vram(s32, s32, s32, s32) override {}  // VRAM is always current
    void set_draw_area() override {}
    void draw_mode_changed() override {}
    void present() override;
    void flush_texture_cache() override;

    // Rows drawn or loaded since the last shown conversion; empty while
    // first > last.
    s32 dirty_first_row = 512, dirty_last_row = 0;
    // Views: all of VRAM, the mask bit (15-bit X1R5G5B5 frames), the
    // picture from the drawing area's corner.
    bool show_vram = false, show_mask = false, show_draw_area = false;
    // Source x, y, width, height, target x, y of the last picture.
    s32 frame_rect[6] = {};
    u32 clut_cache[256] = {};
    const u16* texture_page = nullptr;
    u16 texture_page_x = 0;  // the page's column

    // Sign extension of an 11-bit coordinate (bits 11-15 ignored).
    static constexpr s32 sign_extend11(u32 v) { return s32((v & 0x7ff) ^ 0x400) - 0x400; }
    // Fetches `count` vertices from packet words 1, 1 + stride, ... and
    // culls a primitive spanning 1024 or more columns or 512 or more rows: false, and
    // nothing written.
    static bool fetch_vertices(const u32* packet, u32 stride, u32 count, s16 (*out)[2]);

protected:
    // Drawing environment of one primitive, clamped to VRAM.
    struct area {
        s32 x0, y0, x1, y1;
    };
    area draw_area() const;

    void apply_tpage(u32 tpage);
    void load_clut_cache(u32 clut);
    static constexpr u32 no_clut = ~0u;
    u32 clut_key = no_clut;  // CLUT address and texture mode in clut_cache
    void update_texture_page();
    void log_draw_mode();
    void mark_rows(s32 first, s32 last);

    // What a renderer derived from this one replaces: the primitives once
    // decoded, fetched, culled and set up by the packet code above, so that
    // both draw from the same decisions.

    // Polygons (soft_poly.cpp).
    enum poly_kind : u32 { kind_flat = 0, kind_textured = 1, kind_gouraud = 2, kind_gouraud_textured = 3 };
    struct vertex {
        s32 x, y, u, v, r, g, b;  // x, y with the drawing offset; u, v, r, g, b bytes
    };
    // One attribute as a plane over a triangle: value(x, y) = base + dx (x -
    // x0) + dy (y - y0) from the origin vertex (x0, y0), in plane_bits
    // fraction bits; base carries half a unit, so values cut round.
    static constexpr int plane_bits = 8;
    struct plane {
        s64 base = 0, dx = 0, dy = 0;
        s32 x0 = 0, y0 = 0;
        s64 at(s32 x, s32 y) const;
    };
    // The planes of u, v (textured) and red, green, blue (gouraud) of the
    // triangle v0 v1 v2, from `origin` (one of the three).
    static void make_planes(const vertex& v0, const vertex& v1, const vertex& v2, const vertex& origin, bool textured,
                            bool gouraud, plane out[5]);
    // A run's steps along x (8.8 texture and colour) and its first texture
    // coordinate, as the span fillers take them.
    static u16 texture_step(s64 dx);
    static s16 colour_step(s64 dx);
    static u16 texture_start(const plane& p, s32 x, s32 y);
    // Decodes, culls and draws a triangle or quad of `words` words;
    // returns the pointer past it.
    const u32* polygon(const u32* packet, u32 vertices, poly_kind kind, u32 words);
    // colour: flat kinds; textured kinds use the CLUT cache and page as
    // the primitive loaded them.
    virtual void triangle(const vertex& v0, const vertex& v1, const vertex& v2, poly_kind kind, u32 colour,
                          bool semi, bool dither);
    // A quad: the triangles v0 v1 v2 and v1 v2 v3, in that order.
    virtual void quad(const vertex& v0, const vertex& v1, const vertex& v2, const vertex& v3, poly_kind kind,
                      u32 colour, bool semi, bool dither);

    // Lines, sprites, rectangles (soft_line.cpp). Coordinates before the
    // drawing offset; colours 0x00BBGGRR.
    void plot_pixel(u16* p, s32 x, s32 y, u32 colour);
    void plot_pixel_blend(u16* p, s32 x, s32 y, u32 colour);
    // One segment; it plots each of its pixels once.
    virtual void draw_line(s32 x0, s32 y0, u32 c0, s32 x1, s32 y1, u32 c1, bool gouraud, bool semi);
    // One pixel of a line at VRAM (x, y), inside the drawing area.
    virtual void line_pixel(s32 x, s32 y, u32 colour, bool semi);
    virtual void draw_sprite(s32 x, s32 y, s32 w, s32 h, u32 u, u32 v, u32 colour, u32 clut, bool semi);
    virtual void draw_rect(s32 x, s32 y, s32 w, s32 h, u32 colour, bool semi);
    // The fill's rectangle, inside VRAM, with its 15-bit pixel (bit 15 clear).
    virtual void fill(u32 x, u32 y, u32 w, u32 h, u16 pixel);
    u32 blend_group(bool semi) const { return semi ? ((status >> 5) & 3) + 1 : 0; }
    u32 texture_depth() const;
    void set_texture_window(span_params& p, bool* window) const;

    // Display (soft_display.cpp): the displayed area into the next frame
    // of the video output.
    virtual void convert(int format, s32 origin_x, s32 origin_y, s32 width, s32 lines, bool depth24, bool shown);

private:
    video_frames* video;
    gpu_soft_config config;
    std::unique_ptr<u16[]> vram_buffer;
    // Display state of this object.
    s32 surface_width = -1, surface_height = -1, surface_bytes = -1;
    s32 mode_width = -1, mode_height = -1, mode_refresh = -1;
    s64 last_source = -1;
};
