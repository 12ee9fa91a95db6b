// Image transfers through the GS's register-write entry, as the GIF makes
// them: host-to-local data read back by local-to-host bit for bit in every
// format and direction, the placement of the first pixels, rectangles that
// wrap at 2048, local-to-local copies, bad input, and the state chunk
// holding drawn memory and a transfer under way.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/ps2/ps2_gs.h"
#include "support/gs_recording_renderer.h"
#include "support/log_capture.h"
#include "support/noise_bytes.h"
#include "support/state_bytes.h"

namespace {

// Moves pixels through the transfer registers and checks both the bytes streamed and where they
// land in local memory. A test describes the buffers with registers(), calls start(), and then
// feeds image data with send() or write_image, or takes it with receive(); a local-to-local copy
// has no data phase. gs.r.tr_count holds the bytes still to come and image_fill the bytes queued
// for an incomplete pixel, so a transfer can stop between any two dwords and go on later.
struct rect {
    u32 x, y, w, h;
};

struct ps2_gs_transfer : ::testing::Test {
    gs_device gs;
    gs_recording_renderer back_end;
    ps2_gs_transfer() { gs.renderer = &back_end; }

    void registers(u32 spsm, u32 sbp, u32 sbw, u32 dpsm, u32 dbp, u32 dbw) {
        gs.write_register(gs_device::reg_bitbltbuf, sbp | sbw << 16 | u64(spsm) << 24 | u64(dbp) << 32 |
                                                        u64(dbw) << 48 | u64(dpsm) << 56);
    }
    // The size comes from dst alone; the w and h of src are not used. In dir_bits, bit 0 goes
    // bottom to top and bit 1 right to left.
    void start(u32 direction, rect src, rect dst, u32 dir_bits = 0) {
        gs.write_register(gs_device::reg_trxpos, src.x | src.y << 16 | u64(dst.x) << 32 | u64(dst.y) << 48 |
                                                     u64(dir_bits) << 59);
        gs.write_register(gs_device::reg_trxreg, dst.w | u64(dst.h) << 32);
        // This must be written last: it starts the transfer from the registers set before it, and
        // for a local copy does the whole of it.
        gs.write_register(gs_device::reg_trxdir, direction);
    }
    // Sends bytes as image data in packets of uneven size.
    void send(const std::vector<u8>& bytes) {
        std::vector<u64> words((bytes.size() + 7) / 8);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        // The odd sizes split 24-bit pixels between calls, so the queue of leftover bytes is
        // exercised too.
        const size_t pieces[] = {1, 7, 33};
        for (size_t at = 0, i = 0; at < words.size(); ++i) {
            size_t n = std::min(pieces[i % 3], words.size() - at);
            gs.write_image(words.data() + at, n);
            at += n;
        }
    }
    std::vector<u8> receive(size_t bytes) {
        std::vector<u8> out(bytes);
        // read_image counts in 16-byte units, so bytes should be a multiple of 16.
        EXPECT_EQ(gs.read_image(out.data(), bytes / 16), bytes / 16);
        return out;
    }
};

std::vector<u8> pattern(size_t n, u32 seed) { return noise_bytes(n, seed); }

const u32 all_formats[] = {psmct32, psmct24, psmct16, psmct16s, psmt8, psmt4, psmt8h,
                           psmt4hl, psmt4hh, psmz32, psmz24, psmz16, psmz16s};

u32 bytes_for(u32 psm, u32 pixels) {
    switch (gs_device::layout().records[psm].format_class) {
    case 1:
    case 2:
        // These formats live in 32-bit words, but the stream carries just their own bits: 3 bytes
        // for 24-bit colour or Z, 1 for PSMT8H and half a byte for PSMT4HL and PSMT4HH.
        return psm == psmct24 || psm == psmz24 ? pixels * 3 : psm == psmt8h ? pixels : psm == psmt4hl || psm == psmt4hh ? pixels / 2 : pixels * 4;
    case 3:
    case 4:
        return pixels * 2;
    case 5:
        return pixels;
    default:
        return pixels / 2;
    }
}

TEST_F(ps2_gs_transfer, what_goes_in_comes_back_out_in_every_format_and_direction) {
    // 72 x 40 is no multiple of any page; the second place wraps at 2048
    // both ways.
    const rect places[] = {{5, 3, 72, 40}, {2040, 2030, 72, 40}};
    for (u32 psm : all_formats)
        for (const rect& place : places)
            for (u32 dir = 0; dir < 4; ++dir) {
                SCOPED_TRACE(testing::Message() << "psm " << psm << " at " << place.x << " dir " << dir);
                const u32 bytes = bytes_for(psm, place.w * place.h);
                // The seed changes from one run to the next, so data left in memory by the
                // previous run cannot pass for this one's.
                const std::vector<u8> data = pattern(bytes, psm * 8 + dir);
                registers(psm, 0x40, 4, psm, 0x40, 4);
                start(0, place, place, dir);
                // The count is set in full as soon as the transfer starts: 72 x 40 pixels of
                // PSMCT32 are 11520 bytes.
                EXPECT_EQ(gs.r.tr_count, bytes);
                send(data);
                EXPECT_EQ(gs.r.tr_count, 0u);
                start(1, place, place, dir);
                ASSERT_EQ(receive(bytes), data);
            }
}

TEST_F(ps2_gs_transfer, the_first_pixels_land_where_the_direction_starts) {
    struct row {
        u32 dir;
        u32 first_x, first_y, second_x;
    };
    // The rectangle is 5 x 4 at (10, 20), so its far column is 10 + 5 - 1 = 14 and its far row 20
    // + 4 - 1 = 23.
    const row rows[] = {{0, 10, 20, 11}, {1, 10, 23, 11}, {2, 14, 20, 13}, {3, 14, 23, 13}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.dir);
        registers(0, 0, 0, psmct32, 0x100, 2);
        start(0, {}, {10, 20, 5, 4}, r.dir);
        // The low half of a dword is the earlier pixel.
        const u64 words[] = {0x2222222211111111ull};
        gs.write_image(words, 1);
        EXPECT_EQ(gs.read_pixel(psmct32, 0x100, 2, r.first_x, r.first_y, false), 0x11111111u);
        EXPECT_EQ(gs.read_pixel(psmct32, 0x100, 2, r.second_x, r.first_y, false), 0x22222222u);
    }
    // Skipping leaves the cursor where stepping would; done counts the
    // pixels stepped, and the rectangle starts over after its last.
    transfer_cursor stepped, skipped;
    stepped.setup(psmt4, 3, 100, 200, 7, 3, 0x40, 2);
    skipped = stepped;
    // The rectangle holds 7 x 3 = 21 pixels, so 25 steps pass its end and stop 4 pixels into the
    // second round.
    for (u32 n = 0; n < 25; ++n) {
        EXPECT_EQ(stepped.done(), n % 21);
        stepped.next();
    }
    skipped.skip(25);
    // The whole cursor is compared as bytes; skipped began as a copy of stepped, so any field that
    // skip() treats differently shows up.
    EXPECT_EQ(std::memcmp(&stepped, &skipped, sizeof stepped), 0);
    // Past the rectangle's right edge at 2048 the row goes on at x 0.
    registers(0, 0, 0, psmct16, 0x100, 2);
    start(0, {}, {2046, 0, 4, 1});
    // The four pixels go to x 2046, 2047, 0 and 1, lowest 16 bits first.
    const u64 halves[] = {0x4444333322221111ull};
    gs.write_image(halves, 1);
    EXPECT_EQ(gs.read_pixel(psmct16, 0x100, 2, 2047, 0, false), 0x2222u);
    EXPECT_EQ(gs.read_pixel(psmct16, 0x100, 2, 0, 0, false), 0x3333u);
    // The back end hears of each piece first, with the cursor at its start.
    const auto uploads = back_end.of("upload");
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads.back().psm, psmct16);
    EXPECT_EQ(uploads.back().pixels, 4u);
    EXPECT_EQ(uploads.back().first_x, 2046u);
    EXPECT_TRUE(uploads.back().core_writes);
}

