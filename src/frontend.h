// What the machine core asks of the front end: the main window and its
// loop, message boxes and texts, on-screen text, video output, keyboard
// and joysticks, the sound device, and the few machine parts the front end
// makes (GPU renderer, GS, physical CD drives).
//
// One implementation object serves at a time. Until a front end registers
// its own with set_frontend, the headless one (src/headless_frontend.h)
// answers: no window, frames dropped, message boxes printed and answered
// with their default, file dialogs cancelled. Everything here runs on the
// main thread.
#pragma once

#include <cstdarg>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/types.h"
#include "src/cdrom_driver.h"
#include "src/text_format.h"

class gpu;
class gs_device;
class sound_stream;

// A sound output device or a joystick as the front end lists it: its
// 16-byte identifier; implementations derive and add their own data.
struct host_device_record {
    u8 guid[16] = {};
};

class frontend {
public:
    virtual ~frontend() = default;

    // Main window and loop.
    virtual bool create_main_window() = 0;
    virtual void* get_main_window() = 0;  // null before it exists
    virtual void destroy_main_window() = 0;
    // Handles messages and, while the machine runs and is not held paused
    // (machine_held_paused()), calls frame_step() once per pass under
    // emulation_lock; returns on
    // the quit request or when a frame step answers false (then it calls
    // stop_emulation()).
    virtual void main_loop() = 0;
    virtual void request_quit() = 0;
    virtual void set_screen_mode(bool windowed) = 0;
    virtual void set_windowed(bool windowed) = 0;
    virtual void toggle_fullscreen() = 0;
    virtual void show_cursor(bool show) = 0;
    virtual void show_fullscreen_cursor(bool show) = 0;
    virtual void load_window_position() = 0;
    virtual void save_window_position() = 0;
    // A modeless window (the log window) whose messages the loop routes.
    virtual void register_modeless(void* window, bool add) = 0;

    // Messages and texts. lookup_string: the text of a string id in the
    // current language, else the fallback, else null.
    virtual const char16_t* lookup_string(const char* id) = 0;
    // The same for a text that is filled as a message format: the current
    // language's text only when its conversions are the fallback's.
    virtual const char16_t* lookup_format(const char* id) { return lookup_string(id); }
    virtual void show_warning(std::u16string_view caption, std::u16string_view text) = 0;
    // OK/Cancel, captioned GENERIC_WARNING, the buttons saying what each
    // does; true on OK.
    virtual bool confirm_warning(std::u16string_view text, std::u16string_view ok_text,
                                 std::u16string_view cancel_text) = 0;
    // No one sits at this front end to answer a question or pick another
    // file (the headless one): what would need an answer is refused.
    virtual bool headless() { return false; }
    // The missing-BIOS message, then an open-file dialog starting at and
    // storing into *path; true when a file was chosen.
    virtual bool ask_bios_image(std::string* path) = 0;
    virtual void osd_init() = 0;
    virtual void osd_shutdown() = 0;
    // One line of on-screen text for the current frame (plain text).
    virtual void osd_text(int x, int y, const char* text) = 0;
    virtual void print_frontend_usage() = 0;
    // The front end's switch letters (d, R, l, L, b, B, V, x); false for
    // any other. *rest is the remaining text of the argument; setting
    // *done consumes it.
    virtual bool parse_frontend_switch(char letter, const char** rest, bool* done) = 0;
    // The file beside the program, else in the current directory, else
    // where a new one should be created.
    virtual std::string locate_program_file(const char* name) = 0;
    virtual std::string make_timestamped_name(const char* base, const char* extension) = 0;
    virtual bool save_screenshot(const char* path) = 0;

    // Languages. load_language_file loads and registers a language file,
    // printing errors through error.
    virtual void load_builtin_languages() = 0;
    virtual bool load_language_file(const char* path, void (*error)(const char* text)) = 0;
    virtual void set_fallback_language(std::u16string_view name) = 0;
    // Makes the language of that name current; false when none has it.
    virtual bool select_language(std::u16string_view name) = 0;
    virtual bool choose_language() = 0;
    virtual std::u16string current_language_name() = 0;

