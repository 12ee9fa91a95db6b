/*
 * Runs the machine with no display: main_loop steps frames under emulation_lock until something
 * stops it, then puts the signal handlers back and calls stop_emulation. Warnings and on-screen
 * text are appended to vectors that can be read back, while the video calls keep just a size, an
 * open flag and a present count. video_init has to come before video_lock_frame and video_present,
 * which fail until then. Key state moves in steps: the held set is edited at will, and
 * keyboard_poll turns it into what the key queries read.
 */
#include "src/headless_frontend.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/log.h"
#include "src/frame.h"
#include "src/machine.h"
#include "src/settings.h"

gpu_factory headless_gpu_factory = nullptr;
gs_factory headless_gs_factory = nullptr;
void (*headless_cd_drive_printer)() = nullptr;
drive_factory headless_drive_factory = nullptr;

namespace {

// The handler only sets this flag, a type the standard lets a handler write; main_loop polls it
// between frames.
volatile std::sig_atomic_t interrupted = 0;
void on_interrupt(int) { interrupted = 1; }

}  // namespace

bool headless_frontend::create_main_window() {
    if (window_fails)
        return false;
    window_open = true;
    quit_requested = false;
    return true;
}

void headless_frontend::main_loop() {
    // Ctrl-C is the headless way of closing the window.
    interrupted = 0;
    if (!quiet) {
        std::printf("qel: running without a window; Ctrl-C stops\n");
        std::fflush(stdout);
    }
    struct sigaction action {}, old_int {}, old_term {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
    // quit_requested is cleared in create_main_window, not here, so a quit asked for before the
    // loop ends it without a frame.
    while (!quit_requested && !interrupted && running) {
        // Sleeping 10 ms a turn keeps a paused machine from spinning the host CPU; these turns do
        // not count toward frame_limit.
        if (machine_held_paused()) {
            // Nothing here can resume a paused machine but a signal.
            usleep(10000);
            continue;
        }
        bool ok;
        {
            // The inner scope releases the lock before the checks below, so other threads can take
            // it between frames.
            std::lock_guard<std::mutex> hold(emulation_lock);
            ok = frame_step();
        }
        if (!ok)
            break;
        ++frames_run;
        if (frame_limit && frames_run >= frame_limit)
            break;
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    if (!quiet)
        std::printf("\nqel: stopped after %u frames\n", frames_run);
    stop_emulation();
}

const char16_t* headless_frontend::lookup_string(const char* id) { return builtin_english_text(id); }

void headless_frontend::show_warning(std::u16string_view caption, std::u16string_view text) {
    std::string line = from_utf16(caption) + ": " + from_utf16(text);
    messages.push_back(line);
    if (!quiet)
        std::printf("%s\n", line.c_str());
}

bool headless_frontend::confirm_warning(std::u16string_view text, std::u16string_view, std::u16string_view) {
    show_warning(lookup_string("GENERIC_WARNING"), text);
    return true;  // OK is the default button
}

bool headless_frontend::ask_bios_image(std::string*) {
    show_warning(lookup_string("MISC_NOBIOSTITLE"), lookup_string("MISC_NOBIOSBODY"));
    // No file dialog without a window: say where the choice is made.
    if (!quiet)
        std::printf("qel: no file dialog without a window; set PS1= in section [BIOS] of %s\n",
                    settings_path.c_str());
    return false;
}

// The oldest line goes before the new one is added, so the list stays within 256.
void headless_frontend::osd_text(int, int, const char* text) {
    if (osd_lines.size() >= 256)
        osd_lines.erase(osd_lines.begin());
    osd_lines.emplace_back(text);
}

// The front end's switches are the same letters with or without a
// window; without one only the log has an effect.
void headless_frontend::print_frontend_usage() { std::fputs(frontend_usage().c_str(), stdout); }

bool headless_frontend::parse_frontend_switch(char letter, const char**, bool*) {
    switch (letter) {
    case 'l': log_enable(true); return true;
    case 'x':
        if (headless_cd_drive_printer)
            headless_cd_drive_printer();
        else
            std::printf("qel: no CD drive layer here to list the drives\n");
        return true;
    case 'd':
    case 'R':
    case 'b':
    case 'B':
    case 'V':
        if (!quiet)
            std::printf("qel: -%c has no effect without a window\n", letter);
        return true;
    default: return false;
    }
}

std::string headless_frontend::locate_program_file(const char* name) {
    return locate_settings_file(name);
}

std::string headless_frontend::make_timestamped_name(const char* base, const char* extension) {
    std::tm local;
    int ms;
    local_time_now(&local, &ms);
    // The leading :: picks the free function; without it the name would find this two-argument
    // member and not compile.
    return ::make_timestamped_name(base, extension, local, ms);
}

bool headless_frontend::load_language_file(const char* path, void (*error)(const char* text)) {
    if (error) {
        std::string text = std::string("cannot load language file ") + path + " without a window";
        error(text.c_str());
    }
    return false;
}

void headless_frontend::video_init(int w, int h, int, int, int) {
    width = w;
    height = h;
    video_open = true;
}

// The pitch is in bytes: 1024 pixels of 4 bytes give 4096. It is left unset when null is returned.
void* headless_frontend::video_lock_frame(int* pitch) {
    if (!video_open)
        return nullptr;
    // The sink: big enough for any PS1 picture, never looked at.
    frame_sink.resize(1024 * 512);
    *pitch = 1024 * 4;
    return frame_sink.data();
}

bool headless_frontend::video_present() {
    if (!video_open)
        return false;
    ++frames_presented;
    return true;
}

// previous must take the last poll's keys before current is replaced, or keyboard_key_pressed
// could not see a new press.
void headless_frontend::keyboard_poll() {
    previous = current;
    current = held;
    for (u32 k = 0; k < held_polls.size(); ++k)
        held_polls[k] = current.count(static_cast<s32>(k)) ? held_polls[k] + 1 : 0;
}

// True on poll 1 of a held key, then on polls 8, 11, 14 and so on; a released key counts 0 and
// gives false.
bool headless_frontend::key_repeat(s32 code) {
    if (code < 0 || code >= static_cast<s32>(held_polls.size()))
        return false;
    u32 n = held_polls[code];
    return n == 1 || (n > 5 && (n - 5) % 3 == 0);
}

// The returned pointer owns the driver the factory made; it is empty when no factory is installed.
std::unique_ptr<cdrom_driver> headless_frontend::open_cd_drive(const char* path) {
    return std::unique_ptr<cdrom_driver>(headless_drive_factory ? headless_drive_factory(path) : nullptr);
}
