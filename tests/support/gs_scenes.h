// Small GS drawing scenes, one table per pipeline stage, for any drawing
// back end: each scene is the GS register writes that make it (texture
// uploads through HWREG included) and the pixels it leaves in local
// memory, worked out by hand from the drawing rules. run_gs_scene plays
// a scene into a fresh device and compares every listed pixel, read
// through read_pixel with the back end's sync, so a back end that keeps
// its own copies must write them back when asked.
//
// Every scene starts from zeroed local memory and the prelude: context 1,
// frame at block 0 (PSMCT32, 64 pixels wide), Z buffer at block 256
// (PSMZ32) with ZMSK set, scissor 0-63 both ways, no offset, TEST 0,
// COLCLAMP on, PRMODECONT 1. Textures live at block 512 and up.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "src/ps2/ps2_gs.h"

namespace gs_scenes {

struct write {
    u32 reg;
    u64 value;
};
// A pixel as a raw value of its format.
struct pixel {
    u32 psm, bp, bw, x, y, value;
};
struct scene {
    std::string name;
    std::vector<write> writes;
    std::vector<pixel> pixels;
};

// Register numbers used.
enum : u32 {
    PRIM = 0x00,
    RGBAQ = 0x01,
    ST = 0x02,
    UV = 0x03,
    XYZF2 = 0x04,
    XYZ2 = 0x05,
    TEX0_1 = 0x06,
    CLAMP_1 = 0x08,
    TEX1_1 = 0x14,
    XYOFFSET_1 = 0x18,
    PRMODECONT = 0x1a,
    SCANMSK = 0x22,
    MIPTBP1_1 = 0x34,
    TEXA = 0x3b,
    FOGCOL = 0x3d,
    SCISSOR_1 = 0x40,
    ALPHA_1 = 0x42,
    DIMX = 0x44,
    DTHE = 0x45,
    COLCLAMP = 0x46,
    TEST_1 = 0x47,
    PABE = 0x49,
    FBA_1 = 0x4a,
    FRAME_1 = 0x4c,
    ZBUF_1 = 0x4e,
    BITBLTBUF = 0x50,
    TRXPOS = 0x51,
    TRXREG = 0x52,
    TRXDIR = 0x53,
    HWREG = 0x54,
};

constexpr u32 frame_bp = 0, z_bp = 256, tex_bp = 512;

// PRIM: type, then IIP, TME, FGE, ABE and FST as flags.
enum : u32 { iip = 8, tme = 0x10, fge = 0x20, abe = 0x40, fst = 0x100 };
inline write prim(u32 type, u32 flags = 0) { return {PRIM, type | flags}; }
inline write rgba(u32 r, u32 g, u32 b, u32 a, float q = 1.0f) {
    return {RGBAQ, r | g << 8 | b << 16 | u64(a) << 24 | u64(std::bit_cast<u32>(q)) << 32};
}
// A vertex at whole pixels (x, y) with 32-bit Z.
inline write xyz(u32 x, u32 y, u32 z = 0) { return {XYZ2, u64(x * 16) | u64(y * 16) << 16 | u64(z) << 32}; }
// A vertex with fog and 24-bit Z.
inline write xyzf(u32 x, u32 y, u32 fog, u32 z = 0) {
    return {XYZF2, u64(x * 16) | u64(y * 16) << 16 | u64(z & 0xffffff) << 32 | u64(fog) << 56};
}
// Texel coordinates in 1/16 texel.
inline write uv(u32 u16ths, u32 v16ths) { return {UV, u16ths | u64(v16ths) << 16}; }
inline write st(float s, float t) { return {ST, std::bit_cast<u32>(s) | u64(std::bit_cast<u32>(t)) << 32}; }
inline write frame(u32 psm, u32 fbmsk = 0) {
    return {FRAME_1, u64(frame_bp / 32) | u64(1) << 16 | u64(psm) << 24 | u64(fbmsk) << 32};
}
inline write zbuf(u32 psm, bool zmsk) { return {ZBUF_1, u64(z_bp / 32) | u64(psm - 48) << 24 | u64(zmsk) << 32}; }
inline write scissor(u32 x0, u32 x1, u32 y0, u32 y1) {
    return {SCISSOR_1, x0 | u64(x1) << 16 | u64(y0) << 32 | u64(y1) << 48};
}
// TEST: ATE with ATST, AREF, AFAIL; DATE with DATM; ZTE with ZTST.
inline write test(bool ate, u32 atst, u32 aref, u32 afail, bool date, u32 datm, bool zte, u32 ztst) {
    return {TEST_1, u64(ate) | atst << 1 | aref << 4 | afail << 12 | u64(date) << 14 | u64(datm) << 15 |
                        u64(zte) << 16 | u64(ztst) << 17};
}
inline write ztest(u32 ztst) { return test(false, 0, 0, 0, false, 0, true, ztst); }
inline write alpha(u32 a, u32 b, u32 c, u32 d, u32 fix = 0) {
    return {ALPHA_1, a | b << 2 | c << 4 | d << 6 | u64(fix) << 32};
}
// TEX0: base block, width in 64s, format, log2 sizes, TCC, TFX, CLUT
// base, CLUT format and CLD.
inline write tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, u32 tcc, u32 tfx, u32 cbp = 0, u32 cpsm = 0, u32 cld = 0) {
    return {TEX0_1, u64(tbp) | u64(tbw) << 14 | u64(psm) << 20 | u64(tw) << 26 | u64(th) << 30 | u64(tcc) << 34 |
                        u64(tfx) << 35 | u64(cbp) << 37 | u64(cpsm) << 51 | u64(cld) << 61};
}
// TEX1: LCM, MXL, MMAG, MMIN, K (in 1/16).
inline write tex1(u32 lcm, u32 mxl, u32 mmag, u32 mmin, s32 k16 = 0) {
    return {TEX1_1, u64(lcm) | mxl << 2 | mmag << 5 | mmin << 6 | u64(static_cast<u32>(k16) & 0xfff) << 32};
}
inline write clamp(u32 wms, u32 wmt, u32 minu = 0, u32 maxu = 0, u32 minv = 0, u32 maxv = 0) {
    return {CLAMP_1, wms | wmt << 2 | minu << 4 | u64(maxu) << 14 | u64(minv) << 24 | u64(maxv) << 34};
}

