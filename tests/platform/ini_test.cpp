/*
 * Checks two ways of reading ini text: the ini_get and ini_set functions, which work on a file by
 * its path, and ini_document, which parses a stream into memory. The file tests put text on disk,
 * call a function and compare both the returned value and the exact bytes left behind; some also
 * list the folder to catch leftover temporaries. The two ways differ in details such as blanks,
 * which the file functions ignore around names and numbers but ini_document keeps.
 */
#include "platform/ini.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/memory_stream.h"

namespace {

// A fresh directory per test, removed afterwards.
class ini_files : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("QEL_TEST_TMP");
        // An unset or empty QEL_TEST_TMP falls back to /tmp. mkdtemp overwrites the X characters
        // in place, so it needs the string's own buffer, and dir can take the result only
        // afterwards.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ini_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        path = dir + "/qel.ini";
    }
    void TearDown() override {
        for (const std::string& name : entries())
            std::remove((dir + "/" + name).c_str());
        ::rmdir(dir.c_str());
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }

    // Replaces the file as an editor would (new file, then rename).
    void put(const std::string& text) const {
        std::string temp = path + ".edit";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the rename.
        std::ofstream(temp, std::ios::binary) << text;
        ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
    }
    std::string contents() const {
        std::ifstream in(path, std::ios::binary);
        // The marker tells a missing file from an empty one, which gives an empty string.
        if (!in)
            return "<none>";
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir, path;
};

struct write_back_case {
    const char* name;
    const char* before;  // null: no file
    // Returns text so that getters and setters of different types fit in one table; a setter's
    // true arrives as 1.
    std::function<std::string(const std::string&)> op;
    const char* result;
    // Null means that the file must still hold its text from before.
    const char* after;  // "<none>": still no file
};

std::string str(s32 v) { return std::to_string(v); }

const char* settings = "; settings\n"
                       "[Paths]\n"
                       "Bios = bios\\scph1001.bin\n"
                       "\n"
                       "; sound\n"
                       "[Sound]\n"
                       "Volume=80\n";

// A new key goes right after the section's last key, ahead of the blank line that follows, and a
// new section goes to the end of the file. An edited line keeps its own spelling up to the value,
// so +42 after two blanks is rewritten as 42 after two blanks. A getter asked to write back also
// replaces a value it cannot parse: 12abc becomes the default 7. A float that parses, such as 2.5,
// stays as typed.
const write_back_case write_back_cases[] = {
    {"missing key is added after the section's last key", settings,
     [](auto& f) { return str(ini_get_int(f, "Paths", "Cards", 3, true)); }, "3",
     "; settings\n[Paths]\nBios = bios\\scph1001.bin\nCards=3\n\n; sound\n[Sound]\nVolume=80\n"},
    {"missing section is appended", settings,
     [](auto& f) { return str(ini_get_int(f, "Graphics", "Skip", -2, true)); }, "-2",
     "; settings\n[Paths]\nBios = bios\\scph1001.bin\n\n; sound\n[Sound]\nVolume=80\n\n[Graphics]\nSkip=-2\n"},
    {"names match without regard to case, spelling kept", settings,
     [](auto& f) { return str(ini_set_string(f, "paths", "BIOS", "x.bin")); }, "1",
     "; settings\n[Paths]\nBios = x.bin\n\n; sound\n[Sound]\nVolume=80\n"},
    {"present value is read and left alone", settings,
     [](auto& f) { return str(ini_get_int(f, "SOUND", "volume", 50, true)); }, "80", nullptr},
    {"not a number gives the default, written back", "[S]\nn = 12abc\n",
     [](auto& f) { return str(ini_get_int(f, "S", "n", 7, true)); }, "7", "[S]\nn = 7\n"},
    {"value is normalised on write-back", "[S]\nn =  +42  \n",
     [](auto& f) { return str(ini_get_int(f, "S", "n", 7, true)); }, "42", "[S]\nn =  42\n"},
    {"no write-back, no file made", nullptr,
     [](auto& f) { return str(ini_get_int(f, "S", "n", 7, false)); }, "7", "<none>"},
    {"string with null default never writes", nullptr,
     [](auto& f) { return ini_get_string(f, "S", "k", nullptr, true); }, "", "<none>"},
    {"string default is written back", nullptr,
     [](auto& f) { return ini_get_string(f, "S", "k", "dir\\a b", true); }, "dir\\a b", "[S]\nk=dir\\a b\n"},
    {"empty value is a value", "[S]\nk=\n",
     [](auto& f) { return ini_get_string(f, "S", "k", "d", true); }, "", nullptr},
    {"float default in six decimals", "[S]\n",
     [](auto& f) { return std::to_string(ini_get_float(f, "S", "g", 1.5f, true)); }, "1.500000",
     "[S]\ng=1.500000\n"},
    {"float in another form is kept", "[S]\ng=2.5\n",
     [](auto& f) { return std::to_string(ini_get_float(f, "S", "g", 1.0f, true)); }, "2.500000", nullptr},
    {"binary as lower-case pairs", "[S]\nb=00\n",
     [](auto& f) {
         const u8 bytes[] = {0x0a, 0xff};
         return str(ini_set_binary(f, "S", "b", bytes, 2));
     },
     "1", "[S]\nb=0aff\n"},
    {"line ends of the file are kept", "[S]\r\nk=1\r\n; c\r\n",
     [](auto& f) { return str(ini_set_int(f, "S", "j", 2)); }, "1", "[S]\r\nk=1\r\nj=2\r\n; c\r\n"},
    {"no final line end", "[S]\nk=1",
     [](auto& f) { return str(ini_set_int(f, "s", "K", 5)); }, "1", "[S]\nk=5\n"},
    {"key before any section is not part of one", "k=1\n[S]\n",
     [](auto& f) { return str(ini_get_int(f, "S", "k", 9, true)); }, "9", "k=1\n[S]\nk=9\n"},
    {"a repeated section is searched too", "[A]\nx=1\n[B]\n[a]\ny=2\n",
     [](auto& f) { return str(ini_set_int(f, "A", "y", 3)); }, "1", "[A]\nx=1\n[B]\n[a]\ny=3\n"},
    {"new file", nullptr, [](auto& f) { return str(ini_set_float(f, "S", "f", -0.25f)); }, "1",
     "[S]\nf=-0.250000\n"},
    {"float setter writes six decimals", "",
     [](auto& f) { return str(ini_set_float(f, "S", "f", 100.0f)); }, "1", "[S]\nf=100.000000\n"},
};

