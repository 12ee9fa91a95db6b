#include "mips/src/r3000_recompiler.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>

#include "mips/src/decode.h"
#include "mips/src/r3000.h"
#include "mips/src/r3000_paths.h"
#include "mips/src/r3000_templates.h"
#include "platform/qel_assert.h"

using namespace x64;

namespace {

constexpr size_t ring_bytes = 0x200000;
constexpr size_t fixed_bytes = 0x1000;      // entry, exit, dispatcher, veneers
constexpr size_t block_room = 0x20000;      // host code of one block at most
constexpr u32 max_block_words = 0x4000 / 4; // guest code of one block at most
constexpr u32 max_compiled_words = 512;     // keeps a block well inside its room
constexpr u32 max_unit_words = 32;          // instructions behind one budget test
constexpr u32 page_shift = 10;
constexpr u32 cost = r3000_instruction_cost;

constexpr s32 gpr_at(u32 n) { return static_cast<s32>(offsetof(r3000_state, gpr) + 4 * n); }
constexpr s32 at_pc = offsetof(r3000_state, pc);
constexpr s32 at_budget = offsetof(r3000_state, budget_left);
constexpr s32 at_hi = offsetof(r3000_state, hi);
constexpr s32 at_lo = offsetof(r3000_state, lo);
constexpr s32 at_pending = offsetof(r3000_state, pending_load);
constexpr s32 at_commit = offsetof(r3000_state, commit_load);
constexpr s32 ctx_map = offsetof(r3000_recompiler::context, pointer_map);
constexpr s32 ctx_pages = offsetof(r3000_recompiler::context, page_state);
constexpr s32 ctx_segment = offsetof(r3000_recompiler::context, segment);
constexpr s32 ctx_leave = offsetof(r3000_recompiler::context, leave);

inline u32 rs_of(u32 w) { return (w >> 21) & 31; }
inline u32 rt_of(u32 w) { return (w >> 16) & 31; }
inline u32 rd_of(u32 w) { return (w >> 11) & 31; }
inline u32 simm(u32 w) { return static_cast<u32>(static_cast<s32>(static_cast<s16>(w & 0xffff))); }

void illegal_word(mips_cpu* c, u32 word) { static_cast<r3000_cpu*>(c)->illegal_instruction(word); }

// The routine the interpreter runs for a word: the alternative first, the
// illegal-word handler for invalid rows.
decode_handler interpreter_handler(const decode_entry* e) {
    if (e->alternative)
        return e->alternative;
    return e->handler ? e->handler : illegal_word;
}

}  // namespace

struct r3000_recompiler::block {
    u32 start = 0, end = 0;  // code-map [start, end)
    u32 phys = 0;            // physical address of start
    std::vector<u32> extra;  // further entry points (code-map)
    size_t host = 0, host_size = 0;
    bool valid = false;
    bool linked = false;
};

// ---- Helpers called from generated code ----------------------------------

struct recompiler_helpers {
    using block = r3000_recompiler::block;

    static r3000_recompiler& rc(r3000_cpu* c) { return *c->recompiler; }

    // Runs one instruction's interpreter routine as the interpreter would:
    // pc past the instruction, the budget as it stands after it. Non-zero
    // when the block must not go on (the pc, the budget or code changed).
    static u64 call(r3000_cpu* c, u32 word, u32 next_pc, s32 budget, decode_handler h, block* b) {
        r3000_recompiler& r = rc(c);
        c->pc = next_pc;
        c->budget_left = budget;
        r.executing = b;
        r.executing_hit = false;
        h(c, word);
        r.executing = nullptr;
        return c->pc != next_pc || c->budget_left != budget || c->break_hit || r.executing_hit;
    }

    template <u32 (*load)(r3000_cpu&, u32)>
    static u32 read(r3000_cpu* c, u32 address, s32 budget, u32 next_pc) {
        c->pc = next_pc;
        c->budget_left = budget;
        u32 v = load(*c, address);
        rc(c).ctx.leave = c->budget_left != budget;
        return v;
    }

    template <void (*store)(r3000_cpu&, u32, u32)>
    static void write(r3000_cpu* c, u32 address, u32 value, s32 budget, u32 next_pc, block* b) {
        r3000_recompiler& r = rc(c);
        c->pc = next_pc;
        c->budget_left = budget;
        r.executing = b;
        r.executing_hit = false;
        store(*c, address, value);
        r.executing = nullptr;
        r.ctx.leave = c->budget_left != budget || r.executing_hit;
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
        r.executing = nullptr;
        return r.executing_hit;
    }

