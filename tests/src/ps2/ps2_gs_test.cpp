// The GS as the frame drives it: the CSR's events and FIELD bit, IMR's
// masking of the GS interrupt, the vertical-blank events of each frame and
// the state chunk.
#include "src/ps2/ps2_gs.h"

#include <gtest/gtest.h>

#include "src/ps2/ps2_intc.h"
#include "support/fake_cpu.h"
#include "support/gs_recording_renderer.h"
#include "support/log_capture.h"
#include "support/state_bytes.h"

namespace {

// Exercises the GS as a timed device: guest writes to CSR and IMR, events raised directly or by
// the PS2 clock, and the interrupt bits that reach the INTC. CSR both clears recorded events and
// decides which later ones are recorded, while IMR decides whether a recorded one interrupts. The
// frame test moves ps2_time by hand and runs the due events, and the state test saves one device
// and loads the chunk into fresh ones.
constexpr u32 csr = 0x12001000, imr = 0x12001010;

struct ps2_gs_test : ::testing::Test, ps2_clock_fixture {
    intc_device intc;
    gs_device gs;
    ps2_gs_test() { gs.intc = &intc; }
    // Runs the PS2 clock to t, firing what falls due.
    void run_to(u64 t) {
        ps2_time = t;
        run_due_ps2_events();
    }
};

TEST_F(ps2_gs_test, csr_records_armed_events_and_imr_masks_the_interrupt) {
    struct row {
        const char* what;
        u64 csr_write, imr_write;  // ~0: no write
        u32 raised;
        u64 csr;
        u32 stat;
    };
    // The rows share one device and depend on their order: what one arms or unmasks holds until a
    // later write changes it. VSINT stays unmasked from the fourth row until the reset in the
    // last.
    const row rows[] = {
        {"nothing is armed after reset", ~0ull, ~0ull, 8, 0, 0},
        {"armed, masked by IMR: recorded only", 8, ~0ull, 8, 8, 0},
        {"writing the bit clears it", 8, ~0ull, 0, 0, 0},
        {"VSMSK clear: the GS interrupt", 8, 0xffff & ~0x800ull, 8, 8, 1u << intc_device::irq_gs},
        {"an event not armed is not recorded", 8, ~0ull, 2, 0, 0},
        {"a write arms only what it names", 2, ~0ull, 8 | 2, 2, 0},
        {"reset: registers cleared, IMR all ones", 0x200, ~0ull, 2, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        intc.stat = 0;
        if (r.imr_write != ~0ull)
            gs.write64(imr, r.imr_write);
        if (r.csr_write != ~0ull)
            gs.write64(csr, r.csr_write);
        gs.raise_event(r.raised);
        EXPECT_EQ(gs.read64(csr) & 0x1f, r.csr);
        EXPECT_EQ(intc.stat, r.stat);
    }
    EXPECT_EQ(gs.read64(imr), ~0ull);
    // The window's mirror and its other widths.
    gs.write64(0x12001410, 0x1234);
    EXPECT_EQ(gs.read64(imr), 0x1234u);
    log_capture log;
    EXPECT_EQ(gs.read32(csr), 0u);
    // This would set IMR back to all ones if it took effect; the value below shows that the 32-bit
    // write is dropped.
    gs.write32(csr, 0x200);
    EXPECT_EQ(gs.read64(imr), 0x1234u);
    EXPECT_TRUE(log.has(log_gs, "ps2gs: unsupported 32-bit read 12001000 ignored"));
}

TEST_F(ps2_gs_test, each_frame_has_its_vertical_blank_end_then_start) {
    gs_recording_renderer back_end;
    gs.renderer = &back_end;
    gs.write64(csr, 8);
    for (u32 frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        const u64 start = ps2_time;
        gs.start_frame();
        intc.stat = 0;
        // Clears the VSINT recorded in the frame before and arms it again for this one.
        gs.write64(csr, 8);
        run_to(start + gs_device::vblank_end_delay - 1);
        EXPECT_EQ(intc.stat, 0u);
        run_to(start + gs_device::vblank_end_delay);
        EXPECT_EQ(intc.stat, 1u << intc_device::irq_vblank_end);
        EXPECT_EQ(back_end.of("display").size(), frame + 1);
        EXPECT_EQ((gs.read64(csr) & gs_device::csr_field) != 0, frame == 0);  // toggled each frame
        EXPECT_EQ(gs.read64(csr) & gs_device::csr_vsint, 0u);
        run_to(start + gs_device::vblank_start_delay);
        // stat is not cleared between the two events, so both bits are set. The GS bit is absent
        // because IMR still masks VSINT.
        EXPECT_EQ(intc.stat, 1u << intc_device::irq_vblank_end | 1u << intc_device::irq_vblank_start);
        EXPECT_EQ(gs.read64(csr) & gs_device::csr_vsint, gs_device::csr_vsint);
        run_to(start + 4915200);
    }
    // Events come from start_frame alone: with no further call, nothing is left in the queue.
    EXPECT_EQ(ps2_queue.head_record(), nullptr);
}

TEST_F(ps2_gs_test, the_state_chunk_round_trips_and_a_bad_cursor_format_is_refused) {
    gs.write64(0x12000070, 0x1122334455667788ull);  // DISPFB1
    gs.write64(csr, 3);
    gs.local_memory[12345] = 0x5a;
    // 63 is the largest format number a load accepts; 64 below is refused.
    gs.r.dst_cursor.psm = 63;
    std::vector<u8> file = state_file([&](state_writer& w) { gs.save_state(w); });
    EXPECT_EQ(chunk_tags(file), std::vector<u32>{gs_device::chunk_id});

    gs_device other;
    ASSERT_TRUE(load_into(other, file));
    EXPECT_EQ(other.read64(0x12000070), 0x1122334455667788ull);
    EXPECT_EQ(other.r.event_armed, 3u);
    EXPECT_EQ(other.local_memory[12345], 0x5a);
    EXPECT_EQ(other.r.dst_cursor.psm, 63u);

    gs.r.src_cursor.psm = 64;
    file = state_file([&](state_writer& w) { gs.save_state(w); });
    gs_device refusing;
    EXPECT_FALSE(load_into(refusing, file));
    // A refused load leaves the device's registers as they were, here still 0.
    EXPECT_EQ(refusing.read64(0x12000070), 0u);
}

}  // namespace