TEST_F(ini_files, write_back_table) {
    for (const write_back_case& c : write_back_cases) {
        // The cases share one path, so the file left by the previous one must go, or a case that
        // expects no file would start with it.
        std::remove(path.c_str());
        if (c.before)
            put(c.before);
        EXPECT_EQ(c.op(path), c.result) << c.name;
        EXPECT_EQ(contents(), c.after ? c.after : c.before ? c.before : "<none>") << c.name;
        // The listing covers the whole folder, so a temporary left behind by a write would raise
        // the count above one.
        EXPECT_EQ(entries().size(), contents() == "<none>" ? 0u : 1u) << c.name << ": stray files";
    }
}

TEST_F(ini_files, integer_parse_table) {
    // 99 is the default and so marks text that was refused. One sign and surrounding blanks are
    // accepted, but the rest must be decimal digits. 2147483648 is one past the s32 range and
    // gives the default instead of being clamped or wrapped.
    struct {
        const char* text;
        s32 value;
    } cases[] = {
        {"12", 12},          {"-7", -7},          {"+3", 3},           {" 42 ", 42},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", 99},
        {"12abc", 99},       {"0x10", 99},        {"", 99},            {"abc", 99},
        {"+-1", 99},         {"- 1", 99},         {"1 2", 99},         {"+", 99},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ini_set_string(path, "S", "n", c.text));
        EXPECT_EQ(ini_get_int(path, "S", "n", 99, false), c.value) << "'" << c.text << "'";
    }
}

TEST_F(ini_files, float_parse_table) {
    // Exact comparison works because 1.5, 0.25, 3, 0.5 and 9 have exact float forms. The decimal
    // mark is a point, so 1,5 gives the default 9.
    struct {
        const char* text;
        float value;
    } cases[] = {
        {"1.5", 1.5f}, {"-0.25", -0.25f}, {" 3 ", 3.0f}, {"+.5", 0.5f},
        {"", 9.0f},    {"abc", 9.0f},    {"1.5x", 9.0f}, {"1,5", 9.0f},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ini_set_string(path, "S", "f", c.text));
        EXPECT_EQ(ini_get_float(path, "S", "f", 9.0f, false), c.value) << "'" << c.text << "'";
    }
}

