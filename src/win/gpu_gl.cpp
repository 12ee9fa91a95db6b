// The hardware renderer: GL objects, the batch, and the VRAM copies kept
// in step with each other and with the base's vram.
#include "src/win/gpu_gl.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <algorithm>
#include <cstddef>
#include <string>

#include "src/win/gl_program.h"
#include "src/win/video.h"
#include "src/win/video_frames_gl.h"

namespace {

// Calls f(x, y, w, h) for the pieces of a rectangle inside VRAM, its ends
// past the edges wrapped round and its size bounded to VRAM's.
template <class F>
void for_each_piece(s32 x0, s32 y0, s32 x1, s32 y1, F f) {
    // A rectangle from x 1000 to 1100 and y 0 to 16 yields two calls, (1000, 0, 24, 16) and (0, 0,
    // 76, 16). An empty or reversed rectangle yields none, and an oversized one is cut to the full
    // width or height, so no pixel is visited twice.
    const s32 w = std::clamp(x1 - x0, 0, 1024), h = std::clamp(y1 - y0, 0, 512);
    if (w == 0 || h == 0)
        return;
    // Masking also folds negative starts: x -8 becomes 1016.
    x0 &= 1023;
    y0 &= 511;
    for (s32 y = y0, rows = h; rows > 0;) {
        const s32 n = std::min(rows, 512 - y);
        for (s32 x = x0, cols = w; cols > 0;) {
            const s32 m = std::min(cols, 1024 - x);
            f(x, y, m, n);
            cols -= m;
            x = 0;
        }
        rows -= n;
        y = 0;
    }
}

constexpr s32 block_shift = 4;  // 16 x 16 pixel blocks
constexpr s32 block_size = 1 << block_shift;

// Bits a to b (inclusive) of a block row.
u64 block_bits(s32 a, s32 b) {
    // A shift by 64 is undefined, so b of 63 or more takes the full mask instead. For a = 2 and b
    // = 4 the result is 31 & ~3 = 28, bits 2 to 4. The lower end a must lie in 0 to 63.
    const u64 upto = b >= 63 ? ~u64(0) : (u64(1) << (b + 1)) - 1;
    return upto & ~((u64(1) << a) - 1);
}

// Flags of a vertex: what the fragment shader does for its primitive.
constexpr u32 flag_depth = 3;        // 0 untextured, 1 4-bit, 2 8-bit, 3 15-bit
// The fragment shader spells these flags as plain numbers (3, a shift of 2 with 7, 32, 64, 128,
// 256), so a change here needs the same change there. An 8-bit textured primitive that averages
// has 2 | 1 << 2 = 6.
constexpr u32 flag_blend_shift = 2;  // 3 bits: 0 opaque, 1 average, 2 add, 3 subtract, 4 quarter add
constexpr u32 flag_dither = 1u << 5;
constexpr u32 flag_mask_set = 1u << 6;
constexpr u32 flag_mask_check = 1u << 7;
constexpr u32 flag_runs = 1u << 8;  // polygons: attributes stepped along runs as the software renderer does

// Maps VRAM pixels 0 to 1024 and 0 to 512 onto -1 to 1 without flipping y, so gl_FragCoord in the
// fragment shader is the VRAM position itself. The locations must match the attribute pointers set
// in gl_state::build. The run data is passed flat because interpolation would spoil its exact
// integers.
const char* const draw_vertex_source = R"(#version 330 core
layout(location = 0) in vec2 position;
layout(location = 1) in vec3 colour;
layout(location = 2) in vec2 texcoord;
layout(location = 3) in uvec4 params;
layout(location = 4) in ivec4 edges0;
layout(location = 5) in ivec4 edges1;
layout(location = 6) in ivec4 base;
layout(location = 7) in ivec4 grad_x;
layout(location = 8) in ivec4 grad_y;
layout(location = 9) in ivec4 plane_v;
noperspective out vec3 v_colour;
noperspective out vec2 v_texcoord;
flat out uvec4 v_params;
flat out ivec4 v_edges0, v_edges1, v_base, v_grad_x, v_grad_y, v_plane_v;
void main() {
    gl_Position = vec4(position.x / 512.0 - 1.0, position.y / 256.0 - 1.0, 0.0, 1.0);
    v_colour = colour;
    v_texcoord = texcoord;
    v_params = params;
    v_edges0 = edges0;
    v_edges1 = edges1;
    v_base = base;
    v_grad_x = grad_x;
    v_grad_y = grad_y;
    v_plane_v = plane_v;
}
)";

