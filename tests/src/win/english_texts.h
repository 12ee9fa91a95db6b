// The built-in tables with English current, as the window tests expect.
#pragma once

#include "src/win/language.h"

inline void use_english_texts() {
    clear_languages();
    load_builtin_languages();
    set_fallback_language(find_language(u"English"));
    set_current_language(find_language(u"English"));
}
