// The disc drive of PS2 mode: the ps2_cdvd test ROM's program reads a CD
// and a DVD image in every layout, with the clock, the configuration memory
// kept in cmos.bin across a restart, the drive commands and their errors;
// then what a guest cannot reach by itself: the configuration file's
// troubles and the state chunk.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/memory_stream.h"
#include "platform/state_stream.h"
#include "src/cdrom_driver.h"
#include "src/cuebin.h"
#include "src/ps2/iop_cdvd.h"
#include "support/ps2_machine_fixture.h"

namespace {

// At 75 sectors a second this is 61 whole seconds, with 25 sectors over.
constexpr u32 disc_sectors = 4600;  // 1:01

std::string hex(u32 v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, v);
    return text;
}

// An image of 2048-byte sectors, sectors 16-19 patterned; a DVD image is
// the same made sparse beyond 2^30 bytes.
std::string make_image(const std::string& path, u64 sectors) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> data(2048);
    // The factor 13 alone would repeat every 256 bytes, so i >> 8 shifts each block of 256, and s
    // * 7 sets the sectors apart. Sector 16 starts 70 7d 8a 97 in hex.
    for (u32 s = 0; s < 20; ++s) {
        for (u32 i = 0; i < 2048; ++i)
            data[i] = s >= 16 ? static_cast<char>(s * 7 + i * 13 + (i >> 8)) : 0;
        out.write(data.data(), 2048);
    }
    out.close();
    // Growing the file fills it with zeros, so sectors from 20 on read as zero. 600000 sectors
    // make 1228800000 bytes, above 2^30 = 1073741824.
    std::filesystem::resize_file(path, sectors * 2048);
    return path;
}

// Weighting by position makes the sum depend on byte order: 3, 5 gives 3 * 1 + 5 * 2 = 13, while
// 5, 3 gives 11. The weights run from 1 to 251 and then start again.
u32 weigh(const u8* bytes, u32 n) {
    u32 s = 0;
    for (u32 i = 0; i < n; ++i)
        s += bytes[i] * (i % 251 + 1);
    return s;
}

// What the program reports about two sectors read from 16 in a layout.
std::string layout_line(cdrom_driver& disc, u32 size) {
    std::vector<u8> out;
    for (s32 lba : {16, 17}) {
        u8 frame[2352] = {};
        EXPECT_NE(disc.read_sector(lba, frame, true, nullptr), sector_not_ready);
        // This layout is built by hand: 12 bytes of head, 2048 of data and 4 zeros make 2064. For
        // sector 16 the id is 0x30010, so the head starts 20 03 00 10 and its other eight bytes
        // are zero.
        if (size == 2064) {
            u32 id = static_cast<u32>(lba) + 0x30000;
            u8 head[12] = {static_cast<u8>(id >> 24 | 0x20), static_cast<u8>(id >> 16), static_cast<u8>(id >> 8),
                           static_cast<u8>(id)};
            out.insert(out.end(), head, head + 12);
            out.insert(out.end(), frame + 24, frame + 24 + 2048);
            out.insert(out.end(), 4, 0);
        } else {
            // Both longer layouts run to the end of the frame: 12 + 2340 and 24 + 2328 are each
            // 2352. The 2048-byte layout also starts at 24.
            const u8* from = frame + (size == 2340 ? 12 : 24);
            out.insert(out.end(), from, from + size);
        }
    }
    // The first four bytes are joined with the first one highest, so a 2048-byte read from sector
    // 16 reports 707d8a97 after its size, 0800.
    u32 first = u32(out[0]) << 24 | u32(out[1]) << 16 | u32(out[2]) << 8 | out[3];
    return hex(size, 4) + " 1 00 " + hex(first, 8) + " " + hex(weigh(out.data(), 2 * size), 8) + "\n";
}

