// The GS hardware back end: GL objects, the surface cache with its block
// versions, the per-primitive drawing and the display.
#include "src/win/gs_gl.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/log.h"
#include "src/win/gl_program.h"
#include "src/win/video.h"
#include "src/win/video_frames_gl.h"

namespace {

// Takes count bits from bit lo upwards: bits(0x8c0, 6, 6) is 35. The count must stay below 32,
// because the mask is built by a 32-bit shift.
u32 bits(u64 v, int lo, int count) { return static_cast<u32>(v >> lo) & ((1u << count) - 1); }

// The largest width and height of a render target in pixels. The scratch copies, the viewport and
// the per-pixel layer table have this size too, so they must change together.
constexpr u32 max_size = 2048;
// A block is 256 bytes of local memory. Block numbers are wrapped with & (num_blocks - 1), which
// needs this count to be a power of two.
constexpr u32 num_blocks = gs_device::local_memory_size / 256;
// Counts at which find_texture and find_target drop an old surface before adding one. They are
// soft limits: surfaces of the current primitive are spared, even if that leaves more.
constexpr size_t texture_limit = 128, target_limit = 48;

// Depth formats count as well, because a frame register may name one and the picture is then drawn
// into memory laid out that way.
bool colour_target_format(u32 psm) {
    return psm == psmct32 || psm == psmct24 || psm == psmct16 || psm == psmct16s || psm == psmz32 ||
           psm == psmz24 || psm == psmz16 || psm == psmz16s;
}

// Block size in pixels of a format.
u32 block_w(u32 psm) { return 1u << gs_device::layout().records[psm & 63].block_w_shift; }
u32 block_h(u32 psm) { return 1u << gs_device::layout().records[psm & 63].block_h_shift; }
// Rounds up to a multiple of a, so align_up(300, 256) is 512 and align_up(256, 256) stays 256.
u32 align_up(u32 v, u32 a) { return (v + a - 1) / a * a; }

// Key fields of the drawing program.
namespace key_bits {
// Each distinct key is compiled to a program of its own. The positions are repeated as plain
// numbers in the table of program_for, which turns them into defines, so a field moved here must
// be moved there too.
enum : u32 {
    key_tcc = 1u << 0,
    key_tme = 1u << 1,
    key_fge = 1u << 2,
    key_colclamp = 1u << 3,
    key_dthe = 1u << 4,
    key_abe = 1u << 5,
    key_tfx_shift = 6,
    key_bilinear = 1u << 8,
    key_lod = 1u << 9,
    key_date = 1u << 10,
    key_datm = 1u << 11,
    key_mipmap = 1u << 12,
    key_atst_shift = 13,
    key_amode_shift = 16,
    key_fst = 1u << 24,
    key_fba = 1u << 25,
    key_ztst_shift = 26,
    key_afail_shift = 28,
    key_frame16 = 1u << 30,
    key_depth = 1u << 31,
};
}  // namespace key_bits
using namespace key_bits;

// The version line is missing because program_for puts it in front. The outputs are flat: a
// primitive's vertices carry equal planes, so the vertex that supplies the value does not matter,
// and the fragment program evaluates the planes itself at whole pixel positions.
const char* const draw_vertex_source = R"(
layout(location = 0) in vec2 position;
layout(location = 1) in vec4 c_base_in;
layout(location = 2) in vec4 c_dx_in;
layout(location = 3) in vec4 c_dy_in;
layout(location = 4) in vec3 t_base_in;
layout(location = 5) in vec3 t_dx_in;
layout(location = 6) in vec3 t_dy_in;
layout(location = 7) in vec3 fog_in;
layout(location = 8) in uint z_base_in;
layout(location = 9) in vec2 z_grad_in;
layout(location = 10) in vec2 origin_in;
layout(location = 11) in ivec4 edge_ab_in;
layout(location = 12) in ivec4 edge_c_in;
uniform vec2 target_size;
flat out vec4 c_base, c_dx, c_dy;
flat out vec3 t_base, t_dx, t_dy, fog_plane;
flat out uint z_base;
flat out vec2 z_grad, origin;
flat out ivec4 edge_ab, edge_c;
void main() {
    edge_ab = edge_ab_in; edge_c = edge_c_in;
    gl_Position = vec4(position / target_size * 2.0 - 1.0, 0.0, 1.0);
    c_base = c_base_in; c_dx = c_dx_in; c_dy = c_dy_in;
    t_base = t_base_in; t_dx = t_dx_in; t_dy = t_dy_in;
    fog_plane = fog_in; z_base = z_base_in; z_grad = z_grad_in; origin = origin_in;
}
)";

// Follows the GS pixel pipeline on integer channels (0x80 is 1.0).
const char* const draw_fragment_source = R"(
uniform usampler2D tex[7];  // the texture's levels
uniform usampler2D dst_colour;
uniform usampler2D dst_depth;
uniform ivec2 level_size[7];
uniform ivec2 wrap_mode;   // WMS, WMT
uniform ivec4 bounds;      // MINU, MAXU, MINV, MAXV
uniform ivec4 filter_mode; // MMAG, MMIN, LCM, MXL
uniform vec2 lod;          // K, 2^L
uniform vec2 tex_scale;    // 2^TW, 2^TH
uniform int frame24;
uniform int scanmsk;
uniform int pabe;
uniform int aref;
uniform int fix;
uniform ivec3 fogcol;
uniform uint fbmsk;
uniform int dimx[16];
uniform uint zmax;
flat in vec4 c_base, c_dx, c_dy;
flat in vec3 t_base, t_dx, t_dy, fog_plane;
flat in uint z_base;
flat in vec2 z_grad, origin;
// A triangle's vertices in 12.4 (edge_c.z set), covered as the GS walks
// its edges: a row takes the edges whose top is on or above it and whose
// bottom is below, a pixel the span from the left one (in) to the right
// one (out).
flat in ivec4 edge_ab, edge_c;
layout(location = 0) out uvec4 o_colour;
layout(location = 1) out uint o_depth;

int wrap_coord(int c, int mode, int size, int lo, int hi) {
    switch (mode) {
    case 0: return c & (size - 1);
    case 1: return clamp(c, 0, size - 1);
    case 2: return clamp(clamp(c, lo, hi), 0, size - 1);
    default: return ((c & lo) | hi) & (size - 1);
    }
}
uvec4 level_fetch(int n, ivec2 p) {
#if !MIPMAP
    return texelFetch(tex[0], p, 0);
#else
    switch (n) {
    case 0: return texelFetch(tex[0], p, 0);
    case 1: return texelFetch(tex[1], p, 0);
    case 2: return texelFetch(tex[2], p, 0);
    case 3: return texelFetch(tex[3], p, 0);
    case 4: return texelFetch(tex[4], p, 0);
    case 5: return texelFetch(tex[5], p, 0);
    default: return texelFetch(tex[6], p, 0);
    }
#endif
}
ivec4 texel(int n, int u, int v) {
    ivec2 size = level_size[n];
    return ivec4(level_fetch(n, ivec2(wrap_coord(u, wrap_mode.x, size.x, bounds.x, bounds.y),
                                      wrap_coord(v, wrap_mode.y, size.y, bounds.z, bounds.w))));
}
ivec4 lerp(ivec4 a, ivec4 b, int f) { return a + (((b - a) * f) >> 8); }
ivec4 sample_level(int n, vec2 uv, bool bilinear) {
#if MIPMAP
    n = min(n, filter_mode.w);
    if (n > 0)
        uv *= 1.0 / float(1 << n);
#endif
#if BILINEAR
    if (!bilinear)
#endif
        return texel(n, int(floor(uv.x)), int(floor(uv.y)));
#if BILINEAR
    vec2 f = uv - 0.5, b = floor(f);
    ivec2 i = ivec2(b), a = ivec2((f - b) * 256.0);
    ivec4 top = lerp(texel(n, i.x, i.y), texel(n, i.x + 1, i.y), a.x);
    ivec4 bottom = lerp(texel(n, i.x, i.y + 1), texel(n, i.x + 1, i.y + 1), a.x);
    return lerp(top, bottom, a.y);
#endif
}
float estimated_log2(float v) {
    uint b = floatBitsToUint(v);
    float m = uintBitsToFloat((b & 0x7fffffu) | 0x3f800000u);
    return (2.0 - m / 3.0) * m - 2.0 / 3.0 + float(int((b >> 23) & 0xffu) - 128);
}
ivec4 sample_texture(vec2 uv, float q) {
    bool mag = filter_mode.x != 0;
    int mmin = filter_mode.y, mxl = filter_mode.w;
#if !LOD
    return sample_level(0, uv, mag);
#else
    float l = lod.x;
    if (filter_mode.z == 0 && q != 0.0)
        l += estimated_log2(1.0 / abs(q)) * lod.y;
    if (l <= 0.0)
        return sample_level(0, uv, mag);
    bool bilinear = mmin == 1 || mmin == 4 || mmin == 5;
    if (mmin < 2 || mxl == 0)
        return sample_level(0, uv, bilinear);
    if (mmin == 2 || mmin == 4)
        return sample_level(int(l + 0.5), uv, bilinear);
    int base = int(l);
    int f = int((l - float(base)) * 256.0);
    ivec4 a = sample_level(base, uv, bilinear);
    return base >= mxl ? a : lerp(a, sample_level(base + 1, uv, bilinear), f);
#endif
}
bool alpha_test(int a) {
    switch (ATST) {
    case 0: return false;
    case 1: return true;
    case 2: return a < aref;
    case 3: return a <= aref;
    case 4: return a == aref;
    case 5: return a >= aref;
    case 6: return a > aref;
    default: return a != aref;
    }
}
ivec3 pick(int sel, ivec3 src, ivec3 dst) { return sel == 0 ? src : sel == 1 ? dst : ivec3(0); }
// Whether the edge crosses row y and the point (x, y) is on or right of it.
bool crosses(ivec2 p, ivec2 q, int x, int y, out bool right) {
    ivec2 top = p.y <= q.y ? p : q, bottom = p.y <= q.y ? q : p;
    right = false;
    if (y < top.y || y >= bottom.y)
        return false;
    int dy = bottom.y - top.y, dx = bottom.x - top.x, offset = y - top.y, rel = x - top.x;
    if (max(max(abs(rel), abs(dx)), max(dy, offset)) < 32768)
        right = rel * dy >= dx * offset;
    else
        right = float(rel) * float(dy) >= float(dx) * float(offset);
    return true;
}
bool covered(ivec2 at) {
    int x = at.x * 16, y = at.y * 16, n = 0;
    bool r, side = false;
    if (crosses(edge_ab.xy, edge_ab.zw, x, y, r)) { ++n; side = side != r; }
    if (crosses(edge_ab.zw, edge_c.xy, x, y, r)) { ++n; side = side != r; }
    if (crosses(edge_c.xy, edge_ab.xy, x, y, r)) { ++n; side = side != r; }
    return n == 2 && side;
}
void main() {
    ivec2 at = ivec2(gl_FragCoord.xy);
    if ((scanmsk == 2 && (at.y & 1) == 0) || (scanmsk == 3 && (at.y & 1) == 1))
        discard;
    if (edge_c.z != 0 && !covered(at))
        discard;
    vec2 d = vec2(at) - origin;
    ivec4 c = clamp(ivec4(floor(c_base + c_dx * d.x + c_dy * d.y + 1.0 / 1024.0)), 0, 255);
    ivec4 colour = c;
#if TME
    vec3 t = t_base + t_dx * d.x + t_dy * d.y;
#if FST
    vec2 uv = t.xy;
    float q = 1.0;
#else
    float q = t.z;
    vec2 uv = t.xy * tex_scale;
    if (q != 0.0)
        uv *= 1.0 / q;
#endif
    ivec4 T = sample_texture(uv, q);
    ivec3 m = min((T.rgb * c.rgb) >> 7, ivec3(255));
#if TFX == 0
    colour = ivec4(m, TCC != 0 ? min((T.a * c.a) >> 7, 255) : c.a);
#elif TFX == 1
    colour = ivec4(T.rgb, TCC != 0 ? T.a : c.a);
#elif TFX == 2
    colour = ivec4(min(m + c.a, ivec3(255)), TCC != 0 ? min(T.a + c.a, 255) : c.a);
#else
    colour = ivec4(min(m + c.a, ivec3(255)), TCC != 0 ? T.a : c.a);
#endif
#endif
#if FGE
    int f = clamp(int(floor(fog_plane.x + fog_plane.y * d.x + fog_plane.z * d.y + 1.0 / 1024.0)), 0, 255);
    colour.rgb = (f * colour.rgb + (255 - f) * fogcol) >> 8;
#endif
    ivec4 dst = ivec4(0);
#if ABE || DATE || AFAIL != 0 || READ_DST
    dst = ivec4(texelFetch(dst_colour, at, 0));
    if (frame24 != 0)
        dst.a = 128;
#endif
#if DATE
    if (((dst.a >> 7) & 1) != DATM)
        discard;
#endif
    bool write_colour = true, write_alpha = true, write_z = true;
    uint stored_z = 0u;
#if DEPTH
    uint raw_z = texelFetch(dst_depth, at, 0).r;
    stored_z = raw_z & zmax;
    int delta = int(floor(dot(z_grad, d) + 1.0 / 1024.0));
    uint z = z_base + uint(delta);
    if (delta < 0 && uint(-delta) > z_base)
        z = 0u;
    else if (delta > 0 && z < z_base)
        z = 0xffffffffu;
    z = min(z, zmax);
#if ZTST == 2
    if (z < stored_z) discard;
#elif ZTST == 3
    if (z <= stored_z) discard;
#endif
#endif
    if (!alpha_test(colour.a)) {
#if AFAIL == 0
        discard;
#elif AFAIL == 1
        write_z = false;
#elif AFAIL == 2
        write_colour = false;
#else
        write_alpha = false;
        write_z = false;
#endif
    }
#if ABE
    if (pabe == 0 || colour.a >= 128) {
        int ca = AMODE_C == 0 ? colour.a : AMODE_C == 1 ? dst.a : AMODE_C == 2 ? fix : 0;
        ivec3 a = pick(AMODE_A, colour.rgb, dst.rgb), b = pick(AMODE_B, colour.rgb, dst.rgb);
        colour.rgb = (((a - b) * ca) >> 7) + pick(AMODE_D, colour.rgb, dst.rgb);
    }
#endif
#if DTHE
    colour.rgb += dimx[(at.y & 3) * 4 + (at.x & 3)];
#endif
#if COLCLAMP
    colour.rgb = clamp(colour.rgb, 0, 255);
#else
    colour.rgb &= 255;
#endif
    colour.a = clamp(colour.a, 0, 255);
#if FBA
    colour.a |= 128;
#endif
#if FRAME16
    colour.rgb &= 0xf8;
    colour.a &= 0x80;
#endif
    uvec4 result = uvec4(colour);
    if (!write_colour)
        result = uvec4(dst);
    if (!write_alpha)
        result.a = uint(dst.a);
    uvec4 keep = (uvec4(fbmsk) >> uvec4(0u, 8u, 16u, 24u)) & 255u;
    o_colour = (result & ~keep) | (uvec4(dst) & keep);
#if DEPTH
    o_depth = write_z ? (raw_z & ~zmax) | z : raw_z;
#else
    o_depth = 0u;
#endif
}
)";

