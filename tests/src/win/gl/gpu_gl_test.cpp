// The hardware renderer against the software one: the same packets go to
// both, and VRAM read back from the GL side is compared pixel by pixel.
// Runs on Mesa's software rasteriser under a virtual X server; says it
// skipped where no GL 3.3 core context can be made.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "raster/gpu_soft.h"
#include "src/win/gpu_gl.h"
#include "tests/support/memory_video_frames.h"

namespace {

constexpr u32 v(s32 x, s32 y) { return u32(u16(x)) | u32(u16(y)) << 16; }

// Param: the hardware renderer reads the draw target between texture
// barriers (true, where the GL has them) or its raw copy.
struct gpu_pair : ::testing::TestWithParam<bool> {
    memory_video_frames soft_video, gl_video;
    gpu_soft soft{&soft_video};
    std::unique_ptr<gpu_gl> gl;

    void SetUp() override {
        std::string error;
        gl = gpu_gl::create(&gl_video, {}, &error);
        if (!gl)
            GTEST_SKIP() << "no OpenGL 3.3 core context for the hardware renderer: " << error;
        gl->set_read_draw_target(GetParam());
        if (gl->reads_draw_target() != GetParam())
            GTEST_SKIP() << "the GL has no texture barriers";
        gp0({0xe3000000, 0xe4000000 | 511u << 10 | 1023u});
    }

