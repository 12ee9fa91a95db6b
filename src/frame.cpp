/*
 * Runs the emulated machine one video frame at a time and decides when each frame may start.
 * frame_step draws any pending message, has pace_frame wait and choose what to skip or present,
 * handles the hotkeys, polls input and then runs the processors for one frame's worth of cycles.
 * The pacer keeps its state between calls and hands the frame to either the clock or the display's
 * swap, whichever is holding the rate. The rest is shared state that other code reaches through
 * small functions: pausing by source, the on-screen message, the scanline position and the two
 * memory card slots.
 */
#include "src/frame.h"

#include <array>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <x86intrin.h>

#include "platform/log.h"
#include "mips/src/r3000.h"
#include "src/frontend.h"
#include "src/gpu.h"
#include "src/intc.h"
#include "src/machine.h"
#include "src/memcard.h"
#include "src/qel.h"
#include "src/rcnt.h"
#include "src/scan_codes.h"
#include "src/scheduler.h"
#include "src/settings.h"
#include "src/sio.h"
#include "src/spu.h"
#include "src/state_file.h"

frame_pacer pacer;
// One bit for each source that asks for a pause; paused is derived from it in set_paused and is
// true while any bit is set.
u32 pause_mask = 0;
bool paused = false;
bool status_display = false;
// Time stamp counter ticks that add up until update_profile reads and clears them, every 16
// frames.
u64 show_cycles = 0;
u32 frame_count = 0;
// Bounds of the current frame in emulated system time, not host time. An end of 0 means that no
// frame has been started yet.
u64 frame_start = 0, frame_end = 0;
u64 ps2_frame_start = 0, ps2_frame_end = 0;

namespace {

// Counts in nanoseconds on the monotonic clock, so setting the host's wall clock cannot move the
// pacer's deadlines.
class steady_clock_impl final : public pacing_clock {
public:
    u64 now() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<u64>(ts.tv_sec) * 1000000000ull + static_cast<u64>(ts.tv_nsec);
    }
    u64 frequency() override { return 1000000000ull; }
    void sleep_until(u64 deadline) override {
        timespec ts{static_cast<time_t>(deadline / 1000000000ull), static_cast<long>(deadline % 1000000000ull)};
        // The deadline is absolute, so going back to sleep after a signal does not lengthen the
        // wait. clock_nanosleep returns the error number itself rather than setting errno.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
    }
};

// Frames paced by the clock before the display's swap is tried again.
constexpr u32 probe_retry_frames = 120;

std::string osd_text_pending;
u32 osd_frames = 0;
enum : u32 { item_volume, item_gamma, item_brightness, item_contrast, item_screenshot, item_xa_volume };
// The last setting changed by a hotkey and, below, how many more frames handle_hotkeys shows its
// value.
u32 osd_item = 0;
u32 osd_item_frames = 0;
std::string screenshot_path;

// Profile of the last 16 frames, in milliseconds per frame.
u64 profile_start_tsc = 0;
struct profile_figures {
    double cpu_ms = 0, event_ms = 0, rcnt_ms = 0, vu_ms = 0, idle_ms = 0, over_ms = 0;
    double cpu_pct = 0, event_pct = 0, rcnt_pct = 0, vu_pct = 0, idle_pct = 0, other_pct = 0, other_ms = 0;
    double show_pct = 0, show_ms = 0;
} profile;

std::array<std::string, 2> card_paths;
// The slots own their cards; sio0 is handed a bare pointer, so a card must be unplugged there
// before its slot is reset.
std::array<std::unique_ptr<memory_card>, 2> cards;

// Clamps first, then snaps. Repeated float steps drift, so a value that lands within 0.01 of
// snap_to becomes exactly snap_to: 0.98 plus 0.02 gives a true 1. The step has to be larger than
// 0.01, or the value could never leave snap_to again.
float adjust(float value, float step, float low, float high, float snap_to) {
    value = std::fmin(high, std::fmax(low, value + step));
    if (std::fabs(value - snap_to) < 0.01f)
        value = snap_to;
    return value;
}

