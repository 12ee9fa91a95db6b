// The small devices of both sides as the test ROMs' programs see them,
// each ROM's console text compared whole, in both execution modes.
#include <gtest/gtest.h>

#include "support/ps2_machine_fixture.h"

namespace {

struct ps2_roms : ps2_machine_fixture {};

TEST_F(ps2_roms, the_programs_report_what_the_devices_did) {
    const struct {
        const char* rom;
        const char* text;
    } cases[] = {
        {"ps2_timers",
         "ee: timers\nmask 7680\n"
         "timer0 request 1\ntimer0 compare reached 1\ntimer0 counted past 1\nline 1\n"
         "masked line 0\nmasked stat 1\nunmasked line 1\nacknowledged stat 0\nacknowledged line 0\n"
         "timer1 request 1\ntimer1 overflow reached 1\ntimer1 wrapped 1\n"
         "timer2 request 1\ntimer2 back below compare 1\nstat 0\nline 0\ndone\n"},
        {"ps2_gs",
         "ee: gs\ndispfb1 74565\nimr 32512\ngs request 1\nvblank request 1\nvsint after clearing 0\n"
         "imr after reset 32512\ndispfb1 after reset 0\nvsint 1\nmasked gs request 0\ndone\n"},
        {"ps2_sif",
         "ee: sif\nee: got 12345679\nee: smflag after clearing 0\niop: got 12345678 flag 0\ndone\n"},
    };
    for (const auto& c : cases)
        for (u32 mode : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << c.rom << " in execution mode " << mode);
            text.clear();
            settings.cpu_mode = {mode, mode};
            settings.bios_path[1] = guest_bios(c.rom);
            ASSERT_TRUE(build_machine());
            EXPECT_TRUE(run_until("done\n", 10));
            EXPECT_EQ(text, c.text);
            destroy_machine();
        }
}

}  // namespace
