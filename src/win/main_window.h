// The main window: title "Qel", the File, Quicksave and Debug menus with
// their accelerators, and a plain widget where the picture goes. Menu
// texts are string ids, translated whenever the menu is built.
#pragma once

#include <functional>
#include <string>

class QAction;
class QMainWindow;
class QMenuBar;
class QWidget;

// What the menu commands do to the machine; start-up fills these in. A
// command whose entry is null is shown disabled.
struct menu_commands {
    void (*attach_cd)(const char* path) = nullptr;
    void (*eject_cd)() = nullptr;
    void (*reset_machine)() = nullptr;
    bool (*load_state_file)(const char* path) = nullptr;
    bool (*save_state_file)(const char* path) = nullptr;
    void (*run_config_sheet)(QWidget* owner) = nullptr;
    void (*convert_cdz)(QWidget* owner) = nullptr;
    void (*quick_load)(int slot) = nullptr;
    void (*quick_save)(int slot) = nullptr;
    void (*open_monitor)(int cpu) = nullptr;
    void (*reverb_config)(QWidget* owner) = nullptr;
    void (*redraw_display)() = nullptr;
    // The SaveStatePath and CDImagePath settings (the folders the file
    // dialogs start in when nothing was chosen yet).
    std::string (*save_state_path)() = nullptr;
    std::string (*cd_image_path)() = nullptr;
    // Where the disc in the drive came from (empty: none); an image's
    // folder is where Insert CD image starts.
    std::string (*current_disc)() = nullptr;
};
extern menu_commands commands;

// Cleared by -x: no window, and the machine does not run.
extern bool window_enabled;

// A window of the program that keeps the machine running while it is
// active, as the main window does (the monitor, the reverb dialog): focus
// passing between it and the main window is no pause. ask_pause (true) comes
// only when the focus left the program from it, ask_pause (false) whenever
// it or the program is active again.
void keep_machine_running_while_active(QWidget* window, std::function<void(bool)> ask_pause);

bool create_main_window();
void destroy_main_window();
QMainWindow* get_main_window();
// (Re)builds the menu bar in the current language.
void build_main_menu();
// The action of a menu command id (see main_window.cpp), or null.
QAction* find_menu_action(int id);
// The widget the video output will draw into.
QWidget* picture_widget();

void set_screen_mode(bool windowed);
void toggle_fullscreen();
// Before a menu or dialog: leave full screen and come back after the next
// pass of the main loop.
void leave_fullscreen();
bool screen_is_windowed();

void show_cursor(bool show);
void show_fullscreen_cursor(bool show);
// A system cursor over the main window (the light gun's cross), clipped to
// it when asked (pointer confinement is up to the host), and back again.
void set_window_cursor(int cursor_id, bool clip);
void reset_window_cursor();

// XPosition and YPosition of [MainWindow] in the settings file.
void load_window_position(const std::string& settings_file);
void save_window_position(const std::string& settings_file);

// The menu command ids.
enum menu_id : int {
    id_insert_cd_image = 117,
    id_insert_cd_drive = 119,
    id_eject_cd = 120,
    id_reverb_config = 17001,
    id_configuration = 40001,
    id_exit = 40002,
    id_save_state = 40004,
    id_load_state = 40005,
    id_log = 40013,
    id_toggle_fullscreen = 40018,
    id_monitor_r3000 = 40022,
    id_monitor_r5900 = 40023,
    id_monitor_vu0 = 40024,
    id_monitor_vu1 = 40025,
    id_convert_cdz = 40038,
    id_quick_load_2 = 40044,
    id_quick_load_3 = 40045,
    id_quick_save_2 = 40047,
    id_quick_load_4 = 40048,
    id_quick_save_3 = 40049,
    id_quick_load_5 = 40050,
    id_quick_save_4 = 40051,
    id_quick_save_5 = 40053,
    id_reset = 40056,
    id_quick_load_1 = 40057,
    id_quick_save_1 = 40058,
    id_language = 40060,
};
