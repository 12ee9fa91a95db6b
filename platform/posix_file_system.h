// The file layer's host implementation over POSIX files. Input files opened
// with file_async_reads serve read_async on a reader thread of their own,
// which reads with pread; delete-on-close removes the file's name when the
// stream is destroyed.
#pragma once

#include "platform/file_system.h"

// Requests a caller may have outstanding on one file (queued or being
// read); read_async waits for room beyond that.
constexpr int max_outstanding_reads = 16;

class posix_file_system final : public file_system {
public:
    std::unique_ptr<input_stream> open_input(const char* name, unsigned flags) override;
    bool exists(const char* name) override;
    bool is_directory(const char* name) override;
    std::unique_ptr<output_stream> open_output(const char* name, bool create_always,
                                               unsigned flags) override;
    std::unique_ptr<file_search> find_first(const char* pattern, file_find_data* out) override;
    bool delete_file(const char* name) override;
    bool create_directory(const char* path) override;
    bool remove_directory(const char* path) override;
    bool touch(const char* name) override;
};

// name with every '\' turned into '/'.
std::string host_file_name(std::string_view name);

// Writes the file whole or not at all through the current file system: a
// temporary file beside it, then a rename; on failure the temporary goes
// and the file stays as it was.
bool write_file_whole(const std::string& name, const u8* bytes, size_t size);
