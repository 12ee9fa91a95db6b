/*
 * Answers the SIO's polling for four pad models and keeps the table that creates them by index.
 * update() turns the bindings into a button word and four stick bytes, which stay apart from the
 * reply until process() copies them in at a transfer's first command byte. begin() must accept the
 * select byte first; each transfer() then stores one command byte, lets the model act on it and
 * returns the reply byte at the same position.
 */
#include "src/pad.h"

#include <cmath>
#include <cstring>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/host_input.h"

const char* const pad_input_names[pad_input_count] = {
    "Select", "Start", "Up", "Right", "Down", "Left", "L2", "R2", "L1", "R1",
    "Triangle", "Circle", "Cross", "Square", "L3", "R3", "LStickX", "LStickY", "RStickX", "RStickY",
};

bool pads_on_ps2 = false;

namespace {

// The button word's bit for each of the first 16 inputs.
constexpr u8 button_bit[16] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1, 2};
// The inputs behind the stick bytes, in state order.
constexpr pad_input stick_input[4] = {pad_rstick_x, pad_rstick_y, pad_lstick_x, pad_lstick_y};

// A held key settles the answer before the joystick is asked, so an input can have both. An axis
// must go beyond half its travel: 0.5 exactly is up, 0.51 is down. The whole-axis types reach the
// default and press nothing.
bool input_down(const pad_binding& b, host_input& host) {
    if (b.key != -1 && host.keyboard_key_down(b.key))
        return true;
    if (b.joystick_code == -1)
        return false;
    switch (b.type) {
    case input_button: return host.joystick_button_down(b.slot, b.joystick_code);
    case input_axis_positive: return host.joystick_axis(b.slot, b.joystick_code) > 0.5f;
    case input_axis_negative: return host.joystick_axis(b.slot, b.joystick_code) < -0.5f;
    default: return false;
    }
}

// Maps -1..1 to 1..255: -1 gives 1, 0 gives 128, 0.5 gives 191 and 1 gives 255. A stick without a
// joystick code, or bound with a button type, stays at the centre.
u8 stick_byte(const pad_binding& b, host_input& host) {
    float value = 0;
    if (b.joystick_code != -1 && (b.type == input_axis || b.type == input_axis_inverted)) {
        value = host.joystick_axis(b.slot, b.joystick_code);
        if (b.type == input_axis_inverted)
            value = -value;
    }
    // A host that strays outside its range must not wrap the byte.
    if (!(value >= -1.0f))
        value = value > 0 ? 1.0f : -1.0f;
    else if (value > 1.0f)
        value = 1.0f;
    // NaN fails the negated test above too and ends as -1, byte 1; casting it directly would be
    // undefined.
    return static_cast<u8>(static_cast<s32>(value * 127.0f + 128.0f));
}

// Wraps each constructor in a plain function, since a constructor's address cannot be put in the
// table.
template <typename Pad>
pad_device* make(const pad_binding* binding) {
    return new Pad(binding);
}

// A row's place is the index callers use. Its tag must equal what the class's state_tag() returns,
// or a saved pad would be matched to the wrong type or to none.
constexpr pad_type pad_types[] = {
    {make<scph1010_pad>, false, "SCPH-1010: Normal pad", "PAD_SCPH1010", 0x50440a01},
    {make<scph1150_pad>, true, "SCPH-1150: Analog+rumble", "PAD_SCPH1150", 0x50449601},
    {make<scph1200_pad>, true, "SCPH-1200: Dualshock", "PAD_SCPH1200", 0x5044c801},
    {make<guncon>, false, "SCPH-0034: GunCon", "PAD_SCPH0034", 0x50442201},
};
constexpr u32 type_count = sizeof pad_types / sizeof pad_types[0];

}  // namespace

// ---- registry ----

u32 pad_type_count() { return type_count; }
const char* pad_type_description(u32 i) { return i < type_count ? pad_types[i].description : nullptr; }
const char* pad_type_config_id(u32 i) { return i < type_count ? pad_types[i].config_id : nullptr; }
bool pad_type_has_rumble(u32 i) { return i < type_count && pad_types[i].has_rumble; }