// The display: one output pixel per fragment, both circuits stepped in
// 16.16 from their origins, merged over the background.
const char* const merge_vertex_source = R"(#version 330 core
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position, 0.0, 1.0); }
)";

// With mmod clear, the weight is twice circuit 1's alpha: 128 gives 256 and shows circuit 1 alone,
// 64 gives an even mix. A circuit that is off, or past its end at this pixel, contributes the
// background. In field mode rows of the other field are discarded, so the output keeps what the
// last field left there.
const char* const merge_fragment_source = R"(#version 330 core
uniform usampler2D circuit1;
uniform usampler2D circuit2;
uniform uvec4 geometry1;  // x origin, x step, y origin, y step (16.16)
uniform uvec4 geometry2;
uniform uvec2 end1, end2;
uniform ivec2 enabled;     // per circuit
uniform ivec2 forced_alpha; // per circuit: 1 when the format has no alpha
uniform ivec4 background;  // rgb and 0x80
uniform int mmod;
uniform int alp;
uniform int field_odd;     // -1: every row; else the only rows drawn (0 even, 1 odd),
                           // each the field's row at half its number
layout(location = 0) out uvec4 result;
ivec4 circuit(usampler2D s, uvec4 g, uvec2 e, int on, int forced) {
    uvec2 at = uvec2(gl_FragCoord.xy);
    if (field_odd >= 0)
        at.y >>= 1;
    uint x = g.x + at.x * g.y, y = g.z + at.y * g.w;
    if (on == 0 || x >= e.x || y >= e.y)
        return background;
    ivec2 size = textureSize(s, 0);
    ivec4 c = ivec4(texelFetch(s, min(ivec2(int(x >> 16), int(y >> 16)), size - 1), 0));
    if (forced != 0)
        c.a = 128;
    return c;
}
void main() {
    if (field_odd >= 0 && (int(gl_FragCoord.y) & 1) != field_odd)
        discard;
    ivec4 c1 = circuit(circuit1, geometry1, end1, enabled.x, forced_alpha.x);
    ivec4 c2 = circuit(circuit2, geometry2, end2, enabled.y, forced_alpha.y);
    int f = mmod != 0 ? alp : 2 * c1.a;
    result = uvec4(clamp(c2 + (((c1 - c2) * f) >> 8), 0, 255));
}
)";

}  // namespace

// ---- records ----

struct gs_gl::surface {
    u32 type = surface_target;
    // base counts 256-byte blocks and bw counts units of 64 pixels, as the registers give them;
    // width and height are in pixels.
    u32 psm = 0, base = 0, bw = 0, width = 0, height = 0;
    // Textures: the texture size, the CLUT format and offset, the CLUT
    // entries the texels were made with.
    u32 tw = 0, th = 0, cpsm = 0, csa = 0;
    // Kept as looked-up colours and not as a CLUT address, so that sync_texture notices changed
    // entries however they were changed.
    std::vector<u32> clut;
    u64 texa = 0;  // the TEXA fields the texels were made with, where they count
    GLuint texture = 0;
    u32 allocated = 0;  // rows of the GL texture (targets grow it)
    // The size of the block grid. address and version have cols * rows entries in the same order,
    // and cols stays fixed, so rows added by grow leave earlier indices alone.
    u32 cols = 0, rows = 0;
    std::vector<u16> address;  // block address of each grid entry, row by row
    // Compared with the block's serial: a smaller version means local memory is newer, a larger
    // one means this surface was drawn to since.
    std::vector<u32> version;  // version of the block's contents held here (0: none)
    // Spares a read-back per block when many blocks are fetched in turn. Marking blocks as drawn
    // or growing the surface makes it invalid.
    std::vector<u32> staging;  // the texture read back, while valid
    bool staging_valid = false;
    // The serial of the last primitive that used it. When it equals the current serial, make_room
    // leaves the surface alone.
    u64 last_use = 0;
};

// A snapshot of the registers one primitive is drawn with. A waiting batch keeps a copy of its
// own, since the live registers may have moved on by the time it is flushed.
struct gs_gl::draw_regs {
    u32 prim;
    u64 tex0, tex1, clamp, alpha, test, frame, zbuf, scissor;
    u64 fba, dthe, colclamp, fogcol, dimx, pabe;
    explicit draw_regs(const gs_device& gs) {
        const u64* r = gs.r.regs;
        // Bit 0 of register 0x1a chooses whether the primitive's attributes come from register
        // 0x00 or 0x1b. Bit 9 of the chosen value then selects the context, 0 or 1, which is added
        // to the register numbers below.
        prim = static_cast<u32>(r[0x1a] & 1 ? r[0x00] : r[0x1b]);
        const u32 c = prim >> 9 & 1;
        using g = gs_device;  // context 2's registers follow context 1's
        tex0 = r[g::reg_tex0_1 + c], tex1 = r[g::reg_tex1_1 + c], clamp = r[g::reg_clamp_1 + c];
        alpha = r[g::reg_alpha_1 + c], test = r[g::reg_test_1 + c], frame = r[g::reg_frame_1 + c];
        zbuf = r[g::reg_zbuf_1 + c], scissor = r[g::reg_scissor_1 + c], fba = r[g::reg_fba_1 + c];
        dthe = r[g::reg_dthe], colclamp = r[g::reg_colclamp], fogcol = r[g::reg_fogcol];
        dimx = r[g::reg_dimx], pabe = r[g::reg_pabe];
    }
    bool tme() const { return prim & 0x10; }
    bool fst() const { return prim & 0x100; }
    bool iip() const { return prim & 0x08; }
    bool fge() const { return prim & 0x20; }
    bool abe() const { return prim & 0x40; }
    // The field can hold up to 15, but sizes stop at 2 to the 10th, so a value of 12 yields a
    // 1024-texel side.
    u32 tw() const { return std::min(bits(tex0, 26, 4), 10u); }
    u32 th() const { return std::min(bits(tex0, 30, 4), 10u); }
    u32 frame_psm() const { return bits(frame, 24, 6); }
    u32 fbw() const { return bits(frame, 16, 6); }
    // The register holds only the low four bits of the format; the depth formats all have 0x30
    // above them.
    u32 zpsm() const { return bits(zbuf, 24, 4) | 0x30; }
    bool z_known() const { return gs_access_of(zpsm()) != gs_access::none; }
    bool zmsk() const { return zbuf >> 32 & 1; }
    bool ate() const { return test & 1; }
    // A disabled alpha test reads as "passes" (1) with fail mode 0. Leftover bits in the register
    // then do not lead to extra programs that draw the same.
    u32 atst() const { return ate() ? bits(test, 1, 3) : 1; }
    u32 afail() const { return ate() ? bits(test, 12, 2) : 0; }
    // The depth test function (1 when there is none; NEVER stays even
    // without a Z buffer).
    u32 ztst() const {
        const u32 t = test >> 16 & 1 ? bits(test, 17, 2) : 1;
        return t == 0 || z_known() ? t : 1;
    }
    // A primitive that neither tests nor writes depth gets no depth surface. This spares the depth
    // copies and lets opaque primitives share one layer.
    bool needs_depth() const { return z_known() && (ztst() >= 2 || !zmsk()); }
    bool frame16() const { return gs_access_of(frame_psm()) == gs_access::half; }
    // Levels beyond the first take part in sampling.
    bool lod_matters() const {
        // False when magnifying and minifying filter alike and no smaller level is used, since the
        // level of detail then changes nothing. With mmag 1, mmin 1 and mxl 0 it is false; with
        // mmin 0 instead it is true.
        const u32 mmag = bits(tex1, 5, 1), mmin = bits(tex1, 6, 3), mxl = bits(tex1, 2, 3);
        return mmag != u32(mmin == 1 || mmin == 4 || mmin == 5) || (mxl && mmin >= 2);
    }
    // Limited to 6 because the program and the batch have room for seven levels, numbered 0 to 6.
    u32 mxl() const { return std::min(bits(tex1, 2, 3), 6u); }
    // Levels past the first are read.
    bool mipmapped() const { return lod_matters() && mxl() > 0 && bits(tex1, 6, 3) >= 2; }
};

// One vertex with the planes of its primitive (the same in every vertex).
struct gs_gl::plane_vertex {
    // These two alone differ between the vertices of a primitive. The field offsets are handed to
    // GL in gl_state::build, so a new field needs an attribute there and an input in the vertex
    // program.
    float x, y;
    float c_base[4], c_dx[4], c_dy[4];
    float t_base[3], t_dx[3], t_dy[3];
    float fog[3];
    // Depth stays a 32-bit integer, as a float holds only 24 bits exactly. The program adds the
    // rounded gradient part to it and clamps at both ends.
    u32 z_base;
    float z_grad[2];
    // The pixel position where the base values hold: an attribute at a pixel is its base plus the
    // gradients times the distance from here.
    float origin[2];
    s32 edges[8];  // a.x, a.y, b.x, b.y, c.x, c.y, triangle flag, unused
};

// Primitives waiting to be drawn with one state, in layers of primitives
// that touch no pixel in common.
struct gs_gl::batch {
    // The table taken keeps a layer number plus one in 12 bits, so layers must stay below 4095.
    // draw checks full before adding, so the highest layer index is 3999 and the largest stored
    // value is 4000.
    static constexpr size_t layer_limit = 4000, vertex_limit = 1u << 18;
    struct layer {
        std::vector<plane_vertex> vertices;
        // Serves both as the area copied before the layer's draw and as its scissor rectangle.
        s32 rect[4] = {};  // the union of its primitives' rectangles
    };
    bool active = false;
    // The registers the primitives were drawn with (those the draw reads).
    std::array<u64, 19> signature{};
    std::optional<draw_regs> regs;
    u32 key = 0;
    GLuint program = 0;
    surface* target = nullptr;
    surface* depth = nullptr;
    // For a textured batch the entries past the last level in use repeat level 0; without a
    // texture they are null.
    surface* levels[7] = {};
    bool read_dst = false, z_write = false;
    std::vector<layer> layers;
    size_t layer_count = 0, vertex_count = 0, primitives = 0;
    // Per pixel: the batch's stamp (high 20 bits) and the layer after the
    // last one drawing the pixel (low 12), made on first use.
    std::vector<u32> taken;
    // Begins at 1, so that the zeros of a fresh table belong to no batch.
    u32 stamp = 1;
    std::vector<plane_vertex> joined;

