/*
 * Opens disc images of several formats in a scratch folder and checks that the driver returns the
 * right sectors, subcode, track table and error messages. The images are filled with stamps,
 * numbers derived from the sector's place on the disc, so a read from a wrong position shows up as
 * a wrong number. Sector reads go through the helper read, while block reads hand out requests
 * that the test waits for and releases. The later tests are about which thread serves a block,
 * about cancelling and shutdown, and about the CDZ container, including a damaged one.
 */
#include "src/cuebin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "src/cdz.h"
#include "src/frontend.h"
#include "support/disc_files.h"
#include "support/scratch_dir.h"

namespace {

// Where a sector's stamp sits in a 2352-byte frame built from a sector of
// the given size.
u32 stamp_offset(u32 sector_size) { return sector_size == 2048 ? 24 : sector_size == 2336 ? 16 : 0; }

// What one sector read left behind: the driver's answer, both buffers whole, and the stamps taken
// from them.
struct read_back {
    int result;
    u32 data_stamp;
    u32 subcode_stamp;
    std::vector<u8> frame;
    std::vector<u8> subcode;
};

// Asks for a full 2352-byte frame plus 96 bytes of subcode. sector_size is the size stored in the
// image and decides where in the frame the stamp is looked for.
read_back read(cdrom_driver& d, s32 lba, u32 sector_size) {
    read_back r;
    // The 0xEE filling makes bytes that the driver didn't write differ from the zeros of a pregap
    // and the 0xFF of a failed read.
    r.frame.assign(2352, 0xEE);
    r.subcode.assign(96, 0xEE);
    r.result = d.read_sector(lba, r.frame.data(), true, r.subcode.data());
    r.data_stamp = stamp_at(r.frame.data() + stamp_offset(sector_size));
    r.subcode_stamp = stamp_at(r.subcode.data());
    return r;
}

const char* one_track_cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

// Track 1: sectors 0-49; track 2: a 150-frame pregap the image lacks
// (sectors 50-199), then sectors 200-249 from the image.
const char* pregap_cue =
    "FILE \"disc.bin\" BINARY\n"
    "  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "  TRACK 02 MODE2/2352\n    PREGAP 00:02:00\n    INDEX 01 00:00:50\n";
// The image has 100 sectors in a row, but the second half is stamped with disc positions: image
// sector 50 carries stamp 200. A stamp therefore equals the sector asked for only if the driver
// takes the 150 missing frames into account.
std::string pregap_image() { return stamped_sectors(0, 50, 2352) + stamped_sectors(200, 50, 2352); }

const char* one_track_ccd = "[CloneCD]\nVersion=3\n[TRACK 1]\nMODE=2\nINDEX 1=0\n";

// An Alcohol descriptor with one MODE2/2352 track carrying raw subcode.
std::string one_track_mds() {
    // The track's 80-byte entry starts at 0x70, so this length holds exactly one. Fields not set
    // below stay 0.
    std::string f(0x70 + 80, '\0');
    std::memcpy(f.data(), "MEDIA DESCRIPTOR", 16);
    f[0x58 + 14] = 1;
    // Tells where the first track entry starts, and must agree with the offsets written to below.
    f[0x58 + 20] = 0x70;
    f[0x70] = static_cast<char>(0xEC);
    f[0x70 + 1] = 0x08;  // 96 bytes of subcode per sector
    return f;
}

// Two tracks, the second one's image offset far beyond any image.
std::string far_track_mds() {
    std::string f = one_track_mds();
    // Adds a second 80-byte entry filled with zeros. The resize must come before the pointer into
    // the string is taken, since it may move the bytes.
    f.resize(0x70 + 2 * 80);
    f[0x58 + 14] = 2;
    char* e = f.data() + 0x70 + 80;
    e[0] = static_cast<char>(0xA9);
    e[1] = 0x08;
    e[36] = 10;  // index 1 at sector 10
    for (int i = 40; i < 48; ++i) e[i] = static_cast<char>(0xF0);
    return f;
}

// Every sector of an image reads back with its stamp.
TEST(cuebin_driver, images_read_back_their_stamped_sectors) {
    // In raw form each byte holds one bit of all eight channels, and Q is bit 6. Its 96 set bits
    // become 12 bytes of 0xFF once the channels are separated.
    const std::string raw_pw(96, '\x40');  // raw P-W with only the Q bit set
    std::string mdf;
    // The subcode follows each sector inside the image, so sectors lie 2352 + 96 = 2448 bytes
    // apart. A driver stepping by 2352 would miss the stamps from sector 1 on.
    for (u32 s = 0; s < 40; ++s) mdf += stamped_sectors(s, 1, 2352) + raw_pw;
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        const char* open;
        u32 sectors;
        u32 sector_size;
        int result;  // read_sector's answer
    } cases[] = {
        {"cue and bin", {{"disc.cue", one_track_cue}, {"disc.bin", stamped_sectors(0, 100, 2352)}}, "disc.cue", 100,
         2352, sector_no_subcode},
        {"iso", {{"disc.iso", stamped_sectors(0, 50, 2048)}}, "disc.iso", 50, 2048, sector_no_subcode},
        {"single-track bin", {{"disc.bin", stamped_sectors(0, 40, 2336)}}, "disc.bin", 40, 2336, sector_no_subcode},
        {"ccd, img and sub",
         {{"disc.ccd", one_track_ccd}, {"disc.img", stamped_sectors(0, 60, 2352)}, {"disc.sub", stamped_subcode(0, 60)}},
         "disc.ccd", 60, 2352, sector_pw_subcode},
        {"mds and mdf", {{"disc.mds", one_track_mds()}, {"disc.mdf", mdf}}, "disc.mds", 40, 2352, sector_pw_subcode},
        {"cue with two files",
         {{"disc.cue", "FILE \"Track 1.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                       "FILE \"TRACK 2.BIN\" BINARY\nTRACK 02 MODE2/2352\nINDEX 01 00:00:00\n"},
          {"Track 1.bin", stamped_sectors(0, 45, 2352)},
          {"track 2.bin", stamped_sectors(45, 30, 2352)}},
         "disc.cue", 75, 2352, sector_no_subcode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
        cuebin_driver d(dir.file(c.open).c_str());
        // Passing null and 0 asks for the verdict without the message text.
        ASSERT_TRUE(d.usable(nullptr, 0));
        EXPECT_TRUE(d.has_disc());
        EXPECT_EQ(d.total_sectors(), static_cast<s32>(c.sectors));
        for (u32 s = 0; s < c.sectors; ++s) {
            read_back r = read(d, static_cast<s32>(s), c.sector_size);
            ASSERT_EQ(r.result, c.result) << "sector " << s;
            ASSERT_EQ(r.data_stamp, s) << "sector " << s;
            if (c.sector_size < 2352) {
                // Byte 15 of a raw frame is the mode, after 12 sync bytes and a 3-byte address. An
                // image of 2048 or 2336-byte sectors has no such header, so it has to be made up.
                EXPECT_EQ(r.frame[15], 2);  // the ring builds the header
            } else {
                // The frame's last four bytes carry the stamp too, so a frame put together from
                // two sectors or cut short is noticed.
                EXPECT_EQ(stamp_at(r.frame.data() + 2348), s);
            }
            // Both formats answer sector_pw_subcode, so the file name tells them apart: the .mdf
            // has the same raw bytes in all sectors, while the .sub file is stamped per sector.
            if (c.result == sector_pw_subcode && std::string(c.open) == "disc.mds") {
                // Deinterleaved: the Q channel is all ones, every other bit clear.
                for (u32 i = 0; i < 96; ++i) ASSERT_EQ(r.subcode[i], i >= 12 && i < 24 ? 0xFF : 0x00) << i;
            } else if (c.result == sector_pw_subcode) {
                // The subcode stamp is the sector number with its bits inverted, so data bytes
                // delivered as subcode would not match.
                ASSERT_EQ(r.subcode_stamp, ~s);
            }
        }
    }
}

// Times in the table count from 150 frames before sector 0. Track 2's start is its index 1, not
// its pregap: sector 200 is frame 350, or 4 * 75 + 50, so 00:04:50. Track 0 asks for the lead-out.
TEST(cuebin_driver, table_of_contents_of_a_cue_sheet) {
    scratch_dir dir;
    dir.write("disc.cue", pregap_cue);
    dir.write("disc.bin", pregap_image());
    cuebin_driver d(dir.file("disc.cue").c_str());
    ASSERT_TRUE(d.usable(nullptr, 0));
    EXPECT_EQ(d.first_track(), 1u);
    EXPECT_EQ(d.last_track(), 2u);
    u8 msf[3];
    ASSERT_TRUE(d.track_start(1, msf));
    EXPECT_EQ((std::vector<u8>{msf[0], msf[1], msf[2]}), (std::vector<u8>{0, 2, 0}));
    ASSERT_TRUE(d.track_start(2, msf));  // sector 200 = frame 350
    EXPECT_EQ((std::vector<u8>{msf[0], msf[1], msf[2]}), (std::vector<u8>{0, 4, 50}));
    ASSERT_TRUE(d.track_start(0, msf));  // lead-out after sector 249: frame 400
    EXPECT_EQ((std::vector<u8>{msf[0], msf[1], msf[2]}), (std::vector<u8>{0, 5, 25}));
    EXPECT_FALSE(d.track_start(3, msf));
    EXPECT_EQ(d.track_type(1), cd_type_data_raw);
    EXPECT_EQ(d.track_type(3), cd_type_unknown);

    // A track's range includes its pregap, so track 2 begins at sector 50 with index 0 and changes
    // to index 1 at sector 200. The ends are the last sector, not one past it.
    const struct {
        s32 lba;
        s32 track, start, end;
        u32 index;
    } cases[] = {
        {0, 1, 0, 49, 1}, {49, 1, 0, 49, 1}, {50, 2, 50, 249, 0}, {199, 2, 50, 249, 0},
        {200, 2, 50, 249, 1}, {249, 2, 50, 249, 1}, {10, 1, 0, 49, 1},  // back again from track 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lba);
        // None of these values is a valid answer, so an output that locate leaves alone fails the
        // comparison.
        s32 start = -9, end = -9;
        u32 index = 99;
        EXPECT_EQ(d.locate(c.lba, &start, &end, &index), c.track);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(index, c.index);
    }
    // Callers that want just the track number may pass null for the outputs.
    EXPECT_EQ(d.locate(5, nullptr, nullptr, nullptr), 1);
}

// Pregap sectors read as zeros; with subcode carried in the image their
// sub-Q is made up, CRC included; with a sub file it stays zero.
TEST(cuebin_driver, pregap_reads_zeros_with_synthesised_subq) {
    // Both rounds describe the same disc. The second converts the files to a container first,
    // which moves the subcode from its own file into the image.
    for (bool container : {false, true}) {
        SCOPED_TRACE(container ? "CDZ with subcode" : "cue, img and sub");
        scratch_dir dir;
        dir.write("disc.cue", pregap_cue);
        dir.write("disc.img", pregap_image());
        // Like the image, the subcode file has nothing for the pregap: its entry 50 belongs to
        // disc sector 200.
        dir.write("disc.sub", stamped_subcode(0, 50) + stamped_subcode(200, 50));
        std::string open = dir.file("disc.cue");
        if (container) {
            open = dir.file("disc.cdz");
            ASSERT_TRUE(convert_to_cdz(dir.file("disc.cue").c_str(), open.c_str(), {}));
        }
        cuebin_driver d(open.c_str());
        ASSERT_TRUE(d.usable(nullptr, 0));
        EXPECT_EQ(d.sector_size(), 2352u);
        EXPECT_EQ(d.subcode_size(), 96u);

        // Sector 49 is the last one before the gap; with 60 inside it and 200 right after it, the
        // reads cover both edges.
        read_back r = read(d, 49, 2352);
        EXPECT_EQ(r.data_stamp, 49u);
        EXPECT_EQ(r.subcode_stamp, ~49u);
        r = read(d, 60, 2352);  // frame 210, 140 frames before track 2's index 1
        EXPECT_EQ(r.result, sector_pw_subcode);
        EXPECT_EQ(r.frame, std::vector<u8>(2352, 0));
        if (!container) {
            EXPECT_EQ(r.subcode, std::vector<u8>(96, 0));
        } else {
            // The first 12 bytes are the P channel, set throughout the gap. Q comes next.
            EXPECT_EQ(std::vector<u8>(r.subcode.begin(), r.subcode.begin() + 12), std::vector<u8>(12, 0xFF));
            const u8* q = r.subcode.data() + 12;
            // Track 2, index 0, then two times in BCD. The relative one counts down to index 1:
            // 140 frames = 1 * 75 + 65, so 00:01:65. The absolute one is frame 210 = 2 * 75 + 60,
            // so 00:02:60.
            const u8 want[10] = {0x01, 0x02, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00, 0x02, 0x60};
            EXPECT_EQ(std::vector<u8>(q, q + 10), std::vector<u8>(want, want + 10));
            u16 crc = subq_crc16(want, 10);
            // The CRC covers the ten bytes before it and is stored high byte first.
            EXPECT_EQ(q[10], crc >> 8);
            EXPECT_EQ(q[11], crc & 0xFF);
            EXPECT_EQ(std::vector<u8>(r.subcode.begin() + 24, r.subcode.end()), std::vector<u8>(72, 0));
        }
        r = read(d, 200, 2352);
        EXPECT_EQ(r.data_stamp, 200u);
        // Data and subcode must both skip the 150 missing frames, or they would drift apart after
        // the gap.
        EXPECT_EQ(r.subcode_stamp, ~200u);
    }
}

// Which files a path brings in, whatever the letter case of the siblings:
// told apart by the tracks their descriptor gives and by the subcode.
TEST(cuebin_driver, sibling_files) {
    // The sheet has two tracks, the CloneCD descriptor three, and a guessed layout one, so the
    // track count alone shows which source the driver used.
    const std::string cue = "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:00:10\n";
    const std::string ccd = "[TRACK 1]\nMODE=2\nINDEX 1=0\n[TRACK 2]\nMODE=2\nINDEX 1=5\n[TRACK 3]\nMODE=2\nINDEX 1=9\n";
    const std::string image = stamped_sectors(0, 20, 2352);
    const std::string sub = stamped_subcode(0, 20);
    std::string mds = one_track_mds();
    // Without subcode the sectors are 2352 bytes apart, which matches the shared image.
    mds[0x70 + 1] = 0;  // no subcode
    // Being present isn't enough for a sheet to count: one with just a REM line has no track, so
    // the .ccd beside it is used. A .sub file is picked up next to an .img but ignored next to a
    // .bin, which the subcode column shows as 96 or 0.
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        const char* open;
        u32 tracks;
        u32 subcode;
    } cases[] = {
        {".cue prefers .img, with .sub", {{"d.cue", cue}, {"D.IMG", image}, {"d.Sub", sub}, {"d.bin", image}}, "d.cue", 2, 96},
        {".cue without .img takes .bin", {{"d.cue", cue}, {"D.BIN", image}, {"d.sub", sub}}, "d.cue", 2, 0},
        {".cue with .img but no sheet of its own falls to .ccd", {{"d.cue", "REM\n"}, {"d.img", image}, {"D.CCD", ccd}}, "d.cue", 3, 0},
        {".bin with .cue", {{"d.bin", image}, {"D.Cue", cue}}, "d.bin", 2, 0},
        {".bin alone", {{"d.bin", image}}, "d.bin", 1, 0},
        {".iso with .cue", {{"d.iso", image}, {"d.cue", cue}}, "d.iso", 2, 0},
        {".img with .ccd and .sub", {{"d.img", image}, {"D.CCD", ccd}, {"D.SUB", sub}}, "d.img", 3, 96},
        {".img with .cue before .ccd", {{"d.img", image}, {"d.ccd", ccd}, {"d.cue", cue}}, "d.img", 2, 0},
        {".sub", {{"d.sub", sub}, {"d.IMG", image}, {"d.ccd", ccd}}, "d.sub", 3, 96},
        {".ccd", {{"d.ccd", ccd}, {"d.img", image}}, "d.ccd", 3, 0},
        {"an empty .ccd: the layout is guessed", {{"d.ccd", ""}, {"d.img", image}}, "d.ccd", 1, 0},
        {".mds", {{"d.mds", mds}, {"D.MDF", image}}, "d.mds", 1, 0},
        {".mdf", {{"d.mdf", image}, {"d.MDS", mds}}, "d.mdf", 1, 0},
        {"no extension", {{"disc", image}}, "disc", 1, 0},
        {"another extension", {{"d.raw", image}, {"d.cue", cue}}, "d.raw", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
        cuebin_driver d(dir.file(c.open).c_str());
        // The error id is null when there is no error, and a null string must not be streamed.
        ASSERT_TRUE(d.usable(nullptr, 0)) << (d.error_id() ? d.error_id() : "");
        EXPECT_EQ(d.last_track(), c.tracks);
        EXPECT_EQ(d.subcode_size(), c.subcode);
        // Sector 7 lies in track 1 of the sheet but in track 2 of the CloneCD descriptor, which
        // starts at sector 5. The stamp is 7 either way, as the layout must not change what is
        // read.
        read_back r = read(d, 7, 2352);
        EXPECT_EQ(r.data_stamp, 7u);
        if (c.subcode) {
            EXPECT_EQ(r.subcode_stamp, ~7u);
        }
    }
}

// Every refusal says which file and why (what the error box shows), and
// keeps the language table's id for the kind of fault.
TEST(cuebin_driver, unusable_images) {
    // Twenty sectors are enough for a data disc, so the cases that use this image fail for the
    // reason in their name. Sixteen sectors, or 37632 bytes, are refused as too few.
    const std::string twenty = stamped_sectors(0, 20, 2352);
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        const char* open;
        const char* id;
        // The scratch folder's path comes before the file name in the message, so an expected part
        // starts at the name and runs on to the closing quote.
        std::vector<const char*> says;  // each in the message, file names quoted
    } cases[] = {
        {"missing file", {}, "none.bin", cderr_failed_to_open_file, {"none.bin' not found"}},
        {"missing sheet", {{"d.bin", twenty}}, "none.cue", cderr_failed_to_open_file, {"none.cue' not found"}},
        {"a folder", {{"d.cue/", ""}}, "d.cue", cderr_failed_to_open_file, {"d.cue' is a folder"}},
        {"an empty sheet alone", {{"d.cue", ""}}, "d.cue", cderr_failed_to_read_cue, {"d.cue' is empty"}},
        {"a broken sheet alone", {{"d.cue", "FILE \"d.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 zz\n"}}, "d.cue",
         cderr_failed_to_read_cue, {"d.cue': line 3 of the cue sheet"}},
        {".cue without its image", {{"d.cue", one_track_cue}}, "d.cue", cderr_failed_to_open_file,
         {"d.cue': cannot open '", "disc.bin'"}},
        {"an image that fits nothing beside a broken sheet",
         {{"d.iso", std::string(1000, 'x')}, {"d.cue", "garbage\n"}}, "d.iso", cderr_failed_to_read_cue,
         {"d.iso' is not a disc image", "d.cue' beside it"}},
        {"size fits no sector size", {{"d.bin", std::string(1000, 'x')}}, "d.bin", cderr_failed_to_read_cue,
         {"d.bin' is not a disc image", "1000 bytes"}},
        {"an empty image", {{"d.bin", ""}}, "d.bin", cderr_failed_to_read_cue, {"d.bin' is empty"}},
        {"fewer sectors than a data disc needs", {{"d.bin", stamped_sectors(0, 16, 2352)}}, "d.bin",
         cderr_failed_to_read_cue, {"d.bin' holds only 37632 bytes (16 sectors)"}},
        {"fewer sectors than its sheet",
         {{"d.cue", "FILE \"d.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:30\n"},
          {"d.bin", twenty}},
         "d.cue", cderr_failed_to_read_cue, {"d.bin' holds only 47040 bytes, less than its sheet '", "d.cue' describes"}},
        {"a broken sheet line and an image that fits nothing",
         {{"d.cue", "FILE \"d.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 zz\n"}, {"d.bin", std::string(1000, 'x')}},
         "d.cue", cderr_failed_to_read_cue, {"d.cue': line 3 of the cue sheet"}},
        {"mixed sector sizes",
         {{"d.cue", "TRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:00:10\n"},
          {"d.bin", std::string(10 * 2048 + 10 * 2352, '\0')}},
         "d.cue", cderr_mixed_sectors, {"d.cue': Mixed sector sizes found - not yet supported"}},
        {"container without image", {{"d.cdz", make_cdz({{cdz_chunk_cue, one_track_cue, false}})}}, "d.cdz",
         cderr_failed_to_read_cue, {"d.cdz': the container holds no image"}},
        {"container whose CloneCD sheet has no track",
         {{"d.cdz", make_cdz({{cdz_chunk_ccd, "[CloneCD]\nVersion=3\n", false}, {cdz_chunk_bin, twenty, true}})}},
         "d.cdz", cderr_failed_to_read_cue, {"d.cdz': the container's descriptor: ", "no [TRACK 1]"}},
        {"container whose Alcohol tracks lie beyond the image",
         {{"d.cdz", make_cdz({{cdz_chunk_mds, far_track_mds(), false},
                              {cdz_chunk_bin_subcode, std::string(20 * 2448, 0), true}})}},
         "d.cdz", cderr_failed_to_read_cue, {"d.cdz'", "track 2 lies outside the image"}},
        {"container with a broken sheet",
         {{"d.cdz", make_cdz({{cdz_chunk_cue, "TRACK 00 AUDIO\n", false}, {cdz_chunk_bin, twenty, true}})}},
         "d.cdz", cderr_failed_to_read_cue, {"d.cdz'", "line 1 of the cue sheet"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        for (const auto& [name, bytes] : c.files) {
            // A name ending in a slash creates a folder instead of a file, for the case where the
            // path to open is a folder.
            if (std::string_view(name).ends_with('/'))
                std::filesystem::create_directories(dir.file(name));
            else
                dir.write(name, bytes);
        }
        cuebin_driver d(dir.file(c.open).c_str());
        char16_t message[1024];
        EXPECT_FALSE(d.usable(message, 1024));
        // Fatal if null, since the text comparison that follows needs a string.
        ASSERT_NE(d.error_id(), nullptr);
        EXPECT_STREQ(d.error_id(), c.id);
        const std::string said = from_utf16(message);
        for (const char* part : c.says) EXPECT_NE(said.find(part), std::string::npos) << said;
        EXPECT_FALSE(d.has_disc());
        // Reads fill the ring's 2352-byte sectors with 0xFF.
        std::vector<u8> buffer(33 * 2352, 0x11);
        // A null result means that there is no request to wait for; the buffer has already been
        // filled.
        EXPECT_EQ(d.read_async(0, 32, buffer.data()), nullptr);
        // 32 sectors are asked for and the buffer has room for 33. The last byte of the 32nd must
        // be 0xFF and the first byte of the 33rd unchanged, which catches both a short and an
        // overlong fill.
        EXPECT_EQ(buffer[32 * 2352 - 1], 0xFF);
        EXPECT_EQ(buffer[32 * 2352], 0x11);
    }
    char16_t small[5];
    cuebin_driver d("/nonexistent/none.bin");
    EXPECT_FALSE(d.usable(small, 5));
    // Five units hold four characters and the terminator: a long message is cut to fit and still
    // ends in a zero.
    EXPECT_EQ(std::u16string(small), u"'/no");
}

TEST(cuebin_driver, reads_past_the_end_are_ff) {
    scratch_dir dir;
    dir.write("d.bin", stamped_sectors(0, 10, 2352));
    cuebin_driver d(dir.file("d.bin").c_str());
    std::vector<u8> buffer(32 * 2352, 0);
    // The buffer starts as zeros, so the 0xFF compared below must have been written by this call.
    EXPECT_EQ(d.read_async(10, 32, buffer.data()), nullptr);
    EXPECT_EQ(buffer, std::vector<u8>(32 * 2352, 0xFF));
}

TEST(cuebin_driver, is_dvd_above_one_gib_of_raw_sectors) {
    // One GiB is 1073741824 bytes. 456523 sectors of 2352 bytes make 1073742096, just 272 bytes
    // more, while 456000 sectors stay below it.
    for (auto [sectors, dvd] : {std::pair{456000u, false}, std::pair{456523u, true}}) {
        scratch_dir dir;
        dir.write("big.bin", "");
        std::filesystem::resize_file(dir.file("big.bin"), static_cast<u64>(sectors) * 2352);  // sparse
        cuebin_driver d(dir.file("big.bin").c_str());
        ASSERT_TRUE(d.usable(nullptr, 0));
        EXPECT_EQ(d.total_sectors(), static_cast<s32>(sectors));
        EXPECT_EQ(d.is_dvd(), dvd) << sectors;
    }
}

// Blocks inside one track's data are one read of the file; a block that
// runs over a track's end (or into a gap) is read sector by sector on the
// driver's thread.
TEST(cuebin_driver, block_across_a_track_end_goes_through_the_thread) {
    scratch_dir dir;
    dir.write("disc.cue", pregap_cue);
    dir.write("disc.bin", pregap_image());
    cuebin_driver d(dir.file("disc.cue").c_str());
    ASSERT_TRUE(d.usable(nullptr, 0));
    const struct {
        s32 lba;
        // Track 1's data ends at sector 49. A block of 32 from 18 ends exactly there and is one
        // read; from 19 it reaches sector 50 in the gap and is queued. From 210 it ends at 241,
        // inside track 2's data, while 190 starts in the gap.
        bool queued;
    } cases[] = {{0, false}, {10, false}, {18, false}, {19, true}, {40, true}, {210, false}, {190, true}};
    std::vector<u8> block(32 * 2352);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lba);
        u64 before = d.queued_requests();
        // Wipes what the previous block left, so old stamps can't pass for new ones.
        std::fill(block.begin(), block.end(), 0xEE);
        io_request* r = d.read_async(c.lba, 32, block.data());
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(r->wait());
        EXPECT_EQ(r->bytes_done(), block.size());
        // The caller gives up its hold on the request here, so the byte count has to be read
        // before this.
        r->release();
        // The counter keeps growing over the driver's life, so the difference is compared: a
        // queued block counts as one request, not as 32.
        EXPECT_EQ(d.queued_requests() - before, c.queued ? 1u : 0u);
        for (u32 i = 0; i < 32; ++i) {
            s32 lba = c.lba + static_cast<s32>(i);
            const u8* sector = block.data() + i * 2352;
            if (lba >= 50 && lba < 200) {
                ASSERT_EQ(stamp_at(sector), 0u) << lba;  // the pregap
            } else if (lba < 250) {
                ASSERT_EQ(stamp_at(sector), static_cast<u32>(lba)) << lba;
            }
        }
    }
}

