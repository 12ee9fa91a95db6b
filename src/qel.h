// Start-up: the program's body from the command line to the last frame,
// the switch parser, the usage text, the fatal-error exit and the
// processor library's log output.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/types.h"

// The whole run; the program's exit code (0 after a normal run, 1 for a
// bad switch, 2 when the window or the machine could not be built, 3 when
// the disc on the command line cannot be used and there is no window).
int emulator_main(int argc, char** argv);

// Time-stamp-counter ticks per second. Start-up takes it from the
// processor where it states it for an invariant counter; otherwise it
// measures the counter against the monotonic clock over about a
// millisecond of spinning, and each frame refines that measurement over a
// longer span until a second has passed.
extern u64 tsc_ticks_per_second;
void calibrate_tsc();
void refine_tsc_calibration();

// How a switch argument ended.
enum class switch_result {
    ok,
    usage,  // -h or -?: the usage was printed; end with 0
    error,  // the message is in *error; end with 1
};
// One argument beginning with '-'; several letters may share it.
switch_result parse_switches(const char* argument, std::string* error);
// One letter; *rest is the text after it, *done consumes the argument.
// False when the letter is no switch of the core or the front end.
bool parse_switch(char letter, const char** rest, bool* done, switch_result* result,
                  std::string* error);
void print_usage();
// -h, -? or -x among the leading switches: prints the usage or the CD
// drives and answers the exit code (0); -1 when there is none. Start-up
// asks this before anything is read or written.
int early_switch(int argc, char** argv);
// The argument after the CD is a patch when its extension is ".ppf" in
// any case.
bool is_ppf_path(const char* path);
// The arguments after the switches (disc, then a .ppf patch and/or a state
// file): false with the error, naming the argument, for an empty one, a
// second that is neither a .ppf nor a readable file, or one too many.
bool check_arguments(int argc, char** argv, int next, std::string* error);

// Overrides of one run that are not written back.
struct switch_overrides {
    bool no_frame_skip = false;            // -s
    bool no_pause_when_defocused = false;  // -F
};
extern switch_overrides switches;

// Prints "\nError: ", the text and a newline, logs it, and ends the
// program with exit code 1.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same line without ending (the language loader's error printer).
void log_message(const char* text);
// The processor library's log output, onto the CPU channel.
void cpu_log_callback(const char* format, va_list args);
