// The video output on a real GL 3.3 context: pictures read back from the
// back buffer and from what present shows through the gamma ramp.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/win/osd.h"
#include "src/win/osd_font.h"
#include "src/win/video.h"
#include "src/win/video_device.h"
#include "src/win/video_frames_gl.h"

namespace {

// Packed as 0xAARRGGBB. Copied byte by byte on a little-endian machine this lies in memory as B,
// G, R, A, which is the format_bgra32 layout that show() asserts before it writes.
constexpr u32 red = 0xffff0000, green = 0xff00ff00, blue = 0xff0000ff, white = 0xffffffff;

// The directory comes from QEL_TEST_TMP, or /tmp when that is unset. It is not created here, so it
// has to exist already.
std::string temp_path(const char* name) {
    const char* dir = std::getenv("QEL_TEST_TMP");
    return std::string(dir ? dir : "/tmp") + "/video_gl_" + name;
}

// RGB of a read-back pixel as 0xRRGGBB.
u32 rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }

// The video state is global to the process, reached through video(), so each test gets a fresh
// windowed 32-bit device with a 320x240 frame, and TearDown puts back the settings the tests
// change. Without that, a test that turned sync off or changed the gamma would alter the ones
// after it.
class video_gl : public ::testing::Test {
protected:
    void SetUp() override { open(320, 240, 32); }
    void TearDown() override {
        // The creator goes back first, so that nothing later in the teardown can run into the
        // failing one that a test installed.
        video_set_context_creator(nullptr);
        video_set_retry_policy(3, 1000);
        // The text output is closed while the device still exists, then the device itself. The
        // settings below are restored after both, because changing one such as sync on a live
        // device would remake the context.
        osd_shutdown();
        video_shutdown();
        video_set_aspect(4.0f / 3, 4.0f / 3);
        video_set_brightness(0);
        video_set_gamma(1);
        video_set_contrast(0);
        set_windowed(false);
        video_set_sync(true);
        video_set_fullscreen_mode(640, 480, 0);
        video_set_fullscreen_interval(1);
    }

    void open(int width, int height, int bits) {
        set_windowed(true);
        video_init(nullptr, width, height, 0, 0, bits);
        // A fatal assertion leaves only this function, so osd_init is not reached without a
        // device. When that happens in SetUp, gtest skips the test body as well.
        ASSERT_TRUE(video_has_device());
        osd_init();
    }

    // One frame through the whole sequence: fill(x, y) gives each pixel.
    template <typename F>
    void show(F fill, bool present = true) {
        // A new object for each call is enough: the device, frame and text queue live outside it,
        // so the free functions can read the result afterwards.
        video_frames_gl frames;
        ASSERT_EQ(frames.video_frame_format(), video_frames::format_bgra32);
        int pitch = 0;
        auto* row = static_cast<u8*>(frames.video_lock_frame(&pitch));
        ASSERT_NE(row, nullptr);
        const frame_geometry& f = video().frame;
        // The step is the pitch and not the visible width. A 320-pixel row has 1280 bytes of
        // picture, but the next row starts 2048 bytes on, because the texture is 512 wide.
        for (int y = 0; y < f.height; ++y, row += pitch)
            for (int x = 0; x < f.width; ++x) {
                u32 p = fill(x, y);
                std::memcpy(row + 4 * x, &p, 4);
            }
        frames.video_unlock_frame();
        ASSERT_TRUE(frames.video_begin_scene());
        frames.video_draw_frame(0, -1, 0, 0, 0, 0, 0);
        // Text is drawn after the frame and inside the same scene, so it lies on top of the
        // picture.
        frames.osd_draw();
        frames.video_end_scene();
        if (present) {
            EXPECT_TRUE(frames.video_present());
        }
    }

