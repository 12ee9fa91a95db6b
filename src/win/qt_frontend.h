// The Qt front end: the window, loop, texts, languages and switches of
// src/win, behind the machine core's frontend interface, with the OpenGL
// video output and its on-screen text in the main window's picture area,
// the keyboard from the windows' key events, SDL2's joysticks and sound
// output, and the software renderer as the GPU. What it leaves to the
// headless layer (the GS, for one) stays as that layer has it.
#pragma once

#include "src/headless_frontend.h"

class qt_frontend : public headless_frontend {
public:
    bool create_main_window() override;
    void* get_main_window() override;
    void destroy_main_window() override;
    void main_loop() override;
    void request_quit() override;
    void set_screen_mode(bool windowed) override;
    void set_windowed(bool windowed) override;
    void toggle_fullscreen() override;
    void show_cursor(bool show) override;
    void show_fullscreen_cursor(bool show) override;
    void load_window_position() override;
    void save_window_position() override;
    void register_modeless(void* window, bool add) override;

    const char16_t* lookup_string(const char* id) override;
    const char16_t* lookup_format(const char* id) override;
    void show_warning(std::u16string_view caption, std::u16string_view text) override;
    bool confirm_warning(std::u16string_view text, std::u16string_view ok_text,
                         std::u16string_view cancel_text) override;
    bool ask_bios_image(std::string* path) override;
    void print_frontend_usage() override;
    bool parse_frontend_switch(char letter, const char** rest, bool* done) override;
    std::string locate_program_file(const char* name) override;
    std::string make_timestamped_name(const char* base, const char* extension) override;

    void load_builtin_languages() override;
    bool load_language_file(const char* path, void (*error)(const char* text)) override;
    void set_fallback_language(std::u16string_view name) override;
    bool select_language(std::u16string_view name) override;
    bool choose_language() override;
    std::u16string current_language_name() override;

    void osd_init() override;
    void osd_shutdown() override;
    void osd_text(int x, int y, const char* text) override;
    bool save_screenshot(const char* path) override;

    void video_init(int width, int height, int frame_x, int frame_y, int bits) override;
    void video_shutdown() override;
    int video_width() override;
    int video_height() override;
    bool video_is_windowed() override;
    void video_set_fullscreen_mode(int width, int height, int refresh) override;
    void video_set_window_scale(int scale) override;
    void video_set_adapter(int adapter) override;
    void video_set_sync(bool on) override;
    float video_get_refresh_rate() override;
    int video_get_fullscreen_interval() override;
    void video_set_fullscreen_interval(int index) override;
    void video_set_gamma(float gamma) override;
    void video_set_brightness(float brightness) override;
    void video_set_contrast(float contrast) override;
    void video_set_aspect(float picture, float display) override;
    int video_frame_format() override;
    void* video_lock_frame(int* pitch) override;
    void video_unlock_frame() override;
    bool video_begin_scene() override;
    void video_draw_frame(u32 flags, int source_x, int source_y, int source_width, int source_height,
                          int target_x, int target_y) override;
    void video_end_scene() override;
    bool video_present() override;

    // The filters go on the main window and on the video window inside it.
    bool init_keyboard() override;
    void shutdown_keyboard() override;
    bool keyboard_acquire() override;
    bool keyboard_unacquire() override;
    void keyboard_poll() override;
    bool keyboard_key_down(s32 code) override;
    bool keyboard_key_pressed(s32 code) override;
    bool key_repeat(s32 code) override;

    void init_joystick(u32 slots) override;
    const host_device_record* joystick_current_device(u32 slot) override;
    const host_device_record* joystick_find_device(const u8 guid[16]) override;
    void joystick_select_device(u32 slot, const host_device_record* device) override;
    void joystick_acquire_all() override;
    void joystick_unacquire_all() override;
    void joystick_poll() override;
    float joystick_axis(s32 slot, s32 axis) override;
    bool joystick_button_down(s32 slot, s32 code) override;
    void joystick_set_rumble(s32 slot, float strength) override;

    const host_device_record* sound_device_find(const u8 guid[16]) override;
    void sound_device_select(const host_device_record* device) override;
    void sound_device_release() override;
    const host_device_record* sound_device_current() override;
    sound_stream* sound_stream_create(u32 bits, u32 channels, u32 rate, u32 buffer_bytes,
                                      u32 lead_bytes) override;

    // A gpu_soft whose frames go to the video output in the picture area.
    gpu* create_gpu() override;
    gs_device* create_gs() override;
    std::unique_ptr<cdrom_driver> open_cd_drive(const char* path) override;
    bool debugger_stop_flag() override;
};

class host_input;

// What the pads read of the host: the keyboard and joysticks above, the
// mouse over the picture area and the cursor shown there.
host_input& qt_host_input();

// Points the loop and the menu commands at the machine core and registers
// the Qt front end and its host input (a QApplication must exist).
void install_qt_frontend();
// True when a display is there for Qt to open windows on.
bool display_available();
