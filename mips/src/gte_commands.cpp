// The 22 GTE commands. Each clears FLAG, works on the register file and
// leaves the FLAG bits it raised (the three-vertex forms accumulate them).
#include <array>

#include "mips/src/gte.h"
#include "mips/src/gte_math.h"
#include "mips/src/mips_base.h"

using namespace gte;

namespace {

// --- shared stages --------------------------------------------------------

// Perspective transform of vertex n: MAC and IR, the Z and screen FIFOs,
// then the depth cue from the division.
void transform_vertex(context& g, int n) {
    vec3 v = g.vertex(n);
    for (int i = 0; i < 3; ++i) {
        s64 tr = static_cast<s32>(g.ctrl(c_tr + i));
        s32 m = g.set_mac(i, tr + (g.row_dot(c_rotation, i, v) >> 12));
        g.set_ir(i, m, -0x8000);
    }
    for (int k = 0; k < 3; ++k)
        g.data(d_sz0 + k) = g.data(d_sz0 + k + 1);
    g.data(d_sz0 + 3) = g.saturate_z(g.mac(2));

    g.data(d_sxy0) = g.data(d_sxy1);
    g.data(d_sxy1) = g.data(d_sxy2);
    u32 d = g.divide();
    // The projection scales the saturated IR1 and IR2, not MAC1 and MAC2.
    vec3 ir = g.ir();
    s32 sx = g.screen(d, ir.v[0], static_cast<s32>(g.ctrl(c_ofx)), flag_sx);
    s32 sy = g.screen(d, ir.v[1], static_cast<s32>(g.ctrl(c_ofy)), flag_sy);
    g.data(d_sxy2) = (static_cast<u32>(sx) & 0xffff) | (static_cast<u32>(sy) << 16);
    g.depth_cue(d);
}

// Light vector: MAC = (L . V) >> 12, IR clamped to 0..0x7fff.
void light_stage(context& g, int n) {
    vec3 v = g.vertex(n);
    for (int i = 0; i < 3; ++i) {
        s32 m = g.set_mac(i, g.row_dot(c_light, i, v) >> 12);
        g.set_ir(i, m, 0);
    }
}

// Light colour: MAC = BK + ((C . IR) >> 12).
void colour_stage(context& g, s32 lower) {
    vec3 ir = g.ir();
    for (int i = 0; i < 3; ++i) {
        s64 bk = static_cast<s32>(g.ctrl(c_bk + i));
        s32 m = g.set_mac(i, bk + (g.row_dot(c_colour, i, ir) >> 12));
        g.set_ir(i, m, lower);
    }
}

// Depth cue of RGB scaled by IR towards the far colour (32-bit arithmetic).
void depth_stage(context& g) {
    vec3 ir = g.ir();
    s64 ir0 = g.ir0();
    u32 rgb = g.data(d_rgb);
    for (int i = 0; i < 3; ++i) {
        s32 p = wrap32(s64{ir.v[i]} * (context::channel(rgb, i) << 4));
        // The far colour is brought to the product's 12 fraction bits.
        s64 t = s64{static_cast<s32>(g.ctrl(c_fc + i))} * 4096 - p;
        s32 step;
        if (t >= 0x8000000) {
            g.flag |= flag_ir[i];
            step = 0x7fff;
        } else if (t < -0x8000000) {
            g.flag |= flag_ir[i];
            step = -0x8000;
        } else {
            step = static_cast<s32>(t >> 12);
        }
        s32 q = wrap32(p + step * ir0);
        s32 m = g.set_mac_wrapped(i, q >> 12);
        if (q > 0x7ffffff) {
            g.flag |= flag_ir[i];
            m = 0x7fff;
        } else if (q < 0) {
            g.flag |= flag_ir[i];
            m = 0;
        }
        g.data(d_ir1 + i) = static_cast<u32>(m);
    }
}

// IR scaled by the RGB colour; cc forms it in 32 bits without MAC flags.
void colour_product(context& g, bool saturate_mac) {
    vec3 ir = g.ir();
    u32 rgb = g.data(d_rgb);
    for (int i = 0; i < 3; ++i) {
        s64 prod = s64{ir.v[i]} * (context::channel(rgb, i) << 4);
        s32 m = saturate_mac ? g.set_mac(i, prod >> 12) : g.set_mac_wrapped(i, wrap32(prod) >> 12);
        g.set_ir(i, m, 0);
    }
}

// Interpolation of base towards the far colour by IR0 (dpcs, dpcl, dpct,
// intpl), then the colour push.
void cue_towards_far(context& g, const vec3& base) {
    s64 ir0 = g.ir0();
    for (int i = 0; i < 3; ++i) {
        s64 far = static_cast<s32>(g.ctrl(c_fc + i));
        s32 t = g.saturate_ir(i, far - base.v[i], -0x8000);
        s32 m = g.set_mac(i, base.v[i] + ((ir0 * t) >> 12));
        g.set_ir(i, m, -0x8000);
    }
    g.push_colour();
}

vec3 colour_times_16(u32 colour) {
    return {{context::channel(colour, 0) << 4, context::channel(colour, 1) << 4,
             context::channel(colour, 2) << 4}};
}

enum class finish { none, depth, product };

// Normal-colour family: light, colour, optional depth or product, push.
void normal_colour(u32* ctrl, u32* data, int vertices, finish last) {
    context g(ctrl, data);
    for (int n = 0; n < vertices; ++n) {
        light_stage(g, n);
        colour_stage(g, 0);
        if (last == finish::depth)
            depth_stage(g);
        else if (last == finish::product)
            colour_product(g, true);
        g.push_colour();
    }
}

// --- the mvmva matrix and translation choices ----------------------------

struct matrix3 {
    s32 m[3][3];
};

matrix3 mvmva_matrix(context& g, int mx) {
    matrix3 r{};
    if (mx < 3) {
        constexpr int bases[3] = {c_rotation, c_light, c_colour};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                r.m[i][j] = g.matrix(bases[mx], i, j);
        return r;
    }
    // Matrix 3 does not exist: the hardware multiplies by a mix of the red
    // byte, IR0 and two rotation elements.
    s32 red = context::channel(g.data(d_rgb), 0) << 4;
    s32 r13 = g.matrix(c_rotation, 0, 2);
    s32 r22 = g.matrix(c_rotation, 1, 1);
    r.m[0][0] = -red;
    r.m[0][1] = red;
    r.m[0][2] = g.ir0();
    for (int j = 0; j < 3; ++j) {
        r.m[1][j] = r13;
        r.m[2][j] = r22;
    }
    return r;
}

}  // namespace

