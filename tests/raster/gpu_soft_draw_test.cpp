// Software renderer drawing: golden VRAM for polygons, lines, sprites,
// rectangles and the fill, on a zeroed VRAM.
#include "tests/raster/soft_test_support.h"

namespace {

TEST(gpu_soft_fetch, sign_extends_eleven_bits_and_ignores_the_rest) {
    struct row {
        u32 field;
        s32 value;
    } rows[] = {{0x07ff, -1}, {0x0400, -1024}, {0x0bff, 1023}, {0x03ff, 1023}, {0xf801, 1}, {0x0000, 0}};
    for (const row& r : rows) {
        const u32 w = r.field | r.field << 16;
        u32 packet[4] = {0x20000000, w, w, w};
        s16 out[3][2];
        ASSERT_TRUE(gpu_soft::fetch_vertices(packet, 1, 3, out)) << std::hex << r.field;
        EXPECT_EQ(out[0][0], r.value) << std::hex << r.field;
        EXPECT_EQ(out[0][1], r.value) << std::hex << r.field;
    }
}

struct cull_case {
    const char* name;
    s32 x[3], y[3];
    bool drawn;
};

class soft_cull : public soft_gpu, public ::testing::WithParamInterface<cull_case> {};

TEST_P(soft_cull, extent_limits) {
    const cull_case& c = GetParam();
    gp0({0x20ffffff, v(c.x[0], c.y[0]), v(c.x[1], c.y[1]), v(c.x[2], c.y[2])});
    EXPECT_EQ(drawn_pixels() != 0, c.drawn);
}

INSTANTIATE_TEST_SUITE_P(all, soft_cull,
                         ::testing::Values(cull_case{"width_1023", {-512, 511, 0}, {0, 0, 100}, true},
                                           cull_case{"width_1024", {-512, 512, 0}, {0, 0, 100}, false},
                                           cull_case{"height_511", {0, 100, 0}, {-256, 0, 255}, true},
                                           cull_case{"height_512", {0, 100, 0}, {-256, 0, 256}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(soft_gpu, culled_textured_triangle_still_sets_the_texture_page) {
    gp0({0x24808080, v(-512, 0), 0, v(600, 0), 0x01ab0000, v(0, 10), 0});
    EXPECT_EQ(g.status & 0x1ff, 0x1abu);
    EXPECT_EQ(drawn_pixels(), 0u);
}

TEST_F(soft_gpu, triangle_covers_rows_above_its_bottom_vertex) {
    gp0({0x20ffffff, v(0, 0), v(10, 0), v(0, 10)});
    EXPECT_EQ(rows(0, 11, 0, 12), (std::vector<std::string>{
                                      "##########..", "#########...", "########....", "#######.....",
                                      "######......", "#####.......", "####........", "###.........",
                                      "##..........", "#...........", "............"}));
    EXPECT_EQ(px(0, 0), 0x7fff);  // white, bit 15 clear
}

TEST_F(soft_gpu, left_edges_start_at_the_first_column_inside) {
    // The edge (0, 0)-(3, 10) crosses row y at 0.3 y: the row starts at the
    // next whole column.
    gp0({0x20ffffff, v(0, 0), v(3, 10), v(20, 0)});
    std::vector<s32> left;
    for (s32 y = 0; y < 10; ++y)
        left.push_back(s32(row(y, 0, 20).find('#')));
    EXPECT_EQ(left, (std::vector<s32>{0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
    EXPECT_EQ(row(10, 0, 20), std::string(20, '.'));
}

struct edge_case {
    const char* name;
    std::vector<u32> packet;
    std::vector<std::string> rows;  // rows 0-5, columns 0-7
};

class soft_edges : public soft_gpu, public ::testing::WithParamInterface<edge_case> {};

// Pixels on left and top edges are drawn, on right and bottom edges not.
TEST_P(soft_edges, covers_the_pixels_inside) {
    const edge_case& c = GetParam();
    for (u32 w : c.packet)
        g.write_gp0(w);
    EXPECT_EQ(rows(0, 6, 0, 8), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    all, soft_edges,
    ::testing::Values(
        edge_case{"right_angle", {0x20ffffff, v(0, 0), v(4, 0), v(0, 4)},
                  {"####....", "###.....", "##......", "#.......", "........", "........"}},
        // Mirrored: the sloped edge is now a left edge and keeps its pixels.
        edge_case{"right_angle_mirrored", {0x20ffffff, v(0, 0), v(4, 0), v(4, 4)},
                  {"####....", ".###....", "..##....", "...#....", "........", "........"}},
        // A sliver one pixel wide: the left edge crosses each row at a
        // whole column, the right one a pixel on.
        edge_case{"sliver", {0x20ffffff, v(1, 0), v(2, 0), v(5, 4)},
                  {".#......", "..#.....", "...#....", "....#...", "........", "........"}},
        // Narrow apex: rows whose span holds no whole column stay empty.
        edge_case{"narrow_apex", {0x20ffffff, v(3, 0), v(1, 4), v(6, 4)},
                  {"........", "...#....", "..###...", "..####..", "........", "........"}},
        // A quad is two triangles v0-v1-v2 and v1-v2-v3.
        edge_case{"quad", {0x28ffffff, v(1, 1), v(5, 1), v(1, 4), v(5, 4)},
                  {"........", ".####...", ".####...", ".####...", "........", "........"}},
        edge_case{"bow_tie_quad", {0x28ffffff, v(0, 0), v(4, 0), v(4, 4), v(0, 4)},
                  {"####....", ".###....", "..##....", ".###....", "........", "........"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(soft_gpu, quads_blend_each_pixel_once) {
    // Additive halves over black: a pixel drawn by both halves would show 2.
    gp0({0xe1000020});
    gp0({0x2a080808, v(0, 0), v(7, 2), v(1, 9), v(9, 8)});
    gp0({0x2a080808, v(7, 2), v(15, 0), v(9, 8), v(14, 11)});
    u32 drawn = 0;
    for (s32 y = 0; y < 12; ++y)
        for (s32 x = 0; x < 16; ++x) {
            const u16 p = px(x, y);
            if (p) {
                EXPECT_EQ(p, 0x0421) << x << "," << y;
            }
            drawn += p != 0;
        }
    EXPECT_GT(drawn, 100u);
    // The shared edge (7, 2)-(9, 8) has no gaps: every row runs unbroken.
    for (s32 y = 2; y < 8; ++y) {
        const std::string r = row(y, 0, 16);
        const size_t first = r.find('#'), last = r.rfind('#');
        EXPECT_EQ(r.substr(first, last - first + 1).find('.'), std::string::npos) << y << ": " << r;
    }
}

TEST_F(soft_gpu, triangle_with_all_vertices_on_one_row_draws_nothing) {
    gp0({0x20ffffff, v(0, 5), v(10, 5), v(20, 5)});
    EXPECT_EQ(drawn_pixels(), 0u);
}

TEST_F(soft_gpu, widest_triangle_draws_1023_columns) {
    gp0({0xe5000000 | 512});  // drawing offset x 512
    gp0({0x20ffffff, v(-512, 0), v(511, 0), v(-512, 2)});
    EXPECT_NE(px(1022, 0), 0);
    EXPECT_EQ(px(1023, 0), 0);
}

TEST_F(soft_gpu, drawing_area_end_row_is_not_covered) {
    gp0({0xe4000000 | 99u << 10 | 1023u});  // rows up to 99
    gp0({0x20ffffff, v(0, 90), v(200, 200), v(0, 200)});
    EXPECT_EQ(row(89, 0, 4), "....");
    EXPECT_NE(px(0, 91), 0);
    EXPECT_NE(px(0, 99), 0);
    EXPECT_EQ(row(100, 0, 4), "....");
}

TEST_F(soft_gpu, fill_takes_blend_mask_and_dither_from_the_status) {
    for (s32 x = 0; x < 4; ++x)
        px(x, 0) = 0x0421;  // (8, 8, 8)
    gp0({0xe1000020, 0xe6000001});  // abr 1 (add), set the mask bit
    gp0({0x22080808, v(0, 0), v(4, 0), v(0, 4)});
    EXPECT_EQ(px(0, 0), 0x8842);  // 8 + 8 per channel
    EXPECT_EQ(px(3, 0), 0x8842);
    EXPECT_EQ(px(0, 1), 0x8421);  // over black
}

struct dither_case {
    const char* name;
    std::vector<u32> packet;  // drawn over rows 0-3, columns 0-3
    std::vector<std::string> rows;
};

class soft_dither : public soft_gpu, public ::testing::WithParamInterface<dither_case> {};

// Dithering on. The console's matrix adds, by row: -4 0 -3 1 / 2 -2 3 -1 /
// -3 1 -4 0 / 3 -1 2 -2. Colour 6 then reaches level 1 only where 2 or 3 is
// added; a texel of level 1 (8) stays there unless -4 or -2 ... -3 is added.
TEST_P(soft_dither, follows_the_kind_of_primitive) {
    const dither_case& c = GetParam();
    gp0({0xe1000300 | 8});  // dither, 15-bit page at x 512
    for (s32 y = 0; y < 4; ++y)
        for (s32 x = 512; x < 516; ++x)
            px(x, y) = 0x0421;  // texels of level 1
    for (u32 w : c.packet)
        g.write_gp0(w);
    EXPECT_EQ(rows(0, 4, 0, 4), c.rows);
}

const std::vector<std::string> six_dithered = {"....", "#.#.", "....", "#.#."};
const std::vector<std::string> none(4, "....");
const std::vector<std::string> all(4, "####");

INSTANTIATE_TEST_SUITE_P(
    all, soft_dither,
    ::testing::Values(
        dither_case{"flat_quad", {0x28060606, v(0, 0), v(4, 0), v(0, 4), v(4, 4)}, none},
        dither_case{"flat_rectangle", {0x60060606, v(0, 0), v(4, 4)}, none},
        dither_case{"gouraud_quad",
                    {0x38060606, v(0, 0), 0x060606, v(4, 0), 0x060606, v(0, 4), 0x060606, v(4, 4)},
                    six_dithered},
        dither_case{"textured_quad",
                    {0x2c808080, v(0, 0), 0, v(4, 0), 0x01080004, v(0, 4), 0x0400, v(4, 4), 0x0404},
                    {".#.#", "#.#.", ".#.#", "#.#."}},
        dither_case{"raw_textured_quad",
                    {0x2d808080, v(0, 0), 0, v(4, 0), 0x01080004, v(0, 4), 0x0400, v(4, 4), 0x0404}, all},
        dither_case{"textured_sprite", {0x65808080, v(0, 0), 0, v(4, 4)}, all},
        dither_case{"flat_polyline",
                    {0x48060606, v(0, 0), v(3, 0), v(3, 1), v(0, 1), v(0, 2), v(3, 2), v(3, 3), v(0, 3),
                     0x55555555},
                    six_dithered}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(soft_gpu, textured_triangle_reads_its_clut_and_skips_colour_zero) {
    for (s32 x = 512; x < 516; ++x)
        for (s32 y = 0; y < 16; ++y)
            px(x, y) = 0x1111;  // 4-bit page at x 512: every texel index 1
    px(1, 480) = 0x7c00;         // CLUT at (0, 480): entry 1 blue, entry 0 clear
    const u32 clut = (480u << 6) << 16, tpage = 8u << 16;
    gp0({0x25808080, v(0, 300), clut, v(8, 300), tpage | 8, v(0, 308), 8u << 8});
    EXPECT_EQ(px(0, 300), 0x7c00);
    EXPECT_EQ(g.clut_id, 480u << 6);
    EXPECT_EQ(g.clut_cache[1], 0x00f80000u);
    px(1, 480) = 0x8000;  // black with STP: drawn
    gp0({0x01000000});    // once the cache is flushed
    gp0({0x25808080, v(0, 400), clut, v(8, 400), tpage | 8, v(0, 408), 8u << 8});
    EXPECT_EQ(px(0, 400), 0x8000);
    EXPECT_EQ(g.clut_cache[1], 0xff000000u);
    px(512, 0) = 0x0000;  // index 0: CLUT colour 0 is transparent
    gp0({0x25808080, v(0, 450), clut, v(8, 450), tpage | 8, v(0, 458), 8u << 8});
    EXPECT_EQ(px(0, 450), 0);
    EXPECT_EQ(px(4, 450), 0x8000);
}

// Colours and texture coordinates round to the nearest value at each
// pixel: red 7.5 at column 1 gives level 1, u 1.5 and 4.5 give texels 2
// and 5.
TEST_F(soft_gpu, triangle_attributes_round_to_the_nearest_value) {
    gp0({0x30000000, v(0, 310), 0x0000001e, v(4, 310), 0x00000000, v(0, 314)});
    EXPECT_EQ(px(1, 310), 0x0001);
    EXPECT_EQ(px(3, 310), 0x0002);
    for (s32 u = 0; u < 8; ++u)
        px(512 + u, 0) = u16(u + 1);  // 15-bit page at x 512: texel u is red u + 1
    const u32 tpage = (8u | 2u << 7) << 16;
    gp0({0x24808080, v(0, 300), 0, v(4, 300), tpage | 6, v(0, 304), 0});
    EXPECT_EQ(px(1, 300), 3);
    EXPECT_EQ(px(3, 300), 6);
}

// ---- lines ----

struct line_case {
    const char* name;
    std::vector<u32> setup, packet;
    std::vector<std::vector<s32>> pixels;  // x, y, value
};

class soft_line : public soft_gpu, public ::testing::WithParamInterface<line_case> {};

TEST_P(soft_line, draws_exactly) {
    const line_case& c = GetParam();
    for (u32 w : c.setup)
        g.write_gp0(w);
    for (const auto& p : c.pixels)
        if (p.size() == 4)
            px(p[0], p[1]) = u16(p[3]);  // a destination given beforehand
    for (u32 w : c.packet)
        g.write_gp0(w);
    u32 expected_drawn = 0;
    for (const auto& p : c.pixels) {
        EXPECT_EQ(px(p[0], p[1]), p[2]) << p[0] << "," << p[1];
        expected_drawn += p[2] != 0;
    }
    EXPECT_EQ(drawn_pixels(), expected_drawn);
}

constexpr s32 white = 0x7fff;

INSTANTIATE_TEST_SUITE_P(
    all, soft_line,
    ::testing::Values(
        // Both end points are drawn, in every direction.
        line_case{"left_to_right", {}, {0x40ffffff, v(0, 0), v(4, 0)},
                  {{0, 0, white}, {1, 0, white}, {2, 0, white}, {3, 0, white}, {4, 0, white}}},
        line_case{"right_to_left", {}, {0x40ffffff, v(4, 0), v(0, 0)},
                  {{0, 0, white}, {1, 0, white}, {2, 0, white}, {3, 0, white}, {4, 0, white}}},
        line_case{"upwards", {}, {0x40ffffff, v(7, 3), v(7, 1)}, {{7, 1, white}, {7, 2, white}, {7, 3, white}}},
        line_case{"diagonal", {}, {0x40ffffff, v(3, 3), v(0, 0)},
                  {{0, 0, white}, {1, 1, white}, {2, 2, white}, {3, 3, white}}},
        line_case{"zero_length_is_one_pixel", {}, {0x40ffffff, v(5, 5), v(5, 5)}, {{5, 5, white}}},
        // The minor coordinate rounds to the nearest pixel: 0.25 per column.
        line_case{"minor_axis_rounds", {}, {0x40ffffff, v(0, 0), v(4, 1)},
                  {{0, 0, white}, {1, 0, white}, {2, 1, white}, {3, 1, white}, {4, 1, white}}},
        // A half rounds towards the line's end, whichever way it slopes.
        line_case{"minor_axis_half_rounds_up",
                  {},
                  {0x40ffffff, v(0, 0), v(6, 1)},
                  {{2, 0, white}, {3, 1, white}, {0, 0, white}, {1, 0, white}, {4, 1, white}, {5, 1, white},
                   {6, 1, white}}},
        line_case{"minor_axis_half_rounds_down", {}, {0x40ffffff, v(0, 1), v(2, 0)},
                  {{0, 1, white}, {1, 0, white}, {2, 0, white}}},
        line_case{"minor_axis_rounds_y_major", {}, {0x40ffffff, v(2, 8), v(0, 0)},
                  {{0, 0, white},
                   {0, 1, white},
                   {1, 2, white},
                   {1, 3, white},
                   {1, 4, white},
                   {1, 5, white},
                   {2, 6, white},
                   {2, 7, white},
                   {2, 8, white}}},
        // Row 1 of the matrix adds 2 -2 3 -1: colour 6 reaches 1 at x 0, 2.
        line_case{"dither_matrix", {0xe1000200}, {0x40060606, v(0, 1), v(3, 1)},
                  {{0, 1, 0x0421}, {2, 1, 0x0421}}},
        line_case{"subtract_per_channel",
                  {0xe1000040},  // abr 2
                  {0x42086010, v(0, 0), v(1, 0)},
                  {{0, 0, 13 << 5 | 30 << 10, 1 | 25 << 5 | 31 << 10}}},
        // Each segment draws its own ends: the joint takes the second's colour.
        line_case{"gouraud_polyline", {},
                  {0x58ff0000, v(0, 0), 0x000000ff, v(2, 0), 0x0000ff00, v(2, 2), 0x55555555},
                  {{0, 0, 0x7c00}, {1, 0, 0x3c0f}, {2, 0, 0x001f}, {2, 1, 0x01ef}, {2, 2, 0x03e0}}},
        line_case{"mask_check_and_set", {0xe6000003}, {0x40ffffff, v(0, 0), v(3, 0)},
                  {{0, 0, 0xffff}, {1, 0, 0x8001, 0x8001}, {2, 0, 0xffff}, {3, 0, 0xffff}}},
        line_case{"too_long_is_not_drawn", {}, {0x40ffffff, v(-512, 0), v(512, 0)}, {}},
        line_case{"too_tall_is_not_drawn", {}, {0x40ffffff, v(0, 0), v(0, 512)}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(soft_gpu, polyline_ending_at_its_first_vertex_is_empty) {
    const u32 packet[] = {0x48ffffff, 0x55555555, 0x00000000};
    EXPECT_EQ(g.linen(packet), packet + 2);
    const u32 gouraud[] = {0x58ffffff, v(1, 1), 0x50005000, v(3, 3), 0x55555555};
    EXPECT_EQ(g.linegn(gouraud), gouraud + 3);
    EXPECT_EQ(drawn_pixels(), 0u);
}

// ---- sprites, rectangles and the fill ----

TEST_F(soft_gpu, sprite_and_rect_packet_lengths) {
    const u32 packet[4] = {0, v(900, 500), 0, 0};
    for (u32 size = 0; size < 4; ++size) {
        u32 p[4] = {0x64000000 | size << 27, packet[1], 0, 0x00010001};
        EXPECT_EQ(g.sprite(p) - p, size == 0 ? 4 : 3) << size;
        u32 r[3] = {0x60000000 | size << 27, packet[1], 0x00010001};
        EXPECT_EQ(g.rect(r) - r, size == 0 ? 3 : 2) << size;
    }
}

struct soft_sprite : soft_gpu {
    soft_sprite() {
        // A 15-bit page at x 512: texel (u, v) holds u + 1 and v in the
        // blue bits.
        for (s32 y = 0; y < 256; ++y)
            for (s32 u = 0; u < 256; ++u)
                px(512 + u, y) = u16((u + 1) | (y & 31) << 10);
    }
};

TEST_F(soft_sprite, left_clip_advances_the_texture_coordinates) {
    // The same textured triangle drawn from x = -5 (clipped at column 0)
    // and from x = 0: the clipped one shows the other's columns from 5 on.
    gp0({0xe1000108});
    auto draw = [&](s32 dx) {
        gp0({0x25808080, v(-5 + dx, 300), 0, v(-5 + dx, 340), 0x01082800, v(60 + dx, 300), 0x00000041});
    };
    draw(0);
    std::vector<u16> clipped(g.vram + 300 * 1024, g.vram + 340 * 1024);
    for (s32 y = 300; y < 340; ++y)
        std::memset(&px(0, y), 0, 2048);
    draw(5);
    for (s32 y = 0; y < 40; ++y)
        for (s32 x = 0; x < 40; ++x)
            ASSERT_EQ(clipped[y * 1024 + x], px(x + 5, 300 + y)) << x << "," << y;
    EXPECT_EQ(clipped[0], 6);  // u = 5
}

TEST_F(soft_sprite, clipped_at_the_left_starts_further_in) {
    gp0({0xe1000108});  // page x 512, 15-bit
    gp0({0x7d000000, v(-4, 300), 0x0000000a});
    EXPECT_EQ(px(0, 300), 15);  // u = 14
    EXPECT_EQ(px(11, 300), 26);
    EXPECT_EQ(px(12, 300), 0);
    EXPECT_EQ(px(0, 315), 15 | 15 << 10);  // v = 15
    EXPECT_EQ(px(0, 316), 0);
}

TEST_F(soft_sprite, flipped_clipped_at_the_left) {
    gp0({0xe1001108});  // and flip x
    gp0({0x7d000000, v(-4, 300), 0x0000000a});
    // Flipped, the sprite's first pixel (x -4) reads u + 1 = 11: column 0
    // reads 7, then down to 0 and on at 255.
    EXPECT_EQ(px(0, 300), 8);
    EXPECT_EQ(px(1, 300), 7);
    EXPECT_EQ(px(7, 300), 1);
    EXPECT_EQ(px(8, 300), 256);
}

TEST_F(soft_sprite, flipped_unclipped_starts_after_u) {
    gp0({0xe1001108});
    gp0({0x65000000, v(0, 300), 0x00000000, v(3, 1)});
    EXPECT_EQ(row(300, 0, 4), "###.");
    EXPECT_EQ(px(0, 300), 2);    // u 1
    EXPECT_EQ(px(1, 300), 1);    // u 0
    EXPECT_EQ(px(2, 300), 256);  // u 255
}

TEST_F(soft_gpu, rectangles_of_1024_columns_or_512_rows_are_not_drawn) {
    gp0({0x60ffffff, v(0, 0), v(1024, 4)});
    gp0({0x60ffffff, v(0, 0), v(4, 512)});
    EXPECT_EQ(drawn_pixels(), 0u);
    gp0({0x60ffffff, v(0, 0), v(1023, 1)});
    EXPECT_EQ(drawn_pixels(), 1023u);
}

TEST_F(soft_sprite, texture_window_replaces_the_masked_bits) {
    struct window_case {
        const char* name;
        u32 mask_u, off_u, mask_v, off_v;
        u32 u, v, want_u, want_v;
    };
    // Per axis: (c AND NOT (mask * 8)) OR ((offset AND mask) * 8).
    const window_case cases[] = {
        {"no mask, offset ignored", 0, 7, 0, 3, 13, 2, 13, 2},
        {"bit 3 from the offset", 1, 7, 0, 0, 0, 0, 8, 0},
        {"bit 3 already set", 1, 7, 0, 0, 13, 0, 13, 0},
        {"bit 3 cleared", 1, 6, 0, 0, 13, 0, 5, 0},
        {"all but the low three bits", 0x1f, 0x1f, 0, 0, 5, 0, 253, 0},
        {"two bits", 3, 0x1f, 0, 0, 0, 0, 24, 0},
        {"scattered bits", 0x12, 0x0a, 0, 0, 0xff, 0, 0x7f, 0},
        {"along v", 0, 0, 1, 1, 0, 0, 0, 8},
    };
    for (const window_case& c : cases) {
        SCOPED_TRACE(c.name);
        gp0({0xe1000108, 0xe2000000 | c.off_v << 15 | c.off_u << 10 | c.mask_v << 5 | c.mask_u});
        gp0({0x65000000, v(0, 300), c.u | c.v << 8, v(1, 1)});
        EXPECT_EQ(px(0, 300), (c.want_u + 1) | (c.want_v & 31) << 10);
    }
}

TEST_F(soft_sprite, triangle_texels_stay_within_the_vertices_range) {
    // Texel (u, v) holds u + 1: every pixel of a textured triangle must read
    // a u between its vertices' smallest and largest, never one wrapped to
    // the far side of the page, whatever the slopes.
    gp0({0xe1000108});
    u32 seed = 12345;
    auto next = [&](u32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (u32 i = 0; i < 300; ++i) {
        clear_vram();
        for (s32 y = 0; y < 256; ++y)
            for (s32 u = 0; u < 256; ++u)
                px(512 + u, y) = u16((u + 1) | (y & 31) << 10);
        s32 x[3], y[3];
        u32 u[3];
        for (u32 k = 0; k < 3; ++k) {
            x[k] = s32(next(64)), y[k] = 300 + s32(next(64));
            u[k] = next(4) == 0 ? 0 : next(120);
        }
        gp0({0x25808080, v(x[0], y[0]), u[0], v(x[1], y[1]), 0x01080000 | u[1], v(x[2], y[2]), u[2]});
        const u32 lo = std::min({u[0], u[1], u[2]}), hi = std::max({u[0], u[1], u[2]});
        for (s32 row = 300; row < 364; ++row)
            for (s32 col = 0; col < 64; ++col) {
                const u16 p = px(col, row);
                if (p == 0)
                    continue;
                const u32 got = (p & 0x3ff) - 1;
                ASSERT_TRUE(got >= lo && got <= hi)
                    << "u " << got << " at " << col << "," << row << " in (" << x[0] << "," << y[0] << " u" << u[0]
                    << ") (" << x[1] << "," << y[1] << " u" << u[1] << ") (" << x[2] << "," << y[2] << " u" << u[2]
                    << ")";
            }
    }
}

TEST_F(soft_sprite, bottom_clip_widens_the_dirty_rows_to_the_area_end) {
    gp0({0xe1000108, 0xe4000000 | 239u << 10 | 1023u});
    g.dirty_first_row = 512, g.dirty_last_row = 0;
    gp0({0x65000000, v(0, 200), 0, v(16, 100)});
    EXPECT_NE(px(0, 239), 0);
    EXPECT_EQ(px(0, 240), 0);
    EXPECT_EQ(g.dirty_first_row, 200);
    EXPECT_EQ(g.dirty_last_row, 240);
}

TEST_F(soft_gpu, reads_past_the_right_edge_wrap_to_the_same_row) {
    // CLUT: an 8-bit CLUT at (1008, 511) finds entry 20 at (4, 511).
    px(512, 0) = 20;       // 8-bit texel 20 at page x 512
    px(4, 511) = 0x1234;
    px(4, 0) = 0x4321;     // the start of VRAM, not read
    gp0({0xe1000088});     // page x 512, 8-bit
    gp0({0x6d000000, v(0, 300), (511u << 6 | 63u) << 16});
    EXPECT_EQ(px(0, 300), 0x1234);
    // Texels: a 15-bit page at x 960 reads u 64 from (0, 0), not (0, 1);
    // 8-bit, u 130 is element 65: the low byte of (1, 0).
    px(0, 0) = 0x0011;
    px(0, 1) = 0x0022;
    px(1, 0) = 0x0033;
    px(0x33, 480) = 0x03e0;  // entry 0x33 of an 8-bit CLUT at (0, 480)
    gp0({0xe100010f});
    gp0({0x65000000, v(0, 200), 64, v(1, 1)});
    EXPECT_EQ(px(0, 200), 0x0011);
    gp0({0xe100008f});
    gp0({0x65000000, v(0, 201), (480u << 6) << 16 | 130, v(1, 1)});
    EXPECT_EQ(px(0, 201), 0x03e0);
}

TEST_F(soft_gpu, clut_cache_reloads_for_a_new_address_mode_or_flush) {
    // 4-bit texels of index 1 at page x 512; CLUTs at (0, 480) and (16, 480).
    px(512, 0) = 0x1111;
    px(1, 480) = 0x001f;
    px(17, 480) = 0x03e0;
    gp0({0xe1000008});
    const u32 first = (480u << 6) << 16, second = (480u << 6 | 1u) << 16;
    auto draw = [&](u32 clut, s32 y) {
        gp0({0x65000000, v(0, y), clut, v(1, 1)});
        return px(0, y);
    };
    EXPECT_EQ(draw(first, 300), 0x001f);
    gp0({0x02f80000, v(0, 480), v(16, 1)});  // the guest fills the CLUT with blue...
    EXPECT_EQ(draw(first, 301), 0x001f);     // ...the cached one is drawn
    EXPECT_EQ(px(1, 480), 0x7c00);
    EXPECT_EQ(draw(second, 302), 0x03e0);
    EXPECT_EQ(draw(first, 303), 0x7c00);  // another address was loaded between
    gp0({0x02000008, v(0, 480), v(16, 1)});
    gp0({0x01000000});
    EXPECT_EQ(draw(first, 304), 0x0001);  // flushed
    // A transfer into VRAM flushes too.
    for (u32 w : {0xa0000000u, v(0, 480), v(2, 1), 0x00020000u})
        g.write_gp0(w);
    EXPECT_EQ(draw(first, 305), 0x0002);
    gp0({0xe1000088});  // 8-bit: texel 0x11 from entry 17
    px(17, 480) = 0x0400;
    EXPECT_EQ(draw(first, 306), 0x0400);
}

TEST_F(soft_gpu, rect_of_zero_width_draws_nothing_and_marks_nothing) {
    g.dirty_first_row = 512, g.dirty_last_row = 0;
    gp0({0x60ffffff, v(10, 10), 0x00100000});
    EXPECT_EQ(drawn_pixels(), 0u);
    EXPECT_GT(g.dirty_first_row, g.dirty_last_row);
    gp0({0x60ffffff, v(-2, 10), 0x00020004});
    EXPECT_EQ(rows(10, 13, 0, 4), (std::vector<std::string>{"##..", "##..", "...."}));
}

TEST_F(soft_gpu, fill_is_clipped_at_the_right_edge_and_ignores_the_mask) {
    gp0({0xe6000002});  // mask check on
    px(1000, 1) = 0x8000;
    gp0({0x020000ff, v(1000, 0), 0x00020064});
    EXPECT_EQ(row(0, 996, 1024), "....########################");
    EXPECT_EQ(px(1023, 1), 0x001f);
    EXPECT_EQ(px(1000, 1), 0x001f);
    EXPECT_EQ(px(0, 1), 0);
    EXPECT_EQ(px(0, 2), 0);
    EXPECT_EQ(drawn_pixels(), 48u);
    gp0({0x020000ff, v(0, 512), 0x00010010});
    EXPECT_EQ(drawn_pixels(), 48u);
}

TEST_F(soft_gpu, vram_writes_mark_their_rows) {
    g.vram_written(0, 10, 16, 20);
    EXPECT_EQ(g.dirty_first_row, 10);
    EXPECT_EQ(g.dirty_last_row, 20);
}

}  // namespace
