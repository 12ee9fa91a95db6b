/*
 * Exercises the converter that packs a disc image, its sheet and its subcode into one CDZ
 * container and unpacks them again. The round trips write stamped files into a scratch directory,
 * pack them, check the chunk order, and compare unpacked bytes or the sectors cuebin_driver reads
 * from both forms. A reports object collects what the callbacks say, so a failure can be held to
 * one exact error and an unchanged directory. For write failures, a file system wrapper that runs
 * out of room takes the place of the real one. The last tests query containers without converting.
 */
#include "src/cdz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "src/cuebin.h"
#include "support/disc_files.h"
#include "support/scratch_dir.h"

namespace {

// What a conversion reported.
struct reports {
    std::vector<std::string> errors;  // "id: message"
    std::vector<std::string> arguments;
    int progress_calls = 0;
    u64 last_total = 0;
    std::vector<std::string> done_paths;
    u64 done_in = 0, done_out = 0;

    // The lambdas capture nothing and reach their object through the context pointer, so a reports
    // must stay alive and in place until the conversion returns.
    cdz_callbacks callbacks() {
        cdz_callbacks c;
        c.context = this;
        c.error = [](void* self, const char* id, const char* message, const char* argument) {
            auto* r = static_cast<reports*>(self);
            r->errors.push_back(std::string(id) + ": " + message);
            // A null argument is recorded as a word, since building a std::string from a null
            // pointer is undefined.
            r->arguments.push_back(argument ? argument : "(none)");
        };
        c.progress = [](void* self, u64 done, u64 total) {
            auto* r = static_cast<reports*>(self);
            EXPECT_LE(done, total);
            ++r->progress_calls;
            r->last_total = total;
        };
        c.done = [](void* self, const char* path, u64 in, u64 out) {
            auto* r = static_cast<reports*>(self);
            r->done_paths.push_back(path);
            r->done_in = in;
            r->done_out = out;
        };
        return c;
    }
};

// The chunk ids of a version 1 container, in order.
std::vector<u32> chunk_ids(const std::string& bytes) {
    std::vector<u32> ids;
    // Chunks start after the four-byte magic. Each has a 12-byte header, an id and then a 64-bit
    // size stored as two 32-bit halves, low half first; a first chunk of 100 bytes puts the next
    // header at 4 + 12 + 100 = 116.
    u64 at = 4;
    while (at + 12 <= bytes.size()) {
        const u8* p = reinterpret_cast<const u8*>(bytes.data()) + at;
        ids.push_back(stamp_at(p));
        u64 size = stamp_at(p + 4) | static_cast<u64>(stamp_at(p + 8)) << 32;
        at += 12 + size;
    }
    return ids;
}

std::vector<std::string> files_in(const scratch_dir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so lists can be compared only after sorting.
    std::sort(names.begin(), names.end());
    return names;
}

// Every frame (and its subcode) the driver reads from two sources.
void expect_same_frames(const std::string& a, const std::string& b) {
    cuebin_driver x(a.c_str()), y(b.c_str());
    ASSERT_TRUE(x.usable(nullptr, 0));
    ASSERT_TRUE(y.usable(nullptr, 0));
    ASSERT_EQ(x.total_sectors(), y.total_sectors());
    ASSERT_EQ(x.last_track(), y.last_track());
    ASSERT_EQ(x.subcode_size(), y.subcode_size());
    // Both pairs of buffers start as zeros, so where neither driver writes subcode they still
    // compare equal.
    std::vector<u8> fx(2352), fy(2352), sx(96), sy(96);
    for (s32 s = 0; s < x.total_sectors(); ++s) {
        ASSERT_EQ(x.read_sector(s, fx.data(), true, sx.data()), y.read_sector(s, fy.data(), true, sy.data()));
        ASSERT_EQ(fx, fy) << "sector " << s;
        ASSERT_EQ(sx, sy) << "sector " << s;
        s32 start[2], end[2];
        u32 index[2];
        // Element 0 holds the answer for the first source and element 1 for the second. Sector
        // contents can match while track bounds or index differ, so these are compared too.
        ASSERT_EQ(x.locate(s, &start[0], &end[0], &index[0]), y.locate(s, &start[1], &end[1], &index[1]));
        ASSERT_EQ(start[0], start[1]);
        ASSERT_EQ(end[0], end[1]);
        ASSERT_EQ(index[0], index[1]);
    }
}

// The 30 pregap sectors are not in the image: track 2 has its index 1 at sector 40 of the file,
// which is sector 70 of the disc.
const char* two_track_cue =
    "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    PREGAP 00:00:30\n    INDEX 01 00:00:40\n";
const char* two_track_ccd = "[CloneCD]\nVersion=3\n[TRACK 1]\nMODE=2\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 1=40\n";

TEST(cdz_converter, cue_and_bin_round_trip) {
    scratch_dir dir;
    const std::string image = stamped_sectors(0, 700, 2352);
    dir.write("game.cue", two_track_cue);
    dir.write("game.bin", image);
    reports r;
    ASSERT_TRUE(convert_to_cdz(dir.file("game.cue").c_str(), dir.file("game.cdz").c_str(), r.callbacks()));
    EXPECT_TRUE(r.errors.empty());
    EXPECT_GE(r.progress_calls, 1);
    // Progress and the input size count the image alone, leaving out the sheet.
    EXPECT_EQ(r.last_total, image.size());
    EXPECT_EQ(r.done_paths, std::vector<std::string>{dir.file("game.cdz")});
    EXPECT_EQ(r.done_in, image.size());
    const std::string container = read_file(dir.file("game.cdz"));
    EXPECT_EQ(r.done_out, container.size());
    // 700 sectors of 2352 bytes are 1,646,400 bytes, so the container must stay below 411,600,
    // which it can do only if the image is compressed.
    EXPECT_LT(container.size(), image.size() / 4);
    EXPECT_EQ(container.substr(0, 4), std::string("CDZ\x01", 4));
    EXPECT_EQ(chunk_ids(container), (std::vector<u32>{cdz_chunk_cue, cdz_chunk_bin}));
    EXPECT_TRUE(is_cdz_file(dir.file("game.cdz").c_str()));
    EXPECT_EQ(cdz_image_name(dir.file("game.cdz").c_str()), dir.file("game.bin"));

    expect_same_frames(dir.file("game.cue"), dir.file("game.cdz"));

    reports back;
    // One output name gives two files: the sheet goes beside the image with its own extension, yet
    // only the image is reported as done.
    ASSERT_TRUE(convert_from_cdz(dir.file("game.cdz").c_str(), dir.file("out.bin").c_str(), back.callbacks()));
    EXPECT_TRUE(back.errors.empty());
    EXPECT_EQ(read_file(dir.file("out.cue")), two_track_cue);
    EXPECT_EQ(read_file(dir.file("out.bin")), image);
    EXPECT_EQ(back.done_paths, std::vector<std::string>{dir.file("out.bin")});
    // The exact list also proves that no temporary file was left by either direction.
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"game.bin", "game.cdz", "game.cue", "out.bin", "out.cue"}));
}

