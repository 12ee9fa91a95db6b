// What the GPU view makes of a capture, apart from its windows: the tree
// of frames, DMA packets and commands cut from the records' descriptions,
// and the recorder of the processor's stores into RAM during a capture,
// which tells which stores wrote a command's data.
//
// Description texts carry guest values (DMA addresses, node links, image
// sizes): every number read back from them is folded into its block and
// clipped before it indexes anything, and the texts themselves are bounded
// in length and nesting.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "src/debugger/port_chain.h"
#include "src/gpu.h"

class mips_cpu;

// One item of the capture tree. offset: bytes of the event's data before
// the command; address, length: the guest bytes of the command's data
// (all three 0 for items that carry none).
struct capture_item {
    std::string text;
    s32 parent = -1;  // index of the parent item, -1 at the top
    const gpuevent* event = nullptr;
    u32 offset = 0, address = 0, length = 0;
};

constexpr u32 capture_description_limit = 1u << 20;  // bytes of one event's text
constexpr u32 capture_max_depth = 16;
constexpr u32 capture_skip_empty = 1;  // option bit: leave empty DMA packets out

// Cuts description texts into items, one event after the other. A line
// feed ends an item; '{' makes the last item the parent of those that
// follow and '}' goes back up; "$offset$address$length$" (eight hex digits
// each) sets the numbers of the items after it in the same event.
class capture_tree_builder {
public:
    // Over the limit a text is cut; deeper than capture_max_depth, items
    // go under the deepest parent; a '}' at the top is ignored.
    void add(std::string text, const gpuevent* event);
    // The description of one record (frame counts and image words carried
    // from record to record).
    void describe(const gpuevent& event, u32 options);
    // The whole capture.
    void build(const gpuevent* list, u32 options);

    std::vector<capture_item> items;
    u32 frame = 1;
    s64 image_words = 0;  // announced image words not yet seen
    u32 depth() const { return static_cast<u32>(parents_.size()) + overflow_; }

private:
    std::vector<s32> parents_;
    u32 overflow_ = 0;  // '{' past the depth limit still to be closed
};

std::vector<capture_item> build_capture_tree(const gpuevent* list, u32 options);

// The rows of the data-byte list: 16 bytes a row, "*" before the byte at
// `offset`, a blank before the others.
std::vector<std::string> capture_data_rows(const gpuevent& event, u32 offset);

// Records every store through a memory block while it is hooked in front
// of the block's handlers, in buckets of 1 KB of the block.
class ram_write_recorder final : public chain_hook<write_port> {
public:
    struct store {
        u64 time;
        u32 address;  // folded into the block
        u32 size;     // 1, 2 or 4
        u32 pc;
    };
    static constexpr size_t default_capacity = size_t(1) << 21;

    ram_write_recorder(memory_block& block, mips_cpu* cpu, size_t capacity = default_capacity);
    ~ram_write_recorder() override;
    ram_write_recorder(const ram_write_recorder&) = delete;
    ram_write_recorder& operator=(const ram_write_recorder&) = delete;

    void write8(u32 a, u8 v) override { record(a, v, 1); }
    void write16(u32 a, u16 v) override { record(a, v, 2); }
    void write32(u32 a, u32 v) override { record(a, v, 4); }
    // write64 stays the two 32-bit stores of the base.

    // Out of the chain; the records stay.
    void unhook();
    bool hooked() const { return hooked_; }
    // The stores that touch [address, address + length), the range folded
    // into the block and clipped to its end, sorted by time.
    std::vector<store> stores_in(u32 address, u32 length) const;
    size_t count() const { return count_; }
    // True once a store was dropped because the records are full.
    bool full() const { return dropped_; }
    // Called once, at the first store dropped.
    std::function<void()> on_full;
    // Bytes of the block (what addresses fold into).
    u32 block_size() const { return size_; }

private:
    void record(u32 a, u32 v, u32 width);

    memory_block& block_;  // reached only while hooked
    u32 base_, mask_;      // what addresses fold with, kept for the lookups
    mips_cpu* cpu_;
    size_t capacity_;
    size_t count_ = 0;
    bool dropped_ = false;
    bool hooked_ = false;
    u32 size_ = 0;
    std::vector<std::vector<store>> buckets_;
};
