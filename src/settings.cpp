/*
 * Loads the program's configuration from an ini file into one global structure, hands the values
 * to the parts that use them, and writes them back. read_settings has to come first: it finds the
 * file and sets settings_path, which the reading helpers use and without which write_settings does
 * nothing. Values then flow on to the controllers, memory cards, sound configuration, crash dumps
 * and frontend as they are read. On writing, the controller types, card paths, sound device and
 * language are asked of their owners, so changes made while running are saved. Sound changes at
 * run time go through apply_sound_settings, which restarts the output only when something differs.
 */
#include "src/settings.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/crash_report.h"
#include "platform/file_system.h"
#include "platform/ini.h"
#include "src/frame.h"
#include "src/frontend.h"
#include "src/machine.h"
#include "src/qel.h"
#include "src/scan_codes.h"
#include "src/spu.h"

// Starts with the constructor's defaults. Most reads pass the present value as the fallback, so a
// missing key leaves it as it is.
machine_settings settings;
std::string settings_path;

// These names form the ini keys, such as Key1Select and Joy1SelectType, so renaming one loses its
// saved binding. The order is the index into bindings, and the first 14 entries must stay in step
// with pad1_default_keys.
const char* const pad_input_keys[pad_input_total] = {
    "Select", "Start", "Up", "Right", "Down", "Left", "L2", "R2", "L1", "R1",
    "Triangle", "Circle", "Cross", "Square", "L3", "R3", "LStickX", "LStickY", "RStickX", "RStickY",
};

// Matched by position with default_hotkeys: Mute is entry 1 and so starts as the numpad Enter key.
// The ini key is the name with Key before it, such as KeyMute.
const char* const hotkey_keys[hotkey_count] = {
    "StatusDisplay", "Mute", "IncVolume", "DecVolume", "IncXAVolume", "DecXAVolume",
    "SoundStatus", "FastForward", "ShowVram", "IncGamma", "DecGamma", "IncBrightness",
    "DecBrightness", "IncContrast", "DecContrast", "ScreenShot",
};