// Follows the software renderer's per-pixel order: mask test, texel fetch
// (0x0000 is transparent), modulation, blend, dither, cut to 5 bits, bit 15.
// Built twice: with LIVE 1 it reads the draw target (between barriers),
// with LIVE 0 the raw copy.
const char* const draw_fragment_source = R"(
uniform usampler2D raw;
uniform sampler2D target;
uniform int clip_x0;
noperspective in vec3 v_colour;
noperspective in vec2 v_texcoord;
flat in uvec4 v_params;  // flags, page, CLUT, texture window
flat in ivec4 v_edges0, v_edges1;
// The planes of red, green, blue, u (and v apart: base, x and y
// gradients) in 8.8 from the top vertex, as the software renderer's.
flat in ivec4 v_base, v_grad_x, v_grad_y, v_plane_v;
layout(location = 0) out vec4 result;
int ceil_div(int n, int h) { return n >= 0 ? (n + h - 1) / h : -((-n) / h); }
// The first column of the triangle's run on this row.
int run_start(int row) {
    ivec2 a = v_edges0.xy, b = v_edges0.zw, c = v_edges1.xy;
    int long_x = a.x + ceil_div((c.x - a.x) * (row - a.y), c.y - a.y);
    int short_x = row < b.y ? a.x + ceil_div((b.x - a.x) * (row - a.y), b.y - a.y)
                            : b.x + ceil_div((c.x - b.x) * (row - b.y), c.y - b.y);
    return max(v_edges1.z != 0 ? long_x : short_x, clip_x0);
}
const int dither_matrix[16] = int[16](-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2);
uint pixel_at(int x, int y) {
    ivec2 at = ivec2(x & 1023, y & 511);
#if LIVE
    uvec4 q = uvec4(round(texelFetch(target, at, 0) * vec4(31.0, 31.0, 31.0, 1.0)));
    return q.r | (q.g << 5) | (q.b << 10) | (q.a << 15);
#else
    return texelFetch(raw, at, 0).r;
#endif
}
ivec3 channels(uint p) { return ivec3(int(p & 31u), int((p >> 5) & 31u), int((p >> 10) & 31u)) << 3; }
void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    uint flags = v_params.x;
    uint depth = flags & 3u, blend = (flags >> 2) & 7u;
    bool check = (flags & 128u) != 0u;
    uint dest = 0u;
    if (blend != 0u || check)
        dest = pixel_at(at.x, at.y);
    if (check && (dest & 0x8000u) != 0u)
        discard;
    bool runs = (flags & 256u) != 0u;
    // Pixels from the run's first: attributes start at the planes' value
    // there and step by their x gradients, as the software renderer's runs
    // do. Unsigned sums wrap as the values inside the triangle need.
    int k = 0;
    ivec4 start4 = ivec4(0);
    int start_v = 0;
    if (runs) {
        int first = run_start(at.y);
        k = at.x - first;
        uvec2 from = uvec2(ivec2(first, at.y) - v_edges0.xy);
        start4 = ivec4(uvec4(v_base) + uvec4(v_grad_x) * from.x + uvec4(v_grad_y) * from.y);
        if (depth != 0u)
            start_v = int(uint(v_plane_v.x) + uint(v_plane_v.y) * from.x + uint(v_plane_v.z) * from.y);
    }
    ivec3 texel = ivec3(128);
    bool stp = false;
    if (depth != 0u) {
        ivec2 uv;
        if (runs) {
            ivec2 start = clamp(ivec2(start4.w, start_v), ivec2(0), ivec2(65535));
            ivec2 step = ivec2(v_grad_x.w, v_plane_v.y) & 0xffff;
            uv = ((start + step * k) & 0xffff) >> 8;
        } else {
            uv = ivec2(floor(v_texcoord));
        }
        uv &= 255;
        uint window = v_params.w;
        ivec2 keep = ivec2(int(window & 255u), int((window >> 8) & 255u));
        ivec2 offset = ivec2(int((window >> 16) & 255u), int(window >> 24));
        uv = (uv & ~keep) | offset;
        int px = int(v_params.y & 0xffffu), py = int(v_params.y >> 16);
        uint t;
        if (depth == 3u) {
            t = pixel_at(px + uv.x, py + uv.y);
        } else {
            uint index = depth == 1u ? (pixel_at(px + (uv.x >> 2), py + uv.y) >> (uint(uv.x & 3) * 4u)) & 15u
                                     : (pixel_at(px + (uv.x >> 1), py + uv.y) >> (uint(uv.x & 1) * 8u)) & 255u;
            t = pixel_at(int(v_params.z & 0xffffu) + int(index), int(v_params.z >> 16));
        }
        if (t == 0u)
            discard;
        texel = channels(t);
        stp = (t & 0x8000u) != 0u;
    }
    ivec3 a;
    if (runs) {
        a = clamp(start4.xyz, ivec3(0), ivec3(65535));
        a = clamp(a + clamp(v_grad_x.xyz, ivec3(-32768), ivec3(32767)) * k, ivec3(0), ivec3(65535));
    } else {
        a = ivec3(floor(v_colour + vec3(1.0 / 4096.0))) << 8;
    }
    ivec3 product = texel * a;
    ivec3 m = clamp(product >> 15, 0, 255);
    ivec3 q = clamp(product >> 17, 0, 255);
    ivec3 b = channels(dest);
    ivec3 r = m;
    if (blend != 0u && (depth == 0u || stp)) {
        if (blend == 1u)
            r = (b + m) >> 1;
        else if (blend == 2u)
            r = min(b + m, ivec3(255));
        else if (blend == 3u)
            r = max(b - m, ivec3(0));
        else
            r = min(b + q, ivec3(255));
    }
    int d = (flags & 32u) != 0u ? dither_matrix[(at.y & 3) * 4 + (at.x & 3)] : 0;
    r = clamp(r + d, 0, 255) >> 3;
    result = vec4(vec3(r) / 31.0, ((flags & 64u) != 0u || stp) ? 1.0 : 0.0);
}
)";

// Quads in VRAM pixels.
const char* const copy_vertex_source = R"(#version 330 core
layout(location = 0) in vec2 position;
void main() {
    gl_Position = vec4(position.x / 512.0 - 1.0, position.y / 256.0 - 1.0, 0.0, 1.0);
}
)";

// The draw target's pixels as raw 16-bit VRAM words.
const char* const copy_fragment_source = R"(#version 330 core
uniform sampler2D vram;
layout(location = 0) out uint result;
void main() {
    vec4 c = texelFetch(vram, ivec2(gl_FragCoord.xy), 0);
    uvec4 q = uvec4(round(c * vec4(31.0, 31.0, 31.0, 1.0)));
    result = q.r | (q.g << 5) | (q.b << 10) | (q.a << 15);
}
)";

}  // namespace

// ---- block sets ----

namespace {

// Calls f(block row, bits of its blocks) for every block row the
// rectangle's pieces touch.
template <class F>
void for_each_block_row(s32 x0, s32 y0, s32 x1, s32 y1, F f) {
    for_each_piece(x0, y0, x1, y1, [&](s32 x, s32 y, s32 w, s32 h) {
        // The last pixel is x + w - 1, so a piece from x 10 with width 30 touches blocks 0 to 2.
        // Touching one pixel of a block is enough to count it.
        const u64 bits = block_bits(x >> block_shift, (x + w - 1) >> block_shift);
        for (s32 by = y >> block_shift; by <= (y + h - 1) >> block_shift; ++by)
            f(by, bits);
    });
}

}  // namespace

void gpu_gl::block_set::mark(s32 x0, s32 y0, s32 x1, s32 y1) {
    for_each_block_row(x0, y0, x1, y1, [this](s32 by, u64 bits) { rows[by] |= bits; });
}

// Rounds inwards, the opposite of mark: only blocks wholly inside are cleared, since a partly
// covered one may still hold drawn pixels. A piece from x 10 with width 40 clears blocks 1 and 2
// (pixels 16 to 47) and leaves 0 and 3.
void gpu_gl::block_set::clear_covered(s32 x0, s32 y0, s32 x1, s32 y1) {
    for_each_piece(x0, y0, x1, y1, [this](s32 x, s32 y, s32 w, s32 h) {
        const s32 bx0 = (x + block_size - 1) >> block_shift, bx1 = ((x + w) >> block_shift) - 1;
        if (bx0 > bx1)
            return;
        const u64 bits = block_bits(bx0, bx1);
        for (s32 by = (y + block_size - 1) >> block_shift; by <= ((y + h) >> block_shift) - 1; ++by)
            rows[by] &= ~bits;
    });
}

bool gpu_gl::block_set::any(s32 x0, s32 y0, s32 x1, s32 y1) const {
    bool found = false;
    for_each_block_row(x0, y0, x1, y1, [&](s32 by, u64 bits) { found = found || (rows[by] & bits) != 0; });
    return found;
}

bool gpu_gl::block_set::empty() const {
    return std::all_of(std::begin(rows), std::end(rows), [](u64 r) { return r == 0; });
}

// ---- GL objects ----

