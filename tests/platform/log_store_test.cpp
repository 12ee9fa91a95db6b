// The logging store: lines from text and records, block boundaries, the
// two indexes with their compressed blocks, the filter, the global switch
// and the cache files.
#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/log_store.h"

namespace {

// The tests below fill the store's text blocks in units of this size.
constexpr u32 mib = 1u << 20;

// Null stands for an unset or empty variable. Tests that need a path of their own then fall back
// to /tmp.
const char* cache_dir() {
    const char* dir = std::getenv("QEL_TEST_TMP");
    return dir && *dir ? dir : nullptr;
}

std::string line_of(log_store& store, u32 line, bool filtered = false, s32* channel = nullptr) {
    char buffer[4096];
    if (!store.format_line(line, filtered, buffer, sizeof buffer, channel)) return "<none>";
    return buffer;
}

// Text of exactly `length` bytes ending in a newline.
std::string filler(u32 length) { return std::string(length - 1, 'x') + "\n"; }

TEST(log_store, text_lines_split_at_newlines_and_continue_without_one) {
    log_store store(cache_dir());
    // The unfinished "c" already counts as a line, which gives 3. The next call completes it to
    // "cd" without raising the count.
    store.append_text(log_misc, 0, "a\nb\nc");
    EXPECT_EQ(store.line_count(), 3u);
    store.append_text(log_misc, 0, "d\n");
    EXPECT_EQ(store.line_count(), 3u);
    // The carriage return before the newline is dropped from the stored line.
    store.append_text(log_misc, 0, "e\r\n");
    ASSERT_EQ(store.line_count(), 4u);
    const char* expected[] = {"a", "b", "cd", "e"};
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(line_of(store, i), std::string("[00000000] ") + expected[i]);
    // The count is one past the last valid index, so reading there must fail.
    EXPECT_EQ(line_of(store, 4), "<none>");
}

TEST(log_store, record_gets_its_own_line_inside_unfinished_text) {
    log_store store(cache_dir());
    store.append_text(log_misc, 1, "ab");
    // A record can't continue open text, so it ends the "ab" line. The "cd" that follows then
    // starts a third line with its own stamp, 2, and isn't joined to "ab".
    store.print(log_cpu, "value %d", 5);
    store.append_text(log_misc, 2, "cd\n");
    ASSERT_EQ(store.line_count(), 3u);
    s32 channel = -1;
    EXPECT_EQ(line_of(store, 0), "[00000001] ab");
    EXPECT_EQ(line_of(store, 1, false, &channel), "[00000000] value 5");
    EXPECT_EQ(channel, log_cpu);
    EXPECT_EQ(line_of(store, 2), "[00000002] cd");
}

TEST(log_store, long_text_line_fills_buffer_with_terminated_prefix) {
    log_store store(cache_dir());
    store.append_text(log_misc, 0, "0123456789abcdef\n");
    char buffer[16];
    ASSERT_TRUE(store.format_line(0, false, buffer, sizeof buffer, nullptr));
    // Of the 15 usable characters the stamp and its space take 11, which leaves four for the text.
    // Cutting a line still counts as success.
    EXPECT_STREQ(buffer, "[00000000] 0123");
    // Even the stamp alone may not fit.
    ASSERT_TRUE(store.format_line(0, false, buffer, 5, nullptr));
    EXPECT_STREQ(buffer, "[000");
}

// A 58-byte record placed `before` bytes ahead of the first 1 MiB boundary
// reads the same wherever the boundary cuts it (70: not at all), and so does
// a text line across the second boundary, both while the block is being
// filled and after the blocks went to the cache file.
TEST(log_store, lines_across_a_text_block_boundary) {
    const std::string record = "[00000000] pc=8001abcd straddling string 2.250000 -77";
    const std::string text = "[00000000] " + std::string(40, 't');
    // With 70 the 58-byte record ends 12 bytes short of the boundary. The smaller distances cut it
    // at different places, from its first byte onwards.
    for (u32 before : {1u, 3u, 8u, 9u, 10u, 20u, 40u, 70u}) {
        SCOPED_TRACE("starts " + std::to_string(before) + " bytes before the boundary");
        log_store store(cache_dir());
        // This line ends `before` bytes ahead of the first boundary, so the record starts exactly
        // there.
        store.append_text(log_misc, 0, filler(mib - before).c_str());
        store.print(log_gpu, "pc=%08x %s %f %I64d", 0x8001abcdu, "straddling string", 2.25, s64(-77));
        // The record ends at 1 MiB - before + 58. Adding 1 MiB - 78 + before brings the position
        // to 2 MiB - 20 whatever `before` is, so the 41-byte text line that follows has 20 bytes
        // on one side of the second boundary and 21 on the other.
        store.append_text(log_misc, 0, filler(mib - 78 + before).c_str());
        store.append_text(log_misc, 0, (std::string(40, 't') + "\n").c_str());
        ASSERT_EQ(store.line_count(), 4u);
        EXPECT_EQ(line_of(store, 1), record);
        EXPECT_EQ(line_of(store, 3), text);
        // Push both blocks out to the file and read them back through the
        // two-slot cache.
        for (int i = 0; i < 3; ++i) store.append_text(log_misc, 0, filler(mib).c_str());
        EXPECT_EQ(line_of(store, 1), record);
        EXPECT_EQ(line_of(store, 3), text);
        // The filler is far longer than the buffer in line_of, so it comes back cut to 4095
        // characters.
        EXPECT_EQ(line_of(store, 0).size(), 4095u);
        EXPECT_EQ(line_of(store, 1), record);
    }
}

u32 test_stamp = 0;
// Code 0 is the request for a stamp. Each one adds 3, so with the counter reset line i carries 3 *
// (i + 1), and a lost or repeated call would shift every later stamp.
int stamp_callback(int code, void*) { return code == 0 ? static_cast<int>(test_stamp += 3) : 0; }

TEST(log_store, line_two_to_the_twentieth_flushes_both_indexes) {
    log_store store(cache_dir());
    // Setting the mask while the store is empty makes each new GPU line enter both indexes, so the
    // two fill up in step. The result is -1 because no line passes yet.
    EXPECT_EQ(store.rebuild_filter(u64(1) << log_gpu, -1), -1);
    test_stamp = 0;
    // The callback is global and outlives this store. It must be removed below, since other tests
    // expect zero stamps.
    log_set_host_callback(stamp_callback);
    const u32 lines = log_store::index_block_lines;
    // Stops one line short of a full index block, to show that nothing is flushed early.
    for (u32 i = 0; i < lines - 1; ++i) store.print(log_gpu, "line %u", i);
    EXPECT_EQ(store.flushed_blocks(false), 0u);
    EXPECT_EQ(store.flushed_blocks(true), 0u);
    store.print(log_gpu, "line %u", lines - 1);
    EXPECT_EQ(store.flushed_blocks(false), 1u);
    EXPECT_EQ(store.flushed_blocks(true), 1u);
    // A CPU line fails the mask, so only the main index grows. This sets the two counts one apart.
    store.print(log_cpu, "after %s", "the block");
    log_set_host_callback(nullptr);
    ASSERT_EQ(store.line_count(), lines + 1);
    ASSERT_EQ(store.filtered_count(), lines);

    // Lines come back from the compressed blocks with offsets and stamps
    // restored.
    char expected[64];
    for (u32 i : {0u, 1u, 12345u, lines / 2, lines - 1}) {
        std::snprintf(expected, sizeof expected, "[%08x] line %u", 3 * (i + 1), i);
        EXPECT_EQ(line_of(store, i), expected);
        EXPECT_EQ(line_of(store, i, true), expected);
    }
    std::snprintf(expected, sizeof expected, "[%08x] after the block", 3 * (lines + 1));
    EXPECT_EQ(line_of(store, lines), expected);
    EXPECT_EQ(line_of(store, lines, true), "<none>");

    // Rebuilding walks the flushed block and flushes the filtered one again.
    EXPECT_EQ(store.rebuild_filter(u64(1) << log_cpu, -1), 0);
    EXPECT_EQ(store.filtered_count(), 1u);
    EXPECT_EQ(store.flushed_blocks(true), 0u);
    EXPECT_EQ(store.rebuild_filter((u64(1) << log_cpu) | (u64(1) << log_gpu), -1), 0);
    EXPECT_EQ(store.filtered_count(), lines + 1);
    EXPECT_EQ(store.flushed_blocks(true), 1u);
    // Every line before 700000 is a GPU line, so its filtered index equals its main index.
    EXPECT_EQ(store.rebuild_filter(u64(1) << log_gpu, 700000), 700000);
    EXPECT_EQ(line_of(store, 700000, true), line_of(store, 700000));
    // The kept line fails the new mask. The next line to pass is the CPU line at the very end,
    // which has index 0 in the new filter.
    EXPECT_EQ(store.rebuild_filter(u64(1) << log_cpu, 700000), 0);
    EXPECT_EQ(store.cache_write_failures(), 0u);
}

// Main lines 0..5 on these channels.
const log_channel filter_channels[] = {log_cpu, log_gpu, log_cpu, log_spu, log_gpu, log_cdrom};

// The shift is done in 64 bits because there are 34 channels, more than a 32-bit mask can hold.
constexpr u64 bit(log_channel c) { return u64(1) << c; }

TEST(log_store, rebuild_filter_keeps_the_selected_line) {
    const struct {
        u64 mask_before;
        s32 keep;
        u64 mask_after;
        s32 result;
        u32 count;
    } cases[] = {
        // Keep a line that still passes: its new index.
        {bit(log_cpu) | bit(log_gpu), 2, ~u64(0), 2, 6},
        {~u64(0), 4, bit(log_gpu), 1, 2},
        // Keep a line that no longer passes: the next one that does.
        {~u64(0), 1, bit(log_cpu) | bit(log_spu), 1, 3},
        {~u64(0), 3, bit(log_cdrom), 0, 1},
        // None passes at or after it: keep is returned as it was.
        {~u64(0), 3, bit(log_cpu), 3, 2},
        // No line to keep: 0 when something passes, else -1.
        {0, -1, bit(log_spu), 0, 1},
        {~u64(0), -1, bit(log_pad), -1, 0},
        {~u64(0), -1, 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("keep " + std::to_string(c.keep) + " mask " + std::to_string(c.mask_after));
        log_store store(cache_dir());
        // The mask is set before any line exists, so the lines are filtered as they arrive and
        // keep refers to that result.
        store.rebuild_filter(c.mask_before, -1);
        for (u32 i = 0; i < std::size(filter_channels); ++i) store.print(filter_channels[i], "line %u", i);
        EXPECT_EQ(store.rebuild_filter(c.mask_after, c.keep), c.result);
        EXPECT_EQ(store.filtered_count(), c.count);
        EXPECT_EQ(store.mask(), c.mask_after);
        // The filtered lines are the passing main lines, in order.
        u32 f = 0;
        for (u32 i = 0; i < std::size(filter_channels); ++i) {
            // The filtered index f moves on only for lines that pass, which pairs each filtered
            // line with its main line.
            if (!((c.mask_after >> filter_channels[i]) & 1)) continue;
            s32 channel = -1;
            EXPECT_EQ(line_of(store, f++, true, &channel), line_of(store, i));
            EXPECT_EQ(channel, filter_channels[i]);
        }
    }
}

TEST(log_store, new_lines_follow_the_mask_and_ask_for_one_refresh) {
    log_store store(cache_dir());
    int refreshes = 0;
    // The context pointer carries the counter, since a function pointer can't hold a capture.
    store.set_refresh_callback([](void* n) { ++*static_cast<int*>(n); }, &refreshes);
    store.rebuild_filter(bit(log_gpu), -1);
    store.print(log_cpu, "not shown");
    EXPECT_EQ(refreshes, 0);
    store.print(log_gpu, "shown %d", 1);
    store.print(log_gpu, "shown %d", 2);
    // The second line finds a request already pending and doesn't make another.
    EXPECT_EQ(refreshes, 1);
    // This re-arms the request. Without it the third line would be added with no further callback.
    store.refresh_done();
    store.print(log_gpu, "shown %d", 3);
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(store.filtered_count(), 3u);
    EXPECT_EQ(line_of(store, 2, true), "[00000000] shown 3");
}

TEST(log_store, save_writes_the_filtered_lines) {
    log_store store(cache_dir());
    store.rebuild_filter(bit(log_cdrom), -1);
    store.print(log_cdrom, "two\nlines %d\n", 1);
    store.print(log_spu, "skipped");
    store.append_text(log_cdrom, 5, "text line\n");
    std::string path = std::string(cache_dir() ? cache_dir() : "/tmp") + "/log_store_save.log";
    ASSERT_TRUE(store.save(path.c_str()));
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "[00000000] two\n[00000005] text line\n");
    std::remove(path.c_str());
    // Save reports a path it can't open by returning false.
    EXPECT_FALSE(store.save("/nonexistent-dir/x.log"));
}

int callback_calls = 0;
// Counts the calls with any code, so the test can show that a disabled log doesn't even ask for a
// stamp.
int counting_callback(int code, void*) {
    ++callback_calls;
    return code == 0 ? 0x00120034 : 0;
}

TEST(log_store, global_switch_guards_every_line) {
    // The free logging functions write to this shared instance, which may already hold lines. The
    // test therefore compares against the count taken beforehand.
    log_store& store = log_store::instance();
    log_set_host_callback(counting_callback);
    callback_calls = 0;
    log_enable(false);
    u32 before = store.line_count();
    log_printf(log_gpu, "off %d", 1);
    log_printf_now(log_gpu, "off %d", 2);
    EXPECT_EQ(store.line_count(), before);
    EXPECT_EQ(callback_calls, 0);

    log_enable(true);
    log_printf(log_gpu, "on %d", 3);
    log_printf_now(log_spu, "now %s\n", std::string("formatted"));
    log_enable(false);
    log_set_host_callback(nullptr);
    // Each enabled line asked for one stamp, the deferred and the immediate one alike.
    EXPECT_EQ(callback_calls, 2);
    ASSERT_EQ(store.line_count(), before + 2);
    s32 channel = -1;
    EXPECT_EQ(line_of(store, before, false, &channel), "[00120034] on 3");
    EXPECT_EQ(channel, log_gpu);
    EXPECT_EQ(line_of(store, before + 1, false, &channel), "[00120034] now formatted");
    EXPECT_EQ(channel, log_spu);
    // The first argument supplies the low bits of the mask. The result is 0 because at least one
    // SPU line was just logged, and an empty mask gives -1.
    EXPECT_EQ(log_set_filter(u32(1) << log_spu, 0), 0);
    EXPECT_EQ(store.mask(), bit(log_spu));
    EXPECT_EQ(log_set_filter(0, 0), -1);
}

TEST(log_store, channel_names_come_from_the_installed_table) {
    // This holds only while no table is installed, so the test removes its own table at the end;
    // otherwise a repeated run in the same process would fail here.
    EXPECT_EQ(log_channel_name(log_misc), nullptr);
    log_set_channel_names(log_channel_names, log_channel_count);
    EXPECT_EQ(log_channel_name_count(), 34u);
    EXPECT_STREQ(log_channel_name(log_cdromreg), "CDROMreg");
    EXPECT_STREQ(log_channel_name(log_ispu2), "ISPU2");
    EXPECT_STREQ(log_channel_name(log_vif), "VIF");
    // An index equal to the count and a negative one both give null and don't read outside the
    // table.
    EXPECT_EQ(log_channel_name(log_channel_count), nullptr);
    EXPECT_EQ(log_channel_name(-1), nullptr);
    log_set_channel_names(nullptr, 0);
}

// Worker threads log while a viewer reads under both locks: every line
// arrives whole, and each thread's lines keep their order.
TEST(log_store, threads_log_while_a_viewer_reads) {
    log_store store(cache_dir());
    // With every channel passing, filtered and main indexes are equal. That is why the final loop
    // can read the filtered index while counting up to line_count.
    store.rebuild_filter(~u64(0), -1);
    constexpr int threads = 4;
    constexpr u32 per_thread = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&store, t] {
            // The thread number also serves as the channel, which later tells whose line it is.
            // Every eighth line is formatted at once, so both ways of logging run against each
            // other.
            for (u32 i = 0; i < per_thread; ++i) {
                if (i % 8 == 0)
                    store.print_now(t, "thread %d text %u\n", t, i);
                else
                    store.print(t, "thread %d line %u", t, i);
            }
        });
    std::thread viewer([&store] {
        char line[256];
        for (int pass = 0; pass < 2000; ++pass) {
            // Both locks are held from reading the count until the line is formatted, so n - 1
            // still names the last filtered line when it's used.
            store.lock_both();
            u32 n = store.filtered_count();
            if (n > 0) store.format_line(n - 1, true, line, sizeof line, nullptr);
            store.unlock_both();
        }
    });
    // All workers must have finished before the count and the lines are checked, as the code below
    // takes no locks.
    for (auto& w : workers) w.join();
    viewer.join();
    ASSERT_EQ(store.line_count(), threads * per_thread);
    // Holds the next number expected from each thread. Threads may interleave in any order, but a
    // lost, repeated or swapped line within one thread breaks its own sequence.
    u32 next[threads] = {};
    for (u32 i = 0; i < store.line_count(); ++i) {
        s32 channel = -1;
        std::string text = line_of(store, i, true, &channel);
        ASSERT_GE(channel, 0);
        ASSERT_LT(channel, threads);
        const char* kind = next[channel] % 8 == 0 ? "text" : "line";
        ASSERT_EQ(text, "[00000000] thread " + std::to_string(channel) + " " + kind + " " +
                            std::to_string(next[channel]));
        ++next[channel];
    }
}

