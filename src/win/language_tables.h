// The built-in language tables, one source file each
// (language_<name>.cpp). Every table holds the English table's ids in the
// English order; a test checks that, and that each translated text keeps
// the English text's conversions and accelerator markers.
#pragma once

#include "src/win/language.h"

struct builtin_language {
    const char* resource;  // e.g. "FRENCH_LANGUAGE"
    const builtin_text* texts;
    const u32* count;
};

// English first, then the others by resource name.
extern const builtin_language builtin_languages[];
extern const u32 builtin_language_count;

#define QEL_LANGUAGE_TABLE(name)            \
    extern const builtin_text name##_texts[]; \
    extern const u32 name##_text_count;
QEL_LANGUAGE_TABLE(arabic)
QEL_LANGUAGE_TABLE(bosnian)
QEL_LANGUAGE_TABLE(chinese_simplified)
QEL_LANGUAGE_TABLE(chinese_traditional)
QEL_LANGUAGE_TABLE(croatian)
QEL_LANGUAGE_TABLE(danish)
QEL_LANGUAGE_TABLE(dutch)
QEL_LANGUAGE_TABLE(finnish)
QEL_LANGUAGE_TABLE(french)
QEL_LANGUAGE_TABLE(german)
QEL_LANGUAGE_TABLE(icelandic)
QEL_LANGUAGE_TABLE(italian)
QEL_LANGUAGE_TABLE(japanese)
QEL_LANGUAGE_TABLE(korean)
QEL_LANGUAGE_TABLE(l33t)
QEL_LANGUAGE_TABLE(norwegian_bokmaal)
QEL_LANGUAGE_TABLE(persian)
QEL_LANGUAGE_TABLE(polish)
QEL_LANGUAGE_TABLE(portuguese_brazil)
QEL_LANGUAGE_TABLE(russian)
QEL_LANGUAGE_TABLE(serbian)
QEL_LANGUAGE_TABLE(spanish)
QEL_LANGUAGE_TABLE(swedish)
#undef QEL_LANGUAGE_TABLE

// A table over one built-in language's texts.
std::unique_ptr<language_table> language_table_from_resource(const builtin_language& language);