bool ieq(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    // The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<u8>(a[i])) != std::tolower(static_cast<u8>(b[i])))
            return false;
    return true;
}

float emulated_rate() { return rcnt ? static_cast<float>(rcnt->refresh()) : 60.0f; }

// Turns the counters gathered over 16 frames into figures per frame and clears them. An
// elapsed_ticks of 0, as on the first call, gives percentages of 0 instead of dividing by zero.
void update_profile(u64 elapsed_ticks) {
    double per_ms = tsc_ticks_per_second ? tsc_ticks_per_second / 1000.0 : 1e6;
    // 62.5 / 1000 is one sixteenth, for the 16 frames. At 3,000,000 ticks per millisecond,
    // 48,000,000 ticks come out as 1 ms per frame.
    auto ms = [&](u64 ticks) { return ticks * 62.5 / 1000.0 / per_ms; };
    auto pct = [&](u64 ticks) { return elapsed_ticks ? 100.0 * ticks / elapsed_ticks : 0.0; };
    // Event time is counted within the processor time, so it is taken out here to show the two
    // apart; the test keeps the unsigned difference from wrapping.
    u64 cpu = profile_cpu_ticks > profile_event_ticks ? profile_cpu_ticks - profile_event_ticks : 0;
    profile.cpu_ms = ms(cpu), profile.cpu_pct = pct(cpu);
    profile.event_ms = ms(profile_event_ticks), profile.event_pct = pct(profile_event_ticks);
    profile.rcnt_ms = ms(profile_rcnt_ticks), profile.rcnt_pct = pct(profile_rcnt_ticks);
    profile.vu_ms = ms(profile_vu_ticks), profile.vu_pct = pct(profile_vu_ticks);
    profile.show_ms = ms(show_cycles), profile.show_pct = pct(show_cycles);
    // Sleeping is measured on the pacing clock.
    double clock_per_ms = steady_pacing_clock().frequency() / 1000.0;
    // The idle counters are in pacing clock units and elapsed_ticks in time stamp ticks, so both
    // go to milliseconds before they are compared.
    double elapsed_ms = tsc_ticks_per_second ? elapsed_ticks * 1000.0 / tsc_ticks_per_second : 0;
    profile.idle_ms = pacer.idle_ticks / 16.0 / clock_per_ms;
    profile.over_ms = pacer.oversleep_ticks / 16.0 / clock_per_ms;
    profile.idle_pct = elapsed_ms > 0 ? 100.0 * pacer.idle_ticks / clock_per_ms / elapsed_ms : 0;
    pacer.idle_ticks = pacer.oversleep_ticks = 0;
    u64 busy = profile_cpu_ticks + profile_vu_ticks + show_cycles;
    u64 other = elapsed_ticks > busy ? elapsed_ticks - busy : 0;
    profile.other_ms = ms(other), profile.other_pct = pct(other);
    // Cleared together, after the last use above, so that the next figures cover just the next 16
    // frames.
    profile_cpu_ticks = profile_event_ticks = profile_rcnt_ticks = profile_vu_ticks = show_cycles = 0;
}

}  // namespace

pacing_clock& steady_pacing_clock() {
    static steady_clock_impl clock;
    return clock;
}

