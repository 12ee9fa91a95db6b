// The two VIFs: their registers and DMA channels with the controller's own,
// so that command streams from main RAM unpack into vector unit memory,
// start micro programs and pass packets on to the GIF.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::run_ps2_register_script(data, size,
                                      {{0x10003800, 64, 4, 0x10},
                                       {0x10003c00, 64, 4, 0x10},
                                       {0x10008000, 9, 4, 0x10},
                                       {0x10009000, 9, 4, 0x10},
                                       {0x1000e000, 7, 4, 0x10},
                                       {0x1000f590, 1, 4}},
                                      true);
    return 0;
}
