// The MDEC: its command and control words, both its DMA channels over
// blocks in RAM, and the clock moved on so that decoding runs.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::run_register_script(data, size, {{0x1f801820, 2, 4}, {0x1f801080, 8, 4}, {0x1f8010f0, 2, 4}});
    return 0;
}
