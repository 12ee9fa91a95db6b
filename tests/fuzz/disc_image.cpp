// The disc-image driver over the files of one disc: the first byte picks
// the form (cue and bin, iso, bare bin, ccd with img and sub, mds and
// mdf), two more the descriptor's length; the descriptor and the image
// follow. Every sector of the disc (up to a bound) is read, and the table
// of contents asked about.
#include <filesystem>

#include "fuzz_support.h"
#include "src/cuebin.h"

namespace {

struct form {
    const char* descriptor;  // null: the image alone
    const char* image;
    const char* extra;       // a file cut from the image's front
};
constexpr form forms[] = {
    {"disc.cue", "disc.bin", nullptr}, {nullptr, "disc.iso", nullptr}, {nullptr, "disc.bin", nullptr},
    {"disc.ccd", "disc.img", "disc.sub"}, {"disc.mds", "disc.mdf", nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qel_fuzz::input_reader in(data, size);
    const form& f = forms[in.u8_() % std::size(forms)];
    std::vector<u8> descriptor = in.bytes(in.u16_());
    std::vector<u8> image = in.bytes(in.left());
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(qel_fuzz::scratch_folder(), ec))
        std::filesystem::remove(e.path(), ec);
    std::string open = qel_fuzz::scratch_file(f.image, image.data(), image.size());
    if (f.descriptor)
        open = qel_fuzz::scratch_file(f.descriptor, descriptor.data(), descriptor.size());
    if (f.extra)
        qel_fuzz::scratch_file(f.extra, descriptor.data(), descriptor.size());

    cuebin_driver d(open.c_str());
    char16_t message[128];
    if (!d.usable(message, 128))
        return 0;
    u8 frame[2352], subcode[96], msf[3];
    s32 total = d.total_sectors();
    for (s32 lba : {-1, 0, 16, total - 1, total, total + 1000, 0x7ffffff0})
        d.read_sector(lba, frame, true, subcode);
    for (s32 lba = 0; lba < total && lba < 64; ++lba)
        d.read_sector(lba, frame, true, subcode);
    for (u32 t = 0; t <= d.last_track() + 1 && t < 102; ++t) {
        d.track_start(t, msf);
        d.track_type(t);
    }
    s32 start = 0, end = 0;
    u32 index = 0;
    for (s32 lba : {-151, -1, 0, total / 2, total, 0x7fffffff})
        d.locate(lba, &start, &end, &index);
    return 0;
}