    void gp0(std::initializer_list<u32> words) {
        for (u32 w : words) {
            soft.write_gp0(w);
            gl->write_gp0(w);
        }
    }
    void gp1(u32 word) {
        soft.write_gp1(word);
        gl->write_gp1(word);
    }
    // A CPU-to-VRAM load of w x h pixels from `pixels` into both.
    void load(u32 x, u32 y, u32 w, u32 h, const std::vector<u16>& pixels) {
        gp0({0xa0000000, v(s32(x), s32(y)), v(s32(w), s32(h))});
        for (size_t i = 0; i < pixels.size(); i += 2)
            gp0({u32(pixels[i]) | (i + 1 < pixels.size() ? u32(pixels[i + 1]) << 16 : 0)});
    }
    // Pixels read back through GPUREAD.
    std::vector<u16> store(gpu& g, u32 x, u32 y, u32 w, u32 h) {
        g.write_gp0(0xc0000000);
        g.write_gp0(v(s32(x), s32(y)));
        g.write_gp0(v(s32(w), s32(h)));
        std::vector<u16> out;
        for (u32 i = 0; i < (w * h + 1) / 2; ++i) {
            const u32 word = g.read32(0x1f801810);
            out.push_back(u16(word));
            out.push_back(u16(word >> 16));
        }
        out.resize(w * h);
        return out;
    }
    u16 hw(s32 x, s32 y) {
        gl->sync_vram(x, y, x + 1, y + 1);
        return gl->vram[y * 1024 + x];
    }
    u16 sw(s32 x, s32 y) const { return soft.vram[y * 1024 + x]; }
    // Pixels where the two VRAMs differ.
    std::vector<std::pair<s32, s32>> differences() {
        gl->sync_vram(0, 0, 1024, 512);
        std::vector<std::pair<s32, s32>> d;
        for (s32 i = 0; i < 1024 * 512; ++i)
            if (gl->vram[i] != soft.vram[i])
                d.emplace_back(i % 1024, i / 1024);
        return d;
    }
    std::string describe(const std::vector<std::pair<s32, s32>>& d) {
        std::string s = std::to_string(d.size()) + " pixels differ";
        for (size_t i = 0; i < d.size() && i < 8; ++i) {
            auto [x, y] = d[i];
            char text[64];
            std::snprintf(text, sizeof text, "; (%d, %d) soft %04x gl %04x", x, y, sw(x, y), gl->vram[y * 1024 + x]);
            s += text;
        }
        return s;
    }
};

// A texture in each depth at page (640, 0) with CLUTs at (640, 480).
void load_textures(gpu_pair& t) {
    std::vector<u16> page(256 * 256);
    for (u32 i = 0; i < page.size(); ++i)
        page[i] = u16((i * 2654435761u) >> 13);
    page[0] = 0;       // transparent in 15-bit
    page[1] = 0x8000;  // opaque black in 15-bit
    t.load(640, 0, 256, 256, page);
    std::vector<u16> clut(256);
    for (u32 i = 0; i < 256; ++i)
        clut[i] = u16(i == 0 ? 0 : (i * 0x1234u) ^ (i & 1 ? 0x8000 : 0));
    t.load(640, 480, 256, 1, clut);
}

TEST_P(gpu_pair, an_upload_a_copy_and_a_read_back_keep_every_bit) {
    std::vector<u16> image(40 * 8);
    for (u32 i = 0; i < image.size(); ++i)
        image[i] = u16(i * 0x0731u) | (i % 3 == 0 ? 0x8000 : 0);
    // Across the right edge: the load wraps to column 0.
    load(1000, 100, 40, 8, image);
    gp0({0x80000000, v(1000, 100), v(100, 300), v(40, 8)});  // VRAM to VRAM
    EXPECT_EQ(store(*gl, 1000, 100, 40, 8), image);
    EXPECT_EQ(store(*gl, 100, 300, 40, 8), image);
    // Drawn pixels read back with their mask bits (set while drawing).
    gp0({0xe6000001, 0x20000000 | 0x0000ff, v(0, 0), v(60, 0), v(0, 60)});
    gp0({0x80000000, v(0, 0), v(200, 200), v(64, 64)});
    EXPECT_EQ(hw(5, 5), 0x801f);
    EXPECT_EQ(hw(205, 205), 0x801f);
    EXPECT_EQ(store(*gl, 0, 0, 64, 64), store(soft, 0, 0, 64, 64));
    // With the mask test on, a load keeps the masked destination.
    gp0({0xe6000002});
    load(0, 0, 2, 1, {0x1234, 0x1234});
    EXPECT_EQ(hw(0, 0), 0x801f);
    EXPECT_TRUE(differences().empty()) << describe(differences());
}

TEST_P(gpu_pair, blend_modes_over_four_backgrounds_match_the_software_picture) {
    const u16 backgrounds[4] = {0x0000, 0x7fff, 0x4210, 0x1ce7 | 0x8000};
    for (u32 mode = 0; mode < 4; ++mode) {
        gp0({0xe1000000 | mode << 5});
        for (u32 b = 0; b < 4; ++b) {
            const s32 x = s32(b * 64), y = s32(mode * 64);
            load(u32(x), u32(y), 64, 64, std::vector<u16>(64 * 64, backgrounds[b]));
            // Semi-transparent flat rectangle, gouraud triangle and a line.
            gp0({0x62000000 | 0x806040, v(x, y), v(32, 32)});
            gp0({0x32000000 | 0x2040f0, v(x + 32, y), 0x00f02080, v(x + 63, y), 0x0010f010, v(x + 32, y + 40)});
            gp0({0x42000000 | 0xffffff, v(x, y + 40), v(x + 63, y + 63)});
        }
    }
    // Mode 3 adds a quarter of the colour: 0x40 / 4 to a red of 0x80.
    const u16 p = hw(64 * 2 + 5, 64 * 3 + 5);
    EXPECT_EQ(p & 0x1f, (0x80 + 0x40 / 4) >> 3);
    EXPECT_TRUE(differences().empty()) << describe(differences());
}

TEST_P(gpu_pair, textures_in_every_depth_with_window_flips_and_semi_transparency_match) {
    load_textures(*this);
    const u32 clut = (480u << 6 | 40u) << 16;
    for (u32 depth = 0; depth < 3; ++depth) {
        for (u32 semi = 0; semi < 2; ++semi) {
            const s32 x = s32(depth * 160), y = s32(semi * 200);
            const u32 tpage = (10 | depth << 7 | 1u << 5) << 16;
            const u32 cmd = semi ? 0x2e000000u : 0x2c000000u;
            // Textured quad, modulated; then raw sprites, flipped and not.
            gp0({cmd | 0x808080, v(x, y), clut | 0x0000, v(x + 100, y + 10), tpage | 0x00c0, v(x + 5, y + 90),
                 0x8000, v(x + 110, y + 95), 0x80c0});
            gp0({0xe1000000 | depth << 7 | 10 | 1u << 5});
            gp0({(semi ? 0x67000000u : 0x65000000u), v(x, y + 100), clut | 0x1020, v(40, 30)});
            gp0({0xe1003000 | depth << 7 | 10 | 1u << 5});
            gp0({(semi ? 0x66000000u : 0x64000000u) | 0x60a0c0, v(x + 50, y + 100), clut | 0x1020, v(40, 30)});
            gp0({0xe1000000 | depth << 7 | 10 | 1u << 5});
            // A texture window.
            gp0({0xe2000000 | 0x1f << 0 | 0x1f << 5 | 2 << 10 | 3 << 15});
            gp0({(semi ? 0x67000000u : 0x65000000u), v(x + 100, y + 100), clut | 0x0000, v(50, 50)});
            gp0({0xe2000000});
        }
    }
    // 15-bit texel 0x0000 is transparent, 0x8000 opaque black with bit 15.
    gp0({0xe1000000 | 2 << 7 | 10});
    load(0, 480, 4, 1, {0x1111, 0x1111, 0x1111, 0x1111});
    gp0({0x65000000, v(0, 480), 0x0000, v(2, 1)});
    EXPECT_EQ(hw(0, 480), 0x1111);
    EXPECT_EQ(hw(1, 480), 0x8000);
    // Only pixels on edges may differ: there the two rasterisers may give a
    // pixel to different triangles of a quad.
    auto d = differences();
    EXPECT_LE(d.size(), 64u) << describe(d);
}

TEST_P(gpu_pair, pages_and_cluts_at_the_right_edge_wrap_as_vram_does) {
    std::vector<u16> texels(1024 * 64);
    for (u32 i = 0; i < texels.size(); ++i)
        texels[i] = u16(0x8000 | (i * 40503u >> 3));
    load(0, 256, 1024, 64, texels);
    // A 256-colour CLUT from column 1008 on, and a 15-bit page at 960:
    // both run on at column 0 of their rows.
    const u32 clut = (300u << 6 | 63u) << 16;
    gp0({0xe1000000 | 1 << 7 | 15 | 1 << 4});
    gp0({0x65000000, v(0, 0), clut | 0x0000, v(256, 20)});
    gp0({0xe1000000 | 2 << 7 | 15 | 1 << 4});
    gp0({0x65000000, v(0, 40), 0x0000, v(256, 20)});
    gp0({0x2d000000, v(0, 80), clut | 0x0000, v(200, 80), (15 | 1 << 4 | 2 << 7) << 16 | 0x00ff, v(0, 140),
         0x3f00, v(200, 140), 0x3fff});
    EXPECT_NE(hw(100, 45), 0);
    auto d = differences();
    EXPECT_LE(d.size(), 64u) << describe(d);
}

TEST_P(gpu_pair, polygons_lines_dither_and_the_mask_match) {
    gp0({0xe1000200});  // dither on
    gp0({0x38000000 | 0x0000ff, v(10, 10), 0x00ff00, v(300, 30), 0xff0000, v(20, 200), 0xffffff, v(310, 220)});
    gp0({0x20000000 | 0x00ff00, v(400, 10), v(500, 200), v(380, 150)});
    gp0({0x48000000 | 0xffffff, v(0, 300), v(100, 350), v(200, 300), v(300, 400), 0x55555555});
    gp0({0x58000000 | 0xff0000, v(0, 400), 0x0000ff, v(200, 450), 0x00ff00, v(300, 420), 0x50005000});
    gp0({0xe6000001, 0x60000000 | 0x303030, v(600, 0), v(20, 20)});  // sets the mask
    gp0({0xe6000002, 0x60000000 | 0xf0f0f0, v(590, 10), v(40, 40)});  // keeps it
    gp0({0xe6000000});
    // Drawing offset and a smaller drawing area.
    gp0({0xe3000000 | 20u << 10 | 700, 0xe4000000 | 200u << 10 | 900, 0xe5000000 | 10u << 11 | 5});
    gp0({0x30000000 | 0x0000ff, v(650, 0), 0x00ff00, v(950, 50), 0xff0000, v(700, 300)});
    // Culled: wider than 1023 columns.
    gp0({0x20000000 | 0xffffff, v(-600, 400), v(600, 400), v(0, 450)});
    auto d = differences();
    EXPECT_LE(d.size(), 64u) << describe(d);
    EXPECT_EQ(hw(605, 5) & 0x8000, 0x8000);
    EXPECT_EQ(hw(605, 5), sw(605, 5));
}

TEST_P(gpu_pair, a_texture_overwritten_by_a_fill_is_drawn_with_its_new_texels) {
    load(640, 0, 64, 64, std::vector<u16>(64 * 64, 0x001f));
    gp0({0xe1000000 | 2 << 7 | 10});
    gp0({0x65000000, v(0, 0), 0, v(16, 16)});
    EXPECT_EQ(hw(3, 3), 0x001f);
    gp0({0x02000000 | 0x00ff00, v(640, 0), v(64, 64)});
    gp0({0x65000000, v(0, 0), 0, v(16, 16)});
    EXPECT_EQ(hw(3, 3), 0x03e0 | 0x0000);
    // Drawn into, the page is read again too.
    gp0({0x60000000 | 0xff0000, v(640, 0), v(64, 64)});
    gp0({0x65000000, v(20, 0), 0, v(16, 16)});
    EXPECT_EQ(hw(23, 3), 0x7c00);
    EXPECT_TRUE(differences().empty()) << describe(differences());
}

TEST_P(gpu_pair, the_fill_ignores_the_drawing_area_and_is_clipped_at_the_edge) {
    gp0({0xe3000000 | 100u << 10 | 100, 0xe4000000 | 120u << 10 | 120, 0xe6000003});
    gp0({0x02000000 | 0x0000f8, v(992, 496), v(64, 32)});
    gp0({0x02000000 | 0xf80000, v(0, 0), v(16, 16)});
    EXPECT_EQ(hw(1023, 511), 0x001f);
    EXPECT_EQ(hw(0, 0), 0x7c00);
    EXPECT_TRUE(differences().empty()) << describe(differences());
}

// Semi-transparent primitives over each other and beside each other, and
// a page drawn into and then used as a texture, all in one batch: each
// pixel blends once per primitive, in order, and primitives that share no
// pixel are drawn by one call however close they lie.
TEST_P(gpu_pair, overlapping_semi_transparent_primitives_blend_in_order_and_side_by_side_in_one_draw) {
    gp0({0xe1000000 | 1 << 5});  // add
    for (u32 i = 0; i < 24; ++i) {
        const s32 x = s32(i % 3) * 7, y = s32(i % 5) * 3;
        gp0({0x62000000 | (0x030201 * (i % 4 + 1)), v(x, y), v(40, 30)});                     // rectangle
        gp0({0x32000000 | 0x101010, v(60 + x, y), 0x040810, v(120 + x, y + 9), 0x100804, v(70, 50 + y)});
        gp0({0x3a000000 | 0x080808, v(130 + x, y), 0x0c0c0c, v(170, y + 2), 0x040404, v(128, 40 + y),
             0x100404, v(175 + x, 45)});                                                      // gouraud quad
        gp0({0x42000000 | 0x0c0c0c, v(x, 60 + y), v(60 + x, 90 - y)});                         // line
    }
    // Into a 15-bit page, then sprites from it onto the page's own rows.
    gp0({0xe1000000 | 2 << 7 | 10 | 1 << 5});
    gp0({0x62000000 | 0x1f1f1f, v(640, 0), v(32, 32)});
    gp0({0x66000000 | 0x808080, v(660, 10), 0x0000, v(32, 32)});
    gp0({0x67000000, v(200, 0), 0x0404, v(24, 24)});
    EXPECT_TRUE(differences().empty()) << describe(differences());

    // A grid of semi-transparent quads, 16 x 16 each, edge to edge on
    // 8-pixel bounds (what the layers are chosen by).
    gl->finish();
    const u64 before = gl->batches_drawn;
    for (s32 y = 0; y < 128; y += 16)
        for (s32 x = 0; x < 256; x += 16)
            gp0({0x2a000000 | 0x204060, v(304 + x, 200 + y), v(320 + x, 200 + y), v(304 + x, 216 + y),
                 v(320 + x, 216 + y)});
    EXPECT_TRUE(differences().empty()) << describe(differences());
    EXPECT_EQ(gl->batches_drawn - before, 1u);
}

INSTANTIATE_TEST_SUITE_P(reads, gpu_pair, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "draw_target" : "raw_copy"; });

