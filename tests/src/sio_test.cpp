/*
 * Exercises a serial controller through its registers, with peripherals plugged into its slots.
 * The first byte written to the data register is offered to the slots of the current connector;
 * the one that accepts it stays selected and answers later bytes until it ends the transfer, the
 * connector bit changes or disconnect is called. An acknowledge follows after the peripheral's own
 * delay, by way of the shared event queue, so tests advance the clock with run_to and then look at
 * i_stat or the status register. The last tests save and load the device's chunk, whole and
 * damaged.
 */
#include "src/sio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/state_stream.h"
#include "src/intc.h"
#include "src/memcard.h"
#include "src/pad.h"
#include "src/scheduler.h"
#include "support/fake_cpu.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"
#include "support/state_bytes.h"

namespace {

constexpr u32 data_reg = 0x1f801040, status_reg = 0x1f801044, mode_reg = 0x1f801048,
              control_reg = 0x1f80104a, baud_reg = 0x1f80104e;

// A peripheral that takes one select byte and answers the byte sent plus
// one, for a set number of bytes; it counts aborts and saves a tagged chunk.
struct fake_peripheral : sio_peripheral {
    u8 select;
    int length;
    s32 delay;
    int sent = 0, aborts = 0, loads = 0;
    u32 tag;
    fake_peripheral(u8 select_, int length_, s32 delay_ = 1500, u32 tag_ = 0x46414b01)
        : select(select_), length(length_), delay(delay_), tag(tag_) {}
    // The select byte itself is not counted: sent restarts here and grows only in transfer.
    bool begin(u8 first) override {
        sent = 0;
        return first == select;
    }
    // Returning false on the last byte ends the selection, though its answer is still delivered.
    // With length 2, the first byte gives 1 < 2, true, and the second 2 < 2, false.
    bool transfer(u8 in, u8* out) override {
        *out = static_cast<u8>(in + 1);
        return ++sent < length;
    }
    void abort() override { ++aborts; }
    void save_state(state_writer& w) override {
        w.begin_chunk(tag);
        w.write_u32(u32(sent));
        w.end_chunk();
    }
    bool load_state(u32 t, state_reader& r) override {
        u32 v = 0;
        if (t != tag || !r.read_u32(&v))
            return false;
        sent = int(v);
        ++loads;
        return true;
    }
    s32 ack_delay() override { return delay; }
};

struct sio_test : ::testing::Test, ps1_clock_fixture {
    ps1_intc intc;
    sio_device sio{0, intc};

    // Moves the clock without running a processor, so a delayed interrupt can be checked one cycle
    // before it is due and again on time.
    void run_to(u64 t) {
        ps1_time = t;
        run_due_events();
    }
    bool sio_irq() const { return (intc.i_stat >> ps1_intc::irq_sio) & 1; }
};

TEST_F(sio_test, first_byte_selects_the_slot_that_accepts_it_and_reads_its_number) {
    fake_peripheral pad(0x01, 4), card(0x81, 4);
    sio.plug(0, &pad);
    sio.plug(0, &card);
    sio.write8(data_reg, 0x01);
    EXPECT_EQ(sio.read8(data_reg), 0);
    EXPECT_EQ(sio.selection(), 0x00000000u);
    EXPECT_TRUE(sio.answered());
    // Without this, 0x81 would go to the pad as data. Once deselected, the device offers it to
    // slot 0, which refuses, and then slot 1 takes it and its number becomes the reply.
    sio.disconnect();

    sio.write8(data_reg, 0x81);
    EXPECT_EQ(sio.read8(data_reg), 1);
    EXPECT_EQ(sio.selection(), 0x00000001u);
    sio.write8(data_reg, 0x10);
    EXPECT_EQ(sio.read8(data_reg), 0x11);
}

TEST_F(sio_test, a_byte_nobody_takes_changes_nothing_and_raises_nothing) {
    fake_peripheral pad(0x01, 4);
    sio.plug(0, &pad);
    sio.write16(control_reg, sio_device::control_ack_irq);
    sio.write8(data_reg, 0x55);
    EXPECT_EQ(sio.selection(), sio_device::no_selection);
    EXPECT_FALSE(sio.answered());
    run_to(100000);
    EXPECT_FALSE(sio_irq());
}

TEST_F(sio_test, connector_is_control_bit_13) {
    fake_peripheral first(0x01, 4), second(0x01, 4);
    sio.plug(0, &first);
    sio.plug(1, &second);
    sio.write16(control_reg, sio_device::control_connector);
    sio.write8(data_reg, 0x01);
    // The connector number is in the upper half and the slot in the lower: connector 1, slot 0.
    EXPECT_EQ(sio.selection(), 0x00010000u);
}

TEST_F(sio_test, acknowledge_comes_after_the_real_peripherals_delays) {
    scratch_dir dir;
    pad_bindings bindings{};
    scph1010_pad pad(bindings.data());
    memory_card card(dir.file("card.mcd").c_str());
    sio.plug(0, &pad);
    sio.plug(0, &card);
    sio.write16(control_reg, sio_device::control_ack_irq);

    struct { u8 select; u64 delay; } cases[] = {{0x01, 1500}, {0x81, 700}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.delay);
        // The clock is not reset between cases: the card's byte is written at 1500, so its
        // interrupt must be absent at 2199 and present at 2200.
        u64 start = ps1_time;
        // The interrupt controller keeps the first case's request; the control writes below clear
        // only the device's own status flag.
        intc.i_stat = 0;
        sio.write8(data_reg, c.select);
        run_to(start + c.delay - 1);
        EXPECT_FALSE(sio_irq());
        EXPECT_EQ(sio.read16(status_reg) & sio_device::status_irq, 0);
        run_to(start + c.delay);
        EXPECT_TRUE(sio_irq());
        EXPECT_EQ(sio.read16(status_reg), sio_device::status_irq | sio_device::status_ready);
        sio.disconnect();
        // Acknowledging takes effect at the next control write.
        sio.write16(control_reg, sio_device::control_ack_irq | sio_device::control_ack);
        sio.write16(control_reg, sio_device::control_ack_irq);
        EXPECT_EQ(sio.read16(status_reg), sio_device::status_ready);
    }
}

