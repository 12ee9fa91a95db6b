// The block compiler: the scan of a run of guest code (entries, delay
// slots, cycle units) and the x86-64 code for it.
#include <algorithm>
#include <cstring>
#include <functional>

#include "mips/src/r3000_recompiler_internal.h"
#include "mips/src/r3000_templates.h"
#include "platform/qel_assert.h"

using namespace x64;
using namespace rc_internal;

// ---- Compiling one block ---------------------------------------------------

namespace rt = r3000_templates;

class block_compiler {
public:
    using block = r3000_recompiler::block;

    block_compiler(r3000_recompiler& owner, block& target, u32 word_limit)
        : rc(owner), b(target), limit(word_limit) {}

    // False when nothing can be compiled here or the code does not fit.
    bool compile(u8* write, u64 run, size_t room);
    size_t size() const { return e.size(); }
    // Exits that may jump straight into the block at their target: the
    // jump's field (offset in this block's code) and the target's
    // code-map address.
    std::vector<std::pair<size_t, u32>> chain_fields;

private:
    enum : u8 { is_entry = 1, is_delay = 2, is_commit = 4, is_fused = 8 };

    // Where one instruction is emitted: its index, its physical pc, the
    // budget correction that turns r15d into the interpreter's budget after
    // it, and how the pc to resume at is formed when the block has to stop
    // right after it.
    struct site {
        u32 i;
        u32 phys;
        s32 corr;
        std::function<void()> resume;
        bool slot = false;  // runs as a branch's delay slot
    };

    r3000_recompiler& rc;
    block& b;
    u32 limit;
    emitter e;
    u32 n = 0;
    bool falls_through = true;
    std::vector<u32> words;
    std::vector<const decode_entry*> rows;
    std::vector<rt::info> infos;
    std::vector<u8> flags;
    std::vector<u32> labels;  // entry label per word, ~0 for none
    std::vector<u32> unit_start, unit_count;
    std::vector<std::function<void()>> deferred;
    u32 state_stub = 0;

    bool scan();
    void plan_units();
    void plan_fused_loads();
    u32 phys_of(u32 i) const { return b.phys + 4 * i; }
    // Sixteenths the instruction spends: its cost, and a RAM load's for a
    // load compiled here (its slow path charges what the region adds).
    std::vector<u32> costs;
    // A load's region may charge more than the unit counted: the unit
    // goes on past i only while the budget still holds what the
    // interpreter needs to run the rest (a cost for each up to the last
    // one tested). Emits the test of r15 against that floor, to `out`
    // when it fails; nothing when no instruction after i is tested.
    void leave_below_floor(u32 i, u32 out) {
        u32 u = unit_start[i], end = u + unit_count[u];
        u32 last = end - 1 - ((flags[end - 1] & is_delay) && end - 1 > u ? 1 : 0);
        if (i >= last)
            return;
        s32 floor = static_cast<s32>(cost);
        for (u32 k = last; k < end; ++k)
            floor -= static_cast<s32>(costs[k]);
        e.add(op::cmp, r(r15), imm(floor));
        e.add_cc(op::jcc, c_l, label(out));
    }
    // What the unit's instructions after i spend.
    s32 corr_of(u32 i) const {
        u32 u = unit_start[i];
        u32 sum = 0;
        for (u32 k = i + 1; k < u + unit_count[u]; ++k)
            sum += costs[k];
        return static_cast<s32>(sum);
    }
    u64 veneer(const void* f) { return rc.veneer(f); }

    // The guest registers the block uses most live in host registers from
    // an entry from outside (which loads them) to every exit and call
    // (before which they are written back; a call that returns into the
    // block loads them again). Where the state block is what counts (after
    // a call, on the way out), code names the state block's copies.
    static constexpr reg cache_regs[] = {r9, r10, r11, rsi, rdi, r14};
    std::vector<std::pair<u32, reg>> cached;
    s8 host_of[32] = {};
    void choose_cached();
    void write_back() {
        for (auto [g, h] : cached)
            e.add(op::mov, m(rbp, gpr_at(g)), r(h));
    }
    void load_cached() {
        for (auto [g, h] : cached)
            e.add(op::mov, r(h), m(rbp, gpr_at(g)));
    }
    operand gpr(u32 n_) const { return host_of[n_] >= 0 ? r(static_cast<reg>(host_of[n_])) : m(rbp, gpr_at(n_)); }
    // A template operand naming a general register in the state block, as
    // the block holds that register.
    operand held(const operand& o) const {
        s32 first = gpr_at(0);
        if (o.k != kind::mem || o.base != rbp || o.index != no_reg || o.disp < first || o.disp >= gpr_at(32) ||
            (o.disp - first) % 4 || o.size != 4)
            return o;
        u32 g = static_cast<u32>(o.disp - first) / 4;
        return host_of[g] >= 0 ? r(static_cast<reg>(host_of[g])) : o;
    }
    // Which registers a load in flight may be for when instruction i
    // begins (a mask), and whether one may come from a routine of the
    // interpreter (any register).
    std::vector<u32> in_flight;
    std::vector<u8> in_flight_any;
    u32 current = 0;  // the instruction being emitted
    std::vector<u32> outer;  // entry label from outside per word (loads the cached registers)
    operand cpu_pointer() const { return m(rbp, rc.off_state, 8); }

