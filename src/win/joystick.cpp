/*
 * Binds input devices to slots and reads them into two state buffers that poll fills in turn. init
 * must come first: it sizes the slots, lists the devices and opens one per slot while they last.
 * After acquire_all, each poll fills states[current] and then flips current, so read_state gives
 * the older buffer and button_pressed compares it with the newer. Rumble runs beside this:
 * set_rumble stores and sends a strength, and poll renews it.
 */
#include "src/win/joystick.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* source_path = "src/win/joystick";
constexpr u32 rumble_ms = 250;  // outlasts a frame or two; renewed every poll

void write_state(output_stream& out, const joystick_state& s) {
    for (s32 a : s.axes)
        out.write_u32(static_cast<u32>(a));
    for (u32 h : s.hats)
        out.write_u32(h);
    out.write(s.buttons.data(), s.buttons.size());
}

}  // namespace

// Gives hundredths of a degree clockwise from up. Opposite bits together, like none at all, give
// 0xffffffff for centred, since 0 already means up.
u32 hat_angle(u8 bits) {
    using b = joystick_backend;
    switch (bits & 15) {
    case b::hat_up: return 0;
    case b::hat_up | b::hat_right: return 4500;
    case b::hat_right: return 9000;
    case b::hat_down | b::hat_right: return 13500;
    case b::hat_down: return 18000;
    case b::hat_down | b::hat_left: return 22500;
    case b::hat_left: return 27000;
    case b::hat_up | b::hat_left: return 31500;
    default: return 0xffffffff;
    }
}

// Here y grows downwards: angle 0 gives (0, -32768) and 4500 gives (23170, -23170).
void hat_vector(u32 angle, s32* x, s32* y) {
    if (angle == 0xffffffff) {
        *x = *y = 0;
        return;
    }
    double t = angle / 100.0 * 3.14159265358979323846 / 180.0;
    *x = static_cast<s32>(32768.0 * std::sin(t));
    *y = static_cast<s32>(-(32768.0 * std::cos(t)));
}

void print_input_error(const char* error, int line, const char* source, const char* call) {
    std::printf("%s.%d: '%s' returned %s\n", source, line, call, error && *error ? error : "an unknown error");
}

void host_joysticks::shutdown() {
    for (u32 i = 0; i < slots.size(); ++i)
        close_slot(i);
}

void host_joysticks::init(joystick_backend& b, u32 n) {
    if (backend)
        return;
    // Set before start, so a later init returns at once even if the start failed; started then
    // stays false and no slot opens.
    backend = &b;
    slots.resize(n);
    states[0].assign(n, {});
    states[1].assign(n, {});
    if (!backend->start()) {
        print_input_error(backend->error(), __LINE__, source_path, "SDL_InitSubSystem");
        return;
    }
    started = true;
    // Each controller goes to the head of the list.
    int count = backend->device_count();
    for (int i = 0; i < count; ++i) {
        auto d = std::make_unique<joystick_device>();
        backend->device_guid(i, d->guid);
        d->name = backend->device_name(i);
        d->backend_device = i;
        // index tells identical controllers apart by counting earlier devices with the same guid,
        // so two alike get 0 and 1. This must run before the new device joins the list.
        for (const auto& e : devices)
            if (!std::memcmp(e->guid, d->guid, 16))
                ++d->index;
        d->next = head;
        head = d.get();
        // unique_ptr keeps each device in place when the vector grows, so the raw pointers in
        // head, next and the slots stay valid.
        devices.push_back(std::move(d));
    }
    // The list runs from the last device found: with three devices and two slots, slot 0 gets
    // device 2 and slot 1 gets device 1.
    const joystick_device* d = head;
    for (u32 i = 0; i < n && d; ++i, d = d->next) {
        slots[i].device = d;
        open_slot(i);
    }
}

const joystick_device* host_joysticks::find_device(const u8 guid[16], u32 index) const {
    for (const joystick_device* d = head; d; d = d->next)
        if (!std::memcmp(d->guid, guid, 16) && d->index == index)
            return d;
    return nullptr;
}

const joystick_device* host_joysticks::current_device(u32 slot) const {
    return slot < slots.size() ? slots[slot].device : nullptr;
}

void host_joysticks::select_device(u32 slot, const joystick_device* device) {
    if (slot >= slots.size())
        return;
    // close_slot resets the whole slot, device included, so the new device has to be stored after
    // it.
    close_slot(slot);
    slots[slot].device = device;
    if (device)
        open_slot(slot);
}

void host_joysticks::open_slot(u32 i) {
    slot_data& s = slots[i];
    if (!started || !s.device)
        return;
    s.handle = backend->open(s.device->backend_device);
    if (!s.handle) {
        print_input_error(backend->error(), __LINE__, source_path, "SDL_JoystickOpen");
        return;
    }
    // These counts later bound indexes into fixed arrays: a negative one becomes 0 and one above
    // the limit is cut to it.
    auto limit = [](int v, u32 most) { return v < 0 ? 0u : u32(v) > most ? most : u32(v); };
    s.axes = limit(backend->axis_count(s.handle), max_axes);
    s.buttons = limit(backend->button_count(s.handle), max_buttons);
    s.hats = limit(backend->hat_count(s.handle), max_hats);
    for (u32 a = 0; a < s.axes; ++a)
        backend->axis_range(s.handle, int(a), &s.minimum[a], &s.maximum[a]);
    s.rumble = backend->has_rumble(s.handle);
    s.strength = 0;
}