TEST_F(sio_test, disabled_acknowledge_is_only_logged) {
    log_capture log;
    fake_peripheral pad(0x01, 4);
    sio.plug(0, &pad);
    sio.write8(data_reg, 0x01);
    // The delayed event still fires at 1500, but with the enable bit unset it ends in a log line
    // instead of an interrupt.
    run_to(1500);
    EXPECT_FALSE(sio_irq());
    EXPECT_TRUE(log.has(log_sio, "sio: connect device 0, port 0"));
    EXPECT_TRUE(log.has(log_sio, "sio: irq [disabled]"));
}

TEST_F(sio_test, ending_transfer_deselects_without_an_interrupt) {
    fake_peripheral pad(0x01, 2);
    sio.plug(0, &pad);
    sio.write16(control_reg, sio_device::control_ack_irq);
    sio.write8(data_reg, 0x01);
    sio.write8(data_reg, 0x20);
    EXPECT_TRUE(sio.answered());
    // Lets the interrupts owed for the first two bytes arrive, so that after clearing i_stat only
    // the last byte could set it again.
    run_to(10000);
    intc.i_stat = 0;
    sio.write8(data_reg, 0x30);  // the last byte: answered, then the selection ends
    EXPECT_EQ(sio.read8(data_reg), 0x31);
    EXPECT_FALSE(sio.answered());
    EXPECT_EQ(sio.selection(), sio_device::no_selection);
    run_to(20000);
    EXPECT_FALSE(sio_irq());
}

TEST_F(sio_test, acknowledge_bit_clears_the_flag_only_at_the_next_control_write) {
    fake_peripheral pad(0x01, 4);
    sio.plug(0, &pad);
    sio.write16(control_reg, sio_device::control_ack_irq);
    sio.write8(data_reg, 0x01);
    run_to(1500);
    ASSERT_TRUE(sio.read16(status_reg) & sio_device::status_irq);
    sio.write16(control_reg, 0x0010 | sio_device::control_ack_irq);
    EXPECT_TRUE(sio.read16(status_reg) & sio_device::status_irq);
    // This write lacks the acknowledge bit: the request made by the write before it takes effect
    // now.
    sio.write16(control_reg, sio_device::control_ack_irq);
    EXPECT_FALSE(sio.read16(status_reg) & sio_device::status_irq);
}

TEST_F(sio_test, changing_the_connector_aborts_the_selected_peripheral) {
    fake_peripheral pad(0x01, 8);
    sio.plug(0, &pad);
    sio.write8(data_reg, 0x01);
    sio.write16(control_reg, sio_device::control_ack_irq);  // bit 13 unchanged
    EXPECT_EQ(pad.aborts, 0);
    sio.write16(control_reg, sio_device::control_connector);
    EXPECT_EQ(pad.aborts, 1);
    EXPECT_EQ(sio.selection(), sio_device::no_selection);
}

TEST_F(sio_test, registers_and_widths) {
    sio.write16(mode_reg, 0x004d);
    sio.write16(baud_reg, 0x0088);
    sio.write16(control_reg, 0x1003);
    sio.write32(baud_reg, 0xffffffff);  // ignored width
    EXPECT_EQ(sio.read16(mode_reg), 0x000d);  // bits 6-7 are not kept
    EXPECT_EQ(sio.read16(baud_reg), 0x0088);
    EXPECT_EQ(sio.read16(control_reg), 0x1003);
    EXPECT_EQ(sio.read32(status_reg), 7u);
    EXPECT_EQ(sio.read8(status_reg), 7);
    // This is the upper half of the status word, 0 because the whole word reads as 7.
    EXPECT_EQ(sio.read16(0x1f801046), 0);
    EXPECT_EQ(sio.id(), make_chunk_id('S', 'I', 'O', 0));
    EXPECT_EQ(sio_device(1, intc).id(), make_chunk_id('S', 'I', 'O', 1));
}

