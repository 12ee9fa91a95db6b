// The R5900's floating-point unit: the console's clamp, flush and
// truncation rules, the accumulator forms, conversions, compares, moves and
// the host mode kept around each operation.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstring>
#include <vector>

#include "mips/src/r5900.h"
#include "support/r5900_fixture.h"

namespace {

// Runs single COP1 instructions on the fixture's CPU and compares the raw register bits with
// expected patterns. Each test seeds the FPU registers, ACC or the control register directly,
// executes one word through run, and reads the same state back. Values are written as bit patterns
// because the rules under test differ from IEEE: no infinities or NaNs, no denormals, and
// truncation in place of rounding to nearest. Registers keep their contents from one run to the
// next, so a test must seed whatever its next word reads.
constexpr u32 code = qel_test::r5900_machine::word_address;

// COP1 format S (or W) word with fs = f1, ft = f2, fd = f3.
constexpr u32 fop(u32 function, u32 format = 16) {
    // For example fop(29) is 0x460208dd, msub.s f3,f1,f2. Format 16 is single precision; 20 marks
    // the source as a 32-bit integer, as cvt.s needs.
    return 0x44000000u | format << 21 | 2u << 16 | 1u << 11 | 3u << 6 | function;
}

// The largest finite single of each sign. Overflow and division by zero end here, where IEEE would
// give an infinity.
constexpr u32 max_pos = 0x7f7fffff, max_neg = 0xff7fffff;
constexpr u32 one = 0x3f800000, two = 0x40000000, three = 0x40400000, four = 0x40800000;
// Cause bits of fcr31 for underflow, overflow, division by zero and invalid operation.
constexpr u32 flag_u = 1u << 14, flag_o = 1u << 15, flag_d = 1u << 16, flag_i = 1u << 17;
constexpr u32 causes = flag_u | flag_o | flag_d | flag_i;

class R5900Fpu : public qel_test::r5900_machine {
protected:
    void run(u32 word) { run_word(word); }
};

struct fpu_case {
    const char* what;
    u32 word;
    u32 fs, ft, acc;
    u32 result;       // fd, or ACC for the accumulator forms
    u32 flags;        // cause flags expected afterwards
    // Last and defaulted, so that only the accumulator rows have to spell it out.
    bool to_acc = false;
};

// 0x33c00000 is 1.5 * 2^-24, three quarters of the last place of 1.0: rounding to nearest would
// give 0x3f800001, truncation leaves 1.0. The tiny product is 2^-126 * 0.5 = 2^-127, below the
// normal range, hence zero with the underflow flag. An operand that is denormal or has the top
// exponent is replaced without raising a flag, while mov copies such bits untouched.
TEST_F(R5900Fpu, ArithmeticClampsFlushesAndTruncates) {
    const fpu_case cases[] = {
        {"add", fop(0), one, two, 0, three, 0},
        {"add rounds toward zero", fop(0), one, 0x33c00000, 0, one, 0},
        {"sub toward zero", fop(1), one, 0x33c00000, 0, 0x3f7ffffe, 0},
        {"add overflow clamps and flags", fop(0), max_pos, max_pos, 0, max_pos, flag_o},
        {"negative overflow", fop(2), max_neg, two, 0, max_neg, flag_o},
        {"tiny product flushes to zero", fop(2), 0x00800000, 0x3f000000, 0, 0, flag_u},
        {"denormal operand reads as zero", fop(0), 0x00000001, 0, 0, 0, 0},
        {"top exponent reads as the largest", fop(0), 0x7f800000, 0, 0, max_pos, 0},
        {"div", fop(3), 0x40c00000, two, 0, three, 0},
        {"div by zero", fop(3), one, 0, 0, max_pos, flag_d},
        {"negative div by zero", fop(3), 0xbf800000, 0, 0, max_neg, flag_d},
        {"0 / 0", fop(3), 0, 0, 0, max_pos, flag_i},
        {"sqrt of ft", fop(4), 0, four, 0, two, 0},
        {"sqrt of a negative", fop(4), 0, 0xc0800000, 0, two, flag_i},
        {"rsqrt is fs / sqrt(ft)", fop(22), 0x41000000, four, 0, four, 0},
        {"abs", fop(5), 0xbf800000, 0, 0, one, 0},
        {"neg", fop(7), one, 0, 0, 0xbf800000, 0},
        {"mov keeps the bits", fop(6), 0x7f800001, 0, 0, 0x7f800001, 0},
        {"madd is ACC + fs*ft", fop(28), two, three, one, 0x40e00000, 0},
        {"msub is ACC - fs*ft", fop(29), two, three, 0x41200000, four, 0},
        {"adda", fop(24), two, three, 0, 0x40a00000, 0, true},
        {"suba", fop(25), two, three, 0, 0xbf800000, 0, true},
        {"mula", fop(26), two, three, 0, 0x40c00000, 0, true},
        {"madda", fop(30), two, three, one, 0x40e00000, 0, true},
        {"msuba is ACC - fs*ft", fop(31), two, three, 0x41200000, four, 0, true},
        {"madda overflow clamps", fop(30), max_pos, two, max_pos, max_pos, flag_o, true},
        {"max of -0 and +0 is ft", fop(40), 0x80000000, 0, 0, 0, 0},
        {"max", fop(40), one, three, 0, three, 0},
        {"min", fop(41), one, three, 0, one, 0},
        {"cvt.w of 2.5", fop(36), 0x40200000, 0, 0, 2, 0},
        {"cvt.w of -2.5", fop(36), 0xc0200000, 0, 0, static_cast<u32>(-2), 0},
        {"cvt.w of 3e9 saturates", fop(36), 0x4f32d05e, 0, 0, 0x7fffffff, 0},
        {"cvt.w of -3e9 saturates", fop(36), 0xcf32d05e, 0, 0, 0x80000000, 0},
        {"cvt.s of a word, toward zero", fop(32, 20), 0x01000001, 0, 0, 0x4b800000, 0},
    };
    for (const fpu_case& c : cases) {
        SCOPED_TRACE(c.what);
        cpu.fpr[1][0] = c.fs;
        cpu.fpr[2][0] = c.ft;
        // A pattern that no row expects, so an instruction that fails to write f3 cannot pass on a
        // leftover result.
        cpu.fpr[3][0] = 0x12345678;
        cpu.acc[0] = c.acc;
        cpu.fcr[31] = causes;  // stale causes are cleared by arithmetic
        run(c.word);
        EXPECT_EQ(c.to_acc ? cpu.acc[0] : cpu.fpr[3][0], c.result) << std::hex;
        // For abs, mov, neg, both conversions, max and min the flags are not compared, so the 0 in
        // those rows states nothing about the causes.
        if (c.word != fop(5) && c.word != fop(6) && c.word != fop(7) && c.word != fop(36) &&
            c.word != fop(32, 20) && c.word != fop(40) && c.word != fop(41)) {
            EXPECT_EQ(cpu.fcr[31] & causes, c.flags) << std::hex;
        }
    }
}

TEST_F(R5900Fpu, HostModeIsRestoredAroundOperations) {
    // The full MXCSR is compared, status bits as well as rounding and flush modes. It has to be
    // read back before the host addition below, since that sum is inexact and sets a status bit
    // itself.
    u32 before = _mm_getcsr();
    cpu.fpr[1][0] = one;
    cpu.fpr[2][0] = 0x33c00000;
    run(fop(0));
    EXPECT_EQ(cpu.fpr[3][0], one);
    EXPECT_EQ(_mm_getcsr(), before);
    // The host itself still rounds to nearest.
    volatile float a = 1.0f, b = 1.5f / 16777216.0f;
    // b is the same 1.5 * 2^-24 that the guest addition dropped. Under rounding to nearest the sum
    // moves up to the next float above 1.0; a leaked truncation mode would leave exactly 1.0. The
    // volatile operands keep the addition at run time.
    EXPECT_GT(a + b, 1.0f);
}

// The top-exponent row holds a pattern that IEEE reads as a NaN, equal to nothing. Here it reads
// as the largest value and so equals max_pos.
TEST_F(R5900Fpu, CompareSetsTheConditionAndBranches) {
    const struct {
        const char* what;
        u32 function;
        u32 fs, ft;
        bool c;
    } cases[] = {
        {"c.f", 48, one, one, false},
        {"c.eq equal", 50, one, one, true},
        {"c.eq differ", 50, one, two, false},
        {"c.lt", 52, one, two, true},
        {"c.lt not", 52, two, one, false},
        {"c.le equal", 54, one, one, true},
        {"c.eq of two top-exponent values", 50, 0x7fc00000, max_pos, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cpu.fpr[1][0] = c.fs;
        cpu.fpr[2][0] = c.ft;
        // Bit 23 is the condition. It starts as the opposite of the expected answer, so a compare
        // that leaves it alone fails.
        cpu.fcr[31] = c.c ? 0 : (1u << 23);
        run(0x46000000u | 2u << 16 | 1u << 11 | c.function);
        EXPECT_EQ((cpu.fcr[31] >> 23) & 1, c.c ? 1u : 0u);
    }
    // bc1t taken / bc1fl not taken skips its slot.
    cpu.fcr[31] = 1u << 23;
    run(0x45010004);  // bc1t +4 (its delay slot runs in the same step)
    // The offset counts words from the delay slot: code + 4 + 4 * 4.
    EXPECT_EQ(cpu.pc, code + 4 + 16);
    run(0x45020004);  // bc1fl +4
    // The condition is still set, so the branch on false falls through. The likely form also
    // cancels its delay slot, which puts the pc two words after the branch.
    EXPECT_EQ(cpu.pc, code + 8);
}

// The moves out of the FPU use values with bit 31 set, because only those show whether the upper
// half of the 64-bit register is filled with the sign.
TEST_F(R5900Fpu, MovesLoadsAndControlRegisters) {
    cpu.fpr[3][0] = 0x80000001;
    run(0x44021800);  // mfc1 r2,f3: sign-extended
    EXPECT_EQ(cpu.gpr[2].d[0], 0xffffffff80000001ull);
    cpu.gpr[4].d[0] = 0x1234;
    run(0x44842800);  // mtc1 r4,f5
    EXPECT_EQ(cpu.fpr[5][0], 0x1234u);
    cpu.fcr[31] = 0x80000003;
    run(0x4442f800);  // cfc1 r2,f31: sign-extended
    EXPECT_EQ(cpu.gpr[2].d[0], 0xffffffff80000003ull);
    cpu.fcr[0] = 0x2e30;
    // The same source serves both ctc1 words: fcr0 must keep its seeded value, while fcr31 must
    // take the new one.
    cpu.gpr[3].d[0] = 0xffff;
    run(0x44c30000);  // ctc1 r3,fcr0: read-only
    EXPECT_EQ(cpu.fcr[0], 0x2e30u);
    run(0x44c3f800);  // ctc1 r3,fcr31
    EXPECT_EQ(cpu.fcr[31], 0xffffu);
    u32 v = 0x40490fdb;
    std::memcpy(ram.data() + 0x1008, &v, 4);
    // The sign-extended address 0x80001000 reaches offset 0x1000 of ram, so the load at +8 finds
    // the word placed at 0x1008 and the store at +12 lands at 0x100c.
    cpu.gpr[4].d[0] = 0xffffffff80001000ull;
    run(0xc4860008);  // lwc1 f6,8(r4)
    EXPECT_EQ(cpu.fpr[6][0], v);
    run(0xe486000c);  // swc1 f6,12(r4)
    u32 stored;
    std::memcpy(&stored, ram.data() + 0x100c, 4);
    EXPECT_EQ(stored, v);
}

}  // namespace