TEST_F(ini_files, binary_table) {
    // Digits are taken in pairs and an odd last one is dropped: abc gives the byte ab, and a alone
    // gives nothing. A character that is no hex digit counts as 0, so 0g gives one byte of 0 and
    // no error.
    struct {
        const char* text;
        std::vector<u8> bytes;
    } cases[] = {
        {"0AfF", {0x0a, 0xff}}, {"0g", {0x00}}, {"abc", {0xab}}, {"a", {}}, {"", {}}, {"000102", {0, 1, 2}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ini_set_string(path, "S", "b", c.text));
        EXPECT_EQ(ini_get_binary(path, "S", "b"), c.bytes) << "'" << c.text << "'";
    }
    EXPECT_TRUE(ini_get_binary(path, "S", "missing").empty());

    const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10},
                                           {'F', 15}, {'g', 0}, {'G', 0}, {' ', 0}, {'/', 0}};
    for (auto [c, v] : digits)
        EXPECT_EQ(hex_digit_value(c), v) << c;
}

TEST_F(ini_files, binary_round_trip) {
    std::vector<u8> bytes(64);
    // The odd step of 37 gives 64 different bytes and wraps past 255, as at i = 7, where 264
    // becomes 8.
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = static_cast<u8>(i * 37 + 5);
    ASSERT_TRUE(ini_set_binary(path, "Input", "Keys", bytes.data(), bytes.size()));
    EXPECT_EQ(ini_get_binary(path, "input", "keys"), bytes);
}

TEST_F(ini_files, sees_changes_made_by_others) {
    put("[S]\nk=1\n");
    EXPECT_EQ(ini_get_int(path, "S", "k", 0, false), 1);
    // The new text is as long as the old, so a reader that kept earlier contents and compared
    // sizes alone would still answer 1.
    put("[S]\nk=2\n");
    EXPECT_EQ(ini_get_int(path, "S", "k", 0, false), 2);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[S]\nk=345\n";  // in place
    EXPECT_EQ(ini_get_int(path, "S", "k", 0, false), 345);
    std::remove(path.c_str());
    EXPECT_EQ(ini_get_int(path, "S", "k", 0, false), 0);
}

TEST_F(ini_files, writes_replace_the_file_whole_and_keep_its_mode) {
    put("[S]\nk=1\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before, after;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_TRUE(ini_set_int(path, "S", "k", 2));
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // a new file took its place
    // Mode 0640 was set on the old inode, so the new file has to be given it again. The mask drops
    // the file-type bits from st_mode.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(contents(), "[S]\nk=2\n");
    EXPECT_EQ(entries().size(), 1u);
}

TEST_F(ini_files, failed_write_returns_false_with_one_line) {
    struct {
        const char* name;
        std::string target;
    } cases[] = {
        {"missing folder", dir + "/no/such/qel.ini"},
        {"target is a folder", dir + "/folder"},
    };
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        bool ok = ini_set_int(c.target, "S", "k", 1);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(out.find(c.target), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name << ": " << out;
        // The value must not seem stored.
        EXPECT_EQ(ini_get_int(c.target, "S", "k", 0, false), 0) << c.name;
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"folder"});  // no temporary left
    ::rmdir((dir + "/folder").c_str());
}

TEST_F(ini_files, refuses_text_that_would_break_the_file) {
    put("[S]\nk=1\n");
    testing::internal::CaptureStdout();
    // A line break in a value would start a line of its own, = in a key would move the split
    // between key and value, and ] would end the section name early. Once written, each would read
    // back as something else.
    EXPECT_FALSE(ini_set_string(path, "S", "k", "two\nlines"));
    EXPECT_FALSE(ini_set_string(path, "S", "a=b", "x"));
    EXPECT_FALSE(ini_set_string(path, "S]", "k", "x"));
    // Ends the capture although the text is not used: GoogleTest allows one stdout capture at a
    // time, so leaving it open would break the next test that starts one.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(contents(), "[S]\nk=1\n");
}

// ini_document, dumped as "section{key=value|key=~}" with ~ for no value.
std::string dump(const ini_document& doc) {
    std::string out;
    for (const ini_section& s : doc.sections()) {
        out += s.name + "{";
        bool first = true;
        for (const ini_key& k : s.keys) {
            out += (first ? "" : "|") + k.name + "=" + (k.value ? *k.value : "~");
            first = false;
        }
        out += "}";
    }
    return out;
}

// The stream is gone once this returns, and a caller may pass a temporary string, so the document
// must hold copies of its own.
ini_document parse(const std::string& text) {
    memory_input_stream in(text.data(), text.size());
    ini_document doc;
    doc.load(&in);
    return doc;
}