// Flags indexed by wrapped and bounded rectangles: these reach past every
// edge (the sanitizer run would catch an overrun).
TEST(gpu_gl_blocks, rectangles_past_the_edges_wrap_and_are_bounded) {
    gpu_gl::block_set b;
    b.mark(1020, 510, 1030, 514);
    EXPECT_EQ(b.rows[31], 1u | u64(1) << 63);
    EXPECT_EQ(b.rows[0], 1u | u64(1) << 63);
    EXPECT_TRUE(b.any(0, 0, 1, 1));
    EXPECT_FALSE(b.any(40, 40, 41, 41));
    b.mark(-5, -5, 70000, 70000);
    for (u64 r : b.rows)
        EXPECT_EQ(r, ~u64(0));
    b.clear_covered(0, 0, 1024, 512);
    EXPECT_TRUE(b.empty());
    b.mark(0, 0, 32, 32);
    b.clear_covered(1, 0, 32, 32);  // block 0 not covered whole
    EXPECT_EQ(b.rows[0], 1u);
    EXPECT_EQ(b.rows[1], 1u);
}

TEST_P(gpu_pair, a_24_bit_display_shows_the_loaded_image) {
    std::vector<u16> image(480 * 4);
    const u8* bytes = nullptr;
    std::vector<u8> rgb(image.size() * 2);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = u8(i * 7 + 3);
    std::memcpy(image.data(), rgb.data(), rgb.size());
    bytes = rgb.data();
    load(0, 0, 480, 4, image);
    gp1(0x05000000);
    gp1(0x06000000 | (260 + 320 * 8) << 12 | 260);
    gp1(0x07000000 | (16 + 4) << 10 | 16);
    gp1(0x08000000 | 1 | 1 << 4);  // 320 wide, 24-bit
    gp1(0x03000000);
    soft_video.format = gl_video.format = video_frames::format_bgra32;
    gl->update_display();
    soft.update_display();
    ASSERT_EQ(gl_video.frame.size(), soft_video.frame.size());
    ASSERT_GE(gl_video.width, 320);
    EXPECT_EQ(gl_video.frame, soft_video.frame);
    // Pixel 1 of row 0 is bytes 3, 4, 5 as red, green, blue.
    const u32 p = gl_video.pixel<u32>(1, 0);
    EXPECT_EQ(p & 0xffffff, u32(bytes[5]) | u32(bytes[4]) << 8 | u32(bytes[3]) << 16);
}

}  // namespace