// Block reads on the emulation thread and sector reads on the driver's
// thread at once, from a plain file and from one shared zlib stream: each
// seek stays paired with its read.
TEST(cuebin_driver, concurrent_reads_keep_their_positions) {
    for (bool container : {false, true}) {
        SCOPED_TRACE(container ? "CDZ" : "cue and bin");
        scratch_dir dir;
        dir.write("disc.cue", pregap_cue);
        dir.write("disc.bin", pregap_image());
        std::string open = dir.file("disc.cue");
        if (container) {
            open = dir.file("disc.cdz");
            ASSERT_TRUE(convert_to_cdz(dir.file("disc.cue").c_str(), open.c_str(), {}));
        }
        // Plain and queued blocks take turns: 0, 210, 5 and 218 lie inside one track's data, while
        // 19, 40, 190 and 30 touch the gap. Jumping back and forth makes a seek paired with the
        // wrong read show up as a wrong stamp.
        const s32 starts[] = {0, 19, 210, 40, 5, 190, 218, 30};
        constexpr int rounds = 12;
        // Outlives the driver, which lets go of every request it holds.
        std::vector<std::vector<u8>> blocks(rounds * std::size(starts), std::vector<u8>(32 * 2352));
        cuebin_driver d(open.c_str());
        ASSERT_TRUE(d.usable(nullptr, 0));
        std::vector<io_request*> requests;
        // All 96 reads are issued before the first wait, so that both threads have work at the
        // same time.
        for (int i = 0; i < rounds; ++i)
            for (std::size_t k = 0; k < std::size(starts); ++k)
                requests.push_back(d.read_async(starts[k], 32, blocks[i * std::size(starts) + k].data()));
        for (std::size_t n = 0; n < requests.size(); ++n) {
            // Null means there is no request to wait for. The block's contents are checked in
            // either case.
            if (requests[n]) {
                EXPECT_TRUE(requests[n]->wait());
                requests[n]->release();
            }
            // Requests were added one round after another, so the remainder by the number of
            // starts gives back the start of block n.
            const s32 first = starts[n % std::size(starts)];
            for (u32 i = 0; i < 32; ++i) {
                s32 lba = first + static_cast<s32>(i);
                u32 want = lba >= 50 && lba < 200 ? 0u : static_cast<u32>(lba);
                // Looks at byte 1000, inside the sector, where the stamp is repeated. Pregap
                // sectors are zeros there as well.
                ASSERT_EQ(stamp_at(blocks[n].data() + i * 2352 + 1000), want) << "block " << n << " sector " << lba;
            }
        }
        // Makes sure that the thread took part; without queued requests the test would say nothing
        // about reads at the same time.
        EXPECT_GT(d.queued_requests(), 0u);
    }
}

