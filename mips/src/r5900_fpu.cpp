// The R5900's floating-point unit (coprocessor 1): single precision with
// the console's rules rather than IEEE's. There are no infinities, NaNs or
// denormals: an operand with the top exponent reads as the largest finite
// value, denormal operands and results are zero, results too large clamp
// to the largest finite value and set the overflow flags, and every result
// is rounded toward zero.
#include <array>
#include <cmath>
#include <cstring>

#include "mips/src/console_float.h"
#include "mips/src/r5900.h"
#include "mips/src/r5900_rows.h"

using namespace r5900_fields;

namespace {
#define OP R5900_OP

inline u32 fs_of(u32 w) { return (w >> 11) & 31; }
inline u32 ft_of(u32 w) { return (w >> 16) & 31; }
inline u32 fd_of(u32 w) { return (w >> 6) & 31; }


// FCR31 bits.
enum : u32 {
    fcr_su = 1u << 3,   // sticky underflow
    fcr_so = 1u << 4,   // sticky overflow
    fcr_sd = 1u << 5,   // sticky divide by zero
    fcr_si = 1u << 6,   // sticky invalid
    fcr_u = 1u << 14,
    fcr_o = 1u << 15,
    fcr_d = 1u << 16,
    fcr_i = 1u << 17,
    fcr_c = 1u << 23,
};

using console_float::bits_of;
using console_float::max_bits;
using console_float::operand;
using console_rounding = console_float::rounding;

inline u32& fpr(r5900_cpu& c, u32 i) { return c.fpr[i][0]; }
inline u32& acc(r5900_cpu& c) { return c.acc[0]; }
inline float reg(r5900_cpu& c, u32 i) { return operand(fpr(c, i)); }

// A result (computed in double precision, toward zero) as the console
// stores it, with the overflow and underflow flags.
inline u32 result(r5900_cpu& c, double d) {
    console_float::narrowed n = console_float::narrow(d);
    if (n.overflow)
        c.fcr[31] |= fcr_o | fcr_so;
    if (n.underflow)
        c.fcr[31] |= fcr_u | fcr_su;
    return n.bits;
}

// Each arithmetic operation clears the non-sticky cause flags first.
inline void clear_causes(r5900_cpu& c) { c.fcr[31] &= ~(fcr_u | fcr_o | fcr_d | fcr_i); }

template <typename F> void arith(mips_cpu* base, u32 w, F f) {
    r5900_cpu& c = cpu_of(base);
    clear_causes(c);
    console_rounding mode;
    fpr(c, fd_of(w)) = result(c, f(double(reg(c, fs_of(w))), double(reg(c, ft_of(w)))));
}
template <typename F> void to_acc(mips_cpu* base, u32 w, F f) {
    r5900_cpu& c = cpu_of(base);
    clear_causes(c);
    console_rounding mode;
    acc(c) = result(c, f(double(reg(c, fs_of(w))), double(reg(c, ft_of(w))), double(operand(acc(c)))));
}

OP(op_add) { arith(base, w, [](double s, double t) { return s + t; }); }
OP(op_sub) { arith(base, w, [](double s, double t) { return s - t; }); }
OP(op_mul) { arith(base, w, [](double s, double t) { return s * t; }); }

// Division by zero gives the largest value with the sign of the quotient
// and the divide flags; 0 / 0 sets the invalid flags instead.
void divide_into(r5900_cpu& c, u32& dst, double s, double t, bool reciprocal_root) {
    clear_causes(c);
    console_rounding mode;
    u32 sign = std::signbit(s) != std::signbit(t) ? 0x80000000u : 0;
    if (reciprocal_root && t < 0) {
        c.fcr[31] |= fcr_i | fcr_si;
        t = -t;
        sign = std::signbit(s) ? 0x80000000u : 0;
    }
    if (t == 0) {
        c.fcr[31] |= s == 0 ? (fcr_i | fcr_si) : (fcr_d | fcr_sd);
        dst = sign | max_bits;
        return;
    }
    dst = result(c, reciprocal_root ? s / std::sqrt(t) : s / t);
}
OP(op_div) {
    r5900_cpu& c = cpu_of(base);
    divide_into(c, fpr(c, fd_of(w)), reg(c, fs_of(w)), reg(c, ft_of(w)), false);
}
// rsqrt: fs divided by the square root of ft.
OP(op_rsqrt) {
    r5900_cpu& c = cpu_of(base);
    divide_into(c, fpr(c, fd_of(w)), reg(c, fs_of(w)), reg(c, ft_of(w)), true);
}
// The square root of a negative value is that of its magnitude, flagged.
OP(op_sqrt) {
    r5900_cpu& c = cpu_of(base);
    clear_causes(c);
    console_rounding mode;
    double t = reg(c, ft_of(w));
    if (t < 0) {
        c.fcr[31] |= fcr_i | fcr_si;
        t = -t;
    }
    fpr(c, fd_of(w)) = result(c, std::sqrt(t));
}
OP(op_abs) { r5900_cpu& c = cpu_of(base); fpr(c, fd_of(w)) = fpr(c, fs_of(w)) & 0x7fffffffu; }
OP(op_mov) { r5900_cpu& c = cpu_of(base); fpr(c, fd_of(w)) = fpr(c, fs_of(w)); }
OP(op_neg) { r5900_cpu& c = cpu_of(base); fpr(c, fd_of(w)) = fpr(c, fs_of(w)) ^ 0x80000000u; }

OP(op_adda) { to_acc(base, w, [](double s, double t, double) { return s + t; }); }
OP(op_suba) { to_acc(base, w, [](double s, double t, double) { return s - t; }); }
OP(op_mula) { to_acc(base, w, [](double s, double t, double) { return s * t; }); }
OP(op_madda) { to_acc(base, w, [](double s, double t, double a) { return a + s * t; }); }
// The subtracting forms take the product away from ACC.
OP(op_msuba) { to_acc(base, w, [](double s, double t, double a) { return a - s * t; }); }
OP(op_madd) {
    r5900_cpu& c = cpu_of(base);
    clear_causes(c);
    console_rounding mode;
    fpr(c, fd_of(w)) = result(c, double(operand(acc(c))) + double(reg(c, fs_of(w))) * reg(c, ft_of(w)));
}
OP(op_msub) {
    r5900_cpu& c = cpu_of(base);
    clear_causes(c);
    console_rounding mode;
    fpr(c, fd_of(w)) = result(c, double(operand(acc(c))) - double(reg(c, fs_of(w))) * reg(c, ft_of(w)));
}

OP(op_max) {
    r5900_cpu& c = cpu_of(base);
    u32 s = fpr(c, fs_of(w)), t = fpr(c, ft_of(w));
    fpr(c, fd_of(w)) = operand(t) < operand(s) ? s : t;
}
OP(op_min) {
    r5900_cpu& c = cpu_of(base);
    u32 s = fpr(c, fs_of(w)), t = fpr(c, ft_of(w));
    fpr(c, fd_of(w)) = operand(t) > operand(s) ? s : t;
}

// Toward zero, saturating at both ends of the 32-bit range.
OP(op_cvt_w) {
    r5900_cpu& c = cpu_of(base);
    float f = reg(c, fs_of(w));
    s32 v;
    if (f >= 2147483648.0f)
        v = 0x7fffffff;
    else if (f <= -2147483648.0f)
        v = static_cast<s32>(0x80000000u);
    else
        v = static_cast<s32>(f);
    fpr(c, fd_of(w)) = static_cast<u32>(v);
}
OP(op_cvt_s) {
    r5900_cpu& c = cpu_of(base);
    console_rounding mode;
    fpr(c, fd_of(w)) = bits_of(static_cast<float>(static_cast<s32>(fpr(c, fs_of(w)))));
}

// Compares: bit 1 of the function selects "equal", bit 2 "less".
template <u32 select> void compare(mips_cpu* base, u32 w) {
    r5900_cpu& c = cpu_of(base);
    float s = reg(c, fs_of(w)), t = reg(c, ft_of(w));
    bool hit = ((select & 2) && s == t) || ((select & 4) && s < t);
    c.fcr[31] = hit ? (c.fcr[31] | fcr_c) : (c.fcr[31] & ~fcr_c);
}

OP(op_mfc1) {
    r5900_cpu& c = cpu_of(base);
    if (rt_of(w))
        c.gpr[rt_of(w)].d[0] = sext32(fpr(c, fs_of(w)));
}
OP(op_mtc1) { r5900_cpu& c = cpu_of(base); fpr(c, fs_of(w)) = c.gpr[rt_of(w)].w[0]; }
OP(op_cfc1) {
    r5900_cpu& c = cpu_of(base);
    if (rt_of(w))
        c.gpr[rt_of(w)].d[0] = sext32(c.fcr[fs_of(w)]);
}
// FCR0 (the implementation number) cannot be written.
OP(op_ctc1) {
    r5900_cpu& c = cpu_of(base);
    if (fs_of(w))
        c.fcr[fs_of(w)] = c.gpr[rt_of(w)].w[0];
}
inline u32 address_of(const r5900_cpu& c, u32 w) {
    return c.gpr[rs_of(w)].w[0] + static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xffff)));
}
OP(op_lwc1) { r5900_cpu& c = cpu_of(base); fpr(c, ft_of(w)) = c.cpu_read32(address_of(c, w)); }
OP(op_swc1) { r5900_cpu& c = cpu_of(base); c.cpu_write32(address_of(c, w), fpr(c, ft_of(w))); }