// Leaves out the two entries that every directory has. A directory that can't be opened gives an
// empty list.
std::vector<std::string> directory_entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(log_store, cache_files_leave_no_names_behind) {
    std::string dir = std::string(cache_dir() ? cache_dir() : "/tmp") + "/log_store_cache";
    // The result is ignored, so a directory left over from an earlier run is simply used again.
    mkdir(dir.c_str(), 0700);
    {
        // The scope ends the store's life before the second listing, so the directory is checked
        // both during use and after destruction.
        log_store store(dir.c_str());
        for (int i = 0; i < 3; ++i) store.append_text(log_misc, 0, filler(mib).c_str());
        // The first 14 characters are the 11 of the stamp and three of the filler. Reading them
        // shows that the data stays reachable although the directory lists no file.
        EXPECT_EQ(line_of(store, 0).substr(0, 14), "[00000000] xxx");
        EXPECT_TRUE(directory_entries(dir).empty());
        EXPECT_EQ(store.cache_write_failures(), 0u);
    }
    EXPECT_TRUE(directory_entries(dir).empty());
    rmdir(dir.c_str());
}

TEST(log_store, failed_cache_writes_are_counted_and_reported_once) {
    // Building a store on a missing directory doesn't fail; the failure appears once a full block
    // has to be written.
    log_store store("/nonexistent-qel-log-dir");
    testing::internal::CaptureStderr();
    // Each filler is exactly one block long, so three of them mean three failed writes.
    for (int i = 0; i < 3; ++i) store.append_text(log_misc, 0, filler(mib).c_str());
    store.append_text(log_misc, 0, "still here\n");
    EXPECT_EQ(store.cache_write_failures(), 3u);
    // The lost block reads as empty; the block being filled is intact.
    EXPECT_EQ(line_of(store, 0), "[00000000] ");
    EXPECT_EQ(line_of(store, 3), "[00000000] still here");
    std::string errors = testing::internal::GetCapturedStderr();
    const std::string message = "log: failed to write a cache file";
    ASSERT_NE(errors.find(message), std::string::npos) << errors;
    // Searching again from one past the first match finds nothing, so three failures gave one
    // message.
    EXPECT_EQ(errors.find(message, errors.find(message) + 1), std::string::npos) << errors;
}

}  // namespace
