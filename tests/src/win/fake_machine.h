// A machine of a few lines for the front end's tests: a pause mask like the
// real one (one bit per source asking for a pause, paused while any is
// set) and a frame step that counts.
#pragma once

#include "src/win/main_loop.h"

namespace fake_machine {

inline bool running = true;
inline bool focus_pause = true;  // PauseWhenDefocused
inline u32 pause_mask = 0;
inline int frames = 0;
inline int frames_until_quit = -1;  // request_quit after that many frames
inline int stops = 0;
inline bool (*on_frame)() = nullptr;
inline bool screen_saver_held = false;
inline int screen_saver_changes = 0;

inline void install() {
    running = true;
    focus_pause = true;
    pause_mask = 0;
    frames = 0;
    frames_until_quit = -1;
    stops = 0;
    on_frame = nullptr;
    screen_saver_held = false;
    screen_saver_changes = 0;
    machine = machine_link{};
    machine.hold_screen_saver = [](bool hold) {
        screen_saver_held = hold;
        ++screen_saver_changes;
    };
    machine.running = [] { return running; };
    machine.paused = [] { return pause_mask != 0; };
    machine.pause_when_defocused = [] { return focus_pause; };
    machine.set_paused = [](bool pause, int source) {
        if (pause)
            pause_mask |= 1u << source;
        else
            pause_mask &= ~(1u << source);
    };
    machine.frame_step = [] {
        ++frames;
        if (frames_until_quit >= 0 && frames >= frames_until_quit)
            request_quit();
        return on_frame ? on_frame() : true;
    };
    machine.stop_emulation = [] {
        running = false;
        ++stops;
    };
    clear_quit_request();
}

}  // namespace fake_machine
