/*
 * Carries out file access with POSIX calls, turning each name into host form just before it
 * reaches the system. Opening a file gives a stream that owns the descriptor, closes it when
 * destroyed and then unlinks the file if that was asked for. Input streams keep their own position
 * and read with pread, so a read claims its range under a lock and needs no shared kernel offset.
 * With asynchronous reads on, one thread per stream serves a bounded queue in order, and closing
 * the stream waits for that thread. Searches walk one directory and give back paths with the
 * caller's own prefix.
 */
#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

#include "platform/async_request.h"

// Writes to name + ".tmp" and renames it over the target, so a failed write leaves the old file as
// it was. The temporary lies in the same directory, which keeps the rename within one file system.
// After a failure at any step the temporary is deleted.
bool write_file_whole(const std::string& name, const u8* bytes, size_t size) {
    file_system* fs = get_file_system();
    std::string temporary = name + ".tmp";
    bool ok;
    {
        // The inner scope destroys the stream, and so closes the file, before the rename. Creating
        // with truncation lets a temporary left by an earlier run be reused.
        std::unique_ptr<output_stream> out = fs->open_output(temporary.c_str(), true, 0);
        ok = out && out->write(bytes, size);
    }
    if (ok)
        ok = std::rename(host_file_name(temporary).c_str(), host_file_name(name).c_str()) == 0;
    if (!ok)
        fs->delete_file(temporary.c_str());
    return ok;
}

// Replaces characters one for one, so "data\maps/a" becomes "data/maps/a" with the same length.
// resolve_name_case depends on this when it applies an index found in the result to the original
// name.
std::string host_file_name(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        if (c == '\\')
            c = '/';
    }
    return result;
}

namespace {

std::string error_text(int error) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

// Seconds and nanoseconds since 1970 as 100-ns ticks since 1601.
u64 file_time_of(const struct timespec& t) {
    // The epoch itself gives 116444736000000000; 1 s and 250 ns later gives 116444736010000002, as
    // the division drops what is below 100 ns.
    constexpr u64 seconds_1601_to_1970 = 11644473600ull;
    return (static_cast<u64>(t.tv_sec) + seconds_1601_to_1970) * 10000000ull +
           static_cast<u64>(t.tv_nsec) / 100;
}

// Reads up to length bytes at offset, retrying short and interrupted reads.
// Stops early at the end of the file; -1 on a system error.
s64 read_fully(int fd, void* buffer, u64 length, u64 offset, const std::atomic<bool>* cancelled) {
    u8* out = static_cast<u8*>(buffer);
    u64 done = 0;
    while (done < length) {
        // The flag is looked at before each pread, so a cancel takes effect between calls and does
        // not interrupt one. This exit leaves errno unset, which is why perform asks cancelled()
        // again before reporting an error.
        if (cancelled && cancelled->load(std::memory_order_acquire))
            return -1;
        ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<u64>(n);
    }
    return static_cast<s64>(done);
}

// One asynchronous read. Holds no pointer to its file, so either side may
// outlive the other.
class posix_read_request final : public async_request {
public:
    posix_read_request(void* buffer, u64 length, u64 offset)
        : buffer_(buffer), length_(length), offset_(offset) {}

    // Reader-thread side: carries the read out and signals completion.
    void perform(int fd) {
        u64 bytes = 0;
        if (!cancelled()) {
            s64 n = read_fully(fd, buffer_, length_, offset_, &cancel_flag());
            if (n >= 0) {
                bytes = static_cast<u64>(n);
                // Cut short by the end of the file: the tail reads as zeros
                // and the request reports only what was really there.
                if (bytes < length_)
                    std::memset(static_cast<u8*>(buffer_) + bytes, 0, length_ - bytes);
            } else if (!cancelled()) {
                // Saved at once, because the calls that build the message may change errno.
                int error = errno;
                std::printf("readfile: buf=%p len=%llu err=%d [%s]\n", buffer_,
                            static_cast<unsigned long long>(length_), error,
                            error_text(error).c_str());
            }
        }
        complete(bytes, length_);
    }

private:
    void* buffer_;
    u64 length_;
    u64 offset_;
};

class posix_infile final : public input_stream {
public:
    posix_infile(int fd, std::string unlink_name, bool async)
        : fd_(fd), unlink_name_(std::move(unlink_name)) {
        // Started in the constructor body, when the mutexes, signals and queue that the loop uses
        // already exist.
        if (async)
            reader_ = std::thread([this] { reader_loop(); });
    }

