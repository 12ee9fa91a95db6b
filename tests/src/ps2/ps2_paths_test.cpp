// The GIF's tag parsing and path arbitration against a GS that records,
// the VIFs' decoder and FIFO, and the DMA controller's handling of bad
// guest input on a built machine.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mips/src/vu.h"
#include "src/ps2/ps2_dmac.h"
#include "src/ps2/ps2_gif.h"
#include "src/ps2/ps2_machine.h"
#include "src/ps2/ps2_vif.h"
#include "support/log_capture.h"
#include "support/ps2_machine_fixture.h"
#include "support/state_bytes.h"

namespace {

// Stands in for the GS at the end of the GIF's and VIFs' output. It appends what it is given in
// arrival order, so a test that compares whole vectors checks order and count as well as values.
struct recording_gs final : gif_gs_port {
    struct write {
        u32 reg;
        u64 value;
        bool operator==(const write&) const = default;
    };
    std::vector<write> writes;
    std::vector<u64> image;
    void write_register(u32 number, u64 value) override { writes.push_back({number, value}); }
    // The count is in 64-bit words, so one quadword of image data adds two entries.
    void write_image(const u64* data, size_t count, const u8*) override {
        image.insert(image.end(), data, data + count);
    }
    // Here the count is in quadwords: 16 bytes are filled for each, with a ramp that starts again
    // from 0 after 255.
    size_t read_image(u8* out, size_t count) override {
        for (size_t i = 0; i < 16 * count; ++i)
            out[i] = static_cast<u8>(i);
        return count;
    }
};

using quadwords = std::vector<std::array<u32, 4>>;

// Packs a tag as the GIF reads it: NLOOP in the low 15 bits, EOP in bit 15, FLG and NREG at the
// top of the second word, and the register list in the upper two words, lowest nibble first. PRE
// and PRIM stay 0, so a test that wants them sets them in the second word itself.
std::array<u32, 4> gif_tag(u32 nloop, u32 flg, u32 nreg, u64 regs, bool eop = true) {
    return {nloop | (eop ? 0x8000u : 0), flg << 26 | nreg << 28, static_cast<u32>(regs), static_cast<u32>(regs >> 32)};
}

// The pointer is into the vector's own storage, so the vector must outlive the call and must not
// grow meanwhile.
const u8* bytes(const quadwords& q) { return reinterpret_cast<const u8*>(q.data()); }

// Feeds one tag of each data format through path 3 and compares the register writes with values
// worked out by hand.
TEST(ps2_gif_test, packed_and_reglist_data_become_register_writes) {
    recording_gs gs;
    gif_unit gif(&gs, nullptr);
    // PACKED, NLOOP 2, NREG 3: ST, RGBAQ, XYZF (ADC clear, then set).
    const quadwords packed = {
        gif_tag(2, gif_unit::packed, 3, 0x412),
        {0x3f800000, 0x40000000, 0x40400000, 0},  // ST, Q = 3.0
        {0x101, 0x102, 0x103, 0x104},             // RGBAQ: the low bytes
        {0x1234, 0x5678, 0x0abcdef0, 0x0ff0},     // XYZF2
        {1, 2, 0x40800000, 0},
        {5, 6, 7, 8},
        {0x10, 0x20, 0x30, 0x8000},                // ADC: XYZF3
    };
    // The tag and its 2 x 3 data quadwords make the 7 that must be taken. The list 0x412 is read
    // from the low nibble up: 2 is ST, 1 is RGBAQ, 4 is XYZF2.
    EXPECT_EQ(gif.transfer(bytes(packed), 7, 3), 7u);
    // Q arrives with ST but is written with the next RGBAQ, so 0x40400000 lands in the upper half
    // of the second entry. In XYZF2, Z and F both lose their low four bits: 0x0abcdef0 becomes
    // 0xabcdef and 0x0ff0 becomes 0xff. Bit 15 of the last word turns the second vertex into
    // register 0x0c, which takes a vertex without drawing.
    const std::vector<recording_gs::write> expected = {
        {0x02, 0x400000003f800000},
        {0x01, 0x4040000004030201},
        {0x04, 0xffabcdef56781234},
        {0x02, 0x0000000200000001},
        {0x01, 0x4080000008070605},
        {0x0c, 0x0000000300200010},
    };
    EXPECT_EQ(gs.writes.size(), expected.size());
    // Bounded by both sizes, because a failed EXPECT_EQ on the counts does not stop the test and
    // the shorter vector must not be read past its end.
    for (size_t i = 0; i < expected.size() && i < gs.writes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gs.writes[i].reg, expected[i].reg);
        EXPECT_EQ(gs.writes[i].value, expected[i].value);
    }
    EXPECT_EQ(gif.current_path, 0u);

