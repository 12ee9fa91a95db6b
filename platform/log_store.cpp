/*
 * Keeps log lines in blocks that spill to unnamed cache files when full. Appending puts the text
 * or argument bytes into one growing stream and a 12-byte entry (offset, channel, stamp) into the
 * main index, and into the filtered index when the channel mask lets it through. Reading goes the
 * other way: format_line finds the entry, follows its offset into the stream, and formats a record
 * or copies plain text. The text lock guards the stream, the main index and the format table; the
 * filter lock guards the filtered index and the mask. Code that needs both takes the text lock
 * first.
 */
#include "platform/log_store.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr u8 record_marker = 0xFF;
constexpr u32 record_head_bytes = 9;  // marker, u32 format id, u32 argument bytes
// Larger records are refused when appended, so a larger size found while reading means damaged
// bytes.
constexpr u32 max_record_args = 1u << 20;
constexpr u64 index_block_bytes = u64(log_store::index_block_lines) * 12;
// Works only for a power of two. The readers also shift line numbers by 20, so index_block_lines
// has to stay 1 << 20.
constexpr u32 line_mask = log_store::index_block_lines - 1;
// Fills all 56 offset bits, so text_block finds no such block and the line shows its stamp alone.
constexpr u64 lost_offset = (u64(1) << 56) - 1;  // no text lives there

bool channel_in(u64 mask, u32 channel) { return channel < 64 && ((mask >> channel) & 1); }

}  // namespace

log_store& log_store::instance() {
    // Never deleted, so the store still exists while static objects are destroyed at exit.
    static log_store* store = new log_store();
    return *store;
}

log_store::log_store(const char* cache_directory) {
    if (cache_directory && *cache_directory) {
        directory_ = cache_directory;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        directory_ = tmp && *tmp ? tmp : "/tmp";
    }
}

log_store::~log_store() {
    for (cache_file* f : {&text_file_, &main_.file, &filtered_.file})
        if (f->fd >= 0) ::close(f->fd);
}

// --- Buffers and cache files ---------------------------------------------

bool log_store::ready() {
    // Buffers and files are made on first use, under the text lock. Running out of memory is
    // final, but a file that fails to open is not: its fd stays negative, appending goes on, and
    // full blocks are lost.
    if (allocated_) return true;
    if (failed_) return false;
    try {
        text_.reset(new u8[text_block_bytes]);
        for (auto& slot : text_cache_) slot.reset(new u8[text_block_bytes]);
        for (line_index* ix : {&main_, &filtered_}) {
            ix->current.reset(new line_record[index_block_lines]);
            for (auto& slot : ix->cache) slot.reset(new line_record[index_block_lines]);
        }
        // compressBound gives the worst case, so compress2 does not run out of room. Both indexes
        // share this buffer for packing and unpacking.
        scratch_size_ = compressBound(index_block_bytes);
        scratch_.reset(new u8[scratch_size_]);
    } catch (const std::bad_alloc&) {
        std::fputs("log: not enough memory for the log store; logging is off\n", stderr);
        failed_ = true;
        text_.reset();
        for (auto& slot : text_cache_) slot.reset();
        for (line_index* ix : {&main_, &filtered_}) {
            ix->current.reset();
            for (auto& slot : ix->cache) slot.reset();
        }
        return false;
    }
    open_file(text_file_);
    open_file(main_.file);
    open_file(filtered_.file);
    allocated_ = true;
    return true;
}

// An unnamed file in the cache directory: O_TMPFILE where the file system
// has it, else a mkstemp name removed at once.
void log_store::open_file(cache_file& file) {
    file.end = 0;
    file.fd = ::open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (file.fd >= 0) return;
    std::string name = directory_ + "/qel-log-XXXXXX";
    // mkostemp writes the chosen name into the string, which unlink then needs. The open
    // descriptor keeps the file alive until it is closed.
    file.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (file.fd >= 0) ::unlink(name.c_str());
}

