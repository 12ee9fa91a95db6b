/*
 * Takes the emulator from its command line to its exit code. emulator_main answers help and drive
 * listing first, then calibrates the time-stamp counter, reads the settings, and lets
 * parse_switches change them one letter at a time through parse_switch. Once check_arguments has
 * accepted the file names, it opens the window, builds the machine and leaves the session to
 * run_machine. Settings are read before the switches and written after the session, so both the
 * switches and the joysticks chosen meanwhile are part of what is written.
 */
#include "src/qel.h"

#include <cpuid.h>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <x86intrin.h>

#include "platform/file_system.h"
#include "platform/log.h"
#include "src/cdrom_driver.h"
#include "src/frame.h"
#include "src/frontend.h"
#include "src/machine.h"
#include "src/pad.h"
#include "src/ppf.h"
#include "src/scheduler.h"
#include "src/settings.h"
#include "src/state_file.h"

// Zero until calibrate_tsc has run, and possibly corrected during the following second, so a copy
// taken early may be slightly off.
u64 tsc_ticks_per_second = 0;
switch_overrides switches;

namespace {

s32 pad_model_count() { return static_cast<s32>(pad_type_count()); }

int host_callback(int code, void* argument) {
    switch (code) {
    case 0:
        return static_cast<int>((get_frame_count() & 0xffff) << 16 | (get_scanline() & 0xffff));
    case 1:
    case 2:
        // Codes 1 and 2 resume and pause, but only while the machine runs.
        if (running)
            set_paused(code == 2, pause_log_window);
        return 0;
    case 3:
    case 4:
        get_frontend().register_modeless(argument, code == 3);
        return 0;
    default:
        return 0;
    }
}

const char* after_spaces(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Restores the device chosen for each slot. A remembered device that is no longer plugged in is
// skipped without a message and its setting is not touched here.
void init_joysticks() {
    frontend& fe = get_frontend();
    fe.init_joystick(2);
    for (u32 slot = 0; slot < 2; ++slot) {
        if (settings.joystick_device_valid[slot]) {
            if (const host_device_record* d = fe.joystick_find_device(settings.joystick_device[slot].data()))
                fe.joystick_select_device(slot, d);
        } else {
            fe.joystick_select_device(slot, nullptr);
        }
    }
}

// Must run before the settings are written. The stored GUID is cleared first, so an empty slot
// does not keep the bytes of an earlier device.
void save_joysticks() {
    frontend& fe = get_frontend();
    for (u32 slot = 0; slot < 2; ++slot) {
        const host_device_record* d = fe.joystick_current_device(slot);
        settings.joystick_device_valid[slot] = d != nullptr;
        settings.joystick_device[slot] = {};
        if (d)
            std::memcpy(settings.joystick_device[slot].data(), d->guid, 16);
    }
}

// The program's exit code.
int run_machine(int argc, char** argv, int next) {
    frontend& fe = get_frontend();
    // next moves past each argument as it is used: disc, then an optional patch, then an optional
    // state.
    if (next < argc) {
        const char* disc = argv[next++];
        attach_cd(disc);
        // Without a window no one can insert another disc: running the BIOS
        // without the one asked for would go on for ever.
        if (!cd_driver && fe.headless()) {
            std::printf("qel: %s cannot be used; nothing to run\n", disc);
            destroy_machine();
            return 3;
        }
    }
    fe.init_keyboard();
    init_joysticks();
    // The window was brought up windowed whatever the user wanted; the chosen mode takes effect
    // here.
    fe.set_screen_mode(settings.windowed);
    start_emulation();
    if (next < argc && is_ppf_path(argv[next])) {
        const char* path = argv[next++];
        // A patch that cannot be opened, or has no drive to go to, is reported and the session
        // goes on without it. Otherwise the drive takes ownership.
        std::unique_ptr<ppf_patch> patch = open_ppf_patch(path);
        if (!patch)
            std::printf("Error: failed to open %s\n", path);
        else if (cd_driver)
            cd_driver->set_patch(std::move(patch));
        else
            std::printf("qel: no disc to apply %s to\n", path);
    }
    // Loaded last, onto a machine that is already started and has its disc and patch.
    if (next < argc)
        load_state_file(argv[next++]);
    fe.main_loop();
    fe.shutdown_keyboard();
    // Done here so that emulator_main, which writes the settings after this returns, stores the
    // current devices.
    save_joysticks();
    destroy_machine();
    return 0;
}

}  // namespace

// Looks at the last dot and ignores case: "game.PPF" matches, while "set.ppf/disc" does not,
// because the text after the dot is longer.
bool is_ppf_path(const char* path) {
    const char* dot = std::strrchr(path, '.');
    return dot && strcasecmp(dot, ".ppf") == 0;
}

// Accepts a disc, an optional patch and an optional state file, in that order, before any window
// opens. The disc is checked here only for being non-empty. On failure the error holds a message
// for the user.
bool check_arguments(int argc, char** argv, int next, std::string* error) {
    for (int i = next; i < argc; ++i)
        if (!*argv[i]) {
            *error = "argument " + std::to_string(i) + " is empty";
            return false;
        }
    int at = next + 1;  // after the disc
    if (at < argc && is_ppf_path(argv[at]))
        ++at;
    if (at < argc) {
        file_system* fs = get_file_system();
        // Without a patch before it, this argument could have been meant as either kind, so it is
        // tried as a file and the message names both. After a patch it is taken as the state file
        // and not opened here.
        if (at == next + 1 && (fs->is_directory_on_path(argv[at]) || !fs->open_input_on_path(argv[at], 0))) {
            *error = std::string("'") + argv[at] + "' is neither a PPF patch (.ppf) nor a readable state file";
            return false;
        }
        ++at;  // the state file
    }
    if (at < argc) {
        *error = std::string("'") + argv[at] + "' is one argument too many (after " + argv[at - 1] + ")";
        return false;
    }
    return true;
}

namespace {

// The monotonic clock does not jump when the system time is set, so differences are usable as
// spans.
u64 monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
}

// The counter's frequency as the processor states it: an invariant counter
// (CPUID 0x80000007, EDX bit 8) and leaf 0x15's crystal clock times its
// ratio. Zero where either is missing.
u64 stated_tsc_frequency() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0x80000000 returns the highest extended leaf, which has to be known before 0x80000007
    // is asked for.
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u)
        return 0;
    __cpuid(0x80000007u, a, b, c, d);
    if (!(d & (1u << 8)))
        return 0;
    if (__get_cpuid_max(0, nullptr) < 0x15u)
        return 0;
    __cpuid(0x15u, a, b, c, d);
    // A zero in any of the three means the processor does not state that part; it also protects
    // the division.
    if (a == 0 || b == 0 || c == 0)
        return 0;
    // Multiplied in 64 bits before dividing: a 24 MHz crystal with ratio 250 / 2 passes through
    // 6,000,000,000, too large for 32 bits, and gives 3 GHz.
    return static_cast<u64>(c) * b / a;
}

