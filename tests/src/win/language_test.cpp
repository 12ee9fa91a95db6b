/*
 * Checks the hashing of string ids, the built-in tables, the registry with its current and
 * fallback language, and the parser of language files. Texts go through parse, which encodes them
 * as UTF-16 bytes for the parser and collects its messages in printed. The registry is global, so
 * tests that use it run on the languages fixture, which refills it before each test and empties it
 * afterwards. The other tests work on tables of their own and never register them.
 */
#include "src/win/language.h"

#include "src/win/language_tables.h"
#include "src/win/language_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace {

std::string printed;
void capture(const char* message) { printed += message; }

// Empties printed first, so a test sees only the messages of its own call. The byte vector dies on
// return while the tests go on using the table, so the table must not point into it.
std::unique_ptr<language_table> parse(std::u16string_view text, bool bom = true) {
    printed.clear();
    std::vector<u8> bytes = utf16_file(text, bom);
    return parse_language_file(bytes.data(), bytes.size(), "test.lng", capture);
}

// Turns a null pointer into a visible marker, because building a string from null is undefined; an
// absent text then fails the comparison and can be read in the output.
std::u16string text_of(const char16_t* p) { return p ? std::u16string(p) : u"<null>"; }

class languages : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing comes first because registering a name twice replaces the earlier table instead
        // of adding one. The fallback is set by index, so it has to wait until the tables are
        // loaded.
        clear_languages();
        load_builtin_languages();
        set_fallback_language(find_language(u"English"));
        set_current_language(0);
    }
    void TearDown() override { clear_languages(); }
};

}  // namespace

TEST(language_hash, known_values) {
    EXPECT_EQ(hash_string_id("LANGUAGE"), 0xABA1F712u);
    // The values agree with a hash that starts at 0 and, for each byte, multiplies by 33 and xors
    // the byte in: 97 * 33 = 3201, xor 98 = 3299, times 33 = 108867, xor 99 = 108832, which is
    // 0x1A920.
    EXPECT_EQ(hash_string_id("abc"), 0x1A920u);
    EXPECT_EQ(hash_string_id(""), 0u);
    // Bytes count as signed: 0xff is -1, so the xor sets every high bit.
    EXPECT_EQ(hash_string_id("\xff"), 0xffffffffu);
}

TEST(language_hash, every_english_id_is_unique) {
    std::set<u32> hashes;
    std::set<std::string> ids;
    for (u32 i = 0; i < english_text_count; ++i) {
        EXPECT_TRUE(ids.insert(english_texts[i].id).second) << english_texts[i].id;
        EXPECT_TRUE(hashes.insert(hash_string_id(english_texts[i].id)).second) << english_texts[i].id;
    }
    EXPECT_EQ(english_text_count, 319u);  // with the invalid-BIOS question's two buttons, the drive list's and the converter's end texts, the sheet's three buttons, the four disc, card and log texts, the converter's five texts, the monitor's eight and the GPU view's four
}