// --- the commands ----------------------------------------------------------

void gte_rtps(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    transform_vertex(g, 0);
}

void gte_rtpt(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    for (int n = 0; n < 3; ++n)
        transform_vertex(g, n);
}

void gte_nclip(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    s64 x0 = low16(data[d_sxy0]), y0 = high16(data[d_sxy0]);
    s64 x1 = low16(data[d_sxy1]), y1 = high16(data[d_sxy1]);
    s64 x2 = low16(data[d_sxy2]), y2 = high16(data[d_sxy2]);
    data[d_mac0] = static_cast<u32>(wrap32(x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1)));
}

void gte_avsz3(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    s64 sum = s64{data[d_sz0 + 1] & 0xffff} + (data[d_sz0 + 2] & 0xffff) + (data[d_sz0 + 3] & 0xffff);
    s32 m = wrap32(sum * low16(ctrl[c_zsf3]));
    data[d_mac0] = static_cast<u32>(m);
    data[d_otz] = g.saturate_z(m >> 12);
}

void gte_avsz4(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    s64 sum = 0;
    for (int k = 0; k < 4; ++k)
        sum += data[d_sz0 + k] & 0xffff;
    s32 m = wrap32(sum * low16(ctrl[c_zsf4]));
    data[d_mac0] = static_cast<u32>(m);
    data[d_otz] = g.saturate_z(m >> 12);
}

void gte_mvmva(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data);
    bool sf = word_sf(word);
    s32 lower = word_lm(word) ? 0 : -0x8000;
    int cv = word_cv(word);
    vec3 v = word_v(word) == 3 ? g.ir() : g.vertex(word_v(word));
    matrix3 m = mvmva_matrix(g, word_mx(word));
    // Both are the hardware's defined but odd behaviour: worth a log line.
    if (word_mx(word) == 3)
        print_message("gte: mvmva %08x with the reserved matrix 3\n", word);
    if (cv == 2)
        print_message("gte: mvmva %08x with the far-colour translation\n", word);
    constexpr int translation_base[3] = {c_tr, c_bk, c_fc};

    for (int i = 0; i < 3; ++i) {
        s64 t = cv < 3 ? s64{static_cast<s32>(ctrl[translation_base[cv] + i])} : 0;
        s64 first = s64{m.m[i][0]} * v.v[0];
        s64 rest = s64{m.m[i][1]} * v.v[1] + s64{m.m[i][2]} * v.v[2];
        s64 sum;
        if (cv == 2) {
            // The far-colour translation is broken in the hardware: the
            // first column with FC only raises flags, and the result is the
            // other two columns alone.
            s64 partial = sf ? t + (first >> 12) : t * 4096 + first;
            g.saturate_ir(i, g.saturate_mac(i, partial), -0x8000);
            sum = sf ? rest >> 12 : rest;
        } else {
            sum = sf ? t + ((first + rest) >> 12) : t * 4096 + first + rest;
        }
        s32 mac = g.set_mac(i, sum);
        g.set_ir(i, mac, lower);
    }
}

