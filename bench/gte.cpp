// Guest rtpt and ncdt loops on the interpreter: GTE commands per second,
// with the lwc2 / swc2 traffic around each command.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mips/src/gte.h"
#include "mips/src/r3000.h"

namespace {

// Must stay a power of two, because ram_size - 1 serves as the address mask.
constexpr u32 ram_size = 0x200000;

struct guest_machine {
    // The processor is handed raw pointers into this buffer, so it must not be resized. Declared
    // before cpu, it is also destroyed after it.
    std::vector<u8> ram = std::vector<u8>(ram_size);
    std::unique_ptr<r3000_cpu> cpu;
    bool loaded = false;

    explicit guest_machine(u32 mode) {
        mem m;
        m.ram = ram.data();
        // The 2 MB repeat four times below 0x800000: 0x200000 & 0x1fffff is 0, the same byte as
        // address 0.
        m.ram_limit = 0x800000;
        m.ram_mask = ram_size - 1;
        m.addr_mask = 0x07ffffff;
        cpu = std::make_unique<r3000_cpu>(m);
        cpu->add_memory_block(0, 0x7fffff, ram_size - 1, mb_readable | mb_writable | mb_main_ram,
                              ram.data(), nullptr, nullptr);
        cpu->reset();
        // Fixed at the interpreter; the constructor's mode argument is a different thing and goes
        // to the guest below.
        cpu->set_execution_mode(0);

        std::ifstream in(std::string(QEL_GUEST_DIR) + "/gte_bench.bin", std::ios::binary);
        std::vector<u8> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A file that cannot be opened also reads as empty. Returning here leaves loaded false,
        // which run_loop checks before it executes anything.
        if (image.empty() || image.size() > 0x10000)
            return;
        std::memcpy(ram.data() + 0x10000, image.data(), image.size());
        loaded = true;

        // Three vertices at 0x100000 for the lwc2s.
        const u32 vertices[6] = {0x00400080, 0x100, 0xffc00040, 0x180, 0x0020ff80, 0x200};
        // Each vertex is two words, x in the low half and y in the high half of the first, then z:
        // 0x0020ff80 is x -128, y 32.
        std::memcpy(ram.data() + 0x100000, vertices, sizeof vertices);

        // A slightly rotated view, a light, colours, far colour and depth cue.
        const u32 c[][2] = {{0, 0x00400ff0}, {1, 0x0000ffc0}, {2, 0x00000ff0}, {3, 0x00400000},
                            {4, 0x0ff0},     {5, 0x10},       {6, 0xffffffe0}, {7, 0x400},
                            {8, 0x08000800}, {10, 0x0800},    {12, 0x0800},   {13, 0x100},
                            {14, 0x80},      {15, 0x40},      {16, 0x1000},   {18, 0x1000},
                            {20, 0x1000},    {21, 0x800},     {22, 0x400},    {23, 0x200},
                            {24, 0x01400000}, {25, 0x00f00000}, {26, 0x200}, {27, 0xffffe000},
                            {28, 0x01400000}};
        for (const auto& r : c)
            gte_write_control(cpu->gte_ctrl, cpu->gte_data, static_cast<int>(r[0]), r[1]);
        gte_write_data(cpu->gte_ctrl, cpu->gte_data, 6, 0x20806040);
        gte_write_data(cpu->gte_ctrl, cpu->gte_data, 8, 0x800);

        // Under addr_mask this is 0x80010000 & 0x07ffffff = 0x10000, where the image was copied.
        cpu->pc = 0x80010000;
        // Register a0 tells the guest program which loop to run: 0 for rtpt, 1 for ncdt.
        cpu->gpr[4] = mode;
    }
};

void run_loop(benchmark::State& state, u32 mode) {
    guest_machine machine(mode);
    if (!machine.loaded) {
        state.SkipWithError("gte_bench.bin not found");
        return;
    }
    // Each iteration resumes the guest where the last slice stopped, so the count read after the
    // loop is already the total.
    for (auto _ : state)
        machine.cpu->execute(100000);
    // s1 counts the commands the guest has run.
    state.SetItemsProcessed(machine.cpu->gpr[17]);
}

void bm_guest_rtpt(benchmark::State& state) { run_loop(state, 0); }
void bm_guest_ncdt(benchmark::State& state) { run_loop(state, 1); }

}  // namespace

BENCHMARK(bm_guest_rtpt);
BENCHMARK(bm_guest_ncdt);
BENCHMARK_MAIN();
