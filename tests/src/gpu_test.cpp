// The GPU command processor: packet lengths on every path, GP1 and the
// environment commands, GPUSTAT, frame skipping and the state chunk.
#include <gtest/gtest.h>

#include "platform/state_stream.h"
#include "tests/support/recording_gpu.h"
#include "tests/support/state_bytes.h"

namespace {

constexpr u32 v(s32 x, s32 y) { return u32(u16(x)) | u32(u16(y)) << 16; }

// Drawing operations in the log (synchronisation and environment calls left out).
std::vector<recorded_op> draws(const recording_gpu& g) {
    // The packet pointer tells drawing calls from the rest; moves and image transfers count as the
    // rest, so their rows in the table below name no operation.
    std::vector<recorded_op> r;
    for (const recorded_op& op : g.ops)
        if (op.packet)
            r.push_back(op);
    return r;
}

// The same packet is measured on three paths that must agree, or the words after it would be read
// out of step. The 0x05 row is the exception: the port runs it after one word, while execute_gp0
// steps six words in memory and one while drawing is skipped.
struct length_case {
    const char* label;
    std::vector<u32> words;
    u32 port;      // words until the data port executes the packet
    u32 in_place;  // words execute_gp0 steps in memory
    u32 skipped;   // words stepped over while drawing is skipped
    const char* op;  // drawing operation called, or null
};

// Operand words such as 1, 2, 3 just fill the length, but polylines look at their contents: a word
// ends them when it gives 0x50005000 under the mask 0xf000f000. A line with one vertex has its
// length counted and draws nothing. Zero sizes keep the image transfers from taking data words, so
// the counts are those of the header alone.
const std::vector<length_case>& length_cases() {
    static const std::vector<length_case> cases = {
        {"nop", {0x00000000}, 1, 1, 1, nullptr},
        {"flushcache", {0x01000000}, 1, 1, 1, nullptr},
        {"fillrect", {0x02123456, v(0, 0), v(16, 16)}, 3, 3, 3, "fillrect"},
        {"unknown 5", {0x05000000}, 1, 6, 1, nullptr},
        {"poly3", {0x20ffffff, v(0, 0), v(8, 0), v(0, 8)}, 4, 4, 4, "poly3"},
        {"poly3 raw bit", {0x21ffffff, v(0, 0), v(8, 0), v(0, 8)}, 4, 4, 4, "poly3"},
        {"polyt3", {0x24808080, 1, 2, 3, 4, 5, 6}, 7, 7, 7, "polyt3"},
        {"poly4", {0x28000000, 1, 2, 3, 4}, 5, 5, 5, "poly4"},
        {"polyt4", {0x2c000000, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 9, 9, "polyt4"},
        {"polyg3", {0x30000000, 1, 2, 3, 4, 5}, 6, 6, 6, "polyg3"},
        {"polygt3", {0x34000000, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 9, 9, "polygt3"},
        {"polyg4", {0x38000000, 1, 2, 3, 4, 5, 6, 7}, 8, 8, 8, "polyg4"},
        {"polygt4", {0x3c000000, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 12, 12, 12, "polygt4"},
        {"line2", {0x40ffffff, v(0, 0), v(9, 9)}, 3, 3, 3, "line2"},
        {"lineg2", {0x50ffffff, v(0, 0), 0x00ff00, v(9, 9)}, 4, 4, 4, "lineg2"},
        {"linen", {0x48ffffff, v(0, 0), v(9, 9), v(20, 3), 0x55555555}, 5, 5, 5, "linen"},
        {"linen masked end", {0x48ffffff, v(0, 0), v(9, 9), 0x5a005b00}, 4, 4, 4, "linen"},
        {"linen one vertex", {0x48ffffff, v(0, 0), 0x50005000}, 3, 3, 3, nullptr},
        {"linegn", {0x58ff0000, v(0, 0), 0x0000ff, v(9, 9), 0x50005000}, 5, 5, 5, "linegn"},
        {"linegn end at vertex", {0x58ff0000, v(0, 0), 0x0000ff, v(9, 9), 0x00ff00, 0x55555555}, 6, 6, 6,
         "linegn"},
        {"linegn command ends it", {0x58005000, v(0, 0), 0x0000ff, v(9, 9)}, 1, 1, 1, nullptr},
        {"rect free size", {0x60ffffff, v(3, 4), v(10, 10)}, 3, 3, 3, "rect"},
        {"rect 1x1", {0x68ffffff, v(3, 4)}, 2, 2, 2, "rect"},
        {"rect 16x16", {0x78ffffff, v(3, 4)}, 2, 2, 2, "rect"},
        {"sprite free size", {0x64808080, v(3, 4), 0x12340000, v(10, 10)}, 4, 4, 4, "sprite"},
        {"sprite 8x8", {0x74808080, v(3, 4), 0x12340000}, 3, 3, 3, "sprite"},
        {"move image", {0x80000000, v(0, 0), v(0, 0), v(0, 0)}, 4, 4, 4, nullptr},
        {"load image (empty)", {0xa0000000, v(0, 0), v(0, 0)}, 3, 3, 3, nullptr},
        {"store image (empty)", {0xc0000000, v(0, 0), v(0, 0)}, 3, 3, 3, nullptr},
        {"move image, low bits set", {0x9f000000, v(0, 0), v(0, 0), v(0, 0)}, 4, 4, 4, nullptr},
        {"load image, low bits set (empty)", {0xbf000000, v(0, 0), v(0, 0)}, 3, 3, 3, nullptr},
        {"store image, low bits set (empty)", {0xdf000000, v(0, 0), v(0, 0)}, 3, 3, 3, nullptr},
        {"drawmode", {0xe1000000}, 1, 1, 1, nullptr},
        {"0xf1 as drawmode", {0xf1000000}, 1, 1, 1, nullptr},
    };
    return cases;
}

// The packet followed by enough filler for any packet to read on.
std::vector<u32> padded(const std::vector<u32>& words) {
    std::vector<u32> w = words;
    // Sixteen words are more than the longest row, 12, needs. The filler is flushcache, which
    // draws nothing and cannot pass for a polyline end, so a packet that reads too far shows up in
    // the returned position.
    w.insert(w.end(), 16, 0x01000000);
    return w;
}

TEST(gpu_commands, words_consumed_through_the_data_port) {
    for (const length_case& c : length_cases()) {
        SCOPED_TRACE(c.label);
        recording_gpu g;
        u32 n = 0;
        for (u32 w : c.words) {
            g.write_gp0(w);
            ++n;
            // Zero means the packet has run and the next word is a command. A row may hold more
            // words than the port takes: "linegn command ends it" lists four and stops at one.
            if (g.command_words_left == 0)
                break;
        }
        EXPECT_EQ(n, c.port);
        EXPECT_EQ(g.command_words_left, 0);
        auto d = draws(g);
        if (c.op) {
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d[0].name, c.op);
            EXPECT_EQ(d[0].command, c.words[0]);
        } else {
            EXPECT_TRUE(d.empty());
        }
    }
}

TEST(gpu_commands, words_consumed_in_place_and_skipped) {
    for (const length_case& c : length_cases()) {
        SCOPED_TRACE(c.label);
        std::vector<u32> mem = padded(c.words);
        const u32* limit = mem.data() + mem.size();
        recording_gpu g;
        const u32* end = g.execute_gp0(mem.data(), limit);
        EXPECT_EQ(end - mem.data(), s64(c.in_place));
        auto d = draws(g);
        ASSERT_EQ(d.size(), c.op ? 1u : 0u);
        if (c.op) {
            EXPECT_EQ(d[0].name, c.op);
            EXPECT_EQ(d[0].command, c.words[0]);
        }

        recording_gpu s;
        s.skip_drawing = 1;
        EXPECT_EQ(s.execute_gp0(mem.data(), limit) - mem.data(), s64(c.skipped));
        EXPECT_TRUE(draws(s).empty());
    }
}

TEST(gpu_commands, polylines_reach_the_renderer_with_an_end_it_finds) {
    recording_gpu g;
    // An exact terminator: in place, and the renderer's end is the packet's.
    std::vector<u32> exact = padded({0x48ffffff, v(0, 0), v(9, 9), 0x55555555});
    g.execute_gp0(exact.data(), exact.data() + exact.size());
    ASSERT_EQ(draws(g).size(), 1u);
    EXPECT_EQ(draws(g)[0].packet, exact.data());
    EXPECT_EQ(draws(g)[0].returned, exact.data() + 4);

    // A masked one: a copy whose end is mended.
    g.ops.clear();
    std::vector<u32> masked = padded({0x48ffffff, v(0, 0), v(9, 9), 0x5a005b00});
    EXPECT_EQ(g.execute_gp0(masked.data(), masked.data() + masked.size()), masked.data() + 4);
    ASSERT_EQ(draws(g).size(), 1u);
    // 0x5a005b00 ends the line under the mask but is not 0x55555555, so the renderer gets other
    // storage, with the exact terminator in its place.
    EXPECT_NE(draws(g)[0].packet, masked.data());
    EXPECT_EQ(draws(g)[0].words, (std::vector<u32>{0x48ffffff, v(0, 0), v(9, 9), 0x55555555}));

    // A gouraud end at a vertex drops the colour without a vertex.
    g.ops.clear();
    std::vector<u32> odd = padded({0x58ff0000, v(0, 0), 0x0000ff, v(9, 9), 0x00ff00, 0x55555555});
    // Six words are stepped over though five reach the renderer: colour 0x00ff00 was waiting for a
    // vertex when the terminator came.
    EXPECT_EQ(g.execute_gp0(odd.data(), odd.data() + odd.size()), odd.data() + 6);
    ASSERT_EQ(draws(g).size(), 1u);
    EXPECT_EQ(draws(g)[0].words, (std::vector<u32>{0x58ff0000, v(0, 0), 0x0000ff, v(9, 9), 0x55555555}));

    // No terminator before the limit: nothing drawn, nothing read past it.
    g.ops.clear();
    std::vector<u32> open = {0x48ffffff, v(0, 0), v(9, 9), v(1, 1)};
    // With no end in sight, the whole rest up to the limit counts as used, whether or not drawing
    // is skipped.
    EXPECT_EQ(g.execute_gp0(open.data(), open.data() + open.size()), open.data() + open.size());
    EXPECT_TRUE(draws(g).empty());
    g.skip_drawing = 1;
    EXPECT_EQ(g.execute_gp0(open.data(), open.data() + open.size()), open.data() + open.size());
}

TEST(gpu_commands, masked_terminator_through_the_data_port_starts_the_next_packet) {
    recording_gpu g;
    g.write_gp0(0x58005000);  // its own green ends it
    EXPECT_EQ(g.command_words_left, 0);
    // Were the polyline still open, these four words would be taken as its colours and vertices,
    // and no triangle would be drawn.
    for (u32 w : {0x20ffffffu, v(0, 0), v(8, 0), v(0, 8)})
        g.write_gp0(w);
    auto d = draws(g);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].name, "poly3");

    // 0x05 runs after one word; its followers are packets of their own.
    recording_gpu h;
    // In memory the same command takes six words, as the length table has it; through the port the
    // triangle behind it must not be lost.
    for (u32 w : {0x05000000u, 0x20ffffffu, v(0, 0), v(8, 0), v(0, 8)})
        h.write_gp0(w);
    ASSERT_EQ(draws(h).size(), 1u);
    EXPECT_EQ(draws(h)[0].name, "poly3");
}

TEST(gpu_commands, long_polyline_through_the_data_port_is_drawn_in_pieces) {
    for (bool gouraud : {false, true}) {
        SCOPED_TRACE(gouraud ? "gouraud" : "flat");
        recording_gpu g;
        u32 cmd = gouraud ? 0x58102030 : 0x48102030;
        g.write_gp0(cmd);
        std::vector<u32> vertices, colours;
        // Forty vertices make 41 words flat and 80 gouraud, terminator not counted. That is more
        // than the packet buffer is expected to hold, so the GPU has to draw before the end has
        // come.
        for (u32 i = 0; i < 40; ++i) {
            // The first colour is in the command word, so a colour word comes before each vertex
            // from the second on. The colours differ by vertex so that a wrong one at a joint is
            // noticed.
            if (gouraud && i > 0) {
                colours.push_back(0x000100 * i + 7);
                g.write_gp0(colours.back());
            }
            vertices.push_back(v(s32(i), s32(2 * i)));
            g.write_gp0(vertices.back());
            ASSERT_LE(g.command_write_pos, gpu::command_buffer_words);
        }
        g.write_gp0(0x55555555);
        EXPECT_EQ(g.command_words_left, 0);

        // The pieces join up: every vertex appears, each piece starts at the
        // last vertex of the one before, and the colour goes with it.
        auto d = draws(g);
        ASSERT_GE(d.size(), 2u);
        std::vector<u32> seen;
        // Vertices are one word apart in a flat piece and two in a gouraud one, where colours
        // stand between them.
        u32 step = gouraud ? 2 : 1;
        for (size_t k = 0; k < d.size(); ++k) {
            const std::vector<u32>& w = d[k].words;
            EXPECT_EQ(w.back(), 0x55555555u);
            EXPECT_EQ(w[0] >> 24, cmd >> 24);
            if (k > 0) {
                EXPECT_EQ(w[1], seen.back());
                if (gouraud) {
                    // A gouraud piece ends with colour, vertex and terminator, so the third word
                    // from the end is the colour of the shared vertex. It has to move into the
                    // command word of the next piece.
                    EXPECT_EQ(w[0] & 0xffffff, d[k - 1].words[d[k - 1].words.size() - 3] & 0xffffff);
                }
            }
            // Later pieces start one vertex further on, since their first repeats the last one
            // seen; i + 1 stops before the terminator. The list then has each vertex once and in
            // order.
            for (size_t i = (k == 0 ? 1 : 1 + step); i + 1 < w.size(); i += step)
                seen.push_back(w[i]);
        }
        EXPECT_EQ(seen, vertices);
    }
}

TEST(gpu_commands, fixed_packet_cut_short_by_the_limit_is_dropped) {
    recording_gpu g;
    u32 mem[3] = {0x20ffffff, v(0, 0), v(8, 0)};
    // A flat triangle needs four words and three are there; the limit that comes back counts the
    // three as used.
    EXPECT_EQ(g.execute_gp0(mem, mem + 3), mem + 3);
    EXPECT_TRUE(draws(g).empty());
}

// ---- GP1 and the environment ----

TEST(gpu_control, gp1_rows) {
    recording_gpu g;
    g.write_gp1(0x03000000);
    EXPECT_TRUE(g.status & gpu::status_display);
    g.write_gp1(0x03000001);
    EXPECT_FALSE(g.status & gpu::status_display);

    g.write_gp1(0x04000002);
    EXPECT_EQ((g.status >> 29) & 3, 2u);

    g.write_gp1(0x05000000 | 200 << 10 | 320);
    EXPECT_EQ(g.display_x, 320u);
    EXPECT_EQ(g.display_y, 200u);

    g.write_gp1(0x06000000 | 0xc60 << 12 | 0x260);
    EXPECT_EQ(g.display_range_x1, 0x260u);
    EXPECT_EQ(g.display_range_x2, 0xc60u);
    g.write_gp1(0x07000000 | 0x100 << 10 | 0x10);
    EXPECT_EQ(g.display_range_y1, 0x10u);
    EXPECT_EQ(g.display_range_y2, 0x100u);

    // Mode word bits 0-6 land on status 17-18, 19, 20, 21, 22, 16; bit 7 apart.
    g.write_gp1(0x08000000 | 0xff);
    EXPECT_EQ(g.status & 0x007f0000, 0x007f0000u);
    EXPECT_EQ(g.display_reverse, 1);
    // Bits 0 and 3 of the mode move to status bits 17 and 20, and the write clears the five others
    // set before, so the field is replaced and not merged.
    g.write_gp1(0x08000000 | 0x09);  // 320 wide, PAL
    EXPECT_EQ(g.status & 0x007f0000, (1u << 17) | (1u << 20));
    EXPECT_TRUE(g.is_pal());
    s32 w, h, d;
    g.get_display_format(&w, &h, &d);
    EXPECT_EQ(w, 320);
    // The 256 lines do not come from the vertical range set above, which spans 0x100 - 0x10 = 240.
    EXPECT_EQ(h, 256);
    EXPECT_EQ(d, 16);
    g.write_gp1(0x08000000 | 0x40 | 0x04 | 0x10);  // 368, 480 lines NTSC, 24-bit
    g.get_display_format(&w, &h, &d);
    EXPECT_EQ(w, 364);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(d, 24);

    // Out of range: nothing changes.
    u32 before = g.status;
    g.write_gp1(0x11000000);
    g.write_gp1(0x09ffffff);
    EXPECT_EQ(g.status, before);

    g.write_gp1(0x10000007);
    EXPECT_EQ(g.gpuread, 2u);
    // An index with no information reads as 0 and does not leave the last answer standing.
    g.write_gp1(0x10000001);
    EXPECT_EQ(g.gpuread, 0u);
}

TEST(gpu_control, gpu_info_reads_the_drawing_environment) {
    recording_gpu g;
    g.write_gp0(0xe3000000 | 20 << 10 | 10);
    g.write_gp0(0xe4000000 | 239 << 10 | 319);
    g.write_gp0(0xe5000000 | 2 << 11 | 0x7ff);
    g.write_gp1(0x10000003);
    EXPECT_EQ(g.gpuread, u32(20 << 10 | 10));
    g.write_gp1(0x10000004);
    EXPECT_EQ(g.gpuread, u32(239 << 10 | 319));
    // The offset comes back as the raw 22-bit operand, an x of -1 still being 0x7ff: 2 << 11 |
    // 0x7ff is 0x17ff. The answer waits in gpuread, and a read of the data port returns it.
    g.write_gp1(0x10000005);
    EXPECT_EQ(g.gpuread, 0x17ffu);
    EXPECT_EQ(g.read32(0x1f801810), 0x17ffu);
}

TEST(gpu_control, environment_commands) {
    recording_gpu g;
    g.write_gp0(0xe1003fff);
    EXPECT_EQ(g.status & 0x7ff, 0x7ffu);
    EXPECT_EQ(g.draw_mode, 0x3fff);
    EXPECT_EQ(g.names().back(), "draw_mode_changed");

    g.write_gp0(0xe4000000 | 0x3ff << 10 | 0x3ff);
    // The command names the last pixel inside the area, while the fields hold the first one
    // outside: 1023 becomes 1024. The y end stays within the 512 lines of VRAM even though its
    // operand is 1023 too.
    EXPECT_EQ(g.draw_area_x1, 1024);
    EXPECT_EQ(g.draw_area_y1, 512);
    EXPECT_EQ(g.names().back(), "set_draw_area");

    // Offsets are signed 11-bit numbers: 0x400 is the lowest, -1024, and 0x3ff the highest, 1023.
    g.write_gp0(0xe5000000 | 0x400 << 11 | 0x3ff);
    EXPECT_EQ(g.render_offset_x, 1023);
    EXPECT_EQ(g.render_offset_y, -1024);
    EXPECT_EQ(g.draw_offset_x, 1023);
    EXPECT_EQ(g.draw_offset_y, -1024);

    g.write_gp0(0xe6000003);
    EXPECT_EQ(g.status & 0x1800, 0x1800u);
    g.write_gp0(0xe6000001);
    EXPECT_EQ(g.status & 0x1800, 0x0800u);
}

TEST(gpu_control, texture_window_derivation) {
    // Four 5-bit fields from the low end: mask x, mask y, offset x, offset y. For 0x10 | 0x1e << 5
    // the width is 256 - 16 * 8 = 128 and the height 256 - 30 * 8 = 16.
    struct tw_case {
        u32 word;
        s32 x, y, w, h;
    };
    // Kept as offset * 8 and 256 - mask * 8: masks need not be contiguous.
    const tw_case cases[] = {
        {0x1f << 15 | 0x1f << 10, 248, 248, 256, 256},  // offsets under no mask
        {0x1f << 15 | 0x1f << 10 | 0x1f << 5 | 0x1f, 248, 248, 8, 8},
        {0x10 | 0x1e << 5, 0, 0, 128, 16},
        {0x07 << 10 | 0x01, 56, 0, 248, 256},
        {0x1e << 10 | 0x05 | 0x0f << 15 | 0x1e << 5, 240, 120, 216, 16},
    };
    for (const tw_case& c : cases) {
        SCOPED_TRACE(c.word);
        recording_gpu g;
        g.write_gp0(0xe2000000 | c.word);
        EXPECT_EQ(g.texwin_x, c.x);
        EXPECT_EQ(g.texwin_y, c.y);
        EXPECT_EQ(g.texwin_w, c.w);
        EXPECT_EQ(g.texwin_h, c.h);
        std::string text;
        u32 word = 0xe2000000 | c.word, count = 0;
        gpu::describe_gp0(&word, &word + 1, text, &count);
        char expect[64];
        std::snprintf(expect, sizeof expect, "texwindow{xy=%d,%d\nwh=%d,%d}", c.x, c.y, c.w, c.h);
        EXPECT_EQ(text, expect);
    }
}

TEST(gpu_control, reset_keeps_the_environment_ends_a_transfer_and_restores_the_display) {
    recording_gpu g;
    g.write_gp1(0x06000000 | 0xc60 << 12 | 0x260);
    g.write_gp1(0x07000000 | 0x50 << 10 | 0x20);
    g.write_gp0(0xe3000000 | 5 << 10 | 5);
    g.write_gp0(0xe5000000 | 3 << 11 | 4);
    g.write_gp0(0xe2000000 | 0x1f);
    g.write_gp1(0x05000000 | 7 << 10 | 9);
    g.write_gp0(0xe1000123);
    // A 4 by 4 load waits for eight words and gets none, so the reset meets an open transfer.
    for (u32 w : {0xa0000000u, v(0, 0), v(4, 4)})
        g.write_gp0(w);
    ASSERT_NE(g.image_data, 0u);
    g.write_gp1(0);
    EXPECT_EQ(g.status, 0x14802000u);
    EXPECT_EQ(g.draw_mode, 0);
    EXPECT_EQ(g.image_data, 0u);
    // The drawing area, offset and texture window outlive the reset; a window mask of 0x1f gives
    // 256 - 31 * 8 = 8 as the width.
    EXPECT_EQ(g.draw_area_x0, 5);
    EXPECT_EQ(g.render_offset_x, 4);
    EXPECT_EQ(g.texwin_w, 8);
    // The display goes back to the top-left corner and the standard ranges.
    EXPECT_EQ(g.display_x, 0u);
    EXPECT_EQ(g.display_y, 0u);
    EXPECT_EQ(g.display_range_x1, 0x200u);
    EXPECT_EQ(g.display_range_x2, 0xc00u);
    EXPECT_EQ(g.display_range_y1, 0x10u);
    EXPECT_EQ(g.display_range_y2, 0x100u);
    // The next word is a command again.
    for (u32 w : {0x20ffffffu, v(0, 0), v(8, 0), v(0, 8)})
        g.write_gp0(w);
    // Had the load stayed open, these words would have gone into VRAM as pixels.
    EXPECT_EQ(draws(g).size(), 1u);
}

// ---- GPUSTAT ----

struct fake_frame_clock : gpu_frame_clock {
    s32 line = 0;
    u32 frame = 0;
    s32 get_scanline() override { return line; }
    u32 get_frame_count() override { return frame; }
};

TEST(gpu_status, odd_line_and_field_bits) {
    struct bit31_case {
        const char* label;
        u32 mode;  // GP1(08) bits
        u32 y1, y2;
        s32 line;
        u32 frame;
        bool odd;
        bool field;  // bit 13: 1 when not interlaced, else the frame's
                     // parity (the previous frame's in vertical blank)
    };
    // Progressive NTSC: line = scanline + 240 - 264 - (frame & 1).
    // PAL: 315 instead of 264, and interlaced PAL takes one more.
    const bit31_case cases[] = {
        {"ntsc even", 0x00, 16, 256, 30, 0, false, true},
        {"ntsc odd", 0x00, 16, 256, 31, 0, true, true},
        {"ntsc odd frame", 0x00, 16, 256, 31, 1, false, true},
        {"ntsc before the picture", 0x00, 16, 256, 10, 0, false, true},
        {"pal", 0x08, 16, 304, 28, 0, true, true},
        {"pal odd frame", 0x08, 16, 304, 28, 1, false, true},
        {"ntsc interlaced", 0x20, 16, 256, 27, 1, true, true},
        {"ntsc interlaced negative", 0x20, 16, 256, 25, 1, false, false},
        {"pal interlaced", 0x28, 16, 304, 29, 0, true, false},
        {"pal interlaced odd frame", 0x28, 16, 304, 31, 1, true, true},
        {"pal interlaced odd frame, negative", 0x28, 16, 304, 29, 1, false, false},
        {"480 interlaced: the frame", 0x24, 16, 256, 100, 3, true, true},
        {"480 interlaced before the picture", 0x24, 16, 256, 0, 3, false, false},
        {"480 interlaced, blank after an odd frame", 0x24, 16, 256, 10, 4, false, true},
        {"480 pal interlaced", 0x2c, 16, 304, 200, 6, false, false},
    };
    // With 240 lines shown, scanline 31 of frame 0 gives 31 + 240 - 264 = 7, an odd line. When
    // interlaced, an odd frame takes off 2 in place of 1: scanline 27 gives 1, which is odd, and
    // 25 gives -1, which counts as blank. The 480-line rows ignore the scanline inside the
    // picture, and bit 31 follows the frame.
    for (const bit31_case& c : cases) {
        SCOPED_TRACE(c.label);
        recording_gpu g;
        fake_frame_clock clock;
        g.frame_clock = &clock;
        g.write_gp1(0x08000000 | c.mode);
        g.write_gp1(0x07000000 | c.y2 << 10 | c.y1);
        clock.line = c.line;
        clock.frame = c.frame;
        // The clock is moved after the GP1 writes without the GPU being told, so both bits have to
        // be worked out when the port is read.
        u32 s = g.read32(0x1f801814);
        EXPECT_EQ((s >> 31) != 0, c.odd);
        EXPECT_EQ((s >> 13 & 1) != 0, c.field);
    }
}

// A guest that never sets a vertical range still sees bit 31 alternate
// with the lines of the picture and stay 0 in vertical blank.
TEST(gpu_status, odd_line_bit_with_the_default_ranges) {
    recording_gpu g;
    fake_frame_clock clock;
    g.frame_clock = &clock;
    // NTSC: 240 lines from the reset ranges, so line = scanline - 24.
    u32 seen = 0;
    // The fake clock's own line is the loop counter, so each pass reads the status one scanline
    // later. The frame stays at 0, which leaves its parity out of the sum.
    for (clock.line = 0; clock.line < 263; ++clock.line) {
        const bool odd = g.read32(0x1f801814) >> 31;
        if (clock.line < 24)
            EXPECT_FALSE(odd) << clock.line;
        else
            EXPECT_EQ(odd, (clock.line - 24) & 1) << clock.line;
        seen += odd;
    }
    EXPECT_EQ(seen, 119u);  // lines 24-262: the picture's odd lines 1-237
}

TEST(gpu_status, dma_request_follows_the_direction) {
    recording_gpu g;
    // Ready flags: command word, VRAM to CPU, DMA block.
    for (u32 dir = 0; dir < 4; ++dir) {
        SCOPED_TRACE(dir);
        g.write_gp1(0x04000000 | dir);
        const u32 s = g.read32(0x1f801814);
        // Idle: ready for commands and blocks, nothing to send.
        EXPECT_EQ(s & 0x1c000000u, 0x14000000u);
        // Bit 25 is the request: set for directions 1 and 2 on an idle GPU, clear for 0, and clear
        // for 3 while there is nothing to send.
        EXPECT_EQ((s >> 25 & 1) != 0, dir == 1 || dir == 2);
        EXPECT_EQ(s >> 29 & 3, dir);
    }
    // In the middle of an upload the guest may poll before every word.
    g.write_gp1(0x04000001);
    for (u32 w : {0xa0000000u, v(0, 0), v(2, 2)})
        g.write_gp0(w);
    // A 2 by 2 load wants two words. The request has to stand before the first and between the
    // two, or a guest that polls would wait for ever.
    EXPECT_NE(g.read32(0x1f801814) & (1u << 25), 0u);
    g.write_gp0(0x7fff7fff);
    EXPECT_NE(g.read32(0x1f801814) & (1u << 25), 0u);
}

// ---- frame skipping ----

TEST(gpu_frames, skipping_follows_the_page_flips) {
    recording_gpu g;
    g.skip_next_frame = 1;
    g.display_start_changed = 0;
    g.write_gp1(0x05000000);
    // The flip passes the flags along: skip_next_frame becomes skip_drawing and is cleared, and
    // the skip_drawing of the frame just finished becomes displayed_frame_skipped.
    EXPECT_EQ(g.skip_drawing, 1);
    EXPECT_EQ(g.displayed_frame_skipped, 0);
    EXPECT_EQ(g.skip_next_frame, 0);
    EXPECT_EQ(g.display_start_changed, 1);

    // Drawing is stepped over; the environment and uploads still happen.
    for (u32 w : {0x20ffffffu, v(0, 0), v(8, 0), v(0, 8), 0xe1000005u, 0xa0000000u, v(2, 3), v(2, 1),
                  0x7fff001fu})
        g.write_gp0(w);
    EXPECT_TRUE(draws(g).empty());
    EXPECT_EQ(g.status & 0x7ff, 5u);
    EXPECT_EQ(g.vram[3 * 1024 + 2], 0x001f);
    EXPECT_EQ(g.vram[3 * 1024 + 3], 0x7fff);

    g.write_gp1(0x05000000);
    EXPECT_EQ(g.displayed_frame_skipped, 1);
    EXPECT_EQ(g.skip_drawing, 0);
    for (u32 w : {0x20ffffffu, v(0, 0), v(8, 0), v(0, 8)})
        g.write_gp0(w);
    EXPECT_EQ(draws(g).size(), 1u);
}

TEST(gpu_frames, leave_vblank_updates_the_display) {
    recording_gpu g;
    g.leave_vblank();
    EXPECT_EQ(g.names().back(), "update_display");
}

// ---- state ----

constexpr size_t payload_at = 16;  // magic and chunk header before the body

void put32(std::vector<u8>& f, size_t payload_offset, u32 value) {
    for (int i = 0; i < 4; ++i)
        f[payload_at + payload_offset + i] = u8(value >> (8 * i));
}
u32 get32(const std::vector<u8>& f, size_t payload_offset) {
    u32 v = 0;
    for (int i = 0; i < 4; ++i)
        v |= u32(f[payload_at + payload_offset + i]) << (8 * i);
    return v;
}

TEST(gpu_state, round_trip) {
    recording_gpu a;
    a.write_gp1(0x08000000 | 0x2b);
    a.write_gp1(0x05000000 | 100 << 10 | 64);
    a.write_gp1(0x06000000 | 0xc60 << 12 | 0x260);
    a.write_gp1(0x07000000 | 0x100 << 10 | 0x10);
    a.write_gp0(0xe1000234);
    a.write_gp0(0xe2000000 | 0x1e << 10 | 0x1e);
    a.write_gp0(0xe3000000 | 8 << 10 | 4);
    a.write_gp0(0xe4000000 | 0x3ff << 10 | 0x3ff);
    a.write_gp0(0xe5000000 | 0x7fe << 11 | 5);
    a.write_gp0(0xe6000002);
    a.write_gp1(0x10000004);
    a.write_gp1(0x09000001);  // texture disable allowed
    a.busy_until = 0x123456789ull;
    a.dma_busy_until = 0x23456789aull;
    // Three by three pixels need five words and one is sent, so the state is taken with the write
    // position inside the first row.
    for (u32 w : {0xa0000000u, v(10, 20), v(3, 3), 0x11112222u})  // a load under way
        a.write_gp0(w);
    for (u32 i = 0; i < 1024; ++i)
        a.vram[i * 512 + 7] = u16(i * 31);
    a.ops.clear();

    std::vector<u8> file = state_file([&](state_writer& w) { EXPECT_TRUE(a.save_state(w)); });
    ASSERT_EQ(a.ops.size(), 1u);
    EXPECT_EQ(a.ops[0].name, "sync_vram");
    EXPECT_EQ(std::make_tuple(a.ops[0].x0, a.ops[0].y0, a.ops[0].x1, a.ops[0].y1), std::make_tuple(0, 0, 1024, 512));
    EXPECT_EQ(chunk_tags(file), std::vector<u32>{0x47505501});
    // The body is 187 bytes of fields, 1024 * 512 pixels of two bytes and 20 bytes of later
    // fields, behind the 16 header bytes.
    EXPECT_EQ(file.size(), payload_at + 187 + 1048576 + 20);
    EXPECT_EQ(get32(file, 140), 1023u);  // drawing-area ends stored minus one
    EXPECT_EQ(get32(file, 148), 511u);

    recording_gpu b;
    EXPECT_TRUE(load_into(b, file));
    ASSERT_FALSE(b.ops.empty());
    EXPECT_EQ(b.ops.back().name, "vram_written");
    EXPECT_EQ(std::make_tuple(b.ops.back().x0, b.ops.back().y0, b.ops.back().x1, b.ops.back().y1),
              std::make_tuple(0, 0, 1024, 512));
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.gpuread, a.gpuread);
    EXPECT_EQ(b.draw_mode, a.draw_mode);
    EXPECT_EQ(b.display_reverse, a.display_reverse);
    EXPECT_EQ(b.draw_area_x0, 4);
    EXPECT_EQ(b.draw_area_y0, 8);
    EXPECT_EQ(b.draw_area_x1, 1024);
    EXPECT_EQ(b.draw_area_y1, 512);
    EXPECT_EQ(b.render_offset_y, -2);
    EXPECT_EQ(b.draw_offset_x, 5);
    EXPECT_EQ(b.texwin_x, a.texwin_x);
    EXPECT_EQ(b.texwin_w, a.texwin_w);
    EXPECT_EQ(b.display_x, 64u);
    EXPECT_EQ(b.display_range_y2, 0x100u);
    EXPECT_EQ(b.image_data, a.image_data);
    EXPECT_EQ(b.image_col, a.image_col);
    EXPECT_EQ(b.image_row, a.image_row);
    EXPECT_EQ(b.image_mode, a.image_mode);
    EXPECT_EQ(0, std::memcmp(b.vram, a.vram, 2 * gpu::vram_pixels));
    EXPECT_TRUE(b.texture_disable_allowed);
    EXPECT_EQ(b.busy_until, a.busy_until);
    EXPECT_EQ(b.dma_busy_until, a.dma_busy_until);