struct gpu_gl::gl_state {
    QOffscreenSurface* surface = nullptr;
    QOpenGLContext* context = nullptr;
    QOpenGLExtraFunctions* f = nullptr;
    GLsync output_read = nullptr;  // the video output's last read of the draw target
    // vram_texture is the draw target, one colour channel per byte; raw_texture holds the same
    // picture as 16-bit words, for the shader variant that may not read its own target.
    GLuint vram_texture = 0, raw_texture = 0, vram_fbo = 0, raw_fbo = 0;
    GLuint draw_program[2] = {}, copy_program = 0;  // [1]: reading the draw target
    GLint clip_x0[2] = {-1, -1};
    void (*barrier)() = nullptr;  // glTextureBarrier or its NV form; null without
    GLuint vao = 0, vbo = 0, copy_vao = 0, copy_vbo = 0;

    ~gl_state() {
        // GL names can be deleted only with their context current. After a build that failed half
        // way the names not yet made are 0, which the delete calls ignore, and a missing context
        // skips the block.
        if (context && surface && context->makeCurrent(surface)) {
            if (output_read)
                f->glDeleteSync(output_read);
            f->glDeleteTextures(1, &vram_texture);
            f->glDeleteTextures(1, &raw_texture);
            f->glDeleteFramebuffers(1, &vram_fbo);
            f->glDeleteFramebuffers(1, &raw_fbo);
            f->glDeleteProgram(draw_program[0]);
            f->glDeleteProgram(draw_program[1]);
            f->glDeleteProgram(copy_program);
            f->glDeleteVertexArrays(1, &vao);
            f->glDeleteVertexArrays(1, &copy_vao);
            f->glDeleteBuffers(1, &vbo);
            f->glDeleteBuffers(1, &copy_vbo);
            context->doneCurrent();
        }
        // The context goes before the surface it was made current on.
        delete context;
        delete surface;
    }

    GLuint texture(GLint format, GLenum data_format, GLenum type) {
        return make_gl_texture(f, format, data_format, type, 1024, 512);
    }

    bool framebuffer(GLuint* fbo, GLuint texture) {
        f->glGenFramebuffers(1, fbo);
        f->glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        return f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    bool build(QOpenGLContext* share, std::string* error) {
        if (!create_gl_context(&surface, &context, error, share))
            return false;
        f = context->extraFunctions();
        for (int live = 0; live < 2; ++live) {
            // The version line must come first in a shader, so the LIVE definition is placed
            // between it and the shared source rather than in front of both.
            const std::string source =
                std::string("#version 330 core\n#define LIVE ") + char('0' + live) + draw_fragment_source;
            draw_program[live] = compile_gl_program(f, draw_vertex_source, source.c_str(), error);
            if (!draw_program[live])
                return false;
            f->glUseProgram(draw_program[live]);
            // Texture units are fixed for the renderer's lifetime: 0 holds the draw target for the
            // copy program and uploads, 1 the raw copy, and 2 the draw target again, bound only
            // while it is read live.
            f->glUniform1i(f->glGetUniformLocation(draw_program[live], "raw"), 1);
            f->glUniform1i(f->glGetUniformLocation(draw_program[live], "target"), 2);
            clip_x0[live] = f->glGetUniformLocation(draw_program[live], "clip_x0");
        }
        copy_program = compile_gl_program(f, copy_vertex_source, copy_fragment_source, error);
        if (!copy_program)
            return false;
        // Reading a texture that is also being rendered to is defined only with a texture barrier
        // between the draws. Where neither form exists the pointer stays null, and
        // set_read_draw_target falls back to the raw copy.
        const char* barrier_name = context->format().version() >= qMakePair(4, 5) ||
                                           context->hasExtension("GL_ARB_texture_barrier")
                                       ? "glTextureBarrier"
                                   : context->hasExtension("GL_NV_texture_barrier") ? "glTextureBarrierNV"
                                                                                   : nullptr;
        if (barrier_name)
            barrier = reinterpret_cast<void (*)()>(context->getProcAddress(barrier_name));
        f->glUseProgram(copy_program);
        f->glUniform1i(f->glGetUniformLocation(copy_program, "vram"), 0);

        // Eight bits per channel hold a 5-bit value without loss: 17 becomes 17/31, is stored as
        // 140, and 140/255 * 31 rounds back to 17. The shaders depend on that rounding when they
        // rebuild VRAM words.
        vram_texture = texture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        raw_texture = texture(GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
        if (!framebuffer(&vram_fbo, vram_texture) || !framebuffer(&raw_fbo, raw_texture)) {
            if (error)
                *error = "VRAM framebuffers are incomplete";
            return false;
        }
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindTexture(GL_TEXTURE_2D, vram_texture);
        f->glActiveTexture(GL_TEXTURE1);
        f->glBindTexture(GL_TEXTURE_2D, raw_texture);

        f->glGenVertexArrays(1, &copy_vao);
        f->glGenBuffers(1, &copy_vbo);
        f->glBindVertexArray(copy_vao);
        f->glBindBuffer(GL_ARRAY_BUFFER, copy_vbo);
        f->glEnableVertexAttribArray(0);
        f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
        f->glGenVertexArrays(1, &vao);
        f->glGenBuffers(1, &vbo);
        f->glBindVertexArray(vao);
        f->glBindBuffer(GL_ARRAY_BUFFER, vbo);
        const GLsizei stride = sizeof(gl_vertex);
        auto at = [](size_t offset) { return reinterpret_cast<const void*>(offset); };
        f->glEnableVertexAttribArray(0);
        f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(gl_vertex, x)));
        f->glEnableVertexAttribArray(1);
        f->glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, at(offsetof(gl_vertex, r)));
        f->glEnableVertexAttribArray(2);
        f->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(gl_vertex, u)));
        f->glEnableVertexAttribArray(3);
        f->glVertexAttribIPointer(3, 4, GL_UNSIGNED_INT, stride, at(offsetof(gl_vertex, flags)));
        const size_t run = offsetof(gl_vertex, run);
        f->glEnableVertexAttribArray(4);
        // Eight edge integers fill two ivec4 inputs, so the second starts 16 bytes after the
        // first.
        f->glVertexAttribIPointer(4, 4, GL_INT, stride, at(run + offsetof(run_setup, edges)));
        f->glEnableVertexAttribArray(5);
        f->glVertexAttribIPointer(5, 4, GL_INT, stride, at(run + offsetof(run_setup, edges) + 16));
        f->glEnableVertexAttribArray(6);
        for (GLuint i = 0; i < 4; ++i) {
            f->glEnableVertexAttribArray(6 + i);
            // The sixteen plane values go to locations 6 to 9 in the order the shader declares
            // them: bases, x gradients, y gradients, then the plane of v.
            f->glVertexAttribIPointer(6 + i, 4, GL_INT, stride, at(run + offsetof(run_setup, planes) + 16 * i));
        }

        // Transfers point straight into the 1024-word rows of vram. The row length lets a narrow
        // rectangle skip to the next row, and an alignment of 2 suits 16-bit pixels.
        f->glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        f->glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        f->glPixelStorei(GL_PACK_ALIGNMENT, 2);
        f->glDisable(GL_BLEND);
        f->glDisable(GL_DEPTH_TEST);
        f->glDisable(GL_CULL_FACE);
        // The viewport is the whole of VRAM and is not changed afterwards; the scissor limits
        // drawing instead.
        f->glViewport(0, 0, 1024, 512);
        return f->glGetError() == GL_NO_ERROR;
    }
};