// The first reading of a measurement still being refined.
struct {
    // Both counters read at the same moment; later readings are measured from here.
    u64 tsc = 0, ns = 0;
    bool refining = false;
} tsc_anchor;

// Long enough for a first estimate without a noticeable delay.
constexpr u64 first_span_ns = 1000000;       // the spin at start-up
constexpr u64 refine_span_ns = 1000000000;   // refined until this span

}  // namespace

// Uses the stated frequency if there is one. Otherwise it takes an anchor, spins for a millisecond
// and makes a first estimate, which later calls of refine_tsc_calibration improve.
void calibrate_tsc() {
    if (u64 stated = stated_tsc_frequency()) {
        tsc_ticks_per_second = stated;
        tsc_anchor.refining = false;
        return;
    }
    // The clock is read before the counter, as in refine_tsc_calibration, so the delay between the
    // two reads largely cancels out.
    tsc_anchor.ns = monotonic_ns();
    tsc_anchor.tsc = __rdtsc();
    tsc_anchor.refining = true;
    while (monotonic_ns() - tsc_anchor.ns < first_span_ns) {
    }
    refine_tsc_calibration();
}

// Measures again from the same anchor instead of averaging short spans. A reading error of 1
// microsecond is 0.1 percent of the first millisecond but 0.0001 percent of a full second. Once a
// second has passed the value is final and further calls do nothing.
void refine_tsc_calibration() {
    if (!tsc_anchor.refining)
        return;
    u64 ns = monotonic_ns() - tsc_anchor.ns;
    u64 ticks = __rdtsc() - tsc_anchor.tsc;
    if (ns > 0)
        tsc_ticks_per_second = static_cast<u64>(static_cast<double>(ticks) * 1e9 / static_cast<double>(ns));
    if (ns >= refine_span_ns)
        tsc_anchor.refining = false;
}

