// CD-ROM controller: the register protocol, the command set and discs.
#include <gtest/gtest.h>

#include "support/cd_controller_fixture.h"

namespace {

using namespace cd_test;

constexpr u32 reg0 = cd_controller::base, reg1 = reg0 + 1, reg2 = reg0 + 2, reg3 = reg0 + 3;

struct cdrom_commands : ::testing::Test, controller_fixture {};

TEST_F(cdrom_commands, construction_and_delays_from_the_clock) {
    EXPECT_EQ(cd->read8(reg0), 0x09);
    EXPECT_EQ(cd->r.status, 0x02);
    EXPECT_EQ(cd->first_sector_delay(), 564480u);
    EXPECT_EQ(cd->sector_time(), 451584u);
    EXPECT_EQ(cd->ack_delay(), 112396u);
    EXPECT_STREQ(cd->boot_name(), "none");
    EXPECT_EQ(active_cd_controller, cd.get());
}

TEST_F(cdrom_commands, a_reply_waits_for_its_delay_and_raises_interrupt_two) {
    insert_disc();
    intc.i_stat = 0;
    command(0x01);
    run_for(cd_controller::reply_delay - 1);
    EXPECT_TRUE(cd->queued().empty());
    EXPECT_EQ(intc.i_stat, 0u);
    run_for(1);
    ASSERT_EQ(cd->queued().size(), 1u);
    EXPECT_EQ(intc.i_stat, 1u << ps1_intc::irq_cdrom);
}

TEST_F(cdrom_commands, a_command_while_a_response_is_current_is_seen_after_the_acknowledge) {
    insert_disc();
    command(0x01);
    run_for(cd_controller::reply_delay);
    cd->write8(reg0, 1);
    ASSERT_NE(cd->current_response(), nullptr);
    EXPECT_EQ(cd->read8(reg3), 3);

    cd->write8(reg0, 0);
    command(0x19, {0x20});
    run_for(cd_controller::reply_delay);
    ASSERT_EQ(cd->queued().size(), 1u);
    // Still the first response; writing 1 again does not replace it.
    cd->write8(reg0, 1);
    EXPECT_EQ(cd->read8(reg1), 0x02);
    EXPECT_EQ(cd->read8(reg3), 3);

    cd->write8(reg3, 7);
    EXPECT_EQ(cd->read8(reg3), 0);
    EXPECT_EQ(cd->current_response(), nullptr);
    EXPECT_EQ(cd->read8(reg0) & 0x20, 0);
    cd->write8(reg0, 1);
    EXPECT_EQ(cd->read8(reg3), 3);
    EXPECT_EQ(cd->read8(reg1), 0x95);
}

TEST_F(cdrom_commands, register_one_gives_the_bytes_in_order_then_repeats_the_last) {
    insert_disc();
    command(0x0f);  // getparam: six bytes
    run_for(cd_controller::reply_delay);
    cd->write8(reg0, 1);
    std::vector<u8> bytes;
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(cd->read8(reg0) & 0x20, 0) << i;
        bytes.push_back(cd->read8(reg1));
    }
    EXPECT_EQ(bytes, (std::vector<u8>{0x02, 0, 0, 0, 0, 0}));
    EXPECT_EQ(cd->read8(reg0) & 0x20, 0);
    EXPECT_EQ(cd->read8(reg1), 0);
    EXPECT_EQ(cd->read8(reg1), 0);
}

TEST_F(cdrom_commands, a_masked_interrupt_still_queues_the_reply) {
    insert_disc();
    cd->write8(reg0, 1);
    cd->write8(reg2, 0x18);
    cd->write8(reg0, 0);
    intc.i_stat = 0;
    command(0x01);
    run_for(cd_controller::reply_delay);
    EXPECT_EQ(intc.i_stat, 0u);
    EXPECT_EQ(take(), (reply{3, {0x02}}));
    // Any other value unmasks.
    cd->write8(reg0, 1);
    cd->write8(reg2, 0x1f);
    cd->write8(reg0, 0);
    command(0x01);
    run_for(cd_controller::reply_delay);
    EXPECT_EQ(intc.i_stat, 1u << ps1_intc::irq_cdrom);
}