// Every built-in table holds exactly the English ids, in the English order
// (so that a new id is added at the same place in every file), and every
// text keeps what the program relies on: its '%' conversions, one '&'
// accelerator marker where English has one, and no text that would be
// taken for an id.
TEST(language_builtin_tables, match_the_english_table) {
    ASSERT_EQ(builtin_language_count, 24u);
    EXPECT_STREQ(builtin_languages[0].resource, "ENGLISH_LANGUAGE");
    std::set<std::u16string> names;
    for (u32 l = 0; l < builtin_language_count; ++l) {
        const builtin_language& language = builtin_languages[l];
        SCOPED_TRACE(language.resource);
        // English leads at index 0 and the rest follow in ascending order of resource name, so
        // entry 1 is not compared with it. Making one side a std::string compares characters
        // instead of addresses.
        if (l > 1) {
            EXPECT_LT(std::string(builtin_languages[l - 1].resource), language.resource);
        }
        // A fatal check, because the loop below indexes this table with the English count and
        // would read past the end of a shorter one.
        ASSERT_EQ(*language.count, english_text_count);
        for (u32 i = 0; i < english_text_count; ++i) {
            const builtin_text& mine = language.texts[i];
            const builtin_text& english = english_texts[i];
            ASSERT_STREQ(mine.id, english.id) << "entry " << i;
            std::u16string_view text(mine.text), reference(english.text);
            EXPECT_FALSE(text.empty()) << mine.id;
            EXPECT_NE(text.substr(0, 1), u"#") << mine.id;
            // Compares the order of the conversions as well as their kind, since printf-style
            // arguments are matched by position.
            EXPECT_EQ(format_conversions(text), format_conversions(reference)) << mine.id;
            auto markers = [](std::u16string_view t) { return std::count(t.begin(), t.end(), u'&'); };
            EXPECT_EQ(markers(text), markers(reference)) << mine.id;
            if (markers(text)) {
                // In "&File" 0 + 1 is below the size 5; in a text of six units ending in the
                // marker, 5 + 1 would equal the size.
                EXPECT_LT(text.find(u'&') + 1, text.size()) << mine.id;  // marks a character
            }
        }
        auto table = language_table_from_resource(language);
        ASSERT_TRUE(table);
        // No two ids of the table share a hash, so every one is found again.
        EXPECT_EQ(table->count(), static_cast<s32>(english_text_count));
        for (s32 i = 1; i < table->count(); ++i)
            EXPECT_LT(table->hash_at(i - 1), table->hash_at(i));
        for (u32 i = 0; i < english_text_count; ++i)
            EXPECT_EQ(text_of(table->find(language.texts[i].id)), language.texts[i].text);
        const char16_t* name = table->find("LANGUAGE");
        ASSERT_TRUE(name);
        // Names must differ because registering a table under a name already present replaces the
        // older one, which would leave fewer than 24 languages.
        EXPECT_TRUE(names.insert(name).second) << "two tables are called " << utf16_to_utf8(name);
    }
}

TEST_F(languages, builtin_tables_register_english_first) {
    ASSERT_EQ(language_count(), 24);
    EXPECT_EQ(text_of(language_name(0)), u"English");
    for (u32 l = 0; l < builtin_language_count; ++l)
        EXPECT_EQ(text_of(language_name(static_cast<int>(l))),
                  text_of(language_table_from_resource(builtin_languages[l])->find("LANGUAGE")));
    const std::u16string own_names[] = {u"Deutsch", u"Français", u"日本語", u"العربية", u"L33T"};
    for (const std::u16string& name : own_names)
        EXPECT_GE(find_language(name), 1) << utf16_to_utf8(name);
    set_current_language(find_language(u"Français"));
    EXPECT_EQ(text_of(lookup_string("GENERIC_ERROR")), u"Erreur");
}

TEST(language_table_block, rejects_malformed_blocks) {
    // One valid block is the base, and each damaged copy differs from it in one respect, so a
    // rejection can be traced to that damage.
    std::vector<u8> good = build_string_db({{"A", u"x"}, {"B", u"yz"}});
    ASSERT_TRUE(language_table::wrap(good.data(), good.size()));
    EXPECT_EQ(text_of(language_table::wrap(good.data(), good.size())->find("B")), u"yz");

    std::vector<u8> cut(good.begin(), good.end() - 2);  // last text loses its zero
    EXPECT_FALSE(language_table::adopt(cut));
    std::vector<u8> bad_offset = good;
    bad_offset[8] = 0x7f;  // first entry's offset far past the pool
    EXPECT_FALSE(language_table::adopt(bad_offset));
    std::vector<u8> bad_count = good;
    bad_count[0] = 50;
    EXPECT_FALSE(language_table::adopt(bad_count));
}

