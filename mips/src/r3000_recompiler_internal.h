// What the recompiler's two halves share: the layout facts generated code
// relies on, the block record, and the C++ helpers generated code calls.
// Private to mips/src/r3000_recompiler.cpp and r3000_block_compiler.cpp.
#pragma once

#include <cstddef>
#include <vector>

#include "mips/src/decode.h"
#include "mips/src/r3000.h"
#include "mips/src/r3000_paths.h"
#include "mips/src/r3000_recompiler.h"

namespace rc_internal {


inline constexpr size_t ring_bytes = 0x200000;
inline constexpr size_t fixed_bytes = 0x1000;      // entry, exit, dispatcher, veneers
inline constexpr size_t block_room = 0x20000;      // host code of one block at most
inline constexpr u32 max_block_words = 0x4000 / 4; // guest code of one block at most
inline constexpr u32 max_block_entries = 64;       // entry points of one block past its start
inline constexpr u32 max_compiled_words = 512;     // keeps a block well inside its room
inline constexpr u32 max_unit_words = 32;          // instructions behind one budget test
inline constexpr u32 page_shift = r3000_cpu::code_page_shift;
inline constexpr u32 cost = r3000_instruction_cost;

inline constexpr s32 gpr_at(u32 n) { return static_cast<s32>(offsetof(r3000_state, gpr) + 4 * n); }
inline constexpr s32 at_pc = offsetof(r3000_state, pc);
inline constexpr s32 at_budget = offsetof(r3000_state, budget_left);
inline constexpr s32 at_hi = offsetof(r3000_state, hi);
inline constexpr s32 at_lo = offsetof(r3000_state, lo);
inline constexpr s32 at_pending = offsetof(r3000_state, pending_load);
inline constexpr s32 at_commit = offsetof(r3000_state, commit_load);
inline constexpr s32 ctx_map = offsetof(r3000_recompiler::context, pointer_map);
inline constexpr s32 ctx_pages = offsetof(r3000_recompiler::context, page_state);
inline constexpr s32 ctx_segment = offsetof(r3000_recompiler::context, segment);
inline constexpr s32 ctx_leave = offsetof(r3000_recompiler::context, leave);
inline constexpr s32 ctx_words = offsetof(r3000_recompiler::context, code_words);

inline u32 rs_of(u32 w) { return (w >> 21) & 31; }
inline u32 rt_of(u32 w) { return (w >> 16) & 31; }
inline u32 rd_of(u32 w) { return (w >> 11) & 31; }
inline u32 simm(u32 w) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xffff))); }

inline void illegal_word(mips_cpu* c, u32 word) { static_cast<r3000_cpu*>(c)->illegal_instruction(word); }

// The routine the interpreter runs for a word: the alternative first, the
// illegal-word handler for invalid rows.
inline decode_handler interpreter_handler(const decode_entry* e) {
    if (e->alternative)
        return e->alternative;
    return e->handler ? e->handler : illegal_word;
}

}  // namespace rc_internal

struct r3000_recompiler::block {
    u32 start = 0, end = 0;  // code-map [start, end)
    u32 phys = 0;            // physical address of start
    std::vector<u32> extra;  // further entry points (code-map)
    size_t host = 0, host_size = 0;
    bool valid = false;
    bool linked = false;
    std::vector<size_t> out_chains, in_chains;  // jump fields (ring offsets)
};

// ---- Helpers called from generated code ----------------------------------

struct recompiler_helpers {
    using block = r3000_recompiler::block;

    static r3000_recompiler& rc(r3000_cpu* c) { return *c->recompiler; }

    // Runs f as the interpreter would run the instruction's work: pc past
    // the instruction, the budget as it stands after it, the block noted
    // so that writes into it are seen. True when the block must not go on
    // (the budget was cut beyond what the loads cost, the trap word ran,
    // or the block was rewritten).
    template <typename F>
    static bool guarded(r3000_cpu* c, u32 next_pc, s32 budget, block* b, F&& f) {
        r3000_recompiler& r = rc(c);
        c->pc = next_pc;
        c->budget_left = budget;
        r.executing = b;
        r.executing_hit = false;
        c->access_charge = 0;
        f();
        r.executing = nullptr;
        return c->budget_left != budget - c->access_charge || c->break_hit || r.executing_hit;
    }