TEST(cdz_converter, clonecd_round_trip_with_subcode) {
    scratch_dir dir;
    const std::string image = stamped_sectors(0, 300, 2352);
    const std::string sub = stamped_subcode(0, 300);
    dir.write("game.ccd", two_track_ccd);
    dir.write("game.img", image);
    dir.write("game.sub", sub);
    reports r;
    // The image is named as the source, and the sheet and subcode are found beside it by base
    // name.
    ASSERT_TRUE(convert_to_cdz(dir.file("game.img").c_str(), dir.file("game.cdz").c_str(), r.callbacks()));
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.done_in, image.size());
    const std::string container = read_file(dir.file("game.cdz"));
    EXPECT_EQ(chunk_ids(container), (std::vector<u32>{cdz_chunk_ccd, cdz_chunk_bin_subcode}));
    {
        // The image chunk holds 2448-byte records.
        cuebin_driver d(dir.file("game.cdz").c_str());
        ASSERT_TRUE(d.usable(nullptr, 0));
        EXPECT_EQ(d.bin_sector_size(), 2448u);
    }
    EXPECT_EQ(cdz_image_name(dir.file("game.cdz").c_str()), dir.file("game.ccd"));

    expect_same_frames(dir.file("game.ccd"), dir.file("game.cdz"));

    reports back;
    // Naming the sheet works as well as naming the image: the .img and .sub names are derived from
    // it.
    ASSERT_TRUE(convert_from_cdz(dir.file("game.cdz").c_str(), dir.file("out.ccd").c_str(), back.callbacks()));
    EXPECT_TRUE(back.errors.empty());
    EXPECT_EQ(read_file(dir.file("out.ccd")), two_track_ccd);
    EXPECT_EQ(read_file(dir.file("out.img")), image);
    EXPECT_EQ(read_file(dir.file("out.sub")), sub);
}