std::unique_ptr<gpu_gl> gpu_gl::create(video_frames* video, gpu_soft_config config, std::string* error) {
    auto state = std::make_unique<gl_state>();
    // Sharing objects with the video output's context lets it read the draw target without a trip
    // through memory. Other kinds of frame sink get a private context.
    const bool direct = dynamic_cast<video_frames_gl*>(video) != nullptr;
    if (!state->build(direct ? video_share_context() : nullptr, error))
        return nullptr;
    return std::unique_ptr<gpu_gl>(new gpu_gl(video, std::move(config), std::move(state)));
}

gpu_gl::gpu_gl(video_frames* video, gpu_soft_config config, std::unique_ptr<gl_state> state)
    : gpu_soft(video, std::move(config)),
      video(video),
      direct(dynamic_cast<video_frames_gl*>(video) != nullptr),
      gl(std::move(state)) {
    // The base is constructed by now, so its vram can be uploaded to both textures before anything
    // is drawn. Only then is the way of reading back chosen.
    vram_written(0, 0, s32(vram_width), s32(vram_height));
    set_read_draw_target(true);
}

void gpu_gl::set_read_draw_target(bool on) {
    // Primitives already collected are drawn with the program that was selected when they arrived,
    // before live changes.
    flush();
    live = on && gl->barrier;
    if (!make_current())
        return;
    gl->f->glActiveTexture(GL_TEXTURE2);
    gl->f->glBindTexture(GL_TEXTURE_2D, live ? gl->vram_texture : 0);
    gl->f->glActiveTexture(GL_TEXTURE0);
    // Whichever copy reads now, it has not seen what was drawn.
    drawn_since_copy.mark(0, 0, s32(vram_width), s32(vram_height));
}

gpu_gl::~gpu_gl() = default;

// Current, and ready to draw into the draw target: the video output's
// read of it (another context) is waited for first.
bool gpu_gl::make_current() {
    // Switching contexts is costly, so it is skipped when this one is already current. The wait
    // that follows is queued on the GPU and does not block this thread; the sync object is used
    // once and dropped.
    if (QOpenGLContext::currentContext() != gl->context && !gl->context->makeCurrent(gl->surface))
        return false;
    if (gl->output_read) {
        gl->f->glWaitSync(gl->output_read, 0, GL_TIMEOUT_IGNORED);
        gl->f->glDeleteSync(gl->output_read);
        gl->output_read = nullptr;
    }
    return true;
}

// ---- transfers between the copies ----

void gpu_gl::vram_written(s32 x0, s32 y0, s32 x1, s32 y1) {
    // Earlier primitives must reach the draw target first, otherwise they would later be drawn
    // over the newly written pixels.
    flush();
    if (make_current()) {
        QOpenGLExtraFunctions* f = gl->f;
        for_each_piece(x0, y0, x1, y1, [&](s32 x, s32 y, s32 w, s32 h) {
            const u16* from = vram + y * s32(vram_width) + x;
            f->glBindTexture(GL_TEXTURE_2D, gl->vram_texture);
            // This type puts red in the low five bits and alpha in bit 15, the layout of a VRAM
            // word, so no conversion is needed on the CPU. Both textures receive the same words.
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_SHORT_1_5_5_5_REV, from);
            f->glBindTexture(GL_TEXTURE_2D, gl->raw_texture);
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, from);
        });
        f->glActiveTexture(GL_TEXTURE1);
        // The loop bound both textures on unit 0 in turn, so each unit is given back the texture
        // that the programs expect there.
        f->glBindTexture(GL_TEXTURE_2D, gl->raw_texture);
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindTexture(GL_TEXTURE_2D, gl->vram_texture);
    }
    // Blocks replaced entirely now agree in all copies. Partly written ones keep their marks, and
    // a later read-back still gives the right result because the new words are in the draw target
    // too.
    drawn_since_sync.clear_covered(x0, y0, x1, y1);
    drawn_since_copy.clear_covered(x0, y0, x1, y1);
    gpu_soft::vram_written(x0, y0, x1, y1);
}

// The draw target always holds the newest pixels: whole blocks drawn since
// the last read are read back.
void gpu_gl::sync_vram(s32 x0, s32 y0, s32 x1, s32 y1) {
    // Testing before the flush is sound because begin_primitive marks drawn_since_sync when a
    // primitive is collected, not when it is drawn. An unaffected rectangle thus leaves the batch
    // whole.
    if (!drawn_since_sync.any(x0, y0, x1, y1))
        return;
    flush();
    if (!make_current())
        return;
    QOpenGLExtraFunctions* f = gl->f;
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, gl->vram_fbo);
    for_each_block_row(x0, y0, x1, y1, [&](s32 by, u64 columns) {
        const u64 bits = drawn_since_sync.rows[by] & columns;
        if (!bits)
            return;
        // One read spans from the first to the last marked block of the row. With blocks 3 and 6
        // marked it reads 64 pixels from x 48; blocks 4 and 5 come along harmlessly, since the
        // draw target holds their current pixels as well.
        const s32 first = __builtin_ctzll(bits), last = 63 - __builtin_clzll(bits);
        f->glReadPixels(first * block_size, by * block_size, (last - first + 1) * block_size, block_size, GL_RGBA,
                        GL_UNSIGNED_SHORT_1_5_5_5_REV, vram + by * block_size * s32(vram_width) + first * block_size);
        ++read_backs;
        // The whole span read is cleared, but marks outside the requested columns stay for a later
        // call.
        drawn_since_sync.rows[by] &= ~block_bits(first, last);
    });
}

