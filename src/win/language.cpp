/*
 * Loads translated texts and finds them by identifier. A UTF-16 file is parsed into identifier and
 * text pairs, build_string_db packs these into one block sorted by identifier hash, and a
 * language_table checks the block once and then searches it in place. Registered tables live in
 * one process-wide registry, whose current and fallback indices decide where the lookup functions
 * search. The returned texts are pointers into the tables' blocks, not copies. UTF-8 and UTF-16
 * converters at the end serve the messages and file filters.
 */
#include "src/win/language.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"
#include "platform/stream.h"

// Multiplies by 33 and xors in the next byte, wrapping at 32 bits: "AB" gives 65, then 65 * 33 ^
// 66 = 2083. The cast through signed char sign-extends bytes from 0x80 up whatever the platform's
// char is. Blocks store these values, so changing the function makes existing blocks unsearchable.
u32 hash_string_id(const char* id) {
    u32 h = 0;
    for (const char* p = id; *p; ++p)
        h = (h * 33u) ^ static_cast<u32>(static_cast<s32>(static_cast<signed char>(*p)));
    return h;
}

namespace {

// Reads byte by byte, lowest first, so p needs no alignment. The last byte is widened before the
// shift because 0x80 or more would otherwise move into the sign bit of an int.
u32 read_u32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

void put_u32(std::vector<u8>& out, u32 v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(v >> (8 * i)));
}

}  // namespace

// Checks a block and points the table into it without copying, so the block must outlive the
// table. The layout is a count, then count pairs of hash and text offset (8 bytes), then the pool
// of zero-terminated UTF-16 texts; with 2 entries the pool starts at byte 20. The members are set
// only after the last check has passed.
bool language_table::attach(const u8* block, size_t size) {
    if (size < 4)
        return false;
    s32 count = static_cast<s32>(read_u32(block));
    // Done in 64 bits so that a huge count cannot wrap around and pass; it also keeps the
    // subtraction for pool_bytes from going below zero.
    if (count < 0 || static_cast<u64>(count) * 8 + 4 > size)
        return false;
    size_t pool_bytes = size - 4 - static_cast<size_t>(count) * 8;
    size_t pool_units = pool_bytes / 2;
    const u8* pool = block + 4 + static_cast<size_t>(count) * 8;
    // The texts are read in place as char16_t, so the pool must be aligned for it. The entries
    // need no such check, as read_u32 works on bytes.
    if (reinterpret_cast<uintptr_t>(pool) % alignof(char16_t))
        return false;
    const char16_t* units = reinterpret_cast<const char16_t*>(pool);
    // Every text must end inside the pool: offsets in range and a final 0.
    if (count > 0 && (pool_units == 0 || units[pool_units - 1] != 0))
        return false;
    u32 previous = 0;
    for (s32 i = 0; i < count; ++i) {
        u32 hash = read_u32(block + 4 + 8 * i);
        s32 offset = static_cast<s32>(read_u32(block + 8 + 8 * i));
        if (offset < 0 || static_cast<size_t>(offset) >= pool_units)
            return false;
        // find_hash's binary search depends on ascending hashes. Equal neighbours are accepted.
        if (i > 0 && hash < previous)
            return false;
        previous = hash;
    }
    count_ = count;
    entries_ = block + 4;
    pool_ = units;
    return true;
}

std::unique_ptr<language_table> language_table::wrap(const u8* block, size_t size) {
    std::unique_ptr<language_table> table(new language_table);
    if (!table->attach(block, size))
        return nullptr;
    return table;
}

std::unique_ptr<language_table> language_table::adopt(std::vector<u8> block) {
    std::unique_ptr<language_table> table(new language_table);
    // The bytes move into the table first because attach keeps pointers into them; owned_ must not
    // be resized afterwards.
    table->owned_ = std::move(block);
    if (!table->attach(table->owned_.data(), table->owned_.size()))
        return nullptr;
    return table;
}