// Host-to-local image data through HWREG.
inline std::vector<write> upload_words(u32 psm, u32 bp, u32 bw, u32 w, u32 h, const std::vector<u32>& pixels) {
    std::vector<write> out = {{BITBLTBUF, u64(bp) << 32 | u64(bw) << 48 | u64(psm) << 56},
                              {TRXPOS, 0},
                              {TRXREG, w | u64(h) << 32},
                              {TRXDIR, 0}};
    for (size_t i = 0; i < pixels.size(); i += 2)
        out.push_back({HWREG, pixels[i] | u64(i + 1 < pixels.size() ? pixels[i + 1] : 0) << 32});
    return out;
}
inline std::vector<write> upload_bytes(u32 psm, u32 bp, u32 bw, u32 w, u32 h, const std::vector<u8>& bytes) {
    std::vector<write> out = {{BITBLTBUF, u64(bp) << 32 | u64(bw) << 48 | u64(psm) << 56},
                              {TRXPOS, 0},
                              {TRXREG, w | u64(h) << 32},
                              {TRXDIR, 0}};
    for (size_t i = 0; i < bytes.size(); i += 8) {
        u64 v = 0;
        for (size_t k = 0; k < 8 && i + k < bytes.size(); ++k)
            v |= u64(bytes[i + k]) << (8 * k);
        out.push_back({HWREG, v});
    }
    return out;
}

inline std::vector<write> prelude() {
    return {frame(psmct32), zbuf(psmz32, true), scissor(0, 63, 0, 63), {XYOFFSET_1, 0},
            {TEST_1, 0},    {COLCLAMP, 1},      {PRMODECONT, 1},       {ALPHA_1, 0}};
}

// A flat sprite over [x0, x1) x [y0, y1) of one colour at Z z.
inline std::vector<write> fill(u32 x0, u32 y0, u32 x1, u32 y1, u32 r, u32 g, u32 b, u32 a, u32 z = 0, u32 flags = 0) {
    return {prim(6, flags), rgba(r, g, b, a), xyz(x0, y0, z), xyz(x1, y1, z)};
}

