/*
 * Checks the path and error-text helpers against the real file system and C library. The path
 * tests need a known working directory, because make_relative_path measures paths against the
 * current one. The fixture therefore enters a new temporary directory in SetUp and returns to the
 * old one in TearDown.
 */
#include "platform/win_helpers.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

// Runs a test from inside a fresh directory and comes back afterwards.
class in_temp_directory : public ::testing::Test {
protected:
    void SetUp() override {
        char* old = ::getcwd(nullptr, 0);
        ASSERT_NE(old, nullptr);
        saved = old;
        ::free(old);
        const char* base = ::getenv("QEL_TEST_TMP");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/rel_XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so pattern must be a writable string.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // The temporary directory may sit behind a symbolic link while getcwd reports the resolved
        // path, so the expected prefix is resolved too.
        char* real = ::realpath(pattern.c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        dir = real;
        ::free(real);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(::chdir(saved.c_str()), 0);
        ::rmdir(dir.c_str());
    }
    std::string saved, dir;
};

TEST_F(in_temp_directory, make_relative_path_table) {
    std::string upper = dir;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The "shop" row shares the prefix text but not a path boundary, so a plain prefix comparison
    // would accept it. A refusal leaves the output string alone.
    struct {
        std::string path;
        bool ok;
        const char* relative;
    } cases[] = {
        {dir + "/cards/a.mcr", true, "cards/a.mcr"},
        {dir + "\\cards\\a.mcr", true, "cards\\a.mcr"},
        {dir, true, ""},
        {dir + "/", true, ""},
        {dir + "shop/a.mcr", false, nullptr},
        {"cards/a.mcr", false, nullptr},
        {upper + "/a.mcr", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(make_relative_path(c.path, &out), c.ok) << c.path;
        EXPECT_EQ(out, c.ok ? c.relative : "untouched") << c.path;
    }
}

// The root already ends in a slash, so a check that expects one more separator after it would fail
// here.
TEST_F(in_temp_directory, make_relative_path_from_the_root) {
    ASSERT_EQ(::chdir("/"), 0);
    std::string out;
    EXPECT_TRUE(make_relative_path("/etc/hosts", &out));
    EXPECT_EQ(out, "etc/hosts");
    EXPECT_FALSE(make_relative_path("etc", &out));
}

TEST(system_error_text, known_and_unknown_codes) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory");
    EXPECT_FALSE(system_error_text(EACCES).empty());
    EXPECT_EQ(system_error_text(99999), "");
    EXPECT_EQ(system_error_text(-1), "");
}

}  // namespace