// Called once per frame, before the frame is run. It compares the time with next_deadline, waits
// if the clock is in charge, moves the deadline on and then judges from the interval between calls
// whether the display's swap holds the game's rate. Three states follow from that: the clock
// paces, the swap is on trial (probing), or the swap paces (vsync_matched). Returns whether the
// frame should be skipped.
bool frame_pacer::pace(pacing_clock& clock, const pacing_inputs& in) {
    u64 freq = clock.frequency();
    u64 now = clock.now();
    if (next_deadline == 0)
        next_deadline = now;
    // The rate is kept in 1/256 steps to stay in integers: 60 becomes 15360, and a nanosecond
    // clock then gives a period of 16,666,666. A rate that rounds down to 0 falls back to 1/60 s.
    u64 rate256 = static_cast<u64>(frame_rate * 256);
    u64 period = rate256 ? freq * 256 / rate256 : freq / 60;
    // While the display paces the frames the deadline moves on by a period
    // each frame whatever the display did; where it did not really wait (no
    // display, or a rate that was measured wrong) the deadline runs ahead of
    // the clock. Waiting for it then would hold the program for as long as
    // it ran ahead, deaf to everything: start the schedule again from now.
    if (next_deadline > now + 2 * period)
        next_deadline = now;
    vsync = !in.fast_forward && (in.windowed ? in.windowed_sync : in.fullscreen_sync);

    // Whether the display could pace the frames: vsync asked for at a
    // refresh rate (or half of it) near the game's.
    float emulated = in.emulated_rate;
    float target = in.display_rate;
    int choice = 1;
    // A 120 Hz display with a 60 Hz game gives a target of 60 and a swap every second refresh. At
    // 144 Hz half is 72, too far off, so choice stays 1 and the display cannot pace.
    if (std::fabs(target / 2 - emulated) <= 1) {
        target /= 2;
        choice = 2;
    }
    // The interval in force must already be the chosen one. present_interval asks for it below and
    // pace_frame applies it, so after a change the display can take over from a later frame at the
    // earliest.
    const bool display_may_pace = vsync && in.fullscreen_interval == choice && std::fabs(target - emulated) <= 1;
    u64 interval = previous_now ? now - previous_now : 0;
    // Nothing but the swap stood between the last frame and this one: it
    // waited for the vertical blank when the interval is about a period.
    // A short one means it did not, and the clock takes over at once.
    const bool swap_measured = previous_now && !waited;
    // The clock paces until the next trial of the swap.
    auto back_to_the_clock = [&] {
        vsync_matched = false;
        probing = false;
        frame_rate = emulated;
        stable_sum = 0;
        stable_count = 0;
        probe_countdown = probe_retry_frames;
    };
    // At 60 Hz the limit is 12.5 ms: a swap that came back sooner did not wait for a refresh.
    if ((vsync_matched || probing) && swap_measured && interval < period * 3 / 4)
        back_to_the_clock();
    if (!display_may_pace) {
        probing = false;
    } else if (!vsync_matched && !probing) {
        if (probe_countdown)
            --probe_countdown;
        else
            probing = true;
    }
    waited = false;

    skip_this = false;
    // Two thresholds keep skipping from flickering on and off. The score rises by one for a late
    // frame and falls by one for a frame on time; skipping starts at 17 and ends when the score is
    // down to 7.
    if (skipping && skipscore < 8)
        skipping = false;
    if (!skipping && skipscore > 16)
        skipping = true;

    if (now > next_deadline) {
        if (skipping) {
            // The first late frame of a run is skipped if it is more than an eighth of a period
            // behind, about 2 ms at 60 Hz; the later ones are skipped however small the delay.
            skip_this = now - next_deadline > period / 8 || late_run != 0;
            // On the ninth late frame in a row the lost time is given up and the schedule starts
            // again from now. Until then the deadline stays put, so that the following frames can
            // catch up.
            if (++late_run > 8) {
                late_run = 0;
                next_deadline = now;
            }
        }
        ++skipscore;
    } else {
        late_run = 0;
        if (skipscore)
            --skipscore;
        if (!vsync_matched && !probing) {
            // Also set when fast forward does not really wait: the interval that follows then says
            // nothing about the swap.
            waited = true;
            if (in.fast_forward) {
                next_deadline = now;
            } else {
                if (in.sleep_when_idle) {
                    // Sleep to just short of the deadline; only the margin
                    // (the host's wake-up latency) is spun through.
                    u64 margin = freq / 5000;  // 200 us
                    // now is not past next_deadline in this branch, so the unsigned difference
                    // cannot wrap.
                    if (next_deadline - now > margin) {
                        clock.sleep_until(next_deadline - margin);
                        u64 after = clock.now();
                        // Counts the sleep alone; the spin below is not part of the idle figure.
                        idle_ticks += after - now;
                        if (after > next_deadline)
                            oversleep_ticks += after - next_deadline;
                    }
                }
                while (clock.now() < next_deadline) {
                }
            }
        }
    }
    // Adds to the old deadline rather than to now, so a small delay in one frame does not shift
    // all the later ones.
    next_deadline += period;
    // The score and late_run are kept up even with frame skipping off; just the outcome is
    // dropped.
    if (!in.frame_skip)
        skip_this = false;

    present_this = true;
    // Fast forward may run many frames per refresh, so presenting is held to the display's rate,
    // or to 60 where that is unknown. Stepping next_present by whole refreshes keeps the average
    // right when frames do not fall exactly on them.
    if (in.fast_forward) {
        float rate = in.display_rate >= 1 ? in.display_rate : 60;
        u64 refresh = static_cast<u64>(static_cast<double>(freq) / rate);
        if (now < next_present)
            present_this = false;
        else if (now - next_present >= refresh)
            next_present = now + refresh;  // a fresh start, or far behind
        else
            next_present += refresh;
    } else {
        // Zero lies far in the past, so the first frame of the next fast forward is presented at
        // once.
        next_present = 0;
    }

    previous_now = now;

    present_interval = 1;
    if (vsync) {
        // The swap interval is about to change, so what was measured under the old one no longer
        // counts.
        if (in.fullscreen_interval != choice) {
            frame_rate = emulated;
            vsync_matched = false;
        }
        if (std::fabs(target - emulated) > 1) {
            vsync_matched = false;
            frame_rate = emulated;
        } else if (!swap_measured) {
            // The clock paced this interval: it tells nothing of the swap.
            stable_sum = 0;
            stable_count = 0;
            present_interval = choice;
        } else {
            // An interval within a tenth of the one before extends the run; any other starts a new
            // run with itself as the first member.
            if (previous_interval &&
                (interval > previous_interval ? interval - previous_interval
                                              : previous_interval - interval) <= previous_interval / 10) {
                stable_sum += interval;
                ++stable_count;
            } else {
                stable_sum = interval;
                stable_count = 1;
            }
            // Sixty steady intervals make one measurement: if they add up to one second, the rate
            // is 60.
            if (stable_count == 60) {
                float rate = stable_sum ? static_cast<float>(freq / (stable_sum / 60.0)) : emulated;
                // The sum is kept current by taking out the entry that is about to be overwritten.
                // The first eight measurements are used as they are; from the ninth on the average
                // of the last eight is used.
                rate_ring_sum += rate - rate_ring[rate_ring_pos];
                rate_ring[rate_ring_pos] = rate;
                rate_ring_pos = (rate_ring_pos + 1) % 8;
                ++measurements;
                float measured = measurements < 9 ? rate : rate_ring_sum / 8;
                if (std::fabs(measured - emulated) > 1) {
                    back_to_the_clock();
                } else {
                    // The deadline now follows the display's real rate, for example 59.94 instead
                    // of 60, so the two do not drift apart.
                    frame_rate = measured;
                    vsync_matched = true;
                    probing = false;
                }
                stable_sum = 0;
                stable_count = 0;
            }
            present_interval = choice;
        }
    } else {
        frame_rate = emulated;
        vsync_matched = false;
    }
    previous_interval = interval;

    history[history_pos] = {skip_this, interval};
    history_pos = (history_pos + 1) % 64;
    return skip_this;
}

