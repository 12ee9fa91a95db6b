// The console's own MDEC test programs, run as the BIOS image with no disc:
// the VRAM they leave is compared pixel for pixel with what a console left.
//
// The fixtures live outside the project: at shared/fixtures/mdec beside the
// source tree (or one folder further up, for a work tree kept in a folder
// of its own), or wherever QEL_MDEC_DIR points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "raster/headless_gpu.h"
#include "src/gpu.h"
#include "support/disc_boot.h"
#include "support/png_image.h"

namespace {

std::string mdec_dir() {
    if (const char* env = std::getenv("QEL_MDEC_DIR"); env && *env)
        return env;
    const std::string beside = std::string(QEL_TEST_SOURCE_DIR) + "/../../shared/fixtures/mdec";
    const std::string above = std::string(QEL_TEST_SOURCE_DIR) + "/../../../shared/fixtures/mdec";
    return std::filesystem::exists(beside) || !std::filesystem::exists(above) ? beside : above;
}

struct mdec_program {
    const char* name;    // the ROM and, with "-vram", the picture
    u32 x0, y0, x1, y1;  // the area the program draws
    // Pixels off by one step in a channel that are let pass: the console's
    // transform rounds its inner sums in ways not yet reproduced.
    bool near;
};
void PrintTo(const mdec_program& p, std::ostream* out) { *out << p.name; }

// After drawing, the program reads VRAM back and reports through undefined
// instruction words 0xfc000000 + (n << 16) + halfword, n counting the words
// in ten bits. The halfwords form records of a type and a tag, ended by
// 0xe0d0 twice: type 0x11 holds a byte count, the bytes, and a check
// halfword; type 1 a VRAM area (x, y, width, height) in 32-bit items, a
// halfword repeated (high half 0x8000 + count) or a count of halfwords
// given as they are (padded to a whole item); type 5 ten halfwords of
// device state.
std::vector<u32> report_words(const std::string& output) {
    static const std::string mark = "illegal opcode ";
    std::vector<u32> words;
    for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
        words.push_back(static_cast<u32>(std::strtoul(output.c_str() + at + mark.size(), nullptr, 16)));
    return words;
}

bool report_ended(const std::vector<u32>& words) {
    const size_t n = words.size();
    return n >= 2 && (words[n - 1] & 0xffff) == 0xe0d0 && (words[n - 2] & 0xffff) == 0xe0d0;
}

// The whole-VRAM record of a report, unpacked; empty if the report holds
// none or does not parse.
std::vector<u16> reported_vram(const std::vector<u32>& words) {
    std::vector<u16> h;
    for (u32 w : words)
        h.push_back(static_cast<u16>(w));
    const size_t end = h.size() - 2;
    size_t i = 0;
    auto take = [&]() -> u32 { return i < end ? h[i++] : (i = end + 1, 0u); };
    while (i + 2 <= end) {
        const u32 type = take();
        take();  // the tag
        if (type == 0x11) {
            i += take() / 2 + 1;
        } else if (type == 5) {
            i += 10;
        } else if (type == 1) {
            const u32 x = take(), y = take(), width = take(), height = take();
            if (x != 0 || y != 0 || width != gpu::vram_width || height != gpu::vram_height)
                return {};
            std::vector<u16> vram;
            while (vram.size() < size_t(width) * height && i < end) {
                const u32 low = take(), high = take();
                if (high & 0x8000) {
                    vram.insert(vram.end(), high & 0x7fff, static_cast<u16>(low));
                } else {
                    const u32 count = low | high << 16;
                    for (u32 k = 0; k < count && i < end; ++k)
                        vram.push_back(h[i++]);
                    i += count & 1;
                }
            }
            if (vram.size() != size_t(width) * height)
                return {};
            return vram;
        } else {
            return {};
        }
    }
    return {};
}

struct mdec_programs : machine_fixture, ::testing::WithParamInterface<mdec_program> {};

TEST_P(mdec_programs, leave_the_console_s_vram) {
    const mdec_program& p = GetParam();
    const std::string rom = mdec_dir() + "/" + p.name + ".bin";
    const png_image picture = read_png(mdec_dir() + "/" + p.name + "-vram.png");
    if (!std::filesystem::exists(rom) || picture.empty())
        GTEST_SKIP() << "skipped: the MDEC test programs are not at " << mdec_dir()
                     << " (set QEL_MDEC_DIR to the folder holding " << p.name << ".bin)";
    ASSERT_EQ(picture.width, gpu::vram_width);
    ASSERT_EQ(picture.height, gpu::vram_height);

    settings.bios_path[0] = rom;
    use_soft_gpu_headless();
    ASSERT_TRUE(build_machine());
    // The picture takes well under a second of guest time.
    testing::internal::CaptureStdout();
    std::string output;
    for (int frame = 0; frame < 600 && !report_ended(report_words(output)); ++frame) {
        run_frame();
        output += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
    }
    output += testing::internal::GetCapturedStdout();
    const std::vector<u32> words = report_words(output);
    ASSERT_TRUE(report_ended(words)) << "the program did not end its report (" << words.size() << " words)";
    for (u32 i = 0; i < words.size(); ++i)
        ASSERT_EQ(words[i] >> 16, 0xfc00 + (i & 0x3ff)) << "report word " << i;

    std::unique_ptr<u16[]> vram = ps1_gpu->copy_vram();
    // What the program read back through the GPU is what VRAM holds.
    const std::vector<u16> reported = reported_vram(words);
    ASSERT_EQ(reported.size(), size_t(gpu::vram_width) * gpu::vram_height) << "no VRAM in the report";
    EXPECT_TRUE(std::equal(reported.begin(), reported.end(), vram.get())) << "the report's VRAM differs";
    u32 exact = 0, near = 0;
    std::string first;
    for (u32 y = p.y0; y < p.y1; ++y) {
        for (u32 x = p.x0; x < p.x1; ++x) {
            const u16 pixel = vram[y * gpu::vram_width + x];
            const u8* want = picture.at(x, y);
            u32 off = 0;
            for (u32 c = 0; c < 3; ++c) {
                const s32 got = (pixel >> (5 * c)) & 31, expected = want[picture.channels == 1 ? 0 : c] >> 3;
                const u32 d = static_cast<u32>(got > expected ? got - expected : expected - got);
                off = d > off ? d : off;
            }
            exact += off == 0;
            near += off == 1;
            if (off > (p.near ? 1u : 0u) && first.empty())
                first = "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(pixel & 0x7fff) +
                        " where the console has " + std::to_string(want[0] >> 3) + " " +
                        std::to_string(want[picture.channels == 1 ? 0 : 1] >> 3) + " " +
                        std::to_string(want[picture.channels == 1 ? 0 : 2] >> 3);
        }
    }
    const u32 pixels = (p.x1 - p.x0) * (p.y1 - p.y0);
    EXPECT_TRUE(first.empty()) << "the first wrong pixel at " << first;
    std::printf("%s: %u of %u pixels as the console's, %u one step off\n", p.name, exact, pixels, near);
}

INSTANTIATE_TEST_SUITE_P(console, mdec_programs,
                         ::testing::Values(mdec_program{"frame-15bit", 0, 0, 320, 240, true},
                                           mdec_program{"8bit", 32, 32, 40, 40, false}),
                         [](const auto& info) { return disc_test_name(info.param.name); });

}  // namespace
