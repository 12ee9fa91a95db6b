/*
 * Sends the debugger's text to the installed sink, or to standard output when there is none.
 * Formatted output is first built whole as a string and then passed to debug_write, so one print
 * reaches the sink as one call.
 */
#include "src/debugger/debug_console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

debug_console_sink console_sink = nullptr;

}  // namespace

void set_debug_console(debug_console_sink sink) { console_sink = sink; }

void debug_write(const char* text) {
    if (console_sink) {
        console_sink(text);
    } else {
        std::fputs(text, stdout);
        std::fflush(stdout);
    }
}

std::string vformat_text(const char* format, va_list args) {
    char small[256];
    va_list again;
    // The first vsnprintf uses up args, so text that does not fit needs this copy for a second
    // pass: 300 characters overflow small and take a 301-byte buffer.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return {};
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        return small;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    return big.data();
}

std::string format_text(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat_text(format, args);
    va_end(args);
    return text;
}

void debug_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat_text(format, args);
    va_end(args);
    debug_write(text.c_str());
}
