// The CDZ container on a generated 2352-byte-sector image (about 47 MB of
// disc-like data: mode 2 headers, zero runs, structured and noisy data):
//   cdz_pack: convert_to_cdz in MB/s of image, with the container's size
//     beside zlib level 6 of the whole image as one gzip stream (what
//     `gzip -6` makes) as counters;
//   random_sector_reads/{raw,cdz}: read_sector at random sector numbers
//     through the disc-image driver (each one restarts the ring), per
//     second of wall time: the reading is done on other threads.
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "src/cdz.h"
#include "src/cue.h"
#include "src/cuebin.h"

namespace {

constexpr u32 sector_count = 20000;

std::vector<u8> make_image() {
    std::mt19937 rng(7);
    std::vector<u8> image(static_cast<std::size_t>(sector_count) * 2352);
    for (u32 s = 0; s < sector_count; ++s) {
        u8* p = &image[static_cast<std::size_t>(s) * 2352];
        p[0] = 0;
        for (int i = 1; i < 11; ++i) p[i] = 0xFF;
        u8 msf[3];
        lba_to_msf(static_cast<s32>(s), msf);
        p[12] = to_bcd(msf[0]), p[13] = to_bcd(msf[1]), p[14] = to_bcd(msf[2]), p[15] = 2;
        u8* data = p + 24;
        switch ((s / 64) % 4) {
        case 0: break;  // zeros
        case 1:         // structured: tables and text-like runs
            for (u32 i = 0; i < 2048; ++i) data[i] = static_cast<u8>((i * 7 + s) % 96 + 32);
            break;
        case 2:  // already compressed video or audio
            for (u32 i = 0; i < 2048; ++i) data[i] = static_cast<u8>(rng());
            break;
        default:  // structure with noise
            for (u32 i = 0; i < 2048; ++i) data[i] = rng() % 4 == 0 ? static_cast<u8>(rng()) : static_cast<u8>(i >> 3);
        }
        // Error-detection bytes look like noise.
        for (u32 i = 2072; i < 2352; ++i) p[i] = static_cast<u8>(rng());
    }
    return image;
}

// zlib level 6 of the whole image in the gzip format.
u64 gzip6_size(const std::vector<u8>& image) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<u8> out(deflateBound(&z, image.size()));
    z.next_in = const_cast<u8*>(image.data());
    z.avail_in = static_cast<uInt>(image.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    u64 size = z.total_out;
    deflateEnd(&z);
    return size;
}

struct fixture {
    std::string dir;
    std::string cue, bin, cdz;
    u64 image_bytes = 0;
    u64 gzip_bytes = 0;

    fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qel-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        cue = dir + "/game.cue";
        bin = dir + "/game.bin";
        cdz = dir + "/game.cdz";
        std::vector<u8> image = make_image();
        image_bytes = image.size();
        gzip_bytes = gzip6_size(image);
        std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
        std::ofstream(cue) << "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        convert_to_cdz(cue.c_str(), cdz.c_str(), {});
    }
    ~fixture() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

fixture& the_fixture() {
    static fixture f;
    return f;
}

void cdz_pack(benchmark::State& state) {
    fixture& f = the_fixture();
    const std::string out = f.dir + "/packed.cdz";
    for (auto _ : state) {
        if (!convert_to_cdz(f.cue.c_str(), out.c_str(), {})) state.SkipWithError("conversion failed");
    }
    state.SetBytesProcessed(static_cast<s64>(state.iterations() * f.image_bytes));
    const double cdz_bytes = static_cast<double>(std::filesystem::file_size(out));
    state.counters["image_MB"] = f.image_bytes / 1e6;
    state.counters["cdz_MB"] = cdz_bytes / 1e6;
    state.counters["gzip6_MB"] = f.gzip_bytes / 1e6;
    state.counters["cdz_vs_gzip6"] = cdz_bytes / f.gzip_bytes;
}
BENCHMARK(cdz_pack)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void random_sector_reads(benchmark::State& state, bool container) {
    fixture& f = the_fixture();
    cuebin_driver d(container ? f.cdz.c_str() : f.cue.c_str());
    if (!d.usable(nullptr, 0)) {
        state.SkipWithError("driver unusable");
        return;
    }
    std::mt19937 rng(3);
    u8 frame[2352];
    for (auto _ : state) {
        s32 lba = static_cast<s32>(rng() % sector_count);
        if (d.read_sector(lba, frame, true, nullptr) == sector_not_ready) state.SkipWithError("not read");
        benchmark::DoNotOptimize(frame);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(random_sector_reads, raw, false)->MinTime(1.0)->UseRealTime();
BENCHMARK_CAPTURE(random_sector_reads, cdz, true)->MinTime(1.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