TEST(ini_document, parse_table) {
    // Repeated names differ from repeated text: a second section or key that matches without
    // regard to case joins the first and keeps its spelling, and the later value wins, so k=1
    // followed by K=2 gives k=2.
    struct {
        const char* name;
        // A std::string built with an explicit length, because one case has a zero byte in the
        // middle where a plain C string would end.
        std::string text;
        const char* expect;
    } cases[] = {
        {"blanks stay in key and value", "[A]\nx = 1\n", "A{x = 1}"},
        {"key before a section is dropped", "k=v\n[a]\nb=1\n", "a{b=1}"},
        {"sections merge without regard to case", "[a]\nb=1\n[A]\nc=2\n", "a{b=1|c=2}"},
        {"words without = are ignored, k= has no value", "[s]\nword\nk=\n", "s{k=~}"},
        {"comments", "; c=1\n[s]\n  ;k=1\nk=2\n", "s{k=2}"},
        {"comment at the end of the text", "[s]\nk=1\n; last", "s{k=1}"},
        {"repeated key keeps the last value, CR ends a value", "[s]\r\nk=1\r\nK=2\r\n", "s{k=2}"},
        {"text after ] is a new line", "[s] k=1\n", "s{k=1}"},
        {"section name may span lines", "[multi\nline]\nk=1", "multi\nline{k=1}"},
        {"section without ] takes the rest", "[open\nk=1\n", "open\nk=1\n{}"},
        {"value stops at CR", "[s]\nk=a\rb\n", "s{k=a}"},
        {"a zero byte ends the text", std::string("[s]\nk=1\n\0j=2\n", 14), "s{k=1}"},
        {"a line starting with = has an empty key", "[s]\nword\n=x\n", "s{=x}"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dump(parse(c.text)), c.expect) << c.name;
}

TEST(ini_document, lookups) {
    ini_document doc = parse("[CloneCD]\nVersion=3\n[Disc]\nTocEntries=4\nSessions=1\nCdTextLength=\n"
                             "Control=0x04\nNeg=-12\n");
    EXPECT_EQ(doc.section_count(), 2u);
    s32 v = 0;
    EXPECT_TRUE(doc.get_int("disc", "tocentries", &v, -1));
    EXPECT_EQ(v, 4);
    EXPECT_TRUE(doc.get_int("Disc", "Neg", &v, -1));
    EXPECT_EQ(v, -12);
    // A key with no value counts as found: the result is true with 0, and the default -1 is not
    // used. The 0x04 below is not decimal, so it gives false and the default.
    EXPECT_TRUE(doc.get_int("Disc", "CdTextLength", &v, -1));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(doc.get_int("Disc", "Control", &v, -1));
    EXPECT_EQ(v, -1);
    // On failure v still receives the default, whether the key or its whole section is absent.
    EXPECT_FALSE(doc.get_int("Disc", "Missing", &v, 7));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(doc.get_int("Missing", "Version", &v, 8));
    EXPECT_EQ(v, 8);
    EXPECT_EQ(doc.section_count(), 2u);  // lookups create nothing

    // The last argument decides whether a lookup may create what it does not find; a key created
    // that way starts without a value.
    EXPECT_EQ(doc.find_section("TRACK 1", false), nullptr);
    ASSERT_NE(doc.find_section("TRACK 1", true), nullptr);
    EXPECT_EQ(doc.section_count(), 3u);
    ini_key* k = doc.find_key("Track 1", "MODE", true);
    ASSERT_NE(k, nullptr);
    EXPECT_FALSE(k->value);
    doc.set_value("track 1", "mode", "2");
    EXPECT_EQ(doc.find_key("TRACK 1", "MODE", false)->value, "2");
    // Null clears the value but keeps the key. The spelling used at creation also stays, so the
    // dump below shows TRACK 1 and MODE although the setter was given lower case.
    doc.set_value("track 1", "mode", nullptr);
    EXPECT_FALSE(doc.find_key("TRACK 1", "MODE", false)->value);
    EXPECT_EQ(dump(doc), "CloneCD{Version=3}Disc{TocEntries=4|Sessions=1|CdTextLength=~|Control=0x04|Neg=-12}"
                         "TRACK 1{MODE=~}");

    memory_input_stream again("[x]", 3);
    // Loading replaces the earlier sections instead of adding to them, so x is the one section
    // left.
    doc.load(&again);
    EXPECT_EQ(dump(doc), "x{}");
    doc.clear();
    EXPECT_EQ(doc.section_count(), 0u);
}

}  // namespace
