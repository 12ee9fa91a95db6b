// The settings of qel.ini held in memory: read once at start-up (every
// missing key gets its default written back), written back at exit and by
// the configuration pages. Switches override some of them for one run.
#pragma once

#include <array>
#include <string>

#include "platform/types.h"
#include "src/pad.h"

// One pad input's binding: the pads read the settings' records directly.
using binding_setting = pad_binding;
constexpr u32 pad_input_total = 20;
extern const char* const pad_input_keys[pad_input_total];  // "Select" .. "RStickY"

enum hotkey : u32 {
    hotkey_status_display, hotkey_mute, hotkey_inc_volume, hotkey_dec_volume,
    hotkey_inc_xa_volume, hotkey_dec_xa_volume, hotkey_sound_status, hotkey_fast_forward,
    hotkey_show_vram, hotkey_inc_gamma, hotkey_dec_gamma, hotkey_inc_brightness,
    hotkey_dec_brightness, hotkey_inc_contrast, hotkey_dec_contrast, hotkey_screenshot,
    hotkey_count
};
extern const char* const hotkey_keys[hotkey_count];  // "StatusDisplay" .. "ScreenShot"

// The sound settings read from qel.ini are kept within these (a rate
// outside them means the emulated rate; latencies are milliseconds).
constexpr s32 min_output_frequency = 8000;
constexpr s32 max_output_frequency = 192000;
constexpr s32 max_sound_latency = 150;
// The picture adjustments' ranges, as the configuration page offers them.
constexpr float max_gamma = 5;
constexpr float min_adjustment = -1, max_adjustment = 1;  // brightness, contrast

struct machine_settings {
    // Paths
    std::string save_state_path = "saves";
    std::string memory_card_path = "cards";
    std::string cd_image_path = "cdimages";
    std::string screenshots_path = "screenshots";
    // BIOS, one per mode
    std::array<std::string, 2> bios_path = {"bios/scph1001.bin", "bios/scph39001.bin"};
    // The fingerprint (bios_fingerprint) of the last PS1 image without the
    // validity text that the user chose to run anyway; empty: none.
    std::string accepted_bios;
    // Input
    std::array<std::array<u8, 16>, 2> joystick_device{};
    std::array<bool, 2> joystick_device_valid{};
    std::array<std::array<binding_setting, pad_input_total>, 2> bindings{};
    std::array<s32, 2> joy_rumble = {1, 1};
    std::array<s32, hotkey_count> hotkeys{};
    s32 escape_mode = 0;
    // Controllers
    std::array<s32, 2> controller_type = {-1, -1};
    // Cards
    std::array<std::string, 2> card_path;
    // Sound
    s32 frequency = 44100;
    bool native_frequency = true;
    bool sound_sync = true;
    bool reverb = true;
    bool interpolate = true;
    s32 latency = 20;
    s32 xa_latency = 20;
    std::array<u8, 16> sound_device{};
    // Graphics
    bool bilinear = true;
    bool frame_skip = false;
    bool sleep_when_idle = true;
    bool pause_when_defocused = true;
    bool status_icons = false;
    s32 ntsc_width = -1, ntsc_height = -1, ntsc_refresh = -1;
    s32 pal_width = -1, pal_height = -1, pal_refresh = -1;
    bool fullscreen_vsync = true;
    bool windowed_sync = true;
    float gamma = 1.0f;
    float brightness = 0.0f;
    float contrast = 0.0f;
    s32 screenshot_format = 0;
    s32 fullscreen_adapter = -1;
    s32 fullscreen_aspect = -1;
    // CDROM
    s32 cd_driver_kind = -1;
    s32 subcode_reading = -1;
    // Language
    std::string extra_languages;
    // What a crash leaves behind: 0 nothing, 1 a small dump, 2 a core file.
    s32 crash_dump = 1;

    // Set only by switches.
    std::array<u32, 2> cpu_mode = {1, 1};  // R3000A, R5900: 0 interpreter, 1 recompiler
    bool no_async_cd = false;
    bool no_50hz = false;
    bool windowed = true;

    machine_settings();  // the defaults (pad 1's keys, the hotkeys)
};

extern machine_settings settings;
extern std::string settings_path;

// Where qel.ini lives: beside the program when one is there, else in the
// current directory when one is there, else $XDG_CONFIG_HOME/qel/qel.ini
// (~/.config/qel/qel.ini), whose folder is made.
std::string locate_settings_file(const char* name);
// The folder that relative path settings (saves, cards, screenshots, CD
// images) are taken under: beside the settings file, or
// $XDG_DATA_HOME/qel (~/.local/share/qel, made) for the one under
// $XDG_CONFIG_HOME.
std::string settings_data_folder(const std::string& settings_file);
// The folder of the program file ("" when unknown).
std::string program_folder();

// "png", "jpg" or "bmp" for ScreenshotFormat 0, 1, 2.
const char* screenshot_extension(s32 format);

void read_settings();
// The sound settings into the sound cores' configuration.
void apply_sound_config();
void write_settings();
// For the sound page: a new device (null = none), rate and latency.
struct host_device_record;
void apply_sound_settings(const host_device_record* device, s32 frequency, bool native, s32 latency);