std::string expected_text(const std::string& image, bool dvd, const std::string& config, const std::string& model) {
    // A second driver on the same image supplies the sectors, so the comparison tests what the
    // drive does with them and not how the image is read.
    std::unique_ptr<cdrom_driver> disc = create_cuebin_driver(image.c_str());
    s32 start = 0, end = 0;
    disc->locate(0, &start, &end, nullptr);
    u32 length = static_cast<u32>(end - start);
    // Puts each decimal digit in its own hex digit, so 33 prints as 33. Only the last two digits
    // survive.
    auto bcd = [](u32 v) { return hex((v / 10 % 10) << 4 | v % 10, 2); };
    std::string text = "ee: cdvd\ntype " + std::string(dvd ? "14" : "12") + "\nmeca 00 ff 02 03\nclock 56 34 12\n" +
                       config + "model " + model + "01\n";
    // Minutes wrap at 100: a length of 600000 sectors is 8000 seconds, or 133 minutes 20 seconds,
    // and prints as 33 20.
    text += "toc 1 a0 01 a1 01 a2 " + bcd(length / 75 / 60 % 100) + " " + bcd(length / 75 % 60) +
            " 41 01 00 02 00\n";
    for (u32 size : {2048u, 2328u, 2340u, 2064u})
        text += layout_line(*disc, size);
    text += "05 1 00\n02 1 00\n03 1 00\n04 1 00\nbeyond 1 32\nshort 1 21\nbusy 1 13 1 ";
    u8 frame[2352];
    disc->read_sector(17, frame, true, nullptr);
    text += hex(weigh(frame + 24, 2048), 8) + "\ndone\n";
    return text;
}

// A new cmos.bin holds only zeros, so these are what the program prints when no earlier run has
// left values behind.
const char* const fresh_config = "config 00 00 00 00\nconfig 00 00 00 00\n";
const char* const no_model = "00 00 00 00 00 00 00 00\n";

struct cdvd_roms : ps2_machine_fixture {
    // Runs the guest program on one image and returns what it printed. The machine is destroyed
    // before the return, so the next call is a true restart and only cmos.bin carries over.
    // Standard output is captured only to keep the log quiet.
    std::string run(const std::string& image, u32 cpu_mode) {
        text.clear();
        settings.bios_path[1] = guest_bios("ps2_cdvd");
        settings.cpu_mode = {cpu_mode, cpu_mode};
        testing::internal::CaptureStdout();
        EXPECT_TRUE(build_machine());
        attach_cd(image.c_str());
        run_until("done\n", 60);
        testing::internal::GetCapturedStdout();
        destroy_machine();
        return text;
    }
};

TEST_F(cdvd_roms, a_cd_and_a_dvd_read_in_every_layout_under_both_processor_modes) {
    std::string cd = make_image(dir.file("disc.iso"), disc_sectors);
    // 2^30 bytes hold 524288 sectors of 2048 bytes; past a CD's 2352-byte
    // measure of 2^30 the image is a DVD.
    std::string dvd = make_image(dir.file("dvd.iso"), 600000);
    const struct {
        const std::string& image;
        bool dvd;
        u32 cpu_mode;
    } cases[] = {{cd, false, 0}, {cd, false, 1}, {dvd, true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image + " mode " + std::to_string(c.cpu_mode));
        // Without this, the second case would print the configuration the first one wrote instead
        // of zeros.
        std::filesystem::remove(dir.file("cmos.bin"));
        EXPECT_EQ(run(c.image, c.cpu_mode), expected_text(c.image, c.dvd, fresh_config, no_model));
    }
}

TEST_F(cdvd_roms, the_configuration_and_model_number_outlive_a_restart_in_cmos_bin) {
    std::string cd = make_image(dir.file("disc.iso"), disc_sectors);
    std::string cmos = dir.file("cmos.bin");
    // The program prints the configuration before it writes its own, so this run leaves the values
    // that the second run below prints.
    run(cd, 0);
    // An assertion, because the reads below count on all 1024 bytes being there.
    ASSERT_EQ(std::filesystem::file_size(cmos), 1024u);
    std::ifstream in(cmos, std::ios::binary);
    std::vector<char> bytes(1024);
    in.read(bytes.data(), 1024);
    // Blocks 4 and 5 (area 1) and the model number.
    EXPECT_EQ(bytes[624 + 64], 1);
    EXPECT_EQ(bytes[624 + 80 + 15], 0x20);
    EXPECT_EQ(std::string(bytes.data() + 432, 8), "QEL-TEST");
    EXPECT_EQ(run(cd, 1), expected_text(cd, false, "config 01 02 03 04\nconfig 1d 1e 1f 20\n",
                                        "51 45 4c 2d 54 45 53 54\n"));
}

