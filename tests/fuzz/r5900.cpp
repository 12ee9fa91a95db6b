// R5900 words under the interpreter and the recompiler: the input gives
// sixteen registers and the words of a program at 0x80020000 (VU0 macro
// words included); both run it in the same slices and must end with the
// same registers, RAM and scratchpad. A difference aborts with the place.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz_support.h"
#include "mips/src/r5900.h"
#include "mips/src/vu.h"

namespace {

// Builds two separate machines for an input, gives both the same registers and code, and runs them
// through one list of slices, differing in execution mode alone. Neither machine shares memory
// with the other, so afterwards their state can be compared field by field. A mismatch is printed
// to stderr and turned into an abort, which libFuzzer records as a crash.
constexpr u32 ram_size = 4u << 20;
constexpr u32 program = 0x80020000;

// The processors hold raw pointers to the buffers, the port and vu0, so those are declared first:
// members are destroyed in reverse order, and the vectors must keep their size.
struct machine {
    std::vector<u8> ram = std::vector<u8>(ram_size);
    std::vector<u8> scratch = std::vector<u8>(0x4000);
    std::vector<u8> vu_memory = std::vector<u8>(8192);
    qel_fuzz::quiet_vu_port port;
    std::unique_ptr<vu_cpu> vu0;
    std::unique_ptr<r5900_cpu> cpu;

    explicit machine(u32 mode) {
        mem v;
        v.ram = vu_memory.data();
        v.ram_limit = v.ram_mask = v.addr_mask = u32(vu_memory.size());
        v.ram_mask -= 1;
        v.addr_mask -= 1;
        vu0 = std::make_unique<vu_cpu>(v, "vu0", &port);
        mem m;
        m.ram = ram.data();
        m.ram_limit = ram_size;
        m.ram_mask = ram_size - 1;
        m.addr_mask = 0xffffffff;
        cpu = std::make_unique<r5900_cpu>(m, vu0.get());
        cpu->add_memory_block(0, ram_size - 1, ram_size - 1, mb_readable | mb_writable | mb_main_ram, ram.data(),
                              nullptr, nullptr);
        cpu->add_memory_block(0x70000000, 0x70003fff, 0x3fff, mb_readable | mb_writable, scratch.data(), nullptr,
                              nullptr);
        cpu->reset();
        cpu->set_execution_mode(mode);
    }
};

template <typename T>
bool same(const T& a, const T& b, const char* what) {
    // Compares raw bytes: two NaNs with equal bits match, while +0 and -0 do not. Arrays arrive by
    // reference, so sizeof spans the whole array.
    if (std::memcmp(&a, &b, sizeof a) == 0)
        return true;
    std::fprintf(stderr, "r5900 fuzz: the interpreter and the recompiler differ in %s\n", what);
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::input_reader in(data, size);
    machine a(0), b(1);
    u32 regs[16];
    for (u32& r : regs)
        r = in.u32_();
    std::vector<u8> words = in.bytes(4096);
    for (machine* m : {&a, &b}) {
        for (int i = 0; i < 16; ++i) {
            // Register 0 is skipped, being fixed at zero. The low half is sign-extended, so
            // 0x80000000 becomes 0xffffffff80000000; the high half gets other bits.
            m->cpu->gpr[i + 1].d[0] = s64(s32(regs[i]));
            m->cpu->gpr[i + 1].d[1] = regs[i] * 0x9e3779b97f4a7c15ull;
        }
        // An empty vector may have a null data(), which memcpy must not be given. The mask turns
        // 0x80020000 into RAM offset 0x20000.
        if (!words.empty())
            std::memcpy(m->ram.data() + (program & 0x1fffffff), words.data(), words.size());
        m->cpu->pc = program;
    }
    static const s32 slices[] = {61, 997, 13, 400, 2000};
    for (s32 s : slices) {
        bool ra = a.cpu->execute(s), rb = b.cpu->execute(s);
        if (ra != rb) {
            std::fprintf(stderr, "r5900 fuzz: one mode stopped and the other did not\n");
            std::abort();
        }
        // Both stopped together, which is an agreed outcome, so the comparison below still runs.
        if (!ra)
            break;
    }
    const r5900_cpu &x = *a.cpu, &y = *b.cpu;
    bool ok = same(x.committed, y.committed, "cycles") && same(x.pc, y.pc, "pc") &&
              same(x.next_pc, y.next_pc, "next pc") && same(x.in_delay_slot, y.in_delay_slot, "delay slot") &&
              same(x.gpr, y.gpr, "registers") && same(x.lo, y.lo, "lo") && same(x.hi, y.hi, "hi") &&
              same(x.sa, y.sa, "sa") && same(x.cop0, y.cop0, "cop0") && same(x.fpr, y.fpr, "fpu registers") &&
              same(x.acc, y.acc, "fpu accumulator") && same(x.fcr, y.fcr, "fpu control") &&
              same(x.tlb, y.tlb, "tlb") && same(a.vu0->vf, b.vu0->vf, "vu0 vf") &&
              same(a.vu0->vi, b.vu0->vi, "vu0 vi") &&
              (a.ram == b.ram || (std::fprintf(stderr, "r5900 fuzz: RAM differs\n"), false)) &&
              (a.scratch == b.scratch || (std::fprintf(stderr, "r5900 fuzz: scratchpad differs\n"), false));
    if (!ok)
        std::abort();
    return 0;
}