    void full_pc(reg to, u32 phys) {
        e.add(op::mov, r(to), m(r13, ctx_segment));
        e.add(op::or_, r(to), imm(phys));
    }
    void jump_exit() { e.add(op::jmp, target(reinterpret_cast<void*>(rc.exit_routine))); }
    void jump_dispatch() { e.add(op::jmp, target(reinterpret_cast<void*>(rc.dispatch_routine))); }
    void call(const void* f) { e.add(op::call, target(reinterpret_cast<void*>(veneer(f)))); }
    void reload_budget(s32 corr) {
        e.add(op::mov, r(r15), m(rbp, at_budget));
        if (corr)
            e.add(op::sub, r(r15), imm(corr));
    }
    u32 exit_after(const site& s, bool landing = false, u32 written = 0);
    void unit_check(u32 i, u32 need, u32 total);
    u32 in_block_target(u32 i) const;
    // The masked target of the relative branch or jump at i (a jump's
    // bits below the mask depend on the pc's bits below it alone).
    u32 static_target(u32 i) const {
        u32 w = words[i], p = phys_of(i);
        u32 t = (rows[i]->flags & df_relative) ? p + 4 + (simm(w) << 2) : mips_jump_target(p, w);
        return t & rc.cpu.memory.addr_mask;
    }
    // The full guest target of the jump at i: the index under the top bits
    // of the running pc's delay slot.
    void jump_target_pc(reg to, u32 i) {
        e.add(op::mov, r(to), m(r13, ctx_segment));
        e.add(op::or_, r(to), imm(phys_of(i)));
        e.add(op::add, r(to), imm(4));
        e.add(op::and_, r(to), imm(0xf0000000));
        e.add(op::or_, r(to), imm((words[i] & 0x3ffffff) << 2));
    }
    void commit_begin();
    void commit_end(u32 written, bool in_block = true);
    void body(const site& s);
    void alu(const site& s, u32 written);
    u32 exception_exit(const site& s, u32 code, u32 written);
    void guest_address(const site& s, u32 width, bool store, u32 written);
    void ram_offset(const site& s, u32 width, bool store, u32 slow, u32 written);
    void slow_path_end(u32 i, s32 corr, u32 leave, u32 done);
    void load(const site& s, bool landing);
    void store(const site& s, bool landing);
    void interpreter_call(const site& s, bool control, s32 corr_after, bool landing);
    void branch(const site& s);
    void go_to(u32 phys, cond cc, bool chain);
    // Out of the block to a fixed pc through the dispatcher, by a jump the
    // recompiler may later point at the block there (when no load can be
    // in flight).
    void leave_to(u32 phys, bool chain);
    std::vector<std::pair<u32, u32>> chain_exits;  // label at the jump, target
};

bool block_compiler::scan() {
    u32 region_end = b.start < rc.ram_size ? rc.ram_size : rc.ram_size + rc.rom_size;
    u32 words_left = (region_end - b.start) / 4;
    if (limit > words_left)
        limit = words_left;
    if (limit == 0)
        return false;
    words.assign(limit + 1, 0);
    rows.assign(limit + 1, nullptr);
    infos.assign(limit + 1, {});
    flags.assign(limit + 2, 0);
    flags[0] |= is_entry;
    for (u32 x : b.extra)
        if (x >= b.start && (x - b.start) / 4 < limit)
            flags[(x - b.start) / 4] |= is_entry;
    bool in_delay = false, unconditional = false;
    for (u32 i = 0; i < limit; ++i) {
        u32 w = rc.code_word(b.start + 4 * i);
        const decode_entry* row = decode_lookup(r3000_tables, w);
        words[i] = w;
        rows[i] = row;
        infos[i] = rt::classify(w, row);
        n = i + 1;
        u32 f = row->handler ? row->flags : 0;
        if (in_delay) {
            flags[i] |= is_delay;
            in_delay = false;
            // After an unconditional jump's slot the block ends, unless a
            // branch seen so far comes back to the next word.
            if (unconditional && !(flags[i + 1] & is_entry)) {
                falls_through = false;
                break;
            }
            flags[i + 1] |= is_entry;
            continue;
        }
        if (f & (df_relative | df_absolute)) {
            u32 t = static_target(i);
            u32 ta = rc.translate(t);
            if (ta != ~0u && ta > b.start && ta < b.start + 4 * limit && t - b.phys == ta - b.start)
                flags[(ta - b.start) / 4] |= is_entry;
        }
        if (f & df_branch_mask) {
            in_delay = true;
            unconditional = f & df_unconditional;
        }
        if (f & df_new_entry)
            flags[i + 1] |= is_entry;
    }
    if (in_delay) {
        // The delay slot lies beyond the limit: the branch starts the next block.
        n -= 1;
        falls_through = true;
    }
    if (n == 0)
        return false;
    // Where a load may be in flight: the word after a late result, and the
    // in-block target of a branch whose slot produces one.
    for (u32 i = 0; i < n; ++i) {
        if (!rt::delayed_producer(words[i], rows[i]))
            continue;
        if (i + 1 < n)
            flags[i + 1] |= is_commit;
        if (i > 0 && (flags[i] & is_delay)) {
            u32 k = in_block_target(i - 1);
            if (k != ~0u)
                flags[k] |= is_commit;
        }
    }
    return true;
}