// Brings the raw copy up to date by drawing rectangles over the blocks changed since the last
// refresh. It leaves its own framebuffer, program and vertex array bound, so a caller that goes on
// drawing must restore the draw state, as sync_reads does.
void gpu_gl::refresh_copy() {
    copy_quads.clear();
    for (s32 by = 0; by < 32; ++by) {
        u64 bits = drawn_since_copy.rows[by];
        drawn_since_copy.rows[by] = 0;
        while (bits) {
            const s32 first = __builtin_ctzll(bits);
            const u64 from_first = bits >> first;
            // Counts the consecutive set bits from first, to join neighbouring blocks into one
            // rectangle. For bits 0b01110 first is 1, the shifted value is 0b111 and the length is
            // 3. A full row inverts to 0, for which the bit count is undefined, so its length of
            // 64 is computed separately.
            const s32 length = ~from_first ? __builtin_ctzll(~from_first) : 64 - first;
            bits &= ~block_bits(first, first + length - 1);
            const float x0 = float(first * block_size), x1 = float((first + length) * block_size);
            const float y0 = float(by * block_size), y1 = float((by + 1) * block_size);
            // Two triangles for each run, as six x, y pairs; the vertex count below is therefore
            // the number of floats divided by two.
            for (float c : {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1})
                copy_quads.push_back(c);
        }
    }
    if (copy_quads.empty() || !make_current())
        return;
    QOpenGLExtraFunctions* f = gl->f;
    f->glBindFramebuffer(GL_FRAMEBUFFER, gl->raw_fbo);
    // The drawing area's scissor would cut off blocks outside it.
    f->glDisable(GL_SCISSOR_TEST);
    f->glUseProgram(gl->copy_program);
    f->glBindVertexArray(gl->copy_vao);
    f->glBindBuffer(GL_ARRAY_BUFFER, gl->copy_vbo);
    f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(copy_quads.size() * sizeof(float)), copy_quads.data(),
                    GL_STREAM_DRAW);
    f->glDrawArrays(GL_TRIANGLES, 0, GLsizei(copy_quads.size() / 2));
    ++copy_refreshes;
}

// ---- the batch ----

void gpu_gl::bind_draw_state() {
    QOpenGLExtraFunctions* f = gl->f;
    f->glBindFramebuffer(GL_FRAMEBUFFER, gl->vram_fbo);
    f->glEnable(GL_SCISSOR_TEST);
    f->glScissor(scissor[0], scissor[1], scissor[2] - scissor[0], scissor[3] - scissor[1]);
    f->glUseProgram(gl->draw_program[live]);
    // The shader starts a polygon's run no further left than the clip edge, so attributes step
    // from the first visible column. The value must equal the scissor's left side.
    f->glUniform1i(gl->clip_x0[live], scissor[0]);
    f->glBindVertexArray(gl->vao);
    f->glBindBuffer(GL_ARRAY_BUFFER, gl->vbo);
}

// Makes what the earlier layers drew visible to the next layer's reads. The barrier needs no
// copying and covers the whole target at once; otherwise the changed blocks are copied to the raw
// texture.
void gpu_gl::sync_reads() {
    if (drawn_since_copy.empty())
        return;
    if (live) {
        gl->barrier();
        drawn_since_copy = {};
    } else {
        refresh_copy();
        bind_draw_state();
    }
}

// Draws the collected layers in order, with a synchronisation between them where needed, then
// empties all the batch's bookkeeping. Whoever touches VRAM outside the batch calls this first to
// keep the order of operations.
void gpu_gl::flush() {
    if (layers_used == 0)
        return;
    if (make_current()) {
        batch.clear();
        // Joined into one array so that a single upload serves every layer; each layer then draws
        // its own stretch, starting at first.
        for (size_t k = 0; k < layers_used; ++k)
            batch.insert(batch.end(), layers[k].vertices.begin(), layers[k].vertices.end());
        bind_draw_state();
        gl->f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(batch.size() * sizeof(gl_vertex)), batch.data(),
                            GL_STREAM_DRAW);
        GLint first = 0;
        for (size_t k = 0; k < layers_used; ++k) {
            const GLsizei count = GLsizei(layers[k].vertices.size());
            if (count == 0)
                continue;
            // Layer 0 needs no synchronisation: place moves a primitive that reads pixels not yet
            // visible to layer 1 or higher.
            if (k > 0)
                sync_reads();
            gl->f->glDrawArrays(GL_TRIANGLES, first, count);
            first += count;
            ++batches_drawn;
            // Added after each draw, so that the next layer's sync_reads sees this layer's blocks.
            for (s32 by = 0; by < 32; ++by)
                drawn_since_copy.rows[by] |= layers[k].drawn.rows[by];
        }
    }
    for (size_t k = 0; k < layers_used; ++k) {
        layers[k].vertices.clear();
        layers[k].drawn = {};
    }
    layers_used = 0;
    current_layer = 0;
    // Only the cells of blocks the batch wrote hold layers.
    constexpr s32 cells = block_size >> cell_shift, cells_per_row = 1024 >> cell_shift;
    // Visits the set bits one by one; bits & (bits - 1) removes the lowest. With 8 x 8 cells a
    // block is 2 x 2 cells, so block row 1, column 3 starts at cell 1 * 2 * 128 + 3 * 2 = 262.
    for (s32 by = 0; by < 32; ++by)
        for (u64 bits = batch_written.rows[by]; bits; bits &= bits - 1) {
            const s32 first = by * cells * cells_per_row + __builtin_ctzll(bits) * cells;
            for (s32 row = 0; row < cells; ++row) {
                std::fill_n(cell_written + first + row * cells_per_row, cells, u16(0));
                std::fill_n(cell_read + first + row * cells_per_row, cells, u16(0));
            }
        }
    batch_written = {};
    batch_read = {};
    texture_reads.clear();
}

void gpu_gl::finish() {
    flush();
    // Blocks until the GPU has completed the work, where flush merely submits it.
    if (make_current())
        gl->f->glFinish();
}

// Freezes the drawing mode of the moment into the primitive, so later changes of status do not
// force the batch out.
gpu_gl::prim gpu_gl::setup(bool textured, u32 depth, bool semi, bool dither, u32 clut) const {
    prim p;
    p.textured = textured;
    p.semi = semi;
    p.mask_check = status & 0x1000;
    p.flags = (textured ? depth : 0) | blend_group(semi) << flag_blend_shift | (dither ? flag_dither : 0) |
              ((status & 0x800) ? flag_mask_set : 0) | (p.mask_check ? flag_mask_check : 0);
    // The page packs x in the low half and y in the high half, in VRAM words. Low status bits of
    // 0x12 give x = 2 * 64 = 128 and y = 256.
    p.page = (status & 0xf) * 64 | ((status >> 4) & 1) * 256 << 16;
    // A CLUT id of 0x1e05 gives x = 5 * 16 = 80 and y = 120, packed the same way.
    p.clut = (clut & 0x3f) * 16 | ((clut >> 6) & 0x1ff) << 16;
    return p;
}

