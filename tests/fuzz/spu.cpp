// The SPU: every 16-bit register of its range, its DMA channel, and the
// clock moved on so that voices, reverb and transfers run.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!qel_fuzz::build_test_machine())
        return 0;
    qel_fuzz::input_reader in(data, size);
    qel_fuzz::poke_registers(in, {{0x1f801c00, 256, 2}, {0x1f8010c0, 3, 4}, {0x1f8010f0, 2, 4}}, 20000);
    qel_fuzz::advance(1 << 20);
    return 0;
}