    // A version 0 chunk (without the last three fields) still loads: no
    // allow bit, nothing queued.
    std::vector<u8> v0(file.begin(), file.end() - 20);
    // The tag follows four magic bytes, lowest byte first, so byte 4 is the version: 0x47505501
    // becomes 0x47505500.
    v0[4] = 0x00;  // the tag's version byte
    v0[8] = u8(v0.size() - payload_at);  // the chunk length, low bytes
    v0[9] = u8((v0.size() - payload_at) >> 8);
    v0[10] = u8((v0.size() - payload_at) >> 16);
    recording_gpu old;
    // Set beforehand so that the load has to clear them; fields absent from the chunk must not
    // keep their old values.
    old.texture_disable_allowed = true;
    old.busy_until = 5;
    ASSERT_TRUE(load_into(old, v0));
    EXPECT_FALSE(old.texture_disable_allowed);
    EXPECT_EQ(old.busy_until, 0u);
    EXPECT_EQ(old.status, a.status);

    // The load goes on where it was.
    a.write_gp0(0x33334444);
    // The same word goes to both GPUs and must land on the same two pixels, the last of the first
    // row and the first of the second.
    b.write_gp0(0x33334444);
    EXPECT_EQ(b.image_data, a.image_data);
    EXPECT_EQ(0, std::memcmp(b.vram, a.vram, 2 * gpu::vram_pixels));
}

