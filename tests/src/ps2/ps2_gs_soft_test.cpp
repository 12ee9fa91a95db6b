// The software GS: the shared drawing scenes of every pipeline stage,
// pixel for pixel, then the display's merge of the two read circuits into
// the picture of the video output.
#include "src/ps2/ps2_gs_soft.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/gs_scenes.h"
#include "support/machine_fixture.h"

namespace {

// Checks the software renderer at both ends: what it leaves in local memory and what it puts on
// screen. The scene tests replay register writes on a gs_device that draws through soft, then
// compare pixels. The display tests set the privileged slots in gs.r.priv directly, paint local
// memory, call soft.display() and read the picture back from a front end that keeps it. gs is
// declared before soft because soft is built on a reference to it, and gs in turn points back at
// soft.
struct ps2_gs_soft : ::testing::Test {
    gs_device gs;
    gs_soft_renderer soft{gs};
    ps2_gs_soft() { gs.renderer = &soft; }
};

TEST_F(ps2_gs_soft, every_scene_leaves_the_pixels_worked_out_by_hand) {
    for (const auto& table : gs_scenes::all_scene_tables())
        for (const gs_scenes::scene& s : table)
            gs_scenes::run_gs_scene(gs, s);
}

// Primitives no guest should send stay inside the scissor and memory:
// coordinates far outside, a Q of zero or NaN under mipmapping, texture
// sizes past 1024, frame and texture formats that are not formats.
TEST_F(ps2_gs_soft, hostile_primitives_stay_inside_the_scissor) {
    using namespace gs_scenes;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* what;
        std::vector<gs_scenes::write> writes;
    } cases[] = {
        {"a triangle from far outside",
         {prim(3, iip),
          rgba(1, 2, 3, 4),
          {XYZ2, 0xffff | u64(0) << 16},
          {XYZ2, 0 | u64(0xffff) << 16},
          {XYZ2, 0xffff | u64(0xffff) << 16}}},
        {"a Q of zero and of NaN with mipmapping",
         {tex0(tex_bp, 1, psmct32, 15, 15, 1, 0), tex1(0, 6, 1, 5, 0), clamp(3, 2, 1023, 1023, 1023, 1023),
          prim(3, tme), rgba(9, 9, 9, 9, 0.0f), st(1e30f, -1e30f), xyz(0, 0), rgba(9, 9, 9, 9, nan), st(nan, nan),
          xyz(60, 0), xyz(0, 60)}},
        {"a sprite into format 63 and a line in format 19",
         {{FRAME_1, u64(63) << 24},
          prim(6),
          rgba(5, 5, 5, 5),
          xyz(0, 0),
          xyz(60, 60),
          {FRAME_1, u64(19) << 24},
          prim(1),
          xyz(0, 0),
          xyz(60, 60)}},
        {"a texture in an unknown format",
         {tex0(tex_bp, 1, 63, 4, 4, 1, 0), prim(6, tme | fst), uv(0, 0), xyz(0, 0), uv(4000, 4000), xyz(60, 60)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The scissor and a valid frame go in first. A case may then replace FRAME_1, but none of
        // them touches the scissor, so the same checks fit every case.
        std::vector<gs_scenes::write> writes = {scissor(0, 7, 0, 7), {FRAME_1, u64(1) << 16}};
        writes.insert(writes.end(), c.writes.begin(), c.writes.end());
        // The checked pixels are the first one right of the scissor, the first one below it and a
        // far corner; all must still be 0.
        run_gs_scene(gs, {c.what, writes, {fb(8, 0, 0), fb(0, 8, 0), fb(63, 63, 0)}});
    }
}

}  // namespace

namespace {

// Keeps the picture the display writes (32-bit BGRA).
struct picture_frontend : test_frontend {
    int inits = 0, locks = 0, presents = 0, width = 0, height = 0, bits = 0;
    std::vector<u32> frame;
    void video_init(int w, int h, int, int, int b) override {
        ++inits;
        width = w, height = h, bits = b;
        // A new mode wipes the picture to 0. Since bgra() always sets the top byte, a pixel the
        // display never wrote cannot match an expected colour.
        frame.assign(size_t(w) * size_t(h), 0);
    }
    int video_frame_format() override { return 1; }
    void* video_lock_frame(int* pitch) override {
        // The pitch is in bytes, and the pointer returned stays good until the next video_init
        // refills the vector.
        ++locks;
        *pitch = width * 4;
        return frame.data();
    }
    bool video_begin_scene() override { return true; }
    bool video_present() override { return ++presents, true; }
    u32 at(int x, int y) const { return frame[size_t(y) * size_t(width) + size_t(x)]; }
};

// Privileged register slots.
enum : u32 { pmode = 0, smode2 = 2, dispfb1 = 7, display1 = 8, dispfb2 = 9, display2 = 10, bgcolor = 14 };

// The base counts 8192-byte pages and the width counts 64 pixels, so a width of 10 is 640 pixels.
u64 dispfb(u32 fbp, u32 fbw, u32 psm) { return fbp | fbw << 9 | psm << 15; }
// Position and size in video clocks and lines, magnifications.
u64 display(u32 dx, u32 dy, u32 magh, u32 magv, u32 dw, u32 dh) {
    // Sizes and magnifications are stored less one: dw 2559 with magh 3 is 2560 clocks at 4 a
    // pixel, 640 pixels. dw and dh are widened first because their shifts reach past 32 bits.
    return dx | dy << 12 | magh << 23 | magv << 27 | u64(dw) << 32 | u64(dh) << 44;
}
// Blue is in the low byte here, while PSMCT32 and BGCOLOR keep red there: background 0x302010 is
// shown as bgra(0x10, 0x20, 0x30).
u32 bgra(u32 r, u32 g, u32 b) { return b | g << 8 | r << 16 | 0xff000000u; }

struct ps2_gs_display : ps2_gs_soft {
    picture_frontend fe;
    // The front end is set globally, so the destructor has to take it away again before fe is
    // gone.
    ps2_gs_display() { set_frontend(&fe); }
    ~ps2_gs_display() override { set_frontend(nullptr); }
    // A 640-pixel-wide picture read by circuit n from its whole window.
    void full_window(int n, u32 fbp, u32 mmod_alp = 0) {
        gs.r.priv[n == 1 ? dispfb1 : dispfb2] = dispfb(fbp, 10, psmct32);
        // 636 clocks and 50 lines are the picture's top left corner; a window that starts there
        // and is 2560 clocks by 480 lines fills 640 x 480.
        gs.r.priv[n == 1 ? display1 : display2] = display(636, 50, 3, 0, 2559, 479);
        // The bits are added to PMODE so that two calls can turn on both circuits. A test that
        // wants fewer has to clear PMODE first.
        gs.r.priv[pmode] |= (n == 1 ? 1 : 2) | mmod_alp;
        gs.r.priv[smode2] = 1;
    }
    // store_colour takes its base in 256-byte blocks, 32 to a page. The colour is a plain function
    // pointer, so a lambda passed here cannot capture.
    void paint(u32 fbp, u32 w, u32 h, u32 (*colour)(u32, u32)) {
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x)
                gs.store_colour(psmct32, fbp * 32, 10, x, y, colour(x, y));
    }
};

TEST_F(ps2_gs_display, a_small_circuit_window_shows_the_background_around_it) {
    // 32 pixels from picture x 16 and 10 rows from row 20 (480 rows).
    gs.r.priv[pmode] = 1;
    gs.r.priv[smode2] = 1;
    gs.r.priv[dispfb1] = dispfb(0, 10, psmct32);
    // 64 clocks right of the origin at 4 a pixel is x 16, and 128 clocks make 32 pixels.
    gs.r.priv[display1] = display(636 + 64, 50 + 20, 3, 0, 127, 9);
    gs.r.priv[bgcolor] = 0x302010;
    // The painted area is larger than the window, so a circuit read past its edge would show these
    // colours instead of the background. Window pixel (5, 3), at picture (21, 23), gives red 40
    // and green 24.
    paint(0, 40, 12, [](u32 x, u32 y) { return x * 8 | y * 8 << 8 | 0x80000000u; });
    soft.display();
    ASSERT_EQ(fe.width, 640);
    ASSERT_EQ(fe.height, 480);
    const struct {
        int x, y;
        u32 value;
    } pixels[] = {
        {16, 20, bgra(0, 0, 0)},          {21, 23, bgra(40, 24, 0)},        {47, 29, bgra(248, 72, 0)},
        {15, 20, bgra(0x10, 0x20, 0x30)}, {48, 20, bgra(0x10, 0x20, 0x30)}, {16, 19, bgra(0x10, 0x20, 0x30)},
        {16, 30, bgra(0x10, 0x20, 0x30)}, {0, 0, bgra(0x10, 0x20, 0x30)},
    };
    for (const auto& p : pixels)
        EXPECT_EQ(fe.at(p.x, p.y), p.value) << p.x << "," << p.y;
    EXPECT_EQ(fe.presents, 1);
}

TEST_F(ps2_gs_display, pmode_merges_circuit_one_over_circuit_two) {
    // Circuit 1 (200, 100, 0) of alpha 0x40, circuit 2 (0, 100, 200).
    const struct {
        const char* what;
        u32 circuits;  // bit 0 circuit 1, bit 1 circuit 2
        u32 mmod_alp;
        // The weight is twice this out of 256: 0x40 gives one half, so red is 200 / 2 = 100. With
        // MMOD the weight is ALP itself, 0x40 of 256 or a quarter: red 50, blue 150.
        u32 alpha1;
        u32 shown;
    } cases[] = {
        {"twice circuit 1's alpha", 3, 0, 0x40, bgra(100, 100, 100)},
        {"ALP with MMOD", 3, 0x20 | 0x40 << 8, 0x40, bgra(50, 100, 150)},
        {"circuit 2 alone", 2, 0, 0x40, bgra(0, 100, 200)},
        {"circuit 1 of alpha 0x80 over the background", 1, 0, 0x80, bgra(200, 100, 0)},
        {"circuit 1 of alpha 0 over the background", 1, 0, 0, bgra(0x10, 0x20, 0x30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // full_window adds to PMODE, so the circuits of the case before must be cleared.
        gs.r.priv[pmode] = 0;
        gs.r.priv[bgcolor] = 0x302010;
        if (c.circuits & 1)
            full_window(1, 0, c.mmod_alp);
        // Page 150 is where a 640 x 480 picture of 32-bit pixels from page 0 ends, so the two
        // circuits share no memory.
        if (c.circuits & 2)
            full_window(2, 150, c.mmod_alp);
        // Static because the lambda below must convert to a function pointer and so cannot capture
        // a local.
        static u32 alpha;
        alpha = c.alpha1;
        paint(0, 4, 4, [](u32, u32) { return 200u | 100u << 8 | alpha << 24; });
        paint(150, 4, 4, [](u32, u32) { return 100u << 8 | 200u << 16; });
        soft.display();
        EXPECT_EQ(fe.at(2, 2), c.shown);
    }
}

TEST_F(ps2_gs_display, the_video_mode_is_made_again_only_when_the_size_changes) {
    full_window(1, 0);
    soft.display();
    soft.display();
    EXPECT_EQ(fe.inits, 1);
    EXPECT_EQ(fe.width, 640);
    EXPECT_EQ(fe.bits, 32);
    // MAGH 3 to 1: twice as many pixels across.
    gs.r.priv[display1] = display(636, 50, 1, 0, 2559, 479);
    soft.display();
    EXPECT_EQ(fe.inits, 2);
    EXPECT_EQ(fe.width, 1280);
    EXPECT_EQ(soft.mode().width, 1280);
    // Both circuits off: nothing new is drawn, the last picture is shown.
    gs.r.priv[pmode] = 0;
    const int locks = fe.locks, presents = fe.presents;
    soft.display();
    EXPECT_EQ(fe.locks, locks);
    EXPECT_EQ(fe.presents, presents + 1);
    EXPECT_EQ(fe.inits, 2);
}

TEST_F(ps2_gs_display, field_mode_fills_alternate_rows_by_the_field_bit) {
    full_window(1, 0);
    gs.r.priv[smode2] = 3;  // interlaced, field mode
    paint(0, 1, 4, [](u32, u32 y) { return y | 0x80000000u; });
    soft.display();
    // The first field filled the even rows; with the bit set the second fills the odd ones. The
    // size is unchanged, so the picture is not wiped in between and both fields stay visible.
    gs.r.priv[gs_device::csr_slot] |= gs_device::csr_field;
    paint(0, 1, 4, [](u32, u32 y) { return (100 + y) | 0x80000000u; });
    soft.display();
    const u32 rows[] = {0, 100, 1, 101, 2, 102};
    for (u32 y = 0; y < 6; ++y)
        EXPECT_EQ(fe.at(0, int(y)), bgra(rows[y], 0, 0)) << y;
}

}  // namespace
