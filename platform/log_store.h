// The logging store: every line ever logged, kept as text and records in
// 1 MiB blocks and found through two line indexes (all lines, and the lines
// of the channels in the filter mask) of 2^20 entries a block.
//
// Full text blocks and full index blocks (delta-coded, then compressed with
// zlib) are spilled to three unnamed temporary files in $TMPDIR; two blocks
// of each kind stay cached for reading. Nothing is allocated, and no file
// made, before the first line arrives.
//
// Locks: the text lock (text, main index, formats) is always taken before
// the filter lock (filtered index, mask). Readers that walk lines hold both
// through lock_both(); every operation here also takes what it needs itself.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/types.h"

class log_store {
public:
    static constexpr u32 text_block_bytes = 1u << 20;
    static constexpr u32 index_block_lines = 1u << 20;

    // The process's store, made on first use and never destroyed.
    static log_store& instance();

    // Cache files go to the given directory, or to $TMPDIR (else /tmp).
    explicit log_store(const char* cache_directory = nullptr);
    ~log_store();
    log_store(const log_store&) = delete;
    log_store& operator=(const log_store&) = delete;

    // What log_printf and log_printf_now do, into this store, whether or not
    // logging is enabled.
    template <typename... Args>
    void print(int channel, log_format<Args...> format, const Args&... args) {
        log_detail::record(this, !format.checked(), channel, format.text(), args...);
    }
    template <typename... Args>
    void print_now(int channel, log_format<Args...> format, const Args&... args) {
        log_detail::record(this, true, channel, format.text(), args...);
    }

    // A record: the format (kept by address) and its encoded arguments.
    void append_record(int channel, u32 stamp, const char* format, const u8* args, u32 length);
    // Text: a line starts after every '\n'; text without one continues the
    // current line on the next append.
    void append_text(int channel, u32 stamp, const char* text);

    void lock_both();
    void unlock_both();

    u32 line_count();
    u32 filtered_count();
    u64 mask();

    // "[stamp] text" of a line of the main or the filtered index, cut to
    // fit buffer (length bytes with the terminating zero). False when there
    // is no such line.
    bool format_line(u32 line, bool filtered, char* buffer, s32 length, s32* channel);

    // Sets the mask and rebuilds the filtered index. Returns the new index
    // of filtered line keep, or of the first line after it when it no longer
    // passes (keep itself when none does); for keep -1, 0 when any line
    // passes and -1 when none does.
    s32 rebuild_filter(u64 mask, s32 keep);

    // Writes the filtered lines to a text file; false when that fails.
    bool save(const char* path);

    // Called (under both locks) when a filtered line arrives and no refresh
    // is pending; the viewer calls refresh_done() once it has looked.
    void set_refresh_callback(void (*callback)(void* context), void* context);
    void refresh_done();

    // Index blocks flushed so far, and failed writes to the cache files.
    u32 flushed_blocks(bool filtered);
    u64 cache_write_failures();

private:
    struct line_record {
        u32 offset_low;
        u32 offset_high_channel;  // bits 24-31: channel
        u32 stamp;
    };
    struct block_entry {
        u64 offset;
        u32 size;
        bool raw;  // stored uncompressed
    };
    struct cache_file {
        int fd = -1;
        u64 end = 0;
    };
    struct line_index {
        std::unique_ptr<line_record[]> current;
        u32 count = 0;
        u32 flushed = 0;
        std::vector<block_entry> directory;
        std::unique_ptr<line_record[]> cache[2];
        s64 cached[2] = {-1, -1};
        u32 toggle = 0;
        cache_file file;
    };
    struct format_info {
        const char* format;
        u32 id;
        format_info* next;
    };

    bool ready();
    void open_file(cache_file& file);
    void write_file(cache_file& file, const void* data, u64 length, u64 offset);
    void report_once(bool& reported, const char* message);
    u32 intern(const char* format);
    void copy_in(const u8* data, u32 length);
    void add_line(int channel, u32 stamp, u64 offset);
    void store_line(line_index& index, const line_record& record);
    void flush_block(line_index& index);
    const line_record* index_block(line_index& index, u32 block);
    const u8* text_block(u64 block, u32* valid);
    u32 copy_text(u64 offset, void* out, u32 length);
    void copy_text_line(u64 offset, char* out, u32 room);
    static u64 offset_of(const line_record& r);

    std::recursive_mutex text_lock_;
    std::recursive_mutex filter_lock_;
    std::string directory_;
    bool allocated_ = false;
    bool failed_ = false;

    // Text: the block being filled and its number, the read cache.
    std::unique_ptr<u8[]> text_;
    u32 text_used_ = 0;
    u64 text_block_number_ = 0;
    bool at_line_start_ = true;
    std::unique_ptr<u8[]> text_cache_[2];
    s64 text_cached_[2] = {-1, -1};
    u32 text_toggle_ = 0;
    cache_file text_file_;

    line_index main_;
    line_index filtered_;
    std::unique_ptr<u8[]> scratch_;
    u64 scratch_size_ = 0;
    u64 mask_ = 0;

    format_info* buckets_[256] = {};
    std::vector<std::unique_ptr<format_info>> formats_by_id_;
    std::vector<u8> record_buffer_;

    void (*refresh_callback_)(void*) = nullptr;
    void* refresh_context_ = nullptr;
    bool refresh_pending_ = false;

    u64 write_failures_ = 0;
    bool reported_write_ = false;
    bool reported_read_ = false;
    bool reported_index_ = false;
};
