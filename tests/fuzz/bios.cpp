// BIOS images: the input is the image; the machine is built around it
// (an image without the signature is accepted as the user would) and runs
// two frames of whatever code it holds.
#include "fuzz_support.h"
#include "src/frame.h"
#include "src/machine.h"
#include "src/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = qel_fuzz::scratch_file("bios.bin", data, size);
    if (!qel_fuzz::build_test_machine())
        return 0;
    settings.bios_path[0] = path;
    if (!build_machine())
        return 0;
    for (int i = 0; i < 2; ++i)
        run_frame();
    return 0;
}