    ~posix_infile() override {
        if (reader_.joinable()) {
            {
                // Cancels what is still queued; a request the thread has already taken is no
                // longer in the queue and runs to its end. The descriptor is closed only after the
                // join, so the thread never reads through a closed one.
                std::lock_guard lock(queue_mutex_);
                stopping_ = true;
                for (posix_read_request* request : queue_)
                    request->cancel();
            }
            queue_signal_.notify_all();
            // The thread completes what it holds and every queued request
            // (as cancelled) before it ends.
            reader_.join();
        }
        ::close(fd_);
        if (!unlink_name_.empty())
            ::unlink(unlink_name_.c_str());
    }

    // Returns null, without moving the position, when the file was opened without asynchronous
    // reads. Otherwise the range is claimed here and not when the read runs, so calls of 100 and
    // 50 bytes from position 0 cover 0-99 and 100-149.
    io_request* read_async(void* buffer, u64 length) override {
        if (!reader_.joinable())
            return nullptr;
        u64 offset;
        {
            std::lock_guard lock(position_mutex_);
            offset = position_;
            position_ += length;
        }
        auto* request = new posix_read_request(buffer, length, offset);
        {
            std::unique_lock lock(queue_mutex_);
            // Blocks the caller while max_outstanding_reads requests are queued or running. The
            // position lock is already released, so other threads can still seek or read
            // meanwhile.
            room_signal_.wait(lock, [this] { return outstanding_ < max_outstanding_reads; });
            ++outstanding_;
            queue_.push_back(request);
        }
        queue_signal_.notify_one();
        return request;
    }

    bool read(void* buffer, u64 length) override {
        u64 offset;
        {
            std::lock_guard lock(position_mutex_);
            offset = position_;
            // The position moves by the full length even when the read falls short or fails. In a
            // 100-byte file two reads of 64 leave it at 128.
            position_ += length;
        }
        return read_fully(fd_, buffer, length, offset, nullptr) == static_cast<s64>(length);
    }

    // A refused seek leaves the position where it was, as do the two seeks below. They may call
    // size() under the lock because it takes none; tell() would lock the same mutex again.
    bool seek(u64 position) override {
        std::lock_guard lock(position_mutex_);
        if (position > size())
            return false;
        position_ = position;
        return true;
    }

    bool seek_from_end(u64 distance) override {
        std::lock_guard lock(position_mutex_);
        u64 end = size();
        if (distance > end)
            return false;
        position_ = end - distance;
        return true;
    }

    bool seek_relative(s64 distance) override {
        std::lock_guard lock(position_mutex_);
        if (distance < 0) {
            // Adding 1 before negating avoids overflow at the lowest s64: -3 gives 2 + 1 = 3.
            u64 back = static_cast<u64>(-(distance + 1)) + 1;
            if (back > position_)
                return false;
            position_ -= back;
            return true;
        }
        u64 end = size();
        // An earlier read may have left the position past the end; without the first test, end -
        // position_ would wrap to a huge number.
        if (position_ > end || static_cast<u64>(distance) > end - position_)
            return false;
        position_ += static_cast<u64>(distance);
        return true;
    }

    u64 tell() override {
        std::lock_guard lock(position_mutex_);
        return position_;
    }

    u64 size() override {
        struct stat info;
        return ::fstat(fd_, &info) == 0 ? static_cast<u64>(info.st_size) : 0;
    }

private:
    // Takes requests in the order they were queued and works on them outside the queue lock, so
    // callers can add more during a read. It ends only when stopping is set and the queue is
    // empty, so cancelled requests are completed too.
    void reader_loop() {
        for (;;) {
            posix_read_request* request;
            {
                std::unique_lock lock(queue_mutex_);
                queue_signal_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty())
                    return;
                request = queue_.front();
                queue_.pop_front();
            }
            request->perform(fd_);
            // The request is not touched after this call. The slot is given back only now, so the
            // running read counts towards the limit.
            request->release();
            {
                std::lock_guard lock(queue_mutex_);
                --outstanding_;
            }
            room_signal_.notify_one();
        }
    }

    int fd_;
    std::string unlink_name_;  // empty unless deleted on close

    std::mutex position_mutex_;
    u64 position_ = 0;

