/*
 * Copies the live keys into one of two snapshots at each poll and answers the queries from those,
 * so key events between polls stay unseen until the next one.
 */
#include "src/win/keyboard.h"

bool host_keyboard::init() {
    present = true;
    release_all();
    clear_repeat();
    return true;
}

void host_keyboard::shutdown() {
    // Has to come before present is cleared, since unacquire does nothing without it.
    unacquire();
    present = false;
    release_all();
}

bool host_keyboard::acquire() {
    if (!present || acquired)
        return false;
    acquired = true;
    return true;
}

bool host_keyboard::unacquire() {
    if (!present || !acquired)
        return false;
    acquired = false;
    return true;
}

void host_keyboard::poll(output_stream* stream) {
    current ^= 1;
    if (acquired)
        for (u32 k = 0; k < 256; ++k)
            state[current][k] = live[k] | tapped[k];
    else
        state[current].fill(0);
    // Cleared even while not acquired, so an old tap cannot show up after a later acquire.
    tapped.fill(0);
    if (stream)
        write_state(*stream);
}

u8 host_keyboard::key_down(u32 code) const { return code < 256 ? now()[code] & 0x80 : 0; }

u8 host_keyboard::key_pressed(u32 code) const {
    return code < 256 && (now()[code] & 0x80) && !(before()[code] & 0x80) ? 1 : 0;
}

u8 host_keyboard::key_repeat(u32 code) {
    if (!key_down(code))
        return 0;
    if (key_pressed(code)) {
        repeat[code] = 0;
        return 1;
    }
    // Counts calls, so call it once per poll. At n = 8, (8 - 5) % 3 is 0 and it fires; 6 and 7
    // leave 1 and 2.
    s32 n = ++repeat[code];
    return n > 5 && (n - 5) % 3 == 0 ? 1 : 0;
}

bool host_keyboard::write_state(output_stream& stream) const {
    // A run covers at least one key, so 256 bytes suffice. No key down gives runs of 127, 127 and
    // 2.
    u8 runs[256];
    u32 count = 0;
    const auto& keys = now();
    for (u32 i = 0; i < 256;) {
        u8 down = keys[i] & 0x80;
        u32 length = 0;
        while (i < 256 && length < 127 && (keys[i] & 0x80) == down)
            ++i, ++length;
        runs[count++] = static_cast<u8>(down | length);
    }
    return stream.write_u32(count) && stream.write(runs, count);
}

host_keyboard& the_keyboard() {
    static host_keyboard keyboard;
    return keyboard;
}