// A sheet naming one file per track: the container holds them as one
// image under a sheet of its own, and reads as the files did.
TEST(cdz_converter, sheet_with_several_files_packs_one_image) {
    scratch_dir dir;
    const char* sheet =
        "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    PREGAP 00:00:20\n"
        "    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n";
    // The second file is stamped from 60 because its first sector lies there on the disc: 40
    // sectors of track 1 and 20 of pregap.
    const std::string one = stamped_sectors(0, 40, 2352), two = stamped_sectors(60, 30, 2352);
    dir.write("game.cue", sheet);
    dir.write("Game (Track 1).bin", one);
    dir.write("Game (Track 2).bin", two);
    reports r;
    ASSERT_TRUE(convert_to_cdz(dir.file("game.cue").c_str(), dir.file("game.cdz").c_str(), r.callbacks()))
        << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_EQ(r.done_in, one.size() + two.size());
    EXPECT_EQ(chunk_ids(read_file(dir.file("game.cdz"))), (std::vector<u32>{cdz_chunk_cue, cdz_chunk_bin}));
    expect_same_frames(dir.file("game.cue"), dir.file("game.cdz"));

    ASSERT_TRUE(convert_from_cdz(dir.file("game.cdz").c_str(), dir.file("out.bin").c_str(), r.callbacks()));
    EXPECT_EQ(read_file(dir.file("out.bin")), one + two);
    // Indexes now count from the start of the joined image, so those of track 2 move up by the 40
    // sectors before it, 0 to 40 and 10 to 50. The pregap stays 20, as its sectors are in no file.
    EXPECT_EQ(read_file(dir.file("out.cue")),
              "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
              "  TRACK 02 AUDIO\n    PREGAP 00:00:20\n    INDEX 00 00:00:40\n    INDEX 01 00:00:50\n");
    expect_same_frames(dir.file("game.cue"), dir.file("out.cue"));
    // Without one of its files the sheet names no image.
    std::filesystem::remove(dir.file("Game (Track 2).bin"));
    reports missing;
    EXPECT_FALSE(convert_to_cdz(dir.file("game.cue").c_str(), dir.file("again.cdz").c_str(), missing.callbacks()));
    EXPECT_EQ(missing.errors, std::vector<std::string>{"CDZ_NOBINORIMG: Couldn't find .bin or .img file"});
}

// An Alcohol image whose sectors carry raw subcode: packed as it is, and
// read back from the container as from the files.
TEST(cdz_converter, alcohol_image_with_subcode_reads_the_same) {
    scratch_dir dir;
    std::string mds(0x70 + 2 * 80, '\0');
    std::memcpy(mds.data(), "MEDIA DESCRIPTOR", 16);
    // The block at 0x58 holds the number of track records at 14 and the offset of the first one at
    // 20.
    mds[0x58 + 14] = 2;
    mds[0x58 + 20] = 0x70;
    for (int t = 0; t < 2; ++t) {
        char* e = mds.data() + 0x70 + 80 * t;
        e[0] = static_cast<char>(0xEC);
        e[1] = 0x08;
        u32 index1 = t * 30;
        // Records are 2448 bytes in the file, so track 2 starts at sector 30 and byte 30 * 2448 =
        // 73440.
        u64 offset = t * 30ull * 2448;
        std::memcpy(e + 36, &index1, 4);
        std::memcpy(e + 40, &offset, 8);
    }
    dir.write("g.mds", mds);
    dir.write("g.mdf", stamped_sectors(0, 60, 2352, 96));
    ASSERT_TRUE(convert_to_cdz(dir.file("g.mds").c_str(), dir.file("g.cdz").c_str(), {}));
    // The subcode is already inside the .mdf sectors, so the chunk is a plain image and not the
    // kind built by merging a .sub file; the driver still sees 2448-byte records.
    EXPECT_EQ(chunk_ids(read_file(dir.file("g.cdz"))), (std::vector<u32>{cdz_chunk_mds, cdz_chunk_bin}));
    expect_same_frames(dir.file("g.mds"), dir.file("g.cdz"));
    cuebin_driver d(dir.file("g.cdz").c_str());
    EXPECT_EQ(d.last_track(), 2u);
    EXPECT_EQ(d.bin_sector_size(), 2448u);
}

