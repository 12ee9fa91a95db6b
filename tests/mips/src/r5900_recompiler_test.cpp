// The R5900's recompiler against its interpreter: every R5900 guest program
// runs under both modes in slices of odd lengths, and registers, RAM, the
// scratchpad, the slice counters and the log must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mips/src/r5900.h"
#include "mips/src/r5900_recompiler.h"
#include "mips/src/vu.h"
#include "support/mode_compare.h"
#include "support/r5900_fixture.h"
#include "support/vu_fixture.h"

namespace {

using qel_test::first_difference;

struct snapshot : qel_test::mode_snapshot {
    std::vector<u8> scratch;
    bool stopped = false;
};

struct ee_machine : qel_test::r5900_machine {
    void TestBody() override {}
    using r5900_machine::cpu;
    using r5900_machine::ram;
    using r5900_machine::scratch;
    using r5900_machine::load_program;
    using r5900_machine::run_to_break;
    using r5900_machine::dword;
    using r5900_machine::put_words;
};

void take_registers(r5900_cpu& c, snapshot& s) {
    auto put = [&](const void* p, size_t n) { s.put_registers(p, n); };
    put(&c.committed, 4);
    put(&c.next_pc, 4);
    put(&c.pc, 4);
    put(&c.stop, 1);
    put(&c.in_delay_slot, 1);
    put(c.tlb, sizeof c.tlb);
    put(&c.segment_map, 4);
    put(c.gpr, sizeof c.gpr);
    put(&c.lo, 16);
    put(&c.hi, 16);
    put(&c.sa, 4);
    put(c.cop0, sizeof c.cop0);
    put(c.fpr, sizeof c.fpr);
    put(c.acc, sizeof c.acc);
    put(c.fcr, sizeof c.fcr);
    put(&c.count_reference, 4);
}

// How VU0 is attached to the processor for a run.
enum class unit { none, attached, detached_later };

// Runs a program until its break word (or for a fixed number of slices
// when it never ends); slices of a prime length end blocks part-way. With
// a unit detached later, the program runs a second time without VU0 once
// its blocks hold the unit's moves.
snapshot run_program(const std::string& name, u32 mode, int slices = 400, unit vu = unit::none) {
    snapshot s;
    ee_machine m;
    std::vector<u8> vu_memory(8192);
    vu_cpu vu0{qel_test::vu_memory(vu_memory), "vu0", nullptr};
    if (vu != unit::none)
        m.cpu.vu0 = &vu0;
    m.cpu.set_execution_mode(mode);
    qel_test::r5900_log().clear();  // the mode's own line
    m.load_program(name.c_str());
    u32 start = m.cpu.pc;
    for (int run = 0; run < (vu == unit::detached_later ? 2 : 1); ++run) {
        if (run == 1) {
            m.cpu.vu0 = nullptr;
            m.cpu.pc = start;
        }
        s.stopped = false;
        for (int i = 0; i < slices; ++i) {
            if (!m.cpu.execute(i % 3 ? 997 : 61)) {
                s.stopped = true;
                break;
            }
        }
    }
    take_registers(m.cpu, s);
    s.put_registers(static_cast<vu_state*>(&vu0), sizeof(vu_state));
    s.ram = m.ram;
    s.scratch = m.scratch;
    s.log = qel_test::r5900_log();
    s.compiled = m.cpu.get_recompiler_stats().compiles;
    return s;
}

void expect_same(const std::string& name, const snapshot& interp, const snapshot& recomp) {
    qel_test::expect_same_modes(name, interp, recomp);
    EXPECT_EQ(first_difference(interp.scratch, recomp.scratch), std::string::npos) << name << ": scratchpad";
    EXPECT_EQ(interp.stopped, recomp.stopped) << name;
    EXPECT_EQ(interp.compiled, 0u) << name << ": the interpreter compiled";
}

// Every R5900 program of tests/guest but the disassembly listing (never run).
std::vector<std::string> ee_programs() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(QEL_GUEST_DIR)) {
        std::string stem = entry.path().stem().string();
        if (entry.path().extension() == ".bin" && stem.rfind("ee_", 0) == 0 && stem != "ee_all_ops")
            names.push_back(stem);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(R5900Recompiler, EveryProgramGivesTheInterpretersResults) {
    std::vector<std::string> names = ee_programs();
    ASSERT_GE(names.size(), 5u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        snapshot interp = run_program(name, 0);
        if (name != "ee_bench") {
            EXPECT_TRUE(interp.stopped) << name << " did not reach its break word";
        }
        expect_same(name, interp, run_program(name, 1));
    }
}

// The moves between the processor and VU0, generated inline while a unit
// is attached, give the interpreter's results, and those results are the
// unit's registers' own: 16 bits in vi1-vi15, nothing written to vf0, vi0
// or r0.
TEST(R5900Recompiler, Cop2MovesMatchWithVu0AttachedAndDetached) {
    for (unit vu : {unit::attached, unit::detached_later}) {
        SCOPED_TRACE(static_cast<int>(vu));
        snapshot interp = run_program("ee_cop2_moves", 0, 400, vu);
        EXPECT_TRUE(interp.stopped);
        snapshot recomp = run_program("ee_cop2_moves", 1, 400, vu);
        EXPECT_GT(recomp.compiled, 0u);
        expect_same("ee_cop2_moves", interp, recomp);
        if (vu != unit::attached)
            continue;
        auto slot = [&](u32 n, u32 half) {
            u64 v;
            std::memcpy(&v, recomp.ram.data() + 0x1000 + 16 * n + 8 * half, 8);
            return v;
        };
        const u64 pattern_high = 0x76543210fedcba98ull;
        const struct {
            const char* what;
            u64 low, high;
        } table[] = {
            {"lqc2, qmfc2", 0x400000003f800000ull, 0x4080000040400000ull},
            {"sqc2", 0x2222222211111111ull, 0x4444444433333333ull},
            {nullptr, 0, 0},  // the accesses 8 bytes off a quadword: the same in
            {nullptr, 0, 0},  // both modes (the interpreter's routine runs them)
            {nullptr, 0, 0},
            {"lqc2 through kseg1", 0x6666666655555555ull, 0x8888888877777777ull},
            {"vf0 is hard-wired", 0, 0x3f80000000000000ull},
            {"sqc2 of vf0", 0, 0x3f80000000000000ull},
            {"qmfc2 into r0", 0, 0},
            {"qmtc2, qmfc2", 0x0123456789abcdefull, pattern_high},
            {"vi1 keeps 16 bits", 0xfffe, pattern_high},
            {"vi15 keeps 16 bits", 0xfffe, pattern_high},
            {"vi0 is hard-wired", 0, pattern_high},
            {"cfc2 into r0", 0, 0},
            {"cfc2 sign-extends I", 0xffffffff8001fffeull, pattern_high},
            {"I", 0x3f800000, pattern_high},
            {"qmtc2.i, qmfc2.i", 0x0123456789abcdefull, pattern_high},
            {"ctc2.i, cfc2.i", 0x2345, pattern_high},
        };
        u32 n = 0;
        for (const auto& c : table) {
            if (c.what) {
                EXPECT_EQ(slot(n, 0), c.low) << c.what;
                EXPECT_EQ(slot(n, 1), c.high) << c.what;
            }
            ++n;
        }
    }
}

// A ring too small for the program's code fills again and again; every
// time it starts over, the results stay the interpreter's.
TEST(R5900Recompiler, AFullRingStartsOver) {
    size_t saved = r5900_recompiler::ring_bytes;
    r5900_recompiler::ring_bytes = 0x20000;
    snapshot recomp = run_program("ee_random", 1);
    u64 flushes = 0;
    {
        ee_machine m;
        m.load_program("ee_random");
        m.run_to_break();
        flushes = m.cpu.get_recompiler_stats().flushes;
    }
    r5900_recompiler::ring_bytes = saved;
    EXPECT_GT(flushes, 2u);
    expect_same("ee_random", run_program("ee_random", 0), recomp);
}

// The program made for the modes: what it records must also be right, not
// merely the same twice.
TEST(R5900Recompiler, RewrittenCodeRemappedPagesAndSlotExceptions) {
    ee_machine m;
    m.load_program("ee_modes");
    ASSERT_TRUE(m.run_to_break()) << qel_test::r5900_log();
    EXPECT_EQ(m.dword(0x1000), 8u) << "the rewritten word ran";
    EXPECT_EQ(m.dword(0x1008), 107u) << "the branch went to the rewritten code";
    EXPECT_EQ(m.dword(0x1010), 0xau) << "first mapping";
    EXPECT_EQ(m.dword(0x1018), 0xbu) << "second mapping of the same virtual page";
    EXPECT_EQ(m.dword(0x1020), 0xb1u) << "the words after a remapping tlbwi come from the new page";
    EXPECT_EQ(m.dword(0x1028), 0u) << "a misaligned load reads 0";
    EXPECT_EQ(m.dword(0x1030), 0u) << "a load from no memory reads 0";
    EXPECT_EQ(m.dword(0x1038), 0x03e00008u) << "a load through the TLB";
    EXPECT_EQ(m.dword(0x1040), 3u) << "a byte through the TLB";
    EXPECT_EQ(m.dword(0x1048), 0x03e0u) << "a halfword through the TLB";
    EXPECT_EQ(static_cast<u32>(m.dword(0x1050)), 0x03e00008u) << "a doubleword through the TLB";
    EXPECT_EQ(m.dword(0x1060), 0u) << "a quadword through the TLB: remap_b's two nops,";
    EXPECT_EQ(m.dword(0x1068), 0x240200b103e00008u) << "its jr and li";
    EXPECT_EQ(m.dword(0x1070), 0u) << "a misaligned load through the TLB reads 0";
    EXPECT_EQ(m.dword(0x1078), 0xau) << "a jump into the remapped page, first mapping";
    EXPECT_EQ(m.dword(0x1080), 0xbu) << "second mapping";
    EXPECT_EQ(m.dword(0x1088), 0xau) << "first mapping again";
    EXPECT_EQ(m.dword(0x1090), 0x55u);
    EXPECT_NE(qel_test::r5900_log().find("misaligned address"), std::string::npos);
    EXPECT_NE(qel_test::r5900_log().find("illegal address 10000003[vb0000003]"), std::string::npos);
    // The trap in the slot: EPC at the branch, BD and code 13; the system
    // call: EPC at itself, code 8.
    u64 trap_epc = m.dword(0x1800), trap_cause = m.dword(0x1808);
    u64 call_epc = m.dword(0x1810), call_cause = m.dword(0x1818);
    EXPECT_EQ(static_cast<u32>(trap_cause) >> 31, 1u);
    EXPECT_EQ((trap_cause >> 2) & 31, 13u);
    EXPECT_EQ(static_cast<u32>(call_cause) >> 31, 0u);
    EXPECT_EQ((call_cause >> 2) & 31, 8u);
    EXPECT_EQ(call_epc - trap_epc, 12u) << "branch, slot, li, then syscall";
    EXPECT_GT(m.cpu.get_recompiler_stats().compiles, 0u);
    // Blocks made stale and never looked up again go away with the processor.
    m.cpu.invalidate_code(0x10000, 0x20000);
}

struct counting_handler : range_handler {
    int written = 0;
    void range_written(watched_range*) override { ++written; }
};

// A store into a watched range reaches its handler in both modes; one just
// past it does not. The range's page holds no code, so only the watch can
// send the recompiled store off its inline path.
TEST(R5900Recompiler, StoresIntoAWatchedRangeReachItsHandler) {
    for (u32 mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode);
        ee_machine m;
        m.cpu.set_execution_mode(mode);
        counting_handler handler;
        r5900_recompiler& rc = m.cpu.code_recompiler();
        int id = rc.add_range_handler(&handler);
        watched_range range;
        range.flags = static_cast<u32>(id) << 2;
        range.start = 0x20000;
        range.end = 0x20400;
        rc.link_range(&range);
        m.put_words(0x10000, {
            0x3c098002,  // lui t1, 0x8002
            0xad200400,  // sw zero, 0x400(t1): the word after the range
            0x00000000,
            0x4c444444,  // the break word
        });
        m.cpu.pc = 0x80010000;
        ASSERT_TRUE(m.run_to_break());
        EXPECT_TRUE(rc.is_range_clean(&range));
        m.put_words(0x10004, {0xad200010});  // sw zero, 0x10(t1): inside it
        m.cpu.invalidate_code(0x10004, 0x10008);
        m.cpu.pc = 0x80010000;
        ASSERT_TRUE(m.run_to_break());
        EXPECT_FALSE(rc.is_range_clean(&range));
        EXPECT_EQ(rc.find_range(id, 0x20000, 0x20400), nullptr);
        EXPECT_EQ(handler.written, 1);
        EXPECT_FALSE(range.linked);
    }
}

// Slices of one and of thirteen instructions: blocks longer than the
// budget fall back on the interpreter's step without losing a cycle.
TEST(R5900Recompiler, ShortSlicesMatch) {
    snapshot out[2];
    for (u32 mode = 0; mode < 2; ++mode) {
        ee_machine m;
        m.cpu.set_execution_mode(mode);
        m.load_program("ee_random");
        for (int i = 0; i < 3000; ++i) {
            if (!m.cpu.execute(i % 5 == 0 ? 1 : 13))
                break;
        }
        take_registers(m.cpu, out[mode]);
        out[mode].ram = m.ram;
    }
    EXPECT_EQ(first_difference(out[0].regs, out[1].regs), std::string::npos);
    EXPECT_EQ(first_difference(out[0].ram, out[1].ram), std::string::npos);
}

}  // namespace