void log_store::write_file(cache_file& file, const void* data, u64 length, u64 offset) {
    const u8* p = static_cast<const u8*>(data);
    u64 done = 0;
    while (done < length && file.fd >= 0) {
        ssize_t n = ::pwrite(file.fd, p + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<u64>(n);
    }
    // The end moves on even after a failed write, so that the next index block gets an offset of
    // its own and does not overlap this one.
    if (offset + length > file.end) file.end = offset + length;
    if (done != length) {
        ++write_failures_;
        report_once(reported_write_, "log: failed to write a cache file; older lines will be lost\n");
    }
}

void log_store::report_once(bool& reported, const char* message) {
    if (reported) return;
    reported = true;
    std::fputs(message, stderr);
}

// --- Appending ----------------------------------------------------------

u32 log_store::intern(const char* format) {
    // Formats are told apart by address, not by text, so equal text at two addresses gets two ids.
    // The pointer is kept, so the format has to stay valid as long as its records can be shown.
    format_info*& bucket = buckets_[(reinterpret_cast<std::uintptr_t>(format) >> 4) & 255];
    for (format_info* f = bucket; f; f = f->next)
        if (f->format == format) return f->id;
    auto info = std::make_unique<format_info>();
    info->format = format;
    // The id is the position in formats_by_id_, which owns the entry and must only grow: stored
    // records name their format by this number.
    info->id = static_cast<u32>(formats_by_id_.size());
    info->next = bucket;
    bucket = info.get();
    formats_by_id_.push_back(std::move(info));
    return bucket->id;
}

void log_store::copy_in(const u8* data, u32 length) {
    while (length > 0) {
        u32 room = text_block_bytes - text_used_;
        u32 n = length < room ? length : room;
        std::memcpy(text_.get() + text_used_, data, n);
        text_used_ += n;
        data += n;
        length -= n;
        // Writing out as soon as the block is full keeps text_used_ below the block size between
        // calls, so room is never 0 and the loop always advances.
        if (text_used_ == text_block_bytes) {
            write_file(text_file_, text_.get(), text_block_bytes,
                       text_block_number_ * text_block_bytes);
            ++text_block_number_;
            text_used_ = 0;
        }
    }
}

void log_store::append_record(int channel, u32 stamp, const char* format, const u8* args,
                              u32 length) {
    std::lock_guard text_guard(text_lock_);
    if (!ready() || length > max_record_args) return;
    u8 head[record_head_bytes];
    u32 id = intern(format);
    head[0] = record_marker;
    std::memcpy(head + 1, &id, 4);
    std::memcpy(head + 5, &length, 4);
    // The entry has to be made before the bytes are copied, because copying moves the position
    // past the start of the record. A record does not wait for a line end: text left open before
    // it stops at the marker when read.
    add_line(channel, stamp, text_block_number_ * text_block_bytes + text_used_);
    copy_in(head, record_head_bytes);
    copy_in(args, length);
    // Whatever text follows begins a line of its own.
    at_line_start_ = true;
}

void log_store::append_text(int channel, u32 stamp, const char* text) {
    std::lock_guard text_guard(text_lock_);
    if (!text || !ready()) return;
    const u8* p = reinterpret_cast<const u8*>(text);
    while (*p) {
        // A line stays open until its '\n', even across calls. After "ab\ncd" there are two lines,
        // and a following "ef\n" extends the second, which keeps the channel and stamp of its
        // first call.
        if (at_line_start_) {
            add_line(channel, stamp, text_block_number_ * text_block_bytes + text_used_);
            at_line_start_ = false;
        }
        const u8* q = p;
        while (*q && *q != '\n' && *q != record_marker) ++q;
        copy_in(p, static_cast<u32>(q - p));
        if (*q == '\n') {
            copy_in(q++, 1);
            at_line_start_ = true;
        } else if (*q == record_marker) {
            // The marker never appears in text, so a line is never taken
            // for a record.
            const u8 replacement = '?';
            copy_in(&replacement, 1);
            ++q;
        }
        p = q;
    }
}

void log_store::add_line(int channel, u32 stamp, u64 offset) {
    // At the largest 32-bit count no more lines are indexed, though the caller still copies their
    // bytes.
    if (main_.count == 0xFFFFFFFFu) return;
    u32 ch = static_cast<u32>(channel) & 0xFF;
    // The offset is split into 32 low and 24 high bits with the channel above them: offset
    // 0x123456789 on channel 6 is stored as 0x23456789 and 0x06000001.
    line_record r{static_cast<u32>(offset),
                  static_cast<u32>((offset >> 32) & 0xFFFFFF) | (ch << 24), stamp};
    store_line(main_, r);
    std::lock_guard filter_guard(filter_lock_);
    if (!channel_in(mask_, ch)) return;
    store_line(filtered_, r);
    // One call covers all lines until refresh_done. It runs with both locks held, so the callback
    // must not wait for a thread that needs either of them.
    if (refresh_callback_ && !refresh_pending_) {
        refresh_pending_ = true;
        refresh_callback_(refresh_context_);
    }
}

void log_store::store_line(line_index& index, const line_record& record) {
    index.current[index.count & line_mask] = record;
    ++index.count;
    // Flushing at once means the current block is never full between calls, and that flushed is
    // also the number of the block held in memory.
    if ((index.count & line_mask) == 0) flush_block(index);
}

u64 log_store::offset_of(const line_record& r) {
    return r.offset_low | (u64(r.offset_high_channel & 0xFFFFFF) << 32);
}

// Delta-codes the full block in place (so that the slowly growing offsets
// and stamps compress well), compresses it and appends it to the file.
void log_store::flush_block(line_index& index) {
    line_record* r = index.current.get();
    // Runs from the end down so that r[i - 1] still holds its plain value. Offsets 100, 140, 200
    // become 100, 40, 60. The channel bits take part in the 64-bit difference; a wrap is undone by
    // the wrapping sum in index_block.
    for (u32 i = index_block_lines - 1; i > 0; --i) {
        u64 a = r[i].offset_low | (u64(r[i].offset_high_channel) << 32);
        u64 b = r[i - 1].offset_low | (u64(r[i - 1].offset_high_channel) << 32);
        u64 d = a - b;
        r[i].offset_low = static_cast<u32>(d);
        r[i].offset_high_channel = static_cast<u32>(d >> 32);
        r[i].stamp -= r[i - 1].stamp;
    }
    block_entry e{index.file.end, 0, false};
    uLongf packed = static_cast<uLongf>(scratch_size_);
    int rc = compress2(scratch_.get(), &packed, reinterpret_cast<const Bytef*>(r), index_block_bytes,
                       Z_BEST_SPEED);
    if (rc == Z_OK && packed < index_block_bytes) {
        e.size = static_cast<u32>(packed);
        write_file(index.file, scratch_.get(), packed, e.offset);
    } else {
        // Kept as it is when packing fails or saves nothing. The lines are still delta-coded, so a
        // reader must add them up in this case too.
        e.raw = true;
        e.size = static_cast<u32>(index_block_bytes);
        write_file(index.file, r, index_block_bytes, e.offset);
    }
    index.directory.push_back(e);
    ++index.flushed;
}

// --- Reading ------------------------------------------------------------

const log_store::line_record* log_store::index_block(line_index& index, u32 block) {
    if (block == index.flushed) return index.current.get();
    if (block > index.flushed) return nullptr;
    for (u32 s = 0; s < 2; ++s)
        if (index.cached[s] == block) return index.cache[s].get();
    // The two slots are replaced in turn, so a returned pointer holds until the second later miss
    // on the same index.
    u32 slot = index.toggle;
    index.toggle ^= 1;
    // Marked before the read, so a block that fails stays cached as lost and is not read again on
    // each access.
    index.cached[slot] = block;
    line_record* r = index.cache[slot].get();
    const block_entry& e = index.directory[block];
    bool ok = false;
    if (index.file.fd >= 0) {
        u8* target = e.raw ? reinterpret_cast<u8*>(r) : scratch_.get();
        ssize_t n = ::pread(index.file.fd, target, e.size, static_cast<off_t>(e.offset));
        if (n == static_cast<ssize_t>(e.size)) {
            if (e.raw) {
                ok = true;
            } else {
                uLongf out = index_block_bytes;
                ok = uncompress(reinterpret_cast<Bytef*>(r), &out, scratch_.get(), e.size) == Z_OK &&
                     out == index_block_bytes;
            }
        }
    }
    if (!ok) {
        report_once(reported_index_, "log: failed to read an index block\n");
        // These entries are plain values, so they skip the summing below. Their channel reads as 0
        // and their stamp as 0.
        for (u32 i = 0; i < index_block_lines; ++i)
            r[i] = {static_cast<u32>(lost_offset), static_cast<u32>(lost_offset >> 32), 0};
        return r;
    }
    // Undoes flush_block and must run upward, since each sum needs the plain value before it: 100,
    // 40, 60 become 100, 140, 200.
    for (u32 i = 1; i < index_block_lines; ++i) {
        u64 a = r[i].offset_low | (u64(r[i].offset_high_channel) << 32);
        u64 b = r[i - 1].offset_low | (u64(r[i - 1].offset_high_channel) << 32);
        u64 sum = a + b;
        r[i].offset_low = static_cast<u32>(sum);
        r[i].offset_high_channel = static_cast<u32>(sum >> 32);
        r[i].stamp += r[i - 1].stamp;
    }
    return r;
}

// A text block and how many of its bytes hold data; null past the end.
const u8* log_store::text_block(u64 block, u32* valid) {
    *valid = 0;
    // The newest block exists only in memory, filled up to text_used_; later blocks do not exist
    // yet.
    if (block == text_block_number_) {
        *valid = text_used_;
        return text_.get();
    }
    if (block > text_block_number_) return nullptr;
    *valid = text_block_bytes;
    for (u32 s = 0; s < 2; ++s)
        if (text_cached_[s] == static_cast<s64>(block)) return text_cache_[s].get();
    u32 slot = text_toggle_;
    text_toggle_ ^= 1;
    text_cached_[slot] = static_cast<s64>(block);
    u8* data = text_cache_[slot].get();
    ssize_t n = text_file_.fd < 0 ? -1
                                  : ::pread(text_file_.fd, data, text_block_bytes,
                                            static_cast<off_t>(block * text_block_bytes));
    if (n != static_cast<ssize_t>(text_block_bytes)) {
        report_once(reported_read_, "log: failed to read cache block\n");
        // Text reading stops at a zero, so lines in a lost block come out empty instead of showing
        // what the slot held before.
        std::memset(data, 0, text_block_bytes);
    }
    return data;
}

u32 log_store::copy_text(u64 offset, void* out, u32 length) {
    u8* dst = static_cast<u8*>(out);
    u32 done = 0;
    while (done < length) {
        u32 valid;
        // The shift and the mask below must both match text_block_bytes. A range may cross blocks:
        // 9 bytes at offset 1048570 take 6 from block 0 and 3 from block 1. Fewer bytes come back
        // only at the end of the data.
        const u8* block = text_block(offset >> 20, &valid);
        u32 pos = static_cast<u32>(offset & (text_block_bytes - 1));
        if (!block || pos >= valid) break;
        u32 n = valid - pos;
        if (n > length - done) n = length - done;
        std::memcpy(dst + done, block + pos, n);
        done += n;
        offset += n;
    }
    return done;
}

// Copies one text line (up to '\n', '\r', a zero or a record) into out,
// cut to room bytes with the terminating zero.
void log_store::copy_text_line(u64 offset, char* out, u32 room) {
    u32 n = 0;
    while (n + 1 < room) {
        u32 valid;
        const u8* block = text_block(offset >> 20, &valid);
        u32 pos = static_cast<u32>(offset & (text_block_bytes - 1));
        if (!block || pos >= valid) break;
        bool ended = false;
        for (; pos < valid && n + 1 < room; ++pos, ++offset) {
            u8 c = block[pos];
            // The marker ends a line too, because a record can follow text that had no '\n'.
            if (c == '\n' || c == '\r' || c == 0 || c == record_marker) {
                ended = true;
                break;
            }
            out[n++] = static_cast<char>(c);
        }
        if (ended) break;
    }
    out[n] = 0;
}

bool log_store::format_line(u32 line, bool filtered, char* buffer, s32 length, s32* channel) {
    if (!buffer || length <= 0) return false;
    buffer[0] = 0;
    std::lock_guard text_guard(text_lock_);
    std::lock_guard filter_guard(filter_lock_);
    line_index& index = filtered ? filtered_ : main_;
    // A line that does not exist gives false and an empty string; a line cut to the buffer still
    // gives true.
    if (!allocated_ || line >= index.count) return false;
    const line_record* block = index_block(index, line >> 20);
    if (!block) return false;
    line_record r = block[line & line_mask];
    if (channel) *channel = static_cast<s32>(r.offset_high_channel >> 24);

    int n = std::snprintf(buffer, static_cast<std::size_t>(length), "[%08x] ", r.stamp);
    // The stamp takes 11 characters. When it fills the buffer the line is done, and no text is
    // looked up.
    if (n < 0 || n >= length - 1) return true;
    char* out = buffer + n;
    u32 room = static_cast<u32>(length - n);
    u64 offset = offset_of(r);

    u8 head[record_head_bytes];
    // The first byte decides: append_text replaces the marker in text, so finding it here means a
    // record.
    if (copy_text(offset, head, 1) == 1 && head[0] == record_marker) {
        u32 id = 0, args = 0;
        bool ok = copy_text(offset, head, record_head_bytes) == record_head_bytes;
        if (ok) {
            std::memcpy(&id, head + 1, 4);
            std::memcpy(&args, head + 5, 4);
            // The head may reach into a block that could not be read, so the id and size are
            // checked before they are used as an index and a length.
            ok = id < formats_by_id_.size() && args <= max_record_args;
        }
        if (ok) {
            record_buffer_.resize(args);
            ok = copy_text(offset + record_head_bytes, record_buffer_.data(), args) == args;
        }
        if (ok) {
            log_detail::format_encoded(out, room, formats_by_id_[id]->format, record_buffer_.data(),
                                       args);
            // Trailing newlines of the format are dropped so that they do not show as part of the
            // line; inner ones stay.
            std::size_t end = std::strlen(out);
            while (end > 0 && out[end - 1] == '\n') out[--end] = 0;
        } else {
            std::snprintf(out, room, "<damaged record>");
        }
    } else {
        copy_text_line(offset, out, room);
    }
    return true;
}

// --- Filter, viewer and saving ------------------------------------------

s32 log_store::rebuild_filter(u64 mask, s32 keep) {
    std::lock_guard text_guard(text_lock_);
    std::lock_guard filter_guard(filter_lock_);
    // Lines are matched by stream offset, since it stays the same while filtered line numbers
    // change with the mask.
    u64 keep_offset = ~u64(0);
    if (keep >= 0 && allocated_ && static_cast<u32>(keep) < filtered_.count) {
        const line_record* block = index_block(filtered_, static_cast<u32>(keep) >> 20);
        if (block) keep_offset = offset_of(block[keep & line_mask]);
    }

    // Old blocks are of no use under the new mask. If the file cannot be emptied, it is closed and
    // a new one opened below.
    if (filtered_.file.fd >= 0 && ::ftruncate(filtered_.file.fd, 0) != 0) {
        ::close(filtered_.file.fd);
        filtered_.file.fd = -1;
    }
    if (filtered_.file.fd < 0 && allocated_) open_file(filtered_.file);
    filtered_.file.end = 0;
    filtered_.directory.clear();
    // Block numbers start again from 0, so a slot left marked would serve lines of the old filter.
    filtered_.cached[0] = filtered_.cached[1] = -1;
    filtered_.count = 0;
    filtered_.flushed = 0;
    mask_ = mask;

    s32 result = keep;
    bool found = false;
    if (allocated_) {
        // The product needs 64 bits: with the largest count, b = 4096 gives 2 to the 32nd, which
        // would be 0 in 32 bits and never end the loop.
        for (u32 b = 0; b * u64(index_block_lines) < main_.count; ++b) {
            const line_record* block = index_block(main_, b);
            u32 first = b * index_block_lines;
            u32 n = main_.count - first < index_block_lines ? main_.count - first : index_block_lines;
            for (u32 i = 0; i < n; ++i) {
                line_record r = block[i];
                if (!channel_in(mask, r.offset_high_channel >> 24)) continue;
                // This may flush a filtered block through the shared scratch buffer. The main
                // block is unharmed, as it is already unpacked in its own slot.
                store_line(filtered_, r);
                if (!found && (keep < 0 || offset_of(r) >= keep_offset)) {
                    found = true;
                    result = static_cast<s32>(filtered_.count - 1);
                }
            }
        }
    }
    if (keep < 0 && !found) result = -1;
    return result;
}

bool log_store::save(const char* path) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = true;
    // Held for the whole export so that the view cannot change. The calls below lock again on the
    // same thread, so both locks must allow that.
    lock_both();
    char line[4096];
    for (u32 i = 0, n = filtered_count(); i < n && ok; ++i) {
        format_line(i, true, line, sizeof line, nullptr);
        char* end = std::strchr(line, '\n');
        // One row per line: text after an inner newline is left out, and a line is cut at 4095
        // characters.
        std::size_t length = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
        ok = std::fwrite(line, 1, length, f) == length && std::fputc('\n', f) != EOF;
    }
    unlock_both();
    // fclose comes first so that the file is closed even after a failed write; it also reports
    // errors of the final flush.
    return std::fclose(f) == 0 && ok;
}

