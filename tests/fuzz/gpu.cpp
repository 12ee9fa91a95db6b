// GPU packets: words at GP0 and GP1, reads of GPUREAD and GPUSTAT, and the
// GPU's DMA channel over lists in RAM, with the clock moved on between.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::run_register_script(data, size, {{0x1f801810, 2, 4}, {0x1f8010a0, 3, 4}, {0x1f8010f0, 2, 4}});
    return 0;
}