    // Quadrants: red, green / blue, white.
    static u32 quadrants(int x, int y) {
        const frame_geometry& f = video().frame;
        // The first pixel of the second half counts as right or bottom: at 320 wide, x = 159 is
        // left and x = 160 is right.
        bool right = x >= f.width / 2, bottom = y >= f.height / 2;
        return bottom ? (right ? white : blue) : (right ? green : red);
    }
};

TEST_F(video_gl, windowed_back_buffer_is_640x480) {
    EXPECT_EQ(video_width(), 640);
    EXPECT_EQ(video_height(), 480);
    EXPECT_EQ(video_adapter_count() > 0, true);
    EXPECT_GT(video_mode_count(-1), 0);
    char name[128];
    video_adapter_name(0, name, sizeof name);
    // The index passed in starts at 0, but the number shown in the name starts at 1.
    EXPECT_EQ(std::string(name).substr(0, 3), "1: ");
}

TEST_F(video_gl, four_thirds_fills_a_four_thirds_back_buffer) {
    video_set_aspect(4.0f / 3, 4.0f / 3);
    show(quadrants);
    QImage back = video_read_back_buffer();
    ASSERT_EQ(back.size(), QSize(640, 480));
    EXPECT_EQ(rgb(back, 0, 0), 0xff0000u);
    // The 320x240 frame is doubled exactly, so back buffer pixel (319, 239) comes from frame pixel
    // (159, 119), the last red one, and column 320 from frame column 160, the first green one.
    EXPECT_EQ(rgb(back, 319, 239), 0xff0000u);
    EXPECT_EQ(rgb(back, 320, 0), 0x00ff00u);
    EXPECT_EQ(rgb(back, 639, 0), 0x00ff00u);
    EXPECT_EQ(rgb(back, 0, 479), 0x0000ffu);
    EXPECT_EQ(rgb(back, 639, 479), 0xffffffu);
}

TEST_F(video_gl, four_thirds_on_a_wide_display_is_480_wide_at_80) {
    // The 640x480 buffer is taken to be stretched over a 16:9 display, so a 4:3 picture needs 640
    // * (4/3) / (16/9) = 480 columns. The other 160 are split into black bars of 80, leaving
    // columns 80 to 559 for the picture.
    video_set_aspect(4.0f / 3, 16.0f / 9);
    show([](int, int) { return white; });
    QImage back = video_read_back_buffer();
    for (int y : {0, 240, 479}) {
        EXPECT_EQ(rgb(back, 79, y), 0u) << y;
        EXPECT_EQ(rgb(back, 80, y), 0xffffffu) << y;
        EXPECT_EQ(rgb(back, 559, y), 0xffffffu) << y;
        EXPECT_EQ(rgb(back, 560, y), 0u) << y;
    }
}

TEST_F(video_gl, present_goes_through_the_gamma_ramp) {
    // A grey wedge: column x of the 320-wide frame has level x * 255 / 319.
    auto wedge = [](int x, int) {
        u32 v = static_cast<u32>(x * 255 / 319);
        return 0xff000000u | v << 16 | v << 8 | v;
    };
    show(wedge);
    QImage back = video_read_back_buffer();
    QImage out = video_read_output();
    // With the default settings the ramp changes nothing, so the output must match the back
    // buffer. An odd step visits both columns of the doubled pixels.
    for (int x = 0; x < 640; x += 3)
        ASSERT_EQ(rgb(out, x, 100), rgb(back, x, 100)) << x;

    // No new frame is shown. The ramp is applied on the way out, so the picture read earlier still
    // serves as the input for the comparison below.
    video_set_brightness(0.5f);
    out = video_read_output();
    gamma_ramp ramp = build_gamma_ramp(1, 0.5f, 0);
    for (int x = 0; x < 640; x += 3) {
        int in = qRed(back.pixel(x, 100));
        // Scales a 16-bit ramp entry to 0..255, rounding to nearest: 65535 gives 255, 32768 gives
        // 128 and 32767 gives 127.
        int expected = (ramp[in] * 255 + 32767) / 65535;
        ASSERT_NEAR(qRed(out.pixel(x, 100)), expected, 1) << x;
        ASSERT_EQ(qGreen(out.pixel(x, 100)), qRed(out.pixel(x, 100))) << x;
        // Half of full brightness is added, so the upper half of the levels saturates: 128/255 +
        // 0.5 is just above 1.
        if (in >= 128) {
            ASSERT_EQ(qRed(out.pixel(x, 100)), 255) << x;
        }
    }
}

