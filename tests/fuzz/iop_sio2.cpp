// The SIO2: its registers and its two DMA channels with their controls,
// with the pads and memory cards behind it answering.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::run_ps2_register_script(
        data, size, {{0x1f808200, 34, 4}, {0x1f808260, 2, 1, 4}, {0x1f801540, 3, 4}, {0x1f801550, 3, 4}, {0x1f801570, 2, 4}}, false);
    return 0;
}