    // REGLIST NLOOP 1, NREG 3 (PRIM, NOP, TEX0_1): three words, one pad word,
    // then a tag of NLOOP 0 and a PACKED tag with PRE; UV, FOG and A+D.
    gs.writes.clear();
    // REGLIST packs two 64-bit words to a quadword, so an odd count of three leaves the 0xdead
    // half as padding that must not be written. A tag of NLOOP 0 has no data, so the all-zero
    // quadword after it is read as one more empty tag, this one without EOP.
    quadwords rest = {
        gif_tag(1, gif_unit::reglist, 3, 0x6f0),
        {0x11, 0, 0x22, 0},
        {0x33, 0, 0xdead, 0xdead},
        gif_tag(0, gif_unit::packed, 1, 0),
        {0, 0, 0, 0},
        gif_tag(1, gif_unit::packed, 3, 0xea3),  // UV, FOG, A+D; PRE with PRIM 5 below
        {0xffff, 0x1234, 0, 0},
        {0, 0, 0, 0xabc0},
        {0x99, 0x88, 0x4c, 0},
    };
    // Bit 14 of the second word is PRE and PRIM starts at bit 15. PRIM 5 must therefore reach
    // register 0 before the data of this tag.
    rest[5][1] |= 1u << 14 | 5u << 15;
    EXPECT_EQ(gif.transfer(bytes(rest), 9, 3), 9u);
    // The NOP slot swallows 0x22. UV keeps 14 bits of each coordinate, so 0xffff becomes 0x3fff;
    // FOG takes 0xabc0 >> 4, cut to 0xbc, into the top byte; A+D writes its low 64 bits to the
    // register named in the third word, 0x4c.
    const std::vector<recording_gs::write> expected_rest = {
        {0x00, 0x11}, {0x06, 0x33}, {0x00, 5}, {0x03, 0x12343fff}, {0x0a, 0xbc00000000000000}, {0x4c, 0x8800000099},
    };
    EXPECT_EQ(gs.writes.size(), expected_rest.size());
    for (size_t i = 0; i < expected_rest.size() && i < gs.writes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gs.writes[i].reg, expected_rest[i].reg);
        EXPECT_EQ(gs.writes[i].value, expected_rest[i].value);
    }
}

TEST(ps2_gif_test, a_path_owns_the_gif_until_its_tag_data_is_through) {
    recording_gs gs;
    gif_unit gif(&gs, nullptr);
    log_capture log;
    const quadwords image = {gif_tag(2, gif_unit::image, 0, 0), {1, 2, 3, 4}};
    // NLOOP 2 promises two quadwords and only one follows, so path 2 keeps the GIF between calls.
    EXPECT_EQ(gif.transfer(bytes(image), 2, 2), 2u);  // half of the image
    EXPECT_TRUE(gif.is_path_active(2));
    const quadwords other = {gif_tag(0, gif_unit::packed, 1, 0)};
    // A refused path gets 0 back and none of its data is kept; its request is remembered as bit 1
    // << 3.
    EXPECT_EQ(gif.transfer(bytes(other), 1, 3), 0u);
    EXPECT_EQ(gif.path_requests, 8u);
    quadwords rest = {{5, 6, 7, 8}};
    // The last quadword completes a tag with EOP, which frees the GIF and clears the waiting
    // request. The sender still has to offer its data again.
    EXPECT_EQ(gif.transfer(bytes(rest), 1, 2), 1u);
    EXPECT_EQ(gif.current_path, 0u);
    EXPECT_EQ(gif.path_requests, 0u);  // path 3 was restarted
    EXPECT_EQ(gs.image, (std::vector<u64>{0x200000001, 0x400000003, 0x600000005, 0x800000007}));
    // A masked path 3 is held until the mask goes.
    gif.set_path3_mask(true);
    EXPECT_EQ(gif.transfer(bytes(other), 1, 3), 0u);
    EXPECT_EQ(gif.path_requests, 8u);
    gif.set_path3_mask(false);
    EXPECT_EQ(gif.path_requests, 0u);
    EXPECT_EQ(gif.transfer(bytes(other), 1, 3), 1u);
    // Path 3 is kicked once when path 2 lets go and once when the mask is lifted. Setting the mask
    // or refusing a transfer must not count.
    u32 kicks = 0;
    for (const std::string& line : log.lines(log_gif))
        kicks += line.find("gif: kicking path 3") != std::string::npos;
    EXPECT_EQ(kicks, 2u);
}

