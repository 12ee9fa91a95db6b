// The SPU2: every 16-bit register of both cores and their DMA channels,
// with the clock moved on so that voices, effects and transfers run.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::run_ps2_register_script(
        data, size, {{0x1f900000, 1024, 2}, {0x1f8010c0, 3, 4}, {0x1f801500, 3, 4}, {0x1f801570, 2, 4}}, false);
    return 0;
}
