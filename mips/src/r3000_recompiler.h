// The R3000A's dynamic recompiler: runs of guest code become x86-64 blocks
// in one executable ring, found through a pointer map with one slot per
// guest word of RAM and ROM. Guest writes into compiled code make the
// blocks they hit stale; stale blocks are dropped at the next lookup.
//
// Generated code keeps the processor's state block in rbp, the recompiler's
// context in r13, guest RAM in r12, the budget in r15d, the pc on leaving
// in r14d and a branch's decision in ebx; it reaches C++ through veneers
// in the ring with rsp 16-byte aligned.
#pragma once

#include <map>
#include <vector>

#include "mips/src/x64_emitter.h"
#include "platform/types.h"

class r3000_cpu;
struct decode_entry;

// Ranges of guest memory whose writes an owner wants to hear of (a range
// is linked into the same page lists as code). A write makes the range
// stale; the owner's handler is told when stale ranges are next dropped
// (a lookup, or find_range meeting it), and the range is then unlinked.
struct watched_range {
    u32 flags = 0;           // bit 0 valid, bit 1 watched range, bits 2.. handler id
    u32 start = 0, end = 0;  // code-map addresses, end exclusive
    bool linked = false;
};

class range_handler {
public:
    virtual ~range_handler() = default;
    virtual void range_written(watched_range* range) = 0;
};

constexpr int max_memory_range_handlers = 8;

struct recompiler_stats {
    u32 blocks = 0;
    u64 host_bytes = 0;
    u64 guest_bytes = 0;
    u64 compiles = 0;
};

class r3000_recompiler {
public:
    explicit r3000_recompiler(r3000_cpu& cpu);
    ~r3000_recompiler();
    r3000_recompiler(const r3000_recompiler&) = delete;
    r3000_recompiler& operator=(const r3000_recompiler&) = delete;

    // False when the host gave no executable memory.
    bool usable() const { return ring_write != nullptr; }
    // Skip the writable and executable mapping, as on hosts that refuse
    // one, and run from the second view of a memory file.
    static bool dual_mapping_only;
    bool dual_mapped() const { return ring_run != ring_write; }
    // The body of a slice: recompiled code where there is some, the
    // interpreter's step where there is none (outside RAM and ROM, a load
    // still in flight, a pc inside a block but not at one of its entries).
    void run();
    // Guest memory [start, end) was written (RAM offsets, folded by the
    // RAM mask, or physical ROM addresses): blocks there become stale.
    void invalidate_code_range(u32 start, u32 end);
    recompiler_stats get_stats() const { return stats; }
    // Per page of the code map (RAM first, at offset 0): non-zero where
    // blocks or watched ranges lie. Fixed for the recompiler's life.
    const u8* page_marks() const { return page_state.data(); }
    // Bit 2 of a page's mark: it holds a debugger trap, so stores to it
    // take the notifying path.
    void mark_trap_page(u32 page, bool on) {
        if (page < page_state.size())
            page_state[page] = static_cast<u8>(on ? page_state[page] | 4 : page_state[page] & ~4u);
    }

    // Watched ranges. A ninth handler, an unknown id or unlinking a range
    // that is not linked are faults of the host program.
    int add_range_handler(range_handler* handler);
    void remove_range_handler(int id);
    void link_range(watched_range* range);
    void unlink_range(watched_range* range);
    bool is_range_clean(const watched_range* range) const;
    watched_range* find_range(int id, u32 start, u32 end);
    // Unlinks the range and tells its handler.
    void free_range(watched_range* range);

    // Host code for a guest pc, compiling as needed; null where the
    // interpreter runs instead. Exposed for tests.
    void* lookup(u32 pc, bool from_run_loop);
    // Whether the code-map word of a guest pc has compiled code now.
    bool has_entry(u32 pc) const;

    // Read by generated code at fixed offsets from r13.
    struct context {
        void** pointer_map;  //  0
        u8* page_state;      //  8: bit 0 the page holds blocks, bit 1 ranges, bit 2 traps
        u32 segment;         // 16: pc bits outside the address mask
        u32 leave;           // 20: a helper asks the block to leave
    };

    struct block;

private:
    friend struct recompiler_helpers;
    r3000_cpu& cpu;
    context ctx{};
    u32 ram_size = 0, rom_size = 0, ram_window = 0;
    std::vector<void*> pointer_map;
    std::vector<u8> page_state;
    std::vector<std::vector<block*>> page_blocks;
    std::vector<block*> stale;
    std::vector<std::vector<watched_range*>> page_ranges;
    std::vector<watched_range*> stale_ranges;
    range_handler* handlers[max_memory_range_handlers] = {};
    block* executing = nullptr;  // the block whose helper is running
    bool executing_hit = false;
    recompiler_stats stats;

    u8* ring_write = nullptr;
    u8* ring_run = nullptr;
    int ring_fd = -1;
    size_t ring_size = 0;
    size_t fixed_end = 0;
    size_t write_pos = 0;
    std::map<size_t, block*> by_host;

    // Fixed routines at the ring's start.
    using enter_fn = void (*)(void* state, context* ctx, void* host, u8* ram);
    enter_fn enter = nullptr;
    u64 exit_routine = 0, dispatch_routine = 0;
    std::map<const void*, u64> veneers;

    s32 off_state = 0;  // cpu object relative to the state block
    s32 off_ram_limit = 0, off_fast_mask = 0, off_fast_ram = 0;

    bool map_ring();
    void emit_fixed();
    u64 veneer(const void* function);
    // Code-map address of a guest pc, or ~0 outside RAM and ROM.
    u32 translate(u32 pc) const;
    u32 code_word(u32 map_address) const;
    block* containing(u32 map_address) const;
    // Blocks and ranges over code-map [s, e] (inclusive) become stale.
    void mark_stale(u32 s, u32 e);
    void free_stale();
    void free_block(block* b);
    void unlink(block* b);
    bool compile(block* b);
    friend class block_compiler;
};
