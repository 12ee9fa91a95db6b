/*
 * Connects the emulator core to the Qt and SDL front end. Most methods of qt_frontend pass
 * straight to a free function or to the shared keyboard and joystick objects, adapting argument
 * order, string types and ownership where the two sides differ. create_gs and create_gpu choose
 * between the hardware and software renderers. install_qt_frontend ties it together: it fills the
 * machine and commands tables, then registers the front end and the host input object the pads
 * read.
 */
#include "src/win/qt_frontend.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QWindow>
#include <SDL.h>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "raster/gpu_soft.h"
#include "raster/headless_gpu.h"
#include "src/frame.h"
#include "src/host_input.h"
#include "src/machine.h"
#include "src/ps2/ps2_gs.h"
#include "src/qel.h"
#include "src/settings.h"
#include "src/state_file.h"
#include "src/win/config_sheet.h"
#include "src/win/frontend_services.h"
#include "src/win/gpu_gl.h"
#include "src/win/joystick.h"
#include "src/win/key_filter.h"
#include "src/win/keyboard.h"
#include "src/win/language.h"
#include "src/win/language_qt.h"
#include "src/win/main_loop.h"
#include "src/win/main_window.h"
#include "src/win/monitor_window.h"
#include "src/win/osd.h"
#include "src/win/sdl_joystick.h"
#include "src/win/cdz_dialog.h"
#include "src/win/reverb_dialog.h"
#include "src/win/sound_out.h"
#include "src/win/video.h"
#include "src/win/gs_gl.h"
#include "src/win/video_frames_gl.h"
#include "src/win/video_geometry.h"

// The leading :: matters throughout this class: without it the name would find the member itself,
// and the call would recurse without end.
bool qt_frontend::create_main_window() { return ::create_main_window(); }
void* qt_frontend::get_main_window() { return ::get_main_window(); }
void qt_frontend::destroy_main_window() { ::destroy_main_window(); }
void qt_frontend::main_loop() { ::main_loop(); }
void qt_frontend::request_quit() { ::request_quit(); }
// The main window goes full screen or back; the video output follows with
// the back buffer of that mode.
void qt_frontend::set_screen_mode(bool windowed) {
    ::set_screen_mode(windowed);
    ::set_windowed(windowed);
}
// Goes through the member above rather than the free function of the same name, so the window and
// the video output change together.
void qt_frontend::set_windowed(bool windowed) { set_screen_mode(windowed); }
// The mode is read back after the toggle, so the video output follows the state the window ended
// in.
void qt_frontend::toggle_fullscreen() {
    ::toggle_fullscreen();
    ::set_windowed(screen_is_windowed());
}
void qt_frontend::show_cursor(bool show) { ::show_cursor(show); }
void qt_frontend::show_fullscreen_cursor(bool show) { ::show_fullscreen_cursor(show); }
void qt_frontend::load_window_position() { ::load_window_position(settings_path); }
void qt_frontend::save_window_position() { ::save_window_position(settings_path); }

// The pointer must have been converted to void* from a QWidget*: the cast back neither checks the
// type nor adjusts the address, as it might need to for a derived class with several bases.
void qt_frontend::register_modeless(void* window, bool add) {
    if (add)
        add_modeless_dialog(static_cast<QWidget*>(window));
    else
        remove_modeless_dialog(static_cast<QWidget*>(window));
}

const char16_t* qt_frontend::lookup_string(const char* id) { return ::lookup_string(id); }
const char16_t* qt_frontend::lookup_format(const char* id) { return ::lookup_format(id); }

// A string view need not end in a zero, so the texts are copied into strings that do. The
// temporaries live until the call returns, which means the pointers must not be kept beyond it.
void qt_frontend::show_warning(std::u16string_view caption, std::u16string_view text) {
    ::show_warning(std::u16string(caption).c_str(), std::u16string(text).c_str());
}

bool qt_frontend::confirm_warning(std::u16string_view text, std::u16string_view ok_text,
                                  std::u16string_view cancel_text) {
    return ::confirm_warning(std::u16string(text).c_str(), std::u16string(ok_text).c_str(),
                             std::u16string(cancel_text).c_str());
}

