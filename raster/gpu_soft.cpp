// Software renderer: construction, packet decoding and logging, vertex
// fetch and cull, texture page and CLUT preparation.
#include "raster/gpu_soft.h"

#include <algorithm>
#include <cstring>

#include "platform/log.h"

namespace {

// Decodes GPU packets and hands the primitives to the drawing methods. Each packet method logs the
// words when logging is on, passes coordinates, colour and flags to polygon, draw_line,
// draw_sprite or draw_rect, and returns the pointer past the packet, which is how the caller finds
// the next one. The low nine bits of status tie the texture helpers together: apply_tpage writes
// them, and load_clut_cache, update_texture_page and texture_depth read them, so it has to run
// first. Writes to VRAM feed back through vram_written, which drops the cached CLUT and widens the
// dirty row band.
video_frames_null dropped_frames;

s32 red(u32 w) { return s32(w & 0xff); }
s32 green(u32 w) { return s32((w >> 8) & 0xff); }
s32 blue(u32 w) { return s32((w >> 16) & 0xff); }
// Signed 16-bit halves. They differ from sign_extend11, which ignores bits 11-15: for 0x07ff this
// gives 2047 and sign_extend11 gives -1. A logged line or polygon coordinate can therefore differ
// from the one drawn.
s32 lo16(u32 w) { return s32(s16(w & 0xffff)); }
s32 hi16(u32 w) { return s32(s16(w >> 16)); }
s32 tu(u32 w) { return s32(w & 0xff); }
s32 tv(u32 w) { return s32((w >> 8) & 0xff); }
s32 abe(u32 w) { return s32((w >> 25) & 1); }
// The whole word must match; linen tests it where a vertex would start, linegn where a colour
// would.
bool is_terminator(u32 w) { return w == 0x50005000u || w == 0x55555555u; }

}  // namespace

gpu_soft::gpu_soft(video_frames* video_output, gpu_soft_config settings)
    : video(video_output ? video_output : &dropped_frames), config(std::move(settings)),
      vram_buffer(new u16[span_vram_alloc]()) {
    // Copy first, then repoint: the pixels come from the buffer that vram still names. Elements
    // beyond vram_pixels keep the zero that the () of the new expression gave them.
    std::memcpy(vram_buffer.get(), vram, vram_pixels * sizeof(u16));
    vram = vram_buffer.get();
}

gpu_soft::~gpu_soft() = default;

// ---- services of the rasterisers ----

bool gpu_soft::fetch_vertices(const u32* packet, u32 stride, u32 count, s16 (*out)[2]) {
    // Room for a quad at most, and the extremes below are dereferenced, so count must be 1 to 4.
    s32 x[4], y[4];
    for (u32 i = 0; i < count; ++i) {
        u32 w = packet[1 + i * stride];
        x[i] = sign_extend11(w);
        y[i] = sign_extend11(w >> 16);
    }
    auto [min_x, max_x] = std::minmax_element(x, x + count);
    auto [min_y, max_y] = std::minmax_element(y, y + count);
    // The extent covers all the vertices passed, so a quad fetched in one call is dropped whole,
    // not per triangle. x from -512 to 511 spans 1023 and passes; -512 to 512 spans 1024 and is
    // culled.
    if (*max_x - *min_x >= 1024 || *max_y - *min_y >= 512)
        return false;
    for (u32 i = 0; i < count; ++i) {
        out[i][0] = s16(x[i]);
        out[i][1] = s16(y[i]);
    }
    return true;
}

// The upper limits are 1024 and 512, one past the last column and row, so a result is not always a
// valid pixel index. Corners are clamped separately and not put in order.
gpu_soft::area gpu_soft::draw_area() const {
    return {std::clamp(draw_area_x0, 0, 1024), std::clamp(draw_area_y0, 0, 512), std::clamp(draw_area_x1, 0, 1024),
            std::clamp(draw_area_y1, 0, 512)};
}

// Replaces page column (bits 0-3), page row (4), blend mode (5-6) and texture mode (7-8); the bits
// from 9 up, such as dtd and dfe, survive.
void gpu_soft::apply_tpage(u32 tpage) { status = (status & ~0x1ffu) | (tpage & 0x1ff); }

