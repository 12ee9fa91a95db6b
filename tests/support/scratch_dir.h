// A fresh directory for one test's files, removed with everything in it
// when the test ends. Made under $QEL_TEST_TMP when set, else $TMPDIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

class scratch_dir {
public:
    scratch_dir() {
        const char* base = std::getenv("QEL_TEST_TMP");
        if (!base || !*base)
            base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qel-XXXXXX";
        if (!mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed under " << pattern;
        path_ = pattern;
    }
    ~scratch_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    // The directory itself, with a trailing '/'.
    std::string path() const { return path_ + "/"; }
    std::string file(std::string_view name) const { return path() + std::string(name); }

    // Writes bytes to name (relative to the directory); returns its path.
    std::string write(std::string_view name, std::string_view bytes) const {
        std::string full = file(name);
        std::ofstream(full, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return full;
    }

private:
    std::string path_;
};
