// The keyboard as the pads, hotkeys and renderers read it: one state of
// 256 DirectInput scan codes per poll, two polls kept, plus a repeat
// counter per key for hotkeys that repeat while held.
//
// The live state is filled by the main window's key filter
// (src/win/key_filter.h) from the window's key events and cleared when the
// window loses the focus; a poll copies it while the keyboard is acquired.
#pragma once

#include <array>

#include "platform/stream.h"
#include "platform/types.h"

class host_keyboard {
public:
    // The keys down right now (bit 7 set), as the key filter keeps them.
    std::array<u8, 256> live{};

    bool init();      // true on success
    void shutdown();  // unacquires and forgets the keyboard
    bool is_present() const { return present; }
    bool acquire();    // true when it acquired the keyboard now
    bool unacquire();  // true when it released it now
    bool is_acquired() const { return acquired; }

    // Flips the two states and reads the keyboard into the new current one
    // (no keys while not acquired); with a stream, writes the snapshot.
    void poll(output_stream* stream);
    u8 key_down(u32 code) const;     // 0x80 or 0
    u8 key_pressed(u32 code) const;  // 1 when down now and up at the poll before
    // 1 on the poll of the press, then on the 8th, 11th, 14th... poll after.
    u8 key_repeat(u32 code);
    // The current state as runs of keys alike (down bit | length 1..127),
    // after their number as a u32.
    bool write_state(output_stream& stream) const;
    void clear_repeat() { repeat.fill(0); }

    // The key filter's events. A key pressed since the last poll reads as
    // down in the next one even when it was released in between (a quick
    // tap), so hotkeys and pads see it.
    void press(u32 code) {
        if (code < 256) live[code] = tapped[code] = 0x80;
    }
    void release(u32 code) {
        if (code < 256) live[code] = 0;
    }

    // Focus lost: every key up from now on, taps not yet polled included.
    void release_all() {
        live.fill(0);
        tapped.fill(0);
    }

private:
    const std::array<u8, 256>& now() const { return state[current]; }
    const std::array<u8, 256>& before() const { return state[current ^ 1]; }

    std::array<u8, 256> tapped{};  // pressed since the last poll
    std::array<std::array<u8, 256>, 2> state{};
    u32 current = 0;
    std::array<s32, 256> repeat{};
    bool present = false;
    bool acquired = false;
};

// The program's keyboard.
host_keyboard& the_keyboard();
