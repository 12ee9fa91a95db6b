// The software renderer as the machine's GPU on the headless front end: a
// test BIOS draws through the GPU's ports and the test reads VRAM back;
// and a state file of the machine with every device, the GPU included,
// reads back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "mips/src/r3000.h"
#include "raster/headless_gpu.h"
#include "src/gpu.h"
#include "src/state_file.h"
#include "support/machine_fixture.h"

namespace {

struct machine_gpu : machine_fixture {
    machine_gpu() {
        use_soft_gpu_headless();
        settings.bios_path[0] = guest_bios("bios_gpu_draw");
    }
    ~machine_gpu() override {
        reset_machine_globals();
        headless_gpu_factory = nullptr;
    }

    void frames(int n) {
        for (int i = 0; i < n; ++i)
            run_frame();
    }
    u16 pixel(int x, int y) const { return ps1_gpu->vram[y * gpu::vram_width + x]; }
};

struct rgb5 {
    int r, g, b;
};
rgb5 channels(u16 p) { return {p & 31, p >> 5 & 31, p >> 10 & 31}; }

TEST_F(machine_gpu, the_recompiler_draws_the_interpreters_picture) {
    std::vector<u16> pictures[2];
    for (u32 mode : {0u, 1u}) {
        settings.cpu_mode[0] = mode;
        ASSERT_TRUE(build_machine());
        frames(2);
        ASSERT_EQ(ram_word(0x100), 0x600du);
        pictures[mode].assign(ps1_gpu->vram, ps1_gpu->vram + gpu::vram_width * 512);
        destroy_machine();
    }
    EXPECT_TRUE(pictures[0] == pictures[1]);
    EXPECT_NE(std::count(pictures[1].begin(), pictures[1].end(), u16(0x7c00)), 0);
}

TEST_F(machine_gpu, the_guest_fills_a_rectangle_and_shades_a_triangle) {
    ASSERT_TRUE(build_machine());
    ASSERT_NE(ps1_gpu, nullptr);
    EXPECT_EQ(r3000->find_memory_block(0x07801814)->reader, static_cast<read_port*>(ps1_gpu));
    frames(2);
    ASSERT_EQ(ram_word(0x100), 0x600du);

    // The fill: blue over (32, 16)-(79, 23), nothing beside it.
    for (int y = 16; y < 24; ++y)
        for (int x = 32; x < 80; ++x)
            ASSERT_EQ(pixel(x, y), 0x7c00) << x << "," << y;
    EXPECT_EQ(pixel(31, 16), 0);
    EXPECT_EQ(pixel(80, 16), 0);
    EXPECT_EQ(pixel(32, 24), 0);

    // The triangle: red at (100, 100), green at (200, 100), blue at
    // (100, 200), blended between them; nothing past the long edge.
    struct sample {
        int x, y;
        rgb5 low, high;  // each channel within [low, high]
    };
    const sample samples[] = {
        {101, 101, {28, 0, 0}, {31, 2, 2}},
        {196, 101, {0, 28, 0}, {2, 31, 2}},
        {101, 196, {0, 0, 28}, {2, 2, 31}},
        {150, 101, {13, 13, 0}, {17, 17, 1}},
        {125, 125, {13, 6, 6}, {17, 9, 9}},
    };
    for (const sample& s : samples) {
        rgb5 c = channels(pixel(s.x, s.y));
        EXPECT_TRUE(c.r >= s.low.r && c.r <= s.high.r && c.g >= s.low.g && c.g <= s.high.g &&
                    c.b >= s.low.b && c.b <= s.high.b)
            << s.x << "," << s.y << ": " << c.r << " " << c.g << " " << c.b;
    }
    EXPECT_EQ(pixel(160, 160), 0);
    EXPECT_EQ(pixel(99, 150), 0);
    EXPECT_EQ(pixel(150, 99), 0);
}

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(machine_gpu, a_state_file_with_every_device_reads_back_byte_for_byte) {
    ASSERT_TRUE(build_machine());
    frames(4);
    std::filesystem::create_directories(settings.save_state_path);
    std::string first = dir.file("first.qst"), second = dir.file("second.qst");
    ASSERT_TRUE(save_state_file(first.c_str()));
    std::vector<u16> drawn(ps1_gpu->vram, ps1_gpu->vram + gpu::vram_pixels);
    ps1_gpu->write_gp0(0x02ffffff);  // paint over the picture
    ps1_gpu->write_gp0(0);
    ps1_gpu->write_gp0(0x01ff03f0);
    frames(3);
    ASSERT_TRUE(load_state_file(first.c_str()));
    EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), ps1_gpu->vram));
    ASSERT_TRUE(save_state_file(second.c_str()));
    std::string a = read_bytes(first), b = read_bytes(second);
    ASSERT_EQ(a.size(), b.size());
    size_t differ = std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
    EXPECT_EQ(differ, a.size()) << "first difference at byte " << differ;
}

}  // namespace
