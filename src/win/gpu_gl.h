// The hardware renderer of the PS1 GPU, on OpenGL 3.3 core.
//
// It takes the packet decoding, vertex fetch, culling and display
// conversion of the software renderer and replaces only the pixel work:
// every primitive becomes vertices of one batch, drawn by one shader that
// follows the console's rules (texture decode, modulation, blending, dither,
// mask test and set) so that both renderers show the same picture.
//
// VRAM lives on the GL side as an RGBA8 1024 x 512 texture on a
// framebuffer object, the draw target (alpha is the mask bit; row 0 is VRAM
// row 0). The shader reads texels, CLUTs and the destination of blended and
// mask-tested pixels either from the draw target itself, between texture
// barriers (where the GL has them), or else from a raw 16-bit copy (R16UI)
// brought up to date from the draw target, block by block.
//
// The batch is kept in layers, chosen by 8 x 8 pixel cells: a primitive
// goes into the lowest layer at or above every earlier primitive it
// overlaps (a layer keeps the guest's order), and above every earlier one
// that wrote what it reads (destination, texture page, CLUT) or read what
// it writes. One draw call per layer, with a barrier (or a copy) between
// layers: overlapping semi-transparent primitives cost a layer each, not a
// flush each, and every pixel sees the primitives before it in order.
//
// The base's `vram` is made current block by block when the command
// processor reads it (sync_vram), and what the CPU wrote is uploaded
// (vram_written). At each frame end the front end's video output converts
// the displayed area straight from the draw target into its frame (15-bit
// and 24-bit alike) and presents it: nothing is read back. Other outputs
// (tests' memory frames) get the software renderer's conversion of the
// displayed rows, read back first.
//
// Construction: gpu_gl::create (null when no GL 3.3 core context can be
// made). The renderer owns an off-screen context of its own, sharing its
// objects with the video output's when it presents to it, and makes it
// current around its own GL work; main thread only.
#pragma once

#include <memory>
#include <vector>

#include "raster/gpu_soft.h"

class gpu_gl final : public gpu_soft {
public:
    // A renderer presenting to `video` (null: frames are dropped), or null
    // with a reason in *error.
    static std::unique_ptr<gpu_gl> create(video_frames* video, gpu_soft_config config = {},
                                          std::string* error = nullptr);
    ~gpu_gl() override;

    void update_display() override;
    void vram_written(s32 x0, s32 y0, s32 x1, s32 y1) override;
    void sync_vram(s32 x0, s32 y0, s32 x1, s32 y1) override;

    // Frames the renderer keeps alive for as long as it lives (the front
    // end's output it presents to).
    void keep_video(std::unique_ptr<video_frames> frames) { owned_video = std::move(frames); }

    // Draws what is batched (tests and the bench wait on it).
    void finish();
    // Reads through texture barriers from the draw target (true when the
    // GL has them, the default) or from the raw copy. Turning it on
    // without the barriers leaves it off.
    void set_read_draw_target(bool on);
    bool reads_draw_target() const { return live; }
    // Draw calls (a layer each), raw-copy refreshes and read-backs into
    // the base's vram so far (tests and the bench read them).
    u64 batches_drawn = 0, copy_refreshes = 0, read_backs = 0;

    // 16 x 16 pixel blocks of VRAM, one bit each; rectangles given with
    // ends past 1024 / 512 stand for the wrapped pixels, and any size is
    // bounded to all of VRAM.
    static constexpr s32 cell_shift = 3;  // the cells a batch's layers are chosen by