// Chooses the layer for the pixels a primitive may touch and records them as drawn. The
// rectangle's ends are exclusive. It must be called before the vertices are pushed, because push
// appends to current_layer.
void gpu_gl::begin_primitive(const prim& p, s32 x0, s32 y0, s32 x1, s32 y1) {
    const area a = draw_area();
    // The scissor is shared by the whole batch, so a new drawing area has to end it first.
    if (a.x0 != scissor[0] || a.y0 != scissor[1] || a.x1 != scissor[2] || a.y1 != scissor[3]) {
        flush();
        scissor[0] = a.x0, scissor[1] = a.y0, scissor[2] = a.x1, scissor[3] = a.y1;
    }
    x0 = std::max(x0, a.x0), y0 = std::max(y0, a.y0);
    x1 = std::min(x1, a.x1), y1 = std::min(y1, a.y1);
    // Nothing can be visible, so no layer or mark is needed. The caller still pushes its vertices,
    // and the scissor drops their pixels.
    if (x1 <= x0 || y1 <= y0)
        return;
    // While holding is set, the pieces of one larger primitive stay in the layer already picked
    // for all of it; placing each alone could make it depend on its neighbours.
    if (!holding)
        current_layer = place(p, x0, y0, x1, y1);
    if (layers.size() <= current_layer)
        layers.resize(current_layer + 1);
    layers_used = std::max(layers_used, size_t(current_layer) + 1);
    layers[current_layer].drawn.mark(x0, y0, x1, y1);
    drawn_since_sync.mark(x0, y0, x1, y1);
    mark_rows(y0, y1);
}

namespace {

// Calls f(cell index) for each 8 x 8 cell of the rectangle's pieces.
template <class F>
void for_each_cell(s32 x0, s32 y0, s32 x1, s32 y1, F f) {
    for_each_piece(x0, y0, x1, y1, [&](s32 x, s32 y, s32 w, s32 h) {
        for (s32 cy = y >> gpu_gl::cell_shift; cy <= (y + h - 1) >> gpu_gl::cell_shift; ++cy)
            for (s32 cx = x >> gpu_gl::cell_shift; cx <= (x + w - 1) >> gpu_gl::cell_shift; ++cx)
                f(cy * (1024 >> gpu_gl::cell_shift) + cx);
    });
}

// Compares whole blocks, so it may report an overlap where no pixel is shared. That costs an extra
// layer at worst, never a wrong order.
bool overlap(const gpu_gl::block_set& a, const gpu_gl::block_set& b) {
    for (s32 by = 0; by < 32; ++by)
        if (a.rows[by] & b.rows[by])
            return true;
    return false;
}

}  // namespace

// Finds the lowest layer that keeps the result as if primitives were drawn one by one. An opaque
// primitive goes to layer 0; a second opaque one over it stays there, as draw order within a layer
// decides. A blended one over both reads their pixels and needs layer 1. A further opaque one on
// top must not disturb that read, and goes to layer 2.
u32 gpu_gl::place(const prim& p, s32 x0, s32 y0, s32 x1, s32 y1) {
    const bool dest = p.semi || p.mask_check;
    // The texture page and CLUT the primitive reads.
    s32 reads[2][4];
    int n = 0;
    if (p.textured) {
        const u32 depth = p.flags & flag_depth;
        const s32 px = s32(p.page & 0xffff), py = s32(p.page >> 16);
        // A page is 256 texels wide, but a VRAM word holds four 4-bit or two 8-bit texels, so it
        // spans 64, 128 or 256 words. The texture window is ignored here, so the whole page counts
        // as read.
        const s32 page[4] = {px, py, px + (depth == 1 ? 64 : depth == 2 ? 128 : 256), py + 256};
        std::copy(page, page + 4, reads[n++]);
        if (depth != 3) {
            const s32 cx = s32(p.clut & 0xffff), cy = s32(p.clut >> 16);
            // One row of 16 or 256 palette entries. 15-bit textures hold colours directly and read
            // no CLUT.
            const s32 clut[4] = {cx, cy, cx + (depth == 1 ? 16 : 256), cy + 1};
            std::copy(clut, clut + 4, reads[n++]);
        }
    }
    // Above what was drawn before the batch and is read before a barrier
    // or a copy shows it.
    u32 layer = 0;
    if (dest && drawn_since_copy.any(x0, y0, x1, y1))
        layer = 1;
    for (int i = 0; i < n; ++i)
        if (drawn_since_copy.any(reads[i][0], reads[i][1], reads[i][2], reads[i][3]))
            layer = 1;
    // Above the batch's writers where it reads, at or above them where it
    // writes, and above the readers of what it writes.
    if (batch_written.any(x0, y0, x1, y1) || batch_read.any(x0, y0, x1, y1)) {
        for_each_cell(x0, y0, x1, y1, [&](s32 b) {
            // Cells store layer + 1. A primitive that reads its destination takes that number, one
            // above the writer; an opaque one subtracts 1 and may share the writer's layer.
            if (cell_written[b])
                layer = std::max(layer, u32(cell_written[b]) - (dest ? 0 : 1));
            layer = std::max(layer, u32(cell_read[b]));
        });
    }
    // The block test is cheap and spares most texture reads the walk over a page's cells, which a
    // 4-bit page alone would make 8 * 32 = 256 steps.
    for (int i = 0; i < n; ++i)
        if (batch_written.any(reads[i][0], reads[i][1], reads[i][2], reads[i][3]))
            for_each_cell(reads[i][0], reads[i][1], reads[i][2], reads[i][3],
                           [&](s32 b) { layer = std::max(layer, u32(cell_written[b])); });
    block_set written;
    written.mark(x0, y0, x1, y1);
    // The stored layer is already one above the reader, so a primitive that overwrites a texture
    // used earlier lands after the last use of it.
    for (const texture_read& t : texture_reads)
        if (t.layer > layer && overlap(t.blocks, written))
            layer = t.layer;
    // A layer number past what a block's u16 holds starts a new batch.
    if (layer >= 0xfffe) {
        // After the flush the tables are empty and the layer can only be 0 or 1, so the second
        // call does not recurse again.
        flush();
        return place(p, x0, y0, x1, y1);
    }

    // Storing the layer plus one leaves 0 to mean that nothing in the batch has touched the cell.
    const u16 mark = u16(layer + 1);
    for_each_cell(x0, y0, x1, y1, [&](s32 b) {
        cell_written[b] = std::max(cell_written[b], mark);
        if (dest)
            cell_read[b] = std::max(cell_read[b], mark);
    });
    batch_written.mark(x0, y0, x1, y1);
    if (dest)
        batch_read.mark(x0, y0, x1, y1);
    for (int i = 0; i < n; ++i) {
        // Primitives that share a page or CLUT update one entry instead of adding more, which
        // keeps the list that every placement scans short.
        auto same = std::find_if(texture_reads.begin(), texture_reads.end(), [&](const texture_read& t) {
            return std::equal(t.rect, t.rect + 4, reads[i]);
        });
        if (same == texture_reads.end()) {
            texture_read t{{reads[i][0], reads[i][1], reads[i][2], reads[i][3]}, {}, 0};
            t.blocks.mark(reads[i][0], reads[i][1], reads[i][2], reads[i][3]);
            same = texture_reads.insert(texture_reads.end(), t);
        }
        same->layer = std::max(same->layer, u32(mark));
    }
    return layer;
}

