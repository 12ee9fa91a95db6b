// The vector units' instructions and their decode tables: the upper
// (floating-point multiply-accumulate) set and the lower set (integers,
// loads and stores, moves, flags, branches, the division unit Q, the
// elementary-function unit P, the random register and the VIF links), and
// the two macro-only instructions with which the R5900 starts VU0.
#include <array>
#include <cmath>

#include "mips/src/console_float.h"
#include "mips/src/vu.h"

using console_float::narrowed;
using console_float::operand;

namespace {

// Carries out each vector-unit instruction in a small handler that takes the unit and the
// instruction word, and builds the tables that lead a word to its handler and its disassembly
// format. Vector results go through queue_write and upper arithmetic reports to request_flags, so
// both take effect when the pair ends, while integer registers, data memory and branch requests
// change at once. Q and P operations compute their value immediately and hand it to the unit with
// a latency. Table rows whose format starts with ! lead on to a further table.
#define OP(name) void name([[maybe_unused]] mips_cpu* base, [[maybe_unused]] u32 w)
// The cast is unchecked, so the handlers must only be run with a vu_cpu as base.
#define U vu_cpu& u = *static_cast<vu_cpu*>(base)

inline u32 dest_of(u32 w) { return (w >> 21) & 15; }
inline u32 ft_of(u32 w) { return (w >> 16) & 31; }
inline u32 fs_of(u32 w) { return (w >> 11) & 31; }
inline u32 fd_of(u32 w) { return (w >> 6) & 31; }
// fsf and ftf lie over the four dest bits, so an instruction that names a single component this
// way has no dest mask of its own.
inline u32 fsf_of(u32 w) { return (w >> 21) & 3; }
inline u32 ftf_of(u32 w) { return (w >> 23) & 3; }
// Component c (x 0 .. w 3) is selected by dest bit 3 - c.
inline bool has(u32 dest, u32 c) { return dest & (8u >> c); }
// Moves bit 10 to the sign position and shifts back arithmetically: 0x7ff becomes 0xffffffff, and
// adding that in u32 arithmetic subtracts one.
inline u32 imm11(u32 w) { return static_cast<u32>(static_cast<s32>(w << 21) >> 21); }
// Shifts left as imm11 does but keeps only the top five bits, which are bits 6-10 of the word: a
// field of 0x1f gives -1, 0x0f gives 15.
inline u32 imm5(u32 w) { return static_cast<u32>(static_cast<s32>(w << 21) >> 27); }
// The dest bits serve as immediate bits 11-14 and nothing is sign-extended, so the range is 0 to
// 0x7fff.
inline u32 imm15(u32 w) { return (w & 0x7ff) | ((w >> 21) & 15) << 11; }
inline u32 imm24(u32 w) { return w & 0xffffff; }
inline u32 sign_of(u32 bits) { return bits & console_float::sign_bit; }

// Raw bits stored by an upper instruction that computes nothing (max,
// mini), with the same rules as computed results.
narrowed stored(u32 b) {
    u32 e = (b >> 23) & 0xff;
    // A zero exponent becomes a zero of the same sign, counted as underflow only when fraction
    // bits were lost: 0x80000001 gives 0x80000000 with underflow, 0x80000000 gives itself without.
    if (e == 0)
        return {sign_of(b), false, (b & 0x7fffff) != 0};
    // The top exponent, infinity or NaN in IEEE terms, becomes the largest magnitude with the sign
    // kept.
    if (e == 0xff)
        return {sign_of(b) | console_float::max_bits, true, false};
    return {b, false, false};
}

// A result that may be no number at all (the elementary functions).
u32 function_result(double d) {
    // NaN is caught before narrow sees it; 0 / 0 in an arctangent ends here as the positive
    // maximum. An infinity is no NaN and goes on to narrow.
    if (std::isnan(d))
        return console_float::max_bits;
    return console_float::narrow(d).bits;
}

// ---- Upper: the multiply-accumulate family -----------------------------

enum fmac_op { f_add, f_sub, f_mul, f_madd, f_msub, f_max, f_mini };
enum fmac_source { s_broadcast, s_i, s_q, s_vector };

// One template yields the whole family, with the form fixed at compile time. Unselected entries of
// out stay zero, and request_flags gets dest to tell them apart. Since writes are queued, fd may
// equal fs or ft even in the broadcast form, where one component is read again on each round.
template <fmac_op o, fmac_source source, bool to_acc> OP(fmac) {
    U;
    const u32 dest = dest_of(w), fs = fs_of(w), ft = ft_of(w), fd = fd_of(w);
    u32 out[4] = {}, over = 0, under = 0;
    for (u32 c = 0; c < 4; ++c) {
        if (!has(dest, c))
            continue;
        u32 tb = source == s_broadcast ? u.vf[ft][w & 3]
                 : source == s_i       ? u.vi[vu_i]
                 : source == s_q       ? u.vi[vu_q]
                                       : u.vf[ft][c];
        u32 sb = u.vf[fs][c];
        narrowed n;
        if constexpr (o == f_max || o == f_mini) {
            // Only the comparison uses the converted operands; the winner's original word is what
            // goes to stored. On a tie both max and mini take the second operand, so +0 against -0
            // returns that operand's sign.
            float s = operand(sb), t = operand(tb);
            bool pick_s = o == f_max ? t < s : t > s;
            n = stored(pick_s ? sb : tb);
        } else {
            // Arithmetic runs in double and is narrowed once. The product of two floats is exact
            // in double, so madd and msub do not round it to single before it meets the
            // accumulator.
            double s = operand(sb), t = operand(tb), a = operand(u.acc[c]);
            double r = o == f_add   ? s + t
                       : o == f_sub ? s - t
                       : o == f_mul ? s * t
                       : o == f_madd ? a + s * t
                                     : a - s * t;
            n = console_float::narrow(r);
        }
        out[c] = n.bits;
        if (n.overflow)
            over |= 8u >> c;
        if (n.underflow)
            under |= 8u >> c;
        // vf0 as destination discards the vector result, but the flag request after the loop still
        // happens, so such an instruction can serve to set flags alone.
        if (to_acc)
            u.queue_write(&u.acc[c], n.bits);
        else if (fd)
            u.queue_write(&u.vf[fd][c], n.bits);
    }
    u.request_flags(out, dest, over, under);
}

// Outer products over x, y, z: fs.y * ft.z, fs.z * ft.x, fs.x * ft.y.
template <bool subtract> OP(outer_product) {
    U;
    const u32 fs = fs_of(w), ft = ft_of(w), fd = fd_of(w);
    // opmula followed by opmsub with the operands swapped gives a cross product: for a = (1, 0, 0)
    // and b = (0, 1, 0), opmula a, b puts a.x * b.y = 1 in acc.z, and opmsub b, a subtracts b.x *
    // a.y = 0, leaving (0, 0, 1).
    static constexpr u32 a_of[3] = {1, 2, 0}, b_of[3] = {2, 0, 1};
    u32 out[4] = {}, over = 0, under = 0;
    for (u32 c = 0; c < 3; ++c) {
        double product = double(operand(u.vf[fs][a_of[c]])) * operand(u.vf[ft][b_of[c]]);
        narrowed n = console_float::narrow(subtract ? operand(u.acc[c]) - product : product);
        out[c] = n.bits;
        if (n.overflow)
            over |= 8u >> c;
        if (n.underflow)
            under |= 8u >> c;
        if (!subtract)
            u.queue_write(&u.acc[c], n.bits);
        else if (fd)
            u.queue_write(&u.vf[fd][c], n.bits);
    }
    // 14 is the mask for x, y and z. The word's own dest field is not consulted, and w of the
    // target keeps its value.
    u.request_flags(out, 14, over, under);
}

// Conversions write ft and leave the flags alone.
template <u32 fraction_bits> OP(itof) {
    U;
    const u32 dest = dest_of(w), fs = fs_of(w), ft = ft_of(w);
    if (!ft)
        return;
    for (u32 c = 0; c < 4; ++c)
        if (has(dest, c)) {
            // A double holds each 32-bit integer exactly and dividing by a power of two loses
            // nothing, so rounding happens once, in narrow. With 4 fraction bits 24 becomes 1.5.
            double v = double(static_cast<s32>(u.vf[fs][c])) / double(1u << fraction_bits);
            u.queue_write(&u.vf[ft][c], console_float::narrow(v).bits);
        }
}

// Toward zero, saturating at both ends of the 32-bit range.
template <u32 fraction_bits> OP(ftoi) {
    U;
    const u32 dest = dest_of(w), fs = fs_of(w), ft = ft_of(w);
    if (!ft)
        return;
    for (u32 c = 0; c < 4; ++c)
        if (has(dest, c)) {
            double v = double(operand(u.vf[fs][c])) * double(1u << fraction_bits);
            // The limits are tested before the cast because converting an out-of-range double to
            // an integer is undefined in C++. In range, 1.5 with 4 fraction bits gives 24, and
            // -1.75 with none gives -1.
            s32 r = v >= 2147483648.0    ? 0x7fffffff
                    : v <= -2147483648.0 ? static_cast<s32>(0x80000000u)
                                         : static_cast<s32>(v);
            u.queue_write(&u.vf[ft][c], static_cast<u32>(r));
        }
}

// Works on the raw bits without operand or narrow, so only the sign bit changes and no flags are
// requested.
OP(op_abs) {
    U;
    const u32 dest = dest_of(w), fs = fs_of(w), ft = ft_of(w);
    if (!ft)
        return;
    for (u32 c = 0; c < 4; ++c)
        if (has(dest, c))
            u.queue_write(&u.vf[ft][c], u.vf[fs][c] & 0x7fffffffu);
}

// Six judgements of fs.xyz against |ft.w| join the last three rounds'; the
// clip flags hold four rounds (24 bits).
OP(op_clipw) {
    U;
    float limit = std::fabs(operand(u.vf[ft_of(w)][3]));
    // Each component owns two bits, the lower for above the limit and the upper for below its
    // negative. For fs = (2, -3, 0.5) and ft.w = -1 the limit is 1, x sets 1, y sets 8 and bits
    // ends as 9.
    u32 bits = 0;
    for (u32 c = 0; c < 3; ++c) {
        float v = operand(u.vf[fs_of(w)][c]);
        if (v > limit)
            bits |= 1u << (2 * c);
        if (v < -limit)
            bits |= 2u << (2 * c);
    }
    // The shift makes room for this round and the mask drops the oldest one. The write is
    // immediate, not queued.
    u.vi[vu_cf] = ((u.vi[vu_cf] << 6) | bits) & 0xffffff;
}

OP(op_nop) {}

// Macro mode only: start VU0's micro program.
OP(op_callms) {
    U;
    u.macro_started = 1;
    // The 15-bit immediate counts pairs, so 0x10 starts at byte 0x80.
    u.start_microprogram(((w >> 6) & 0x7fff) * 8);
}
OP(op_callmsr) {
    U;
    u.macro_started = 1;
    u.start_microprogram((u.vi[vu_cmsar0] & 0xffff) * 8);
}

// ---- Lower: integers -----------------------------------------------------

#define IS u.vi16(fs_of(w))
// Like IS, this expects u and w in scope and reads the register afresh at each use, so an earlier
// set_vi16 in the same handler shows.
#define IT u.vi16(ft_of(w))
// Integer results can be written at once because no upper arithmetic handler reads registers 0-15.
// set_vi16 keeps 16 bits and ignores vi0, so 0xffff + 1 gives 0.
OP(op_iadd) { U; u.set_vi16(fd_of(w), IS + IT); }
OP(op_isub) { U; u.set_vi16(fd_of(w), IS - IT); }
OP(op_iand) { U; u.set_vi16(fd_of(w), IS & IT); }
OP(op_ior) { U; u.set_vi16(fd_of(w), IS | IT); }
// The immediate is signed, -16 to 15, and the wrapped u32 sum comes right once cut to 16 bits: 5 +
// 0xffffffff gives 4.
OP(op_iaddi) { U; u.set_vi16(ft_of(w), IS + imm5(w)); }
OP(op_iaddiu) { U; u.set_vi16(ft_of(w), IS + imm15(w)); }
OP(op_isubiu) { U; u.set_vi16(ft_of(w), IS - imm15(w)); }

// ---- Lower: loads and stores (addresses wrap inside data memory) ---------

void load_vector(vu_cpu& u, u32 w, u32 q) {
    const u32 ft = ft_of(w), dest = dest_of(w);
    if (!ft)
        return;
    // Memory is read now but the register changes when the pair ends, so the upper instruction
    // still works on the old vector.
    for (u32 c = 0; c < 4; ++c)
        if (has(dest, c))
            u.queue_write(&u.vf[ft][c], u.data_word(q, c));
}
// Stores go straight to memory. The source register still holds its value from before the pair,
// because an upper result is only queued.
void store_vector(vu_cpu& u, u32 w, u32 q) {
    const u32 fs = fs_of(w), dest = dest_of(w);
    for (u32 c = 0; c < 4; ++c)
        if (has(dest, c))
            u.data_word(q, c) = u.vf[fs][c];
}
// Pre-decrement of a base register; vi0 stays 0.
u32 decremented(vu_cpu& u, u32 index) {
    // A base of 0 wraps to 0xffff, which data_word then wraps into data memory. With vi0 the write
    // is dropped, so the second read returns 0 rather than 0xffff.
    u.set_vi16(index, u.vi16(index) - 1);
    return u.vi16(index);
}

OP(op_lq) { U; load_vector(u, w, IS + imm11(w)); }
// A vector store keeps its data register in fs, so the base moves to the ft field; the integer
// stores below keep their base in fs.
OP(op_sq) { U; store_vector(u, w, IT + imm11(w)); }
OP(op_lqi) {
    U;
    // The address is taken before the increment, and the base advances by one quadword whatever
    // dest selects.
    u32 q = IS;
    load_vector(u, w, q);
    u.set_vi16(fs_of(w), q + 1);
}
OP(op_sqi) {
    U;
    u32 q = IT;
    store_vector(u, w, q);
    u.set_vi16(ft_of(w), q + 1);
}
OP(op_lqd) { U; load_vector(u, w, decremented(u, fs_of(w))); }
OP(op_sqd) { U; store_vector(u, w, decremented(u, ft_of(w))); }

// The last selected component wins.
void load_integer(vu_cpu& u, u32 w, u32 q) {
    const u32 dest = dest_of(w);
    // Each word is cut to its low 16 bits. The caller has already computed q, so the target
    // register may also be the base.
    for (u32 c = 0; c < 4; ++c)
        if (has(dest, c))
            u.set_vi16(ft_of(w), u.data_word(q, c));
}
// The whole word is written, the integer zero-extended.
void store_integer(vu_cpu& u, u32 w, u32 q) {
    const u32 dest = dest_of(w), value = u.vi16(ft_of(w));
    for (u32 c = 0; c < 4; ++c)
        if (has(dest, c))
            u.data_word(q, c) = value;
}
OP(op_ilw) { U; load_integer(u, w, IS + imm11(w)); }
OP(op_isw) { U; store_integer(u, w, IS + imm11(w)); }
OP(op_ilwr) { U; load_integer(u, w, IS); }
OP(op_iswr) { U; store_integer(u, w, IS); }

// ---- Lower: moves ----------------------------------------------------------

template <typename F> void write_ft(vu_cpu& u, u32 w, F value_of) {
    const u32 ft = ft_of(w), dest = dest_of(w);
    if (!ft)
        return;
    // value_of is called now for each selected component while the write waits for the end of the
    // pair. That lets move and mr32 use one register as both source and target.
    for (u32 c = 0; c < 4; ++c)
        if (has(dest, c))
            u.queue_write(&u.vf[ft][c], value_of(c));
}
OP(op_move) { U; write_ft(u, w, [&](u32 c) { return u.vf[fs_of(w)][c]; }); }
// Rotates by one component: x takes y, y takes z, z takes w, and w wraps round to x.
OP(op_mr32) { U; write_ft(u, w, [&](u32 c) { return u.vf[fs_of(w)][(c + 1) & 3]; }); }
OP(op_mfir) {
    U;
    // The integer is sign-extended as bits, not converted to float: 0xffff becomes 0xffffffff,
    // which itof0 would turn into -1.0.
    u32 v = static_cast<u32>(static_cast<s32>(static_cast<s16>(IS)));
    write_ft(u, w, [&](u32) { return v; });
}
// Takes the low 16 bits of the raw word, so a float of 1.0, 0x3f800000, gives 0, while a small
// integer left by ftoi comes through.
OP(op_mtir) { U; u.set_vi16(ft_of(w), u.vf[fs_of(w)][fsf_of(w)]); }
// Copies P as it stands; a result still held in p_pending is not seen until it lands.
OP(op_mfp) { U; write_ft(u, w, [&](u32) { return u.p; }); }

// ---- Lower: flags ----------------------------------------------------------

inline u32 cf(const vu_cpu& u) { return u.vi[vu_cf] & 0xffffff; }
inline u32 sf_imm(u32 w) { return imm15(w); }
// The clip tests answer 0 or 1 in vi1. The target is fixed because the 24-bit immediate covers the
// register fields.
OP(op_fceq) { U; u.set_vi16(1, cf(u) == imm24(w)); }
OP(op_fcand) { U; u.set_vi16(1, (cf(u) & imm24(w)) != 0); }
// True only when the immediate and the clip flags together cover all 24 bits, so a zero immediate
// asks whether every flag is set.
OP(op_fcor) { U; u.set_vi16(1, (cf(u) | imm24(w)) == 0xffffff); }
// Queued, unlike the write in clipw, so when both sit in one pair the immediate is what remains.
OP(op_fcset) { U; u.queue_write(&u.vi[vu_cf], imm24(w)); }
OP(op_fcget) { U; u.set_vi16(ft_of(w), cf(u) & 0xfff); }
OP(op_fseq) { U; u.set_vi16(ft_of(w), u.vi[vu_sf] == sf_imm(w)); }
OP(op_fsand) { U; u.set_vi16(ft_of(w), u.vi[vu_sf] & sf_imm(w)); }
OP(op_fsor) { U; u.set_vi16(ft_of(w), u.vi[vu_sf] | sf_imm(w)); }
// The sticky bits (6-11) are replaced, bits 0-5 kept.
OP(op_fsset) { U; u.vi[vu_sf] = (sf_imm(w) & 0xfc0) | (u.vi[vu_sf] & 0x3f); }
OP(op_fmeq) { U; u.set_vi16(ft_of(w), IS == (u.vi[vu_macf] & 0xffff)); }
OP(op_fmand) { U; u.set_vi16(ft_of(w), IS & u.vi[vu_macf]); }
OP(op_fmor) { U; u.set_vi16(ft_of(w), IS | u.vi[vu_macf]); }

// ---- Lower: branches (pc is already past the branch's pair) -------------

inline u32 relative(const vu_cpu& u, u32 w) { return u.pc + imm11(w) * 8; }
// A branch at 0x100 runs with pc at 0x108, its delay slot, so the link is pair 0x110 / 8 = 0x22.
// Links are pair indices, which is why jr and jalr multiply by 8.
inline u32 return_pair(const vu_cpu& u) { return (u.pc + 8) / 8; }
// The offset counts from the pair after the branch: from 0x100 an offset of -1 lands on the branch
// itself.
OP(op_b) { U; u.make_branch(relative(u, w)); }
OP(op_bal) {
    U;
    u.set_vi16(ft_of(w), return_pair(u));
    u.make_branch(relative(u, w));
}
OP(op_jr) { U; u.make_branch(IS * 8); }
// The link is written first: jalr with it = is jumps to the return pair.
OP(op_jalr) {
    U;
    u.set_vi16(ft_of(w), return_pair(u));
    u.make_branch(IS * 8);
}
// Not taken, a branch still leaves its delay slot and the pair after it.
template <typename F> void branch_if(vu_cpu& u, u32 w, F taken) {
    // make_branch is called either way. Not taken from 0x100, the target is 0x108 + 8 = 0x110,
    // where execution would have gone anyhow.
    u.make_branch(taken() ? relative(u, w) : u.pc + 8);
}
// The ordered tests need the sign: 0x8000 reads as -32768 here, while vi16 alone is never below
// zero.
inline s16 signed_is(const vu_cpu& u, u32 w) { return static_cast<s16>(u.vi16(fs_of(w))); }
OP(op_ibeq) { U; branch_if(u, w, [&] { return IS == IT; }); }
OP(op_ibne) { U; branch_if(u, w, [&] { return IS != IT; }); }
OP(op_ibltz) { U; branch_if(u, w, [&] { return signed_is(u, w) < 0; }); }
OP(op_ibgtz) { U; branch_if(u, w, [&] { return signed_is(u, w) > 0; }); }
OP(op_iblez) { U; branch_if(u, w, [&] { return signed_is(u, w) <= 0; }); }
OP(op_ibgez) { U; branch_if(u, w, [&] { return signed_is(u, w) >= 0; }); }

// ---- Lower: the division unit ------------------------------------------

constexpr u32 sf_invalid = 0x10, sf_divide = 0x20;

// a / b with the unit's rules; flags_in holds what the root step found.
// By zero: the largest value with the sign of the quotient, D set; 0 / 0
// the same with I set.
u32 q_divide(vu_cpu& u, float a, float b, u32 flags_in) {
    u32 sf = (u.vi[vu_sf] & ~(sf_invalid | sf_divide)) | flags_in;
    u32 r;
    // The sign is taken from the bits because -0.0 compares equal to zero: 1 / -0 must give the
    // negative maximum.
    u32 sign = sign_of(console_float::bits_of(a) ^ console_float::bits_of(b));
    if (b != 0)
        r = console_float::narrow(double(a) / b).bits;
    else {
        sf |= a != 0 ? sf_divide : sf_invalid;
        r = sign | console_float::max_bits;
    }
    // Shifting by 6 turns 0x10 and 0x20 into the sticky bits 0x400 and 0x800, which this function
    // sets but does not clear.
    u.vi[vu_sf] = sf | (sf & (sf_invalid | sf_divide)) << 6;
    return r;
}
// The root of the magnitude; a negative operand is invalid.
float q_root(float a, u32& flags) {
    flags = 0;
    // An operand of -4 gives a root of 2 with the invalid flag, not a NaN.
    if (a < 0) {
        flags = sf_invalid;
        a = -a;
    }
    return console_float::float_of(console_float::narrow(std::sqrt(double(a))).bits);
}
inline float fs_field(const vu_cpu& u, u32 w) { return operand(u.vf[fs_of(w)][fsf_of(w)]); }
inline float ft_field(const vu_cpu& u, u32 w) { return operand(u.vf[ft_of(w)][ftf_of(w)]); }

OP(op_div) {
    U;
    // The pending result must land before start_q takes over the single pending slot. The status
    // flags change at once, though the quotient itself waits out its latency.
    u.complete_q();
    u.start_q(7, q_divide(u, fs_field(u, w), ft_field(u, w), 0));
}
OP(op_sqrt) {
    U;
    u.complete_q();
    u32 flags;
    float r = q_root(ft_field(u, w), flags);
    // A plain root does not go through q_divide, so it merges its own flags in the same way; the
    // divide flag always ends clear.
    u32 sf = (u.vi[vu_sf] & ~(sf_invalid | sf_divide)) | flags;
    u.vi[vu_sf] = sf | flags << 6;
    u.start_q(7, console_float::bits_of(r));
}
OP(op_rsqrt) {
    U;
    u.complete_q();
    u32 flags;
    float root = q_root(ft_field(u, w), flags);
    // The root becomes the divisor, so its flag travels along and a zero is handled by q_divide:
    // fs 1 with ft -4 gives 0.5 and the invalid flag, fs 1 with ft 0 sets the divide flag.
    u.start_q(13, q_divide(u, fs_field(u, w), root, flags));
}
OP(op_waitq) { U; u.complete_q(); }

// ---- Lower: the elementary-function unit ---------------------------------

template <u32 latency, typename F> void efu(vu_cpu& u, F f) {
    // As with Q, the older result lands before the slot is reused. f runs at issue, on the
    // registers as they stand, and only its result is delayed. No status flags are touched.
    u.complete_p();
    u.start_p(latency, function_result(f()));
}
inline double component(const vu_cpu& u, u32 w, u32 c) { return operand(u.vf[fs_of(w)][c]); }
inline double square_sum(const vu_cpu& u, u32 w) {
    double x = component(u, w, 0), y = component(u, w, 1), z = component(u, w, 2);
    return x * x + y * y + z * z;
}
inline double length(const vu_cpu& u, u32 w) {
    // The sum is rounded to single precision before the root is taken, whereas ersadd divides by
    // the unrounded double.
    return std::sqrt(double(static_cast<float>(square_sum(u, w))));
}
OP(op_esadd) { U; efu<11>(u, [&] { return square_sum(u, w); }); }
// A zero vector gives infinity in double, not a NaN, so the result goes on to narrow.
OP(op_ersadd) { U; efu<18>(u, [&] { return 1.0 / square_sum(u, w); }); }
OP(op_eleng) { U; efu<18>(u, [&] { return length(u, w); }); }
OP(op_erleng) { U; efu<24>(u, [&] { return 1.0 / length(u, w); }); }
// With a one-argument arctangent the quadrant is lost: (1, 1) and (-1, -1) both give pi/4. x = 0
// with a nonzero y gives plus or minus pi/2, and 0 / 0 takes the NaN path.
OP(op_eatanxy) { U; efu<54>(u, [&] { return std::atan(component(u, w, 1) / component(u, w, 0)); }); }
OP(op_eatanxz) { U; efu<54>(u, [&] { return std::atan(component(u, w, 2) / component(u, w, 0)); }); }
OP(op_esum) {
    U;
    efu<12>(u, [&] {
        return component(u, w, 0) + component(u, w, 1) + component(u, w, 2) + component(u, w, 3);
    });
}
// The magnitude is used and, unlike in sqrt, a negative operand raises no flag.
OP(op_esqrt) { U; efu<12>(u, [&] { return std::sqrt(std::fabs(double(fs_field(u, w)))); }); }
OP(op_ersqrt) { U; efu<18>(u, [&] { return 1.0 / std::sqrt(std::fabs(double(fs_field(u, w)))); }); }
OP(op_ercpr) { U; efu<12>(u, [&] { return 1.0 / fs_field(u, w); }); }
OP(op_esin) { U; efu<29>(u, [&] { return std::sin(double(fs_field(u, w))); }); }
OP(op_eatan) { U; efu<54>(u, [&] { return std::atan(double(fs_field(u, w))); }); }
// The operand is negated first: 1 gives about 0.368.
OP(op_eexp) { U; efu<44>(u, [&] { return std::exp(-double(fs_field(u, w))); }); }
OP(op_waitp) { U; u.complete_p(); }

// ---- Lower: the random register (23 bits: values in [1, 2)) ------------

constexpr u32 random_mask = 0x7fffff;
// Puts the exponent of 1.0 above the 23 fraction bits: a register of 0 reads as 1.0, 0x400000 as
// 1.5.
inline u32 random_value(const vu_cpu& u) { return 0x3f800000u | (u.vi[vu_r] & random_mask); }
OP(op_rnext) {
    U;
    // A linear congruential step modulo 2^23, in which u32 overflow does not matter as only low
    // bits are kept; from 0 it goes to 12345. The register advances even when ft is vf0 and
    // write_ft drops the value.
    u.vi[vu_r] = (u.vi[vu_r] * 1103515245u + 12345u) & random_mask;
    u32 v = random_value(u);
    write_ft(u, w, [&](u32) { return v; });
}
OP(op_rget) {
    U;
    u32 v = random_value(u);
    write_ft(u, w, [&](u32) { return v; });
}
OP(op_rinit) { U; u.vi[vu_r] = u.vf[fs_of(w)][fsf_of(w)] & random_mask; }
OP(op_rxor) { U; u.vi[vu_r] = (u.vi[vu_r] ^ u.vf[fs_of(w)][fsf_of(w)]) & random_mask; }

// ---- Lower: the VIF and GIF links ------------------------------------------

OP(op_xgkick) {
    U;
    if (vu_port* p = u.port()) {
        u8* data = u.data_memory();
        // The integer register counts quadwords. addr_mask >> 1 is the data memory size less one,
        // so with VU1's 16 KB an index of 0x400 gives 0x4000 & 0x3fff = 0.
        p->xgkick(data + ((IS * 16) & (u.memory.addr_mask >> 1)), data + u.data_size(), data);
    }
}
OP(op_xtop) { U; u.set_vi16(ft_of(w), u.port() ? u.port()->top() : 0); }
OP(op_xitop) { U; u.set_vi16(ft_of(w), u.port() ? u.port()->itop() : 0); }
#undef IS
#undef IT

// ---- Tables ------------------------------------------------------------

template <size_t n> constexpr std::array<decode_entry, n> rows() { return {}; }
constexpr u32 rel = df_relative, reg = df_register;

// Indexed by the top seven bits of the word. The letter after ! gives a position in
// vu_lower_tables, counting a as 0, so row 64 leads to lower1.
constexpr auto lower0 = [] {
    auto t = rows<128>();
    t[0] = decode_row("lq.%d %vft%d,%I11s(%vis)", op_lq);
    t[1] = decode_row("sq.%d %vfs%d,%I11s(%vit)", op_sq);
    t[4] = decode_row("ilw.%d %vit,%I11s(%vis)%d", op_ilw);
    t[5] = decode_row("isw.%d %vit,%I11s(%vis)%d", op_isw);
    t[8] = decode_row("iaddiu %vit,%vis,%I15u", op_iaddiu);
    t[9] = decode_row("isubiu %vit,%vis,%I15u", op_isubiu);
    t[16] = decode_row("fceq vi01,%I24u", op_fceq);
    t[17] = decode_row("fcset %I24u", op_fcset);
    t[18] = decode_row("fcand vi01,%I24u", op_fcand);
    t[19] = decode_row("fcor vi01,%I24u", op_fcor);
    t[20] = decode_row("fseq %vit,%I11u", op_fseq);
    t[21] = decode_row("fsset %I11u", op_fsset);
    t[22] = decode_row("fsand %vit,%I11u", op_fsand);
    t[23] = decode_row("fsor %vit,%I11u", op_fsor);
    t[24] = decode_row("fmeq %vit,%vis", op_fmeq);
    t[26] = decode_row("fmand %vit,%vis", op_fmand);
    t[27] = decode_row("fmor %vit,%vis", op_fmor);
    t[28] = decode_row("fcget %vit", op_fcget);
    t[32] = decode_row("b %o", op_b, rel | df_unconditional);
    t[33] = decode_row("bal %vit,%o", op_bal, rel | df_link_other);
    t[36] = decode_row("jr %vis", op_jr, reg | df_unconditional);
    t[37] = decode_row("jalr %vit,%vis", op_jalr, reg | df_link_other);
    t[40] = decode_row("ibeq %vit,%vis,%o", op_ibeq, rel);
    t[41] = decode_row("ibne %vit,%vis,%o", op_ibne, rel);
    t[44] = decode_row("ibltz %vis,%o", op_ibltz, rel);
    t[45] = decode_row("ibgtz %vis,%o", op_ibgtz, rel);
    t[46] = decode_row("iblez %vis,%o", op_iblez, rel);
    t[47] = decode_row("ibgez %vis,%o", op_ibgez, rel);
    t[64] = decode_row("!b");
    return t;
}();

// Indexed by bits 2-5, after which the four-row tables use bits 0-1. Low six bits of 0x31 give row
// 12, then row 1 of lower2, which is isub.
constexpr auto lower1 = [] {
    auto t = rows<16>();
    t[12] = decode_row("!c");
    t[13] = decode_row("!d");
    t[15] = decode_row("!e");
    return t;
}();

// Indexed by bits 6-10. mfp and xgkick sit here directly, so for them bits 0-1 are not examined;
// the ! rows go on to tables that split on those bits.
constexpr auto lower4 = [] {
    auto t = rows<32>();
    t[12] = decode_row("!f");
    t[13] = decode_row("!g");
    t[14] = decode_row("!h");
    t[15] = decode_row("!i");
    t[16] = decode_row("!j");
    t[25] = decode_row("mfp.%d %vft%d,p", op_mfp);
    t[26] = decode_row("!k");
    t[27] = decode_row("xgkick %vis", op_xgkick);
    t[28] = decode_row("!l");
    t[29] = decode_row("!m");
    t[30] = decode_row("!n");
    t[31] = decode_row("!o");
    return t;
}();

using four = std::array<decode_entry, 4>;
// The defaults fill up short tables. Their index is masked with 3, so four entries must exist.
constexpr four row4(decode_entry a, decode_entry b = {}, decode_entry c = {}, decode_entry d = {}) {
    return {a, b, c, d};
}

// iaddi prints under the name iadd; the immediate among its operands tells the two apart.
constexpr four lower2 = row4(decode_row("iadd %vid,%vis,%vit", op_iadd),
                             decode_row("isub %vid,%vis,%vit", op_isub),
                             decode_row("iadd %vit,%vis,%I5s", op_iaddi));
constexpr four lower3 = row4(decode_row("iand %vid,%vis,%vit", op_iand),
                             decode_row("ior %vid,%vis,%vit", op_ior));
constexpr four lower5 = row4(decode_row("move.%d %vft%d,%vfs%d", op_move),
                             decode_row("mr32.%d %vft%d,%vfs%d", op_mr32));
constexpr four lower6 = row4(decode_row("lqi.%d %vft%d,(%vis++)", op_lqi),
                             decode_row("sqi.%d %vfs%d,(%vit++)", op_sqi),
                             decode_row("lqd.%d %vft%d,(--%vis)", op_lqd),
                             decode_row("sqd.%d %vfs%d,(--%vit)", op_sqd));
constexpr four lower7 = row4(decode_row("div q,%vfs%Fs,%vft%Ft", op_div),
                             decode_row("sqrt q,%vft%Ft", op_sqrt),
                             decode_row("rsqrt q,%vfs%Fs,%vft%Ft", op_rsqrt),
                             decode_row("waitq", op_waitq));
constexpr four lower8 = row4(decode_row("mtir %vit,%vfs%Fs", op_mtir),
                             decode_row("mfir.%d %vft%d,%vis", op_mfir),
                             decode_row("ilwr.%d %vit,(%vis)%d", op_ilwr),
                             decode_row("iswr.%d %vit,(%vis)%d", op_iswr));
constexpr four lower9 = row4(decode_row("rnext.%d %vft%d,r", op_rnext),
                             decode_row("rget.%d %vft%d,r", op_rget),
                             decode_row("rinit r,%vfs%Fs", op_rinit),
                             decode_row("rxor r,%vfs%Fs", op_rxor));
constexpr four lower10 = row4(decode_row("xtop %vit", op_xtop), decode_row("xitop %vit", op_xitop));
constexpr four lower11 = row4(decode_row("esadd p,%vfs", op_esadd),
                              decode_row("ersadd p,%vfs", op_ersadd),
                              decode_row("eleng p,%vfs", op_eleng),
                              decode_row("erleng p,%vfs", op_erleng));
constexpr four lower12 = row4(decode_row("eatanxy p,%vfs", op_eatanxy),
                              decode_row("eatanxz p,%vfs", op_eatanxz),
                              decode_row("esum p,%vfs", op_esum));
constexpr four lower13 = row4(decode_row("esqrt p,%vfs%Fs", op_esqrt),
                              decode_row("ersqrt p,%vfs%Fs", op_ersqrt),
                              decode_row("ercpr p,%vfs%Fs", op_ercpr),
                              decode_row("waitp", op_waitp));
constexpr four lower14 = row4(decode_row("esin p,%vfs%Fs", op_esin),
                              decode_row("eatan p,%vfs%Fs", op_eatan),
                              decode_row("eexp p,%vfs%Fs", op_eexp));

// Upper rows.
#define BC(name, o) decode_row(name "%b.%d %vfd%d,%vfs%d,%vft%b", fmac<o, s_broadcast, false>)
// One broadcast row covers four encodings, since bits 0-1 pick the component both in %b and in
// fmac. This variant sends the result to the accumulator.
#define BCA(name, o) decode_row(name "a%b.%d acc%d,%vfs%d,%vft%b", fmac<o, s_broadcast, true>)
#define FORM(name, o, s, text) decode_row(name "." text, fmac<o, s, false>)
#define FORMA(name, o, s, text) decode_row(name "." text, fmac<o, s, true>)
// Operand texts for FORM and FORMA, joined to the name as adjacent string literals. Single-letter
// macros would clash with ordinary identifiers, so they are undefined after the last table.
#define V "%d %vfd%d,%vfs%d,%vft%d"
#define VA "%d acc%d,%vfs%d,%vft%d"
#define Q "%d %vfd%d,%vfs%d,q"
#define QA "%d acc%d,%vfs%d,q"
#define I "%d %vfd%d,%vfs%d,i"
#define IA "%d acc%d,%vfs%d,i"

constexpr auto upper0 = [] {
    auto t = rows<16>();
    t[0] = BC("add", f_add);
    t[1] = BC("sub", f_sub);
    t[2] = BC("madd", f_madd);
    t[3] = BC("msub", f_msub);
    t[4] = BC("max", f_max);
    t[5] = BC("mini", f_mini);
    t[6] = BC("mul", f_mul);
    t[7] = decode_row("!b");
    t[8] = decode_row("!c");
    t[9] = decode_row("!d");
    t[10] = decode_row("!e");
    t[11] = decode_row("!f");
    t[14] = decode_row("!g");
    t[15] = decode_row("!h");
    return t;
}();
constexpr four upper1 = row4(FORM("mulq", f_mul, s_q, Q), FORM("maxi", f_max, s_i, I),
                             FORM("muli", f_mul, s_i, I), FORM("mini", f_mini, s_i, I));
constexpr four upper2 = row4(FORM("addq", f_add, s_q, Q), FORM("maddq", f_madd, s_q, Q),
                             FORM("addi", f_add, s_i, I), FORM("maddi", f_madd, s_i, I));
constexpr four upper3 = row4(FORM("subq", f_sub, s_q, Q), FORM("msubq", f_msub, s_q, Q),
                             FORM("subi", f_sub, s_i, I), FORM("msubi", f_msub, s_i, I));
constexpr four upper4 = row4(FORM("add", f_add, s_vector, V), FORM("madd", f_madd, s_vector, V),
                             FORM("mul", f_mul, s_vector, V), FORM("max", f_max, s_vector, V));
// opmsub reads the accumulator that opmula in upper14 fills. Its format spells out xyz because the
// handler ignores the dest field.
constexpr four upper5 = row4(FORM("sub", f_sub, s_vector, V), FORM("msub", f_msub, s_vector, V),
                             decode_row("opmsub.xyz %vfdxyz,%vfsxyz,%vftxyz", outer_product<true>),
                             FORM("mini", f_mini, s_vector, V));
// The callms immediate occupies bits 6-20, over the register fields. callmsr has no operand field;
// vi27 is cmsar0, which the handler reads.
constexpr four upper6 = row4(decode_row("callms %O", op_callms), decode_row("callmsr vi27", op_callmsr));
// The broadcast forms into the accumulator leave bits 0-1 to the component, while the tables
// behind the ! rows use those bits as their index.
constexpr auto upper7 = [] {
    auto t = rows<32>();
    t[0] = BCA("add", f_add);
    t[1] = BCA("sub", f_sub);
    t[2] = BCA("madd", f_madd);
    t[3] = BCA("msub", f_msub);
    t[6] = BCA("mul", f_mul);
    t[4] = decode_row("!i");
    t[5] = decode_row("!j");
    t[7] = decode_row("!k");
    t[8] = decode_row("!l");
    t[9] = decode_row("!m");
    t[10] = decode_row("!n");
    t[11] = decode_row("!o");
    return t;
}();
// The template argument is the number of fraction bits and has to agree with the number in the
// printed name.
constexpr four upper8 = row4(decode_row("itof0.%d %vft%d,%vfs%d", itof<0>),
                             decode_row("itof4.%d %vft%d,%vfs%d", itof<4>),
                             decode_row("itof12.%d %vft%d,%vfs%d", itof<12>),
                             decode_row("itof15.%d %vft%d,%vfs%d", itof<15>));
constexpr four upper9 = row4(decode_row("ftoi0.%d %vft%d,%vfs%d", ftoi<0>),
                             decode_row("ftoi4.%d %vft%d,%vfs%d", ftoi<4>),
                             decode_row("ftoi12.%d %vft%d,%vfs%d", ftoi<12>),
                             decode_row("ftoi15.%d %vft%d,%vfs%d", ftoi<15>));
constexpr four upper10 = row4(FORMA("mulaq", f_mul, s_q, QA), decode_row("abs.%d %vft%d,%vfs%d", op_abs),
                              FORMA("mulai", f_mul, s_i, IA),
                              decode_row("clipw.xyz %vfsxyz,%vftw", op_clipw));
constexpr four upper11 = row4(FORMA("addaq", f_add, s_q, QA), FORMA("maddaq", f_madd, s_q, QA),
                              FORMA("addai", f_add, s_i, IA), FORMA("maddai", f_madd, s_i, IA));
constexpr four upper12 = row4(FORMA("subaq", f_sub, s_q, QA), FORMA("msubaq", f_msub, s_q, QA),
                              FORMA("subai", f_sub, s_i, IA), FORMA("msubai", f_msub, s_i, IA));
constexpr four upper13 = row4(FORMA("adda", f_add, s_vector, VA), FORMA("madda", f_madd, s_vector, VA),
                              FORMA("mula", f_mul, s_vector, VA));
// nop has 0x2ff in its low eleven bits: bits 2-5 are 15 and lead to upper7, bits 6-10 are 11 and
// lead here, and bits 0-1 are 3.
constexpr four upper14 = row4(FORMA("suba", f_sub, s_vector, VA), FORMA("msuba", f_msub, s_vector, VA),
                              decode_row("opmula.xyz accxyz,%vfsxyz,%vftxyz", outer_product<false>),
                              decode_row("nop", op_nop));
#undef BC
#undef BCA
#undef FORM
#undef FORMA
#undef V
#undef VA
#undef Q
#undef QA
#undef I
#undef IA

}  // namespace