inline std::vector<write> join(std::initializer_list<std::vector<write>> parts) {
    std::vector<write> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Frame and Z pixels of the prelude's buffers.
inline pixel fb(u32 x, u32 y, u32 value) { return {psmct32, frame_bp, 1, x, y, value}; }
inline pixel fb16(u32 x, u32 y, u32 value) { return {psmct16, frame_bp, 1, x, y, value}; }
inline pixel zb(u32 x, u32 y, u32 value) { return {psmz32, z_bp, 1, x, y, value}; }

// Plays a scene into a device whose back end is set, then compares.
inline void run_gs_scene(gs_device& gs, const scene& s) {
    SCOPED_TRACE(s.name);
    std::fill(gs.local_memory.get(), gs.local_memory.get() + gs_device::local_memory_size, 0);
    gs.reset_registers();
    for (const write& w : prelude())
        gs.write_register(w.reg, w.value);
    for (const write& w : s.writes)
        gs.write_register(w.reg, w.value);
    for (const pixel& p : s.pixels) {
        u32 got = gs.read_pixel(p.psm, p.bp, p.bw, p.x, p.y, true);
        EXPECT_EQ(got, p.value) << "pixel (" << p.x << ", " << p.y << ") of format " << p.psm << " at block " << p.bp
                                << ": got " << std::hex << got << " wanted " << p.value;
    }
}

inline constexpr u32 c32(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | a << 24; }

// Which pixels a primitive covers.
inline std::vector<scene> coverage_scenes() {
    const u32 red = c32(255, 0, 0, 0x80);
    return {
        // Edges take their top line and not their bottom one; the
        // horizontal edge on line 10 makes nothing. Line y covers x in
        // [0, 2y).
        {"a triangle on lines 0, 10 and 10 draws lines 0 to 9",
         {prim(3), rgba(255, 0, 0, 0x80), xyz(0, 0), xyz(20, 10), xyz(0, 10)},
         {fb(0, 0, 0), fb(0, 1, red), fb(1, 1, red), fb(2, 1, 0), fb(17, 9, red), fb(18, 9, 0), fb(0, 10, 0)}},
        {"a sprite from (4, 4) to (5, 5) draws the single pixel (4, 4)",
         join({fill(4, 4, 5, 5, 255, 0, 0, 0x80)}),
         {fb(4, 4, red), fb(5, 4, 0), fb(4, 5, 0), fb(5, 5, 0), fb(3, 4, 0), fb(4, 3, 0)}},
        {"SCANMSK 2 leaves even lines untouched",
         join({{{SCANMSK, 2}}, fill(0, 0, 4, 4, 255, 0, 0, 0x80)}),
         {fb(0, 0, 0), fb(3, 2, 0), fb(0, 1, red), fb(3, 3, red)}},
        {"SCANMSK 3 leaves odd lines untouched",
         join({{{SCANMSK, 3}}, fill(0, 0, 4, 4, 255, 0, 0, 0x80)}),
         {fb(0, 0, red), fb(3, 2, red), fb(0, 1, 0), fb(3, 3, 0)}},
        {"the scissor's bounds are inclusive",
         join({{scissor(2, 5, 1, 3)}, fill(0, 0, 8, 8, 255, 0, 0, 0x80)}),
         {fb(1, 1, 0), fb(2, 1, red), fb(5, 3, red), fb(6, 3, 0), fb(5, 4, 0), fb(2, 0, 0)}},
        {"XYOFFSET is taken off every vertex",
         join({{{XYOFFSET_1, u64(100 * 16) | u64(200 * 16) << 32}}, fill(100, 200, 102, 201, 255, 0, 0, 0x80)}),
         {fb(0, 0, red), fb(1, 0, red), fb(2, 0, 0), fb(0, 1, 0)}},
        // Red runs 0 to 128 along x at line 0 and green 0 to 128 down y:
        // every pixel is (8x, 8y).
        {"a gouraud triangle interpolates each channel",
         {prim(3, iip), rgba(0, 0, 0, 0x80), xyz(0, 0), rgba(128, 0, 0, 0x80), xyz(16, 0), rgba(0, 128, 0, 0x80),
          xyz(0, 16)},
         {fb(0, 0, c32(0, 0, 0, 0x80)), fb(15, 0, c32(120, 0, 0, 0x80)), fb(3, 4, c32(24, 32, 0, 0x80)),
          fb(11, 4, c32(88, 32, 0, 0x80)), fb(12, 4, 0), fb(0, 15, c32(0, 120, 0, 0x80)), fb(1, 15, 0)}},
        {"a flat triangle takes the last vertex's colour",
         {prim(3), rgba(255, 0, 0, 0x80), xyz(0, 0), rgba(0, 255, 0, 0x80), xyz(8, 0), rgba(1, 2, 3, 4), xyz(0, 8)},
         {fb(0, 0, c32(1, 2, 3, 4)), fb(6, 1, c32(1, 2, 3, 4)), fb(0, 7, c32(1, 2, 3, 4))}},
        {"a horizontal, a vertical and a diagonal line leave out their last pixel",
         {prim(1), rgba(255, 0, 0, 0x80), xyz(0, 5), xyz(4, 5), xyz(6, 0), xyz(6, 3), xyz(8, 0), xyz(11, 3)},
         {fb(0, 5, red), fb(3, 5, red), fb(4, 5, 0), fb(6, 0, red), fb(6, 2, red), fb(6, 3, 0), fb(8, 0, red),
          fb(9, 1, red), fb(10, 2, red), fb(11, 3, 0)}},
        {"a point draws one pixel",
         {prim(0), rgba(255, 0, 0, 0x80), xyz(7, 7)},
         {fb(7, 7, red), fb(8, 7, 0), fb(7, 8, 0), fb(6, 7, 0)}},
    };
}

// The depth test: Z 100 is drawn first over x 0-5; then three sprites
// of Z 99, 100 and 101 in columns 0-1, 2-3 and 4-5 under the test.
inline std::vector<scene> depth_scenes() {
    const u32 under = c32(0, 0, 255, 0x80), over = c32(0, 255, 0, 0x80);
    auto scene_of = [&](const char* name, u32 ztst, bool p99, bool p100, bool p101) {
        const bool passes[3] = {p99, p100, p101};
        std::vector<write> w = join({{zbuf(psmz32, false), ztest(1)},
                                     fill(0, 0, 6, 2, 0, 0, 255, 0x80, 100),
                                     {ztest(ztst)},
                                     fill(0, 0, 2, 2, 0, 255, 0, 0x80, 99),
                                     fill(2, 0, 4, 2, 0, 255, 0, 0x80, 100),
                                     fill(4, 0, 6, 2, 0, 255, 0, 0x80, 101)});
        std::vector<pixel> px;
        for (u32 c = 0; c < 3; ++c) {
            px.push_back(fb(2 * c + 1, 1, passes[c] ? over : under));
            px.push_back(zb(2 * c + 1, 1, passes[c] ? 99 + c : 100));
        }
        return scene{name, w, px};
    };
    return {
        scene_of("ZTST 0 draws nothing", 0, false, false, false),
        scene_of("ZTST 1 always draws", 1, true, true, true),
        scene_of("ZTST 2 draws Z at or above the stored Z", 2, false, true, true),
        scene_of("ZTST 3 draws Z above the stored Z", 3, false, false, true),
        {"ZTE off draws and writes Z; ZMSK keeps it",
         join({{zbuf(psmz32, false)},
               fill(0, 0, 2, 2, 0, 0, 255, 0x80, 100),
               {zbuf(psmz32, true)},
               fill(0, 0, 1, 2, 0, 255, 0, 0x80, 50)}),
         {fb(0, 0, over), zb(0, 0, 100), fb(1, 0, under), zb(1, 0, 100)}},
        {"a 24-bit Z buffer keeps each word's top byte and clamps Z",
         join({upload_words(psmz32, z_bp, 1, 2, 1, {0xab000000u, 0xcd000000u}), {zbuf(psmz24, false)},
               fill(0, 0, 1, 1, 0, 0, 255, 0x80, 0x123456), fill(1, 0, 2, 1, 0, 0, 255, 0x80, 0x1234567)}),
         {zb(0, 0, 0xab123456u), zb(1, 0, 0xcdffffffu)}},
        // XYZF2 carries 24 bits of Z, used as they stand: Z 0x123456 is
        // drawn over columns 0-1, then 0x123455 (fails GEQUAL) in column 0
        // and 0x123457 (passes) in column 1.
        {"XYZF2 Z is stored as given in a 24-bit Z buffer and tested against",
         join({{zbuf(psmz24, false), ztest(1), prim(6), rgba(0, 0, 255, 0x80), xyzf(0, 0, 0, 0x123456),
                xyzf(2, 1, 0, 0x123456), ztest(2), rgba(0, 255, 0, 0x80), xyzf(0, 0, 0, 0x123455),
                xyzf(1, 1, 0, 0x123455), xyzf(1, 0, 0, 0x123457), xyzf(2, 1, 0, 0x123457)}}),
         {zb(0, 0, 0x123456), fb(0, 0, under), zb(1, 0, 0x123457), fb(1, 0, over)}},
        {"XYZF2 Z is stored as given in a 16-bit Z buffer",
         join({{zbuf(psmz16, false), prim(6), rgba(0, 0, 255, 0x80), xyzf(0, 0, 0, 0x1234), xyzf(1, 1, 0, 0x1234)}}),
         {{psmz16, z_bp, 1, 0, 0, 0x1234}, fb(0, 0, under)}},
        {"Z is clamped to a 16-bit Z buffer's range",
         join({{zbuf(psmz16, false)}, fill(0, 0, 2, 1, 0, 0, 255, 0x80, 0x12345)}),
         {{psmz16, z_bp, 1, 0, 0, 0xffff}, {psmz16, z_bp, 1, 2, 0, 0}}},
    };
}

// The alpha test against AREF 0x40 over a frame of 0x11223344 and Z 100:
// three sprites of Z 200 with alpha 0x3f, 0x40 and 0x41 in columns 0-1,
// 2-3 and 4-5.
inline std::vector<scene> alpha_test_scenes() {
    const u32 before = c32(0x44, 0x33, 0x22, 0x11);
    auto drawn = [](u32 a) { return c32(0x10, 0x20, 0x30, a); };
    auto base = [](u32 atst, u32 afail) {
        return join({{zbuf(psmz32, false)},
                     fill(0, 0, 6, 2, 0x44, 0x33, 0x22, 0x11, 100),
                     {test(true, atst, 0x40, afail, false, 0, false, 1)},
                     fill(0, 0, 2, 2, 0x10, 0x20, 0x30, 0x3f, 200),
                     fill(2, 0, 4, 2, 0x10, 0x20, 0x30, 0x40, 200),
                     fill(4, 0, 6, 2, 0x10, 0x20, 0x30, 0x41, 200)});
    };
    const struct {
        const char* name;
        u32 atst;
        bool pass[3];
    } tests[] = {
        {"ATST 0 never passes", 0, {false, false, false}},     {"ATST 1 always passes", 1, {true, true, true}},
        {"ATST 2 passes below AREF", 2, {true, false, false}}, {"ATST 3 passes at or below", 3, {true, true, false}},
        {"ATST 4 passes at AREF", 4, {false, true, false}},    {"ATST 5 passes at or above", 5, {false, true, true}},
        {"ATST 6 passes above", 6, {false, false, true}},      {"ATST 7 passes off AREF", 7, {true, false, true}},
    };
    std::vector<scene> out;
    for (const auto& t : tests) {
        std::vector<pixel> px;
        for (u32 c = 0; c < 3; ++c) {
            px.push_back(fb(2 * c, 0, t.pass[c] ? drawn(0x3f + c) : before));
            px.push_back(zb(2 * c, 0, t.pass[c] ? 200 : 100));
        }
        out.push_back({t.name, base(t.atst, 0), px});
    }
    // Failing every pixel (ATST 0), by AFAIL.
    out.push_back({"AFAIL 0 writes nothing", base(0, 0), {fb(0, 0, before), zb(0, 0, 100)}});
    out.push_back({"AFAIL 1 writes the frame only", base(0, 1), {fb(0, 0, drawn(0x3f)), zb(0, 0, 100)}});
    out.push_back({"AFAIL 2 writes Z only", base(0, 2), {fb(0, 0, before), zb(0, 0, 200)}});
    out.push_back(
        {"AFAIL 3 writes the frame's RGB only", base(0, 3), {fb(0, 0, c32(0x10, 0x20, 0x30, 0x11)), zb(0, 0, 100)}});
    out.push_back({"the alpha test applies with blending off",
                   join({{test(true, 0, 0, 0, false, 0, false, 1)}, fill(0, 0, 1, 1, 1, 2, 3, 0x80)}),
                   {fb(0, 0, 0)}});
    return out;
}

// DATE over a frame whose column 0 has alpha 0 and column 1 alpha 0x80.
inline std::vector<scene> destination_alpha_scenes() {
    auto base = [](u32 datm) {
        return join({fill(0, 0, 1, 1, 0xaa, 0xaa, 0xaa, 0),
                     fill(1, 0, 2, 1, 0xbb, 0xbb, 0xbb, 0x80),
                     {test(false, 0, 0, 0, true, datm, false, 1)},
                     fill(0, 0, 2, 1, 1, 2, 3, 0x80)});
    };
    return {
        {"DATM 0 draws over alpha bit 7 clear",
         base(0),
         {fb(0, 0, c32(1, 2, 3, 0x80)), fb(1, 0, c32(0xbb, 0xbb, 0xbb, 0x80))}},
        {"DATM 1 draws over alpha bit 7 set",
         base(1),
         {fb(0, 0, c32(0xaa, 0xaa, 0xaa, 0)), fb(1, 0, c32(1, 2, 3, 0x80))}},
    };
}

// Blending Cs (50, 200, 10, alpha 0x40) over Cd (100, 60, 20, alpha 0x40).
inline std::vector<scene> blend_scenes() {
    auto over = [](std::vector<write> state) {
        return join({fill(0, 0, 2, 1, 100, 60, 20, 0x40), state, fill(0, 0, 1, 1, 50, 200, 10, 0x40, 0, abe)});
    };
    const u32 cd = c32(100, 60, 20, 0x40);
    return {
        {"(Cs - Cd) x As + Cd", over({alpha(0, 1, 0, 1)}), {fb(0, 0, c32(75, 130, 15, 0x40)), fb(1, 0, cd)}},
        {"(Cs - 0) x FIX + Cd saturates", over({alpha(0, 2, 2, 1, 0x80)}), {fb(0, 0, c32(150, 255, 30, 0x40))}},
        {"without COLCLAMP the low 8 bits stay",
         over({alpha(0, 2, 2, 1, 0x80), {COLCLAMP, 0}}),
         {fb(0, 0, c32(150, 4, 30, 0x40))}},
        {"(Cd - Cs) x Ad + 0 clamps below at 0", over({alpha(1, 0, 1, 2)}), {fb(0, 0, c32(25, 0, 5, 0x40))}},
        {"C selector 3 is zero", over({alpha(0, 1, 3, 0)}), {fb(0, 0, c32(50, 200, 10, 0x40))}},
        {"the reserved A selector 3 is zero", over({alpha(3, 2, 2, 1, 0x80)}), {fb(0, 0, cd)}},
        {"PABE leaves pixels of alpha below 0x80 unblended",
         over({alpha(0, 1, 0, 1), {PABE, 1}}),
         {fb(0, 0, c32(50, 200, 10, 0x40))}},
        {"FBA sets alpha bit 7 of what is stored",
         over({alpha(0, 1, 0, 1), {FBA_1, 1}}),
         {fb(0, 0, c32(75, 130, 15, 0xc0))}},
        // A texel (200, 100, 50, 0x40) by DECAL at Z 100 over Z 100 in
        // column 0 and Z 101 in column 1 under GEQUAL: only column 0
        // passes, blending to (150, 80, 35).
        {"a textured pixel passes the depth test and blends",
         join({{zbuf(psmz32, false), ztest(1)},
               fill(0, 0, 1, 1, 100, 60, 20, 0x40, 100),
               fill(1, 0, 2, 1, 100, 60, 20, 0x40, 101),
               upload_words(psmct32, tex_bp, 1, 8, 8, std::vector<u32>(64, c32(200, 100, 50, 0x40))),
               {ztest(2), alpha(0, 1, 0, 1), tex0(tex_bp, 1, psmct32, 3, 3, 1, 1), tex1(0, 0, 0, 0), clamp(0, 0),
                prim(6, tme | fst | abe), rgba(128, 128, 128, 0x80), uv(0, 0), xyz(0, 0, 100), uv(32, 16),
                xyz(2, 1, 100)}}),
         {fb(0, 0, c32(150, 80, 35, 0x40)), zb(0, 0, 100), fb(1, 0, cd), zb(1, 0, 101)}},
    };
}

// The texture function: an 8 x 8 texture of (200, 100, 50, 0x60) under
// the vertex colour (64, 128, 255, 0x40).
inline std::vector<scene> texture_function_scenes() {
    auto draw = [](u32 tcc, u32 tfx) {
        return join({upload_words(psmct32, tex_bp, 1, 8, 8, std::vector<u32>(64, c32(200, 100, 50, 0x60))),
                     {tex0(tex_bp, 1, psmct32, 3, 3, tcc, tfx), tex1(0, 0, 0, 0), clamp(0, 0), prim(6, tme | fst),
                      rgba(64, 128, 255, 0x40), uv(0, 0), xyz(0, 0), uv(128, 128), xyz(8, 8)}});
    };
    return {
        {"MODULATE with the texture's alpha",
         draw(1, 0),
         {fb(0, 0, c32(100, 100, 99, 0x30)), fb(7, 7, c32(100, 100, 99, 0x30))}},
        {"MODULATE with the vertex's alpha", draw(0, 0), {fb(3, 3, c32(100, 100, 99, 0x40))}},
        {"DECAL with the texture's alpha", draw(1, 1), {fb(3, 3, c32(200, 100, 50, 0x60))}},
        {"DECAL with the vertex's alpha", draw(0, 1), {fb(3, 3, c32(200, 100, 50, 0x40))}},
        {"HIGHLIGHT adds the vertex alpha to both", draw(1, 2), {fb(3, 3, c32(164, 164, 163, 0xa0))}},
        {"HIGHLIGHT with the vertex's alpha", draw(0, 2), {fb(3, 3, c32(164, 164, 163, 0x40))}},
        {"HIGHLIGHT2 keeps the texture's alpha", draw(1, 3), {fb(3, 3, c32(164, 164, 163, 0x60))}},
        {"HIGHLIGHT2 with the vertex's alpha", draw(0, 3), {fb(3, 3, c32(164, 164, 163, 0x40))}},
    };
}

// Sampling: a 4 x 4 texture whose texel (u, v) has red 4v + u (DECAL),
// drawn along row 0 with u = x for x 0-7.
inline std::vector<scene> texture_wrap_scenes() {
    std::vector<u32> indexed;
    for (u32 v = 0; v < 4; ++v)
        for (u32 u = 0; u < 4; ++u)
            indexed.push_back(c32(4 * v + u, 0, 0, 0x80));
    auto draw = [indexed](write wrap, u32 v16ths = 0) {
        return join({upload_words(psmct32, tex_bp, 1, 4, 4, indexed),
                     {tex0(tex_bp, 1, psmct32, 2, 2, 1, 1), tex1(0, 0, 0, 0), wrap, prim(6, tme | fst),
                      rgba(128, 128, 128, 0x80), uv(0, v16ths), xyz(0, 0), uv(128, v16ths + 16), xyz(8, 1)}});
    };
    auto row = [](std::initializer_list<u32> reds) {
        std::vector<pixel> px;
        u32 x = 0;
        for (u32 r : reds)
            px.push_back(fb(x++, 0, c32(r, 0, 0, 0x80)));
        return px;
    };
    return {
        {"REPEAT", draw(clamp(0, 0)), row({0, 1, 2, 3, 0, 1, 2, 3})},
        {"CLAMP", draw(clamp(1, 0)), row({0, 1, 2, 3, 3, 3, 3, 3})},
        {"REGION_CLAMP to 1-2", draw(clamp(2, 0, 1, 2)), row({1, 1, 2, 2, 2, 2, 2, 2})},
        {"REGION_REPEAT with mask 1 and fix 2", draw(clamp(3, 0, 1, 2)), row({2, 3, 2, 3, 2, 3, 2, 3})},
        {"CLAMP in v holds row 3 past the edge", draw(clamp(0, 1), 6 * 16), row({12, 13, 14, 15})},
        {"REPEAT in v wraps row 6 to row 2", draw(clamp(0, 0), 6 * 16), row({8, 9, 10, 11})},
    };
}

// Bilinear and mipmapped sampling. The 4 x 4 texture has red 64u and
// green 64v; sampled at u = x + 0.75, v = y + 0.5 (CLAMP) the blend of
// texels u and u + 1 by a quarter gives red 64x + 16.
inline std::vector<scene> texture_filter_scenes() {
    std::vector<u32> ramp;
    for (u32 v = 0; v < 4; ++v)
        for (u32 u = 0; u < 4; ++u)
            ramp.push_back(c32(64 * u, 64 * v, 0, 0x80));
    const std::vector<write> bilinear =
        join({upload_words(psmct32, tex_bp, 1, 4, 4, ramp),
              {tex0(tex_bp, 1, psmct32, 2, 2, 1, 1), tex1(0, 0, 1, 1), clamp(1, 1), prim(6, tme | fst),
               rgba(128, 128, 128, 0x80), uv(12, 8), xyz(0, 0), uv(12 + 64, 8 + 32), xyz(4, 2)}});
    // Levels: 0 red at block 512, 1 green at block 600, 2 blue at 640.
    auto levels = [](write t1, std::vector<write> coords) {
        return join({upload_words(psmct32, tex_bp, 1, 4, 4, std::vector<u32>(16, c32(255, 0, 0, 0x80))),
                     upload_words(psmct32, 600, 1, 2, 2, std::vector<u32>(4, c32(0, 255, 0, 0x80))),
                     upload_words(psmct32, 640, 1, 1, 1, std::vector<u32>(1, c32(0, 0, 255, 0x80))),
                     {{MIPTBP1_1, u64(600) | u64(1) << 14 | u64(640) << 20 | u64(1) << 34},
                      tex0(tex_bp, 1, psmct32, 2, 2, 1, 1),
                      t1,
                      clamp(0, 0)},
                     coords});
    };
    const std::vector<write> sprite_uv = {
        prim(6, tme | fst), rgba(128, 128, 128, 0x80), uv(0, 0), xyz(0, 0), uv(64, 64), xyz(4, 4)};
    const std::vector<write> sprite_stq = {
        prim(6, tme), rgba(128, 128, 128, 0x80, 0.5f), st(0, 0), xyz(0, 0), st(0.5f, 0.5f), xyz(4, 4)};
    return {
        {"bilinear at a quarter between texels",
         bilinear,
         {fb(0, 0, c32(16, 0, 0, 0x80)), fb(1, 0, c32(80, 0, 0, 0x80)), fb(2, 0, c32(144, 0, 0, 0x80)),
          fb(3, 0, c32(192, 0, 0, 0x80)), fb(0, 1, c32(16, 64, 0, 0x80))}},
        {"a negative LOD magnifies from level 0",
         levels(tex1(1, 2, 0, 2, -16), sprite_uv),
         {fb(1, 1, c32(255, 0, 0, 0x80))}},
        {"LOD 1 takes level 1", levels(tex1(1, 2, 0, 2, 16), sprite_uv), {fb(1, 1, c32(0, 255, 0, 0x80))}},
        {"LOD 1.5 rounds to level 2", levels(tex1(1, 2, 0, 2, 24), sprite_uv), {fb(1, 1, c32(0, 0, 255, 0x80))}},
        {"LOD 1.5 is limited by MXL 1", levels(tex1(1, 1, 0, 2, 24), sprite_uv), {fb(1, 1, c32(0, 255, 0, 0x80))}},
        {"LOD 0.5 blends levels 0 and 1 halfway",
         levels(tex1(1, 2, 0, 3, 8), sprite_uv),
         {fb(1, 1, c32(127, 127, 0, 0x80))}},
        {"Q 0.5 gives LOD 1", levels(tex1(0, 2, 0, 2, 0), sprite_stq), {fb(1, 1, c32(0, 255, 0, 0x80))}},
        {"without mipmapping LOD 1 stays on level 0",
         levels(tex1(1, 2, 0, 0, 16), sprite_uv),
         {fb(1, 1, c32(255, 0, 0, 0x80))}},
    };
}

// A PSMT8 texture through a 32-bit CLUT (loaded by CLD 1 from block 700).
inline std::vector<scene> clut_scenes() {
    std::vector<u32> clut(16, 0);
    for (u32 i = 0; i < 4; ++i)
        clut[i] = c32(10 * (i + 1), 0, 0, 0x80);
    return {
        {"a PSMT8 texture reads its colours from the CLUT",
         join({upload_words(psmct32, 700, 1, 8, 2, clut),
               upload_bytes(psmt8, tex_bp, 2, 16, 1, {3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0}),
               {tex0(tex_bp, 2, psmt8, 4, 0, 1, 1, 700, psmct32, 1), tex1(0, 0, 0, 0), clamp(0, 0), prim(6, tme | fst),
                rgba(128, 128, 128, 0x80), uv(0, 0), xyz(0, 0), uv(64, 16), xyz(4, 1)}}),
         {fb(0, 0, c32(40, 0, 0, 0x80)), fb(1, 0, c32(30, 0, 0, 0x80)), fb(2, 0, c32(20, 0, 0, 0x80)),
          fb(3, 0, c32(10, 0, 0, 0x80))}},
    };
}

// Texels of 24 and 16 bits, and those of a 16-bit CLUT, take their alpha
// from TEXA; a 2 x 1 sprite draws texels 0 and 1 (DECAL) over a frame of
// (9, 9, 9, 9).
inline std::vector<scene> texture_alpha_scenes() {
    auto texa = [](u32 ta0, bool aem, u32 ta1) { return write{TEXA, ta0 | u64(aem) << 15 | u64(ta1) << 32}; };
    auto draw = [](std::vector<write> texture, write t0) {
        return join({fill(0, 0, 2, 1, 9, 9, 9, 9), texture,
                     {t0, tex1(0, 0, 0, 0), clamp(0, 0), prim(6, tme | fst), rgba(128, 128, 128, 0x80), uv(0, 0),
                      xyz(0, 0), uv(32, 16), xyz(2, 1)}});
    };
    // 24 bits: (10, 20, 30) and black, the top byte of each word ignored.
    const std::vector<write> t24 =
        upload_words(psmct32, tex_bp, 1, 2, 1, {c32(10, 20, 30, 0xff), c32(0, 0, 0, 0xff)});
    // 16 bits: red 31 with bit 15, green 31 without.
    const std::vector<write> t16 = upload_words(psmct16, tex_bp, 1, 4, 1, {0x8000u | 31 | (31u << 5) << 16, 0});
    // 4-bit texels 0 and 1 through 16-bit CLUT entries black and red 31
    // with bit 15 (loaded by CLD 1 from block 700).
    const std::vector<write> t4 = join({upload_words(psmct16, 700, 1, 4, 1, {0x801fu << 16, 0}),
                                         upload_bytes(psmt4, tex_bp, 2, 16, 1, {0x10, 0, 0, 0, 0, 0, 0, 0})});
    return {
        {"a 24-bit texel takes TA0",
         draw(join({t24, {texa(0x40, false, 0x70)}}), tex0(tex_bp, 1, psmct24, 1, 0, 1, 1)),
         {fb(0, 0, c32(10, 20, 30, 0x40)), fb(1, 0, c32(0, 0, 0, 0x40))}},
        {"AEM clears the alpha of a black 24-bit texel",
         draw(join({t24, {texa(0x40, true, 0x70)}}), tex0(tex_bp, 1, psmct24, 1, 0, 1, 1)),
         {fb(0, 0, c32(10, 20, 30, 0x40)), fb(1, 0, 0)}},
        {"a 16-bit texel takes TA1 with bit 15 and TA0 without",
         draw(join({t16, {texa(0x30, true, 0x70)}}), tex0(tex_bp, 1, psmct16, 2, 0, 1, 1)),
         {fb(0, 0, c32(248, 0, 0, 0x70)), fb(1, 0, c32(0, 248, 0, 0x30))}},
        {"16-bit CLUT entries take TEXA, a black one clear under AEM",
         draw(join({t4, {texa(0x30, true, 0x70)}}), tex0(tex_bp, 2, psmt4, 4, 0, 1, 1, 700, psmct16, 1)),
         {fb(0, 0, 0), fb(1, 0, c32(248, 0, 0, 0x70))}},
        {"a change of TEXA alone changes the next primitive's texels",
         join({fill(0, 0, 2, 1, 9, 9, 9, 9), t24,
               {texa(0x40, false, 0), tex0(tex_bp, 1, psmct24, 1, 0, 1, 1), tex1(0, 0, 0, 0), clamp(0, 0),
                prim(6, tme | fst), rgba(128, 128, 128, 0x80), uv(0, 0), xyz(0, 0), uv(16, 16), xyz(1, 1),
                texa(0x50, false, 0), uv(0, 0), xyz(1, 0), uv(16, 16), xyz(2, 1)}}),
         {fb(0, 0, c32(10, 20, 30, 0x40)), fb(1, 0, c32(10, 20, 30, 0x50))}},
        {"16-bit CLUT entries take TA0 for black without AEM",
         draw(join({t4, {texa(0x30, false, 0x70)}}), tex0(tex_bp, 2, psmt4, 4, 0, 1, 1, 700, psmct16, 1)),
         {fb(0, 0, c32(0, 0, 0, 0x30)), fb(1, 0, c32(248, 0, 0, 0x70))}},
    };
}

// Frame formats, FBMSK, dithering and fog.
inline std::vector<scene> frame_scenes() {
    return {
        // 31, 16, 1 and the alpha bit.
        {"PSMCT16 stores 5:5:5:1",
         join({{frame(psmct16)}, fill(0, 0, 2, 1, 0xff, 0x80, 0x08, 0x80)}),
         {fb16(0, 0, 0x861f), fb16(1, 0, 0x861f), fb16(2, 0, 0)}},
        {"PSMCT16 with FBA sets bit 15",
         join({{frame(psmct16), {FBA_1, 1}}, fill(0, 0, 1, 1, 0xff, 0x80, 0x08, 0)}),
         {fb16(0, 0, 0x861f)}},
        {"PSMCT24 keeps the top byte",
         join({fill(0, 0, 1, 1, 0, 0, 0, 0xaa), {frame(psmct24)}, fill(0, 0, 1, 1, 1, 2, 3, 0x80)}),
         {fb(0, 0, 0xaa030201)}},
        {"FBMSK bits keep the frame's bits",
         join({fill(0, 0, 1, 1, 0x44, 0x33, 0x22, 0x11),
               {frame(psmct32, 0xff00ff00)},
               fill(0, 0, 1, 1, 0xaa, 0xbb, 0xcc, 0x80)}),
         {fb(0, 0, 0x11cc33aa)}},
        // DIMX row 0: -1, 0, 3, -4 over red 16 (5 bits: 2).
        {"dithering adds DIMX before a 16-bit frame's cut",
         join({{frame(psmct16), {DTHE, 1}, {DIMX, 0x4307}}, fill(0, 0, 4, 1, 16, 0, 0, 0x80)}),
         {fb16(0, 0, 0x8001), fb16(1, 0, 0x8002), fb16(2, 0, 0x8002), fb16(3, 0, 0x8001)}},
        {"dithering leaves a 32-bit frame alone",
         join({{{DTHE, 1}, {DIMX, 0x4307}}, fill(0, 0, 4, 1, 16, 0, 0, 0x80)}),
         {fb(0, 0, c32(16, 0, 0, 0x80)), fb(3, 0, c32(16, 0, 0, 0x80))}},
        {"fog mixes toward FOGCOL by the fog value",
         {{FOGCOL, 200 | 100 << 16}, prim(6, fge), rgba(100, 50, 0, 0x80), xyzf(0, 0, 128), xyzf(1, 1, 128)},
         {fb(0, 0, c32(149, 25, 49, 0x80))}},
    };
}

// A small gouraud mesh under the depth test (GEQUAL, Z written) over a
// sprite of Z 3000: the triangles ABC, BCD and BDE share the edges BC
// and BD. Each pixel takes the whole part of its exact value at (x, y);
// (16, 3), (14, 2) and (15, 9) have whole green, Z or all of them, which
// steps cut short would leave one below. ABC lies under the sprite.
inline std::vector<scene> mesh_scenes() {
    auto v = [](u32 r, u32 g, u32 b, u32 x, u32 y, u32 z) {
        return std::vector<write>{rgba(r, g, b, 0x80), xyz(x, y, z)};
    };
    const auto A = v(200, 10, 50, 0, 0, 1000), B = v(30, 220, 90, 13, 1, 4000), C = v(90, 40, 250, 2, 11, 2500),
               D = v(250, 150, 5, 15, 14, 7000), E = v(60, 120, 180, 21, 3, 3000);
    return {
        {"a gouraud mesh takes each pixel's exact colour and Z",
         join({{zbuf(psmz32, false), ztest(2)},
               fill(0, 0, 22, 16, 1, 2, 3, 0x80, 3000),
               {prim(3, iip)},
               A, B, C, B, C, D, B, D, E}),
         {fb(16, 3, c32(62, 178, 113, 0x80)), zb(16, 3, 3950), fb(14, 2, c32(46, 204, 94, 0x80)), zb(14, 2, 4070),
          fb(15, 9, c32(165, 168, 48, 0x80)), zb(15, 9, 5700), fb(12, 8, c32(130, 161, 81, 0x80)), zb(12, 8, 4984),
          fb(9, 9, c32(119, 124, 131, 0x80)), zb(9, 9, 4257), fb(5, 4, c32(1, 2, 3, 0x80)), zb(5, 4, 3000)}},
    };
}

// Every table.
inline std::vector<std::vector<scene>> all_scene_tables() {
    return {coverage_scenes(),     depth_scenes(),
            alpha_test_scenes(),   destination_alpha_scenes(),
            blend_scenes(),        texture_function_scenes(),
            texture_wrap_scenes(), texture_filter_scenes(),
            clut_scenes(),         texture_alpha_scenes(),
            frame_scenes(),         mesh_scenes()};
}

}  // namespace gs_scenes
