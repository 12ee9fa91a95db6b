// Coprocessor 2 of the R5900: VU0 in macro mode. The moves between the
// general registers and VU0's registers, the quadword loads and stores,
// the BC2 branches (taken on whether VU0 is running) and the macro
// instructions, which VU0 decodes and runs itself.
#include <array>

#include "mips/src/r5900.h"
#include "mips/src/r5900_rows.h"
#include "mips/src/vu.h"

using namespace r5900_fields;

namespace {
#define OP R5900_OP

// Without a VU0 (a bare test machine) the coprocessor is absent.
#define VU0                      \
    r5900_cpu& c = cpu_of(base); \
    if (!c.vu0) {                \
        c.illegal_instruction(w); \
        return;                  \
    }                            \
    vu_cpu& vu = *c.vu0

OP(op_qmfc2) {
    VU0;
    if (rt_of(w))
        vu.read_vf(rd_of(w), c.gpr[rt_of(w)].w);
}
OP(op_qmtc2) { VU0; vu.write_vf(rd_of(w), c.gpr[rt_of(w)].w); }
// The low doubleword takes the 32-bit value sign-extended.
OP(op_cfc2) {
    VU0;
    if (rt_of(w))
        c.gpr[rt_of(w)].d[0] = sext32(vu.read_vi(rd_of(w)));
}
OP(op_ctc2) { VU0; vu.write_vi(rd_of(w), c.gpr[rt_of(w)].w[0]); }
OP(op_macro) { VU0; vu.execute_macro(w); }

template <bool when, bool likely> void bc2(mips_cpu* base, u32 w) {
    VU0;
    r5900_branch_on(c, w, vu.is_running() == when, likely);
}

inline u32 address_of(const r5900_cpu& c, u32 w) {
    return c.gpr[rs_of(w)].w[0] + static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xffff)));
}

}  // namespace

// Two doublewords, the low one at the lower address.
void r5900_op_lqc2(mips_cpu* base, u32 w) {
    VU0;
    u32 a = address_of(c, w);
    u64 d[2] = {c.cpu_read64(a), c.cpu_read64(a + 8)};
    u32 words[4] = {static_cast<u32>(d[0]), static_cast<u32>(d[0] >> 32), static_cast<u32>(d[1]),
                    static_cast<u32>(d[1] >> 32)};
    vu.write_vf(rt_of(w), words);
}
void r5900_op_sqc2(mips_cpu* base, u32 w) {
    VU0;
    u32 a = address_of(c, w), v[4];
    vu.read_vf(rt_of(w), v);
    c.cpu_write64(a, v[0] | u64(v[1]) << 32);
    c.cpu_write64(a + 8, v[2] | u64(v[3]) << 32);
}

constinit const std::array<decode_entry, 32> r5900_cop2_rows = [] {
    auto t = empty_rows<32>();
    t[1] = decode_row("qmfc2%I %rt,%vfd", op_qmfc2);
    t[2] = decode_row("cfc2%I %rt,%vid", op_cfc2);
    t[5] = decode_row("qmtc2%I %rt,%vfd", op_qmtc2);
    t[6] = decode_row("ctc2%I %rt,%vid", op_ctc2);
    t[8] = decode_row("!r");
    for (int i = 16; i < 32; ++i)
        t[i] = decode_row("%m", op_macro);
    return t;
}();

constinit const std::array<decode_entry, 32> r5900_bc2_rows = [] {
    auto t = empty_rows<32>();
    t[0] = decode_row("bc2f %o", bc2<false, false>, df_relative);
    t[1] = decode_row("bc2t %o", bc2<true, false>, df_relative);
    t[2] = decode_row("bc2fl %o", bc2<false, true>, df_relative);
    t[3] = decode_row("bc2tl %o", bc2<true, true>, df_relative);
    return t;
}();