TEST_F(ps2_gs_transfer, twenty_four_bit_pixels_are_cut_out_of_the_word_stream) {
    // PSMCT24 shares its words with PSMCT32, so these top bytes show whether a 24-bit write leaves
    // them alone.
    gs.write_pixel(psmct32, 0, 1, 0, 0, 0xaa000000, false);
    gs.write_pixel(psmct32, 0, 1, 1, 0, 0xbb000000, false);
    registers(0, 0, 0, psmct24, 0, 1);
    start(0, {}, {0, 0, 4, 1});
    const u64 first[] = {0x0807060504030201ull};
    gs.write_image(first, 1);
    EXPECT_EQ(gs.read_pixel(psmct32, 0, 1, 0, 0, false), 0xaa030201u);  // the top byte kept
    EXPECT_EQ(gs.read_pixel(psmct32, 0, 1, 1, 0, false), 0xbb060504u);
    // Eight bytes make two pixels of 3 bytes, and the last two, 07 and 08, wait for the next call.
    EXPECT_EQ(gs.r.image_fill, 2u);
    const u64 second[] = {0x000000000c0b0a09ull, 0x1111111111111111ull};
    log_capture log;
    gs.write_image(second, 2);
    EXPECT_EQ(gs.read_pixel(psmct32, 0, 1, 2, 0, false), 0x00090807u);
    EXPECT_EQ(gs.read_pixel(psmct32, 0, 1, 3, 0, false), 0x000c0b0au);
    // Of the 24 bytes sent in both calls the four pixels take 12; the number in the message is the
    // 12 bytes left.
    EXPECT_TRUE(log.has(log_gs, "image_data ignored 12 dwords, tr_count is 0"));
}

