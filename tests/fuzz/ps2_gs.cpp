// The GS and the GIF in front of it: the GS's privileged registers, the
// GIF's registers and its DMA channel with the controller's own, so that
// tagged packets, register writes and image transfers reach the GS from
// lists in main RAM.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::run_ps2_register_script(data, size,
                                      {{0x12000000, 15, 8, 0x10},
                                       {0x12001000, 9, 8, 0x10},
                                       {0x10003000, 11, 4, 0x10},
                                       {0x1000a000, 9, 4, 0x10},
                                       {0x1000e000, 7, 4, 0x10},
                                       {0x1000f520, 1, 4},
                                       {0x1000f590, 1, 4}},
                                      true);
    return 0;
}