u32 language_table::hash_at(s32 index) const { return read_u32(entries_ + 8 * index); }

// Binary search with both bounds inclusive; an empty table starts with high at -1 and falls
// straight through to null. Only hashes are compared, as the block holds no identifiers. Among
// equal hashes the first one probed wins, which need not be the first in the block.
const char16_t* language_table::find_hash(u32 hash) const {
    s32 low = 0, high = count_ - 1;
    while (low <= high) {
        s32 mid = low + (high - low) / 2;
        u32 h = hash_at(mid);
        if (h == hash)
            return pool_ + static_cast<s32>(read_u32(entries_ + 8 * mid + 4));
        if (h < hash)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return nullptr;
}

// Packs the pairs into the layout that attach expects. Entries with equal hashes keep their input
// order through the stable sort.
std::vector<u8> build_string_db(const std::vector<std::pair<std::string, std::u16string>>& texts) {
    struct item {
        u32 hash;
        const std::u16string* text;
    };
    std::vector<item> items;
    items.reserve(texts.size());
    for (auto& [id, text] : texts)
        items.push_back({hash_string_id(id.c_str()), &text});
    std::stable_sort(items.begin(), items.end(), [](const item& a, const item& b) { return a.hash < b.hash; });
    std::vector<u8> block;
    put_u32(block, static_cast<u32>(items.size()));
    u32 offset = 0;
    for (auto& it : items) {
        put_u32(block, it.hash);
        put_u32(block, offset);
        // Offsets count UTF-16 units, not bytes, and the 1 is the terminator: "Yes" followed by
        // "No" get offsets 0 and 4, in a pool of 14 bytes.
        offset += static_cast<u32>(it.text->size()) + 1;
    }
    // Must walk the items in the same order as the loop above, or the offsets would point at the
    // wrong texts.
    for (auto& it : items) {
        for (char16_t c : *it.text) {
            block.push_back(static_cast<u8>(c));
            block.push_back(static_cast<u8>(c >> 8));
        }
        block.push_back(0);
        block.push_back(0);
    }
    return block;
}

// --- Registry --------------------------------------------------------------

namespace {

// The raw pointers in tables refer to objects owned by kept. A replaced table stays in kept, so
// texts already handed out from it remain usable until clear_languages.
struct registry {
    std::vector<std::unique_ptr<language_table>> kept;  // every table ever registered
    language_table* tables[max_languages] = {};
    int count = 0;
    int current = 0;
    int fallback = -1;
};

registry& reg() {
    static registry r;
    return r;
}

// Does the range check for the stored indices: the setters accept any number, and one out of
// range, such as the fallback's initial -1, simply means no table.
language_table* table_at(int index) {
    registry& r = reg();
    if (index < 0 || index >= r.count)
        return nullptr;
    return r.tables[index];
}

bool same_text(const char16_t* a, std::u16string_view b) { return a && std::u16string_view(a) == b; }

}  // namespace

// Takes ownership. A table with the same LANGUAGE text as a registered one takes over its slot, so
// that language's index does not change; a table without that text is always treated as new.
void register_language(std::unique_ptr<language_table> table) {
    if (!table)
        return;
    registry& r = reg();
    language_table* raw = table.get();
    const char16_t* name = raw->find("LANGUAGE");
    if (name) {
        for (int i = 0; i < r.count; ++i) {
            if (same_text(r.tables[i]->find("LANGUAGE"), name)) {
                r.tables[i] = raw;
                r.kept.push_back(std::move(table));
                return;
            }
        }
    }
    // With all slots taken, the new table is destroyed on return and the registry stays as it was.
    if (r.count >= max_languages)
        return;
    r.tables[r.count++] = raw;
    r.kept.push_back(std::move(table));
}

int language_count() { return reg().count; }

const char16_t* language_name(int index) {
    language_table* t = table_at(index);
    return t ? t->find("LANGUAGE") : nullptr;
}

int find_language(std::u16string_view name) {
    registry& r = reg();
    for (int i = 0; i < r.count; ++i)
        if (same_text(r.tables[i]->find("LANGUAGE"), name))
            return i;
    return -1;
}

// Not checked against the count, so a language can be chosen before it is registered; until then
// lookups go to the fallback.
void set_current_language(int index) { reg().current = index; }
int get_current_language() { return reg().current; }
void set_fallback_language(int index) { reg().fallback = index; }

void clear_languages() {
    registry& r = reg();
    // Destroys the tables, so text pointers obtained from earlier lookups must no longer be used
    // once their blocks go with them.
    r.kept.clear();
    std::fill(std::begin(r.tables), std::end(r.tables), nullptr);
    r.count = 0;
    r.current = 0;
    r.fallback = -1;
}

// Tries the current language, then the fallback. Null means neither has the text, and the caller
// must be ready for it.
const char16_t* lookup_string(const char* id) {
    registry& r = reg();
    if (language_table* t = table_at(r.current))
        if (const char16_t* text = t->find(id))
            return text;
    if (language_table* t = table_at(r.fallback))
        return t->find(id);
    return nullptr;
}

namespace {

// Ids are plain printable ASCII; anything else has no 8-bit form here.
bool id_to_ascii(std::u16string_view id, std::string* out) {
    out->clear();
    for (char16_t c : id) {
        // Excludes the space (0x20) as well. On failure out keeps the characters before the
        // refused one.
        if (c < 0x21 || c > 0x7e)
            return false;
        out->push_back(static_cast<char>(c));
    }
    return true;
}

}  // namespace

const char16_t* lookup_string_w(std::u16string_view id) {
    std::string narrow;
    // The same length limit as for identifiers in a language file, so a longer one could not have
    // been loaded from there.
    if (id.size() > 1023 || !id_to_ascii(id, &narrow))
        return nullptr;
    return lookup_string(narrow.c_str());
}

// Lists the conversions in order without their percent signs: "%-5d of %s, 100%%" gives "-5d" and
// "s". Flags and widths are kept, so "%5d" and "%d" count as different.
std::vector<std::string> format_conversions(std::u16string_view format) {
    std::vector<std::string> out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != u'%')
            continue;
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            ++i;
            continue;
        }
        // Flags, width, precision and length modifiers up to the letter.
        std::string spec;
        // Stops on the conversion letter, and the outer loop's ++i then steps past it. The test
        // against 0x80 comes before the cast so that a wide character such as U+012D is not cut
        // down to '-' and taken for a flag.
        while (++i < format.size() && format[i] < 0x80 &&
               std::string_view("-+ #0123456789.*'hlLqjztI").find(static_cast<char>(format[i])) !=
                   std::string_view::npos)
            spec += static_cast<char>(format[i]);
        if (i < format.size() && format[i] < 0x80)
            spec += static_cast<char>(format[i]);
        else
            spec += '?';  // cut short or not a conversion: never matches a real one
        out.push_back(spec);
    }
    return out;
}

