// The GPU view's capture model without windows: the tree cut from the
// descriptions (levels, bounds, the numbers read back from the text) and
// the recorder of stores into RAM.
#include "src/debugger/gpu_capture_view.h"

#include <gtest/gtest.h>

#include <cstring>

#include "src/debugger/monitor.h"

namespace {

// Both bits go into the third register word that dma_words puts in front of a body.
constexpr u32 block_mode = 1u << 9, start = 1u << 24;

// Builds one capture event. The size is in bytes, so four words give 16, and with no words data
// stays null and only value counts. The caller owns the result; in these tests a capture_list
// takes it over.
gpuevent* record(u32 type, std::vector<u32> words = {}, u32 value = 0) {
    auto* e = new gpuevent;
    e->type = type;
    e->value = value;
    e->size = static_cast<u32>(4 * words.size());
    if (!words.empty()) {
        e->data.reset(new u8[e->size]);
        std::memcpy(e->data.get(), words.data(), e->size);
    }
    return e;
}

struct capture_list {
    gpuevent* head = nullptr;
    gpuevent* tail = nullptr;
    // Links the event behind the tail, or makes it the head of an empty list, and hands the same
    // pointer back so a test can compare it with an item's event later. The list owns it from here
    // on.
    gpuevent* add(gpuevent* e) {
        (tail ? tail->next : head) = e;
        tail = e;
        return e;
    }
    ~capture_list() { gpu::free_capture(head); }
};

std::vector<u32> dma_words(u32 madr, std::vector<u32> body) {
    // The second word is one block of as many words as the body holds: four words give 0x00010004.
    // The body must stay below 0x10000 words, or its size would run into the block count; the
    // largest here, 40000, is 0x9c40.
    std::vector<u32> w = {madr, 0x00010000u | static_cast<u32>(body.size()), start | block_mode};
    w.insert(w.end(), body.begin(), body.end());
    return w;
}

// Returns the first item whose text matches exactly, or null. The pointer goes into the vector, so
// it must not be kept while items are still being added.
const capture_item* find(const std::vector<capture_item>& items, const std::string& text) {
    for (const capture_item& i : items)
        if (i.text == text)
            return &i;
    return nullptr;
}

TEST(gpu_capture_tree, a_frame_holds_its_events_and_the_last_frame_end_closes_it) {
    capture_list c;
    c.add(record(gpuevent_initial_state));
    c.add(record(gpuevent_gp1, {}, 0x03000000));
    c.add(record(gpuevent_gp0, {0xe1000000}));
    gpuevent* dma = c.add(record(gpuevent_dma, dma_words(0x1000, {0xe6000001, 0x02000000, 0, 0x00100010})));
    c.add(record(gpuevent_frame_end));
    capture_tree_builder b;
    b.build(c.head, capture_skip_empty);
    const auto& items = b.items;
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].text, "frame 1");
    EXPECT_EQ(items[0].parent, -1);
    // Depth 0 after the build means the frame end closed the level that the frame had opened.
    EXPECT_EQ(b.depth(), 0u);
    const capture_item* gp1 = find(items, "displayenable 0");
    ASSERT_NE(gp1, nullptr);
    EXPECT_EQ(gp1->parent, 0);
    const capture_item* fill = find(items, "fillrect");
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->event, dma);
    EXPECT_EQ(fill->offset, 16u);  // after the three registers and the mask word
    // The address counts from the start of the body, without the three registers: one mask word of
    // 4 bytes puts the fill at 0x1000 + 4. Its three words make the length of 12.
    EXPECT_EQ(fill->address, 0x1004u);
    EXPECT_EQ(fill->length, 12u);
    EXPECT_EQ(items[fill->parent].text, "4 words @ 00001000");
    EXPECT_NE(find(items, "wh=16,16"), nullptr);
    // The fill's lines are its children.
    EXPECT_EQ(&items[find(items, "wh=16,16")->parent], fill);
}

TEST(gpu_capture_tree, levels_are_bounded_both_ways) {
    capture_tree_builder b;
    // Closings at the top are ignored.
    b.add("}}top{child}", nullptr);
    ASSERT_EQ(b.items.size(), 2u);
    EXPECT_EQ(b.items[1].parent, 0);
    EXPECT_EQ(b.depth(), 0u);

    // Twenty levels: the ones past the limit go under the deepest parent,
    // and the closings bring the items back to the top.
    std::string deep;
    for (int i = 0; i < 20; ++i)
        deep += "l" + std::to_string(i) + "{";
    deep += "leaf";
    for (int i = 0; i < 20; ++i)
        deep += "}";
    deep += "after";
    // The builder still holds the two items of the first string, so the new ones are looked up by
    // text and not by a fixed index.
    b.add(deep, nullptr);
    s32 level15 = -1;
    for (size_t i = 0; i < b.items.size(); ++i)
        if (b.items[i].text == "l15")
            level15 = static_cast<s32>(i);
    ASSERT_GE(level15, 0);
    // Levels l0 to l15 can be parents, sixteen in all. From l16 on, items stay siblings under l15,
    // and no text is lost.
    EXPECT_EQ(find(b.items, "l16")->parent, level15);
    EXPECT_EQ(find(b.items, "l19")->parent, level15);
    EXPECT_EQ(find(b.items, "leaf")->parent, level15);
    EXPECT_EQ(find(b.items, "after")->parent, -1);
    EXPECT_EQ(b.depth(), 0u);
}