// The packet starts in the last of eight quadwords. Its first tag has no EOP, so reading goes on
// at quadword 0 for the A+D data and at quadword 1 for the second tag, whose EOP ends the packet.
TEST(ps2_gif_test, path1_packets_wrap_round_vu1_memory_and_keep_another_paths_place) {
    recording_gs gs;
    gif_unit gif(&gs, nullptr);
    std::vector<std::array<u32, 4>> memory(8);
    memory[7] = gif_tag(1, gif_unit::packed, 1, 0xe, false);
    memory[0] = {0x77, 0, 0x61, 0};                // FINISH
    memory[1] = gif_tag(1, gif_unit::reglist, 1, 0x1);
    memory[2] = {0x5, 0, 0, 0};
    const quadwords image = {gif_tag(2, gif_unit::image, 0, 0), {1, 2, 3, 4}};
    // Leaves path 3 halfway through an image. The path 1 packet runs in between and must put this
    // position back: one quadword, counted below as 2 remaining 64-bit words.
    gif.transfer(bytes(image), 2, 3);
    const u8* start = reinterpret_cast<const u8*>(memory.data());
    EXPECT_TRUE(gif.transfer_path1(start + 7 * 16, start + 8 * 16, start));
    EXPECT_EQ(gs.writes, (std::vector<recording_gs::write>{{0x61, 0x77}, {0x01, 5}}));
    EXPECT_TRUE(gif.is_path_active(3));
    EXPECT_EQ(gif.s.remaining, 2u);
    // A packet with no end stops after going round memory twice.
    std::vector<std::array<u32, 4>> endless(4, gif_tag(0, gif_unit::packed, 1, 0, false));
    const u8* e = reinterpret_cast<const u8*>(endless.data());
    // Every tag here is empty and lacks EOP, so without a limit on the distance the walk would
    // never return. False reports that no end was found.
    EXPECT_FALSE(gif.transfer_path1(e, e + 64, e));
}

// ---- VIF --------------------------------------------------------------

struct vif_rig {
    // Each unit's micro memory comes first and its data memory second, at 0x1000 for VU0 and
    // 0x4000 for VU1. The order of the members matters: the units hold pointers into these
    // vectors, and the VIFs, declared last, are destroyed before the units and the GIF they point
    // to.
    std::vector<u8> memory0 = std::vector<u8>(0x2000), memory1 = std::vector<u8>(0x8000);
    vu_pair vus = make_vu_pair(memory0.data(), memory1.data());
    vu_cpu* vu0 = vus.vu0.get();
    vu_cpu* vu1 = vus.vu1.get();
    recording_gs gs;
    gif_unit gif{&gs, nullptr};
    std::unique_ptr<vif_device> vif0, vif1;

    vif_rig() {
        vif0 = std::make_unique<vif_device>(0, vu0, &gif, &gs, nullptr);
        vif1 = std::make_unique<vif_device>(1, vu1, &gif, &gs, nullptr);
    }
    // Pads to whole quadwords with zeros and returns how many the VIF took. A zero is a NOP where
    // a command is expected, but inside an unfinished UNPACK it counts as data.
    u32 send(vif_device& vif, std::vector<u32> words) {
        while (words.size() % 4)
            words.push_back(0);
        return vif.dma_write(reinterpret_cast<const u8*>(words.data()), static_cast<u32>(words.size() / 4));
    }
    u32 data1(u32 byte) const {
        u32 v;
        std::memcpy(&v, memory1.data() + 0x4000 + byte, 4);
        return v;
    }
};

