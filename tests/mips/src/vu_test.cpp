// The vector units: pairs and slices, delayed writes and flags, the upper
// and lower instruction classes, Q, P and the random register, status and
// breakpoints, and the saved block.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory_stream.h"
#include "support/vu_fixture.h"

namespace {

using qel_test::bits;
using qel_test::value;
using VuUnit = qel_test::vu_units;

// The bits of 1.0f and of the largest finite float. Overflow and division by zero are expected to
// give max_bits, or 0xff7fffff when negative, in place of an infinity.
constexpr u32 one = 0x3f800000, max_bits = 0x7f7fffff;

TEST_F(VuUnit, ResetLeavesOnlyVf0W) {
    vu0.vi[5] = 9;
    vu0.vf[3][1] = 7;
    vu0.reset();
    EXPECT_EQ(vu0.vf[0][0] | vu0.vf[0][1] | vu0.vf[0][2], 0u);
    EXPECT_EQ(vu0.vf[0][3], one);
    EXPECT_EQ(vu0.vi[5] | vu0.vf[3][1] | vu0.pc, 0u);
    EXPECT_STREQ(vu1.name(), "vu1");
    // In the debugger's numbering 32 is acc, 34 starts the vi registers with the control registers
    // among them, and 66, the last of the 67, is pc.
    EXPECT_EQ(vu0.register_count(), 67u);
    EXPECT_STREQ(vu0.register_name(32), "acc");
    EXPECT_STREQ(vu0.register_name(34 + vu_cmsar1), "cmsar1");
    EXPECT_EQ(vu0.register_info(34 + vu_q), 0x40000000u);
    EXPECT_EQ(vu0.register_address(66), &vu0.pc);
}

TEST_F(VuUnit, EndBitStopsAfterOneMorePair) {
    // Pairs 0 and 1 run and pair 2 doesn't, so pc stops at 2 * 8 = 16.
    run(vu0, {{"iaddiu vi1,vi0,0001", "E nop"},
              {"iaddiu vi2,vi0,0002", "nop"},
              {"iaddiu vi3,vi0,0003", "nop"}});
    EXPECT_EQ(vu0.vi[1], 1u);
    EXPECT_EQ(vu0.vi[2], 2u);
    EXPECT_EQ(vu0.vi[3], 0u);
    EXPECT_EQ(port0.ends, 1);
    EXPECT_FALSE(vu0.is_running());
    EXPECT_EQ(vu0.pc, 16u);
    // A stopped unit uses up its slice.
    EXPECT_EQ(vu0.cycles_done, 10000u * 16);
}

TEST_F(VuUnit, SliceBudgetCountsPairs) {
    std::vector<qel_test::vu_pair_text> loop(20, {"iaddiu vi1,vi1,0001", "nop"});
    load(vu0, loop);
    vu0.start_microprogram(0);
    // A pair costs 2 of the budget, so 10 buys 5 pairs. cycles_done goes up by 16 for a unit of
    // budget: 10 * 16 = 160.
    EXPECT_TRUE(vu0.execute(10));
    EXPECT_EQ(vu0.vi[1], 5u);
    EXPECT_EQ(vu0.budget, 0);
    EXPECT_EQ(vu0.cycles_done, 160u);
    // A slice of 1 can't pay for a pair, so vi1 doesn't move.
    EXPECT_TRUE(vu0.execute(1));
    EXPECT_EQ(vu0.vi[1], 5u);
}

TEST_F(VuUnit, BranchesRunTheirDelaySlot) {
    // 0: b 3 with a branch in its slot (to 5), whose own slot (2) runs too.
    run(vu0, {{"b 00000018", "nop"},
              {"b 00000028", "nop"},
              {"iaddiu vi1,vi0,0001", "nop"},
              {"iaddiu vi2,vi0,0002", "nop"},
              {"iaddiu vi3,vi0,0003", "nop"},
              {"iaddiu vi4,vi0,0004", "E nop"},
              {"nop", "nop"}});
    // The slot of the slot runs, then the inner target.
    EXPECT_EQ(vu0.vi[1], 1u);
    // The outer branch's target, pair 3, is dropped: the pairs run in the order 0, 1, 2, 5, 6.
    EXPECT_EQ(vu0.vi[2], 0u);
    EXPECT_EQ(vu0.vi[3], 0u);
    EXPECT_EQ(vu0.vi[4], 4u);
}

TEST_F(VuUnit, ConditionalBranchesAndLinks) {
    // Equal values keep ibne from branching, so the pairs run in the order 0, 1, 2, 3, 6, 7.
    vu0.vi[5] = 7;
    vu0.vi[6] = 7;
    run(vu0, {{"ibne vi5,vi6,00000030", "nop"},   // not taken: slot, then on
              {"iaddiu vi1,vi0,0001", "nop"},
              {"bal vi15,00000030", "nop"},
              {"iaddiu vi2,vi0,0002", "nop"},
              {"iaddiu vi3,vi0,0003", "E nop"},   // skipped by bal
              {"nop", "nop"},
              {"iaddiu vi4,vi0,0004", "E nop"},   // 0x30
              {"nop", "nop"}});
    EXPECT_EQ(vu0.vi[1], 1u);
    EXPECT_EQ(vu0.vi[2], 2u);
    EXPECT_EQ(vu0.vi[3], 0u);
    EXPECT_EQ(vu0.vi[4], 4u);
    EXPECT_EQ(vu0.vi[15], 4u);  // the pair after bal's slot: 0x20 / 8
    // jalr with it = is: the link is written first, so it returns.
    vu0.vi[7] = 20;
    // The link is (0 + 16) / 8 = 2, and jumping through it leads to pair 2 at 0x10. The old value
    // 20 would lead to 0xa0.
    run(vu0, {{"jalr vi7,vi7", "nop"}, {"nop", "nop"}, {"iaddiu vi8,vi0,0008", "E nop"}, {"nop", "nop"}});
    EXPECT_EQ(vu0.vi[8], 8u);
}

TEST_F(VuUnit, AProgramOfBranchesEndsItsSlice) {
    // Every pair branches to the next: each sits in the slot of the one
    // before. The slice still ends on its budget, with the branch pending.
    std::vector<u32> words;
    // Micro memory is 4096 bytes, or 512 pairs. The last branch, at 0xff8, names 0x1000, which has
    // to wrap to the start to close the chain.
    for (u32 pc = 0; pc < 4096; pc += 8) {
        char text[32];
        std::snprintf(text, sizeof text, "b %08x", pc + 8);
        words.push_back(qel_test::vu_assemble(text, false, pc));
        words.push_back(qel_test::vu_assemble("nop", true));
    }
    std::memcpy(memory0.data(), words.data(), 4096);
    vu0.start_microprogram(0);
    // 50000 pairs run, nearly 98 times round the memory. A unit that refused to end a slice
    // between a branch and its slot would hang here.
    EXPECT_TRUE(vu0.execute(100000));
    EXPECT_EQ(vu0.cycles_done, 100000u * 16);
    EXPECT_TRUE(vu0.branch_pending);
    EXPECT_TRUE(vu0.is_running());
}

TEST_F(VuUnit, ReadsInAPairSeeTheRegistersBeforeIt) {
    // The sum tells which vf5 the add read: the old one gives 1 + 2 = 3 in x, the loaded one would
    // give 10 + 2 = 12.
    set_vf(vu0, 5, 1, 1, 1, 1);
    set_vf(vu0, 1, 2, 2, 2, 2);
    u32 q[4] = {bits(10), bits(20), bits(30), bits(40)};
    // VU0's block holds 4 KB of micro memory and then 4 KB of data. Addresses count quadwords, so
    // 3(vi0) is byte 48 of the data.
    std::memcpy(memory0.data() + 4096 + 16 * 3, q, 16);
    run(vu0, {{"lq.xyzw vf5xyzw,3(vi0)", "add.xyzw vf6xyzw,vf5xyzw,vf1xyzw"}, {"nop", "E nop"}, {"nop", "nop"}});
    EXPECT_EQ(vu0.vf[5][3], bits(40));
    EXPECT_EQ(vu0.vf[6][0], bits(3));  // the old vf5
}

// ---- Upper instructions ---------------------------------------------------

struct upper_case {
    const char* what;
    const char* text;
    u32 expect[4];   // vf3 (or acc when the text writes acc)
    // Four groups of four bits, from the bottom zero, sign, underflow and overflow, with w lowest
    // and x highest in a group. A zero z is 0x0002 and a negative y 0x0040.
    u32 macf;
    // One bit for a macf group with a component set in it: 0x0042 has zero and sign, which makes
    // 3.
    u32 sf_low;      // sf bits 0-3
};

TEST_F(VuUnit, UpperArithmeticResultsAndFlags) {
    // Components outside the dest mask keep the 7, 8, 7, 9 of vf3 and add no flags. In the outer
    // product x is vf1 y * vf2 z = -2 * 0 = -0, which sets sign and zero together, and w keeps
    // acc's 100.
    const upper_case table[] = {
        {"add", "add.xyzw vf3xyzw,vf1xyzw,vf2xyzw", {bits(3), bits(-1), 0, bits(7)}, 0x0042, 3},
        {"sub broadcast y", "suby.xy vf3xy,vf1xy,vf2y", {0, bits(-3), bits(7), bits(9)}, 0x0048, 3},
        {"mul by i", "muli.xyzw vf3xyzw,vf1xyzw,i", {bits(0.5f), bits(-1), 0, bits(2)}, 0x0042, 3},
        {"madd by q", "maddq.x vf3x,vf1x,q", {bits(104), bits(8), bits(7), bits(9)}, 0, 0},
        {"msub", "msub.xw vf3xw,vf1xw,vf2xw", {bits(98), bits(8), bits(7), bits(88)}, 0, 0},
        {"max", "max.xyzw vf3xyzw,vf1xyzw,vf2xyzw", {bits(2), bits(1), 0, bits(4)}, 0x0002, 1},
        {"mini by i", "mini.xyzw vf3xyzw,vf1xyzw,i", {bits(0.5f), bits(-2), 0, bits(0.5f)}, 0x0042, 3},
        {"overflow clamps", "mul.y vf3y,vf4y,vf4y", {bits(7), max_bits, bits(7), bits(9)}, 0x4000, 8},
        {"underflow is zero", "mul.z vf3z,vf5z,vf5z", {bits(7), bits(8), 0, bits(9)}, 0x0202, 5},
        {"an all-ones exponent reads as the largest value", "addx.w vf3w,vf6w,vf0x",
         {bits(7), bits(8), bits(7), 0xff7fffff}, 0x0010, 2},
        {"to acc, broadcast", "maddax.xyzw accxyzw,vf1xyzw,vf2x", {bits(102), bits(96), bits(100), bits(108)}, 0, 0},
        {"outer product", "opmula.xyz accxyz,vf1xyz,vf2xyz", {0x80000000, 0, bits(1), bits(100)}, 0x008c, 3},
    };
    for (const upper_case& c : table) {
        SCOPED_TRACE(c.what);
        // The sticky flags in sf add up, so a case has to start from a cleared unit.
        vu0.reset();
        set_vf(vu0, 1, 1, -2, 0, 4);
        set_vf(vu0, 2, 2, 1, 0, 3);
        set_vf(vu0, 3, 7, 8, 7, 9);
        // Squared, 3e38 overflows a float, and the 1e-30 below falls under its smallest value.
        set_vf(vu0, 4, 0, 3e38f, 0, 0);
        set_vf(vu0, 5, 0, 0, 1e-30f, 0);
        vu0.vf[6][3] = 0xffc00000;  // a NaN pattern
        set_vf(vu0, 0, 0, 0, 0, 1);
        // A non-zero acc tells madd from mul: 100 + 1 * 4 = 104 for x times q.
        for (u32& a : vu0.acc)
            a = bits(100);
        vu0.vi[vu_i] = bits(0.5f);
        vu0.vi[vu_q] = bits(4);
        vu0.vi[vu_sf] = 0x30;  // I and D, which only the division unit sets
        // These instructions take effect at once in macro form, so results and flags can be read
        // without running further pairs.
        vu0.execute_macro(0x4a000000 | (qel_test::vu_assemble(c.text, true) & 0x01ffffff));
        // The blank ties the match to the first operand, where acc stands when it is the
        // destination.
        const u32* got = std::string(c.text).find(" acc") != std::string::npos ? vu0.acc : vu0.vf[3];
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(got[i], c.expect[i]) << "component " << i;
        EXPECT_EQ(vu0.vi[vu_macf], c.macf);
        // The sticky copies sit 6 bits up: sf_low 3 gives 3 | 0xc0, and with the untouched 0x30
        // that makes 0xf3.
        EXPECT_EQ(vu0.vi[vu_sf], 0x30u | c.sf_low | c.sf_low << 6);
    }
}

TEST_F(VuUnit, FlagsComeFromTheResultEvenIntoVf0) {
    set_vf(vu0, 1, 1, 2, 3, 4);
    set_vf(vu0, 2, 1, 3, 3, 1);
    // The differences are 0, -1, 0 and 3. The flags describe them although the write to vf0 is
    // thrown away.
    run(vu0, {{"nop", "sub.xyzw vf0xyzw,vf1xyzw,vf2xyzw"}, {"nop", "E nop"}, {"nop", "nop"}});
    EXPECT_EQ(vu0.vf[0][3], one);
    // x and z zero, y negative.
    EXPECT_EQ(vu0.vi[vu_macf], 0x8u | 0x2u | 0x40u);
}

TEST_F(VuUnit, ConversionsAbsAndClip) {
    // itof12 divides by 2^12, so 4096 becomes 1.0.
    vu0.vf[1][0] = 4096;
    vu0.vf[1][1] = static_cast<u32>(-16);
    // ftoi4 multiplies by 16: 1.5 gives 24, while 3.0e9 goes past 2^31 and saturates according to
    // its sign.
    set_vf(vu0, 2, 1.5f, -1.7f, 3.0e9f, -3.0e9f);
    // clipw compares x, y and z with the magnitude of w, here 1: x = 2 is above it (bit 0) and z =
    // -3 below its negative (bit 5), which makes 0x21.
    set_vf(vu0, 4, 2, 0, -3, -1);
    vu0.vi[vu_macf] = 0x1234;
    // Moved up by 6 and cut to 24 bits this leaves 0x03f000, so cf ends as 0x03f021.
    vu0.vi[vu_cf] = 0xfc0fc0;
    run(vu0, {{"nop", "itof12.xy vf3xy,vf1xy"},
              {"nop", "ftoi4.xyzw vf5xyzw,vf2xyzw"},
              {"nop", "ftoi0.y vf6y,vf2y"},
              {"nop", "abs.xyzw vf7xyzw,vf4xyzw"},
              {"nop", "clipw.xyz vf4xyz,vf4w"},
              {"nop", "E nop"},
              {"nop", "nop"}});
    EXPECT_EQ(vu0.vf[3][0], one);
    EXPECT_EQ(vu0.vf[3][1], bits(-16.0f / 4096));
    EXPECT_EQ(vu0.vf[5][0], 24u);
    EXPECT_EQ(vu0.vf[5][2], 0x7fffffffu);  // saturates on positive overflow
    EXPECT_EQ(vu0.vf[5][3], 0x80000000u);
    // Conversion cuts toward zero, so -1.7 gives -1 and not -2.
    EXPECT_EQ(vu0.vf[6][1], static_cast<u32>(-1));
    EXPECT_EQ(vu0.vf[7][2], bits(3));
    EXPECT_EQ(vu0.vi[vu_macf], 0x1234u);   // none of them touched the flags
    // Earlier judgements move up by 6 and the flags keep 24 bits.
    EXPECT_EQ(vu0.vi[vu_cf], ((0xfc0fc0u << 6) | 0x21) & 0xffffff);
}

// ---- Lower instructions ---------------------------------------------------

TEST_F(VuUnit, IntegerOperationsWrapAt16Bits) {
    // 0xfffe + 5 is 0x10003, which keeps 3, and 5 - 0xfffe comes round to 7 in the same way.
    vu0.vi[2] = 0xfffe;
    vu0.vi[3] = 5;
    run(vu0, {{"iadd vi1,vi2,vi3", "nop"},
              {"isub vi4,vi3,vi2", "nop"},
              {"iadd vi5,vi3,-3", "nop"},
              {"iand vi6,vi2,vi3", "nop"},
              {"ior vi7,vi2,vi3", "nop"},
              {"isubiu vi8,vi3,0006", "nop"},
              {"iaddiu vi0,vi3,0006", "nop"},
              {"nop", "E nop"},
              {"nop", "nop"}});
    EXPECT_EQ(vu0.vi[1], 3u);
    EXPECT_EQ(vu0.vi[4], 7u);
    EXPECT_EQ(vu0.vi[5], 2u);
    EXPECT_EQ(vu0.vi[6], 4u);
    EXPECT_EQ(vu0.vi[7], 0xffffu);
    // 5 - 6 leaves 0xffff, without a sign extension into the upper half of the register.
    EXPECT_EQ(vu0.vi[8], 0xffffu);
    EXPECT_EQ(vu0.vi[0], 0u);
}

TEST_F(VuUnit, LoadsAndStoresWrapInsideDataMemory) {
    set_vf(vu0, 1, 1, 2, 3, 4);
    // Integer registers address quadwords: 255 is byte 0xff0, and after sqi's increment 256 is
    // byte 0x1000, one past the end.
    vu0.vi[2] = 255;   // the last quadword of VU0's 4 KB
    vu0.vi[3] = 0xabcd;
    vu0.vi[4] = 10;
    u32* data = reinterpret_cast<u32*>(memory0.data() + 4096);
    // The high half is filled beforehand to show that isw writes all 32 bits. The x word gets a
    // different value, so ilw.xy shows which component it takes.
    data[4 * 1 + 1] = 0xffff0000;
    data[4] = 0x1111;
    run(vu0, {{"sqi.xyzw vf1xyzw,(vi2++)", "nop"},      // quadword 255
              {"sq.xyzw vf1xyzw,0(vi2)", "nop"},        // 256 wraps to 0
              {"lq.yw vf5yw,-1(vi0)", "nop"},           // -1 is 255
              {"isw.y vi3,1(vi0)y", "nop"},
              {"ilw.xy vi6,1(vi0)xy", "nop"},
              {"sqd.x vf1x,(--vi4)", "nop"},
              {"sqi.w vf1w,(vi0++)", "nop"},
              {"nop", "E nop"},
              {"nop", "nop"}});
    EXPECT_EQ(data[0], bits(1));
    EXPECT_EQ(data[3], bits(4));
    EXPECT_EQ(data[4 * 255 + 2], bits(3));
    EXPECT_EQ(vu0.vf[5][1], bits(2));
    EXPECT_EQ(vu0.vf[5][0], 0u);
    EXPECT_EQ(vu0.vi[2], 256u);
    EXPECT_EQ(data[4 * 1 + 1], 0xabcdu);   // the whole word, zero-extended
    EXPECT_EQ(vu0.vi[6], 0xabcdu);           // y wins over x
    // sqd counts down before it stores, so the quadword written is 9 and not 10.
    EXPECT_EQ(vu0.vi[4], 9u);
    EXPECT_EQ(data[4 * 9], bits(1));
    EXPECT_EQ(vu0.vi[0], 0u);                // sqi leaves vi0 alone
}

TEST_F(VuUnit, FlagInstructions) {
    // The fs immediates are decimal and the fc ones hex: 194 is 0xc2, 1024 is 0x400, 195 is 0xc3
    // and 2016 is 0x7e0.
    vu0.vi[vu_sf] = 0x0c3;
    vu0.vi[vu_macf] = 0x0011;
    vu0.vi[vu_cf] = 0xfff000;
    vu0.vi[2] = 0x0101;
    // fcor, fcand and fceq all put their result in vi1, so an iadd with vi0 copies it aside before
    // the next of them overwrites it.
    run(vu0, {{"fsand vi11,194", "nop"},      // 0xc2
              {"fsor vi3,1024", "nop"},
              {"fseq vi4,195", "nop"},
              {"fmand vi5,vi2", "nop"},
              {"fmor vi6,vi2", "nop"},
              {"fmeq vi7,vi2", "nop"},
              {"fcget vi8", "nop"},
              {"fcor vi01,00000fff", "nop"},
              {"iadd vi9,vi1,vi0", "nop"},
              {"fcand vi01,00000001", "nop"},
              {"iadd vi10,vi1,vi0", "nop"},
              {"fcset 00123456", "nop"},
              {"fsset 2016", "nop"},
              {"fceq vi01,00123456", "nop"},
              {"nop", "E nop"},
              {"nop", "nop"}});
    EXPECT_EQ(vu0.vi[1], 1u);
    EXPECT_EQ(vu0.vi[11], 0xc2u);
    EXPECT_EQ(vu0.vi[3], 0x4c3u);   // a bitwise OR
    EXPECT_EQ(vu0.vi[4], 1u);
    EXPECT_EQ(vu0.vi[5], 0x0001u);
    EXPECT_EQ(vu0.vi[6], 0x0111u);  // a bitwise OR
    EXPECT_EQ(vu0.vi[7], 0u);
    // fcget takes the low 12 bits, which are clear in 0xfff000.
    EXPECT_EQ(vu0.vi[8], 0u);
    EXPECT_EQ(vu0.vi[9], 1u);       // (cf | imm) covers all 24 bits
    EXPECT_EQ(vu0.vi[10], 0u);
    EXPECT_EQ(vu0.vi[vu_cf], 0x123456u);
    // fsset replaces the sticky bits 6-11 and keeps the low six: (0x7e0 & 0xfc0) | (0x0c3 & 0x3f)
    // = 0x7c0 | 3.
    EXPECT_EQ(vu0.vi[vu_sf], 0x7c3u);
}

TEST_F(VuUnit, MovesAndLinks) {
    set_vf(vu0, 1, 1, 2, 3, 4);
    vu0.vi[2] = 0xfff0;
    vu0.p = bits(9);
    vu0.vf[8][1] = 0x12345678;
    // xitop reads this into vi0, where it has to vanish.
    port0.itop_value = 0x77;
    run(vu0, {{"mr32.xyzw vf2xyzw,vf1xyzw", "nop"},
              {"mfir.xw vf3xw,vi2", "nop"},
              {"mtir vi4,vf8y", "nop"},
              {"mfp.z vf5z,p", "nop"},
              {"move.xyzw vf0xyzw,vf1xyzw", "nop"},
              {"xtop vi6", "nop"},
              {"xitop vi0", "nop"},
              {"xgkick vi2", "nop"},
              {"nop", "E nop"},
              {"nop", "nop"}});
    // mr32 rotates by one component: x takes the old y and w the old x.
    EXPECT_EQ(vu0.vf[2][0], bits(2));
    EXPECT_EQ(vu0.vf[2][3], bits(1));
    // mfir sign-extends the 16 bits; mtir goes the other way and keeps the low half.
    EXPECT_EQ(vu0.vf[3][0], 0xfffffff0u);
    EXPECT_EQ(vu0.vi[4], 0x5678u);
    EXPECT_EQ(vu0.vf[5][2], bits(9));
    EXPECT_EQ(vu0.vf[0][0], 0u);
    EXPECT_EQ(vu0.vi[6], 0x123u);
    EXPECT_EQ(vu0.vi[0], 0u);
    EXPECT_EQ(port0.kicks, 1);
    // The address counts quadwords and wraps in 4 KB: 0xfff0 * 16 = 0xfff00, which leaves 0xf00.
    EXPECT_EQ(port0.packet, memory0.data() + 4096 + ((0xfff0 * 16) & 0xfff));
}

// ---- Q, P and the random register ------------------------------------------

TEST_F(VuUnit, DivisionEdgeCases) {
    const struct {
        const char* what;
        const char* text;
        float s, t;
        // With a zero divisor Q is the largest value, negative when the operands' signs differ,
        // and the sign of a zero counts too.
        u32 q;
        // 0x10 marks an invalid operand and 0x20 a division by zero, with sticky copies at 0x400
        // and 0x800, so 1 / 0 gives 0x820. A negative number under a root counts as invalid, and
        // its absolute value is used.
        u32 sf;  // bits 4-5 and their sticky copies
    } table[] = {
        {"1 / 0", "div q,vf1x,vf2x", 1, 0, max_bits, 0x820},
        {"-1 / 0", "div q,vf1x,vf2x", -1, 0, 0xff7fffff, 0x820},
        {"1 / -0 takes the sign of the quotient", "div q,vf1x,vf2x", 1, -0.0f, 0xff7fffff, 0x820},
        {"0 / 0", "div q,vf1x,vf2x", 0, 0, max_bits, 0x410},
        {"-0 / 0", "div q,vf1x,vf2x", -0.0f, 0, 0xff7fffff, 0x410},
        {"6 / 4", "div q,vf1x,vf2x", 6, 4, bits(1.5f), 0},
        {"sqrt of -4", "sqrt q,vf2x", 0, -4, bits(2), 0x410},
        {"rsqrt 3 / sqrt(-4)", "rsqrt q,vf1x,vf2x", 3, -4, bits(1.5f), 0x410},
        {"rsqrt by zero", "rsqrt q,vf1x,vf2x", 3, 0, max_bits, 0x820},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.what);
        // Clears the sticky bits that the case before left behind.
        vu0.reset();
        set_vf(vu0, 1, c.s, 0, 0, 0);
        set_vf(vu0, 2, c.t, 0, 0, 0);
        vu0.execute_macro(0x4a000000 | (qel_test::vu_assemble(c.text, false) & 0x01ffffff));
        EXPECT_EQ(vu0.vi[vu_q], 0u);  // not landed yet in macro mode
        // Without this the result would still be under way and Q would read as the old value.
        vu0.execute_macro(0x4a0003bf);  // waitq
        EXPECT_EQ(vu0.vi[vu_q], c.q);
        EXPECT_EQ(vu0.vi[vu_sf], c.sf);
    }
}