void log_store::lock_both() {
    // The same order as in appending and reading; taking the filter lock first could deadlock with
    // them.
    text_lock_.lock();
    filter_lock_.lock();
}

void log_store::unlock_both() {
    filter_lock_.unlock();
    text_lock_.unlock();
}

u32 log_store::line_count() {
    std::lock_guard text_guard(text_lock_);
    return main_.count;
}

u32 log_store::filtered_count() {
    // The filter lock alone is enough, since the filtered index changes only while it is held.
    std::lock_guard filter_guard(filter_lock_);
    return filtered_.count;
}

u64 log_store::mask() {
    std::lock_guard filter_guard(filter_lock_);
    return mask_;
}

void log_store::set_refresh_callback(void (*callback)(void*), void* context) {
    lock_both();
    refresh_callback_ = callback;
    refresh_context_ = context;
    // Cleared so that a new callback is told of the next passing line, even if the old one never
    // finished its refresh.
    refresh_pending_ = false;
    unlock_both();
}

void log_store::refresh_done() {
    std::lock_guard filter_guard(filter_lock_);
    // Until this is called, further passing lines are stored without another callback.
    refresh_pending_ = false;
}

u32 log_store::flushed_blocks(bool filtered) {
    std::lock_guard text_guard(text_lock_);
    std::lock_guard filter_guard(filter_lock_);
    return filtered ? filtered_.flushed : main_.flushed;
}

u64 log_store::cache_write_failures() {
    std::lock_guard text_guard(text_lock_);
    // Counts failed write calls, not lost bytes or lines.
    return write_failures_;
}
