// The main-side DMA controller: every channel's registers, the controller's
// own, its enable pair and the interrupt controller, with chains and blocks
// in main RAM and scratchpad addresses.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<qel_fuzz::register_range> registers;
    for (u32 base : {0x10008000u, 0x10009000u, 0x1000a000u, 0x1000b000u, 0x1000b400u, 0x1000c000u, 0x1000c400u,
                     0x1000c800u, 0x1000d000u, 0x1000d400u})
        registers.push_back({base, 9, 4, 0x10});
    registers.push_back({0x1000e000, 7, 4, 0x10});
    registers.push_back({0x1000f520, 1, 4});
    registers.push_back({0x1000f590, 1, 4});
    registers.push_back({0x1000f000, 2, 4, 0x10});
    qel_fuzz::run_ps2_register_script(data, size, registers, true);
    return 0;
}
