/*
 * Expands the '%' conversions of a text with typed arguments and gives UTF-16 or UTF-8. The work
 * is done in one left-to-right pass over UTF-16, and an argument is used up only when a conversion
 * of its own type takes it. The UTF-8 form converts the format, runs the same pass and converts
 * the result back.
 */
#include "src/text_format.h"

#include "src/frontend.h"

// text_ views owned_, so owned_ has to stay declared before text_ in the class: members are built
// in that order.
text_arg::text_arg(std::string_view text) : kind_(kind::string), owned_(to_utf16(text)), text_(owned_) {}

namespace {

// Digits come out lowest first and are then copied backwards: 0x1a with digits 4 fills the buffer
// with 'a', '1', puts out two zeros and gives "001a". The longest u64 takes 20 decimal digits, so
// 24 places are enough.
void put_unsigned(std::u16string& out, u64 value, unsigned base, int digits) {
    char16_t buffer[24];
    int n = 0;
    do {
        unsigned d = static_cast<unsigned>(value % base);
        buffer[n++] = static_cast<char16_t>(d < 10 ? u'0' + d : u'a' + d - 10);
        value /= base;
    } while (value);
    for (int i = n; i < digits; ++i)
        out.push_back(u'0');
    while (n)
        out.push_back(buffer[--n]);
}

}  // namespace

std::u16string fill_text(std::u16string_view format, std::initializer_list<text_arg> args) {
    std::u16string out;
    out.reserve(format.size());
    const text_arg* next = args.begin();
    size_t i = 0;
    while (i < format.size()) {
        char16_t c = format[i];
        if (c != u'%' || i + 1 >= format.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        // The conversion's width (only for %0Nx) and letter.
        size_t j = i + 1;
        int digits = 0;
        if (format[j] == u'0') {
            size_t k = j + 1;
            int width = 0;
            // The width test ends the loop before a long run of digits can overflow: width reaches
            // at most 169, which the range check below rejects.
            while (k < format.size() && format[k] >= u'0' && format[k] <= u'9' && width <= 16)
                width = width * 10 + (format[k++] - u'0');
            if (k < format.size() && format[k] == u'x' && width >= 1 && width <= 16) {
                digits = width;
                j = k;
            }
        }
        char16_t letter = format[j];
        size_t after = j + 1;
        if (letter == u'%' && j == i + 1) {
            out.push_back(u'%');
            i = after;
            continue;
        }
        bool known = (letter == u'x') || (j == i + 1 && (letter == u's' || letter == u'S' || letter == u'd' ||
                                                         letter == u'u'));
        if (!known) {
            // Only the '%' is consumed, so in "%5%d" the "%d" is still found and filled.
            out.push_back(u'%');  // not a conversion of ours: plain text
            ++i;
            continue;
        }
        text_arg::kind wanted = letter == u's' || letter == u'S' ? text_arg::kind::string
                                : letter == u'd'                 ? text_arg::kind::signed_int
                                                                 : text_arg::kind::unsigned_int;
        if (next == args.end() || next->type() != wanted) {
            out.append(format.substr(i, after - i));
            i = after;
            continue;
        }
        if (wanted == text_arg::kind::string) {
            out.append(next->text());
        } else if (wanted == text_arg::kind::signed_int) {
            s64 v = next->signed_value();
            if (v < 0)
                out.push_back(u'-');
            // Negated as unsigned because the lowest s64 has no positive counterpart.
            put_unsigned(out, v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v), 10, 0);
        } else {
            put_unsigned(out, next->unsigned_value(), letter == u'x' ? 16 : 10, digits);
        }
        ++next;
        i = after;
    }
    return out;
}

std::string fill_text_utf8(std::string_view format, std::initializer_list<text_arg> args) {
    return from_utf16(fill_text(to_utf16(format), args));
}
