// The Qt front end: the window, loop, texts, languages and switches of
// src/win, behind the machine core's frontend interface. Video, sound and
// input are still the headless layer's (frames are dropped; no sound; no
// keys) until their own output is built.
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
    void show_warning(std::u16string_view caption, std::u16string_view text) override;
    bool confirm_warning(std::u16string_view text) override;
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

    bool video_is_windowed() override;
    std::unique_ptr<cdrom_driver> open_cd_drive(const char* path) override;
    bool debugger_stop_flag() override;
};

// Points the loop and the menu commands at the machine core and registers
// the Qt front end (a QApplication must exist).
void install_qt_frontend();
// True when a display is there for Qt to open windows on.
bool display_available();