void gte_op(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data);
    vec3 ir = g.ir();
    s64 d1 = g.matrix(c_rotation, 0, 0), d2 = g.matrix(c_rotation, 1, 1), d3 = g.matrix(c_rotation, 2, 2);
    s64 cross[3] = {d2 * ir.v[2] - d3 * ir.v[1], d3 * ir.v[0] - d1 * ir.v[2], d1 * ir.v[1] - d2 * ir.v[0]};
    for (int i = 0; i < 3; ++i) {
        s32 m = wrap32(cross[i]);
        if (word_sf(word))
            m >>= 12;
        g.set_mac_wrapped(i, m);
        g.set_ir(i, m, -0x8000);
    }
}

void gte_sqr(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data);
    vec3 ir = g.ir();
    for (int i = 0; i < 3; ++i) {
        s32 m = wrap32(s64{ir.v[i]} * ir.v[i]);
        if (word_sf(word))
            m >>= 12;
        g.set_mac_wrapped(i, m);
        g.set_ir(i, m, 0);
    }
}

void gte_gpf(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data);
    vec3 ir = g.ir();
    s64 ir0 = g.ir0();
    for (int i = 0; i < 3; ++i) {
        s32 m = wrap32(ir0 * ir.v[i]);
        if (word_sf(word))
            m >>= 12;
        g.set_mac_wrapped(i, m);
        g.set_ir(i, m, -0x8000);
    }
    g.push_colour();
}

void gte_gpl(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data);
    vec3 ir = g.ir();
    s64 ir0 = g.ir0();
    for (int i = 0; i < 3; ++i) {
        s32 prod = wrap32(ir0 * ir.v[i]);
        if (word_sf(word))
            prod >>= 12;
        s32 m = wrap32(s64{g.mac(i)} + prod);
        g.set_mac_wrapped(i, m);
        g.set_ir(i, m, -0x8000);
    }
    g.push_colour();
}

void gte_dpcs(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    cue_towards_far(g, colour_times_16(data[d_rgb]));
}

void gte_dpcl(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    vec3 ir = g.ir();
    vec3 base;
    for (int i = 0; i < 3; ++i)
        base.v[i] = (context::channel(data[d_rgb], i) * ir.v[i]) >> 8;
    cue_towards_far(g, base);
}

void gte_dpct(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    for (int n = 0; n < 3; ++n)
        cue_towards_far(g, colour_times_16(data[d_rgb0]));
}

void gte_intpl(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    cue_towards_far(g, g.ir());
}

void gte_ncs(u32* ctrl, u32* data, u32) { normal_colour(ctrl, data, 1, finish::none); }
void gte_nct(u32* ctrl, u32* data, u32) { normal_colour(ctrl, data, 3, finish::none); }
void gte_ncds(u32* ctrl, u32* data, u32) { normal_colour(ctrl, data, 1, finish::depth); }
void gte_ncdt(u32* ctrl, u32* data, u32) { normal_colour(ctrl, data, 3, finish::depth); }
void gte_nccs(u32* ctrl, u32* data, u32) { normal_colour(ctrl, data, 1, finish::product); }
void gte_ncct(u32* ctrl, u32* data, u32) { normal_colour(ctrl, data, 3, finish::product); }

void gte_cdp(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    colour_stage(g, -0x8000);
    depth_stage(g);
    g.push_colour();
}

void gte_cc(u32* ctrl, u32* data, u32) {
    context g(ctrl, data);
    colour_stage(g, -0x8000);
    colour_product(g, false);
    g.push_colour();
}

// --- dispatch ----------------------------------------------------------------

namespace {

// Indexed by the low six bits of the command word; the hardware ignores
// the other opcode bits.
constexpr std::array<gte_command, 64> command_table = [] {
    std::array<gte_command, 64> t{};
    t[0x01] = gte_rtps;
    t[0x06] = gte_nclip;
    t[0x0c] = gte_op;
    t[0x10] = gte_dpcs;
    t[0x11] = gte_intpl;
    t[0x12] = gte_mvmva;
    t[0x13] = gte_ncds;
    t[0x14] = gte_cdp;
    t[0x16] = gte_ncdt;
    t[0x1b] = gte_nccs;
    t[0x1c] = gte_cc;
    t[0x1e] = gte_ncs;
    t[0x20] = gte_nct;
    t[0x28] = gte_sqr;
    t[0x29] = gte_dpcl;
    t[0x2a] = gte_dpct;
    t[0x2d] = gte_avsz3;
    t[0x2e] = gte_avsz4;
    t[0x30] = gte_rtpt;
    t[0x3d] = gte_gpf;
    t[0x3e] = gte_gpl;
    t[0x3f] = gte_ncct;
    return t;
}();

}  // namespace

gte_command gte_find_command(u32 word) { return command_table[word & 0x3f]; }
