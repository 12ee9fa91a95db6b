// A test BIOS times the bus with root counter 2 on the whole machine, under
// both processor modes: stores by region, and the time DMA transfers hold
// the bus, with and without chopping.
#include <gtest/gtest.h>

#include "src/frame.h"
#include "src/machine.h"
#include "support/machine_fixture.h"

namespace {

struct bus_timing : machine_fixture {
    // Runs the program under the mode; false when it does not finish.
    bool run(u32 mode) {
        settings.bios_path[0] = guest_bios("bios_bus_timing");
        settings.cpu_mode[0] = mode;
        if (!build_machine())
            return false;
        for (int frame = 0; frame < 4 && ram_word(0x80000130) != 0x600d; ++frame)
            run_frame();
        return ram_word(0x80000130) == 0x600d;
    }
};

TEST_F(bus_timing, stores_and_transfers_take_their_time_in_both_modes) {
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode ? "recompiler" : "interpreter");
        ASSERT_TRUE(run(mode));
        // Eight stores, against eight to RAM (26 sixteenths each, as any
        // instruction): a region's store time in all, by width.
        const u32 ram = ram_word(0x80000100);
        const struct {
            const char* what;
            u32 at;
            u32 cycles;  // one store's
        } stores[] = {
            {"scratchpad", 0x80000104, 0},  // as RAM's
            {"CD-ROM byte", 0x80000108, 9},     {"SPU halfword", 0x8000010c, 18},
            {"expansion 2 word", 0x80000110, 40}, {"BIOS word", 0x80000114, 26},
            {"BIOS byte", 0x80000118, 8},
        };
        for (const auto& s : stores) {
            SCOPED_TRACE(s.what);
            const s32 extra = s.cycles ? s32(8 * 16 * s.cycles - 8 * 26) / 16 : 0;
            EXPECT_NEAR(s32(ram_word(s.at)) - s32(ram), extra, 2);
        }
        // The ordering table's 1024 words hold the bus 17/16 of a cycle
        // each: the processor waits through them.
        EXPECT_GE(ram_word(0x8000011c), 1088u);
        EXPECT_LE(ram_word(0x8000011c), 1088u + 16);
        // The sound block holds it 66/16 of a cycle a word: the processor
        // sees the channel idle at its first look.
        EXPECT_GE(ram_word(0x80000120), 4224u);
        EXPECT_LE(ram_word(0x80000120), 4224u + 32);
        EXPECT_EQ(ram_word(0x80000124), 1u);
        // Chopped into 64 pieces with 64 cycles between: 63 windows more,
        // in which the processor polls on.
        EXPECT_GE(ram_word(0x80000128), 4224u + 63 * 64);
        EXPECT_LE(ram_word(0x80000128), 4224u + 63 * 64 + 64);
        EXPECT_GT(ram_word(0x8000012c), (63u * 64) / 16);
        destroy_machine();
    }
}

}  // namespace
