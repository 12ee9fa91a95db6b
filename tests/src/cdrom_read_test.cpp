// CD-ROM controller: reading, DMA, XA and CD audio.
#include <gtest/gtest.h>

#include "support/cd_controller_fixture.h"

namespace {

using namespace cd_test;

constexpr u32 reg0 = cd_controller::base, reg2 = reg0 + 2;

struct cdrom_read : ::testing::Test, controller_fixture {
    // Starts a read at lba and answers the time the read began.
    u64 start_read(s32 lba, u8 command = 0x06) {
        setloc(lba);
        u64 t = ps1_time;
        this->command(command);
        return t;
    }
    // Runs to the first sector's read (first-sector delay plus acknowledge
    // delay) and takes the command's acknowledge.
    void run_to_ack(u64 began) {
        run_to(began + cd->first_sector_delay() + cd->ack_delay());
        ASSERT_EQ(take(), (reply{3, {0x22}}));
    }
    void run_to_next_sector() { run_to(cd->pending_event()->time); }
    // Pause, and drain what came before its completion.
    void pause() {
        command(0x09);
        run_for(cd_controller::reply_delay + cd->sector_time());
        take_all();
        EXPECT_EQ(flags(), 0);
    }
};

TEST_F(cdrom_read, sectors_arrive_one_each_sector_time_after_the_acknowledge) {
    struct speed {
        u8 mode;
        u32 interval;
    };
    for (speed s : {speed{0x00, 451584}, speed{0x80, 225792}}) {
        SCOPED_TRACE(int(s.mode));
        ps1_queue.clear();
        ps1_time = 0;
        cd = std::make_unique<cd_controller>(intc, dmac, memory);
        insert_disc();
        ask(0x0e, {s.mode});
        u64 began = start_read(5);
        u64 t0 = began + cd->first_sector_delay();
        run_to_ack(began);
        for (int i = 0; i < 3; ++i) {
            u64 due = t0 + u64(i + 1) * s.interval;
            run_to(due - 1);
            EXPECT_EQ(flags(), 0) << i;
            run_to(due);
            EXPECT_EQ(take(), (reply{1, {0x22}})) << i;
            EXPECT_EQ(position(), 6 + i);
            EXPECT_EQ(msf_to_lba(cd->r.target), 6 + i);
            EXPECT_NE(cd->read8(reg0) & 0x40, 0);
        }
        // getlocl: the last sector's header and subheader.
        EXPECT_EQ(cd->r.locl[2], 0x07);  // sector 7 is 00:02:07
    }
}

TEST_F(cdrom_read, dma_delivers_the_selected_part_of_the_sector) {
    struct sizes {
        u8 mode;
        u32 bytes, offset;
    };
    for (sizes s : {sizes{0x00, 2048, 24}, sizes{0x10, 2328, 24}, sizes{0x20, 2340, 12}}) {
        SCOPED_TRACE(s.bytes);
        ps1_queue.clear();
        cd = std::make_unique<cd_controller>(intc, dmac, memory);
        insert_disc();
        ask(0x0e, {s.mode});
        u64 began = start_read(20);
        run_to_ack(began);
        run_to_next_sector();
        take();
        std::fill(ram.begin(), ram.end(), 0);
        // Channel 3 through the DMA controller: one block of the sector's words.
        dmac.write32(0x1f8010b0, 0x80100000);
        dmac.write32(0x1f8010b4, 0x10000 | s.bytes / 4);
        dmac.write32(0x1f8010b8, 0x11000000);
        EXPECT_EQ(0, std::memcmp(&ram[0x100000], disc.sector(20) + s.offset, s.bytes));
        EXPECT_EQ(ram[0x100000 + s.bytes], 0);
        EXPECT_EQ(cd->r.data_left, 0u);
        EXPECT_EQ(cd->read8(reg0) & 0x40, 0);
        EXPECT_EQ(cd->read8(reg2), 0);  // nothing left
    }
}

TEST_F(cdrom_read, the_data_register_and_dma_share_one_fifo_that_the_request_register_resets) {
    insert_disc();
    u64 began = start_read(20);
    run_to_ack(began);
    run_to_next_sector();
    std::vector<u8> got;
    for (int i = 0; i < 16; ++i)
        got.push_back(cd->read8(reg2));
    EXPECT_EQ(0, std::memcmp(got.data(), disc.sector(20) + 24, 16));
    EXPECT_EQ(cd->r.data_left, 2032u);
    cd->dma_read(0x80000000, 0x10000 | 512, 0x01000200);  // asks for 2048: gets 2032
    EXPECT_EQ(0, std::memcmp(&ram[0], disc.sector(20) + 40, 2032));
    EXPECT_EQ(cd->r.data_left, 0u);
    EXPECT_EQ(cd->read8(reg0) & 0x40, 0);

    // Bit 7 clear empties the FIFO; set again, it is filled from the sector.
    cd->write8(reg0 + 3, 0x80);
    EXPECT_EQ(cd->r.data_left, 2048u);
    cd->read8(reg2);
    cd->write8(reg0 + 3, 0x80);  // already wanted: no refill
    EXPECT_EQ(cd->r.data_left, 2047u);
    cd->write8(reg0 + 3, 0x00);
    EXPECT_EQ(cd->read8(reg0) & 0x40, 0);
    EXPECT_EQ(cd->read8(reg2), 0);
    cd->write8(reg0 + 3, 0x80);
    EXPECT_NE(cd->read8(reg0) & 0x40, 0);
    EXPECT_EQ(cd->read8(reg2), disc.sector(20)[24]);
}

TEST_F(cdrom_read, dma_is_clipped_at_the_end_of_ram_and_zero_size_takes_the_sector) {
    insert_disc();
    u64 began = start_read(20);
    run_to_ack(began);
    run_to_next_sector();
    std::fill(ram.begin(), ram.end(), 0);
    cd->dma_read(0x801fff00, 0, 0x01000200);  // size 0: the whole 2048
    EXPECT_EQ(0, std::memcmp(&ram[0x1fff00], disc.sector(20) + 24, 0x100));
    EXPECT_EQ(ram[0], 0);
    EXPECT_EQ(cd->r.data_left, 0u);
    // Nowhere to go, and toward the controller: ignored.
    cd->dma_read(0x1f000000, 0x10000 | 4, 0x01000200);
    dma_channel toward{0x80000000, 0x10004, 0x01000201, 0};
    cd->dma_transfer(3, toward);
}

TEST_F(cdrom_read, msf_rolls_over_seconds_and_minutes) {
    const std::array<std::array<u8, 6>, 2> cases{{{0, 2, 74, 0, 3, 0}, {0, 59, 74, 1, 0, 0}}};
    insert_disc();
    for (const auto& c : cases) {
        u8 start[3] = {c[0], c[1], c[2]};
        u64 began = start_read(msf_to_lba(start));
        run_to_ack(began);
        run_to_next_sector();
        EXPECT_EQ(cd->r.position[0], c[3]);
        EXPECT_EQ(cd->r.position[1], c[4]);
        EXPECT_EQ(cd->r.position[2], c[5]);
        take_all();
    }
}

TEST_F(cdrom_read, a_sector_not_ready_changes_nothing_and_is_tried_again) {
    insert_disc();
    disc.hold = true;  // the read start finds nothing
    u64 began = start_read(5);
    run_to_ack(began);
    EXPECT_EQ(flags(), 0);
    disc.open = true;
    run_to_next_sector();  // the read start again
    EXPECT_EQ(flags(), 0);
    run_to_next_sector();
    ASSERT_EQ(take(), (reply{1, {0x22}}));
    ASSERT_EQ(position(), 6);

    // Sector 6 is out of the window and its new read stays in flight.
    disc.prefetch(150);
    disc.open = false;
    const cd_registers before = cd->r;
    u64 due = cd->pending_event()->time;
    run_to(due);
    EXPECT_EQ(flags(), 0);
    EXPECT_EQ(position(), 6);
    EXPECT_EQ(msf_to_lba(cd->r.target), 6);
    EXPECT_EQ(0, std::memcmp(cd->r.locl, before.locl, 8));
    EXPECT_EQ(0, std::memcmp(cd->r.locp, before.locp, 8));
    EXPECT_EQ(cd->pending_event()->time, due + cd->sector_time());
    disc.open = true;
    run_to_next_sector();
    EXPECT_EQ(take(), (reply{1, {0x22}}));
    EXPECT_EQ(cd->r.locl[2], 0x06);  // now sector 6 (00:02:06)
}

TEST_F(cdrom_read, a_sector_that_cannot_be_read_ends_the_read_with_an_error) {
    const reply error{5, {0x07, 0x04}};  // motor, seek error, error; "seek failed"
    // The first sector of the read fails: the acknowledge, then the error.
    insert_disc();
    disc.hold = disc.fail = true;
    start_read(5);
    run_for(cd->first_sector_delay() + cd->ack_delay() + 2 * cd->sector_time());
    EXPECT_EQ(take_all(), (std::vector<reply>{{3, {0x22}}, error}));
    EXPECT_EQ(cd->r.status & 0x20, 0);  // no longer reading
    run_for(4 * cd->sector_time());
    EXPECT_EQ(flags(), 0);  // and nothing more comes

    // A later sector fails after the first arrived.
    disc.hold = disc.fail = false;
    disc.open = true;  // the failed reads' requests are done with
    u64 began = start_read(5);
    run_to_ack(began);
    run_to_next_sector();
    ASSERT_EQ(take(), (reply{1, {0x22}}));
    disc.prefetch(200);  // the next sector must be read anew
    disc.open = false;
    disc.hold = disc.fail = true;
    run_for(2 * cd->sector_time());
    EXPECT_EQ(take_all(), (std::vector<reply>{error}));
    EXPECT_EQ(cd->r.status & 0x20, 0);
}

TEST_F(cdrom_read, a_reply_due_after_the_next_sector_pushes_the_sector_back) {
    insert_disc();
    u64 began = start_read(5);
    run_to_ack(began);
    u64 due = cd->pending_event()->time;
    run_to(due - 1000);
    command(0x01);
    u64 reply_at = ps1_time + cd_controller::reply_delay;
    EXPECT_EQ(cd->pending_event()->time, reply_at + 2000);
    run_to(reply_at);
    EXPECT_EQ(take_all(), (std::vector<reply>{{3, {0x22}}}));
    run_to(reply_at + 2000);
    EXPECT_EQ(take(), (reply{1, {0x22}}));
    EXPECT_EQ(cd->pending_event()->time, reply_at + 2000 + cd->sector_time());
}

TEST_F(cdrom_read, reset_and_eject_stop_a_read) {
    insert_disc();
    cd->set_audio_sink(&sink);
    u64 began = start_read(5);
    run_to_ack(began);
    run_to_next_sector();
    cd->reset_drive();
    EXPECT_EQ(cd->pending_event(), nullptr);
    EXPECT_EQ(cd->r.status & cd_controller::status_reading, 0);
    EXPECT_EQ(flags(), 0);  // responses are gone
    EXPECT_EQ(sink.xa_rewinds.back(), 6u);
    EXPECT_EQ(ask(0x01), (reply{3, {0x02}}));  // the disc is still there

    began = start_read(5);
    run_to_ack(began);
    cd->attach_disc(nullptr);
    EXPECT_EQ(cd->pending_event(), nullptr);
    EXPECT_EQ(take(), (reply{5, {0x11, 0x08}}));  // the lid opened mid-read
    run_for(cd->sector_time() * 4);
    EXPECT_EQ(flags(), 0);
}

TEST_F(cdrom_read, seek_replies_when_its_sector_is_there) {
    insert_disc();
    setloc(40);
    u64 t = ps1_time;
    command(0x15);
    EXPECT_EQ(flags(), 0);  // nothing at once
    run_for(cd_controller::reply_delay);
    EXPECT_EQ(take(), (reply{3, {0x42}}));
    run_to(t + cd->seek_time() - 1);
    EXPECT_EQ(flags(), 0);
    run_to(t + cd->seek_time());
    EXPECT_EQ(take(), (reply{2, {0x02}}));
    EXPECT_EQ(position(), 40);
    EXPECT_EQ(cd->r.locl[2], 0x40);
    EXPECT_EQ(cd->pending_event(), nullptr);
}

// Sectors 10-19 of file 1: even ones data, odd ones XA audio on channel 1,
// except 13 on channel 2.
struct cdrom_xa : cdrom_read {
    cdrom_xa() {
        for (s32 s = 10; s < 20; ++s)
            data_sector(disc.sector(s), s, 1, s == 13 ? 2 : 1, s % 2 ? 0x64 : 0x08);
        cd->set_audio_sink(&sink);
    }
    // Reads ten sectors from 10 and answers the sectors that got a data-ready.
    std::vector<s32> read_ten(u8 command) {
        u64 began = start_read(10, command);
        run_to_ack(began);
        std::vector<s32> ready;
        for (int i = 0; i < 10; ++i) {
            run_to_next_sector();
            for (const reply& r : take_all()) {
                EXPECT_EQ(r.type, 1);
                ready.push_back(10 + i);
            }
        }
        return ready;
    }
};

TEST_F(cdrom_xa, a_streaming_read_sends_audio_to_the_spu_without_data_ready) {
    insert_disc();
    ask(0x0d, {1, 1});
    ask(0x0e, {0x48});  // XA, filtered
    EXPECT_EQ(read_ten(0x1b), (std::vector<s32>{10, 12, 14, 16, 18}));
    EXPECT_EQ(sink.xa, (std::vector<u32>{11, 15, 17, 19}));
    ASSERT_FALSE(sink.xa_bytes.empty());
    EXPECT_EQ(sink.xa_bytes[0].size(), 2336u);
    EXPECT_EQ(0, std::memcmp(sink.xa_bytes[0].data(), disc.sector(11) + 16, 2336));
    ASSERT_FALSE(sink.xa_rewinds.empty());
}

TEST_F(cdrom_xa, a_normal_read_does_both_and_without_the_filter_takes_every_channel) {
    insert_disc();
    ask(0x0d, {1, 1});
    ask(0x0e, {0x48});
    EXPECT_EQ(read_ten(0x06), (std::vector<s32>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(sink.xa, (std::vector<u32>{11, 15, 17, 19}));
    EXPECT_EQ(cd->r.status & cd_controller::status_playing, cd_controller::status_playing);

    pause();
    sink.xa.clear();
    ask(0x0e, {0x40});
    read_ten(0x06);
    EXPECT_EQ(sink.xa, (std::vector<u32>{11, 13, 15, 17, 19}));
}

TEST_F(cdrom_xa, a_full_spu_queue_is_offered_the_rest_later_and_no_spu_means_no_hand_off) {
    insert_disc();
    ask(0x0e, {0x40});
    sink.room = 2;
    u64 began = start_read(10, 0x1b);
    run_to_ack(began);
    run_to_next_sector();  // 10
    run_to_next_sector();  // 11: 11 and 13 taken, 15 refused
    EXPECT_EQ(sink.xa, (std::vector<u32>{11, 13}));
    sink.room = 100;
    run_to_next_sector();  // 12: data
    run_to_next_sector();  // 13: the rest
    EXPECT_EQ(sink.xa, (std::vector<u32>{11, 13, 15, 17, 19}));

    take_all();
    pause();
    cd->set_audio_sink(nullptr);
    sink.xa.clear();
    read_ten(0x1b);
    EXPECT_TRUE(sink.xa.empty());
}

// Track 2 (100-109) and track 3 (110-199) are audio; 103 carries a data sync.
struct cdrom_audio : cdrom_read {
    cdrom_audio() {
        disc.tracks = {{0, 99, cd_type_data_raw}, {100, 109, cd_type_audio}, {110, 199, cd_type_audio}};
        for (s32 s = 100; s < 200; ++s)
            audio_sector(disc.sector(s), s);
        data_sector(disc.sector(103), 103);
        cd->set_audio_sink(&sink);
    }
};

TEST_F(cdrom_audio, play_feeds_the_spu_skipping_data_sectors_and_pauses_at_the_track_end) {
    insert_disc();
    ask(0x0e, {0x06});  // auto-pause and reports
    command(0x03, {0x02});
    EXPECT_EQ(position(), 100);
    std::vector<reply> got;
    std::vector<std::array<u8, 8>> locp_seen;
    for (int i = 0; i < 12 && cd->pending_event(); ++i) {
        locp_seen.push_back({});
        std::memcpy(locp_seen.back().data(), cd->r.locp, 8);
        run_to(cd->pending_event()->time);
        for (const reply& r : take_all())
            got.push_back(r);
    }
    ASSERT_GE(sink.cdda.size(), 10u);
    EXPECT_EQ(sink.cdda[0], 100u);
    EXPECT_EQ(sink.cdda[3], 104u);  // 103 skipped
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[0], (reply{3, {0x82}}));
    // Reports alternate between the relative time (bit 7 on the second)
    // and the absolute time of the last sector read.
    for (size_t i = 1; i < 9; ++i) {
        SCOPED_TRACE(i);
        const auto& l = locp_seen[i - 1];
        const reply& r = got[i];
        ASSERT_EQ(r.type, 1);
        ASSERT_EQ(r.bytes.size(), 8u);
        EXPECT_EQ(r.bytes[0], 0x82);
        EXPECT_EQ(r.bytes[1], 0x02);
        EXPECT_EQ(r.bytes[2], 0x01);
        if (i % 2)
            EXPECT_EQ((std::vector<u8>{r.bytes[3], r.bytes[4], r.bytes[5]}),
                      (std::vector<u8>{l[2], u8(l[3] | 0x80), l[4]}));
        else
            EXPECT_EQ((std::vector<u8>{r.bytes[3], r.bytes[4], r.bytes[5]}),
                      (std::vector<u8>{l[5], l[6], l[7]}));
        EXPECT_EQ(r.bytes[6], 0);
        EXPECT_EQ(r.bytes[7], 0);
    }
    EXPECT_EQ(got[1].bytes[3], 0x00);
    EXPECT_EQ(got[2].bytes[5], 0x26);  // sector 101 is 00:03:26
    EXPECT_EQ(got[9], (reply{4, {0x02}}));
    EXPECT_EQ(position(), 109);
    EXPECT_EQ(cd->pending_event(), nullptr);
    EXPECT_EQ(cd->r.status & cd_controller::status_playing, 0);
}

TEST_F(cdrom_audio, play_of_the_start_of_the_disc_starts_nothing) {
    insert_disc();
    command(0x03);  // target is still 00:00:00
    EXPECT_EQ(cd->pending_event(), nullptr);
    run_for(cd_controller::reply_delay);
    EXPECT_EQ(take(), (reply{3, {0x02}}));
}

// A sub-Q channel for each sector; a bad check word or an ADR other than 1
// keeps the previous getlocp answer.
TEST(cdrom_subq, a_bad_sub_q_keeps_the_previous_position_report) {
    controller_fixture f;
    scripted_cd subq_disc{60, 16};
    for (s32 s = 0; s < 60; ++s) {
        data_sector(subq_disc.sector(s), s);
        u8* q = subq_disc.sector(s) + raw;
        u8 abs[3];
        lba_to_msf(s, abs);
        const u8 fields[10] = {0x41, 0x01, 0x01, 0x00, 0x00, to_bcd(u32(s)), 0x00,
                               to_bcd(abs[0]), to_bcd(abs[1]), to_bcd(abs[2])};
        std::memcpy(q, fields, 10);
        u16 crc = subq_crc16(q, 10);
        q[10] = u8(crc >> 8), q[11] = u8(crc);
        if (s == 12) q[11] ^= 1;
        if (s == 13) {
            q[0] = 0x42;
            crc = subq_crc16(q, 10);
            q[10] = u8(crc >> 8), q[11] = u8(crc);
        }
    }
    f.cd->attach_disc(&subq_disc);
    ASSERT_EQ(f.ask(0x01), (reply{3, {0x02}}));
    f.setloc(10);
    f.command(0x06);
    std::vector<u8> rel_frames;
    for (int i = 0; i < 6; ++i) {
        f.run_to(f.cd->pending_event()->time);
        rel_frames.push_back(f.cd->r.locp[4]);
    }
    // The read start reads 10; each sector event reads the next.
    EXPECT_EQ(rel_frames, (std::vector<u8>{0x10, 0x10, 0x11, 0x11, 0x11, 0x14}));
    EXPECT_EQ(f.cd->r.locp[0], 0x01);
    EXPECT_EQ(f.cd->r.locp[7], 0x14);  // absolute 00:02:14
}

}  // namespace