// The index in this block of a relative or absolute branch's target, ~0
// for none.
u32 block_compiler::in_block_target(u32 i) const {
    u32 f = rows[i]->handler ? rows[i]->flags : 0;
    if (!(f & (df_relative | df_absolute)))
        return ~0u;
    u32 t = static_target(i);
    u32 ta = rc.translate(t);
    if (ta == ~0u || ta < b.start || ta >= b.start + 4 * n || t - b.phys != ta - b.start)
        return ~0u;
    return (ta - b.start) / 4;
}

// Cycle units: one budget test covers the instructions up to the next
// entry, at most max_unit_words, never parting a branch from its slot.
void block_compiler::plan_units() {
    unit_start.assign(n, 0);
    unit_count.assign(n, 0);
    u32 u = 0, count = 0;
    for (u32 i = 0; i < n; ++i) {
        bool delay = flags[i] & is_delay;
        if (i == 0 || (!delay && ((flags[i] & is_entry) || count >= max_unit_words))) {
            u = i;
            count = 0;
            flags[i] |= is_entry;
        }
        ++count;
        unit_start[i] = u;
        unit_count[u] = count;
    }
}

// Out of the block right after an instruction; one that took a load in
// flight lands it first.
// A load whose next word is only reached from it and is arithmetic: the
// value waits in r8d instead of the pending slot and lands right after that
// word (which still reads the old register), unless the word wrote it.
void block_compiler::plan_fused_loads() {
    for (u32 i = 0; i + 1 < n; ++i) {
        if (infos[i].k != rt::kind::load || rt_of(words[i]) == 0 || (flags[i] & is_delay))
            continue;
        rt::kind next = infos[i + 1].k;
        if ((flags[i + 1] & (is_entry | is_delay)) || (next != rt::kind::alu && next != rt::kind::nop) ||
            infos[i + 1].trap_at)
            continue;
        flags[i] |= is_fused;
    }
}

u32 block_compiler::exit_after(const site& s, bool landing, u32 written) {
    u32 l = e.new_label();
    s32 corr = s.corr;
    std::function<void()> resume = s.resume;
    deferred.push_back([this, l, corr, resume, landing, written] {
        e.bind(l);
        if (landing)
            commit_end(written, false);
        if (corr)
            e.add(op::add, r(r15), imm(corr));
        resume();
        jump_exit();
    });
    return l;
}

void block_compiler::unit_check(u32 i, u32 need, u32 total) {
    u32 stub = e.new_label();
    e.add(op::cmp, r(r15), imm(need));
    e.add_cc(op::jcc, c_l, label(stub));
    e.add(op::sub, r(r15), imm(total));
    u32 p = phys_of(i);
    deferred.push_back([this, stub, p] {
        e.bind(stub);
        write_back();
        full_pc(r14, p);
        jump_exit();
    });
}

// The interpreter's step around an instruction that follows a late
// result: the load in flight moves from the pending slot to the landing
// one before the instruction (which still reads the old register), and
// lands after it unless the instruction wrote that register itself
// (`written`, 0 for none).
// (Word by word: the load wrote the slot that way, and a wider read of
// two narrower stores would stall the host.)
void block_compiler::commit_begin() {
    e.add(op::mov, r(rax), m(rbp, at_pending));
    e.add(op::mov, r(rcx), m(rbp, at_pending + 4));
    e.add(op::mov, m(rbp, at_commit), r(rax));
    e.add(op::mov, m(rbp, at_commit + 4), r(rcx));
    e.add(op::mov, m(rbp, at_pending), imm(0));
}

void block_compiler::commit_end(u32 written, bool in_block) {
    // A load from an interpreter routine may be for any register: the
    // cached ones go through the state block.
    bool any = in_block && in_flight_any[current] && !cached.empty();
    if (any)
        write_back();
    u32 skip = e.new_label();
    e.add(op::mov, r(rax), m(rbp, at_commit));
    if (written) {
        e.add(op::cmp, r(rax), imm(written));
        e.add_cc(op::jcc, c_e, label(skip));
    }
    e.add(op::mov, r(rcx), m(rbp, at_commit + 4));
    e.add(op::mov, mx(rbp, rax, 4, gpr_at(0)), r(rcx));
    e.add(op::mov, m(rbp, gpr_at(0)), imm(0));  // a cancelled load lands in r0
    if (in_block && !any) {
        for (auto [g, h] : cached) {
            if (g == written || !((in_flight[current] >> g) & 1))
                continue;
            u32 other = e.new_label();
            e.add(op::cmp, r(rax), imm(g));
            e.add_cc(op::jcc, c_ne, label(other));
            e.add(op::mov, r(h), r(rcx));
            e.bind(other);
        }
    }
    e.bind(skip);
    e.add(op::mov, m(rbp, at_commit), imm(0));
    e.add(op::mov, m(rbp, at_commit + 4), imm(0));
    if (any)
        load_cached();
}

