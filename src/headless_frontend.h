// The front end without a window: the default until a real front end
// registers, and the one tests drive.
//
// Frames are handed to a sink that drops them; message boxes are printed
// to the console and answered with their default button (OK); file dialogs
// are cancelled; no sound device exists; the GPU is the installed
// factory's. The main loop runs frames until
// the quit request, an interrupt signal (Ctrl-C) or frame_limit frames.
// Tests hold keys down with hold_key and read what was shown.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "src/frontend.h"

// The GPU the headless layer makes: installed by a renderer library linked
// into the program (raster/headless_gpu.h); while none is, the machine is
// built without a GPU.
using gpu_factory = gpu* (*)();
extern gpu_factory headless_gpu_factory;
// The GS the headless layer makes: installed by the PS2 library
// (src/ps2/ps2_machine.h) when the program has PS2 mode.
using gs_factory = gs_device* (*)();
extern gs_factory headless_gs_factory;
// What -x runs without a window: the program points it at the drive
// layer's list (which lives with the window front end's drive code).
extern void (*headless_cd_drive_printer)();
// Where the headless layer gets a physical-drive driver (null: none); the
// program installs the front end's drive chooser here.
using drive_factory = cdrom_driver* (*)(const char* path);
extern drive_factory headless_drive_factory;

class headless_frontend : public frontend {
public:
    bool create_main_window() override;
    void* get_main_window() override { return window_open ? this : nullptr; }
    void destroy_main_window() override { window_open = false; }
    void main_loop() override;
    void request_quit() override { quit_requested = true; }
    void set_screen_mode(bool w) override { windowed = w; }
    void set_windowed(bool w) override { windowed = w; }
    void toggle_fullscreen() override { windowed = !windowed; }
    void show_cursor(bool) override {}
    void show_fullscreen_cursor(bool) override {}
    void load_window_position() override {}
    void save_window_position() override {}
    void register_modeless(void*, bool) override {}

    const char16_t* lookup_string(const char* id) override;
    void show_warning(std::u16string_view caption, std::u16string_view text) override;
    bool confirm_warning(std::u16string_view text, std::u16string_view ok_text,
                         std::u16string_view cancel_text) override;
    bool headless() override { return true; }
    bool ask_bios_image(std::string* path) override;
    void osd_init() override {}
    void osd_shutdown() override {}
    void osd_text(int x, int y, const char* text) override;
    void print_frontend_usage() override;
    bool parse_frontend_switch(char letter, const char** rest, bool* done) override;
    std::string locate_program_file(const char* name) override;
    std::string make_timestamped_name(const char* base, const char* extension) override;
    bool save_screenshot(const char*) override { return false; }

    void load_builtin_languages() override {}
    bool load_language_file(const char* path, void (*error)(const char* text)) override;
    void set_fallback_language(std::u16string_view) override {}
    bool select_language(std::u16string_view name) override { return name == u"English"; }
    bool choose_language() override { return false; }
    std::u16string current_language_name() override { return u"English"; }

    void video_init(int width, int height, int, int, int bits) override;
    void video_shutdown() override { video_open = false; }
    int video_width() override { return video_open ? width : 320; }
    int video_height() override { return video_open ? height : 240; }
    bool video_is_windowed() override { return windowed; }
    void video_set_fullscreen_mode(int, int, int) override {}
    void video_set_window_scale(int) override {}
    void video_set_adapter(int) override {}
    void video_set_sync(bool on) override { vsync = on; }
    float video_get_refresh_rate() override { return 60.0f; }
    int video_get_fullscreen_interval() override { return interval; }
    void video_set_fullscreen_interval(int index) override { interval = index; }
    void video_set_gamma(float) override {}
    void video_set_brightness(float) override {}
    void video_set_contrast(float) override {}
    void video_set_aspect(float, float) override {}
    int video_frame_format() override { return video_open ? 1 : 0; }
    void* video_lock_frame(int* pitch) override;
    void video_unlock_frame() override {}
    bool video_begin_scene() override { return video_open; }
    void video_draw_frame(u32, int, int, int, int, int, int) override {}
    void video_end_scene() override {}
    bool video_present() override;

    bool init_keyboard() override { return true; }
    void shutdown_keyboard() override {}
    bool keyboard_acquire() override { return keyboard_acquired = true; }
    bool keyboard_unacquire() override { return !(keyboard_acquired = false); }
    void keyboard_poll() override;
    bool keyboard_key_down(s32 code) override { return current.count(code) != 0; }
    bool keyboard_key_pressed(s32 code) override { return current.count(code) && !previous.count(code); }
    bool key_repeat(s32 code) override;

    void init_joystick(u32) override {}
    const host_device_record* joystick_current_device(u32) override { return nullptr; }
    const host_device_record* joystick_find_device(const u8*) override { return nullptr; }
    void joystick_select_device(u32, const host_device_record*) override {}
    void joystick_acquire_all() override { joysticks_acquired = true; }
    void joystick_unacquire_all() override { joysticks_acquired = false; }
    void joystick_poll() override {}
    float joystick_axis(s32, s32) override { return 0; }
    bool joystick_button_down(s32, s32) override { return false; }
    void joystick_set_rumble(s32, float) override {}

    const host_device_record* sound_device_find(const u8*) override { return nullptr; }
    void sound_device_select(const host_device_record*) override {}
    void sound_device_release() override {}
    const host_device_record* sound_device_current() override { return nullptr; }
    sound_stream* sound_stream_create(u32, u32, u32, u32, u32) override { return nullptr; }

    gpu* create_gpu() override { return headless_gpu_factory ? headless_gpu_factory() : nullptr; }
    gs_device* create_gs() override { return headless_gs_factory ? headless_gs_factory() : nullptr; }
    std::unique_ptr<cdrom_driver> open_cd_drive(const char* path) override;
    bool debugger_stop_flag() override { return false; }

    // Test controls and records.
    void hold_key(s32 code) { held.insert(code); }
    void release_key(s32 code) { held.erase(code); }
    u32 frame_limit = 0;  // main_loop returns after this many frames (0: no limit)
    u32 frames_run = 0;   // frames run by main_loop
    u32 frames_presented = 0;
    bool quiet = false;   // message boxes are recorded but not printed
    bool window_fails = false;
    std::vector<std::string> messages;  // every box shown, "caption: text"
    std::vector<std::string> osd_lines;  // the last 256 lines of on-screen text
    bool keyboard_acquired = false;
    bool joysticks_acquired = false;
    bool windowed = true;
    bool vsync = false;

private:
    bool window_open = false;
    bool video_open = false;
    bool quit_requested = false;
    int width = 320, height = 240;
    int interval = 1;
    std::vector<u32> frame_sink;
    std::set<s32> held, current, previous;
    std::vector<u32> held_polls = std::vector<u32>(256);
};
