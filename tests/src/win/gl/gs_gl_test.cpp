// The GS hardware back end: scenes of register writes drawn on the GL side
// and read back through local memory against pixels worked out by hand,
// the coherence of local memory with the surfaces, the display, and a ROM
// program that draws and reads its pixels back. Runs on Mesa's software
// rasteriser under a virtual X server; says it skipped where no GL 3.3
// core context can be made.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/ps2/ps2_gs.h"
#include "src/ps2/ps2_gs_soft.h"
#include "src/ps2/ps2_machine.h"
#include "src/win/gs_gl.h"
#include "support/gs_scenes.h"
#include "support/state_bytes.h"
#include "support/ps2_machine_fixture.h"
#include "tests/support/memory_video_frames.h"

namespace {

constexpr u64 xyz(u32 x, u32 y, u32 z = 0) { return u64(x << 4) | u64(y << 4) << 16 | u64(z) << 32; }
constexpr u64 rgba(u32 r, u32 g, u32 b, u32 a) { return r | g << 8 | b << 16 | u64(a) << 24; }
constexpr u64 uv(u32 u, u32 v) { return u64(u << 4) | u64(v << 4) << 16; }

struct gs_gl_fixture : ::testing::Test {
    gs_device gs;
    memory_video_frames video;
    std::unique_ptr<gs_gl> back;

    void SetUp() override {
        video.format = video_frames::format_bgra32;
        std::string error;
        back = gs_gl::create(&gs, &video, &error);
        if (!back)
            GTEST_SKIP() << "no OpenGL 3.3 core context for the GS back end: " << error;
        gs.renderer = back.get();
        // A 64-pixel-wide PSMCT32 frame at 0, no depth, scissor 64 x 64,
        // every primitive's attributes from PRIM.
        reg(0x4c, 1u << 16);
        reg(0x4e, u64(1) << 32);
        reg(0x40, u64(63) << 16 | u64(63) << 48);
        reg(0x1a, 1);
    }
    void TearDown() override {
        if (back) {
            EXPECT_EQ(back->gl_errors, 0u);
        }
        gs.renderer = nullptr;
    }

