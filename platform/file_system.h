// The file layer: one file-system object through which every file is
// opened, tested, searched and removed, plus the file-name helpers.
//
// Names are 8-bit strings. '\' counts as a path separator everywhere (names
// in settings and built-in defaults use it); ':' does not.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/stream.h"
#include "platform/types.h"

// open_input / open_output flags.
enum : unsigned {
    file_async_reads = 1,      // serve read_async on a reader thread
    file_delete_on_close = 2,  // remove the file when the stream is destroyed
};

// One directory entry found by file_system::find_first.
struct file_find_data {
    bool is_directory = false;
    std::string path;  // directory part of the pattern + the entry's name
    u64 size = 0;
    u64 last_write = 0;  // 100-ns intervals since 1601-01-01 UTC
};

// A directory search in progress; destroying it ends the search.
class file_search {
public:
    virtual ~file_search() = default;
    // Fills out with the next match; false when there are no more.
    virtual bool find_next(file_find_data* out) = 0;
};

// Walks a ';'-separated list of directories. The first element is always
// the empty string (the name as given), then each listed directory with a
// '/' added unless it already ends in a separator.
class search_path {
public:
    explicit search_path(std::string_view text) : text_(text) {}
    // False once the list is exhausted.
    bool next(std::string* element);

private:
    std::string_view text_;
    std::size_t cursor_ = 0;
    bool first_ = true;
};

class file_system {
public:
    virtual ~file_system() = default;

    // Null when the file cannot be opened (nothing is printed).
    virtual std::unique_ptr<input_stream> open_input(const char* name, unsigned flags) = 0;
    virtual bool exists(const char* name) = 0;
    virtual bool is_directory(const char* name) = 0;
    // create_always replaces an existing file; otherwise an existing file
    // makes the call fail.
    virtual std::unique_ptr<output_stream> open_output(const char* name, bool create_always,
                                                       unsigned flags) = 0;
    // Wildcards (* ? [..]) apply to the last path element only. Null when
    // nothing matches; else out holds the first match.
    virtual std::unique_ptr<file_search> find_first(const char* pattern, file_find_data* out) = 0;
    virtual bool delete_file(const char* name) = 0;
    virtual bool create_directory(const char* path) = 0;
    virtual bool remove_directory(const char* path) = 0;
    // Sets an existing file's modification time to now.
    virtual bool touch(const char* name) = 0;
    // The entry's last-write time; *time is untouched on failure.
    bool get_file_time(const char* name, u64* time);

    // The same operations tried against every directory of the search path.
    std::unique_ptr<input_stream> open_input_on_path(const char* name, unsigned flags);
    bool exists_on_path(const char* name);
    bool is_directory_on_path(const char* name);

    std::string search_path_text = ";";

    // The singleton: null until create_instance, never destroyed.
    static file_system* instance;
    // Makes the host implementation and stores it in instance (once).
    static file_system* create_instance();
};

// instance, created on first use.
file_system* get_file_system();

// source with everything after its last '.' replaced by extension (given
// without the dot); unchanged when source has no '.'.
std::string replace_extension(std::string_view source, std::string_view extension);
// The last path element, cut at its first '.'.
std::string get_base_name(std::string_view path);
// A directory (as found on the search path) with a '/' added unless it ends
// in a separator; else the path up to its last separator; else "./".
std::string get_path_directory(std::string_view path);

// For names written inside disc descriptors: the name itself when it exists
// as written, else an entry of the same folder whose name differs only in
// letter case, else the name unchanged.
std::string resolve_name_case(std::string_view name);
