// Shared arithmetic of the GTE commands: register access, the saturation
// steps with their FLAG bits, the colour FIFO and the perspective division.
// Internal to gte.cpp and gte_commands.cpp.
#pragma once

#include <bit>

#include "platform/types.h"

namespace gte {

// Control register numbers.
constexpr int c_rotation = 0;  // R11R12 .. R33
constexpr int c_tr = 5;        // TRX, TRY, TRZ
constexpr int c_light = 8;     // L11L12 .. L33
constexpr int c_bk = 13;       // background red, green, blue
constexpr int c_colour = 16;   // LR1LR2 .. LB3
constexpr int c_fc = 21;       // far colour red, green, blue
constexpr int c_ofx = 24;
constexpr int c_ofy = 25;
constexpr int c_h = 26;
constexpr int c_dqa = 27;
constexpr int c_dqb = 28;
constexpr int c_zsf3 = 29;
constexpr int c_zsf4 = 30;
constexpr int c_flag = 31;

// Data register numbers.
constexpr int d_vxy0 = 0;  // VXYn at 2n, VZn at 2n + 1
constexpr int d_rgb = 6;
constexpr int d_otz = 7;
constexpr int d_ir0 = 8;
constexpr int d_ir1 = 9;  // IR1..IR3
constexpr int d_sxy0 = 12;
constexpr int d_sxy1 = 13;
constexpr int d_sxy2 = 14;
constexpr int d_sxyp = 15;
constexpr int d_sz0 = 16;  // SZ0..SZ3
constexpr int d_rgb0 = 20;  // RGB0..RGB2
constexpr int d_mac0 = 24;
constexpr int d_mac1 = 25;  // MAC1..MAC3
constexpr int d_irgb = 28;
constexpr int d_orgb = 29;
constexpr int d_lzcs = 30;
constexpr int d_lzcr = 31;

// FLAG bits; the per-component ones indexed by component 0..2.
constexpr u32 flag_mac_high[3] = {1u << 30, 1u << 29, 1u << 28};
constexpr u32 flag_mac_low[3] = {1u << 27, 1u << 26, 1u << 25};
constexpr u32 flag_ir[3] = {1u << 24, 1u << 23, 1u << 22};
constexpr u32 flag_colour[3] = {1u << 21, 1u << 20, 1u << 19};
constexpr u32 flag_sz_otz = 1u << 18;
constexpr u32 flag_divide = 1u << 17;
constexpr u32 flag_mac0_high = 1u << 16;
constexpr u32 flag_mac0_low = 1u << 15;
constexpr u32 flag_sx = 1u << 14;
constexpr u32 flag_sy = 1u << 13;
constexpr u32 flag_ir0 = 1u << 12;
constexpr u32 flag_summary = 1u << 31;
constexpr u32 flag_summary_mask = 0x7f87e000;

// Command word fields.
constexpr bool word_sf(u32 word) { return (word >> 19) & 1; }
constexpr int word_mx(u32 word) { return (word >> 17) & 3; }
constexpr int word_v(u32 word) { return (word >> 15) & 3; }
constexpr int word_cv(u32 word) { return (word >> 13) & 3; }
constexpr bool word_lm(u32 word) { return (word >> 10) & 1; }

constexpr s32 low16(u32 w) { return static_cast<s16>(w); }
constexpr s32 high16(u32 w) { return static_cast<s16>(w >> 16); }
// The low 32 bits of v as a signed value: arithmetic "formed in 32 bits".
constexpr s32 wrap32(s64 v) { return static_cast<s32>(static_cast<u32>(v)); }

struct vec3 {
    s32 v[3];
};

// The accumulators MAC1..MAC3 are 44 bits wide inside the unit: every sum
// step is checked against that width, and MACi keeps 32 bits of the
// (shifted) result.
constexpr s64 mac_limit = s64{1} << 43;

// The divider's reciprocal seed table: 257 entries, built once.
struct reciprocal_table {
    u8 seed[257];
    constexpr reciprocal_table() : seed{} {
        for (int i = 0; i < 257; ++i) {
            int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
            seed[i] = static_cast<u8>(v > 0 ? v : 0);
        }
    }
};
inline constexpr reciprocal_table reciprocals{};

// One command's view of the register file. FLAG starts at 0 and is
// written back when the command ends.
class context {
public:
    context(u32* ctrl, u32* data, u32 word)
        : sf(word_sf(word)), shift(word_sf(word) ? 12 : 0),
          ir_lower(word_lm(word) ? 0 : -0x8000), ctrl_(ctrl), data_(data) {}
    context(const context&) = delete;
    context& operator=(const context&) = delete;
    ~context() { ctrl_[c_flag] = flag; }

