// The software GS: the shared drawing scenes of every pipeline stage,
// pixel for pixel, then the display's merge of the two read circuits into
// the picture of the video output.
#include <gtest/gtest.h>

#include "src/ps2/ps2_gs_soft.h"
#include "support/gs_scenes.h"

namespace {

struct ps2_gs_soft : ::testing::Test {
    gs_device gs;
    gs_soft_renderer soft{gs};
    ps2_gs_soft() { gs.renderer = &soft; }
};

TEST_F(ps2_gs_soft, every_scene_leaves_the_pixels_worked_out_by_hand) {
    for (const auto& table : gs_scenes::all_scene_tables())
        for (const gs_scenes::scene& s : table)
            gs_scenes::run_gs_scene(gs, s);
}

}  // namespace
