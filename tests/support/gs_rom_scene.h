// The picture the ps2_gs_scene ROM draws (640 x 480), worked out by hand:
// points well inside each of its shapes, with the colour each leaves in
// the frame and the colour the window shows. Circuit 1 is merged over the
// background (0x40 grey) by twice the frame's alpha, so the blended box
// (alpha 0x40) shows halfway to the background; alpha 0x80 shows whole.
#pragma once

#include "platform/types.h"

struct gs_rom_scene_point {
    const char* what;
    int x, y;
    u8 r, g, b;
    u8 shown_r, shown_g, shown_b;
};

inline constexpr gs_rom_scene_point gs_rom_scene_points[] = {
    {"the background sprite", 10, 10, 0, 0, 96, 0, 0, 96},
    {"the background sprite, lower right", 600, 400, 0, 0, 96, 0, 0, 96},
    {"checker texel (0, 0)", 72, 72, 255, 0, 0, 255, 0, 0},
    {"checker texel (1, 0)", 88, 72, 255, 255, 255, 255, 255, 255},
    {"checker texel (1, 1)", 88, 88, 255, 0, 0, 255, 0, 0},
    {"checker texel (7, 6)", 184, 170, 255, 255, 255, 255, 255, 255},
    {"white at a quarter over the background", 380, 120, 127, 127, 175, 95, 95, 119},
    {"the yellow triangle", 100, 330, 255, 255, 0, 255, 255, 0},
    {"beside the triangle's long edge", 250, 450, 0, 0, 96, 0, 0, 96},
};
