/*
 * Feeds cue sheet text to the parser and compares the resulting disc layout with frame numbers and
 * byte offsets worked out by hand. The helpers sizer_for and parse turn a string and a table of
 * file sizes into the stream and size callback the parser takes, so these sheets need no files on
 * disk. Further tests complete a layout from an image size, guess one from an image without a
 * descriptor, and check the time, CRC and subcode helpers. The last test goes through real files,
 * where sizes and letter case come from the directory.
 */
#include "src/cue.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/cd_test_support.h"

namespace {

// Positions and ends are absolute disc frames, and the disc's first sector sits at frame 150. An
// end is the track's last frame, not one past it: 100 sectors from frame 150 give 150 + 100 - 1 =
// 249.
struct expected_track {
    u32 number;
    s32 type;
    // Byte offset into the sheet's files joined in order: behind a first file of 1000 raw sectors,
    // the second file's track starts at 1000 * 2352.
    u64 file_offset;
    u32 end;
    // The map is sorted, so its first and last keys also serve as the expected first_index and
    // last_index. It must hold at least one entry.
    std::map<u32, u32> positions;  // index number -> frame
    // Counts frames that a PREGAP line adds and the image lacks. A gap given by INDEX 00 is stored
    // in the image and leaves this at 0.
    u32 pregap = 0;
};

// An image_size of 0 stands for an unknown size. The sheets with several FILE lines leave it at 0
// and take their sizes from file_sizes.
struct cue_case {
    const char* name;
    std::string sheet;
    u64 image_size;
    std::map<std::string, u64> file_sizes;  // for sheets with several FILE lines
    std::vector<expected_track> tracks;
    std::vector<std::string> files;
};

// An empty table gives a null callback instead of one that fails for the names it is asked about,
// so "no sizes known" stays distinct from "this file is missing".
cue_file_sizer sizer_for(const std::map<std::string, u64>& sizes) {
    if (sizes.empty()) return nullptr;
    // The map is captured by value, so the callback stays valid after the map it was built from is
    // gone.
    return [sizes](const std::string& name, u64* size) {
        auto it = sizes.find(name);
        if (it == sizes.end()) return false;
        *size = it->second;
        return true;
    };
}

// Without a table of sizes the callback is null, and image_size alone has to tell where the last
// track ends.
bool parse(const std::string& sheet, disc_layout* d, u64 image_size,
           const std::map<std::string, u64>& sizes = {}) {
    owned_bytes_stream in(sheet);
    return parse_cue(&in, d, image_size, sizer_for(sizes));
}

// In the PREGAP case, track 2 starts at 03:00:00 = 13500 sectors into the image. Adding the 150
// frames before the first sector and the 150 of the pregap puts its index 1 at 13800, while its
// file offset stays 13500 sectors. Track 3 at 04:00:00 = 18000 carries the same shift to 18300,
// and the 18100-sector image ends at 18100 + 300 - 1 = 18399.
TEST(cue_sheet, parses_layouts) {
    // Where the first track starts inside its file, the skipped part moves the offset and not the
    // position: INDEX 01 00:00:10 gives an offset of 10 sectors, index 1 stays at frame 150, and
    // the remaining 100 of 110 sectors end at 249.
    const cue_case cases[] = {
        {"one track over 100 sectors",
         "FILE \"disc image.bin\" BINARY\nTRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n",
         235200, {},
         {{1, track_mode2_2352, 0, 249, {{1, 150}}}},
         {"disc image.bin"}},
        {"two tracks, the second with index 0",
         "FILE \"x.bin\" BINARY\r\n"
         "  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
         "  TRACK 02 MODE2/2352\r\n    INDEX 00 03:00:00\r\n    INDEX 01 03:02:00\r\n",
         13900ull * 2352, {},
         {{1, track_mode2_2352, 0, 13649, {{1, 150}}},
          {2, track_mode2_2352, 13500ull * 2352, 14049, {{0, 13650}, {1, 13800}}}},
         {"x.bin"}},
        {"PREGAP shifts the track and every later one",
         "FILE x.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
         "TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 03:00:00\n"
         "TRACK 03 AUDIO\nINDEX 01 04:00:00\n",
         18100ull * 2352, {},
         {{1, track_mode2_2352, 0, 13649, {{1, 150}}},
          {2, track_audio, 13500ull * 2352, 18299, {{1, 13800}}, 150},
          {3, track_audio, 18000ull * 2352, 18399, {{1, 18300}}}},
         {"x.bin"}},
        {"a UTF-8 mark before the first line",
         "\xEF\xBB\xBF" "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
         "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         0, {{"a.bin", 10 * 2352}, {"b.bin", 5 * 2352}},
         {{1, track_mode2_2352, 0, 159, {{1, 150}}}, {2, track_audio, 10 * 2352, 164, {{1, 160}}}},
         {"a.bin", "b.bin"}},
        {"lower-case keywords, tabs and comment lines",
         "rem a comment\ncatalog 0000000000000\nfile\tx.iso\tbinary\n\ttrack 1 mode2/2336\n"
         "\tflags dcp\n\tindex 1 00:00:00\n",
         2336ull * 10, {},
         {{1, track_mode2_2336, 0, 159, {{1, 150}}}},
         {"x.iso"}},
        {"unknown size leaves the end open; unknown type word",
         "TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", 0, {},
         {{1, track_unknown, 0, cd_unknown, {{1, 150}}}},
         {}},
        {"one file per track",
         "FILE \"track one.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
         "FILE \"track two.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n"
         "FILE \"track three.bin\" BINARY\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n",
         0, {{"track one.bin", 1000ull * 2352}, {"track two.bin", 500ull * 2352}, {"track three.bin", 40ull * 2352}},
         {{1, track_mode2_2352, 0, 1149, {{1, 150}}},
          {2, track_audio, 1000ull * 2352, 1649, {{0, 1150}, {1, 1300}}},
          {3, track_audio, 1500ull * 2352, 1689, {{1, 1650}}}},
         {"track one.bin", "track two.bin", "track three.bin"}},
        {"a first track that starts inside its file",
         "FILE x.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:10\n", 110ull * 2048, {},
         {{1, track_mode1_2048, 10ull * 2048, 249, {{1, 150}}}},
         {"x.bin"}},
    };
    for (const cue_case& c : cases) {
        SCOPED_TRACE(c.name);
        disc_layout d;
        ASSERT_TRUE(parse(c.sheet, &d, c.image_size, c.file_sizes));
        // Fatal on a mismatch, because the loop below picks tracks by their expected number.
        ASSERT_EQ(d.track_count, c.tracks.size());
        EXPECT_EQ(d.files, c.files);
        for (const expected_track& e : c.tracks) {
            SCOPED_TRACE(e.number);
            // Tracks are stored by number from slot 0, so track 1 is tracks[0].
            const cd_track& t = d.tracks[e.number - 1];
            EXPECT_EQ(t.type, e.type);
            EXPECT_EQ(t.file_offset, e.file_offset);
            EXPECT_EQ(t.end, e.end);
            EXPECT_EQ(t.pregap, e.pregap);
            EXPECT_EQ(t.first_index, e.positions.begin()->first);
            EXPECT_EQ(t.last_index, e.positions.rbegin()->first);
            // Checks the unused slots as well: an index the sheet doesn't mention must read
            // cd_unknown, not 0, which would look like a real position.
            for (u32 i = 0; i < cd_index_slots; ++i) {
                auto it = e.positions.find(i);
                EXPECT_EQ(t.index_position[i], it == e.positions.end() ? cd_unknown : it->second) << "index " << i;
            }
        }
    }
}

// A malformed line makes the whole sheet fail; it is not skipped in favour of the good lines
// around it. Index and PREGAP lines need a track before them, and the frame field of a time stops
// at 74, as 75 frames make a second.
TEST(cue_sheet, rejects_malformed_sheets) {
    const std::string ok_track = "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
    const struct {
        const char* name;
        std::string sheet;
        std::map<std::string, u64> sizes;
    } cases[] = {
        {"track 0", "TRACK 00 MODE2/2352\nINDEX 01 00:00:00\n", {}},
        {"track 100", ok_track + "TRACK 100 AUDIO\nINDEX 01 01:00:00\n", {}},
        {"tracks out of order", ok_track + "TRACK 03 AUDIO\nINDEX 01 01:00:00\n", {}},
        {"index 100", "TRACK 01 MODE2/2352\nINDEX 100 00:00:00\n", {}},
        {"index before any track", "INDEX 01 00:00:00\n" + ok_track, {}},
        {"pregap before any track", "PREGAP 00:02:00\n" + ok_track, {}},
        {"time with a letter", "TRACK 01 MODE2/2352\nINDEX 01 00:0x:00\n", {}},
        {"time with two fields", "TRACK 01 MODE2/2352\nINDEX 01 00:00\n", {}},
        {"time of 75 frames", "TRACK 01 MODE2/2352\nINDEX 01 00:00:75\n", {}},
        {"time cut short by the line end", "TRACK 01 MODE2/2352\nINDEX 01 00:0\n0:00\n", {}},
        {"track without index", "TRACK 01 MODE2/2352\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n", {}},
        {"no track at all", "FILE x.bin BINARY\nREM nothing\n", {}},
        {"tracks not increasing", ok_track + "TRACK 02 AUDIO\nINDEX 01 00:00:00\n", {}},
        {"several files, no sizes", "FILE a.bin BINARY\n" + ok_track + "FILE b.bin BINARY\n", {}},
        {"several files, one missing",
         "FILE a.bin BINARY\n" + ok_track + "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         {{"a.bin", 2352}}},
        {"file after tracks without one", ok_track + "FILE b.bin BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n",
         {{"b.bin", 2352}}},
        {"last track past the image", ok_track + "TRACK 02 AUDIO\nINDEX 01 10:00:00\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disc_layout d;
        // The image is 100 sectors long, which is what rules out a last track at 10:00:00, or
        // sector 45000.
        EXPECT_FALSE(parse(c.sheet, &d, 2352 * 100, c.sizes));
    }
}

// Random sheets, mostly well-formed lines with junk mixed in: nothing may
// fault, and an accepted layout keeps its invariants.
TEST(cue_sheet, survives_random_sheets) {
    const char* junk[] = {"\"", "\"a b", "-1", "100", "0:", ":", "::", "99:59:74", "1:2:3:4", "x", "", "\t"};
    const char* types[] = {"MODE1/2048", "MODE2/2352", "mode2/2336", "AUDIO", "CDG"};
    // The fixed seed lets the same build repeat the same sheets, so a failing iteration can be run
    // again.
    std::mt19937 rng(7);
    // Gives 0 to n - 1. n must not be 0, since it is the divisor.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Produces times with valid fields, from 00:00:00 to 79:59:74. Malformed times come from the
    // junk words instead.
    auto time = [&] {
        char t[16];
        std::snprintf(t, sizeof t, "%02d:%02d:%02d", pick(80), pick(60), pick(75));
        return std::string(t);
    };
    int accepted = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::string sheet;
        int track = 0;
        int lines = pick(12);
        for (int i = 0; i < lines; ++i) {
            switch (pick(6)) {
            case 0: sheet += pick(2) ? "FILE \"a b\" BINARY" : "FILE c BINARY"; break;
            // Seven times in eight the next number in order, otherwise anything from 0 to 119.
            // Purely random numbers would hardly ever form a sheet that the parser accepts.
            case 1: sheet += "TRACK " + std::to_string(pick(8) ? ++track : pick(120)) + " " + types[pick(5)]; break;
            case 2: sheet += "INDEX " + std::to_string(pick(8) ? pick(3) : pick(120)) + " " + time(); break;
            case 3: sheet += std::string(pick(2) ? "PREGAP " : "POSTGAP ") + time(); break;
            case 4: sheet += "REM junk"; break;
            default: break;
            }
            // About a quarter of the lines get a junk word at the end, including lines that are
            // otherwise blank.
            if (pick(4) == 0) sheet += std::string(" ") + junk[pick(12)];
            sheet += pick(2) ? "\n" : "\r\n";
        }
        // One sheet in ten is cut at a random byte, which may fall inside a word, a quoted name or
        // a CR LF pair. The check for an empty sheet keeps pick from dividing by 0.
        if (pick(10) == 0 && !sheet.empty()) sheet.resize(static_cast<std::size_t>(pick(static_cast<int>(sheet.size()))));
        disc_layout d;
        // The image size is 0 (unknown), 100000, 200000 or 300000 sectors, so open and known ends
        // both occur. The table knows both file names that the generator writes.
        if (parse(sheet, &d, static_cast<u64>(pick(4)) * 2352 * 100000, {{"a b", 2352 * 10}, {"c", 2048 * 7}})) {
            ++accepted;
            ASSERT_GE(d.track_count, 1u);
            ASSERT_LE(d.track_count, cd_max_tracks);
            for (u32 t = 0; t < d.track_count; ++t) {
                ASSERT_LT(d.tracks[t].first_index, cd_index_slots);
                ASSERT_LE(d.tracks[t].first_index, d.tracks[t].last_index);
                if (t > 0) {
                    // Strictly greater: two tracks may not start at the same frame.
                    ASSERT_GT(d.tracks[t].first_position(), d.tracks[t - 1].first_position());
                }
            }
        }
    }
    // Guards the test itself. If nearly all sheets were refused, the checks on accepted layouts
    // would hardly run and the test would still pass.
    EXPECT_GT(accepted, 50);
}

// A sheet parsed without a size leaves two things open: the last track's end and the real distance
// between sectors. With 96 bytes of subcode a sector takes 2352 + 96 = 2448 bytes, so offsets
// computed with 2352 have to be scaled.
TEST(disc_layout_completion, set_image_size_scales_offsets_for_subcode) {
    disc_layout d;
    ASSERT_TRUE(parse("TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:10:00\n", &d, 0));
    EXPECT_EQ(d.tracks[1].end, cd_unknown);
    EXPECT_TRUE(set_image_size(&d, 800ull * 2448, 96));
    EXPECT_EQ(d.tracks[0].file_offset, 0u);
    // 00:10:00 is 10 * 75 = 750 sectors into the image.
    EXPECT_EQ(d.tracks[1].file_offset, 750ull * 2448);
    // Track 2 starts at frame 750 + 150 = 900 and has the last 50 of the 800 sectors, so it ends
    // at 949.
    EXPECT_EQ(d.tracks[1].end, 900u + 50 - 1);
    // Known end: nothing to fill in.
    EXPECT_FALSE(set_image_size(&d, 800ull * 2448, 0));
    // An image that ends before the last track.
    disc_layout e;
    ASSERT_TRUE(parse("TRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:10:00\n", &e, 0));
    // Track 2 starts at sector 750, past the 700 the image holds. False therefore means either
    // that no end was open or that the size doesn't fit.
    EXPECT_FALSE(set_image_size(&e, 700ull * 2352, 0));
}

// The images are all zeros, so size and subcode are what tells the cases apart. For example, 3
// sectors of 2336 bytes end at 150 + 3 - 1 = 152, and 1000 bytes are no whole number of sectors of
// a known size.
TEST(disc_layout_completion, guesses_a_single_track) {
    const struct {
        u64 size;
        u32 subcode;
        bool ok;
        s32 type;
        u32 end;
    } cases[] = {
        {2448ull * 100, 96, true, track_mode2_2352, 249},
        {2352ull * 100, 0, true, track_mode2_2352, 249},
        {2336ull * 3, 0, true, track_mode2_2336, 152},
        {2048ull * 10, 0, true, track_mode1_2048, 159},
        {1000, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        owned_bytes_stream image(std::vector<u8>(c.size));
        disc_layout d;
        ASSERT_EQ(guess_single_track(&image, &d, c.subcode), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(d.track_count, 1u);
        EXPECT_EQ(d.tracks[0].type, c.type);
        EXPECT_EQ(d.tracks[0].end, c.end);
        EXPECT_EQ(d.tracks[0].index_position[1], 150u);
    }
}

// An MSF time counts from 150 frames before sector 0: 01:00:00 is 4500 frames, so sector 4350.
// 00:01:74 is frame 149 and would give -1, which is held at 0.
TEST(cd_helpers, msf_to_lba_never_goes_below_zero) {
    const struct {
        u8 msf[3];
        s32 lba;
    } cases[] = {{{0, 1, 74}, 0}, {{0, 2, 0}, 0}, {{0, 2, 1}, 1}, {{1, 0, 0}, 4350}, {{0, 0, 0}, 0}};
    for (const auto& c : cases) EXPECT_EQ(msf_to_lba(c.msf), c.lba);
    u8 msf[3];
    lba_to_msf(4350, msf);
    EXPECT_EQ(msf[0], 1);
    EXPECT_EQ(msf[1], 0);
    EXPECT_EQ(msf[2], 0);
}

// XMODEM's well-known check value for these nine digits is 0x31C3, and inverting its bits gives
// 0xCE3C. With no bytes the register stays 0 and inverts to 0xFFFF; the null pointer is not read.
TEST(cd_helpers, subq_crc16_is_inverted_xmodem) {
    const char* text = "123456789";
    EXPECT_EQ(subq_crc16(reinterpret_cast<const u8*>(text), 9), 0xCE3C);
    EXPECT_EQ(subq_crc16(nullptr, 0), 0xFFFF);
}

// Raw subcode has one bit of each of the eight channels in a byte, P in bit 7 down to W in bit 0.
// Afterwards each channel has 12 bytes in a row, so bit 6 (0x40) set throughout fills bytes 12 to
// 23, the Q channel. The buffer is rewritten in place.
TEST(cd_helpers, deinterleave_subcode_gathers_channels) {
    u8 q_only[96];
    std::memset(q_only, 0x40, sizeof q_only);
    deinterleave_subcode(q_only);
    for (int i = 0; i < 96; ++i) EXPECT_EQ(q_only[i], i >= 12 && i < 24 ? 0xFF : 0x00) << i;

    // One bit at either end pins down the order of channels and of bits, which a buffer of equal
    // bytes can't show.
    u8 corners[96] = {};
    corners[0] = 0x80;   // P, first bit
    corners[95] = 0x01;  // W, last bit
    deinterleave_subcode(corners);
    for (int i = 0; i < 96; ++i) EXPECT_EQ(corners[i], i == 0 ? 0x80 : i == 95 ? 0x01 : 0x00) << i;
}

}  // namespace

#include "src/ccd_mds.h"
#include "support/scratch_dir.h"

namespace {

TEST(descriptor_files, open_through_the_file_layer) {
    scratch_dir dir;
    dir.write("Track1.BIN", std::string(1000 * 2352, '\0'));
    dir.write("track2.bin", std::string(40 * 2352, '\0'));
    // The sheet names the first file in another letter case.
    std::string cue = dir.write("disc.cue",
                                "FILE \"track1.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                "FILE \"track2.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    disc_layout d;
    ASSERT_TRUE(parse_cue_file(cue.c_str(), &d, 0));
    ASSERT_EQ(d.track_count, 2u);
    EXPECT_EQ(d.tracks[1].file_offset, 1000ull * 2352);
    // 1000 + 40 sectors after frame 150 end at 1189, which shows that both sizes were taken from
    // the files.
    EXPECT_EQ(d.tracks[1].end, 1189u);
    // The result carries the name as it is on disk, not as the sheet spells it.
    EXPECT_EQ(cue_sibling_path(cue.c_str(), "track1.bin"), dir.file("Track1.BIN"));

    std::string missing_file = dir.write("gone.cue",
                                         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"
                                         "FILE \"b.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n");
    // Neither file exists, so with two FILE lines there is no telling where track 2 starts.
    EXPECT_FALSE(parse_cue_file(missing_file.c_str(), &d, 0));
    EXPECT_FALSE(parse_cue_file(dir.file("none.cue").c_str(), &d, 0));

    std::string ccd = dir.write("disc.ccd", "[TRACK 1]\nMODE=2\nINDEX 1=0\n");
    // The CloneCD index counts from sector 0: INDEX 1=0 becomes frame 150, and 100 sectors end at
    // 249.
    ASSERT_TRUE(parse_ccd_file(ccd.c_str(), &d, 100 * 2352));
    EXPECT_EQ(d.tracks[0].end, 249u);
    EXPECT_FALSE(parse_ccd_file(dir.file("none.ccd").c_str(), &d, 0));
    u32 subcode;
    EXPECT_FALSE(parse_mds_file(dir.file("none.mds").c_str(), &d, &subcode, 0));
    EXPECT_FALSE(parse_mds_file(ccd.c_str(), &d, &subcode, 0));  // no signature
}

}  // namespace