    // Pointers from a finished batch are left in place, so active has to be tested before they
    // mean anything.
    bool uses(const surface* s) const {
        return active && (s == target || s == depth || std::find(std::begin(levels), std::end(levels), s) !=
                                                            std::end(levels));
    }
    // Raising the stamp makes every old entry of taken count as empty without touching its four
    // million words. When the stamp would outgrow its 20 bits, the table is really zeroed and
    // counting restarts at 1. Vertex storage is kept for the next batch.
    void clear() {
        active = false;
        for (size_t i = 0; i < layer_count; ++i)
            layers[i].vertices.clear();
        layer_count = vertex_count = primitives = 0;
        if (++stamp == 1u << 20) {
            std::fill(taken.begin(), taken.end(), 0);
            stamp = 1;
        }
    }
    // The layer a primitive drawing pixels of the rectangle goes into:
    // the pixels a triangle's edges (12.4, a null edges meaning the whole
    // rectangle) take, tested as the program tests them. With apart false
    // every primitive shares the first.
    size_t place(const s32 r[4], bool apart, const s32* edges) {
        // When neither destination nor depth is read, GL's own drawing order gives the right
        // result for overlapping primitives in a single draw.
        if (!apart)
            return 0;
        if (taken.empty())
            taken.assign(size_t(max_size) * max_size, 0);
        u32 n = 0;
        // The first pass finds the highest layer needed over the pixels, the second records it.
        // One pass would store too low a number at pixels visited before the highest was found.
        // Example: pixels holding 2 and 0 put the primitive into layer 2, and both then hold 3.
        for (int pass = 0; pass < 2; ++pass)
            for (s32 y = r[1]; y < r[3]; ++y) {
                u32* row = &taken[size_t(y) * max_size];
                for (s32 x = r[0]; x < r[2]; ++x) {
                    if (edges && !may_cover(edges, x, y))
                        continue;
                    if (pass == 0) {
                        // Entries stamped by an earlier batch are ignored and count as layer 0.
                        if (row[x] >> 12 == stamp)
                            n = std::max(n, row[x] & 0xfff);
                    } else {
                        row[x] = stamp << 12 | (n + 1);
                    }
                }
            }
        return n;
    }
    // Whether the program may draw pixel (x, y) of the triangle: its edge
    // walk on the same integers, any pixel counted where the program
    // would fall back to floating point.
    static bool may_cover(const s32* e, s32 x, s32 y) {
        x *= 16, y *= 16;
        int crossed = 0;
        bool side = false;
        for (int k = 0; k < 3; ++k) {
            const s32* p = e + 2 * k;
            const s32* q = e + 2 * ((k + 1) % 3);
            const s32* top = p[1] <= q[1] ? p : q;
            const s32* bottom = p[1] <= q[1] ? q : p;
            if (y < top[1] || y >= bottom[1])
                continue;
            // Taken in 64 bits, so the differences and products below cannot overflow, whatever
            // the coordinates.
            const s64 dy = bottom[1] - top[1], dx = bottom[0] - top[0], offset = y - top[1], rel = x - top[0];
            // Below 32768 the products fit 32 bits and the shader tests in integers, with the same
            // result as here. Beyond that it uses floats, which may round differently, so the
            // pixel counts as drawn: one layer too many does no harm, a missed overlap would.
            if (std::max({std::abs(rel), std::abs(dx), dy, offset}) >= 32768)
                return true;
            ++crossed;
            // Flips for an edge with the point on or to its right. With two edges crossed, side
            // ends true when the point is right of exactly one, which means between them.
            // Horizontal edges cross no row and drop out above.
            side = side != (rel * dy >= dx * offset);
        }
        return crossed == 2 && side;
    }
    // Adds a primitive (strips become lists).
    void add(size_t n, u32 kind, const plane_vertex* v, int count, const s32 r[4]) {
        if (n >= layers.size())
            layers.resize(n + 1);
        // Layers past layer_count may remain from an earlier batch, so they are emptied before
        // use; keeping them saves their allocations.
        if (n >= layer_count) {
            for (size_t i = layer_count; i <= n; ++i) {
                layers[i].vertices.clear();
                std::copy(r, r + 4, layers[i].rect);
            }
            layer_count = n + 1;
        }
        layer& l = layers[n];
        const size_t before = l.vertices.size();
        if (l.vertices.empty()) {
            std::copy(r, r + 4, l.rect);
        } else {
            l.rect[0] = std::min(l.rect[0], r[0]), l.rect[1] = std::min(l.rect[1], r[1]);
            l.rect[2] = std::max(l.rect[2], r[2]), l.rect[3] = std::max(l.rect[3], r[3]);
        }
        if (kind == GL_TRIANGLE_STRIP) {
            // A strip of four vertices becomes 0 1 2 and 1 2 3, six in all. The second triangle
            // winds the other way round, which is harmless as face culling is off.
            for (int i = 0; i + 2 < count; ++i)
                for (int k : {i, i + 1, i + 2})
                    l.vertices.push_back(v[k]);
        } else {
            l.vertices.insert(l.vertices.end(), v, v + count);
        }
        vertex_count += l.vertices.size() - before;
        ++primitives;
    }
    // The limits are checked before a primitive is added, so the last one may carry the vertex
    // count somewhat past its limit.
    bool full() const { return layer_count >= layer_limit || vertex_count >= vertex_limit; }
};

// ---- GL objects ----

struct gs_gl::gl_state {
    QOffscreenSurface* surface = nullptr;
    QOpenGLContext* context = nullptr;
    QOpenGLExtraFunctions* f = nullptr;
    GLuint draw_fbo = 0, read_fbo = 0, copy_fbo = 0, output_fbo = 0;
    GLuint colour_copy = 0, depth_copy = 0, output = 0, empty = 0;
    GLsync output_read = nullptr;  // the video output's read of output
    GLuint merge_program = 0;
    GLuint vao = 0, vbo = 0, quad_vao = 0, quad_vbo = 0;
    u32 output_w = 0, output_h = 0;

    // The names can be deleted only with the context current. Names still 0 after a build that
    // stopped early are ignored by GL. The context goes before the surface it was made current on.
    ~gl_state() {
        if (context && surface && context->makeCurrent(surface)) {
            if (output_read)
                f->glDeleteSync(output_read);
            for (GLuint* t : {&colour_copy, &depth_copy, &output, &empty})
                f->glDeleteTextures(1, t);
            for (GLuint* b : {&draw_fbo, &read_fbo, &copy_fbo, &output_fbo})
                f->glDeleteFramebuffers(1, b);
            f->glDeleteProgram(merge_program);
            f->glDeleteVertexArrays(1, &vao);
            f->glDeleteVertexArrays(1, &quad_vao);
            f->glDeleteBuffers(1, &vbo);
            f->glDeleteBuffers(1, &quad_vbo);
            context->doneCurrent();
        }
        delete context;
        delete surface;
    }

    GLuint texture(GLint format, GLenum data_format, GLenum type, u32 w, u32 h) {
        return make_gl_texture(f, format, data_format, type, GLsizei(w), GLsizei(h));
    }
    GLuint colour_texture(u32 w, u32 h) { return texture(GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, w, h); }
    // The rectangle (ends exclusive) of one texture into the same place of
    // another.
    void copy(GLuint from, GLuint to, const s32 r[4]) {
        // Leaves its own framebuffers bound and the scissor test off, so whoever draws afterwards
        // must set both again. The scissor would otherwise cut the blit, and integer textures can
        // be blitted with the nearest filter only.
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
        f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, from, 0);
        f->glReadBuffer(GL_COLOR_ATTACHMENT0);
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy_fbo);
        f->glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, to, 0);
        const GLenum buffer = GL_COLOR_ATTACHMENT0;
        f->glDrawBuffers(1, &buffer);
        f->glDisable(GL_SCISSOR_TEST);
        f->glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        f->glBlitFramebuffer(r[0], r[1], r[2], r[3], r[0], r[1], r[2], r[3], GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    GLuint depth_texture(u32 w, u32 h) { return texture(GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, w, h); }

    // Makes the context, the display program and the objects whose size is fixed; the drawing
    // programs and surfaces come on demand. The output texture is created by display, when the
    // picture's size is known.
    bool build(QOpenGLContext* share, std::string* error) {
        if (!create_gl_context(&surface, &context, error, share))
            return false;
        f = context->extraFunctions();
        merge_program = compile_gl_program(f, merge_vertex_source, merge_fragment_source, error);
        if (!merge_program)
            return false;
        colour_copy = colour_texture(max_size, max_size);
        depth_copy = depth_texture(max_size, max_size);
        // Bound to the samplers of circuits and texture levels that have no surface.
        empty = colour_texture(1, 1);
        for (GLuint* b : {&draw_fbo, &read_fbo, &copy_fbo, &output_fbo})
            f->glGenFramebuffers(1, b);

        f->glGenVertexArrays(1, &quad_vao);
        f->glGenBuffers(1, &quad_vbo);
        f->glBindVertexArray(quad_vao);
        f->glBindBuffer(GL_ARRAY_BUFFER, quad_vbo);
        const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
        f->glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        f->glEnableVertexAttribArray(0);
        f->glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);

        f->glGenVertexArrays(1, &vao);
        f->glGenBuffers(1, &vbo);
        f->glBindVertexArray(vao);
        f->glBindBuffer(GL_ARRAY_BUFFER, vbo);
        const GLsizei stride = sizeof(plane_vertex);
        auto at = [](size_t offset) { return reinterpret_cast<const void*>(offset); };
        // The indices must agree with the layout locations in the vertex program. Locations 8, 11
        // and 12 are missing here because they hold integers and are set up below.
        const struct {
            GLuint index;
            GLint size;
            size_t offset;
        } floats[] = {
            {0, 2, offsetof(plane_vertex, x)},       {1, 4, offsetof(plane_vertex, c_base)},
            {2, 4, offsetof(plane_vertex, c_dx)},    {3, 4, offsetof(plane_vertex, c_dy)},
            {4, 3, offsetof(plane_vertex, t_base)},  {5, 3, offsetof(plane_vertex, t_dx)},
            {6, 3, offsetof(plane_vertex, t_dy)},    {7, 3, offsetof(plane_vertex, fog)},
            {9, 2, offsetof(plane_vertex, z_grad)},  {10, 2, offsetof(plane_vertex, origin)},
        };
        for (const auto& a : floats) {
            f->glEnableVertexAttribArray(a.index);
            f->glVertexAttribPointer(a.index, a.size, GL_FLOAT, GL_FALSE, stride, at(a.offset));
        }
        f->glEnableVertexAttribArray(8);
        // The integer form hands the bits over unchanged. glVertexAttribPointer would convert them
        // to float and lose the low bits of a large depth.
        f->glVertexAttribIPointer(8, 1, GL_UNSIGNED_INT, stride, at(offsetof(plane_vertex, z_base)));
        for (GLuint i = 0; i < 2; ++i) {
            f->glEnableVertexAttribArray(11 + i);
            // The eight edge values are split into two groups of four, 16 bytes apart.
            f->glVertexAttribIPointer(11 + i, 4, GL_INT, stride, at(offsetof(plane_vertex, edges) + 16 * i));
        }

        f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Blending and the depth test are done in the fragment program on copies of the
        // destination, so the fixed stages stay off.
        f->glDisable(GL_BLEND);
        f->glDisable(GL_DEPTH_TEST);
        f->glDisable(GL_CULL_FACE);
        return f->glGetError() == GL_NO_ERROR;
    }
};

std::unique_ptr<gs_gl> gs_gl::create(gs_device* gs, video_frames* video, std::string* error) {
    auto state = std::make_unique<gl_state>();
    // The video output takes pictures straight from a context sharing its
    // objects.
    const bool direct = dynamic_cast<video_frames_gl*>(video) != nullptr;
    if (!gs || !state->build(direct ? video_share_context() : nullptr, error))
        return nullptr;
    std::unique_ptr<gs_gl> back(new gs_gl(gs, video, std::move(state)));
    // Decides whether display first tries to hand its texture to the video output or goes straight
    // to the read-back.
    back->direct = direct;
    // The simplest program must build, or nothing could be drawn.
    if (!back->program_for(1u << key_atst_shift | 1u << key_ztst_shift)) {
        if (error)
            *error = "the drawing program does not compile";
        return nullptr;
    }
    return back;
}

