// Comparing a processor's two execution modes: what a run leaves behind
// (register bytes, RAM, the processor's log, how much was compiled) and
// the checks both modes must pass on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/types.h"

namespace qel_test {

struct mode_snapshot {
    std::vector<u8> regs;  // the registers the processor keeps, in a fixed order
    std::vector<u8> ram;
    std::string log;
    u64 compiled = 0;      // blocks compiled during the run

    void put_registers(const void* p, size_t n) {
        const u8* b = static_cast<const u8*>(p);
        regs.insert(regs.end(), b, b + n);
    }
};

// The first offset where two byte runs differ (npos: none).
inline size_t first_difference(const std::vector<u8>& a, const std::vector<u8>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i])
            return i;
    return a.size() == b.size() ? std::string::npos : std::min(a.size(), b.size());
}

// Registers, RAM and log alike, and the recompiler compiled something.
inline void expect_same_modes(const std::string& name, const mode_snapshot& interp, const mode_snapshot& recomp) {
    size_t r = first_difference(interp.regs, recomp.regs);
    EXPECT_EQ(r, std::string::npos) << name << ": registers differ at state byte " << r;
    size_t m = first_difference(interp.ram, recomp.ram);
    EXPECT_EQ(m, std::string::npos) << name << ": RAM differs at " << std::hex << m;
    if (interp.log != recomp.log) {
        size_t i = 0;
        while (i < interp.log.size() && i < recomp.log.size() && interp.log[i] == recomp.log[i])
            ++i;
        size_t from = i > 200 ? i - 200 : 0;
        ADD_FAILURE() << name << ": logs differ after byte " << i << "\ninterpreter: "
                      << interp.log.substr(from, 400) << "\nrecompiler: " << recomp.log.substr(from, 400);
    }
    EXPECT_GT(recomp.compiled, 0u) << name << ": nothing was compiled";
}

}  // namespace qel_test
