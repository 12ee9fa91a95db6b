// The R5900's multimedia instructions, class by class, on hand-computed
// lanes: each case runs one instruction word with rs = r1, rt = r2, rd = r3.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mips/src/r5900.h"
#include "support/r5900_fixture.h"

namespace {

// Runs R5900 multimedia instructions one word at a time and compares the 128-bit results with
// values worked out by hand. The encoders fix the register fields, put() loads the operands, run()
// executes the word and checks the pc, and hex() turns a register into text for the comparison.
// Plain lane operations share one table. The funnel shift and the LO/HI tests are sequences in
// which an instruction reads the SA, LO or HI that an earlier one left, so their steps cannot be
// reordered.
struct q {
    u32 w[4];  // w0 first
};

// MMI word: major 0x1c, rs r1, rt r2, rd r3, sa field, function.
constexpr u32 mmi(u32 sub, u32 function, u32 sa_field = 0) {
    // The sub-opcode and the shift amount share bits 6-10, so a nonzero sa_field replaces sub, and
    // the immediate shifts pass 0 as sub. For example, mmi2(12) is 0x70221b09: 12 << 6 is 0x300,
    // rd adds 0x1800 and the function is 0x09.
    return 0x70000000u | 1u << 21 | 2u << 16 | 3u << 11 | (sa_field ? sa_field : sub) << 6 | function;
}
constexpr u32 mmi0(u32 i) { return mmi(i, 0x08); }
constexpr u32 mmi1(u32 i) { return mmi(i, 0x28); }
constexpr u32 mmi2(u32 i) { return mmi(i, 0x09); }
constexpr u32 mmi3(u32 i) { return mmi(i, 0x29); }

class R5900Mmi : public qel_test::r5900_machine {
protected:
    static void put(r5900_reg& r, const q& v) { std::memcpy(r.w, v.w, 16); }
    // A failed ASSERT returns from this helper alone, so the calling test goes on after a wrong pc
    // and its later checks may fail too.
    void run(u32 word) {
        run_word(word);
        ASSERT_EQ(cpu.pc, word_address + 4);
    }
    static std::string hex(const r5900_reg& r) {
        char t[64];
        std::snprintf(t, sizeof t, "%08x %08x %08x %08x", r.w[3], r.w[2], r.w[1], r.w[0]);
        return t;
    }
};

struct lane_case {
    const char* what;
    u32 word;
    q rs, rt, rd;
};

TEST_F(R5900Mmi, LaneArithmeticLogicAndPermutations) {
    // The lanes are the lowest signed word, the highest, 1 and -1. With b, lane 1 separates the
    // additions: 0x7fffffff + 1 wraps to 0x80000000 in paddw, stays 0x7fffffff in paddsw, and
    // simply fits in padduw, which saturates in lane 3 instead.
    const q a = {{0x80000000, 0x7fffffff, 0x00000001, 0xffffffff}};
    const q b = {{0x00000001, 0x00000001, 0x00000002, 0x00000001}};
    const q h = {{0x00027fff, 0x80000001, 0xffff0010, 0x12348000}};
    const q k = {{0x00010001, 0x00010002, 0x00010002, 0x5678ffff}};
    // The value of a byte is its own index, and seq2 carries on from 0x10, so a permutation's
    // result names its sources: pextlw gives 0x03020100 then 0x13121110, word 0 of rt followed by
    // word 0 of rs.
    const q seq = {{0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c}};
    const q seq2 = {{0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c}};
    // The variable shifts take their count from the low five bits of words 0 and 2 of rs: 33 acts
    // as 1, so 0x40000001 becomes 0x80000002 and its sign fills word 1, while the 99s and 5s in
    // the odd words have no effect.
    const lane_case cases[] = {
        {"paddw wraps", mmi0(0), a, b, {{0x80000001, 0x80000000, 3, 0}}},
        {"psubw", mmi0(1), a, b, {{0x7fffffff, 0x7ffffffe, 0xffffffff, 0xfffffffe}}},
        {"pcgtw signed", mmi0(2), a, b, {{0, 0xffffffff, 0, 0}}},
        {"pmaxw signed", mmi0(3), a, b, {{1, 0x7fffffff, 2, 1}}},
        {"pminw signed", mmi1(3), a, b, {{0x80000000, 1, 1, 0xffffffff}}},
        {"paddsw saturates", mmi0(16), a, b, {{0x80000001, 0x7fffffff, 3, 0}}},
        {"psubsw saturates", mmi0(17), b, a, {{0x7fffffff, 0x80000002, 1, 2}}},
        {"padduw saturates", mmi1(16), a, b, {{0x80000001, 0x80000000, 3, 0xffffffff}}},
        {"psubuw floors at 0", mmi1(17), b, a, {{0, 0, 1, 0}}},
        {"pceqw", mmi1(2), a, b, {{0, 0, 0, 0}}},
        {"pabsw saturates the most negative", mmi1(1), {}, a, {{0x7fffffff, 0x7fffffff, 1, 1}}},
        {"paddsh saturates", mmi0(20), h, k, {{0x00037fff, 0x80010003, 0x00000012, 0x68ac8000}}},
        {"padduh saturates", mmi1(20), h, k, {{0x00038000, 0x80010003, 0xffff0012, 0x68acffff}}},
        {"psubsh", mmi0(21), h, k, {{0x00017ffe, 0x8000ffff, 0xfffe000e, 0xbbbc8001}}},
        {"psubuh", mmi1(21), h, k, {{0x00017ffe, 0x7fff0000, 0xfffe000e, 0x00000000}}},
        {"pcgth", mmi0(6), h, k, {{0xffffffff, 0x00000000, 0x0000ffff, 0x00000000}}},
        {"pceqh", mmi1(6), h, {{0x00017fff, 0x80000002, 0x00010010, 0x56788000}}, {{0x0000ffff, 0xffff0000, 0x0000ffff, 0x0000ffff}}},
        {"pmaxh", mmi0(7), h, k, {{0x00027fff, 0x00010002, 0x00010010, 0x5678ffff}}},
        {"pminh", mmi1(7), h, k, {{0x00010001, 0x80000001, 0xffff0002, 0x12348000}}},
        {"pabsh saturates", mmi1(5), {}, h, {{0x00027fff, 0x7fff0001, 0x00010010, 0x12347fff}}},
        {"padsbh", mmi1(4), h, k, {{0x00017ffe, 0x7fffffff, 0x00000012, 0x68ac7fff}}},
        {"paddb wraps", mmi0(8), seq, seq2, {{0x16141210, 0x1e1c1a18, 0x26242220, 0x2e2c2a28}}},
        {"psubb", mmi0(9), seq, seq2, {{0xf0f0f0f0, 0xf0f0f0f0, 0xf0f0f0f0, 0xf0f0f0f0}}},
        {"pcgtb signed", mmi0(10), {{0x80ff7f01, 0, 0, 0}}, {{0x0100ff00, 0, 0, 0}}, {{0x0000ffff, 0, 0, 0}}},
        {"paddsb", mmi0(24), {{0x80ff7f01, 0, 0, 0}}, {{0xff01017f, 0, 0, 0}}, {{0x80007f7f, 0, 0, 0}}},
        {"paddub", mmi1(24), {{0x80ff7f01, 0, 0, 0}}, {{0xff01017f, 0, 0, 0}}, {{0xffff8080, 0, 0, 0}}},
        {"psubub", mmi1(25), {{0x80ff7f01, 0, 0, 0}}, {{0xff01017f, 0, 0, 0}}, {{0x00fe7e00, 0, 0, 0}}},
        {"psubsb", mmi0(25), {{0x80ff7f01, 0, 0, 0}}, {{0x01017fff, 0, 0, 0}}, {{0x80fe0002, 0, 0, 0}}},
        {"pceqb", mmi1(10), seq, {{0x03000100, 0, 0, 0}}, {{0xff00ffff, 0, 0, 0}}},
        {"pand", mmi2(18), seq, seq2, {{0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c}}},
        {"por", mmi3(18), seq, seq2, {{0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c}}},
        {"pxor", mmi2(19), seq, seq2, {{0x10101010, 0x10101010, 0x10101010, 0x10101010}}},
        {"pnor", mmi3(19), seq, seq2, {{0xecedeeef, 0xe8e9eaeb, 0xe4e5e6e7, 0xe0e1e2e3}}},
        {"pextlw", mmi0(18), seq2, seq, {{0x03020100, 0x13121110, 0x07060504, 0x17161514}}},
        {"pextuw", mmi1(18), seq2, seq, {{0x0b0a0908, 0x1b1a1918, 0x0f0e0d0c, 0x1f1e1d1c}}},
        {"pextlh", mmi0(22), seq2, seq, {{0x11100100, 0x13120302, 0x15140504, 0x17160706}}},
        {"pextuh", mmi1(22), seq2, seq, {{0x19180908, 0x1b1a0b0a, 0x1d1c0d0c, 0x1f1e0f0e}}},
        {"pextlb", mmi0(26), seq2, seq, {{0x11011000, 0x13031202, 0x15051404, 0x17071606}}},
        {"pextub", mmi1(26), seq2, seq, {{0x19091808, 0x1b0b1a0a, 0x1d0d1c0c, 0x1f0f1e0e}}},
        {"ppacw", mmi0(19), seq2, seq, {{0x03020100, 0x0b0a0908, 0x13121110, 0x1b1a1918}}},
        {"ppach", mmi0(23), seq2, seq, {{0x05040100, 0x0d0c0908, 0x15141110, 0x1d1c1918}}},
        {"ppacb", mmi0(27), seq2, seq, {{0x06040200, 0x0e0c0a08, 0x16141210, 0x1e1c1a18}}},
        {"pinth", mmi2(10), seq2, seq, {{0x19180100, 0x1b1a0302, 0x1d1c0504, 0x1f1e0706}}},
        {"pinteh", mmi3(10), seq2, seq, {{0x11100100, 0x15140504, 0x19180908, 0x1d1c0d0c}}},
        {"pcpyld", mmi2(14), seq2, seq, {{0x03020100, 0x07060504, 0x13121110, 0x17161514}}},
        {"pcpyud", mmi3(14), seq2, seq, {{0x1b1a1918, 0x1f1e1d1c, 0x0b0a0908, 0x0f0e0d0c}}},
        {"pcpyh", mmi3(27), {}, seq, {{0x01000100, 0x01000100, 0x09080908, 0x09080908}}},
        {"pexeh", mmi2(26), {}, seq, {{0x03020504, 0x07060100, 0x0b0a0d0c, 0x0f0e0908}}},
        {"prevh", mmi2(27), {}, seq, {{0x05040706, 0x01000302, 0x0d0c0f0e, 0x09080b0a}}},
        {"pexch", mmi3(26), {}, seq, {{0x05040100, 0x07060302, 0x0d0c0908, 0x0f0e0b0a}}},
        {"pexew", mmi2(30), {}, seq, {{0x0b0a0908, 0x07060504, 0x03020100, 0x0f0e0d0c}}},
        {"prot3w", mmi2(31), {}, seq, {{0x07060504, 0x0b0a0908, 0x03020100, 0x0f0e0d0c}}},
        {"pexcw", mmi3(30), {}, seq, {{0x03020100, 0x0b0a0908, 0x07060504, 0x0f0e0d0c}}},
        {"pext5", mmi0(30), {}, {{0x0000ffff, 0x00000421, 0, 0}}, {{0x80f8f8f8, 0x00080808, 0, 0}}},
        {"ppac5", mmi0(31), {}, {{0x80f8f8f8, 0x00080808, 0, 0}}, {{0x0000ffff, 0x00000421, 0, 0}}},
        {"psllh by 16 uses sa bits 0-3 (0)", mmi(0, 0x34, 16), {}, h, h},
        {"psllh by 4", mmi(0, 0x34, 4), {}, h, {{0x0020fff0, 0x00000010, 0xfff00100, 0x23400000}}},
        {"psrah by 20 is by 4", mmi(0, 0x37, 20), {}, h, {{0x000007ff, 0xf8000000, 0xffff0001, 0x0123f800}}},
        {"psrlh by 15", mmi(0, 0x36, 15), {}, h, {{0x00000000, 0x00010000, 0x00010000, 0x00000001}}},
        {"psllw by 31", mmi(0, 0x3c, 31), {}, b, {{0x80000000, 0x80000000, 0, 0x80000000}}},
        {"psraw by 4", mmi(0, 0x3f, 4), {}, a, {{0xf8000000, 0x07ffffff, 0, 0xffffffff}}},
        {"psrlw by 4", mmi(0, 0x3e, 4), {}, a, {{0x08000000, 0x07ffffff, 0, 0x0fffffff}}},
        {"psllvw even words, sign-extended", mmi2(2), {{33, 99, 4, 99}}, {{0x40000001, 5, 0x08000000, 5}},
         {{0x80000002, 0xffffffff, 0x80000000, 0xffffffff}}},
        {"psrlvw", mmi2(3), {{1, 0, 31, 0}}, {{0x80000000, 5, 0x80000000, 5}}, {{0x40000000, 0, 1, 0}}},
        {"psravw", mmi3(3), {{1, 0, 31, 0}}, {{0x80000000, 5, 0x80000000, 5}},
         {{0xc0000000, 0xffffffff, 0xffffffff, 0xffffffff}}},
        {"plzcw counts sign bits less one", mmi(0, 0x04, 0), {{0, 0xffffffff, 7, 7}}, {}, {{31, 31, 0x55, 0x55}}},
        {"plzcw of 1 and 0x40000000", mmi(0, 0x04, 0), {{1, 0x40000000, 7, 7}}, {}, {{30, 0, 0x55, 0x55}}},
    };
    for (const lane_case& c : cases) {
        SCOPED_TRACE(c.what);
        put(cpu.gpr[1], c.rs);
        put(cpu.gpr[2], c.rt);
        // Fills rd with a known pattern so that nothing from the previous row can pass as a
        // result. The plzcw rows rely on it: they expect 0x55 still in words 2 and 3, which that
        // instruction leaves alone.
        put(cpu.gpr[3], {{0x55, 0x55, 0x55, 0x55}});
        run(c.word);
        r5900_reg want;
        put(want, c.rd);
        EXPECT_EQ(hex(cpu.gpr[3]), hex(want));
    }
}

// With rd = 0 the sums 6, 8, 10 and 12 have to be dropped, because r0 reads as zero in all 128
// bits.
TEST_F(R5900Mmi, DestinationZeroWritesNothing) {
    put(cpu.gpr[1], {{1, 2, 3, 4}});
    put(cpu.gpr[2], {{5, 6, 7, 8}});
    run(mmi0(0) & ~(31u << 11));  // paddw r0,r1,r2
    EXPECT_EQ(cpu.gpr[0].d[0] | cpu.gpr[0].d[1], 0u);
}

// qfsrv shifts the 256-bit value rs:rt right by the amount in SA and keeps the low 128 bits, so
// with 4 bytes r3 gets words 1 to 3 of rt and then word 0 of rs.
TEST_F(R5900Mmi, FunnelShiftAndSaMoves) {
    put(cpu.gpr[1], {{0x44444444, 0x55555555, 0x66666666, 0x77777777}});
    put(cpu.gpr[2], {{0x00000000, 0x11111111, 0x22222222, 0x33333333}});
    put(cpu.gpr[4], {{0x12, 0, 0, 0}});
    const struct {
        const char* what;
        u32 set_sa;  // word that sets SA from r4
        q rd;
    } cases[] = {
        // mtsab r4,0x12: (0x12 ^ 0x12) & 15 = 0 bytes
        {"mtsab to 0 copies rt", 0x04980012, {{0x00000000, 0x11111111, 0x22222222, 0x33333333}}},
        // mtsab r4,0x16: 4 bytes
        {"mtsab to 4 bytes", 0x04980016, {{0x11111111, 0x22222222, 0x33333333, 0x44444444}}},
        // mtsab r4,0x02: 0x10 & 15 = 0: only four bits count
        {"mtsab masks to four bits", 0x04980002, {{0x00000000, 0x11111111, 0x22222222, 0x33333333}}},
        // mtsah r4,0x13: 1 halfword
        {"mtsah by one halfword", 0x04990013, {{0x11110000, 0x22221111, 0x33332222, 0x44443333}}},
        // mtsah r4,0x1a: (0x08) & 7 = 0
        {"mtsah masks to three bits", 0x0499001a, {{0x00000000, 0x11111111, 0x22222222, 0x33333333}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run(c.set_sa);
        run(mmi1(27));  // qfsrv r3,r1,r2
        r5900_reg want;
        put(want, c.rd);
        EXPECT_EQ(hex(cpu.gpr[3]), hex(want));
    }
    cpu.sa = 24;
    run(0x00001828);  // mfsa r3
    EXPECT_EQ(cpu.gpr[3].d[0], 24u);
}

// One long sequence over LO and HI: the accumulating and moving instructions start from what
// earlier steps left there, so a step added in the middle can change the values expected after it.
TEST_F(R5900Mmi, MultiplyDivideAndLoHiMoves) {
    // pmultw: 0x10000 squared in both pipelines; rd holds the whole products.
    put(cpu.gpr[1], {{0x10000, 0, 0xfffffffe, 0}});
    put(cpu.gpr[2], {{0x10000, 0, 0x7fffffff, 0}});
    run(mmi2(12));
    EXPECT_EQ(cpu.lo.d[0], 0u);
    EXPECT_EQ(cpu.hi.d[0], 1u);
    EXPECT_EQ(cpu.gpr[3].d[0], 0x100000000ull);
    // -2 * 0x7fffffff is 0xffffffff00000002. rd takes the whole product, while LO and HI take its
    // low and high words, sign-extended to 64 bits: 2 and -1.
    EXPECT_EQ(cpu.gpr[3].d[1], static_cast<u64>(-2 * s64(0x7fffffff)));
    EXPECT_EQ(cpu.lo.d[1], 0x0000000000000002ull);
    EXPECT_EQ(cpu.hi.d[1], 0xffffffffffffffffull);
    // pmaddw adds onto HI:LO; pmsubw takes away again.
    run(mmi2(0));
    EXPECT_EQ(cpu.gpr[3].d[0], 0x200000000ull);
    EXPECT_EQ(cpu.hi.d[0], 2u);
    run(mmi2(4));
    EXPECT_EQ(cpu.gpr[3].d[0], 0x100000000ull);
    // pmultuw / pmadduw: unsigned, full 64 bits.
    put(cpu.gpr[1], {{0xffffffff, 0, 2, 0}});
    put(cpu.gpr[2], {{0xffffffff, 0, 3, 0}});
    run(mmi3(12));
    EXPECT_EQ(cpu.gpr[3].d[0], 0xfffffffe00000001ull);
    EXPECT_EQ(cpu.hi.d[0], 0xfffffffffffffffeull);
    run(mmi3(0));
    // Twice 0xfffffffe00000001 needs 65 bits; the carry is lost and 0xfffffffc00000002 remains.
    EXPECT_EQ(cpu.gpr[3].d[0], 0xfffffffc00000002ull);
    EXPECT_EQ(cpu.gpr[3].d[1], 12u);

    // Divisions never trap: by zero and 0x80000000 / -1 give the hardware's values.
    put(cpu.gpr[1], {{7, 0, 0x80000000, 0}});
    put(cpu.gpr[2], {{0, 0, 0xffffffff, 0}});
    run(mmi2(13));  // pdivw
    EXPECT_EQ(cpu.lo.d[0], ~0ull);
    EXPECT_EQ(cpu.hi.d[0], 7u);
    // -2^31 / -1 does not fit in 32 bits, so the quotient stays 0x80000000, sign-extended, with
    // remainder 0. The same signed division on the host would be undefined behaviour in C++.
    EXPECT_EQ(cpu.lo.d[1], 0xffffffff80000000ull);
    EXPECT_EQ(cpu.hi.d[1], 0u);
    run(mmi3(13));  // pdivuw: 0x80000000 / 0xffffffff = 0
    EXPECT_EQ(cpu.lo.d[0], ~0ull);
    EXPECT_EQ(cpu.lo.d[1], 0u);
    EXPECT_EQ(cpu.hi.d[1], 0xffffffff80000000ull);
    put(cpu.gpr[1], {{100, 0xffffff9c, 0x80000000, 5}});
    // pdivbw divides the four words of rs by the low halfword of rt, read as signed: 0xffff is -1,
    // so 100 gives -100 and 0xffffff9c, which is -100, gives 100.
    put(cpu.gpr[2], {{0x0000ffff, 0, 0, 0}});  // divisor -1
    run(mmi2(29));  // pdivbw
    EXPECT_EQ(cpu.lo.w[0], static_cast<u32>(-100));
    EXPECT_EQ(cpu.lo.w[1], 100u);
    EXPECT_EQ(cpu.lo.w[2], 0x80000000u);
    EXPECT_EQ(cpu.hi.w[2], 0u);

    // Halfword products; rd = 0 still updates LO and HI.
    put(cpu.gpr[1], {{0x00020001, 0x00040003, 0x00060005, 0x80007fff}});
    put(cpu.gpr[2], {{0x00030002, 0x00050004, 0x00070006, 0x80007fff}});
    run(mmi2(28) & ~(31u << 11));  // pmulth r0
    EXPECT_EQ(cpu.lo.w[0], 2u);
    EXPECT_EQ(cpu.lo.w[1], 6u);
    EXPECT_EQ(cpu.hi.w[0], 12u);
    EXPECT_EQ(cpu.hi.w[1], 20u);
    EXPECT_EQ(cpu.lo.w[2], 30u);
    EXPECT_EQ(cpu.lo.w[3], 42u);
    EXPECT_EQ(cpu.hi.w[2], 0x3fff0001u);
    EXPECT_EQ(cpu.hi.w[3], 0x40000000u);
    run(mmi2(16) & ~(31u << 11));  // pmaddh r0 doubles every word
    EXPECT_EQ(cpu.lo.w[1], 12u);
    // 0x40000000 + 0x40000000 passes the signed limit and wraps; pmaddh does not saturate.
    EXPECT_EQ(cpu.hi.w[3], 0x80000000u);
    run(mmi2(17));  // phmadh
    EXPECT_EQ(cpu.gpr[3].w[0], 8u);
    EXPECT_EQ(cpu.gpr[3].w[1], 32u);
    EXPECT_EQ(cpu.gpr[3].w[2], 72u);
    EXPECT_EQ(cpu.gpr[3].w[3], 0x7fff0001u);
    run(mmi2(21));  // phmsbh: even minus odd
    EXPECT_EQ(cpu.gpr[3].w[0], static_cast<u32>(-4));
    EXPECT_EQ(cpu.gpr[3].w[3], static_cast<u32>(0x3fff0001 - 0x40000000));

    // LO/HI moves.
    put(cpu.gpr[3], {{1, 2, 3, 4}});
    // The source register sits in the rs field.
    run(0x70600229);  // pmthi r3
    run(0x70600269);  // pmtlo r3
    EXPECT_EQ(cpu.hi.w[3], 4u);
    EXPECT_EQ(cpu.lo.w[0], 1u);
    put(cpu.gpr[3], {{0x10, 0x20, 0x30, 0x40}});
    run(0x70600031);  // pmthl.lw r3
    EXPECT_EQ(cpu.lo.w[0], 0x10u);
    EXPECT_EQ(cpu.hi.w[0], 0x20u);
    // pmthl.lw writes words 0 and 2 of LO and HI, so word 1 keeps the 2 that pmtlo put there.
    EXPECT_EQ(cpu.lo.w[1], 2u);
    EXPECT_EQ(cpu.hi.w[2], 0x40u);
    // The pmfhl forms share function 0x30 and differ in bits 6-10: 0 is lw, 1 uw, 2 slw, 3 lh and
    // 4 sh. lw gathers words 0 and 2 of LO and HI, uw words 1 and 3.
    run(0x70001830);  // pmfhl.lw r3
    EXPECT_EQ(hex(cpu.gpr[3]), "00000040 00000030 00000020 00000010");
    run(0x70001870);  // pmfhl.uw r3
    EXPECT_EQ(hex(cpu.gpr[3]), "00000004 00000004 00000002 00000002");
    // HI:LO word 0 is now 1:0, or 2^32, which is above the signed 32-bit range, so slw clamps it
    // to 0x7fffffff.
    cpu.lo.w[0] = 0;
    cpu.hi.w[0] = 1;
    cpu.lo.w[2] = 5;
    cpu.hi.w[2] = 0xffffffff;
    run(0x700018b0);  // pmfhl.slw r3
    EXPECT_EQ(cpu.gpr[3].d[0], 0x7fffffffull);
    EXPECT_EQ(cpu.gpr[3].d[1], 0xffffffff80000000ull);  // -2^32 + 5 clamps low
    // Clears what earlier steps left, since the checks below also depend on words that are not set
    // here, such as HI word 1.
    cpu.lo = {};
    cpu.hi = {};
    cpu.lo.w[0] = 0x12345;
    cpu.lo.w[1] = 0xffff0000;
    cpu.hi.w[0] = 7;
    run(0x70001930);  // pmfhl.sh r3
    // sh clamps 0x12345 to 0x7fff and 0xffff0000, or -65536, to 0x8000; lh below takes the low
    // halves as they are, 0x2345 and 0.
    EXPECT_EQ(cpu.gpr[3].w[0], 0x80007fffu);
    EXPECT_EQ(cpu.gpr[3].w[1], 0x00000007u);
    run(0x700018f0);  // pmfhl.lh r3
    EXPECT_EQ(cpu.gpr[3].w[0], 0x00002345u);
    run(0x70001809 | (9u << 6));  // pmflo r3
    EXPECT_EQ(cpu.gpr[3].w[1], 0xffff0000u);
}

}  // namespace