// Returns an exit code, or -1 to carry on with the normal start. It walks the leading switches
// just far enough to find -h, -? or -x and must skip the values of other switches as parse_switch
// does.
int early_switch(int argc, char** argv) {
    for (int i = 1; i < argc && argv[i][0] == '-'; ++i) {
        for (const char* p = argv[i] + 1; *p; ++p) {
            char letter = *p;
            if (letter == 'h' || letter == '?') {
                print_usage();
                return 0;
            }
            if (letter == 'x') {
                // The front end lists the drives (and opens no window).
                const char* rest = p + 1;
                bool done = false;
                if (!get_frontend().parse_frontend_switch('x', &rest, &done))
                    return -1;
                std::fflush(stdout);
                return 0;
            }
            // Otherwise a card named "hero.mcd" after -a would be read as a request for help.
            if (letter == 'a' || letter == 'p')
                break;  // the rest of the argument is theirs
            // The letter after c or C is its value: in "-ch" the h does not mean help.
            if ((letter == 'c' || letter == 'C') && p[1])
                ++p;
        }
    }
    return -1;
}

int emulator_main(int argc, char** argv) {
    frontend& fe = get_frontend();
    // -h and -x answer before anything is read, asked or written.
    if (int code = early_switch(argc, argv); code >= 0)
        return code;
    // Set before the steps that follow, so their log lines already have channel names.
    log_set_channel_names(log_channel_names, log_channel_count);
    log_set_host_callback(host_callback);

    // 1-3.
    calibrate_tsc();
    fe.load_builtin_languages();
    // Read before the switches are parsed, so the command line wins over the stored values.
    read_settings();
    fe.set_fallback_language(u"English");
    fe.set_screen_mode(settings.windowed);
    fe.video_set_window_scale(1);
    fe.video_set_adapter(settings.fullscreen_adapter);
    fe.video_set_gamma(settings.gamma);
    fe.video_set_brightness(settings.brightness);
    fe.video_set_contrast(settings.contrast);

    // 4. Every leading argument that begins with '-'.
    int next = 1;
    // Stops at the first argument without a dash; from there on they are file names, and a later
    // switch would be taken as one too.
    for (; next < argc && argv[next][0] == '-'; ++next) {
        std::string error;
        switch (parse_switches(argv[next], &error)) {
        case switch_result::ok:
            break;
        case switch_result::usage:
            return 0;
        case switch_result::error:
            std::printf("\nError: %s\n", error.c_str());
            std::fflush(stdout);
            log_printf_now(log_misc, "Error: %s\n", error.c_str());
            return 1;
        }
    }

    std::string argument_error;
    // Checked before the window is created, so a mistyped name ends with a message on the console
    // alone.
    if (!check_arguments(argc, argv, next, &argument_error)) {
        std::printf("\nError: %s\n", argument_error.c_str());
        std::fflush(stdout);
        return 1;
    }

    // 5, 6.
    if (!fe.create_main_window()) {
        std::printf("qel: the main window could not be created\n");
        write_settings();
        return 2;
    }
    // Remembered across the windowed start below and put back before the machine is built, so that
    // run_machine applies the user's choice.
    bool windowed = settings.windowed;
    fe.set_screen_mode(true);
    fe.video_init(640, 480, 0, 0, 16);
    fe.video_set_fullscreen_mode(640, 480, 60);

    // 7. Sound, unless the device setting says off (all 0xff).
    bool sound_off = true;
    // A single byte other than 0xff is enough to count as a chosen device.
    for (u8 b : settings.sound_device)
        sound_off = sound_off && b == 0xff;
    if (!sound_off)
        fe.sound_device_select(fe.sound_device_find(settings.sound_device.data()));

    // 8.
    settings.windowed = windowed;
    bool built = build_machine();
    // Stays the exit code if no machine can be built; the shutdown steps below run either way.
    int result = 2;
    if (built)
        result = run_machine(argc, argv, next);
    else
        std::printf("qel: no machine could be built; nothing to run\n");

    // 9.
    write_settings();
    // Taken down in the reverse order of creation: sound, video, then the window they were set up
    // after.
    fe.sound_device_release();
    fe.video_shutdown();
    fe.destroy_main_window();
    std::fflush(stdout);
    return result;
}