bool qt_frontend::ask_bios_image(std::string* path) { return ::ask_bios_image(path); }
void qt_frontend::print_frontend_usage() { ::print_frontend_usage(); }

// The two unnamed pointers are never written, so the caller's argument position and flag stay as
// they were.
bool qt_frontend::parse_frontend_switch(char letter, const char**, bool*) { return ::parse_frontend_switch(letter); }

std::string qt_frontend::locate_program_file(const char* name) { return ::locate_program_file(name); }

// The screenshot's name: the base (the disc's boot name) comes from the
// disc, so it is made a plain file name; the folder is the caller's.
std::string qt_frontend::make_timestamped_name(const char* base, const char* extension) {
    std::tm local;
    int ms;
    local_time_now(&local, &ms);
    return screenshot_file_name(base, extension, local, ms);
}

// --- Video output and on-screen text -------------------------------------------

void qt_frontend::osd_init() { ::osd_init(); }
void qt_frontend::osd_shutdown() { ::osd_shutdown(); }
// The queue takes the text first and the position after it. The text is copied into the queue's
// pool, so the caller's buffer may be reused as soon as this returns.
void qt_frontend::osd_text(int x, int y, const char* text) { osd_queue_text(text, x, y); }
bool qt_frontend::save_screenshot(const char* path) { return ::save_screenshot(path); }

void qt_frontend::video_init(int width, int height, int frame_x, int frame_y, int bits) {
    ::video_init(picture_widget(), width, height, frame_x, frame_y, bits);
}
void qt_frontend::video_shutdown() { ::video_shutdown(); }
int qt_frontend::video_width() { return ::video_width(); }
int qt_frontend::video_height() { return ::video_height(); }
void qt_frontend::video_set_fullscreen_mode(int width, int height, int refresh) {
    ::video_set_fullscreen_mode(width, height, refresh);
}
void qt_frontend::video_set_window_scale(int scale) { ::video_set_window_scale(scale); }
void qt_frontend::video_set_adapter(int adapter) { ::video_set_adapter(adapter); }
void qt_frontend::video_set_sync(bool on) { ::video_set_sync(on); }
float qt_frontend::video_get_refresh_rate() { return ::video_get_refresh_rate(); }
int qt_frontend::video_get_fullscreen_interval() { return ::video_get_fullscreen_interval(); }
void qt_frontend::video_set_fullscreen_interval(int index) { ::video_set_fullscreen_interval(index); }
void qt_frontend::video_set_gamma(float gamma) { ::video_set_gamma(gamma); }
void qt_frontend::video_set_brightness(float brightness) { ::video_set_brightness(brightness); }
void qt_frontend::video_set_contrast(float contrast) { ::video_set_contrast(contrast); }
void qt_frontend::video_set_aspect(float picture, float display) { ::video_set_aspect(picture, display); }
int qt_frontend::video_frame_format() { return ::video_frame_format(); }
void* qt_frontend::video_lock_frame(int* pitch) { return ::video_lock_frame(pitch); }
void qt_frontend::video_unlock_frame() { ::video_unlock_frame(); }
bool qt_frontend::video_begin_scene() { return ::video_begin_scene(); }
void qt_frontend::video_draw_frame(u32 flags, int source_x, int source_y, int source_width, int source_height,
                                   int target_x, int target_y) {
    ::video_draw_frame(flags, source_x, source_y, source_width, source_height, target_x, target_y);
}
void qt_frontend::video_end_scene() { ::video_end_scene(); }
bool qt_frontend::video_present() { return ::video_present(); }

// --- Keyboard ----------------------------------------------------------------

namespace {
// The windows whose key events feed the keyboard (each gets one filter; a
// window made anew gets its own).
QPointer<QObject> filtered_main, filtered_video;

// Installs a filter once per window object. QPointer turns null when its object is destroyed, so a
// new window that happens to get the old one's address is still recognised as new; a plain pointer
// would compare equal and leave it without a filter. A null target leaves the last watched window
// in place.
void watch_keys(QObject* target, QPointer<QObject>* watched) {
    if (target && target != watched->data()) {
        install_key_filter(target);
        *watched = target;
    }
}
}  // namespace

