// Format strings of the log: the conversion parser shared by the
// compile-time check and the run-time formatter, and the typed encoding of
// argument values in a record.
//
// Supported conversions: d i u x X o c (integers, enums, bool), f F e E g G
// a A (floating point), s (C strings, char arrays, std::string, string
// views; the text is copied), p (pointers) and %%. Flags - + space # 0,
// digit widths and precisions, and the length modifiers hh h l ll j z t q
// L I I32 I64 are understood. An integer is shown at the width the length
// modifier names, or else at its own (promoted) width, so a u64 under "%x"
// shows all its digits.
#pragma once

#include <array>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/types.h"

namespace log_detail {

enum class arg_kind : u8 { none, signed_int, unsigned_int, floating, string, pointer };

// Strings longer than this are cut when they are stored.
inline constexpr u32 max_string_bytes = 4096;
// Widths and precisions above this are refused.
inline constexpr s32 max_field_width = 1024;

struct conversion {
    u32 size = 0;        // characters after the '%', conversion included
    char type = 0;       // conversion character; 0 = malformed
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    s32 width = -1;      // -1 = none
    s32 precision = -1;  // -1 = none
    u8 length = 0;       // bytes named by the length modifier; 0 = none
};

constexpr bool is_int_conversion(char c) {
    return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'c';
}
constexpr bool is_float_conversion(char c) {
    return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' ||
           c == 'A';
}

// Parses the conversion that starts just after a '%'.
constexpr conversion parse_conversion(const char* p) {
    conversion c;
    const char* s = p;
    for (;; ++s) {
        if (*s == '-') c.minus = true;
        else if (*s == '+') c.plus = true;
        else if (*s == ' ') c.space = true;
        else if (*s == '#') c.hash = true;
        else if (*s == '0') c.zero = true;
        else break;
    }
    auto number = [&s]() {
        s32 n = 0;
        while (*s >= '0' && *s <= '9') {
            if (n <= max_field_width) n = n * 10 + (*s - '0');
            ++s;
        }
        return n;
    };
    if (*s >= '1' && *s <= '9') c.width = number();
    if (*s == '.') {
        ++s;
        c.precision = number();
    }
    if (c.width > max_field_width || c.precision > max_field_width) return conversion{};
    if (s[0] == 'h' && s[1] == 'h') c.length = 1, s += 2;
    else if (s[0] == 'h') c.length = 2, s += 1;
    else if (s[0] == 'l' && s[1] == 'l') c.length = 8, s += 2;
    else if (s[0] == 'I' && s[1] == '6' && s[2] == '4') c.length = 8, s += 3;
    else if (s[0] == 'I' && s[1] == '3' && s[2] == '2') c.length = 4, s += 3;
    else if (s[0] == 'l' || s[0] == 'j' || s[0] == 'z' || s[0] == 't' || s[0] == 'q' ||
             s[0] == 'L' || s[0] == 'I')
        c.length = 8, s += 1;
    char t = *s;
    bool known = is_int_conversion(t) || is_float_conversion(t) || t == 's' || t == 'p' ||
                 (t == '%' && s == p);
    if (!known) return conversion{};
    c.type = t;
    c.size = static_cast<u32>(s + 1 - p);
    return c;
}

constexpr bool accepts(char type, arg_kind kind) {
    if (is_int_conversion(type)) return kind == arg_kind::signed_int || kind == arg_kind::unsigned_int;
    if (is_float_conversion(type)) return kind == arg_kind::floating;
    if (type == 's') return kind == arg_kind::string;
    if (type == 'p') return kind == arg_kind::pointer;
    return false;
}

template <typename T>
constexpr bool is_char_type = std::is_same_v<std::remove_cv_t<T>, char>;

template <typename T>
constexpr arg_kind kind_of() {
    using u = std::remove_cvref_t<T>;
    if constexpr (std::is_array_v<u>)
        return is_char_type<std::remove_extent_t<u>> ? arg_kind::string : arg_kind::pointer;
    else if constexpr (std::is_enum_v<u>)
        return std::is_signed_v<std::underlying_type_t<u>> ? arg_kind::signed_int
                                                           : arg_kind::unsigned_int;
    else if constexpr (std::is_integral_v<u>)
        return std::is_signed_v<u> ? arg_kind::signed_int : arg_kind::unsigned_int;
    else if constexpr (std::is_floating_point_v<u>)
        return arg_kind::floating;
    else if constexpr (std::is_pointer_v<u> && !std::is_function_v<std::remove_pointer_t<u>>)
        return is_char_type<std::remove_pointer_t<u>> ? arg_kind::string : arg_kind::pointer;
    else if constexpr (std::is_same_v<u, std::nullptr_t>)
        return arg_kind::pointer;
    else if constexpr (std::is_convertible_v<const u&, std::string_view>)
        return arg_kind::string;
    else
        return arg_kind::none;
}

// Never defined: reaching one of these while checking a literal format
// stops the compilation, and the name in the message says why.
void log_format_error_malformed_conversion();
void log_format_error_too_few_arguments();
void log_format_error_too_many_arguments();
void log_format_error_argument_type_mismatch();

template <typename... Args>
consteval void check_format(const char* format) {
    constexpr std::array<arg_kind, sizeof...(Args)> kinds{kind_of<Args>()...};
    std::size_t next = 0;
    for (const char* p = format; *p;) {
        if (*p++ != '%') continue;
        conversion c = parse_conversion(p);
        if (c.type == 0) log_format_error_malformed_conversion();
        p += c.size;
        if (c.type == '%') continue;
        if (next >= kinds.size()) log_format_error_too_few_arguments();
        if (!accepts(c.type, kinds[next])) log_format_error_argument_type_mismatch();
        ++next;
    }
    if (next != kinds.size()) log_format_error_too_many_arguments();
}

// Encoded argument: one tag byte (kind in the high nibble, the value's own
// size in bytes in the low one), then 8 bytes of value (integers sign- or
// zero-extended, floating point as a double, pointers as an address), or
// for a string a u32 length and the bytes.
constexpr u8 make_tag(arg_kind kind, u32 size) {
    return static_cast<u8>((static_cast<u32>(kind) << 4) | (size & 15));
}

template <typename T>
std::string_view string_of(const T& value) {
    using u = std::remove_cvref_t<T>;
    std::string_view s;
    if constexpr (std::is_array_v<u>)
        s = std::string_view(value, strnlen(value, std::extent_v<u>));
    else if constexpr (std::is_pointer_v<u>)
        s = value ? std::string_view(value) : std::string_view("(null)");
    else
        s = std::string_view(value);
    return s.substr(0, max_string_bytes);
}

template <typename T>
u32 encoded_size(const T& value) {
    if constexpr (kind_of<T>() == arg_kind::string)
        return 5 + static_cast<u32>(string_of(value).size());
    else
        return 9;
}

template <typename T>
u8* encode(u8* p, const T& value) {
    using u = std::remove_cvref_t<T>;
    constexpr arg_kind kind = kind_of<T>();
    static_assert(kind != arg_kind::none, "this type cannot be logged");
    if constexpr (kind == arg_kind::string) {
        std::string_view s = string_of(value);
        u32 n = static_cast<u32>(s.size());
        *p++ = make_tag(kind, 0);
        std::memcpy(p, &n, 4);
        std::memcpy(p + 4, s.data(), n);
        return p + 4 + n;
    } else {
        u64 bits;
        u32 size = 8;
        if constexpr (kind == arg_kind::floating) {
            double d = static_cast<double>(value);
            std::memcpy(&bits, &d, 8);
        } else if constexpr (kind == arg_kind::pointer) {
            bits = reinterpret_cast<u64>(static_cast<const void*>(value));
        } else if constexpr (kind == arg_kind::signed_int) {
            bits = static_cast<u64>(static_cast<s64>(value));
            size = sizeof(u);
        } else {
            bits = static_cast<u64>(value);
            size = sizeof(u);
        }
        *p = make_tag(kind, size);
        std::memcpy(p + 1, &bits, 8);
        return p + 9;
    }
}

// Formats a format with encoded arguments into out (always terminated when
// size > 0). Returns the length the whole text needs, like snprintf.
// Arguments that are missing, of the wrong kind or malformed show as "<?>";
// nothing the bytes hold can make it read out of bounds.
u32 format_encoded(char* out, u32 size, const char* format, const u8* args, u32 length);

}  // namespace log_detail