// ---- the configuration file ----

struct cdvd_file : ::testing::Test {
    scratch_dir dir;
    std::string cmos = dir.file("cmos.bin");

    std::string write_cmos(u32 size, char fill) { return dir.write("cmos.bin", std::string(size, fill)); }
    std::string contents() {
        std::ifstream in(cmos, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The drive takes only a file of exactly 1024 bytes that it can read and write. Otherwise it says
// why, starts from zeros in memory and leaves what is on disk alone.
TEST_F(cdvd_file, a_missing_file_is_made_and_a_bad_one_is_left_as_it_was) {
    {
        testing::internal::CaptureStdout();
        cdvd_device drive(cmos);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(drive.cmos_usable());
        EXPECT_EQ(contents(), std::string(1024, '\0'));
    }
    const struct {
        u32 size;
        bool read_only;
        const char* says;
    } cases[] = {{100, false, "holds 100 bytes, not 1024"}, {2000, false, "holds 2000 bytes"},
                 {1024, true, "is read-only"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::filesystem::remove(cmos);
        write_cmos(c.size, 'x');
        if (c.read_only)
            ::chmod(cmos.c_str(), 0444);
        testing::internal::CaptureStdout();
        cdvd_device drive(cmos);
        // The guest's configuration writes reach memory only.
        for (u8 b : {u8(1), u8(0), u8(1)})
            drive.write8(0x1f402017, b);
        // The three bytes already sent are the command's parameters, which have to be in place
        // before the command is written. The sixteen bytes of one block follow in the same way,
        // ahead of 0x42.
        drive.write8(0x1f402016, 0x40);
        for (int i = 0; i < 16; ++i)
            drive.write8(0x1f402017, 0x55);
        drive.write8(0x1f402016, 0x42);
        std::fflush(stdout);
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_FALSE(drive.cmos_usable());
        // Zero and not 'x': even the read-only file, which has the right size, is not loaded.
        EXPECT_EQ(drive.config()[0], 0);
        EXPECT_EQ(drive.config()[624], 0x55);
        // Compares length as well as bytes, so a file that was padded or cut to 1024 would fail.
        EXPECT_EQ(contents(), std::string(c.size, 'x'));
        ::chmod(cmos.c_str(), 0644);
    }
    // A folder in the file's place cannot be read.
    std::filesystem::remove(cmos);
    std::filesystem::create_directory(cmos);
    testing::internal::CaptureStdout();
    cdvd_device drive(cmos);
    std::fflush(stdout);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("cannot be read"), std::string::npos) << said;
    EXPECT_FALSE(drive.cmos_usable());
    EXPECT_TRUE(std::filesystem::is_directory(cmos));
}

// ---- registers and state ----

struct cdvd_registers : cdvd_file {
    std::unique_ptr<cdvd_device> drive;
    // The base class has already set cmos, and no such file exists yet, so the drive creates it
    // and starts with a zeroed configuration.
    cdvd_registers() {
        testing::internal::CaptureStdout();
        drive = std::make_unique<cdvd_device>(cmos);
        testing::internal::GetCapturedStdout();
    }
    // Parameters go in first, because writing the command makes the drive act on those it has
    // received.
    void scommand(u8 command, std::initializer_list<u8> params) {
        for (u8 p : params)
            drive->write8(0x1f402017, p);
        drive->write8(0x1f402016, command);
    }
    // Reads n bytes whether or not so many are waiting; those past the end come back as 0.
    std::vector<u8> results(int n) {
        std::vector<u8> r;
        for (int i = 0; i < n; ++i)
            r.push_back(drive->read8(0x1f402018));
        return r;
    }
};

TEST_F(cdvd_registers, results_end_with_the_status_bit_and_then_read_zero) {
    EXPECT_EQ(drive->read8(0x1f402005), 0x4e);
    EXPECT_EQ(drive->read8(0x1f402017), 0x40);
    EXPECT_EQ(drive->read8(0x1f40200f), cdvd_device::type_none);
    scommand(0x15, {});
    // Bit 0x40 is set while no result waits. The command clears it, and it returns once its single
    // result byte, 5, has been read; the two zeros after it are reads past the end.
    EXPECT_EQ(drive->read8(0x1f402017), 0x00);
    EXPECT_EQ(results(3), (std::vector<u8>{5, 0, 0}));
    EXPECT_EQ(drive->read8(0x1f402017), 0x40);
    // A model number without its eight bytes is refused and changes nothing.
    scommand(0x18, {1, 2, 3});
    EXPECT_EQ(results(1), std::vector<u8>{1});
    scommand(0x17, {});
    // A status of 0 and then the eight bytes of the model number, all still zero, so nothing of
    // the refused 1, 2, 3 was kept.
    EXPECT_EQ(results(9), std::vector<u8>(9, 0));
}

TEST_F(cdvd_registers, the_state_chunk_brings_back_the_drive_and_refuses_others) {
    scommand(0x18, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
    // The result of this command is left unread, so the saved state holds a waiting 5.
    scommand(0x15, {});
    memory_output_stream saved;
    {
        state_writer writer(&saved);
        ASSERT_TRUE(drive->save_state(writer));
    }
    testing::internal::CaptureStdout();
    // A file of its own keeps this drive from starting with the model number already stored by the
    // first one.
    cdvd_device other(dir.file("other.bin"));
    testing::internal::GetCapturedStdout();
    memory_input_stream in(saved.data(), saved.length());
    state_reader reader(&in);
    u32 tag = reader.enter_chunk();
    // The foreign tag is refused without using up the chunk, as the next call loads from the same
    // reader.
    EXPECT_FALSE(other.load_state(make_chunk_id('D', 'V', 'D', 2), reader));
    ASSERT_TRUE(other.load_state(tag, reader));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.config() + 432), 8), "ABCDEFGH");
    // The waiting result comes across too: it is 5, from the last command, and not the earlier
    // command's status.
    EXPECT_EQ(other.read8(0x1f402018), 5);
    // A chunk cut short is refused and leaves the drive as it was.
    memory_output_stream cut;
    {
        state_writer writer(&cut);
        writer.begin_chunk(cdvd_device::chunk_id);
        // Copies from the ninth byte on, behind the chunk's header, since begin_chunk writes a new
        // one. The 1200 bytes are more than the configuration's 1024, yet still too few.
        writer.write(saved.data() + 8, 1200);
        writer.end_chunk();
    }
    memory_input_stream cut_in(cut.data(), cut.length());
    state_reader short_reader(&cut_in);
    testing::internal::CaptureStdout();
    cdvd_device third(dir.file("third.bin"));
    EXPECT_FALSE(third.load_state(short_reader.enter_chunk(), short_reader));
    testing::internal::GetCapturedStdout();
    // The saved model number began with 'A' at this offset, so zero shows that no part of the cut
    // chunk was taken over.
    EXPECT_EQ(third.config()[432], 0);
}

TEST_F(cdvd_registers, a_disc_taken_out_during_a_read_ends_it) {
    std::string image = make_image(dir.file("disc.iso"), disc_sectors);
    std::unique_ptr<cdrom_driver> disc = create_cuebin_driver(image.c_str());
    testing::internal::CaptureStdout();
    drive->set_driver(disc.get());
    EXPECT_EQ(drive->read8(0x1f40200f), cdvd_device::type_cd);
    // The read's eleven parameter bytes, numbers low byte first: start at sector 16, four sectors,
    // then three bytes of settings. They must all be in before the command is written to
    // 0x1f402004.
    for (u8 p : {16, 0, 0, 0, 4, 0, 0, 0, 0, 4, 0})
        drive->write8(0x1f402005, p);
    drive->write8(0x1f402004, 0x06);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(drive->reading());
    // Nothing lets emulated time pass in this test, so the read is still under way and bit 0x80 of
    // the status is set.
    EXPECT_EQ(drive->read8(0x1f402005) & 0x80, 0x80);
    // The drive only borrows the driver. Handing it null ends the read and also leaves no pointer
    // to disc, which is destroyed before the fixture's drive.
    drive->set_driver(nullptr);
    EXPECT_FALSE(drive->reading());
    EXPECT_EQ(drive->read8(0x1f402005), 0x4e);
    EXPECT_EQ(drive->read8(0x1f40200f), cdvd_device::type_none);
}

}  // namespace