// One argument may hold several letters, as in "-wt" or "-crF". The letter is consumed here and
// parse_switch moves p past any value, or sets done when the value takes the rest of the argument.
// A lone "-" has no letters and is accepted.
switch_result parse_switches(const char* argument, std::string* error) {
    const char* p = argument + 1;
    bool done = false;
    while (*p && !done) {
        char letter = *p++;
        switch_result result = switch_result::ok;
        if (!parse_switch(letter, &p, &done, &result, error)) {
            char text[64];
            std::snprintf(text, sizeof text, "Unknown switch '%c'", letter);
            *error = text;
            return switch_result::error;
        }
        // Help and errors end the parsing at once, but letters already handled keep their effect.
        if (result != switch_result::ok)
            return result;
    }
    return switch_result::ok;
}

// Returns false only for a letter that neither this function nor the front end knows. A known
// letter with a bad value returns true and reports the problem through result and error.
bool parse_switch(char letter, const char** rest, bool* done, switch_result* result,
                  std::string* error) {
    frontend& fe = get_frontend();
    auto fail = [&](const char* format, char c) {
        char text[96];
        std::snprintf(text, sizeof text, format, c);
        *error = text;
        *result = switch_result::error;
        return true;
    };
    // A reference to the caller's cursor, so advancing p here skips the value for parse_switches
    // as well.
    const char*& p = *rest;
    switch (letter) {
    case '?':
    case 'h':
        print_usage();
        *result = switch_result::usage;
        return true;
    case 'w':
        settings.windowed = true;
        fe.set_windowed(true);
        fe.show_cursor(true);
        return true;
    case 'f':
        settings.windowed = false;
        fe.set_windowed(false);
        fe.show_cursor(false);
        return true;
    case 'c':
    case 'C': {
        char mode = *p;
        // Steps over the value, but not over the end of the string when it is missing.
        if (mode)
            ++p;
        if (mode != 'i' && mode != 'r')
            return fail(letter == 'c' ? "'%c' is not a valid option for -c"
                                      : "'%c' is not a valid option for -C",
                        mode);
        // Lower case sets the R3000's mode and upper case the R5900's; true selects the
        // recompiler.
        settings.cpu_mode[letter == 'c' ? 0 : 1] = mode == 'r';
        return true;
    }
    case 'r':
        std::printf("Event rescheduling enabled...\n");
        ps1_queue.set_windows(4308, 4308);
        return true;
    case 's':
        switches.no_frame_skip = true;
        return true;
    case '2':
        machine_mode = 1;
        return true;
    case 't':
        status_display = true;
        return true;
    case 'F':
        switches.no_pause_when_defocused = true;
        return true;
    case 'a': {
        *done = true;
        // Numbered as the Memory cards page shows them: Slot 1 and Slot 2.
        char slot = *p;
        if (slot != '1' && slot != '2')
            return fail("'%c' is not a memory card slot for -a (1 or 2)", slot);
        const char* comma = std::strchr(p, ',');
        // A slot without a name is accepted and inserts nothing.
        if (!comma)
            return true;
        const char* name = comma + 1;
        // The name ends at a space or comma: "-a1,card.mcd" puts card.mcd into slot index 0.
        size_t length = std::strcspn(name, " ,");
        std::string path(name, length);
        if (!path.empty())
            insert_memory_card(static_cast<u32>(slot - '1'), path.c_str());
        return true;
    }
    case 'p': {
        *done = true;
        // A dash means no pad and is tested before the number, since strtol would not accept it
        // alone.
        if (*p == '-') {
            pad_mode = -2;
            return true;
        }
        // The number may follow directly, after a comma, or after blanks within the same argument:
        // "-p3", "-p,3" and "-p, 3" are equal.
        const char* q = p;
        if (*q == ',')
            ++q;
        q = after_spaces(q);
        char* end = nullptr;
        long mode = std::strtol(q, &end, 10);
        // end equal to q means no digits were found, which a result of 0 alone could not tell
        // apart from mode 0.
        if (end == q || mode < 0 || mode >= pad_model_count()) {
            *error = std::string("'") + p + "' is not a pad mode for -p (0 to " +
                     std::to_string(pad_model_count() - 1) + ", or -)";
            *result = switch_result::error;
            return true;
        }
        pad_mode = static_cast<s32>(mode);
        return true;
    }
    case 'A':
        std::printf("Disabling async CD access...\n");
        settings.no_async_cd = true;
        return true;
    case 'P':
        std::printf("Disabling 50hz mode...\n");
        settings.no_50hz = true;
        return true;
    case 'S':
        std::printf("Warning: the -S switch is obsolete... ignored\n");
        return true;
    default:
        // The front end may have switches of its own; its answer decides whether the letter is
        // unknown.
        return fe.parse_frontend_switch(letter, rest, done);
    }
}