    u32 flag = 0;
    const bool sf;       // results shifted right by 12
    const int shift;     // 12 or 0
    const s32 ir_lower;  // lm: IR saturates at 0 instead of -0x8000

    u32& ctrl(int n) { return ctrl_[n]; }
    u32& data(int n) { return data_[n]; }

    // Element (row, col) of the matrix whose first word is base.
    s32 matrix(int base, int row, int col) const {
        int k = row * 3 + col;
        u32 w = ctrl_[base + k / 2];
        return (k & 1) ? high16(w) : low16(w);
    }
    vec3 vertex(int n) const {
        return {{low16(data_[d_vxy0 + 2 * n]), high16(data_[d_vxy0 + 2 * n]),
                 low16(data_[d_vxy0 + 2 * n + 1])}};
    }
    vec3 ir() const {
        return {{low16(data_[d_ir1]), low16(data_[d_ir1 + 1]), low16(data_[d_ir1 + 2])}};
    }
    s32 ir0() const { return low16(data_[d_ir0]); }
    s32 mac(int i) const { return static_cast<s32>(data_[d_mac1 + i]); }
    // The R, G or B byte of a colour word.
    static s32 channel(u32 colour, int i) { return (colour >> (8 * i)) & 0xff; }
    // A control word read as a signed 32-bit translation or colour term.
    s64 term(int n) const { return static_cast<s32>(ctrl_[n]); }

    // One step of an accumulator sum for component i: flags when the value
    // leaves the 44-bit range, which then wraps to it.
    s64 acc(int i, s64 v) {
        if (v >= mac_limit)
            flag |= flag_mac_high[i];
        else if (v < -mac_limit)
            flag |= flag_mac_low[i];
        return (v << 20) >> 20;
    }
    // T * 0x1000 + M row i . v, step by step as the unit sums it.
    s64 row_sum(int i, s64 t, s32 m0, s32 m1, s32 m2, const vec3& v) {
        s64 a = acc(i, t * 0x1000 + s64{m0} * v.v[0]);
        a = acc(i, a + s64{m1} * v.v[1]);
        return acc(i, a + s64{m2} * v.v[2]);
    }
    s64 row_sum(int i, s64 t, int base, const vec3& v) {
        return row_sum(i, t, matrix(base, i, 0), matrix(base, i, 1), matrix(base, i, 2), v);
    }
    // MACi from an accumulated value: the command's shift, 32 bits kept.
    s32 set_mac(int i, s64 v) {
        s32 m = static_cast<s32>(static_cast<u32>(static_cast<u64>(v >> shift)));
        data_[d_mac1 + i] = static_cast<u32>(m);
        return m;
    }
    // v clamped to lower..0x7fff with the IR flag of component i.
    s32 saturate_ir(int i, s64 v, s32 lower) {
        if (v > 0x7fff) {
            flag |= flag_ir[i];
            return 0x7fff;
        }
        if (v < lower) {
            flag |= flag_ir[i];
            return lower;
        }
        return static_cast<s32>(v);
    }
    s32 set_ir(int i, s64 v, s32 lower) {
        s32 r = saturate_ir(i, v, lower);
        data_[d_ir1 + i] = static_cast<u32>(r);
        return r;
    }
    // MACi and IRi (with the command's lm) from an accumulated value.
    void set_mac_ir(int i, s64 v) { set_ir(i, set_mac(i, v), ir_lower); }
    void set_mac_ir(int i, s64 v, s32 lower) { set_ir(i, set_mac(i, v), lower); }

