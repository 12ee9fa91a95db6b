/*
 * Turns the built-in arrays of ids and texts into StringDB tables and puts them in the language
 * registry. Each array is copied into pairs, sorted by hash into one block and handed to a table
 * that owns it, after which the registry keeps the table. Registration follows the array's order,
 * so that order decides the index each language gets in an empty registry.
 */
#include "src/win/language_tables.h"

#define QEL_LANGUAGE(resource, name) {resource, name##_texts, &name##_text_count}
// A row holds the address of its count, not the value: addresses are constants, so the array is
// ready before any run-time initialiser, in whatever order the source files start.
const builtin_language builtin_languages[] = {
    QEL_LANGUAGE("ENGLISH_LANGUAGE", english),
    QEL_LANGUAGE("ARABIC_LANGUAGE", arabic),
    QEL_LANGUAGE("BOSNIAN_LANGUAGE", bosnian),
    QEL_LANGUAGE("CHINESE_SIMPLIFIED_LANGUAGE", chinese_simplified),
    QEL_LANGUAGE("CHINESE_TRADITIONAL_LANGUAGE", chinese_traditional),
    QEL_LANGUAGE("CROATIAN_LANGUAGE", croatian),
    QEL_LANGUAGE("DANISH_LANGUAGE", danish),
    QEL_LANGUAGE("DUTCH_LANGUAGE", dutch),
    QEL_LANGUAGE("FINNISH_LANGUAGE", finnish),
    QEL_LANGUAGE("FRENCH_LANGUAGE", french),
    QEL_LANGUAGE("GERMAN_LANGUAGE", german),
    QEL_LANGUAGE("ICELANDIC_LANGUAGE", icelandic),
    QEL_LANGUAGE("ITALIAN_LANGUAGE", italian),
    QEL_LANGUAGE("JAPANESE_LANGUAGE", japanese),
    QEL_LANGUAGE("KOREAN_LANGUAGE", korean),
    QEL_LANGUAGE("L33T_LANGUAGE", l33t),
    QEL_LANGUAGE("NORWEGIEAN_BOKMAAL_LANGUAGE", norwegian_bokmaal),
    QEL_LANGUAGE("PERSIAN_LANGUAGE", persian),
    QEL_LANGUAGE("POLISH_LANGUAGE", polish),
    QEL_LANGUAGE("PORTUGUESE_BRAZIL_LANGUAGE", portuguese_brazil),
    QEL_LANGUAGE("RUSSIAN_LANGUAGE", russian),
    QEL_LANGUAGE("SERBIAN_LANGUAGE", serbian),
    QEL_LANGUAGE("SPANISH_LANGUAGE", spanish),
    QEL_LANGUAGE("SWEDISH_LANGUAGE", swedish),
};
#undef QEL_LANGUAGE
const u32 builtin_language_count = sizeof builtin_languages / sizeof builtin_languages[0];

std::unique_ptr<language_table> language_table_from_resource(const builtin_language& language) {
    std::vector<std::pair<std::string, std::u16string>> texts;
    texts.reserve(*language.count);
    for (u32 i = 0; i < *language.count; ++i)
        texts.emplace_back(language.texts[i].id, language.texts[i].text);
    // The table takes over the finished block, so nothing in it points back into texts, which is
    // destroyed here.
    return language_table::adopt(build_string_db(texts));
}

void load_builtin_languages() {
    for (u32 i = 0; i < builtin_language_count; ++i)
        register_language(language_table_from_resource(builtin_languages[i]));
}