struct command_case {
    const char* name;
    u8 number;
    std::vector<u8> params;
    u8 flags_at_once;     // register 3 right after the command
    std::optional<reply> answer;
};

TEST_F(cdrom_commands, command_table) {
    const command_case cases[] = {
        {"sync", 0x00, {}, 0, reply{2, {0x02}}},
        {"nop", 0x01, {}, 0, reply{3, {0x02}}},
        {"setloc", 0x02, {0x00, 0x02, 0x16}, 0, reply{3, {0x02}}},
        {"forward", 0x04, {}, 0, reply{3, {0x02}}},
        {"backward", 0x05, {}, 0, reply{3, {0x02}}},
        {"standby", 0x07, {}, 0, reply{2, {0x02}}},
        {"stop", 0x08, {}, 0, reply{2, {0x00}}},
        {"pause", 0x09, {}, 3, reply{2, {0x02}}},
        {"init", 0x0a, {}, 3, reply{2, {0x02}}},
        {"mute", 0x0b, {}, 0, reply{3, {0x02}}},
        {"demute", 0x0c, {}, 0, reply{2, {0x02}}},
        {"setfilter", 0x0d, {1, 2}, 0, reply{2, {0x02}}},
        {"setmode", 0x0e, {0x30}, 0, reply{3, {0x02}}},
        {"getparam", 0x0f, {}, 0, reply{3, {0x02, 0, 0, 0, 0, 0}}},
        {"getlocl", 0x10, {}, 0, reply{3, {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"getlocp", 0x11, {}, 0, reply{3, {0, 0, 0, 0, 0, 0, 0, 0}}},
        {"gettn", 0x13, {}, 0, reply{3, {0x02, 0x01, 0x02}}},
        {"gettd 2", 0x14, {0x02}, 0, reply{3, {0x02, 0x00, 0x04}}},
        {"gettd unknown", 0x14, {0x07}, 0, reply{5, {0x02}}},
        {"seekl", 0x15, {}, 0, std::nullopt},
        {"seekp", 0x16, {}, 3, std::nullopt},
        {"test version", 0x19, {0x20}, 0, reply{3, {0x95, 0x07, 0x06, 0xff}}},
        {"test region", 0x19, {0x04}, 0, reply{3, {0x02, 0x00}}},
        {"test other", 0x19, {0x60}, 0, reply{3, {0x02, 0x00}}},
        {"id", 0x1a, {}, 3, reply{2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}},
        {"reset", 0x1c, {}, 0, std::nullopt},
        {"readtoc", 0x1e, {}, 2, reply{3, {0x02}}},
        {"illegal 12", 0x12, {}, 0, reply{5, {0x03, 0x40}}},
        {"illegal 17", 0x17, {}, 0, reply{5, {0x03, 0x40}}},
        {"illegal 1f", 0x1f, {}, 0, reply{5, {0x03, 0x40}}},
        {"out of range", 0x55, {}, 0, reply{5, {0x03, 0x40}}},
    };
    // Two tracks: data 0-149, audio 150-199 (00:04:00 with the lead-in).
    disc.tracks = {{0, 149, cd_type_data_raw}, {150, 199, cd_type_audio}};
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.name);
        ps1_queue.clear();
        cd = std::make_unique<cd_controller>(intc, dmac, memory);
        insert_disc();
        command(c.number, c.params);
        EXPECT_EQ(cd->read8(reg3), c.flags_at_once);
        run_for(cd_controller::reply_delay);
        EXPECT_EQ(take(), c.answer);
    }
}

TEST_F(cdrom_commands, setmode_selects_the_sector_size_and_setloc_checks_its_range) {
    insert_disc();
    const std::array<std::array<u32, 3>, 4> sizes{{{0x00, 2048, 24}, {0x10, 2328, 24},
                                                   {0x20, 2340, 12}, {0x30, 2048, 24}}};
    for (const auto& s : sizes) {
        ask(0x0e, {static_cast<u8>(s[0])});
        EXPECT_EQ(cd->r.sector_size, s[1]) << s[0];
        EXPECT_EQ(cd->r.sector_offset, s[2]) << s[0];
    }
    setloc(1000);
    ask(0x02, {0x00, 0x01, 0x74});  // before 00:02:00: target kept
    EXPECT_EQ(msf_to_lba(cd->r.target), 1000);
}