gs_gl::gs_gl(gs_device* g, video_frames* v, std::unique_ptr<gl_state> state)
    : gs(g), video(v), gl(std::move(state)), pending(std::make_unique<batch>()), blocks(num_blocks) {}

// Surface textures and programs are deleted here, while gl still exists; its own destructor then
// removes the rest and the context.
gs_gl::~gs_gl() {
    if (make_current()) {
        for (auto& s : surfaces)
            gl->f->glDeleteTextures(1, &s->texture);
        for (auto& [key, program] : programs)
            gl->f->glDeleteProgram(program);
    }
}

bool gs_gl::make_current() {
    // Asks for a switch only when another context is current. Callers skip their GL work when it
    // returns false.
    return QOpenGLContext::currentContext() == gl->context || gl->context->makeCurrent(gl->surface);
}

void gs_gl::check_errors(const char* where) {
    // GL can hold several error flags at once, so they are read until none is left.
    for (GLenum e; (e = gl->f->glGetError()) != GL_NO_ERROR;) {
        ++gl_errors;
        log_printf(log_gs, "gs_gl: GL error %04x in %s\n", e, where);
    }
}

// Serials order everything written to a block, by the core or by drawing. On wrapping round, 0 and
// 1 are skipped; 0 is the version of a grid entry that holds nothing.
u32 gs_gl::next_serial() {
    if (++serial < 2)
        serial = 2;
    return serial;
}

void gs_gl::finish() {
    flush();
    if (make_current())
        gl->f->glFinish();
}

// ---- programs ----

u32 gs_gl::program_for(u32 key) {
    // Programs are kept for the life of the renderer, so a key is compiled on its first use only.
    auto found = programs.find(key);
    if (found != programs.end())
        return found->second;
    const struct {
        const char* name;
        u32 shift, mask;
    } fields[] = {
        {"TCC", 0, 1},      {"TME", 1, 1},       {"FGE", 2, 1},       {"COLCLAMP", 3, 1}, {"DTHE", 4, 1},
        {"ABE", 5, 1},      {"TFX", 6, 3},       {"BILINEAR", 8, 1},  {"LOD", 9, 1},   {"DATE", 10, 1},
        {"DATM", 11, 1},    {"MIPMAP", 12, 1},     {"ATST", 13, 7},     {"AMODE_A", 16, 3}, {"AMODE_B", 18, 3},
        {"AMODE_C", 20, 3}, {"AMODE_D", 22, 3},  {"FST", 24, 1},      {"FBA", 25, 1},     {"ZTST", 26, 3},
        {"AFAIL", 28, 3},   {"FRAME16", 30, 1},  {"DEPTH", 31, 1},
    };
    // Each field becomes a define, so the branches are settled by the preprocessor: bits 13 to 15
    // holding 5 give ATST 5.
    std::string prefix = "#version 330 core\n";
    for (const auto& f : fields)
        prefix += "#define " + std::string(f.name) + " " + std::to_string(key >> f.shift & f.mask) + "\n";
    // The frame mask reads the destination too; the copy is made whenever
    // it is set, so the program always may.
    prefix += "#define READ_DST 1\n";
    ++programs_created;
    log_printf(log_gs, "gs_gl: program %08x [%d]\n", key, programs_created);
    GLuint program = 0;
    if (make_current()) {
        std::string error;
        const std::string vs = "#version 330 core\n" + std::string(draw_vertex_source);
        const std::string fs = prefix + draw_fragment_source;
        program = compile_gl_program(gl->f, vs.c_str(), fs.c_str(), &error);
        if (!program) {
            log_printf(log_gs, "gs_gl: failed to compile program %08x: %s\n", key, error.c_str());
            std::fprintf(stderr, "gs_gl: failed to compile program %08x:\n%s\n", key, error.c_str());
        } else {
            QOpenGLExtraFunctions* f = gl->f;
            f->glUseProgram(program);
            // The levels take units 3 to 9, the two destination copies 1 and 2. The setting
            // belongs to the program, so flush_batch just binds textures to these units.
            const GLint units[7] = {3, 4, 5, 6, 7, 8, 9};
            f->glUniform1iv(f->glGetUniformLocation(program, "tex"), 7, units);
            f->glUniform1i(f->glGetUniformLocation(program, "dst_colour"), 1);
            f->glUniform1i(f->glGetUniformLocation(program, "dst_depth"), 2);
        }
        check_errors("program");
    }
    // A failed build is stored as 0 as well. The key is then not compiled again for the next
    // primitive, and draw drops what would need it.
    programs[key] = program;
    return program;
}

// Reduces the live registers to the features that change the program's code. Values such as the
// fog colour or the alpha reference stay uniforms, so changing them costs no new program.
u32 gs_gl::current_key() const {
    const draw_regs d(*gs);
    u32 key = bits(d.tex0, 35, 2) << key_tfx_shift;
    if (d.tme()) {
        key |= key_tme | (d.fst() ? u32(key_fst) : 0u) | (bits(d.tex0, 34, 1) ? u32(key_tcc) : 0u);
        const u32 mmin = bits(d.tex1, 6, 3);
        // Set when either the magnifying or the minifying filter is bilinear; which of them
        // applies is decided per pixel.
        if (bits(d.tex1, 5, 1) || mmin == 1 || mmin == 4 || mmin == 5)
            key |= key_bilinear;
        if (d.lod_matters())
            key |= key_lod;
        if (d.mipmapped())
            key |= key_mipmap;
    } else {
        // Without a texture the function field means nothing, and keeping it would build up to
        // four equal programs.
        key &= ~(3u << key_tfx_shift);
    }
    if (d.fge())
        key |= key_fge;
    if (d.colclamp & 1)
        key |= key_colclamp;
    // Dithering is taken up for 16-bit frames only; the bit is ignored for the others.
    if ((d.dthe & 1) && d.frame16())
        key |= key_dthe;
    if (d.abe()) {
        // The low byte holds four two-bit selectors, A, B, C and D from the bottom. 0x44 means A
        // 0, B 1, C 0, D 1: source minus destination, times source alpha, plus destination.
        key |= key_abe | bits(d.alpha, 0, 8) << key_amode_shift;
    }
    if (d.test >> 14 & 1)
        key |= key_date | (d.test >> 15 & 1 ? u32(key_datm) : 0u);
    key |= d.atst() << key_atst_shift | d.afail() << key_afail_shift;
    if (d.fba & 1)
        key |= key_fba;
    key |= d.ztst() << key_ztst_shift;
    if (d.frame16())
        key |= key_frame16;
    if (d.needs_depth())
        key |= key_depth;
    return key;
}

// ---- surfaces ----

gs_gl::surface* gs_gl::find_target(u32 type, u32 psm, u32 base, u32 bw, u32 height) {
    // Heights are whole block rows, at least one and at most 2048 pixels. Height is not part of
    // the search below: a target of the same format, base and width is grown and not duplicated.
    height = std::clamp(align_up(height, block_h(psm)), block_h(psm), max_size);
    for (auto& s : surfaces) {
        if (s->type == type && s->psm == psm && s->base == base && s->bw == bw) {
            if (s->height < height)
                grow(*s, height);
            s->last_use = serial;
            return s.get();
        }
    }
    // Too many targets: the one unused longest hands its blocks back and goes.
    make_room(false, target_limit);
    auto s = std::make_unique<surface>();
    s->type = type, s->psm = psm, s->base = base, s->bw = bw;
    // Set to the current serial at once, so that finding the next surface of the same primitive
    // cannot evict this one.
    s->last_use = serial;
    s->width = std::min(bw * 64, max_size);
    s->cols = s->width / block_w(psm);
    // Zero rows to begin with: grow then creates the texture and the whole grid by the same path
    // as a later enlargement.
    s->height = 0;
    surfaces.push_back(std::move(s));
    grow(*surfaces.back(), height);
    check_errors("new target");
    return surfaces.back().get();
}

// A target reaching lower: its texture is made taller in steps of 256
// rows (the drawn rows copied over) and its grid gains the new blocks.
void gs_gl::grow(surface& s, u32 height) {
    if (height > s.allocated && make_current()) {
        // Waiting primitives may be bound for the old texture, so they are drawn before its rows
        // are copied and it is deleted.
        flush();
        QOpenGLExtraFunctions* f = gl->f;
        // 300 rows allocate 512, so a target creeping downwards is reallocated at most eight
        // times.
        const u32 rows_now = std::min(max_size, align_up(height, 256));
        const GLuint bigger = s.type == surface_depth ? gl->depth_texture(s.width, rows_now)
                                                      : gl->colour_texture(s.width, rows_now);
        if (s.texture) {
            const s32 rect[4] = {0, 0, s32(s.width), s32(s.allocated)};
            gl->copy(s.texture, bigger, rect);
            f->glDeleteTextures(1, &s.texture);
        }
        s.texture = bigger;
        s.allocated = rows_now;
        check_errors("grow");
    }
    const u32 bw_px = block_w(s.psm), bh_px = block_h(s.psm);
    const u32 rows = height / bh_px;
    for (u32 row = s.rows; row < rows; ++row)
        for (u32 col = 0; col < s.cols; ++col) {
            // The pixel address shifted right by 8 is the number of its 256-byte block. New
            // entries get version 0, so that contents already in local memory are loaded before
            // the first use.
            s.address.push_back(static_cast<u16>(gs_device::pixel_address(s.psm, s.base, s.bw, col * bw_px, row * bh_px) >> 8));
            s.version.push_back(0);
        }
    s.rows = rows;
    s.height = height;
    // The read-back copy was sized for the old height.
    s.staging_valid = false;
}

gs_gl::surface* gs_gl::find_texture(u32 psm, u32 base, u32 bw, u32 tw, u32 th, u32 cpsm, u32 csa) {
    const bool indexed = gs_access_of(psm) != gs_access::word && gs_access_of(psm) != gs_access::half;
    // Formats without a palette ignore the CLUT fields, so these are zeroed and different
    // leftovers still find the same texture.
    if (!indexed)
        cpsm = csa = 0;
    for (auto& s : surfaces)
        if (s->type == surface_texture && s->psm == psm && s->base == base && s->bw == bw && s->tw == tw &&
            s->th == th && s->cpsm == cpsm && s->csa == csa)
            return s.get();
    // Too many textures: the one unused longest goes.
    make_room(true, texture_limit);
    auto s = std::make_unique<surface>();
    s->type = surface_texture, s->psm = psm, s->base = base, s->bw = bw;
    s->tw = tw, s->th = th, s->cpsm = cpsm, s->csa = csa;
    s->width = 1u << tw, s->height = 1u << th;
    const u32 bw_px = block_w(psm), bh_px = block_h(psm);
    // A texture smaller than one block still needs a grid entry: 4 texels across with 8-pixel
    // blocks would otherwise give no column at all.
    s->cols = std::max(1u, s->width / bw_px), s->rows = std::max(1u, s->height / bh_px);
    s->texture = gl->colour_texture(s->width, s->height);
    for (u32 row = 0; row < s->rows; ++row)
        for (u32 col = 0; col < s->cols; ++col) {
            s->address.push_back(static_cast<u16>(gs_device::pixel_address(psm, base, bw, col * bw_px, row * bh_px) >> 8));
            s->version.push_back(0);
        }
    surfaces.push_back(std::move(s));
    check_errors("new texture");
    return surfaces.back().get();
}

// When there are limit surfaces of the kind (textures or targets), the
// one unused longest goes (never one the current primitive uses).
void gs_gl::make_room(bool textures, size_t limit) {
    size_t count = 0;
    surface* oldest = nullptr;
    for (auto& s : surfaces)
        if ((s->type == surface_texture) == textures) {
            ++count;
            // Surfaces stamped with the current serial belong to the primitive being set up and
            // are passed over. If no other is left, nothing is removed and the limit is exceeded.
            if (s->last_use != serial && (!oldest || s->last_use < oldest->last_use))
                oldest = s.get();
        }
    if (count >= limit && oldest)
        destroy(oldest);
}

void gs_gl::destroy(surface* s) {
    // Must come first, because the batch may hold a pointer to this surface as a target or as a
    // texture level.
    flush();
    // Textures never own blocks; a target hands its newest blocks back.
    if (s->type != surface_texture)
        for (u32 block = 0; block < num_blocks; ++block)
            if (blocks[block].owner == s) {
                // Only contents drawn since the last write to local memory are read back; older
                // ones are already there.
                if (owner_serial(block) > blocks[block].serial)
                    download(*s, block);
                // A stale owner pointer would be followed by owner_serial after the surface is
                // gone.
                blocks[block].owner = nullptr;
            }
    if (make_current())
        gl->f->glDeleteTextures(1, &s->texture);
    surfaces.erase(std::find_if(surfaces.begin(), surfaces.end(), [&](auto& p) { return p.get() == s; }));
}