// Lookup asks the current language, then the fallback, and gives null when neither has the id. A
// wide id with a character outside ASCII is treated like an unknown one.
TEST_F(languages, english_texts_and_fallback) {
    EXPECT_EQ(text_of(lookup_string("GENERIC_ERROR")), u"Error");
    EXPECT_EQ(text_of(lookup_string("LANGUAGE")), u"English");
    EXPECT_EQ(lookup_string("NO_SUCH_ID"), nullptr);
    EXPECT_EQ(text_of(lookup_string_w(u"GENERIC_WARNING")), u"Warning");
    EXPECT_EQ(lookup_string_w(u"GENERIC_\u00e9"), nullptr);

    // A further language lacking an id falls back to English.
    register_language(parse(u"LANGUAGE \"Testisch\"\nGENERIC_ERROR \"Fehler\"\n"));
    ASSERT_EQ(language_count(), 25);
    set_current_language(find_language(u"Testisch"));
    EXPECT_EQ(text_of(lookup_string("GENERIC_ERROR")), u"Fehler");
    EXPECT_EQ(text_of(lookup_string("GENERIC_WARNING")), u"Warning");
    EXPECT_EQ(text_of(language_name(24)), u"Testisch");
    EXPECT_EQ(find_language(u"testisch"), -1);  // names match exactly
}

TEST_F(languages, english_file_replaces_builtin_table) {
    // A table with a known name takes over the slot, so the count and index 0 stay. It is not
    // merged with the old one: ids the file leaves out are gone.
    register_language(parse(u"LANGUAGE \"English\"\r\nGENERIC_ERROR \"Oops\"\r\n"));
    EXPECT_EQ(language_count(), 24);
    EXPECT_EQ(find_language(u"English"), 0);
    EXPECT_EQ(text_of(lookup_string("GENERIC_ERROR")), u"Oops");
    // The replaced table was the fallback too, so nothing else is found.
    EXPECT_EQ(lookup_string("GENERIC_WARNING"), nullptr);
}

TEST_F(languages, a_sixty_fifth_table_is_dropped) {
    // The 24 built-in tables leave room for 40 more, named L24 to L63, which brings the registry
    // to its limit of 64. L40, replaced further down, is one of them.
    for (int i = language_count(); i < 64; ++i) {
        std::u16string file = u"LANGUAGE \"L" + utf8_to_utf16(std::to_string(i)) + u"\"\n";
        register_language(parse(file));
    }
    ASSERT_EQ(language_count(), 64);
    register_language(parse(u"LANGUAGE \"Extra\"\n"));
    EXPECT_EQ(language_count(), 64);
    EXPECT_EQ(find_language(u"Extra"), -1);
    // Replacing still works when the registry is full.
    register_language(parse(u"LANGUAGE \"L40\"\nX \"new\"\n"));
    set_current_language(find_language(u"L40"));
    EXPECT_EQ(text_of(lookup_string("X")), u"new");
}