    void reg(u32 n, u64 v) { gs.write_register(n, v); }
    void sprite(u32 prim, u64 colour, u32 x0, u32 y0, u32 x1, u32 y1, u32 z = 0) {
        reg(0x00, 6 | prim);
        reg(0x01, colour);
        reg(0x05, xyz(x0, y0, z));
        reg(0x05, xyz(x1, y1, z));
    }
    // A textured sprite mapping texels one to one from (0, 0).
    void textured_sprite(u32 x0, u32 y0, u32 w, u32 h) {
        reg(0x00, 6 | 0x10 | 0x100);
        reg(0x01, rgba(0x80, 0x80, 0x80, 0x80));
        reg(0x03, uv(0, 0));
        reg(0x05, xyz(x0, y0));
        reg(0x03, uv(w, h));
        reg(0x05, xyz(x0 + w, y0 + h));
    }
    // Host-to-local pixels (32 bits each) of a w x h rectangle.
    void upload(u32 psm, u32 bp, u32 bw, u32 x, u32 y, u32 w, u32 h, const std::vector<u32>& pixels) {
        reg(0x50, u64(bp) << 32 | u64(bw) << 48 | u64(psm) << 56);
        reg(0x51, u64(x) << 32 | u64(y) << 48);
        reg(0x52, w | u64(h) << 32);
        reg(0x53, 0);
        std::vector<u64> words((pixels.size() * 4 + 7) / 8);
        std::memcpy(words.data(), pixels.data(), pixels.size() * 4);
        gs.write_image(words.data(), words.size());
    }
    // Local-to-host pixels of PSMCT32 at bp.
    std::vector<u32> read_back(u32 bp, u32 bw, u32 x, u32 y, u32 w, u32 h) {
        reg(0x50, bp | u64(bw) << 16);
        reg(0x51, x | u64(y) << 16);
        reg(0x52, w | u64(h) << 32);
        reg(0x53, 1);
        std::vector<u32> out(w * h);
        gs.read_image(reinterpret_cast<u8*>(out.data()), out.size() / 4);
        return out;
    }
    // Words of the scenes' 64 x 64 frame and Z buffer (brought up to date)
    // that differ from another device's.
    u32 differ_from(const gs_device& other) {
        back->sync_all();
        u32 differ = 0;
        for (u32 y = 0; y < 64; ++y)
            for (u32 x = 0; x < 64; ++x)
                for (u32 bp : {gs_scenes::frame_bp, gs_scenes::z_bp}) {
                    const u32 a = gs_device::pixel_address(psmct32, bp, 1, x, y);
                    differ += gs.memory_word(a) != other.memory_word(a);
                }
        return differ;
    }
    u32 pixel(u32 x, u32 y, u32 psm = psmct32, u32 bp = 0) {
        back->sync_all();
        return gs.read_raw(psm, gs_device::pixel_address(psm, bp, 1, x, y), y);
    }
};

TEST_F(gs_gl_fixture, scenes_draw_the_pixels_the_gs_would) {
    const u32 red = 0x800000ffu, clear = 0;
    struct probe {
        u32 x, y, expected;
    };
    const struct {
        const char* name;
        std::function<void(gs_gl_fixture&)> draw;
        std::vector<probe> probes;
    } scenes[] = {
        {"flat sprite covers its first column and row, not its last",
         [](gs_gl_fixture& f) { f.sprite(0, rgba(0xff, 0, 0, 0x80), 2, 3, 10, 7); },
         {{2, 3, red}, {9, 6, red}, {10, 3, clear}, {2, 7, clear}, {1, 3, clear}}},
        {"fractional corners fill the pixels whose positions they enclose",
         [](gs_gl_fixture& f) {
             f.reg(0x00, 6);
             f.reg(0x01, rgba(0xff, 0, 0, 0x80));
             f.reg(0x05, (2 * 16 + 8) | u64(3 * 16 + 8) << 16);
             f.reg(0x05, (10 * 16 + 8) | u64(7 * 16 + 8) << 16);
         },
         {{3, 4, red}, {10, 7, red}, {2, 4, clear}, {3, 3, clear}, {11, 4, clear}, {10, 8, clear}}},
        {"scissor keeps its last column and row",
         [](gs_gl_fixture& f) {
             f.reg(0x40, 2 | u64(5) << 16 | u64(1) << 32 | u64(4) << 48);
             f.sprite(0, rgba(0xff, 0, 0, 0x80), 0, 0, 20, 20);
         },
         {{5, 4, red}, {6, 4, clear}, {5, 5, clear}, {1, 1, clear}, {2, 1, red}}},
        {"blend (Cs - Cd) x As + Cd",
         [](gs_gl_fixture& f) {
             f.sprite(0, rgba(200, 100, 50, 0x80), 0, 0, 8, 8);
             f.reg(0x42, 0x44);
             f.sprite(0x40, rgba(100, 100, 100, 0x40), 0, 0, 4, 4);
         },
         {{1, 1, u32(rgba(150, 100, 75, 0x40))}, {5, 5, u32(rgba(200, 100, 50, 0x80))}}},
        {"blend with a fixed alpha and clamped colours",
         [](gs_gl_fixture& f) {
             f.sprite(0, rgba(10, 20, 30, 0x80), 0, 0, 8, 8);
             f.reg(0x46, 1);
             f.reg(0x42, 0x2 << 6 | 0x2 << 4 | 0x1 << 2 | 0x0 | u64(0x80) << 32);  // (Cs - Cd) x FIX + 0
             f.sprite(0x40, rgba(50, 20, 10, 0x10), 0, 0, 8, 8);
         },
         {{3, 3, u32(rgba(40, 0, 0, 0x10))}}},
        {"colour clamp off keeps the low bits",
         [](gs_gl_fixture& f) {
             f.sprite(0, rgba(200, 0, 0, 0x80), 0, 0, 8, 8);
             f.reg(0x42, 0x1 << 6 | 0x2 << 4 | 0x2 << 2 | u64(0x80) << 32);  // Cs x FIX + Cd
             f.sprite(0x40, rgba(100, 0, 0, 0x80), 0, 0, 8, 8);
         },
         {{3, 3, u32(rgba(300 & 255, 0, 0, 0x80))}}},
        {"gouraud triangle steps colour across x",
         [](gs_gl_fixture& f) {
             f.reg(0x00, 3 | 0x08);
             f.reg(0x01, rgba(0, 0, 0, 0x80));
             f.reg(0x05, xyz(0, 0));
             f.reg(0x01, rgba(160, 0, 0, 0x80));
             f.reg(0x05, xyz(16, 0));
             f.reg(0x01, rgba(0, 0, 0, 0x80));
             f.reg(0x05, xyz(0, 16));
         },
         {{5, 5, u32(rgba(50, 0, 0, 0x80))}, {0, 0, u32(rgba(0, 0, 0, 0x80))}, {15, 15, clear}}},
        {"depth GEQUAL keeps the nearer sprite",
         [](gs_gl_fixture& f) {
             f.reg(0x4e, 0x40);  // Z32 at block 0x40 x 32, written
             f.reg(0x47, 1u << 16 | 2u << 17);
             f.sprite(0, rgba(0xff, 0, 0, 0x80), 0, 0, 8, 8, 100);
             f.sprite(0, rgba(0, 0xff, 0, 0x80), 4, 0, 12, 8, 50);
         },
         {{2, 2, red}, {5, 2, red}, {9, 2, u32(rgba(0, 0xff, 0, 0x80))}}},
        {"alpha test failing with FB_ONLY still writes colour, KEEP does not",
         [](gs_gl_fixture& f) {
             f.reg(0x47, 1 | 2u << 1 | 0x40u << 4 | 1u << 12);  // LESS 0x40, FB_ONLY
             f.sprite(0, rgba(0xff, 0, 0, 0x80), 0, 0, 4, 4);
             f.reg(0x47, 1 | 2u << 1 | 0x40u << 4);  // LESS 0x40, KEEP
             f.sprite(0, rgba(0xff, 0, 0, 0x80), 4, 0, 8, 4);
             f.sprite(0, rgba(0, 0xff, 0, 0x20), 8, 0, 12, 4);
         },
         {{1, 1, red}, {5, 1, clear}, {9, 1, u32(rgba(0, 0xff, 0, 0x20))}}},
        {"destination alpha test draws over alpha bit 7 clear only",
         [](gs_gl_fixture& f) {
             f.sprite(0, rgba(0, 0, 0xff, 0x80), 0, 0, 4, 4);
             f.reg(0x47, 1u << 14);  // DATE, DATM 0
             f.sprite(0, rgba(0xff, 0, 0, 0x80), 0, 0, 8, 4);
         },
         {{1, 1, u32(rgba(0, 0, 0xff, 0x80))}, {5, 1, red}}},
        {"frame mask keeps the masked bits and FBA sets alpha bit 7",
         [](gs_gl_fixture& f) {
             f.sprite(0, rgba(0x11, 0x22, 0x33, 0x44), 0, 0, 4, 4);
             f.reg(0x4c, 1u << 16 | u64(0x0000ff00) << 32);
             f.reg(0x4a, 1);
             f.sprite(0, rgba(0xaa, 0xbb, 0xcc, 0x01), 0, 0, 4, 4);
         },
         {{1, 1, u32(rgba(0xaa, 0x22, 0xcc, 0x81))}}},
    };
    for (const auto& s : scenes) {
        SCOPED_TRACE(s.name);
        TearDown();
        gs.reset_registers();
        std::memset(gs.local_memory.get(), 0, gs_device::local_memory_size);
        SetUp();
        s.draw(*this);
        for (const probe& p : s.probes)
            EXPECT_EQ(pixel(p.x, p.y), p.expected) << "at " << p.x << "," << p.y;
    }
}

// The shared scenes, one test per table: the pixels worked out by hand,
// then the whole frame and Z buffer against the software back end's.
struct gs_gl_scenes : gs_gl_fixture, ::testing::WithParamInterface<size_t> {
};

TEST_P(gs_gl_scenes, draw_what_the_software_back_end_draws) {
    gs_device soft_gs;
    gs_soft_renderer soft{soft_gs};
    soft_gs.renderer = &soft;
    const auto tables = gs_scenes::all_scene_tables();
    for (const gs_scenes::scene& s : tables[GetParam()]) {
        // The scene starts from local memory zeroed behind the back end's
        // back, as after a state load.
        back->state_loaded();
        gs_scenes::run_gs_scene(gs, s);
        gs_scenes::run_gs_scene(soft_gs, s);
        EXPECT_EQ(differ_from(soft_gs), 0u) << s.name;
    }
}

INSTANTIATE_TEST_SUITE_P(every_table, gs_gl_scenes,
                         ::testing::Range(size_t(0), gs_scenes::all_scene_tables().size()));

// Primitives of one state are drawn together, a draw call per layer of
// primitives that share no pixel, and still give the software back end's
// frame and Z buffer.
TEST_F(gs_gl_fixture, primitives_of_one_state_share_draws_where_the_result_stays_exact) {
    namespace g = gs_scenes;
    auto mesh = [](u32 z) {
        // 4 x 4 cells of two triangles meeting along their edges, a colour
        // and a Z each.
        std::vector<g::write> w = {g::prim(3)};
        for (u32 r = 0; r < 4; ++r)
            for (u32 c = 0; c < 4; ++c) {
                const u32 x0 = c * 13, x1 = x0 + 13, y0 = r * 11, y1 = y0 + 11;
                const u32 corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
                for (int k = 0; k < 6; ++k) {
                    w.push_back(g::rgba(c * 60, r * 60, (z + u32(k) / 3 * 40) & 0xff, 0x80));
                    w.push_back(g::xyz(corners[k][0], corners[k][1], z + (r * 4 + c) * 8 + u32(k) / 3));
                }
            }
        return w;
    };
    const std::vector<g::write> blend = {g::alpha(0, 1, 0, 1)};  // (Cs - Cd) x As + Cd
    const struct {
        const char* name;
        std::vector<g::write> writes;
        u64 draws;
    } cases[] = {
        {"opaque sprites over each other",
         g::join({g::fill(0, 0, 30, 30, 255, 0, 0, 0x80), g::fill(10, 10, 40, 40, 0, 255, 0, 0x80),
               g::fill(20, 20, 50, 50, 0, 0, 255, 0x80)}),
         1},
        {"blended sprites over each other",
         g::join({blend, g::fill(0, 0, 30, 30, 200, 0, 0, 0x40, 0, g::abe), g::fill(10, 10, 40, 40, 0, 200, 0, 0x40, 0, g::abe),
               g::fill(20, 20, 50, 50, 0, 0, 200, 0x40, 0, g::abe)}),
         3},
        {"blended sprites apart",
         g::join({blend, g::fill(0, 0, 16, 16, 200, 0, 0, 0x40, 0, g::abe), g::fill(16, 0, 32, 16, 0, 200, 0, 0x40, 0, g::abe),
               g::fill(0, 16, 16, 32, 0, 0, 200, 0x40, 0, g::abe), g::fill(16, 16, 32, 32, 90, 90, 90, 0x60, 0, g::abe)}),
         1},
        {"a depth-tested mesh drawn three times",
         g::join({{g::zbuf(psmz32, false), g::ztest(2)}, mesh(1000), mesh(2000), mesh(500)}),
         3},
        {"a state change between sprites",
         g::join({g::fill(0, 0, 30, 30, 255, 0, 0, 0x80), blend, g::fill(10, 10, 40, 40, 0, 200, 0, 0x40, 0, g::abe)}),
         2},
    };
    gs_device soft_gs;
    gs_soft_renderer soft{soft_gs};
    soft_gs.renderer = &soft;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        back->state_loaded();
        const g::scene s{c.name, c.writes, {}};
        const u64 draws = back->draw_calls;
        gs_scenes::run_gs_scene(gs, s);
        gs_scenes::run_gs_scene(soft_gs, s);
        const u32 differ = differ_from(soft_gs);
        EXPECT_EQ(back->draw_calls - draws, c.draws);
        EXPECT_EQ(differ, 0u);
    }
}