    static u32 misaligned_target(r3000_cpu* c, u32 target, u32 next_pc) {
        c->pc = next_pc;
        print_message("r3000: jump to misaligned address %08x (pc=%08x)\n", target, next_pc - 4);
        return target & ~3u;
    }

    static void* dispatch(r3000_cpu* c, u32 pc) { return rc(c).lookup(pc, false); }
};

bool r3000_cpu::run_recompiled() {
    if (!recompiler)
        recompiler = std::make_unique<r3000_recompiler>(*this);
    if (!recompiler->usable())
        return false;
    recompiler->run();
    return true;
}

void r3000_cpu::invalidate_code(u32 start, u32 end) {
    if (recompiler)
        recompiler->invalidate_code_range(start, end);
}

recompiler_stats r3000_cpu::get_recompiler_stats() const {
    return recompiler ? recompiler->get_stats() : recompiler_stats{};
}

using helpers = recompiler_helpers;

bool r3000_recompiler::dual_mapping_only = false;

// ---- Construction and the ring ---------------------------------------------

r3000_recompiler::r3000_recompiler(r3000_cpu& owner) : cpu(owner) {
    const mem& m = cpu.memory;
    ram_size = m.ram_mask + 1;
    rom_size = m.rom ? m.rom_size : 0;
    ram_window = m.ram_limit ? m.ram_limit : ram_size;
    u32 words = (ram_size + rom_size) / 4;
    pointer_map.assign(words, nullptr);
    u32 pages = ((ram_size + rom_size) >> page_shift) + 1;
    page_state.assign(pages, 0);
    page_blocks.resize(pages);
    page_ranges.resize(pages);
    ctx.pointer_map = pointer_map.data();
    ctx.page_state = page_state.data();

    u8* state = reinterpret_cast<u8*>(static_cast<r3000_state*>(&cpu));
    auto rel = [&](const void* p) {
        return static_cast<s32>(reinterpret_cast<const u8*>(p) - state);
    };
    off_state = rel(&cpu);
    off_ram_limit = rel(&cpu.memory.ram_limit);
    off_fast_mask = rel(&cpu.memory.fast_addr_mask);
    off_fast_ram = rel(&cpu.memory.fast_ram);

    if (!map_ring()) {
        print_message("%s: no executable memory for the recompiler; interpreting\n", cpu.name());
        return;
    }
    emit_fixed();
}

r3000_recompiler::~r3000_recompiler() {
    for (auto& [at, b] : by_host)
        delete b;
    if (ring_write) {
        munmap(ring_write, ring_size);
        if (ring_run != ring_write)
            munmap(ring_run, ring_size);
    }
    if (ring_fd >= 0)
        close(ring_fd);
}

// Read, write and execute in one mapping, or where the host refuses that,
// one memory file mapped twice: written through one view, run from the
// other at the same offsets.
bool r3000_recompiler::map_ring() {
    ring_size = ring_bytes;
    void* p = dual_mapping_only ? MAP_FAILED
                                : mmap(nullptr, ring_size, PROT_READ | PROT_WRITE | PROT_EXEC,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) {
        ring_write = ring_run = static_cast<u8*>(p);
        return true;
    }
    ring_fd = memfd_create("qel-recompiler", 0);
    if (ring_fd < 0 || ftruncate(ring_fd, static_cast<off_t>(ring_size)) != 0)
        return false;
    void* w = mmap(nullptr, ring_size, PROT_READ | PROT_WRITE, MAP_SHARED, ring_fd, 0);
    void* x = mmap(nullptr, ring_size, PROT_READ | PROT_EXEC, MAP_SHARED, ring_fd, 0);
    if (w == MAP_FAILED || x == MAP_FAILED) {
        if (w != MAP_FAILED)
            munmap(w, ring_size);
        if (x != MAP_FAILED)
            munmap(x, ring_size);
        return false;
    }
    ring_write = static_cast<u8*>(w);
    ring_run = static_cast<u8*>(x);
    return true;
}