TEST_F(ps2_gs_transfer, local_copies_move_pixels_between_formats_of_a_kind) {
    struct row {
        u32 spsm, dpsm;
        bool copies;
    };
    // A copy happens when both formats have pixels of the same kind in the stream, wherever they
    // sit in memory: PSMT8 to PSMT8H goes through, PSMT8 to PSMT4 does not.
    const row rows[] = {
        {psmct32, psmct32, true}, {psmct24, psmz32, true},  {psmct16, psmz16s, true}, {psmt8, psmt8h, true},
        {psmt8h, psmt8, true},    {psmt4, psmt4hh, true},   {psmt4hl, psmt4, true},   {psmct32, psmct16, false},
        {psmt8, psmt4, false},    {7, 7, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.spsm << " to " << r.dpsm);
        // Every row writes to the same destination, so an earlier copy must be wiped or it would
        // hide one that did not happen.
        std::memset(gs.local_memory.get(), 0, gs_device::local_memory_size);
        for (u32 y = 0; y < 4; ++y)
            for (u32 x = 0; x < 6; ++x)
                gs.write_pixel(r.spsm, 0x200, 2, 30 + x, 40 + y, (y * 6 + x) % 15 + 1, false);
        registers(r.spsm, 0x200, 2, r.dpsm, 0x800, 4);
        start(2, {30, 40, 6, 4}, {100, 2, 6, 4}, 1);  // bottom to top: same picture
        for (u32 y = 0; y < 4; ++y)
            for (u32 x = 0; x < 6; ++x)
                ASSERT_EQ(gs.read_pixel(r.dpsm, 0x800, 4, 100 + x, 2 + y, false), r.copies ? (y * 6 + x) % 15 + 1 : 0)
                    << x << "," << y;
    }
    EXPECT_TRUE(back_end.of("upload").empty());
    EXPECT_EQ(gs.r.tr_count, 0u);
}

