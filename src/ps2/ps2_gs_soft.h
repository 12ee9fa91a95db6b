// The GS drawn in software: primitives become spans through a scan buffer
// and every pixel goes through the GS pixel pipeline straight into local
// memory (texture sampling and texture function, fog, alpha test, depth
// test, destination-alpha test, blending, dithering, colour clamp, the
// frame and Z writes with FBMSK and FBA); at each vertical-blank end the
// two read circuits are merged over the background colour into the
// picture of the video output.
//
// Coverage follows the GS's sampling at whole-pixel positions: a pixel
// (x, y) is inside a primitive when x and y lie in the half-open ranges
// its edges give (top and left edges in, bottom and right edges out), and
// the values at a pixel are those at exactly (x, y). A sprite from (0, 0)
// to (1, 1) draws pixel (0, 0) alone; a point draws the pixel it lies in;
// a line draws one pixel per step of its longer axis without its last.
// Scissor bounds are inclusive on both sides.
//
// Where the register set leaves a choice this back end does what the
// console shows: the alpha test applies whether or not blending is on,
// blending changes RGB and keeps the source alpha, dithering applies to
// RGB of 16-bit frames only, fog mixes toward FOGCOL as
// (F x C + (255 - F) x FOGCOL) >> 8, the reserved ALPHA selector 3 of A,
// B and D gives zero, a PSMCT24 frame keeps the top byte of every word,
// FBMSK bits keep the frame's bits, Z is clamped to the Z format's range,
// the Z formats draw as frames like their colour twins and the 8- and
// 4-bit formats draw nothing.
#pragma once

#include <memory>
#include <vector>

#include "src/ps2/ps2_gs.h"

class gs_soft_renderer final : public gs_renderer {
public:
    explicit gs_soft_renderer(gs_device& gs);
    ~gs_soft_renderer() override;

    // Local memory is the renderer's own: nothing to keep in step.
    void sync_block(u32) override {}
    void block_written(u32) override {}
    void upload(u32, u32, u32, const transfer_cursor&, u32, const upload_record*, bool) override {}
    void draw_point(const gs_vertex& a) override;
    void draw_triangle(const gs_vertex& a, const gs_vertex& b, const gs_vertex& c) override;
    void draw_line(const gs_vertex& a, const gs_vertex& b) override;
    void draw_sprite(const gs_vertex& a, const gs_vertex& b) override;
    void display() override;
    void state_loaded() override { interlace.clear(); }

    // The picture's size as the display last set the video mode (0 before).
    struct display_mode {
        int width = 0, height = 0, bytes = 0;
        bool operator==(const display_mode&) const = default;
    };
    display_mode mode() const { return shown_mode; }

    // The values a primitive carries to a point of it: texture
    // coordinates (S, T, Q, or U, V in texels with Q 1), colour, fog and
    // Z with fraction_bits of fraction. The vertices' values carry
    // 1/1024 more, so a pixel whose exact value is a whole number (or
    // within 1/1024 below one) gets that number whatever the steps cut
    // off: a pixel takes the whole part of its value at exactly (x, y)
    // as the GL back end's planes give it.
    static constexpr int fraction_bits = 24;
    struct values {
        float s = 0, t = 0, q = 0;
        s64 colour[4] = {};
        s64 fog = 0;
        s64 z = 0;
    };
    struct draw_setup;

private:
    struct scan_line {
        s64 x[2];
        values v[2];
        u8 used;
    };

    gs_device& gs;
    std::vector<scan_line> scan;
    u32 scan_low, scan_high;
    std::unique_ptr<draw_setup> setup;
    display_mode shown_mode;
    std::vector<u8> interlace;
    std::vector<u32> display_row;  // one row of the picture being made

    void begin();
    values values_of(const gs_vertex& v, u32 colour) const;
    void walk_edge(const gs_vertex& a, const gs_vertex& b, const values& va, const values& vb);
    void fill_spans();
    // Draws pixels x0 .. x0 + count - 1 of row y from the values at x0
    // stepping by step per pixel.
    void draw_span(s32 x0, s32 y, s32 count, const values& start, const values& step);
};