TEST_F(gs_gl_fixture, textures_are_sampled_through_their_format_and_clut) {
    // An 8 x 8 PSMCT32 texture at block 0x100, then a 4 x 4 PSMT8 one at
    // 0x140 with its CLUT at 0x180.
    std::vector<u32> texels(64);
    for (u32 i = 0; i < 64; ++i)
        texels[i] = 0x80000000u | i * 3 | (i * 5) << 8;
    upload(psmct32, 0x100, 1, 0, 0, 8, 8, texels);
    reg(0x06, 0x100 | u64(1) << 14 | u64(3) << 26 | u64(3) << 30 | u64(1) << 34);  // 8 x 8, TCC, MODULATE
    textured_sprite(0, 0, 8, 8);
    EXPECT_EQ(pixel(0, 0), texels[0]);
    EXPECT_EQ(pixel(5, 3), texels[3 * 8 + 5]);

    upload(psmt8, 0x140, 2, 0, 0, 4, 4, {0x03020100u, 0x07060504u, 0x0b0a0908u, 0x0f0e0d0cu});
    std::vector<u32> clut(256);
    for (u32 i = 0; i < 256; ++i)
        clut[i] = 0x80000000u | (i * 16) << 16;
    upload(psmct32, 0x180, 1, 0, 0, 16, 16, clut);
    const u64 tex0 = 0x140 | u64(2) << 14 | u64(psmt8) << 20 | u64(2) << 26 | u64(2) << 30 | u64(1) << 34 |
                     u64(1) << 35 | u64(0x180) << 37 | u64(1) << 61;  // DECAL, CLUT loaded
    reg(0x06, tex0);
    textured_sprite(16, 0, 4, 4);
    EXPECT_EQ(pixel(16, 0), clut[0]);
    // CLUT entry i sits at column (i & 7) + 8 x bit 4, row 2 x (i >> 5) + bit 3.
    EXPECT_EQ(pixel(19, 2), clut[1 * 16 + 3]);  // index 11
    // A new CLUT shows on the next primitive with the same texture.
    for (u32& c : clut)
        c ^= 0x0000ff00u;
    upload(psmct32, 0x180, 1, 0, 0, 16, 16, clut);
    reg(0x06, tex0);
    textured_sprite(16, 0, 4, 4);
    EXPECT_EQ(pixel(17, 0), clut[1]);
}