s32 pad_type_index(u32 tag) {
    for (u32 i = 0; i < type_count; ++i)
        if (pad_types[i].state_tag == tag)
            return s32(i);
    return -1;
}

// The new pad belongs to the caller; no pointer to it is kept here.
pad_device* create_pad(const pad_binding* binding, u32 i) {
    return i < type_count ? pad_types[i].create(binding) : nullptr;
}

// ---- the common part ----

pad_device::pad_device(const pad_binding* binding_, u8 size, u8 id, u8 second)
    : binding(binding_), reply_size(size) {
    // Bytes that a model does not fill go out as 0xff. Of the models, only scph1200_pad changes
    // reply[0] after this.
    std::memset(reply, 0xff, sizeof reply);
    std::memset(command, 0xff, sizeof command);
    reply[0] = id;
    reply[1] = second;
}

// The select byte takes no place in command[]; the byte after it becomes command[0].
bool pad_device::begin(u8 first) {
    if (first != select_byte)
        return false;
    log_printf(log_pad, "pad: begin\n");
    position = 0;
    return true;
}

// The result tells whether another byte is expected. With a reply size of 4, positions 0 to 2
// return true and position 3 returns false.
bool pad_device::transfer(u8 in, u8* out) {
    if (position >= reply_size) {  // only after a damaged state load
        *out = 0;
        return false;
    }
    command[position] = in;
    // This runs before the reply byte is fetched, so a model can still choose the byte for the
    // current position. A refused byte leaves the position where it is.
    if (!process()) {
        *out = 0;
        return false;
    }
    *out = reply[position];
    log_printf(log_pad, "%02x: to=%02x from=%02x\n", position, in, *out);
    ++position;
    return position < reply_size;
}

void pad_device::abort() { log_printf(log_pad, "pad: abort\n"); }

void pad_device::update() {
    if (!binding)
        return;
    host_input& host = get_host_input();
    // Starts with everything released and clears one bit per pressed input: Start alone is input
    // 1, bit 3, and gives 0xfff7.
    u16 word = 0xffff;
    for (u32 i = 0; i < 16; ++i)
        if (input_down(binding[i], host))
            word &= static_cast<u16>(~(1u << button_bit[i]));
    buttons = word;
    for (u32 i = 0; i < 4; ++i)
        sticks[i] = stick_byte(binding[stick_input[i]], host);
}

// Low byte first, so with at = 2 Select to Left travel in reply[2] and L2 to Square in reply[3].
void pad_device::put_buttons(u32 at) {
    reply[at] = static_cast<u8>(buttons);
    reply[at + 1] = static_cast<u8>(buttons >> 8);
}

void pad_device::put_sticks(u32 at) { std::memcpy(reply + at, sticks, 4); }

// The joystick slot of the first binding, Select's, gets the rumble, whatever slots the other
// inputs use.
void pad_device::set_rumble(float strength) {
    if (binding)
        get_host_input().joystick_set_rumble(binding[0].slot, strength);
}

void pad_device::save_state(state_writer& writer) {
    if (!writer.begin_chunk(state_tag()))
        return;
    writer.write_u16(buttons);
    writer.write(sticks, 4);
    writer.write(reply, reply_size);
    writer.write(command, reply_size);
    writer.write_u8(position);
    save_extra(writer);
    writer.end_chunk();
}

bool pad_device::load_state(u32 tag, state_reader& reader) {
    if (tag != state_tag())
        return false;
    u16 new_buttons = 0;
    u8 new_sticks[4], new_reply[8], new_command[8], new_position = 0;
    // A completed transfer leaves the position equal to reply_size, so that value is accepted and
    // only a larger one refused. The reads go to temporaries to keep the pad unchanged on failure.
    if (!reader.read_u16(&new_buttons) || !reader.read(new_sticks, 4) ||
        !reader.read(new_reply, reply_size) || !reader.read(new_command, reply_size) ||
        !reader.read_u8(&new_position) || new_position > reply_size) {
        log_printf(log_pad, "pad: state chunk refused\n");
        return false;
    }
    // This is the last step that can fail. A model's load_extra() must change its fields only
    // after reading them all, as scph1200_pad's does, or a refused chunk would leave the pad half
    // loaded.
    if (!load_extra(reader)) {
        log_printf(log_pad, "pad: state chunk refused\n");
        return false;
    }
    buttons = new_buttons;
    std::memcpy(sticks, new_sticks, 4);
    std::memcpy(reply, new_reply, reply_size);
    std::memcpy(command, new_command, reply_size);
    position = new_position;
    return true;
}