// The cache keeps the CLUT it last loaded: it is read again from VRAM only
// for another CLUT address or texture mode, or after a flush.
void gpu_soft::load_clut_cache(u32 clut) {
    // Set before the early return, so log_draw_mode shows the latest CLUT even when nothing is
    // loaded.
    clut_id = u16(clut);
    const u32 tp = (status >> 7) & 3;
    // Modes 2 and 3 use no CLUT. They leave cache and key alone, so going back to the previous
    // CLUT needs no reload.
    const u32 n = tp == 0 ? 16 : tp == 1 ? 256 : 0;
    // The mode is part of the key because a 16-entry load leaves the other 240 entries stale for a
    // 256-entry texture. A key has at most 18 bits, so it cannot equal no_clut.
    const u32 key = u32(u16(clut)) | tp << 16;
    if (n == 0 || key == clut_key)
        return;
    clut_key = key;
    // Bits 6-14 are the row, bits 0-5 the column in units of 16 pixels: 0x7801 is row 480, column
    // 16.
    const u16* row = vram + ((clut >> 6) & 0x1ff) * vram_width;
    const u32 x = (clut & 0x3f) * 16;
    // A CLUT running past the row's last pixel continues at its first.
    for (u32 i = 0; i < n; ++i) {
        // The mask wraps only because vram_width is a power of two. From column 1008, the last
        // possible start, entry 16 comes from column 0.
        u16 c = row[(x + i) & (vram_width - 1)];
        // Bit 15 of the pixel is carried as a top byte of 0xff, so it is not lost in the 24-bit
        // colour.
        clut_cache[i] = rgb15_to_rgb24(c) | ((c & 0x8000) ? 0xff000000u : 0);
    }
}

// Only the key is reset; the old colours stay in clut_cache until the next load that needs a CLUT.
void gpu_soft::flush_texture_cache() { clut_key = no_clut; }

// Pages start every 64 columns, at row 0 or 256: low status bits 0x15 give column 320, row 256.
// The pointer is derived from vram and status, so it goes stale when either changes.
void gpu_soft::update_texture_page() {
    texture_page_x = u16((status & 0xf) * 64);
    texture_page = vram + ((status >> 4) & 1) * 256 * vram_width + texture_page_x;
}

void gpu_soft::log_draw_mode() {
    if (!log_is_enabled())
        return;
    log_printf(log_gpu, "drawmode: tpage=%d,%d clut=%d,%d dtd=%d dfe=%d abr=%d tp=%d\n", s32(status & 0xf) * 64,
               s32((status >> 4) & 1) * 256, s32(clut_id & 0x3f) * 16, s32(clut_id >> 6), s32((status >> 9) & 1),
               s32((status >> 10) & 1), s32((status >> 5) & 3), s32((status >> 7) & 3));
}

void gpu_soft::mark_rows(s32 first, s32 last) {
    if (first > last)
        return;
    // One band is kept, not a list: rows 10-20 and then 100-110 leave 10-110 dirty. The initial
    // 512 and 0 let the first mark set both ends.
    dirty_first_row = std::min(dirty_first_row, first);
    dirty_last_row = std::max(dirty_last_row, last);
}

// Transfers into VRAM (and a loaded state) also flush the CLUT cache;
// drawing over a CLUT does not.
void gpu_soft::vram_written(s32, s32 y0, s32, s32 y1) {
    flush_texture_cache();
    // A single band cannot describe rows at both the bottom and the top, so a wrapped transfer
    // marks the full height.
    if (y1 > s32(vram_height))  // the rows past the end wrap to the top
        mark_rows(0, s32(vram_height));
    else
        mark_rows(y0, y1);
}

u32 gpu_soft::texture_depth() const {
    u32 tp = (status >> 7) & 3;
    // Modes 0, 1, 2, 3 become 1, 2, 3, 3; mode 3 is treated as mode 2, as in load_clut_cache.
    return tp >= 2 ? 3 : tp + 1;
}

void gpu_soft::set_texture_window(span_params& p, bool* window) const {
    *window = texwin_w != 256 || texwin_h != 256;
    // A 256 x 256 window changes nothing, and then the fields of p are left unset: callers must
    // look at *window before using them.
    if (*window) {
        // For power-of-two sizes, 256 - size is the mask of the bits the window fixes. Width 32 at
        // x 64 gives mask 0xe0, and-value 0x1fff and or-value 0x4000, so u = 100 (0x6400 in 8.8)
        // becomes 0x4400, or 68: 64 plus 100 modulo 32. The fraction byte passes unchanged.
        const u32 mask_u = u32(256 - texwin_w), mask_v = u32(256 - texwin_h);
        p.win_and_u = u16(~(mask_u << 8));
        p.win_and_v = u16(~(mask_v << 8));
        p.win_or_u = u16((u32(texwin_x) & mask_u) << 8);
        p.win_or_v = u16((u32(texwin_y) & mask_v) << 8);
    }
}

// ---- polygon packets ----