    struct block_set {
        u64 rows[32] = {};
        void mark(s32 x0, s32 y0, s32 x1, s32 y1);
        // Clears only the blocks the rectangle covers whole.
        void clear_covered(s32 x0, s32 y0, s32 x1, s32 y1);
        bool any(s32 x0, s32 y0, s32 x1, s32 y1) const;
        bool empty() const;
    };

protected:
    void triangle(const vertex& v0, const vertex& v1, const vertex& v2, poly_kind kind, u32 colour, bool semi,
                  bool dither) override;
    void quad(const vertex& v0, const vertex& v1, const vertex& v2, const vertex& v3, poly_kind kind, u32 colour,
              bool semi, bool dither) override;
    void draw_line(s32 x0, s32 y0, u32 c0, s32 x1, s32 y1, u32 c1, bool gouraud, bool semi) override;
    void line_pixel(s32 x, s32 y, u32 colour, bool semi) override;
    void draw_sprite(s32 x, s32 y, s32 w, s32 h, u32 u, u32 v, u32 colour, u32 clut, bool semi) override;
    void draw_rect(s32 x, s32 y, s32 w, s32 h, u32 colour, bool semi) override;
    void fill(u32 x, u32 y, u32 w, u32 h, u16 pixel) override;
    void convert(int format, s32 origin_x, s32 origin_y, s32 width, s32 lines, bool depth24, bool shown) override;

private:
    struct gl_state;
    gpu_gl(video_frames* video, gpu_soft_config config, std::unique_ptr<gl_state> gl);

    // A triangle's runs as the software renderer walks them: its vertices
    // sorted by y, which edge is left, and the attributes' planes.
    struct run_setup {
        s32 edges[8] = {};  // a.x, a.y, b.x, b.y, c.x, c.y, long edge left, unused
        // Bases, x gradients, y gradients of red, green, blue, u (four
        // each), then v's base, x and y gradients; 8.8 from vertex a.
        s32 planes[16] = {};
    };
    struct gl_vertex {
        float x, y, r, g, b, u, v;
        u32 flags, page, clut, window;
        run_setup run;
    };
    // Primitive setup shared by every kind.
    struct prim {
        u32 flags = 0, page = 0, clut = 0;
        bool textured = false, semi = false, mask_check = false;
        run_setup run;
    };
    prim setup(bool textured, u32 depth, bool semi, bool dither, u32 clut) const;
    // Makes room for a primitive covering [x0, x1) x [y0, y1) (before
    // clipping): chooses its layer (unless its unit, a quad or a line,
    // holds one) and records what it will draw.
    void begin_primitive(const prim& p, s32 x0, s32 y0, s32 x1, s32 y1);
    // The lowest layer for a primitive over the clipped rectangle, and
    // what it reads and writes recorded for the ones after it.
    u32 place(const prim& p, s32 x0, s32 y0, s32 x1, s32 y1);
    // Makes what was drawn so far visible to the shader's reads.
    void sync_reads();
    void bind_draw_state();
    void push(const prim& p, float x, float y, float r, float g, float b, float u, float v);
    void push_quad(const prim& p, float x0, float y0, float x1, float y1, u32 colour, float u0, float v0, float u1,
                   float v1);
    void flush();
    void refresh_copy();
    bool make_current();

    video_frames* video;
    bool direct;  // presenting to the front end's video output
    std::unique_ptr<video_frames> owned_video;
    std::unique_ptr<gl_state> gl;
    std::vector<gl_vertex> batch;  // the layers one after another, as drawn
    struct layer {
        std::vector<gl_vertex> vertices;
        block_set drawn;
    };
    std::vector<layer> layers;  // the first layers_used hold the batch
    size_t layers_used = 0;
    u32 current_layer = 0;
    bool holding = false;  // current_layer is the unit's
    bool live = false;
    // Layer + 1 of the batch's last writer of each 8 x 8 cell and of its
    // last reader of the destination there (0: none), with the blocks
    // holding any; the texture pages and CLUTs read, with layer + 1 of
    // their last reader.
    u16 cell_written[64 * 128] = {}, cell_read[64 * 128] = {};
    block_set batch_written, batch_read;
    struct texture_read {
        s32 rect[4];
        block_set blocks;
        u32 layer;
    };
    std::vector<texture_read> texture_reads;
    std::vector<float> copy_quads;
    s32 scissor[4] = {0, 0, 0, 0};
    block_set drawn_since_copy;  // reads do not see these yet (no barrier, no copy since)
    block_set drawn_since_sync;  // the base's vram is stale there
};
