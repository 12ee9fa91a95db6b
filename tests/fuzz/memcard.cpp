// Memory cards: the first two bytes give the length of the card file that
// follows; the rest is the serial traffic, in commands of one start byte
// and the bytes shifted after it.
#include "fuzz_support.h"
#include "src/memcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::input_reader in(data, size);
    std::vector<u8> image = in.bytes(in.u16_() * 64u);
    std::string path = qel_fuzz::scratch_file("card.mcr", image.data(), image.size());
    memory_card card(path.c_str());
    for (int command = 0; command < 64 && !in.empty(); ++command) {
        u32 length = in.u8_() % 160;
        if (!card.begin(in.u8_()))
            continue;
        u8 out = 0;
        for (u32 i = 0; i < length && !in.empty(); ++i)
            if (!card.transfer(in.u8_(), &out))
                break;
        card.abort();
    }
    return 0;
}