TEST_F(video_gl, text_glyphs_land_at_their_pen_positions) {
    // Queued through a temporary object and drawn by another one inside show(), which works
    // because the queue is shared.
    video_frames_gl().osd_printf(10, 20, "%c%c\n%s", 'A', 'B', "C");
    show([](int, int) { return 0xff000000u; }, false);
    QImage back = video_read_back_buffer();
    struct glyph_at {
        char c;
        int x, y;
    };
    // Cells are 8x8. B follows A at 10 + 8 = 18, and the newline returns to the starting x of 10
    // and moves down to 20 + 8 = 28.
    for (glyph_at g : {glyph_at{'A', 10, 20}, glyph_at{'B', 18, 20}, glyph_at{'C', 10, 28}})
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(rgb(back, g.x + x, g.y + y), osd_glyph_pixel(g.c, x, y) ? 0xffffffu : 0u)
                    << g.c << " " << x << "," << y;
    // Nothing where the newline would have gone, and the queue is empty now.
    for (int x = 26; x < 34; ++x)
        EXPECT_EQ(rgb(back, x, 22), 0u);
    show([](int, int) { return 0xff000000u; }, false);
    EXPECT_EQ(rgb(video_read_back_buffer(), 12, 22), 0u);
}

TEST_F(video_gl, texts_beyond_the_queue_or_pool_are_dropped) {
    // Fills every entry of the queue with short texts, so that the next one is refused for the
    // count and not for its length.
    for (int n = 0; n < 2048; ++n)
        osd_queue_text(".", 0, 0);
    osd_queue_text("\xdb", 100, 100);  // the 2049th: a full block, never drawn
    std::string huge(65535, '\xdb');
    show([](int, int) { return 0xff000000u; }, false);
    EXPECT_EQ(rgb(video_read_back_buffer(), 103, 103), 0u);

    // The show() above emptied the queue, so this text can only be dropped for its length: 65535
    // characters plus the terminator.
    osd_queue_text(huge.c_str(), 0, 200);
    osd_queue_text("\xdb", 300, 300);  // fits after the dropped one
    show([](int, int) { return 0xff000000u; }, false);
    QImage back = video_read_back_buffer();
    EXPECT_EQ(rgb(back, 3, 203), 0u);
    EXPECT_EQ(rgb(back, 303, 303), 0xffffffu);
}

TEST_F(video_gl, locks_cycle_the_four_textures_and_a_screenshot_takes_the_last) {
    const u32 colours[4] = {red, green, blue, 0xff808080};
    // A lock moves to the next texture before handing it out. From index 0 after init the order is
    // 1, 2, 3 and back to 0, so the last colour, grey, ends up in texture 0.
    const int expected_index[4] = {1, 2, 3, 0};
    for (int n = 0; n < 4; ++n) {
        int pitch = 0;
        auto* row = static_cast<u8*>(video_lock_frame(&pitch));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(video().current, expected_index[n]);
        // The pitch follows the texture width, 320 rounded up to the power of two 512, at 4 bytes
        // a pixel.
        EXPECT_EQ(pitch, 512 * 4);
        for (int y = 0; y < 240; ++y, row += pitch)
            for (int x = 0; x < 320; ++x)
                std::memcpy(row + 4 * x, &colours[n], 4);
        video_unlock_frame();
    }
    ASSERT_TRUE(video_begin_scene());
    video_draw_frame(0, -1, 0, 0, 0, 0, 0);
    EXPECT_EQ(rgb(video_read_back_buffer(), 320, 240), 0x808080u);

    std::string path = temp_path("last.png");
    // A file left by an earlier run would otherwise pass for the new screenshot.
    QFile::remove(QString::fromStdString(path));
    ASSERT_TRUE(save_screenshot(path.c_str()));
    QImage shot(QString::fromStdString(path));
    // The screenshot has the size of the frame, not of the 640x480 back buffer.
    ASSERT_EQ(shot.size(), QSize(320, 240));
    EXPECT_EQ(rgb(shot, 0, 0), 0x808080u);
    EXPECT_EQ(rgb(shot, 319, 239), 0x808080u);
}

