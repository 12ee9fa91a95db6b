/*
 * Builds PPF patch files in memory, loads them and applies them to zeroed or stamped disc frames.
 * make_ppf writes the layout of the chosen version, load parses it through a stream, and
 * patched_frame shows what the patch does to one 2352-byte sector. Record offsets count bytes in
 * an image of such sectors, so a record may cross from one frame into the next. The later tests
 * cover broken files, a patch attached to a CD driver, opening by file name and random record
 * bytes.
 */
#include "src/ppf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/cd_test_support.h"
#include "support/scratch_dir.h"

namespace {

// A data record holds 1 to 255 bytes, since its length is stored in one byte and a length of 0
// marks a fill.
struct ppf_record {
    u64 offset;
    std::vector<u8> data;  // empty: a fill of count bytes of value
    u8 value = 0;
    u8 count = 0;
};

struct ppf_options {
    int version = 3;
    bool validation = false;
    bool undo = false;
    const char* magic = "PPF30";
    std::string diz;  // appended as a FILE_ID.DIZ block when not empty
};

// Lays out a 56-byte header, the version's own fields, the records and the optional text block.
// Byte 5 holds the version minus one. The magic is written as given and is not tied to the
// version.
std::vector<u8> make_ppf(const std::vector<ppf_record>& records, const ppf_options& o) {
    std::vector<u8> f(56, ' ');
    std::memcpy(f.data(), o.magic, 5);
    f[5] = static_cast<u8>(o.version - 1);
    // Appends the low bytes of v, lowest first: put(2352, 4) gives 30 09 00 00 in hex.
    auto put = [&](u64 v, int bytes) {
        for (int i = 0; i < bytes; ++i) f.push_back(static_cast<u8>(v >> (8 * i)));
    };
    // Version 2 gets its 1024-byte block whatever o.validation says, while version 3 gets one only
    // when the flag is set. Version 1 adds nothing, so its records start at byte 56.
    if (o.version == 2) {
        put(123456, 4);
        f.resize(f.size() + 1024, 0xEE);
    } else if (o.version == 3) {
        f.push_back(0);
        f.push_back(o.validation);
        f.push_back(o.undo);
        f.push_back(0);
        if (o.validation) f.resize(f.size() + 1024, 0xEE);
    }
    for (const ppf_record& r : records) {
        put(r.offset, o.version == 3 ? 8 : 4);
        if (r.data.empty()) {
            f.push_back(0);
            f.push_back(r.value);
            f.push_back(r.count);
            // A fill carries two undo bytes whatever its count, while a data record carries as
            // many as it has data bytes.
            if (o.undo) f.insert(f.end(), 2, 0x77);
        } else {
            f.push_back(static_cast<u8>(r.data.size()));
            f.insert(f.end(), r.data.begin(), r.data.end());
            if (o.undo) f.insert(f.end(), r.data.size(), 0x77);  // undo bytes must never be applied
        }
    }
    if (!o.diz.empty()) {
        std::string block = "@BEGIN_FILE_ID.DIZ" + o.diz + "@END_FILE_ID.DIZ";
        f.insert(f.end(), block.begin(), block.end());
        // The text length comes after the end marker, at the very end of the file, in four bytes
        // for version 2 and two otherwise.
        put(o.diz.size(), o.version == 2 ? 4 : 2);
    }
    return f;
}

// The stream is gone when this returns, so the patch has to hold its records itself.
std::unique_ptr<ppf_patch> load(const std::vector<u8>& bytes) {
    owned_bytes_stream in(bytes);
    return ppf_patch::load(&in);
}

// The frame of one sector of a 2352-byte image, 0 everywhere, patched.
std::vector<u8> patched_frame(const ppf_patch& p, u64 sector) {
    std::vector<u8> frame(2352, 0);
    p.apply(sector * 2352, 2352, frame.data());
    return frame;
}

std::vector<u8> bytes(std::initializer_list<int> list) { return std::vector<u8>(list.begin(), list.end()); }

TEST(ppf_patch, reads_each_version) {
    const std::vector<ppf_record> records = {{100, bytes({1, 2, 3})}, {2000, bytes({9})}};
    const struct {
        const char* name;
        ppf_options options;
    } cases[] = {
        {"version 1", {1, false, false, "PPF10", ""}},
        {"version 2", {2, true, false, "PPF20", ""}},
        {"version 2 with FILE_ID.DIZ", {2, true, false, "PPF20", "a patch\r\nfor a disc"}},
        {"version 3", {3, false, false, "PPF30", ""}},
        {"version 3 with validation and undo data", {3, true, true, "PPF30", ""}},
        {"version 3 with undo data and FILE_ID.DIZ", {3, false, true, "PPF30", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ppf_patch> p = load(make_ppf(records, c.options));
        ASSERT_TRUE(p);
        EXPECT_EQ(p->version(), c.options.version);
        // The text block follows the records directly, so a count of 2 also shows that it was not
        // read as further records.
        EXPECT_EQ(p->record_count(), 2u);
        std::vector<u8> frame = patched_frame(*p, 0);
        std::vector<u8> expect(2352, 0);
        expect[100] = 1, expect[101] = 2, expect[102] = 3, expect[2000] = 9;
        EXPECT_EQ(frame, expect);
    }
}

TEST(ppf_patch, fill_records_and_records_across_sectors) {
    std::vector<u8> ten = bytes({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    std::unique_ptr<ppf_patch> p =
        load(make_ppf({{50, {}, 0x20, 5}, {2345, ten}, {2352 + 100, bytes({0xAB})}}, {1, false, false, "PPF10", ""}));
    ASSERT_TRUE(p);
    // The fill covers bytes 50 to 54. The ten-byte record at 2345 has room for 2352 - 2345 = 7
    // bytes here, 10 to 16, and leaves 17, 18 and 19 for the next sector.
    std::vector<u8> s0 = patched_frame(*p, 0);
    for (int i = 48; i < 57; ++i) EXPECT_EQ(s0[i], i >= 50 && i < 55 ? 0x20 : 0) << i;
    for (int i = 0; i < 7; ++i) EXPECT_EQ(s0[2345 + i], 10 + i);

    // The record that starts in sector 0 runs into sector 1, though it is
    // not the last record.
    std::vector<u8> s1 = patched_frame(*p, 1);
    EXPECT_EQ(s1[0], 17);
    EXPECT_EQ(s1[1], 18);
    EXPECT_EQ(s1[2], 19);
    EXPECT_EQ(s1[3], 0);
    EXPECT_EQ(s1[100], 0xAB);

    std::vector<u8> s2 = patched_frame(*p, 2);
    EXPECT_EQ(s2, std::vector<u8>(2352, 0));
}

TEST(ppf_patch, out_of_order_records_still_apply) {
    std::unique_ptr<ppf_patch> p =
        load(make_ppf({{3000, bytes({1})}, {10, bytes({2})}, {2360, bytes({3})}}, {3, false, false, "PPF30", ""}));
    ASSERT_TRUE(p);
    std::vector<u8> s0 = patched_frame(*p, 0);
    EXPECT_EQ(s0[10], 2);
    std::vector<u8> s1 = patched_frame(*p, 1);
    // Offset 3000 lies in sector 1 at byte 648, and 2360 in the same sector at byte 8, although
    // the record for sector 0 stands between them in the file.
    EXPECT_EQ(s1[3000 - 2352], 1);
    EXPECT_EQ(s1[8], 3);
}

TEST(ppf_patch, refuses_broken_headers_and_drops_truncated_records) {
    const struct {
        const char* name;
        std::vector<u8> file;
    } refused[] = {
        {"shorter than a header", std::vector<u8>(40, 'P')},
        {"unknown method", [] {
             auto f = make_ppf({}, {1, false, false, "PPF10", ""});
             f[5] = 7;
             return f;
         }()},
        {"version 2 without its validation block", [] {
             auto f = make_ppf({}, {2, true, false, "PPF20", ""});
             // The full file is 56 + 4 + 1024 = 1084 bytes, so the cut falls inside the block.
             f.resize(500);
             return f;
         }()},
        {"version 3 cut inside its fields", [] {
             auto f = make_ppf({}, {3, false, false, "PPF30", ""});
             // Two of the four bytes that follow the 56-byte header remain.
             f.resize(58);
             return f;
         }()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(load(c.file));
    }

    std::vector<u8> f = make_ppf({{5, bytes({1})}, {9, bytes({1, 2, 3, 4, 5, 6})}}, {3, false, true, "PPF30", ""});
    // All six data bytes are still there and only three of the six undo bytes are missing, yet the
    // whole record is dropped. The complete record before it is kept.
    f.resize(f.size() - 3);  // the second record's undo data cut short
    std::unique_ptr<ppf_patch> p = load(f);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->record_count(), 1u);
    EXPECT_EQ(patched_frame(*p, 0)[9], 0);
}

TEST(ppf_patch, patches_cd_frames_whatever_the_sector_size) {
    // Offset 16 * 2352 + 24: the first data byte of sector 16's frame.
    auto patch = load(make_ppf({{16 * 2352 + 24, bytes({0xDE, 0xAD, 0xBE, 0xEF})}}, {}));
    ASSERT_TRUE(patch);
    // The image stores only 2048 bytes a sector, so the patch can fit only if it is applied to the
    // full frame the driver builds, where the data starts at byte 24.
    memory_cd_driver d(stamped_image(40, 2048), 2048);
    d.set_patch(std::move(patch));
    u8 frame[2352];
    ASSERT_EQ(d.read_sector(16, frame, true, nullptr), sector_no_subcode);
    EXPECT_EQ(frame[24], 0xDE);
    EXPECT_EQ(frame[27], 0xEF);
    // The patch covers bytes 24 to 27, so the stamp that follows is untouched.
    EXPECT_EQ(stamp_at(frame + 28), 16u);
    ASSERT_EQ(d.read_sector(15, frame, true, nullptr), sector_no_subcode);
    EXPECT_EQ(stamp_at(frame + 24), 15u);
    // Without the patch the same sector reads as before, so patching changes the frame handed out
    // and not the image.
    d.set_patch(nullptr);
    ASSERT_EQ(d.read_sector(16, frame, true, nullptr), sector_no_subcode);
    EXPECT_EQ(stamp_at(frame + 24), 16u);
}

TEST(ppf_patch, opens_files_by_magic_in_any_case) {
    scratch_dir dir;
    std::vector<u8> good = make_ppf({{0, bytes({7})}}, {3, false, false, "ppf30", ""});
    std::string lower = dir.write("lower.ppf", std::string(good.begin(), good.end()));
    // The text is longer than the 56-byte header, so the file is not refused for its length.
    std::string other = dir.write("other.ppf", "NOT A PATCH AT ALL, JUST SOME TEXT THAT IS LONG ENOUGH FOR A HEADER");
    auto p = open_ppf_patch(lower.c_str());
    ASSERT_TRUE(p);
    EXPECT_EQ(patched_frame(*p, 0)[0], 7);
    EXPECT_FALSE(open_ppf_patch(other.c_str()));
    EXPECT_FALSE(open_ppf_patch(dir.file("missing.ppf").c_str()));
}

// Random record areas behind each header: loading and applying anywhere
// must stay inside the frame and the record bytes.
TEST(ppf_patch, survives_random_record_areas) {
    // The fixed seed gives the same files on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int iteration = 0; iteration < 2000; ++iteration) {
        ppf_options o;
        o.version = 1 + static_cast<int>(rng() % 3);
        o.validation = rng() % 2;
        o.undo = rng() % 2;
        std::vector<u8> f = make_ppf({}, o);
        std::size_t extra = rng() % 200;
        for (std::size_t i = 0; i < extra; ++i) {
            // Three bytes in four are 0, 1 or 2, which makes short lengths and fills common. The
            // rest take any value.
            u32 r = rng();
            f.push_back(static_cast<u8>(r % 4 == 0 ? r >> 8 : (r >> 8) % 3));  // mostly small numbers
        }
        if (rng() % 4 == 0) {
            // One marker without its partner or the length after it, for the search for a text
            // block.
            std::string tail = rng() % 2 ? "@END_FILE_ID.DIZ" : "@BEGIN_FILE_ID.DIZ";
            f.insert(f.end(), tail.begin(), tail.end());
        }
        std::unique_ptr<ppf_patch> p = load(f);
        // A refusal is a valid result here. Only patches that load are applied, and the frame's
        // contents are not compared.
        if (!p) continue;
        std::vector<u8> frame(2352);
        for (u64 s = 0; s < 3; ++s) p->apply(s * 2352, 2352, frame.data());
        // A one-byte range, which nearly any record touching it has to be cut down to.
        p->apply(0, 1, frame.data());
    }
}

}  // namespace