// The filters go in whether or not the keyboard initialised; the result reports init() alone. A
// video window that does not exist yet is picked up later by keyboard_poll.
bool qt_frontend::init_keyboard() {
    bool ok = the_keyboard().init();
    watch_keys(::get_main_window(), &filtered_main);
    watch_keys(video_window(), &filtered_video);
    return ok;
}
void qt_frontend::shutdown_keyboard() { the_keyboard().shutdown(); }
bool qt_frontend::keyboard_acquire() { return the_keyboard().acquire(); }
bool qt_frontend::keyboard_unacquire() { return the_keyboard().unacquire(); }
void qt_frontend::keyboard_poll() {
    // The video window may have come after the keyboard.
    watch_keys(video_window(), &filtered_video);
    the_keyboard().poll(nullptr);
}
// The code is reinterpreted as unsigned, so a negative one arrives as a very large value: -1
// becomes 4294967295.
bool qt_frontend::keyboard_key_down(s32 code) { return the_keyboard().key_down(static_cast<u32>(code)) != 0; }
bool qt_frontend::keyboard_key_pressed(s32 code) { return the_keyboard().key_pressed(static_cast<u32>(code)) != 0; }
bool qt_frontend::key_repeat(s32 code) { return the_keyboard().key_repeat(static_cast<u32>(code)) != 0; }

// --- Joysticks -----------------------------------------------------------------

void qt_frontend::init_joystick(u32 slots) { the_joysticks().init(the_sdl_joysticks(), slots); }
const host_device_record* qt_frontend::joystick_current_device(u32 slot) {
    return the_joysticks().current_device(slot);
}
const host_device_record* qt_frontend::joystick_find_device(const u8 guid[16]) {
    return the_joysticks().find_device(guid);
}
// The records handed out above are all joystick_device.
void qt_frontend::joystick_select_device(u32 slot, const host_device_record* device) {
    // The downcast is not checked at run time, so a sound device record passed here would be
    // undefined behaviour. A null record stays null through the cast.
    the_joysticks().select_device(slot, static_cast<const joystick_device*>(device));
}
void qt_frontend::joystick_acquire_all() { the_joysticks().acquire_all(); }
void qt_frontend::joystick_unacquire_all() { the_joysticks().unacquire_all(); }
void qt_frontend::joystick_poll() { the_joysticks().poll(nullptr); }
float qt_frontend::joystick_axis(s32 slot, s32 axis) { return the_joysticks().axis(slot, axis); }
bool qt_frontend::joystick_button_down(s32 slot, s32 code) { return the_joysticks().button_down(slot, code); }
void qt_frontend::joystick_set_rumble(s32 slot, float strength) { the_joysticks().set_rumble(slot, strength); }

// --- Sound -----------------------------------------------------------------------

const host_device_record* qt_frontend::sound_device_find(const u8 guid[16]) { return ::sound_device_find(guid); }
// The records handed out here are all sound_device.
void qt_frontend::sound_device_select(const host_device_record* device) {
    ::sound_device_select(static_cast<const sound_device*>(device));
}
void qt_frontend::sound_device_release() { ::sound_device_release(); }
const host_device_record* qt_frontend::sound_device_current() { return ::sound_device_current(); }
sound_stream* qt_frontend::sound_stream_create(u32 bits, u32 channels, u32 rate, u32 buffer_bytes,
                                               u32 lead_bytes) {
    return sdl_sound_stream_create(bits, channels, rate, buffer_bytes, lead_bytes);
}

// --- Machine parts ---------------------------------------------------------------

