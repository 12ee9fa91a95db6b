/*
 * Makes a path relative to the current directory by comparing text, without resolving links or
 * "..", and looks up the text of errno values.
 */
#include "platform/win_helpers.h"

#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string current_directory() {
    std::vector<char> buf(1024);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()))
            return buf.data();
        if (errno != ERANGE)
            return {};
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

bool make_relative_path(const std::string& path, std::string* out) {
    std::string here = current_directory();
    while (here.size() > 1 && is_separator(here.back()))
        here.pop_back();
    if (here.empty())
        return false;
    if (here == "/") {
        if (path.empty() || !is_separator(path[0]))
            return false;
        *out = path.substr(1);
        return true;
    }
    if (path.compare(0, here.size(), here) != 0)
        return false;
    if (path.size() == here.size()) {
        out->clear();
        return true;
    }
    // The prefix must end at a separator: /home/ab starts with the directory /home/a as text, yet
    // lies outside it.
    if (!is_separator(path[here.size()]))
        return false;
    *out = path.substr(here.size() + 1);
    return true;
}

std::string system_error_text(int code) {
    // strerror_r makes up an "Unknown error" text for codes it does not know, so the name lookup
    // sorts those out first.
    if (!::strerrorname_np(code))
        return {};
    char buf[256];
    // The GNU form: the text may be a static string rather than buf.
    return ::strerror_r(code, buf, sizeof buf);
}