TEST_F(VuUnit, QAndPLandAfterTheirLatency) {
    set_vf(vu0, 1, 1, 0, 0, 0);
    set_vf(vu0, 2, 4, 2, 3, 5);
    // esum starts one pair after div, so its 12 pairs end on the program's 13th: 6 + 1 + 6 in the
    // slices below.
    std::vector<qel_test::vu_pair_text> program = {{"div q,vf1x,vf2x", "nop"}, {"esum p,vf2", "nop"}};
    for (int i = 0; i < 20; ++i)
        program.push_back({"nop", "nop"});
    load(vu0, program);
    vu0.start_microprogram(0);
    // A pair costs 2 of the budget. The latency of 7 counts div's own pair, so Q is still the old
    // one after 6.
    vu0.execute(6 * 2);  // 6 pairs
    EXPECT_EQ(vu0.vi[vu_q], 0u);
    vu0.execute(2);      // the 7th
    EXPECT_EQ(vu0.vi[vu_q], bits(0.25f));
    EXPECT_EQ(vu0.p, 0u);
    vu0.execute(6 * 2);  // esum: 12 pairs from its own
    // esum adds all four components: 4 + 2 + 3 + 5.
    EXPECT_EQ(vu0.p, bits(14));
}

TEST_F(VuUnit, ElementaryFunctions) {
    // esadd and eleng leave w out: 9 + 16 + 0 = 25, and its root 5. esum takes it in: 3 + 4 + 0 +
    // 2 = 9.
    set_vf(vu0, 1, 3, 4, 0, 2);
    const struct {
        const char* text;
        float expect;
    } table[] = {
        {"esadd p,vf1", 25}, {"ersadd p,vf1", 0.04f}, {"eleng p,vf1", 5}, {"erleng p,vf1", 0.2f},
        {"esum p,vf1", 9},   {"esqrt p,vf1y", 2},     {"ersqrt p,vf1y", 0.5f}, {"ercpr p,vf1w", 0.5f},
        {"eexp p,vf1z", 1},  {"esin p,vf1z", 0},      {"eatan p,vf1z", 0},
        {"eatanxy p,vf1", std::atan(4.0f / 3.0f)},
    };
    for (const auto& c : table) {
        vu0.execute_macro(0x4a000000 | (qel_test::vu_assemble(c.text, false) & 0x01ffffff));
        // P is delayed as Q is, so a read before waitp could see the result of the case before.
        vu0.execute_macro(0x4a0007bf);  // waitp
        EXPECT_NEAR(value(vu0.p), c.expect, 1e-6) << c.text;
    }
    // The reciprocal of zero is the largest value, never an infinity.
    vu0.execute_macro(0x4a000000 | (qel_test::vu_assemble("ercpr p,vf1z", false) & 0x01ffffff));
    vu0.execute_macro(0x4a0007bf);
    EXPECT_EQ(vu0.p, max_bits);
}

