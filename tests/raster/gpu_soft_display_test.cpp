// Software renderer display: picture geometry, surface and mode changes,
// pixel conversions, when a frame is converted and presented, and the
// replay of a captured frame on a private renderer.
#include "tests/raster/soft_test_support.h"

namespace {

// Drives the software renderer with raw command words, runs update_display, and checks the calls,
// surface pixels and picture rectangle that the video object records. Mode and range words set the
// picture, packets or direct VRAM writes change its contents, and update_display then decides
// whether to rebuild the surface, convert the pixels or just present. Tests that look for one
// cause of a conversion run a first update beforehand, because the first frame sets up and
// converts regardless. The last part captures a frame and replays it on a second renderer, which
// must end with identical VRAM.
struct soft_display : soft_gpu {
    // The arguments are shifted into place without masking, so x1 must stay below 4096 and y1
    // below 1024 or they spill into the end of the range.
    void set_mode(u32 mode, u32 x1, u32 x2, u32 y1, u32 y2) {
        gp1(0x08000000 | mode);
        gp1(0x06000000 | x1 | x2 << 12);
        gp1(0x07000000 | y1 | y2 << 10);
    }
    // The horizontal range counts clocks, eight to a pixel in this mode: (3168 - 608) / 8 = 320
    // columns, and 256 - 16 = 240 lines.
    void ntsc_320() { set_mode(1, 608, 3168, 16, 256); }
    // Leaves out draw[0], which is the bilinear flag and not part of the rectangle.
    std::vector<int> rect() const { return {video.draw[1], video.draw[2], video.draw[3], video.draw[4], video.draw[5], video.draw[6]}; }
    // The calls of one update_display.
    std::vector<std::string> frame() {
        video.calls.clear();
        g.update_display();
        return video.calls;
    }
};

struct geometry_case {
    const char* name;
    u32 mode, x1, x2, y1, y2;
    int width, height;
    // Elements 2 and 3 are the visible size, 4 and 5 the margins that centre it in the picture.
    std::vector<int> rect;
};

class soft_geometry : public soft_display, public ::testing::WithParamInterface<geometry_case> {};

TEST_P(soft_geometry, picture_and_visible_area) {
    const geometry_case& c = GetParam();
    set_mode(c.mode, c.x1, c.x2, c.y1, c.y2);
    g.update_display();
    EXPECT_EQ(video.width, c.width);
    EXPECT_EQ(video.height, c.height);
    EXPECT_EQ(video.bits, 16);
    EXPECT_EQ(rect(), c.rect);
    // The renderer's own copy of the rectangle must agree with the one handed to the video object.
    EXPECT_EQ(std::vector<int>(g.frame_rect, g.frame_rect + 6), c.rect);
}

// With 224 of 240 lines visible the top margin is (240 - 224) / 2 = 8. The 0x40 mode takes seven
// clocks a pixel, so 2548 / 7 gives 364 columns and not 368. In the PAL case 288 lines doubled
// would be 576, and the expected height is 512. Reversed ranges leave nothing visible, so the
// margins become half the picture, 160 and 120.
INSTANTIATE_TEST_SUITE_P(
    all, soft_geometry,
    ::testing::Values(geometry_case{"ntsc_320x240", 1, 608, 3168, 16, 256, 320, 240, {0, 0, 320, 240, 0, 0}},
                      geometry_case{"ntsc_224_lines", 1, 608, 3168, 16, 240, 320, 240, {0, 0, 320, 224, 0, 8}},
                      geometry_case{"mode_368", 0x40, 608, 3156, 16, 256, 364, 240, {0, 0, 364, 240, 0, 0}},
                      geometry_case{"pal_interlaced", 0x0d, 608, 3168, 19, 307, 320, 512, {0, 0, 320, 512, 0, 0}},
                      geometry_case{"mode_256", 0, 608, 3168, 16, 256, 256, 240, {0, 0, 256, 240, 0, 0}},
                      geometry_case{"mode_640", 3, 608, 3168, 16, 256, 640, 240, {0, 0, 640, 240, 0, 0}},
                      geometry_case{"ranges_reversed", 1, 3168, 608, 256, 16, 320, 240, {0, 0, 0, 0, 160, 120}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(soft_display, first_frame_sets_the_mode_and_surface_then_converts_and_presents) {
    ntsc_320();
    // The order matters as well as the set: text output is shut down before the surface is made
    // and started again after it, and the conversion between lock and unlock is finished before
    // drawing begins.
    EXPECT_EQ(frame(), (std::vector<std::string>{"mode", "osd_shutdown", "init", "osd_init", "lock", "unlock",
                                                 "begin", "draw", "osd_draw", "end", "present"}));
    EXPECT_EQ(std::vector<int>(video.mode, video.mode + 3), (std::vector<int>{640, 480, 60}));
    EXPECT_EQ(video.draw[0], 1);  // bilinear by default
}

TEST_F(soft_display, surface_is_made_again_only_when_size_or_depth_changes) {
    ntsc_320();
    g.update_display();
    px(0, 0) = 1;
    // The write through px bypasses the command port, so the change has to be reported by hand.
    // This frame is converted again, yet the surface is kept.
    g.vram_written(0, 0, 1, 1);
    g.update_display();
    EXPECT_EQ(video.count("init"), 1);
    gp1(0x08000011);  // 24-bit at the same size
    g.update_display();
    EXPECT_EQ(video.count("init"), 2);
    EXPECT_EQ(video.bits, 32);
    gp1(0x08000009);  // PAL: another full-screen mode and height
    g.update_display();
    EXPECT_EQ(video.count("init"), 3);
    // Three surfaces but two mode settings: the switch to 24-bit made a new surface without
    // touching the screen mode.
    EXPECT_EQ(video.count("mode"), 2);
    EXPECT_EQ(video.mode[2], 100);
}

TEST_F(soft_display, unchanged_frame_is_presented_without_conversion) {
    ntsc_320();
    g.update_display();
    EXPECT_EQ(frame(), (std::vector<std::string>{"begin", "draw", "osd_draw", "end", "present"}));
    gp1(0x05000000 | 8);  // the display start moved
    // With the surface already in place, a converted frame starts with "lock" and an unchanged one
    // with "begin", so the first call tells them apart.
    EXPECT_EQ(frame().front(), "lock");
}

struct change_case {
    const char* name;
    std::vector<u32> packet;
};

class soft_change : public soft_display, public ::testing::WithParamInterface<change_case> {};

TEST_P(soft_change, frame_whose_only_change_is_this_is_converted) {
    ntsc_320();
    // Uses up the first frame's setup and conversion, leaving the packet as the sole reason for
    // the next one.
    g.update_display();
    for (u32 w : GetParam().packet)
        g.write_gp0(w);
    EXPECT_EQ(frame().front(), "lock");
}

// Each packet writes inside the visible 320x240. The copy moves black onto black, so a write
// counts as a change even when the pixel values stay the same.
INSTANTIATE_TEST_SUITE_P(
    all, soft_change,
    ::testing::Values(change_case{"fill", {0x02ff0000, v(0, 100), v(16, 1)}},
                      change_case{"copy", {0x80000000, v(0, 0), v(0, 100), v(4, 4)}},
                      change_case{"load", {0xa0000000, v(0, 100), v(2, 1), 0x7fff7fff}},
                      change_case{"triangle", {0x20ffffff, v(0, 0), v(10, 0), v(0, 10)}},
                      change_case{"line", {0x40ffffff, v(0, 0), v(10, 0)}},
                      change_case{"sprite", {0x61ffffff, v(0, 0), v(4, 4)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(soft_display, skipped_frame_is_not_presented_and_its_text_dropped) {
    ntsc_320();
    g.update_display();
    gp0({0x02ff0000, v(0, 0), v(16, 1)});
    g.displayed_frame_skipped = 1;
    video.osd_printf(10, 10, "CD %d", 1);
    EXPECT_EQ(frame(), (std::vector<std::string>{"osd_clear"}));
    EXPECT_TRUE(video.texts.empty());
    EXPECT_TRUE(video.shown_texts.empty());
    // The change waits for the next frame that is shown.
    g.displayed_frame_skipped = 0;
    video.osd_printf(10, 10, "CD %d", 2);
    EXPECT_EQ(frame().front(), "lock");
    // Command colours hold red in the low byte, so 0xff0000 is blue. It is stored in VRAM as
    // 0x7c00, with blue in bits 10-14, and becomes 0x001f on the surface, where blue is in the low
    // bits.
    EXPECT_EQ(video.pixel<u16>(0, 0), 0x001f);
    EXPECT_EQ(video.shown_texts, (std::vector<std::string>{"CD 2"}));
}

TEST_F(soft_display, frame_not_wanted_on_screen_keeps_its_drawing_for_the_next) {
    ntsc_320();
    g.update_display();
    // A hidden frame must not mark the change as handled, or the picture shown later would lack
    // the fill.
    g.present_wanted = false;
    gp0({0x02ff0000, v(0, 0), v(16, 1)});
    video.osd_printf(10, 10, "%d fps", 1);
    EXPECT_EQ(frame(), (std::vector<std::string>{"osd_clear"}));
    EXPECT_EQ(g.vram[0], 0x7c00);  // drawn into VRAM all the same (blue)
    // Two frames on, the next picture shown has it.
    EXPECT_EQ(frame(), (std::vector<std::string>{"osd_clear"}));
    g.present_wanted = true;
    EXPECT_EQ(frame().front(), "lock");
    EXPECT_EQ(video.pixel<u16>(0, 0), 0x001f);
    EXPECT_EQ(video.calls.back(), "present");
}

TEST_F(soft_display, display_off_gives_black_and_is_still_presented) {
    ntsc_320();
    px(0, 0) = 0x7fff;
    gp1(0x03000001);
    g.update_display();
    // Dirties the surface so that the zeros checked below can only come from a new conversion, not
    // from an earlier frame.
    std::fill(video.frame.begin(), video.frame.end(), 0xab);
    // White pixels in the shown rows make the frame count as changed; without them the conversion
    // would be skipped and 0xab would remain.
    gp0({0x02ffffff, v(0, 0), v(16, 1)});
    EXPECT_EQ(frame(), (std::vector<std::string>{"lock", "unlock", "begin", "draw", "osd_draw", "end", "present"}));
    EXPECT_EQ(video.pixel<u16>(0, 0), 0);
    EXPECT_EQ(video.pixel<u16>(319, 239), 0);
}

TEST_F(soft_display, failed_lock_still_presents_failed_begin_returns_to_a_window) {
    ntsc_320();
    video.fail_lock = true;
    // A failed lock has no matching unlock, and drawing carries on with what the surface holds.
    EXPECT_EQ(frame(), (std::vector<std::string>{"mode", "osd_shutdown", "init", "osd_init", "lock", "begin",
                                                 "draw", "osd_draw", "end", "present"}));
    video.fail_begin = true;
    // No second lock is attempted, so the failed one already used up the change. After a failed
    // begin, neither end nor present may follow.
    EXPECT_EQ(frame(), (std::vector<std::string>{"begin", "windowed", "cursor"}));
}

struct format_case {
    const char* name;
    int format;
    bool mask;
    std::vector<u32> pixels;  // frame pixels 0-3
};

class soft_format : public soft_display, public ::testing::WithParamInterface<format_case> {};

TEST_P(soft_format, fifteen_bit_pixels) {
    const format_case& c = GetParam();
    video.format = c.format;
    g.show_mask = c.mask;
    ntsc_320();
    // Full red, green and blue, then level 1 in each channel with the mask bit set. No
    // vram_written is needed because the first frame is converted anyway.
    px(0, 0) = 0x001f, px(1, 0) = 0x03e0, px(2, 0) = 0x7c00, px(3, 0) = 0x8421;
    g.update_display();
    for (int i = 0; i < 4; ++i) {
        u32 got = c.format == video_frames::format_bgra32 ? video.pixel<u32>(i, 0) : video.pixel<u16>(i, 0);
        EXPECT_EQ(got, c.pixels[i]) << i;
    }
}

// Five-bit levels are shifted up without filling the low bits: 31 becomes 0xf8 in 32 bits, and
// green 31 becomes 62 in r5g6b5, giving 0x07c0. The mask view shows bit 15 alone, as white or
// black, and only in the 16-bit formats.
INSTANTIATE_TEST_SUITE_P(
    all, soft_format,
    ::testing::Values(format_case{"bgra32", 1, false, {0xf80000, 0x00f800, 0x0000f8, 0x080808}},
                      format_case{"x1r5g5b5", 2, false, {0x7c00, 0x03e0, 0x001f, 0x0421}},
                      format_case{"r5g6b5", 3, false, {0xf800, 0x07c0, 0x001f, 0x0841}},
                      format_case{"mask_view", 2, true, {0, 0, 0, 0xffff}},
                      format_case{"mask_view_ignored_in_32_bits", 1, true, {0xf80000, 0x00f800, 0x0000f8, 0x080808}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(soft_display, unknown_format_converts_nothing) {
    video.format = 0;
    ntsc_320();
    EXPECT_EQ(video.count("lock"), 0);
    g.update_display();
    EXPECT_EQ(video.count("lock"), 0);
    // A missing conversion does not stop the frame from being presented.
    EXPECT_EQ(video.count("present"), 1);
}

TEST_F(soft_display, twenty_four_bit_pixels) {
    // Bytes 10 20 30 are red, green and blue. For x1r5g5b5 they are cut to 2, 4 and 6, so 2 << 10
    // | 4 << 5 | 6 = 0x0886; r5g6b5 keeps six bits of green, so 2 << 11 | 8 << 5 | 6 = 0x1106.
    struct row {
        int format;
        u32 first, second;
    } rows[] = {{1, 0x102030, 0x405060}, {2, 0x0886, 0x214c}, {3, 0x1106, 0x428c}};
    for (const row& r : rows) {
        video.format = r.format;
        // Mode and bytes are the same on each pass, so the rows are marked as changed to get a
        // fresh conversion.
        g.vram_written(0, 0, 1, 1);
        set_mode(0x11, 608, 3168, 16, 256);
        px(0, 0) = 0x2010, px(1, 0) = 0x4030, px(2, 0) = 0x6050;  // bytes 10 20 30 40 50 60
        g.update_display();
        u32 a = r.format == 1 ? video.pixel<u32>(0, 0) : video.pixel<u16>(0, 0);
        u32 b = r.format == 1 ? video.pixel<u32>(1, 0) : video.pixel<u16>(1, 0);
        EXPECT_EQ(a, r.first) << r.format;
        EXPECT_EQ(b, r.second) << r.format;
    }
}

TEST_F(soft_display, every_visible_pixel_of_a_row_is_converted) {
    // At five clocks a pixel, 1610 / 5 = 322. That is no multiple of 4 or 8, so a loop working in
    // such groups still has to handle the last two columns.
    set_mode(2, 0, 1610, 16, 256);  // 512-wide picture, 322 visible
    px(321, 0) = 0x001f;
    px(322, 0) = 0x001f;
    g.update_display();
    EXPECT_EQ(video.draw[3], 322);
    EXPECT_EQ(video.pixel<u16>(321, 0), 0x7c00);
    // The first column outside the visible area stays black although VRAM holds red there.
    EXPECT_EQ(video.pixel<u16>(322, 0), 0);
}

TEST_F(soft_display, picture_wraps_at_the_vram_edges) {
    ntsc_320();
    gp1(0x05000000 | 1000 | 500u << 10);
    px(1010, 500) = 0x0001;
    px(5, 500) = 0x0002;   // column 1029 wrapped
    px(5, 3) = 0x0003;     // row 515 wrapped
    g.update_display();
    // Red level 1 moves from the low bits to bits 10-14, giving 0x0400; levels 2 and 3 mark the
    // wrapped column and row in the same way.
    EXPECT_EQ(video.pixel<u16>(10, 0), 0x0400);
    EXPECT_EQ(video.pixel<u16>(29, 0), 0x0800);
    EXPECT_EQ(video.pixel<u16>(29, 15), 0x0c00);
}

TEST_F(soft_display, twenty_four_bit_picture_wraps_within_its_row) {
    video.format = 1;
    set_mode(0x11, 608, 3168, 16, 256);
    gp1(0x05000000 | 1022);  // bytes 2044 on: pixel 1 is bytes 2047, 0, 1
    // A VRAM row is 2048 bytes, so this is the last byte of row 0. Reading straight on would take
    // the next two bytes from row 1.
    reinterpret_cast<u8*>(g.vram)[2047] = 0x11;
    reinterpret_cast<u8*>(g.vram)[0] = 0x22;
    reinterpret_cast<u8*>(g.vram)[1] = 0x33;
    g.update_display();
    EXPECT_EQ(video.pixel<u32>(1, 0), 0x112233u);
}

TEST_F(soft_display, vram_view_converts_all_of_vram_every_frame) {
    bool pressed = true;
    gpu_soft_config config;
    // Reports a single key press: the first update turns the view on, and the second must not turn
    // it off again. The lambda and show_cycles refer to locals, which have to outlive the
    // renderer's use of them.
    config.show_vram_pressed = [&] {
        bool p = pressed;
        pressed = false;
        return p;
    };
    config.bilinear = false;
    u64 ticks = 0;
    config.show_cycles = &ticks;
    memory_video_frames own;
    gpu_soft r(&own, config);
    r.vram[1023 + 511 * 1024] = 0x001f;
    r.update_display();
    EXPECT_TRUE(r.show_vram);
    EXPECT_EQ(own.width, 1024);
    EXPECT_EQ(own.height, 512);
    EXPECT_EQ(own.pixel<u16>(1023, 511), 0x7c00);
    EXPECT_EQ(own.draw[0], 0);
    r.update_display();
    // Nothing was written between the two updates, yet both convert.
    EXPECT_EQ(own.count("lock"), 2);
    EXPECT_GT(ticks, 0u);
}

TEST_F(soft_display, each_renderer_keeps_its_own_display_state) {
    ntsc_320();
    g.update_display();
    // If display state were shared between instances, this renderer would find a mode and surface
    // already set and skip its own.
    memory_video_frames other_video;
    gpu_soft other(&other_video);
    other.update_display();
    EXPECT_EQ(other_video.count("init"), 1);
    EXPECT_EQ(other_video.count("mode"), 1);
    EXPECT_EQ(other_video.count("lock"), 1);
    // ... and the first renderer's picture still counts as unchanged.
    EXPECT_EQ(frame().front(), "begin");
}

TEST(gpu_soft_headless, frames_are_dropped) {
    // Without a video object, drawing must still reach VRAM, while update_display and present have
    // nowhere to send a picture.
    gpu_soft g(nullptr);
    g.write_gp0(0x20ffffff);
    g.write_gp0(v(0, 0));
    g.write_gp0(v(10, 0));
    g.write_gp0(v(0, 10));
    g.update_display();
    g.present();
    EXPECT_NE(g.vram[0], 0);
}

// ---- capture replay ----

struct capture_sink : gpu_capture_callback {
    // The sink owns the lists it receives and frees them when destroyed, so they stay valid
    // through the replay below.
    std::vector<gpuevent*> lists;
    void capture_done(gpuevent* list) override { lists.push_back(list); }
    ~capture_sink() {
        for (gpuevent* l : lists)
            gpu::free_capture(l);
    }
};

TEST_F(soft_display, replayed_capture_gives_the_live_vram) {
    ntsc_320();
    // Before the capture: a texture and a CLUT that the captured frame uses.
    gp0({0xa0000000, v(512, 0), v(4, 1), 0x32101032, 0x76545476});
    gp0({0xa0000000, v(0, 480), v(16, 1)});
    // Each word holds two equal CLUT entries; every step adds one level of red and green to full
    // blue.
    for (u32 i = 0; i < 8; ++i)
        g.write_gp0(0x7c007c00u + i * 0x00210021u);
    capture_sink sink;
    // The capture covers the packets between the two leave_vblank calls. The uploads above fall
    // outside it, so the replica can match only if the capture also carries the VRAM it started
    // from.
    g.request_capture(1, &sink);
    g.leave_vblank();
    gp0({0xe1000208, 0xe3000000, 0xe4000000 | 239u << 10 | 319u, 0xe5000000 | 4});
    gp0({0x02102030, v(0, 0), v(320, 240)});
    gp0({0x3c808080, v(10, 10), (480u << 6) << 16, 0x00404040, v(200, 20), 0x010803, 0x00ff0000, v(20, 200),
         0x0300, 0x0000ff00, v(220, 230), 0x0303});
    gp0({0x32ff00ff, v(100, 0), 0x0000ff00, v(300, 100), 0x00ff0000, v(50, 239)});
    gp0({0x58ffffff, v(0, 0), 0x000000ff, v(319, 239), 0x0000ff00, v(0, 239), 0x55555555});
    gp0({0x7c808080, v(280, 10), (480u << 6) << 16 | 0x0101});
    gp0({0x80000000, v(0, 0), v(400, 0), v(64, 64)});
    g.leave_vblank();
    ASSERT_EQ(sink.lists.size(), 1u);

    memory_video_frames private_video;
    gpu_soft replica(&private_video);
    replica.replay_capture(sink.lists[0], nullptr, -1);
    EXPECT_EQ(std::memcmp(replica.vram, g.vram, 1024 * 512 * 2), 0);
    // Guards against two blank memories comparing equal; the 320x240 fill alone covers 76800
    // pixels.
    EXPECT_GT(drawn_pixels(), 50000u);
    EXPECT_EQ(private_video.count("present"), 1);
}

}  // namespace