    std::mutex queue_mutex_;
    std::condition_variable queue_signal_;
    std::condition_variable room_signal_;
    std::deque<posix_read_request*> queue_;
    int outstanding_ = 0;
    bool stopping_ = false;
    std::thread reader_;
};

class posix_outfile final : public output_stream {
public:
    posix_outfile(int fd, std::string unlink_name) : fd_(fd), unlink_name_(std::move(unlink_name)) {}

    ~posix_outfile() override {
        ::close(fd_);
        if (!unlink_name_.empty())
            ::unlink(unlink_name_.c_str());
    }

    // Repeats after short writes and interrupted calls until everything is out. A failure part way
    // leaves the bytes already written in the file; a length of 0 succeeds without a system call.
    bool write(const void* buffer, u64 length) override {
        const u8* in = static_cast<const u8*>(buffer);
        u64 done = 0;
        while (done < length) {
            ssize_t n = ::write(fd_, in + done, length - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                std::printf("posix_outfile::write: write failed");
                return false;
            }
            done += static_cast<u64>(n);
        }
        return true;
    }

    bool seek(u64 position) override {
        // The limit is checked before the cast because off_t is signed. Unlike the input stream,
        // lseek accepts a position past the end of the file.
        return position <= static_cast<u64>(INT64_MAX) &&
               ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) >= 0;
    }

    bool seek_from_end(u64 distance) override {
        // The distance counts back from the end: 10 in a 100-byte file gives 90. Going back past
        // the start makes lseek fail and keeps the position.
        return distance <= static_cast<u64>(INT64_MAX) &&
               ::lseek(fd_, -static_cast<off_t>(distance), SEEK_END) >= 0;
    }

    bool seek_relative(s64 distance) override {
        return ::lseek(fd_, static_cast<off_t>(distance), SEEK_CUR) >= 0;
    }

    u64 tell() override {
        off_t position = ::lseek(fd_, 0, SEEK_CUR);
        return position < 0 ? 0 : static_cast<u64>(position);
    }

private:
    int fd_;
    std::string unlink_name_;
};

// Looks for the characters that are special to fnmatch. A backslash is not among them, as
// find_first cuts the name off after the last one.
bool has_wildcards(std::string_view text) {
    return text.find_first_of("*?[") != std::string_view::npos;
}

bool fill_find_data(const std::string& prefix, const char* name, const std::string& host_path,
                    file_find_data* out) {
    struct stat info;
    // stat follows symbolic links, so a link to nothing fails here and find_next passes over it.
    // On failure out is left alone.
    if (::stat(host_path.c_str(), &info) != 0)
        return false;
    out->is_directory = S_ISDIR(info.st_mode);
    out->path = prefix + name;
    out->size = static_cast<u64>(info.st_size);
    out->last_write = file_time_of(info.st_mtim);
    return true;
}

// A search over one directory's entries, matched with fnmatch.
class posix_file_search final : public file_search {
public:
    posix_file_search(DIR* dir, std::string prefix, std::string host_dir, std::string pattern)
        : dir_(dir),
          prefix_(std::move(prefix)),
          host_dir_(std::move(host_dir)),
          pattern_(std::move(pattern)) {}

    ~posix_file_search() override {
        if (dir_)
            ::closedir(dir_);
    }

    bool find_next(file_find_data* out) override {
        if (!dir_)
            return false;
        while (const dirent* entry = ::readdir(dir_)) {
            const char* name = entry->d_name;
            // Needed because fnmatch without flags lets "*" match a leading dot, which also means
            // that hidden files are found.
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            if (::fnmatch(pattern_.c_str(), name, 0) != 0)
                continue;
            if (fill_find_data(prefix_, name, host_dir_ + name, out))
                return true;
        }
        return false;
    }

private:
    DIR* dir_;  // null for a search that had its only match up front
    std::string prefix_;
    std::string host_dir_;
    std::string pattern_;
};

}  // namespace

file_system* file_system::create_instance() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Tested under the lock, so two threads cannot both create it. When allocation fails the
    // result is null and the next call tries again.
    if (!instance)
        instance = new (std::nothrow) posix_file_system;
    return instance;
}

std::unique_ptr<input_stream> posix_file_system::open_input(const char* name, unsigned flags) {
    std::string host = host_file_name(name);
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info;
    // A directory can be opened read-only without error, so it has to be turned away here.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // An empty name tells the stream not to unlink anything when it closes.
    if (!(flags & file_delete_on_close))
        host.clear();
    return std::make_unique<posix_infile>(fd, std::move(host), (flags & file_async_reads) != 0);
}