    // MAC0 keeps 32 bits; flags when the sum does not fit them.
    s32 set_mac0(s64 v) {
        if (v > 0x7fffffff)
            flag |= flag_mac0_high;
        else if (v < -0x80000000ll)
            flag |= flag_mac0_low;
        data_[d_mac0] = static_cast<u32>(v);
        return static_cast<s32>(static_cast<u32>(v));
    }
    // OTZ or SZ3 value: v clamped to 0..0xffff with FLAG bit 18.
    u32 saturate_z(s64 v) {
        if (v < 0) {
            flag |= flag_sz_otz;
            return 0;
        }
        if (v > 0xffff) {
            flag |= flag_sz_otz;
            return 0xffff;
        }
        return static_cast<u32>(v);
    }

    // Colour FIFO push of MAC1..MAC3 (>> 4), CODE from RGB.
    void push_colour() {
        u32 c = data_[d_rgb] & 0xff000000;
        for (int i = 0; i < 3; ++i) {
            s32 m = mac(i) >> 4;
            if (m < 0) {
                flag |= flag_colour[i];
                m = 0;
            } else if (m > 0xff) {
                flag |= flag_colour[i];
                m = 0xff;
            }
            c |= static_cast<u32>(m) << (8 * i);
        }
        data_[d_rgb0] = data_[d_rgb0 + 1];
        data_[d_rgb0 + 1] = data_[d_rgb0 + 2];
        data_[d_rgb0 + 2] = c;
    }

    // H / SZ3 as the unit's divider forms it (0..0x1ffff): a reciprocal
    // seed refined by two Newton steps. H of twice SZ3 or more overflows.
    u32 divide() {
        u32 h = static_cast<u16>(ctrl_[c_h]);
        u32 z = static_cast<u16>(data_[d_sz0 + 3]);
        if (h >= z * 2) {
            flag |= flag_divide;
            return 0x1ffff;
        }
        int lead = std::countl_zero(static_cast<u16>(z));
        u64 n = u64{h} << lead;
        u64 d = u64{z} << lead;
        u64 u = reciprocals.seed[(d - 0x7fc0) >> 7] + 0x101u;
        d = (0x2000080 - d * u) >> 8;
        d = (0x0000080 + d * u) >> 8;
        u64 q = (n * d + 0x8000) >> 16;
        return q > 0x1ffff ? 0x1ffff : static_cast<u32>(q);
    }
    // One screen coordinate: MAC0 = d x ir + offset, >> 16, clamped to
    // -0x400..0x3ff.
    s32 screen(u32 d, s32 ir, s32 offset, u32 clamp_flag) {
        s64 s = s64{d} * ir + offset;
        set_mac0(s);
        s64 r = s >> 16;
        if (r > 0x3ff) {
            flag |= clamp_flag;
            r = 0x3ff;
        } else if (r < -0x400) {
            flag |= clamp_flag;
            r = -0x400;
        }
        return static_cast<s32>(r);
    }
    // MAC0 and IR0 from the division.
    void depth_cue(u32 d) {
        s64 m = s64{static_cast<s32>(ctrl_[c_dqb])} + s64{low16(ctrl_[c_dqa])} * d;
        set_mac0(m);
        s64 ir0 = m >> 12;
        if (ir0 < 0) {
            flag |= flag_ir0;
            ir0 = 0;
        } else if (ir0 > 0x1000) {
            flag |= flag_ir0;
            ir0 = 0x1000;
        }
        data_[d_ir0] = static_cast<u32>(ir0);
    }

private:
    u32* ctrl_;
    u32* data_;
};

}  // namespace gte
