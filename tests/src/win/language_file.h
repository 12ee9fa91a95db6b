// Language files made in memory for the window tests.
#pragma once

#include <string_view>
#include <vector>

#include "src/win/language.h"

// A language file's bytes: the byte-order mark (unless told not to) and the
// text, UTF-16 little-endian.
inline std::vector<u8> utf16_file(std::u16string_view text, bool bom = true) {
    std::vector<u8> out;
    auto put = [&](char16_t c) {
        out.push_back(static_cast<u8>(c));
        out.push_back(static_cast<u8>(c >> 8));
    };
    if (bom)
        put(0xfeff);
    for (char16_t c : text)
        put(c);
    return out;
}

// Registers the table of a file holding text; false when it does not parse.
inline bool register_language_text(std::u16string_view text) {
    std::vector<u8> bytes = utf16_file(text);
    std::unique_ptr<language_table> table = parse_language_file(bytes.data(), bytes.size(), "test", nullptr);
    if (!table)
        return false;
    register_language(std::move(table));
    return true;
}
