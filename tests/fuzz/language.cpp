// Language files: the input is the UTF-16 text of one; the table it
// compiles to is looked up entry by entry and by a few names.
#include "fuzz_support.h"
#include "src/win/language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<language_table> table =
        parse_language_file(data, size, "fuzz.lng", [](const char*) {});
    if (!table)
        return 0;
    for (s32 i = 0; i < table->count() && i < 4096; ++i) {
        const char16_t* text = table->find_hash(table->hash_at(i));
        while (text && *text)
            ++text;
    }
    for (const char* id : {"LANGUAGE_NAME", "GENERIC_ERROR", "", "x"})
        table->find(id);
    return 0;
}
