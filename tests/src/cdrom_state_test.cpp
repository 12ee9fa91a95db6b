// CD-ROM controller: the state chunk, current and older versions.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/memory_stream.h"
#include "support/cd_controller_fixture.h"
#include "support/state_bytes.h"

namespace {

using namespace cd_test;

constexpr u32 payload_at = 16;  // magic and chunk header before the body
// Offsets in the version 7 body (the same in version 6).
constexpr u32 param_count_at = 68, dma_pos_at = 2431, read_pos_at = 2435, response_pos_at = 2458,
              first_queued_at = 2474;

// The state is saved in two parts: the event queue, and the controller's own chunk, which refers
// to events in that queue. Save both at the same moment and load the queue first, since the
// controller looks its events up again while its chunk loads.
struct cdrom_state : ::testing::Test, controller_fixture {
    std::vector<u8> queue_file() {
        memory_output_stream q;
        EXPECT_TRUE(save_ps1_events(q));
        return std::vector<u8>(q.data(), q.data() + q.length());
    }
    void load_queue(const std::vector<u8>& bytes) {
        memory_input_stream in(bytes.data(), bytes.size());
        ASSERT_TRUE(load_ps1_events(in));
    }
    std::vector<u8> chunk() {
        return state_file([&](state_writer& w) { EXPECT_TRUE(cd->save_state(w)); });
    }
    // What the guest would see over the next sectors: replies with their
    // times, positions and the bytes DMA would fetch.
    std::vector<std::string> watch(int sectors) {
        // Calling this moves the machine on: time advances, replies are taken and RAM is
        // overwritten. Whatever is to be saved must be saved first.
        std::vector<std::string> seen;
        for (int i = 0; i < sectors; ++i) {
            run_to(cd->pending_event()->time);
            for (const reply& r : take_all()) {
                std::ostringstream o;
                o << ps1_time << ' ' << r << ' ' << position() << ' ' << cd->r.data_left;
                seen.push_back(o.str());
            }
            // Sixteen words make 64 bytes, landing at 0x1000 to 0x103f of RAM, so the two bytes
            // recorded below are the first and last of the transfer.
            cd->dma_read(0x80001000, 0x10000 | 16, 0x01000200);
            std::ostringstream o;
            o << std::hex << int(ram[0x1000]) << int(ram[0x103f]);
            seen.push_back(o.str());
        }
        return seen;
    }
    static u32 word_at(const std::vector<u8>& f, u32 at) {
        // Lowest byte first. The top byte is made unsigned before shifting, because a value of
        // 0x80 or more moved up 24 bits would not fit a signed int.
        return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | u32(f[at + 3]) << 24;
    }
    static void set_word(std::vector<u8>& f, u32 at, u32 v) {
        for (int i = 0; i < 4; ++i) f[at + i] = u8(v >> (8 * i));
    }
};

TEST_F(cdrom_state, a_read_saved_mid_way_goes_on_the_same_after_loading) {
    insert_disc();
    ask(0x0e, {0x80});
    setloc(30);
    command(0x06);
    run_to(cd->pending_event()->time);  // read start
    run_to(cd->pending_event()->time);  // sector 30
    run_to(cd->pending_event()->time);  // sector 31
    ASSERT_EQ(cd->queued().size(), 2u);  // behind the current acknowledge
    command(0x01);                       // a reply in flight
    cd->read8(cd_controller::base + 2);

    auto events = queue_file();
    auto state = chunk();
    u64 saved_time = ps1_time;
    auto first = watch(4);

    // A value unlike the saved 0x80, so the check below proves that the mode came out of the
    // chunk.
    cd->r.mode = 0;
    load_queue(events);
    // The queue alone leaves the controller with no event; its reference is resolved when the
    // chunk is loaded.
    EXPECT_EQ(cd->pending_event(), nullptr);
    ASSERT_TRUE(load_into(*cd, state));
    ASSERT_NE(cd->pending_event(), nullptr);
    EXPECT_EQ(ps1_time, saved_time);
    EXPECT_EQ(cd->r.mode, 0x80);
    ASSERT_NE(cd->current_response(), nullptr);
    EXPECT_EQ(watch(4), first);
}

TEST_F(cdrom_state, a_response_waiting_its_turn_is_found_again_after_loading) {
    insert_disc();
    command(0x01);
    command(0x19, {0x20});
    run_for(cd_controller::reply_delay);
    // Taking the first reply leaves the second waiting on a delivery event of its own, which the
    // chunk has to find again in the loaded queue.
    take();
    ASSERT_NE(cd->delivery_event(), nullptr);
    auto events = queue_file();
    auto state = chunk();
    load_queue(events);
    ASSERT_TRUE(load_into(*cd, state));
    ASSERT_NE(cd->delivery_event(), nullptr);
    EXPECT_EQ(take(), (reply{3, {0x95, 0x07, 0x06, 0xff}}));
}

TEST_F(cdrom_state, a_chunk_with_offsets_or_counts_out_of_range_is_refused) {
    insert_disc();
    setloc(30);
    command(0x06);
    run_to(cd->pending_event()->time);
    run_to(cd->pending_event()->time);  // ack current, one data-ready queued
    ASSERT_EQ(cd->queued().size(), 1u);
    auto events = queue_file();
    auto good = chunk();
    // These two checks prove that the offset constants point at the intended fields; otherwise the
    // patches below would damage something else.
    ASSERT_EQ(word_at(good, payload_at + dma_pos_at), 24u);
    ASSERT_EQ(good[payload_at + first_queued_at], 1);

    struct patch {
        const char* what;
        u32 at;
        u32 value;
        bool byte;
    };
    // Each value lies outside its field: 65 parameters where 64 bytes are stored, offset 2353 in a
    // 2352-byte frame, a marker of 7 where 1 means a response follows and 0 ends the list. The
    // size byte sits 33 past the marker's offset, after the marker itself and 32 data bytes.
    const patch patches[] = {
        {"parameter count", param_count_at, 65, false},
        {"dma offset", dma_pos_at, 2353, false},
        {"read offset", read_pos_at, 5000, false},
        {"response size", first_queued_at + 33, 32, true},
        {"queue marker", first_queued_at, 7, true},
    };
    for (const patch& p : patches) {
        SCOPED_TRACE(p.what);
        auto bad = good;
        if (p.byte)
            bad[payload_at + p.at] = u8(p.value);
        else
            set_word(bad, payload_at + p.at, p.value);
        load_queue(events);
        // A refused chunk must leave the controller as it was, so this mode has to survive, as
        // does the queued response. The loader therefore has to finish checking before it changes
        // anything.
        cd->r.mode = 0x55;
        EXPECT_FALSE(load_into(*cd, bad));
        EXPECT_EQ(cd->r.mode, 0x55);
        EXPECT_EQ(cd->queued().size(), 1u);
    }
    // Cut short.
    auto cut = chunk_builder{std::vector<u8>(good.begin() + payload_at, good.end() - 4)}.file(cd_controller::chunk_id);
    EXPECT_FALSE(load_into(*cd, cut));
    // Someone else's letters, a later version.
    EXPECT_FALSE(load_into(*cd, chunk_builder{}.file(make_chunk_id('C', 'D', 'X', 6))));
    EXPECT_FALSE(load_into(*cd, chunk_builder{std::vector<u8>(good.begin() + payload_at, good.end())}.file(
                                    make_chunk_id('C', 'D', 'R', 8))));
    // The untouched chunk still loads, so the refusals above came from the damage and not from the
    // setup.
    load_queue(events);
    EXPECT_TRUE(load_into(*cd, good));
    EXPECT_NE(cd->pending_event(), nullptr);
}

// Version 6 is version 7 without the request byte, with a mask flag in
// place of the enable bits and register 1 latching one byte ahead; version
// 5 also lacks the second event reference.
TEST_F(cdrom_state, versions_five_and_six_convert_the_mask_and_the_latched_byte) {
    insert_disc();
    command(0x19, {0x20});
    run_for(cd_controller::reply_delay);  // current, nothing read yet
    cd->r.mode = 0x24;
    cd->r.irq_enable = 1;  // read back as version 6's "masked"
    auto v7 = chunk();
    // The request byte is the last of the version 7 body, so dropping one byte gives the version 6
    // layout.
    std::vector<u8> body(v7.begin() + payload_at, v7.end() - 1);
    body[0] = 0x29;               // byte 0 latched
    // In the old form, position 1 with byte 0 latched means the guest has read nothing. Loading
    // must step back to 0, or take() would miss the leading 0x95.
    set_word(body, response_pos_at, 1);
    // Counting from the first marker: one byte ends the empty queue, one flags a current response,
    // 34 hold it (32 data, size, type) and four are flags. The second event reference lies four
    // bytes after the first.
    const u32 refs = first_queued_at + 1 + 1 + 34 + 4;  // end, current, flags
    ASSERT_EQ(word_at(body, refs + 4), 0xffffffffu);
    struct version_case {
        u8 version;
        u8 enable;
    };
    // The same saved 1 loads as no enable bits under version 6 and as 0x1f under version 5.
    for (version_case v : {version_case{6, 0x00}, version_case{5, 0x1f}}) {
        SCOPED_TRACE(int(v.version));
        std::vector<u8> old = body;
        if (v.version == 5)
            old.erase(old.begin() + refs + 4, old.begin() + refs + 8);
        cd->r.mode = 0;
        ASSERT_TRUE(load_into(*cd, chunk_builder{old}.file(make_chunk_id('C', 'D', 'R', v.version))));
        EXPECT_EQ(cd->r.mode, 0x24);
        EXPECT_EQ(cd->r.irq_enable, v.enable);
        EXPECT_EQ(cd->r.status_register, 0);
        EXPECT_EQ(take(), (reply{3, {0x95, 0x07, 0x06, 0xff}}));
    }
}

// A chunk of versions 0 to 4, built by hand.
std::vector<u8> old_chunk(u8 version, u32 slot) {
    // slot is the ring position after the newest sector, so slot 5 means the newest is in 4, and
    // slot 0 wraps round to 15. Each frame is filled with 0x40 plus its slot, which shows a test
    // which one was kept.
    chunk_builder b;
    auto bytes = [&](std::initializer_list<u8> v) { b.payload.insert(b.payload.end(), v); };
    bytes({0x49, 0x55, 0x03, 0x01});
    b.zeros(64);
    b.payload[4] = 0x11;
    b.u32_(2);
    bytes({0x80, 0, 2, 10, 0, 2, 11});
    for (u32 s = 0; s < 16; ++s)
        b.payload.insert(b.payload.end(), 2352, u8(0x40 + s));
    u32 last = (slot + 15) % 16;
    // Old offsets count from the start of the whole ring: for slot 5 that is 4 * 2352 + 124 =
    // 9532, which loads as 124 in the single frame.
    b.u32_(last * 2352 + 124);
    if (version >= 4) b.u32_(last * 2352 + 30);
    bytes({1, 2});
    if (version >= 3) bytes({0x00, 0x02, 0x10, 0x02, 1, 2, 8, 0, 0x22});
    b.u32_(0).u32_(2048).u32_(1948).u32_(24);
    b.u32_(0).u32_(slot).u32_(0);
    bytes({1, 0x22});
    b.zeros(31);
    bytes({1, 1, 0});  // size, type; end of queue
    bytes({0});        // no current
    // Versions 0 and 1 store ones here and are expected to load as status 0x22 and 0xa2; version 2
    // has the whole status byte 0x42.
    switch (version) {
    case 0: bytes({1, 1}); break;
    case 1: bytes({1, 1, 1, 1}); break;
    case 2: bytes({0x42, 1, 1}); break;
    default: bytes({1, 0, 0}); break;
    }
    b.u32_(0xffffffff).u64_(12345);
    // Fields a version lacks get a default on loading: track_end 0 and xa_cursor 0xffffffff.
    if (version >= 1) b.u32_(77);
    if (version >= 3) b.u32_(9);
    return b.file(make_chunk_id('C', 'D', 'R', version));
}

TEST_F(cdrom_state, versions_zero_to_four_load_into_the_current_form) {
    struct expected {
        u8 version;
        u8 status;
        u32 track_end, xa_cursor;
        u8 first_attach;
        bool locl;
    };
    const expected cases[] = {
        {0, 0x22, 0, 0xffffffff, 1, false},
        {1, 0xa2, 77, 0xffffffff, 1, false},
        {2, 0x42, 77, 0xffffffff, 1, false},
        {3, 0x22, 77, 9, 0, true},
        {4, 0x22, 77, 9, 0, true},
    };
    for (const expected& e : cases) {
        SCOPED_TRACE(int(e.version));
        cd = std::make_unique<cd_controller>(intc, dmac, memory);
        cd->r.irq_enable = 0;
        cd->r.locp[0] = 0x99;
        ASSERT_TRUE(load_into(*cd, old_chunk(e.version, 5)));
        EXPECT_EQ(cd->r.status_register, 0);
        EXPECT_EQ(cd->r.params[0], 0x11);
        EXPECT_EQ(cd->r.param_count, 2u);
        EXPECT_EQ(cd->r.mode, 0x80);
        EXPECT_EQ(cd->r.position[2], 11);
        EXPECT_EQ(cd->r.frame[0], 0x44);  // the slot before 5
        EXPECT_EQ(cd->r.frame[2351], 0x44);
        EXPECT_EQ(cd->r.dma_pos, 124u);
        EXPECT_EQ(cd->r.read_pos, 124u);  // one FIFO now
        EXPECT_EQ(cd->r.filter_channel, 2);
        EXPECT_EQ(cd->r.status, e.status);
        EXPECT_EQ(cd->r.locl[2], e.locl ? 0x10 : 0);
        EXPECT_EQ(cd->r.locp[0], 0);
        EXPECT_EQ(cd->r.data_left, 1948u);
        ASSERT_EQ(cd->queued().size(), 1u);
        EXPECT_EQ(cd->queued()[0].data[0], 0x22);
        EXPECT_EQ(cd->current_response(), nullptr);
        EXPECT_EQ(cd->r.disc_present, 1);
        EXPECT_EQ(cd->r.first_attach, e.first_attach);
        EXPECT_EQ(cd->r.irq_enable, 0x1f);
        EXPECT_EQ(cd->r.next_sector_time, 12345u);
        EXPECT_EQ(cd->r.track_end, e.track_end);
        EXPECT_EQ(cd->r.xa_cursor, e.xa_cursor);
        EXPECT_EQ(cd->r.cdda_cursor, 0xffffffffu);
        EXPECT_EQ(cd->pending_event(), nullptr);
    }
    // An offset outside the last sector's slot becomes the end of the frame.
    auto f = old_chunk(4, 0);  // slot 0: the last sector is slot 15
    cd = std::make_unique<cd_controller>(intc, dmac, memory);
    ASSERT_TRUE(load_into(*cd, f));
    EXPECT_EQ(cd->r.frame[0], 0x4f);
    EXPECT_EQ(cd->r.dma_pos, 124u);
    auto moved = old_chunk(4, 3);
    // The field follows the 16-byte header, 4 leading bytes, 64 parameter bytes, their count, 7
    // more bytes and 16 frames. With slot 3 the newest sector fills slot 2, offsets 4704 to 7055,
    // so 10 falls outside it.
    set_word(moved, payload_at + 4 + 64 + 4 + 7 + 16 * 2352, 10);  // inside slot 0
    ASSERT_TRUE(load_into(*cd, moved));
    EXPECT_EQ(cd->r.dma_pos, 2352u);
    EXPECT_EQ(cd->r.data_left, 0u);
}

}  // namespace