// ---- the test BIOS scenes, drawn through the machine by both renderers ----

#include "support/machine_fixture.h"

namespace {

int gl_gpus_made = 0;
gpu* make_gl_gpu() {
    ++gl_gpus_made;
    return gpu_gl::create(nullptr).release();
}
gpu* make_soft_gpu() { return new gpu_soft(nullptr); }

struct gl_machine : machine_fixture {
    ~gl_machine() override { headless_gpu_factory = nullptr; }

    std::vector<u16> picture(const char* bios, gpu_factory factory, int frames) {
        settings.bios_path[0] = guest_bios(bios);
        headless_gpu_factory = factory;
        EXPECT_TRUE(build_machine());
        if (!ps1_gpu)
            return {};
        for (int i = 0; i < frames; ++i)
            run_frame();
        ps1_gpu->sync_vram(0, 0, 1024, 512);
        std::vector<u16> vram(ps1_gpu->vram, ps1_gpu->vram + gpu::vram_pixels);
        destroy_machine();
        return vram;
    }
};

TEST_F(gl_machine, the_test_bios_scenes_match_the_software_picture) {
    if (!gpu_gl::create(nullptr))
        GTEST_SKIP() << "no OpenGL 3.3 core context for the hardware renderer";
    for (const char* bios : {"bios_gpu_draw", "bios_gpu_load"}) {
        SCOPED_TRACE(bios);
        const std::vector<u16> soft = picture(bios, make_soft_gpu, 3);
        const std::vector<u16> gl = picture(bios, make_gl_gpu, 3);
        ASSERT_EQ(soft.size(), gl.size());
        size_t differ = 0, drawn = 0;
        for (size_t i = 0; i < soft.size(); ++i) {
            differ += soft[i] != gl[i];
            drawn += soft[i] != 0;
        }
        EXPECT_GT(drawn, 1000u);
        EXPECT_LE(differ, drawn / 100) << differ << " of " << drawn << " pixels differ";
    }
}

}  // namespace

