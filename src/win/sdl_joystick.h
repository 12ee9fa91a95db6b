// SDL2's joysticks as the joystick backend.
#pragma once

#include "src/win/joystick.h"

class sdl_joystick_backend : public joystick_backend {
public:
    bool start() override;
    const char* error() override;
    int device_count() override;
    void device_guid(int device, u8 guid[16]) override;
    std::string device_name(int device) override;
    joystick_handle* open(int device) override;
    void close(joystick_handle* j) override;
    void update() override;
    int axis_count(joystick_handle* j) override;
    int button_count(joystick_handle* j) override;
    int hat_count(joystick_handle* j) override;
    void axis_range(joystick_handle* j, int axis, s32* minimum, s32* maximum) override;
    s32 axis(joystick_handle* j, int axis) override;
    bool button(joystick_handle* j, int button) override;
    u8 hat(joystick_handle* j, int hat) override;
    bool has_rumble(joystick_handle* j) override;
    bool rumble(joystick_handle* j, u16 low, u16 high, u32 duration_ms) override;
};

// Starts SDL's joystick subsystem as the backend reads it (a second start
// only counts up SDL's own reference).
bool start_sdl_joysticks();

// The program's backend (stateless: safe to use until the process ends).
sdl_joystick_backend& the_sdl_joysticks();
