// The parts of the video output that need no GL context: display modes and
// the lists built from the screens, the presentation intervals, frame
// texture formats and sizes, and the gamma ramp.
#pragma once

#include <array>
#include <vector>

#include "platform/types.h"

struct display_mode {
    u32 width = 0;
    u32 height = 0;
    u32 bits_per_pixel = 0;
    u32 refresh_rate = 0;
    friend bool operator==(const display_mode&, const display_mode&) = default;
};

// The full-screen modes a screen offers: full screen is borderless at the
// desktop's own mode and the chosen mode only sets the back buffer's size,
// so every common size up to the desktop's, and the desktop's itself, at
// the desktop's refresh rate, in 16 and 32 bits.
std::vector<display_mode> screen_mode_list(u32 desktop_width, u32 desktop_height, u32 refresh_rate);
// The modes that every screen offers with all four fields equal, in the
// order of the first screen's list; with one screen, that list.
std::vector<display_mode> common_mode_list(const std::vector<std::vector<display_mode>>& per_screen);

// Presentation intervals by index 0-4: immediate, every 1, 2, 3, 4 frames
// (the codes as stored).
inline constexpr std::array<u32, 5> presentation_intervals = {0x80000000u, 1, 2, 4, 8};
// The full-screen interval chosen from an index: clamped to 1-4, since
// immediate cannot be chosen here.
u32 fullscreen_interval_of_index(int index);
// Index 0-4 of an interval code; 1 when it is none of them.
int index_of_interval(u32 interval);
// The swap interval a GL surface needs for an interval code (0 = none).
int swap_interval_of(u32 interval);

// Frame texture formats, by the codes the settings and callers know.
enum frame_format_code : u32 {
    format_none = 0,
    format_a8r8g8b8 = 21,
    format_x8r8g8b8 = 22,
    format_r5g6b5 = 23,
    format_x1r5g5b5 = 24,
    format_a1r5g5b5 = 25,
};
struct frame_format_info {
    frame_format_code code;
    u32 bits_per_pixel;
};
// The descriptor of a format, or null for one not in the table.
const frame_format_info* find_format_info(u32 code);
// The frame texture format for a requested depth in bytes per pixel: 32-bit
// pixels unless 2 or less was asked for, then 15-bit ones.
frame_format_code choose_frame_format(u32 bytes_per_pixel);
// What the frame writer produces: 1 32-bit with blue in the low byte, 2
// 15-bit with blue in the low five bits, 3 5-6-5, 0 none.
int frame_layout_of(u32 code);

// The smallest power of two not below n (1 for n <= 1).
u32 next_power_of_two(u32 n);

// 256 ramp entries, the same for red, green and blue.
using gamma_ramp = std::array<u16, 256>;
gamma_ramp build_gamma_ramp(float gamma, float brightness, float contrast);