// Like lookup_string, but a translation is used only when its conversions equal the fallback's in
// kind and order, since the arguments passed with the format have to fit. "%s: %d" against a
// fallback of "%d: %s" returns the fallback's text.
const char16_t* lookup_format(const char* id) {
    registry& r = reg();
    language_table* current = table_at(r.current);
    language_table* fallback = table_at(r.fallback);
    const char16_t* mine = current ? current->find(id) : nullptr;
    const char16_t* reference = fallback ? fallback->find(id) : nullptr;
    if (!mine)
        return reference;
    // With nothing to compare against, or when both are the same table, the text is returned as it
    // is.
    if (!reference || current == fallback)
        return mine;
    return format_conversions(mine) == format_conversions(reference) ? mine : reference;
}

// --- Files -------------------------------------------------------------------

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f'; }

void report(language_error_printer print, const char* message) {
    if (print)
        print(message);
}

// The longest identifier and text a line may hold; a longer one is an
// error, never cut short.
constexpr size_t max_id_length = 1023;
// Both limits count UTF-16 units, without a terminator.
constexpr size_t max_text_length = 4095;

// One entry line: a word after optional blanks, optional blanks, a quote,
// at least one character that is not a quote, and then anything (the
// closing quote is not required).
bool scan_entry(std::u16string_view line, std::u16string* id, std::u16string* text) {
    // The identifier runs up to a blank, so OK "Yes" gives OK and Yes, while OK"Yes" is taken
    // whole as an identifier and fails for lack of a quote. The text ends at the next quote; there
    // is no escape for one inside it. Use the outputs only when the result is true.
    size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    size_t start = i;
    while (i < line.size() && !is_blank(line[i]))
        ++i;
    if (i == start || i - start > max_id_length)
        return false;
    *id = line.substr(start, i - start);
    while (i < line.size() && is_blank(line[i]))
        ++i;
    if (i >= line.size() || line[i] != u'"')
        return false;
    ++i;
    start = i;
    while (i < line.size() && line[i] != u'"')
        ++i;
    if (i == start || i - start > max_text_length)
        return false;
    *text = line.substr(start, i - start);
    return true;
}

}  // namespace

