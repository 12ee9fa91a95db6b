// PPF patches: loaded, then applied to windows of an image at a few
// places, odd lengths included.
#include <cstdio>

#include "fuzz_support.h"
#include "src/ppf.h"
#include "support/cd_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    owned_bytes_stream stream(std::vector<u8>(data, data + size));
    std::unique_ptr<ppf_patch> patch = ppf_patch::load(&stream);
    if (!patch)
        return 0;
    std::vector<u8> window(3 * 2352);
    const u64 starts[] = {0, 1, 2351, 0x9318, 0xffffffffull, ~0ull - window.size()};
    for (u64 start : starts) {
        patch->apply(start, window.size(), window.data());
        patch->apply(start, 1, window.data());
    }
    return 0;
}
