// CD-ROM controller: the register banks, the response protocol, the
// command set and discs.
#include <gtest/gtest.h>

#include "support/cd_controller_fixture.h"

namespace {

using namespace cd_test;

// Four byte-wide registers at consecutive addresses. What registers 1 to 3 do depends on the bank
// last written to register 0.
constexpr u32 reg0 = cd_controller::base, reg1 = reg0 + 1, reg2 = reg0 + 2, reg3 = reg0 + 3;
constexpr u32 irq_bit = 1u << ps1_intc::irq_cdrom;

// Drives the controller through its registers as a program would. The enable and acknowledge
// helpers go through bank 1 and return to bank 0, where commands and parameters are written, so a
// command can follow either directly.
struct cdrom_commands : ::testing::Test, controller_fixture {
    void bank(u8 n) { cd->write8(reg0, n); }
    // Sets which interrupt flag bits may raise the line; they are matched bit by bit against the
    // response type.
    void enable(u8 bits) {
        bank(1);
        cd->write8(reg2, bits);
        bank(0);
    }
    // Clears the flag bits that are set in the argument. Bit 6 is separate and empties the
    // parameter FIFO.
    void acknowledge(u8 bits) {
        bank(1);
        cd->write8(reg3, bits);
        bank(0);
    }
};

TEST_F(cdrom_commands, construction_and_delays_from_the_clock) {
    // Parameters empty and not full, nothing waiting, bank 0.
    EXPECT_EQ(cd->read8(reg0), 0x18);
    EXPECT_EQ(cd->read8(reg3), 0xff);  // every interrupt enabled
    EXPECT_EQ(flags(), 0);
    EXPECT_EQ(cd->r.status, 0x02);
    // At the console's 33,868,800 Hz clock this is 1/60 of a second, and the sector time below is
    // 1/75, one sector at single speed.
    EXPECT_EQ(cd->first_sector_delay(), 564480u);
    EXPECT_EQ(cd->sector_time(), 451584u);
    EXPECT_EQ(cd->ack_delay(), 112396u);
    EXPECT_STREQ(cd->boot_name(), "none");
    // The constructor also makes the new controller the active one, a global that the tests
    // replacing cd change again.
    EXPECT_EQ(active_cd_controller, cd.get());
}

TEST_F(cdrom_commands, a_reply_waits_for_its_delay_and_raises_interrupt_two) {
    insert_disc();
    // Cleared so that a set bit afterwards can come only from this reply.
    intc.i_stat = 0;
    command(0x01);
    EXPECT_EQ(cd->read8(reg0) & 0x80, 0x80);  // busy until the reply
    // Stopping one cycle short and then running one more fixes the delay exactly, not merely as an
    // upper limit.
    run_for(cd_controller::reply_delay - 1);
    EXPECT_EQ(flags(), 0);
    EXPECT_EQ(intc.i_stat, 0u);
    run_for(1);
    EXPECT_EQ(flags(), 3);
    EXPECT_EQ(cd->read8(reg0) & 0xa0, 0x20);  // a byte to read, no longer busy
    EXPECT_EQ(intc.i_stat, irq_bit);
}

TEST_F(cdrom_commands, the_next_response_is_delivered_only_after_the_acknowledge) {
    insert_disc();
    command(0x01);
    run_for(cd_controller::reply_delay);
    // A second command is accepted while the first response is still unacknowledged. Its reply
    // becomes ready on time but has to wait in the queue.
    command(0x19, {0x20});
    run_for(cd_controller::reply_delay);
    ASSERT_EQ(cd->queued().size(), 1u);
    // Still the first response.
    EXPECT_EQ(flags(), 3);
    EXPECT_EQ(cd->read8(reg1), 0x02);
    EXPECT_EQ(cd->read8(reg0) & 0x20, 0);
    // Reading beyond the response gives 0 and does not pull in the queued one.
    EXPECT_EQ(cd->read8(reg1), 0);  // past the end

    // Acknowledging the other bits leaves the response in place.
    acknowledge(0x18);
    EXPECT_EQ(flags(), 3);
    intc.i_stat = 0;
    acknowledge(0x07);
    EXPECT_EQ(flags(), 0);
    // The acknowledge schedules the delivery instead of making it at once: the flags read 0 until
    // next_response_delay has passed.
    ASSERT_NE(cd->delivery_event(), nullptr);
    run_for(cd_controller::next_response_delay);
    EXPECT_EQ(flags(), 3);
    EXPECT_EQ(intc.i_stat, irq_bit);
    // The first byte of the version reply, which shows that the queued response replaced the old
    // one.
    EXPECT_EQ(cd->read8(reg1), 0x95);
    EXPECT_TRUE(cd->queued().empty());
}

TEST_F(cdrom_commands, register_one_gives_the_bytes_in_order_at_any_bank) {
    insert_disc();
    command(0x0f);  // getparam: five bytes
    run_for(cd_controller::reply_delay);
    std::vector<u8> bytes;
    for (u8 i = 0; i < 5; ++i) {
        // Goes through banks 0, 1, 2, 3 and 0 again, so a bank write in the middle of a response
        // must not lose or skip bytes.
        bank(i & 3);
        EXPECT_NE(cd->read8(reg0) & 0x20, 0) << int(i);
        bytes.push_back(cd->read8(reg1));
    }
    EXPECT_EQ(bytes, (std::vector<u8>{0x02, 0, 0, 0, 0}));
    EXPECT_EQ(cd->read8(reg0) & 0x20, 0);
}

TEST_F(cdrom_commands, the_enable_register_masks_the_line_but_not_the_flags) {
    insert_disc();
    enable(0);
    intc.i_stat = 0;
    command(0x01);
    run_for(cd_controller::reply_delay);
    EXPECT_EQ(intc.i_stat, 0u);
    EXPECT_EQ(flags(), 3);
    // At bank 0 this reads the enable bits with the top three bits set: 0 | 0xe0.
    EXPECT_EQ(cd->read8(reg3), 0xe0);
    // Enabling a pending flag raises the line.
    enable(0x1f);
    EXPECT_EQ(intc.i_stat, irq_bit);
    EXPECT_EQ(take(), (reply{3, {0x02}}));

    // The enable bits are matched against the flag bits: type 3 is bits 0
    // and 1, so enabling bit 2 alone lets it pass silently.
    enable(0x04);
    intc.i_stat = 0;
    command(0x01);
    run_for(cd_controller::reply_delay);
    EXPECT_EQ(intc.i_stat, 0u);
    EXPECT_EQ(take(), (reply{3, {0x02}}));
    // Type 3 and enable bit 0 overlap (3 & 1 = 1), so the same reply now raises the line. The
    // interrupt bit is still clear from the silent one.
    enable(0x01);
    command(0x01);
    run_for(cd_controller::reply_delay);
    EXPECT_EQ(intc.i_stat, irq_bit);
}

TEST_F(cdrom_commands, banks_select_what_registers_one_to_three_do) {
    insert_disc();
    command(0x01);
    run_for(cd_controller::reply_delay);
    enable(0x15);
    // Reads of register 3: enable at banks 0 and 2, flags at 1 and 3.
    const u8 expected[4] = {0xf5, 0xe3, 0xf5, 0xe3};
    for (u8 b = 0; b < 4; ++b) {
        bank(b);
        EXPECT_EQ(cd->read8(reg0) & 3, b);
        EXPECT_EQ(cd->read8(reg3), expected[b]) << int(b);
    }
    // Banks 2 and 3 (the volume registers) change nothing of this.
    for (u8 b = 2; b < 4; ++b) {
        // The same values would start a command at bank 0, and would disable every interrupt and
        // acknowledge the response at bank 1.
        bank(b);
        cd->write8(reg1, 0x01);
        cd->write8(reg2, 0x00);
        cd->write8(reg3, 0x07);
    }
    bank(1);
    cd->write8(reg1, 0x01);  // not a command at bank 1
    cd->write8(reg2, 0x15);
    bank(0);
    EXPECT_EQ(cd->r.irq_enable, 0x15);
    // Register 2 takes parameters at bank 0 only; the writes at banks 1 to 3 added none.
    EXPECT_EQ(cd->r.param_count, 0u);
    EXPECT_EQ(flags(), 3);
    // An empty event queue shows that none of the register 1 writes started a command.
    EXPECT_EQ(ps1_queue.head_record(), nullptr);
    // Bank 0 register 3 is the request register.
    cd->write8(reg3, 0xa0);
    EXPECT_EQ(cd->r.request, 0xa0);
    // The request value goes to its own register and leaves the pending response alone.
    EXPECT_EQ(flags(), 3);
}

TEST_F(cdrom_commands, the_parameter_fifo_holds_sixteen_and_bit_six_of_the_acknowledge_empties_it) {
    insert_disc();
    cd->write8(reg2, 0x20);
    EXPECT_EQ(cd->read8(reg0) & 0x18, 0x10);  // not empty, not full
    // Nineteen more writes make twenty in all; the last four are dropped.
    for (int i = 1; i < 20; ++i)
        cd->write8(reg2, 0x77);
    EXPECT_EQ(cd->r.param_count, 16u);
    EXPECT_EQ(cd->read8(reg0) & 0x18, 0x00);  // full
    cd->write8(reg1, 0x0e);
    // The FIFO is emptied when the command is written, not when its reply arrives.
    EXPECT_EQ(cd->read8(reg0) & 0x18, 0x18);  // the command took them
    run_for(cd_controller::reply_delay);
    // Setmode used the first byte, so the writes past sixteen did not push out or overwrite the
    // oldest.
    EXPECT_EQ(cd->r.mode, 0x20);
    EXPECT_EQ(take(), (reply{3, {0x02}}));

    cd->write8(reg2, 0x80);
    acknowledge(0x40);
    EXPECT_EQ(cd->r.param_count, 0u);
    // Writing the bank alone keeps them.
    cd->write8(reg2, 0x80);
    bank(0);
    // The acknowledge helper writes the bank too, so this shows that bit 6 emptied the FIFO above
    // and not the bank change.
    EXPECT_EQ(cd->r.param_count, 1u);
}

struct command_case {
    const char* name;
    u8 number;
    std::vector<u8> params;
    // Expected after reply_delay.
    std::optional<reply> first;
    // Expected within a further first_sector_delay; nullopt when the command answers only once.
    std::optional<reply> second;
};

TEST_F(cdrom_commands, first_and_second_responses_of_each_command) {
    const reply stat{3, {0x02}};
    const reply done{2, {0x02}};
    // Errors set bit 0 of the status byte, so 0x02 becomes 0x03, and the seeks answer 0x02 | 0x40
    // = 0x42. Track numbers and times are in BCD: track 2 starts at 150, plus 150 of lead-in is
    // 300 sectors, or 4 seconds at 75 a second, hence 0x00, 0x04 for gettd.
    const command_case cases[] = {
        {"sync", 0x00, {}, reply{5, {0x03, 0x40}}, std::nullopt},
        {"getstat", 0x01, {}, stat, std::nullopt},
        {"setloc", 0x02, {0x00, 0x02, 0x16}, stat, std::nullopt},
        {"forward", 0x04, {}, stat, std::nullopt},
        {"backward", 0x05, {}, stat, std::nullopt},
        {"standby", 0x07, {}, stat, done},
        {"stop", 0x08, {}, stat, reply{2, {0x00}}},
        {"pause", 0x09, {}, stat, done},
        {"init", 0x0a, {}, stat, done},
        {"mute", 0x0b, {}, stat, std::nullopt},
        {"demute", 0x0c, {}, stat, std::nullopt},
        {"setfilter", 0x0d, {1, 2}, stat, std::nullopt},
        {"setmode", 0x0e, {0x30}, stat, std::nullopt},
        {"getparam", 0x0f, {}, reply{3, {0x02, 0, 0, 0, 0}}, std::nullopt},
        {"getlocl", 0x10, {}, reply{3, {0, 0, 0, 0, 0, 0, 0, 0}}, std::nullopt},
        {"getlocp", 0x11, {}, reply{3, {0, 0, 0, 0, 0, 0, 0, 0}}, std::nullopt},
        {"gettn", 0x13, {}, reply{3, {0x02, 0x01, 0x02}}, std::nullopt},
        {"gettd 2", 0x14, {0x02}, reply{3, {0x02, 0x00, 0x04}}, std::nullopt},
        {"gettd unknown", 0x14, {0x07}, reply{5, {0x02}}, std::nullopt},
        {"seekl", 0x15, {}, reply{3, {0x42}}, done},
        {"seekp", 0x16, {}, reply{3, {0x42}}, done},
        {"test version", 0x19, {0x20}, reply{3, {0x95, 0x07, 0x06, 0xff}}, std::nullopt},
        {"test region", 0x19, {0x04}, reply{3, {0x02, 0x00}}, std::nullopt},
        {"test other", 0x19, {0x60}, reply{3, {0x02, 0x00}}, std::nullopt},
        {"getid", 0x1a, {}, stat, reply{2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}},
        {"reset", 0x1c, {}, stat, std::nullopt},
        {"readtoc", 0x1e, {}, stat, done},
        {"illegal 12", 0x12, {}, reply{5, {0x03, 0x40}}, std::nullopt},
        {"illegal 17", 0x17, {}, reply{5, {0x03, 0x40}}, std::nullopt},
        {"illegal 1f", 0x1f, {}, reply{5, {0x03, 0x40}}, std::nullopt},
        {"out of range", 0x55, {}, reply{5, {0x03, 0x40}}, std::nullopt},
    };
    // Two tracks: data 0-149, audio 150-199 (00:04:00 with the lead-in).
    disc.tracks = {{0, 149, cd_type_data_raw}, {150, 199, cd_type_audio}};
    for (const command_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty event queue and a new controller, so a mode, filter or pending
        // response from one command cannot change the next one's answer.
        ps1_queue.clear();
        cd = std::make_unique<cd_controller>(intc, dmac, memory);
        insert_disc();
        // Puts the target inside the data track, so the seeks have a valid place to go.
        setloc(40);
        command(c.number, c.params);
        EXPECT_EQ(flags(), 0);  // nothing at once
        run_for(cd_controller::reply_delay);
        EXPECT_EQ(take(), c.first);
        run_for(cd->first_sector_delay());
        EXPECT_EQ(take(), c.second);
    }
}

TEST_F(cdrom_commands, setmode_selects_the_sector_size_and_setloc_checks_its_range) {
    insert_disc();
    // Each row is the mode byte, the sector size and the offset of the first byte delivered. With
    // both size bits set (0x30) the result is the same as with neither.
    const std::array<std::array<u32, 3>, 4> sizes{{{0x00, 2048, 24}, {0x10, 2328, 24},
                                                   {0x20, 2340, 12}, {0x30, 2048, 24}}};
    for (const auto& s : sizes) {
        ask(0x0e, {static_cast<u8>(s[0])});
        EXPECT_EQ(cd->r.sector_size, s[1]) << s[0];
        EXPECT_EQ(cd->r.sector_offset, s[2]) << s[0];
    }
    setloc(1000);
    // BCD 00:01:74 is 75 + 74 = 149 sectors, one short of the 150 of the lead-in. The command
    // still answers, but the target stays at 1000.
    ask(0x02, {0x00, 0x01, 0x74});  // before 00:02:00: target kept
    EXPECT_EQ(msf_to_lba(cd->r.target), 1000);
}

TEST_F(cdrom_commands, reading_commands_without_a_disc_answer_with_an_error) {
    const u8 numbers[] = {0x03, 0x06, 0x15, 0x16, 0x1b, 0x13, 0x14};
    // First with no driver attached, then with a driver that reports no disc; both must answer
    // alike.
    for (bool attached : {false, true}) {
        if (attached) {
            disc.disc = false;
            cd->attach_disc(&disc);
        }
        for (u8 n : numbers) {
            SCOPED_TRACE(int(n));
            // The parameter matters to gettd (0x14), which takes a track number; every command
            // gets it to keep the loop uniform.
            command(n, {0x01});
            run_for(cd_controller::reply_delay);
            EXPECT_EQ(take(), (reply{5, {cd->r.status}}));
            // A refused command must leave no read or second response scheduled.
            EXPECT_EQ(cd->pending_event(), nullptr);
        }
    }
}

TEST_F(cdrom_commands, getid_with_the_lid_open_or_an_empty_drive_is_an_error) {
    const reply empty{5, {0x08, 0x40, 0, 0, 0, 0, 0, 0}};
    // Without a disc the first response is still an ordinary status; the error comes as the
    // second.
    EXPECT_EQ(ask(0x1a), (reply{3, {0x02}}));  // nothing ever inserted
    run_for(cd->first_sector_delay());
    EXPECT_EQ(take(), empty);
    disc.disc = false;
    cd->attach_disc(&disc);
    EXPECT_EQ(ask(0x1a), (reply{3, {0x00}}));
    run_for(cd->first_sector_delay());
    EXPECT_EQ(take(), empty);
    cd->attach_disc(nullptr);  // the lid opens
    // With the lid open the first response is already the error: lid bit 0x10 plus error bit 0x01
    // gives 0x11.
    EXPECT_EQ(ask(0x1a), (reply{5, {0x11, 0x80}}));
}

TEST_F(cdrom_commands, a_disc_is_there_from_insertion_and_a_change_shows_the_lid_once) {
    // Attached directly and not through insert_disc, so the test sees the drive before any command
    // has been sent to it.
    cd->attach_disc(&disc);
    EXPECT_TRUE(cd->queued().empty());
    EXPECT_EQ(flags(), 0);  // an insertion raises nothing
    EXPECT_STREQ(cd->boot_name(), "unknown");
    // No status command needed first: the disc reads at once.
    setloc(20);
    command(0x06);
    run_for(cd_controller::reply_delay);
    // 0x02 with the reading bit 0x20 added.
    EXPECT_EQ(take(), (reply{3, {0x22}}));
    // Reading is paused and every response drained, so the replies checked next belong to the disc
    // change.
    ask(0x09);
    run_for(cd->sector_time());
    take_all();

    // The controller holds the pointer it is given, so this disc has to outlive its time in the
    // drive.
    scripted_cd other{10};
    cd->attach_disc(&other);
    EXPECT_EQ(cd->driver(), &other);
    // The first status after a change has the lid bit, 0x02 | 0x10 = 0x12; reading it clears the
    // bit, so the next gives 0x02.
    EXPECT_EQ(ask(0x01), (reply{3, {0x12}}));
    EXPECT_EQ(ask(0x01), (reply{3, {0x02}}));

    cd->attach_disc(nullptr);
    EXPECT_EQ(cd->driver(), nullptr);
    EXPECT_STREQ(cd->boot_name(), "none");
    // With nothing in the drive bit 1 is gone too, leaving the lid bit alone.
    EXPECT_EQ(ask(0x01), (reply{3, {0x10}}));
    EXPECT_EQ(ask(0x01), (reply{3, {0x10}}));  // stays open without a disc
    cd->attach_disc(&disc);
    EXPECT_EQ(ask(0x01), (reply{3, {0x12}}));
    EXPECT_EQ(ask(0x01), (reply{3, {0x02}}));
}

TEST_F(cdrom_commands, a_machine_reset_empties_the_registers_and_keeps_the_disc) {
    insert_disc();
    enable(0x07);
    command(0x01);
    // Sent without waiting for the first, so the reset meets work in progress as well as a
    // delivered response and, from the write below, an unused parameter.
    command(0x01);
    run_for(cd_controller::reply_delay);
    cd->write8(reg2, 0x11);
    cd->reset_drive();
    EXPECT_EQ(flags(), 0);
    EXPECT_TRUE(cd->queued().empty());
    EXPECT_EQ(cd->read8(reg0), 0x18);
    // No lid bit: the reset does not count as a disc change.
    EXPECT_EQ(ask(0x01), (reply{3, {0x02}}));
}

// At namespace scope because the warning callback below is a lambda without captures, which cannot
// reach a test's local variables.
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
    // A refused driver must not show as a change either, so the lid bit stays clear.
    EXPECT_EQ(ask(0x01), (reply{3, {0x02}}));
}

TEST_F(cdrom_commands, wider_accesses_repeat_the_byte_access_at_its_address) {
    insert_disc();
    // All four bytes go to register 0, lowest first: 0, 0, 0, 1. The bank is therefore 1 and must
    // be set back before the command.
    cd->write32(reg0, 0x01000000);  // the index is 0 after three bytes, 1 after the fourth
    cd->write8(reg0, 0);
    cd->write8(reg1, 0x01);  // getstat
    run_for(cd_controller::reply_delay);
    cd->write16(reg0, 0x0100);  // index 0, then 1
    // Bank 1 is selected, so the flags byte 0xe3 is read four times from the one address.
    EXPECT_EQ(cd->read32(reg3), 0xe3e3e3e3u);
    EXPECT_EQ(cd->read16(reg0) & 0x0303, 0x0101);
    // The response byte is still unread: the 16-bit read at register 0 did not run on into
    // register 1 and consume it.
    EXPECT_EQ(cd->read8(reg1), 0x02);
}

}  // namespace