TEST_F(VuUnit, RandomSequenceStaysInOneToTwo) {
    run(vu0, {{"rnext.xw vf1xw,r", "nop"}, {"nop", "E nop"}, {"nop", "nop"}});
    // From r = 0 the step r * 1103515245 + 12345 gives 12345, or 0x3039, which goes under the
    // exponent of 1.0.
    EXPECT_EQ(vu0.vi[vu_r], 12345u);
    EXPECT_EQ(vu0.vf[1][0], 0x3f803039u);
    EXPECT_EQ(vu0.vf[1][1], 0u);
    // From a seed with high bits: the register keeps 23 bits, and each
    // value is 1 + r / 2^23.
    vu0.vf[2][1] = 0xffffffff;
    run(vu0, {{"rinit r,vf2y", "nop"}, {"nop", "E nop"}, {"nop", "nop"}});
    EXPECT_EQ(vu0.vi[vu_r], 0x7fffffu);
    u32 r = 0x7fffff;
    for (int i = 0; i < 8; ++i) {
        run(vu0, {{"rnext.x vf3x,r", "nop"}, {"nop", "E nop"}, {"nop", "nop"}});
        // The product wraps at 32 bits, which doesn't reach the 23 bits that are kept.
        r = (r * 1103515245u + 12345u) & 0x7fffff;
        EXPECT_EQ(vu0.vi[vu_r], r);
        EXPECT_EQ(vu0.vf[3][0], 0x3f800000u | r);
        // With the exponent of 1.0, a 23-bit mantissa can't reach 2: the highest pattern is
        // 0x3fffffff.
        EXPECT_GE(value(vu0.vf[3][0]), 1.0f);
        EXPECT_LT(value(vu0.vf[3][0]), 2.0f);
    }
    // vf2 y is all ones, so rxor flips the 23 bits; rget then reads the register without stepping
    // it.
    run(vu0, {{"rxor r,vf2y", "nop"}, {"rget.y vf4y,r", "nop"}, {"nop", "E nop"}, {"nop", "nop"}});
    EXPECT_EQ(vu0.vi[vu_r], (r ^ 0xffffffu) & 0x7fffff);
    EXPECT_EQ(vu0.vf[4][1], 0x3f800000u | vu0.vi[vu_r]);
}