u64 r3000_recompiler::veneer(const void* function) {
    auto it = veneers.find(function);
    if (it != veneers.end())
        return it->second;
    emitter e;
    e.reset(ring_write + fixed_end, reinterpret_cast<u64>(ring_run) + fixed_end, fixed_bytes - fixed_end);
    e.add(op::mov, r64(rax), imm(reinterpret_cast<s64>(function)));
    e.add(op::jmp, r64(rax));
    QEL_ASSERT(e.flush());
    u64 at = reinterpret_cast<u64>(ring_run) + fixed_end;
    fixed_end += (e.size() + 15) & ~size_t(15);
    veneers[function] = at;
    return at;
}

void r3000_recompiler::emit_fixed() {
    emitter e;
    u64 run = reinterpret_cast<u64>(ring_run);
    // Entry (state, context, host code, RAM): save the callee-saved
    // registers, keep rsp 16-byte aligned, load the fixed roles and go.
    e.reset(ring_write, run, fixed_bytes);
    for (reg n : {rbx, rbp, r12, r13, r14, r15})
        e.add(op::push, r64(n));
    e.add(op::sub, r64(rsp), imm(8));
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
    e.add(op::add, r64(rsp), imm(8));
    for (reg n : {r15, r14, r13, r12, rbp, rbx})
        e.add(op::pop, r64(n));
    e.add(op::ret);
    QEL_ASSERT(e.flush());
    pos = (pos + e.size() + 15) & ~size_t(15);
    fixed_end = pos + 256;  // veneers go after the dispatcher

    u64 lookup_veneer = veneer(reinterpret_cast<const void*>(&helpers::dispatch));

    // Dispatcher (eax = full guest pc): leave while a coprocessor load is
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
    e.add(op::cmp, r(rcx), imm(ram_window));
    e.add_cc(op::jcc, c_ae, label(rom));
    e.add(op::and_, r(rcx), imm(mm.ram_mask));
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
    if (a < ram_window)
        return a & cpu.memory.ram_mask;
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
            page_state[p] &= ~1u;
    }
    if (b->valid)
        for (u32 a = b->start; a < b->end; a += 4)
            pointer_map[a / 4] = nullptr;
    by_host.erase(b->host);
    stats.blocks -= 1;
    stats.host_bytes -= b->host_size;
    stats.guest_bytes -= b->end - b->start;
    b->linked = false;
    b->valid = false;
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
    while (!stale_ranges.empty())
        free_range(stale_ranges.back());
}

// ---- Watched ranges --------------------------------------------------------

int r3000_recompiler::add_range_handler(range_handler* handler) {
    for (int id = 0; id < max_memory_range_handlers; ++id) {
        if (!handlers[id]) {
            handlers[id] = handler;
            return id;
        }
    }
    QEL_ASSERT(!"every range handler slot is taken");
    return -1;
}

void r3000_recompiler::remove_range_handler(int id) {
    QEL_ASSERT((id >= 0) && (id < max_memory_range_handlers));
    handlers[id] = nullptr;
}

void r3000_recompiler::link_range(watched_range* range) {
    QEL_ASSERT(!range->linked && range->end > range->start);
    range->flags |= 3;
    for (u32 p = range->start >> page_shift; p <= (range->end - 1) >> page_shift; ++p) {
        page_ranges[p].push_back(range);
        page_state[p] |= 2;
    }
    range->linked = true;
}

void r3000_recompiler::unlink_range(watched_range* range) {
    QEL_ASSERT(range->linked);
    for (u32 p = range->start >> page_shift; p <= (range->end - 1) >> page_shift; ++p) {
        auto& list = page_ranges[p];
        auto it = std::find(list.begin(), list.end(), range);
        QEL_ASSERT(it != list.end());
        list.erase(it);
        if (list.empty())
            page_state[p] &= ~2u;
    }
    auto it = std::find(stale_ranges.begin(), stale_ranges.end(), range);
    if (it != stale_ranges.end())
        stale_ranges.erase(it);
    range->linked = false;
}

bool r3000_recompiler::is_range_clean(const watched_range* range) const {
    return range->linked && (range->flags & 1);
}