// ---- models ----

bool scph1010_pad::process() {
    if (position != 0)
        return true;
    if (command[0] != 0x42) {
        log_printf(log_pad, "scph1010: unknown command\n");
        return false;
    }
    log_printf(log_pad, "scph1010: get state\n");
    // Both button bytes are fixed here, before either is sent, so an update() during the transfer
    // cannot mix two frames.
    put_buttons(2);
    return true;
}

bool scph1150_pad::process() {
    if (position == 0) {
        if (command[0] != 0x42) {
            log_printf(log_pad, "scph1150: unknown command\n");
            return false;
        }
        log_printf(log_pad, "scph1150: read state\n");
        put_buttons(2);
        put_sticks(4);
    } else if (position == 3 && rumble_enabled) {
        // Position 3 is the first at which both rumble bytes are in. Only the pair 0x40, 0x01
        // starts the motor; any other pair stops it.
        set_rumble(command[2] == 0x40 && command[3] == 0x01 ? 1.0f : 0.0f);
    }
    return true;
}

// Position 0 prepares the reply, position 2 completes answers that depend on command[2], and
// position 7 applies what needs all the parameters. A mode set by 0x43 or 0x44 therefore shows in
// reply[0] only from the next command on.
bool scph1200_pad::process() {
    u8 c = command[0];
    if (position == 0) {
        switch (c) {
        case 0x42:
            log_printf(log_pad, "scph1200: read state\n");
            if (config_mode)
                log_printf(log_pad, "scph1200: read in config\n");
            // Cleared before reply[0] is chosen below, so this read already answers in its normal
            // form.
            config_mode = false;
            put_buttons(2);
            put_sticks(4);
            break;
        case 0x43:
            log_printf(log_pad, "scph1200: config mode\n");
            put_buttons(2);
            put_sticks(4);
            break;
        case 0x44:
            log_printf(log_pad, "scph1200: set mode and lock\n");
            std::memset(reply + 2, 0, 6);
            rumble_on = false;
            break;
        case 0x45: {
            log_printf(log_pad, "scph1200: querymodelandmode\n");
            const u8 model[6] = {1, 2, u8(analog ? 1 : 0), 2, 1, 0};
            std::memcpy(reply + 2, model, 6);
            break;
        }
        case 0x46:
            log_printf(log_pad, "scph1200: 0x46\n");
            std::memset(reply + 2, 0, 6);
            break;
        case 0x47: {
            log_printf(log_pad, "scph1200: 0x47\n");
            const u8 answer[6] = {0, 0, 2, 0, 1, 0};
            std::memcpy(reply + 2, answer, 6);
            break;
        }
        case 0x4c:
            log_printf(log_pad, "scph1200: 0x4c\n");
            std::memset(reply + 2, 0, 6);
            break;
        case 0x4d:
            std::memset(reply + 2, 0xff, 6);
            // The first 0x4d is answered with six 0xff bytes; while rumble_on stays set, later
            // ones get 0, 1 and four 0xff. Among the commands, only 0x44 clears the flag.
            if (rumble_on) {
                log_printf(log_pad, "scph1200: rumble off\n");
                reply[2] = 0;
                reply[3] = 1;
            } else {
                log_printf(log_pad, "scph1200: rumble on\n");
            }
            rumble_on = true;
            break;
        default:
            log_printf(log_pad, "scph1200: start:%02x\n", c);
            return false;
        }
        // The order matters: configuration form wins over analog, and analog over rumble_on, so
        // 0xe3 appears only with analog off.
        if (config_mode || (pads_on_ps2 && c != 0x42))
            reply[0] = 0xf3;
        else if (analog)
            reply[0] = 0x73;
        else if (rumble_on)
            reply[0] = 0xe3;
        else
            reply[0] = 0x41;
    } else if (position == 2) {
        if (c == 0x46) {
            log_printf(log_pad, "scph1200: 0x46 %02x\n", command[2]);
            const u8 first[4] = {1, 1, 1, 0x18}, second[4] = {1, 2, 0, 10};
            // Bytes 4 to 7 are still unsent at position 2 and can follow the parameter that has
            // just arrived.
            std::memcpy(reply + 4, command[2] == 1 ? first : second, 4);
        } else if (c == 0x4c) {
            log_printf(log_pad, "scph12000: 0x4c %02x\n", command[2]);
            constexpr u8 answer[4] = {4, 7, 2, 5};
            // Values 0 to 3 pick an entry, 3 giving 5; larger ones keep the zero stored at
            // position 0.
            if (command[2] < 4)
                reply[5] = answer[command[2]];
        }
    } else if (position == 7) {
        if (c == 0x43) {
            log_printf(log_pad, "scph1200: configmode:%02x %02x %02x %02x %02x %02x\n", command[2],
                       command[3], command[4], command[5], command[6], command[7]);
            config_mode = command[2] != 0;
        } else if (c == 0x44) {
            analog = command[2] == 1;
            locked = command[3] == 3;
            log_printf(log_pad, "scph1200: analog=%d locked=%d\n", analog, locked);
        } else if (c == 0x42 && rumble_enabled) {
            if (!analog)
                set_rumble(command[2] == 0x40 && command[3] == 0x01 ? 1.0f : 0.0f);
            else if (rumble_on)
                set_rumble((command[2] != 0 ? 0.3f : 0.0f) + float(command[3]) * 0.002745098f);
        }
    }
    return true;
}