TEST_F(ps2_gs_transfer, bad_transfers_are_ignored_or_wrapped_inside_local_memory) {
    const std::vector<u8> blank(gs_device::local_memory_size, 0);
    auto untouched = [&] { return std::memcmp(gs.local_memory.get(), blank.data(), blank.size()) == 0; };
    const u64 words[4] = {~0ull, ~0ull, ~0ull, ~0ull};
    struct row {
        const char* what;
        u32 psm, w, h;
    };
    const row rows[] = {{"width 0", psmct32, 0, 8}, {"height 0", psmct32, 8, 0}, {"an unknown format", 5, 8, 8}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        log_capture log;
        registers(0, 0, 0, psmct32, 0, 1);
        // If the bad start below left this transfer running, the 32 bytes sent next would reach
        // memory and tr_count would not be 0.
        start(0, {}, {0, 0, 8, 8});  // a transfer under way is given up
        registers(0, 0, 0, r.psm, 0, 1);
        start(0, {}, {0, 0, r.w, r.h});
        gs.write_image(words, 4);
        EXPECT_EQ(gs.r.tr_count, 0u);
        EXPECT_TRUE(untouched());
        EXPECT_TRUE(log.has(log_gs, "image_data ignored 32 dwords, tr_count is 0"));
    }
    // Larger than local memory at its last block: the data wraps into it.
    registers(0, 0, 0, psmct32, 0x3fff, 63);
    start(0, {}, {2047, 2047, 4095, 4095});
    EXPECT_EQ(gs.r.tr_count, 4095u * 4095 * 4);
    // 64 KB more than local memory holds, so the data cannot all land without coming round again.
    std::vector<u64> lots((gs_device::local_memory_size + 65536) / 8, 0x0123456789abcdefull);
    gs.write_image(lots.data(), lots.size());
    EXPECT_FALSE(untouched());
    std::vector<u8> out(1 << 16);
    registers(psmct32, 0x3fff, 63, psmct32, 0x3fff, 63);
    start(1, {2047, 2047, 4095, 4095}, {2047, 2047, 4095, 4095});
    gs.read_image(out.data(), out.size() / 16);
    // 0xef is the low byte of the repeated dword, which little-endian order puts first.
    EXPECT_EQ(out[0], 0xef);
}

TEST_F(ps2_gs_transfer, a_state_saved_mid_transfer_loads_back_identical_and_goes_on) {
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 64; ++x)
            gs.store_colour(psmct32, 0x300, 1, x, y, x * 0x01020304u + y);
    gs.write_register(gs_device::reg_prim, 4);
    // One strip vertex draws nothing but stays queued, so the saved registers also hold a
    // primitive in progress.
    gs.write_register(gs_device::reg_xyz2, 0x12345678);
    registers(0, 0, 0, psmct24, 0x500, 2);
    start(0, {}, {7, 9, 30, 20});
    const std::vector<u8> data = pattern(30 * 20 * 3, 9);
    std::vector<u64> words(data.size() / 8);
    std::memcpy(words.data(), data.data(), data.size());
    // 11 dwords are 88 bytes: 29 pixels of 3 bytes and one byte over.
    gs.write_image(words.data(), 11);  // stops with bytes queued
    ASSERT_NE(gs.r.image_fill, 0u);
    const std::vector<u8> file = state_file([&](state_writer& w) { gs.save_state(w); });

    gs_device other;
    ASSERT_TRUE(load_into(other, file));
    EXPECT_EQ(std::memcmp(other.local_memory.get(), gs.local_memory.get(), gs_device::local_memory_size), 0);
    // The registers are compared as raw bytes, so the queue, cursors and vertex state must all
    // come back exactly.
    EXPECT_EQ(std::memcmp(&other.r, &gs.r, sizeof gs.r), 0);
    // Both devices get the same remaining dwords; a queued byte or cursor position lost in the
    // load would shift the pixels that follow.
    for (gs_device* g : {&gs, &other})
        g->write_image(words.data() + 11, words.size() - 11);
    EXPECT_EQ(std::memcmp(other.local_memory.get(), gs.local_memory.get(), gs_device::local_memory_size), 0);
    EXPECT_EQ(other.r.tr_count, 0u);

    // Counters outside the image queue and cursors no setup makes are refused.
    const gs_device::saved_registers good = gs.r;
    const struct {
        const char* what;
        // Each function changes one field of a register set that is otherwise good, so a refusal
        // can be put down to that field.
        void (*spoil)(gs_device::saved_registers&);
    } spoiled[] = {
        {"queue fill", [](gs_device::saved_registers& s) { s.image_fill = 33; }},
        {"queue position", [](gs_device::saved_registers& s) { s.image_read = 32; }},
        {"page shift", [](gs_device::saved_registers& s) { s.dst_cursor.page_w_shift = 40; }},
        {"step", [](gs_device::saved_registers& s) { s.src_cursor.y_step = 7; }},
    };
    for (const auto& c : spoiled) {
        SCOPED_TRACE(c.what);
        gs.r = good;
        c.spoil(gs.r);
        gs_device refusing;
        EXPECT_FALSE(load_into(refusing, state_file([&](state_writer& w) { gs.save_state(w); })));
        EXPECT_EQ(refusing.r.tr_count, 0u);
    }
}

}  // namespace