TEST(gpu_state, open_packet_survives) {
    recording_gpu a;
    // The command and two vertices are in the packet buffer when the state is saved, and an open
    // polyline has no fixed count of words left. The buffer and the waiting state must both come
    // back for the two later words to finish the line.
    for (u32 w : {0x48ffffffu, v(0, 0), v(5, 5)})
        a.write_gp0(w);
    std::vector<u8> file = state_file([&](state_writer& w) { a.save_state(w); });
    recording_gpu b;
    ASSERT_TRUE(load_into(b, file));
    for (u32 w : {v(9, 1), 0x55555555u})
        b.write_gp0(w);
    auto d = draws(b);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].words, (std::vector<u32>{0x48ffffff, v(0, 0), v(5, 5), v(9, 1), 0x55555555}));
}

TEST(gpu_state, refused_chunks_leave_the_gpu_as_it_was) {
    recording_gpu a;
    // Two of its four words are in, so the saved packet state is not empty and the first three
    // rows have something to contradict.
    for (u32 w : {0x20ffffffu, v(1, 1)})  // a triangle half received
        a.write_gp0(w);
    const std::vector<u8> good = state_file([&](state_writer& w) { a.save_state(w); });

    struct bad_case {
        const char* label;
        size_t offset;
        u32 value;
    };
    // Each row spoils one field of a good state, often with the first value out of range: 1024 for
    // an x, 512 for a y, 1025 for a width. The drawing area end is stored minus one, so there 1023
    // is the last that fits. Window sizes and origins are multiples of 8, which 12 and 4 are not.
    const bad_case cases[] = {
        {"write position past the buffer", 76, 17},
        {"words left beyond the packet", 72, 9},
        {"polyline wait on a triangle", 72, 0xffffffff},
        {"image mode", 108, 3},
        {"image x", 84, 1024},
        {"image width", 92, 1025},
        {"display x", 112, 1024},
        {"display y", 116, 512},
        {"display range", 132, 0x400},
        {"drawing area end", 140, 1024},
        {"drawing offset", 176, 1024},
        {"texture window size", 168, 12},
        {"texture window origin", 160, 4},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<u8> f = good;
        put32(f, c.offset, c.value);
        recording_gpu b;
        // The GPU gets known values before the load, so a refusal that came after some of the
        // fields were taken would show. Checking has to be finished before the first change.
        b.write_gp1(0x05000000 | 33);
        b.vram[0] = 0x1234;
        EXPECT_FALSE(load_into(b, f));
        EXPECT_EQ(b.display_x, 33u);
        EXPECT_EQ(b.vram[0], 0x1234);
        EXPECT_EQ(b.command_words_left, 0);
        EXPECT_TRUE(b.all("vram_written").empty());
    }

    // Another version, and a chunk cut short.
    recording_gpu b;
    EXPECT_FALSE(load_into(b, chunk_builder().u32_(0).file(0x47505502)));
    std::vector<u8> cut(good.begin(), good.end() - 2);
    // With the length patched the chunk is whole as a container, and the refusal has to come from
    // the GPU finding two bytes too few.
    cut[8] = u8(cut.size() - payload_at);  // patch the chunk length, low bytes
    cut[9] = u8((cut.size() - payload_at) >> 8);
    cut[10] = u8((cut.size() - payload_at) >> 16);
    EXPECT_FALSE(load_into(b, cut));
    EXPECT_TRUE(b.all("vram_written").empty());
}

