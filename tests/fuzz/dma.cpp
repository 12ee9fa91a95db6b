// The DMA controller: every channel's registers, DPCR and DICR, with the
// devices behind the channels answering and lists and blocks in RAM.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::run_register_script(data, size, {{0x1f801080, 32, 4}});
    return 0;
}