// Gathers the settings and the display's state for the pacer, then passes its decisions on to the
// front end and the GPU.
void pace_frame() {
    frontend& fe = get_frontend();
    pacing_inputs in;
    in.emulated_rate = emulated_rate();
    in.fast_forward = fe.keyboard_key_down(settings.hotkeys[hotkey_fast_forward]);
    in.windowed = fe.video_is_windowed();
    in.windowed_sync = settings.windowed_sync;
    in.fullscreen_sync = settings.fullscreen_vsync;
    in.sleep_when_idle = settings.sleep_when_idle;
    in.frame_skip = settings.frame_skip && !switches.no_frame_skip;
    in.display_rate = fe.video_get_refresh_rate();
    in.fullscreen_interval = fe.video_get_fullscreen_interval();
    refine_tsc_calibration();
    // Read before pacing, so the profile's span runs from one such point to another and includes
    // the waits between them.
    u64 tsc = __rdtsc();

    pacer.pace(steady_pacing_clock(), in);
    if (machine_mode == 0)
        fe.video_set_sync(pacer.vsync);
    // The decision is handed over just when the GPU has flagged a new display start, and the flag
    // is then cleared; otherwise skip_next_frame keeps its earlier value.
    if (ps1_gpu && in.frame_skip && ps1_gpu->display_start_changed) {
        ps1_gpu->skip_next_frame = pacer.skip_this;
        ps1_gpu->display_start_changed = 0;
    }
    // Comes back as fullscreen_interval in the next call, where the pacer checks that it took
    // effect.
    fe.video_set_fullscreen_interval(pacer.present_interval);
    if (ps1_gpu)
        ps1_gpu->present_wanted = pacer.present_this;

    if ((frame_count & 15) == 0) {
        update_profile(profile_start_tsc ? tsc - profile_start_tsc : 0);
        profile_start_tsc = tsc;
    }
    if (status_display) {
        u64 sum = 0;
        u32 skipped = 0;
        for (const auto& h : pacer.history) {
            sum += h.interval;
            skipped += h.skipped;
        }
        u64 freq = steady_pacing_clock().frequency();
        double fps = sum ? 64.0 * freq / sum : 0;
        double rfps = in.emulated_rate * (64 - skipped) / 64.0;
        s32 width = 640, height = 480, depth = 16;
        if (machine_mode == 0 && ps1_gpu)
            ps1_gpu->get_display_format(&width, &height, &depth);
        osd_printf(10, 10, "%0.2ffps [%0.2f%%] %0.2frfps adj=%0.2ffps[%d] skipscore=%d\n%dx%dx%d vsync=%d",
                   fps, fps * 100 / in.emulated_rate, rfps, pacer.frame_rate, pacer.vsync_matched,
                   static_cast<int>(pacer.skipscore), width, height, depth, pacer.vsync);
        osd_printf(10, 26,
                   "show=%0.2f%% (%0.2fms)\nrecomp=%0.2f%% (%0.2fms)\nidle=%0.2f%% (%0.2fms, over=%0.2f)\nother=%0.2f%% (%0.2fms)\n"
                   "rcnt=%0.2f%% (%0.2fms)\nserv=%0.2f%% (%0.2fms)\nvu=%0.2f%% (%0.2fms)\n",
                   profile.show_pct, profile.show_ms, profile.cpu_pct, profile.cpu_ms, profile.idle_pct, profile.idle_ms, profile.over_ms,
                   profile.other_pct, profile.other_ms, profile.rcnt_pct, profile.rcnt_ms,
                   profile.event_pct, profile.event_ms, profile.vu_pct, profile.vu_ms);
    }
}