TEST_F(cdrom_commands, more_than_sixty_four_parameters_are_dropped) {
    insert_disc();
    cd->write8(reg0, 0);
    cd->write8(reg2, 0x20);
    for (int i = 1; i < 100; ++i)
        cd->write8(reg2, 0x77);
    EXPECT_EQ(cd->r.param_count, 64u);
    cd->write8(reg1, 0x0e);
    run_for(cd_controller::reply_delay);
    EXPECT_EQ(cd->r.mode, 0x20);
    EXPECT_EQ(take(), (reply{3, {0x02}}));
}

TEST_F(cdrom_commands, reading_commands_without_a_disc_answer_with_an_error) {
    const u8 numbers[] = {0x03, 0x06, 0x15, 0x16, 0x1b, 0x13, 0x14};
    for (bool attached : {false, true}) {
        if (attached) {
            disc.disc = false;
            cd->attach_disc(&disc);
        }
        for (u8 n : numbers) {
            SCOPED_TRACE(int(n));
            command(n, {0x01});
            run_for(cd_controller::reply_delay);
            EXPECT_EQ(take(), (reply{5, {0x11}}));
            EXPECT_EQ(cd->pending_event(), nullptr);
        }
    }
}

TEST_F(cdrom_commands, id_without_a_disc_is_an_error_and_with_one_flushes_earlier_replies) {
    disc.disc = false;
    cd->attach_disc(&disc);
    EXPECT_EQ(ask(0x1a), (reply{5, {0x11}}));

    disc.disc = true;
    command(0x01);           // its reply is still in flight
    run_for(100);
    command(0x1a);
    run_for(cd_controller::reply_delay);
    // The nop's reply was dropped; the id's came.
    EXPECT_EQ(take_all(), (std::vector<reply>{{2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}}));
    EXPECT_EQ(cd->id_reply_event(), nullptr);
}

TEST_F(cdrom_commands, a_changed_disc_is_seen_after_ten_nops) {
    cd->attach_disc(&disc);
    EXPECT_TRUE(cd->queued().empty());  // the first attach queues nothing
    EXPECT_STREQ(cd->boot_name(), "unknown");
    EXPECT_EQ(ask(0x01), (reply{3, {0x02}}));

    scripted_cd other{10};
    cd->attach_disc(&other);
    EXPECT_EQ(take(), (reply{2, {0x02}}));
    EXPECT_EQ(cd->driver(), &other);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ask(0x01), (reply{3, {0x11}})) << i;
    EXPECT_EQ(other.disc_asks, 0);
    EXPECT_EQ(ask(0x01), (reply{3, {0x02}}));
    EXPECT_EQ(other.disc_asks, 1);
    EXPECT_EQ(ask(0x01), (reply{3, {0x02}}));

    cd->attach_disc(nullptr);
    EXPECT_EQ(take(), (reply{2, {0x10}}));
    EXPECT_EQ(cd->driver(), nullptr);
    EXPECT_STREQ(cd->boot_name(), "none");
    EXPECT_EQ(ask(0x01), (reply{3, {0x11}}));
}

std::u16string warned;

TEST_F(cdrom_commands, an_unusable_driver_is_reported_and_the_old_one_kept) {
    insert_disc();
    warned.clear();
    cd->unusable_warning = [](const char16_t* m) { warned = m; };
    scripted_cd broken{10};
    broken.is_usable = false;
    cd->attach_disc(&broken);
    EXPECT_EQ(cd->driver(), &disc);
    EXPECT_EQ(warned, u"bad");
    EXPECT_TRUE(cd->queued().empty());
    EXPECT_EQ(ask(0x01), (reply{3, {0x02}}));
}

TEST_F(cdrom_commands, register_reads_and_writes_of_other_widths_act_on_the_low_byte) {
    insert_disc();
    cd->write32(reg0, 0xffffff00);
    cd->write16(reg1, 0x0101);  // nop
    run_for(cd_controller::reply_delay);
    cd->write8(reg0, 1);
    EXPECT_EQ(cd->read32(reg3), 3u);
    EXPECT_EQ(cd->read16(reg1), 0x02);
}

}  // namespace
