#include "mips/src/r3000_recompiler.h"

#include <algorithm>
#include <cstring>

#include "mips/src/code_ring.h"
#include "mips/src/r3000_recompiler_internal.h"
#include "platform/qel_assert.h"

using namespace x64;
using namespace rc_internal;

bool r3000_recompiler::dual_mapping_only = false;

bool r3000_cpu::run_recompiled() {
    // The interpreter's stores look at the recompiler's page marks, so they
    // are handed over when it is made.
    bool made = !recompiler;
    bool ok = run_in_recompiler(*this, recompiler);
    if (made && recompiler)
        code_pages = recompiler->page_marks();
    return ok;
}

void r3000_cpu::invalidate_recompiled(u32 start, u32 end) {
    if (recompiler)
        recompiler->invalidate_code_range(start, end);
}

void r3000_cpu::invalidate_code(u32 start, u32 end) {
    invalidate_recompiled(start, end);
    if (!trapped_words.empty())
        traps_written(start, end);
}

void r3000_cpu::watch_trap(u32 physical, bool on, trap_watch* watch) {
    u32 a = physical & memory.addr_mask;
    if (a >= memory.ram_limit || !memory.ram)
        return;  // ROM is never written over
    u32 offset = a & memory.ram_mask & ~3u;
    u32 page = offset >> code_page_shift;
    if (on) {
        if (trap_pages.empty())
            trap_pages.assign((memory.ram_mask >> code_page_shift) + 1, 0);
        trapped_words.push_back({offset, physical});
        ++trap_pages[page];
        trap_listener = watch;
    } else {
        auto it = std::find_if(trapped_words.begin(), trapped_words.end(),
                               [&](const trapped_word& w) { return w.physical == physical; });
        if (it == trapped_words.end())
            return;
        trapped_words.erase(it);
        --trap_pages[page];
    }
    if (recompiler)
        recompiler->mark_trap_page(page, trap_pages[page] != 0);
}

void r3000_cpu::traps_written(u32 start, u32 end) {
    if (!trap_listener)
        return;
    u32 s = start & memory.ram_mask, e = s + (end - start);
    // Indexed: the watch may write (its trap) while this walks.
    for (size_t i = 0; i < trapped_words.size(); ++i) {
        const trapped_word w = trapped_words[i];
        if (w.offset + 4 > s && w.offset < e)
            trap_listener->trapped_word_written(w.physical);
    }
}

recompiler_stats r3000_cpu::get_recompiler_stats() const {
    return recompiler ? recompiler->get_stats() : recompiler_stats{};
}

// ---- Construction and the ring ---------------------------------------------

r3000_recompiler::r3000_recompiler(r3000_cpu& owner) : cpu(owner) {
    const mem& m = cpu.memory;
    ram_size = m.ram_mask + 1;
    rom_size = m.rom ? m.rom_size : 0;
    ram_window = m.ram_limit ? m.ram_limit : ram_size;
    u32 words = (ram_size + rom_size) / 4;
    pointer_map.assign(words, nullptr);
    code_words.assign(words, 0);
    u32 pages = ((ram_size + rom_size) >> page_shift) + 1;
    set_up_pages(pages, page_shift);
    // The debugger's traps placed before there was a recompiler.
    for (u32 p = 0; p < cpu.trap_pages.size() && p < pages; ++p)
        mark_trap_page(p, cpu.trap_pages[p] != 0);
    page_blocks.resize(pages);
    ctx.pointer_map = pointer_map.data();
    ctx.page_state = marks.data();
    ctx.code_words = code_words.data();

    u8* state = reinterpret_cast<u8*>(static_cast<r3000_state*>(&cpu));
    auto rel = [&](const void* p) {
        return static_cast<s32>(reinterpret_cast<const u8*>(p) - state);
    };
    off_state = rel(&cpu);
    off_ram_limit = rel(&cpu.memory.ram_limit);
    off_store_limit = rel(&cpu.store_limit);

    if (!map_ring()) {
        print_message("%s: no executable memory for the recompiler; interpreting\n", cpu.name());
        return;
    }
    emit_fixed();
}

r3000_recompiler::~r3000_recompiler() {
    for (auto& [at, b] : by_host)
        delete b;
    unmap_code_ring(ring_write, ring_run, ring_fd, ring_size);
}

// Read, write and execute in one mapping, or where the host refuses that,
// one memory file mapped twice: written through one view, run from the
// other at the same offsets.
bool r3000_recompiler::map_ring() {
    ring_size = ring_bytes;
    return map_code_ring(ring_size, dual_mapping_only, &ring_write, &ring_run, &ring_fd);
}

