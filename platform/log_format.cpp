/*
 * Turns a format and the encoded argument bytes of a record into text. The format is walked once:
 * literal stretches are copied, and a conversion takes the next argument, whose kind is checked
 * before vsnprintf sees it. The writer goes on counting when the buffer is full, so the same pass
 * fills what fits and gives the length needed. The reader checks lengths against the bytes left,
 * so damaged input ends the arguments but not the text.
 */
#include "platform/log_format.h"

#include <cstdarg>
#include <cstdio>

namespace log_detail {
namespace {

struct arg_value {
    arg_kind kind = arg_kind::none;
    u32 size = 0;
    u64 bits = 0;
    // Points into the encoded bytes and has no terminating zero; text_length bounds it.
    const char* text = nullptr;
    u32 text_length = 0;
};

// Walks the encoded arguments; stops for good at the first malformed one.
class arg_reader {
public:
    arg_reader(const u8* args, u32 length) : args_(args), length_(length) {}

    bool next(arg_value& v) {
        if (pos_ >= length_) return false;
        u32 left = length_ - pos_;
        u8 tag = args_[pos_];
        v.kind = static_cast<arg_kind>(tag >> 4);
        v.size = tag & 15;
        switch (v.kind) {
        case arg_kind::string: {
            if (left < 5) return fail();
            std::memcpy(&v.text_length, args_ + pos_ + 1, 4);
            // Compared by subtraction because 5 + text_length can wrap: a stored 0xFFFFFFFF would
            // give 4 and pass.
            if (v.text_length > left - 5) return fail();
            v.text = reinterpret_cast<const char*>(args_ + pos_ + 5);
            pos_ += 5 + v.text_length;
            return true;
        }
        case arg_kind::signed_int:
        case arg_kind::unsigned_int:
        case arg_kind::floating:
        case arg_kind::pointer:
            if (left < 9) return fail();
            std::memcpy(&v.bits, args_ + pos_ + 1, 8);
            pos_ += 9;
            return true;
        default:
            return fail();
        }
    }

private:
    bool fail() {
        // Where the next argument starts is unknown after a bad one, so moving to the end makes
        // later calls fail too.
        pos_ = length_;
        return false;
    }
    const u8* args_;
    u32 length_;
    u32 pos_ = 0;
};

class text_writer {
public:
    text_writer(char* out, u32 size) : out_(out), size_(size) {
        if (size_ > 0) out_[0] = 0;
    }

    void put(const char* s, u32 n) {
        // One byte is held back for the zero. With size_ 8 and total_ 5, six more characters find
        // room for 2, and total_ still becomes 11.
        if (total_ + 1 < size_) {
            u32 room = size_ - 1 - total_;
            u32 k = n < room ? n : room;
            std::memcpy(out_ + total_, s, k);
            out_[total_ + k] = 0;
        }
        total_ += n;
    }

    [[gnu::format(printf, 2, 3)]] void print(const char* spec, ...) {
        va_list ap;
        va_start(ap, spec);
        char* dst = total_ < size_ ? out_ + total_ : nullptr;
        std::size_t room = total_ < size_ ? size_ - total_ : 0;
        int n = std::vsnprintf(dst, room, spec, ap);
        va_end(ap);
        if (n > 0) total_ += static_cast<u32>(n);
        // vsnprintf left the buffer terminated wherever it stopped.
    }