TEST_F(VuUnit, HostModeIsRestoredAroundUnitCode) {
    // MXCSR holds the rounding mode and the exception flags, so comparing the whole register can
    // also show an inexact flag left by the addition.
    u32 before = _mm_getcsr();
    set_vf(vu0, 1, 1, 0, 0, 0);
    vu0.vi[vu_i] = 0x33c00000;  // 1.5 * 2^-24: rounds away under toward-zero
    run(vu0, {{"nop", "addi.x vf2x,vf1x,i"}, {"nop", "E nop"}, {"nop", "nop"}});
    // The addend is three quarters of the last place of 1.0, so rounding to nearest would give
    // 0x3f800001.
    EXPECT_EQ(vu0.vf[2][0], one);
    EXPECT_EQ(_mm_getcsr(), before);
}

// ---- Status, breakpoints, memory and state -------------------------------

TEST_F(VuUnit, Vu1StatusLivesInVu0) {
    // One register serves both units: bit 0 is VU0 running, bit 8 VU1 running, and bits 9 and 10
    // are VU1 stopped by D and by T.
    vu0.vi[vu_vpustat] = 0x01;
    vu0.vi[vu_fbrst] = 0x0c00;  // VU1: D and T enabled
    load(vu1, {{"nop", "D nop"}, {"nop", "T nop"}, {"nop", "E nop"}, {"nop", "nop"}});
    vu1.start_microprogram(0);
    EXPECT_EQ(vu0.vi[vu_vpustat], 0x101u);
    vu1.execute(100);
    EXPECT_EQ(vu0.vi[vu_vpustat], 0x601u);  // stopped by D and T, no longer running
    // With this port the D and T stops are reported and the program still reaches its E bit in the
    // same slice.
    EXPECT_EQ(port1.debug_stops, 2);
    EXPECT_EQ(port1.ends, 1);
    EXPECT_EQ(vu1.vi[vu_vpustat], 0u);
    // VU0's own D bit does nothing while its DE is clear.
    run(vu0, {{"nop", "D nop"}, {"nop", "E nop"}, {"nop", "nop"}});
    EXPECT_EQ(port0.debug_stops, 0);
    // The end of VU0's program clears bit 0 and keeps VU1's stop bits: 0x601 becomes 0x600.
    EXPECT_EQ(vu0.vi[vu_vpustat], 0x600u);
}