namespace {
// The software renderer with its own frame sequence on the video output in
// the picture area of the main window there is when it is made. The
// sequence comes first so that it outlives the renderer.
struct gl_frames_holder {
    explicit gl_frames_holder(QWidget* picture) : frames(picture) {}
    video_frames_gl frames;
};

// The frame sequence sits in a private base rather than a member because members are constructed
// after all bases, and gpu_soft is given the address of frames in its own constructor. Bases are
// built in the order listed and destroyed in reverse, so the two must not be swapped.
class qt_soft_gpu final : private gl_frames_holder, public gpu_soft {
public:
    qt_soft_gpu(QWidget* picture, gpu_soft_config config)
        : gl_frames_holder(picture), gpu_soft(&frames, std::move(config)) {}
};
}  // namespace

// -d: the GS's hardware back end, or its software one (with a note on
// the console) when no GL 3.3 core context can be made.
gs_device* qt_frontend::create_gs() {
    // A null device skips the renderer choice and is returned as it is.
    gs_device* gs = make_gs_device();
    if (gs && use_d3d_renderer) {
        // The back end is created with a plain pointer to the sequence, and keep_video then hands
        // over ownership. Moving a unique_ptr does not move the object, so that pointer stays
        // valid. If creation fails, the sequence is destroyed at the end of this block.
        auto frames = std::make_unique<video_frames_gl>(picture_widget());
        std::string error;
        if (std::unique_ptr<gs_gl> hardware = gs_gl::create(gs, frames.get(), &error)) {
            hardware->keep_video(std::move(frames));
            gs->own_renderer = std::move(hardware);
            // own_renderer holds the ownership and renderer is a plain pointer to the same object.
            // It is taken from own_renderer because hardware is empty after the move.
            gs->renderer = gs->own_renderer.get();
            // Set only once the hardware renderer is in place; on failure the device stays as
            // make_gs_device built it.
            gs->set_use_d3d(true);
        } else {
            std::fprintf(stderr, "qel: the GS hardware back end is not available (%s): the software back end draws\n",
                         error.c_str());
        }
    }
    return gs;
}

// The result is an owning raw pointer, from release() or from new. Nothing here keeps a reference
// to it, so deleting it is up to the caller.
gpu* qt_frontend::create_gpu() {
    if (use_d3d_renderer) {
        auto frames = std::make_unique<video_frames_gl>(picture_widget());
        std::string error;
        if (std::unique_ptr<gpu_gl> hardware = gpu_gl::create(frames.get(), soft_gpu_config_from_settings(), &error)) {
            hardware->keep_video(std::move(frames));
            // release() gives up ownership without destroying the renderer, which by now holds its
            // frame sequence and takes it along.
            return hardware.release();
        }
        std::fprintf(stderr, "qel: the hardware renderer is not available (%s): the software renderer draws\n",
                     error.c_str());
    }
    // Reached both when the hardware renderer is not asked for and when it could not be created.
    return new qt_soft_gpu(picture_widget(), soft_gpu_config_from_settings());
}

void qt_frontend::load_builtin_languages() { ::load_builtin_languages(); }

// Loading and registering do not make the language current; select_language does that by name.
// When no table comes back, nothing is registered.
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
    // An unknown name leaves the current language as it was.
    if (index < 0)
        return false;
    make_language_current(index);
    return true;
}

// At the first start: with one language there is nothing to choose, and
// no dialog holds up the start.
bool qt_frontend::choose_language() {
    // The && stops before the dialog when there are fewer than two languages, so false can also
    // mean that nobody was asked.
    return language_count() > 1 && ::choose_language(::get_main_window());
}

std::u16string qt_frontend::current_language_name() {
    const char16_t* name = language_name(get_current_language());
    // The null check is needed because building a std::u16string from a null pointer is undefined;
    // a language without a name gives an empty string.
    return name ? name : u"";
}

bool qt_frontend::video_is_windowed() { return screen_is_windowed(); }

std::unique_ptr<cdrom_driver> qt_frontend::open_cd_drive(const char* path) {
    // Takes over the raw pointer, so the drive is deleted with the returned object; a null result
    // becomes an empty unique_ptr.
    return std::unique_ptr<cdrom_driver>(::open_cd_drive(path));
}

bool qt_frontend::debugger_stop_flag() { return ::debugger_stop_flag; }