void gpu_gl::push(const prim& p, float x, float y, float r, float g, float b, float u, float v) {
    // Packs the texture window as the bits to replace and the bits to put there. A width of 32
    // gives keep 0xe0; with an offset of 64, u = 100 becomes (100 & 31) | 64 = 68. A width of 256
    // gives keep 0 and leaves u as it is.
    const u32 keep_u = u32(256 - texwin_w) & 0xff, keep_v = u32(256 - texwin_h) & 0xff;
    const u32 window = keep_u | keep_v << 8 | (u32(texwin_x) & keep_u) << 16 | (u32(texwin_y) & keep_v) << 24;
    // Repeated from begin_primitive, because a primitive clipped away entirely returns there
    // before the layer is made.
    if (layers.size() <= current_layer)
        layers.resize(current_layer + 1);
    layers_used = std::max(layers_used, size_t(current_layer) + 1);
    layers[current_layer].vertices.push_back({x, y, r, g, b, u, v, p.flags, p.page, p.clut, window, p.run});
}

// Two triangles sharing a diagonal, all with one colour. GL's fill rule gives each pixel on the
// diagonal to one of them, so blending does not happen twice.
void gpu_gl::push_quad(const prim& p, float x0, float y0, float x1, float y1, u32 colour, float u0, float v0,
                       float u1, float v1) {
    const float r = float(colour & 0xff), g = float((colour >> 8) & 0xff), b = float((colour >> 16) & 0xff);
    push(p, x0, y0, r, g, b, u0, v0);
    push(p, x1, y0, r, g, b, u1, v0);
    push(p, x0, y1, r, g, b, u0, v1);
    push(p, x1, y0, r, g, b, u1, v0);
    push(p, x0, y1, r, g, b, u0, v1);
    push(p, x1, y1, r, g, b, u1, v1);
}

// ---- primitives ----

// Vertices sit half a pixel in, so that a pixel's centre samples the
// coverage and the attribute planes at its integer position, as the
// software renderer does.
void gpu_gl::triangle(const vertex& v0, const vertex& v1, const vertex& v2, poly_kind kind, u32 colour, bool semi,
                      bool dither) {
    const bool textured = kind & kind_textured, gouraud = kind & kind_gouraud;
    // Dropping triangles without area also protects the shader, whose edge divisions need the
    // bottom vertex to lie below the top one.
    if (s64(v1.x - v0.x) * (v2.y - v0.y) - s64(v2.x - v0.x) * (v1.y - v0.y) == 0)
        return;
    prim p = setup(textured, texture_depth(), semi, dither, clut_id);
    p.flags |= flag_runs;
    const vertex* sorted[3] = {&v0, &v1, &v2};
    // Ordered from top to bottom: the edge from a to c spans the full height, while a to b and b
    // to c make up the other side.
    std::sort(sorted, sorted + 3, [](const vertex* a, const vertex* b) { return a->y < b->y; });
    const vertex &a = *sorted[0], &b = *sorted[1], &c = *sorted[2];
    // With a at (0, 0), b at (5, 5) and c at (0, 10) the product is 50, so b lies to the right and
    // the long edge is where each run begins.
    const bool long_left = s64(b.x - a.x) * (c.y - a.y) - s64(c.x - a.x) * (b.y - a.y) > 0;
    p.run.edges[0] = a.x, p.run.edges[1] = a.y, p.run.edges[2] = b.x, p.run.edges[3] = b.y;
    p.run.edges[4] = c.x, p.run.edges[5] = c.y, p.run.edges[6] = long_left;
    plane planes[5];
    make_planes(v0, v1, v2, a, textured, gouraud, planes);
    // Kept mod 2^32: the shader's sums wrap back to the values inside.
    auto put = [&](int lane, const plane& pl) {
        const s32 values[3] = {s32(u32(u64(pl.base))), s32(u32(u64(pl.dx))), s32(u32(u64(pl.dy)))};
        // Lanes 0 to 3 spread one attribute's base, x and y gradients over three vectors, so lane
        // 3 (u) fills entries 3, 7 and 11. Lane 4 (v) has a vector of its own, entries 12 to 14.
        for (int i = 0; i < 3; ++i)
            p.run.planes[lane < 4 ? 4 * i + lane : 12 + i] = values[i];
    };
    for (int ch = 0; ch < 3; ++ch) {
        plane flat;
        flat.base = s64((colour >> (8 * ch)) & 0xff) << plane_bits;
        // The plane array holds u and v first and the colour channels from index 2. A flat colour
        // goes through the same path as a base shifted to the planes' fixed-point position.
        put(ch, gouraud ? planes[2 + ch] : flat);
    }
    if (textured) {
        put(3, planes[0]);
        put(4, planes[1]);
    }
    const auto [x_lo, x_hi] = std::minmax({v0.x, v1.x, v2.x});
    const auto [y_lo, y_hi] = std::minmax({v0.y, v1.y, v2.y});
    begin_primitive(p, x_lo, y_lo, x_hi, y_hi);  // a polygon's last column and row are not drawn
    // With flag_runs set the shader works from the planes and edges, so these colours and texture
    // coordinates do not affect a polygon; the positions alone decide its coverage.
    for (const vertex* v : {&v0, &v1, &v2}) {
        const u32 c = gouraud ? u32(v->r) | u32(v->g) << 8 | u32(v->b) << 16 : colour;
        push(p, float(v->x) + 0.5f, float(v->y) + 0.5f, float(c & 0xff), float((c >> 8) & 0xff),
             float((c >> 16) & 0xff), float(v->u), float(v->v));
    }
}

// Split along v1 v2 with v0 and v3 on its two sides, the two triangles
// share no pixel (the rasteriser gives an edge's pixels to one of them):
// one layer serves both.
void gpu_gl::quad(const vertex& v0, const vertex& v1, const vertex& v2, const vertex& v3, poly_kind kind,
                  u32 colour, bool semi, bool dither) {
    // The sign tells on which side of the line from v1 to v2 a corner lies. For v1 (10, 0) and v2
    // (0, 10), corner (0, 0) gives 100 and (10, 10) gives -100, so the halves do not overlap.
    auto side = [&](const vertex& q) { return s64(v2.x - v1.x) * (q.y - v1.y) - s64(v2.y - v1.y) * (q.x - v1.x); };
    const s64 s0 = side(v0), s3 = side(v3);
    if (!((s0 < 0 && s3 > 0) || (s0 > 0 && s3 < 0))) {
        // The halves may overlap here, or one may have no area. Without holding, each is placed
        // separately, so a blended second half can see the first.
        gpu_soft::quad(v0, v1, v2, v3, kind, colour, semi, dither);
        return;
    }
    const prim p = setup(kind & kind_textured, texture_depth(), semi, dither, clut_id);
    const auto [x_lo, x_hi] = std::minmax({v0.x, v1.x, v2.x, v3.x});
    const auto [y_lo, y_hi] = std::minmax({v0.y, v1.y, v2.y, v3.y});
    // Places the bounding box of both halves at once; the calls that come back while holding is
    // set then reuse that layer.
    begin_primitive(p, x_lo, y_lo, x_hi, y_hi);
    holding = true;
    gpu_soft::quad(v0, v1, v2, v3, kind, colour, semi, dither);
    holding = false;
}

