// The controllers: one base answering the SIO's polling from a reply
// buffer, four models, and the registry of pad types that the settings
// and the command line choose from.
//
// A pad's buttons and sticks come once per frame from the host's keyboard
// and joysticks (src/host_input.h) through the connector's 20 bindings.
#pragma once

#include <array>

#include "platform/types.h"
#include "src/sio.h"

// One pad input's binding (16 bytes; a connector has 20, in the order of
// pad_input). Shared with the settings and the front end's binding editor.
struct pad_binding {
    s32 key = -1;            // DirectInput scan code, -1 none
    s32 joystick_code = -1;  // button, hat direction or axis number, -1 none
    s32 slot = 0;            // joystick slot
    s32 type = 0;            // pad_input_type
};
static_assert(sizeof(pad_binding) == 16);

enum pad_input : u32 {
    pad_select, pad_start, pad_up, pad_right, pad_down, pad_left, pad_l2, pad_r2, pad_l1, pad_r1,
    pad_triangle, pad_circle, pad_cross, pad_square, pad_l3, pad_r3,
    pad_lstick_x, pad_lstick_y, pad_rstick_x, pad_rstick_y,
    pad_input_count
};
extern const char* const pad_input_names[pad_input_count];

enum pad_input_type : s32 {
    input_button = 0,         // button or hat direction
    input_axis_positive = 1,  // axis beyond +0.5
    input_axis_negative = 2,  // axis beyond -0.5
    input_axis = 3,           // whole axis
    input_axis_inverted = 4,  // whole axis, reversed
};

using pad_bindings = std::array<pad_binding, pad_input_count>;

class pad_device : public sio_peripheral {
public:
    static constexpr u8 select_byte = 0x01;

    // The bindings are the connector's and must outlive the pad.
    pad_device(const pad_binding* binding, u8 reply_size, u8 id, u8 second);

    bool begin(u8 first) override;
    bool transfer(u8 in, u8* out) override;
    void abort() override;
    void save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    void update() override;

    virtual u32 state_tag() const = 0;
    // Acts on the command bytes up to the current position and fills the
    // reply; false ends the transfer.
    virtual bool process() = 0;
    virtual void save_extra(state_writer& writer) { (void)writer; }
    virtual bool load_extra(state_reader& reader) { (void)reader; return true; }

    // Pressed buttons are 0: bit 0 Select, 1 L3, 2 R3, 3 Start, 4 Up,
    // 5 Right, 6 Down, 7 Left, 8 L2, 9 R2, 10 L1, 11 R1, 12 Triangle,
    // 13 Circle, 14 Cross, 15 Square.
    u16 buttons = 0xffff;
    // Right X, right Y, left X, left Y; 128 is the centre.
    u8 sticks[4] = {128, 128, 128, 128};
    bool rumble_enabled = true;

protected:
    void put_buttons(u32 at);
    void put_sticks(u32 at);
    void set_rumble(float strength);

    const pad_binding* binding;
    u8 reply[8];
    u8 command[8];
    u8 position = 0;
    u8 reply_size;
};

class scph1010_pad final : public pad_device {
public:
    explicit scph1010_pad(const pad_binding* b) : pad_device(b, 4, 0x41, 0x5a) {}
    u32 state_tag() const override { return 0x50440a01; }
    bool process() override;
};

class scph1150_pad final : public pad_device {
public:
    explicit scph1150_pad(const pad_binding* b) : pad_device(b, 8, 0x53, 0x5a) {}
    u32 state_tag() const override { return 0x50449601; }
    bool process() override;
};

class scph1200_pad final : public pad_device {
public:
    explicit scph1200_pad(const pad_binding* b) : pad_device(b, 8, 0x73, 0x5a) {}
    u32 state_tag() const override { return 0x5044c801; }
    bool process() override;
    void save_extra(state_writer& writer) override;
    bool load_extra(state_reader& reader) override;

    bool analog = true;
    bool locked = false;
    bool rumble_on = false;
    bool config_mode = false;
};

class guncon final : public pad_device {
public:
    explicit guncon(const pad_binding* b);
    ~guncon() override;
    u32 state_tag() const override { return 0x50442201; }
    bool process() override;
};

// Set by the machine builder while a PS2 machine runs: the DualShock then
// answers in configuration form to everything but a state read.
extern bool pads_on_ps2;

struct pad_type {
    pad_device* (*create)(const pad_binding* binding);
    bool has_rumble;
    const char* description;
    const char* config_id;  // string id looked up for display
    u32 state_tag;
};

// The registered types in order: SCPH-1010, SCPH-1150, SCPH-1200, SCPH-0034.
u32 pad_type_count();
const char* pad_type_description(u32 index);
const char* pad_type_config_id(u32 index);
bool pad_type_has_rumble(u32 index);
// The index of the type whose pads save under this tag, or -1.
s32 pad_type_index(u32 state_tag);
// A new pad of the type on the bindings; null when the index is out of range.
pad_device* create_pad(const pad_binding* binding, u32 index);
