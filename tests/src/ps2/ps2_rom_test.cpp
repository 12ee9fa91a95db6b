// The small devices of both sides as the test ROMs' programs see them,
// each ROM's console text compared whole, in both execution modes.
#include <gtest/gtest.h>

#include "src/ps2/ps2_gs.h"
#include "support/gs_recording_renderer.h"
#include "support/gs_rom_scene.h"
#include "support/ps2_machine_fixture.h"

namespace {

// Each test repeats one cycle per mode: build_rom, run_until the closing "done" line, compare,
// then destroy_machine before the next build.
struct ps2_roms : ps2_machine_fixture {
    // Builds the machine around a test ROM with both processors in a mode.
    bool build_rom(const char* rom, u32 mode) {
        // Both processors get the same mode, so a mixed pair is not covered here.
        settings.cpu_mode = {mode, mode};
        // The fixture outlives each machine within a test. Without this the last run's text, with
        // its "done" line, would still stand before the new output and spoil the whole-text
        // comparison.
        text.clear();
        settings.bios_path[1] = guest_bios(rom);
        return build_machine();
    }
};

// Each ROM checks the devices from guest code and prints what it saw. The text is compared whole,
// so a missing, extra or reordered line fails as surely as a wrong number. The same text is
// expected from both modes.
TEST_F(ps2_roms, the_programs_report_what_the_devices_did_under_both_processor_modes) {
    // Adjacent literals join into one string, so every printed line needs its own newline. Some
    // values are printed in decimal: mask 7680 is 0x1e00, bits 9 to 12, one for each timer;
    // dispfb1 74565 is 0x12345 and imr 32512 is 0x7f00. In the v4-16 line the halfword 0x8002
    // appears first sign-extended as ffff8002, then zero-extended as 00008002. The image lines
    // expect the same number sent and read back for each pixel format.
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
        {"ps2_paths",
         "ee: paths\n"
         "tags 000000a1 000000a3 000000b0 000000b1 000000b2 | tadr 8 asp 0 done 1\n"
         "tags+tte 10000001 000000a1 20000001 000000a3 30000001 000000b0 40000001 000000b1 00000001 000000b2 | tadr 8 asp 0 done 1\n"
         "calls 000000d1 000000d2 000000d3 | tadr 1 asp 0 done 1\n"
         "call at asp 2 000000c1 | tadr 0 asp 2 done 1\n"
         "end 000000e1 000000e2 | tadr 0 asp 0 done 1\n"
         "end madr 3\n"
         "irq tie 000000f1 | tadr 2 asp 0 done 1\n"
         "irq 000000f1 000000f2 | tadr 2 asp 0 done 1\n"
         "cond pcr 0x200 1\n"
         "cond gif pending 0\n"
         "cond gif done 1\n"
         "stat 4\n"
         "line unmasked 0\n"
         "line masked in 1\n"
         "line cleared 0\n"
         "stat after 327680\n"
         "vif1 done 1\n"
         "v4-32 (00000001 00000002 00000003 00000004)\n"
         "v4-16 (00000001 ffffffff ffff8002 00000003) (00000001 0000ffff 00008002 00000003)\n"
         "v4-8 (00000001 00000002 00000003 00000004) (00000000 ffffffff ffffff80 0000007f)\n"
         "v3-32 (00000031 00000032 00000033 5a5a5a5a)\n"
         "v2-16 (00000001 00000002 5a5a5a5a 5a5a5a5a) (00000003 fffffffe 5a5a5a5a 5a5a5a5a)\n"
         "s-32 (12345678 12345678 12345678 12345678)\n"
         "v4-5 (000000f8 00000000 00000000 00000080) (00000000 000000f8 00000000 00000000)\n"
         "masked row col (00000105 00000200 000000c0 5a5a5a5a)\n"
         "difference (00000101 00000201 00000301 00000401) (00000103 00000203 00000303 00000403)\n"
         "skipping (00000041 00000042 00000043 00000044) (5a5a5a5a 5a5a5a5a 5a5a5a5a 5a5a5a5a) (00000051 00000052 00000053 00000054)\n"
         "filling (00000061 00000062 00000063 00000064) (00000103 00000203 00000303 00000403) (00000071 00000072 00000073 00000074) (00000103 00000203 00000303 00000403)\n"
         "vif1 after program 1\n"
         "signal 00005151 label 00002222\n"
         "gif done 1\n"
         "image back 11111111 22222222 33333333 44444444 55555555 66666666 77777777 88888888\n"
         "drain waits 1\n"
         "fill done 1\n"
         "drain done 1\n"
         "ring empty 1\n"
         "ring offset 8\n"
         "last label 00000008\n"
         "done\n"},
        {"ps2_sif_dma",
         "ee: sif dma\nsif1 done 1\nsif0 done 1\nee: answer 00000022 00000044 00000066 00000088\n"
         "sif0 madr past the answer 1\niop: got 11 22 33 44\ndone\n"},
        {"ps2_gs",
         "ee: gs\ndispfb1 74565\nimr 32512\ngs request 1\nvblank request 1\nvsint after clearing 0\n"
         "imr after reset 32512\ndispfb1 after reset 0\nvsint 1\nmasked gs request 0\ndone\n"},
        {"ps2_image",
         "ee: image\n"
         "ct32 sent 6600dc76 back 6600dc76\nct24 sent f0261c46 back f0261c46\n"
         "ct16 sent f7299a2b back f7299a2b\nct16s sent 57bb2da3 back 57bb2da3\n"
         "t8 sent ba6aa159 back ba6aa159\nt4 sent df192220 back df192220\n"
         "t8h sent 2d24fa20 back 2d24fa20\nt4hl sent 861f098f back 861f098f\n"
         "t4hh sent d4ed3533 back d4ed3533\nz32 sent 898cb6ad back 898cb6ad\n"
         "z24 sent ef0770c6 back ef0770c6\nz16 sent 6361fb1c back 6361fb1c\n"
         "z16s sent bc45b4b7 back bc45b4b7\ndone\n"},
        {"ps2_sif",
         "ee: sif\nee: got 12345679\nee: smflag after clearing 0\niop: got 12345678 flag 0\ndone\n"},
    };
    for (const auto& c : cases) {
        for (u32 mode : {0u, 1u}) {
            SCOPED_TRACE(c.rom);
            SCOPED_TRACE(mode ? "recompiler" : "interpreter");
            // Nothing below can work without a machine, so a failed build ends the test here.
            ASSERT_TRUE(build_rom(c.rom, mode));
            // A run that never prints "done" is noted without stopping, so the comparison below
            // still shows how far the program came.
            EXPECT_TRUE(run_until("done\n", 10));
            EXPECT_EQ(text, c.text);
            destroy_machine();
        }
    }
}

