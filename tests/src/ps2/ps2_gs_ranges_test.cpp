// Texture ranges and upload records: image data sent from main RAM gives
// the same local memory as the direct path when a back end takes the
// uploads over (blocks filled on demand), writes into the RAM make the next
// upload of those bytes take the new data, the frame start drops written
// ranges, and bad input is logged and ignored.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mips/src/range_watch.h"
#include "src/ps2/ps2_gs.h"
#include "support/fake_cpu.h"
#include "support/gs_recording_renderer.h"
#include "support/log_capture.h"
#include "support/noise_bytes.h"
#include "support/state_bytes.h"

namespace {

constexpr u32 ram_size = 0x10000;

// A write watch over ram_size bytes in 4 KB pages; store() is what the
// processor's store or a DMA into RAM does to it.
struct fake_watch : range_watch {
    fake_watch() { set_up_pages(ram_size >> 12, 12); }
    void store(u32 start, u32 end) {
        for (u32 p = start >> 12; p <= (end - 1) >> 12; ++p)
            mark_page_ranges_stale(p, start, end - 1);
    }
};

struct transfer {
    u32 psm, bp, bw, x, y, w, h, dir;
};

void start_upload(gs_device& gs, const transfer& t) {
    gs.write_register(gs_device::reg_bitbltbuf, u64(t.bp) << 32 | u64(t.bw) << 48 | u64(t.psm) << 56);
    gs.write_register(gs_device::reg_trxpos, u64(t.x) << 32 | u64(t.y) << 48 | u64(t.dir) << 59);
    gs.write_register(gs_device::reg_trxreg, t.w | u64(t.h) << 32);
    gs.write_register(gs_device::reg_trxdir, 0);
}

u32 transfer_bytes(const transfer& t) {
    const u32 n = t.w * t.h;
    switch (t.psm) {
    case psmct32:
    case psmz32:
        return n * 4;
    case psmct24:
    case psmz24:
        return n * 3;
    case psmt8:
    case psmt8h:
        return n;
    case psmt4:
    case psmt4hl:
    case psmt4hh:
        return n / 2;
    default:
        return n * 2;
    }
}

// Sends [at, at + bytes) of ram as image data in packets of uneven size,
// each from where it lies (null ram: from a copy, untracked).
void send(gs_device& gs, const u8* ram, const std::vector<u8>& source, u32 at, u32 bytes) {
    std::vector<u64> words((bytes + 7) / 8);
    std::memcpy(words.data(), source.data() + at, bytes);
    const size_t pieces[] = {5, 64, 17, 100};
    for (size_t w = 0, i = 0; w < words.size(); ++i) {
        size_t n = std::min(pieces[i % 4], words.size() - w);
        gs.write_image(words.data() + w, n, ram ? ram + at + 8 * w : nullptr);
        w += n;
    }
}

std::vector<u8> read_back(gs_device& gs, const transfer& t) {
    gs.write_register(gs_device::reg_bitbltbuf, t.bp | t.bw << 16 | u64(t.psm) << 24);
    gs.write_register(gs_device::reg_trxpos, t.x | t.y << 16 | u64(t.dir) << 59);
    gs.write_register(gs_device::reg_trxreg, t.w | u64(t.h) << 32);
    gs.write_register(gs_device::reg_trxdir, 1);
    std::vector<u8> out((transfer_bytes(t) + 15) / 16 * 16);
    gs.read_image(out.data(), out.size() / 16);
    out.resize(transfer_bytes(t));
    return out;
}

u32 range_count(const gs_device& gs) {
    u32 n = 0;
    for (const texture_range* r = gs.first_range(); r; r = r->next)
        ++n;
    EXPECT_EQ(n, gs.range_count());
    return n;
}

struct ps2_gs_ranges : ::testing::Test, ps2_clock_fixture {
    std::vector<u8> ram = noise_bytes(ram_size, 7);
    fake_watch watch;
    gs_recording_renderer back_end;
    gs_device gs;       // tracks uploads; the back end takes them over
    gs_device direct;   // the direct path, for comparison
    ps2_gs_ranges() {
        back_end.takes_uploads = true;
        gs.renderer = &back_end;
        gs.attach_main_ram(ram.data(), ram_size, &watch);
        const std::vector<u8> before = noise_bytes(gs_device::local_memory_size, 99);
        std::memcpy(gs.local_memory.get(), before.data(), before.size());
        std::memcpy(direct.local_memory.get(), before.data(), before.size());
    }
    void upload_both(const transfer& t, u32 at) {
        start_upload(gs, t);
        send(gs, ram.data(), ram, at, transfer_bytes(t));
        start_upload(direct, t);
        send(direct, nullptr, ram, at, transfer_bytes(t));
    }
    bool same_memory() {
        return std::memcmp(gs.local_memory.get(), direct.local_memory.get(), gs_device::local_memory_size) == 0;
    }
    // A guest store into ram.
    void store(u32 at, u8 value) {
        ram[at] = value;
        watch.store(at & ~3u, (at & ~3u) + 4);
    }
};

TEST_F(ps2_gs_ranges, an_upload_from_main_ram_fills_the_same_local_memory_as_the_direct_path) {
    const struct {
        const char* what;
        transfer t;
    } cases[] = {
        {"ct32", {psmct32, 0x40, 1, 3, 5, 40, 20, 0}},
        {"ct16 right to left, bottom to top", {psmct16, 0x200, 2, 10, 7, 33, 9, 3}},
        {"t8 bottom to top", {psmt8, 0x400, 2, 0, 0, 64, 16, 1}},
        {"t4 right to left", {psmt4, 0x600, 2, 5, 3, 50, 10, 2}},
        {"z16s wrapping at 2048", {psmz16s, 0x800, 4, 2040, 2044, 16, 8, 0}},
        {"ct32 wider than its buffer", {psmct32, 0xa00, 1, 0, 0, 128, 4, 0}},
        {"ct24, which the core writes", {psmct24, 0xc00, 2, 1, 1, 24, 8, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back_end.calls.clear();
        upload_both(c.t, 0x100);
        const bool fills = gs_fills_blocks(c.t.psm);
        EXPECT_EQ(gs.pending_blocks() != 0, fills);
        for (const auto& call : back_end.of("upload")) {
            ASSERT_NE(call.record, nullptr);
            EXPECT_EQ(call.core_writes, !fills);
        }
        // Read back, the blocks are filled on demand; then every block.
        EXPECT_EQ(read_back(gs, c.t), read_back(direct, c.t));
        gs.make_memory_current();
        EXPECT_EQ(gs.pending_blocks(), 0u);
        EXPECT_TRUE(same_memory());
    }
}

TEST_F(ps2_gs_ranges, the_core_fills_blocks_before_it_reads_or_writes_them_itself) {
    const transfer t = {psmt4, 0x100, 2, 0, 0, 64, 32, 0};
    const struct {
        const char* what;
        void (*act)(gs_device&);
    } cases[] = {
        {"a CLUT load", [](gs_device& g) { g.write_register(gs_device::reg_tex0_1, u64(0x100) << 37 | u64(1) << 61); }},
        {"a later untracked upload over part of it",
         [](gs_device& g) {
             start_upload(g, {psmt4, 0x100, 2, 8, 4, 16, 8, 0});
             const u64 words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
             g.write_image(words, 8);
         }},
        {"a local-to-local copy",
         [](gs_device& g) {
             g.write_register(gs_device::reg_bitbltbuf, 0x100 | 2 << 16 | u64(psmt4) << 24 | u64(0x300) << 32 |
                                                            u64(2) << 48 | u64(psmt4) << 56);
             g.write_register(gs_device::reg_trxpos, 0);
             g.write_register(gs_device::reg_trxreg, 64 | u64(32) << 32);
             g.write_register(gs_device::reg_trxdir, 2);
         }},
        {"a state saved", [](gs_device& g) { state_file([&](state_writer& w) { g.save_state(w); }); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        upload_both(t, 0x40);
        ASSERT_NE(gs.pending_blocks(), 0u);
        c.act(gs);
        c.act(direct);
        gs.make_memory_current();
        EXPECT_TRUE(same_memory());
        EXPECT_EQ(std::memcmp(gs.r.clut_buffer, direct.r.clut_buffer, sizeof gs.r.clut_buffer), 0);
    }
    // A state saved with blocks waiting holds them filled.
    upload_both(t, 0x800);
    const std::vector<u8> file = state_file([&](state_writer& w) { gs.save_state(w); });
    gs_device loaded;
    ASSERT_TRUE(load_into(loaded, file));
    EXPECT_EQ(std::memcmp(loaded.local_memory.get(), direct.local_memory.get(), gs_device::local_memory_size), 0);
}

TEST_F(ps2_gs_ranges, a_store_into_an_uploaded_range_makes_the_next_upload_take_the_new_bytes) {
    const transfer t = {psmct32, 0x80, 2, 0, 0, 32, 8, 0};  // 1 KB: packets of 40, 512, 136, 336 bytes
    upload_both(t, 0x2000);
    const auto first = back_end.of("upload");
    const u32 ranges = range_count(gs);
    EXPECT_EQ(ranges, 4u);

    // The same bytes again: the records are the ones made the first time.
    back_end.calls.clear();
    upload_both(t, 0x2000);
    const auto again = back_end.of("upload");
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(again[i].record, first[i].record);
    EXPECT_EQ(range_count(gs), ranges);

    // A store into the second packet: it gets a new range and record, and
    // what comes back is the new data.
    store(0x2000 + 40 + 100, 0x5a);
    back_end.calls.clear();
    upload_both(t, 0x2000);
    const auto after = back_end.of("upload");
    ASSERT_EQ(after.size(), first.size());
    EXPECT_EQ(after[0].record, first[0].record);
    EXPECT_EQ(after[1].record->range->data[100], 0x5a);
    EXPECT_EQ(range_count(gs), ranges);
    EXPECT_EQ(read_back(gs, t), read_back(direct, t));
    gs.make_memory_current();
    EXPECT_TRUE(same_memory());

    // Bytes changed behind the watch's back are not seen: the copy is what
    // fills the blocks, so only the watch keeps it honest.
    ram[0x2000 + 8] ^= 0xff;
    upload_both(t, 0x2000);
    EXPECT_NE(read_back(gs, t), read_back(direct, t));
}

TEST_F(ps2_gs_ranges, the_frame_start_drops_the_written_ranges_and_fills_their_blocks) {
    const transfer a = {psmct16, 0x100, 1, 0, 0, 16, 8, 0}, b = {psmt8, 0x200, 2, 0, 0, 32, 8, 0};
    upload_both(a, 0x1000);  // 256 bytes: two packets
    upload_both(b, 0x3000);  // 256 bytes: two packets
    ASSERT_EQ(range_count(gs), 4u);
    const u32 waiting = gs.pending_blocks();
    ASSERT_NE(waiting, 0u);

    log_capture log;
    store(0x1000 + 200, 1);  // the second packet of a
    gs.start_frame();
    ps2_queue.clear();
    EXPECT_EQ(range_count(gs), 3u);
    EXPECT_TRUE(log.has(log_gs, "ps2_gs: num ranges=3"));
    EXPECT_LT(gs.pending_blocks(), waiting);
    gs.make_memory_current();
    EXPECT_TRUE(same_memory());  // the dropped packet's blocks hold what it sent

    // A frame with nothing written keeps every range and says nothing.
    log_capture quiet;
    gs.start_frame();
    ps2_queue.clear();
    EXPECT_EQ(range_count(gs), 3u);
    for (const std::string& line : quiet.lines(log_gs))
        EXPECT_EQ(line.find("num ranges"), std::string::npos) << line;
}

TEST_F(ps2_gs_ranges, a_back_end_reference_keeps_a_dropped_range_until_it_lets_go) {
    const transfer t = {psmct32, 0x100, 1, 0, 0, 8, 8, 0};  // 256 bytes, two packets
    upload_both(t, 0x4000);
    texture_range* range = gs.first_range();
    ASSERT_NE(range, nullptr);
    range_dependency textures[2];
    gs.hold_range(range);
    range->textures = &textures[0];
    textures[0].next = &textures[1];

    store(range->start, 9);
    gs.sweep_ranges();
    EXPECT_EQ(range_count(gs), 1u);
    EXPECT_TRUE(back_end.of("dropped").empty());
    EXPECT_EQ(range->uploads->range, range);  // still whole for the back end

    back_end.calls.clear();
    gs.release_range(range);
    const auto dropped = back_end.of("dropped");
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(dropped[0].dependency, &textures[0]);
    EXPECT_EQ(dropped[1].dependency, &textures[1]);
    gs.make_memory_current();
    EXPECT_TRUE(same_memory());
}

TEST_F(ps2_gs_ranges, uploads_that_cannot_be_tracked_are_written_by_the_core) {
    const transfer t = {psmct32, 0x100, 1, 0, 0, 8, 4, 0};  // 128 bytes, 16 words
    const u64 words[16] = {};
    const std::vector<u8> elsewhere(128);
    const struct {
        const char* what;
        const u8* origin;
    } cases[] = {
        {"data from outside main RAM", elsewhere.data()},
        {"data running past the end of main RAM", ram.data() + ram_size - 64},
    };
    log_capture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        back_end.calls.clear();
        start_upload(gs, t);
        gs.write_image(words, 16, c.origin);
        const auto uploads = back_end.of("upload");
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].record, nullptr);
        EXPECT_TRUE(uploads[0].core_writes);
    }
    EXPECT_TRUE(log.has(log_gs, "ps2gs: image data at 0000ffc0 runs past the end of main RAM: not tracked"));
    EXPECT_EQ(gs.first_range(), nullptr);
    EXPECT_EQ(gs.pending_blocks(), 0u);

    // Transfer registers rewritten in the middle of a transfer: what
    // follows is not tracked, and memory still matches the direct path.
    for (gs_device* g : {&gs, &direct}) {
        start_upload(*g, t);
        send(*g, g == &gs ? ram.data() : nullptr, ram, 0x500, 40);
        g->write_register(gs_device::reg_bitbltbuf, u64(0x300) << 32 | u64(1) << 48);
        send(*g, g == &gs ? ram.data() : nullptr, ram, 0x528, 88);
    }
    EXPECT_TRUE(log.has(log_gs, "ps2gs: the transfer registers changed during the transfer: not tracked"));
    gs.make_memory_current();
    EXPECT_TRUE(same_memory());
}

TEST_F(ps2_gs_ranges, a_block_uploaded_over_and_over_without_a_read_stays_bounded_and_right) {
    // Overlapping transfers into the same blocks from different RAM: each
    // block waits for several records, filled oldest first.
    for (u32 round = 0; round < 3 * gs_device::max_pending_per_block; ++round) {
        const transfer t = {psmct16, 0x100, 1, round % 5, round % 3, 16, 8, 0};
        upload_both(t, 0x100 * (round % 200));
    }
    gs.make_memory_current();
    EXPECT_TRUE(same_memory());
}

TEST_F(ps2_gs_ranges, the_older_half_of_too_many_ranges_is_dropped) {
    gs.max_ranges = 8;
    for (u32 round = 0; round < 20; ++round) {
        const transfer t = {psmct32, 0x100, 1, 0, 0, 4, 4, 0};  // one packet of 64 bytes
        upload_both(t, 0x40 * round + 8 * (round % 3));
        EXPECT_LE(range_count(gs), 8u);
    }
    EXPECT_GE(range_count(gs), 4u);
    gs.make_memory_current();
    EXPECT_TRUE(same_memory());
}

TEST_F(ps2_gs_ranges, a_state_load_drops_the_ranges_and_what_waited_for_them) {
    const transfer t = {psmt8, 0x100, 2, 0, 0, 32, 16, 0};
    const std::vector<u8> file = state_file([&](state_writer& w) { direct.save_state(w); });
    upload_both(t, 0x600);
    ASSERT_NE(gs.first_range(), nullptr);

    // A damaged chunk is refused and the ranges and waiting blocks stay.
    const u32 ranges = range_count(gs), waiting = gs.pending_blocks();
    gs_device spoiler;
    spoiler.r.image_fill = 40;
    refused_load(gs, state_file([&](state_writer& w) { spoiler.save_state(w); }));
    EXPECT_EQ(range_count(gs), ranges);
    EXPECT_EQ(gs.pending_blocks(), waiting);

    ASSERT_TRUE(load_into(gs, file));
    EXPECT_EQ(gs.first_range(), nullptr);
    EXPECT_EQ(gs.pending_blocks(), 0u);
    const std::vector<u8> saved = state_file([&](state_writer& w) { gs.save_state(w); });
    EXPECT_EQ(saved, file);
}

}  // namespace