// VU0 has 256 quadwords of data memory. The UNPACK starts at 0xff, so its three vectors go to
// quadwords 0xff, 0 and 1. They arrive only if the unknown command before them is skipped as a
// single word.
TEST(ps2_vif_test, bad_commands_are_skipped_and_unpacks_wrap_inside_the_units_memory) {
    vif_rig rig;
    log_capture log;
    // An unknown command, then S-32 of 3 vectors from the last quadword of
    // VU0's data memory: the last two wrap to its start.
    EXPECT_EQ(rig.send(*rig.vif0, {0x5f000000, 0x01000101, 0x600300ff, 7, 8, 9}), 2u);
    u32 last, first, second;
    std::memcpy(&last, rig.memory0.data() + 0x1000 + 0xff0, 4);
    std::memcpy(&first, rig.memory0.data() + 0x1000, 4);
    std::memcpy(&second, rig.memory0.data() + 0x1010, 4);
    EXPECT_EQ(last, 7u);
    EXPECT_EQ(first, 8u);
    EXPECT_EQ(second, 9u);
    u32 micro;
    std::memcpy(&micro, rig.memory0.data(), 4);
    EXPECT_EQ(micro, 0u);  // micro memory untouched
    bool illegal = false;
    for (const std::string& line : log.lines(log_vif))
        illegal = illegal || line.find("ILLEGAL 5f000000") != std::string::npos;
    EXPECT_TRUE(illegal);
    EXPECT_EQ(rig.vif0->d.state, vif_device::s_command);
}

TEST(ps2_vif_test, a_flush_waits_for_the_unit_and_the_rest_goes_on_at_its_end) {
    vif_rig rig;
    // MPG one pair (E bit), MSCAL, FLUSH, then an UNPACK S-32 to quadword 3.
    const u32 lower_nop = 0x8000033c, upper_nop_e = 0x400002ff, upper_nop = 0x000002ff;
    // The nine words are padded to three quadwords and all are accepted, though the FLUSH stops
    // decoding: what lies behind it waits in the FIFO. The pair after the E bit is its delay slot,
    // which still runs before the program ends.
    EXPECT_EQ(rig.send(*rig.vif1, {0x4a020000, lower_nop, upper_nop_e, lower_nop, upper_nop, 0x14000000, 0x11000000,
                                   0x60010003, 0x42}),
              3u);
    EXPECT_TRUE(rig.vu1->is_running());
    EXPECT_EQ(rig.vif1->regs[vif_device::r_stat] & 4, 4u);
    EXPECT_EQ(rig.data1(0x30), 0u);  // behind the FLUSH, still waiting
    EXPECT_GT(rig.vif1->d.fifo_count, 0u);
    // Nothing more is sent after this. The end of the program alone must clear the wait bit in
    // STAT and decode the rest of the FIFO.
    rig.vu1->execute(1000);  // the program ends: program_end
    EXPECT_FALSE(rig.vu1->is_running());
    EXPECT_EQ(rig.vif1->regs[vif_device::r_stat] & 4, 0u);
    EXPECT_EQ(rig.data1(0x30), 0x42u);
    EXPECT_EQ(rig.vif1->d.fifo_count, 0u);
}

TEST(ps2_vif_test, mscal_alternates_tops_between_the_two_buffers) {
    vif_rig rig;
    const u32 lower_nop = 0x8000033c, upper_nop_e = 0x400002ff, upper_nop = 0x000002ff;
    // BASE is 0x10 and OFFSET 0x20. OFFSET also selects the first buffer, so the sequence starts
    // from BASE alone.
    rig.send(*rig.vif1, {0x4a020000, lower_nop, upper_nop_e, lower_nop, upper_nop, 0x03000010, 0x02000020});
    const u32 expect_top[] = {0x10, 0x30, 0x10};
    for (u32 top : expect_top) {
        // MSCAL hands the current TOPS to the program as TOP and then switches TOPS to the other
        // buffer: 0x10, then 0x10 + 0x20 = 0x30, then 0x10 again. Each program is run to its end
        // so that the next MSCAL need not wait.
        rig.send(*rig.vif1, {0x14000000});
        EXPECT_EQ(rig.vif1->top(), top);
        rig.vu1->execute(1000);
    }
    // UNPACK with bit 15 adds tops (now base + offset again).
    rig.send(*rig.vif1, {0x60018001, 0x99});
    // After three switches TOPS is 0x30, so address 1 means quadword 0x31.
    EXPECT_EQ(rig.data1((0x30 + 1) * 16), 0x99u);
}