// Out of the block into the exception the instruction at s raises (eax:
// the address an address error names); `written` as for commit_end.
u32 block_compiler::exception_exit(const site& s, u32 code, u32 written) {
    u32 l = e.new_label();
    u32 phys = s.phys;
    s32 corr = s.corr;
    u32 slot = s.slot;
    deferred.push_back([this, l, phys, corr, slot, code, written] {
        e.bind(l);
        write_back();
        e.add(op::mov, r(r8), r(rax));
        e.add(op::lea, r64(rdi), cpu_pointer());
        e.add(op::mov, r(rsi), imm(code | slot << 8 | written << 16));
        full_pc(rdx, phys);
        e.add(op::lea, r(rcx), m(r15, corr));
        call(reinterpret_cast<const void*>(&helpers::exception));
        e.add(op::jmp, label(state_stub));
    });
    return l;
}

void block_compiler::alu(const site& s, u32 written) {
    const rt::info& info = infos[s.i];
    u32 w = words[s.i];
    for (u32 k = 0; k < info.count; ++k) {
        if (info.trap_at && k == info.trap_at)
            e.add_cc(op::jcc, c_o, label(exception_exit(s, r3000_exc::overflow, written)));
        record rec = info.records[k];
        bool drop = false;
        rec.a = held(rt::resolve(rec.a, w, rt::writes_first(rec), &drop));
        rec.b = held(rt::resolve(rec.b, w, false, &drop));
        if (!drop)
            e.add(rec);
    }
}

// eax = the guest address of a load or store; out to the address error
// when it is not aligned to the width.
void block_compiler::guest_address(const site& s, u32 width, bool store, u32 written) {
    u32 w = words[s.i];
    e.add(op::mov, r(rax), gpr(rs_of(w)));
    if (simm(w))
        e.add(op::add, r(rax), imm(static_cast<s32>(simm(w))));
    if (width > 1) {
        u32 code = store ? r3000_exc::store_address : r3000_exc::load_address;
        e.add(op::test, r8b(rax), imm(width - 1));
        e.add_cc(op::jcc, c_ne, label(exception_exit(s, code, written)));
    }
}

// The same, then edx = its offset in RAM; to `slow` when it is not a RAM
// address (for stores: none is while the cache is isolated).
void block_compiler::ram_offset(const site& s, u32 width, bool store, u32 slow, u32 written) {
    guest_address(s, width, store, written);
    e.add(op::mov, r(rdx), r(rax));
    e.add(op::and_, r(rdx), imm(rc.cpu.memory.addr_mask));
    e.add(op::cmp, r(rdx), m(rbp, store ? rc.off_store_limit : rc.off_ram_limit));
    e.add_cc(op::jcc, c_ae, label(slow));
    e.add(op::and_, r(rdx), imm(rc.cpu.memory.ram_mask));
}

// After a memory helper: the budget back, and out of the block when the
// helper asks for it.
void block_compiler::slow_path_end(u32 i, s32 corr, u32 leave, u32 done) {
    reload_budget(corr);
    e.add(op::cmp, m(r13, ctx_leave), imm(0));
    e.add_cc(op::jcc, c_ne, label(leave));
    leave_below_floor(i, leave);
    load_cached();
    e.add(op::jmp, label(done));
}

// A load queues its value in the pending slot; the next instruction lands it.
void block_compiler::load(const site& s, bool landing) {
    const rt::info& info = infos[s.i];
    u32 w = words[s.i];
    u32 t = rt_of(w);
    if (landing)
        commit_begin();
    if (t == 0) {
        // The interpreter does not read for r0 (the address error stands).
        guest_address(s, info.width, false, 0);
        if (landing)
            commit_end(0);
        return;
    }
    u32 slow = e.new_label(), done = e.new_label();
    // A load that raises the address error reads nothing: the RAM load's
    // cost the unit counted goes back.
    site faulting = s;
    faulting.corr += static_cast<s32>(r3000_ram_load_cost);
    ram_offset(faulting, info.width, false, slow, 0);
    operand at = mx(r12, rdx, 1, 0, info.width);
    if (info.width == 4)
        e.add(op::mov, r(rcx), at);
    else
        e.add(info.sign ? op::movsx : op::movzx, r(rcx), at);
    bool fused = flags[s.i] & is_fused;
    if (fused) {
        // The slot's value word is left as the interpreter leaves it.
        e.add(op::mov, r(r8), r(rcx));
        e.add(op::mov, m(rbp, at_pending + 4), r(rcx));
    } else {
        e.add(op::mov, m(rbp, at_pending), imm(t));
        e.add(op::mov, m(rbp, at_pending + 4), r(rcx));
    }
    e.bind(done);
    // A new load to the register in flight replaces the older one.
    if (landing)
        commit_end(t);

    const void* helper = memory_helper(false, info.width);
    u32 leave = exit_after(s, landing, t);
    site copy = s;
    deferred.push_back([this, slow, done, helper, leave, copy, t, info, fused] {
        e.bind(slow);
        write_back();
        e.add(op::lea, r64(rdi), cpu_pointer());
        e.add(op::mov, r(rsi), r(rax));
        e.add(op::lea, r(rdx), m(r15, copy.corr));
        full_pc(rcx, copy.phys + 4);
        call(helper);
        if (info.width == 4)
            e.add(op::mov, r(rcx), r(rax));
        else
            e.add(info.sign ? op::movsx : op::movzx, r(rcx), r(rax, info.width));
        if (!fused) {
            e.add(op::mov, m(rbp, at_pending), imm(t));
            e.add(op::mov, m(rbp, at_pending + 4), r(rcx));
            slow_path_end(copy.i, copy.corr, leave, done);
            return;
        }
        // Leaving, the value goes to the pending slot after all.
        u32 pend = e.new_label();
        e.add(op::mov, r(r8), r(rcx));
        e.add(op::mov, m(rbp, at_pending + 4), r(rcx));
        reload_budget(copy.corr);
        e.add(op::cmp, m(r13, ctx_leave), imm(0));
        e.add_cc(op::jcc, c_ne, label(pend));
        leave_below_floor(copy.i, pend);
        load_cached();
        e.add(op::jmp, label(done));
        e.bind(pend);
        e.add(op::mov, m(rbp, at_pending), imm(t));
        e.add(op::mov, m(rbp, at_pending + 4), r(r8));
        e.add(op::jmp, label(leave));
    });
}