TEST(gpu_capture_tree, numbers_from_the_text_stay_inside_the_record) {
    gpuevent e;
    e.type = gpuevent_dma;
    // Only the size matters here: the numbers in the text are checked against it, and data is left
    // unfilled.
    e.size = 64;
    struct numbers_case {
        const char* text;
        u32 offset, address, length;
    };
    // The fields are offset, address and length, in hex. In the second case 0x30 is 48, which
    // leaves 64 - 48 = 16 bytes, so a length of 0x100 becomes 16. In the third the offset stops at
    // 64 and leaves no length, while the address is kept as it was read.
    const numbers_case cases[] = {
        {"$00000008$00001000$00000010$cmd", 8, 0x1000, 16},
        {"$00000030$00001000$00000100$cmd", 48, 0x1000, 16},        // length cut at the end of the data
        {"$ffffff00$ffffffff$ffffffff$cmd", 64, 0xffffffff, 0},     // offset past the end
        {"$0000zz08$00001000$00000010$cmd", 0, 0, 0},              // not numbers: plain text
    };
    for (const numbers_case& c : cases) {
        capture_tree_builder b;
        b.add(c.text, &e);
        ASSERT_FALSE(b.items.empty()) << c.text;
        const capture_item& item = b.items.back();
        EXPECT_EQ(item.offset, c.offset) << c.text;
        EXPECT_EQ(item.address, c.address) << c.text;
        EXPECT_EQ(item.length, c.length) << c.text;
    }
}

TEST(gpu_capture_tree, a_dma_description_over_the_buffer_is_cut) {
    std::vector<u32> body(40000, 0xe1000000);
    capture_list c;
    c.add(record(gpuevent_dma, dma_words(0x1000, body)));
    u32 image_words = 0;
    std::string full = gpu::describe_dma(c.head->data.get(), c.head->size, &image_words, 1);
    // Makes sure the whole description really is over the limit; otherwise the checks below would
    // say nothing about the cut.
    ASSERT_GT(full.size(), capture_description_limit);
    capture_tree_builder b;
    b.build(c.head, capture_skip_empty);
    size_t text = 0;
    u32 last_offset = 0;
    for (const capture_item& i : b.items) {
        text += i.text.size();
        last_offset = std::max(last_offset, i.offset);
    }
    EXPECT_LT(text, capture_description_limit);
    // The body's last word starts at 12 + 4 * 39999 = 160008, so a highest offset below 160000
    // shows that the build stopped early.
    EXPECT_LT(last_offset, 4u * 40000);  // the last words are not reached
    // The cut must still leave the large part that fits, not drop the whole description.
    EXPECT_GT(b.items.size(), 10000u);
}

TEST(gpu_capture_tree, a_stray_image_word_leaves_the_count_at_zero) {
    capture_list c;
    c.add(record(gpuevent_initial_state));
    c.add(record(gpuevent_image_data, {}, 0x12345678));
    c.add(record(gpuevent_dma, dma_words(0x1000, {0xe1000000, 0xe6000000})));
    capture_tree_builder b;
    b.build(c.head, capture_skip_empty);
    // The image record came with no load pending, so the count must not go below zero.
    EXPECT_EQ(b.image_words, 0);
    EXPECT_NE(find(b.items, "loadimage_data 12345678"), nullptr);
    // The DMA's words are commands, not image data.
    EXPECT_NE(find(b.items, "drawmode 00000000"), nullptr);
    EXPECT_NE(find(b.items, "mask 0"), nullptr);

    // A load announces words: each image record counts one down.
    capture_list d;
    // The last word asks for 2 by 1 pixels of 16 bits, which is one 32-bit word, so the single
    // image record after it uses up the count.
    d.add(record(gpuevent_gp0, {0xa0000000, 0, 0x00010002}));
    d.add(record(gpuevent_image_data, {}, 1));
    capture_tree_builder e;
    e.build(d.head, 0);
    EXPECT_EQ(e.image_words, 0);
}

TEST(gpu_capture_tree, data_rows_mark_the_command) {
    gpuevent e;
    e.size = 20;
    e.data.reset(new u8[20]);
    for (u8 i = 0; i < 20; ++i)
        e.data[i] = i;
    // A row holds 16 bytes, so 20 bytes make two rows. Offset 17 is the second byte of the second
    // row, 0x11, and the star takes the place of the space before it.
    std::vector<std::string> rows = capture_data_rows(e, 17);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].substr(0, 9), " 00 01 02");
    EXPECT_EQ(rows[1], " 10*11 12 13");
}

