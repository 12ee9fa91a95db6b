// GTE register moves: extension rules, the screen FIFO write port, the
// colour conversion registers, the leading-bit counter and FLAG's summary.
#include <gtest/gtest.h>

#include "support/gte_file.h"

namespace {

struct move_case {
    int reg;
    u32 written;
    u32 read;
};

class GteDataMove : public testing::TestWithParam<move_case> {};

TEST_P(GteDataMove, ReadsBackWithItsExtension) {
    gte_file g;
    const move_case& c = GetParam();
    g.mtc2(c.reg, c.written);
    EXPECT_EQ(g.mfc2(c.reg), c.read);
    EXPECT_EQ(g.data[c.reg], c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, GteDataMove,
    testing::Values(
        // Signed 16-bit registers.
        move_case{1, 0x0001ffff, 0xffffffff}, move_case{3, 0x12347fff, 0x00007fff},
        move_case{5, 0xabcd8000, 0xffff8000}, move_case{8, 0x00018000, 0xffff8000},
        move_case{9, 0x12348000, 0xffff8000}, move_case{10, 0xffff1234, 0x00001234},
        move_case{11, 0x0000ffff, 0xffffffff},
        // Unsigned 16-bit registers.
        move_case{7, 0xffffffff, 0x0000ffff}, move_case{16, 0x12348000, 0x00008000},
        move_case{17, 0xffff0001, 0x00000001}, move_case{18, 0x8000ffff, 0x0000ffff},
        move_case{19, 0x00010000, 0x00000000},
        // Whole words.
        move_case{0, 0x80017fff, 0x80017fff}, move_case{6, 0x12345678, 0x12345678},
        move_case{12, 0xfc0003ff, 0xfc0003ff}, move_case{20, 0xdeadbeef, 0xdeadbeef},
        move_case{23, 0x87654321, 0x87654321}, move_case{24, 0x80000000, 0x80000000},
        move_case{27, 0xffff0000, 0xffff0000}, move_case{28, 0x00007fff, 0x00007fff},
        move_case{30, 0x00ff00ff, 0x00ff00ff}));

TEST(GteDataMove, VzReadRewritesTheRegisterSignExtended) {
    gte_file g;
    g.data[3] = 0x0001fffe;  // as if set behind the moves' back
    EXPECT_EQ(g.mfc2(3), 0xfffffffeu);
    EXPECT_EQ(g.data[3], 0xfffffffeu);
}

TEST(GteDataMove, ReadOnlyRegistersIgnoreWrites) {
    gte_file g;
    g.mtc2(29, 0x1234);
    g.mtc2(31, 0x1234);
    EXPECT_EQ(g.data[29], 0u);
    EXPECT_EQ(g.data[31], 0u);
}

TEST(GteScreenFifo, SxypWritesPushAndReadsGiveSxy2) {
    gte_file g;
    g.mtc2(15, 0x00010001);
    g.mtc2(15, 0x00020002);
    g.mtc2(15, 0x00030003);
    EXPECT_EQ(g.mfc2(12), 0x00010001u);
    EXPECT_EQ(g.mfc2(13), 0x00020002u);
    EXPECT_EQ(g.mfc2(14), 0x00030003u);
    EXPECT_EQ(g.mfc2(15), 0x00030003u);
    g.mtc2(15, 0xffff0004);
    EXPECT_EQ(g.mfc2(12), 0x00020002u);
    EXPECT_EQ(g.mfc2(15), 0xffff0004u);
    // Reading SXYP follows SXY2 even when SXY2 changes directly.
    g.mtc2(14, 0x55);
    EXPECT_EQ(g.mfc2(15), 0x55u);
}

TEST(GteColourConversion, IrgbSetsIrAndOrgbCollapsesItBack) {
    gte_file g;
    g.mtc2(28, 0x7fff);
    EXPECT_EQ(g.mfc2(9), 0xf80u);
    EXPECT_EQ(g.mfc2(10), 0xf80u);
    EXPECT_EQ(g.mfc2(11), 0xf80u);
    EXPECT_EQ(g.mfc2(29), 0x7fffu);

    // Each 5-bit colour becomes colour x 0x80, so ORGB gives it back.
    g.mtc2(28, 0x0c41);  // red 1, green 2, blue 3
    EXPECT_EQ(g.mfc2(9), 0x080u);
    EXPECT_EQ(g.mfc2(10), 0x100u);
    EXPECT_EQ(g.mfc2(11), 0x180u);
    EXPECT_EQ(g.mfc2(29), 0x0c41u);
}

struct orgb_case {
    u32 ir1, ir2, ir3;
    u32 orgb;
};

class GteOrgb : public testing::TestWithParam<orgb_case> {};

TEST_P(GteOrgb, CollapsesEachComponentToFiveBits) {
    gte_file g;
    const orgb_case& c = GetParam();
    g.load({data_reg(9, c.ir1), data_reg(10, c.ir2), data_reg(11, c.ir3)});
    EXPECT_EQ(g.mfc2(29), c.orgb);
    EXPECT_EQ(g.data[29], c.orgb);
}

INSTANTIATE_TEST_SUITE_P(
    Components, GteOrgb,
    testing::Values(orgb_case{0x0000, 0x0000, 0x0000, 0x0000},
                    orgb_case{0x0080, 0x0100, 0x0180, 0x0c41},
                    // IR / 0x80 saturates at 0x1f from 0xf80 up.
                    orgb_case{0x0f7f, 0x0f80, 0x7fff, 0x1e | (0x1f << 5) | (0x1f << 10)},
                    // Negative components give 0, not their low bits.
                    orgb_case{0xffff, 0x8000, 0xff80, 0x0000},
                    orgb_case{0xffff, 0x0f80, 0x0000, 0x1f << 5}));

struct lzc_case {
    u32 lzcs;
    u32 lzcr;
};

class GteLzcr : public testing::TestWithParam<lzc_case> {};

TEST_P(GteLzcr, CountsLeadingBitsEqualToTheSign) {
    gte_file g;
    g.mtc2(30, GetParam().lzcs);
    EXPECT_EQ(g.mfc2(31), GetParam().lzcr);
    EXPECT_EQ(g.mfc2(30), GetParam().lzcs);
}

INSTANTIATE_TEST_SUITE_P(Values, GteLzcr,
                         testing::Values(lzc_case{0x00000000, 32}, lzc_case{0xffffffff, 32},
                                         lzc_case{0x00010000, 15}, lzc_case{0xffff0000, 16},
                                         lzc_case{0x00000001, 31}, lzc_case{0xfffffffe, 31},
                                         lzc_case{0x7fffffff, 1}, lzc_case{0x80000000, 1},
                                         lzc_case{0x40000000, 1}, lzc_case{0xbfffffff, 1}, lzc_case{0xdfffffff, 2}));

class GteControlMove : public testing::TestWithParam<move_case> {};

TEST_P(GteControlMove, ReadsBackWithItsExtension) {
    gte_file g;
    const move_case& c = GetParam();
    g.ctc2(c.reg, c.written);
    EXPECT_EQ(g.cfc2(c.reg), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, GteControlMove,
    testing::Values(
        // R33, L33, LB3, H, DQA, ZSF3, ZSF4 are sign-extended from 16 bits.
        move_case{4, 0x0000ffff, 0xffffffff}, move_case{12, 0x12348000, 0xffff8000},
        move_case{20, 0xffff7fff, 0x00007fff}, move_case{26, 0x0000ffff, 0xffffffff},
        move_case{27, 0x00018000, 0xffff8000}, move_case{29, 0x00000555, 0x00000555},
        move_case{30, 0xabcdfffe, 0xfffffffe},
        // The rest keep the whole word.
        move_case{0, 0x80001000, 0x80001000}, move_case{5, 0x80000000, 0x80000000},
        move_case{13, 0x12345678, 0x12345678}, move_case{14, 0xfffff000, 0xfffff000},
        move_case{15, 0x00000ff0, 0x00000ff0}, move_case{24, 0xff800000, 0xff800000},
        move_case{28, 0x01400000, 0x01400000}));

TEST(GteControlMove, HReadsSignExtendedButDividesAsUnsigned) {
    gte_file g;
    g.ctc2(26, 0xffff);
    EXPECT_EQ(g.cfc2(26), 0xffffffffu);
    // SZ3 = 0xffff: the divider gives d just below 0x10000, so SX2 and SY2
    // are IR1 and IR2 less one. A signed H would overflow the division.
    g.load({ctrl_reg(0, 0x1000), ctrl_reg(2, 0x1000), ctrl_reg(4, 0x1000), ctrl_reg(7, 0x8000),
            data_reg(0, 0x00200010), data_reg(1, 0x7fff)});
    g.run(gte_word(0, 0x01, gte_sf));
    EXPECT_EQ(g.mfc2(19), 0xffffu);
    EXPECT_EQ(g.mfc2(14), 0x001f000fu);
    EXPECT_EQ(g.cfc2(31), 0x00400000u);  // only IR3 saturated
}

struct flag_case {
    u32 written;
    u32 read;
};

class GteFlagMove : public testing::TestWithParam<flag_case> {};

TEST_P(GteFlagMove, KeepsBits12UpAndRecomputesTheSummary) {
    gte_file g;
    g.ctc2(31, GetParam().written);
    EXPECT_EQ(g.cfc2(31), GetParam().read);
    // The recomputed summary is stored back.
    EXPECT_EQ(g.ctrl[31], GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, GteFlagMove,
    testing::Values(flag_case{0x00002000, 0x80002000},  // SY2: in the summary
                    flag_case{0x00001000, 0x00001000},  // IR0: not in it
                    flag_case{0x00000800, 0x00000000},  // below bit 12: dropped
                    flag_case{0x80000000, 0x00000000},  // summary alone: recomputed
                    flag_case{0x00380000, 0x00380000},  // colour bits: not in it
                    flag_case{0x00400000, 0x00400000},  // IR3: not in it
                    flag_case{0x00800000, 0x80800000},  // IR2: in it
                    flag_case{0x40000000, 0xc0000000},  // MAC1 positive: in it
                    flag_case{0x00020000, 0x80020000},  // division: in it
                    flag_case{0x7ffff000, 0xfffff000}));

}  // namespace
