// A disc of our own making boots through the program with the kit's BIOS:
// ISO 9660 with SYSTEM.CNF naming a PS-EXE built from tests/guest, as a
// plain .iso, as a MODE2/2352 .bin with its .cue, and as that image packed
// into a CDZ container.
#include <gtest/gtest.h>

#include <cstdio>

#include "src/cdz.h"
#include "support/disc_boot.h"
#include "support/disc_files.h"
#include "support/iso_image.h"

namespace {

// Root at 22 with SYSTEM.CNF (23) and PSX.EXE (24 on); path tables at 18.
std::vector<u8> hello_disc() {
    const std::string program = read_file(std::string(QEL_GUEST_DIR) + "/disc_hello.bin");
    const std::vector<u8> exe = make_ps_exe(std::vector<u8>(program.begin(), program.end()), 0x80010000,
                                            0x80010000, 0x801fff00);
    const std::string cnf = "BOOT = cdrom:\\PSX.EXE;1\r\nTCB = 4\r\nEVENT = 16\r\nSTACK = 801FFF00\r\n";
    const u32 exe_sectors = static_cast<u32>((exe.size() + 2047) / 2048);
    iso_image iso(24 + exe_sectors + 8);
    iso.volume_descriptor(22, 2048);
    iso.complete_volume(22, 18);
    iso.begin_directory(22, 22, 22);
    iso.add("PSX.EXE;1", 24, static_cast<u32>(exe.size()), false);
    iso.add("SYSTEM.CNF;1", 23, static_cast<u32>(cnf.size()), false);
    iso.put_text(23, cnf);
    iso.put_file(24, exe);
    return iso.bytes;
}

u32 expected_sum() {
    u32 sum = 0;
    for (u32 i = 0; i < 6000; ++i)
        sum += (i * 7 + 3) & 0xff;
    return sum;
}

struct own_disc : ::testing::TestWithParam<const char*> {
    scratch_dir dir;
};

TEST_P(own_disc, boots_to_its_program_which_reports_through_the_bios) {
    if (!kit_available())
        GTEST_SKIP() << kit_missing_message();
    const std::vector<u8> iso = hello_disc();
    std::string path;
    if (std::string(GetParam()) == "iso") {
        path = dir.file("hello.iso");
        write_bytes(path, iso);
    } else {
        path = write_mode2_cue_bin(dir.path(), "hello", iso);
    }
    if (std::string(GetParam()) == "cdz") {
        const std::string packed = dir.file("hello.cdz");
        ASSERT_TRUE(convert_to_cdz(path.c_str(), packed.c_str(), {}));
        std::filesystem::remove(path);  // the container alone is read
        std::filesystem::remove(dir.file("hello.bin"));
        path = packed;
    }
    const disc_run run = boot_disc(path, 200);
    EXPECT_NE(run.console.find("boot file     : cdrom:\\PSX.EXE;1"), std::string::npos) << run.console;
    char sum[32];
    std::snprintf(sum, sizeof sum, "sum=%08x\n", expected_sum());
    const size_t started = run.console.find("Execute !");
    ASSERT_NE(started, std::string::npos) << run.console;
    // The BIOS sends a carriage return after each line feed.
    std::string program;
    for (char c : run.console.substr(started))
        if (c != '\r')
            program += c;
    EXPECT_NE(program.find(std::string("disc_hello: running\n") + sum + "disc_hello: done\n"), std::string::npos)
        << run.console;
}

INSTANTIATE_TEST_SUITE_P(images, own_disc, ::testing::Values("iso", "cue_bin", "cdz"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
