// The one formatter for translated texts. A language file is outside
// input, so its texts never go to a printf-family function: this fills
// them with typed arguments instead.
//
// Conversions filled: %s and %S (a string argument), %d (a signed
// integer), %u and %x (an unsigned integer), %0Nx (an unsigned integer in
// at least N hex digits, N from 1 to 16) and %% (a '%'). A conversion
// whose next argument is missing or of another type stays in the result
// as written and leaves that argument to the next conversion; every other
// '%' sequence (%n, %p, %5d, ...) is plain text.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/types.h"

class text_arg {
public:
    enum class kind { string, signed_int, unsigned_int };

    text_arg(std::u16string_view text) : kind_(kind::string), text_(text) {}
    text_arg(const char16_t* text) : kind_(kind::string), text_(text ? text : u"") {}
    text_arg(const std::u16string& text) : kind_(kind::string), text_(text) {}
    // 8-bit texts are taken as UTF-8 (bytes that are not stand for themselves).
    text_arg(std::string_view text);
    text_arg(const char* text) : text_arg(std::string_view(text ? text : "")) {}
    text_arg(const std::string& text) : text_arg(std::string_view(text)) {}
    template <std::signed_integral T>
    text_arg(T value) : kind_(kind::signed_int), signed_(value) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    text_arg(T value) : kind_(kind::unsigned_int), unsigned_(value) {}
    text_arg(bool) = delete;
    text_arg(char) = delete;
    // The text may point into the argument itself.
    text_arg(const text_arg&) = delete;
    text_arg& operator=(const text_arg&) = delete;

    kind type() const { return kind_; }
    std::u16string_view text() const { return text_; }
    s64 signed_value() const { return signed_; }
    u64 unsigned_value() const { return unsigned_; }

private:
    kind kind_;
    std::u16string owned_;
    std::u16string_view text_;
    s64 signed_ = 0;
    u64 unsigned_ = 0;
};

std::u16string fill_text(std::u16string_view format, std::initializer_list<text_arg> args);
// The same for an 8-bit (UTF-8) format, giving UTF-8.
std::string fill_text_utf8(std::string_view format, std::initializer_list<text_arg> args);
