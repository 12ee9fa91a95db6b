// The R5900's multimedia instructions: a 128-bit register as 4 words, 8
// halfwords or 16 bytes, and the 128-bit LO and HI.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <type_traits>

#include "mips/src/r5900.h"
#include "mips/src/r5900_rows.h"

using namespace r5900_fields;

namespace {
// Executes the 128-bit integer SIMD instructions on the general registers and builds the rows that
// tie their encodings to disassembly text and handlers. A typical handler copies rs and rt,
// computes into a local register value and stores it whole at the end, so rd may be the same
// register as a source. Lane arithmetic goes through lanes, shuffles go through permute with a
// table of picks, and multiplies and divides leave their results in the LO and HI kept in the CPU
// state. The word forms there treat words 0 and 1 as one pipeline's half and words 2 and 3 as the
// other's. An rd of r0 is not written, but LO and HI are still updated by instructions that target
// them.
#define OP R5900_OP



// Lane access by type: T is the lane type, the register is viewed as an
// array of it.
template <typename T> T lane(const r5900_reg& r, u32 i) {
    // Copying bytes avoids the aliasing rules that reading through a cast pointer would break.
    // Lanes count up from byte 0, so for u16 lane 5 is bytes 10 and 11.
    T v;
    std::memcpy(&v, r.b + i * sizeof(T), sizeof(T));
    return v;
}
// Touches exactly sizeof(T) bytes, leaving the neighbouring lanes alone. i has to stay below 16 /
// sizeof(T), which the loops in lanes and permute ensure.
template <typename T> void set_lane(r5900_reg& r, u32 i, T v) { std::memcpy(r.b + i * sizeof(T), &v, sizeof(T)); }

// rd = f(rs lane, rt lane) over every lane of type T; nothing when rd is r0.
template <typename T, typename F> void lanes(mips_cpu* base, u32 w, F f) {
    r5900_cpu& c = cpu_of(base);
    if (!rd_of(w))
        return;
    const r5900_reg s = c.gpr[rs_of(w)], t = c.gpr[rt_of(w)];
    r5900_reg d;
    // The lanes add up to 16 bytes for the types used, which is why d needs no initial value. The
    // cast brings f's result back to T, since small lanes are promoted to int in arithmetic.
    for (u32 i = 0; i < 16 / sizeof(T); ++i)
        set_lane<T>(d, i, static_cast<T>(f(lane<T>(s, i), lane<T>(t, i))));
    c.gpr[rd_of(w)] = d;
}

// Clamps a 64-bit intermediate to T's range before narrowing: for s16, 40000 becomes 32767, and
// for u8, -5 becomes 0. The value passed in must be exact, so callers widen before they add or
// subtract.
template <typename T> T saturate(s64 v) {
    return static_cast<T>(std::clamp<s64>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Wraps within the lane: for u8, 0xff + 0x02 gives 0x01 and no carry reaches the next lane. The
// tables instantiate this with unsigned types, for which wrapping is well defined.
template <typename T> void padd(mips_cpu* b, u32 w) { lanes<T>(b, w, [](T x, T y) { return T(x + y); }); }
template <typename T> void psub(mips_cpu* b, u32 w) { lanes<T>(b, w, [](T x, T y) { return T(x - y); }); }
// Widening x to 64 bits keeps the sum exact even for word lanes: 0x7fffffff + 1 is 2147483648
// here, which then clamps back to 0x7fffffff.
template <typename T> void padds(mips_cpu* b, u32 w) { lanes<T>(b, w, [](T x, T y) { return saturate<T>(s64(x) + y); }); }
template <typename T> void psubs(mips_cpu* b, u32 w) { lanes<T>(b, w, [](T x, T y) { return saturate<T>(s64(x) - y); }); }
// The body equals that of padds and the lane type makes the difference. With u8, 200 + 100 = 300
// clamps to 255.
template <typename T> void paddu(mips_cpu* b, u32 w) { lanes<T>(b, w, [](T x, T y) { return saturate<T>(s64(x) + y); }); }
// The signed 64-bit difference can go below zero, which unsigned lanes then clamp to 0: for u8, 5
// - 9 is -4 and gives 0.
template <typename T> void psubu(mips_cpu* b, u32 w) { lanes<T>(b, w, [](T x, T y) { return saturate<T>(s64(x) - y); }); }
// A true lane becomes all ones and a false one all zeros, so the result can serve as a mask for
// pand. The signedness of T sets the order: as s8, 0x80 is -128 and not greater than 1.
template <typename T> void pcgt(mips_cpu* b, u32 w) { lanes<T>(b, w, [](T x, T y) { return x > y ? T(-1) : T(0); }); }
template <typename T> void pceq(mips_cpu* b, u32 w) { lanes<T>(b, w, [](T x, T y) { return x == y ? T(-1) : T(0); }); }
// The tables use signed lanes here, so halfword 0xffff counts as -1 and loses to 0x0001.
template <typename T> void pmax(mips_cpu* b, u32 w) { lanes<T>(b, w, [](T x, T y) { return std::max(x, y); }); }
template <typename T> void pmin(mips_cpu* b, u32 w) { lanes<T>(b, w, [](T x, T y) { return std::min(x, y); }); }
// The absolute value saturates: the most negative lane gives the largest.
template <typename T> void pabs(mips_cpu* b, u32 w) {
    // Negating in 64 bits matters for word lanes, where -(-2147483648) would overflow a 32-bit
    // integer. The rs lane is ignored; the operand is rt.
    lanes<T>(b, w, [](T, T y) { return saturate<T>(y < 0 ? -s64(y) : s64(y)); });
}
// Halfwords 0 to 3 of rd are rs minus rt and halfwords 4 to 7 are rs plus rt, wrapping at 16 bits.
// The function given to lanes is not told its lane number, so this mixed form needs its own loop.
OP(op_padsbh) {
    r5900_cpu& c = cpu_of(base);
    if (!rd_of(w))
        return;
    const r5900_reg s = c.gpr[rs_of(w)], t = c.gpr[rt_of(w)];
    r5900_reg d;
    for (u32 i = 0; i < 8; ++i)
        d.h[i] = static_cast<u16>(i < 4 ? s.h[i] - t.h[i] : s.h[i] + t.h[i]);
    c.gpr[rd_of(w)] = d;
}

// Bitwise results do not depend on the lane width, so the logic instructions use two 64-bit lanes.
OP(op_pand) { lanes<u64>(base, w, [](u64 x, u64 y) { return x & y; }); }
OP(op_por) { lanes<u64>(base, w, [](u64 x, u64 y) { return x | y; }); }
OP(op_pxor) { lanes<u64>(base, w, [](u64 x, u64 y) { return x ^ y; }); }
OP(op_pnor) { lanes<u64>(base, w, [](u64 x, u64 y) { return ~(x | y); }); }

// ---- Permutations ---------------------------------------------------------
// Each output lane i of type T names its source: (from rs?, lane).

struct pick {
    bool from_rs;
    // Counted in lanes of the permute's type: up to 15 for bytes, but only 0 or 1 for doublewords.
    u8 lane;
};

template <typename T, size_t n> void permute(mips_cpu* base, u32 w, const std::array<pick, n>& p) {
    // Fewer picks would leave part of d unset and more would write past its end, so a table of the
    // wrong length must not compile.
    static_assert(n * sizeof(T) == 16);
    r5900_cpu& c = cpu_of(base);
    if (!rd_of(w))
        return;
    const r5900_reg s = c.gpr[rs_of(w)], t = c.gpr[rt_of(w)];
    r5900_reg d;
    for (u32 i = 0; i < n; ++i)
        set_lane<T>(d, i, lane<T>(p[i].from_rs ? s : t, p[i].lane));
    c.gpr[rd_of(w)] = d;
}

// Even output lanes come from rt and odd ones from rs, both counting up from first.
// interleave<4>(2) yields rt 2, rs 2, rt 3, rs 3; first is 0 for the lower halves and n / 2 for
// the upper.
template <size_t n> constexpr std::array<pick, n> interleave(u8 first) {
    std::array<pick, n> p{};
    for (size_t i = 0; i < n; ++i)
        p[i] = {i % 2 == 1, static_cast<u8>(first + i / 2)};
    return p;
}
// Keeps the even-numbered lanes of both sources, with rt filling the lower half of rd and rs the
// upper. For n = 8, output lane 5 comes from rs, lane (5 % 4) * 2 = 2.
template <size_t n> constexpr std::array<pick, n> pack() {
    std::array<pick, n> p{};
    for (size_t i = 0; i < n; ++i)
        p[i] = {i >= n / 2, static_cast<u8>((i % (n / 2)) * 2)};
    return p;
}
// Builds a shuffle that draws on rt alone: the position in the list is the output lane and the
// number there is the source lane.
template <size_t n> constexpr std::array<pick, n> of_rt(std::array<u8, n> lanes_) {
    std::array<pick, n> p{};
    for (size_t i = 0; i < n; ++i)
        p[i] = {false, lanes_[i]};
    return p;
}

OP(op_pextlw) { permute<u32>(base, w, interleave<4>(0)); }
OP(op_pextuw) { permute<u32>(base, w, interleave<4>(2)); }
OP(op_pextlh) { permute<u16>(base, w, interleave<8>(0)); }
OP(op_pextuh) { permute<u16>(base, w, interleave<8>(4)); }
OP(op_pextlb) { permute<u8>(base, w, interleave<16>(0)); }
OP(op_pextub) { permute<u8>(base, w, interleave<16>(8)); }
OP(op_ppacw) { permute<u32>(base, w, pack<4>()); }
OP(op_ppach) { permute<u16>(base, w, pack<8>()); }
OP(op_ppacb) { permute<u8>(base, w, pack<16>()); }
// Pairs the lower halfwords of rt with the upper halfwords of rs. interleave cannot express this,
// as it starts at the same lane in both sources.
OP(op_pinth) {
    constexpr std::array<pick, 8> p = {{{false, 0}, {true, 4}, {false, 1}, {true, 5},
                                        {false, 2}, {true, 6}, {false, 3}, {true, 7}}};
    permute<u16>(base, w, p);
}
// Each word of rd gets the low half of rs's word above the low half of rt's word.
OP(op_pinteh) {
    constexpr std::array<pick, 8> p = {{{false, 0}, {true, 0}, {false, 2}, {true, 2},
                                        {false, 4}, {true, 4}, {false, 6}, {true, 6}}};
    permute<u16>(base, w, p);
}
// The lower doubleword of rd comes from rt and the upper from rs. In pcpyud the roles are swapped:
// rs's upper doubleword goes to the bottom.
OP(op_pcpyld) { permute<u64>(base, w, std::array<pick, 2>{{{false, 0}, {true, 0}}}); }
OP(op_pcpyud) { permute<u64>(base, w, std::array<pick, 2>{{{true, 1}, {false, 1}}}); }
// Each doubleword of rd repeats its own lowest halfword four times; nothing crosses between the
// two halves.
OP(op_pcpyh) { permute<u16>(base, w, of_rt<8>({0, 0, 0, 0, 4, 4, 4, 4})); }
OP(op_pexeh) { permute<u16>(base, w, of_rt<8>({2, 1, 0, 3, 6, 5, 4, 7})); }
OP(op_prevh) { permute<u16>(base, w, of_rt<8>({3, 2, 1, 0, 7, 6, 5, 4})); }
OP(op_pexch) { permute<u16>(base, w, of_rt<8>({0, 2, 1, 3, 4, 6, 5, 7})); }
OP(op_pexew) { permute<u32>(base, w, of_rt<4>({2, 1, 0, 3})); }
// Rotates words 0 to 2 by one place and leaves word 3: (A, B, C, D), listed from word 0, becomes
// (B, C, A, D).
OP(op_prot3w) { permute<u32>(base, w, of_rt<4>({1, 2, 0, 3})); }
OP(op_pexcw) { permute<u32>(base, w, of_rt<4>({0, 2, 1, 3})); }

// Expands the 1-5-5-5 value in the low half of each rt word to four bytes. A five-bit field lands
// in the top of its byte with three zero bits below, and bit 15 moves to bit 31: 0x7fff gives
// 0x00f8f8f8.
OP(op_pext5) {
    lanes<u32>(base, w, [](u32, u32 x) {
        return ((x & 0x1f) << 3) | ((x >> 5 & 0x1f) << 11) | ((x >> 10 & 0x1f) << 19) | ((x >> 15 & 1) << 31);
    });
}
// The reverse of pext5. The low three bits of the lower three bytes are dropped, so 0x00ffffff
// gives 0x7fff, and of the top byte only bit 31 survives, as bit 15.
OP(op_ppac5) {
    lanes<u32>(base, w, [](u32, u32 x) {
        return ((x >> 3) & 0x1f) | ((x >> 11 & 0x1f) << 5) | ((x >> 19 & 0x1f) << 10) | ((x >> 31) << 15);
    });
}

// ---- Shifts -----------------------------------------------------------------

// Halfword shifts take the low four bits of the amount; word shifts five.
template <typename T, int kind> void shift_imm(mips_cpu* base, u32 w) {
    // Lane widths are powers of two, so width minus one works as the mask: a halfword shift with
    // 17 in the field shifts by 17 & 15 = 1.
    constexpr u32 mask = sizeof(T) * 8 - 1;
    u32 s = sa_of(w) & mask;
    lanes<T>(base, w, [s](T, T x) {
        using U = std::make_unsigned_t<T>;
        using S = std::make_signed_t<T>;
        // Working on U keeps sign bits out of the logical right shift: halfword 0x8000 shifted by
        // 4 gives 0x0800, while the S path gives 0xf800. The cast to T drops bits pushed out of
        // the lane.
        if (kind == 0) return T(U(x) << s);
        if (kind == 1) return T(U(x) >> s);
        return T(S(x) >> s);
    });
}

// Variable word shifts: even words only, results sign-extended per doubleword.
template <int kind> void shift_var(mips_cpu* base, u32 w) {
    r5900_cpu& c = cpu_of(base);
    if (!rd_of(w))
        return;
    const r5900_reg s = c.gpr[rs_of(w)], t = c.gpr[rt_of(w)];
    r5900_reg d;
    for (u32 p = 0; p < 2; ++p) {
        u32 x = t.w[p * 2], n = s.w[p * 2] & 31;
        u32 r = kind == 0 ? x << n : kind == 1 ? x >> n : static_cast<u32>(static_cast<s32>(x) >> n);
        // The extension applies to logical right shifts too: 0x80000000 shifted by 0 gives
        // 0xffffffff80000000.
        d.d[p] = sext32(r);
    }
    c.gpr[rd_of(w)] = d;
}

// Treats rs and rt as one 256-bit value with rt at the bottom, shifts it right by SA bits and
// keeps the low 128. SA must be set beforehand; giving the same register twice makes a rotate.
OP(op_qfsrv) {
    r5900_cpu& c = cpu_of(base);
    if (!rd_of(w))
        return;
    const r5900_reg s = c.gpr[rs_of(w)], t = c.gpr[rt_of(w)];
    u32 words[8] = {t.w[0], t.w[1], t.w[2], t.w[3], s.w[0], s.w[1], s.w[2], s.w[3]};
    // SA splits into whole words and leftover bits. SA = 48 gives k = 1 and n = 16, so word 0 of
    // rd is the upper half of rt word 1 with the lower half of rt word 2 above it.
    u32 k = (c.sa >> 5) & 7, n = c.sa & 31;
    r5900_reg d;
    for (u32 i = 0; i < 4; ++i) {
        // The masks keep both indexes inside the array when k is 4 or more.
        u32 lo = words[(k + i) & 7], hi = words[(k + i + 1) & 7];
        // n = 0 needs its own path because shifting a 32-bit value by 32 is undefined in C++.
        d.w[i] = n ? (lo >> n) | (hi << (32 - n)) : lo;
    }
    c.gpr[rd_of(w)] = d;
}

OP(op_plzcw) {
    r5900_cpu& c = cpu_of(base);
    if (!rd_of(w))
        return;
    r5900_reg& d = c.gpr[rd_of(w)];
    // Both words are read before d is written, because d refers to the register itself and may be
    // rs. The upper doubleword of rd keeps its value.
    u32 a = c.gpr[rs_of(w)].w[0], b = c.gpr[rs_of(w)].w[1];
    // Counts the bits below the sign bit that repeat it: 0x00000001 gives 31 - 1 = 30 and
    // 0x80000000 gives 0. Both 0 and 0xffffffff give 31 through the test on y, as __builtin_clz(0)
    // is undefined.
    auto count = [](u32 x) {
        u32 y = (x & 0x80000000u) ? ~x : x;  // leading sign bits become zeros
        return static_cast<u32>(y ? __builtin_clz(y) : 32) - 1;
    };
    d.w[0] = count(a);
    d.w[1] = count(b);
}

// ---- LO and HI ----------------------------------------------------------------

inline void write_rd(r5900_cpu& c, u32 w, const r5900_reg& v) {
    // With the r0 test here, handlers that also change LO and HI can run to their end whatever rd
    // is.
    if (rd_of(w))
        c.gpr[rd_of(w)] = v;
}
OP(op_pmfhi) { r5900_cpu& c = cpu_of(base); write_rd(c, w, c.hi); }
OP(op_pmflo) { r5900_cpu& c = cpu_of(base); write_rd(c, w, c.lo); }
// The moves into LO and HI take their source from the rs field, where the
// assembler puts it.
OP(op_pmthi) { r5900_cpu& c = cpu_of(base); c.hi = c.gpr[rs_of(w)]; }
OP(op_pmtlo) { r5900_cpu& c = cpu_of(base); c.lo = c.gpr[rs_of(w)]; }
// Spreads rs over words 0 and 2 of LO and HI in the layout that pmfhl.lw reads back. Words 1 and 3
// of both keep their old contents.
OP(op_pmthl) {
    r5900_cpu& c = cpu_of(base);
    const r5900_reg x = c.gpr[rs_of(w)];
    c.lo.w[0] = x.w[0];
    c.hi.w[0] = x.w[1];
    c.lo.w[2] = x.w[2];
    c.hi.w[2] = x.w[3];
}
// The four words LO.wa, HI.wa, LO.wb, HI.wb into rd.
inline r5900_reg lo_hi_words(const r5900_cpu& c, u32 a, u32 b) {
    r5900_reg d;
    d.w[0] = c.lo.w[a];
    d.w[1] = c.hi.w[a];
    d.w[2] = c.lo.w[b];
    d.w[3] = c.hi.w[b];
    return d;
}
OP(op_pmfhl_lw) { r5900_cpu& c = cpu_of(base); write_rd(c, w, lo_hi_words(c, 0, 2)); }
OP(op_pmfhl_uw) { r5900_cpu& c = cpu_of(base); write_rd(c, w, lo_hi_words(c, 1, 3)); }
// HI.w0:LO.w0 and HI.w2:LO.w2 are taken as signed 64-bit values, clamped to 32 bits and
// sign-extended again. HI word 0 with LO word 0x80000000 is 2147483648 and yields 0x7fffffff.
OP(op_pmfhl_slw) {
    r5900_cpu& c = cpu_of(base);
    r5900_reg d;
    for (u32 p = 0; p < 2; ++p) {
        s64 v = static_cast<s64>((u64(c.hi.w[p * 2]) << 32) | c.lo.w[p * 2]);
        d.d[p] = static_cast<u64>(static_cast<s64>(saturate<s32>(v)));
    }
    write_rd(c, w, d);
}
OP(op_pmfhl_lh) {
    r5900_cpu& c = cpu_of(base);
    r5900_reg d;
    // Even halfword numbers are the low halves of words, so the eight words of LO and HI are cut
    // to 16 bits. Their order is the one in which pmul_half stores products 0 to 7.
    const u16 v[8] = {c.lo.h[0], c.lo.h[2], c.hi.h[0], c.hi.h[2],
                      c.lo.h[4], c.lo.h[6], c.hi.h[4], c.hi.h[6]};
    std::memcpy(d.h, v, 16);
    write_rd(c, w, d);
}
OP(op_pmfhl_sh) {
    r5900_cpu& c = cpu_of(base);
    r5900_reg d;
    // Same word order as pmfhl.lh, but clamped instead of cut: 70000 becomes 32767.
    const s32 v[8] = {c.lo.sw[0], c.lo.sw[1], c.hi.sw[0], c.hi.sw[1],
                      c.lo.sw[2], c.lo.sw[3], c.hi.sw[2], c.hi.sw[3]};
    for (u32 i = 0; i < 8; ++i)
        d.sh[i] = saturate<s16>(v[i]);
    write_rd(c, w, d);
}

// ---- Parallel multiply and divide ---------------------------------------------
// Word forms use the even words: w0 feeds pipeline 0, w2 pipeline 1. rd gets
// the full 64-bit result of each pipeline.

enum class acc_mode { none, add, sub };

template <bool is_signed, acc_mode mode> void pmul_word(mips_cpu* base, u32 w) {
    r5900_cpu& c = cpu_of(base);
    const r5900_reg s = c.gpr[rs_of(w)], t = c.gpr[rt_of(w)];
    r5900_reg d = {};
    for (u32 p = 0; p < 2; ++p) {
        u32 a = s.w[p * 2], b = t.w[p * 2];
        u64 product = is_signed ? static_cast<u64>(s64(s32(a)) * s64(s32(b))) : u64(a) * b;
        // The old accumulator has to be assembled before LO and HI are overwritten below. Only the
        // lower word of each doubleword counts.
        u64 acc = (u64(c.hi.w[p * 2]) << 32) | c.lo.w[p * 2];
        // Unsigned arithmetic wraps modulo 2^64, which gives the right bits for signed
        // accumulation without signed overflow.
        u64 r = mode == acc_mode::none ? product : mode == acc_mode::add ? acc + product : acc - product;
        // Each half is sign-extended even in the unsigned forms: a low half of 0x80000000 makes
        // the LO doubleword 0xffffffff80000000, while rd gets the 64 bits unsplit.
        c.lo.d[p] = sext32(static_cast<u32>(r));
        c.hi.d[p] = sext32(static_cast<u32>(r >> 32));
        d.d[p] = r;
    }
    write_rd(c, w, d);
}

// Quotients go to LO and remainders to HI, and rd is not used. r5900_divide32 settles zero
// divisors and the overflowing case, so no test is needed here.
template <bool is_signed> void pdiv_word(mips_cpu* base, u32 w) {
    r5900_cpu& c = cpu_of(base);
    const r5900_reg s = c.gpr[rs_of(w)], t = c.gpr[rt_of(w)];
    for (u32 p = 0; p < 2; ++p) {
        u32 q, r;
        r5900_divide32(is_signed, s.w[p * 2], t.w[p * 2], q, r);
        c.lo.d[p] = sext32(q);
        c.hi.d[p] = sext32(r);
    }
}

// Divides all four words of rs by one divisor, the sign-extended lowest halfword of rt. Unlike
// pdiv_word, it fills every word of LO and HI with a plain 32-bit result.
OP(op_pdivbw) {
    r5900_cpu& c = cpu_of(base);
    const r5900_reg s = c.gpr[rs_of(w)];
    u32 divisor = static_cast<u32>(static_cast<s32>(c.gpr[rt_of(w)].sh[0]));
    for (u32 i = 0; i < 4; ++i) {
        u32 q, r;
        r5900_divide32(true, s.w[i], divisor, q, r);
        c.lo.w[i] = q;
        c.hi.w[i] = r;
    }
}

// Halfword multiplies: products of signed halfwords, written to LO/HI words
// in the order below, and rd = LO.w0, HI.w0, LO.w2, HI.w2.
template <acc_mode mode> void pmul_half(mips_cpu* base, u32 w) {
    r5900_cpu& c = cpu_of(base);
    const r5900_reg s = c.gpr[rs_of(w)], t = c.gpr[rt_of(w)];
    // Each of the eight words of LO and HI occurs once, so every product has its own accumulator.
    // Product 2, for example, belongs to HI word 0.
    static constexpr struct {
        bool hi;
        u8 word;
    } place[8] = {{false, 0}, {false, 1}, {true, 0}, {true, 1},
                  {false, 2}, {false, 3}, {true, 2}, {true, 3}};
    for (u32 j = 0; j < 8; ++j) {
        // This cannot overflow: the largest product, -32768 * -32768, is 0x40000000. The
        // accumulation below is unsigned and wraps.
        u32 product = static_cast<u32>(s32(s.sh[j]) * s32(t.sh[j]));
        u32& target = (place[j].hi ? c.hi : c.lo).w[place[j].word];
        target = mode == acc_mode::none ? product : mode == acc_mode::add ? target + product : target - product;
    }
    // Only products 0, 2, 4 and 6 reach rd; the odd ones stay in words 1 and 3 of LO and HI, where
    // pmfhl.uw can fetch them.
    write_rd(c, w, lo_hi_words(c, 0, 2));
}

// Horizontal forms: pairs of products summed (or even minus odd).
template <bool subtract> void phm(mips_cpu* base, u32 w) {
    r5900_cpu& c = cpu_of(base);
    const r5900_reg s = c.gpr[rs_of(w)], t = c.gpr[rt_of(w)];
    u32 v[4];
    for (u32 k = 0; k < 4; ++k) {
        s32 even = s32(s.sh[2 * k]) * s32(t.sh[2 * k]);
        s32 odd = s32(s.sh[2 * k + 1]) * s32(t.sh[2 * k + 1]);
        // Combining as unsigned keeps overflow defined: with all four halfwords at -32768, the sum
        // 0x40000000 + 0x40000000 is 0x80000000, more than an s32 holds.
        v[k] = subtract ? u32(even) - u32(odd) : u32(even) + u32(odd);
    }
    c.lo.w[0] = v[0];
    c.hi.w[0] = v[1];
    c.lo.w[2] = v[2];
    c.hi.w[2] = v[3];
    write_rd(c, w, lo_hi_words(c, 0, 2));
}

// Indexed by bits 6 to 10 of the instruction word. The template's lane type carries meaning:
// unsigned for wrapping arithmetic, signed for comparisons and signed saturation.
constexpr auto mmi0 = [] {
    auto t = empty_rows<32>();
    t[0] = decode_row("paddw %rd,%rs,%rt", padd<u32>);
    t[1] = decode_row("psubw %rd,%rs,%rt", psub<u32>);
    t[2] = decode_row("pcgtw %rd,%rs,%rt", pcgt<s32>);
    t[3] = decode_row("pmaxw %rd,%rs,%rt", pmax<s32>);
    t[4] = decode_row("paddh %rd,%rs,%rt", padd<u16>);
    t[5] = decode_row("psubh %rd,%rs,%rt", psub<u16>);
    t[6] = decode_row("pcgth %rd,%rs,%rt", pcgt<s16>);
    t[7] = decode_row("pmaxh %rd,%rs,%rt", pmax<s16>);
    t[8] = decode_row("paddb %rd,%rs,%rt", padd<u8>);
    t[9] = decode_row("psubb %rd,%rs,%rt", psub<u8>);
    t[10] = decode_row("pcgtb %rd,%rs,%rt", pcgt<s8>);
    t[16] = decode_row("paddsw %rd,%rs,%rt", padds<s32>);
    t[17] = decode_row("psubsw %rd,%rs,%rt", psubs<s32>);
    t[18] = decode_row("pextlw %rd,%rs,%rt", op_pextlw);
    t[19] = decode_row("ppacw %rd,%rs,%rt", op_ppacw);
    t[20] = decode_row("paddsh %rd,%rs,%rt", padds<s16>);
    t[21] = decode_row("psubsh %rd,%rs,%rt", psubs<s16>);
    t[22] = decode_row("pextlh %rd,%rs,%rt", op_pextlh);
    t[23] = decode_row("ppach %rd,%rs,%rt", op_ppach);
    t[24] = decode_row("paddsb %rd,%rs,%rt", padds<s8>);
    t[25] = decode_row("psubsb %rd,%rs,%rt", psubs<s8>);
    t[26] = decode_row("pextlb %rd,%rs,%rt", op_pextlb);
    t[27] = decode_row("ppacb %rd,%rs,%rt", op_ppacb);
    t[30] = decode_row("pext5 %rd,%rt", op_pext5);
    t[31] = decode_row("ppac5 %rd,%rt", op_ppac5);
    return t;
}();

// paddu and psubu take unsigned lanes so that saturation runs from 0 to the lane's maximum. For
// pceq the signedness is irrelevant, since equality looks at bits alone.
constexpr auto mmi1 = [] {
    auto t = empty_rows<32>();
    t[1] = decode_row("pabsw %rd,%rt", pabs<s32>);
    t[2] = decode_row("pceqw %rd,%rs,%rt", pceq<u32>);
    t[3] = decode_row("pminw %rd,%rs,%rt", pmin<s32>);
    t[4] = decode_row("padsbh %rd,%rs,%rt", op_padsbh);
    t[5] = decode_row("pabsh %rd,%rt", pabs<s16>);
    t[6] = decode_row("pceqh %rd,%rs,%rt", pceq<u16>);
    t[7] = decode_row("pminh %rd,%rs,%rt", pmin<s16>);
    t[10] = decode_row("pceqb %rd,%rs,%rt", pceq<u8>);
    t[16] = decode_row("padduw %rd,%rs,%rt", paddu<u32>);
    t[17] = decode_row("psubuw %rd,%rs,%rt", psubu<u32>);
    t[18] = decode_row("pextuw %rd,%rs,%rt", op_pextuw);
    t[20] = decode_row("padduh %rd,%rs,%rt", paddu<u16>);
    t[21] = decode_row("psubuh %rd,%rs,%rt", psubu<u16>);
    t[22] = decode_row("pextuh %rd,%rs,%rt", op_pextuh);
    t[24] = decode_row("paddub %rd,%rs,%rt", paddu<u8>);
    t[25] = decode_row("psubub %rd,%rs,%rt", psubu<u8>);
    t[26] = decode_row("pextub %rd,%rs,%rt", op_pextub);
    t[27] = decode_row("qfsrv %rd,%rs,%rt", op_qfsrv);
    return t;
}();

// The variable shifts name rt before rs because rt holds the value and rs the amounts. The divides
// show no rd, as their results stay in LO and HI.
constexpr auto mmi2 = [] {
    auto t = empty_rows<32>();
    t[0] = decode_row("pmaddw %rd,%rs,%rt", pmul_word<true, acc_mode::add>);
    t[2] = decode_row("psllvw %rd,%rt,%rs", shift_var<0>);
    t[3] = decode_row("psrlvw %rd,%rt,%rs", shift_var<1>);
    t[4] = decode_row("pmsubw %rd,%rs,%rt", pmul_word<true, acc_mode::sub>);
    t[8] = decode_row("pmfhi %rd", op_pmfhi);
    t[9] = decode_row("pmflo %rd", op_pmflo);
    t[10] = decode_row("pinth %rd,%rs,%rt", op_pinth);
    t[12] = decode_row("pmultw %rd,%rs,%rt", pmul_word<true, acc_mode::none>);
    t[13] = decode_row("pdivw %rs,%rt", pdiv_word<true>);
    t[14] = decode_row("pcpyld %rd,%rs,%rt", op_pcpyld);
    t[16] = decode_row("pmaddh %rd,%rs,%rt", pmul_half<acc_mode::add>);
    t[17] = decode_row("phmadh %rd,%rs,%rt", phm<false>);
    t[18] = decode_row("pand %rd,%rs,%rt", op_pand);
    t[19] = decode_row("pxor %rd,%rs,%rt", op_pxor);
    t[20] = decode_row("pmsubh %rd,%rs,%rt", pmul_half<acc_mode::sub>);
    t[21] = decode_row("phmsbh %rd,%rs,%rt", phm<true>);
    t[26] = decode_row("pexeh %rd,%rt", op_pexeh);
    t[27] = decode_row("prevh %rd,%rt", op_prevh);
    t[28] = decode_row("pmulth %rd,%rs,%rt", pmul_half<acc_mode::none>);
    t[29] = decode_row("pdivbw %rs,%rt", op_pdivbw);
    t[30] = decode_row("pexew %rd,%rt", op_pexew);
    t[31] = decode_row("prot3w %rd,%rt", op_prot3w);
    return t;
}();

// The unsigned word multiplies and divide share their handlers with mmi2 and differ in is_signed
// alone.
constexpr auto mmi3 = [] {
    auto t = empty_rows<32>();
    t[0] = decode_row("pmadduw %rd,%rs,%rt", pmul_word<false, acc_mode::add>);
    t[3] = decode_row("psravw %rd,%rt,%rs", shift_var<2>);
    t[8] = decode_row("pmthi %rs", op_pmthi);
    t[9] = decode_row("pmtlo %rs", op_pmtlo);
    t[10] = decode_row("pinteh %rd,%rs,%rt", op_pinteh);
    t[12] = decode_row("pmultuw %rd,%rs,%rt", pmul_word<false, acc_mode::none>);
    t[13] = decode_row("pdivuw %rs,%rt", pdiv_word<false>);
    t[14] = decode_row("pcpyud %rd,%rs,%rt", op_pcpyud);
    t[18] = decode_row("por %rd,%rs,%rt", op_por);
    t[19] = decode_row("pnor %rd,%rs,%rt", op_pnor);
    t[26] = decode_row("pexch %rd,%rt", op_pexch);
    t[27] = decode_row("pcpyh %rd,%rt", op_pcpyh);
    t[30] = decode_row("pexcw %rd,%rt", op_pexcw);
    return t;
}();

// The field that picks an instruction in the four tables above picks here how LO and HI are packed
// into rd.
constexpr auto pmfhl = [] {
    auto t = empty_rows<32>();
    t[0] = decode_row("pmfhl.lw %rd", op_pmfhl_lw);
    t[1] = decode_row("pmfhl.uw %rd", op_pmfhl_uw);
    t[2] = decode_row("pmfhl.slw %rd", op_pmfhl_slw);
    t[3] = decode_row("pmfhl.lh %rd", op_pmfhl_lh);
    t[4] = decode_row("pmfhl.sh %rd", op_pmfhl_sh);
    return t;
}();

}  // namespace

// The tables above have internal linkage; these copies give the top-level decode table arrays it
// can point to. constinit guarantees they are filled before any dynamic initialisation runs.
constinit const std::array<decode_entry, 32> r5900_mmi0_rows = mmi0;
constinit const std::array<decode_entry, 32> r5900_mmi1_rows = mmi1;
constinit const std::array<decode_entry, 32> r5900_mmi2_rows = mmi2;
constinit const std::array<decode_entry, 32> r5900_mmi3_rows = mmi3;
constinit const std::array<decode_entry, 32> r5900_pmfhl_rows = pmfhl;

// These forward to handlers private to this namespace, for instructions that mmi_rows decodes
// directly without a further table.
void r5900_op_plzcw(mips_cpu* cpu, u32 word) { op_plzcw(cpu, word); }
void r5900_op_pmthl(mips_cpu* cpu, u32 word) { op_pmthl(cpu, word); }
// The second argument selects the shift: 0 left, 1 logical right, 2 arithmetic right. Signed lane
// types serve all three, as shift_imm changes signedness itself.
void r5900_op_psllh(mips_cpu* cpu, u32 word) { shift_imm<s16, 0>(cpu, word); }
void r5900_op_psrlh(mips_cpu* cpu, u32 word) { shift_imm<s16, 1>(cpu, word); }
void r5900_op_psrah(mips_cpu* cpu, u32 word) { shift_imm<s16, 2>(cpu, word); }
void r5900_op_psllw(mips_cpu* cpu, u32 word) { shift_imm<s32, 0>(cpu, word); }
void r5900_op_psrlw(mips_cpu* cpu, u32 word) { shift_imm<s32, 1>(cpu, word); }
void r5900_op_psraw(mips_cpu* cpu, u32 word) { shift_imm<s32, 2>(cpu, word); }