TEST_F(VuUnit, BreakpointStopsAtTheTrappedPair) {
    load(vu0, {{"iaddiu vi1,vi0,0001", "nop"}, {"nop", "nop"}, {"iaddiu vi2,vi0,0002", "E nop"}, {"nop", "nop"}});
    // Pair 1 starts at byte 8 with its lower word, so the trap replaces the lower nop.
    std::memcpy(memory0.data() + 8, &vu_break_word, 4);
    vu0.start_microprogram(0);
    // The trapped pair isn't run and pc stays on it, so once the nop is back execute goes on from
    // there without a new start.
    EXPECT_FALSE(vu0.execute(1000));
    EXPECT_EQ(vu0.pc, 8u);
    EXPECT_EQ(vu0.break_hit, 0);
    EXPECT_EQ(vu0.vi[1], 1u);
    u32 nop = qel_test::vu_lower_nop;
    std::memcpy(memory0.data() + 8, &nop, 4);
    EXPECT_TRUE(vu0.execute(1000));
    EXPECT_EQ(vu0.vi[2], 2u);
    // An immediate with the trap's bits is loaded, unless a trap was placed
    // on its pair.
    load(vu0, {{"i=0", "nop"}, {"nop", "E nop"}, {"nop", "nop"}});
    std::memcpy(memory0.data(), &vu_break_word, 4);
    vu0.start_microprogram(0);
    EXPECT_TRUE(vu0.execute(1000));
    EXPECT_EQ(vu0.vi[vu_i], vu_break_word);
    EXPECT_FALSE(vu0.is_running());
    // Marks the pair at 0 as holding a placed trap; the same bits in memory now stop the unit.
    vu0.watch_trap(0, true, nullptr);
    vu0.start_microprogram(0);
    EXPECT_FALSE(vu0.execute(1000));
    EXPECT_EQ(vu0.pc, 0u);
    vu0.watch_trap(0, false, nullptr);
    u32 target = 0;
    const u32 bal = qel_test::vu_assemble("bal vi1,00000040", false, 0x10);
    // bal gives 1 with the target from its word, jr gives 2 with the target from the live
    // register, 5 * 8 = 40, and waitq, no branch, gives 0.
    EXPECT_EQ(vu0.analyze_branch(bal, 0, 0x10, &target), 1);
    EXPECT_EQ(target, 0x40u);
    // Beside an I bit the word is an immediate; beside an E bit the branch
    // never leads on.
    EXPECT_EQ(vu0.analyze_branch(bal, vu_bit_i, 0x10, &target), 0);
    EXPECT_EQ(vu0.analyze_branch(bal, vu_bit_e, 0x10, &target), 0);
    vu0.vi[3] = 5;
    EXPECT_EQ(vu0.analyze_branch(qel_test::vu_assemble("jr vi3", false), 0, 0, &target), 2);
    EXPECT_EQ(target, 40u);
    // Address 4 falls inside a pair, so the same word isn't taken as a branch there.
    EXPECT_EQ(vu0.analyze_branch(qel_test::vu_assemble("jr vi3", false), 0, 4, &target), 0);
    EXPECT_EQ(vu0.analyze_branch(qel_test::vu_assemble("waitq", false), 0, 0, &target), 0);
}