    // Video output.
    virtual void video_init(int width, int height, int frame_x, int frame_y, int bits) = 0;
    virtual void video_shutdown() = 0;
    virtual int video_width() = 0;   // 320 before the device exists
    virtual int video_height() = 0;  // 240 before the device exists
    virtual bool video_is_windowed() = 0;
    virtual void video_set_fullscreen_mode(int width, int height, int refresh) = 0;
    virtual void video_set_window_scale(int scale) = 0;
    virtual void video_set_adapter(int adapter) = 0;
    virtual void video_set_sync(bool on) = 0;
    virtual float video_get_refresh_rate() = 0;
    virtual int video_get_fullscreen_interval() = 0;  // 0-4: immediate, 1, 2, 4, 8
    virtual void video_set_fullscreen_interval(int index) = 0;
    virtual void video_set_gamma(float gamma) = 0;
    virtual void video_set_brightness(float brightness) = 0;
    virtual void video_set_contrast(float contrast) = 0;
    virtual void video_set_aspect(float picture, float display) = 0;
    // The frame sequence: format (1 32-bit BGRA, 2 X1R5G5B5, 3 R5G6B5,
    // 0 none), lock (pointer and pitch, null without a device), unlock,
    // then begin; only when begin answers true: draw, end, present.
    virtual int video_frame_format() = 0;
    virtual void* video_lock_frame(int* pitch) = 0;
    virtual void video_unlock_frame() = 0;
    virtual bool video_begin_scene() = 0;
    virtual void video_draw_frame(u32 flags, int source_x, int source_y, int source_width,
                                  int source_height, int target_x, int target_y) = 0;
    virtual void video_end_scene() = 0;
    virtual bool video_present() = 0;

    // Keyboard: codes are DirectInput scan codes (src/scan_codes.h).
    virtual bool init_keyboard() = 0;
    virtual void shutdown_keyboard() = 0;
    virtual bool keyboard_acquire() = 0;
    virtual bool keyboard_unacquire() = 0;
    // Flips the two key-state buffers and reads the keyboard.
    virtual void keyboard_poll() = 0;
    virtual bool keyboard_key_down(s32 code) = 0;
    // Down now, up in the previous poll.
    virtual bool keyboard_key_pressed(s32 code) = 0;
    // The first down poll, then every third poll after five.
    virtual bool key_repeat(s32 code) = 0;

    // Joysticks (slots from 0).
    virtual void init_joystick(u32 count) = 0;
    virtual const host_device_record* joystick_current_device(u32 slot) = 0;
    virtual const host_device_record* joystick_find_device(const u8 guid[16]) = 0;
    // Null selects the default device.
    virtual void joystick_select_device(u32 slot, const host_device_record* device) = 0;
    virtual void joystick_acquire_all() = 0;
    virtual void joystick_unacquire_all() = 0;
    virtual void joystick_poll() = 0;
    virtual float joystick_axis(s32 slot, s32 axis) = 0;
    virtual bool joystick_button_down(s32 slot, s32 code) = 0;
    virtual void joystick_set_rumble(s32 slot, float strength) = 0;

    // Sound device and output streams. sound_device_current is null while
    // sound is off (the sound cores then open no stream).
    virtual const host_device_record* sound_device_find(const u8 guid[16]) = 0;
    // Null opens the first device.
    virtual void sound_device_select(const host_device_record* device) = 0;
    virtual void sound_device_release() = 0;
    virtual const host_device_record* sound_device_current() = 0;
    // A streaming output of bits-per-sample, channels, rate, in a ring of
    // buffer_bytes; null when none can be made. Owned by the caller.
    virtual sound_stream* sound_stream_create(u32 bits, u32 channels, u32 rate, u32 buffer_bytes,
                                              u32 lead_bytes) = 0;

    // Machine parts made by the front end (owned by the caller). Null
    // where the front end has none: the machine is built without it.
    virtual gpu* create_gpu() = 0;
    virtual gs_device* create_gs() = 0;
    // A drive path ("D:", "/dev/sr0"): a physical-drive driver, or null
    // (for other paths, silently; for a drive that fails, after a box).
    virtual std::unique_ptr<cdrom_driver> open_cd_drive(const char* path) = 0;

    // The debugger holds some processor stopped (pausing leaves the sound
    // alone then).
    virtual bool debugger_stop_flag() = 0;
};

// The registered implementation, or the headless one.
frontend& get_frontend();
// Registers an implementation (not owned); null restores the headless one.
void set_frontend(frontend* implementation);

// Taken by the main loop around every frame step.
extern std::mutex emulation_lock;

// osd_printf(x, y, format, ...): formats one line for osd_text.
void osd_printf(int x, int y, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The text of a string id: the front end's, else the built-in English,
// else an empty text. builtin_english_text is null for an unknown id.
const char16_t* ui_text(const char* id);
const char16_t* builtin_english_text(const char* id);

// UTF-8 / 8-bit text to UTF-16 and back (paths, message texts).
std::u16string to_utf16(std::string_view text);
std::string from_utf16(std::u16string_view text);
// The text of a string id used as a message format (the front end's
// lookup_format, else the built-in English), filled by fill_text.
std::u16string ui_message(const char* id, std::initializer_list<text_arg> args);

// The usage lines of the front end's switches (d, R, l, b, B, V, x), the
// same in every front end.
std::string frontend_usage();

// "base_DDMMYYYY_HHMMSS_mmmm.ext" (at most 259 characters), the form of
// every file name stamped with the local time.
std::string make_timestamped_name(const char* base, const char* extension, const std::tm& time, int milliseconds);
// The local time now, with its milliseconds.
void local_time_now(std::tm* time, int* milliseconds);