TEST_F(gs_gl_fixture, local_memory_and_the_surfaces_stay_coherent) {
    // Drawn pixels come back through a local-to-host transfer.
    sprite(0, rgba(1, 2, 3, 0x80), 0, 0, 16, 8);
    EXPECT_EQ(read_back(0, 1, 14, 7, 4, 1), (std::vector<u32>{0x80030201u, 0x80030201u, 0, 0}));

    // An upload over a texture in use shows its new texels.
    std::vector<u32> texels(64, 0x80112233u);
    upload(psmct32, 0x100, 1, 0, 0, 8, 8, texels);
    reg(0x06, 0x100 | u64(1) << 14 | u64(3) << 26 | u64(3) << 30 | u64(1) << 34 | u64(1) << 35);
    textured_sprite(0, 16, 8, 8);
    EXPECT_EQ(pixel(3, 19), 0x80112233u);
    upload(psmct32, 0x100, 1, 2, 2, 2, 2, std::vector<u32>(4, 0x80445566u));
    textured_sprite(0, 16, 8, 8);
    EXPECT_EQ(pixel(3, 19), 0x80445566u);
    EXPECT_EQ(pixel(1, 17), 0x80112233u);

    // A frame drawn at block 0x200 is the texture of the next primitive.
    reg(0x4c, 0x10 | 1u << 16);  // base 0x10 x 32 = 0x200
    sprite(0, rgba(9, 8, 7, 0x80), 0, 0, 8, 8);
    sprite(0, rgba(0x70, 0x60, 0x50, 0x80), 4, 4, 8, 8);
    reg(0x4c, 1u << 16);
    reg(0x06, 0x200 | u64(1) << 14 | u64(3) << 26 | u64(3) << 30 | u64(1) << 34 | u64(1) << 35);
    textured_sprite(32, 32, 8, 8);
    EXPECT_EQ(pixel(33, 33), 0x80070809u);
    EXPECT_EQ(pixel(37, 37), 0x80506070u);

    // Drawing into the texture it samples reads the texels from before.
    reg(0x4c, 0x10 | 1u << 16);
    textured_sprite(1, 0, 7, 8);  // shifts row contents one pixel right
    EXPECT_EQ(pixel(4, 5, psmct32, 0x200), 0x80070809u);
    EXPECT_EQ(pixel(5, 5, psmct32, 0x200), 0x80506070u);
    EXPECT_EQ(pixel(6, 5, psmct32, 0x200), 0x80506070u);
    reg(0x4c, 1u << 16);

    // A local-to-local copy reads drawn pixels and its result is drawn over.
    reg(0x50, 0 | u64(1) << 16 | u64(0x300) << 32 | u64(1) << 48);
    reg(0x51, 0);
    reg(0x52, 8 | u64(8) << 32);
    reg(0x53, 2);
    EXPECT_EQ(pixel(2, 2, psmct32, 0x300), 0x80030201u);
    // A partial upload into a drawn block keeps the block's other pixels.
    upload(psmct32, 0, 1, 0, 0, 1, 1, {0x80aaaaaau});
    EXPECT_EQ(pixel(0, 0), 0x80aaaaaau);
    EXPECT_EQ(pixel(1, 0), 0x80030201u);
    sprite(0, rgba(4, 4, 4, 0x80), 0, 0, 1, 1);
    EXPECT_EQ(pixel(0, 0), 0x80040404u);

    // A target grows when a primitive reaches lower, keeping what it held.
    reg(0x40, u64(63) << 16 | u64(1023) << 48);
    sprite(0, rgba(5, 5, 5, 0x80), 0, 600, 4, 604);
    EXPECT_EQ(pixel(1, 601), 0x80050505u);
    EXPECT_EQ(pixel(1, 1), 0x80030201u);
}