void block_compiler::store(const site& s, bool landing) {
    const rt::info& info = infos[s.i];
    u32 w = words[s.i];
    u32 slow = e.new_label(), notify = e.new_label(), done = e.new_label();
    if (landing)
        commit_begin();
    ram_offset(s, info.width, true, slow, 0);
    e.add(op::mov, r(rcx), gpr(rt_of(w)));
    e.add(op::mov, mx(r12, rdx, 1, 0, info.width), r(rcx, info.width));
    e.add(op::mov, r(rcx), r(rdx));
    e.add(op::shr, r(rcx), imm(page_shift));
    e.add(op::mov, r64(r8), m(r13, ctx_pages, 8));
    e.add(op::test, mx(r8, rcx, 1, 0, 1), imm(7));  // code, watched ranges or traps
    e.add_cc(op::jcc, c_ne, label(notify));
    e.bind(done);
    if (landing)
        commit_end(0);

    const void* helper = memory_helper(true, info.width);
    u32 leave = exit_after(s, landing, 0);
    site copy = s;
    u32 value_reg = rt_of(w);
    deferred.push_back([this, slow, notify, done, helper, leave, copy, value_reg] {
        // A page with code alone, and a word beside every block's: nothing to do.
        u32 tell = e.new_label();
        e.bind(notify);
        e.add(op::cmp, mx(r8, rcx, 1, 0, 1), imm(range_watch::mark_code));
        e.add_cc(op::jcc, c_ne, label(tell));
        e.add(op::mov, r(rcx), r(rdx));
        e.add(op::shr, r(rcx), imm(2));
        e.add(op::mov, r64(r8), m(r13, ctx_words, 8));
        e.add(op::cmp, mx(r8, rcx, 1, 0, 1), imm(0));
        e.add_cc(op::jcc, c_e, label(done));
        e.bind(tell);
        write_back();
        e.add(op::lea, r64(rdi), cpu_pointer());
        e.add(op::mov, r(rsi), r(rdx));
        e.add(op::mov, r64(rdx), imm(reinterpret_cast<s64>(&b)));
        call(reinterpret_cast<const void*>(&helpers::notify));
        e.add(op::test, r(rax), r(rax));
        e.add_cc(op::jcc, c_ne, label(leave));
        load_cached();
        e.add(op::jmp, label(done));

        e.bind(slow);
        write_back();
        e.add(op::lea, r64(rdi), cpu_pointer());
        e.add(op::mov, r(rsi), r(rax));
        e.add(op::mov, r(rdx), m(rbp, gpr_at(value_reg)));
        e.add(op::lea, r(rcx), m(r15, copy.corr));
        full_pc(r8, copy.phys + 4);
        e.add(op::mov, r64(r9), imm(reinterpret_cast<s64>(&b)));
        call(helper);
        slow_path_end(copy.i, copy.corr, leave, done);
    });
}

// The interpreter's own routine for the word. A control transfer (a
// branch run whole with its slot, syscall, break) continues at the pc the
// routine left; anything else goes on in the block unless the routine
// moved the pc, spent the budget or rewrote this block.
void block_compiler::interpreter_call(const site& s, bool control, s32 corr_after, bool landing) {
    write_back();
    e.add(op::lea, r64(rdi), cpu_pointer());
    e.add(op::mov, r(rsi), imm(words[s.i]));
    full_pc(rdx, s.phys + 4);
    e.add(op::lea, r(rcx), m(r15, s.corr));
    e.add(op::mov, r64(r8), imm(reinterpret_cast<s64>(interpreter_handler(rows[s.i]))));
    e.add(op::mov, r64(r9), imm(reinterpret_cast<s64>(&b)));
    call(landing ? reinterpret_cast<const void*>(&helpers::call_landing)
                 : reinterpret_cast<const void*>(&helpers::call));
    if (control) {
        reload_budget(0);
        e.add(op::mov, r(rax), m(rbp, at_pc));
        jump_dispatch();
        return;
    }
    reload_budget(corr_after);
    e.add(op::test, r(rax), r(rax));
    e.add_cc(op::jcc, c_ne, label(state_stub));
    leave_below_floor(s.i, state_stub);
    load_cached();
}