// Works on the keyboard state of the previous frame's poll, as frame_step polls after calling
// this.
void handle_hotkeys() {
    frontend& fe = get_frontend();
    const auto& keys = settings.hotkeys;
    auto show = [](u32 item) {
        osd_item = item;
        osd_item_frames = 100;
    };
    if (fe.keyboard_key_pressed(keys[hotkey_status_display]))
        status_display = !status_display;
    sound_core* sound = mode_sound();
    if (sound && fe.keyboard_key_pressed(keys[hotkey_mute]))
        sound->set_mute(!sound->is_muted());
    if (sound && (fe.keyboard_key_down(keys[hotkey_inc_volume]) || fe.keyboard_key_down(keys[hotkey_dec_volume]))) {
        // With both keys held, up wins. One hundredth per frame takes the volume from silent to
        // full in 100 frames.
        float step = fe.keyboard_key_down(keys[hotkey_inc_volume]) ? 0.01f : -0.01f;
        sound->set_volume(std::fmin(1.0f, std::fmax(0.0f, sound->get_volume() + step)));
        show(item_volume);
    }
    if (spu && fe.keyboard_key_pressed(keys[hotkey_sound_status]))
        spu->overlay_on = !spu->overlay_on;
    if (spu && (fe.keyboard_key_down(keys[hotkey_inc_xa_volume]) || fe.keyboard_key_down(keys[hotkey_dec_xa_volume]))) {
        spu->change_xa_volume(fe.keyboard_key_down(keys[hotkey_inc_xa_volume]) ? 1 : -1);
        show(item_xa_volume);
    }
    if (fe.key_repeat(keys[hotkey_inc_gamma]) || fe.key_repeat(keys[hotkey_dec_gamma])) {
        float step = fe.key_repeat(keys[hotkey_inc_gamma]) ? 0.02f : -0.02f;
        settings.gamma = adjust(settings.gamma, step, 0, 5, 1);
        fe.video_set_gamma(settings.gamma);
        show(item_gamma);
    }
    if (fe.key_repeat(keys[hotkey_inc_brightness]) || fe.key_repeat(keys[hotkey_dec_brightness])) {
        float step = fe.key_repeat(keys[hotkey_inc_brightness]) ? 0.02f : -0.02f;
        settings.brightness = adjust(settings.brightness, step, -1, 1, 0);
        fe.video_set_brightness(settings.brightness);
        show(item_brightness);
    }
    if (fe.key_repeat(keys[hotkey_inc_contrast]) || fe.key_repeat(keys[hotkey_dec_contrast])) {
        float step = fe.key_repeat(keys[hotkey_inc_contrast]) ? 0.02f : -0.02f;
        settings.contrast = adjust(settings.contrast, step, -1, 1, 0);
        fe.video_set_contrast(settings.contrast);
        show(item_contrast);
    }
    if (fe.keyboard_key_pressed(keys[hotkey_screenshot])) {
        std::string name = fe.make_timestamped_name(get_boot_name().c_str(),
                                                    screenshot_extension(settings.screenshot_format));
        screenshot_path = settings.screenshots_path.empty() ? name : settings.screenshots_path + "/" + name;
        fe.save_screenshot(screenshot_path.c_str());
        show(item_screenshot);
    }
    for (u32 slot = 1; slot <= 5; ++slot) {
        // F1 to F5 load slots 1 to 5 and F6 to F10 save them: slot 1 is dik_f1 + 0 for loading and
        // dik_f1 + 5 for saving. This relies on the ten scan codes being consecutive. If both keys
        // are pressed, loading wins.
        bool load = fe.keyboard_key_pressed(dik_f1 + static_cast<s32>(slot) - 1);
        if (load)
            quick_load(slot);
        else if (fe.keyboard_key_pressed(dik_f1 + static_cast<s32>(slot) + 4))
            quick_save(slot);
    }
    // Mode 0 quits and mode 1 leaves full screen; with any other value the key does nothing here.
    if (fe.keyboard_key_pressed(dik_escape)) {
        if (settings.escape_mode == 0)
            fe.request_quit();
        else if (settings.escape_mode == 1 && !fe.video_is_windowed())
            fe.toggle_fullscreen();
    }

    int w = fe.video_width(), h = fe.video_height();
    // Without an output stream (sound off) there is nothing muted to show.
    if (sound && sound->stream && sound->is_muted())
        osd_printf(w - 40, h - 10, "MUTE");
    if (osd_item_frames > 0) {
        --osd_item_frames;
        switch (osd_item) {
        case item_volume:
            osd_printf(w - 120, h - 10, "VOL:%d", static_cast<int>((sound ? sound->get_volume() : 0) * 100));
            break;
        case item_xa_volume:
            // 0x8000 is shown as 100, so 0x4000 reads as 50.
            osd_printf(w - 120, h - 10, "XA:%d", spu ? static_cast<int>(spu->xa_volume_left * 100 / 0x8000) : 0);
            break;
        case item_gamma: osd_printf(w - 120, h - 10, "Gamma:%0.2f", settings.gamma); break;
        case item_brightness: osd_printf(w - 140, h - 10, "Brightness:%0.2f", settings.brightness); break;
        case item_contrast: osd_printf(w - 120, h - 10, "Contrast:%0.2f", settings.contrast); break;
        case item_screenshot: osd_printf(0, h - 10, "Saved screenshot to %s", screenshot_path.c_str()); break;
        default: break;
        }
    }
}

