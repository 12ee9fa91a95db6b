// Formatting of log lines: the conversions a line can use, deferred and
// immediate alike, what happens to mismatches at run time, and that a
// mismatch in a literal format does not compile.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/log.h"
#include "platform/log_store.h"

namespace {

// An unset variable and an empty one both give null, so the store is built with either a non-empty
// path or null.
const char* cache_dir() {
    const char* dir = std::getenv("QEL_TEST_TMP");
    return dir && *dir ? dir : nullptr;
}

// The u8 base makes this a one-byte enum, so the table row using it shows that an enum argument
// prints its underlying value, 7, under %d.
enum class small_enum : u8 { seven = 7 };

// A lambda without captures converts to a plain function pointer, which lets rows with different
// argument types share one table type.
struct format_case {
    const char* expected;
    void (*log)(log_store& store, bool now);
};

// This has to be a macro: the format must still be a literal where print is called, because the
// compile-time check works on literals. The arguments are evaluated on each call and not when the
// table is built, and since nothing is captured they must be constants or temporaries.
#define LOG_CASE(expected, ...)                                                   \
    format_case {                                                                 \
        expected, [](log_store& s, bool now) {                                    \
            if (now)                                                              \
                s.print_now(log_misc, __VA_ARGS__);                               \
            else                                                                  \
                s.print(log_misc, __VA_ARGS__);                                   \
        }                                                                         \
    }

// The expected texts leave out the stamp, which the test adds. Width decides several results:
// s8(-1) is promoted to a 32-bit int and so reads as 4294967295 under %u, while %hhx keeps only
// the low byte of 0x1ff, giving ff. The trailing newline of the pc= format doesn't show up in the
// line.
const format_case format_cases[] = {
    LOG_CASE("00001234", "%08x", 0x1234u),
    LOG_CASE("ffffffff", "%08x", -1),
    LOG_CASE("A", "%c", 'A'),
    LOG_CASE("<text>", "<%s>", "text"),
    LOG_CASE("1.500000", "%f", 1.5),
    LOG_CASE("0.25", "%.2f", 0.25f),
    LOG_CASE("123456789abcdef0", "%016I64x", u64(0x123456789abcdef0)),
    LOG_CASE("0000000000000abc", "%016I64x", u64(0xabc)),
    LOG_CASE("-5", "%I64d", s64(-5)),
    LOG_CASE("%", "%%"),
    LOG_CASE("50% done", "%d%% done", 50),
    // An int-sized value reads as int under %d, as printf would.
    LOG_CASE("-1", "%d", u32(0xffffffff)),
    // A small value is promoted, a wide one keeps all its digits.
    LOG_CASE("4294967295", "%u", s8(-1)),
    LOG_CASE("ff", "%hhx", 0x1ff),
    LOG_CASE("1122334455667788", "%x", u64(0x1122334455667788)),
    LOG_CASE("7", "%d", small_enum::seven),
    LOG_CASE("ab    |   42|+3", "%-6s|%5d|%+d", "ab", 42, 3),
    LOG_CASE("ab", "%.2s", "abcdef"),
    LOG_CASE("(null)", "%s", static_cast<const char*>(nullptr)),
    LOG_CASE("std string", "%s", std::string("std string")),
    LOG_CASE("pc=bfc00000 op lw r=-12", "pc=%08x op %s r=%d\n", 0xbfc00000u, "lw", -12),
    // Formats made at run time are checked as they are formatted.
    LOG_CASE("<?> and <?>", log_runtime("%d and %s"), 1.5, 2),
    LOG_CASE("7 <?>", log_runtime("%d %d"), 7),
    LOG_CASE("tail % and %y", log_runtime("tail %% and %y")),
    LOG_CASE("(null)", log_runtime(nullptr)),
};

TEST(log_format, conversions_deferred_and_immediate) {
    for (bool now : {false, true}) {
        for (const format_case& c : format_cases) {
            SCOPED_TRACE(std::string(now ? "immediate: " : "deferred: ") + c.expected);
            // A new store for each case makes its line number 0 and lets the count prove that
            // exactly one line was added.
            log_store store(cache_dir());
            c.log(store, now);
            ASSERT_EQ(store.line_count(), 1u);
            char line[256];
            // The false selects the main index and not the filtered one, and the null means that
            // the channel isn't wanted.
            ASSERT_TRUE(store.format_line(0, false, line, sizeof line, nullptr));
            EXPECT_EQ(std::string(line), std::string("[00000000] ") + c.expected);
        }
    }
}

// Deferred lines are formatted only when format_line runs, so the arguments must outlive their
// sources. The test reads the lines back after one source was overwritten and another destroyed.
TEST(log_format, strings_are_copied_when_logged) {
    log_store store(cache_dir());
    char buffer[16] = "before";
    store.print(log_cdrom, "file %s", buffer);
    {
        // The inner scope destroys this string before the line is formatted, so a record that kept
        // only the pointer would dangle.
        std::string s = "temporary";
        store.print(log_cdrom, "name %s", s.c_str());
    }
    // Long strings take the record off the stack, and are cut.
    store.print(log_cdrom, "%s|%s", std::string(5000, 'y'), "end");
    std::strcpy(buffer, "after!");
    // The buffer holds more than the uncut line would need (11 + 5000 + 4 characters), so the cut
    // seen below comes from the record and not from this buffer.
    char line[8192];
    ASSERT_TRUE(store.format_line(0, false, line, sizeof line, nullptr));
    EXPECT_STREQ(line, "[00000000] file before");
    ASSERT_TRUE(store.format_line(1, false, line, sizeof line, nullptr));
    EXPECT_STREQ(line, "[00000000] name temporary");
    ASSERT_TRUE(store.format_line(2, false, line, sizeof line, nullptr));
    // The "|end" shows that the argument after a cut string is still found.
    EXPECT_EQ(std::string(line), "[00000000] " + std::string(log_detail::max_string_bytes, 'y') + "|end");
}

TEST(log_format, damaged_arguments_never_read_out_of_bounds) {
    // A string claiming more bytes than the record holds, an unknown tag,
    // and a cut-off integer.
    const u8 long_string[] = {0x40, 0xff, 0xff, 0, 0, 'a'};
    const u8 unknown_tag[] = {0xf0, 1, 2, 3, 4, 5, 6, 7, 8};
    const u8 short_int[] = {0x14, 1, 2};
    char out[64];
    // Once the string is rejected, the %d after it has no argument to use and gives <?> too, while
    // the literal bar between them is still copied.
    log_detail::format_encoded(out, sizeof out, "%s|%d", long_string, sizeof long_string);
    EXPECT_STREQ(out, "<?>|<?>");
    log_detail::format_encoded(out, sizeof out, "%d", unknown_tag, sizeof unknown_tag);
    EXPECT_STREQ(out, "<?>");
    log_detail::format_encoded(out, sizeof out, "%x", short_int, sizeof short_int);
    EXPECT_STREQ(out, "<?>");
    // Truncation keeps the text terminated and reports the full length.
    EXPECT_EQ(log_detail::format_encoded(out, 4, "abcdef", nullptr, 0), 6u);
    // Four bytes of room hold three characters and the terminator. The returned 6 is the length of
    // the untruncated text.
    EXPECT_STREQ(out, "abc");
}

// The compile-time check, seen from outside: each snippet is compiled on
// its own with the build's compiler and must fail for the named reason.
std::string cxx_compiler() {
    std::ifstream cache(QEL_BINARY_DIR "/CMakeCache.txt");
    std::string line;
    // Searching from position 0 with rfind matches the key only at the start of a line. What
    // follows the key is the value, so "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/c++" yields
    // "/usr/bin/c++".
    const std::string key = "CMAKE_CXX_COMPILER:FILEPATH=";
    while (std::getline(cache, line))
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    // A cache file that can't be opened ends here as well, since the first getline fails. The
    // caller takes the empty string as a reason to skip.
    return {};
}

// Wraps the body in a function that offers a u32 named v and a string named s, checks its syntax
// without producing an object file, and returns the status from std::system, 0 on success. The
// text in errors is replaced on every call.
int compile_snippet(const std::string& compiler, const std::string& body, std::string* errors) {
    const char* tmp = std::getenv("QEL_TEST_TMP");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string source = dir + "/log_format_snippet.cpp";
    std::string output = dir + "/log_format_snippet.txt";
    {
        // The stream must be closed, and so flushed, before the compiler opens the source; the
        // enclosing scope sees to that.
        std::ofstream f(source);
        f << "#include \"platform/log.h\"\n#include <string>\nvoid snippet(u32 v, std::string s) {\n"
          << body << "\n(void)v; (void)s;\n}\n";
    }
    // The single quotes keep paths with spaces whole. Both output streams go to one file, because
    // std::system returns only a status.
    std::string command = "'" + compiler + "' -std=c++20 -fsyntax-only -I'" QEL_TEST_SOURCE_DIR
                          "/..' '" + source + "' > '" + output + "' 2>&1";
    int rc = std::system(command.c_str());
    std::ifstream f(output);
    std::stringstream text;
    text << f.rdbuf();
    *errors = text.str();
    return rc;
}

TEST(log_format, mismatched_literal_formats_do_not_compile) {
    std::string compiler = cxx_compiler();
    if (compiler.empty()) GTEST_SKIP() << "no compiler recorded in the build's cache";
    std::string errors;
    // A correct snippet goes first as a control. If the include path or the compiler itself were
    // broken, the snippets below would fail for that reason and prove nothing.
    ASSERT_EQ(compile_snippet(compiler,
                              "log_printf(log_cpu, \"%08x %s %c %f %016I64x %%\", v, s, 'a', 1.0, "
                              "u64(v));\nlog_printf_now(log_cpu, \"plain\\n\");",
                              &errors),
              0)
        << errors;
    const struct {
        const char* body;
        const char* reason;
    } bad[] = {
        {"log_printf(log_cpu, \"%d\", 1.5);", "argument_type_mismatch"},
        {"log_printf(log_cpu, \"%s\", v);", "argument_type_mismatch"},
        {"log_printf(log_cpu, \"%f\", v);", "argument_type_mismatch"},
        {"log_printf(log_cpu, \"%08x\", &v);", "argument_type_mismatch"},
        {"log_printf_now(log_cpu, \"%c\", s);", "argument_type_mismatch"},
        {"log_printf(log_cpu, \"%d %d\", v);", "too_few_arguments"},
        {"log_printf(log_cpu, \"none\", v);", "too_many_arguments"},
        {"log_printf(log_cpu, \"%n\", v);", "malformed_conversion"},
        {"log_printf(log_cpu, \"%*d\", 3, v);", "malformed_conversion"},
    };
    for (const auto& b : bad) {
        EXPECT_NE(compile_snippet(compiler, b.body, &errors), 0) << b.body;
        // A non-zero status could also come from a typo or a missing header, so the diagnostic
        // must contain the name of the expected reason too.
        EXPECT_NE(errors.find(b.reason), std::string::npos) << b.body << "\n" << errors;
    }
}

}  // namespace