// Where a block lies in a target (the grid is in buffer order, so the
// block's page and place in its page give it).
bool gs_gl::block_in(const surface& s, u32 block, u32* x, u32* y) const {
    const gs_layout_tables& t = gs_device::layout();
    const layout_record& l = t.records[s.psm & 63];
    // Taken modulo the size of local memory, so a buffer that starts near the end and wraps to the
    // beginning is handled.
    const u32 offset = (block - s.base) & (num_blocks - 1);
    // Pages are numbered along rows. With ten pages to a row, offset 352 is page 11, the second
    // page of the second row; the low five bits place the block inside it.
    const u32 pages_per_row = std::max(1u, s.bw >> l.bw_shift);
    const u8* place = t.block_position[s.psm & 63][offset & 31];
    const u32 px = (offset / 32) % pages_per_row * (1u << l.page_w_shift) + place[0] * block_w(s.psm);
    const u32 py = (offset / 32) / pages_per_row * (1u << l.page_h_shift) + place[1] * block_h(s.psm);
    // A surface larger than local memory holds some blocks more than
    // once: the copy with the newest contents answers.
    const bool aliased = s.address.size() > num_blocks;
    // The computed place is checked against the address grid before it is trusted. When it lies
    // outside the surface or names another block, the grid is searched.
    if (!aliased && px < s.width && py < s.height &&
        s.address[(py / block_h(s.psm)) * s.cols + px / block_w(s.psm)] == block) {
        *x = px, *y = py;
        return true;
    }
    size_t best = s.address.size();
    for (size_t i = 0; i < s.address.size(); ++i)
        if (s.address[i] == block && (best == s.address.size() || s.version[i] > s.version[best]))
            best = i;
    // The block is not in this surface, for example because it lies below the rows grown so far; x
    // and y are left untouched.
    if (best == s.address.size())
        return false;
    *x = u32(best % s.cols) * block_w(s.psm), *y = u32(best / s.cols) * block_h(s.psm);
    return true;
}

// The version of the block in the surface that owns it, 0 without one. A result above
// blocks[block].serial means drawn contents that local memory lacks.
u32 gs_gl::owner_serial(u32 block) const {
    const surface* o = blocks[block].owner;
    u32 x = 0, y = 0;
    if (!o || !block_in(*o, block, &x, &y))
        return 0;
    return o->version[(y / block_h(o->psm)) * o->cols + x / block_w(o->psm)];
}

// The owner's copy of a block into local memory, through one read-back of
// the whole target per drawing.
void gs_gl::download(surface& s, u32 block) {
    u32 x0 = 0, y0 = 0;
    if (!block_in(s, block, &x0, &y0) || !make_current())
        return;
    QOpenGLExtraFunctions* f = gl->f;
    flush();
    // One read fetches the whole target, and further blocks are served from it until something is
    // drawn there again.
    if (!s.staging_valid) {
        s.staging.resize(size_t(s.width) * s.height);
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, gl->read_fbo);
        f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.texture, 0);
        f->glReadBuffer(GL_COLOR_ATTACHMENT0);
        if (s.type == surface_depth)
            f->glReadPixels(0, 0, GLsizei(s.width), GLsizei(s.height), GL_RED_INTEGER, GL_UNSIGNED_INT, s.staging.data());
        else
            f->glReadPixels(0, 0, GLsizei(s.width), GLsizei(s.height), GL_RGBA_INTEGER, GL_UNSIGNED_BYTE,
                            s.staging.data());
        check_errors("read back");
        s.staging_valid = true;
    }
    ++download_count;
    const u32 w = block_w(s.psm), h = block_h(s.psm);
    for (u32 y = y0; y < y0 + h; ++y)
        for (u32 x = x0; x < x0 + w; ++x) {
            const u32 value = s.staging[size_t(y) * s.width + x];
            const u32 a = gs_device::pixel_address(s.psm, s.base, s.bw, x, y);
            if (s.type == surface_depth) {
                gs->write_raw(s.psm, a, y, value);
            } else if (s.psm == psmct24 || s.psm == psmz24) {
                // A 24-bit pixel leaves the top byte of its word alone, since data of another
                // format may be stored in it.
                gs->set_memory_word(a, (gs->memory_word(a) & 0xff000000u) | (value & 0xffffff));
            } else if (gs_access_of(s.psm) == gs_access::half) {
                // Colour targets hold eight bits per channel whatever their format, so a 16-bit
                // one is narrowed on the way back.
                gs->write_raw(s.psm, a, y, gs_narrow_colour16(value));
            } else {
                gs->write_raw(s.psm, a, y, value);
            }
        }
    // Raises local memory to the owner's version: both now hold the same contents, and asking for
    // the block again reads nothing. The owner keeps the block.
    blocks[block].serial = std::max(blocks[block].serial, owner_serial(block));
}

// Grid entries of s loaded from local memory (runs of a block row in one
// upload each).
void gs_gl::load_blocks(surface& s, const std::vector<u32>& indices) {
    if (indices.empty() || !make_current())
        return;
    // Blocks a waiting primitive draws are never stale, so a target or
    // depth buffer of the batch may take others; a texture it reads may
    // not change under it.
    if (pending->uses(&s) && &s != pending->target && &s != pending->depth)
        flush();
    QOpenGLExtraFunctions* f = gl->f;
    const u32 w = block_w(s.psm), h = block_h(s.psm);
    const bool depth = s.type == surface_depth;
    const gs_access access = gs_access_of(s.psm);
    f->glBindTexture(GL_TEXTURE_2D, s.texture);
    for (size_t i = 0; i < indices.size();) {
        size_t j = i + 1;
        // Joins neighbouring entries, but not across the end of a row: with 10 columns, entries 8,
        // 9 and 10 are uploaded as 8 to 9 and then 10.
        while (j < indices.size() && indices[j] == indices[j - 1] + 1 && indices[j] % s.cols != 0)
            ++j;
        const u32 col = indices[i] % s.cols, row = indices[i] / s.cols, run = u32(j - i);
        // The upload is cut to the surface, which matters for textures smaller than a block.
        const u32 x0 = col * w, y0 = row * h, rw = std::min(run * w, s.width - x0), rh = std::min(h, s.height - y0);
        scratch.resize(size_t(rw) * rh);
        for (u32 y = 0; y < rh; ++y)
            for (u32 x = 0; x < rw; ++x) {
                const u32 px = x0 + x, py = y0 + y;
                const u32 raw = gs->read_raw(s.psm, gs_device::pixel_address(s.psm, s.base, s.bw, px, py), py);
                u32 value = raw;
                if (s.type == surface_texture) {
                    // Textures are stored as finished colours, with the palette and the alpha
                    // rules already applied; this is why changes to either force a reload.
                    value = gs->fetch_texel(s.psm, s.base, s.bw, px, py);
                } else if (!depth && access == gs_access::half) {
                    value = gs_widen_colour16(raw);
                }
                scratch[size_t(y) * rw + x] = value;
            }
        f->glTexSubImage2D(GL_TEXTURE_2D, 0, GLint(x0), GLint(y0), GLsizei(rw), GLsizei(rh),
                           depth ? GL_RED_INTEGER : GL_RGBA_INTEGER, depth ? GL_UNSIGNED_INT : GL_UNSIGNED_BYTE,
                           scratch.data());
        // The copy now equals local memory, so it takes the block's serial and not the current
        // one.
        for (size_t k = i; k < j; ++k)
            s.version[indices[k]] = blocks[s.address[indices[k]]].serial;
        upload_count += run;
        i = j;
    }
    check_errors("load blocks");
}

// Each block of the rectangle first gets the newest contents: a newer
// drawn copy elsewhere goes through local memory, a newer local memory is
// loaded. With mark the surface then owns the blocks at the current
// version.
void gs_gl::sync_rect(surface& s, u32 x0, u32 y0, u32 x1, u32 y1, bool mark) {
    const u32 w = block_w(s.psm), h = block_h(s.psm);
    // The rectangle is widened to whole blocks, its right and lower ends being exclusive: with
    // 8-pixel blocks, x 5 to 17 covers columns 0 to 2.
    const u32 c0 = x0 / w, c1 = std::min(s.cols, (x1 + w - 1) / w);
    const u32 r0 = y0 / h, r1 = std::min(s.rows, (y1 + h - 1) / h);
    std::vector<u32> load;
    for (u32 r = r0; r < r1; ++r)
        for (u32 c = c0; c < c1; ++c) {
            const u32 i = r * s.cols + c, block = s.address[i];
            block_state& k = blocks[block];
            if (k.owner && k.owner != &s) {
                // A newer copy in another surface is written to local memory first. That raises
                // k.serial, so the comparison below then puts the block on the load list.
                const u32 os = owner_serial(block);
                if (os > k.serial && os > s.version[i])
                    download(*k.owner, block);
            }
            if (k.owner == &s && s.version[i] >= k.serial) {
                // This surface holds the newest copy.
            } else if (k.serial > s.version[i]) {
                load.push_back(i);
            }
        }
    // Uploads wait until the loop is done, so the fetches from other surfaces are complete and
    // neighbouring blocks go up in one run.
    load_blocks(s, load);
    // Readers, such as the display or a depth test without writes, stop here. They must not take
    // ownership, as the surface gains nothing newer than memory.
    if (!mark)
        return;
    // The caller is about to draw here. The serial becomes the blocks' version before the drawing
    // happens, so anyone reading them later fetches them from this surface, and download flushes
    // first.
    s.staging_valid = false;
    for (u32 r = r0; r < r1; ++r)
        for (u32 c = c0; c < c1; ++c) {
            const u32 i = r * s.cols + c;
            blocks[s.address[i]].owner = &s;
            s.version[i] = serial;
        }
}

// A texture's blocks: every one whose newest contents it lacks is loaded;
// an indexed texture is loaded again whole when its CLUT entries changed.
void gs_gl::sync_texture(surface& s) {
    const gs_access access = gs_access_of(s.psm);
    if (access != gs_access::word && access != gs_access::half) {
        // Formats with eight-bit indices use 256 CLUT entries, the others 16; a change in entries
        // beyond those costs no reload.
        const u32 count = access == gs_access::byte || access == gs_access::high8 ? 256 : 16;
        std::vector<u32> now(count);
        for (u32 i = 0; i < count; ++i)
            now[i] = gs->clut_lookup(i);
        if (now != s.clut) {
            s.clut = std::move(now);
            // Version 0 marks an entry as empty, which the last loop treats as stale whatever the
            // block's serial is.
            std::fill(s.version.begin(), s.version.end(), 0);
        }
    }
    // 24- and 16-bit texels and 16-bit CLUT entries take their alpha from TEXA.
    const bool indexed = access != gs_access::word && access != gs_access::half;
    if (s.psm == psmct24 || s.psm == psmz24 || access == gs_access::half ||
        (indexed && (s.cpsm == psmct16 || s.cpsm == psmct16s))) {
        // Keeps bits 0 to 7, 15 and 32 to 39, so a change elsewhere in the register does not
        // reload the texture.
        const u64 texa = gs->r.regs[gs_device::reg_texa] & (0x80ffull | 0xffull << 32);
        if (texa != s.texa) {
            s.texa = texa;
            std::fill(s.version.begin(), s.version.end(), 0);
        }
    }
    std::vector<u32> load;
    for (u32 i = 0; i < s.address.size(); ++i) {
        const u32 block = s.address[i];
        block_state& k = blocks[block];
        // This is how a drawn picture becomes a texture: the target's block goes to local memory,
        // and from there it is decoded in the texture's own format.
        if (k.owner && owner_serial(block) > k.serial)
            download(*k.owner, block);
        if (k.serial > s.version[i] || s.version[i] == 0)
            load.push_back(i);
    }
    load_blocks(s, load);
}

// Afterwards local memory holds everything drawn so far. The surfaces keep their blocks and stay
// usable.
void gs_gl::sync_all() {
    flush();
    for (u32 block = 0; block < num_blocks; ++block)
        sync_block(block);
}

// ---- notifications from the core ----

