// The DMA controller: every channel's registers, DPCR and DICR, with the
// devices behind the channels answering and lists and blocks in RAM.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!qel_fuzz::build_test_machine())
        return 0;
    qel_fuzz::input_reader in(data, size);
    qel_fuzz::poke_registers(in, {{0x1f801080, 32, 4}}, 20000);
    qel_fuzz::advance(1 << 20);
    return 0;
}
