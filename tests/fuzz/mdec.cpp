// The MDEC: its command and control words, both its DMA channels over
// blocks in RAM, and the clock moved on so that decoding runs.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!qel_fuzz::build_test_machine())
        return 0;
    qel_fuzz::input_reader in(data, size);
    qel_fuzz::poke_registers(in, {{0x1f801820, 2, 4}, {0x1f801080, 8, 4}, {0x1f8010f0, 2, 4}}, 20000);
    qel_fuzz::advance(1 << 20);
    return 0;
}
