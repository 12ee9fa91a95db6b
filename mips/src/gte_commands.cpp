// The 22 GTE commands. Each clears FLAG, works on the register file and
// leaves the FLAG bits it raised (the three-vertex forms accumulate them).
// Every command honours the word's sf bit (results shifted by 12) and lm
// bit (IR saturated at 0), as the unit does.
#include <array>

#include "mips/src/gte.h"
#include "mips/src/gte_math.h"
#include "mips/src/mips_base.h"

using namespace gte;

namespace {

// --- shared stages --------------------------------------------------------

// Perspective transform of vertex n: MAC and IR, the Z and screen FIFOs,
// and (when asked) the depth cue from the division.
void transform_vertex(context& g, int n, bool depth) {
    vec3 v = g.vertex(n);
    s64 sum[3];
    for (int i = 0; i < 3; ++i)
        sum[i] = g.row_sum(i, g.term(c_tr + i), c_rotation, v);
    g.set_mac_ir(0, sum[0]);
    g.set_mac_ir(1, sum[1]);
    // IR3: the value saturates from MAC3, but without the shift the flag
    // is judged on MAC3 >> 12.
    s32 m3 = g.set_mac(2, sum[2]);
    if (g.sf) {
        g.set_ir(2, m3, g.ir_lower);
    } else {
        s64 judged = sum[2] >> 12;
        if (judged > 0x7fff || judged < -0x8000)
            g.flag |= flag_ir[2];
        g.data(d_ir1 + 2) = static_cast<u32>(m3 > 0x7fff ? 0x7fff : m3 < g.ir_lower ? g.ir_lower : m3);
    }
    for (int k = 0; k < 3; ++k)
        g.data(d_sz0 + k) = g.data(d_sz0 + k + 1);
    g.data(d_sz0 + 3) = g.saturate_z(sum[2] >> 12);

    g.data(d_sxy0) = g.data(d_sxy1);
    g.data(d_sxy1) = g.data(d_sxy2);
    u32 d = g.divide();
    // The projection scales the saturated IR1 and IR2.
    vec3 ir = g.ir();
    s32 sx = g.screen(d, ir.v[0], static_cast<s32>(g.ctrl(c_ofx)), flag_sx);
    s32 sy = g.screen(d, ir.v[1], static_cast<s32>(g.ctrl(c_ofy)), flag_sy);
    g.data(d_sxy2) = (static_cast<u32>(sx) & 0xffff) | (static_cast<u32>(sy) << 16);
    if (depth)
        g.depth_cue(d);
}

// Light vector: MAC = L . V.
void light_stage(context& g, int n) {
    vec3 v = g.vertex(n);
    for (int i = 0; i < 3; ++i)
        g.set_mac_ir(i, g.row_sum(i, 0, c_light, v));
}

// Light colour: MAC = BK * 0x1000 + C . IR.
void colour_stage(context& g) {
    vec3 ir = g.ir();
    for (int i = 0; i < 3; ++i)
        g.set_mac_ir(i, g.row_sum(i, g.term(c_bk + i), c_colour, ir));
}

// Interpolation of the accumulated values towards the far colour by IR0:
// IR = (FC * 0x1000 - MAC) (saturated without lm), MAC = MAC + IR x IR0;
// then the colour push.
void cue_towards_far(context& g, const s64 start[3]) {
    s32 ir0 = g.ir0();
    s64 step[3];
    for (int i = 0; i < 3; ++i) {
        s64 t = g.acc(i, g.term(c_fc + i) * 0x1000 - start[i]);
        step[i] = g.set_ir(i, g.set_mac(i, t), -0x8000);
    }
    for (int i = 0; i < 3; ++i)
        g.set_mac_ir(i, g.acc(i, s64{step[i]} * ir0 + start[i]));
    g.push_colour();
}

// The colour of RGB scaled by IR, as accumulated values (x 16 x 0x1000 / 0x1000).
void colour_times_ir(context& g, s64 out[3]) {
    vec3 ir = g.ir();
    u32 rgb = g.data(d_rgb);
    for (int i = 0; i < 3; ++i)
        out[i] = g.acc(i, (s64{context::channel(rgb, i)} * ir.v[i]) << 4);
}

enum class finish { none, depth, product };

// After the colour stage: depth cue or colour product, then the push.
void finish_colour(context& g, finish last) {
    if (last != finish::none) {
        s64 start[3];
        colour_times_ir(g, start);
        if (last == finish::depth) {
            cue_towards_far(g, start);
            return;
        }
        for (int i = 0; i < 3; ++i)
            g.set_mac_ir(i, start[i]);
    }
    g.push_colour();
}

// Normal-colour family: light, colour, optional depth or product, push.
void normal_colour(u32* ctrl, u32* data, u32 word, int vertices, finish last) {
    context g(ctrl, data, word);
    for (int n = 0; n < vertices; ++n) {
        light_stage(g, n);
        colour_stage(g);
        finish_colour(g, last);
    }
}

// The depth cue of one colour word (dpcs, dpct), from its bytes << 16.
void cue_colour(context& g, u32 colour) {
    s64 start[3];
    for (int i = 0; i < 3; ++i)
        start[i] = s64{context::channel(colour, i)} << 16;
    cue_towards_far(g, start);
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

// A product of two IR-sized values formed in the accumulator for gpf/gpl.
s64 ir_product(context& g, int i, s32 a, s32 b) { return g.acc(i, s64{a} * b); }

}  // namespace

// --- the commands ----------------------------------------------------------

void gte_rtps(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    transform_vertex(g, 0, true);
}

void gte_rtpt(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    for (int n = 0; n < 3; ++n)
        transform_vertex(g, n, n == 2);
}

void gte_nclip(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    s64 x0 = low16(data[d_sxy0]), y0 = high16(data[d_sxy0]);
    s64 x1 = low16(data[d_sxy1]), y1 = high16(data[d_sxy1]);
    s64 x2 = low16(data[d_sxy2]), y2 = high16(data[d_sxy2]);
    g.set_mac0(x0 * y1 + x1 * y2 + x2 * y0 - x0 * y2 - x1 * y0 - x2 * y1);
}

namespace {

void average_z(context& g, s64 sum, int factor_reg) {
    s64 m = sum * low16(g.ctrl(factor_reg));
    g.set_mac0(m);
    g.data(d_otz) = g.saturate_z(m >> 12);
}

}  // namespace

void gte_avsz3(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    average_z(g, s64{data[d_sz0 + 1] & 0xffff} + (data[d_sz0 + 2] & 0xffff) + (data[d_sz0 + 3] & 0xffff),
              c_zsf3);
}

void gte_avsz4(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    s64 sum = 0;
    for (int k = 0; k < 4; ++k)
        sum += data[d_sz0 + k] & 0xffff;
    average_z(g, sum, c_zsf4);
}

void gte_mvmva(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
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
        s64 t = cv < 3 ? g.term(translation_base[cv] + i) : 0;
        if (cv == 2) {
            // The far-colour translation is broken in the hardware: the
            // first column with FC only raises flags (IR without lm), and
            // the result is the other two columns alone.
            s64 partial = g.acc(i, t * 0x1000 + s64{m.m[i][0]} * v.v[0]);
            g.saturate_ir(i, partial >> g.shift, -0x8000);
            s64 rest = g.acc(i, s64{m.m[i][1]} * v.v[1]);
            rest = g.acc(i, rest + s64{m.m[i][2]} * v.v[2]);
            g.set_mac_ir(i, rest);
        } else {
            g.set_mac_ir(i, g.row_sum(i, t, m.m[i][0], m.m[i][1], m.m[i][2], v));
        }
    }
}

