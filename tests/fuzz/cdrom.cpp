// The CD-ROM controller with a small disc in it: its four byte registers
// in every bank, its DMA channel, and the clock moved on so that commands
// answer and sectors arrive.
#include <filesystem>

#include "fuzz_support.h"
#include "src/machine.h"
#include "support/iso_image.h"

namespace {

const std::string& disc() {
    static std::string path = [] {
        iso_image iso(200);
        iso.volume_descriptor(18, 2048);
        std::string p = qel_fuzz::scratch_folder() + "/disc.iso";
        write_bytes(p, iso.bytes);
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!qel_fuzz::build_test_machine())
        return 0;
    attach_cd(disc().c_str());
    qel_fuzz::input_reader in(data, size);
    qel_fuzz::poke_registers(in, {{0x1f801800, 4, 1}, {0x1f8010b0, 3, 4}, {0x1f8010f0, 2, 4}}, 20000);
    qel_fuzz::advance(1 << 22);
    return 0;
}
