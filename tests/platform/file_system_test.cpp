/*
 * Exercises the POSIX file layer against real files in a scratch folder: opening, seeking,
 * reading, writing, finding, file times and the rules for path names. The synchronous cases check
 * both the result and the stream position, and the table cases pair inputs with expected text. The
 * asynchronous cases queue reads with read_async, settle them with wait, compare the bytes with a
 * generated pattern and then release the requests. Queueing a read already moves the stream
 * position, so later reads follow on from it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix_file_system.h"
#include "support/scratch_dir.h"

namespace {

// The product i * 7 alone repeats after 256 bytes, so i / 251 is added to break the cycle: byte 0
// is 0, while byte 256 is 1792 + 1, which is 1 in eight bits. Data from a wrong offset then shows
// up as wrong bytes instead of matching by chance.
std::string pattern_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

struct file_layer : ::testing::Test {
    scratch_dir dir;
    posix_file_system fs;
};

TEST_F(file_layer, open_on_path_gives_stream_at_start_with_file_size) {
    EXPECT_EQ(fs.open_input_on_path(dir.file("missing").c_str(), 0), nullptr);
    std::string bytes = pattern_bytes(1000);
    auto file = fs.open_input_on_path(dir.write("data.bin", bytes).c_str(), 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->tell(), 0u);
    EXPECT_EQ(file->size(), 1000u);
    std::string got(10, '\0');
    ASSERT_TRUE(file->read(got.data(), 10));
    EXPECT_EQ(got, bytes.substr(0, 10));
    ASSERT_TRUE(file->read(got.data(), 10));
    EXPECT_EQ(got, bytes.substr(10, 10));
    // A directory is not an input file.
    EXPECT_EQ(fs.open_input(dir.path().c_str(), 0), nullptr);
}

TEST_F(file_layer, seeks_stay_within_the_file) {
    auto file = fs.open_input(dir.write("f", pattern_bytes(100)).c_str(), 0);
    ASSERT_NE(file, nullptr);
    // Offset 100 equals the size and is a valid position, just past the last byte; 101 is refused
    // and leaves the position where it was.
    EXPECT_TRUE(file->seek(100));
    EXPECT_FALSE(file->seek(101));
    EXPECT_EQ(file->tell(), 100u);

    struct step {
        char kind;  // 's' seek, 'e' from end, 'r' relative
        s64 value;
        bool ok;
        u64 after;
    };
    // Each row starts where the one before it ended, so their order counts: 40 plus 60 gives 100,
    // one more is refused and stays at 100, then -100 returns to 0. Seeking 30 from the end of 100
    // bytes gives 70.
    const step steps[] = {
        {'s', 40, true, 40},   {'r', 60, true, 100}, {'r', 1, false, 100},
        {'r', -100, true, 0},  {'r', -1, false, 0},  {'e', 0, true, 100},
        {'e', 100, true, 0},   {'e', 101, false, 0}, {'e', 30, true, 70},
    };
    for (const step& s : steps) {
        bool ok = s.kind == 's'   ? file->seek(u64(s.value))
                  : s.kind == 'e' ? file->seek_from_end(u64(s.value))
                                  : file->seek_relative(s.value);
        EXPECT_EQ(ok, s.ok) << s.kind << " " << s.value;
        EXPECT_EQ(file->tell(), s.after) << s.kind << " " << s.value;
    }
}

TEST_F(file_layer, synchronous_read_past_end_fails_but_advances) {
    auto file = fs.open_input(dir.write("f", "abcdef").c_str(), 0);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->seek(4));
    char buffer[4];
    // Two of the four bytes exist, yet the position moves by the full request, from 4 to 8, beyond
    // the file's six bytes.
    EXPECT_FALSE(file->read(buffer, 4));
    EXPECT_EQ(file->tell(), 8u);
    EXPECT_EQ(file->read_async(buffer, 1), nullptr) << "only async files queue reads";
}

TEST_F(file_layer, output_files_create_replace_and_seek) {
    std::string name = dir.file("out.bin");
    {
        auto out = fs.open_output(name.c_str(), false, 0);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(out->write("hello world", 11));
        EXPECT_EQ(out->tell(), 11u);
        // Five back from 11 is offset 6, the w of world; the one-byte write changes it in place
        // and keeps what follows.
        EXPECT_TRUE(out->seek_from_end(5));
        EXPECT_TRUE(out->write("W", 1));
        EXPECT_TRUE(out->seek(0));
        EXPECT_TRUE(out->write_u8('H'));
        // write_u8 left the position at 1, so 3 more gives 4. Going back 5 from there would land
        // before the start and is refused.
        EXPECT_TRUE(out->seek_relative(3));
        EXPECT_EQ(out->tell(), 4u);
        EXPECT_FALSE(out->seek_relative(-5));
    }
    EXPECT_EQ(fs.open_output(name.c_str(), false, 0), nullptr) << "existing file kept";
    auto in = fs.open_input(name.c_str(), 0);
    ASSERT_NE(in, nullptr);
    std::string got(11, '\0');
    ASSERT_TRUE(in->read(got.data(), 11));
    EXPECT_EQ(got, "Hello World");
    in.reset();

    auto replaced = fs.open_output(name.c_str(), true, 0);
    ASSERT_NE(replaced, nullptr);
    replaced.reset();
    in = fs.open_input(name.c_str(), 0);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->size(), 0u);
}

TEST_F(file_layer, delete_on_close_removes_the_file_when_the_stream_goes) {
    std::string in_name = dir.write("in.tmp", "x");
    std::string out_name = dir.file("out.tmp");
    auto in = fs.open_input(in_name.c_str(), file_delete_on_close);
    auto out = fs.open_output(out_name.c_str(), true, file_delete_on_close);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    // Both names stay visible while the streams are open; the files go when reset destroys the
    // streams.
    EXPECT_TRUE(fs.exists(in_name.c_str()));
    EXPECT_TRUE(fs.exists(out_name.c_str()));
    in.reset();
    out.reset();
    EXPECT_FALSE(fs.exists(in_name.c_str()));
    EXPECT_FALSE(fs.exists(out_name.c_str()));
}

TEST_F(file_layer, files_and_directories_are_told_apart_and_removed) {
    std::string sub = dir.file("sub");
    EXPECT_FALSE(fs.is_directory(sub.c_str()));
    EXPECT_TRUE(fs.create_directory(sub.c_str()));
    EXPECT_FALSE(fs.create_directory(sub.c_str()));
    EXPECT_TRUE(fs.is_directory(sub.c_str()));
    EXPECT_TRUE(fs.is_directory_on_path(sub.c_str()));
    EXPECT_FALSE(fs.exists(sub.c_str())) << "a directory is not a file";

    std::string file = dir.write("sub/f", "1");
    std::string backslashed = dir.path() + "sub\\f";
    EXPECT_TRUE(fs.exists(backslashed.c_str())) << "'\\' separates too";
    EXPECT_TRUE(fs.exists_on_path(file.c_str()));
    EXPECT_FALSE(fs.is_directory(file.c_str()));
    EXPECT_FALSE(fs.remove_directory(sub.c_str())) << "not empty";
    // Deleting through the backslash name and then failing through the slash name shows that both
    // mean the same file. The folder can be removed only after this, since remove_directory
    // refuses one that is not empty.
    EXPECT_TRUE(fs.delete_file(backslashed.c_str()));
    EXPECT_FALSE(fs.delete_file(file.c_str()));
    EXPECT_TRUE(fs.remove_directory(sub.c_str()));
    EXPECT_FALSE(fs.is_directory(sub.c_str()));
}

TEST_F(file_layer, touch_moves_only_the_modification_time) {
    std::string name = dir.write("t", "abcd");
    // Setting the times back to 2001 lets the later comparison work without a pause: touch must
    // give something far newer, whatever the resolution of the clock.
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), old_times, 0), 0);
    u64 before = 0;
    ASSERT_TRUE(fs.get_file_time(name.c_str(), &before));
    // 2001-09-09 01:46:40 UTC in 100-ns ticks since 1601.
    EXPECT_EQ(before, (1000000000ull + 11644473600ull) * 10000000ull);

    EXPECT_TRUE(fs.touch(name.c_str()));
    u64 after = 0;
    ASSERT_TRUE(fs.get_file_time(name.c_str(), &after));
    EXPECT_GT(after, before);
    EXPECT_EQ(fs.open_input(name.c_str(), 0)->size(), 4u);

    EXPECT_FALSE(fs.touch(dir.file("none").c_str()));
    // The marker value shows that a failed call leaves the output alone. That the lookup fails
    // also shows that touch did not create the file.
    u64 untouched = 123;
    EXPECT_FALSE(fs.get_file_time(dir.file("none").c_str(), &untouched));
    EXPECT_EQ(untouched, 123u);
}

TEST_F(file_layer, find_lists_matching_entries_with_the_pattern_directory) {
    dir.write("a.bin", "12");
    dir.write("b.bin", "1234");
    dir.write("c.cue", "x");
    fs.create_directory(dir.file("d.bin").c_str());

    for (std::string pattern : {dir.path() + "*.bin", dir.path() + "?.bin"}) {
        file_find_data found;
        auto search = fs.find_first(pattern.c_str(), &found);
        ASSERT_NE(search, nullptr) << pattern;
        std::map<std::string, std::pair<bool, u64>> seen;
        // find_first has already filled found with the first match, so that entry is recorded
        // before find_next overwrites it.
        do
            seen[found.path] = {found.is_directory, found.size};
        while (search->find_next(&found));
        ASSERT_EQ(seen.size(), 3u) << pattern;
        EXPECT_EQ(seen[dir.file("a.bin")], std::make_pair(false, u64(2)));
        EXPECT_EQ(seen[dir.file("b.bin")], std::make_pair(false, u64(4)));
        EXPECT_TRUE(seen[dir.file("d.bin")].first);
    }

    // Cuts the trailing separator and joins with a backslash instead; results must repeat the
    // directory part just as the pattern spelled it.
    std::string back = dir.path().substr(0, dir.path().size() - 1) + "\\c.*";
    file_find_data found;
    auto search = fs.find_first(back.c_str(), &found);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(found.path, dir.path().substr(0, dir.path().size() - 1) + "\\c.cue");
    EXPECT_FALSE(search->find_next(&found));

    EXPECT_EQ(fs.find_first((dir.path() + "*.iso").c_str(), &found), nullptr);
    EXPECT_EQ(fs.find_first((dir.path() + "nothing/*").c_str(), &found), nullptr);
}

TEST(search_path_walk, name_as_given_first_then_each_directory) {
    struct row {
        const char* text;
        std::vector<std::string> elements;
    };
    // The walk yields an empty element first, which stands for the name as given. Empty parts
    // between semicolons are skipped, and a slash is added where a part does not end in a
    // separator: cds becomes cds/, while bios/ stays as it is.
    const row rows[] = {
        {";", {""}},
        {"", {""}},
        {"cds;bios/;;a\\", {"", "cds/", "bios/", "a\\"}},
    };
    for (const row& r : rows) {
        search_path path(r.text);
        std::vector<std::string> got;
        std::string element;
        while (path.next(&element))
            got.push_back(element);
        EXPECT_EQ(got, r.elements) << r.text;
    }
}

TEST(file_name_helpers, table) {
    struct row {
        const char* source;
        const char* extension;
        const char* replaced;
        const char* base;
    };
    // The two helpers cut at different dots. replace_extension takes the last dot in the whole
    // string, so some.dir/file with bin becomes some.bin. get_base_name looks after the last slash
    // or backslash and cuts at the first dot there, so name.ext.gz gives name. A colon is no
    // separator, and replace_extension returns a name without a dot unchanged.
    const row rows[] = {
        {"x.log", "idx", "x.idx", "x"},
        {"/dir/name.ext.gz", "z", "/dir/name.ext.z", "name"},
        {"dir\\name.ext.gz", "z", "dir\\name.ext.z", "name"},
        {"noext", "idx", "noext", "noext"},
        {"some.dir/file", "bin", "some.bin", "file"},
        {"a:b.c", "d", "a:b.d", "a:b"},
        {"", "e", "", ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(replace_extension(r.source, r.extension), r.replaced) << r.source;
        EXPECT_EQ(get_base_name(r.source), r.base) << r.source;
    }
}

TEST_F(file_layer, path_directory_of_files_and_directories) {
    ASSERT_NE(get_file_system(), nullptr);
    std::string sub = dir.file("sub");
    ASSERT_TRUE(fs.create_directory(sub.c_str()));
    struct row {
        std::string path;
        std::string directory;
    };
    // An existing folder named without a final separator gets a slash. Otherwise the text after
    // the last separator is dropped and the separator kept as written; with no separator the
    // answer is ./, also for an empty path.
    const row rows[] = {
        {sub, sub + "/"},
        {sub + "/", sub + "/"},
        {sub + "\\file", sub + "\\"},
        {sub + "/file", sub + "/"},
        {"dir/file", "dir/"},
        {"file.bin", "./"},
        {"", "./"},
    };
    for (const row& r : rows)
        EXPECT_EQ(get_path_directory(r.path), r.directory) << r.path;
}

TEST_F(file_layer, names_not_found_as_written_are_matched_ignoring_case) {
    dir.write("Track01.bin", "x");
    std::string folder = dir.path().substr(0, dir.path().size() - 1);
    struct row {
        std::string name;
        std::string resolved;
    };
    // Where nothing matches, as for track02.bin or a name in a missing folder, the name comes back
    // as it was given.
    const row rows[] = {
        {dir.file("Track01.bin"), dir.file("Track01.bin")},
        {dir.file("TRACK01.BIN"), dir.file("Track01.bin")},
        {folder + "\\track01.Bin", folder + "\\Track01.bin"},
        {dir.file("track02.bin"), dir.file("track02.bin")},
        {dir.file("nodir/track01.bin"), dir.file("nodir/track01.bin")},
    };
    for (const row& r : rows)
        EXPECT_EQ(resolve_name_case(r.name), r.resolved) << r.name;
}

// Reads served by the reader thread (these also run under ThreadSanitizer).
struct async_file_reads : file_layer {
    std::string bytes = pattern_bytes(100000);
    std::unique_ptr<input_stream> open() {
        return fs.open_input(dir.write("async.bin", bytes).c_str(), file_async_reads);
    }
};

TEST_F(async_file_reads, consecutive_requests_cover_consecutive_ranges) {
    auto file = open();
    ASSERT_NE(file, nullptr);
    // The two reads cover 1000 to 5999 and 6000 to 12999. The position stands at 13000 before
    // either is waited for, since it moves by the requested size when a read is queued.
    ASSERT_TRUE(file->seek(1000));
    std::string first(5000, '\0'), second(7000, '\0');
    io_request* a = file->read_async(first.data(), first.size());
    io_request* b = file->read_async(second.data(), second.size());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(file->tell(), 13000u);
    // Waiting in reverse order must not matter.
    EXPECT_TRUE(b->wait());
    EXPECT_TRUE(a->wait());
    EXPECT_TRUE(a->poll());
    EXPECT_EQ(a->bytes_done(), 5000u);
    EXPECT_EQ(b->bytes_done(), 7000u);
    EXPECT_EQ(first, bytes.substr(1000, 5000));
    EXPECT_EQ(second, bytes.substr(6000, 7000));
    a->release();
    b->release();
}

TEST_F(async_file_reads, many_more_than_the_outstanding_limit_all_complete) {
    auto file = open();
    ASSERT_NE(file, nullptr);
    // Each read takes 1000 bytes of the 100000-byte file, so max_outstanding_reads can be at most
    // 31 here: 3 * 31 + 5 is 98 reads, while 32 would need 101000 bytes.
    constexpr int count = 3 * max_outstanding_reads + 5;
    // Sized in one go, before the loop hands out data() pointers, so that no buffer moves while a
    // read may still fill it.
    std::vector<std::string> buffers(count, std::string(1000, '\0'));
    std::vector<io_request*> requests;
    for (auto& buffer : buffers)
        requests.push_back(file->read_async(buffer.data(), buffer.size()));
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(requests[i]->wait()) << i;
        EXPECT_EQ(buffers[i], bytes.substr(i * 1000, 1000)) << i;
        requests[i]->release();
    }
}

TEST_F(async_file_reads, read_cut_short_reports_bytes_read_and_zero_fills) {
    auto file = open();
    ASSERT_NE(file, nullptr);
    // Ten bytes remain and 30 are asked for; the q fill makes the 20 zeroed bytes visible.
    ASSERT_TRUE(file->seek(99990));
    std::string buffer(30, 'q');
    io_request* request = file->read_async(buffer.data(), buffer.size());
    EXPECT_FALSE(request->wait());
    EXPECT_FALSE(request->poll());
    EXPECT_EQ(request->bytes_done(), 10u);
    EXPECT_EQ(buffer, bytes.substr(99990) + std::string(20, '\0'));
    request->release();

    ASSERT_TRUE(file->seek(100000));
    request = file->read_async(buffer.data(), 1);
    EXPECT_FALSE(request->wait());
    EXPECT_EQ(request->bytes_done(), 0u);
    request->release();
}

// Reads of a large sparse file keep the reader busy while the last request,
// queued behind them, is cancelled.
TEST_F(async_file_reads, cancelled_request_never_succeeds) {
    std::string name = dir.file("sparse.bin");
    constexpr u64 piece = 16 << 20;
    {
        int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, piece), 0);
        ::close(fd);
    }
    auto file = fs.open_input(name.c_str(), file_async_reads);
    ASSERT_NE(file, nullptr);
    std::vector<u8> big(piece), small(4096, 0xee);
    std::vector<io_request*> busy;
    // Stops one short of the limit, so the request to be cancelled still fits beside the busy
    // ones.
    for (int i = 0; i + 1 < max_outstanding_reads; ++i) {
        // Each read leaves the position at the end, so without the seek the next one would find
        // nothing to read and keep nobody busy.
        ASSERT_TRUE(file->seek(0));
        busy.push_back(file->read_async(big.data(), big.size()));
    }
    ASSERT_TRUE(file->seek(0));
    io_request* cancelled = file->read_async(small.data(), small.size());
    cancelled->cancel();
    EXPECT_FALSE(cancelled->wait());
    EXPECT_FALSE(cancelled->poll());
    EXPECT_EQ(cancelled->bytes_done(), 0u);
    EXPECT_EQ(small[0], 0xee) << "a cancelled read touches nothing";
    for (io_request* request : busy) {
        EXPECT_TRUE(request->wait());
        request->release();
    }
    cancelled->release();
}

TEST_F(async_file_reads, destroying_the_file_settles_every_request) {
    auto file = open();
    ASSERT_NE(file, nullptr);
    // 40 reads of 2000 bytes need 80000 of the 100000 bytes, so a false wait cannot come from
    // reaching the end of the file.
    constexpr int count = 40;
    std::vector<std::string> buffers(count, std::string(2000, '\0'));
    std::vector<io_request*> requests;
    for (auto& buffer : buffers)
        requests.push_back(file->read_async(buffer.data(), buffer.size()));
    // Requests outlive the file: wait, cancel and release are still called on them below, and each
    // still has to be released.
    file.reset();
    for (int i = 0; i < count; ++i) {
        // Completed before the file went, or cancelled: never left hanging
        // and never partly right.
        if (requests[i]->wait())
            EXPECT_EQ(buffers[i], bytes.substr(i * 2000, 2000)) << i;
        else
            EXPECT_EQ(requests[i]->bytes_done(), 0u) << i;
        requests[i]->cancel();
        requests[i]->release();
    }
}

TEST_F(async_file_reads, synchronous_and_asynchronous_reads_share_the_position) {
    auto file = open();
    ASSERT_NE(file, nullptr);
    std::string a(100, '\0'), b(100, '\0');
    io_request* request = file->read_async(a.data(), 100);
    // Queueing the first read already moved the position to 100, so this one gets bytes 100 to 199
    // whether or not the first has finished.
    ASSERT_TRUE(file->read(b.data(), 100));
    ASSERT_TRUE(request->wait());
    request->release();
    EXPECT_EQ(a, bytes.substr(0, 100));
    EXPECT_EQ(b, bytes.substr(100, 100));
}

}  // namespace
