// The GS's general registers as the GIF writes them: the kick rules of
// every primitive type, the vertices handed to the back end, TEX2 and the
// mip bases, the CLUT load in each CLD mode and arrangement, and SIGNAL,
// FINISH and LABEL with CSR, SIGLBLID and the interrupt.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "src/ps2/ps2_gs.h"
#include "src/ps2/ps2_intc.h"
#include "support/gs_recording_renderer.h"

namespace {

struct ps2_gs_registers : ::testing::Test {
    gs_device gs;
    gs_recording_renderer back_end;
    ps2_gs_registers() { gs.renderer = &back_end; }

    // XYZ2 (or another vertex register) at pixel x, y (12.4 fixed point).
    void vertex(u32 reg, u32 x, u32 y = 0, u64 z = 0) { gs.write_register(reg, u64(x * 16) | u64(y * 16) << 16 | z << 32); }

    // What was drawn, as "kind x x x" with each vertex's whole x.
    std::vector<std::string> drawn() const {
        std::vector<std::string> out;
        for (const auto& c : back_end.calls) {
            if (c.what == "upload" || c.what == "sync")
                continue;
            std::string s = c.what;
            for (const gs_vertex& v : c.vertices)
                s += " " + std::to_string(v.x / 16);
            out.push_back(s);
        }
        return out;
    }
};

TEST_F(ps2_gs_registers, each_primitive_type_draws_from_its_kick_rule) {
    constexpr u32 x2 = gs_device::reg_xyz2, x3 = gs_device::reg_xyz3, f2 = gs_device::reg_xyzf2, prim = 0x100;
    struct row {
        const char* what;
        u32 type;
        std::vector<std::pair<u32, u32>> writes;  // (register, x), or (prim, type) to write PRIM again
        std::vector<std::string> drawn;
        u32 count_after;
    };
    const row rows[] = {
        {"every point vertex draws", 0, {{x2, 1}, {x2, 2}}, {"point 1", "point 2"}, 2},
        {"lines reset the count", 1, {{x2, 1}, {x2, 2}, {x2, 3}}, {"line 1 2"}, 1},
        {"a line strip keeps it", 2, {{x2, 1}, {x2, 2}, {x2, 3}}, {"line 1 2", "line 2 3"}, 3},
        {"triangles", 3, {{x2, 1}, {x2, 2}, {x2, 3}, {x2, 4}}, {"triangle 1 2 3"}, 1},
        {"XYZ3 queues without a kick", 3, {{x3, 1}, {x3, 2}, {x2, 3}}, {"triangle 1 2 3"}, 0},
        {"XYZ3 alone never draws", 3, {{x3, 1}, {x3, 2}, {x3, 3}, {x3, 4}}, {}, 4},
        {"XYZF2 kicks like XYZ2", 3, {{f2, 1}, {x3, 2}, {f2, 3}}, {"triangle 1 2 3"}, 0},
        {"a strip of six draws four, wrapping the slots",
         4,
         {{x2, 1}, {x2, 2}, {x2, 3}, {x2, 4}, {x2, 5}, {x2, 6}},
         {"triangle 1 2 3", "triangle 2 3 4", "triangle 3 4 5", "triangle 4 5 6"},
         6},
        {"a fan keeps its first vertex",
         5,
         {{x2, 1}, {x2, 2}, {x2, 3}, {x2, 4}, {x2, 5}, {x2, 6}},
         {"triangle 1 2 3", "triangle 1 3 4", "triangle 1 4 5", "triangle 1 5 6"},
         6},
        {"sprites take pairs", 6, {{x2, 1}, {x2, 2}, {x2, 3}, {x2, 4}}, {"sprite 1 2", "sprite 3 4"}, 0},
        {"PRIM between a line's vertices drops the first", 1, {{x2, 1}, {prim, 1}, {x2, 2}, {x2, 3}}, {"line 2 3"}, 0},
        {"type 7 draws nothing", 7, {{x2, 1}, {x2, 2}, {x2, 3}}, {}, 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        back_end.calls.clear();
        gs.write_register(gs_device::reg_prim, r.type);
        for (auto [reg, x] : r.writes)
            reg == prim ? gs.write_register(gs_device::reg_prim, x) : vertex(reg, x);
        EXPECT_EQ(drawn(), r.drawn);
        EXPECT_EQ(gs.r.vertex_count, r.count_after);
    }
}

TEST_F(ps2_gs_registers, vertices_carry_the_offset_z_fog_texture_and_colour_the_attributes_select) {
    gs.write_register(0x18, u64(100 * 16) | u64(50 * 16) << 32);  // XYOFFSET_1
    gs.write_register(0x19, u64(1000 * 16) | u64(500 * 16) << 32);  // XYOFFSET_2
    gs.write_register(gs_device::reg_rgbaq, 0x11223344 | u64(std::bit_cast<u32>(0.5f)) << 32);
    gs.write_register(gs_device::reg_st, std::bit_cast<u32>(1.5f) | u64(std::bit_cast<u32>(2.5f)) << 32);
    gs.write_register(gs_device::reg_uv, 0x3fff | 0x12345ull << 16);
    gs.write_register(gs_device::reg_prmodecont, 1);

    // Sprite, TME and FST, context 1: U and V (cut to 14 bits), fog and a
    // 24-bit Z taken as it stands.
    gs.write_register(gs_device::reg_prim, 6 | 0x10 | 0x100);
    gs.write_register(gs_device::reg_xyzf2, u64(110 * 16) | u64(60 * 16) << 16 | 0xabcdefull << 32 | 0x7full << 56);
    gs.write_register(gs_device::reg_xyz2, u64(90 * 16) | u64(40 * 16) << 16 | 0xdeadbeefull << 32);
    ASSERT_EQ(back_end.of("sprite").size(), 1u);
    const gs_vertex a = back_end.of("sprite")[0].vertices[0];
    const gs_vertex b = back_end.of("sprite")[0].vertices[1];
    EXPECT_EQ(a.x, 10 * 16);
    EXPECT_EQ(a.y, 10 * 16);
    EXPECT_EQ(a.z, 0xabcdefu);
    EXPECT_EQ(a.fog, 0x7fu);
    EXPECT_EQ(a.su, 0x3fffu);
    EXPECT_EQ(a.tv, 0x2345u);
    EXPECT_EQ(a.q, 0.5f);
    EXPECT_EQ(a.rgba, 0x11223344u);
    EXPECT_EQ(b.x, -10 * 16);
    EXPECT_EQ(b.y, -10 * 16);
    EXPECT_EQ(b.z, 0xdeadbeefu);
    EXPECT_EQ(b.fog, 0u);  // the slot's fog stays as it was

    // PRMODECONT 0: PRMODE's attributes (context 2, TME without FST: S and
    // T); the type still comes from PRIM.
    back_end.calls.clear();
    gs.write_register(gs_device::reg_prmodecont, 0);
    gs.write_register(gs_device::reg_prmode, 0x10 | 0x200);
    gs.write_register(gs_device::reg_prim, 1);
    vertex(gs_device::reg_xyz2, 1001, 501);
    vertex(gs_device::reg_xyz2, 1002, 502);
    ASSERT_EQ(back_end.of("line").size(), 1u);
    const gs_vertex c = back_end.of("line")[0].vertices[1];
    EXPECT_EQ(c.x, 2 * 16);
    EXPECT_EQ(c.y, 2 * 16);
    EXPECT_EQ(std::bit_cast<float>(c.su), 1.5f);
    EXPECT_EQ(std::bit_cast<float>(c.tv), 2.5f);
}

TEST_F(ps2_gs_registers, tex2_replaces_the_format_and_clut_fields_and_mip_bases_follow_tex0) {
    const u64 tex0 = 0x1234 | 5ull << 14 | u64(psmct32) << 20 | 0xfull << 26 | 0x6ull << 30 | 1ull << 34 | 3ull << 35 |
                     0x155ull << 37;
    gs.write_register(gs_device::reg_tex0_1, tex0);
    const u64 tex2 = u64(psmt8) << 20 | 0x2aaull << 37 | 1ull << 61;  // CLD 1
    gs.write_register(gs_device::reg_tex2_1, tex2 | 0xfffff);        // TBP0/TBW bits of TEX2 are not taken
    const u64 kept = 0x3fffull | 0x3full << 14 | 0xfull << 26 | 0xfull << 30 | 1ull << 34 | 3ull << 35;
    EXPECT_EQ(gs.r.regs[gs_device::reg_tex0_1] & kept, tex0 & kept);
    EXPECT_EQ(gs.r.regs[gs_device::reg_tex0_1] & ~kept, tex2);
    EXPECT_EQ(gs.r.regs[gs_device::reg_tex0_2], 0u);
    EXPECT_EQ(back_end.of("sync").size(), 256u);  // the CLD loaded 256 entries

    // MTBA: TBW 4, height 2^5; each level is half as wide and high.
    gs.write_register(0x15, 0x200);  // TEX1_2
    const struct {
        u32 psm, row_words;  // 32-bit words in a row of TBW 4
    } formats[] = {{psmct32, 256}, {psmz24, 256}, {psmct16, 128}, {psmz16s, 128}, {psmt8, 64}, {psmt4, 32}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.psm);
        gs.write_register(gs_device::reg_tex0_2, 0x100 | 4ull << 14 | u64(f.psm) << 20 | 5ull << 30);
        const u64 level1 = 0x100 + 32 * f.row_words / 64, level2 = level1 + 16 * f.row_words / 2 / 64,
                  level3 = level2 + 8 * f.row_words / 4 / 64;
        EXPECT_EQ(gs.r.regs[0x35], level1 | 4ull << 14 | level2 << 20 | 2ull << 34 | level3 << 40 | 1ull << 54);
    }
    EXPECT_EQ(gs.r.regs[0x34], 0u);  // TEX1_1 has no MTBA
}

TEST_F(ps2_gs_registers, the_clut_loads_in_each_cld_mode_and_arrangement) {
    // A 16 x 16 PSMCT32 CLUT at block 0x100 whose entry values are their
    // position, and a 16-bit row of colours at block 0x200.
    for (u32 y = 0; y < 16; ++y)
        for (u32 x = 0; x < 16; ++x)
            gs.write_pixel(psmct32, 0x100, 1, x, y, y << 8 | x, false);
    for (u32 x = 0; x < 64; ++x)
        gs.write_pixel(psmct16, 0x200, 2, x, 3, x | 0x8000, false);
    auto tex0 = [](u32 psm, u32 cbp, u32 cpsm, u32 csm, u32 csa, u32 cld) {
        return u64(psm) << 20 | u64(cbp) << 37 | u64(cpsm) << 51 | u64(csm) << 55 | u64(csa) << 56 | u64(cld) << 61;
    };
    // CSM 1 (8-bit): entries 8-15 and 16-23 of each 32 change places.
    gs.write_register(gs_device::reg_tex0_1, tex0(psmt8, 0x100, psmct32, 0, 0, 1));
    EXPECT_EQ(gs.r.clut_buffer[0], 0x000u);
    EXPECT_EQ(gs.r.clut_buffer[8], 0x100u);   // (0, 1)
    EXPECT_EQ(gs.r.clut_buffer[16], 0x008u);  // (8, 0)
    EXPECT_EQ(gs.r.clut_buffer[255], 0xf0fu);
    EXPECT_EQ(gs.clut_lookup(16), 0x008u);
    EXPECT_EQ(gs.r.clut_cbp[0], 0u);  // CLD 1 leaves the remembered bases

    struct row {
        const char* what;
        u32 cld, cbp;
        bool loads;
        u32 cbp0, cbp1;
    };
    const row rows[] = {
        {"CLD 0 loads nothing", 0, 0x100, false, 0, 0},
        {"CLD 2 loads and sets CBP0", 2, 0x100, true, 0x100, 0},
        {"CLD 3 loads and sets CBP1", 3, 0x100, true, 0x100, 0x100},
        {"CLD 4 with CBP0 unchanged loads nothing", 4, 0x100, false, 0x100, 0x100},
        {"CLD 5 with CBP1 unchanged loads nothing", 5, 0x100, false, 0x100, 0x100},
        {"CLD 4 with another CBP loads", 4, 0x101, true, 0x101, 0x100},
        {"CLD 5 with another CBP loads", 5, 0x102, true, 0x101, 0x102},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        back_end.calls.clear();
        gs.write_register(gs_device::reg_tex0_1, tex0(psmt4, r.cbp, psmct32, 0, 1, r.cld));
        EXPECT_EQ(back_end.of("sync").size(), r.loads ? 16u : 0u);
        EXPECT_EQ(gs.r.clut_cbp[0], r.cbp0);
        EXPECT_EQ(gs.r.clut_cbp[1], r.cbp1);
    }

    // 4-bit, CSA 1, 16-bit colour in the 8 x 2 arrangement: widened.
    for (u32 i = 0; i < 16; ++i)
        gs.write_pixel(psmct16, 0x300, 1, i & 7, i >> 3, 0x8000 | i, false);
    gs.write_register(gs_device::reg_tex0_1, tex0(psmt4, 0x300, psmct16, 0, 1, 1));
    EXPECT_EQ(gs.r.clut_buffer[16 + 9], 0x80000048u);
    EXPECT_EQ(gs.clut_lookup(9), 0x80000048u);

    // CSM 2: a row of the 16-bit buffer from TEXCLUT (CBW 2, COU 1, COV 3).
    gs.write_register(gs_device::reg_texclut, 2 | 1 << 6 | 3 << 12);
    gs.write_register(gs_device::reg_tex0_1, tex0(psmt4, 0x200, psmct16, 1, 2, 1));
    EXPECT_EQ(gs.r.clut_buffer[32 + 5], gs_widen_colour16(0x8000 | 21));
    // CSM 2 in 32-bit colour and any other CPSM load nothing.
    const u32 before = gs.r.clut_buffer[48];
    gs.write_register(gs_device::reg_tex0_1, tex0(psmt4, 0x100, psmct32, 1, 3, 1));
    gs.write_register(gs_device::reg_tex0_1, tex0(psmt4, 0x100, 1, 0, 3, 1));
    EXPECT_EQ(gs.r.clut_buffer[48], before);
    // A start past the end of the buffer wraps inside it.
    gs.write_register(gs_device::reg_tex0_1, tex0(psmt8, 0x100, psmct32, 0, 31, 1));
    EXPECT_EQ(gs.r.clut_buffer[(31 * 16 + 16) % 256], 0x008u);
}

TEST_F(ps2_gs_registers, signal_finish_and_label_reach_csr_siglblid_and_the_interrupt) {
    intc_device intc;
    gs.intc = &intc;
    constexpr u32 csr = 0x12001000, imr = 0x12001010, siglblid = 0x12001080;
    gs.write64(csr, 3);  // arm SIGNAL and FINISH
    gs.write64(imr, 0x7f00 & ~0x100ull);  // SIGMSK clear only
    gs.write_register(gs_device::reg_signal, 0x12345678 | 0x0000ffffull << 32);
    EXPECT_EQ(gs.read64(csr) & 3, 1u);
    EXPECT_EQ(gs.read64(siglblid), 0x5678u);
    EXPECT_EQ(intc.stat, 1u << intc_device::irq_gs);
    intc.stat = 0;
    gs.write_register(gs_device::reg_finish, 0);
    EXPECT_EQ(gs.read64(csr) & 3, 3u);
    EXPECT_EQ(intc.stat, 0u);  // FINISH masked
    gs.write_register(gs_device::reg_label, 0xabcd0000 | 0xffff0000ull << 32);
    EXPECT_EQ(gs.read64(siglblid), 0xabcd0000ull << 32 | 0x5678u);
    EXPECT_EQ(gs.read64(csr) & 3, 3u);  // LABEL raises nothing
    gs.write64(csr, 8);  // clears nothing armed now, arms VSINT only
    EXPECT_EQ(gs.read64(csr) & 3, 3u);
    gs.write64(csr, 8 | 3);
    EXPECT_EQ(gs.read64(csr) & 3, 0u);
    gs.write64(csr, 8);
    gs.write_register(gs_device::reg_signal, 0);
    EXPECT_EQ(gs.read64(csr) & 1, 0u);  // SIGNAL no longer armed
    // Registers without a name are stored; numbers past 0xff wrap.
    gs.write_register(0x7f, 42);
    EXPECT_EQ(gs.r.regs[0x7f], 42u);
    gs.write_register(0x17f, 43);
    EXPECT_EQ(gs.r.regs[0x7f], 43u);
}

}  // namespace
