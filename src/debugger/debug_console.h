// Where the debugger prints: the expression language's print and printf
// hooks, parse errors, the run-control notes. Standard output unless a
// test or a window installs its own sink.
#pragma once

#include <cstdarg>
#include <string>

using debug_console_sink = void (*)(const char* text);

void set_debug_console(debug_console_sink sink);  // null: standard output
void debug_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug_write(const char* text);

// printf into a string, whatever its length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* format, va_list args);