    // One instruction's interpreter routine; it may also move the pc.
    static u64 call(r3000_cpu* c, u32 word, u32 next_pc, s32 budget, decode_handler h, block* b) {
        bool stop = guarded(c, next_pc, budget, b, [&] { h(c, word); });
        return stop || c->pc != next_pc;
    }

    // The same after a late result: the routine runs as the interpreter's
    // step runs it with a load in flight.
    static u64 call_landing(r3000_cpu* c, u32 word, u32 next_pc, s32 budget, decode_handler h,
                            block* b) {
        bool stop = guarded(c, next_pc, budget, b, [&] { c->run_with_load_in_flight(h, word); });
        return stop || c->pc != next_pc;
    }

    template <u32 (*load)(r3000_cpu&, u32)>
    static u32 read(r3000_cpu* c, u32 address, s32 budget, u32 next_pc) {
        u32 v = 0;
        rc(c).ctx.leave = guarded(c, next_pc, budget, nullptr, [&] { v = load(*c, address); });
        return v;
    }

    template <void (*store)(r3000_cpu&, u32, u32)>
    static void write(r3000_cpu* c, u32 address, u32 value, s32 budget, u32 next_pc, block* b) {
        rc(c).ctx.leave = guarded(c, next_pc, budget, b, [&] { store(*c, address, value); });
    }

    // A fast-path store hit a page that holds blocks (offset in RAM).
    static u64 notify(r3000_cpu* c, u32 offset, block* b) {
        // Stores while the cache is isolated never reach RAM.
        if (c->cop0[cop0_sr] & sr_isc)
            return 0;
        r3000_recompiler& r = rc(c);
        r.executing = b;
        r.executing_hit = false;
        r.invalidate_code_range(offset & ~3u, (offset & ~3u) + 4);
        c->note_ram_stored(offset);
        r.executing = nullptr;
        return r.executing_hit;
    }

    // An exception the instruction at `at` raises: `what` holds its code
    // (bits 0-7), whether it runs in a delay slot (bit 8) and the register
    // it was to write (bits 16-20). The budget is as it stands after it;
    // the load in flight lands unless the instruction writes its register.
    static void exception(r3000_cpu* c, u32 what, u32 at, s32 budget, u32 address) {
        u32 code = what & 0xff, written = what >> 16;
        bool in_slot = (what >> 8) & 1;
        c->budget_left = budget;
        c->pc = at + 4;
        if (code == r3000_exc::load_address || code == r3000_exc::store_address)
            c->cop0[cop0_badvaddr] = address;
        c->in_delay_slot = static_cast<u8>(in_slot);
        c->enter_exception(code, 0, 0, at, 0x80);
        c->in_delay_slot = 0;
        if (c->commit_load.reg == written)
            c->commit_load = {0, 0};
        c->land_load();
    }

    // A register jump to an address that is not a word's, once its slot ran.
    static void misaligned_target(r3000_cpu* c, u32 target, s32 budget) {
        c->budget_left = budget;
        c->pc = target;
        c->fetch_address_error();
    }

    static void* dispatch(r3000_cpu* c, u32 pc) { return rc(c).lookup(pc, false); }
};

using helpers = recompiler_helpers;

// The slow paths of recompiled loads and stores by access width (1, 2, 4).
inline const void* memory_helper(bool store, u32 width) {
    using namespace r3000_paths;
    static const void* const table[2][3] = {
        // The unit charged the RAM load's cost already.
        {reinterpret_cast<const void*>(&helpers::read<raw_load8>),
         reinterpret_cast<const void*>(&helpers::read<raw_load16>),
         reinterpret_cast<const void*>(&helpers::read<raw_load32>)},
        {reinterpret_cast<const void*>(&helpers::write<store8>),
         reinterpret_cast<const void*>(&helpers::write<store16>),
         reinterpret_cast<const void*>(&helpers::write<store32>)},
    };
    return table[store][width == 1 ? 0 : width == 2 ? 1 : 2];
}