watched_range* r3000_recompiler::find_range(int id, u32 start, u32 end) {
    QEL_ASSERT((id >= 0) && (id < max_memory_range_handlers));
    u32 want = static_cast<u32>(id) << 2 | 2;
    for (;;) {
        watched_range* found = nullptr;
        for (watched_range* r : page_ranges[start >> page_shift])
            if ((r->flags & ~1u) == want && r->start == start && r->end == end)
                found = r;
        if (!found || is_range_clean(found))
            return found;
        free_range(found);  // stale: its handler hears of it, then look again
    }
}

void r3000_recompiler::free_range(watched_range* range) {
    unlink_range(range);
    range->flags &= ~1u;
    if (range_handler* h = handlers[(range->flags >> 2) & (max_memory_range_handlers - 1)])
        h->range_written(range);
}

void r3000_recompiler::invalidate_code_range(u32 start, u32 end) {
    if (end == start)
        return;
    u32 mask = cpu.memory.ram_mask;
    u32 s = start & mask, e = (end - 1) & mask;
    if (e < s) {
        // The range wraps past the end of RAM: both pieces.
        invalidate_code_range(s, mask + 1);
        invalidate_code_range(0, e + 1);
        return;
    }
    for (u32 p = s >> page_shift; p <= e >> page_shift; ++p) {
        if (!page_state[p])
            continue;
        for (watched_range* w : page_ranges[p]) {
            if ((w->flags & 1) && w->start <= e && w->end > s) {
                w->flags &= ~1u;
                stale_ranges.push_back(w);
            }
        }
        for (block* b : page_blocks[p]) {
            if (!b->valid || b->start > e || b->end <= s)
                continue;
            // The entries go now; the block itself at the next lookup.
            for (u32 a = b->start; a < b->end; a += 4)
                pointer_map[a / 4] = nullptr;
            b->valid = false;
            stale.push_back(b);
            if (b == executing)
                executing_hit = true;
        }
    }
}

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

