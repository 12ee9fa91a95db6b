// The PS2 drive as the I/O processor sees it: its byte registers, the
// commands and their answers, with the clock moved on for reads to finish.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::run_ps2_register_script(data, size, {{0x1f402000, 64, 1}}, false);
    return 0;
}
