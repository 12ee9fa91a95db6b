// VU0 in macro mode: an R5900 guest program moves vectors and integers in
// and out, runs macro instructions, branches on BC2 and starts micro
// programs whose results it reads back; and the R5900's disassembly of
// its coprocessor-2 words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mips/src/vu.h"
#include "support/r5900_fixture.h"
#include "support/vu_encoder.h"
#include "support/vu_fixture.h"

namespace {

using qel_test::bits;

// The R5900 test machine with VU0 attached and its memory mapped where the
// console has it (micro memory at 0x11000000, data memory at 0x11004000).
class VuMacro : public qel_test::r5900_machine {
protected:
    std::vector<u8> vu_memory = std::vector<u8>(8192);
    qel_test::recording_vu_port port;
    vu_cpu vu0{qel_test::vu_memory(vu_memory), "vu0", &port};

    VuMacro() {
        cpu.vu0 = &vu0;
        cpu.add_memory_block(0x11000000, 0x11003fff, 0xfff, mb_readable | mb_writable,
                             vu_memory.data(), nullptr, nullptr);
        cpu.add_memory_block(0x11004000, 0x11007fff, 0xfff, mb_readable | mb_writable,
                             vu_memory.data() + 4096, nullptr, nullptr);
    }
    void put_micro(u32 pc, const std::vector<qel_test::vu_pair_text>& pairs) {
        std::vector<u32> words = qel_test::vu_program(pairs, pc);
        std::memcpy(vu_memory.data() + pc, words.data(), words.size() * 4);
    }
    // The R5900 and VU0 take turns, as the machine's run loop has them.
    bool run_both(int max_slices = 1000) {
        for (int i = 0; i < max_slices; ++i) {
            bool ran = cpu.execute(50);
            vu0.execute(50);
            if (!ran)
                return true;
        }
        return false;
    }
    u64 slot(u32 n, u32 half = 0) { return dword(0x1000 + n * 16 + half * 8); }
    u64 floats(float a, float b) { return bits(a) | u64(bits(b)) << 32; }
};

TEST_F(VuMacro, GuestProgramDrivesVu0) {
    put_micro(0x100, {{"iaddiu vi2,vi1,0001", "mul.xyzw vf6xyzw,vf1xyzw,vf2xyzw"},
                      {"nop", "nop"},
                      {"sq.xyzw vf6xyzw,4(vi0)", "E nop"},
                      {"nop", "nop"}});
    put_micro(0x200, {{"iaddiu vi3,vi0,0077", "E nop"}, {"nop", "nop"}});
    load_program("ee_vu0_macro");
    ASSERT_TRUE(run_both()) << qel_test::r5900_log();

    const struct {
        const char* what;
        u64 low, high;
    } table[] = {
        {"lqc2, vadd, qmfc2", floats(6, 8), floats(10, 12)},
        {"sqc2", floats(6, 8), floats(10, 12)},
        {"vf0 is hard-wired", 0, floats(0, 1)},
        {"vi1 keeps 16 bits", 0x2345, 0},
        {"vi0 is hard-wired", 0, 0},
        {"cfc2 sign-extends", 0xffffffffbf800000ull, 0},
        {"vmuli", floats(-1, -2), floats(-3, -4)},
        {"vdiv and vwaitq", bits(2.5f), 0},
        {"bc2t falls through, bc2f is taken", 1, 0},
        {"vf6 from the micro program", floats(5, 12), floats(21, 32)},
        {"vi2 from the micro program", 0x2346, 0},
        {"data memory written by the micro program", floats(5, 12), floats(21, 32)},
        {"vcallmsr started at cmsar0", 0x77, 0},
    };
    u32 n = 0;
    for (const auto& c : table) {
        if (n == 9)
            ++n;  // the poll count, below
        EXPECT_EQ(slot(n), c.low) << c.what;
        EXPECT_EQ(slot(n, 1), c.high) << c.what;
        ++n;
    }
    // The R5900 waited on bc2t while VU0 ran its program.
    EXPECT_GT(slot(9), 1u);
    EXPECT_EQ(vu0.macro_started, 1);
    EXPECT_FALSE(vu0.is_running());
    EXPECT_EQ(port.ends, 2);
}

TEST_F(VuMacro, DebuggerSeesVu0RegistersThroughTheR5900) {
    vu0.vf[3][2] = 0x1234;
    vu0.vi[vu_cmsar1] = 0x55;
    EXPECT_EQ(cpu.register_address(329 + 3), vu0.vf[3]);
    EXPECT_EQ(cpu.register_address(361), vu0.acc);
    EXPECT_EQ(*cpu.register_address(362 + vu_cmsar1), 0x55u);
    EXPECT_STREQ(cpu.register_name(362 + vu_q), "q");
    EXPECT_EQ(cpu.register_address(394), nullptr);
}

TEST_F(VuMacro, Cop2WithoutAUnitIsAnIllegalInstruction) {
    cpu.vu0 = nullptr;
    cpu.gpr[8].d[0] = 5;
    run_word(0x48280800);  // qmfc2 t0,vf1
    EXPECT_EQ(cpu.gpr[8].d[0], 5u);
    EXPECT_NE(qel_test::r5900_log().find("unimplemented instruction 48280800"), std::string::npos);
}

TEST_F(VuMacro, DisassemblyOfCop2Words) {
    const struct {
        u32 word;
        const char* text;
    } table[] = {
        {0x48280800, "qmfc2 r8,vf1"},
        {0x48280801, "qmfc2.I r8,vf1"},
        {0x48480800, "cfc2 r8,vi1"},
        {0x48c8d800, "ctc2 r8,vi27"},
        {0xd8810010, "lqc2 vf1,0x0010(r4)"},
        {0xf8810010, "sqc2 vf1,0x0010(r4)"},
        {0x49010003, "bc2t 0x80010010"},
        {0x4be31068, "vadd.xyzw vf1xyzw,vf2xyzw,vf3xyzw"},
        {0x4a820bbc, "vdiv q,vf1x,vf2y"},
        {0x4a03fff8, "vcallms 00007ff8"},
        {0x4a0002ff, "vnop"},
    };
    for (const auto& c : table) {
        char out[256];
        r5900_disassemble(&cpu, 0x80010000, c.word, out);
        EXPECT_STREQ(out, c.text) << std::hex << c.word;
    }
}

}  // namespace