// Here the text only tells that the program finished; the drawing itself is checked from the
// primitives the recording renderer received.
TEST_F(ps2_roms, a_program_draws_through_vif1_and_vu1_to_the_gs) {
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode ? "recompiler" : "interpreter");
        ASSERT_TRUE(build_rom("ps2_vu1_draw", mode));
        // Declared inside the loop, so each mode starts with an empty recording and the count of
        // one sprite holds for both.
        gs_recording_renderer back_end;
        ps2_gs->renderer = &back_end;
        EXPECT_TRUE(run_until("done\n", 10));
        // The recorder is a local object, so it is detached before the ASSERT below can leave the
        // function and before the machine is destroyed.
        ps2_gs->renderer = nullptr;
        EXPECT_EQ(text, "ee: vu1 draw\nvif1 done 1\ndone\n");
        const auto sprites = back_end.of("sprite");
        // Guards the indexing of sprites[0] as well as checking that nothing was drawn twice.
        ASSERT_EQ(sprites.size(), 1u);
        const gs_vertex& a = sprites[0].vertices[0];
        const gs_vertex& b = sprites[0].vertices[1];
        EXPECT_EQ(a.x, 0x100);
        EXPECT_EQ(a.y, 0x200);
        EXPECT_EQ(b.x, 0x440);  // moved by the micro program
        EXPECT_EQ(b.y, 0x500);
        // Red is in the low byte: red 0x10, green 0x20, blue 0x30, alpha 0x80.
        EXPECT_EQ(b.rgba, 0x80302010u);
        destroy_machine();
    }
}

// No recorder is attached here: the result is read back as pixels from the GS's own local memory.
TEST_F(ps2_roms, a_scene_sent_through_path_3_is_drawn_into_local_memory) {
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode ? "recompiler" : "interpreter");
        ASSERT_TRUE(build_rom("ps2_gs_scene", mode));
        EXPECT_TRUE(run_until("done\n", 10));
        EXPECT_EQ(text, "ee: gs scene\ndrawn\ndone\n");
        for (const gs_rom_scene_point& p : gs_rom_scene_points) {
            const u32 c = ps2_gs->read_pixel(psmct32, 0, 10, u32(p.x), u32(p.y), true);
            // The mask drops alpha, which the scene points do not state. Shifts bind tighter than
            // the ors, so red 0x10, green 0x20 and blue 0x30 give 0x302010.
            EXPECT_EQ(c & 0xffffff, u32(p.r | p.g << 8 | p.b << 16)) << p.what;
        }
        destroy_machine();
    }
}

// The guest program compares the texels itself after changing a texture by byte, halfword, word
// and doubleword writes, and prints "ok" for each. The host side then checks that the uploads took
// the intended route, which the text alone would not show.
TEST_F(ps2_roms, textures_changed_by_the_processor_upload_their_new_bytes_whoever_writes_local_memory) {
    const std::string expected =
        "ee: ranges\n"
        "ct32 first ok again ok byte ok half ok word ok dword ok\n"
        "ct24 first ok again ok byte ok half ok word ok dword ok\n"
        "ct16 first ok again ok byte ok half ok word ok dword ok\n"
        "t8 first ok again ok byte ok half ok word ok dword ok\n"
        "t4 first ok again ok byte ok half ok word ok dword ok\n"
        "after two frames ct32 ok ct24 ok ct16 ok t8 ok t4 ok\ndone\n";
    // Four runs in all: each upload route under each processor mode, with one expected text.
    for (bool takes : {false, true}) {
        for (u32 mode : {0u, 1u}) {
            SCOPED_TRACE(takes ? "the back end takes the uploads over" : "the core writes local memory");
            SCOPED_TRACE(mode ? "recompiler" : "interpreter");
            ASSERT_TRUE(build_rom("ps2_ranges", mode));
            gs_recording_renderer back_end;
            // Chosen before the program runs, so the first upload already follows this route.
            back_end.takes_uploads = takes;
            ps2_gs->renderer = &back_end;
            EXPECT_TRUE(run_until("done\n", 20));
            EXPECT_EQ(text, expected);
            // tracked counts uploads that carry a record, left those the core did not write
            // itself; each bool adds 0 or 1.
            u32 tracked = 0, left = 0;
            for (const auto& c : back_end.of("upload")) {
                tracked += c.record != nullptr;
                left += !c.core_writes;
            }
            // With no tracked upload the run would say nothing about textures with a record, even
            // if its text matched.
            EXPECT_GT(tracked, 0u);
            // Works both ways: if the back end takes uploads over, at least one must be left to
            // it; otherwise not a single one may be.
            EXPECT_EQ(left != 0, takes);
            ps2_gs->renderer = nullptr;
            destroy_machine();
        }
    }
}

}  // namespace