// The last two values are shift and mask, and the mask must fit the row count: 0x7f for 128 rows.
// Order matters, as the ! letters count positions. Macro decoding can start at entry 1 because the
// top seven bits are not looked at from there on.
constinit const decode_table vu_lower_tables[15] = {
    {-1, lower0.data(), 25, 0x7f},  {-1, lower1.data(), 2, 0xf},    {-1, lower2.data(), 0, 3},
    {-1, lower3.data(), 0, 3},      {-1, lower4.data(), 6, 0x1f},   {-1, lower5.data(), 0, 3},
    {-1, lower6.data(), 0, 3},      {-1, lower7.data(), 0, 3},      {-1, lower8.data(), 0, 3},
    {-1, lower9.data(), 0, 3},      {-1, lower10.data(), 0, 3},     {-1, lower11.data(), 0, 3},
    {-1, lower12.data(), 0, 3},     {-1, lower13.data(), 0, 3},     {-1, lower14.data(), 0, 3},
};

// The first shift of 2 skips the bits that choose a broadcast component. constinit has the tables
// ready before any dynamic initialiser runs.
constinit const decode_table vu_upper_tables[15] = {
    {-1, upper0.data(), 2, 0xf},    {-1, upper1.data(), 0, 3},      {-1, upper2.data(), 0, 3},
    {-1, upper3.data(), 0, 3},      {-1, upper4.data(), 0, 3},      {-1, upper5.data(), 0, 3},
    {-1, upper6.data(), 0, 3},      {-1, upper7.data(), 6, 0x1f},   {-1, upper8.data(), 0, 3},
    {-1, upper9.data(), 0, 3},      {-1, upper10.data(), 0, 3},     {-1, upper11.data(), 0, 3},
    {-1, upper12.data(), 0, 3},     {-1, upper13.data(), 0, 3},     {-1, upper14.data(), 0, 3},
};