void gs_gl::state_loaded() {
    // The batch is dropped and not drawn: it belongs to the state before the load, and the
    // surfaces it points to are deleted next. Nothing is read back either, since local memory
    // already holds the loaded contents.
    pending->clear();
    if (make_current())
        for (auto& s : surfaces)
            gl->f->glDeleteTextures(1, &s->texture);
    surfaces.clear();
    std::fill(blocks.begin(), blocks.end(), block_state{});
    // The woven picture of field mode starts black again.
    if (gl->output && make_current()) {
        const GLuint black[4] = {0, 0, 0, 0};
        gl->f->glBindFramebuffer(GL_FRAMEBUFFER, gl->output_fbo);
        gl->f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->output, 0);
        gl->f->glDisable(GL_SCISSOR_TEST);
        gl->f->glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl->f->glClearBufferuiv(GL_COLOR, 0, black);
    }
}

void gs_gl::sync_block(u32 block) {
    // Brings the block in local memory up to date before it is read or written in part. The number
    // is wrapped, so callers may run past the end.
    block &= num_blocks - 1;
    block_state& k = blocks[block];
    if (k.owner && owner_serial(block) > k.serial)
        download(*k.owner, block);
}

void gs_gl::block_written(u32 block) {
    // Waiting primitives came before this write and are drawn first. The new serial outranks every
    // copy held in surfaces; contents drawn earlier are not fetched here, so a partial write needs
    // sync_block beforehand.
    flush();
    blocks[block & (num_blocks - 1)].serial = next_serial();
}

// The core writes every piece itself: blocks it touches first get any
// newer drawn contents back (the piece may cover them in part), then take
// a new version.
void gs_gl::upload(u32, u32, u32, const transfer_cursor& cursor, u32 pixels, const upload_record*, bool) {
    flush();
    // Works on a copy, so the caller's cursor stays where it was for the actual transfer.
    transfer_cursor c = cursor;
    const u32 version = next_serial();
    u32 last = ~0u;
    for (u32 i = 0; i < pixels; ++i) {
        const u32 block = c.next() >> 8;
        // Neighbouring pixels mostly share a block, so repeats are skipped cheaply. Coming back to
        // a block later is harmless, as it already has this version.
        if (block == last)
            continue;
        last = block;
        sync_block(block);
        blocks[block].serial = version;
    }
}

// ---- drawing ----

namespace {

// A plane through three points (pixels) of one attribute: the gradients
// along x and y.
void plane(double ax, double ay, double bx, double by, double cx, double cy, double va, double vb, double vc,
           float* dx, float* dy) {
    // Twice the signed area of the triangle; zero would divide by zero, so a degenerate one gets
    // flat gradients. Example: values 0, 8 and 6 at (0,0), (4,0) and (0,2) give det 8, dx 2 and dy
    // 3.
    const double det = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
    if (det == 0) {
        *dx = *dy = 0;
        return;
    }
    *dx = float(((vb - va) * (cy - ay) - (vc - va) * (by - ay)) / det);
    *dy = float(((vc - va) * (bx - ax) - (vb - va) * (cx - ax)) / det);
}

// Channel 0 is the low byte, in the order red, green, blue, alpha.
float channel(u32 rgba, int i) { return float(rgba >> (8 * i) & 0xff); }
// su and tv carry either a float's bits or, when fst is set, a fixed-point number with four
// fraction bits. This reading is right only for the first case.
float s_of(const gs_vertex& v) { return std::bit_cast<float>(v.su); }
float t_of(const gs_vertex& v) { return std::bit_cast<float>(v.tv); }

// GS coordinates (12.4) to the GL window: a GL pixel's centre samples the
// GS pixel's own position, moved a step of the rasteriser's grid up and
// left so that edges through it count as the GS counts them (top and
// left edges in, bottom and right out).
float gl_x(s32 x) { return float(x) / 16.0f + 0.5f - 1.0f / 256.0f; }

// The first whole pixel at or after a 12.4 position: 16 gives 1 and 17 gives 2.
s32 ceil_pixel(s32 v) { return (v + 15) >> 4; }

}  // namespace

void gs_gl::draw_triangle(const gs_vertex& a, const gs_vertex& b, const gs_vertex& c) {
    const draw_regs d(*gs);
    const gs_vertex* v[3] = {&a, &b, &c};
    const double px[3] = {a.x / 16.0, b.x / 16.0, c.x / 16.0}, py[3] = {a.y / 16.0, b.y / 16.0, c.y / 16.0};
    // Vertices on one line enclose no pixel, and the gradients could not be solved for them.
    if ((px[1] - px[0]) * (py[2] - py[0]) - (px[2] - px[0]) * (py[1] - py[0]) == 0)
        return;
    plane_vertex p = {};
    p.origin[0] = float(px[0]), p.origin[1] = float(py[0]);
    for (int ch = 0; ch < 4; ++ch) {
        // Smooth shading starts at the first vertex, where the origin lies. Flat shading takes the
        // last vertex's colour and leaves the gradients at zero.
        if (d.iip()) {
            p.c_base[ch] = channel(a.rgba, ch);
            plane(px[0], py[0], px[1], py[1], px[2], py[2], channel(a.rgba, ch), channel(b.rgba, ch),
                  channel(c.rgba, ch), &p.c_dx[ch], &p.c_dy[ch]);
        } else {
            p.c_base[ch] = channel(c.rgba, ch);
        }
    }
    if (d.tme()) {
        // First index the coordinate (s, t, q), second the vertex. With fst set, q is 1, so the
        // program needs no division.
        double t[3][3];
        for (int i = 0; i < 3; ++i) {
            if (d.fst()) {
                t[0][i] = v[i]->su / 16.0, t[1][i] = v[i]->tv / 16.0, t[2][i] = 1;
            } else {
                t[0][i] = s_of(*v[i]), t[1][i] = t_of(*v[i]), t[2][i] = v[i]->q;
            }
        }
        for (int k = 0; k < 3; ++k) {
            p.t_base[k] = float(t[k][0]);
            plane(px[0], py[0], px[1], py[1], px[2], py[2], t[k][0], t[k][1], t[k][2], &p.t_dx[k], &p.t_dy[k]);
        }
    }
    if (d.fge()) {
        p.fog[0] = float(a.fog);
        plane(px[0], py[0], px[1], py[1], px[2], py[2], a.fog, b.fog, c.fog, &p.fog[1], &p.fog[2]);
    }
    p.z_base = a.z;
    // The planes are built on differences from a.z, which keeps the large common part of the
    // depths out of the float gradients.
    plane(px[0], py[0], px[1], py[1], px[2], py[2], 0, double(b.z) - a.z, double(c.z) - a.z, &p.z_grad[0],
          &p.z_grad[1]);
    const s32 edges[8] = {a.x, a.y, b.x, b.y, c.x, c.y, 1, 0};
    std::copy(std::begin(edges), std::end(edges), p.edges);
    // The pixels of the bounding box, each tested by the program.
    const s32 box[4] = {std::clamp(std::min({a.x, b.x, c.x}) >> 4, 0, s32(max_size)),
                        std::clamp(std::min({a.y, b.y, c.y}) >> 4, 0, s32(max_size)),
                        std::clamp((std::max({a.x, b.x, c.x}) >> 4) + 1, 0, s32(max_size)),
                        std::clamp((std::max({a.y, b.y, c.y}) >> 4) + 1, 0, s32(max_size))};
    if (box[0] >= box[2] || box[1] >= box[3])
        return;
    plane_vertex quad[4];
    for (int i = 0; i < 4; ++i) {
        quad[i] = p;
        // Bit 0 of the index picks left or right and bit 1 top or bottom, the order a strip needs.
        quad[i].x = float(box[i & 1 ? 2 : 0]), quad[i].y = float(box[i & 2 ? 3 : 1]);
    }
    draw(GL_TRIANGLE_STRIP, quad, 4, box);
}

// A sprite's texture coordinates step from the left and top pixels the
// edge walk starts on; colour, z, fog and q are the second vertex's.
void gs_gl::draw_sprite(const gs_vertex& a, const gs_vertex& b) {
    const draw_regs d(*gs);
    // The sides are sorted separately for x and y, so the corners may come in either order.
    // Texture coordinates stay with their own side, which is how a mirrored sprite comes out
    // flipped.
    const gs_vertex& left = a.x <= b.x ? a : b;
    const gs_vertex& right = a.x <= b.x ? b : a;
    const gs_vertex& top = a.y <= b.y ? a : b;
    const gs_vertex& bottom = a.y <= b.y ? b : a;
    // A pixel on the left or top edge belongs to the sprite, one on the right or bottom edge does
    // not: x from 1.5 to 4.0 draws pixels 2 and 3.
    const s32 x0 = ceil_pixel(left.x), x1 = ceil_pixel(right.x), y0 = ceil_pixel(top.y), y1 = ceil_pixel(bottom.y);
    if (x0 >= x1 || y0 >= y1)
        return;
    plane_vertex p = {};
    p.origin[0] = float(left.x) / 16.0f, p.origin[1] = float(top.y) / 16.0f;
    for (int ch = 0; ch < 4; ++ch)
        p.c_base[ch] = channel(b.rgba, ch);
    if (d.tme()) {
        auto s = [&](const gs_vertex& v) { return d.fst() ? float(v.su) / 16.0f : s_of(v); };
        auto t = [&](const gs_vertex& v) { return d.fst() ? float(v.tv) / 16.0f : t_of(v); };
        // The divisors cannot be zero: equal edges give equal rounded pixels, and those returned
        // above.
        p.t_base[0] = s(left), p.t_dx[0] = (s(right) - s(left)) / (float(right.x - left.x) / 16.0f);
        p.t_base[1] = t(top), p.t_dy[1] = (t(bottom) - t(top)) / (float(bottom.y - top.y) / 16.0f);
        p.t_base[2] = d.fst() ? 1.0f : b.q;
    }
    p.fog[0] = float(b.fog);
    p.z_base = b.z;
    plane_vertex out[4];
    // A left edge at 32, pixel 2.0, becomes about 2.496, just before that pixel's centre at 2.5,
    // so GL includes it. The triangle flag stays 0, so coverage here is left to GL.
    const float gx[2] = {gl_x(left.x), gl_x(right.x)}, gy[2] = {gl_x(top.y), gl_x(bottom.y)};
    for (int i = 0; i < 4; ++i) {
        out[i] = p;
        out[i].x = gx[i & 1], out[i].y = gy[i >> 1];
    }
    const s32 box[4] = {x0, y0, x1, y1};
    draw(GL_TRIANGLE_STRIP, out, 4, box);
}

// One pixel per step along the longer axis, the last left out, each with
// the values a fraction of the way along.
void gs_gl::draw_line(const gs_vertex& a, const gs_vertex& b) {
    const draw_regs d(*gs);
    const s64 ax = a.x >> 4, ay = a.y >> 4, bx = b.x >> 4, by = b.y >> 4;
    // The longer axis gives the number of steps. Both ends in the same pixel make zero steps, and
    // nothing is drawn.
    const s64 n = std::max(std::abs(bx - ax), std::abs(by - ay));
    if (n == 0)
        return;
    // C++ division rounds towards zero; this rounds down, so lines running left or up round as
    // those running right or down do.
    auto floor_div = [](s64 p, s64 q) { return p / q - ((p % q != 0) && ((p < 0) != (q < 0))); };
    const u32 ca = d.iip() ? a.rgba : b.rgba;
    std::vector<plane_vertex> out;
    s32 box[4] = {s32(std::min(ax, bx)), s32(std::min(ay, by)), s32(std::max(ax, bx)) + 1, s32(std::max(ay, by)) + 1};
    for (s64 i = 0; i < n; ++i) {
        // Adding n before dividing by 2n rounds to the nearest pixel, halves upwards: with n 4 and
        // a rise of 2, step 1 lies at 0.5 and goes to row 1.
        const s64 x = ax + floor_div((bx - ax) * i * 2 + n, 2 * n);
        const s64 y = ay + floor_div((by - ay) * i * 2 + n, 2 * n);
        auto along = [&](s64 va, s64 vb) { return va + (vb - va) * i / n; };
        plane_vertex p = {};
        p.origin[0] = float(x), p.origin[1] = float(y);
        for (int ch = 0; ch < 4; ++ch)
            p.c_base[ch] = float(along(s64(ca >> (8 * ch) & 0xff) << 16, s64(b.rgba >> (8 * ch) & 0xff) << 16) >> 16);
        p.fog[0] = float(along(s64(a.fog & 0xff) << 16, s64(b.fog & 0xff) << 16) >> 16);
        // Interpolated in 64 bits with 16 fraction bits, as a full 32-bit depth would not fit
        // otherwise.
        p.z_base = u32(std::clamp<s64>(along(s64(a.z) << 16, s64(b.z) << 16) >> 16, 0, 0xffffffff));
        if (d.tme()) {
            const float f = float(i) / float(n);
            const float sa = d.fst() ? float(a.su) / 16.0f : s_of(a), sb = d.fst() ? float(b.su) / 16.0f : s_of(b);
            const float ta = d.fst() ? float(a.tv) / 16.0f : t_of(a), tb = d.fst() ? float(b.tv) / 16.0f : t_of(b);
            const float qa = d.fst() ? 1.0f : a.q, qb = d.fst() ? 1.0f : b.q;
            p.t_base[0] = sa + (sb - sa) * f, p.t_base[1] = ta + (tb - ta) * f, p.t_base[2] = qa + (qb - qa) * f;
        }
        // The origin is the pixel itself, so the distance in the planes is zero and the program
        // gets the base values unchanged.
        push_pixel(out, s32(x), s32(y), p);
    }
    draw(GL_TRIANGLES, out.data(), int(out.size()), box);
}

