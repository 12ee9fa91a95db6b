// The video output's parts that need no GL: modes, intervals, formats, the
// gamma ramp, the letterboxed quad, screenshot formats and names, the
// on-screen text queue and its layout, and the font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "src/win/osd_font.h"
#include "src/win/osd_text.h"
#include "src/win/video_geometry.h"
#include "src/win/video_modes.h"

namespace {

// The vectors are compared whole, so the order of the modes counts as well as their values.
TEST(video_modes, common_list_of_one_screen_is_that_screen_list) {
    auto modes = screen_mode_list(1920, 1080, 60);
    EXPECT_EQ(common_mode_list({modes}), modes);
}

TEST(video_modes, common_list_keeps_only_modes_equal_on_every_screen) {
    std::vector<display_mode> a = {{640, 480, 32, 60}, {800, 600, 32, 60}, {1024, 768, 32, 75}};
    std::vector<display_mode> b = {{800, 600, 32, 60}, {1024, 768, 32, 60}, {640, 480, 32, 60}};
    // 1024 x 768 is in both lists but at 75 and 60 Hz, so it drops out: the refresh rate must
    // match too. The result follows the order of the first list, as b begins with 800 x 600.
    std::vector<display_mode> expected = {{640, 480, 32, 60}, {800, 600, 32, 60}};
    EXPECT_EQ(common_mode_list({a, b}), expected);
    // No screens at all gives an empty list, not an error.
    EXPECT_TRUE(common_mode_list({}).empty());
}

TEST(video_modes, screen_list_stops_at_the_desktop_and_includes_it) {
    auto modes = screen_mode_list(1000, 700, 59);
    // This loop would pass on an empty list; the searches after it prove that modes are there.
    for (const auto& m : modes) {
        EXPECT_LE(m.width, 1000u);
        EXPECT_LE(m.height, 700u);
        EXPECT_EQ(m.refresh_rate, 59u);
    }
    // 1000 x 700 is no usual size, so finding it shows that the desktop's own size is added to the
    // list.
    EXPECT_NE(std::find(modes.begin(), modes.end(), display_mode{1000, 700, 32, 59}), modes.end());
    EXPECT_NE(std::find(modes.begin(), modes.end(), display_mode{640, 480, 16, 59}), modes.end());
    EXPECT_EQ(std::find(modes.begin(), modes.end(), display_mode{1024, 768, 32, 59}), modes.end());
}

TEST(video_modes, fullscreen_interval_index_is_clamped_to_one_to_four) {
    struct row {
        int index;
        u32 interval;
    };
    // Indexes 1 to 4 give 1, 2, 4 and 8, a doubling per step. 0 and -3 are raised to index 1, and
    // 7 is lowered to index 4.
    for (row r : {row{0, 1}, row{-3, 1}, row{1, 1}, row{2, 2}, row{3, 4}, row{4, 8}, row{7, 8}})
        EXPECT_EQ(fullscreen_interval_of_index(r.index), r.interval) << r.index;
    // The two mappings are not inverses at 0: this interval gives index 0, yet index 0 gives
    // interval 1 above.
    EXPECT_EQ(index_of_interval(0x80000000u), 0);
    EXPECT_EQ(index_of_interval(8), 4);
    // 3 is not one of the four intervals and falls back to index 1.
    EXPECT_EQ(index_of_interval(3), 1);
    EXPECT_EQ(swap_interval_of(0x80000000u), 0);
    // The result is a count, not the interval's own value: 4 is third in 1, 2, 4, 8, hence 3.
    EXPECT_EQ(swap_interval_of(4), 3);
}

TEST(video_modes, frame_formats) {
    EXPECT_EQ(choose_frame_format(4), format_a8r8g8b8);
    EXPECT_EQ(choose_frame_format(3), format_a8r8g8b8);
    // 16 bits asked never gives 32-bit pixels.
    EXPECT_EQ(find_format_info(choose_frame_format(2))->bits_per_pixel, 16u);
    EXPECT_EQ(find_format_info(choose_frame_format(0))->bits_per_pixel, 16u);
    // An unknown format gives null, so a caller must check the pointer before reading through it.
    EXPECT_EQ(find_format_info(99), nullptr);
    EXPECT_EQ(frame_layout_of(format_x8r8g8b8), 1);
    EXPECT_EQ(frame_layout_of(format_x1r5g5b5), 2);
    EXPECT_EQ(frame_layout_of(format_r5g6b5), 3);
    EXPECT_EQ(frame_layout_of(0), 0);
}

TEST(video_modes, next_power_of_two) {
    // The smallest power of two not below n: exact powers stay as they are, 641 goes up to 1024,
    // and 0 gives 1.
    for (auto [n, p] : {std::pair{0u, 1u}, {1u, 1u}, {2u, 2u}, {3u, 4u}, {320u, 512u}, {512u, 512u}, {641u, 1024u}})
        EXPECT_EQ(next_power_of_two(n), p) << n;
}

TEST(video_modes, gamma_ramp) {
    gamma_ramp identity = build_gamma_ramp(1.0f, 0.0f, 0.0f);
    // 257 spreads 8 bits over 16 exactly: 255 * 257 = 65535. ASSERT stops at the first wrong entry
    // instead of reporting up to 256 of them.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(identity[i], 257 * i) << i;

    gamma_ramp bright = build_gamma_ramp(1.0f, 0.5f, 0.0f);
    // In 16 bits this is 127 * 257 + 32767.5 = 65406.5, rounded up. Entry 128 would come to
    // 65663.5, so from there on the ramp must clamp, not wrap.
    EXPECT_EQ(bright[127], 65407);  // 127/255 + 0.5, just below 1
    for (int i = 128; i < 256; ++i)
        ASSERT_EQ(bright[i], 65535) << i;

    gamma_ramp contrast = build_gamma_ramp(1.0f, 0.0f, 1.0f);  // doubled around the middle
    // Doubling around 0.5 takes the ends to -0.5 and 1.5, which clamp to 0 and 65535.
    EXPECT_EQ(contrast[0], 0);
    EXPECT_EQ(contrast[255], 65535);
    gamma_ramp dark = build_gamma_ramp(2.0f, 0.0f, 0.0f);
    // Gamma leaves the top end in place, as 1 to any power is 1, and pulls the middle down:
    // 128/255 squared is about 0.25.
    EXPECT_EQ(dark[255], 65535);
    EXPECT_LT(dark[128], identity[128]);
}

// A frame without a border that fills part of a 1024 x 512 texture, so u ends at 0.625 and v at
// 0.9375, not at 1.
frame_geometry frame_640x480() { return {640, 480, 0, 0, 1024, 512}; }

TEST(video_present_quad, four_thirds_fills_a_four_thirds_back_buffer) {
    // The last two arguments are the picture's and the display's aspect; equal ones leave no bars.
    // The empty rectangle means the whole frame.
    present_quad q = compute_present_quad(frame_640x480(), {}, 640, 480, 4.0f / 3, 4.0f / 3);
    EXPECT_FLOAT_EQ(q.x_left, 0);
    EXPECT_FLOAT_EQ(q.y_top, 0);
    EXPECT_FLOAT_EQ(q.x_right, 640);
    EXPECT_FLOAT_EQ(q.y_bottom, 480);
    EXPECT_FLOAT_EQ(q.u_left, 0);
    EXPECT_FLOAT_EQ(q.u_right, 640.0f / 1024);
    EXPECT_FLOAT_EQ(q.v_bottom, 480.0f / 512);
}

TEST(video_present_quad, bars_left_and_right_on_a_wider_display) {
    // The display's aspect decides, not the 4:3 of the back buffer's pixels: the width becomes 640
    // * (4/3) / (16/9) = 480, and the 160 left over make two bars of 80.
    present_quad q = compute_present_quad(frame_640x480(), {}, 640, 480, 4.0f / 3, 16.0f / 9);
    EXPECT_FLOAT_EQ(q.x_left, 80);
    EXPECT_FLOAT_EQ(q.x_right, 560);
    EXPECT_FLOAT_EQ(q.y_top, 0);
    EXPECT_FLOAT_EQ(q.y_bottom, 480);
}

TEST(video_present_quad, bars_above_and_below_on_a_narrower_display) {
    // Here the height shrinks to 480 * (4/3) / (16/9) = 360, leaving 60 above and below.
    present_quad q = compute_present_quad(frame_640x480(), {}, 640, 480, 16.0f / 9, 4.0f / 3);
    EXPECT_FLOAT_EQ(q.x_left, 0);
    EXPECT_FLOAT_EQ(q.x_right, 640);
    EXPECT_FLOAT_EQ(q.y_top, 60);
    EXPECT_FLOAT_EQ(q.y_bottom, 420);
}

TEST(video_present_quad, border_and_source_rectangle) {
    frame_geometry f{320, 240, 8, 4, 512, 256};
    present_quad whole = compute_present_quad(f, {}, 640, 480, 4.0f / 3, 4.0f / 3);
    EXPECT_FLOAT_EQ(whole.u_left, 8.0f / 512);
    EXPECT_FLOAT_EQ(whole.v_top, 4.0f / 256);
    // The whole frame as a source rectangle at 0, 0 is the same quad.
    present_quad same = compute_present_quad(f, {0, 0, 320, 240, 0, 0}, 640, 480, 4.0f / 3, 4.0f / 3);
    // A comparison byte for byte, stricter than the rounding that EXPECT_FLOAT_EQ allows.
    EXPECT_EQ(std::memcmp(&whole, &same, sizeof whole), 0);
    // A quarter of the frame placed at its right-bottom quarter.
    present_quad part = compute_present_quad(f, {160, 120, 160, 120, 160, 120}, 640, 480, 4.0f / 3, 4.0f / 3);
    EXPECT_FLOAT_EQ(part.x_left, 320);
    EXPECT_FLOAT_EQ(part.x_right, 640);
    EXPECT_FLOAT_EQ(part.y_top, 240);
    EXPECT_FLOAT_EQ(part.y_bottom, 480);
    // Source positions count from inside the border: 8 + 160 = 168. On screen the frame is
    // doubled, so 160 lands at 320.
    EXPECT_FLOAT_EQ(part.u_left, 168.0f / 512);
}

TEST(screenshot_names, format_by_extension) {
    struct row {
        const char* path;
        bool ok;
        screenshot_format format;
    };
    // Letter case is ignored and the text after the last dot decides, so a trailing dot leaves no
    // extension to match.
    const row rows[] = {
        {"a.png", true, screenshot_format::png}, {"shots/x.PNG", true, screenshot_format::png},
        {"a.Jpg", true, screenshot_format::jpg}, {"a.bmp", true, screenshot_format::bmp},
        {"a.ppm", true, screenshot_format::ppm}, {"a.tar.bmp", true, screenshot_format::bmp},
        {"a.gif", false, {}},                    {"a.tga", false, {}},
        {"noextension", false, {}},              {"a.png.", false, {}},
    };
    for (const row& r : rows) {
        screenshot_format f = screenshot_format::bmp;
        EXPECT_EQ(screenshot_format_of(r.path, &f), r.ok) << r.path;
        if (r.ok) {
            EXPECT_EQ(f, r.format) << r.path;
        }
    }
}

TEST(screenshot_names, built_from_a_sanitised_base) {
    // std::tm counts months from 0 and years from 1900, so 2 and 124 are March 2024, written day,
    // month, year in the name.
    std::tm t{};
    t.tm_mday = 5;
    t.tm_mon = 2;
    t.tm_year = 124;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(screenshot_file_name("SLUS_123.45", "png", t, 10), "SLUS_123.45_05032024_070809_0010.png");
    // The slashes become underscores, giving ".._.._etc_x", and then the leading dots go, so the
    // base cannot name another folder.
    EXPECT_EQ(screenshot_file_name("../../etc/x", "bmp", t, 999), "_.._etc_x_05032024_070809_0999.bmp");

    struct row {
        const char* in;
        const char* out;
    };
    // Separators, control characters and the listed punctuation turn into one underscore each;
    // dots and spaces at the ends are removed. A name with nothing left becomes "screenshot".
    const row rows[] = {
        {"game", "game"},          {"a/b\\c:d", "a_b_c_d"}, {"..", "screenshot"},
        {"", "screenshot"},        {"x\ny\x7f", "x_y_"},     {"  .hidden", "hidden"},
        {"name. ", "name"},        {"a*b?c\"<>|;", "a_b_c_____"},
    };
    for (const row& r : rows)
        EXPECT_EQ(sanitise_file_name(r.in), r.out) << r.in;
}

TEST(osd_queue, a_text_with_a_newline_lays_out_in_cells) {
    osd_queue q;
    q.queue_text("AB\nC", 10, 20);
    auto glyphs = q.layout();
    // The newline makes no glyph: it returns to the text's own left edge, 10, and moves down one
    // 8-pixel cell.
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(glyphs[0].left, 10);
    EXPECT_EQ(glyphs[0].top, 20);
    EXPECT_EQ(glyphs[0].cell, 'A' - 16);
    EXPECT_EQ(glyphs[1].left, 18);
    EXPECT_EQ(glyphs[1].top, 20);
    EXPECT_EQ(glyphs[2].left, 10);
    EXPECT_EQ(glyphs[2].top, 28);
    EXPECT_EQ(glyphs[2].cell, 'C' - 16);

    std::vector<osd_vertex> v;
    std::vector<u16> i;
    osd_build_quads(glyphs, &v, &i);
    // Each glyph takes four vertices and six indexes, two triangles.
    ASSERT_EQ(v.size(), 12u);
    ASSERT_EQ(i.size(), 18u);
    // 'A' is code 65: cell 49, column 1, row 3 of the 16 x 16 sheet.
    EXPECT_FLOAT_EQ(v[0].u, 8.0f / 128);
    EXPECT_FLOAT_EQ(v[0].v, 24.0f / 128);
    EXPECT_FLOAT_EQ(v[3].x, 18);
    EXPECT_FLOAT_EQ(v[3].y, 28);
    // The second glyph's indexes are the pattern 0, 1, 2, 2, 1, 3 moved up by the four vertices of
    // the first.
    EXPECT_EQ((std::vector<u16>(i.begin() + 6, i.begin() + 12)), (std::vector<u16>{4, 5, 6, 6, 5, 7}));
}

TEST(osd_queue, a_space_uses_the_first_cell_of_the_second_row) {
    osd_queue q;
    q.queue_text(" ", 0, 0);
    // A space still gets a glyph in the layout, 32 - 16 = 16; its cell is just blank.
    EXPECT_EQ(q.layout()[0].cell, 16);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_FALSE(osd_glyph_pixel(' ', x, y));
}

TEST(osd_queue, full_queue_and_pool_drop_texts) {
    osd_queue q;
    for (int n = 0; n < osd_max_texts + 1; ++n)
        q.queue_text("x", n, 0);
    EXPECT_EQ(q.count(), osd_max_texts);
    auto glyphs = q.layout();
    ASSERT_EQ(glyphs.size(), static_cast<size_t>(osd_max_texts));
    // x holds the order of queueing, so this shows that the newest text was dropped and the older
    // ones kept.
    EXPECT_EQ(glyphs.back().left, osd_max_texts - 1);

    // Clearing must give back the pool's bytes as well as the entries, or the text that fills the
    // whole pool below would not fit.
    q.clear();
    std::string huge(65535, 'a');
    q.queue_text(huge.c_str(), 0, 0);  // needs 65537 bytes
    EXPECT_EQ(q.count(), 0);
    // Each text costs two bytes beyond its characters, so 65534 fill the 65536-byte pool exactly.
    // The refused text before it must have taken nothing.
    std::string fits(65534, 'a');
    q.queue_text(fits.c_str(), 0, 0);
    EXPECT_EQ(q.count(), 1);
    q.queue_text("", 0, 0);  // the pool is full: even an empty text is dropped
    EXPECT_EQ(q.count(), 1);
}

TEST(osd_queue, glyphs_past_the_frame_limit_are_not_drawn_but_advance) {
    osd_queue q;
    std::string line(osd_max_chars + 5, 'x');
    q.queue_text(line.c_str(), 0, 0);
    q.queue_text("y", 0, 40);
    auto glyphs = q.layout();
    // The limit spans all texts of the frame: the first line uses it up, so "y" gets no glyph.
    EXPECT_EQ(glyphs.size(), static_cast<size_t>(osd_max_chars));
    EXPECT_EQ(glyphs.back().left, 8.0f * (osd_max_chars - 1));
}

TEST(osd_font, printable_glyphs_are_drawn_and_stay_inside_their_cell) {
    // Codes 33 to 126 leave out the space, which is blank by design.
    for (int code = 33; code < 127; ++code) {
        int lit = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                lit += osd_glyph_pixel(code, x, y);
        EXPECT_GT(lit, 0) << code;
    }
    // Positions outside the 8 x 8 cell and codes above 255 read as unlit.
    EXPECT_FALSE(osd_glyph_pixel('A', 8, 0));
    EXPECT_FALSE(osd_glyph_pixel('A', 0, -1));
    EXPECT_FALSE(osd_glyph_pixel(256, 0, 0));
    EXPECT_TRUE(osd_glyph_pixel(219, 0, 0));  // the full block
    // With the opposite corner this shows that a glyph may reach every edge of its cell, with no
    // margin kept free.
    EXPECT_TRUE(osd_glyph_pixel(219, 7, 7));
}

}  // namespace
