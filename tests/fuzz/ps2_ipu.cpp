// The IPU: its registers, both DMA channels with the controller's own and
// the FIFO window, so that streams from main RAM run through every command.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::run_ps2_register_script(data, size,
                                      {{0x10002000, 4, 4, 0x10},
                                       {0x10002000, 4, 8, 0x10},
                                       {0x1000b000, 9, 4, 0x10},
                                       {0x1000b400, 9, 4, 0x10},
                                       {0x1000e000, 7, 4, 0x10},
                                       {0x10007010, 2, 8}},
                                      true);
    return 0;
}
