#include "src/win/qt_frontend.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdlib>

#include "src/frame.h"
#include "src/machine.h"
#include "src/qel.h"
#include "src/settings.h"
#include "src/state_file.h"
#include "src/win/frontend_services.h"
#include "src/win/language.h"
#include "src/win/language_qt.h"
#include "src/win/main_loop.h"
#include "src/win/main_window.h"

bool qt_frontend::create_main_window() { return ::create_main_window(); }
void* qt_frontend::get_main_window() { return ::get_main_window(); }
void qt_frontend::destroy_main_window() { ::destroy_main_window(); }
void qt_frontend::main_loop() { ::main_loop(); }
void qt_frontend::request_quit() { ::request_quit(); }
void qt_frontend::set_screen_mode(bool windowed) { ::set_screen_mode(windowed); }
void qt_frontend::set_windowed(bool windowed) { ::set_screen_mode(windowed); }
void qt_frontend::toggle_fullscreen() { ::toggle_fullscreen(); }
void qt_frontend::show_cursor(bool show) { ::show_cursor(show); }
void qt_frontend::show_fullscreen_cursor(bool show) { ::show_fullscreen_cursor(show); }
void qt_frontend::load_window_position() { ::load_window_position(settings_path); }
void qt_frontend::save_window_position() { ::save_window_position(settings_path); }

void qt_frontend::register_modeless(void* window, bool add) {
    if (add)
        add_modeless_dialog(static_cast<QWidget*>(window));
    else
        remove_modeless_dialog(static_cast<QWidget*>(window));
}

const char16_t* qt_frontend::lookup_string(const char* id) { return ::lookup_string(id); }

void qt_frontend::show_warning(std::u16string_view caption, std::u16string_view text) {
    ::show_warning(std::u16string(caption).c_str(), std::u16string(text).c_str());
}

bool qt_frontend::confirm_warning(std::u16string_view text) {
    return ::confirm_warning(std::u16string(text).c_str());
}

bool qt_frontend::ask_bios_image(std::string* path) { return ::ask_bios_image(path); }
void qt_frontend::print_frontend_usage() { ::print_frontend_usage(); }

bool qt_frontend::parse_frontend_switch(char letter, const char**, bool*) { return ::parse_frontend_switch(letter); }

std::string qt_frontend::locate_program_file(const char* name) { return ::locate_program_file(name); }

std::string qt_frontend::make_timestamped_name(const char* base, const char* extension) {
    return ::make_timestamped_name(base, extension);
}

void qt_frontend::load_builtin_languages() { ::load_builtin_languages(); }

bool qt_frontend::load_language_file(const char* path, void (*error)(const char* text)) {
    std::unique_ptr<language_table> table = ::load_language_file(path, error);
    if (!table)
        return false;
    register_language(std::move(table));
    return true;
}

void qt_frontend::set_fallback_language(std::u16string_view name) { ::set_fallback_language(find_language(name)); }

bool qt_frontend::select_language(std::u16string_view name) {
    int index = find_language(name);
    if (index < 0)
        return false;
    set_current_language(index);
    return true;
}

bool qt_frontend::choose_language() { return ::choose_language(::get_main_window()); }

std::u16string qt_frontend::current_language_name() {
    const char16_t* name = language_name(get_current_language());
    return name ? name : u"";
}

bool qt_frontend::video_is_windowed() { return screen_is_windowed(); }

std::unique_ptr<cdrom_driver> qt_frontend::open_cd_drive(const char* path) {
    return std::unique_ptr<cdrom_driver>(::open_cd_drive(path));
}

bool qt_frontend::debugger_stop_flag() { return ::debugger_stop_flag; }

bool display_available() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

void install_qt_frontend() {
    machine.running = [] { return ::running; };
    machine.paused = [] { return ::paused; };
    machine.pause_when_defocused = [] { return settings.pause_when_defocused && !switches.no_pause_when_defocused; };
    machine.frame_step = ::frame_step;
    machine.stop_emulation = ::stop_emulation;
    machine.set_paused = [](bool pause, int source) { ::set_paused(pause, static_cast<u32>(source)); };
    machine.reset_cpu = ::reset_cpu;
    machine.frame_count = ::get_frame_count;
    machine.scanline = [] { return static_cast<u32>(::get_scanline()); };
    machine.pause_sound = ::pause_sound;

    commands.attach_cd = ::attach_cd;
    commands.eject_cd = ::eject_cd;
    commands.reset_machine = ::reset_machine;
    commands.redraw_display = ::redraw_display;
    commands.load_state_file = ::load_state_file;
    commands.save_state_file = ::save_state_file;
    commands.quick_load = [](int slot) { ::quick_load(static_cast<u32>(slot)); };
    commands.quick_save = [](int slot) { ::quick_save(static_cast<u32>(slot)); };
    commands.save_state_path = [] { return settings.save_state_path; };
    commands.cd_image_path = [] { return settings.cd_image_path; };

    install_debugger_hooks();
    static qt_frontend instance;
    set_frontend(&instance);
}