namespace {

// Covers the 14 digital buttons from Select to Square. The stick buttons and axes that follow in
// pad_input_keys get no key from this table.
constexpr s32 pad1_default_keys[14] = {
    dik_space, dik_return, dik_up, dik_right, dik_down, dik_left, dik_lcontrol,
    dik_rcontrol, dik_lshift, dik_rshift, dik_a, dik_s, dik_z, dik_x,
};

constexpr s32 default_hotkeys[hotkey_count] = {
    dik_tab, dik_numpadenter, dik_add, dik_subtract, dik_next, dik_prior, dik_divide, dik_back,
    dik_f11, dik_numpad9, dik_numpad3, dik_numpad8, dik_numpad2, dik_numpad7, dik_numpad1, dik_f12,
};

// Indexed by the stored ScreenshotFormat number, so the order is part of the file format.
const char* const screenshot_extensions[] = {"png", "jpg", "bmp"};

// Builds an ini key from a pad or card number counted from 1 and an input name: "Joy%u%sType" with
// 1 and "L2" gives Joy1L2Type. A format with only %u ignores the name, and callers then pass an
// empty one. A result longer than 63 characters is cut.
std::string key_name(const char* format, u32 pad, const char* input) {
    char name[64];
    std::snprintf(name, sizeof name, format, pad, input);
    return name;
}

s32 get_int(const char* section, const std::string& key, s32 fallback) {
    return ini_get_int(settings_path, section, key, fallback, true);
}
// Flags are stored as numbers; 0 is off and any other value is on.
bool get_bool(const char* section, const char* key, bool fallback) {
    return get_int(section, key, fallback ? 1 : 0) != 0;
}
// Numbers the sound output and the display cannot use (past what the
// configuration pages offer, or not finite) read as the fallback.
s32 get_int_within(const char* section, const char* key, s32 fallback, s32 low, s32 high) {
    s32 v = get_int(section, key, fallback);
    return v >= low && v <= high ? v : fallback;
}
float get_float_within(const char* section, const char* key, float fallback, float low, float high) {
    float v = ini_get_float(settings_path, section, key, fallback, true);
    return std::isfinite(v) && v >= low && v <= high ? v : fallback;
}
std::string get_text(const char* section, const char* key, const std::string& fallback) {
    return ini_get_string(settings_path, section, key, fallback.c_str(), true);
}

// $variable, else $HOME/under_home; empty when neither is set.
std::string xdg_folder(const char* variable, const char* under_home) {
    // Only an absolute path counts. A relative value is treated as if the variable were unset, and
    // HOME is tried instead.
    if (const char* xdg = std::getenv(variable); xdg && *xdg == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/" + under_home;
    return {};
}

// Makes the folder and every missing folder above it.
void make_folders(const std::string& folder) {
    file_system* fs = get_file_system();
    // The search starts at 1 to step over the leading slash. For /a/b/c it makes /a, then /a/b,
    // and the line after the loop makes /a/b/c. Results are not checked, so a level that already
    // exists does not stop the walk.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        fs->create_directory(folder.substr(0, at).c_str());
    fs->create_directory(folder.c_str());
}

// Returns an empty string for a bare file name, and "/" rather than an empty string for a file
// directly in the root, so the two cases can be told apart.
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// A path setting: a relative one is taken under the data folder; its
// folder is made when the settings are read.
void read_path(const char* key, std::string* value, const std::string& base) {
    *value = get_text("Paths", key, *value);
    // With base /data, a setting of cards becomes /data/cards. The joined path is what
    // write_settings stores later, so it is absolute from then on and is not joined a second time.
    // With no base it stays relative.
    if (!value->empty() && value->front() != '/' && !base.empty())
        *value = base + "/" + *value;
    // An empty setting is left empty and makes no folder.
    if (!value->empty() && !get_file_system()->is_directory(value->c_str()))
        make_folders(*value);
}

}  // namespace

// Only the first pad gets keyboard defaults. Every binding of the second pad is given slot 1, the
// same number read_settings sets.
machine_settings::machine_settings() {
    for (u32 i = 0; i < 14; ++i)
        bindings[0][i].key = pad1_default_keys[i];
    for (u32 i = 0; i < pad_input_total; ++i)
        bindings[1][i].slot = 1;
    for (u32 i = 0; i < hotkey_count; ++i)
        hotkeys[i] = default_hotkeys[i];
}

std::string program_folder() {
    char buffer[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back for the zero added
    // below. Failure gives an empty result, which locate_settings_file takes to mean that the
    // program's folder is unknown.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    buffer[n] = 0;
    std::string path(buffer);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// An existing file beside the program wins, then one in the working directory, and otherwise the
// path in the user's configuration folder is returned. That last path is returned whether or not
// the file exists, but its folder is made first so that it can be written.
std::string locate_settings_file(const char* name) {
    std::string folder = program_folder();
    std::string beside = folder.empty() ? std::string(name) : folder + "/" + name;
    if (access(beside.c_str(), F_OK) == 0)
        return beside;
    if (access(name, F_OK) == 0) {
        char here[PATH_MAX];
        // Made absolute, so the path still names the same file if the working directory changes
        // later. If the directory cannot be read, the bare name is used.
        return getcwd(here, sizeof here) ? std::string(here) + "/" + name : std::string(name);
    }
    std::string config = xdg_folder("XDG_CONFIG_HOME", ".config");
    // With neither XDG_CONFIG_HOME nor HOME usable, the place beside the program is used even
    // though no file is there yet.
    if (config.empty())
        return beside;
    make_folders(config + "/qel");
    return config + "/qel/" + name;
}

// Chooses the base for relative path settings. A settings file kept beside the program or in the
// working directory keeps its data there too. One in the configuration folder sends data to the
// data folder: ~/.config/qel/qel.ini leads to ~/.local/share/qel when no XDG variable is set.
std::string settings_data_folder(const std::string& settings_file) {
    std::string folder = folder_of(settings_file);
    std::string config = xdg_folder("XDG_CONFIG_HOME", ".config");
    // The folders are compared as text, so this relies on locate_settings_file having built its
    // path from the same pieces.
    if (config.empty() || folder != config + "/qel")
        return folder;
    std::string data = xdg_folder("XDG_DATA_HOME", ".local/share");
    if (data.empty())
        return folder;
    make_folders(data + "/qel");
    return data + "/qel";
}

void read_settings() {
    frontend& fe = get_frontend();
    // This must be set before anything else is read, because the helpers take the file name from
    // it.
    settings_path = fe.locate_program_file("qel.ini");
    machine_settings& s = settings;

    const std::string data = settings_data_folder(settings_path);
    read_path("SaveStatePath", &s.save_state_path, data);
    read_path("MemoryCardPath", &s.memory_card_path, data);
    read_path("CDImagePath", &s.cd_image_path, data);
    read_path("ScreenShotsPath", &s.screenshots_path, data);

    // BIOS paths are kept exactly as written; unlike the folders above, they are not joined to the
    // data folder.
    s.bios_path[0] = get_text("BIOS", "PS1", s.bios_path[0]);
    s.bios_path[1] = get_text("BIOS", "PS2", s.bios_path[1]);
    s.accepted_bios = get_text("BIOS", "Accepted", s.accepted_bios);

    for (u32 pad = 0; pad < 2; ++pad) {
        std::vector<u8> id = ini_get_binary(settings_path, "Input", key_name("JoystickDevice%u", pad + 1, ""));
        // Only an entry of exactly 16 bytes names a device. Anything else clears the id and the
        // valid flag, and write_settings then stores the text NULL in its place.
        s.joystick_device_valid[pad] = id.size() == 16;
        s.joystick_device[pad] = {};
        if (id.size() == 16)
            std::memcpy(s.joystick_device[pad].data(), id.data(), 16);
        for (u32 i = 0; i < pad_input_total; ++i) {
            binding_setting& b = s.bindings[pad][i];
            b.key = get_int("Input", key_name("Key%u%s", pad + 1, pad_input_keys[i]), b.key);
            b.type = get_int("Input", key_name("Joy%u%sType", pad + 1, pad_input_keys[i]), b.type);
            b.joystick_code = get_int("Input", key_name("Joy%u%sDef", pad + 1, pad_input_keys[i]), b.joystick_code);
            // The slot has no ini key; it is set again on each read to match the pad the binding
            // belongs to.
            b.slot = static_cast<s32>(pad);
        }
        s.joy_rumble[pad] = get_int("Input", key_name("Joy%uRumble", pad + 1, ""), s.joy_rumble[pad]);
    }
    for (u32 i = 0; i < hotkey_count; ++i)
        s.hotkeys[i] = get_int("Input", std::string("Key") + hotkey_keys[i], s.hotkeys[i]);
    s.escape_mode = get_int("Input", "EscapeMode", s.escape_mode);

    for (u32 pad = 0; pad < 2; ++pad)
        s.controller_type[pad] = get_int("Controllers", key_name("Controller%uType", pad + 1, ""), s.controller_type[pad]);
    // Connects the pads only after both types are known. write_settings asks the connectors for
    // their types rather than using controller_type, so a pad changed while running is saved.
    for (u32 pad = 0; pad < 2; ++pad)
        set_connector_pad(pad, s.controller_type[pad]);

    // An empty path means no card goes into that slot.
    for (u32 card = 0; card < 2; ++card) {
        std::string path = get_text("Cards", key_name("Card%u", card + 1, "").c_str(), s.card_path[card]);
        s.card_path[card] = path;
        if (!path.empty())
            insert_memory_card(card, path.c_str());
    }

    // -1 (the emulated rate) lies outside the range and reads as itself.
    s32 frequency = get_int_within("Sound", "Frequency", -1, min_output_frequency, max_output_frequency);
    // A missing or out-of-range rate also ends up as -1 and so selects the emulated rate. The
    // plain frequency field then holds 44100, to have a usable number if the native rate is
    // switched off.
    s.native_frequency = frequency == -1;
    s.frequency = frequency == -1 ? 44100 : frequency;
    s.sound_sync = get_bool("Sound", "Sync", s.sound_sync);
    s.reverb = get_bool("Sound", "Reverb", s.reverb);
    s.interpolate = get_bool("Sound", "Interpolate", s.interpolate);
    s.latency = get_int_within("Sound", "Latency", s.latency, 0, max_sound_latency);
    s.xa_latency = get_int_within("Sound", "XALatency", s.xa_latency, 0, max_sound_latency);
    // Has to come after the sound values above, since it copies them into sound_config.
    apply_sound_config();
    std::vector<u8> device = ini_get_binary(settings_path, "Sound", "Device");
    // An entry of another length (or none) means the default device.
    s.sound_device = {};
    // An entry that does not fit is replaced in the file at once, without waiting for
    // write_settings.
    if (device.size() == 16)
        std::memcpy(s.sound_device.data(), device.data(), 16);
    else
        ini_set_binary(settings_path, "Sound", "Device", s.sound_device.data(), 16);

    s.bilinear = get_bool("Graphics", "BilinearInterpolation", s.bilinear);
    s.frame_skip = get_bool("Graphics", "FrameSkip", s.frame_skip);
    s.sleep_when_idle = get_bool("Graphics", "SleepWhenIdle", s.sleep_when_idle);
    s.pause_when_defocused = get_bool("Graphics", "PauseWhenDefocused", s.pause_when_defocused);
    s.status_icons = get_bool("Graphics", "StatusIcons", s.status_icons);
    s.ntsc_width = get_int("Graphics", "NTSCWidth", s.ntsc_width);
    s.ntsc_height = get_int("Graphics", "NTSCHeight", s.ntsc_height);
    s.ntsc_refresh = get_int("Graphics", "NTSCRefresh", s.ntsc_refresh);
    s.pal_width = get_int("Graphics", "PALWidth", s.pal_width);
    s.pal_height = get_int("Graphics", "PALHeight", s.pal_height);
    s.pal_refresh = get_int("Graphics", "PALRefresh", s.pal_refresh);
    s.fullscreen_vsync = get_bool("Graphics", "FullscreenVSync", s.fullscreen_vsync);
    s.windowed_sync = get_bool("Graphics", "WindowedSync", s.windowed_sync);
    // A number outside the limits, or one that is not finite, leaves the present value in place.
    // The same holds for brightness and contrast.
    s.gamma = get_float_within("Graphics", "Gamma", s.gamma, 0, max_gamma);
    s.brightness = get_float_within("Graphics", "Brightness", s.brightness, min_adjustment, max_adjustment);
    s.contrast = get_float_within("Graphics", "Contrast", s.contrast, min_adjustment, max_adjustment);
    s.screenshot_format = get_int("Graphics", "ScreenshotFormat", s.screenshot_format);
    s.fullscreen_adapter = get_int("Graphics", "FullscreenAdapter", s.fullscreen_adapter);
    s.fullscreen_aspect = get_int("Graphics", "FullscreenAspectRatio", s.fullscreen_aspect);

    s.crash_dump = get_int("Misc", "CrashDump", s.crash_dump);
    // 2 selects a full dump and 1 a small one; every other number turns dumps off.
    set_crash_dump(s.crash_dump == 2   ? crash_dump_kind::full
                   : s.crash_dump == 1 ? crash_dump_kind::small
                                       : crash_dump_kind::none,
                   nullptr);
    s.cd_driver_kind = get_int("CDROM", "Driver", s.cd_driver_kind);
    s.subcode_reading = get_int("CDROM", "SubcodeReading", s.subcode_reading);

    // A comma-separated list of language files; "a,,b" loads a and b and skips the empty entry.
    // Spaces are not trimmed. write_settings has no line for this key, so the list is kept as the
    // user wrote it.
    s.extra_languages = ini_get_string(settings_path, "Language", "ExtraLanguages", "", false);
    for (size_t at = 0; at < s.extra_languages.size();) {
        size_t comma = s.extra_languages.find(',', at);
        if (comma == std::string::npos)
            comma = s.extra_languages.size();
        std::string file = s.extra_languages.substr(at, comma - at);
        if (!file.empty())
            fe.load_language_file(file.c_str(), log_message);
        // At the last entry comma equals the string's size, so this steps past the end and stops
        // the loop.
        at = comma + 1;
    }
    // Read after the extra files are loaded, so a language that comes from one of them can be
    // selected.
    std::vector<u8> name = ini_get_binary(settings_path, "Language", "CurrentLanguage");
    if (name.size() >= 2) {
        std::u16string text;
        // Two bytes make one UTF-16 unit, low byte first: 0x45 0x00 becomes E. An odd byte at the
        // end is ignored.
        for (size_t i = 0; i + 1 < name.size(); i += 2)
            text.push_back(static_cast<char16_t>(name[i] | name[i + 1] << 8));
        // Trailing zero units are removed, because a stored terminator would become part of the
        // name and spoil the match.
        while (!text.empty() && text.back() == 0)
            text.pop_back();
        // A stored name that cannot be selected falls back to English without asking the user.
        if (!fe.select_language(text))
            fe.select_language(u"English");
    } else {
        // No language is stored yet. English is selected first, so that one is set before the user
        // is asked to choose.
        fe.select_language(u"English");
        fe.choose_language();
    }
    fe.load_window_position();
}

void write_settings() {
    frontend& fe = get_frontend();
    // The path is empty until read_settings has run, so defaults are not written to an unknown
    // place.
    if (settings_path.empty())
        return;
    const std::string& f = settings_path;
    const machine_settings& s = settings;

    ini_set_string(f, "Paths", "SaveStatePath", s.save_state_path);
    ini_set_string(f, "Paths", "MemoryCardPath", s.memory_card_path);
    ini_set_string(f, "Paths", "CDImagePath", s.cd_image_path);
    ini_set_string(f, "Paths", "ScreenShotsPath", s.screenshots_path);
    ini_set_string(f, "BIOS", "PS1", s.bios_path[0]);
    ini_set_string(f, "BIOS", "PS2", s.bios_path[1]);
    ini_set_string(f, "BIOS", "Accepted", s.accepted_bios);

    for (u32 pad = 0; pad < 2; ++pad) {
        std::string key = key_name("JoystickDevice%u", pad + 1, "");
        if (s.joystick_device_valid[pad])
            ini_set_binary(f, "Input", key, s.joystick_device[pad].data(), 16);
        else
            ini_set_string(f, "Input", key, "NULL");
        for (u32 i = 0; i < pad_input_total; ++i) {
            const binding_setting& b = s.bindings[pad][i];
            ini_set_int(f, "Input", key_name("Key%u%s", pad + 1, pad_input_keys[i]), b.key);
            ini_set_int(f, "Input", key_name("Joy%u%sType", pad + 1, pad_input_keys[i]), b.type);
            ini_set_int(f, "Input", key_name("Joy%u%sDef", pad + 1, pad_input_keys[i]), b.joystick_code);
        }
        ini_set_int(f, "Input", key_name("Joy%uRumble", pad + 1, ""), s.joy_rumble[pad]);
    }
    for (u32 i = 0; i < hotkey_count; ++i)
        ini_set_int(f, "Input", std::string("Key") + hotkey_keys[i], s.hotkeys[i]);
    ini_set_int(f, "Input", "EscapeMode", s.escape_mode);

    // Controller types and card paths are taken from the running machine, since settings holds
    // only what was last read.
    for (u32 pad = 0; pad < 2; ++pad)
        ini_set_int(f, "Controllers", key_name("Controller%uType", pad + 1, ""), connector_pad_type(pad));
    for (u32 card = 0; card < 2; ++card) {
        const char* path = get_memory_card_path(card);
        ini_set_string(f, "Cards", key_name("Card%u", card + 1, ""), path ? path : "");
    }

    std::array<u8, 16> device;
    device.fill(0xff);
    // apply_sound_settings changes the device in the frontend and not in settings.sound_device, so
    // the frontend is asked first and the stored id is only the fallback.
    if (const host_device_record* current = fe.sound_device_current())
        std::memcpy(device.data(), current->guid, 16);
    else if (s.sound_device != device)
        device = s.sound_device;  // no device opened this run: keep the choice
    ini_set_binary(f, "Sound", "Device", device.data(), 16);
    // -1 stands for the emulated rate. The number in frequency is not saved in that case, and the
    // next start reads 44100 for it.
    ini_set_int(f, "Sound", "Frequency", s.native_frequency ? -1 : s.frequency);
    ini_set_int(f, "Sound", "Sync", s.sound_sync);
    ini_set_int(f, "Sound", "Reverb", s.reverb);
    ini_set_int(f, "Sound", "Interpolate", s.interpolate);
    ini_set_int(f, "Sound", "Latency", s.latency);
    ini_set_int(f, "Sound", "XALatency", s.xa_latency);

    ini_set_int(f, "Graphics", "BilinearInterpolation", s.bilinear);
    ini_set_int(f, "Graphics", "FrameSkip", s.frame_skip);
    ini_set_int(f, "Graphics", "SleepWhenIdle", s.sleep_when_idle);
    ini_set_int(f, "Graphics", "PauseWhenDefocused", s.pause_when_defocused);
    ini_set_int(f, "Graphics", "StatusIcons", s.status_icons);
    ini_set_int(f, "Graphics", "NTSCWidth", s.ntsc_width);
    ini_set_int(f, "Graphics", "NTSCHeight", s.ntsc_height);
    ini_set_int(f, "Graphics", "NTSCRefresh", s.ntsc_refresh);
    ini_set_int(f, "Graphics", "PALWidth", s.pal_width);
    ini_set_int(f, "Graphics", "PALHeight", s.pal_height);
    ini_set_int(f, "Graphics", "PALRefresh", s.pal_refresh);
    ini_set_int(f, "Graphics", "FullscreenVSync", s.fullscreen_vsync);
    ini_set_int(f, "Graphics", "WindowedSync", s.windowed_sync);
    ini_set_float(f, "Graphics", "Gamma", s.gamma);
    ini_set_float(f, "Graphics", "Brightness", s.brightness);
    ini_set_float(f, "Graphics", "Contrast", s.contrast);
    ini_set_int(f, "Graphics", "ScreenshotFormat", s.screenshot_format);
    ini_set_int(f, "Graphics", "FullscreenAdapter", s.fullscreen_adapter);
    ini_set_int(f, "Graphics", "FullscreenAspectRatio", s.fullscreen_aspect);

    ini_set_int(f, "Misc", "CrashDump", s.crash_dump);
    ini_set_int(f, "CDROM", "Driver", s.cd_driver_kind);
    ini_set_int(f, "CDROM", "SubcodeReading", s.subcode_reading);

    std::u16string language = fe.current_language_name();
    std::vector<u8> bytes;
    // The reverse of the decoding in read_settings: low byte first and no terminator. An empty
    // name writes nothing and leaves the stored language alone.
    for (char16_t c : language) {
        bytes.push_back(static_cast<u8>(c));
        bytes.push_back(static_cast<u8>(c >> 8));
    }
    if (!bytes.empty())
        ini_set_binary(f, "Language", "CurrentLanguage", bytes.data(), bytes.size());
    fe.save_window_position();
}

// Takes over the choices of device, rate and latency together. The sound core may be null; the
// settings are then stored and sound_config is updated, with no output to restart.
void apply_sound_settings(const host_device_record* device, s32 frequency, bool native, s32 latency) {
    frontend& fe = get_frontend();
    sound_core* sound = mode_sound();
    bool changed = false;
    // Devices are compared by pointer, so device has to be a record of the frontend's own list or
    // null. The output is closed before its device is released, and only then is the new one
    // selected. With null, none is selected.
    if (device != fe.sound_device_current()) {
        if (sound)
            sound->close_output();
        fe.sound_device_release();
        if (device)
            fe.sound_device_select(device);
        changed = true;
    }
    if (frequency != settings.frequency || native != settings.native_frequency ||
        latency != settings.latency) {
        settings.frequency = frequency;
        settings.native_frequency = native;
        settings.latency = latency;
        changed = true;
    }
    // Closing, reconfiguring and restarting happen in this order so that the output starts with
    // the new values. When nothing differs, the sound goes on without a break.
    if (changed) {
        apply_sound_config();
        if (sound)
            sound->restart_output();
    }
}

// Copies values only and does not touch a running output; the caller restarts it if needed. A rate
// of -1 tells the sound side to use the emulated rate. xa_latency is not part of this copy.
void apply_sound_config() {
    sound_config.frequency = settings.native_frequency ? -1 : settings.frequency;
    sound_config.sync = settings.sound_sync;
    sound_config.reverb = settings.reverb;
    sound_config.interpolate = settings.interpolate;
    sound_config.latency = settings.latency;
}

// The format comes unchecked from the ini file, so a number outside 0 to 2 gives png rather than
// reading past the table.
const char* screenshot_extension(s32 format) {
    return format >= 0 && format < 3 ? screenshot_extensions[format] : screenshot_extensions[0];
}