TEST(gpu_ports, narrow_writes_do_nothing_and_halfword_reads_take_a_half) {
    recording_gpu g;
    g.write8(0x1f801814, 0x03);
    g.write16(0x1f801810, 0x1234);
    EXPECT_EQ(g.read8(0x1f801814), 0);
    // Bit 31 is left out of the comparison because it follows the scanline.
    const u32 status = g.read32(0x1f801814) & 0x7fffffff;
    EXPECT_EQ(g.read16(0x1f801814), static_cast<u16>(status));
    EXPECT_EQ(g.read16(0x1f801816) & 0x7fff, status >> 16);
    EXPECT_EQ(g.command_words_left, 0);
    EXPECT_TRUE(g.status & gpu::status_display);
    EXPECT_EQ(g.id(), 0x47505501u);
}

TEST(gpu_colour, rgb15_to_rgb24) {
    // Each 5-bit channel moves to the top of its byte and the low three bits stay 0: 31 becomes
    // 0xf8, not 0xff. Red stays lowest and bit 15 is ignored.
    EXPECT_EQ(rgb15_to_rgb24(0x7fff), 0x00f8f8f8u);
    EXPECT_EQ(rgb15_to_rgb24(0x001f), 0x000000f8u);
    EXPECT_EQ(rgb15_to_rgb24(0x03e0), 0x0000f800u);
    EXPECT_EQ(rgb15_to_rgb24(0x7c00), 0x00f80000u);
    EXPECT_EQ(rgb15_to_rgb24(0x8000), 0u);
}

}  // namespace