    u32 total() const { return total_; }

private:
    char* out_;
    u32 size_;
    u32 total_ = 0;
};

// Rebuilds the flags and width of a conversion for vsnprintf, with the
// given length modifier and conversion character.
void make_spec(char* spec, const conversion& c, const char* length, char type, bool precision) {
    // The callers' 40 bytes suffice because parse_conversion refuses widths and precisions above
    // 1024: the longest result, with five flags and "ll", takes 19 bytes including the zero.
    char* s = spec;
    *s++ = '%';
    if (c.minus) *s++ = '-';
    if (c.plus) *s++ = '+';
    if (c.space) *s++ = ' ';
    if (c.hash) *s++ = '#';
    if (c.zero) *s++ = '0';
    if (c.width >= 0) s += std::snprintf(s, 8, "%d", c.width);
    if (precision && c.precision >= 0) s += std::snprintf(s, 8, ".%d", c.precision);
    while (*length) *s++ = *length++;
    *s++ = type;
    *s = 0;
}

void put_int(text_writer& w, const conversion& c, const arg_value& v) {
    // A length modifier wins over the stored size, and smaller types count as 4 bytes. The cap
    // keeps the shift in range, since a damaged tag can name up to 15 bytes.
    u32 width = c.length ? c.length : (v.size > 4 ? v.size : 4);
    if (width > 8) width = 8;
    u32 shift = 64 - 8 * width;
    char spec[40];
    if (c.type == 'c') {
        make_spec(spec, c, "", 'c', false);
        w.print(spec, static_cast<int>(static_cast<unsigned char>(v.bits)));
    } else if (c.type == 'd' || c.type == 'i') {
        // Shifting up and back drops the bytes above the width and extends the sign: 200 under
        // "%hhd" has shift 56 and shows -56.
        s64 value = static_cast<s64>(v.bits << shift) >> shift;
        make_spec(spec, c, "ll", c.type, true);
        w.print(spec, static_cast<long long>(value));
    } else {
        u64 value = (v.bits << shift) >> shift;
        make_spec(spec, c, "ll", c.type, true);
        w.print(spec, static_cast<unsigned long long>(value));
    }
}

void put_arg(text_writer& w, const conversion& c, const arg_value& v) {
    char spec[40];
    if (!accepts(c.type, v.kind)) {
        w.put("<?>", 3);
    } else if (is_int_conversion(c.type)) {
        put_int(w, c, v);
    } else if (is_float_conversion(c.type)) {
        double d;
        std::memcpy(&d, &v.bits, 8);
        make_spec(spec, c, "", c.type, true);
        w.print(spec, d);
    } else if (c.type == 's') {
        u32 n = v.text_length;
        if (c.precision >= 0 && static_cast<u32>(c.precision) < n) n = static_cast<u32>(c.precision);
        // The precision has already shortened n. It is cleared in the copy so that the ".*" added
        // below is the only one in the spec.
        conversion plain = c;
        plain.precision = -1;
        make_spec(spec, plain, "", 's', false);
        // Insert ".*" before the 's' so the length comes from the record.
        std::size_t at = std::strlen(spec) - 1;
        std::memcpy(spec + at, ".*s", 4);
        w.print(spec, static_cast<int>(n), v.text);
    } else {
        make_spec(spec, c, "", 'p', false);
        w.print(spec, reinterpret_cast<void*>(v.bits));
    }
}

}  // namespace

u32 format_encoded(char* out, u32 size, const char* format, const u8* args, u32 length) {
    text_writer w(out, size);
    arg_reader reader(args, length);
    if (!format) format = "(null)";
    const char* p = format;
    while (*p) {
        const char* percent = std::strchr(p, '%');
        if (!percent) {
            w.put(p, static_cast<u32>(std::strlen(p)));
            break;
        }
        w.put(p, static_cast<u32>(percent - p));
        conversion c = parse_conversion(percent + 1);
        if (c.type == 0) {
            // Shown as written; the rest of the format goes on.
            w.put("%", 1);
            p = percent + 1;
            continue;
        }
        p = percent + 1 + c.size;
        if (c.type == '%') {
            w.put("%", 1);
            continue;
        }
        // An argument is used up even when its kind does not fit, so later conversions stay paired
        // with their own values.
        arg_value v;
        if (reader.next(v))
            put_arg(w, c, v);
        else
            w.put("<?>", 3);
    }
    return w.total();
}

}  // namespace log_detail
