// GTE commands over a small register file: hand-computed results,
// saturation and the FLAG bits each case raises.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "mips/src/mips_base.h"
#include "support/gte_file.h"

namespace {

using regs = std::vector<gte_reg>;

regs operator+(regs a, const regs& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

gte_reg mac(int i, u32 v) { return data_reg(24 + i, v); }  // i = 1..3
gte_reg ir(int i, u32 v) { return data_reg(8 + i, v); }    // i = 1..3; 0 is IR0
regs macs(u32 a, u32 b, u32 c) { return {mac(1, a), mac(2, b), mac(3, c)}; }
regs irs(u32 a, u32 b, u32 c) { return {ir(1, a), ir(2, b), ir(3, c)}; }
regs macs_and_irs(u32 a, u32 b, u32 c) { return macs(a, b, c) + irs(a, b, c); }

// Every case starts from zeros with R the identity matrix.
const regs identity_r = {ctrl_reg(0, 0x1000), ctrl_reg(2, 0x1000), ctrl_reg(4, 0x1000)};

// rtps: V0 = (0x100, 0x80, 0x200), H = 0x200 gives d = 0x10000.
const regs basic_vertex = {data_reg(0, 0x00800100), data_reg(1, 0x200), ctrl_reg(26, 0x200),
                           ctrl_reg(24, 0x01000000), ctrl_reg(25, 0xffc00000),
                           ctrl_reg(27, 0xff80), ctrl_reg(28, 0x01000000)};

// Lighting: L identity, C = diag(1, 0.5, 1), BK = (0x10, 0x20, 0x30),
// RGB = (0x80, 0x40, 0xff) with CODE 0x20, and three normals.
const regs lighting = {
    ctrl_reg(8, 0x1000),  ctrl_reg(10, 0x1000), ctrl_reg(12, 0x1000), ctrl_reg(16, 0x1000),
    ctrl_reg(18, 0x800),  ctrl_reg(20, 0x1000), ctrl_reg(13, 0x10),   ctrl_reg(14, 0x20),
    ctrl_reg(15, 0x30),   data_reg(6, 0x20ff4080),
    data_reg(0, 0x10000800), data_reg(1, 0xff00),   // V0 = (0x800, 0x1000, -0x100)
    data_reg(2, 0x02000100), data_reg(3, 0x300),    // V1 = (0x100, 0x200, 0x300)
    data_reg(4, 0x00002000), data_reg(5, 0)};       // V2 = (0x2000, 0, 0)

struct command_case {
    const char* name;
    u32 word;
    regs setup;
    regs expect;
    u32 flag;       // as the command leaves it
    u32 flag_read;  // as cfc2 reads it, with the summary bit
};

void PrintTo(const command_case& c, std::ostream* os) { *os << c.name; }

class GteCommand : public testing::TestWithParam<command_case> {};

TEST_P(GteCommand, GivesTheHandComputedRegisters) {
    const command_case& c = GetParam();
    gte_file g;
    g.load({ctrl_reg(31, 0x7ffff000)});  // every command starts from FLAG = 0
    for (const gte_reg& r : identity_r + c.setup)
        r.control ? g.ctc2(r.n, r.value) : g.mtc2(r.n, r.value);
    g.run(c.word);
    for (const gte_reg& r : c.expect)
        EXPECT_EQ(g.stored(r), r.value) << (r.control ? "control " : "data ") << r.n;
    EXPECT_EQ(g.ctrl[31], c.flag) << "FLAG";
    EXPECT_EQ(g.cfc2(31), c.flag_read) << "FLAG read";
}

const command_case command_cases[] = {
    // --- perspective transform ---------------------------------------------
    {"rtps_basic", gte_word(0, 0x01, gte_sf), basic_vertex,
     macs_and_irs(0x100, 0x80, 0x200) +
         regs{data_reg(19, 0x200), data_reg(14, 0x00400200), data_reg(24, 0x800000),
              data_reg(8, 0x800)},
     0, 0},
    // MAC3 < 0: SZ3 clamps to 0, the division overflows, and the huge screen
    // products overflow MAC0's range and clamp both coordinates.
    {"rtps_negative_z_and_screen_clamps", gte_word(0, 0x01, gte_sf),
     {data_reg(0, 0x80007fff), data_reg(1, 0xfff0), ctrl_reg(26, 0x200)},
     macs_and_irs(0x7fff, 0xffff8000, 0xfffffff0) +
         regs{data_reg(19, 0), data_reg(14, 0xfc0003ff), data_reg(24, 0), data_reg(8, 0)},
     0x0007e000, 0x8007e000},
    // Accumulator overflow in both directions: MAC keeps the low 32 bits of
    // the wrapped sum, IR saturates from that, and the projection scales the
    // saturated IR1/IR2.
    {"rtps_mac_and_ir_saturation", gte_word(0, 0x01, gte_sf),
     {data_reg(0, 0xf0001000), data_reg(1, 0), ctrl_reg(5, 0x7fffffff), ctrl_reg(6, 0x80000000),
      ctrl_reg(7, 0x20000), ctrl_reg(26, 0x100)},
     macs(0x80000fff, 0x7ffff000, 0x20000) + irs(0xffff8000, 0x7fff, 0x7fff) +
         regs{data_reg(19, 0xffff), data_reg(14, 0x007fff80)},
     0x45c40000, 0xc5c40000},
    {"rtps_ir0_above_range", gte_word(0, 0x01, gte_sf),
     basic_vertex + regs{ctrl_reg(27, 0x100), ctrl_reg(28, 0x100000)},
     {data_reg(24, 0x1100000), data_reg(8, 0x1000)}, 0x1000, 0x1000},
    {"rtps_mac0_positive_overflow", gte_word(0, 0x01, gte_sf),
     basic_vertex + regs{ctrl_reg(27, 0x7fff), ctrl_reg(28, 0x7fffffff)},
     {data_reg(24, 0xfffeffff), data_reg(8, 0x1000)}, 0x11000, 0x80011000},
    {"rtps_mac0_negative_overflow", gte_word(0, 0x01, gte_sf),
     basic_vertex + regs{ctrl_reg(27, 0x8000), ctrl_reg(28, 0xffffffff)},
     {data_reg(24, 0x7fffffff), data_reg(8, 0)}, 0x9000, 0x80009000},
    // DQA = 1, DQB = 0 makes MAC0 the division result itself.
    {"rtps_division_exactly_0x20000_overflows", gte_word(0, 0x01, gte_sf),
     {data_reg(0, 0x100), data_reg(1, 0x80), ctrl_reg(26, 0x100), ctrl_reg(27, 1)},
     {data_reg(24, 0x1ffff), data_reg(8, 0x1f), data_reg(14, 0x1ff)}, 0x20000, 0x80020000},
    {"rtps_division_just_below_overflow", gte_word(0, 0x01, gte_sf),
     {data_reg(0, 0x100), data_reg(1, 0x81), ctrl_reg(26, 0x100), ctrl_reg(27, 1)},
     {data_reg(24, 0x1fc08), data_reg(8, 0x1f), data_reg(14, 0x1fc)}, 0, 0},
    {"rtps_division_by_one_with_h_one", gte_word(0, 0x01, gte_sf),
     {data_reg(1, 1), ctrl_reg(26, 1), ctrl_reg(27, 1)},
     {data_reg(24, 0x10000), data_reg(8, 0x10)}, 0, 0},

    // --- normal clipping and average Z -----------------------------------
    {"nclip_counter_clockwise", gte_word(10, 0x06, gte_sf),
     {data_reg(12, 0), data_reg(13, 0x0000000a), data_reg(14, 0x000a0000)},
     {data_reg(24, 100)}, 0, 0},
    {"nclip_clockwise", gte_word(0, 0x06, gte_sf),
     {data_reg(12, 0), data_reg(13, 0x000a0000), data_reg(14, 0x0000000a)},
     {data_reg(24, static_cast<u32>(-100))}, 0, 0},
    // MAC0 keeps 32 bits of a sum that does not fit them, and flags it;
    // nclip has no use for sf.
    {"nclip_overflow_sets_the_mac0_flag", gte_word(2, 0x06, gte_sf),
     {data_reg(12, 0x80008000), data_reg(13, 0x80007fff), data_reg(14, 0x7fff8000)},
     {data_reg(24, 0xfffe0001)}, 0x10000, 0x80010000},
    {"avsz3_ignores_sz0", gte_word(10, 0x2d),
     {data_reg(16, 0xffff), data_reg(17, 0x100), data_reg(18, 0x200), data_reg(19, 0x300),
      ctrl_reg(29, 0x555)},
     {data_reg(24, 0x1ffe00), data_reg(7, 0x1ff)}, 0, 0},
    {"avsz3_negative_scale_clamps_to_0", gte_word(10, 0x2d),
     {data_reg(17, 0x100), data_reg(18, 0x200), data_reg(19, 0x300), ctrl_reg(29, 0xfaab)},
     {data_reg(24, 0xffe00200), data_reg(7, 0)}, 0x40000, 0x80040000},
    {"avsz4", gte_word(11, 0x2e),
     {data_reg(16, 0x100), data_reg(17, 0x200), data_reg(18, 0x300), data_reg(19, 0x400),
      ctrl_reg(30, 0x400)},
     {data_reg(24, 0x280000), data_reg(7, 0x280)}, 0, 0},
    {"avsz4_clamps_to_0xffff", gte_word(11, 0x2e),
     {data_reg(16, 0xffff), data_reg(17, 0xffff), data_reg(18, 0xffff), data_reg(19, 0xffff),
      ctrl_reg(30, 0x1000)},
     {data_reg(24, 0x3fffc000), data_reg(7, 0xffff)}, 0x40000, 0x80040000},
    // MAC0 keeps 32 bits of the overflowing product (flagged); OTZ comes
    // from the full value and clamps high.
    {"avsz4_overflow_flags_mac0_and_clamps_otz", gte_word(11, 0x2e),
     {data_reg(16, 0xffff), data_reg(17, 0xffff), data_reg(18, 0xffff), data_reg(19, 0xffff),
      ctrl_reg(30, 0x7fff)},
     {data_reg(24, 0xfffa0004), data_reg(7, 0xffff)}, 0x50000, 0x80050000},

    // --- mvmva ----------------------------------------------------------------
    {"mvmva_r_v1_tr", gte_word(2, 0x12, gte_sf | gte_mx(0) | gte_v(1) | gte_cv(0)),
     {data_reg(2, 0xfe000100), data_reg(3, 0x300), ctrl_reg(5, 1), ctrl_reg(6, 2), ctrl_reg(7, 3)},
     macs_and_irs(0x101, 0xfffffe02, 0x303), 0, 0},
    {"mvmva_lm_clamps_negative_to_0", gte_word(2, 0x12, gte_sf | gte_lm | gte_v(1)),
     {data_reg(2, 0xfe000100), data_reg(3, 0x300), ctrl_reg(5, 1), ctrl_reg(6, 2), ctrl_reg(7, 3)},
     macs(0x101, 0xfffffe02, 0x303) + irs(0x101, 0, 0x303), 0x800000, 0x80800000},
    {"mvmva_l_ir_no_translation_unshifted", gte_word(2, 0x12, gte_mx(1) | gte_v(3) | gte_cv(3)),
     {ctrl_reg(8, 0x10), ctrl_reg(10, 0x20), ctrl_reg(12, 0xffff), ir(1, 0x100), ir(2, 0x200),
      ir(3, 0x300)},
     macs_and_irs(0x1000, 0x4000, 0xfffffd00), 0, 0},
    // Unshifted, MAC keeps the low 32 bits of the 44-bit sum.
    {"mvmva_unshifted_wraps_mac", gte_word(2, 0x12),
     {data_reg(0, 0x80007fff), data_reg(1, 0), ctrl_reg(5, 0x7fffffff), ctrl_reg(7, 0x10)},
     macs(0x7ffe000, 0xf8000000, 0x10000) + irs(0x7fff, 0xffff8000, 0x7fff), 0x41c00000,
     0xc1c00000},
    // Matrix 3: rows (-R << 4, R << 4, IR0), (R13 x3), (R22 x3).
    {"mvmva_matrix_3", gte_word(2, 0x12, gte_mx(3) | gte_cv(3)),
     {data_reg(6, 0x10), data_reg(8, 0x200), ctrl_reg(1, 0x300), data_reg(0, 0x00020001),
      data_reg(1, 3)},
     macs_and_irs(0x700, 0x1200, 0x6000), 0, 0},
    // Far-colour translation: FC + first column only raises flags; the
    // result is the other two columns.
    {"mvmva_far_colour_translation", gte_word(2, 0x12, gte_sf | gte_cv(2)),
     {data_reg(0, 0x20001000), data_reg(1, 0x3000), ctrl_reg(3, 0x1000), ctrl_reg(21, 0x8000),
      ctrl_reg(22, 5), ctrl_reg(23, 0x7fffffff)},
     macs_and_irs(0, 0x2000, 0x3000), 0x11400000, 0x91400000},

    // --- op, sqr, gpf, gpl ----------------------------------------------------
    {"op_shifted", gte_word(11, 0x0c, gte_sf),
     {ctrl_reg(2, 0x2000), ctrl_reg(4, 0xf000), ir(1, 0x100), ir(2, 0x200), ir(3, 0x300)},
     macs_and_irs(0x800, 0xfffffc00, 0), 0, 0},
    {"op_unshifted_saturates_ir", gte_word(11, 0x0c),
     {ctrl_reg(2, 0x2000), ctrl_reg(4, 0xf000), ir(1, 0x100), ir(2, 0x200), ir(3, 0x300)},
     macs(0x800000, 0xffc00000, 0) + irs(0x7fff, 0xffff8000, 0), 0x1800000, 0x81800000},
    {"sqr_unshifted", gte_word(5, 0x28), {ir(1, 0x8000), ir(2, 0x100), ir(3, 0x10)},
     macs(0x40000000, 0x10000, 0x100) + irs(0x7fff, 0x7fff, 0x100), 0x1800000, 0x81800000},
    {"sqr_shifted", gte_word(5, 0x28, gte_sf), {ir(1, 0x8000), ir(2, 0x100), ir(3, 0x10)},
     macs(0x40000, 0x10, 0) + irs(0x7fff, 0x10, 0), 0x1000000, 0x81000000},
    {"gpf_pushes_clamped_colours", gte_word(12, 0x3d, gte_sf),
     {data_reg(8, 0x800), ir(1, 0x100), ir(2, 0xfe00), ir(3, 0x7fff), data_reg(6, 0xab000000),
      data_reg(21, 0x111111), data_reg(22, 0x222222)},
     macs_and_irs(0x80, 0xffffff00, 0x3fff) +
         regs{data_reg(20, 0x111111), data_reg(21, 0x222222), data_reg(22, 0xabff0008)},
     0x180000, 0x180000},
    // gpl adds to MAC brought back to the accumulator's scale: MAC3's sum
    // leaves the 44-bit range.
    {"gpl_adds_to_mac_in_the_accumulator", gte_word(13, 0x3e, gte_sf),
     {mac(1, 0x10), mac(2, 0x20), mac(3, 0x7fffffff), data_reg(8, 0x1000), ir(1, 0x100),
      ir(2, 0x200), ir(3, 0x300), data_reg(6, 0xab000000)},
     macs(0x110, 0x220, 0x800002ff) + irs(0x110, 0x220, 0xffff8000) +
         regs{data_reg(22, 0xab002211)},
     0x10480000, 0x90480000},

    // --- depth cueing and interpolation ------------------------------------
    {"dpcs", gte_word(3, 0x10, gte_sf),
     {data_reg(6, 0x30ff8010), ctrl_reg(21, 0x1000), ctrl_reg(23, 0x10000), data_reg(8, 0x800)},
     macs_and_irs(0x880, 0x400, 0x4fef) + regs{data_reg(22, 0x30ff4088)}, 0x480000, 0x480000},
    {"dpcl", gte_word(3, 0x29, gte_sf),
     {data_reg(6, 0x30ff8010), ir(1, 0x1000), ir(2, 0x800), ir(3, 0x2000), data_reg(8, 0x800)},
     macs_and_irs(0x80, 0x200, 0xff0) + regs{data_reg(22, 0x30ff2008)}, 0, 0},
    {"dpct_cues_the_fifo_in_turn", gte_word(7, 0x2a, gte_sf),
     {data_reg(6, 0x77000000), data_reg(20, 0x10), data_reg(21, 0x2000), data_reg(22, 0x300000),
      data_reg(8, 0x800)},
     macs_and_irs(0, 0, 0x180) +
         regs{data_reg(20, 0x77000008), data_reg(21, 0x77001000), data_reg(22, 0x77180000)},
     0, 0},
    // The colour push divides MAC by 16 like every other push.
    {"intpl_pushes_mac_over_16", gte_word(4, 0x11, gte_sf),
     {ir(1, 0x100), ir(2, 0x200), ir(3, 0x7000), data_reg(6, 0x40000000)},
     macs_and_irs(0x100, 0x200, 0x7000) + regs{data_reg(22, 0x40ff2010)}, 0x80000, 0x80000},
    {"intpl_towards_far_colour", gte_word(4, 0x11, gte_sf),
     {ir(1, 0x100), ir(2, 0x200), ir(3, 0x300), data_reg(8, 0x1000), ctrl_reg(21, 0x1000),
      ctrl_reg(22, 0xffff0000)},
     macs_and_irs(0x1000, 0xffff8200, 0) + regs{data_reg(22, 0x000000ff)}, 0xb00000, 0x80b00000},

    // --- lighting ---------------------------------------------------------------
    {"ncs", gte_word(6, 0x1e, gte_sf | gte_lm), lighting,
     macs_and_irs(0x810, 0x820, 0x30) + regs{data_reg(22, 0x20038281)}, 0x400000, 0x400000},
    {"nct", gte_word(6, 0x20, gte_sf | gte_lm), lighting,
     macs_and_irs(0x2010, 0x20, 0x30) +
         regs{data_reg(20, 0x20038281), data_reg(21, 0x20331211), data_reg(22, 0x200302ff)},
     0x600000, 0x600000},
    {"ncds", gte_word(7, 0x13, gte_sf | gte_lm), lighting,
     macs_and_irs(0x408, 0x208, 0x2f) + regs{data_reg(22, 0x20022040)}, 0x400000, 0x400000},
    {"ncdt", gte_word(7, 0x16, gte_sf | gte_lm), lighting + regs{data_reg(8, 0x800)},
     macs_and_irs(0x804, 4, 0x17) +
         regs{data_reg(20, 0x20011020), data_reg(21, 0x20190204), data_reg(22, 0x20010080)},
     0x400000, 0x400000},
    {"nccs", gte_word(8, 0x1b, gte_sf | gte_lm), lighting,
     macs_and_irs(0x408, 0x208, 0x2f) + regs{data_reg(22, 0x20022040)}, 0x400000, 0x400000},
    {"ncct", gte_word(8, 0x3f, gte_sf | gte_lm), lighting,
     macs_and_irs(0x1008, 8, 0x2f) +
         regs{data_reg(20, 0x20022040), data_reg(21, 0x20320408), data_reg(22, 0x200200ff)},
     0x600000, 0x600000},
    // Colour stage from IR (lm clamps it at 0), then the depth stage's clamps.
    {"cdp_saturates_each_way", gte_word(9, 0x14, gte_sf | gte_lm),
     lighting + regs{data_reg(6, 0x20ff40ff), ir(1, 0x7fff), ir(2, 0x800), ir(3, 0x100),
                     ctrl_reg(15, 0xfffffe00), data_reg(8, 0xf000), ctrl_reg(22, 0x7fffffff)},
     macs(0xfeff, 0xffff8109, 0) + irs(0x7fff, 0, 0) + regs{data_reg(22, 0x200000ff)},
     0x1f00000, 0x81f00000},
    {"cc", gte_word(9, 0x1c, gte_sf | gte_lm),
     lighting + regs{ctrl_reg(13, 0), ctrl_reg(14, 0), ctrl_reg(15, 0), ir(1, 0x1000),
                     ir(2, 0xf800), ir(3, 0x100)},
     macs(0x800, 0, 0xff) + irs(0x800, 0, 0xff) + regs{data_reg(22, 0x200f0080)},
     0x800000, 0x80800000},
};

INSTANTIATE_TEST_SUITE_P(Table, GteCommand, testing::ValuesIn(command_cases),
                         [](const testing::TestParamInfo<command_case>& info) {
                             return std::string(info.param.name);
                         });

// With IR0 at 1.0 the depth stage lands on the far colour itself.
TEST(GteDepthCue, FullDepthGivesTheFarColour) {
    gte_file g;
    for (const gte_reg& r : lighting)
        r.control ? g.ctc2(r.n, r.value) : g.mtc2(r.n, r.value);
    g.load({data_reg(8, 0x1000), ctrl_reg(21, 0x808), ctrl_reg(22, 0x408), ctrl_reg(23, 0x208)});
    g.run(gte_word(7, 0x13) | gte_sf);  // ncds
    EXPECT_EQ(g.mfc2(22) & 0xffffff, 0x204080u);
}

TEST(GteRtpt, ShiftsBothScreenFifosByThreeEntries) {
    gte_file g;
    g.load({ctrl_reg(0, 0x1000), ctrl_reg(2, 0x1000), ctrl_reg(4, 0x1000), ctrl_reg(26, 0x1000),
            data_reg(16, 0x11), data_reg(17, 0x22), data_reg(18, 0x33), data_reg(19, 0x44),
            data_reg(12, 0x01), data_reg(13, 0x02), data_reg(14, 0x03),
            // z = 0x1000, 0x2000, 0x4000 give d = 0x10000, 0x8000, 0x4000.
            data_reg(0, 0x00200010), data_reg(1, 0x1000), data_reg(2, 0x00800040),
            data_reg(3, 0x2000), data_reg(4, 0x02000100), data_reg(5, 0x4000)});
    g.run(gte_word(1, 0x30, gte_sf));
    EXPECT_EQ(g.mfc2(16), 0x44u);
    EXPECT_EQ(g.mfc2(17), 0x1000u);
    EXPECT_EQ(g.mfc2(18), 0x2000u);
    EXPECT_EQ(g.mfc2(19), 0x4000u);
    EXPECT_EQ(g.mfc2(12), 0x00200010u);
    EXPECT_EQ(g.mfc2(13), 0x00400020u);
    EXPECT_EQ(g.mfc2(14), 0x00800040u);
    EXPECT_EQ(g.mfc2(15), 0x00800040u);
    // The last vertex's transform stays in MAC and IR.
    EXPECT_EQ(g.mfc2(27), 0x4000u);
    EXPECT_EQ(g.mfc2(11), 0x4000u);
    EXPECT_EQ(g.cfc2(31), 0u);
}

TEST(GteRtpt, AccumulatesFlagsOverTheThreeVertices) {
    gte_file g;
    // Only V1 has a negative Z: SZ and division flags must survive V2.
    g.load({ctrl_reg(4, 0x1000), ctrl_reg(26, 0x1000), data_reg(1, 0x1000), data_reg(3, 0xffff),
            data_reg(5, 0x1000)});
    g.run(gte_word(1, 0x30, gte_sf));
    EXPECT_EQ(g.cfc2(31), 0x80060000u);
}

// The CPU library's log output, collected.
std::string cpu_log;
void record_log(const char* format, va_list args) {
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
    cpu_log += line;
}

TEST(GteDispatch, UnknownCommandIsLoggedAndChangesNothing) {
    gte_file g;
    for (int i = 0; i < 32; ++i) {
        g.ctrl[i] = 0x1000u + i;
        g.data[i] = 0x2000u + i;
    }
    gte_file before = g;
    set_log_callback(record_log);
    cpu_log.clear();
    g.run(gte_word(0, 0x00));
    g.run(gte_word(15, 0x3c));
    set_log_callback(nullptr);
    EXPECT_EQ(cpu_log,
              "gte: unknown command 4a000000 ignored\n"
              "gte: unknown command 4be0003c ignored\n");
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(g.ctrl[i], before.ctrl[i]) << "control " << i;
        EXPECT_EQ(g.data[i], before.data[i]) << "data " << i;
    }
}

TEST(GteDispatch, OddMvmvaFormsAreLogged) {
    gte_file g;
    set_log_callback(record_log);
    cpu_log.clear();
    g.run(gte_word(2, 0x12, gte_mx(3) | gte_cv(3)));
    g.run(gte_word(2, 0x12, gte_cv(2)));
    g.run(gte_word(2, 0x12, gte_mx(1) | gte_cv(1)));
    set_log_callback(nullptr);
    EXPECT_EQ(cpu_log,
              "gte: mvmva 4a466012 with the reserved matrix 3\n"
              "gte: mvmva 4a404012 with the far-colour translation\n");
}

TEST(GteDispatch, CommandIsChosenByTheLowSixBitsOnly) {
    // sqr's number under the row bits of another command and with bits 6-9
    // set still squares IR.
    for (u32 word : {gte_word(5, 0x28), gte_word(0, 0x28), gte_word(14, 0x28 | 0x3c0)}) {
        gte_file g;
        g.load({ir(1, 3), ir(2, 4), ir(3, 5)});
        g.run(word);
        EXPECT_EQ(g.mfc2(25), 9u) << std::hex << word;
        EXPECT_EQ(g.mfc2(27), 25u) << std::hex << word;
    }
    EXPECT_EQ(gte_find_command(gte_word(1, 0x30)), &gte_rtpt);
    EXPECT_EQ(gte_find_command(gte_word(1, 0x31)), nullptr);
}

TEST(GteDispatch, MovesLeaveFlagAlone) {
    gte_file g;
    g.ctc2(31, 0x00400000);
    g.mtc2(9, 0x12345);
    g.mtc2(15, 1);
    (void)g.mfc2(29);
    EXPECT_EQ(g.ctrl[31], 0x00400000u);
}

}  // namespace