inline bool condition(const r5900_cpu& c) { return c.fcr[31] & fcr_c; }
template <bool when, bool likely> void bc1(mips_cpu* base, u32 w) {
    r5900_cpu& c = cpu_of(base);
    r5900_branch_on(c, w, condition(c) == when, likely);
}

}  // namespace

void r5900_branch_on(r5900_cpu& c, u32 w, bool taken, bool likely) {
    if (taken)
        c.branch_to(c.pc + (static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xffff))) << 2));
    else if (likely)
        c.pc += 4;
    else
        c.branch_to(c.pc + 4);
}

constinit const std::array<decode_entry, 32> r5900_cop1_rows = [] {
    auto t = empty_rows<32>();
    t[0] = decode_row("mfc1 %rt,%fs", op_mfc1);
    t[2] = decode_row("cfc1 %rt,%fs", op_cfc1);
    t[4] = decode_row("mtc1 %rt,%fs", op_mtc1);
    t[6] = decode_row("ctc1 %rt,%fs", op_ctc1);
    t[8] = decode_row("!j");
    t[16] = decode_row("!k");
    t[20] = decode_row("!l");
    return t;
}();

constinit const std::array<decode_entry, 32> r5900_bc1_rows = [] {
    auto t = empty_rows<32>();
    t[0] = decode_row("bc1f %o", bc1<false, false>, df_relative);
    t[1] = decode_row("bc1t %o", bc1<true, false>, df_relative);
    t[2] = decode_row("bc1fl %o", bc1<false, true>, df_relative);
    t[3] = decode_row("bc1tl %o", bc1<true, true>, df_relative);
    return t;
}();