// A segment's pixels are its own: one layer for all of them.
void gpu_gl::draw_line(s32 x0, s32 y0, u32 c0, s32 x1, s32 y1, u32 c1, bool gouraud, bool semi) {
    // Used only for finding a layer; line_pixel builds its own description with the dither flag,
    // which does not influence placement.
    const prim p = setup(false, 0, semi, false, 0);
    const auto [x_lo, x_hi] = std::minmax({x0 + render_offset_x, x1 + render_offset_x});
    const auto [y_lo, y_hi] = std::minmax({y0 + render_offset_y, y1 + render_offset_y});
    // Unlike a polygon, a line includes its end pixels, hence the extra one. The offsets are added
    // because the arguments do not contain them yet.
    begin_primitive(p, x_lo, y_lo, x_hi + 1, y_hi + 1);
    holding = true;
    gpu_soft::draw_line(x0, y0, c0, x1, y1, c1, gouraud, semi);
    holding = false;
}

// Each pixel is a square of side 1 whose centre falls on exactly one pixel. Called under
// draw_line's hold, it adds to the segment's layer.
void gpu_gl::line_pixel(s32 x, s32 y, u32 colour, bool semi) {
    const prim p = setup(false, 0, semi, status & 0x200, 0);
    begin_primitive(p, x, y, x + 1, y + 1);
    push_quad(p, float(x), float(y), float(x + 1), float(y + 1), colour, 0, 0, 0, 0);
}

// The texel of a sprite's pixel i is u + i, or u + 1 - i flipped (v - i
// flipped along y): at pixel centres the corner values below give exactly
// those.
void gpu_gl::draw_sprite(s32 x, s32 y, s32 w, s32 h, u32 u, u32 v, u32 colour, u32 clut, bool semi) {
    if (w <= 0 || h <= 0)
        return;
    log_draw_mode();
    // Stored in the base's state as well as passed to setup, so that the renderer's current CLUT
    // agrees with the sprite just drawn.
    clut_id = u16(clut);
    const prim p = setup(true, texture_depth(), semi, false, clut);
    const s32 left = x + render_offset_x, top = y + render_offset_y;
    begin_primitive(p, left, top, left + w, top + h);
    const bool flip_x = draw_mode & 0x1000, flip_y = draw_mode & 0x2000;
    // A flipped sprite with u = 8 and width 4 runs from 10 down to 6. Its pixel centres sample
    // 9.5, 8.5, 7.5 and 6.5, which the shader floors to 9, 8, 7 and 6.
    const float u0 = flip_x ? float(u) + 2 : float(u), u1 = flip_x ? u0 - float(w) : u0 + float(w);
    const float t0 = flip_y ? float(v) + 1 : float(v), t1 = flip_y ? t0 - float(h) : t0 + float(h);
    push_quad(p, float(left), float(top), float(left + w), float(top + h), colour, u0, t0, u1, t1);
}

void gpu_gl::draw_rect(s32 x, s32 y, s32 w, s32 h, u32 colour, bool semi) {
    if (w <= 0 || h <= 0)
        return;
    log_draw_mode();
    // Rectangles are passed without dither and without the run flag, so the shader uses the one
    // vertex colour unchanged across the area.
    const prim p = setup(false, 0, semi, false, 0);
    const s32 left = x + render_offset_x, top = y + render_offset_y;
    begin_primitive(p, left, top, left + w, top + h);
    push_quad(p, float(left), float(top), float(left + w), float(top + h), colour, 0, 0, 0, 0);
}

// Outside the drawing area and the mask settings: a clear of its own.
void gpu_gl::fill(u32 x, u32 y, u32 w, u32 h, u16 pixel) {
    // Clears do not go through layers, so collected primitives are drawn first. The marks then
    // tell both later texture reads and later read-backs that the draw target has moved on.
    flush();
    drawn_since_copy.mark(s32(x), s32(y), s32(x + w), s32(y + h));
    drawn_since_sync.mark(s32(x), s32(y), s32(x + w), s32(y + h));
    if (!make_current())
        return;
    QOpenGLExtraFunctions* f = gl->f;
    f->glBindFramebuffer(GL_FRAMEBUFFER, gl->vram_fbo);
    f->glEnable(GL_SCISSOR_TEST);
    // A clear obeys the scissor, which is why it can cover only the requested rectangle. The
    // scissor member is left alone, and bind_draw_state applies it again before the next batch.
    f->glScissor(GLint(x), GLint(y), GLsizei(w), GLsizei(h));
    // Dividing by 31 matches the rounding used when words are rebuilt. Alpha is 0, so bit 15 of
    // the filled pixels is clear whatever the pixel argument holds.
    const GLfloat value[4] = {float(pixel & 31) / 31.0f, float((pixel >> 5) & 31) / 31.0f,
                              float((pixel >> 10) & 31) / 31.0f, 0.0f};
    f->glClearBufferfv(GL_COLOR, 0, value);
}

// ---- frame end ----

void gpu_gl::update_display() {
    // Primitives still waiting belong to the frame that is ending, so they are drawn before the
    // base finishes it.
    flush();
    gpu_soft::update_display();
}

void gpu_gl::convert(int format, s32 origin_x, s32 origin_y, s32 width, s32 lines, bool depth24, bool shown) {
    flush();
    if (direct && make_current()) {
        QOpenGLExtraFunctions* f = gl->f;
        // The fence marks the end of this frame's drawing for the other context. It must be
        // flushed, or that context could wait for a command that was never submitted.
        GLsync drawn = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        f->glFlush();
        // A hidden display takes precedence over the depth, and the mask view applies only to the
        // 15-bit format named here.
        const video_vram_mode mode = !shown    ? vram_blank
                                     : depth24 ? vram_24bit
                                     : show_mask && format == video_frames::format_x1r5g5b5 ? vram_mask
                                                                                             : vram_15bit;
        GLsync read = video_convert_vram(gl->vram_texture, drawn, origin_x, origin_y, width, lines, mode);
        // The conversion may have left the video output's context current, and the sync object is
        // deleted from this one.
        make_current();
        f->glDeleteSync(drawn);
        // Kept so that the next make_current waits for the output's read before new drawing can
        // change the picture. A null result means the direct route failed, and the frame goes
        // through memory instead.
        gl->output_read = read;
        if (read)
            return;
    }
    // A frame in memory: the displayed rows (whole rows: a 24-bit line
    // reads half as far again as its width) read back first.
    if (shown && format >= video_frames::format_bgra32 && format <= video_frames::format_r5g6b5)
        sync_vram(0, origin_y, s32(vram_width), origin_y + std::clamp(lines, 0, 512));
    gpu_soft::convert(format, origin_x, origin_y, width, lines, depth24, shown);
}