// A request abandoned (cancelled) in the queue or the thread is finished
// with and let go of by the driver; destroying the driver stops cleanly.
TEST(cuebin_driver, cancelled_and_pending_requests) {
    scratch_dir dir;
    dir.write("disc.cue", pregap_cue);
    dir.write("disc.bin", pregap_image());
    // Declared outside the scopes below, so the memory is still there while a driver's destructor
    // finishes with pending requests.
    std::vector<u8> block(8 * 32 * 2352);
    {
        cuebin_driver d(dir.file("disc.cue").c_str());
        std::vector<io_request*> requests;
        // Sectors 40 to 71 run into the gap, so these blocks go through the thread's queue and
        // pile up there.
        for (int i = 0; i < 8; ++i) requests.push_back(d.read_async(40, 32, block.data() + i * 32 * 2352));
        requests[3]->cancel();
        requests[3]->wait();  // wakes once cancelled
        // The test lets go of all eight, including the cancelled one. Seven were not waited for,
        // so the driver may still be working on them and must keep its own hold.
        for (io_request* r : requests) r->release();
    }
    {
        cuebin_driver d(dir.file("disc.cue").c_str());
        // Each call asks for a sector 32 further on. The results don't matter here; the point is
        // to leave reading under way when the scope ends.
        for (int i = 0; i < 4; ++i) d.read_sector(40 + 32 * i, block.data(), false, nullptr);
    }  // destroyed with a request in flight
}