// A point draws the pixel it lies in, with its own values.
void gs_gl::draw_point(const gs_vertex& a) {
    const draw_regs d(*gs);
    const s32 x = a.x >> 4, y = a.y >> 4;
    plane_vertex p = {};
    // With the origin on the pixel and zero gradients, the program returns exactly the vertex's
    // values.
    p.origin[0] = float(x), p.origin[1] = float(y);
    for (int ch = 0; ch < 4; ++ch)
        p.c_base[ch] = channel(a.rgba, ch);
    p.fog[0] = float(a.fog & 0xff);
    p.z_base = a.z;
    if (d.tme()) {
        p.t_base[0] = d.fst() ? float(a.su) / 16.0f : s_of(a);
        p.t_base[1] = d.fst() ? float(a.tv) / 16.0f : t_of(a);
        p.t_base[2] = d.fst() ? 1.0f : a.q;
    }
    std::vector<plane_vertex> out;
    push_pixel(out, x, y, p);
    const s32 box[4] = {x, y, x + 1, y + 1};
    draw(GL_TRIANGLES, out.data(), int(out.size()), box);
}

void gs_gl::push_pixel(std::vector<plane_vertex>& out, s32 x, s32 y, const plane_vertex& values) {
    // Two triangles fill the whole pixel square. The centre lies on their shared diagonal, and
    // GL's fill rule gives it to just one of them, so the pixel is drawn once.
    const float corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& c : corners) {
        plane_vertex v = values;
        v.x = float(x) + c[0], v.y = float(y) + c[1];
        out.push_back(v);
    }
}

bool gs_gl::bind_texture(const draw_regs& d, surface* (&levels)[7]) {
    const u32 psm = bits(d.tex0, 20, 6);
    if (!gs_device::known_format(psm)) {
        log_printf(log_gs, "gs_gl: texture in unknown format %d: primitive dropped\n", psm);
        return false;
    }
    const u32 context = d.prim >> 9 & 1;
    // Each of the two registers describes three levels of 20 bits, a 14-bit base and a 6-bit
    // width. Level 5 is the second field of mip2, at bit 20.
    const u64 mip1 = gs->r.regs[0x34 + context], mip2 = gs->r.regs[0x36 + context];
    const u32 count = d.mipmapped() ? d.mxl() + 1 : 1;
    for (u32 n = 0; n < 7; ++n) {
        if (n >= count) {
            // Repeating level 0 gives the unused samplers a valid texture and keeps the comparison
            // with the batch's levels stable.
            levels[n] = levels[0];
            continue;
        }
        u32 bp = bits(d.tex0, 0, 14), bw = bits(d.tex0, 14, 6);
        if (n) {
            const u64 field = (n <= 3 ? mip1 : mip2) >> (20 * ((n - 1) % 3));
            bp = bits(field, 0, 14), bw = bits(field, 14, 6);
        }
        const u32 tw = d.tw() > n ? d.tw() - n : 0, th = d.th() > n ? d.th() - n : 0;
        levels[n] = find_texture(psm, bp, bw, tw, th, bits(d.tex0, 51, 4), bits(d.tex0, 56, 5));
        // Stamped at once, so that finding the next level cannot evict this one.
        levels[n]->last_use = serial;
    }
    // Contents are loaded only after the levels have been found, because making room for one may
    // flush and destroy surfaces.
    for (u32 n = 0; n < count; ++n)
        sync_texture(*levels[n]);
    return true;
}

void gs_gl::draw(u32 kind, const plane_vertex* vertices, int count, const s32 box[4]) {
    const draw_regs d(*gs);
    const u32 fpsm = d.frame_psm(), fbw = d.fbw();
    if (!colour_target_format(fpsm) || fbw == 0) {
        log_printf(log_gs, "gs_gl: frame format %d width %d cannot be drawn: primitive dropped\n", fpsm, fbw);
        return;
    }
    // A depth test of 0 lets no pixel pass, so no surface needs to be touched.
    if (d.ztst() == 0)
        return;
    const u32 width = std::min(fbw * 64, max_size);
    // The scissor register names the last pixel inside, hence the added 1 on the right and lower
    // ends. The result also stays inside the target's width and the 2048 rows.
    const s32 x0 = std::max({box[0], s32(bits(d.scissor, 0, 11)), 0});
    const s32 y0 = std::max({box[1], s32(bits(d.scissor, 32, 11)), 0});
    const s32 x1 = std::min({box[2], s32(bits(d.scissor, 16, 11)) + 1, s32(width)});
    const s32 y1 = std::min({box[3], s32(bits(d.scissor, 48, 11)) + 1, s32(max_size)});
    if (x0 >= x1 || y0 >= y1 || !make_current())
        return;
    // A primitive with other registers than the waiting ones (the type
    // aside) draws them first.
    const u32 context = d.prim >> 9 & 1;
    // Lists the registers that decide how pixels come out; equal lists may share a batch. The low
    // three bits, the primitive type, are masked because everything ends up as triangles. Entry
    // 17, register 0x22, is read again by flush_batch, so the order matters.
    const std::array<u64, 19> signature = {
        d.prim & ~7u, d.tex0, d.tex1,   d.clamp,  d.alpha,
        d.test,       d.frame, d.zbuf,  d.scissor, d.fba,
        d.dthe,       d.colclamp, d.fogcol, d.dimx, d.pabe,
        gs->r.regs[0x34 + context], gs->r.regs[0x36 + context], gs->r.regs[0x22], gs->r.regs[0x3b]};
    batch& b = *pending;
    if (b.active && (b.signature != signature || b.full()))
        flush();
    const u32 key = current_key();
    const GLuint program = program_for(key);
    if (!program)
        return;
    // Gives this primitive its own number before surfaces are sought. Those it uses are stamped
    // with it and safe from make_room, and the blocks it draws take it as their version.
    next_serial();
    surface* levels[7] = {};
    if (d.tme() && !bind_texture(d, levels))
        return;
    // Textures were brought up to date first, so a texture lying in the target itself shows the
    // contents before this primitive. The base field counts pages of 32 blocks.
    surface* target = find_target(surface_target, fpsm, bits(d.frame, 0, 9) * 32, fbw, u32(y1));
    surface* depth = key & key_depth ? find_target(surface_depth, d.zpsm(), bits(d.zbuf, 0, 9) * 32, fbw, u32(y1))
                                     : nullptr;
    sync_rect(*target, u32(x0), u32(y0), u32(x1), u32(y1), true);
    const bool z_write = depth && !d.zmsk();
    // Depth blocks are taken over only when they will be written; a mere test leaves the owner as
    // it is.
    if (depth)
        sync_rect(*depth, u32(x0), u32(y0), u32(x1), u32(y1), z_write);
    // Bringing the surfaces up to date may have drawn the batch; finding
    // them never gives others for the same registers, but a batch holds
    // one set.
    if (b.active && (b.target != target || b.depth != depth || !std::equal(levels, levels + 7, b.levels)))
        flush();
    if (!b.active) {
        const u32 fbmsk = static_cast<u32>(d.frame >> 32);
        // When a failed alpha test drops just part of the output, the program writes the old value
        // for that part and so needs the destination.
        const bool partial_fail = d.afail() != 0 && d.atst() != 1;
        b.active = true;
        b.signature = signature;
        b.regs.emplace(d);
        b.key = key, b.program = program;
        b.target = target, b.depth = depth;
        std::copy(levels, levels + 7, b.levels);
        b.read_dst = d.abe() || (d.test >> 14 & 1) || partial_fail || fbmsk != 0;
        b.z_write = z_write;
    }
    const s32 rect[4] = {x0, y0, x1, y1};
    // Layers are kept apart if the program reads what earlier primitives wrote. The edges are
    // passed for triangles only, so other kinds claim their whole rectangle.
    b.add(b.place(rect, b.read_dst || b.depth, vertices[0].edges[6] ? vertices[0].edges : nullptr), kind, vertices,
          count, rect);
    ++primitives_drawn;
}

void gs_gl::flush() {
    if (!pending->active)
        return;
    if (make_current())
        flush_batch(*pending);
    // Cleared even if the context could not be made current, so the batch cannot hold on to
    // surfaces destroyed later.
    pending->clear();
}

// Each layer: the destination's rectangles it reads copied, then one draw.
void gs_gl::flush_batch(batch& b) {
    QOpenGLExtraFunctions* f = gl->f;
    const draw_regs& d = *b.regs;
    const u32 fpsm = d.frame_psm();
    surface* target = b.target;
    surface* depth = b.depth;
    const GLuint program = b.program;
    // The layers are joined into one buffer with a single upload; the draws below then take
    // consecutive ranges of it.
    b.joined.clear();
    for (size_t n = 0; n < b.layer_count; ++n)
        b.joined.insert(b.joined.end(), b.layers[n].vertices.begin(), b.layers[n].vertices.end());
    f->glBindVertexArray(gl->vao);
    f->glBindBuffer(GL_ARRAY_BUFFER, gl->vbo);
    f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(plane_vertex) * b.joined.size()), b.joined.data(),
                    GL_STREAM_DRAW);

    f->glActiveTexture(GL_TEXTURE1);
    f->glBindTexture(GL_TEXTURE_2D, gl->colour_copy);
    f->glActiveTexture(GL_TEXTURE2);
    f->glBindTexture(GL_TEXTURE_2D, gl->depth_copy);
    for (int n = 0; n < 7; ++n) {
        f->glActiveTexture(GL_TEXTURE3 + n);
        f->glBindTexture(GL_TEXTURE_2D, b.levels[n] ? b.levels[n]->texture : gl->empty);
    }

    f->glUseProgram(program);
    auto uniform = [&](const char* name) { return f->glGetUniformLocation(program, name); };
    // The height is the fixed 2048 and not the target's own, matching the viewport set below. Row
    // n of the GS is therefore row n of the texture, however far the target has grown.
    f->glUniform2f(uniform("target_size"), float(target->width), float(max_size));
    if (d.tme()) {
        const u32 tw = d.tw(), th = d.th();
        f->glUniform2f(uniform("tex_scale"), float(1u << tw), float(1u << th));
        GLint sizes[14];
        for (u32 n = 0; n < 7; ++n) {
            sizes[2 * n] = 1 << (tw > n ? tw - n : 0);
            sizes[2 * n + 1] = 1 << (th > n ? th - n : 0);
        }
        f->glUniform2iv(uniform("level_size"), 7, sizes);
        f->glUniform2i(uniform("wrap_mode"), s32(bits(d.clamp, 0, 2)), s32(bits(d.clamp, 2, 2)));
        f->glUniform4i(uniform("bounds"), s32(bits(d.clamp, 4, 10)), s32(bits(d.clamp, 14, 10)),
                       s32(bits(d.clamp, 24, 10)), s32(bits(d.clamp, 34, 10)));
        f->glUniform4i(uniform("filter_mode"), s32(bits(d.tex1, 5, 1)), s32(bits(d.tex1, 6, 3)),
                       s32(bits(d.tex1, 0, 1)), d.mipmapped() ? s32(d.mxl()) : 0);
        // Sign-extends a 12-bit number with four fraction bits: 0xff0 becomes -16, or -1.0.
        const s32 k = s32(bits(d.tex1, 32, 12) << 20) >> 20;
        f->glUniform2f(uniform("lod"), float(k) / 16.0f, float(1u << bits(d.tex1, 19, 2)));
    }
    f->glUniform1i(uniform("frame24"), fpsm == psmct24 || fpsm == psmz24);
    f->glUniform1i(uniform("scanmsk"), s32(b.signature[17] & 3));
    f->glUniform1i(uniform("pabe"), s32(d.pabe & 1));
    f->glUniform1i(uniform("aref"), s32(bits(d.test, 4, 8)));
    f->glUniform1i(uniform("fix"), s32(bits(d.alpha, 32, 8)));
    f->glUniform3i(uniform("fogcol"), s32(bits(d.fogcol, 0, 8)), s32(bits(d.fogcol, 8, 8)),
                   s32(bits(d.fogcol, 16, 8)));
    f->glUniform1ui(uniform("fbmsk"), static_cast<u32>(d.frame >> 32));
    GLint dimx[16];
    for (int i = 0; i < 16; ++i)
        dimx[i] = s32(bits(d.dimx, i * 4, 3) << 29) >> 29;
    f->glUniform1iv(uniform("dimx"), 16, dimx);
    const u32 zpsm = d.zpsm();
    // The largest depth of the format. The program clamps to it and leaves the bits above it as
    // they were.
    f->glUniform1ui(uniform("zmax"), zpsm == psmz32 ? 0xffffffffu : zpsm == psmz24 ? 0xffffffu : 0xffffu);

    GLint first = 0;
    for (size_t n = 0; n < b.layer_count; ++n) {
        const batch::layer& l = b.layers[n];
        const s32* r = l.rect;
        // Primitives of a layer share no pixel here, so one copy of the layer's rectangle serves
        // them all. The next layer may overlap them and needs a fresh copy.
        if (b.read_dst)
            gl->copy(target->texture, gl->colour_copy, r);
        if (depth)
            gl->copy(depth->texture, gl->depth_copy, r);
        // Copying has replaced the framebuffer and switched the scissor off, so the drawing state
        // is set up again. A batch without copies keeps what its first layer set.
        if (n == 0 || b.read_dst || depth) {
            f->glBindFramebuffer(GL_FRAMEBUFFER, gl->draw_fbo);
            f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->texture, 0);
            f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, depth ? depth->texture : 0,
                                      0);
            const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, depth ? GLenum(GL_COLOR_ATTACHMENT1) : GLenum(GL_NONE)};
            f->glDrawBuffers(2, buffers);
            // A 24-bit frame has no alpha of its own, so the channel is not written.
            f->glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, fpsm == psmct24 || fpsm == psmz24 ? GL_FALSE : GL_TRUE);
            f->glColorMaski(1, b.z_write, b.z_write, b.z_write, b.z_write);
            f->glViewport(0, 0, GLsizei(target->width), GLsizei(max_size));
            f->glEnable(GL_SCISSOR_TEST);
        }
        // Quads are sent unclipped, and this cuts them. The union of rectangles is enough, as a
        // batch has one scissor register and each rectangle was already clipped to it.
        f->glScissor(r[0], r[1], r[2] - r[0], r[3] - r[1]);
        const GLsizei count = GLsizei(l.vertices.size());
        f->glDrawArrays(GL_TRIANGLES, first, count);
        first += count;
        ++draw_calls;
    }
    check_errors("draw");
}