// --- What the pads read of the host ----------------------------------------------

namespace {
// Reads the same keyboard and joystick objects as qt_frontend does and polls neither, so the
// answers are as fresh as the last keyboard_poll and joystick_poll.
class qt_input final : public host_input {
public:
    bool keyboard_key_down(s32 code) override { return the_keyboard().key_down(static_cast<u32>(code)) != 0; }
    float joystick_axis(s32 slot, s32 axis) override { return the_joysticks().axis(slot, axis); }
    bool joystick_button_down(s32 slot, s32 code) override { return the_joysticks().button_down(slot, code); }
    void joystick_set_rumble(s32 slot, float strength) override { the_joysticks().set_rumble(slot, strength); }
    // The picture area is the client area the light gun aims at.
    void mouse_position(s32* x, s32* y) override {
        QWidget* picture = picture_widget();
        // With the picture's corner at (100, 50) on the screen and the cursor at (130, 90), this
        // gives (30, 40). A cursor left of or above the picture gives negative values, and without
        // a picture the answer is (0, 0).
        QPoint p = picture ? picture->mapFromGlobal(QCursor::pos()) : QPoint();
        *x = p.x();
        *y = p.y();
    }
    bool mouse_button_down(mouse_button button) override {
        // Indexed directly by mouse_button, so the enum's values have to be 0, 1 and 2 for left,
        // right and middle; any other value would read outside the table.
        static constexpr Qt::MouseButton qt_buttons[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
        // Qt updates this state as it handles mouse events, so a press shows up once the event
        // loop has processed it.
        return (QGuiApplication::mouseButtons() & qt_buttons[button]) != 0;
    }
    void set_window_cursor(u32 cursor, bool clip) override { ::set_window_cursor(static_cast<int>(cursor), clip); }
    void reset_window_cursor() override { ::reset_window_cursor(); }
};
}  // namespace

// Built at the first call and kept until the program ends, so the pointer given to set_host_input
// stays valid.
host_input& qt_host_input() {
    static qt_input instance;
    return instance;
}

// Judges by the environment alone and opens no connection. A variable that is set but empty counts
// as unset. Any QT_QPA_PLATFORM value is enough, even one such as "offscreen" that needs no
// screen.
bool display_available() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

void install_qt_frontend() {
    // The flags and settings are read inside lambdas, so a caller gets the value at the time of
    // its call and not the one at installation.
    machine.running = [] { return ::running; };
    machine.paused = [] { return ::paused; };
    // The command-line switch wins over the setting: with both set, the machine does not pause.
    machine.pause_when_defocused = [] { return settings.pause_when_defocused && !switches.no_pause_when_defocused; };
    machine.frame_step = ::frame_step;
    machine.stop_emulation = ::stop_emulation;
    machine.set_paused = [](bool pause, int source) { ::set_paused(pause, static_cast<u32>(source)); };
    machine.reset_cpu = ::reset_cpu;
    machine.frame_count = ::get_frame_count;
    machine.scanline = [] { return static_cast<u32>(::get_scanline()); };
    machine.pause_sound = ::pause_sound;
    machine.hold_screen_saver = [](bool hold) {
        // SDL's video part holds the X screen saver (and with it the
        // display's power-off) and asks the desktop's inhibitor.
        static const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        // SDL's video part is started at the first call, not at installation, and its result is
        // kept. After a failure there is no second try, and later calls do nothing.
        if (!video)
            return;
        if (hold)
            SDL_DisableScreenSaver();
        else
            SDL_EnableScreenSaver();
    };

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
    commands.current_disc = [] { return current_disc_path(); };
    commands.run_config_sheet = ::run_config_sheet;
    commands.convert_cdz = ::open_cdz_converter;
    commands.reverb_config = ::open_reverb_dialog;

    install_debugger_hooks();
    install_monitor_windows();
    install_quit_signals();
    // Static because set_frontend is given its address, which has to stay valid after this
    // function returns.
    static qt_frontend instance;
    set_frontend(&instance);
    set_host_input(&qt_host_input());
}
