// Game controllers as plain data behind the joystick backend, for the
// tests of the joysticks and of the controls that read them.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "src/win/joystick.h"

// A handle is the address of one.
struct fake_pad {
    u8 guid[16] = {};
    std::string name;
    std::vector<s32> axes;
    // Runs parallel to axes: axis_range() and axis() index both with the same number, so each axis
    // needs a pair here, low end first.
    std::vector<std::pair<s32, s32>> ranges;
    std::vector<bool> buttons;
    std::vector<u8> hats;
    bool rumble = false;
    // When false, open() returns null and leaves is_open alone, which plays a controller that is
    // listed but cannot be opened.
    bool opens = true;
    bool is_open = false;
    std::vector<u16> rumbles;  // every strength sent
};

class fake_backend : public joystick_backend {
public:
    // Open handles point at the elements, so adding or removing pads while one is open can leave
    // its handle dangling. Fill the list first.
    std::vector<fake_pad> pads;
    bool starts = true;
    int updates = 0;
    bool rumble_fails = false;

    // Undoes the cast in open(), so only a handle that open() gave out, and not null, may come
    // here.
    static fake_pad& pad(joystick_handle* j) { return *reinterpret_cast<fake_pad*>(j); }

    bool start() override { return starts; }
    const char* error() override { return "no such device"; }
    int device_count() override { return int(pads.size()); }
    void device_guid(int d, u8 guid[16]) override { std::memcpy(guid, pads[d].guid, 16); }
    std::string device_name(int d) override { return pads[d].name; }
    joystick_handle* open(int d) override {
        if (!pads[d].opens)
            return nullptr;
        pads[d].is_open = true;
        return reinterpret_cast<joystick_handle*>(&pads[d]);
    }
    void close(joystick_handle* j) override { pad(j).is_open = false; }
    void update() override { ++updates; }
    int axis_count(joystick_handle* j) override { return int(pad(j).axes.size()); }
    int button_count(joystick_handle* j) override { return int(pad(j).buttons.size()); }
    int hat_count(joystick_handle* j) override { return int(pad(j).hats.size()); }
    void axis_range(joystick_handle* j, int a, s32* lo, s32* hi) override {
        *lo = pad(j).ranges[a].first;
        *hi = pad(j).ranges[a].second;
    }
    s32 axis(joystick_handle* j, int a) override { return pad(j).axes[a]; }
    bool button(joystick_handle* j, int b) override { return pad(j).buttons[b]; }
    u8 hat(joystick_handle* j, int h) override { return pad(j).hats[h]; }
    bool has_rumble(joystick_handle* j) override { return pad(j).rumble; }
    // The strength is recorded before the result is chosen, so a send that fails through
    // rumble_fails still shows up in rumbles. Only the first strength is kept; the other one and
    // the duration are dropped.
    bool rumble(joystick_handle* j, u16 low, u16, u32) override {
        pad(j).rumbles.push_back(low);
        return !rumble_fails;
    }
};

// Pads differ in the first GUID byte, so give each its own id where a test must tell them apart.
// The three axes cover a signed 16-bit range, 0 to 255, and a range of no width (100 to 100),
// where dividing by high minus low would divide by zero.
inline fake_pad make_pad(u8 id, const char* name) {
    fake_pad p;
    p.guid[0] = id;
    p.name = name;
    p.axes = {0, 0, 0};
    p.ranges = {{-32768, 32767}, {0, 255}, {100, 100}};
    p.buttons.assign(12, false);
    p.hats = {0};
    return p;
}

