// The R3000A's dynamic recompiler: runs of guest code become x86-64 blocks
// in one executable ring, found through a pointer map with one slot per
// guest word of RAM and ROM. Guest writes into compiled code make the
// blocks they hit stale; stale blocks are dropped at the next lookup.
//
// Generated code keeps the processor's state block in rbp, the recompiler's
// context in r13, guest RAM in r12, the budget in r15d, the pc on leaving
// in r14d and a branch's decision in ebx; a block's most-used guest
// registers live in r9-r11, rsi, rdi and r14 between its entries and its
// exits and calls (r14 takes the pc once they are written back). A block's
// exit to a fixed pc jumps straight into the block there once there is
// one. Generated code reaches C++ through veneers in the ring with rsp
// 16-byte aligned.
#pragma once

#include <map>
#include <unordered_map>
#include <vector>

#include "mips/src/range_watch.h"
#include "mips/src/x64_emitter.h"
#include "platform/types.h"

class r3000_cpu;
struct decode_entry;

struct recompiler_stats {
    u32 blocks = 0;
    u64 host_bytes = 0;
    u64 guest_bytes = 0;
    u64 compiles = 0;
};

class r3000_recompiler : public range_watch {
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
    // The write watch (range_watch) covers the code map: RAM first, at
    // offset 0, then the ROM; its page marks are non-zero where blocks or
    // watched ranges lie, and fixed for the recompiler's life.
    // Bit 2 of a page's mark: it holds a debugger trap, so stores to it
    // take the notifying path.
    void mark_trap_page(u32 page, bool on) {
        if (page < marks.size())
            marks[page] = static_cast<u8>(on ? marks[page] | 4 : marks[page] & ~4u);
    }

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
        u8* code_words;      // 24: per code-map word, 1 inside a valid block
    };

    struct block;

private:
    friend struct recompiler_helpers;
    r3000_cpu& cpu;
    context ctx{};
    u32 ram_size = 0, rom_size = 0, ram_window = 0;
    std::vector<void*> pointer_map;
    // Stores into a page with code but beside every block's words leave
    // the blocks alone without a call.
    std::vector<u8> code_words;
    std::vector<std::vector<block*>> page_blocks;
    std::vector<block*> stale;
    // Direct jumps between blocks: a block's exit to a fixed pc, once the
    // block there exists, jumps straight into it instead of through the
    // dispatcher, and goes back to the dispatcher when that block goes.
    struct chain {
        block* from;
        block* to;    // null while it waits for a block at `target`
        u32 target;   // code-map address
    };
    std::unordered_map<size_t, chain> chains;                 // by ring offset of the jump's field
    std::unordered_map<u32, std::vector<size_t>> waiting;     // by target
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
    s32 off_ram_limit = 0, off_store_limit = 0;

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
    // The words of a block that stops being valid leave the code-word
    // map, but for those another valid block still covers.
    void clear_code_words(const block* b);
    void unlink(block* b);
    void patch(size_t field, u64 to);
    void add_chain(block* from, size_t field, u32 target);
    void connect(size_t field, block* to);
    // The waiting jumps to the new block's entries go straight there.
    void claim_waiting(block* b);
    // Jumps into a block that goes back to the dispatcher (and wait for
    // its successor); a freed block's own jumps are forgotten.
    void revert_incoming(block* b);
    void drop_outgoing(block* b);
    bool compile(block* b);
    friend class block_compiler;
};