u64 r3000_recompiler::veneer(const void* function) {
    auto it = veneers.find(function);
    if (it != veneers.end())
        return it->second;
    u64 at = reinterpret_cast<u64>(ring_run) + fixed_end;
    fixed_end += emit_veneer(ring_write + fixed_end, at, fixed_bytes - fixed_end, function);
    veneers[function] = at;
    return at;
}

void r3000_recompiler::emit_fixed() {
    emitter e;
    u64 run = reinterpret_cast<u64>(ring_run);
    // Entry (state, context, host code, RAM): save the callee-saved
    // registers, keep rsp 16-byte aligned, load the fixed roles and go.
    e.reset(ring_write, run, fixed_bytes);
    emit_save_host_registers(e);
    e.add(op::mov, r64(rbp), r64(rdi));
    e.add(op::mov, r64(r13), r64(rsi));
    e.add(op::mov, r64(r12), r64(rcx));
    e.add(op::mov, r(r15), m(rbp, at_budget));
    e.add(op::jmp, r64(rdx));
    QEL_ASSERT(e.flush());
    enter = reinterpret_cast<enter_fn>(ring_run);
    size_t pos = (e.size() + 15) & ~size_t(15);

    // Exit: the budget and the pc back into the state block.
    exit_routine = run + pos;
    e.reset(ring_write + pos, run + pos, fixed_bytes - pos);
    e.add(op::mov, m(rbp, at_budget), r(r15));
    e.add(op::mov, m(rbp, at_pc), r(r14));
    emit_restore_host_registers(e);
    QEL_ASSERT(e.flush());
    pos = (pos + e.size() + 15) & ~size_t(15);
    fixed_end = pos + 256;  // veneers go after the dispatcher

    u64 lookup_veneer = veneer(reinterpret_cast<const void*>(&helpers::dispatch));

    // Dispatcher (eax = full guest pc): leave while a load is
    // in flight; RAM entries straight from the pointer map; the rest
    // through the lookup, which may compile or answer "interpret".
    dispatch_routine = run + pos;
    const mem& mm = cpu.memory;
    e.reset(ring_write + pos, run + pos, 256);
    u32 slow = e.new_label(), leave = e.new_label();
    e.add(op::mov, r(r14), r(rax));
    e.add(op::mov, r(rcx), m(rbp, at_pending));
    e.add(op::or_, r(rcx), m(rbp, at_commit));
    e.add_cc(op::jcc, c_ne, label(leave));
    e.add(op::mov, r(rcx), r(rax));
    e.add(op::and_, r(rcx), imm(static_cast<s64>(~mm.addr_mask & 0xffffffffu)));
    e.add(op::mov, m(r13, ctx_segment), r(rcx));
    e.add(op::test, r8b(rax), imm(3));
    e.add_cc(op::jcc, c_ne, label(slow));
    e.add(op::mov, r(rcx), r(rax));
    e.add(op::and_, r(rcx), imm(mm.addr_mask));
    u32 rom = e.new_label(), indexed = e.new_label();
    // Only the first copy of RAM has entries (see translate).
    e.add(op::cmp, r(rcx), imm(std::min(ram_size, ram_window)));
    e.add_cc(op::jcc, c_ae, label(rom));
    e.bind(indexed);
    e.add(op::shr, r(rcx), imm(2));
    e.add(op::mov, r64(rdx), m(r13, ctx_map, 8));
    e.add(op::mov, r64(rdx), mx(rdx, rcx, 8, 0, 8));
    e.add(op::test, r64(rdx), r64(rdx));
    e.add_cc(op::jcc, c_e, label(slow));
    e.add(op::jmp, r64(rdx));
    // The ROM's words follow RAM's in the pointer map.
    e.bind(rom);
    e.add(op::sub, r(rcx), imm(mm.rom_addr));
    e.add(op::cmp, r(rcx), imm(rom_size));
    e.add_cc(op::jcc, c_ae, label(slow));
    e.add(op::add, r(rcx), imm(ram_size));
    e.add(op::jmp, label(indexed));
    e.bind(slow);
    e.add(op::lea, r64(rdi), m(rbp, off_state));
    e.add(op::mov, r(rsi), r(r14));
    e.add(op::call, target(reinterpret_cast<void*>(lookup_veneer)));
    e.add(op::test, r64(rax), r64(rax));
    e.add_cc(op::jcc, c_e, label(leave));
    e.add(op::jmp, r64(rax));
    e.bind(leave);
    e.add(op::jmp, target(reinterpret_cast<void*>(exit_routine)));
    QEL_ASSERT(e.flush() && e.resolve());
    QEL_ASSERT(pos + e.size() <= fixed_end);
    write_pos = fixed_bytes;
}

