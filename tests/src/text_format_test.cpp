#include "src/text_format.h"

#include <gtest/gtest.h>

#include "src/frontend.h"

// Each conversion of ours takes the next argument when its type fits;
// anything else, and every conversion the argument does not fit, stays as
// written, so a translated text can never read an argument it was not given.
TEST(text_format, fills_only_typed_conversions) {
    const std::u16string path = u"/a/b%d%s.bin";
    EXPECT_EQ(fill_text(u"Couldn't open %S", {path}), u"Couldn't open /a/b%d%s.bin");
    EXPECT_EQ(fill_text(u"%s is not valid", {"x"}), u"x is not valid");
    EXPECT_EQ(fill_text(u"%S%S", {"ab"}), u"ab%S");              // one argument, one conversion
    EXPECT_EQ(fill_text(u"100%% of %S, %d", {u""}), u"100% of , %d");  // %d has no argument
    EXPECT_EQ(fill_text(u"trailing %", {"x"}), u"trailing %");
    EXPECT_EQ(fill_text(u"%n %p %5d %ls %X %0x %017x %", {1u, -2}), u"%n %p %5d %ls %X %0x %017x %");
    EXPECT_EQ(fill_text(u"%d|%u|%x|%08x|%02x|%016x", {-42, 42u, 0xbeefu, u32{0xabc}, u8{0xff}, ~0ull}),
              u"-42|42|beef|00000abc|ff|ffffffffffffffff");
    EXPECT_EQ(fill_text(u"%d %d", {s64{-9223372036854775807 - 1}, 0}), u"-9223372036854775808 0");
    // A wrong type leaves the conversion and keeps the argument for the next.
    EXPECT_EQ(fill_text(u"%d then %S", {"name"}), u"%d then name");
    EXPECT_EQ(fill_text(u"%S then %u", {7u}), u"%S then 7");
    EXPECT_EQ(fill_text(u"%x", {-1}), u"%x");
    EXPECT_EQ(fill_text(u"%u", {1}), u"%u");
    // 8-bit arguments are UTF-8; a null text is an empty one.
    EXPECT_EQ(fill_text(u"[%S]", {"caf\xc3\xa9"}), u"[café]");
    EXPECT_EQ(fill_text(u"[%S]", {static_cast<const char*>(nullptr)}), u"[]");
    EXPECT_EQ(fill_text(u"[%S]", {static_cast<const char16_t*>(nullptr)}), u"[]");
    EXPECT_EQ(fill_text_utf8("%S \xc3\xa9 %u%%", {"\xe6\x97\xa5", 5u}), "\xe6\x97\xa5 \xc3\xa9 5%");
}

// Without a front end's table the built-in English text is the format.
TEST(text_format, core_messages) {
    EXPECT_EQ(ui_message("MISC_NOTVALIDBIOS", {"x.bin"}), u"x.bin is not a valid BIOS image");
    EXPECT_EQ(ui_message("NO_SUCH_ID", {"x"}), u"");
}