TEST(ps2_vif_test, direct_while_path3_owns_the_gif_is_not_taken) {
    vif_rig rig;
    const quadwords image = {gif_tag(2, gif_unit::image, 0, 0), {1, 2, 3, 4}};
    rig.gif.transfer(bytes(image), 2, 3);
    // Three NOPs put DIRECT in the last word of its quadword, so that its data begins on the next
    // one.
    std::vector<u32> words = {0, 0, 0, 0x50000001};
    for (u32 w : gif_tag(0, gif_unit::packed, 1, 0))
        words.push_back(w);
    EXPECT_EQ(rig.send(*rig.vif1, words), 2u);  // the tag quadword waits in the FIFO
    EXPECT_EQ(rig.vif1->d.state, vif_device::s_direct);
    // The request is bit 1 << 2, because DIRECT sends through path 2.
    EXPECT_EQ(rig.gif.path_requests, 4u);
}

TEST(ps2_vif_test, state_round_trip_and_refused_chunks) {
    vif_rig rig;
    // Stops the VIF in the middle of an UNPACK. V4-32 needs 12 words for three vectors, but with
    // the padding only six arrive: one whole vector and two elements of the next, hence element 2
    // below.
    rig.send(*rig.vif1, {0x01000204, 0x6c030000, 1, 2, 3});
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(rig.vif1->save_state(w)); });
    vif_rig fresh;
    ASSERT_TRUE(load_into(*fresh.vif1, file));
    EXPECT_EQ(fresh.vif1->regs[vif_device::r_cycle], 0x204u);
    EXPECT_EQ(fresh.vif1->d.state, vif_device::s_unpack);
    EXPECT_EQ(fresh.vif1->d.element, 2u);
    EXPECT_EQ(fresh.data1(0), 1u);  // the unit's memory came along
    EXPECT_FALSE(load_into(*fresh.vif0, file));  // another unit's chunks
    // Chunks of a single word, first under the VIF's own id and then under its unit's, must both
    // be refused. The last check shows that the memory loaded before is still there.
    refused_load(*fresh.vif1, chunk_builder().u32_(1).file(fresh.vif1->id()));
    refused_load(*fresh.vif1, chunk_builder().u32_(1).file(fresh.vif1->vu_chunk_id()));
    EXPECT_EQ(fresh.data1(0), 1u);
}

// ---- DMA controller on a built machine ----------------------------------

struct ps2_dma : ps2_machine_fixture {
    void SetUp() override { ASSERT_TRUE(build_machine()); }
    // CHCR goes last because its bit 0x100 starts the channel, which must find its address, count
    // and tag address already set. The tests read the outcome straight after this call.
    void channel(u32 base, u32 madr, u32 qwc, u32 chcr, u32 tadr = 0) {
        ps2_dmac->write32(base + 0x10, madr);
        ps2_dmac->write32(base + 0x20, qwc);
        ps2_dmac->write32(base + 0x30, tadr);
        ps2_dmac->write32(base + 0x80, 0);
        ps2_dmac->write32(base, chcr);
    }
};