// ---- the kit's rasteriser discs through the hardware renderer ----

#include "support/disc_boot.h"

namespace {

struct gl_raster_disc : ::testing::TestWithParam<const char*> {};

TEST_P(gl_raster_disc, gives_the_software_renderers_figures) {
    if (!kit_available())
        GTEST_SKIP() << kit_missing_message();
    if (!gpu_gl::create(nullptr))
        GTEST_SKIP() << "no OpenGL 3.3 core context for the hardware renderer";
    const std::string disc = kit_disc(GetParam());
    const std::string soft = synthesis_line(boot_disc(disc, 200).console);
    const int made = gl_gpus_made;
    const std::string gl = synthesis_line(boot_disc(disc, 200, kit_bios(), {}, make_gl_gpu).console);
    EXPECT_GT(gl_gpus_made, made);
    EXPECT_NE(soft.find("Passing:"), std::string::npos) << soft;
    EXPECT_EQ(gl, soft);
}

INSTANTIATE_TEST_SUITE_P(kit, gl_raster_disc, ::testing::ValuesIn(raster_discs),
                         [](const auto& info) { return disc_test_name(info.param); });

}  // namespace

// ---- presenting through the front end's video output ----

#include <QImage>

#include "src/win/video.h"
#include "src/win/video_frames_gl.h"