TEST_F(gs_gl_fixture, a_saved_state_holds_the_drawn_pixels_and_a_loaded_one_replaces_them) {
    sprite(0, rgba(7, 8, 9, 0x80), 0, 0, 8, 8);
    const std::vector<u8> file = state_file([&](state_writer& w) { ASSERT_TRUE(gs.save_state(w)); });
    gs_device other;
    ASSERT_TRUE(offer_chunks(file, [&](u32 tag, state_reader& r) { return other.load_state(tag, r); }));
    EXPECT_EQ(other.read_raw(psmct32, gs_device::pixel_address(psmct32, 0, 1, 3, 3), 3), 0x80090807u);
    // Loading it after another drawing brings its pixels back, and drawing
    // goes on over them.
    sprite(0, rgba(1, 1, 1, 0x80), 0, 0, 8, 8);
    ASSERT_TRUE(offer_chunks(file, [&](u32 tag, state_reader& r) { return gs.load_state(tag, r); }));
    EXPECT_EQ(pixel(3, 3), 0x80090807u);
    sprite(0, rgba(2, 2, 2, 0x80), 0, 0, 2, 2);
    EXPECT_EQ(pixel(1, 1), 0x80020202u);
    EXPECT_EQ(pixel(3, 3), 0x80090807u);
}

