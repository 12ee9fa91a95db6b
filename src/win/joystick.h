// Game controllers for the pads and the key-binding grid: the attached
// controllers, one assigned to each slot (one per console port), a state
// per slot read once a frame into two alternating buffers, axis, button
// and hat queries, and rumble.
//
// The controller library sits behind joystick_backend (SDL2's joysticks in
// src/win/sdl_joystick.h; tests use a fake). A controller is known by its
// 16-byte GUID plus its index among attached controllers with the same
// GUID.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "platform/types.h"
#include "src/frontend.h"

struct joystick_handle;

class joystick_backend {
public:
    virtual ~joystick_backend() = default;
    virtual bool start() = 0;            // false: see error()
    virtual const char* error() = 0;     // the library's last error text
    virtual int device_count() = 0;
    virtual void device_guid(int device, u8 guid[16]) = 0;
    virtual std::string device_name(int device) = 0;
    virtual joystick_handle* open(int device) = 0;  // null: see error()
    virtual void close(joystick_handle* j) = 0;
    virtual void update() = 0;  // reads every open controller
    virtual int axis_count(joystick_handle* j) = 0;
    virtual int button_count(joystick_handle* j) = 0;
    virtual int hat_count(joystick_handle* j) = 0;
    virtual void axis_range(joystick_handle* j, int axis, s32* minimum, s32* maximum) = 0;
    virtual s32 axis(joystick_handle* j, int axis) = 0;
    virtual bool button(joystick_handle* j, int button) = 0;
    virtual u8 hat(joystick_handle* j, int hat) = 0;  // hat_up | hat_right | ...
    virtual bool has_rumble(joystick_handle* j) = 0;
    // Both motors at the strengths for duration_ms (0 strengths: off);
    // false: see error().
    virtual bool rumble(joystick_handle* j, u16 low, u16 high, u32 duration_ms) = 0;

    enum : u8 { hat_up = 1, hat_right = 2, hat_down = 4, hat_left = 8 };
};

struct joystick_device : host_device_record {
    u32 index = 0;  // among attached controllers with the same GUID
    std::string name;
    int backend_device = 0;
    const joystick_device* next = nullptr;
};

// One controller's state: the layout written to a stream (80 bytes).
struct joystick_state {
    std::array<s32, 8> axes{};
    std::array<u32, 4> hats{};  // hundredths of a degree clockwise from up; centred 0xffffffff
    std::array<u8, 32> buttons{};  // bit 7: pressed
};

// A hat's bits as an angle, and an angle as the direction vector the
// queries test (up is negative y).
u32 hat_angle(u8 bits);
void hat_vector(u32 angle, s32* x, s32* y);

// "source.line: 'call' returned error".
void print_input_error(const char* error, int line, const char* source, const char* call);

class host_joysticks {
public:
    static constexpr u32 max_axes = 8, max_hats = 4, max_buttons = 32;
    static constexpr u32 state_bytes = 80;

    // Once only; fills the first slots with the first controllers.
    void init(joystick_backend& backend, u32 slots);
    // Closes every controller (the program leaves them open at exit).
    void shutdown();

    const joystick_device* device_list() const { return head; }
    const joystick_device* find_device(const u8 guid[16], u32 index = 0) const;
    const joystick_device* current_device(u32 slot) const;
    // Null empties the slot.
    void select_device(u32 slot, const joystick_device* device);

    void acquire_all();
    void unacquire_all();
    bool is_acquired() const { return acquired; }
    void set_background(bool background) { in_background = background; }
    bool background() const { return in_background; }

    // Reads every slot, renews running rumble, then flips the buffers: the
    // queries answer for the poll before the latest one.
    void poll(output_stream* stream);
    float axis(s32 slot, s32 axis) const;
    bool button_down(s32 slot, s32 code) const;
    // Down in the latest poll and not in the one the queries read.
    bool button_pressed(s32 slot, s32 code) const;
    u32 button_count(u32 slot) const;
    u32 axis_count(u32 slot) const;
    bool has_force_feedback(u32 slot) const;
    // 0..1; kept up while the joysticks are acquired, 0 stops it.
    void set_rumble(s32 slot, float strength);

private:
    struct slot_data {
        const joystick_device* device = nullptr;
        joystick_handle* handle = nullptr;
        u32 axes = 0, buttons = 0, hats = 0;
        bool rumble = false;
        float strength = 0;
        std::array<s32, max_axes> minimum{}, maximum{};
    };

    void open_slot(u32 slot);
    void close_slot(u32 slot);
    void send_rumble(slot_data& s, float strength, int line);
    static bool active(const slot_data& s, const joystick_state& state, s32 code);
    const joystick_state* read_state(s32 slot) const;  // null: nothing there

    joystick_backend* backend = nullptr;
    bool started = false;
    std::vector<std::unique_ptr<joystick_device>> devices;
    const joystick_device* head = nullptr;
    std::vector<slot_data> slots;
    std::array<std::vector<joystick_state>, 2> states;
    u32 current = 0;
    bool acquired = false;
    bool in_background = false;
};

// The program's joysticks.
host_joysticks& the_joysticks();