// Moves the frame bounds on by one frame and returns its length in cycles. A frame starts where
// the last one was due to end, not at the current time, so a processor run that overshoots does
// not shift the schedule. Call it once per frame: get_scanline depends on frame_start.
u32 frame_cycles() {
    if (frame_end == 0)
        frame_end = get_system_time();
    frame_start = frame_end;
    frame_end += static_cast<u64>(rcnt ? rcnt->cycles_per_frame() : root_counters::ps1_clock / 60.0f);
    return static_cast<u32>(frame_end - frame_start);
}

u32 ps2_frame_cycles() {
    if (ps2_frame_end == 0)
        ps2_frame_end = get_ps2_system_time();
    ps2_frame_start = ps2_frame_end;
    ps2_frame_end += 4915200;
    return static_cast<u32>(ps2_frame_end - ps2_frame_start);
}

void run_frame() {
    if (sio0)
        sio0->update_peripherals();
    if (machine_mode == 0) {
        u32 rate = ps1_gpu && ps1_gpu->is_pal() && !settings.no_50hz ? 50 : 60;
        // Must come before frame_cycles, which takes the frame's length from rcnt.
        if (rcnt)
            rcnt->set_refresh(rate);
        run_r3000(static_cast<s32>(frame_cycles()));
        if (spu)
            spu->output_sound_frame();
        if (ps1_gpu)
            ps1_gpu->leave_vblank();
    } else if (ps2_side) {
        // The two processors take turns in small rounds; the last round
        // runs what the quotients left over.
        ps2_side->start_frame();
        u32 iop = frame_cycles();
        u32 ee = ps2_frame_cycles();
        constexpr u32 rounds = 1024;
        for (u32 round = 0; round < rounds; ++round) {
            bool last = round == rounds - 1;
            log_printf(log_cpu, "run r3000\n");
            // With 564,480 cycles a round gets 551, and the last round gets 564,480 - 1023 * 551 =
            // 807, so the total is exact.
            run_r3000(static_cast<s32>(last ? iop - (rounds - 1) * (iop / rounds) : iop / rounds));
            log_printf(log_cpu, "run r5900\n");
            run_r5900(static_cast<s32>(last ? ee - (rounds - 1) * (ee / rounds) : ee / rounds));
        }
        ps2_side->end_frame();
    }
    // Raised after the frame's cycles have run, so the program sees the interrupt at the start of
    // the next frame's run.
    if (intc)
        intc->raise_irq(ps1_intc::irq_vblank);
}