namespace {

// Two frames through the window, each renderer on its own: a 15-bit
// picture of blended and textured primitives, then a 24-bit one of a
// loaded image with a rectangle drawn into it. Each frame gives the back
// buffer as presented and a screenshot.
struct shown_frames {
    std::vector<QImage> pictures;
};

template <class G>
shown_frames show_scene(G& g) {
    auto gp0 = [&](std::initializer_list<u32> words) {
        for (u32 w : words)
            g.write_gp0(w);
    };
    std::vector<u16> image(480 * 240);
    for (u32 i = 0; i < image.size(); ++i)
        image[i] = u16((i * 2654435761u) >> 11);
    gp0({0xa0000000, v(0, 256), v(480, 240)});
    for (size_t i = 0; i < image.size(); i += 2)
        gp0({u32(image[i]) | u32(image[i + 1]) << 16});
    gp0({0xe3000000, 0xe4000000 | 511u << 10 | 1023u, 0xe1000000 | 1 << 5 | 10});
    gp0({0x02000000 | 0x402010, v(512, 0), v(320, 240)});
    gp0({0x30000000 | 0x0000ff, v(520, 10), 0x00ff00, v(800, 40), 0xff0000, v(600, 230)});
    gp0({0x32000000 | 0xf0f0f0, v(540, 20), 0x102030, v(820, 200), 0x30f010, v(530, 220)});
    gp0({0xe1000000 | 2 << 7 | 1 << 5 | 1 << 4});  // 15-bit page at (0, 256)
    gp0({0x66000000 | 0x8060a0, v(700, 100), 0x1020, v(100, 60)});
    gp0({0x60000000 | 0x3080f0, v(100, 300), v(40, 30)});  // inside the 24-bit image

    shown_frames out;
    const std::string shot = std::string(std::getenv("QEL_TEST_TMP") ? std::getenv("QEL_TEST_TMP") : "/tmp") +
                             "/gpu_gl_present.png";
    for (const u32 mode : {1u, 1u | 1u << 4}) {  // 320 wide; then 24-bit
        g.write_gp1(0x05000000 | (mode & 16 ? 256u << 10 : 512u));
        g.write_gp1(0x06000000 | (260 + 320 * 8) << 12 | 260);
        g.write_gp1(0x07000000 | (16 + 240) << 10 | 16);
        g.write_gp1(0x08000000 | mode);
        g.write_gp1(0x03000000);
        g.update_display();
        out.pictures.push_back(video_read_back_buffer());
        EXPECT_TRUE(save_screenshot(shot.c_str()));
        out.pictures.push_back(QImage(QString::fromStdString(shot)).convertToFormat(QImage::Format_RGB32));
    }
    return out;
}

TEST(gpu_gl_present, the_window_shows_the_software_picture_without_reading_vram_back) {
    if (!gpu_gl::create(nullptr))
        GTEST_SKIP() << "no OpenGL 3.3 core context for the hardware renderer";
    set_windowed(true);
    shown_frames soft, hard;
    // The hardware renderer first: the frames the software one leaves in
    // the output's memory copies must not stand in for its own.
    u64 read_backs = 1;
    {
        video_frames_gl frames;
        std::string error;
        std::unique_ptr<gpu_gl> g = gpu_gl::create(&frames, {}, &error);
        ASSERT_TRUE(g) << error;
        hard = show_scene(*g);
        auto redraw = [&] {  // the rectangle drawn again, as it was: a frame to convert
            for (u32 w : {0x60000000u | 0x3080f0, v(100, 300), v(40, 30)})
                g->write_gp0(w);
            g->update_display();
        };
        // A device made again keeps the frame last shown (no screenshot
        // read it back), and the renderer's target reaches the new one.
        redraw();
        video_set_sync(false);
        EXPECT_EQ(video_read_back_buffer(), hard.pictures[2]);
        for (int i = 0; i < 5; ++i)
            redraw();
        EXPECT_EQ(video_read_back_buffer(), hard.pictures[2]);
        video_set_sync(true);
        read_backs = g->read_backs;
    }
    {
        video_frames_gl frames;
        gpu_soft g(&frames);
        soft = show_scene(g);
    }
    video_shutdown();
    set_windowed(false);
    EXPECT_EQ(read_backs, 0u);
    ASSERT_EQ(soft.pictures.size(), hard.pictures.size());
    for (size_t i = 0; i < soft.pictures.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(soft.pictures[i].isNull());
        ASSERT_EQ(soft.pictures[i].size(), hard.pictures[i].size());
        int differ = 0;
        for (int y = 0; y < soft.pictures[i].height(); ++y)
            for (int x = 0; x < soft.pictures[i].width(); ++x)
                differ += soft.pictures[i].pixel(x, y) != hard.pictures[i].pixel(x, y);
        EXPECT_EQ(differ, 0);
    }
    // The 24-bit picture is not the 15-bit one's.
    EXPECT_NE(soft.pictures[0], soft.pictures[2]);
}

}  // namespace
