// The GS hardware back end, on OpenGL 3.3 core.
//
// Primitives are drawn by a fragment program chosen by a 32-bit key of
// the drawing state (texture function, fog, wrap modes, alpha and
// destination-alpha tests, alpha-fail mode, blend formula, depth test,
// frame format) and compiled on first use. All pixel arithmetic happens in
// the program on integer colours: blending, the tests, the frame mask and
// the depth test read the destination from a copy of the rectangle taken
// just before it is drawn, so the guest's equations are exact and a target
// is never sampled while drawn.
//
// Consecutive primitives drawn with the same registers are gathered into
// a batch and drawn together when the state changes or anything else
// needs the surfaces. A batch is cut into layers: a primitive goes into
// the layer after the last one holding a primitive whose rectangle
// overlaps its own (on a grid of 8 x 8 cells), so no two primitives of a
// layer touch the same pixel and each layer is one copy and one draw call.
// Primitives that read no destination (no blending, no tests keeping
// parts of a pixel, no frame mask, no depth) all go into one layer
// without a copy, the draw keeping their order.
// Attributes are planes evaluated at the pixel's own position, as the
// software rasteriser steps them.
//
// Surfaces mirror areas of local memory: render targets (RGBA8UI, one
// byte per GS channel), depth buffers (R32UI, the raw Z word) and
// textures (RGBA8UI, texels already through the CLUT). Each 256-byte
// block of local memory has a version; a surface holds a version per block
// it covers, and the block's owner is the target with the newest drawn
// contents. Blocks move one at a time, only when a reader needs them:
// local memory into a surface when its version is newer, a target's block
// back into local memory when the core or a texture of another surface
// reads it (through one read-back of the target per drawing).
//
// The display merges the two read circuits with the background colour on
// the GL side (field mode weaving the field's rows into the picture kept
// from the frames before) and hands the picture to the front end's video
// output straight from the GL texture, the back end's context sharing the
// output's objects; other video outputs get it through memory.
//
// Construction: gs_gl::create (null when no GL 3.3 core context can be
// made). The back end owns an off-screen context and makes it current
// around its own GL work; main thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "raster/video_frames.h"
#include "src/ps2/ps2_gs.h"

class gs_gl final : public gs_renderer {
public:
    // A back end for gs presenting to video (null: frames are dropped), or
    // null with a reason in *error.
    static std::unique_ptr<gs_gl> create(gs_device* gs, video_frames* video, std::string* error = nullptr);
    ~gs_gl() override;

    void sync_block(u32 block) override;
    void block_written(u32 block) override;
    void upload(u32 psm, u32 bp, u32 bw, const transfer_cursor& cursor, u32 pixels, const upload_record* upload,
                bool core_writes) override;
    void draw_point(const gs_vertex& a) override;
    void draw_triangle(const gs_vertex& a, const gs_vertex& b, const gs_vertex& c) override;
    void draw_line(const gs_vertex& a, const gs_vertex& b) override;
    void draw_sprite(const gs_vertex& a, const gs_vertex& b) override;
    void display() override;
    // Local memory was replaced whole: every surface goes, unread.
    void state_loaded() override;

    // Frames kept alive as long as the back end (the front end's output).
    void keep_video(std::unique_ptr<video_frames> frames) { owned_video = std::move(frames); }
    // Waits for the GL side (benchmarks).
    void finish();
    // Brings every block of local memory up to date (tests).
    void sync_all();

    // Blocks loaded into surfaces, written back to local memory, and
    // programs compiled, so far.
    u64 upload_count = 0, download_count = 0;
    u32 programs_created = 0;
    // Draw calls of primitives and primitives drawn, so far.
    u64 draw_calls = 0, primitives_drawn = 0;
    // Pictures read back to memory for the video output (none when it
    // takes them from the GL side).
    u64 display_read_backs = 0;
    // GL errors seen since the start (each is also logged).
    u32 gl_errors = 0;
    size_t surface_count() const { return surfaces.size(); }

    // The key of the current drawing state (for tests of the program
    // cache): what draw_* would compile for a primitive of this GS now.
    u32 current_key() const;

    enum surface_type : u32 { surface_texture = 0, surface_target = 1, surface_depth = 2 };

private:
    struct gl_state;
    struct surface;
    struct block_state {
        u32 serial = 1;             // version of local memory's copy
        surface* owner = nullptr;   // the target holding the newest drawn copy
    };
    // The registers a primitive draws with (the context its CTXT picks).
    struct draw_regs;
    struct plane_vertex;
    struct batch;

    gs_gl(gs_device* gs, video_frames* video, std::unique_ptr<gl_state> state);
    bool make_current();
    void check_errors(const char* where);
    u32 next_serial();

    // Surfaces.
    surface* find_target(u32 type, u32 psm, u32 base, u32 bw, u32 height);
    surface* find_texture(u32 psm, u32 base, u32 bw, u32 tw, u32 th, u32 cpsm, u32 csa);
    void grow(surface& s, u32 height);
    void make_room(bool textures, size_t limit);
    void destroy(surface* s);
    // Blocks of s in the rectangle (pixels, ends exclusive) brought up to
    // date; with mark, s becomes their owner at the current version.
    void sync_rect(surface& s, u32 x0, u32 y0, u32 x1, u32 y1, bool mark);
    void sync_texture(surface& s);
    void load_blocks(surface& s, const std::vector<u32>& indices);
    void download(surface& s, u32 block);
    bool block_in(const surface& s, u32 block, u32* x, u32* y) const;
    u32 owner_serial(u32 block) const;

    // Drawing.
    void draw(u32 kind, const plane_vertex* vertices, int count, const s32 box[4]);
    u32 program_for(u32 key);
    // Draws the gathered primitives (nothing when none are waiting).
    void flush();
    void flush_batch(batch& b);
    bool bind_texture(const draw_regs& d, surface* (&levels)[7]);
    static void push_pixel(std::vector<plane_vertex>& out, s32 x, s32 y, const plane_vertex& values);
    void present();

    gs_device* gs;
    video_frames* video;
    std::unique_ptr<video_frames> owned_video;
    std::unique_ptr<gl_state> gl;
    std::unique_ptr<batch> pending;
    std::vector<std::unique_ptr<surface>> surfaces;
    std::vector<block_state> blocks;
    u32 serial = 2;
    std::unordered_map<u32, u32> programs;  // key -> GL program (0: failed)
    std::vector<u32> scratch;
    // The video output takes pictures from the GL side.
    bool direct = false;
    // The display's mode and the picture read back for other outputs.
    int mode_w = 0, mode_h = 0, mode_bytes = 0;
    std::vector<u32> picture;
};