// The order must match v[0] to v[3] in load_extra().
void scph1200_pad::save_extra(state_writer& writer) {
    writer.write_u8(analog);
    writer.write_u8(locked);
    writer.write_u8(rumble_on);
    writer.write_u8(config_mode);
}

bool scph1200_pad::load_extra(state_reader& reader) {
    u8 v[4];
    if (!reader.read(v, 4))
        return false;
    analog = v[0] != 0;
    locked = v[1] != 0;
    rumble_on = v[2] != 0;
    config_mode = v[3] != 0;
    return true;
}

guncon::guncon(const pad_binding* b) : pad_device(b, 8, 0x63, 0x5a) {
    // The cursor is the window's, so the change lasts as long as this object and the destructor
    // takes it back.
    get_host_input().set_window_cursor(cross_cursor, false);
}

guncon::~guncon() { get_host_input().reset_window_cursor(); }

bool guncon::process() {
    if (position != 0)
        return true;
    host_input& host = get_host_input();
    s32 cx = 0, cy = 0;
    host.mouse_position(&cx, &cy);
    // Horizontally 160 maps to 160 and 320 to 256, which is sent as low byte 0x00 and high byte
    // 0x01.
    s32 x = static_cast<s32>(float((cx >> 1) - 80) * 1.2f + 160.0f);
    s32 y = (cy >> 1) + 16;
    put_buttons(2);
    reply[4] = static_cast<u8>(x);
    reply[5] = static_cast<u8>(x >> 8);
    reply[6] = static_cast<u8>(y);
    reply[7] = static_cast<u8>(y >> 8);
    // The mouse is merged after put_buttons(), which would overwrite it. Left clears bit 13
    // (Circle), right bit 14 (Cross) and middle bit 3 (Start), on top of the bound keys.
    if (host.mouse_button_down(host_input::mouse_left))
        reply[3] &= 0xdf;
    if (host.mouse_button_down(host_input::mouse_right))
        reply[3] &= 0xbf;
    if (host.mouse_button_down(host_input::mouse_middle))
        reply[2] &= 0xf7;
    return true;
}
