// CloneCD descriptors: the first two bytes give the image size in sectors.
#include "fuzz_support.h"
#include "src/ccd_mds.h"
#include "src/cue.h"
#include "support/cd_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::input_reader in(data, size);
    u64 image_size = u64(in.u16_()) * 2352;
    owned_bytes_stream stream(in.bytes(in.left()));
    disc_layout layout;
    parse_ccd(&stream, &layout, image_size);
    clear_sheet_fault();
    return 0;
}