void block_compiler::body(const site& s) {
    current = s.i;
    bool landing = flags[s.i] & is_commit;
    if (s.i > 0 && (flags[s.i - 1] & is_fused)) {
        // After a fused load: its value lands from r8d.
        u32 t = rt_of(words[s.i - 1]);
        bool cancelled = false;
        if (infos[s.i].k == rt::kind::alu) {
            alu(s, 0);
            cancelled = rt::alu_destination(infos[s.i], words[s.i]) == t;
        }
        if (!cancelled)
            e.add(op::mov, gpr(t), r(r8));
        return;
    }
    switch (infos[s.i].k) {
    case rt::kind::nop:
        if (landing) {
            commit_begin();
            commit_end(0);
        }
        break;
    case rt::kind::alu: {
        u32 written = rt::alu_destination(infos[s.i], words[s.i]);
        if (landing)
            commit_begin();
        alu(s, written);
        if (landing)
            commit_end(written);
        break;
    }
    case rt::kind::load: load(s, landing); break;
    case rt::kind::store: store(s, landing); break;
    case rt::kind::branch: branch(s); break;
    case rt::kind::call: {
        u32 f = rows[s.i]->handler ? rows[s.i]->flags : 0;
        interpreter_call(s, (f & df_new_entry) != 0, s.corr, landing);
        break;
    }
    }
}

// A jump to the guest's physical address: straight to its entry when it
// lies in this block, else through the dispatcher.
void block_compiler::leave_to(u32 phys, bool chain) {
    write_back();
    full_pc(rax, phys);
    u32 ta = rc.translate(phys);
    if (chain && ta != ~0u && !(ta & 3)) {
        u32 l = e.new_label();
        e.bind(l);
        chain_exits.push_back({l, ta});
    }
    jump_dispatch();
}

void block_compiler::go_to(u32 phys, cond cc, bool chain) {
    u32 ta = rc.translate(phys);
    if (ta != ~0u && ta >= b.start && ta < b.start + 4 * n && phys - b.phys == ta - b.start) {
        u32 k = (ta - b.start) / 4;
        if (labels[k] != ~0u) {
            if (cc == c_none)
                e.add(op::jmp, label(labels[k]));
            else
                e.add_cc(op::jcc, cc, label(labels[k]));
            return;
        }
    }
    if (cc == c_none) {
        leave_to(phys, chain);
        return;
    }
    u32 out = e.new_label();
    e.add_cc(op::jcc, cc, label(out));
    deferred.push_back([this, out, phys, chain] {
        e.bind(out);
        leave_to(phys, chain);
    });
}

