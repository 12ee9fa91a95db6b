// Language tables: every text the user sees is found by a string id (an
// 8-bit name such as "GENERIC_ERROR") in the current language, else in the
// fallback language (English).
//
// A table is a StringDB block, little-endian:
//     s32 count; count x {u32 hash, s32 offset}; pool of UTF-16 texts
// with the entries sorted by unsigned hash and every offset counted in
// UTF-16 units from the start of the pool. Every table has a "LANGUAGE"
// text: the language's own name.
//
// Extra languages come from UTF-16 LE text files (with a byte-order mark)
// of lines `ID "text"`; lines starting with '/' are comments.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/types.h"

// h = (h * 33) ^ c over the id's bytes, each taken as signed.
u32 hash_string_id(const char* id);

class language_table {
public:
    // Wraps a StringDB block without copying it (the block must outlive the
    // table); null when the block is malformed.
    static std::unique_ptr<language_table> wrap(const u8* block, size_t size);
    // The same over a block the table then owns.
    static std::unique_ptr<language_table> adopt(std::vector<u8> block);

    const char16_t* find(const char* id) const { return find_hash(hash_string_id(id)); }
    const char16_t* find_hash(u32 hash) const;
    s32 count() const { return count_; }
    u32 hash_at(s32 index) const;

private:
    language_table() = default;
    bool attach(const u8* block, size_t size);

    s32 count_ = 0;
    const u8* entries_ = nullptr;
    const char16_t* pool_ = nullptr;
    std::vector<u8> owned_;
};

// A StringDB block from (id, text) pairs, sorted by hash.
std::vector<u8> build_string_db(const std::vector<std::pair<std::string, std::u16string>>& texts);

// The built-in English texts; every other built-in table holds the same
// ids in the same order (language_tables.h).
struct builtin_text {
    const char* id;
    const char16_t* text;
};
extern const builtin_text english_texts[];
extern const u32 english_text_count;

// --- The registry (main thread) ----------------------------------------
constexpr int max_languages = 64;

void load_builtin_languages();
// A table whose "LANGUAGE" text matches a registered one's takes its
// place; otherwise it is appended while fewer than 64 are registered, and
// dropped when 64 are. The registry keeps the table for good.
void register_language(std::unique_ptr<language_table> table);
int language_count();
const char16_t* language_name(int index);
// Exact, case-sensitive match of the "LANGUAGE" text; -1 when none.
int find_language(std::u16string_view name);
void set_current_language(int index);
int get_current_language();
void set_fallback_language(int index);  // -1: none
// Forgets every table (for start-up and tests).
void clear_languages();

// The text in the current language, else the fallback; null when neither
// has the id.
const char16_t* lookup_string(const char* id);
// The same for a UTF-16 id (null for an id outside ASCII).
const char16_t* lookup_string_w(std::u16string_view id);
// For texts filled as message formats (fill_text): the current language's
// text only when its conversions are those of the fallback's text, else the
// fallback's.
const char16_t* lookup_format(const char* id);
// The '%' conversions of a format in order, each as written after the '%'
// (flags, width, precision, length and letter; "%%" is none).
std::vector<std::string> format_conversions(std::u16string_view format);

// --- Files --------------------------------------------------------------
// Error lines go through print (e.g. to the console).
using language_error_printer = void (*)(const char* message);

// Parses a whole language file's bytes; null (after printing why) when any
// line is wrong.
std::unique_ptr<language_table> parse_language_file(const u8* data, size_t size, const char* name,
                                                    language_error_printer print);
// Reads the file through the file layer's search path; a file that does not
// open gives null silently.
std::unique_ptr<language_table> load_language_file(const char* path, language_error_printer print);

// --- Texts that are ids -------------------------------------------------
// A text "#ID" with a known ID gives its translation; anything else null.
const char16_t* translate_id_text(std::u16string_view text);

// A filter is a list of zero-terminated strings ending with an empty one:
// description, patterns, description, patterns, ... A string that begins
// with '#' is split at its first blank and the word after '#' is looked up:
// when known its text replaces the word, else the string stays whole.
std::vector<std::u16string> translate_filter(const char* filter);

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