// Builds a table from the bytes of a language file, or returns null after reporting why; name only
// labels the messages. A file with nothing but the byte order mark and comments gives a table with
// no entries.
std::unique_ptr<language_table> parse_language_file(const u8* data, size_t size, const char* name,
                                                    language_error_printer print) {
    char message[1400];
    std::u16string text;
    text.reserve(size / 2);
    // Joins byte pairs, low byte first, so the mark's bytes FF FE become 0xfeff. An odd last byte
    // is ignored.
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    if (text.empty() || text[0] != 0xfeff) {
        std::snprintf(message, sizeof message,
                      "[%s] File must be unicode, UTF-16 little endian (incorrect or missing BOM)", name);
        report(print, message);
        return nullptr;
    }
    // A zero unit ends the text, as it would a C string.
    size_t end = text.find(u'\0', 1);
    // The body starts after the mark, hence end - 1: for mark, A, B, 0 the zero is at 3 and the
    // body is 2 units long.
    std::u16string_view body = std::u16string_view(text).substr(1, end == std::u16string::npos ? end : end - 1);

    std::vector<std::pair<std::string, std::u16string>> entries;
    // A bad line does not stop the loop, so one pass reports all bad lines; the file is then
    // refused as a whole.
    bool failed = false;
    size_t pos = 0;
    while (pos < body.size()) {
        if (body[pos] == u'\r' || body[pos] == u'\n') {
            ++pos;
            continue;
        }
        size_t eol = body.find_first_of(u"\r\n", pos);
        if (eol == std::u16string_view::npos)
            eol = body.size();
        std::u16string_view line = body.substr(pos, eol - pos);
        // Left on the line break, which the top of the loop skips; this handles CR, LF, CRLF and
        // blank lines alike.
        pos = eol;
        // The line holds at least one character here, as breaks were skipped above. Only a slash
        // in the first column marks a comment; after a blank it is scanned as an entry.
        if (line[0] == u'/')
            continue;
        std::u16string id, value;
        if (!scan_entry(line, &id, &value)) {
            std::snprintf(message, sizeof message, "[%s] Syntax error", name);
            report(print, message);
            failed = true;
            continue;
        }
        std::string narrow;
        if (!id_to_ascii(id, &narrow)) {
            std::snprintf(message, sizeof message, "[%s] found illegal identifier %s\n", name,
                          utf16_to_utf8(id).c_str());
            report(print, message);
            failed = true;
            continue;
        }
        entries.emplace_back(std::move(narrow), std::move(value));
    }
    if (failed)
        return nullptr;
    return language_table::adopt(build_string_db(entries));
}