private:
    enum : u8 { is_entry = 1, is_delay = 2, is_commit = 4 };

    // Where one instruction is emitted: its index, its physical pc, the
    // budget correction that turns r15d into the interpreter's budget after
    // it, and how the pc to resume at is formed when the block has to stop
    // right after it.
    struct site {
        u32 i;
        u32 phys;
        s32 corr;
        std::function<void()> resume;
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
    u32 phys_of(u32 i) const { return b.phys + 4 * i; }
    s32 corr_of(u32 i) const {
        u32 u = unit_start[i];
        return static_cast<s32>(cost * (unit_count[u] - (i - u + 1)));
    }
    u64 veneer(const void* f) { return rc.veneer(f); }
    operand gpr(u32 n_) const { return m(rbp, gpr_at(n_)); }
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
    u32 exit_after(const site& s);
    void unit_check(u32 i, u32 need, u32 total);
    void commit_step();
    void body(const site& s);
    void alu(const site& s);
    void ram_offset(u32 w, u32 width, operand mask, u32 slow);
    void slow_path_end(s32 corr, u32 leave, u32 done);
    void load(const site& s);
    void store(const site& s);
    void interpreter_call(const site& s, bool control, s32 corr_after);
    void branch(const site& s);
    void go_to(u32 phys, cond cc);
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
            u32 p = phys_of(i);
            u32 t = (f & df_relative) ? p + 4 + (simm(w) << 2)
                                      : ((w & 0x1ffffff) << 2);
            t &= rc.cpu.memory.addr_mask;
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
    for (u32 i = 0; i < n; ++i)
        if (rt::delayed_producer(rows[i]))
            for (u32 k = 1; k <= rt::delay_commit_steps && i + k < n; ++k)
                flags[i + k] |= is_commit;
    return true;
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

u32 block_compiler::exit_after(const site& s) {
    u32 l = e.new_label();
    s32 corr = s.corr;
    std::function<void()> resume = s.resume;
    deferred.push_back([this, l, corr, resume] {
        e.bind(l);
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
        full_pc(r14, p);
        jump_exit();
    });
}

// The interpreter's step prologue for the delayed slots: commit the older
// load into its register, then move the newer one up.
void block_compiler::commit_step() {
    u32 skip = e.new_label();
    e.add(op::mov, r(rax), m(rbp, at_commit));
    e.add(op::test, r(rax), r(rax));
    e.add_cc(op::jcc, c_e, label(skip));
    e.add(op::mov, r(rcx), m(rbp, at_commit + 4));
    e.add(op::mov, mx(rbp, rax, 4, gpr_at(0)), r(rcx));
    e.bind(skip);
    e.add(op::mov, r64(rax), m(rbp, at_pending, 8));
    e.add(op::mov, m(rbp, at_commit, 8), r64(rax));
    e.add(op::mov, m(rbp, at_pending), imm(0));
}

void block_compiler::alu(const site& s) {
    const rt::info& info = infos[s.i];
    u32 w = words[s.i];
    for (u32 k = 0; k < info.count; ++k) {
        record rec = info.records[k];
        bool drop = false;
        rec.a = rt::resolve(rec.a, w, rt::writes_first(rec), &drop);
        rec.b = rt::resolve(rec.b, w, false, &drop);
        if (!drop)
            e.add(rec);
    }
}

// eax = the guest address of a load or store, edx = its offset in RAM;
// to `slow` when it is not an aligned RAM address.
void block_compiler::ram_offset(u32 w, u32 width, operand mask, u32 slow) {
    e.add(op::mov, r(rax), gpr(rs_of(w)));
    if (simm(w))
        e.add(op::add, r(rax), imm(static_cast<s32>(simm(w))));
    e.add(op::mov, r(rdx), r(rax));
    e.add(op::and_, r(rdx), mask);
    e.add(op::cmp, r(rdx), m(rbp, rc.off_ram_limit));
    e.add_cc(op::jcc, c_ae, label(slow));
    if (width > 1) {
        e.add(op::test, r8b(rax), imm(width - 1));
        e.add_cc(op::jcc, c_ne, label(slow));
    }
    e.add(op::and_, r(rdx), imm(rc.cpu.memory.ram_mask));
}

// After a memory helper: the budget back, and out of the block when the
// helper asks for it.
void block_compiler::slow_path_end(s32 corr, u32 leave, u32 done) {
    reload_budget(corr);
    e.add(op::cmp, m(r13, ctx_leave), imm(0));
    e.add_cc(op::jcc, c_ne, label(leave));
    e.add(op::jmp, label(done));
}

void block_compiler::load(const site& s) {
    const rt::info& info = infos[s.i];
    u32 w = words[s.i];
    u32 t = rt_of(w);
    if (t == 0)
        return;  // the interpreter does not read for r0
    const mem& mm = rc.cpu.memory;
    u32 slow = e.new_label(), done = e.new_label();
    ram_offset(w, info.width, imm(mm.addr_mask), slow);
    operand at = mx(r12, rdx, 1, 0, info.width);
    if (info.width == 4)
        e.add(op::mov, r(rcx), at);
    else
        e.add(info.sign ? op::movsx : op::movzx, r(rcx), at);
    u32 store_value = e.new_label();
    e.bind(store_value);
    e.add(op::mov, gpr(t), r(rcx));
    e.bind(done);

    const void* helper = info.width == 1 ? reinterpret_cast<const void*>(&helpers::read<r3000_paths::load8>)
                       : info.width == 2 ? reinterpret_cast<const void*>(&helpers::read<r3000_paths::load16>)
                                         : reinterpret_cast<const void*>(&helpers::read<r3000_paths::load32>);
    u32 leave = exit_after(s);
    site copy = s;
    deferred.push_back([this, slow, done, helper, leave, copy, t, info] {
        e.bind(slow);
        e.add(op::lea, r64(rdi), cpu_pointer());
        e.add(op::mov, r(rsi), r(rax));
        e.add(op::lea, r(rdx), m(r15, copy.corr));
        full_pc(rcx, copy.phys + 4);
        call(helper);
        if (info.width == 4)
            e.add(op::mov, r(rcx), r(rax));
        else
            e.add(info.sign ? op::movsx : op::movzx, r(rcx), r(rax, info.width));
        e.add(op::mov, gpr(t), r(rcx));
        slow_path_end(copy.corr, leave, done);
    });
}

void block_compiler::store(const site& s) {
    const rt::info& info = infos[s.i];
    u32 w = words[s.i];
    u32 slow = e.new_label(), notify = e.new_label(), done = e.new_label();
    // The store path's mask is 0 while the cache is isolated: the store
    // then lands in the processor's scratch word.
    ram_offset(w, info.width, m(rbp, rc.off_fast_mask), slow);
    e.add(op::mov, r(rcx), gpr(rt_of(w)));
    e.add(op::mov, r64(rsi), m(rbp, rc.off_fast_ram, 8));
    e.add(op::mov, mx(rsi, rdx, 1, 0, info.width), r(rcx, info.width));
    e.add(op::mov, r(rcx), r(rdx));
    e.add(op::shr, r(rcx), imm(page_shift));
    e.add(op::mov, r64(rsi), m(r13, ctx_pages, 8));
    e.add(op::test, mx(rsi, rcx, 1, 0, 1), imm(3));  // code or watched ranges
    e.add_cc(op::jcc, c_ne, label(notify));
    e.bind(done);

    const void* helper = info.width == 1 ? reinterpret_cast<const void*>(&helpers::write<r3000_paths::store8>)
                       : info.width == 2 ? reinterpret_cast<const void*>(&helpers::write<r3000_paths::store16>)
                                         : reinterpret_cast<const void*>(&helpers::write<r3000_paths::store32>);
    u32 leave = exit_after(s);
    site copy = s;
    u32 value_reg = rt_of(w);
    deferred.push_back([this, slow, notify, done, helper, leave, copy, value_reg] {
        e.bind(notify);
        e.add(op::lea, r64(rdi), cpu_pointer());
        e.add(op::mov, r(rsi), r(rdx));
        e.add(op::mov, r64(rdx), imm(reinterpret_cast<s64>(&b)));
        call(reinterpret_cast<const void*>(&helpers::notify));
        e.add(op::test, r(rax), r(rax));
        e.add_cc(op::jcc, c_ne, label(leave));
        e.add(op::jmp, label(done));

        e.bind(slow);
        e.add(op::lea, r64(rdi), cpu_pointer());
        e.add(op::mov, r(rsi), r(rax));
        e.add(op::mov, r(rdx), gpr(value_reg));
        e.add(op::lea, r(rcx), m(r15, copy.corr));
        full_pc(r8, copy.phys + 4);
        e.add(op::mov, r64(r9), imm(reinterpret_cast<s64>(&b)));
        call(helper);
        slow_path_end(copy.corr, leave, done);
    });
}

// The interpreter's own routine for the word. A control transfer (a
// branch run whole with its slot, syscall, break) continues at the pc the
// routine left; anything else goes on in the block unless the routine
// moved the pc, spent the budget or rewrote this block.
void block_compiler::interpreter_call(const site& s, bool control, s32 corr_after) {
    e.add(op::lea, r64(rdi), cpu_pointer());
    e.add(op::mov, r(rsi), imm(words[s.i]));
    full_pc(rdx, s.phys + 4);
    e.add(op::lea, r(rcx), m(r15, s.corr));
    e.add(op::mov, r64(r8), imm(reinterpret_cast<s64>(interpreter_handler(rows[s.i]))));
    e.add(op::mov, r64(r9), imm(reinterpret_cast<s64>(&b)));
    call(reinterpret_cast<const void*>(&helpers::call));
    if (control) {
        reload_budget(0);
        e.add(op::mov, r(rax), m(rbp, at_pc));
        jump_dispatch();
        return;
    }
    reload_budget(corr_after);
    e.add(op::test, r(rax), r(rax));
    e.add_cc(op::jcc, c_ne, label(state_stub));
}

void block_compiler::body(const site& s) {
    switch (infos[s.i].k) {
    case rt::kind::nop: break;
    case rt::kind::alu: alu(s); break;
    case rt::kind::load: load(s); break;
    case rt::kind::store: store(s); break;
    case rt::kind::branch: branch(s); break;
    case rt::kind::call: {
        u32 f = rows[s.i]->handler ? rows[s.i]->flags : 0;
        interpreter_call(s, (f & df_new_entry) != 0, s.corr);
        break;
    }
    }
}

// A jump to the guest's physical address: straight to its entry when it
// lies in this block, else through the dispatcher.
void block_compiler::go_to(u32 phys, cond cc) {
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
        full_pc(rax, phys);
        jump_dispatch();
        return;
    }
    u32 out = e.new_label();
    e.add_cc(op::jcc, cc, label(out));
    deferred.push_back([this, out, phys] {
        e.bind(out);
        full_pc(rax, phys);
        jump_dispatch();
    });
}

