// The CD-ROM controller feeding the real SPU's XA and CD-audio queues.
#include <gtest/gtest.h>

#include "src/rcnt.h"
#include "src/spu.h"
#include "src/spu_cd_input.h"
#include "support/cd_controller_fixture.h"

namespace {

using namespace cd_test;

// Members are built in declaration order: spu takes rc and input takes spu, so these three lines
// must keep their order.
struct cdrom_spu : ::testing::Test, controller_fixture {
    root_counters rc{false, intc};
    spu_device spu{intc, rc, memory};
    spu_cd_input input{spu};

    cdrom_spu() {
        cd->set_audio_sink(&input);
        // XA audio (mono, 37800 Hz) on 10-49; audio track from 100.
        for (s32 s = 10; s < 50; ++s)
            data_sector(disc.sector(s), s, 1, 1, 0x64);
        // Track 2 begins at sector 100, which is why playing with parameter 0x02 must queue 100
        // and 101 first.
        disc.tracks = {{0, 99, cd_type_data_raw}, {100, 199, cd_type_audio}};
        for (s32 s = 100; s < 200; ++s)
            audio_sector(disc.sector(s), s);
    }
    std::vector<u32> queued_sectors(const sector_queue& q) {
        std::vector<u32> out;
        for (const auto& n : q.nodes) out.push_back(n.sector);
        return out;
    }
};

TEST_F(cdrom_spu, xa_sectors_fill_the_spu_queue_until_it_is_full) {
    insert_disc();
    ask(0x0e, {0x40});
    setloc(10);
    command(0x1b);
    for (int i = 0; i < 3; ++i)
        run_to(cd->pending_event()->time);
    auto sectors = queued_sectors(spu.xa_queue);
    ASSERT_FALSE(sectors.empty());
    EXPECT_EQ(sectors.front(), 10u);
    EXPECT_EQ(spu.xa_queue.room(), 0u);
    // The cursor names the next sector to queue. Starting from 10, a queue holding n sectors
    // leaves it at 10 + n, for example 18 after eight, so a cursor that ran ahead once no room was
    // left would show here.
    EXPECT_EQ(cd->r.xa_cursor, 10u + sectors.size());
}

TEST_F(cdrom_spu, play_fills_the_cd_audio_queue) {
    insert_disc();
    command(0x03, {0x02});
    run_to(cd->pending_event()->time);
    auto sectors = queued_sectors(spu.cdda_queue);
    ASSERT_FALSE(sectors.empty());
    EXPECT_EQ(sectors.front(), 100u);
    EXPECT_EQ(sectors[1], 101u);
}

}  // namespace