void host_joysticks::close_slot(u32 i) {
    slot_data& s = slots[i];
    if (s.handle) {
        if (s.rumble && s.strength > 0)
            backend->rumble(s.handle, 0, 0, 0);
        backend->close(s.handle);
    }
    s = slot_data{};
}

void host_joysticks::acquire_all() { acquired = true; }

void host_joysticks::unacquire_all() {
    if (!acquired)
        return;
    acquired = false;
    // Stops the motors but leaves strength as it was, so a poll after acquire_all starts them
    // again.
    for (slot_data& s : slots)
        if (s.handle && s.rumble && s.strength > 0)
            send_rumble(s, 0, __LINE__);
}

void host_joysticks::poll(output_stream* stream) {
    if (acquired) {
        if (started)
            backend->update();
        for (u32 i = 0; i < slots.size(); ++i) {
            slot_data& s = slots[i];
            joystick_state& st = states[current][i];
            st = {};
            // A hat left at 0 would read as held up, even in a slot with no device.
            st.hats.fill(0xffffffff);
            if (!s.handle)
                continue;
            for (u32 a = 0; a < s.axes; ++a)
                st.axes[a] = backend->axis(s.handle, int(a));
            for (u32 h = 0; h < s.hats; ++h)
                st.hats[h] = hat_angle(backend->hat(s.handle, int(h)));
            for (u32 b = 0; b < s.buttons; ++b)
                st.buttons[b] = backend->button(s.handle, int(b)) ? 0x80 : 0;
            if (s.rumble && s.strength > 0)
                send_rumble(s, s.strength, __LINE__);
        }
    } else {
        // Clearing both buffers leaves no button held and none newly pressed while the devices are
        // not acquired.
        for (auto& buffer : states)
            for (joystick_state& st : buffer) {
                st = {};
                st.hats.fill(0xffffffff);
            }
    }
    // Written before the flip, so the stream gets the states of this poll.
    if (stream)
        for (const joystick_state& st : states[current])
            write_state(*stream, st);
    current ^= 1;
}

const joystick_state* host_joysticks::read_state(s32 slot) const {
    if (slot < 0 || u32(slot) >= slots.size() || !slots[slot].handle)
        return nullptr;
    return &states[current][slot];
}

float host_joysticks::axis(s32 slot, s32 a) const {
    const joystick_state* st = read_state(slot);
    // Not acquired, the states hold no readings: centred.
    if (!st || !acquired || a < 0 || u32(a) >= slots[slot].axes)
        return 0;
    const slot_data& s = slots[slot];
    // Taken in 64 bits so that wide limits can't overflow the difference. For -32768 to 32767, a
    // reading of 32767 gives 1.0, -32768 gives -1.0 and 0 gives about 0.000015.
    s64 lo = s.minimum[a], hi = s.maximum[a];
    if (hi <= lo)  // no range: centred
        return 0;
    double v = (double(st->axes[a]) - double(lo)) / double(hi - lo);
    return static_cast<float>((v - 0.5) * 2.0);
}

bool host_joysticks::active(const slot_data& s, const joystick_state& st, s32 code) {
    if (code >= 0)
        return u32(code) < s.buttons && (st.buttons[code] & 0x80);
    // Negative codes are directions of the first hat: up, down, left and right in order. Without a
    // hat the angle is 0xffffffff, which gives (0, 0) and passes no threshold.
    s32 x, y;
    hat_vector(st.hats[0], &x, &y);
    switch (u32(code)) {
    case 0x80010001: return y < -500;
    case 0x80010002: return y > 500;
    case 0x80010003: return x < -500;
    case 0x80010004: return x > 500;
    default: return false;
    }
}

bool host_joysticks::button_down(s32 slot, s32 code) const {
    const joystick_state* st = read_state(slot);
    return st && active(slots[slot], *st, code);
}

// True when the button is active in the newer buffer but not in the older. Held through another
// poll it is active in both, and this turns false.
bool host_joysticks::button_pressed(s32 slot, s32 code) const {
    const joystick_state* st = read_state(slot);
    return st && active(slots[slot], states[current ^ 1][slot], code) &&
           !active(slots[slot], *st, code);
}

u32 host_joysticks::button_count(u32 slot) const { return slot < slots.size() && slots[slot].handle ? slots[slot].buttons : 0; }
u32 host_joysticks::axis_count(u32 slot) const { return slot < slots.size() && slots[slot].handle ? slots[slot].axes : 0; }
bool host_joysticks::has_force_feedback(u32 slot) const {
    return slot < slots.size() && slots[slot].handle && slots[slot].rumble;
}

void host_joysticks::set_rumble(s32 slot, float strength) {
    if (slot < 0 || u32(slot) >= slots.size())
        return;
    slot_data& s = slots[slot];
    if (!acquired || !s.handle || !s.rumble)
        return;
    strength = strength < 0 ? 0 : strength > 1 ? 1 : strength;
    // An unchanged strength is not sent again here, as poll does the renewing.
    if (strength == s.strength)
        return;
    s.strength = strength;
    send_rumble(s, strength, __LINE__);
}

void host_joysticks::send_rumble(slot_data& s, float strength, int line) {
    // One level serves both arguments: strength 0.5 gives 32767. A level of 0 goes out with a
    // duration of 0.
    u16 level = static_cast<u16>(strength * 65535.0f);
    if (!backend->rumble(s.handle, level, level, level ? rumble_ms : 0))
        print_input_error(backend->error(), line, source_path, "SDL_JoystickRumble");
}

host_joysticks& the_joysticks() {
    static host_joysticks joysticks;
    return joysticks;
}