const u32* gpu_soft::poly3(const u32* p) {
    if (log_is_enabled())
        log_printf(log_gpu, "poly3: rgb=%d,%d,%d x0,y0=%d,%d x1,y1=%d,%d x2,y2=%d,%d abe=%d\n", red(p[0]),
                   green(p[0]), blue(p[0]), lo16(p[1]), hi16(p[1]), lo16(p[2]), hi16(p[2]), lo16(p[3]),
                   hi16(p[3]), abe(p[0]));
    // The last argument is the packet length: a command word that also holds the colour, plus one
    // word per vertex.
    return polygon(p, 3, kind_flat, 4);
}

const u32* gpu_soft::poly4(const u32* p) {
    if (log_is_enabled())
        log_printf(log_gpu, "poly4: rgb=%d,%d,%d x0,y0=%d,%d x1,y1=%d,%d x2,y2=%d,%d x3,y3=%d,%d abe=%d\n",
                   red(p[0]), green(p[0]), blue(p[0]), lo16(p[1]), hi16(p[1]), lo16(p[2]), hi16(p[2]),
                   lo16(p[3]), hi16(p[3]), lo16(p[4]), hi16(p[4]), abe(p[0]));
    return polygon(p, 4, kind_flat, 5);
}

const u32* gpu_soft::polyt3(const u32* p) {
    if (log_is_enabled())
        log_printf(log_gpu,
                   "polyt3: rgb=%d,%d,%d x0,y0=%d,%d u0,v0=%d,%d x1,y1=%d,%d u1,v1=%d,%d x2,y2=%d,%d "
                   "u2,v2=%d,%d tpage=%04x clut=%04x abe=%d\n",
                   red(p[0]), green(p[0]), blue(p[0]), lo16(p[1]), hi16(p[1]), tu(p[2]), tv(p[2]), lo16(p[3]),
                   hi16(p[3]), tu(p[4]), tv(p[4]), lo16(p[5]), hi16(p[5]), tu(p[6]), tv(p[6]), p[4] >> 16,
                   p[2] >> 16, abe(p[0]));
    // Seven words: the command, then a vertex and a texture word per corner. The upper halves of
    // the first two texture words carry the CLUT and the texture page.
    return polygon(p, 3, kind_textured, 7);
}

const u32* gpu_soft::polyt4(const u32* p) {
    if (log_is_enabled())
        log_printf(log_gpu,
                   "polyt4: rgb=%d,%d,%d x0,y0=%d,%d u0,v0=%d,%d x1,y1=%d,%d u1,v1=%d,%d x2,y2=%d,%d "
                   "u2,v2=%d,%d x3,y3=%d,%d u3,v3=%d,%d tpage=%04x clut=%04x abe=%d\n",
                   red(p[0]), green(p[0]), blue(p[0]), lo16(p[1]), hi16(p[1]), tu(p[2]), tv(p[2]), lo16(p[3]),
                   hi16(p[3]), tu(p[4]), tv(p[4]), lo16(p[5]), hi16(p[5]), tu(p[6]), tv(p[6]), lo16(p[7]),
                   hi16(p[7]), tu(p[8]), tv(p[8]), p[4] >> 16, p[2] >> 16, abe(p[0]));
    return polygon(p, 4, kind_textured, 9);
}

const u32* gpu_soft::polyg3(const u32* p) {
    if (log_is_enabled())
        log_printf(log_gpu,
                   "polyg3: rgb0=%d,%d,%d x0,y0=%d,%d rgb1=%d,%d,%d x1,y1=%d,%d rgb2=%d,%d,%d x2,y2=%d,%d "
                   "abe=%d\n",
                   red(p[0]), green(p[0]), blue(p[0]), lo16(p[1]), hi16(p[1]), red(p[2]), green(p[2]), blue(p[2]),
                   lo16(p[3]), hi16(p[3]), red(p[4]), green(p[4]), blue(p[4]), lo16(p[5]), hi16(p[5]), abe(p[0]));
    // The command word doubles as the first colour, so three colour and vertex pairs make six
    // words.
    return polygon(p, 3, kind_gouraud, 6);
}

const u32* gpu_soft::polyg4(const u32* p) {
    if (log_is_enabled())
        log_printf(log_gpu,
                   "polyg4: rgb0=%d,%d,%d x0,y0=%d,%d rgb1=%d,%d,%d x1,y1=%d,%d rgb2=%d,%d,%d x2,y2=%d,%d "
                   "rgb3=%d,%d,%d x3,y3=%d,%d abe=%d\n",
                   red(p[0]), green(p[0]), blue(p[0]), lo16(p[1]), hi16(p[1]), red(p[2]), green(p[2]), blue(p[2]),
                   lo16(p[3]), hi16(p[3]), red(p[4]), green(p[4]), blue(p[4]), lo16(p[5]), hi16(p[5]), red(p[6]),
                   green(p[6]), blue(p[6]), lo16(p[7]), hi16(p[7]), abe(p[0]));
    return polygon(p, 4, kind_gouraud, 8);
}