TEST_F(sio_test, plug_fills_first_free_slot_and_unplug_empties_it) {
    fake_peripheral a(0x01, 4), b(0x01, 4), c(0x01, 4);
    sio.plug(1, &a);
    sio.plug(1, &b);
    sio.plug(1, &c);  // both taken
    EXPECT_EQ(sio.slot(1, 0), &a);
    EXPECT_EQ(sio.slot(1, 1), &b);
    // The next check finds slot 0 empty, so b was not moved down, and c then fills the gap.
    sio.unplug(1, &a);
    EXPECT_EQ(sio.slot(1, 0), nullptr);
    sio.plug(1, &c);
    EXPECT_EQ(sio.slot(1, 0), &c);
}

TEST_F(sio_test, state_holds_registers_slot_chunks_and_selection) {
    fake_peripheral pad(0x01, 8), card(0x81, 8, 700, 0x46414b02);
    sio.plug(0, &pad);
    sio.plug(0, &card);
    sio.write16(baud_reg, 0x88);
    sio.write16(control_reg, 0x1003);
    sio.write8(data_reg, 0x81);
    sio.write8(data_reg, 0x41);
    std::vector<u8> file = state_file([&](state_writer& w) { sio.save_state(w); });

    // Inside the SIO chunk: the two peripherals' own, then two empty ones.
    memory_input_stream in(file.data(), file.size());
    state_reader r(&in);
    ASSERT_EQ(r.enter_chunk(), sio.id());
    u8 data = 0;
    u16 status = 0, control = 0, baud = 0;
    ASSERT_TRUE(r.read_u8(&data) && r.read_u16(&status) && r.read_u16(&control) && r.read_u16(&baud));
    EXPECT_EQ(data, 0x42);
    EXPECT_EQ(control, 0x1003);
    EXPECT_EQ(baud, 0x88);
    std::vector<u32> inner;
    // Two connectors with two slots each. An empty slot still writes a chunk, with id 0, so a
    // reader can step over four chunks to reach the selection whatever is plugged in.
    for (int i = 0; i < 4; ++i) {
        inner.push_back(r.enter_chunk());
        r.leave_chunk();
    }
    EXPECT_EQ(inner, (std::vector<u32>{0x46414b01, 0x46414b02, 0, 0}));
    u32 selection = 0;
    ASSERT_TRUE(r.read_u32(&selection));
    EXPECT_EQ(selection, 0x00000001u);

    // The peripherals are plugged in before the load so that they can take their slots' chunks,
    // and their tags match the saved ones. card2 ends with sent at 1, for 0x41 alone, since the
    // select byte went through begin.
    fake_peripheral pad2(0x01, 8), card2(0x81, 8, 700, 0x46414b02);
    sio_device other(0, intc);
    other.plug(0, &pad2);
    other.plug(0, &card2);
    ASSERT_TRUE(load_into(other, file));
    EXPECT_EQ(card2.loads, 1);
    EXPECT_EQ(card2.sent, 1);
    EXPECT_EQ(other.selection(), 0x00000001u);
    EXPECT_EQ(other.read8(data_reg), 0x42);
    EXPECT_EQ(other.read16(control_reg), 0x1003);
    sio_device unit1(1, intc);
    EXPECT_FALSE(load_into(unit1, file));  // unit 1 refuses unit 0's chunk
}

TEST_F(sio_test, saved_selection_out_of_range_or_on_an_empty_slot_selects_nothing) {
    fake_peripheral pad(0x01, 8);
    sio.plug(0, &pad);
    // The first value names slot 1 of connector 0, which is empty; the others name connector 2,
    // slot 5 and connector 0x7fff, beyond the two of each.
    for (u32 saved : {0x00000001u, 0x00020000u, 0x00000005u, 0x7fff0000u}) {
        SCOPED_TRACE(saved);
        chunk_builder chunk;
        chunk.payload = {0x00};
        chunk.u16_(7).u16_(0).u16_(0);
        std::vector<u8> empty = state_file([](state_writer& w) { w.begin_chunk(0); w.end_chunk(); });
        std::vector<u8> body = chunk.payload;
        // The insert skips the four bytes that come ahead of the chunk in the file, so that just
        // the empty chunk is repeated, once per slot.
        for (int i = 0; i < 4; ++i)
            body.insert(body.end(), empty.begin() + 4, empty.end());
        chunk.payload = body;
        chunk.u32_(saved);
        // Selects the pad before each load, so that no_selection afterwards must come from the
        // load itself.
        sio.write8(data_reg, 0x01);
        ASSERT_EQ(sio.selection(), 0u);
        ASSERT_TRUE(load_into(sio, chunk.file(sio.id())));
        EXPECT_EQ(sio.selection(), sio_device::no_selection);
    }
}

TEST_F(sio_test, short_chunk_is_refused_and_leaves_registers) {
    sio.write16(baud_reg, 0x1234);
    chunk_builder chunk;
    // The chunk ends after the data byte and the status, before control and baud. The load must
    // report failure and leave baud at 0x1234.
    chunk.payload = {0x00};
    chunk.u16_(7);
    EXPECT_FALSE(load_into(sio, chunk.file(sio.id())));
    EXPECT_EQ(sio.read16(baud_reg), 0x1234);
}

}  // namespace
