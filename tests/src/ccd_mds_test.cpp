/*
 * Feeds hand-written sheets and byte-built descriptors through in-memory streams to parse_ccd and
 * parse_mds, then checks the disc_layout they fill. The ccd and mds helpers wrap one parse each,
 * and make_mds lays out a descriptor from a list of mds_track values so a test can then spoil
 * single bytes. The expected positions include the 150-sector lead-in, while the sheets' own index
 * values leave it out. The two closing random tests use fixed seeds and check only that the result
 * stays within the table's bounds.
 */
#include "src/ccd_mds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/cd_test_support.h"

namespace {

// An image size of 0 means the size is unknown: the 99-track sheet below passes with it although
// no image could hold its tracks.
bool ccd(const std::string& text, disc_layout* d, u64 image_size) {
    owned_bytes_stream in(text);
    return parse_ccd(&in, d, image_size);
}

TEST(clonecd_sheet, reads_tracks_from_the_index_keys) {
    disc_layout d;
    // Track 2 uses CRLF line ends and track 1 plain LF, so both must parse within one sheet. The
    // image is 1200 sectors long, which decides where the last track ends.
    ASSERT_TRUE(ccd("[CloneCD]\nVersion=3\n[Disc]\nTocEntries=5\n"
                    "[TRACK 1]\nMODE=2\nINDEX 1=0\n"
                    "[TRACK 2]\r\nMODE=0\r\nINDEX 0=1000\r\nINDEX 1=1150\r\n",
                    &d, 1200ull * 2352));
    ASSERT_EQ(d.track_count, 2u);
    const cd_track& one = d.tracks[0];
    EXPECT_EQ(one.type, track_mode2_2352);
    EXPECT_EQ(one.file_offset, 0u);
    EXPECT_EQ(one.index_position[1], 150u);
    // One less than track 2's index 0: 1000 + 150 - 1 = 1149.
    EXPECT_EQ(one.end, 1149u);
    const cd_track& two = d.tracks[1];
    EXPECT_EQ(two.type, track_audio);
    EXPECT_EQ(two.first_index, 0u);
    EXPECT_EQ(two.last_index, 1u);
    EXPECT_EQ(two.index_position[0], 1150u);
    EXPECT_EQ(two.index_position[1], 1300u);
    // The file offset belongs to index 0, where the track's data begins in the image, not to index
    // 1 at sector 1150.
    EXPECT_EQ(two.file_offset, 1000ull * 2352);
    EXPECT_EQ(two.start_sector, 1000u);
    // The image has 1200 - 1000 = 200 sectors left for this track. Starting at position 1150, the
    // last one is 1349.
    EXPECT_EQ(two.end, 200u + 1150 - 1);
}

// A refused sheet must leave no tracks behind, even when its first track was good. Every case is
// parsed against a 1000-sector image, so an index of 5000 lies past its end.
TEST(clonecd_sheet, odd_sheets) {
    const struct {
        const char* name;
        const char* text;
        bool ok;
        u32 tracks;
    } cases[] = {
        {"mode 1 reads as mode 2", "[TRACK 1]\nMODE=1\nINDEX 1=0\n", true, 1},
        {"no track at all", "[CloneCD]\nVersion=3\n", false, 0},
        {"an empty sheet", "", false, 0},
        {"track without index", "[TRACK 1]\nMODE=2\nINDEX 1=0\n[TRACK 2]\nMODE=0\n", false, 0},
        {"negative index", "[TRACK 1]\nMODE=2\nINDEX 1=-5\n", false, 0},
        {"huge index", "[TRACK 1]\nMODE=2\nINDEX 1=2000000000\n", false, 0},
        {"track 2 before track 1", "[TRACK 1]\nMODE=2\nINDEX 1=500\n[TRACK 2]\nMODE=0\nINDEX 1=400\n", false, 0},
        {"track past the image", "[TRACK 1]\nMODE=2\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 1=5000\n", false, 0},
        {"a gap in the numbering ends the tracks", "[TRACK 1]\nMODE=2\nINDEX 1=0\n[TRACK 3]\nMODE=0\nINDEX 1=50\n",
         true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disc_layout d;
        EXPECT_EQ(ccd(c.text, &d, 1000ull * 2352), c.ok);
        EXPECT_EQ(d.track_count, c.tracks);
    }
}

TEST(clonecd_sheet, refuses_more_than_99_tracks) {
    std::string text;
    // The starts rise by ten sectors a track, so the order is valid and only the count can cause
    // the refusal.
    for (int n = 1; n <= 100; ++n)
        text += "[TRACK " + std::to_string(n) + "]\nMODE=0\nINDEX 1=" + std::to_string(n * 10) + "\n";
    disc_layout d;
    EXPECT_FALSE(ccd(text, &d, 0));
    // Cutting the text at the last header leaves exactly 99 sections, the largest count accepted.
    text.resize(text.rfind("[TRACK 100]"));
    EXPECT_TRUE(ccd(text, &d, 0));
    EXPECT_EQ(d.track_count, 99u);
}

// An Alcohol descriptor put together field by field.
struct mds_track {
    u8 mode;
    // Stored as 0x08 in the entry's second byte. A track with subcode takes 2352 + 96 = 2448 bytes
    // a sector in the image.
    bool subcode;
    // Without the lead-in: 1150 here is read back as position 1300.
    u32 index1;
    u64 offset;
    // When false, the entry's extra block offset stays 0 and the two lengths below are not
    // written.
    bool extra = false;
    u32 pregap = 0;
    u32 length = 0;
};

// Places the entries at 0x70, 80 bytes each with the lead-in ones first, then an 8-byte extra
// block per track, reserved even when unused. Two tracks without lead-in give extras at 112 + 160
// = 272 and a file of 288 bytes; the broken-table cases depend on these sizes.
std::vector<u8> make_mds(const std::vector<mds_track>& tracks, u32 lead_in = 0) {
    const u32 entries = 0x70;
    const u32 extras = entries + (lead_in + static_cast<u32>(tracks.size())) * 80;
    std::vector<u8> f(extras + tracks.size() * 8);
    // Little-endian, lowest byte first.
    auto put32 = [&](u64 at, u32 v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<u8>(v >> (8 * i));
    };
    std::memcpy(f.data(), "MEDIA DESCRIPTOR", 16);
    f[0x58 + 11] = static_cast<u8>(lead_in);
    f[0x58 + 14] = static_cast<u8>(tracks.size());
    put32(0x58 + 20, entries);
    for (u32 i = 0; i < lead_in; ++i) f[entries + i * 80] = 0xA0;  // lead-in points, not tracks
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const mds_track& t = tracks[i];
        u64 e = entries + (lead_in + i) * 80;
        f[e] = t.mode;
        f[e + 1] = t.subcode ? 0x08 : 0x00;
        put32(e + 36, t.index1);
        // The 64-bit byte offset is split into two words, low half first.
        put32(e + 40, static_cast<u32>(t.offset));
        put32(e + 44, static_cast<u32>(t.offset >> 32));
        if (t.extra) {
            u64 x = extras + i * 8;
            put32(e + 12, static_cast<u32>(x));
            put32(x, t.pregap);
            put32(x + 4, t.length);
        }
    }
    return f;
}

bool mds(const std::vector<u8>& bytes, disc_layout* d, u32* subcode, u64 image_size = 0) {
    owned_bytes_stream in(bytes);
    return parse_mds(&in, d, subcode, image_size);
}

TEST(alcohol_descriptor, reads_tracks_and_subcode) {
    disc_layout d;
    // Starts at a value no descriptor here yields, so a parser that leaves it unwritten is
    // noticed.
    u32 subcode = 7;
    ASSERT_TRUE(mds(make_mds({{0xEC, true, 0, 0, true, 150, 1000},
                              {0xA9, true, 1150, 1000ull * 2448, true, 150, 500},
                              {0xA9, true, 1800, 1500ull * 2448}},
                             2),
                    &d, &subcode));
    EXPECT_EQ(subcode, 96u);
    ASSERT_EQ(d.track_count, 3u);
    EXPECT_EQ(d.tracks[0].type, track_mode2_2352);
    EXPECT_EQ(sector_size_of_type(d.tracks[0].type) + subcode, 2448u);  // the image's sector stride
    EXPECT_EQ(d.tracks[0].pregap, 0u);  // the first track's pregap is not used
    EXPECT_EQ(d.tracks[0].index_position[1], 150u);
    // The length from the extra block decides the end: 150 + 1000 - 1 = 1149, just before track
    // 2's pregap at 1300 - 150.
    EXPECT_EQ(d.tracks[0].end, 1149u);
    EXPECT_EQ(d.tracks[1].type, track_audio);
    EXPECT_EQ(d.tracks[1].pregap, 150u);
    EXPECT_EQ(d.tracks[1].index_position[1], 1300u);
    EXPECT_EQ(d.tracks[1].file_offset, 1000ull * 2448);
    EXPECT_EQ(d.tracks[1].start_sector, 1150u);
    // Index 1 is at 1300 and the length is 500, so the last sector is 1799; the pregap is not part
    // of the length.
    EXPECT_EQ(d.tracks[1].end, 1150u + 500 + 149);
    // The last track has no extra block and no image size was given, so nothing can tell where it
    // ends.
    EXPECT_EQ(d.tracks[2].end, cd_unknown);
}

TEST(alcohol_descriptor, types_subcode_mixes_and_broken_tables) {
    const std::vector<u8> good = make_mds({{0xAA, false, 0, 0}, {0xAB, false, 100, 204800}});
    // Copies the good descriptor and changes one byte, so each case differs from an accepted one
    // in a single place.
    auto with = [&](u32 at, u8 value) {
        std::vector<u8> f = good;
        f[at] = value;
        return f;
    };
    std::vector<u8> extra_outside = make_mds({{0xAA, false, 0, 0, true, 0, 10}});
    // The one-track file is 112 + 80 + 8 = 200 bytes, and the new low byte moves the offset from
    // 192 to 240.
    extra_outside[0x70 + 12] = 0xF0;  // extra block offset past the end
    // The tracks column is what the layout holds afterwards, refused or not. A fault in the header
    // or an extra block leaves none, but mixed subcode is found with both tracks stored and a
    // wrong order with one. The table cases overrun the 288-byte file: three entries from 112
    // would need 352.
    const struct {
        const char* name;
        std::vector<u8> bytes;
        bool ok;
        u32 subcode;
        u32 tracks;
    } cases[] = {
        {"mode 1 and mode 2 without subcode", good, true, 0, 2},
        {"second track lacks subcode", make_mds({{0xEC, true, 0, 0}, {0xA9, false, 100, 244800}}), false, 96, 2},
        {"unknown mode byte", make_mds({{0x01, false, 0, 0}}), true, 0, 1},
        {"wrong signature", with(0, 'm'), false, 0, 0},
        {"no tracks", with(0x58 + 14, 0), false, 0, 0},
        {"more than 99 tracks", with(0x58 + 14, 100), false, 0, 0},
        {"entries past the end", with(0x58 + 20, 0xF0), false, 0, 0},
        {"track count past the table", with(0x58 + 14, 3), false, 0, 0},
        {"lead-in entries past the table", with(0x58 + 11, 1), false, 0, 0},
        {"extra block past the end", extra_outside, false, 0, 0},
        {"tracks not increasing", make_mds({{0xAA, false, 100, 0}, {0xA9, false, 100, 0}}), false, 0, 1},
        {"cut short", std::vector<u8>(good.begin(), good.begin() + 0x60), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disc_layout d;
        u32 subcode = 7;
        EXPECT_EQ(mds(c.bytes, &d, &subcode), c.ok);
        // The subcode is not checked for a refusal that stored no track.
        if (c.ok || c.tracks) {
            EXPECT_EQ(subcode, c.subcode);
        }
        EXPECT_EQ(d.track_count, c.tracks);
    }
    disc_layout d;
    u32 subcode;
    ASSERT_TRUE(mds(good, &d, &subcode));
    EXPECT_EQ(d.tracks[0].type, track_mode1_2048);
    EXPECT_EQ(d.tracks[1].type, track_mode2_2336);
    // Neither track has a length, so the end comes from the next start: 100 + 150 - 1 = 249.
    EXPECT_EQ(d.tracks[0].end, 249u);
}

TEST(alcohol_descriptor, tracks_must_begin_inside_the_image) {
    const u64 image = 300ull * 2352;
    const struct {
        const char* name;
        u64 second_offset;
        bool ok;
    } cases[] = {
        {"inside", 100ull * 2352, true},
        {"at the very end", image, false},
        {"far beyond", 0x7fffffff00000000ull, false},
        {"beyond the signed range", 0xfffffffffffff000ull, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        disc_layout d;
        u32 subcode;
        EXPECT_EQ(mds(make_mds({{0xEC, false, 0, 0}, {0xA9, false, 100, c.second_offset}}), &d, &subcode, image), c.ok);
        // With the image size known, one bad offset refuses the whole disc and clears the good
        // first track too.
        EXPECT_EQ(d.track_count, c.ok ? 2u : 0u);
    }
    // A layout handed over with such a track is refused when the image's
    // size is set, not computed with a wrapped difference.
    disc_layout d;
    u32 subcode;
    // The parse succeeds because no image size is given to compare the offset with.
    ASSERT_TRUE(mds(make_mds({{0xEC, true, 0, 0}, {0xA9, true, 100, 0xfffffffffffff000ull}}), &d, &subcode));
    EXPECT_FALSE(set_image_size(&d, image, 96));
}

// Damaged copies of a good descriptor and random sheets: no fault, and an
// accepted layout stays inside the table.
TEST(alcohol_descriptor, survives_damaged_descriptors) {
    const std::vector<u8> good = make_mds({{0xEC, true, 0, 0, true, 0, 100}, {0xA9, true, 250, 0, true, 150, 50}}, 1);
    std::mt19937 rng(11);
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::vector<u8> f = good;
        // One to eight bytes get random values, and about one copy in eight is then cut short,
        // possibly to nothing.
        int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i) f[rng() % f.size()] = static_cast<u8>(rng());
        if (rng() % 8 == 0) f.resize(rng() % f.size());
        disc_layout d;
        u32 subcode;
        // The result is ignored, since a damaged copy may still be valid. Only the track count has
        // to hold, accepted or not.
        mds(f, &d, &subcode);
        ASSERT_LE(d.track_count, cd_max_tracks);
    }
}

TEST(clonecd_sheet, survives_random_sheets) {
    std::mt19937 rng(5);
    // Includes both ends of the signed 32-bit range, a word that is no number, and an empty value.
    const char* values[] = {"0", "1", "2", "-1", "150", "99999", "2147483647", "-2147483648", "x", ""};
    for (int iteration = 0; iteration < 500; ++iteration) {
        std::string text;
        int sections = static_cast<int>(rng() % 6);
        for (int s = 1; s <= sections; ++s) {
            // Three sections in four keep their proper number; the others get one from 0 to 119,
            // giving gaps, repeats and numbers above 99.
            text += "[TRACK " + std::to_string(rng() % 4 ? s : static_cast<int>(rng() % 120)) + "]\n";
            text += std::string("MODE=") + values[rng() % 10] + "\n";
            int keys = static_cast<int>(rng() % 4);
            for (int k = 0; k < keys; ++k)
                text += "INDEX " + std::to_string(rng() % 110) + "=" + values[rng() % 10] + "\n";
        }
        disc_layout d;
        // The image size is 0, 100000 or 200000 sectors, so sheets run both with and without the
        // end check.
        if (ccd(text, &d, (rng() % 3) * 2352 * 100000ull)) {
            // first_index is used to index index_position, so an accepted track must keep it
            // inside the array.
            for (u32 t = 0; t < d.track_count; ++t) ASSERT_LT(d.tracks[t].first_index, cd_index_slots);
        }
        ASSERT_LE(d.track_count, cd_max_tracks);
    }
}

}  // namespace
