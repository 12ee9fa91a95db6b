// Settings files in ini form.
//
// The ini_get_* / ini_set_* functions read and write one value of a file
// per call. Sections and keys match without regard to case; keys and
// values are taken without surrounding blanks. Writing keeps the rest of
// the file as it was (order, comments, blank lines) and replaces the file
// whole through a temporary file beside it; a write that fails prints one
// console line and returns false. A getter with write_back stores the value
// it returns, so that the file comes to list every key in use. A value the
// file already holds word for word is not written again. The parsed file
// is kept in memory per path and read again whenever the file changes.
//
// Value forms: integers "%d" (read as signed decimal; anything else gives
// the default), floats "%f" (read as decimal), binary as lower-case hex
// pairs, first byte first.
//
// ini_document holds a whole ini text read from a stream, for formats
// that borrow the ini syntax (disc sheets).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"
#include "platform/types.h"

s32 ini_get_int(const std::string& file, std::string_view section, std::string_view key, s32 fallback,
                bool write_back);
// The value, or the fallback when the key is absent; an empty result means
// none. Nothing is written back when fallback is null.
std::string ini_get_string(const std::string& file, std::string_view section, std::string_view key,
                           const char* fallback, bool write_back);
// One byte per pair of hex digits (a final odd digit is dropped); empty
// when the key is absent or empty. Never writes.
std::vector<u8> ini_get_binary(const std::string& file, std::string_view section, std::string_view key);
float ini_get_float(const std::string& file, std::string_view section, std::string_view key, float fallback,
                    bool write_back);

bool ini_set_int(const std::string& file, std::string_view section, std::string_view key, s32 value);
bool ini_set_string(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view text);
bool ini_set_binary(const std::string& file, std::string_view section, std::string_view key,
                    const void* data, size_t length);
bool ini_set_float(const std::string& file, std::string_view section, std::string_view key, float value);

// '0'-'9', 'a'-'f', 'A'-'F' give 0 to 15; any other character 0.
int hex_digit_value(char c);

struct ini_key {
    std::string name;
    std::optional<std::string> value;  // none for "key=" with nothing after
};

struct ini_section {
    std::string name;
    std::deque<ini_key> keys;  // in the order first seen
};

class ini_document {
public:
    // Replaces the document with the parsed text of the whole stream.
    void load(input_stream* in);
    void clear() { sections_.clear(); }

    ini_section* find_section(std::string_view name, bool create);
    ini_key* find_key(std::string_view section, std::string_view key, bool create);
    void set_value(std::string_view section, std::string_view key, const char* value);
    // True when the key exists; out = its signed decimal value (0 for no
    // value). A missing key gives out = fallback and false, as does a value
    // that is not a decimal number (hex and other forms are for the caller
    // to read from find_key).
    bool get_int(std::string_view section, std::string_view key, s32* out, s32 fallback) const;

    u32 section_count() const { return static_cast<u32>(sections_.size()); }
    const std::deque<ini_section>& sections() const { return sections_; }

private:
    std::deque<ini_section> sections_;  // in the order first seen
};