void gte_op(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    vec3 ir = g.ir();
    s64 d1 = g.matrix(c_rotation, 0, 0), d2 = g.matrix(c_rotation, 1, 1), d3 = g.matrix(c_rotation, 2, 2);
    s64 sum[3] = {g.acc(0, d2 * ir.v[2] - d3 * ir.v[1]), g.acc(1, d3 * ir.v[0] - d1 * ir.v[2]),
                  g.acc(2, d1 * ir.v[1] - d2 * ir.v[0])};
    for (int i = 0; i < 3; ++i)
        g.set_mac_ir(i, sum[i]);
}

void gte_sqr(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    vec3 ir = g.ir();
    for (int i = 0; i < 3; ++i)
        g.set_mac_ir(i, ir_product(g, i, ir.v[i], ir.v[i]));
}

void gte_gpf(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    vec3 ir = g.ir();
    for (int i = 0; i < 3; ++i)
        g.set_mac_ir(i, ir_product(g, i, g.ir0(), ir.v[i]));
    g.push_colour();
}

void gte_gpl(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    vec3 ir = g.ir();
    for (int i = 0; i < 3; ++i) {
        s64 base = s64{g.mac(i)} << g.shift;
        g.set_mac_ir(i, g.acc(i, base + s64{g.ir0()} * ir.v[i]));
    }
    g.push_colour();
}

void gte_dpcs(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    cue_colour(g, data[d_rgb]);
}

void gte_dpct(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    for (int n = 0; n < 3; ++n)
        cue_colour(g, data[d_rgb0]);
}

void gte_dpcl(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    s64 start[3];
    colour_times_ir(g, start);
    cue_towards_far(g, start);
}

void gte_intpl(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    vec3 ir = g.ir();
    s64 start[3];
    for (int i = 0; i < 3; ++i)
        start[i] = s64{ir.v[i]} << 12;
    cue_towards_far(g, start);
}

void gte_ncs(u32* ctrl, u32* data, u32 word) { normal_colour(ctrl, data, word, 1, finish::none); }
void gte_nct(u32* ctrl, u32* data, u32 word) { normal_colour(ctrl, data, word, 3, finish::none); }
void gte_ncds(u32* ctrl, u32* data, u32 word) { normal_colour(ctrl, data, word, 1, finish::depth); }
void gte_ncdt(u32* ctrl, u32* data, u32 word) { normal_colour(ctrl, data, word, 3, finish::depth); }
void gte_nccs(u32* ctrl, u32* data, u32 word) { normal_colour(ctrl, data, word, 1, finish::product); }
void gte_ncct(u32* ctrl, u32* data, u32 word) { normal_colour(ctrl, data, word, 3, finish::product); }

void gte_cdp(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    colour_stage(g);
    finish_colour(g, finish::depth);
}

void gte_cc(u32* ctrl, u32* data, u32 word) {
    context g(ctrl, data, word);
    colour_stage(g);
    finish_colour(g, finish::product);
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