// A translated format is used only if its conversions equal the English ones; otherwise
// lookup_format gives the English text. The caller's arguments suit the English format, so an
// extra or different conversion would read arguments that were never passed, and %n would even
// write through one.
TEST_F(languages, translated_formats_must_keep_the_conversions) {
    register_language(parse(
        u"LANGUAGE \"Test\"\n"
        u"GENERIC_COULDNOTOPEN \"Kann %S nicht \u00f6ffnen\"\n"   // same conversion: used
        u"MON_MAIN \"%d %s %n\"\n"                              // more conversions: refused
        u"CDZ_NOIMG \"100%% ohne %S\"\n"                        // %% is no conversion
        u"CDZ_COULDNTOPEN \"kaputt %\"\n"                       // cut short: refused
        u"CDZ_COULDNTCREATE \"%S %s\"\n"                        // one %s too many: refused
        u"CDZ_NOTVALIDCDZ \"%S %n\"\n"                          // a %n: refused
        u"EDITREGISTER_TITLE \"%08S\"\n"));                     // other flags: refused
    set_current_language(find_language(u"Test"));
    EXPECT_EQ(text_of(lookup_format("GENERIC_COULDNOTOPEN")), u"Kann %S nicht \u00f6ffnen");
    EXPECT_EQ(text_of(lookup_format("MON_MAIN")), u"%S debugger");
    EXPECT_EQ(text_of(lookup_format("CDZ_NOIMG")), u"100%% ohne %S");
    EXPECT_EQ(text_of(lookup_format("CDZ_COULDNTOPEN")), u"Couldn't open %S");
    EXPECT_EQ(text_of(lookup_format("CDZ_COULDNTCREATE")), u"Couldn't create %S");
    EXPECT_EQ(text_of(lookup_format("CDZ_NOTVALIDCDZ")), u"%S is not a valid CDZ file");
    EXPECT_EQ(text_of(lookup_format("EDITREGISTER_TITLE")), u"Edit register %S");
    EXPECT_EQ(text_of(lookup_format("GENERIC_ERROR")), u"Error");  // absent: English

    // Conversions are listed without the percent sign but with flags, width, precision and length,
    // and %% is skipped. One that is unknown or cut short becomes a question mark, so it cannot
    // equal a well-formed one.
    EXPECT_EQ(format_conversions(u"%-08.3lf and %*d %%"), (std::vector<std::string>{"-08.3lf", "*d"}));
    EXPECT_EQ(format_conversions(u"%\u00e9 %"), (std::vector<std::string>{"?", "?"}));
}

TEST(language_loader, file_table) {
    struct row {
        const char* what;
        std::u16string text;
        bool bom;
        bool loads;
        const char* error;  // part of the printed message
    };
    // The name entry need not come first, and a text without its closing quote ends with the line.
    // An empty line is skipped but one of blanks is refused, and a comment's slash must stand in
    // the first column.
    const row rows[] = {
        {"lf", u"LANGUAGE \"X\"\nA \"a\"\n", true, true, ""},
        {"cr", u"LANGUAGE \"X\"\rA \"a\"\r", true, true, ""},
        {"cr lf", u"LANGUAGE \"X\"\r\nA \"a\"\r\n", true, true, ""},
        {"comments and empty lines", u"// note\n\n/x\r\nLANGUAGE \"X\"\nA \"a\"", true, true, ""},
        {"blanks around and after", u"  A\t \"a\" trailing\nLANGUAGE \"X\"", true, true, ""},
        {"missing closing quote", u"LANGUAGE \"X\"\nA \"a", true, true, ""},
        {"no bom", u"LANGUAGE \"X\"\n", false, false, "incorrect or missing BOM"},
        {"unquoted text", u"LANGUAGE \"X\"\nA a\n", true, false, "Syntax error"},
        {"empty text", u"LANGUAGE \"X\"\nA \"\"\n", true, false, "Syntax error"},
        {"blank-only line", u"LANGUAGE \"X\"\n   \nA \"a\"\n", true, false, "Syntax error"},
        {"slash after blanks", u"LANGUAGE \"X\"\n  // note\n", true, false, "Syntax error"},
        {"non-ascii id", u"LANGUAGE \"X\"\nA\u00e9 \"a\"\n", true, false, "found illegal identifier"},
    };
    for (const row& r : rows) {
        auto table = parse(r.text, r.bom);
        EXPECT_EQ(table != nullptr, r.loads) << r.what;
        // The empty error of the rows that load is found in any string, so this line tests only
        // the rows that fail.
        EXPECT_NE(printed.find(r.error), std::string::npos) << r.what << ": " << printed;
        if (table && r.loads) {
            EXPECT_EQ(text_of(table->find("A")), u"a") << r.what;
            EXPECT_EQ(text_of(table->find("LANGUAGE")), u"X") << r.what;
        }
    }
}