TEST_F(VuUnit, MemoryPointerAndDebugPortsStayInside) {
    // memory_pointer refuses addresses past the 8 KB, while read32 and write32 wrap.
    EXPECT_EQ(vu0.memory_pointer(0x1fff), memory0.data() + 0x1fff);
    EXPECT_EQ(vu0.memory_pointer(0x2000), nullptr);
    EXPECT_EQ(vu0.memory_pointer(0xffffffff), nullptr);
    // The bytes 44 33 22 11 go to 0x1ffe, 0x1fff, 0 and 1 in that order.
    vu0.write32(0x1ffe, 0x11223344);  // wraps to the start
    EXPECT_EQ(memory0[0x1fff], 0x33);
    EXPECT_EQ(memory0[0], 0x22);
    EXPECT_EQ(vu0.read32(0x3ffe), 0x11223344u);
}

TEST_F(VuUnit, StateRoundTripAndTruncatedBlock) {
    set_vf(vu0, 1, 1, 0, 0, 0);
    set_vf(vu0, 2, 4, 0, 0, 0);
    load(vu0, {{"div q,vf1x,vf2x", "nop"}, {"b 00000000", "nop"}, {"iaddiu vi1,vi1,0001", "nop"}});
    vu0.start_microprogram(0);
    vu0.execute(4);  // two pairs: the branch is pending, Q in flight
    ASSERT_TRUE(vu0.branch_pending);
    memory_output_stream out;
    ASSERT_TRUE(vu0.save_state(out));
    // The 8 KB of memory isn't in the block, so the second unit gets its own copy below.
    ASSERT_EQ(out.length(), 704u);

    std::vector<u8> other_memory(memory0);
    qel_test::recording_vu_port other_port;
    vu_cpu other(qel_test::vu_memory(other_memory), "vu0", &other_port);
    memory_input_stream in(out.data(), out.length());
    ASSERT_TRUE(other.load_state(in));
    // The vu_state base alone is compared, since memory and port differ between the two units.
    EXPECT_EQ(std::memcmp(static_cast<vu_state*>(&other), static_cast<vu_state*>(&vu0), 704), 0);
    // The same slice on both: the pending branch and the division under way have to carry on as if
    // nothing had been saved.
    vu0.execute(20);
    other.execute(20);
    EXPECT_EQ(other.vi[1], vu0.vi[1]);
    EXPECT_EQ(other.vi[vu_q], bits(0.25f));
    EXPECT_EQ(other.pc, vu0.pc);

    // A cut block is refused and the unit keeps every register.
    vu_state before = other;
    // One byte short, so a load that filled registers before it had the whole block would show in
    // the comparison.
    memory_input_stream cut(out.data(), 703);
    EXPECT_FALSE(other.load_state(cut));
    EXPECT_EQ(std::memcmp(static_cast<vu_state*>(&other), &before, 704), 0);
    // A block cannot unwire vf0 or vi0.
    std::vector<u8> block(out.data(), out.data() + 704);
    // Byte 15 is the top of vf0 w. Byte 532 is the low byte of vi0, behind the vf registers, acc
    // and one more word: 512 + 16 + 4. The load still succeeds and puts both back.
    block[15] = 0;
    block[532] = 5;
    memory_input_stream odd(block.data(), block.size());
    ASSERT_TRUE(other.load_state(odd));
    EXPECT_EQ(other.vf[0][3], one);
    EXPECT_EQ(other.vi[0], 0u);
}

