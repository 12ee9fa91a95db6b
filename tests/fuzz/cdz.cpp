// CDZ containers: converted back to their descriptor and image, and
// opened as a disc whose first sectors are read.
#include "fuzz_support.h"
#include "src/cdz.h"
#include "src/cuebin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = qel_fuzz::scratch_file("game.cdz", data, size);
    cdz_callbacks quiet;
    convert_from_cdz(path.c_str(), (qel_fuzz::scratch_folder() + "/out.bin").c_str(), quiet);
    cuebin_driver d(path.c_str());
    if (d.usable(nullptr, 0)) {
        u8 frame[2352], subcode[96];
        for (s32 lba = 0; lba < d.total_sectors() && lba < 32; ++lba)
            d.read_sector(lba, frame, true, subcode);
    }
    return 0;
}
