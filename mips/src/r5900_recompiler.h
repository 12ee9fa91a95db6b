// The R5900's dynamic recompiler: runs of guest code in RAM become x86-64
// blocks, and a block that ends at a fixed pc jumps straight into the
// block at that pc once it exists (in a mapped segment, while that pc
// still translates to the block's page). Integer arithmetic,
// logic, shifts, moves, the 32-bit multiplies, the common multimedia lanes,
// the FPU's register moves, the moves between the general registers and
// VU0's (while a unit is attached) and the common branches are generated
// inline, and so are loads and stores (the FPU's words and VU0's
// quadwords among them) that hit RAM through an unmapped segment, and
// loads from the pages the TLB maps onto plain RAM (through the
// processor's page map); every other instruction
// (and every other access) is a call of the interpreter's own routine, so
// both modes share one definition of it.
//
// Blocks are found by virtual pc and hold the physical address they were
// compiled from: a block whose page now translates elsewhere (a TLB or
// mode change) is not entered and is compiled again. A block never crosses
// a 4 KB page, so its words are consecutive in physical memory too. Guest
// writes into a block make it stale; stale blocks are dropped at the next
// lookup, never while code runs.
//
// Generated code keeps the processor's register block in rbp and the
// processor in rbx; a branch keeps its decision and its target in r12d and
// r13d. C++ is reached through veneers in the ring with rsp 16-byte
// aligned.
#pragma once

#include <unordered_map>
#include <vector>

#include "mips/src/decode.h"
#include "mips/src/range_watch.h"
#include "platform/types.h"

class r5900_cpu;

struct r5900_recompiler_stats {
    u32 blocks = 0;
    u64 compiles = 0;
    u64 host_bytes = 0;
    u64 flushes = 0;  // the ring filled up and every block went
};

// The write watch (range_watch) covers RAM by its offsets (physical
// addresses folded by the RAM mask) in pages of 4 KB; the processor's
// stores reach it in both modes once the recompiler exists (see
// r5900_cpu::code_recompiler).
class r5900_recompiler : public range_watch {
public:
    explicit r5900_recompiler(r5900_cpu& cpu);
    ~r5900_recompiler();
    r5900_recompiler(const r5900_recompiler&) = delete;
    r5900_recompiler& operator=(const r5900_recompiler&) = delete;

    // Size of the code ring of recompilers made from now on (tests make it
    // small, so that it fills and starts again).
    static size_t ring_bytes;
    // False when the host gave no executable memory.
    bool usable() const { return ring_write != nullptr; }
    // The body of a slice in recompiler mode: compiled blocks where there
    // are some and the budget covers them whole, the interpreter's step
    // everywhere else.
    void run();
    // Physical memory [start, end) was written (masked addresses; the
    // whole space drops every block).
    void invalidate_code_range(u32 start, u32 end);
    // The TLB, the address space or the mode changed: jumps straight into
    // blocks whose pc no longer translates to their page go back to the
    // exit routine.
    void mapping_changed();
    r5900_recompiler_stats get_stats() const { return stats; }

    // Host code for a guest pc, compiling as needed; null where the
    // interpreter runs instead. Exposed for tests.
    void* lookup(u32 pc);

    struct block {
        u32 vstart = 0;       // virtual pc of the first word
        u32 phys = 0;         // its RAM offset when compiled
        u32 words = 0;        // guest words covered, the delay slot included
        s32 need = 0;         // budget the interpreter would spend on it whole
        void* host = nullptr; // null: the interpreter runs here
        bool valid = true;
        // Ring offsets of the jump fields of other blocks' exits that go
        // straight here.
        std::vector<size_t> incoming;
        bool mapped_target = false;  // listed in mapped_targets
    };

private:
    friend struct r5900_recompiler_helpers;
    r5900_cpu& cpu;
    u32 ram_size = 0;
    std::unordered_map<u32, block*> by_pc;
    // The blocks last found, by pc: most lookups end here.
    static constexpr u32 recent_size = 1024;
    block* recent[recent_size] = {};
    std::vector<std::vector<block*>> page_blocks;  // by RAM page
    std::vector<block*> stale;
    // Exit jumps (ring offsets of their fields) waiting for a block at a pc.
    std::unordered_map<u32, std::vector<size_t>> pending_exits;
    // Blocks outside kseg0 and kseg1 that jumps go straight into: their pc
    // is translated again when the mapping changes.
    std::vector<block*> mapped_targets;
    void link_into(block* b, size_t field);
    r5900_recompiler_stats stats;

    u8* ring_write = nullptr;
    u8* ring_run = nullptr;
    int ring_fd = -1;
    size_t ring_size = 0;
    size_t fixed_end = 0;
    size_t write_pos = 0;

    using enter_fn = void (*)(void* state, r5900_cpu* cpu, void* host);
    enter_fn enter = nullptr;
    u64 exit_routine = 0;
    u64 call_at = 0, slot_at = 0;  // veneers of the interpreter calls

    block* find(u32 pc);
    void emit_fixed();
    u64 veneer(const void* function);
    // RAM offset of a guest pc that may hold compiled code, or ~0.
    u32 ram_offset(u32 pc) const;
    void mark_stale(u32 s, u32 e);
    void free_stale();
    void free_stale_blocks();
    void drop_block(block* b);
    // Block linking: a jump field pointed at host code; a block's incoming
    // jumps sent back to the exit routine (and kept waiting for its pc);
    // the waiting jumps of a new block's pc linked to it.
    void patch(size_t field, const void* to);
    void unlink_incoming(block* b);
    void claim_pending(block* b);
    void drop_all();
    bool compile(block* b);
};