TEST_F(video_gl, screenshot_formats_by_extension) {
    // Alpha 0 in the frame must not make a transparent picture.
    show([](int x, int) { return x < 160 ? 0x00ff0000u : 0x000000ffu; });
    struct row {
        const char* name;
        bool ok;
    };
    // The upper-case extension checks that case is ignored. A missing or unsupported extension
    // must fail without leaving a file behind.
    for (row r : {row{"shot.PNG", true}, row{"shot.bmp", true}, row{"shot.jpg", true}, row{"shot.ppm", true},
                  row{"shot", false}, row{"shot.gif", false}, row{"shot.tga", false}}) {
        std::string path = temp_path(r.name);
        QFile::remove(QString::fromStdString(path));
        EXPECT_EQ(save_screenshot(path.c_str()), r.ok) << r.name;
        EXPECT_EQ(QFile::exists(QString::fromStdString(path)), r.ok) << r.name;
        if (!r.ok)
            continue;
        QImage shot(QString::fromStdString(path));
        ASSERT_EQ(shot.size(), QSize(320, 240)) << r.name;
        EXPECT_FALSE(shot.hasAlphaChannel()) << r.name;
        EXPECT_EQ(qAlpha(shot.pixel(10, 10)), 255) << r.name;
        // A bound instead of an exact value, because JPEG is lossy. The sampled columns 10 and 300
        // are also well away from the colour edge at 160.
        EXPECT_GT(qRed(shot.pixel(10, 10)), 240) << r.name;
        EXPECT_GT(qBlue(shot.pixel(300, 10)), 240) << r.name;
    }
    // The directory in this path does not exist, so a failed write has to be reported to the
    // caller.
    EXPECT_FALSE(save_screenshot(temp_path("no_dir/x.png").c_str()));
}

TEST_F(video_gl, sixteen_bit_frames_use_15_bit_pixels) {
    osd_shutdown();
    video_shutdown();
    open(320, 240, 16);
    ASSERT_EQ(video_frame_format(), 2);
    int pitch = 0;
    auto* row = static_cast<u8*>(video_lock_frame(&pitch));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(pitch, 512 * 2);
    for (int y = 0; y < 240; ++y, row += pitch)
        for (int x = 0; x < 320; ++x) {
            // Five bits per channel with red on top: 0x7c00 sets bits 10 to 14 and 0x001f bits 0
            // to 4. A full 31 must expand to 255, as the exact colours below require.
            u16 p = x < 160 ? 0x7c00 : 0x001f;  // red, blue
            std::memcpy(row + 2 * x, &p, 2);
        }
    video_unlock_frame();
    ASSERT_TRUE(video_begin_scene());
    video_draw_frame(0, -1, 0, 0, 0, 0, 0);
    QImage back = video_read_back_buffer();
    EXPECT_EQ(rgb(back, 10, 10), 0xff0000u);
    EXPECT_EQ(rgb(back, 630, 10), 0x0000ffu);
}