void block_compiler::branch(const site& s) {
    u32 i = s.i, w = words[i], p = s.phys;
    rt::kind slot = infos[i + 1].k;
    // A relative target below the segment's start or past its end lies in
    // another segment, which the compiled paths, working under the running
    // pc's top bits, cannot name.
    bool leaves_segment = (rows[i]->flags & df_relative) &&
                          ((p + 4 + (simm(w) << 2)) & ~rc.cpu.memory.addr_mask) != 0;
    if (leaves_segment || (slot != rt::kind::nop && slot != rt::kind::alu && slot != rt::kind::load &&
                           slot != rt::kind::store)) {
        // The slot (or the target) needs the interpreter: branch and slot run there together.
        interpreter_call(s, true, 0, flags[i] & is_commit);
        return;
    }
    // After a late result the branch decides on the registers as they
    // were; the load lands before the slot runs.
    bool landing = flags[i] & is_commit;
    if (landing)
        commit_begin();
    u32 primary = w >> 26;
    u32 rs = rs_of(w), f = rows[i]->flags;
    u32 t = (f & df_register) ? 0 : static_target(i);
    bool conditional = !(f & (df_absolute | df_register));
    bool link = (f & (df_link31 | df_link31_regimm)) != 0;

    // The decision (ebx: taken) or the register target, from the registers
    // as they are before the slot.
    if (conditional) {
        cond taken = c_e;
        if (primary == 4 || primary == 5) {
            e.add(op::mov, r(rax), gpr(rs));
            e.add(op::cmp, r(rax), gpr(rt_of(w)));
            taken = primary == 4 ? c_e : c_ne;
        } else {
            e.add(op::cmp, gpr(rs), imm(0));
            if (primary == 6)
                taken = c_le;
            else if (primary == 7)
                taken = c_g;
            else
                taken = (rt_of(w) & 1) ? c_ge : c_l;
        }
        e.add_cc(op::setcc, taken, r8b(rbx));
    }
    if (link) {
        full_pc(rax, p + 8);
        e.add(op::mov, gpr(31), r(rax));
    }
    if (f & df_register) {
        if ((f & df_link_rd) && rd_of(w)) {
            full_pc(rax, p + 8);
            e.add(op::mov, gpr(rd_of(w)), r(rax));
        }
        e.add(op::mov, r(rbx), gpr(rs));
    }

    if (landing) {
        u32 written = link ? 31 : (f & df_link_rd) ? rd_of(w) : 0;
        commit_end(written);
    }

    // The slot, resuming (should it have to stop) where the branch goes.
    site d{i + 1, p + 4, corr_of(i + 1), {}, true};
    if (conditional) {
        d.resume = [this, p, t] {
            full_pc(r14, p + 8);
            full_pc(rax, t);
            e.add(op::test, r8b(rbx), r8b(rbx));
            e.add_cc(op::cmovcc, c_ne, r(r14), r(rax));
        };
    } else if (f & df_register) {
        d.resume = [this] { e.add(op::mov, r(r14), r(rbx)); };
    } else {
        d.resume = [this, i] { jump_target_pc(r14, i); };
    }
    body(d);

    // With a late result from the slot the dispatcher takes it to the run
    // loop; otherwise the exit may go straight to the next block.
    bool chain = !rt::delayed_producer(words[i + 1], rows[i + 1]);
    if (conditional) {
        e.add(op::test, r8b(rbx), r8b(rbx));
        go_to(t, c_ne, chain);
    } else if (f & df_register) {
        // A target that is not a word's address: the fetch there fails.
        u32 odd = e.new_label();
        s32 corr = d.corr;
        write_back();
        e.add(op::test, r8b(rbx), imm(3));
        e.add_cc(op::jcc, c_ne, label(odd));
        e.add(op::mov, r(rax), r(rbx));
        jump_dispatch();
        deferred.push_back([this, odd, corr] {
            e.bind(odd);
            e.add(op::lea, r64(rdi), cpu_pointer());
            e.add(op::mov, r(rsi), r(rbx));
            e.add(op::lea, r(rdx), m(r15, corr));
            call(reinterpret_cast<const void*>(&helpers::misaligned_target));
            e.add(op::jmp, label(state_stub));
        });
    } else {
        // Where the target's bits above the mask differ from the running
        // pc's (index bits there, or a delay slot past a 256 MB edge), the
        // dispatcher takes the full target.
        jump_target_pc(rax, i);
        e.add(op::mov, r(rcx), r(rax));
        e.add(op::and_, r(rcx), imm(static_cast<s64>(~rc.cpu.memory.addr_mask & 0xffffffffu)));
        e.add(op::cmp, r(rcx), m(r13, ctx_segment));
        go_to(t, c_e, chain);
        write_back();
        jump_dispatch();
    }
}

void block_compiler::choose_cached() {
    u32 uses[32] = {};
    for (u32 i = 0; i < n; ++i) {
        u32 w = words[i];
        switch (infos[i].k) {
        case rt::kind::alu:
            for (u32 k = 0; k < infos[i].count; ++k)
                for (const operand* o : {&infos[i].records[k].a, &infos[i].records[k].b}) {
                    bool drop = false;
                    operand x = rt::resolve(*o, w, false, &drop);
                    if (o->k == kind::mem && o->base == rt::pseudo_gpr)
                        ++uses[static_cast<u32>(x.disp - gpr_at(0)) / 4];
                }
            break;
        case rt::kind::load: case rt::kind::store: case rt::kind::branch:
            ++uses[rs_of(w)];
            ++uses[rt_of(w)];
            break;
        default: break;
        }
    }
    // Where the state block holds a load in flight for a register.
    in_flight.assign(n + 1, 0);
    in_flight_any.assign(n + 1, 0);
    auto note = [&](u32 at, u32 producer) {
        if (infos[producer].k == rt::kind::load)
            in_flight[at] |= 1u << rt_of(words[producer]);
        else
            in_flight_any[at] = 1;
    };
    for (u32 i = 0; i < n; ++i) {
        if (!rt::delayed_producer(words[i], rows[i]))
            continue;
        if (i + 1 < n)
            note(i + 1, i);
        if (i > 0 && (flags[i] & is_delay)) {
            u32 k = in_block_target(i - 1);
            if (k != ~0u)
                note(k, i);
        }
    }
    std::fill(std::begin(host_of), std::end(host_of), static_cast<s8>(-1));
    cached.clear();
    uses[0] = 0;
    for (reg h : cache_regs) {
        u32 best = 0;
        for (u32 g = 1; g < 32; ++g)
            if (host_of[g] < 0 && uses[g] > uses[best])
                best = g;
        if (uses[best] < 3)
            break;
        host_of[best] = static_cast<s8>(h);
        cached.push_back({best, h});
    }
}

