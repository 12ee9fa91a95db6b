/*
 * Builds the lists of display modes and holds the small conversions between settings, pixel
 * formats and device values. Each screen's list comes from its desktop size, and the common list
 * is the intersection of those lists. The remaining functions are lookups and arithmetic that
 * depend only on their arguments and constant tables.
 */
#include "src/win/video_modes.h"

#include <algorithm>
#include <cmath>

namespace {

// Back-buffer sizes offered below the desktop's own.
constexpr std::array<std::array<u32, 2>, 12> standard_sizes = {{
    {320, 240}, {512, 384}, {640, 480}, {800, 600}, {1024, 768}, {1152, 864},
    {1280, 720}, {1280, 960}, {1280, 1024}, {1600, 1200}, {1920, 1080}, {2560, 1440},
}};

constexpr std::array<frame_format_info, 5> format_table = {{
    {format_a8r8g8b8, 32},
    {format_x8r8g8b8, 32},
    {format_x1r5g5b5, 16},
    {format_a1r5g5b5, 16},
    {format_r5g6b5, 16},
}};

}  // namespace

// Lists the 16-bit modes first, then the 32-bit ones. A 1366 x 768 desktop gets six standard sizes
// plus its own at each depth, 14 modes in all. A zero width or height gives an empty list.
std::vector<display_mode> screen_mode_list(u32 desktop_width, u32 desktop_height, u32 refresh_rate) {
    std::vector<display_mode> modes;
    for (u32 bits : {16u, 32u}) {
        bool desktop_listed = false;
        for (const auto& size : standard_sizes) {
            if (size[0] > desktop_width || size[1] > desktop_height)
                continue;
            modes.push_back({size[0], size[1], bits, refresh_rate});
            // Prevents a desktop of a standard size from being listed twice at the same depth.
            desktop_listed |= size[0] == desktop_width && size[1] == desktop_height;
        }
        if (!desktop_listed && desktop_width && desktop_height)
            modes.push_back({desktop_width, desktop_height, bits, refresh_rate});
    }
    return modes;
}

std::vector<display_mode> common_mode_list(const std::vector<std::vector<display_mode>>& per_screen) {
    if (per_screen.empty())
        return {};
    std::vector<display_mode> common;
    for (const display_mode& mode : per_screen[0]) {
        // With a single screen the range is empty and all_of is true, so its whole list is kept.
        // The order is the first screen's.
        bool everywhere = std::all_of(per_screen.begin() + 1, per_screen.end(), [&](const auto& list) {
            return std::find(list.begin(), list.end(), mode) != list.end();
        });
        if (everywhere)
            common.push_back(mode);
    }
    return common;
}

// Index 0 can't be chosen here: it and negative values become 1, and values above 4 become 4.
u32 fullscreen_interval_of_index(int index) {
    return presentation_intervals[std::clamp(index, 1, 4)];
}

int index_of_interval(u32 interval) {
    for (size_t i = 0; i < presentation_intervals.size(); ++i)
        if (presentation_intervals[i] == interval)
            return static_cast<int>(i);
    return 1;
}

// The table index serves as the swap interval; an interval not in the table gives 1.
int swap_interval_of(u32 interval) {
    int index = index_of_interval(interval);
    return index == 0 ? 0 : index;
}

const frame_format_info* find_format_info(u32 code) {
    for (const auto& info : format_table)
        if (info.code == code)
            return &info;
    return nullptr;
}

frame_format_code choose_frame_format(u32 bytes_per_pixel) {
    return bytes_per_pixel <= 2 ? format_a1r5g5b5 : format_a8r8g8b8;
}

int frame_layout_of(u32 code) {
    switch (code) {
    case format_a8r8g8b8:
    case format_x8r8g8b8:
        return 1;
    case format_x1r5g5b5:
    case format_a1r5g5b5:
        return 2;
    case format_r5g6b5:
        return 3;
    default:
        return 0;
    }
}

u32 next_power_of_two(u32 n) {
    u32 p = 1;
    // The second condition stops p from being shifted out to 0, which would loop forever. 640
    // gives 1024; 0 gives 1.
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

gamma_ramp build_gamma_ramp(float gamma, float brightness, float contrast) {
    gamma_ramp ramp{};
    for (int i = 0; i < 256; ++i) {
        float v = (static_cast<float>(i) / 255.0f + brightness - 0.5f) * (contrast + 1.0f) + 0.5f;
        // Clamping must come before pow, since a negative base with a fractional exponent gives
        // NaN. With gamma 1 and no brightness or contrast, entry 128 becomes 32896.
        v = std::clamp(v, 0.0f, 1.0f);
        v = std::pow(v, gamma);
        ramp[i] = static_cast<u16>(static_cast<u32>(v * 65535.0f + 0.5f));
    }
    return ramp;
}