// ---- The code map ------------------------------------------------------------

u32 r3000_recompiler::translate(u32 pc) const {
    u32 a = pc & cpu.memory.addr_mask;
    // A block forms its pcs (links, where it leaves) from the address it
    // was compiled at, so one compiled at the first copy of RAM cannot serve
    // another copy: code running in the further copies is interpreted.
    if (a < ram_window)
        return a < ram_size ? a : ~0u;
    u32 from_rom = a - cpu.memory.rom_addr;
    if (from_rom < rom_size)
        return ram_size + from_rom;
    return ~0u;
}

u32 r3000_recompiler::code_word(u32 map_address) const {
    u32 v;
    if (map_address < ram_size)
        std::memcpy(&v, cpu.memory.ram + map_address, 4);
    else
        std::memcpy(&v, cpu.memory.rom + (map_address - ram_size), 4);
    return v;
}

r3000_recompiler::block* r3000_recompiler::containing(u32 a) const {
    for (block* b : page_blocks[a >> page_shift])
        if (b->valid && a >= b->start && a < b->end)
            return b;
    return nullptr;
}

bool r3000_recompiler::has_entry(u32 pc) const {
    u32 a = translate(pc);
    return a != ~0u && !(a & 3) && pointer_map[a / 4] != nullptr;
}