const u32* gpu_soft::polygt3(const u32* p) {
    if (log_is_enabled())
        log_printf(log_gpu,
                   "polygt3: rgb0=%d,%d,%d x0,y0=%d,%d u0,v0=%d,%d rgb1=%d,%d,%d xx1,y1=%d,%d u1,v1=%d,%d "
                   "rgb2=%d,%d,%d xx2,y2=%d,%d u2,v2=%d,%d tpage=%04x clut=%04x abe=%d\n",
                   red(p[0]), green(p[0]), blue(p[0]), lo16(p[1]), hi16(p[1]), tu(p[2]), tv(p[2]), red(p[3]),
                   green(p[3]), blue(p[3]), lo16(p[4]), hi16(p[4]), tu(p[5]), tv(p[5]), red(p[6]), green(p[6]),
                   blue(p[6]), lo16(p[7]), hi16(p[7]), tu(p[8]), tv(p[8]), p[5] >> 16, p[2] >> 16, abe(p[0]));
    // Three words per corner: colour, vertex, texture. The texture page therefore sits in p[5],
    // not in p[4] as for polyt3.
    return polygon(p, 3, kind_gouraud_textured, 9);
}

const u32* gpu_soft::polygt4(const u32* p) {
    if (log_is_enabled())
        log_printf(log_gpu,
                   "polygt4: rgb0=%d,%d,%d x0,y0=%d,%d u0,v0=%d,%d rgb1=%d,%d,%d x1,y1=%d,%d u1,v1=%d,%d "
                   "rgb2=%d,%d,%d x2,y2=%d,%d u2,v2=%d,%d rgb3=%d,%d,%d x3,y3=%d,%d u3,v3=%d,%d tpage=%04x "
                   "clut=%04x abe=%d\n",
                   red(p[0]), green(p[0]), blue(p[0]), lo16(p[1]), hi16(p[1]), tu(p[2]), tv(p[2]), red(p[3]),
                   green(p[3]), blue(p[3]), lo16(p[4]), hi16(p[4]), tu(p[5]), tv(p[5]), red(p[6]), green(p[6]),
                   blue(p[6]), lo16(p[7]), hi16(p[7]), tu(p[8]), tv(p[8]), red(p[9]), green(p[9]), blue(p[9]),
                   lo16(p[10]), hi16(p[10]), tu(p[11]), tv(p[11]), p[5] >> 16, p[2] >> 16, abe(p[0]));
    return polygon(p, 4, kind_gouraud_textured, 12);
}

// ---- line packets ----

const u32* gpu_soft::line2(const u32* p) {
    if (log_is_enabled())
        log_printf(log_gpu, "line2: rgb=%d,%d,%d x0,y0=%d,%d x1,y1=%d,%d abe=%d\n", red(p[0]), green(p[0]),
                   blue(p[0]), lo16(p[1]), hi16(p[1]), lo16(p[2]), hi16(p[2]), abe(p[0]));
    // One colour serves both ends, so p[0] is passed twice and gouraud is false.
    draw_line(sign_extend11(p[1]), sign_extend11(p[1] >> 16), p[0], sign_extend11(p[2]), sign_extend11(p[2] >> 16),
              p[0], false, p[0] & (1u << 25));
    return p + 3;
}

const u32* gpu_soft::lineg2(const u32* p) {
    if (log_is_enabled())
        log_printf(log_gpu, "lineg2: rgb0=%d,%d,%d x0,y0=%d,%d rgb1=%d,%d,%d x1,y1=%d,%d abe=%d\n", red(p[0]),
                   green(p[0]), blue(p[0]), lo16(p[1]), hi16(p[1]), red(p[2]), green(p[2]), blue(p[2]), lo16(p[3]),
                   hi16(p[3]), abe(p[0]));
    draw_line(sign_extend11(p[1]), sign_extend11(p[1] >> 16), p[0], sign_extend11(p[3]), sign_extend11(p[3] >> 16),
              p[2], true, p[0] & (1u << 25));
    return p + 4;
}