TEST_F(ps2_dma, bad_addresses_end_the_channel_with_a_bus_error_and_nothing_outside) {
    const struct {
        const char* what;
        u32 madr, qwc;
    } cases[] = {
        {"no memory there", 0x0a000000, 4},
        {"runs past the end of RAM", ee_ram_size - 32, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Writing ones clears the status flags, so the second case cannot pass on flags left by
        // the first.
        ps2_dmac->write32(0x1000e010, 0xffff);
        channel(0x1000d400, c.madr, c.qwc, 0x100);  // to the scratchpad
        EXPECT_EQ(ps2_dmac->read32(0x1000d400) & 0x100, 0u);
        // 0x8000 is the bus error flag and 0x200 the end of channel 9, the one that fills the
        // scratchpad.
        EXPECT_EQ(ps2_dmac->read32(0x1000e010) & 0x8200, 0x8200u);
    }
    // QWC is left from the second case: the address lies 32 bytes before the end of RAM, so 2 of
    // the 10 quadwords fit and 8 remain.
    EXPECT_EQ(ps2_dmac->read32(0x1000d420), 8u);  // the two quadwords inside RAM went
}

TEST_F(ps2_dma, destination_chains_stop_at_an_unknown_tag_id) {
    // A chain from the scratchpad into RAM: cnt of one quadword, then id 3.
    const u32 tags[12] = {0x10000001, 0x1000, 0, 0, 0xabcd, 0, 0, 0, 0x30000001, 0x2000, 0, 0};
    std::memcpy(ee_scratchpad, tags, sizeof tags);
    // 0x104 is the start bit with chain mode. Each tag in the scratchpad names its own destination
    // in its second word, so MADR and QWC can start at 0.
    channel(0x1000d000, 0, 0, 0x104);
    EXPECT_EQ(ps2_dmac->read32(0x1000d000) & 0x100, 0u);
    u32 moved, untouched;
    std::memcpy(&moved, ee_ram + 0x1000, 4);
    std::memcpy(&untouched, ee_ram + 0x2000, 4);
    EXPECT_EQ(moved, 0xabcdu);
    EXPECT_EQ(untouched, 0u);
}

TEST_F(ps2_dma, a_ring_of_any_size_stays_inside_its_bytes) {
    // Ring of 0x60 bytes (not a power of two) at 0x10000, drained by the GIF
    // channel; a sentinel sits right behind it.
    std::memset(ee_ram + 0x10000 + 0x60, 0xee, 16);
    // Twelve quadwords go twice round a ring of six. Even ones are cnt tags of one quadword, and
    // odd ones the empty GIF tags they carry, so the drain consumes all it is given and draws
    // nothing.
    for (u32 q = 0; q < 12; ++q) {
        const u32 words[4] = {q % 2 ? 0x8000u : 0x10000001u, q % 2 ? 0x10000000u : 0, 0, 0};
        std::memcpy(ee_scratchpad + 16 * q, words, 16);  // cnt tags, each with a NLOOP 0 GIF tag
    }
    ps2_dmac->write32(0x1000e050, 0x10000);
    // The size register holds the ring's size less 16. As a bit mask 0x50 would fail here, since
    // it turns offset 0x20 into 0.
    ps2_dmac->write32(0x1000e040, 0x50);
    ps2_dmac->write32(0x1000e000, 0xc);
    // The drain is started first, on an empty ring, and has to wait for data. The fill is twice
    // the ring's size and can finish only if the drain empties the ring along the way.
    channel(0x1000a000, 0, 0, 0x104, 0x10000);
    channel(0x1000d000, 0x10000, 12, 0x100);
    EXPECT_EQ(ps2_dmac->read32(0x1000d000) & 0x100, 0u);  // the fill ran to its end
    EXPECT_EQ(ps2_dmac->mfifo_qwc, 0u);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(ee_ram[0x10000 + 0x60 + i], 0xee);
    // Switches the ring off again once the checks are done.
    ps2_dmac->write32(0x1000e000, 0);
}

TEST_F(ps2_dma, state_round_trip_and_refused_chunks) {
    ps2_dmac->write32(0x1000e020, 0x1234);
    ps2_dmac->write32(0x1000d410, 0x5678);
    auto file = state_file([&](state_writer& w) { EXPECT_TRUE(ps2_dmac->save_state(w)); });
    // A controller of its own, apart from the machine's, so the values found in it can only have
    // come from the file.
    ee_dmac fresh;
    ASSERT_TRUE(load_into(fresh, file));
    EXPECT_EQ(fresh.regs.global[ee_dmac::pcr], 0x1234u);
    EXPECT_EQ(fresh.regs.ch[ee_dmac::ch_to_spr][ee_dmac::madr], 0x5678u);
    refused_load(fresh, chunk_builder().u32_(1).file(ee_dmac::chunk_id));
    // A refused chunk must leave the registers loaded before it as they were.
    EXPECT_EQ(fresh.regs.global[ee_dmac::pcr], 0x1234u);
}

}  // namespace