TEST_F(VuUnit, IllegalWordsAreReportedAndSkipped) {
    // Static, because a lambda without captures can't reach an automatic variable. It is cleared
    // next in case the test runs again in the same process.
    static std::string text;
    text.clear();
    set_log_callback([](const char* f, va_list a) {
        char line[256];
        std::vsnprintf(line, sizeof line, f, a);
        text += line;
    });
    vu0.execute_macro(0x4a00003b);  // upper row 14, bits 0-1 = 3: no instruction
    std::vector<u32> words = {0x4e000000, 0x0000003b};  // lower row 39, upper illegal
    std::memcpy(memory0.data(), words.data(), 8);
    // This pair carries E, so the unit has to get past the illegal words to end here.
    u32 end[2] = {0, qel_test::vu_assemble("nop", true) | vu_bit_e};
    std::memcpy(memory0.data() + 8, end, 8);
    vu0.start_microprogram(0);
    vu0.execute(100);
    // Taken off before the checks, so that later tests don't log into this string.
    set_log_callback(nullptr);
    EXPECT_NE(text.find("vu macro illegal [4a00003b]"), std::string::npos) << text;
    // The illegal pair sits at 0; the log shows 8 because pc has already moved on to the next
    // pair.
    EXPECT_NE(text.find("vu lower illegal @ 00000008 [4e000000]"), std::string::npos) << text;
    EXPECT_NE(text.find("vu upper illegal @ 00000008 [0000003b]"), std::string::npos) << text;
}

}  // namespace
