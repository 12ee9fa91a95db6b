// The frame driver: one video frame per call of frame_step (on-screen
// message, pacing, hotkeys, input polling, the emulated frame), the pause
// state with one bit per pause source, memory-card insert and eject, and
// the time queries other parts use.
#pragma once

#include <string>

#include "platform/types.h"

// The host's clock as the pacer sees it: a counter with its frequency, and
// a sleep of whole milliseconds. The program's is the steady clock and
// nanosleep; tests use a fake.
class pacing_clock {
public:
    virtual ~pacing_clock() = default;
    virtual u64 now() = 0;
    virtual u64 frequency() = 0;
    // Sleeps until now() reads at least deadline (or a little after).
    virtual void sleep_until(u64 deadline) = 0;
};
pacing_clock& steady_pacing_clock();

// What one pacing step is told about the frame.
struct pacing_inputs {
    float emulated_rate = 60;  // the root counters' 50 or 60
    bool fast_forward = false;
    bool windowed = true;
    bool windowed_sync = true;
    bool fullscreen_sync = true;
    bool sleep_when_idle = true;
    bool frame_skip = false;
    float display_rate = 60;       // the display's refresh rate
    int fullscreen_interval = 1;   // the display's current presentation interval
};

// The pacing state machine: deadlines, late-frame hysteresis, skipping and
// display-rate matching.
struct frame_pacer {
    float frame_rate = 60;
    u64 next_deadline = 0;
    u32 skipscore = 0;
    bool skipping = false;
    u32 late_run = 0;
    bool skip_this = false;
    bool vsync_matched = false;
    // The display's swap is being tried as the pacer: frames go unwaited
    // while their intervals are measured. A swap that does not wait for
    // the vertical blank shows at once as a short interval, and the clock
    // paces again; the next trial comes after probe_countdown frames.
    bool probing = false;
    u32 probe_countdown = 0;
    bool waited = false;          // the last step waited on the clock
    bool vsync = false;           // the decision of the last step
    int present_interval = 1;     // the interval the last step asked for
    // Whether this frame's picture goes to the display. While pacing is off
    // (fast forward) frames come faster than the display can show them, so
    // only one picture per display refresh is presented; the frames between
    // still run and draw into VRAM.
    bool present_this = true;
    u64 next_present = 0;
    u64 previous_now = 0;
    u64 previous_interval = 0;
    u64 stable_sum = 0;
    u32 stable_count = 0;
    float rate_ring[8] = {};
    float rate_ring_sum = 0;
    u32 rate_ring_pos = 0;
    u32 measurements = 0;
    u64 idle_ticks = 0;
    u64 oversleep_ticks = 0;
    // History for the status display: {skipped, interval}.
    struct history_entry {
        bool skipped = false;
        u64 interval = 0;
    };
    history_entry history[64] = {};
    u32 history_pos = 0;

    // One frame's pacing; answers the skip decision.
    bool pace(pacing_clock& clock, const pacing_inputs& in);
};

extern frame_pacer pacer;

// Pause sources. Each source's request holds on its own: the machine is
// paused while any source asks for a pause (a resume from one source
// never cancels another's pause).
enum : u32 {
    pause_main_window = 0,
    pause_log_window = 1,
    pause_r3000_monitor = 2,
    pause_r5900_monitor = 3,
    pause_vu0_monitor = 4,
    pause_vu1_monitor = 5,
    pause_reverb_dialog = 6,
};
extern u32 pause_mask;  // one bit per source asking for a pause
extern bool paused;     // pause_mask != 0
extern bool status_display;
// Time-stamp-counter ticks spent showing frames (the renderers add to it).
extern u64 show_cycles;
// The main loop runs no frames while this holds: paused, with the
// PauseWhenDefocused setting on and not switched off by -F.
bool machine_held_paused();
extern u32 frame_count;
extern u64 frame_start, frame_end;          // PS1 clock
extern u64 ps2_frame_start, ps2_frame_end;  // PS2 main clock

bool frame_step();
void pace_frame();
void handle_hotkeys();
void run_frame();
// The cycles of the next frame on the PS1 clock (and the PS2 one).
u32 frame_cycles();
u32 ps2_frame_cycles();

void set_osd_message(u32 frames, const std::string& text);
const std::string& osd_message();
u32 osd_message_frames();

s32 get_scanline();
u32 get_frame_count();
float get_frame_rate();
void redraw_display();
void pause_sound(bool pause);
void set_paused(bool pause, u32 source);

// Memory cards in the two connectors of SIO port 0.
void insert_memory_card(u32 connector, const char* path);
void eject_memory_card(u32 connector);
const char* get_memory_card_path(u32 connector);
// The card of a connector (null: none); cards outlive the machine and are
// plugged into SIO port 0 when it is built.
class memory_card;
memory_card* get_memory_card(u32 connector);
