// Shared arithmetic of the GTE commands: register access, the saturation
// steps with their FLAG bits, the colour FIFO and the perspective division.
// Internal to gte.cpp and gte_commands.cpp.
#pragma once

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

// One command's view of the register file. FLAG starts at 0 and is
// written back when the command ends.
class context {
public:
    context(u32* ctrl, u32* data) : ctrl_(ctrl), data_(data) {}
    context(const context&) = delete;
    context& operator=(const context&) = delete;
    ~context() { ctrl_[c_flag] = flag; }

    u32 flag = 0;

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
    s64 row_dot(int base, int row, const vec3& v) const {
        return s64{matrix(base, row, 0)} * v.v[0] + s64{matrix(base, row, 1)} * v.v[1] +
               s64{matrix(base, row, 2)} * v.v[2];
    }

    // v saturated to 32 bits, with the MAC flags of component i.
    s32 saturate_mac(int i, s64 v) {
        if (v > 0x7fffffff) {
            flag |= flag_mac_high[i];
            return 0x7fffffff;
        }
        if (v < -0x80000000ll) {
            flag |= flag_mac_low[i];
            return -0x7fffffff - 1;
        }
        return static_cast<s32>(v);
    }
    s32 set_mac(int i, s64 v) { return set_mac_wrapped(i, saturate_mac(i, v)); }
    // MACi = v as it is (already 32 bits), no flags.
    s32 set_mac_wrapped(int i, s32 v) {
        data_[d_mac1 + i] = static_cast<u32>(v);
        return v;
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
    s32 set_mac0(s64 v) {
        if (v > 0x7fffffff) {
            flag |= flag_mac0_high;
            v = 0x7fffffff;
        } else if (v < -0x80000000ll) {
            flag |= flag_mac0_low;
            v = -0x80000000ll;
        }
        data_[d_mac0] = static_cast<u32>(v);
        return static_cast<s32>(v);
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

    // H / SZ3 as used by the screen projection (0..0x1ffff).
    u32 divide() {
        u64 h = static_cast<u16>(ctrl_[c_h]);
        u64 z = static_cast<u16>(data_[d_sz0 + 3]);
        u64 p = z >= 2 ? h * ((u64{1} << 32) / z) : h << 32;
        u32 d = static_cast<u32>((p + 0x8000) >> 16);
        if (d >= 0x20000) {
            flag |= flag_divide;
            d = 0x1ffff;
        }
        return d;
    }
    // One screen coordinate: d x m + offset, >> 16, clamped to -0x400..0x3ff.
    s32 screen(u32 d, s32 m, s32 offset, u32 clamp_flag) {
        s64 s = s64{d} * m + offset;
        if (s > 0x7fffffff)
            flag |= flag_mac0_high;
        else if (s < -0x80000000ll)
            flag |= flag_mac0_low;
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
        s32 m = set_mac0(s64{static_cast<s32>(ctrl_[c_dqb])} + s64{low16(ctrl_[c_dqa])} * d);
        s32 ir0;
        if (m < 0) {
            flag |= flag_ir0;
            ir0 = 0;
        } else if (m >= 0x1000000) {
            flag |= flag_ir0;
            ir0 = 0x1000;
        } else {
            ir0 = m >> 12;
        }
        data_[d_ir0] = static_cast<u32>(ir0);
    }

private:
    u32* ctrl_;
    u32* data_;
};

}  // namespace gte
