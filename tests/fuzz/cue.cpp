// Cue sheets: the first two bytes give the image size in sectors, the rest
// is the sheet; every FILE it names exists with a size made from its name.
#include "fuzz_support.h"
#include "src/cue.h"
#include "support/cd_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::input_reader in(data, size);
    u64 image_size = u64(in.u16_()) * 2352;
    std::vector<u8> sheet = in.bytes(in.left());
    owned_bytes_stream stream(sheet);
    disc_layout layout;
    parse_cue(&stream, &layout, image_size, [](const std::string& name, u64* bytes) {
        *bytes = (name.size() * 7919ull % 4000) * 2352;
        return !name.empty();
    });
    clear_sheet_fault();
    return 0;
}
