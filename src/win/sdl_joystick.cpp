/*
 * Implements the joystick backend by handing each call to SDL2, converting only where the types or
 * conventions differ. The subsystem must be started before devices are counted or opened, and
 * update has to run before each round of axis, button and hat reads, because SDL's joystick events
 * are switched off. A joystick_handle is an SDL_Joystick pointer under another type.
 */
#include "src/win/sdl_joystick.h"

#include <SDL.h>

#include <cstring>

#include "src/win/early_start.h"

namespace {

// Undoes the cast made in open; the handle is never dereferenced as a joystick_handle.
SDL_Joystick* sdl(joystick_handle* j) { return reinterpret_cast<SDL_Joystick*>(j); }

}  // namespace

bool sdl_joystick_backend::start() {
    finish_early_start();
    return start_sdl_joysticks();
}

bool start_sdl_joysticks() {
    // Controllers are read whatever window has the focus; the slots decide.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // After a failure the reason is available through error(), which returns SDL's last message.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
        return false;
    // Read by polling only: no event queue fills up behind our back.
    SDL_JoystickEventState(SDL_IGNORE);
    return true;
}

const char* sdl_joystick_backend::error() { return SDL_GetError(); }
int sdl_joystick_backend::device_count() { return SDL_NumJoysticks(); }

// device is SDL's current index, below device_count(); it can shift when controllers are plugged
// in or removed.
void sdl_joystick_backend::device_guid(int device, u8 guid[16]) {
    SDL_JoystickGUID g = SDL_JoystickGetDeviceGUID(device);
    static_assert(sizeof g.data == 16);
    std::memcpy(guid, g.data, 16);
}

// SDL returns null for a device without a name, which a std::string must not be built from.
std::string sdl_joystick_backend::device_name(int device) {
    const char* name = SDL_JoystickNameForIndex(device);
    return name ? name : "";
}

// A failed open gives null, which the cast preserves.
joystick_handle* sdl_joystick_backend::open(int device) {
    return reinterpret_cast<joystick_handle*>(SDL_JoystickOpen(device));
}

void sdl_joystick_backend::close(joystick_handle* j) { SDL_JoystickClose(sdl(j)); }
void sdl_joystick_backend::update() { SDL_JoystickUpdate(); }
int sdl_joystick_backend::axis_count(joystick_handle* j) { return SDL_JoystickNumAxes(sdl(j)); }
int sdl_joystick_backend::button_count(joystick_handle* j) { return SDL_JoystickNumButtons(sdl(j)); }
int sdl_joystick_backend::hat_count(joystick_handle* j) { return SDL_JoystickNumHats(sdl(j)); }

// SDL scales each axis to the full signed 16-bit range, so neither the handle nor the axis
// matters.
void sdl_joystick_backend::axis_range(joystick_handle*, int, s32* minimum, s32* maximum) {
    *minimum = -32768;
    *maximum = 32767;
}

s32 sdl_joystick_backend::axis(joystick_handle* j, int a) { return SDL_JoystickGetAxis(sdl(j), a); }
bool sdl_joystick_backend::button(joystick_handle* j, int b) { return SDL_JoystickGetButton(sdl(j), b) != 0; }

// Translated bit by bit, so a diagonal sets two bits: up and right together give hat_up |
// hat_right.
u8 sdl_joystick_backend::hat(joystick_handle* j, int h) {
    Uint8 v = SDL_JoystickGetHat(sdl(j), h);
    u8 bits = 0;
    if (v & SDL_HAT_UP)
        bits |= hat_up;
    if (v & SDL_HAT_RIGHT)
        bits |= hat_right;
    if (v & SDL_HAT_DOWN)
        bits |= hat_down;
    if (v & SDL_HAT_LEFT)
        bits |= hat_left;
    return bits;
}

bool sdl_joystick_backend::has_rumble(joystick_handle* j) { return SDL_JoystickHasRumble(sdl(j)) == SDL_TRUE; }

// SDL returns 0 on success; a new call replaces the effect still running.
bool sdl_joystick_backend::rumble(joystick_handle* j, u16 low, u16 high, u32 duration_ms) {
    return SDL_JoystickRumble(sdl(j), low, high, duration_ms) == 0;
}

sdl_joystick_backend& the_sdl_joysticks() {
    static sdl_joystick_backend backend;
    return backend;
}