TEST_F(gs_gl_fixture, one_program_serves_states_that_differ_only_in_constants) {
    reg(0x47, 1 | 5u << 1 | 0x10u << 4);
    sprite(0, rgba(1, 1, 1, 0x80), 0, 0, 4, 4);
    const u32 programs = back->programs_created;
    const u32 key = back->current_key();
    reg(0x47, 1 | 5u << 1 | 0x70u << 4);  // only AREF differs
    reg(0x42, u64(0x33) << 32);           // ALPHA.FIX without ABE
    sprite(0, rgba(1, 1, 1, 0x80), 0, 0, 4, 4);
    EXPECT_EQ(back->current_key(), key);
    EXPECT_EQ(back->programs_created, programs);
    reg(0x47, 0);  // the test off: the key says ALWAYS
    EXPECT_EQ(back->current_key() >> 13 & 7, 1u);
}

TEST_F(gs_gl_fixture, bad_input_draws_nothing_or_falls_back_without_gl_errors) {
    reg(0x4c, 0);  // frame width 0
    sprite(0, rgba(1, 1, 1, 0x80), 0, 0, 4, 4);
    reg(0x4c, 1u << 16 | u64(7) << 24);  // not a format
    sprite(0, rgba(1, 1, 1, 0x80), 0, 0, 4, 4);
    reg(0x4c, 1u << 16);
    EXPECT_EQ(pixel(1, 1), 0u);
    reg(0x06, u64(7) << 20 | u64(1) << 14);  // a texture in no format
    textured_sprite(0, 0, 4, 4);
    EXPECT_EQ(pixel(1, 1), 0u);
    // The largest frame: 2048 wide, drawn at its far corner.
    reg(0x4c, 32u << 16);
    reg(0x40, u64(2047) << 16 | u64(2047) << 48);
    sprite(0, rgba(5, 6, 7, 0x80), 2040, 2040, 2048, 2048);
    EXPECT_EQ(gs.read_raw(psmct32, gs_device::pixel_address(psmct32, 0, 32, 2047, 2047), 2047), 0u);
    back->sync_all();
    EXPECT_EQ(gs.read_raw(psmct32, gs_device::pixel_address(psmct32, 0, 32, 2047, 2047), 2047), 0x80070605u);
    // A texture of 1024 x 1024 texels and coordinates far outside.
    reg(0x06, u64(1) << 14 | u64(10) << 26 | u64(10) << 30);
    reg(0x00, 6 | 0x10);
    reg(0x01, rgba(0x80, 0x80, 0x80, 0x80) | u64(0x3f800000) << 32);
    reg(0x02, 0x4b000000u | u64(0xcb000000u) << 32);
    reg(0x05, xyz(0, 0));
    reg(0x05, xyz(64, 64));
}