// Packing and unpacking other kinds: which chunks, which names, and files
// that come back byte for byte.
TEST(cdz_converter, other_round_trips) {
    std::string mds(0x70 + 80, '\0');
    std::memcpy(mds.data(), "MEDIA DESCRIPTOR", 16);
    mds[0x58 + 14] = 1;
    mds[0x58 + 20] = 0x70;
    mds[0x70] = static_cast<char>(0xAA);  // MODE1/2048
    const std::string cooked = stamped_sectors(0, 100, 2048);
    const std::string raw = stamped_sectors(0, 100, 2352);
    const std::string sub = stamped_subcode(0, 100);
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        // The source need not be the sheet or the image: g.mdf finds g.mds, and g.sub finds g.img.
        const char* source;
        std::vector<u32> chunks;
        const char* proposed;  // cdz_image_name's extension
        std::vector<std::pair<const char*, std::string>> unpacked;
    } cases[] = {
        {"mds and mdf", {{"g.mds", mds}, {"g.mdf", cooked}}, "g.mdf", {cdz_chunk_mds, cdz_chunk_bin}, "mds",
         {{"out.mds", mds}, {"out.mdf", cooked}}},
        {"bin alone", {{"g.bin", raw}}, "g.bin", {cdz_chunk_bin}, "bin", {{"out.bin", raw}}},
        {"img and sub without a sheet", {{"g.img", raw}, {"g.sub", sub}}, "g.sub", {cdz_chunk_bin_subcode}, "img",
         {{"out.img", raw}, {"out.sub", sub}}},
        {"cue with img and sub", {{"g.cue", two_track_cue}, {"g.img", raw}, {"g.sub", sub}}, "g.cue",
         {cdz_chunk_cue, cdz_chunk_bin_subcode}, "img", {{"out.cue", two_track_cue}, {"out.img", raw}, {"out.sub", sub}}},
        {"upper-case siblings", {{"g.cue", two_track_cue}, {"G.BIN", raw}}, "g.cue", {cdz_chunk_cue, cdz_chunk_bin},
         "bin", {{"out.cue", two_track_cue}, {"out.bin", raw}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
        reports r;
        ASSERT_TRUE(convert_to_cdz(dir.file(c.source).c_str(), dir.file("g.cdz").c_str(), r.callbacks()))
            << (r.errors.empty() ? "" : r.errors[0]);
        EXPECT_EQ(chunk_ids(read_file(dir.file("g.cdz"))), c.chunks);
        // With subcode merged in, the proposed image is .img even under a cue sheet; a plain image
        // chunk under the same sheet gives .bin.
        EXPECT_EQ(cdz_image_name(dir.file("g.cdz").c_str()), dir.file(std::string("g.") + c.proposed));
        // The extension .x is not kept: the chunks found in the container decide the extensions
        // written, as out.mds and out.mdf for the first case.
        ASSERT_TRUE(convert_from_cdz(dir.file("g.cdz").c_str(), dir.file("out.x").c_str(), r.callbacks()))
            << (r.errors.empty() ? "" : r.errors[0]);
        for (const auto& [name, bytes] : c.unpacked) EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
    }
}

TEST(cdz_converter, errors_stop_once_and_leave_nothing_behind) {
    // 100 whole sectors. One added byte fits no sector size: with a cue sheet that is reported as
    // a bad track size, without a sheet as a failed guess of the format.
    const std::string raw = stamped_sectors(0, 100, 2352);
    // 9600 bytes, one 96-byte record for each sector. Cut to 90 records or doubled, it is still a
    // multiple of 96 and fails only against the image size; 97 bytes fail the multiple check.
    const std::string sub = stamped_subcode(0, 100);
    // A good sheet comes before the unknown chunk, so a sheet unpacked early and left behind after
    // the refusal would show up in the directory list.
    const std::string unknown_chunk =
        make_cdz({{cdz_chunk_cue, two_track_cue, false}, {cdz_chunk_id('Z', 'Z', 'Z', 0), "?", false}});
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> files;
        bool pack;  // convert_to_cdz, else convert_from_cdz
        const char* source;
        const char* output;
        const char* error;  // "id: message", "%D" standing for the directory
    } cases[] = {
        {"97-byte sub file", {{"g.img", raw}, {"g.sub", std::string(97, 's')}}, true, "g.img", "g.cdz",
         "CDZ_ILLEGALSUB: .sub file is not a multiple of 96 bytes"},
        {"iso source", {{"g.iso", raw}}, true, "g.iso", "g.cdz", "CDZ_UNRECOGNISEDFORMAT: Unrecognised input format"},
        {"mdf without mds", {{"g.mdf", raw}}, true, "g.mdf", "g.cdz", "CDZ_NOIMG: Couldn't find .mds file"},
        {"ccd without img", {{"g.ccd", two_track_ccd}}, true, "g.ccd", "g.cdz", "CDZ_NOIMG: Couldn't find .img file"},
        {"cue without image", {{"g.cue", two_track_cue}}, true, "g.cue", "g.cdz",
         "CDZ_NOBINORIMG: Couldn't find .bin or .img file"},
        {"missing bin", {}, true, "g.bin", "g.cdz", "CDZ_COULDNTOPEN: Couldn't open %Dg.bin"},
        {"sub shorter than the image", {{"g.img", raw}, {"g.sub", sub.substr(0, 96 * 90)}}, true, "g.img", "g.cdz",
         "CDZ_SUBSIZENOTMATCH: Size of .sub file does not match TOC"},
        {"sub longer than the image", {{"g.img", raw}, {"g.sub", sub + sub}}, true, "g.img", "g.cdz",
         "CDZ_SUBSIZENOTMATCH: Size of .sub file does not match TOC"},
        {"track not whole sectors", {{"g.cue", two_track_cue}, {"g.img", raw + "x"}, {"g.sub", sub}}, true, "g.cue",
         "g.cdz", "CDZ_TRACKNOTMULTIPLE: Track size is not an exact multiple of sector size"},
        {"sheet that does not parse", {{"g.cue", "TRACK 00 MODE2/2352\n"}, {"g.img", raw}, {"g.sub", sub}}, true,
         "g.cue", "g.cdz", "CDZ_FAILPARSECUE: Failed to parse .cue file"},
        {"image that fits no sector size", {{"g.img", raw + "x"}, {"g.sub", sub}}, true, "g.img", "g.cdz",
         "CDZ_FAILGUESSBIN: Failed to guess .bin format"},
        {"output is the image", {{"g.bin", raw}}, true, "g.bin", "g.bin", "CDZ_OUTPUTISINPUT: %Dg.bin is one of the input files"},
        {"output is the sheet", {{"g.bin", raw}, {"g.cue", two_track_cue}}, true, "g.bin", "./g.cue",
         "CDZ_OUTPUTISINPUT: %D./g.cue is one of the input files"},
        {"output directory missing", {{"g.bin", raw}}, true, "g.bin", "no/g.cdz", "CDZ_COULDNTCREATE: Couldn't create %Dno/g.cdz"},
        {"unknown chunk", {{"g.cdz", unknown_chunk}}, false, "g.cdz", "out.bin", "CDZ_INVALIDCHUNK: Found invalid CDZ chunk"},
        {"not a container", {{"g.cdz", raw}}, false, "g.cdz", "out.bin", "CDZ_NOTVALIDCDZ: %Dg.cdz is not a valid CDZ file"},
        {"missing container", {}, false, "g.cdz", "out.bin", "CDZ_COULDNTOPEN: Couldn't open %Dg.cdz"},
        {"unpacking onto the container", {{"g.bin", make_cdz({{cdz_chunk_bin, raw, true}})}}, false, "g.bin", "g.bin",
         "CDZ_OUTPUTISINPUT: %Dg.bin is one of the input files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
        auto expand = [&](std::string text) {
            for (std::size_t at; (at = text.find("%D")) != std::string::npos;) text.replace(at, 2, dir.path());
            return text;
        };
        const std::vector<std::string> before = files_in(dir);
        // The ./g.cue case spells the path differently from the sheet found beside the image, and
        // still has to be recognised as the same file.
        const std::string output = dir.file(c.output);
        reports r;
        bool ok = c.pack ? convert_to_cdz(dir.file(c.source).c_str(), output.c_str(), r.callbacks())
                         : convert_from_cdz(dir.file(c.source).c_str(), output.c_str(), r.callbacks());
        EXPECT_FALSE(ok);
        // Exactly one error: a failure must not be reported a second time on its way out.
        EXPECT_EQ(r.errors, std::vector<std::string>{expand(c.error)});
        EXPECT_TRUE(r.done_paths.empty());
        EXPECT_EQ(files_in(dir), before);  // no output, no temporary file, inputs untouched
        for (const auto& [name, bytes] : c.files) EXPECT_EQ(read_file(dir.file(name)), bytes) << name;
    }
    // Null callbacks are fine.
    EXPECT_FALSE(convert_to_cdz("/nonexistent/g.iso", "/nonexistent/g.cdz", {}));
}

// Output streams that fail once a number of bytes has been written, as on
// a full disk.
class full_disk_file_system final : public file_system {
public:
    // room is the number of bytes that all output streams together may write. The real file system
    // is borrowed and must outlive this object.
    full_disk_file_system(file_system* real, u64 room) : real_(real), room_(room) {}

    std::unique_ptr<input_stream> open_input(const char* name, unsigned flags) override {
        return real_->open_input(name, flags);
    }
    bool exists(const char* name) override { return real_->exists(name); }
    bool is_directory(const char* name) override { return real_->is_directory(name); }
    std::unique_ptr<output_stream> open_output(const char* name, bool create_always, unsigned flags) override {
        std::unique_ptr<output_stream> inner = real_->open_output(name, create_always, flags);
        if (!inner) return nullptr;
        // Streams share one budget through this pointer, so a sheet and an image written one after
        // the other both draw on it, as on one disk. The streams must not outlive this object.
        return std::make_unique<limited>(std::move(inner), &room_);
    }
    std::unique_ptr<file_search> find_first(const char* pattern, file_find_data* out) override {
        return real_->find_first(pattern, out);
    }
    // Deleting goes straight through, so a conversion that ran out of room can still remove its
    // partial output.
    bool delete_file(const char* name) override { return real_->delete_file(name); }
    bool create_directory(const char* path) override { return real_->create_directory(path); }
    bool remove_directory(const char* path) override { return real_->remove_directory(path); }
    bool touch(const char* name) override { return real_->touch(name); }

private:
    class limited final : public output_stream {
    public:
        limited(std::unique_ptr<output_stream> inner, u64* room) : inner_(std::move(inner)), room_(room) {}
        bool write(const void* buffer, u64 length) override {
            // A write that does not fit is refused whole and takes nothing from the budget, so a
            // smaller one may still succeed later.
            if (length > *room_) return false;
            *room_ -= length;
            return inner_->write(buffer, length);
        }
        // Seeking gives no room back: bytes written over earlier ones are charged again.
        bool seek(u64 position) override { return inner_->seek(position); }
        bool seek_from_end(u64 distance) override { return inner_->seek_from_end(distance); }
        bool seek_relative(s64 distance) override { return inner_->seek_relative(distance); }
        u64 tell() override { return inner_->tell(); }

    private:
        std::unique_ptr<output_stream> inner_;
        u64* room_;
    };

    file_system* real_;
    u64 room_;
};

TEST(cdz_converter, a_full_disk_is_a_failure) {
    file_system* real = get_file_system();
    const std::string image = stamped_sectors(0, 2000, 2352);
    // Room for the cue chunk and part of the image, then for all but the
    // last bytes of unpacking.
    for (bool pack : {true, false}) {
        SCOPED_TRACE(pack ? "packing" : "unpacking");
        scratch_dir dir;
        dir.write("g.cue", two_track_cue);
        dir.write("g.bin", image);
        if (!pack) {
            ASSERT_TRUE(convert_to_cdz(dir.file("g.cue").c_str(), dir.file("g.cdz").c_str(), {}));
        }
        const std::vector<std::string> before = files_in(dir);
        // Packing gets 2000 bytes, unpacking the 4,704,000 bytes of the image. Unpacking writes
        // the sheet as well, so the budget falls short by exactly the sheet's length.
        full_disk_file_system full(real, pack ? 2000 : image.size());
        file_system::instance = &full;
        reports r;
        bool ok = pack ? convert_to_cdz(dir.file("g.cue").c_str(), dir.file("out.cdz").c_str(), r.callbacks())
                       : convert_from_cdz(dir.file("g.cdz").c_str(), dir.file("out.bin").c_str(), r.callbacks());
        // Restored before the first assertion that could leave the test, since full ends with this
        // pass of the loop and instance would point at a dead object.
        file_system::instance = real;
        EXPECT_FALSE(ok);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].substr(0, 17), "CDZ_COULDNTWRITE:");
        EXPECT_TRUE(r.done_paths.empty());
        EXPECT_EQ(files_in(dir), before);
    }
}