// Opens the file instead of only asking for its status, so a file that may not be read counts as
// missing, and so does a directory.
bool posix_file_system::exists(const char* name) {
    int fd = ::open(host_file_name(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool regular = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return regular;
}

bool posix_file_system::is_directory(const char* name) {
    struct stat info;
    return ::stat(host_file_name(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::unique_ptr<output_stream> posix_file_system::open_output(const char* name, bool create_always,
                                                              unsigned flags) {
    std::string host = host_file_name(name);
    // With create_always an existing file is emptied; without it O_EXCL makes the open fail if the
    // name is already there.
    int mode = O_WRONLY | O_CREAT | O_CLOEXEC | (create_always ? O_TRUNC : O_EXCL);
    int fd = ::open(host.c_str(), mode, 0666);
    if (fd < 0)
        return nullptr;
    if (!(flags & file_delete_on_close))
        host.clear();
    return std::make_unique<posix_outfile>(fd, std::move(host));
}

std::unique_ptr<file_search> posix_file_system::find_first(const char* pattern,
                                                           file_find_data* out) {
    std::string_view text(pattern);
    // Either separator ends the prefix: "maps\a*.dat" splits into "maps\" and "a*.dat". Wildcards
    // are looked for in the last part only, so one in the directory part is taken literally.
    std::size_t sep = text.find_last_of("/\\");
    std::string prefix(sep == std::string_view::npos ? std::string_view() : text.substr(0, sep + 1));
    std::string name(sep == std::string_view::npos ? text : text.substr(sep + 1));
    std::string host_dir = host_file_name(prefix);

    if (!has_wildcards(name)) {
        // A plain name is looked up directly, and out is written only on success. The search
        // returned has no directory, so its find_next answers false.
        file_find_data found;
        if (name.empty() || !fill_find_data(prefix, name.c_str(), host_dir + name, &found))
            return nullptr;
        *out = found;
        return std::make_unique<posix_file_search>(nullptr, prefix, host_dir, name);
    }
    DIR* dir = ::opendir(host_dir.empty() ? "." : host_dir.c_str());
    if (!dir)
        return nullptr;
    auto search = std::make_unique<posix_file_search>(dir, prefix, host_dir, name);
    // With no match the search is destroyed on return, which closes the directory.
    if (!search->find_next(out))
        return nullptr;
    return search;
}

bool posix_file_system::delete_file(const char* name) {
    return ::unlink(host_file_name(name).c_str()) == 0;
}

bool posix_file_system::create_directory(const char* path) {
    return ::mkdir(host_file_name(path).c_str(), 0777) == 0;
}

bool posix_file_system::remove_directory(const char* path) {
    return ::rmdir(host_file_name(path).c_str()) == 0;
}

bool posix_file_system::touch(const char* name) {
    // Without O_CREAT a missing file is an error and is not created. The null times given to
    // futimens set both access and modification time to now.
    int fd = ::open(host_file_name(name).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::futimens(fd, nullptr) == 0;
    ::close(fd);
    return ok;
}

// Corrects the case of the last component only; the directory part must already be right. If
// "README.txt" is on disk, "docs\readme.TXT" becomes "docs\README.txt". The name comes back
// unchanged when it exists as given, ends in a separator, or nothing matches.
std::string resolve_name_case(std::string_view name) {
    std::string host = host_file_name(name);
    struct stat info;
    if (::stat(host.c_str(), &info) == 0)
        return std::string(name);
    std::size_t sep = host.rfind('/');
    // The slash stays on the directory so that a name directly under the root still opens "/".
    std::string dir = sep == std::string::npos ? "." : host.substr(0, sep + 1);
    std::string leaf = sep == std::string::npos ? host : host.substr(sep + 1);
    if (leaf.empty())
        return std::string(name);
    DIR* handle = ::opendir(dir.c_str());
    if (!handle)
        return std::string(name);
    std::string result(name);
    while (const dirent* entry = ::readdir(handle)) {
        if (::strcasecmp(entry->d_name, leaf.c_str()) == 0) {
            // The prefix is cut from the original name, which keeps the caller's separators. If
            // several entries differ only in case, the first one readdir gives wins.
            result = std::string(name.substr(0, sep == std::string::npos ? 0 : sep + 1)) +
                     entry->d_name;
            break;
        }
    }
    ::closedir(handle);
    return result;
}