// Returns null without a message when the file cannot be opened or read or is over 64 MiB; the
// printer hears only of parse errors.
std::unique_ptr<language_table> load_language_file(const char* path, language_error_printer print) {
    std::unique_ptr<input_stream> in = get_file_system()->open_input_on_path(path, 0);
    if (!in)
        return nullptr;
    u64 size = in->size();
    if (size > (64u << 20))
        return nullptr;  // no language file is that large
    std::vector<u8> data(static_cast<size_t>(size));
    // An empty file skips the read and goes on to the parser, which reports the missing mark.
    if (size && !in->read(data.data(), size))
        return nullptr;
    return parse_language_file(data.data(), data.size(), path, print);
}

// "#OK" looks up OK. Null covers both text without a leading # and an identifier that has no text.
const char16_t* translate_id_text(std::u16string_view text) {
    if (text.empty() || text[0] != u'#')
        return nullptr;
    return lookup_string_w(text.substr(1));
}

// Walks a list of zero-terminated pieces that ends at an empty one; a null filter gives an empty
// result. Each piece yields one output in the same position, so pieces that belong together stay
// together.
std::vector<std::u16string> translate_filter(const char* filter) {
    std::vector<std::u16string> out;
    for (const char* p = filter; p && *p; p += std::strlen(p) + 1) {
        std::string_view s(p);
        std::u16string piece;
        if (s[0] == '#') {
            // For "#ALL (*.*)" the blank is at 4, so the identifier is the 3 characters ALL, and "
            // (*.*)" is appended to its text with the blank kept. An identifier without a text
            // leaves the piece unchanged, # included.
            size_t blank = s.find(' ');
            std::string word(s.substr(1, blank == std::string_view::npos ? std::string_view::npos : blank - 1));
            if (const char16_t* text = lookup_string(word.c_str())) {
                piece = text;
                if (blank != std::string_view::npos)
                    piece += utf8_to_utf16(s.substr(blank));
                out.push_back(std::move(piece));
                continue;
            }
        }
        out.push_back(utf8_to_utf16(s));
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        u8 c = static_cast<u8>(text[i]);
        // Stays U+FFFD, the replacement character, for an invalid lead byte or a sequence cut
        // short by the end; n is then 1, so decoding resumes at the next byte. E2 82 AC decodes to
        // U+20AC.
        u32 cp = 0xfffd;
        size_t n = 1;
        if (c < 0x80)
            cp = c;
        else if ((c & 0xe0) == 0xc0 && i + 1 < text.size())
            cp = (c & 0x1f) << 6 | (text[i + 1] & 0x3f), n = 2;
        else if ((c & 0xf0) == 0xe0 && i + 2 < text.size())
            cp = (c & 0x0f) << 12 | (text[i + 1] & 0x3f) << 6 | (text[i + 2] & 0x3f), n = 3;
        else if ((c & 0xf8) == 0xf0 && i + 3 < text.size())
            cp = (c & 0x07) << 18 | (text[i + 1] & 0x3f) << 12 | (text[i + 2] & 0x3f) << 6 | (text[i + 3] & 0x3f),
            n = 4;
        i += n;
        // Above 0xffff a surrogate pair is needed: U+1F600 less 0x10000 is 0xf600, whose upper
        // bits 0x3d and lower ten bits 0x200 give D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        u32 cp = text[i];
        // Joins a high surrogate with the low one after it; ++i consumes the second, so the loop
        // does not visit it again. D83D DE00 becomes 0x1f600.
        if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] < 0xe000)
            cp = 0x10000 + ((cp - 0xd800) << 10) + (text[++i] - 0xdc00);
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // Six bits go into each trailing byte and the rest into the lead byte: U+00E9 becomes
            // C3 A9.
            out.push_back(static_cast<char>(0xc0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
        }
    }
    return out;
}
