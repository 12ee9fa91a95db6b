// What the pads read of the host: keyboard keys, joystick inputs, rumble,
// and the mouse and cursor for the light gun. The front end installs its
// implementation; until then (and headless) the default answers "nothing
// pressed", centred axes and a pointer at (0, 0). Tests install a fake.
#pragma once

#include "platform/types.h"

class host_input {
public:
    virtual ~host_input() = default;

    // Keys are DirectInput scan codes (the PC set-1 codes, 0x80 added for
    // extended keys).
    virtual bool keyboard_key_down(s32 scan_code) { (void)scan_code; return false; }
    // -1..1; 0 when the device or axis is absent.
    virtual float joystick_axis(s32 slot, s32 axis) { (void)slot, (void)axis; return 0; }
    // Codes 0 and up are buttons, 0x80010001..0x80010004 the hat's up,
    // down, left, right.
    virtual bool joystick_button_down(s32 slot, s32 code) { (void)slot, (void)code; return false; }
    // Strength 0..1.
    virtual void joystick_set_rumble(s32 slot, float strength) { (void)slot, (void)strength; }

    enum mouse_button : int { mouse_left, mouse_right, mouse_middle };
    // The pointer in the main window's client coordinates.
    virtual void mouse_position(s32* x, s32* y) { *x = 0, *y = 0; }
    virtual bool mouse_button_down(mouse_button button) { (void)button; return false; }
    // A system cursor over the main window (the light gun asks for the
    // cross, 32515), optionally clipped to it; and its removal.
    virtual void set_window_cursor(u32 cursor, bool clip) { (void)cursor, (void)clip; }
    virtual void reset_window_cursor() {}
};

constexpr s32 joystick_hat_up = s32(0x80010001u);
constexpr s32 joystick_hat_down = s32(0x80010002u);
constexpr s32 joystick_hat_left = s32(0x80010003u);
constexpr s32 joystick_hat_right = s32(0x80010004u);
constexpr u32 cross_cursor = 32515;

// The installed implementation, or the headless one.
host_input& get_host_input();
// Installs one (null restores the headless default); not owned.
void set_host_input(host_input* input);