TEST(cdz_container, image_names_and_tests) {
    const std::string raw = stamped_sectors(0, 4, 2352);
    // Two questions with separate answers: whether the file is a container of a known version, and
    // which image name to propose. Version 0 is accepted and 2 is not; a file that is no container
    // still gets a .bin name. A ccd chunk decides the name even when a cue chunk comes first.
    const struct {
        const char* name;
        std::string bytes;
        bool is_cdz;
        const char* proposed;
    } cases[] = {
        {"cue and bin", make_cdz({{cdz_chunk_cue, "x", false}, {cdz_chunk_bin, raw, true}}), true, "bin"},
        {"ccd", make_cdz({{cdz_chunk_cue, "x", false}, {cdz_chunk_ccd, "y", false}, {cdz_chunk_bin_subcode, raw, true}}),
         true, "ccd"},
        {"mds", make_cdz({{cdz_chunk_mds, "x", false}, {cdz_chunk_bin, raw, true}}), true, "mds"},
        {"subcode image alone", make_cdz({{cdz_chunk_bin_subcode, raw, true}}), true, "img"},
        {"version 0", std::string("CDZ\0", 4) + "rest", true, "bin"},
        {"version 2", std::string("CDZ\2", 4), false, "bin"},
        {"short file", "CD", false, "bin"},
        {"plain image", raw, false, "bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write("g.cdz", c.bytes);
        EXPECT_EQ(is_cdz_file(dir.file("g.cdz").c_str()), c.is_cdz);
        EXPECT_EQ(cdz_image_name(dir.file("g.cdz").c_str()), dir.file(std::string("g.") + c.proposed));
    }
    // A file that cannot be opened is no container, and the name comes from the path alone.
    EXPECT_FALSE(is_cdz_file("/nonexistent/g.cdz"));
    EXPECT_EQ(cdz_image_name("/nonexistent/g.cdz"), "/nonexistent/g.bin");
}

TEST(cdz_container, error_texts) {
    // The table text keeps its %S marker; a reported error has it filled in, as in "Couldn't find
    // .mds file".
    EXPECT_STREQ(cdz_error_text("CDZ_NOIMG"), "Couldn't find %S file");
    // An unknown id comes back as its own text.
    EXPECT_STREQ(cdz_error_text("CDZ_SOMETHING"), "CDZ_SOMETHING");
}

}  // namespace
