/*
 * Reads and writes INI settings in two separate ways. The ini_get and ini_set functions work under
 * cache_lock and go through get_value or set_value, which ask current() for a file's cached lines;
 * a change edits those lines and store() then replaces the file on disk. ini_document instead
 * parses a whole stream into sections and keys held in memory, and uses neither the cache nor the
 * lock. Both ways match names with same_name, but only the first trims blanks from names and
 * values.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Only the letters A to Z are folded, whatever the locale; bytes outside ASCII must match exactly.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Trims the text and takes off a leading '+', which from_chars does not
// accept; false when no digit follows it.
bool drop_plus(std::string_view& text) {
    text = trim(text);
    if (text.empty() || text.front() != '+')
        return !text.empty();
    text.remove_prefix(1);
    // The check after the '+' keeps out "+-5", which from_chars would otherwise read as -5.
    return !text.empty() && ((text.front() >= '0' && text.front() <= '9') || text.front() == '.');
}

// Signed decimal, blanks around it allowed, nothing else.
bool parse_int(std::string_view text, s32* out) {
    if (!drop_plus(text))
        return false;
    s32 v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character it can't use, so the end must be compared too:
    // "12abc" is refused, as is a number outside the range of s32. *out is written only on
    // success, which callers rely on to keep their default.
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    *out = v;
    return true;
}

bool parse_float(std::string_view text, float* out) {
    if (!drop_plus(text))
        return false;
    float v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    *out = v;
    return true;
}

std::string format_int(s32 v) {
    // The longest value, -2147483648, takes 11 characters.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// "%f" without regard to the process locale.
std::string format_float(float v) {
    // The largest float has 39 digits before the point; with a sign, the point and six decimals
    // that makes 47 characters, so the buffer is big enough.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 6);
    if (r.ec != std::errc())
        return "0.000000";
    return std::string(buf, r.ptr);
}

// One settings file as lines, so that writing back leaves every line we
// do not change exactly as it was.
struct settings_text {
    struct line {
        std::string text;  // without its line end
        enum { other, section, key } kind = other;
        std::string name;        // section or key name, trimmed
        // An offset rather than a view, so it stays right when the line is moved or copied within
        // the vector.
        size_t value_start = 0;  // key lines: where the value begins
    };
    std::vector<line> lines;
    bool crlf = false;

    // Identity of the file the lines came from; another write (ours or
    // anyone's) changes at least one of these.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};

    // Finds what a line is without changing its text. For "  Key = 5" skip is 2 and the '=' is at
    // 4 in what remains, so the value search starts at 2 + 4 + 1 = 7 and passes one blank to give
    // value_start 8. Only the first line may begin with a UTF-8 byte order mark, which is stepped
    // over so that a section or key there is still recognised.
    static void classify(line& l, bool first) {
        std::string_view s = l.text;
        size_t skip = 0;
        if (first && s.substr(0, 3) == "\xef\xbb\xbf")
            skip = 3;
        while (skip < s.size() && is_blank(s[skip]))
            skip++;
        s.remove_prefix(skip);
        l.kind = line::other;
        if (s.empty() || s.front() == ';')
            return;
        if (s.front() == '[') {
            // A '[' with no ']' stays an ordinary line, so the keys after it still belong to the
            // section before it.
            size_t close = s.find(']');
            if (close != std::string_view::npos) {
                l.kind = line::section;
                l.name = trim(s.substr(1, close - 1));
            }
            return;
        }
        size_t eq = s.find('=');
        if (eq == std::string_view::npos || trim(s.substr(0, eq)).empty())
            return;
        l.kind = line::key;
        l.name = trim(s.substr(0, eq));
        size_t v = skip + eq + 1;
        while (v < l.text.size() && is_blank(l.text[v]))
            v++;
        l.value_start = v;
    }

    void parse(const std::string& data) {
        lines.clear();
        crlf = false;
        size_t at = 0;
        bool first = true;
        // Text after the last '\n' counts as a line, but a final '\n' does not add an empty one.
        // The first line's ending alone sets crlf, and serialise() uses that choice for the whole
        // file.
        while (at < data.size()) {
            size_t nl = data.find('\n', at);
            size_t stop = nl == std::string::npos ? data.size() : nl;
            line l;
            l.text.assign(data, at, stop - at);
            if (!l.text.empty() && l.text.back() == '\r') {
                l.text.pop_back();
                if (first)
                    crlf = true;
            }
            classify(l, first);
            lines.push_back(std::move(l));
            first = false;
            at = nl == std::string::npos ? data.size() : nl + 1;
        }
    }

    std::string serialise() const {
        std::string out;
        const char* eol = crlf ? "\r\n" : "\n";
        for (const line& l : lines) {
            out += l.text;
            out += eol;
        }
        return out;
    }

    static std::string_view value_of(const line& l) {
        return trim(std::string_view(l.text).substr(l.value_start));
    }

    // Index of the key's line, or -1.
    long find(std::string_view section, std::string_view key) const {
        // The flag is set afresh at each header, so when a section name occurs more than once all
        // its parts are searched and the first matching key wins.
        bool inside = false;
        for (size_t i = 0; i < lines.size(); i++) {
            const line& l = lines[i];
            if (l.kind == line::section)
                inside = same_name(l.name, section);
            else if (inside && l.kind == line::key && same_name(l.name, key))
                return static_cast<long>(i);
        }
        return -1;
    }

    // Stores the value; false when the file already held exactly that.
    bool set(std::string_view section, std::string_view key, std::string_view value) {
        long at = find(section, key);
        if (at >= 0) {
            line& l = lines[at];
            // The compare takes in blanks at the end of the line, so "5 " on disk is rewritten
            // when "5" is set.
            if (std::string_view(l.text).substr(l.value_start) == value)
                return false;
            // Cutting at value_start keeps the key's spelling and the blanks around '='. Setting 7
            // turns "Key = 5" into "Key = 7".
            l.text.resize(l.value_start);
            l.text += value;
            return true;
        }
        line entry;
        entry.text = std::string(key) + "=" + std::string(value);
        // Fills in the kind, name and value_start, so find() sees the new line without the file
        // being parsed again.
        classify(entry, false);
        // After the last key of the first section of that name.
        long insert_at = -1;
        bool inside = false;
        // With the lines "[a]", "x=1", "" and "[b]", insert_at goes from 1 to 2 and the next
        // header ends the loop. The new key lands under x=1 and above the blank line. A section
        // without keys gets it right below its header.
        for (size_t i = 0; i < lines.size(); i++) {
            const line& l = lines[i];
            if (l.kind == line::section) {
                if (insert_at >= 0)
                    break;
                inside = same_name(l.name, section);
                if (inside)
                    insert_at = static_cast<long>(i) + 1;
            } else if (inside && l.kind == line::key) {
                insert_at = static_cast<long>(i) + 1;
            }
        }
        if (insert_at >= 0) {
            lines.insert(lines.begin() + insert_at, std::move(entry));
            return true;
        }
        // The section is new, so it goes at the end of the file, set off by one blank line unless
        // the last line is blank already.
        if (!lines.empty() && !trim(lines.back().text).empty())
            lines.push_back(line{});
        line header;
        header.text = "[" + std::string(section) + "]";
        classify(header, lines.empty());
        lines.push_back(std::move(header));
        lines.push_back(std::move(entry));
        return true;
    }
};

// Guards the cache and also spans each read followed by a write back, so no other thread using
// these functions can come in between. It is not recursive: the helpers here expect it to be held
// and must not take it.
std::mutex cache_lock;
// Two spellings of one path get separate entries; each notices the other's writes through the
// identity check in current().
std::map<std::string, settings_text> cache;  // by path as given

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

void remember_identity(settings_text& t, const struct stat& st) {
    t.exists = true;
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    t.size = st.st_size;
    t.mtime = st.st_mtim;
    t.ctime = st.st_ctim;
}

bool read_whole(int fd, std::string& data) {
    // Reads until end of file, since a single read may return less than is there. On an error,
    // data may already hold part of the file.
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        data.append(buf, static_cast<size_t>(n));
    }
}

// The cached lines of a file, read again when the file has changed.
settings_text& current(const std::string& path) {
    // Makes an empty entry for a path not seen before. The reference stays valid while other paths
    // are added, because a std::map doesn't move its elements.
    settings_text& t = cache[path];
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // A missing file reads as one with no lines, so lookups give their defaults and a set
        // builds the file from nothing.
        t = settings_text{};
        return t;
    }
    if (t.exists && t.dev == st.st_dev && t.ino == st.st_ino && t.size == st.st_size &&
        same_time(t.mtime, st.st_mtim) && same_time(t.ctime, st.st_ctim))
        return t;
    t = settings_text{};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return t;
    std::string data;
    struct stat opened;
    // The identity comes from the open descriptor, as the path may lead to another file since the
    // stat above. It is taken before the reading, so a write that lands in between shows up as a
    // difference at the next call.
    bool ok = ::fstat(fd, &opened) == 0 && read_whole(fd, data);
    ::close(fd);
    if (!ok)
        return t;
    t.parse(data);
    remember_identity(t, opened);
    return t;
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop might never end.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file whole: a temporary file beside it, then rename.
bool store(const std::string& path, settings_text& t) {
    // The temporary file sits in the same directory because rename can't cross file systems.
    // mkstemp replaces the X's in place, so temp then holds the real name.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    int error = 0;
    if (fd < 0) {
        error = errno;
    } else {
        struct stat old;
        // mkstemp creates the file with mode 0600, so the old file's permission bits are carried
        // over; a new file gets 0644.
        mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
        struct stat st;
        // fsync comes before the rename so that the path doesn't come to name a file whose data
        // has not reached the disk. fstat comes after the writing, when the size is final. EIO
        // stands in when the failed call left errno at zero.
        if (::fchmod(fd, mode) != 0 || !write_all(fd, t.serialise()) || ::fsync(fd) != 0 ||
            ::fstat(fd, &st) != 0)
            error = errno ? errno : EIO;
        if (::close(fd) != 0 && !error)
            error = errno;
        // The rename swaps the files in one step: a reader opens either the old file or the
        // complete new one, and a failure before it leaves the old one as it was.
        if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
            error = errno;
        if (error)
            ::unlink(temp.c_str());
        else
            remember_identity(t, st);  // rename keeps the inode and times
    }
    if (error) {
        std::printf("Could not write the settings file %s: %s\n", path.c_str(), std::strerror(error));
        std::fflush(stdout);
        // This destroys the settings t refers to, so neither this function nor its caller may use
        // that reference after a failure.
        cache.erase(path);  // read what the disk really holds next time
        return false;
    }
    return true;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool set_value(const std::string& path, std::string_view section, std::string_view key,
               std::string_view value) {
    // Refuses what would not read back as the same entry. A line break would split the line, a ']'
    // would end the section name early, an '=' would end the key early, and a line with an empty
    // key is not taken as a key at all.
    if (has_line_break(section) || has_line_break(key) || has_line_break(value) ||
        section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos ||
        trim(key).empty()) {
        std::printf("Could not write the settings file %s: bad key [%.*s] %.*s\n", path.c_str(),
                    static_cast<int>(section.size()), section.data(), static_cast<int>(key.size()),
                    key.data());
        std::fflush(stdout);
        return false;
    }
    settings_text& t = current(path);
    // Names are trimmed but the value is stored as given; blanks around it disappear when value_of
    // reads it.
    if (!t.set(trim(section), trim(key), value) && t.exists)
        return true;  // the file holds exactly this already
    return store(path, t);
}

// The key's value, or none when the key is absent.
std::optional<std::string> get_value(const std::string& path, std::string_view section, std::string_view key) {
    settings_text& t = current(path);
    long at = t.find(trim(section), trim(key));
    if (at < 0)
        return std::nullopt;
    // Returns a copy, because the cached line may change once the lock is released.
    return std::string(settings_text::value_of(t.lines[at]));
}

}  // namespace

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Anything that isn't a hex digit counts as 0 and is not reported.
    return 0;
}

s32 ini_get_int(const std::string& file, std::string_view section, std::string_view key, s32 fallback,
                bool write_back) {
    std::lock_guard hold(cache_lock);
    std::optional<std::string> text = get_value(file, section, key);
    s32 v = fallback;
    if (text && !parse_int(*text, &v))
        v = fallback;
    // Writes the number in plain form, so "+5" becomes "5", and text that doesn't parse is
    // replaced by the default. If the line already holds that text, the disk is left alone. A
    // failed write is printed but doesn't affect the value returned.
    if (write_back)
        set_value(file, section, key, format_int(v));
    return v;
}

std::string ini_get_string(const std::string& file, std::string_view section, std::string_view key,
                           const char* fallback, bool write_back) {
    std::lock_guard hold(cache_lock);
    std::optional<std::string> text = get_value(file, section, key);
    // A null fallback gives an empty string for an absent key and also turns off the write back,
    // so the key isn't created.
    std::string v = text ? *text : fallback ? fallback : "";
    if (write_back && fallback)
        set_value(file, section, key, v);
    return v;
}

std::vector<u8> ini_get_binary(const std::string& file, std::string_view section, std::string_view key) {
    // Takes no lock here, because ini_get_string takes it and a second lock on the same thread
    // would deadlock.
    std::string text = ini_get_string(file, section, key, nullptr, false);
    // Two digits make a byte, so "1fa0" gives 0x1f and 0xa0; an odd digit at the end is dropped.
    std::vector<u8> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<u8>(hex_digit_value(text[2 * i]) << 4 | hex_digit_value(text[2 * i + 1]));
    return bytes;
}

float ini_get_float(const std::string& file, std::string_view section, std::string_view key, float fallback,
                    bool write_back) {
    std::lock_guard hold(cache_lock);
    std::optional<std::string> text = get_value(file, section, key);
    float v = fallback;
    bool usable = text && parse_float(*text, &v);
    if (!usable)
        v = fallback;
    // A number already there is left as written; anything else becomes
    // the default in "%f" form.
    if (write_back && !usable)
        set_value(file, section, key, format_float(fallback));
    // The file keeps six decimals, so a default of 0.1234567 is returned exactly this time but
    // read as 0.123457 once it has been written back.
    return v;
}

bool ini_set_int(const std::string& file, std::string_view section, std::string_view key, s32 value) {
    std::lock_guard hold(cache_lock);
    return set_value(file, section, key, format_int(value));
}

bool ini_set_string(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view text) {
    std::lock_guard hold(cache_lock);
    return set_value(file, section, key, text);
}

bool ini_set_binary(const std::string& file, std::string_view section, std::string_view key,
                    const void* data, size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    const u8* p = static_cast<const u8*>(data);
    // The high half of each byte comes first, the order ini_get_binary expects: 0x1f becomes "1f".
    std::string text(2 * length, '0');
    for (size_t i = 0; i < length; i++) {
        text[2 * i] = digits[p[i] >> 4];
        text[2 * i + 1] = digits[p[i] & 15];
    }
    std::lock_guard hold(cache_lock);
    return set_value(file, section, key, text);
}

bool ini_set_float(const std::string& file, std::string_view section, std::string_view key, float value) {
    std::lock_guard hold(cache_lock);
    // Six decimals are kept, so a value as small as 0.0000001 is stored as "0.000000".
    return set_value(file, section, key, format_float(value));
}

// ini_document

ini_section* ini_document::find_section(std::string_view name, bool create) {
    for (ini_section& s : sections_)
        if (same_name(s.name, name))
            return &s;
    if (!create)
        return nullptr;
    sections_.push_back(ini_section{std::string(name), {}});
    return &sections_.back();
}

// With create set, a missing section is made as well, so the result is not null. A new key starts
// without a value, which is not the same as an empty string.
ini_key* ini_document::find_key(std::string_view section, std::string_view key, bool create) {
    ini_section* s = find_section(section, create);
    if (!s)
        return nullptr;
    for (ini_key& k : s->keys)
        if (same_name(k.name, key))
            return &k;
    if (!create)
        return nullptr;
    s->keys.push_back(ini_key{std::string(key), std::nullopt});
    return &s->keys.back();
}

void ini_document::set_value(std::string_view section, std::string_view key, const char* value) {
    ini_key* k = find_key(section, key, true);
    // A null value leaves the key in place without a value. Setting a key that exists overwrites
    // it, so the last of several equal keys in a loaded text wins.
    if (value)
        k->value = value;
    else
        k->value.reset();
}

// A key without a value gives 0 and true. An absent key or text that isn't a number gives false,
// with the fallback left in *out because parse_int doesn't touch it on failure.
bool ini_document::get_int(std::string_view section, std::string_view key, s32* out, s32 fallback) const {
    *out = fallback;
    for (const ini_section& s : sections_) {
        if (!same_name(s.name, section))
            continue;
        for (const ini_key& k : s.keys) {
            if (!same_name(k.name, key))
                continue;
            if (!k.value) {
                *out = 0;
                return true;
            }
            return parse_int(*k.value, out);
        }
        return false;
    }
    return false;
}

void ini_document::load(input_stream* in) {
    clear();
    u64 n = in->size();
    in->seek(0);
    std::string text(n, '\0');
    in->read(text.data(), n);  // a short read leaves zeros, which end the text
    // Cuts the text at its first zero byte, so the scan below can use the terminator as its only
    // end mark.
    text.resize(std::strlen(text.c_str()));

    const char* p = text.c_str();
    std::string current;
    bool in_section = false;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    for (;;) {
        while (is_space(*p))
            p++;
        if (!*p)
            return;
        if (*p == ';') {
            const char* nl = std::strchr(p, '\n');
            if (!nl)
                return;
            p = nl + 1;
            continue;
        }
        if (*p == '[') {
            const char* close = std::strchr(p + 1, ']');
            // Without a ']' the whole rest of the text becomes the section's name and loading
            // ends.
            if (!close) {
                current.assign(p + 1);
                find_section(current, true);
                return;
            }
            current.assign(p + 1, close);
            // The section is created even if no key follows. A repeated name finds the existing
            // section, so its keys are merged into that one.
            find_section(current, true);
            in_section = true;
            // Scanning goes on right after the ']', so in "[a] x=1" the x=1 is read as a key of a.
            p = close + 1;
            continue;
        }
        const char* nl = std::strchr(p, '\n');
        const char* line_end = nl ? nl : p + std::strlen(p);
        // The search stops at the end of the line, so a line without '=' is skipped and doesn't
        // pick up one from a later line.
        const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(line_end - p)));
        if (eq) {
            const char* v = eq + 1;
            // Stopping at '\r' as well keeps it out of values in files with CRLF line ends.
            const char* v_end = v + std::strcspn(v, "\r\n");
            // Keys that come before the first section header are dropped.
            if (in_section) {
                std::string value(v, v_end);
                // Blanks next to the '=' stay in both parts: "x = 5" gives the key "x " and the
                // value " 5". With nothing after the '=' the key is stored without a value, which
                // get_int reports as 0.
                set_value(current, std::string_view(p, static_cast<size_t>(eq - p)),
                          value.empty() ? nullptr : value.c_str());
            }
        }
        if (!nl)
            return;
        p = nl + 1;
    }
}