// ---- display ----

void gs_gl::display() {
    flush();
    const u64* priv = gs->r.priv;
    const u64 pmode = priv[gs_device::slot_pmode], smode2 = priv[gs_device::slot_smode2];
    const u64 dispfb[2] = {priv[gs_device::slot_dispfb1], priv[gs_device::slot_dispfb2]};
    const u64 disp[2] = {priv[gs_device::slot_display1], priv[gs_device::slot_display2]};
    bool enabled[2] = {(pmode & 1) != 0, (pmode & 2) != 0};
    u32 width = 0, bytes = 0;
    for (int n = 0; n < 2; ++n) {
        if (!enabled[n])
            continue;
        // The picture is as wide as the widest enabled circuit: a magnification field of 3 gives
        // 2560 / 4 = 640 pixels, 7 gives 320.
        width = std::max(width, 2560 / (bits(disp[n], 23, 4) + 1));
        const u32 psm = bits(dispfb[n], 15, 5);
        bytes = std::max(bytes, psm == psmct16 || psm == psmct16s ? 2u : 4u);
    }
    // With both circuits off there is no mode to set, and the last picture stays.
    if (width == 0)
        return;
    const bool interlaced = smode2 & 1, field_mode = interlaced && (smode2 & 2);
    const u32 height = interlaced ? 480 : 240;
    if (int(width) != mode_w || int(height) != mode_h || int(bytes) != mode_bytes) {
        if (video) {
            // The on-screen text is taken down before the mode changes and set up again
            // afterwards.
            video->osd_shutdown();
            video->video_init(int(width), int(height), int(bytes * 8));
            video->osd_init();
        }
        mode_w = int(width), mode_h = int(height), mode_bytes = int(bytes);
        std::printf("mode: %d,%d\n", mode_w, mode_h);
    }
    // The video output works on its own context.
    if (!make_current())
        return;
    const u32 rows = field_mode ? height / 2 : height;
    QOpenGLExtraFunctions* f = gl->f;
    GLuint circuit[2] = {gl->empty, gl->empty};
    u32 geometry[2][4] = {}, end[2][2] = {};
    s32 forced[2] = {0, 0};
    for (int n = 0; n < 2; ++n) {
        const u32 dx = bits(disp[n], 0, 12), dy = bits(disp[n], 12, 11), magh = bits(disp[n], 23, 4);
        const u32 magv = bits(disp[n], 27, 2), dw = bits(disp[n], 32, 12), dh = bits(disp[n], 44, 11);
        // Converts display units to output pixels in 16.16, in 64 bits to avoid overflow. A
        // display starting at 636 lies at pixel 0, and one 2560 units wide ends at 640 in a
        // 640-pixel picture.
        auto fixed = [](u32 v, u32 scale, u32 range) { return u32((u64(v) * scale << 16) / range); };
        geometry[n][0] = fixed(dx - 636, width, 2560);
        // How far to move in the buffer per output pixel: at width 640 and a magnification field
        // of 3 this is 4.0 / 4, one buffer pixel each.
        geometry[n][1] = (2560u << 16) / width / (magh + 1);
        geometry[n][2] = fixed(dy - 50, height, 480);
        geometry[n][3] = (480u << 16) / height / (magv + 1);
        end[n][0] = fixed(dx + dw - 636, width, 2560);
        end[n][1] = fixed(dy + dh - 50, height, 480);
        if (!enabled[n])
            continue;
        u32 psm = bits(dispfb[n], 15, 5);
        if (psm == 0x12)
            psm = psmct24;
        if (!colour_target_format(psm)) {
            log_printf(log_gs, "gs_gl: display format %d not shown\n", psm);
            enabled[n] = false;
            continue;
        }
        const u32 fbw = bits(dispfb[n], 9, 6);
        if (fbw == 0) {
            enabled[n] = false;
            continue;
        }
        // The position of the last row sampled, which together with the circuit's end limits how
        // much of the buffer has to be found and brought up to date.
        const u64 last_y = u64(geometry[n][2]) + u64(geometry[n][3]) * (rows - 1);
        const u32 lines = u32(std::min<u64>(std::min<u64>(end[n][1], last_y + 0x10000) >> 16, max_size - 1)) + 1;
        surface* s = find_target(surface_target, psm, bits(dispfb[n], 0, 9) * 32, fbw, lines);
        // Only reads, so the blocks keep their owners. The contents may come from a surface of
        // another format or width, by way of local memory.
        sync_rect(*s, 0, 0, s->width, lines, false);
        circuit[n] = s->texture;
        forced[n] = psm == psmct24 || psm == psmz24;
    }
    // The picture, whole: field mode draws the field's rows into the
    // frames before.
    if (gl->output_read) {
        // Makes the GPU wait until the video output has finished reading the previous picture,
        // since the same texture is drawn over next.
        f->glWaitSync(gl->output_read, 0, GL_TIMEOUT_IGNORED);
        f->glDeleteSync(gl->output_read);
        gl->output_read = nullptr;
    }
    // Recreated only when the size changes. In field mode the rows of the last field must survive,
    // so the texture is not cleared between frames.
    if (gl->output_w != width || gl->output_h != height) {
        f->glDeleteTextures(1, &gl->output);
        gl->output = gl->colour_texture(width, height);
        gl->output_w = width, gl->output_h = height;
    }
    f->glBindFramebuffer(GL_FRAMEBUFFER, gl->output_fbo);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->output, 0);
    const GLenum buffer = GL_COLOR_ATTACHMENT0;
    f->glDrawBuffers(1, &buffer);
    f->glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    f->glDisable(GL_SCISSOR_TEST);
    f->glViewport(0, 0, GLsizei(width), GLsizei(height));
    const GLuint p = gl->merge_program;
    f->glUseProgram(p);
    auto uniform = [&](const char* name) { return f->glGetUniformLocation(p, name); };
    f->glUniform1i(uniform("circuit1"), 0);
    f->glUniform1i(uniform("circuit2"), 1);
    f->glUniform4ui(uniform("geometry1"), geometry[0][0], geometry[0][1], geometry[0][2], geometry[0][3]);
    f->glUniform4ui(uniform("geometry2"), geometry[1][0], geometry[1][1], geometry[1][2], geometry[1][3]);
    f->glUniform2ui(uniform("end1"), end[0][0], end[0][1]);
    f->glUniform2ui(uniform("end2"), end[1][0], end[1][1]);
    f->glUniform2i(uniform("enabled"), enabled[0], enabled[1]);
    f->glUniform2i(uniform("forced_alpha"), forced[0], forced[1]);
    const u64 bg = priv[gs_device::slot_bgcolor];
    f->glUniform4i(uniform("background"), s32(bits(bg, 0, 8)), s32(bits(bg, 8, 8)), s32(bits(bg, 16, 8)), 0x80);
    f->glUniform1i(uniform("mmod"), s32(bits(pmode, 5, 1)));
    f->glUniform1i(uniform("alp"), s32(bits(pmode, 8, 8)));
    const bool odd = gs->r.priv[gs_device::csr_slot] & gs_device::csr_field;
    // -1 fills all rows; otherwise the current field bit selects the even or the odd ones, and the
    // others keep the field before.
    f->glUniform1i(uniform("field_odd"), field_mode ? s32(odd) : -1);
    for (int n = 0; n < 2; ++n) {
        f->glActiveTexture(GL_TEXTURE0 + n);
        f->glBindTexture(GL_TEXTURE_2D, circuit[n]);
    }
    f->glBindVertexArray(gl->quad_vao);
    f->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (direct) {
        GLsync drawn = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        // A fence has to be flushed before another context can wait on it without risk of waiting
        // for ever.
        f->glFlush();
        check_errors("display");
        GLsync read = video_convert_picture(gl->output, drawn, int(width), int(height));
        // The conversion may leave the video output's context current, and the calls after it
        // belong to this one.
        make_current();
        f->glDeleteSync(drawn);
        gl->output_read = read;
        // A returned fence means the picture was taken. Without one the code goes on and copies it
        // through memory.
        if (read)
            return present();
    }
    // Without the video output's context the picture goes through memory.
    if (!video)
        return;
    ++display_read_backs;
    picture.resize(size_t(width) * height);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, gl->output_fbo);
    f->glReadBuffer(GL_COLOR_ATTACHMENT0);
    f->glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, picture.data());
    check_errors("display");
    const u32* shown = picture.data();
    int pitch = 0;
    u8* frame = static_cast<u8*>(video->video_lock_frame(&pitch));
    // Without a locked frame nothing is written, but present still runs.
    if (frame) {
        const int format = video->video_frame_format();
        for (u32 y = 0; y < height; ++y) {
            // Rows are found by the pitch, which may be larger than the width in bytes.
            u8* row = frame + size_t(y) * size_t(pitch);
            for (u32 x = 0; x < width; ++x) {
                const u32 c = shown[size_t(y) * width + x];
                const u32 r = c & 0xff, g = c >> 8 & 0xff, b = c >> 16 & 0xff;
                if (format == video_frames::format_bgra32) {
                    const u32 v = 0xff000000u | r << 16 | g << 8 | b;
                    std::memcpy(row + x * 4, &v, 4);
                } else {
                    // The 16-bit formats drop the low bits of each channel: pure red becomes
                    // 0xf800 in 5-6-5, and 0xfc00 in the other, whose top bit is set.
                    const u16 v = format == video_frames::format_r5g6b5
                                      ? u16((r >> 3) << 11 | (g >> 2) << 5 | b >> 3)
                                      : u16(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
                    std::memcpy(row + x * 2, &v, 2);
                }
            }
        }
        video->video_unlock_frame();
    }
    present();
}

// The frame last written shown with the on-screen text.
void gs_gl::present() {
    // Needs a video output; display calls it only when there is one. If no scene can begin, the
    // on-screen text is cleared instead of drawn.
    if (video->video_begin_scene()) {
        video->video_draw_frame(1, -1, -1, -1, -1, -1, -1);
        video->osd_draw();
        video->video_end_scene();
        video->video_present();
    } else {
        video->osd_clear();
    }
}