const u32* gpu_soft::linen(const u32* p) {
    bool semi = p[0] & (1u << 25);
    if (log_is_enabled())
        log_printf(log_gpu, "linen: rgb=%d,%d,%d abe=%d\n", red(p[0]), green(p[0]), blue(p[0]), abe(p[0]));
    const u32* q = p + 1;
    s32 n = 0, px = 0, py = 0;
    // The list has no count, so it must hold a terminator. Vertices in p[1] to p[3] and a
    // terminator in p[4] draw two segments and return p + 5; a terminator in p[1] draws nothing.
    for (; !is_terminator(*q); ++q, ++n) {
        s32 x = sign_extend11(*q), y = sign_extend11(*q >> 16);
        if (log_is_enabled())
            log_printf(log_gpu, "\tx%d,y%d=%d,%d\n", n, n, lo16(*q), hi16(*q));
        // The first vertex only sets the starting point; each later one closes a segment and
        // starts the next.
        if (n > 0)
            draw_line(px, py, p[0], x, y, p[0], false, semi);
        px = x, py = y;
    }
    return q + 1;
}

const u32* gpu_soft::linegn(const u32* p) {
    bool semi = p[0] & (1u << 25);
    if (log_is_enabled())
        log_printf(log_gpu, "linegn: abe=%d\n", abe(p[0]));
    const u32* q = p;
    s32 n = 0, px = 0, py = 0;
    // The n == 0 test keeps the command word from being taken for a terminator. Later only colour
    // positions are tested, so a vertex word of that value is still drawn.
    u32 pc = 0;
    // Pairs of colour and vertex; the command word is the first colour.
    for (; n == 0 || !is_terminator(*q); q += 2, ++n) {
        u32 c = q[0], xy = q[1];
        s32 x = sign_extend11(xy), y = sign_extend11(xy >> 16);
        if (log_is_enabled()) {
            log_printf(log_gpu, "\tx%d,y%d=%d,%d\n", n, n, lo16(xy), hi16(xy));
            log_printf(log_gpu, "\trgb%d=%d,%d,%d\n", n, red(c), green(c), blue(c));
        }
        if (n > 0)
            draw_line(px, py, pc, x, y, c, true, semi);
        px = x, py = y, pc = c;
    }
    return q + 1;
}

// ---- sprite and rectangle packets ----

namespace {

// Indexed by bits 27-28 of the command word; 0 means that the packet carries its own size.
constexpr s32 fixed_sizes[4] = {0, 1, 8, 16};

}  // namespace

const u32* gpu_soft::sprite(const u32* p) {
    u32 size = (p[0] >> 27) & 3;
    s32 w = fixed_sizes[size], h = fixed_sizes[size];
    if (size == 0) {  // at most 1023 x 511
        w = s32(p[3] & 0x3ff);
        h = s32((p[3] >> 16) & 0x1ff);
    }
    if (log_is_enabled())
        log_printf(log_gpu, "sprite: rgb=%d,%d,%d x,y=%d,%d u,v=%d,%d w,h=%d,%d clut=%04x abe=%d\n", red(p[0]),
                   green(p[0]), blue(p[0]), lo16(p[1]), hi16(p[1]), tu(p[2]), tv(p[2]), w, h, p[2] >> 16, abe(p[0]));
    // With bit 24 set the packet's colour is ignored and 0x80 per channel, the neutral factor of
    // this GPU's texture modulation, takes its place.
    u32 colour = (p[0] & (1u << 24)) ? 0x808080u : (p[0] & 0xffffff);
    draw_sprite(lo16(p[1]), hi16(p[1]), w, h, p[2] & 0xff, (p[2] >> 8) & 0xff, colour, p[2] >> 16,
                p[0] & (1u << 25));
    // Only a size code of 0 has the extra size word. A wrong length here would make the caller
    // read the next packet from the middle.
    return p + (size == 0 ? 4 : 3);
}

const u32* gpu_soft::rect(const u32* p) {
    u32 size = (p[0] >> 27) & 3;
    s32 w = fixed_sizes[size], h = fixed_sizes[size];
    if (size == 0) {  // at most 1023 x 511
        // There is no texture word, so the size is in p[2] rather than p[3], and each form is one
        // word shorter than the sprite's.
        w = s32(p[2] & 0x3ff);
        h = s32((p[2] >> 16) & 0x1ff);
    }
    if (log_is_enabled())
        log_printf(log_gpu, "rect: rgb=%d,%d,%d x,y=%d,%d w,h=%d,%d abe=%d\n", red(p[0]), green(p[0]), blue(p[0]),
                   lo16(p[1]), hi16(p[1]), w, h, abe(p[0]));
    draw_rect(lo16(p[1]), hi16(p[1]), w, h, p[0] & 0xffffff, p[0] & (1u << 25));
    return p + (size == 0 ? 3 : 2);
}