void r3000_recompiler::unlink(block* b) {
    if (!b->linked)
        return;
    for (u32 p = b->start >> page_shift; p <= (b->end - 1) >> page_shift; ++p) {
        auto& list = page_blocks[p];
        for (size_t i = 0; i < list.size(); ++i) {
            if (list[i] == b) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        if (list.empty())
            marks[p] &= ~mark_code;
    }
    if (b->valid) {
        for (u32 a = b->start; a < b->end; a += 4)
            pointer_map[a / 4] = nullptr;
        b->valid = false;
        clear_code_words(b);
    }
    revert_incoming(b);
    drop_outgoing(b);
    by_host.erase(b->host);
    stats.blocks -= 1;
    stats.host_bytes -= b->host_size;
    stats.guest_bytes -= b->end - b->start;
    b->linked = false;
    b->valid = false;
}

void r3000_recompiler::clear_code_words(const block* b) {
    std::fill(code_words.begin() + b->start / 4, code_words.begin() + b->end / 4, 0);
    for (u32 p = b->start >> page_shift; p <= (b->end - 1) >> page_shift; ++p)
        for (const block* o : page_blocks[p])
            if (o->valid && o->start < b->end && o->end > b->start)
                std::fill(code_words.begin() + std::max(o->start, b->start) / 4,
                          code_words.begin() + std::min(o->end, b->end) / 4, 1);
}

void r3000_recompiler::patch(size_t field, u64 to) {
    s32 rel = static_cast<s32>(static_cast<s64>(to) - static_cast<s64>(reinterpret_cast<u64>(ring_run) + field + 4));
    std::memcpy(ring_write + field, &rel, 4);
}

void r3000_recompiler::connect(size_t field, block* to) {
    chain& c = chains[field];
    patch(field, reinterpret_cast<u64>(pointer_map[c.target / 4]));
    c.to = to;
    to->in_chains.push_back(field);
}

void r3000_recompiler::add_chain(block* from, size_t field, u32 target) {
    chains[field] = {from, nullptr, target};
    from->out_chains.push_back(field);
    if (pointer_map[target / 4])
        if (block* to = containing(target))
            return connect(field, to);
    waiting[target].push_back(field);
}

void r3000_recompiler::claim_waiting(block* b) {
    for (u32 a = b->start; a < b->end; a += 4) {
        if (!pointer_map[a / 4])
            continue;
        auto it = waiting.find(a);
        if (it == waiting.end())
            continue;
        std::vector<size_t> fields = std::move(it->second);
        waiting.erase(it);
        for (size_t f : fields)
            connect(f, b);
    }
}

void r3000_recompiler::revert_incoming(block* b) {
    for (size_t f : b->in_chains) {
        chain& c = chains[f];
        patch(f, dispatch_routine);
        c.to = nullptr;
        waiting[c.target].push_back(f);
    }
    b->in_chains.clear();
}

void r3000_recompiler::drop_outgoing(block* b) {
    auto forget = [](std::vector<size_t>& list, size_t f) {
        auto it = std::find(list.begin(), list.end(), f);
        if (it != list.end())
            list.erase(it);
    };
    for (size_t f : b->out_chains) {
        auto it = chains.find(f);
        if (it == chains.end())
            continue;
        if (it->second.to) {
            forget(it->second.to->in_chains, f);
        } else if (auto w = waiting.find(it->second.target); w != waiting.end()) {
            forget(w->second, f);
            if (w->second.empty())
                waiting.erase(w);
        }
        chains.erase(it);
    }
    b->out_chains.clear();
}

void r3000_recompiler::free_block(block* b) {
    for (size_t i = 0; i < stale.size(); ++i) {
        if (stale[i] == b) {
            stale.erase(stale.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    unlink(b);
    delete b;
}

void r3000_recompiler::free_stale() {
    while (!stale.empty())
        free_block(stale.back());
    free_stale_ranges();
}

void r3000_recompiler::invalidate_code_range(u32 start, u32 end) {
    if (end == start)
        return;
    // Physical ROM addresses (the debugger's breakpoint words there).
    u32 in_rom = start - cpu.memory.rom_addr;
    if (rom_size && in_rom < rom_size) {
        u32 last = end - 1 - cpu.memory.rom_addr;
        mark_stale(ram_size + in_rom, ram_size + (last < rom_size ? last : rom_size - 1));
        return;
    }
    u32 mask = cpu.memory.ram_mask;
    u32 s = start & mask, e = (end - 1) & mask;
    if (e < s) {
        // The range wraps past the end of RAM: both pieces.
        mark_stale(s, mask);
        mark_stale(0, e);
        return;
    }
    mark_stale(s, e);
}

void r3000_recompiler::mark_stale(u32 s, u32 e) {
    for (u32 p = s >> page_shift; p <= e >> page_shift; ++p) {
        if (!marks[p])
            continue;
        mark_page_ranges_stale(p, s, e);
        for (block* b : page_blocks[p]) {
            if (!b->valid || b->start > e || b->end <= s)
                continue;
            // The entries go now; the block itself at the next lookup.
            for (u32 a = b->start; a < b->end; a += 4)
                pointer_map[a / 4] = nullptr;
            b->valid = false;
            clear_code_words(b);
            revert_incoming(b);
            stale.push_back(b);
            if (b == executing)
                executing_hit = true;
        }
    }
}

void* r3000_recompiler::lookup(u32 pc, bool from_run_loop) {
    free_stale();
    u32 a = translate(pc);
    if (a == ~0u || (pc & 3))
        return nullptr;  // the interpreter answers there as it always does
    ctx.segment = pc & ~cpu.memory.addr_mask;
    if (void* host = pointer_map[a / 4])
        return host;
    block* old = containing(a);
    if (old && from_run_loop)
        return nullptr;  // inside a block between entries: step to the next one
    if (old && std::find(old->extra.begin(), old->extra.end(), a) != old->extra.end())
        return nullptr;  // asked for before and still without code (a branch in a slot)
    // Each further entry compiles the whole block again; code entered at
    // ever new points (a handler returning past every word) would have it
    // compiled at every instruction. Past the cap the interpreter steps
    // from such a point to the next block.
    if (old && old->extra.size() >= max_block_entries)
        return nullptr;
    block* b = new block;
    b->start = a;
    b->phys = pc & cpu.memory.addr_mask;
    if (old) {
        // One more entry point: the block is compiled again with all of them.
        b->start = old->start;
        b->phys = old->phys;
        b->extra = old->extra;
        b->extra.push_back(a);
        free_block(old);
    }
    if (!compile(b)) {
        delete b;
        return nullptr;
    }
    return pointer_map[a / 4];
}

void r3000_recompiler::run() {
    r3000_cpu& c = cpu;
    r3000_state* state = &c;
    while (c.budget_left >= static_cast<s32>(cost)) {
        if (c.pending_load.reg | c.commit_load.reg) {
            c.step(false);
            continue;
        }
        void* host = lookup(c.pc, true);
        if (!host) {
            c.step(false);
            continue;
        }
        ctx.leave = 0;
        s32 budget = c.budget_left;
        u32 pc = c.pc;
        enter(state, &ctx, host, c.memory.ram);
        // A unit that the budget no longer covers whole: the interpreter
        // spends the rest instruction by instruction.
        if (c.budget_left == budget && c.pc == pc)
            c.step(false);
    }
}