// The track count tells where the layout came from: two from the sheet, one when it is guessed
// from the image. An unknown chunk in front must be passed over by its size, or the sheet after it
// would not be found.
TEST(cuebin_driver, container_walk) {
    const std::string image = stamped_sectors(0, 30, 2352);
    const std::string two_tracks = "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n";
    const struct {
        const char* name;
        std::vector<cdz_test_chunk> chunks;
        u32 tracks;
    } cases[] = {
        {"sheet then image", {{cdz_chunk_cue, two_tracks, false}, {cdz_chunk_bin, image, true}}, 2},
        {"an unknown chunk is skipped",
         {{cdz_chunk_id('X', 'Y', 'Z', 0), "junk", false}, {cdz_chunk_cue, two_tracks, false}, {cdz_chunk_bin, image, true}},
         2},
        {"an image alone: the layout is guessed", {{cdz_chunk_bin, image, true}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write("d.cdz", make_cdz(c.chunks));
        cuebin_driver d(dir.file("d.cdz").c_str());
        ASSERT_TRUE(d.usable(nullptr, 0));
        EXPECT_EQ(d.last_track(), c.tracks);
        EXPECT_EQ(d.total_sectors(), 30);
        // Sectors 9 and 10 lie on either side of track 2's start, 0 and 29 at the ends of the
        // image.
        for (s32 s : {0, 9, 10, 29}) EXPECT_EQ(read(d, s, 2352).data_stamp, static_cast<u32>(s));
    }
}

// This older form has no chunk ids or chunk sizes: after the magic come the sheet and then the
// image, each as a zlib stream. The order is what identifies them.
TEST(cuebin_driver, version_0_container) {
    scratch_dir dir;
    memory_output_stream out;
    out.write_u32(cdz_magic_v0);
    const std::string sheet = one_track_cue;
    const std::string image = stamped_sectors(0, 40, 2352);
    {
        // The sheet's writer must be closed before the image's writer starts, because both append
        // to the same output.
        zlib_stream_writer w(&out, cdz_block_size, false);
        w.write(sheet.data(), sheet.size());
        ASSERT_TRUE(w.close());
    }
    {
        zlib_stream_writer w(&out, cdz_block_size, true);
        w.write(image.data(), image.size());
        ASSERT_TRUE(w.close());
    }
    // The length is given explicitly, as compressed data may contain zero bytes that would end a C
    // string.
    dir.write("old.cdz", std::string(reinterpret_cast<const char*>(out.data()), out.length()));
    cuebin_driver d(dir.file("old.cdz").c_str());
    ASSERT_TRUE(d.usable(nullptr, 0));
    EXPECT_EQ(d.total_sectors(), 40);
    for (s32 s = 0; s < 40; ++s) ASSERT_EQ(read(d, s, 2352).data_stamp, static_cast<u32>(s));
}

}  // namespace

namespace {

// A container whose image's second block is damaged: the sectors of the
// first block read, the damaged ones fail at once instead of after the
// ring's timeouts.
TEST(cuebin_driver, a_block_that_does_not_decompress_fails_its_sectors_at_once) {
    // The division rounds down by less than one sector and 10 are added, so the image is longer
    // than three blocks. The damaged second block is thus neither the first nor the last.
    const u32 sectors = 3 * cdz_block_size / 2352 + 10;
    const std::string image = stamped_sectors(0, sectors, 2352);
    std::string cdz = make_cdz({{cdz_chunk_cue, one_track_cue, false}, {cdz_chunk_bin, image, true}});
    // Damage the compressed bytes of the image's second block: past the
    // magic and the sheet's chunk, the image chunk's id and size, the
    // stream's magic, raw size and block count, and the first block.
    auto u32_at = [&](std::size_t at) {
        u32 v = 0;
        std::memcpy(&v, cdz.data() + at, 4);
        return v;
    };
    std::size_t at = 4;
    u64 sheet_size = 0;
    // A chunk starts with a 4-byte id and an 8-byte size, 12 bytes before its contents.
    std::memcpy(&sheet_size, cdz.data() + at + 4, 8);
    // Steps over the sheet's header and contents and then over the image chunk's header.
    at += 12 + sheet_size + 12;
    // Confirms that the offsets still match the container's format before anything is damaged.
    // Otherwise the test might spoil some other part and fail for a different reason.
    ASSERT_EQ(cdz.compare(at, 4, "ZLIB"), 0);
    at += 4 + 8 + 4;
    // A block has an 8-byte header that begins with the size of its compressed bytes.
    at += 8 + u32_at(at);  // the first block
    const u32 second_size = u32_at(at);
    // Aims at the middle of the compressed bytes, so the block's header stays intact and the fault
    // appears when the block is decompressed.
    at += 8 + second_size / 2;
    // XOR with a value other than 0 changes each of the four bytes whatever it held before.
    for (std::size_t i = at; i < at + 4; ++i) cdz[i] = static_cast<char>(cdz[i] ^ 0x5A);
    scratch_dir dir;
    dir.write("d.cdz", cdz);
    cuebin_driver d(dir.file("d.cdz").c_str());
    // The container still opens, since the damage lies beyond what opening it needs.
    ASSERT_TRUE(d.usable(nullptr, 0));
    EXPECT_EQ(read(d, 3, 2352).data_stamp, 3u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read(d, 40, 2352).result, sector_not_ready);  // in the second block
    // A generous limit for a slow machine: the point is that the failure is reported and not
    // waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
