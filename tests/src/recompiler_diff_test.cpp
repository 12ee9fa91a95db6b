// The recompiler against the interpreter: every guest program of
// tests/guest runs under both modes, and registers, RAM (and for the test
// BIOS images the picture memory) and the processor's log must agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mips/src/r3000_recompiler.h"
#include "src/gpu.h"
#include "src/rcnt.h"
#include "support/guest_bus.h"
#include "support/machine_fixture.h"
#include "support/mode_compare.h"

namespace {

std::string& log_text() {
    static std::string text;
    return text;
}

void capture(const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    if (log_text().size() < (1u << 20))
        log_text() += line;
}

struct snapshot : qel_test::mode_snapshot {
    std::vector<u16> vram;
    s32 cycles = 0;
};

void take_registers(r3000_cpu& cpu, snapshot& s) {
    auto put = [&](const void* p, size_t n) { s.put_registers(p, n); };
    put(cpu.gpr, sizeof cpu.gpr);
    put(&cpu.lo, 4);
    put(&cpu.hi, 4);
    put(&cpu.pc, 4);
    put(cpu.cop0, sizeof cpu.cop0);
    put(cpu.gte_ctrl, sizeof cpu.gte_ctrl);
    put(cpu.gte_data, sizeof cpu.gte_data);
    put(&cpu.pending_load, 16);
    s.cycles = cpu.cycles_done;
    s.compiled = cpu.get_recompiler_stats().compiles;
}

// A plain program on the small bus (RAM, interrupt controller, root
// counters), run in slices until its trap word or the slice limit.
struct plain_bus : guest_bus_test {
    root_counters rcnt{false, intc};
    plain_bus() { map(0x1f801100, 0x1f80112f, rcnt); }
    void TestBody() override {}
};

snapshot run_plain(const std::string& name, u32 mode) {
    snapshot s;
    plain_bus bus;
    bus.start();
    bus.cpu.set_execution_mode(mode);
    log_text().clear();
    set_log_callback(capture);
    if (!bus.load_program(name.c_str()))
        ADD_FAILURE() << name << " not found";
    // Slices through the scheduler (so the counters' events fire) of an
    // odd length, so that units end mid-way; a DMA request now and then.
    for (int slice = 0; slice < 200; ++slice) {
        u32 before = bus.cpu.pc;
        run_r3000(7919);
        if (slice % 7 == 3)
            bus.intc.raise_irq(ps1_intc::irq_dmac);
        if (bus.cpu.pc == before && bus.word(before) == trap_word)
            break;
    }
    set_log_callback(nullptr);
    take_registers(bus.cpu, s);
    s.ram = bus.ram;
    s.log = log_text();
    return s;
}

// A test BIOS image on the whole machine for a few frames.
struct bios_machine : machine_fixture {
    void TestBody() override {}
};

snapshot run_bios(const std::string& name, u32 mode, int frames) {
    snapshot s;
    bios_machine m;
    settings.bios_path[0] = guest_bios(name.c_str());
    settings.cpu_mode[0] = mode;
    if (!build_machine()) {
        ADD_FAILURE() << name << " did not build a machine";
        return s;
    }
    log_text().clear();
    set_log_callback(capture);
    for (int f = 0; f < frames; ++f)
        run_frame();
    set_log_callback(nullptr);
    take_registers(*r3000, s);
    s.ram.assign(ps1_ram, ps1_ram + ps1_ram_size);
    if (ps1_gpu) {
        std::unique_ptr<u16[]> vram = ps1_gpu->copy_vram();
        s.vram.assign(vram.get(), vram.get() + 1024 * 512);
    }
    s.log = log_text();
    return s;
}

void expect_same(const std::string& name, const snapshot& interp, const snapshot& recomp) {
    qel_test::expect_same_modes(name, interp, recomp);
    EXPECT_TRUE(interp.vram == recomp.vram) << name << ": VRAM differs";
    EXPECT_EQ(interp.cycles, recomp.cycles) << name;
}

std::vector<std::string> guest_programs() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(QEL_GUEST_DIR))
        if (entry.path().extension() == ".bin")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecompilerDifferential, EveryGuestProgramGivesTheInterpretersResults) {
    std::vector<std::string> names = guest_programs();
    ASSERT_GE(names.size(), 10u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        if (name.rfind("bios_", 0) == 0)
            expect_same(name, run_bios(name, 0, 12), run_bios(name, 1, 12));
        else
            expect_same(name, run_plain(name, 0), run_plain(name, 1));
    }
}

}  // namespace
