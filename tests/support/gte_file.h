// A GTE register file for tests: the two register arrays plus the moves a
// guest would use to fill and read them.
#pragma once

#include <initializer_list>

#include "mips/src/gte.h"

struct gte_reg {
    bool control;
    int n;
    u32 value;
};
inline gte_reg ctrl_reg(int n, u32 value) { return {true, n, value}; }
inline gte_reg data_reg(int n, u32 value) { return {false, n, value}; }

struct gte_file {
    u32 ctrl[32]{};
    u32 data[32]{};

    void ctc2(int n, u32 v) { gte_write_control(ctrl, data, n, v); }
    void mtc2(int n, u32 v) { gte_write_data(ctrl, data, n, v); }
    u32 cfc2(int n) { return gte_read_control(ctrl, data, n); }
    u32 mfc2(int n) { return gte_read_data(ctrl, data, n); }
    void run(u32 word) { gte_execute(ctrl, data, word); }

    // Writes through ctc2 / mtc2, so the usual extension rules apply.
    void load(std::initializer_list<gte_reg> regs) {
        for (const gte_reg& r : regs)
            r.control ? ctc2(r.n, r.value) : mtc2(r.n, r.value);
    }
    u32 stored(const gte_reg& r) const { return r.control ? ctrl[r.n] : data[r.n]; }
};

// A command word: decode row (bits 21-24), command number and the field
// bits sf (19), mx (17-18), v (15-16), cv (13-14), lm (10).
constexpr u32 gte_word(u32 row, u32 number, u32 fields = 0) {
    return 0x4a000000u | (row << 21) | fields | number;
}
constexpr u32 gte_sf = 1u << 19;
constexpr u32 gte_lm = 1u << 10;
constexpr u32 gte_mx(u32 m) { return m << 17; }
constexpr u32 gte_v(u32 v) { return v << 15; }
constexpr u32 gte_cv(u32 c) { return c << 13; }
