// The SPU: every 16-bit register of its range, its DMA channel, and the
// clock moved on so that voices, reverb and transfers run.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::run_register_script(data, size, {{0x1f801c00, 256, 2}, {0x1f8010c0, 3, 4}, {0x1f8010f0, 2, 4}});
    return 0;
}