constinit const std::array<decode_entry, 64> r5900_cop1_s_rows = [] {
    auto t = empty_rows<64>();
    t[0] = decode_row("add.%fm %fd,%fs,%ft", op_add);
    t[1] = decode_row("sub.%fm %fd,%fs,%ft", op_sub);
    t[2] = decode_row("mul.%fm %fd,%fs,%ft", op_mul);
    t[3] = decode_row("div.%fm %fd,%fs,%ft", op_div);
    t[4] = decode_row("sqrt.%fm %fd,%ft", op_sqrt);
    t[5] = decode_row("abs.%fm %fd,%fs", op_abs);
    t[6] = decode_row("mov.%fm %fd,%fs", op_mov);
    t[7] = decode_row("neg.%fm %fd,%fs", op_neg);
    t[22] = decode_row("rsqrt.%fm %fd,%fs,%ft", op_rsqrt);
    t[24] = decode_row("adda.%fm %fs,%ft", op_adda);
    t[25] = decode_row("suba.%fm %fs,%ft", op_suba);
    t[26] = decode_row("mula.%fm %fs,%ft", op_mula);
    t[28] = decode_row("madd.%fm %fd,%fs,%ft", op_madd);
    t[29] = decode_row("msub.%fm %fd,%fs,%ft", op_msub);
    t[30] = decode_row("madda.%fm %fs,%ft", op_madda);
    t[31] = decode_row("msuba.%fm %fs,%ft", op_msuba);
    t[36] = decode_row("cvt.w.%fm %fd,%fs", op_cvt_w);
    t[40] = decode_row("max.%fm %fd,%fs,%ft", op_max);
    t[41] = decode_row("min.%fm %fd,%fs,%ft", op_min);
    t[48] = decode_row("c.f.%fm %fs,%ft", compare<0>);
    t[50] = decode_row("c.eq.%fm %fs,%ft", compare<2>);
    t[52] = decode_row("c.lt.%fm %fs,%ft", compare<4>);
    t[54] = decode_row("c.le.%fm %fs,%ft", compare<6>);
    return t;
}();

constinit const std::array<decode_entry, 64> r5900_cop1_w_rows = [] {
    auto t = empty_rows<64>();
    t[32] = decode_row("cvt.s.%fm %fd,%fs", op_cvt_s);
    return t;
}();

void r5900_op_lwc1(mips_cpu* cpu, u32 word) { op_lwc1(cpu, word); }
void r5900_op_swc1(mips_cpu* cpu, u32 word) { op_swc1(cpu, word); }