void block_compiler::branch(const site& s) {
    u32 i = s.i, w = words[i], p = s.phys;
    rt::kind slot = infos[i + 1].k;
    if (slot != rt::kind::nop && slot != rt::kind::alu && slot != rt::kind::load &&
        slot != rt::kind::store) {
        // The slot needs the interpreter: branch and slot run there together.
        interpreter_call(s, true, 0);
        return;
    }
    u32 primary = w >> 26;
    u32 rs = rs_of(w), f = rows[i]->flags;
    u32 t = (f & df_relative) ? p + 4 + (simm(w) << 2) : ((w & 0x1ffffff) << 2);
    t &= rc.cpu.memory.addr_mask;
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
        u32 odd = e.new_label(), back = e.new_label();
        e.add(op::test, r8b(rbx), imm(3));
        e.add_cc(op::jcc, c_ne, label(odd));
        e.bind(back);
        deferred.push_back([this, odd, back, p] {
            e.bind(odd);
            e.add(op::lea, r64(rdi), cpu_pointer());
            e.add(op::mov, r(rsi), r(rbx));
            full_pc(rdx, p + 4);
            call(reinterpret_cast<const void*>(&helpers::misaligned_target));
            e.add(op::mov, r(rbx), r(rax));
            e.add(op::jmp, label(back));
        });
    }

    // The slot, resuming (should it have to stop) where the branch goes.
    site d{i + 1, p + 4, corr_of(i + 1), {}};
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
        d.resume = [this, t] { full_pc(r14, t); };
    }
    if (flags[i + 1] & is_commit)
        commit_step();
    body(d);

    if (conditional) {
        e.add(op::test, r8b(rbx), r8b(rbx));
        go_to(t, c_ne);
    } else if (f & df_register) {
        e.add(op::mov, r(rax), r(rbx));
        jump_dispatch();
    } else {
        go_to(t, c_none);
    }
}