bool frame_step() {
    frontend& fe = get_frontend();
    if (osd_frames > 0) {
        fe.osd_text(0, fe.video_height() - 20, osd_text_pending.c_str());
        --osd_frames;
    }
    pace_frame();
    handle_hotkeys();
    fe.keyboard_poll();
    fe.joystick_poll();
    run_frame();
    ++frame_count;
    return true;
}

// Replaces a message still on show. With 0 frames the text is stored but not drawn.
void set_osd_message(u32 frames, const std::string& text) {
    osd_text_pending = text;
    osd_frames = frames;
}
const std::string& osd_message() { return osd_text_pending; }
u32 osd_message_frames() { return osd_frames; }

s32 get_scanline() {
    if (!rcnt || rcnt->cycles_per_line() <= 0)
        return 0;
    u64 now = get_system_time();
    u64 into = now > frame_start ? now - frame_start : 0;
    return static_cast<s32>(static_cast<float>(into) / rcnt->cycles_per_line());
}

u32 get_frame_count() { return frame_count; }
float get_frame_rate() { return pacer.frame_rate; }

void redraw_display() {
    if (machine_mode == 0 && ps1_gpu)
        ps1_gpu->present();
    else if (ps2_side)
        ps2_side->present_frame();
}

void pause_sound(bool pause) {
    sound_core* sound = mode_sound();
    if (running && sound)
        sound->pause_output(pause);
}