// ---- the recorder ----

struct front_hook final : chain_hook<write_port> {
    int stores = 0;
    // A hook has to pass the store on to previous, or it would not reach the handlers and memory
    // behind it.
    void write8(u32 a, u8 v) override {
        ++stores;
        previous->write8(a, v);
    }
};

struct recorder_block : ::testing::Test {
    std::vector<u8> ram = std::vector<u8>(0x2000);
    memory_block block;
    recorder_block() {
        block.addr = 0;
        block.end = 0x7fff;  // four mirrors
        block.mask = 0x1fff;
        block.flags = mb_readable | mb_writable;
        // The block points into the vector's storage, so ram must not be resized while the block
        // is in use.
        block.host = ram.data();
    }
    // Reads the backing bytes directly, past the handlers, to show what really reached memory. The
    // offset is not folded, so it must lie inside the 0x2000 bytes.
    u32 word(u32 at) const {
        u32 v;
        std::memcpy(&v, ram.data() + at, 4);
        return v;
    }
};

TEST_F(recorder_block, stores_are_recorded_and_reach_memory) {
    {
        // The inner scope ends the recorder's life before the last check, so its destructor also
        // runs after an explicit unhook.
        ram_write_recorder r(block, nullptr);
        EXPECT_TRUE(block.flags & mb_write_handler);
        EXPECT_TRUE(debugger_hooks_installed(0));
        // The address is 0x23fc, and masking with 0x1fff gives 0x3fc.
        block.writer->write32(0x23fe & ~3u, 0x11223344);  // a mirror of 0x3fc
        block.writer->write16(0x400, 0x5566);
        block.writer->write64(0x1ff0, 0x8877665544332211ull);  // two words
        block.writer->write8(0x800, 1);
        EXPECT_EQ(word(0x3fc), 0x11223344u);
        EXPECT_EQ(word(0x1ff4), 0x88776655u);
        // The 64-bit store counts as two records, at 0x1ff0 and 0x1ff4: 1 + 1 + 2 + 1 = 5.
        EXPECT_EQ(r.count(), 5u);

        // A word begun before the range and a half-word after it, across a
        // bucket boundary.
        std::vector<ram_write_recorder::store> s = r.stores_in(0x3fe, 4);
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(s[0].address, 0x3fcu);
        EXPECT_EQ(s[0].size, 4u);
        EXPECT_EQ(s[1].address, 0x400u);
        // Addresses fold into the block and lengths stop at its end.
        EXPECT_EQ(r.stores_in(0x80001ff0, 0xffffffff).size(), 2u);
        // The last record ends at 0x1ff8, and the range stops at 0x2000 instead of wrapping round
        // to the start of the block.
        EXPECT_EQ(r.stores_in(0x1ff8, 0x100).size(), 0u);
        EXPECT_EQ(r.stores_in(0x800, 0).size(), 0u);
        r.unhook();
        EXPECT_FALSE(block.flags & mb_write_handler);
        EXPECT_EQ(r.stores_in(0x400, 2).size(), 1u);  // the records stay
    }
    EXPECT_FALSE(debugger_hooks_installed(0));
}

TEST_F(recorder_block, a_full_recorder_drops_records_but_never_stores) {
    // Room for two records, so the third and fourth stores below find the recorder full.
    ram_write_recorder r(block, nullptr, 2);
    int told = 0;
    r.on_full = [&] { ++told; };
    for (u32 i = 0; i < 4; ++i)
        block.writer->write32(4 * i, i + 1);
    // Two stores were dropped, but the callback runs once, not once per dropped store.
    EXPECT_EQ(told, 1);
    EXPECT_EQ(r.count(), 2u);
    EXPECT_TRUE(r.full());
    // The third store has no record, yet its value 3 is in memory.
    EXPECT_EQ(word(8), 3u);
}

TEST_F(recorder_block, unhooking_keeps_a_later_hook_in_the_chain) {
    auto r = std::make_unique<ram_write_recorder>(block, nullptr);
    front_hook front;
    hook_in(block.writer, front, block.flags, mb_write_handler);
    // The recorder now sits behind front, so it has to take itself out of front.previous and leave
    // block.writer and the flag alone.
    r.reset();
    ASSERT_EQ(block.writer, &front);
    // Nothing was hooked before the recorder, so front has no previous left. Its write8 calls
    // through that pointer, so no store may be made from here on.
    EXPECT_EQ(front.previous, nullptr);
    // The block outlives the local hook, so front must come out before the test returns. As the
    // last hook to go, it also clears the flag.
    unhook(block.writer, front, block.flags, mb_write_handler);
    EXPECT_FALSE(block.flags & mb_write_handler);
}

}  // namespace