bool block_compiler::compile(u8* write, u64 run, size_t room) {
    if (!scan())
        return false;
    plan_units();
    e.reset(write, run, room);
    labels.assign(n, ~0u);
    for (u32 i = 0; i < n; ++i)
        if ((flags[i] & is_entry) && !((flags[i] & is_delay) && infos[i].k == rt::kind::branch))
            labels[i] = e.new_label();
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
            u32 count = unit_count[i];
            bool ends_in_slot = flags[i + count - 1] & is_delay;
            unit_check(i, cost * (ends_in_slot ? count - 1 : count), cost * count);
        }
        if (flags[i] & is_commit)
            commit_step();
        site s{i, p, corr_of(i), [this, p] { full_pc(r14, p + 4); }};
        body(s);
        // Out of room for this block and its out-of-line code: a shorter one.
        if (!e.flush() || e.room() < 0x1000 + 160 * deferred.size())
            return false;
    }
    if (falls_through) {
        full_pc(rax, phys_of(n));
        jump_dispatch();
    }
    // A delay slot that is also a branch target: the instruction alone,
    // then on to the word after it.
    for (u32 i : slot_entries) {
        u32 p = phys_of(i);
        e.bind(labels[i]);
        unit_check(i, cost, cost);
        site s{i, p, 0, [this, p] { full_pc(r14, p + 4); }};
        body(s);
        if (i + 1 < n && labels[i + 1] != ~0u) {
            e.add(op::jmp, label(labels[i + 1]));
        } else {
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
    b.end = b.start + 4 * n;
    for (u32 i = 0; i < n; ++i)
        rc.pointer_map[(b.start / 4) + i] =
            labels[i] != ~0u ? reinterpret_cast<void*>(e.label_address(labels[i])) : nullptr;
    return true;
}

bool r3000_recompiler::compile(block* b) {
    u32 words = max_compiled_words;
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
            write_pos += (bc.size() + 15) & ~size_t(15);
            break;
        }
        if (words <= 1)
            return false;
        words /= 2;
    }
    b->valid = b->linked = true;
    by_host[b->host] = b;
    for (u32 p = b->start >> page_shift; p <= (b->end - 1) >> page_shift; ++p) {
        page_blocks[p].push_back(b);
        page_state[p] |= 1;
    }
    stats.blocks += 1;
    stats.host_bytes += b->host_size;
    stats.guest_bytes += b->end - b->start;
    stats.compiles += 1;
    return true;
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