bool machine_held_paused() {
    return paused && settings.pause_when_defocused && !switches.no_pause_when_defocused;
}

// Sets or clears one source's request. If sources 0 and 2 have paused, the mask is 5; releasing
// source 0 leaves 4 and the machine stays paused. A source of 32 or more leaves the mask alone but
// still reapplies the keyboard state.
void set_paused(bool pause, u32 source) {
    frontend& fe = get_frontend();
    bool was = paused;
    if (source < 32) {
        if (pause)
            pause_mask |= 1u << source;
        else
            pause_mask &= ~(1u << source);
    }
    paused = pause_mask != 0;
    // Done even if the state did not change, unlike the cursor, joystick and sound steps after the
    // return below.
    if (paused)
        fe.keyboard_unacquire();
    else
        fe.keyboard_acquire();
    if (paused == was)
        return;
    fe.show_fullscreen_cursor(paused);
    if (running) {
        if (paused)
            fe.joystick_unacquire_all();
        else
            fe.joystick_acquire_all();
        // While the debugger's stop flag is set, the sound is left as it is.
        if (!fe.debugger_stop_flag())
            pause_sound(paused);
    }
}

void insert_memory_card(u32 connector, const char* path) {
    if (connector >= 2 || !path)
        return;
    if (!card_paths[connector].empty() && ieq(card_paths[connector], path))
        return;
    // The old card has to leave sio0 before the assignment below destroys it.
    eject_memory_card(connector);
    card_paths[connector] = path;
    cards[connector] = std::make_unique<memory_card>(path);
    // Without an sio0 the card is still created and kept in its slot, but nothing here plugs it in
    // later.
    if (sio0)
        sio0->plug(connector, cards[connector].get());
    // Said once, when the card goes in; the console has the details.
    const char* id = nullptr;
    switch (cards[connector]->problem()) {
    case memory_card::file_problem::none: break;
    case memory_card::file_problem::wrong_size: id = "MEMCARD_WRONGSIZE"; break;
    case memory_card::file_problem::cannot_write: id = "MEMCARD_CANNOTWRITE"; break;
    }
    if (id)
        get_frontend().show_warning(ui_text("GENERIC_ERROR"), ui_message(id, {path}));
}

void eject_memory_card(u32 connector) {
    if (connector >= 2)
        return;
    // Must precede the reset, or sio0 would be left with a pointer to a destroyed card.
    if (sio0 && cards[connector])
        sio0->unplug(connector, cards[connector].get());
    cards[connector].reset();
    card_paths[connector].clear();
}

memory_card* get_memory_card(u32 connector) { return connector < 2 ? cards[connector].get() : nullptr; }

// Null means an empty or invalid slot. The pointer belongs to the slot's string and is good until
// a card is inserted or ejected there.
const char* get_memory_card_path(u32 connector) {
    if (connector >= 2 || card_paths[connector].empty())
        return nullptr;
    return card_paths[connector].c_str();
}