TEST_F(video_gl, a_reset_keeps_the_picture) {
    show(quadrants);
    video_set_sync(false);  // a new presentation interval remakes the context
    ASSERT_TRUE(video_has_device());
    QImage back = video_read_back_buffer();
    EXPECT_EQ(rgb(back, 0, 0), 0xff0000u);
    EXPECT_EQ(rgb(back, 639, 479), 0xffffffu);
    osd_queue_text("A", 0, 0);
    show(quadrants);  // the font came back with the device
    EXPECT_EQ(rgb(video_read_back_buffer(), 2, 0), 0xffffffu);
}

TEST_F(video_gl, a_frame_with_a_border_inside_its_texture) {
    // Called on a live device, without a shutdown first. The border of 4 columns and 2 rows makes
    // the frame start inside the texture instead of at its corner.
    video_init(nullptr, 300, 200, 4, 2, 32);
    ASSERT_EQ(video().frame.texture_width, 512);
    ASSERT_EQ(video().frame.texture_height, 256);
    int pitch = 0;
    auto* first = static_cast<u8*>(video_lock_frame(&pitch));
    ASSERT_NE(first, nullptr);
    // Read after the lock, since locking advances the current index.
    const u8* base = video().staging[static_cast<size_t>(video().current)].data();
    // The pointer skips 2 rows and 4 pixels of 4 bytes: 2 * 2048 + 16 = 4112 bytes.
    EXPECT_EQ(first - base, 2 * pitch + 4 * 4);
    u8* row = first;
    for (int y = 0; y < 200; ++y, row += pitch)
        for (int x = 0; x < 300; ++x)
            std::memcpy(row + 4 * x, x == 0 || y == 199 ? &green : &red, 4);
    video_unlock_frame();
    ASSERT_TRUE(video_begin_scene());
    video_draw_frame(0, -1, 0, 0, 0, 0, 0);
    QImage back = video_read_back_buffer();
    EXPECT_EQ(rgb(back, 0, 0), 0x00ff00u);
    EXPECT_EQ(rgb(back, 1, 0), 0x00ff00u);  // 2.13 pixels per frame pixel
    // Pixel centre 3.5 / 2.13 falls in frame column 1, the first red one, while 1.5 / 2.13 is
    // still in column 0. Downwards the scale is 2.4: 479.5 gives row 199, green, and 476.5 gives
    // row 198, red.
    EXPECT_EQ(rgb(back, 3, 0), 0xff0000u);
    EXPECT_EQ(rgb(back, 639, 0), 0xff0000u);
    EXPECT_EQ(rgb(back, 639, 479), 0x00ff00u);
    EXPECT_EQ(rgb(back, 639, 476), 0xff0000u);
    std::string path = temp_path("border.bmp");
    ASSERT_TRUE(save_screenshot(path.c_str()));
    QImage shot(QString::fromStdString(path));
    ASSERT_EQ(shot.size(), QSize(300, 200));
    EXPECT_EQ(rgb(shot, 0, 0), 0x00ff00u);
    EXPECT_EQ(rgb(shot, 1, 0), 0xff0000u);
    EXPECT_EQ(rgb(shot, 1, 199), 0x00ff00u);
}

TEST_F(video_gl, full_screen_takes_the_full_screen_mode_as_back_buffer) {
    video_set_fullscreen_mode(800, 600, 0);
    EXPECT_EQ(video_width(), 640);  // still in a window
    set_windowed(false);
    EXPECT_EQ(video_width(), 800);
    EXPECT_EQ(video_height(), 600);
    show(quadrants);
    QImage back = video_read_back_buffer();
    ASSERT_EQ(back.size(), QSize(800, 600));
    EXPECT_EQ(rgb(back, 799, 599), 0xffffffu);
    // In full screen a new mode takes effect at once, without another frame being shown.
    video_set_fullscreen_mode(1024, 768, 0);
    EXPECT_EQ(video_read_back_buffer().size(), QSize(1024, 768));
    set_windowed(true);
    EXPECT_EQ(video_read_back_buffer().size(), QSize(640, 480));
}