void print_usage() {
    std::printf(
        "qel [options] <path to cd> [<ppf file>] [<save state>]\n"
        "Options: -w                 Windowed\n"
        "         -f                 Full screen\n"
        "         -c{i/r}            R3000 CPU mode (interpreter/recompiler)\n"
        "         -C{i/r}            R5900 CPU mode\n"
        "         -r                 Enable event rescheduling\n"
        "         -s                 Disable frame skipping\n"
        "         -2                 PS2 mode\n"
        "         -t                 Start with status display enabled\n"
        "         -F                 Disable pause\n"
        "         -a<slot>,<fname>   Insert memory card\n"
        "         -p-                No pad in port 0\n"
        "         -A                 Disable async cd access (always block)\n"
        "         -P                 Disable 50hz (always use 60hz)\n"
        "         -p<mode>           Pad mode\n");
    // Listed from the pad table itself, so the numbers shown are the ones -p accepts.
    for (u32 i = 0; i < pad_type_count(); ++i)
        std::printf("                            %d - %s\n", static_cast<int>(i), pad_type_description(i));
    get_frontend().print_frontend_usage();
    std::fflush(stdout);
}

// Does not return. The message goes to the console and the log before std::exit, which skips
// emulator_main's closing steps, so the settings are not written on this path. Text beyond the
// buffer is cut off.
void fatal_error(const char* format, ...) {
    char text[16384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("\nError: %s\n", text);
    std::fflush(stdout);
    log_printf_now(log_misc, "Error: %s\n", static_cast<const char*>(text));
    std::exit(1);
}

// Console only; unlike fatal_error it neither logs nor ends the program.
void log_message(const char* text) {
    std::printf("\nError: %s\n", text);
}

void cpu_log_callback(const char* format, va_list args) {
    // A single buffer shared by all calls, so they must not overlap; longer text is cut to fit.
    static char text[4096];
    std::vsnprintf(text, sizeof text, format, args);
    // Passed through "%s" because the finished text may contain percent signs that must not be
    // formatted again.
    log_printf_now(log_cpu, "%s", static_cast<const char*>(text));
}