TEST_F(gs_gl_fixture, the_display_merges_the_circuits_over_the_background) {
    sprite(0, rgba(0x40, 0x80, 0xc0, 0x80), 0, 0, 64, 64);
    // 640 wide; circuit 1 covers 64 columns and 480 half-lines.
    const u64 display = 636 | u64(50) << 12 | u64(3) << 23 | u64(255) << 32 | u64(479) << 44;
    gs.r.priv[0] = 1;  // circuit 1 alone, weighed by its alpha
    gs.r.priv[7] = 1u << 9;                   // DISPFB1: base 0, width 64, PSMCT32
    gs.r.priv[8] = display;
    gs.r.priv[14] = 0x102030;
    back->display();
    ASSERT_EQ(video.width, 640);
    ASSERT_EQ(video.height, 240);
    // Circuit 1 at ALP 1.0 inside its buffer, the background (BGR 0x102030) beyond.
    EXPECT_EQ(video.pixel<u32>(10, 10) & 0xffffff, 0x4080c0u);
    EXPECT_EQ(video.pixel<u32>(100, 10) & 0xffffff, 0x302010u);
    EXPECT_EQ(video.count("present"), 1);

    // Field mode weaves the fields: each display writes its parity's rows.
    gs.r.priv[2] = 3;  // INT, FFMD
    gs.r.priv[gs_device::csr_slot] = 0;
    back->display();
    ASSERT_EQ(video.height, 480);
    EXPECT_EQ(video.pixel<u32>(10, 10) & 0xffffff, 0x4080c0u);
    EXPECT_EQ(video.pixel<u32>(10, 11) & 0xffffff, 0u);
    gs.r.priv[gs_device::csr_slot] = gs_device::csr_field;
    back->display();
    EXPECT_EQ(video.pixel<u32>(10, 11) & 0xffffff, 0x4080c0u);

    // A buffer filled only by an image transfer is shown too.
    upload(psmct32, 0x40, 1, 0, 0, 2, 1, {0x80ffffffu, 0x80ffffffu});
    gs.r.priv[2] = 0;
    gs.r.priv[7] = 2 | 1u << 9;  // base 2 x 32 = 0x40
    back->display();
    EXPECT_EQ(video.pixel<u32>(0, 0) & 0xffffff, 0xffffffu);
    EXPECT_EQ(back->gl_errors, 0u);
}

struct gs_gl_rom : ps2_machine_fixture {};

TEST_F(gs_gl_rom, a_program_draws_and_reads_its_pixels_back) {
    settings.bios_path[1] = guest_bios("ps2_gs_draw");
    ASSERT_TRUE(build_machine());
    std::string error;
    std::unique_ptr<gs_gl> back = gs_gl::create(ps2_gs, nullptr, &error);
    if (!back)
        GTEST_SKIP() << "no OpenGL 3.3 core context for the GS back end: " << error;
    ps2_gs->renderer = back.get();
    EXPECT_TRUE(run_until("done\n", 10));
    ps2_gs->renderer = nullptr;
    EXPECT_EQ(text.substr(0, text.find("\nsum")),
              "ee: gs draw\ncorner 10204080 blended 40705050 edge 40705050 outside 10204080");
    EXPECT_EQ(back->gl_errors, 0u);
}

}  // namespace