TEST_F(video_gl, settings_that_do_not_change_keep_the_context) {
    // Remembered to show that none of the calls below remakes the context. The first group repeats
    // values already in force.
    QOpenGLContext* context = video().context;
    set_windowed(true);
    video_set_sync(true);
    video_set_adapter(-1);
    video_check_monitor();
    video_set_fullscreen_interval(1);
    EXPECT_EQ(video().context, context);
    // In a window the full-screen interval does not reach the surface.
    video_set_fullscreen_interval(0);
    EXPECT_EQ(video_get_fullscreen_interval(), 1);
    video_set_fullscreen_interval(7);
    // Values outside 1 to 4 are clamped: 0 became 1 above, and 7 becomes 4.
    EXPECT_EQ(video_get_fullscreen_interval(), 4);
    EXPECT_EQ(video().context, context);
    EXPECT_EQ(video().applied.interval, 1u);
}

int failing_creations = 0;
// Refuses every context and counts the attempts, which gives the number of retries made.
bool failing_creator(QOpenGLContext*) {
    ++failing_creations;
    return false;
}

TEST_F(video_gl, a_failed_reset_is_tried_a_bounded_number_of_times_and_leaks_nothing) {
    show(quadrants);
    const int textures_before = video_live_textures();
    EXPECT_EQ(textures_before, 4 + 2 + 1);  // frames, back buffer and ramp, font
    failing_creations = 0;
    video_set_retry_policy(3, 0);
    video_set_context_creator(failing_creator);
    // The change of sync forces a remake, which now meets the failing creator. The policy and the
    // creator have to be set before this line.
    video_set_sync(false);
    EXPECT_EQ(failing_creations, 3);
    EXPECT_FALSE(video_has_device());
    // The seven textures of the old context are gone even though no new context replaced it.
    EXPECT_EQ(video_live_textures(), 0);
    int pitch = 0;
    // Without a device the calls report failure through null, 0 or false, so callers can go on
    // running.
    EXPECT_EQ(video_lock_frame(&pitch), nullptr);
    EXPECT_EQ(video_frame_format(), 0);
    EXPECT_FALSE(video_begin_scene());
    EXPECT_FALSE(video_present());
    EXPECT_FALSE(save_screenshot(temp_path("lost.png").c_str()));

    // The next picture-size change brings the device back.
    video_set_context_creator(nullptr);
    video_init(nullptr, 320, 240, 0, 0, 32);
    ASSERT_TRUE(video_has_device());
    osd_init();
    // The same seven as before, so losing and regaining the device leaves no extra textures.
    EXPECT_EQ(video_live_textures(), textures_before);
    show(quadrants);
    EXPECT_EQ(rgb(video_read_back_buffer(), 639, 0), 0x00ff00u);
}

TEST_F(video_gl, the_window_sits_inside_its_parent) {
    // SetUp opened a window without a parent, which has to be closed before one can be made inside
    // the widget.
    osd_shutdown();
    video_shutdown();
    auto* parent = new QWidget;
    // Larger than 640x480, so the size checked below is the container's own and not that of the
    // parent.
    parent->resize(700, 560);
    parent->show();
    video_frames_gl frames(parent);
    frames.video_init(320, 240, 32);
    ASSERT_TRUE(video_has_device());
    ASSERT_NE(video_container(), nullptr);
    EXPECT_EQ(video_container()->parentWidget(), parent);
    EXPECT_EQ(video_container()->size(), QSize(640, 480));
    show(quadrants);
    EXPECT_EQ(rgb(video_read_back_buffer(), 0, 0), 0xff0000u);
    // The main window may go first: the output then fails quietly.
    delete parent;
    EXPECT_EQ(video_window(), nullptr);
    EXPECT_FALSE(video_begin_scene());
    EXPECT_FALSE(video_present());
    // Shutdown must still release every texture after the window is gone. TearDown calls it once
    // more, so a second shutdown has to be harmless.
    video_shutdown();
    EXPECT_EQ(video_live_textures(), 0);
}

}  // namespace