bool block_compiler::compile(u8* write, u64 run, size_t room) {
    if (!scan())
        return false;
    plan_units();
    plan_fused_loads();
    costs.assign(n, cost);
    for (u32 i = 0; i < n; ++i)
        if (infos[i].k == rt::kind::load && rt_of(words[i]) != 0)
            costs[i] += r3000_ram_load_cost;
    e.reset(write, run, room);
    choose_cached();
    labels.assign(n, ~0u);
    outer.assign(n, ~0u);
    for (u32 i = 0; i < n; ++i) {
        if ((flags[i] & is_entry) && !((flags[i] & is_delay) && infos[i].k == rt::kind::branch)) {
            labels[i] = e.new_label();
            outer[i] = labels[i];
            if (!cached.empty()) {
                u32 l = outer[i] = e.new_label(), inner = labels[i];
                deferred.push_back([this, l, inner] {
                    e.bind(l);
                    load_cached();
                    e.add(op::jmp, label(inner));
                });
            }
        }
    }
    state_stub = e.new_label();

    std::vector<u32> slot_entries;
    for (u32 i = 0; i < n; ++i) {
        if ((flags[i] & is_delay)) {
            if (labels[i] != ~0u)
                slot_entries.push_back(i);
            continue;  // emitted with its branch
        }
        u32 p = phys_of(i);
        if (flags[i] & is_entry) {
            e.bind(labels[i]);
            // The interpreter runs an instruction while the budget holds
            // one instruction's cost: the unit runs whole when it holds
            // that after every instruction before the last one tested (the
            // branch, for a unit that ends in its delay slot).
            u32 count = unit_count[i];
            bool ends_in_slot = flags[i + count - 1] & is_delay;
            u32 last = i + count - 1 - (ends_in_slot ? 1 : 0);
            u32 need = cost, total = 0;
            for (u32 k = i; k < i + count; ++k) {
                total += costs[k];
                if (k < last)
                    need += costs[k];
            }
            unit_check(i, need, total);
        }
        site s{i, p, corr_of(i), [this, p] { full_pc(r14, p + 4); }};
        body(s);
        // Out of room for this block and its out-of-line code: a shorter one.
        if (!e.flush() || e.room() < 0x1000 + 160 * deferred.size())
            return false;
    }
    if (falls_through)
        leave_to(phys_of(n), !rt::delayed_producer(words[n - 1], rows[n - 1]));
    // A delay slot that is also a branch target: the instruction alone,
    // then on to the word after it.
    for (u32 i : slot_entries) {
        u32 p = phys_of(i);
        e.bind(labels[i]);
        unit_check(i, cost, costs[i]);
        site s{i, p, 0, [this, p] { full_pc(r14, p + 4); }};
        body(s);
        if (i + 1 < n && labels[i + 1] != ~0u) {
            e.add(op::jmp, label(labels[i + 1]));
        } else {
            write_back();
            full_pc(rax, p + 4);
            jump_dispatch();
        }
    }
    e.bind(state_stub);
    reload_budget(0);
    e.add(op::mov, r(rax), m(rbp, at_pc));
    jump_dispatch();
    for (size_t k = 0; k < deferred.size(); ++k)
        deferred[k]();
    if (!e.flush() || !e.resolve())
        return false;
    for (auto [l, ta] : chain_exits) {
        size_t field = static_cast<size_t>(e.label_address(l) - run) + 1;
        if (write[field - 1] == 0xe9)  // the 32-bit form
            chain_fields.push_back({field, ta});
    }
    b.end = b.start + 4 * n;
    for (u32 i = 0; i < n; ++i)
        rc.pointer_map[(b.start / 4) + i] =
            outer[i] != ~0u ? reinterpret_cast<void*>(e.label_address(outer[i])) : nullptr;
    return true;
}

bool r3000_recompiler::compile(block* b) {
    u32 words = max_compiled_words;
    std::vector<std::pair<size_t, u32>> chain_fields;
    for (;;) {
        if (ring_size - write_pos < block_room)
            write_pos = fixed_bytes;
        // The oldest blocks give their room to this one.
        auto it = by_host.lower_bound(write_pos);
        if (it != by_host.begin()) {
            auto prev = std::prev(it);
            if (prev->second->host + prev->second->host_size > write_pos)
                it = prev;
        }
        while (it != by_host.end() && it->first < write_pos + block_room) {
            block* old = it->second;
            ++it;
            free_block(old);
        }
        block_compiler bc(*this, *b, words);
        if (bc.compile(ring_write + write_pos, reinterpret_cast<u64>(ring_run) + write_pos, block_room)) {
            b->host = write_pos;
            b->host_size = bc.size();
            chain_fields = bc.chain_fields;
            write_pos += (bc.size() + 15) & ~size_t(15);
            break;
        }
        if (words <= 1)
            return false;
        words /= 2;
    }
    b->valid = b->linked = true;
    by_host[b->host] = b;
    std::fill(code_words.begin() + b->start / 4, code_words.begin() + b->end / 4, 1);
    for (u32 p = b->start >> page_shift; p <= (b->end - 1) >> page_shift; ++p) {
        page_blocks[p].push_back(b);
        marks[p] |= mark_code;
    }
    claim_waiting(b);
    for (auto [field, target] : chain_fields)
        add_chain(b, b->host + field, target);
    stats.blocks += 1;
    stats.host_bytes += b->host_size;
    stats.guest_bytes += b->end - b->start;
    stats.compiles += 1;
    return true;
}