// Identifiers and texts have a longest length; one longer rejects the
// file rather than being cut short.
TEST(language_loader, length_limits) {
    // With one unit more, 1024 or 4096, the file is refused. The last row shows that leaving out
    // the closing quote does not lift the limit.
    const std::u16string id_1023(1023, u'I'), text_4095(4095, u't');
    struct row {
        std::u16string line;
        bool loads;
    };
    const row rows[] = {
        {id_1023 + u" \"a\"", true},
        {id_1023 + u"I \"a\"", false},
        {u"A \"" + text_4095 + u"\"", true},
        {u"A \"" + text_4095 + u"t\"", false},
        {u"A \"" + text_4095 + u"t", false},
    };
    for (const row& r : rows) {
        auto table = parse(u"LANGUAGE \"X\"\n" + r.line + u"\n");
        EXPECT_EQ(table != nullptr, r.loads) << r.line.size();
        if (table) {
            EXPECT_EQ(table->count(), 2);
        }
    }
}

// A file of odd length is read up to its last whole UTF-16 unit; the
// buffer is exactly the file, so a read past its end would be caught.
TEST(language_loader, odd_length_file) {
    std::vector<u8> bytes = utf16_file(u"LANGUAGE \"X\"\nA \"ab\"");
    // The extra byte is once a letter and once zero, so the result cannot hang on its value. Mark
    // and text take two bytes a unit, so one more makes the length odd.
    for (u8 last : {u8{'c'}, u8{0}}) {
        std::unique_ptr<u8[]> exact(new u8[bytes.size() + 1]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        exact[bytes.size()] = last;
        auto table = parse_language_file(exact.get(), bytes.size() + 1, "odd.lng", capture);
        ASSERT_TRUE(table);
        EXPECT_EQ(text_of(table->find("A")), u"ab");
    }
    const u8 only_half[] = {0xff};
    EXPECT_FALSE(parse_language_file(only_half, 1, "half.lng", capture));
}

TEST(language_loader, missing_file_is_silent) {
    printed.clear();
    // An absent file gives null like a malformed one but prints nothing, so a caller can ask for a
    // file that need not exist.
    EXPECT_EQ(load_language_file("/nonexistent/dir/none.lng", capture), nullptr);
    EXPECT_TRUE(printed.empty());
}

TEST(language_loader, reads_a_file_through_the_file_layer) {
    std::string path = std::string(getenv("QEL_TEST_TMP") ? getenv("QEL_TEST_TMP") : "/tmp") + "/lang_test.lng";
    std::vector<u8> bytes = utf16_file(u"LANGUAGE \"Fichier\"\nGENERIC_ERROR \"Erreur\"\n");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    auto table = load_language_file(path.c_str(), capture);
    ASSERT_TRUE(table);
    EXPECT_EQ(text_of(table->find("GENERIC_ERROR")), u"Erreur");
    std::remove(path.c_str());
}

TEST_F(languages, filters_translate_known_words_only) {
    // Descriptions and patterns alternate, each ended by a zero, and the literal's own final zero
    // makes the empty string that ends the list. Four pairs give eight strings; only a leading #
    // word with a known id is replaced, and the rest of its description is kept.
    const char filter[] = "#CDROM_CUEBIN (*.cue,*.bin)\0*.cue;*.bin\0#NOT_AN_ID (*.x)\0*.x\0Plain\0*.*\0#CDROM_ISO\0*.iso\0";
    std::vector<std::u16string> out = translate_filter(filter);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0], u"CUE sheets and BIN images (*.cue,*.bin)");
    EXPECT_EQ(out[1], u"*.cue;*.bin");
    EXPECT_EQ(out[2], u"#NOT_AN_ID (*.x)");
    EXPECT_EQ(out[4], u"Plain");
    EXPECT_EQ(out[6], u"ISO images");
}

TEST_F(languages, id_texts) {
    // The # is required: an id without it, an unknown id and an empty text all give null, which
    // tells the caller that there is no translation.
    EXPECT_EQ(text_of(translate_id_text(u"#GENERIC_ERROR")), u"Error");
    EXPECT_EQ(translate_id_text(u"GENERIC_ERROR"), nullptr);
    EXPECT_EQ(translate_id_text(u"#UNKNOWN"), nullptr);
    EXPECT_EQ(translate_id_text(u""), nullptr);
}
