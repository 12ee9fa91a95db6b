#include "mips/src/r5900_recompiler.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "mips/src/code_ring.h"
#include "mips/src/r5900.h"
#include "mips/src/vu.h"
#include "mips/src/x64_emitter.h"
#include "platform/qel_assert.h"

using namespace x64;

namespace {

constexpr size_t fixed_bytes = 0x1000;    // entry, exit and veneers
constexpr size_t block_room = 0x10000;    // host code of one block at most
constexpr u32 max_block_words = 256;
constexpr u32 page_shift = 12;            // blocks stay inside one 4 KB page
constexpr s32 cost = 16;

constexpr s32 gpr_at(u32 n) { return static_cast<s32>(offsetof(r5900_state, gpr) + 16 * n); }
constexpr s32 at_pc = offsetof(r5900_state, pc);
constexpr s32 at_next_pc = offsetof(r5900_state, next_pc);
constexpr s32 at_budget = offsetof(r5900_state, budget_left);
constexpr s32 at_slot = offsetof(r5900_state, in_delay_slot);
constexpr s32 at_hi0 = offsetof(r5900_state, hi);
constexpr s32 at_lo0 = offsetof(r5900_state, lo);

inline u32 rs_of(u32 w) { return (w >> 21) & 31; }
inline u32 rt_of(u32 w) { return (w >> 16) & 31; }
inline u32 rd_of(u32 w) { return (w >> 11) & 31; }
inline u32 sa_of(u32 w) { return (w >> 6) & 31; }
inline s64 simm(u32 w) { return static_cast<s16>(w & 0xffff); }
inline s64 sext32(u32 v) { return static_cast<s32>(v); }

operand gpr64(u32 n) { return m(rbp, gpr_at(n), 8); }
operand gpr32(u32 n) { return m(rbp, gpr_at(n), 4); }

void illegal_word(mips_cpu* c, u32 word) { static_cast<r5900_cpu*>(c)->illegal_instruction(word); }

// The routine the interpreter runs for a word.
decode_handler interpreter_handler(u32 word) {
    const decode_entry* e = decode_lookup(r5900_tables, word);
    if (e->alternative)
        return e->alternative;
    return e->handler ? e->handler : illegal_word;
}

// The branches generated inline: what decides them and how they end.
enum class branch_form { none, compare, sign, jump, jump_register };

struct branch_info {
    branch_form form = branch_form::none;
    cond taken = c_none;  // for compare (rs with rt) and sign (rs with 0)
    bool likely = false;
    bool link31 = false;
};

branch_info classify_branch(u32 w) {
    branch_info b;
    u32 opc = w >> 26;
    switch (opc) {
    case 0x00:
        if ((w & 63) == 0x08 || (w & 63) == 0x09)
            b.form = branch_form::jump_register;
        return b;
    case 0x01: {
        u32 kind = rt_of(w);
        if ((kind & 0x0c) || kind > 0x13)
            return b;  // traps, mtsab, mtsah
        b.form = branch_form::sign;
        b.taken = (kind & 1) ? c_ge : c_l;
        b.likely = kind & 2;
        b.link31 = kind & 0x10;
        return b;
    }
    case 0x02:
    case 0x03:
        b.form = branch_form::jump;
        b.link31 = opc == 0x03;
        return b;
    case 0x04: case 0x05: case 0x14: case 0x15:
        b.form = branch_form::compare;
        b.taken = (opc & 1) ? c_ne : c_e;
        b.likely = opc & 0x10;
        return b;
    case 0x06: case 0x07: case 0x16: case 0x17:
        b.form = branch_form::sign;
        b.taken = (opc & 1) ? c_g : c_le;
        b.likely = opc & 0x10;
        return b;
    default:
        return b;
    }
}

// Anything with a delay slot that is not generated inline ends a block
// before it: the interpreter runs it with its slot.
bool has_delay_slot(u32 w) { return (decode_lookup(r5900_tables, w)->flags & df_branch_mask) != 0; }

}  // namespace

// ---- Helpers called from generated code ----------------------------------

struct r5900_recompiler_helpers {
    // One instruction by the interpreter's routine, pc past it as the
    // interpreter's step leaves it. True when the block must not go on: an
    // exception, a stop, a cut budget, a new pc, or code made stale.
    static u64 call(r5900_cpu* c, u32 word, u32 at, decode_handler h) {
        c->pc = at + 4;
        c->exception_taken = 0;
        c->branch_set = 0;
        s32 budget = c->budget_left;
        h(c, word);
        return c->exception_taken || c->stop || c->budget_left != budget || c->pc != at + 4 ||
               !c->recompiler->stale.empty();
    }
    // The same in a delay slot: only an exception keeps the branch from
    // finishing, as in the interpreter's step.
    static u64 call_in_slot(r5900_cpu* c, u32 word, u32 at, decode_handler h) {
        c->pc = at + 4;
        c->exception_taken = 0;
        c->branch_set = 0;
        h(c, word);
        return c->exception_taken;
    }
};

using helpers = r5900_recompiler_helpers;

bool r5900_cpu::run_recompiled() { return run_in_recompiler(*this, recompiler); }

void r5900_cpu::invalidate_code(u32 start, u32 end) {
    if (recompiler)
        recompiler->invalidate_code_range(start, end);
}

r5900_recompiler& r5900_cpu::code_recompiler() {
    if (!recompiler)
        recompiler = std::make_unique<r5900_recompiler>(*this);
    return *recompiler;
}

r5900_recompiler_stats r5900_cpu::get_recompiler_stats() const {
    return recompiler ? recompiler->get_stats() : r5900_recompiler_stats{};
}

// ---- Construction and the ring ---------------------------------------------

size_t r5900_recompiler::ring_bytes = 0x800000;

r5900_recompiler::r5900_recompiler(r5900_cpu& owner) : cpu(owner) {
    ram_size = cpu.memory.ram_mask + 1;
    page_blocks.resize((ram_size >> page_shift) + 1);
    set_up_pages(static_cast<u32>(page_blocks.size()), page_shift);
    ring_size = ring_bytes;
    if (ring_size < fixed_bytes + block_room)
        ring_size = fixed_bytes + block_room;
    if (!map_code_ring(ring_size, false, &ring_write, &ring_run, &ring_fd)) {
        print_message("%s: no executable memory for the recompiler; interpreting\n", cpu.name());
        return;
    }
    emit_fixed();
}

r5900_recompiler::~r5900_recompiler() {
    free_stale_blocks();  // stale blocks are in by_pc too until then
    for (auto& [pc, b] : by_pc)
        delete b;
    unmap_code_ring(ring_write, ring_run, ring_fd, ring_size);
}

u64 r5900_recompiler::veneer(const void* function) {
    u64 at = reinterpret_cast<u64>(ring_run) + fixed_end;
    fixed_end += emit_veneer(ring_write + fixed_end, at, fixed_bytes - fixed_end, function);
    return at;
}

void r5900_recompiler::emit_fixed() {
    emitter e;
    u64 run = reinterpret_cast<u64>(ring_run);
    // Entry (state, processor, host code): save the callee-saved registers,
    // keep rsp 16-byte aligned, load the fixed roles and go.
    e.reset(ring_write, run, fixed_bytes);
    emit_save_host_registers(e);
    e.add(op::mov, r64(rbp), r64(rdi));
    e.add(op::mov, r64(rbx), r64(rsi));
    e.add(op::jmp, r64(rdx));
    QEL_ASSERT(e.flush());
    enter = reinterpret_cast<enter_fn>(ring_run);
    size_t pos = (e.size() + 15) & ~size_t(15);

    // Exit: pc and budget are in the state block already.
    exit_routine = run + pos;
    e.reset(ring_write + pos, run + pos, fixed_bytes - pos);
    emit_restore_host_registers(e);
    QEL_ASSERT(e.flush());
    fixed_end = (pos + e.size() + 15) & ~size_t(15);
    call_at = veneer(reinterpret_cast<const void*>(&helpers::call));
    slot_at = veneer(reinterpret_cast<const void*>(&helpers::call_in_slot));
    write_pos = fixed_bytes;
}

// ---- Blocks --------------------------------------------------------------

u32 r5900_recompiler::ram_offset(u32 pc) const {
    if (pc & 3)
        return ~0u;
    u32 p;
    // Unmapped segments (kseg0 and kseg1 in kernel mode) without the call.
    if (((cpu.segment_map >> ((pc >> 29) * 2)) & 3) == 0)
        p = pc & 0x1fffffff;
    else if (!cpu.translate(pc, &p, tr_probe))
        return ~0u;
    u32 a = p & cpu.memory.addr_mask;
    if (a >= cpu.memory.ram_limit)
        return ~0u;
    return a & cpu.memory.ram_mask;
}

void r5900_recompiler::patch(size_t field, const void* to) {
    u64 from = reinterpret_cast<u64>(ring_run) + field + 4;
    s32 rel = static_cast<s32>(reinterpret_cast<u64>(to) - from);
    std::memcpy(ring_write + field, &rel, 4);
}

void r5900_recompiler::unlink_incoming(block* b) {
    if (b->incoming.empty())
        return;
    auto& waiting = pending_exits[b->vstart];
    for (size_t field : b->incoming) {
        patch(field, reinterpret_cast<const void*>(exit_routine));
        waiting.push_back(field);
    }
    b->incoming.clear();
}

void r5900_recompiler::link_into(block* b, size_t field) {
    patch(field, b->host);
    b->incoming.push_back(field);
    if ((b->vstart >> 30) != 2 && !b->mapped_target) {
        b->mapped_target = true;
        mapped_targets.push_back(b);
    }
}

void r5900_recompiler::claim_pending(block* b) {
    auto it = pending_exits.find(b->vstart);
    if (it == pending_exits.end())
        return;
    std::vector<size_t> fields = std::move(it->second);
    pending_exits.erase(it);
    for (size_t field : fields)
        link_into(b, field);
}

void r5900_recompiler::mapping_changed() {
    size_t kept = 0;
    for (block* b : mapped_targets) {
        if (b->valid && !b->incoming.empty() && ram_offset(b->vstart) == b->phys) {
            mapped_targets[kept++] = b;
            continue;
        }
        unlink_incoming(b);
        b->mapped_target = false;
    }
    mapped_targets.resize(kept);
}

void r5900_recompiler::drop_block(block* b) {
    unlink_incoming(b);
    if (b->mapped_target) {
        auto it = std::find(mapped_targets.begin(), mapped_targets.end(), b);
        if (it != mapped_targets.end())
            mapped_targets.erase(it);
    }
    block*& slot = recent[(b->vstart >> 2) & (recent_size - 1)];
    if (slot == b)
        slot = nullptr;
    auto it = by_pc.find(b->vstart);
    if (it != by_pc.end() && it->second == b)
        by_pc.erase(it);
    auto& list = page_blocks[b->phys >> page_shift];
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i] == b) {
            list[i] = list.back();
            list.pop_back();
            break;
        }
    }
    if (list.empty())
        marks[b->phys >> page_shift] &= ~mark_code;
    if (b->host)
        stats.blocks -= 1;
    delete b;
}

void r5900_recompiler::free_stale() {
    free_stale_blocks();
    free_stale_ranges();
}

void r5900_recompiler::free_stale_blocks() {
    while (!stale.empty()) {
        block* b = stale.back();
        stale.pop_back();
        drop_block(b);
    }
}

void r5900_recompiler::drop_all() {
    free_stale();
    for (auto& [pc, b] : by_pc)
        delete b;
    by_pc.clear();
    for (block*& slot : recent)
        slot = nullptr;
    for (auto& list : page_blocks)
        list.clear();
    for (u8& m : marks)
        m &= ~mark_code;
    pending_exits.clear();
    mapped_targets.clear();
    stats.blocks = 0;
    stats.host_bytes = 0;
    stats.flushes += 1;
    write_pos = fixed_bytes;
}

void r5900_recompiler::mark_stale(u32 s, u32 e) {
    for (u32 p = s >> page_shift; p <= e >> page_shift && p < page_blocks.size(); ++p) {
        if (!marks[p])
            continue;
        mark_page_ranges_stale(p, s, e);
        for (block* b : page_blocks[p]) {
            u32 last = b->phys + 4 * (b->words ? b->words : 1) - 1;
            if (!b->valid || b->phys > e || last < s)
                continue;
            b->valid = false;
            unlink_incoming(b);  // no jump enters it any more
            stale.push_back(b);
        }
    }
}

void r5900_recompiler::invalidate_code_range(u32 start, u32 end) {
    if (end <= start)
        return;
    u32 mask = cpu.memory.ram_mask;
    if (end - start > mask) {
        mark_stale(0, mask);
        return;
    }
    u32 s = start & mask, e = (end - 1) & mask;
    if (e < s) {
        mark_stale(s, mask);
        mark_stale(0, e);
        return;
    }
    mark_stale(s, e);
}

r5900_recompiler::block* r5900_recompiler::find(u32 pc) {
    free_stale();
    u32 off = ram_offset(pc);
    if (off == ~0u)
        return nullptr;
    block*& slot = recent[(pc >> 2) & (recent_size - 1)];
    if (slot && slot->vstart == pc && slot->phys == off)
        return slot;
    auto it = by_pc.find(pc);
    if (it != by_pc.end()) {
        if (it->second->phys == off)
            return slot = it->second;
        drop_block(it->second);  // the page translates elsewhere now
    }
    block* b = new block;
    b->vstart = pc;
    b->phys = off;
    if (!compile(b)) {
        // The ring is full: start it again and try once more.
        drop_all();
        if (!compile(b)) {
            delete b;
            return nullptr;
        }
    }
    by_pc[pc] = b;
    page_blocks[off >> page_shift].push_back(b);
    marks[off >> page_shift] |= mark_code;
    if (b->host) {
        stats.blocks += 1;
        claim_pending(b);
    }
    return slot = b;
}

void* r5900_recompiler::lookup(u32 pc) {
    block* b = find(pc);
    return b ? b->host : nullptr;
}

void r5900_recompiler::run() {
    r5900_cpu& c = cpu;
    void* state = static_cast<r5900_state*>(&c);
    while (c.budget_left >= cost) {
        block* b = find(c.pc);
        // Blocks run whole; where the budget ends inside one, the
        // interpreter spends the rest instruction by instruction.
        if (!b || !b->host || c.budget_left < b->need) {
            c.step(false);
            continue;
        }
        enter(state, &c, b->host);
    }
}

// ---- Code generation -------------------------------------------------------

namespace {

class r5900_block_compiler {
public:
    // Where loads and stores find RAM: offsets from the register block of
    // the memory description's RAM limit and RAM pointer, its fixed masks,
    // and one byte per RAM page that is nonzero where blocks or watched ranges
    // are.
    struct ram_view {
        s32 at_ram_limit, at_ram;
        u32 addr_mask, ram_mask;
        const u8* code_pages;
        u8* const* page_table;  // host page per virtual page the TLB maps
    };
    // Where the COP2 moves find VU0: the offset from the register block of
    // the processor's unit pointer (null: no unit, the interpreter's
    // routine runs) and the offsets in the unit of its vf and vi registers;
    // `usable` is false when no unit was attached at compile time.
    struct vu_view {
        bool usable;
        s32 at_unit, vf, vi;
    };

    r5900_block_compiler(emitter& e, u64 exit_routine, u64 call_veneer, u64 slot_veneer, const ram_view& ram,
                         const vu_view& vu)
        : e(e), exit_routine(exit_routine), call_veneer(call_veneer), slot_veneer(slot_veneer), ram(ram), vu(vu) {}
    // A load or store with its RAM access inline where the address is in an
    // unmapped segment, aligned, in RAM (and for a store, in a page without
    // code); the interpreter's routine everywhere else. False for any other
    // word.
    bool memory(u32 w, u32 at);

    // Inline code for a word that needs no interpreter routine; false when
    // it needs one.
    bool native(u32 w);
    // The moves between the general registers and VU0's (qmfc2, qmtc2,
    // cfc2, ctc2), inline while a unit is attached; false for any other
    // word.
    bool cop2_move(u32 w, u32 at);
    void call(u32 w, u32 at, bool in_slot);
    // A branch at `at` with its slot word; the block ends with it.
    void branch(const branch_info& info, u32 w, u32 at, u32 slot);
    // A block goes on only while the budget covers it whole (it may be
    // entered from another block's end).
    void prologue(s32 need) {
        e.add(op::cmp, m(rbp, at_budget), imm(need));
        e.add_cc(op::jcc, c_l, target(reinterpret_cast<void*>(exit_routine)));
    }
    void end(u32 next_pc, bool may_chain) {
        take_budget();
        exit_to(next_pc, may_chain);
    }
    void count() { ++pending; }

    // Exits to a fixed pc whose jump may later go straight to the block
    // there: the pc and the label bound at the jump.
    struct exit_site {
        u32 pc;
        u32 label;
    };
    std::vector<exit_site> exits;

private:
    emitter& e;
    u64 exit_routine, call_veneer, slot_veneer;
    ram_view ram;
    vu_view vu;
    u32 pending = 0;  // instructions whose budget is not taken yet

    // Leaves for pc; the jump goes to the exit routine until the block at
    // pc links it to itself.
    void exit_to(u32 pc, bool may_chain = true) {
        e.add(op::mov, m(rbp, at_pc), imm(pc));
        if (may_chain && !(pc & 3)) {
            u32 l = e.new_label();
            e.bind(l);
            exits.push_back({pc, l});
        }
        e.add(op::jmp, target(reinterpret_cast<void*>(exit_routine)));
    }
    void take_budget() {
        if (pending)
            e.add(op::sub, m(rbp, at_budget), imm(cost * static_cast<s32>(pending)));
        pending = 0;
    }
    void sign_extend_eax() {
        e.add(op::shl, r64(rax), imm(32));
        e.add(op::sar, r64(rax), imm(32));
    }
    void store(u32 d) { e.add(op::mov, gpr64(d), r64(rax)); }
    void shift32(op o, u32 d, u32 t, operand by) {
        e.add(op::mov, r(rax), gpr32(t));
        if (by.k != kind::imm || by.imm)
            e.add(o, r(rax), by);
        sign_extend_eax();
        store(d);
    }
    void shift64(op o, u32 d, u32 t, operand by) {
        e.add(op::mov, r64(rax), gpr64(t));
        if (by.k != kind::imm || by.imm)
            e.add(o, r64(rax), by);
        store(d);
    }
    void alu64(op o, u32 d, u32 s, u32 t, bool invert = false) {
        e.add(op::mov, r64(rax), gpr64(s));
        e.add(o, r64(rax), gpr64(t));
        if (invert)
            e.add(op::not_, r64(rax));
        store(d);
    }
    void set_if(cond cc, u32 d, u32 s, operand other) {
        e.add(op::mov, r64(rax), gpr64(s));
        e.add(op::cmp, r64(rax), other);
        e.add_cc(op::setcc, cc, r8b(rax));
        e.add(op::movzx, r(rax), r8b(rax));
        store(d);
    }
    void move(u32 d, s32 from) {
        e.add(op::mov, r64(rax), m(rbp, from, 8));
        store(d);
    }
    void move_to(s32 to, u32 s) {
        e.add(op::mov, r64(rax), gpr64(s));
        e.add(op::mov, m(rbp, to, 8), r64(rax));
    }
    // Lane k (of `size` bytes) of a 128-bit register.
    static operand part(u32 n, u32 k, u8 size) { return m(rbp, gpr_at(n) + static_cast<s32>(k * size), size); }
    // A 32-bit product of pipeline p into its LO and HI (sign-extended)
    // and into rd.
    void multiply(bool is_signed, u32 p, u32 d, u32 s, u32 t);
    // The multimedia lanes and moves generated inline; false for the rest.
    bool multimedia(u32 w);
    // Registers are written a doubleword at a time, whatever the lanes:
    // a wide read of narrower stores just made would stall the host.
    // rd = f(rs, rt) doubleword by doubleword, each from its own
    // doublewords only (so rd may be either source).
    void doublewords(u32 d, u32 s, u32 t, op o, bool invert = false) {
        for (u32 k = 0; k < 2; ++k) {
            e.add(op::mov, r64(rax), part(s, k, 8));
            e.add(o, r64(rax), part(t, k, 8));
            if (invert)
                e.add(op::not_, r64(rax));
            e.add(op::mov, part(d, k, 8), r64(rax));
        }
    }
    // rax = the word in eax beside the word in edx above it.
    void join_words() {
        e.add(op::shl, r64(rdx), imm(32));
        e.add(op::or_, r64(rax), r64(rdx));
    }
    // rd = rs op rt word by word (a 32-bit add or subtract).
    void words(u32 d, u32 s, u32 t, op o) {
        for (u32 k = 0; k < 2; ++k) {
            e.add(op::mov, r64(rax), part(s, k, 8));
            e.add(op::mov, r64(rcx), part(t, k, 8));
            e.add(op::mov, r64(rdx), r64(rax));
            e.add(op::mov, r64(r8), r64(rcx));
            e.add(op::shr, r64(rdx), imm(32));
            e.add(op::shr, r64(r8), imm(32));
            e.add(o, r(rax), r(rcx));
            e.add(o, r(rdx), r(r8));
            join_words();
            e.add(op::mov, part(d, k, 8), r64(rax));
        }
    }
    // rd's words from the four named words (register, word), all read
    // before any is written.
    void words_from(u32 d, const std::array<std::pair<u32, u32>, 4>& from) {
        e.add(op::mov, r(rax), part(from[0].first, from[0].second, 4));
        e.add(op::mov, r(rdx), part(from[1].first, from[1].second, 4));
        join_words();
        e.add(op::mov, r64(r8), r64(rax));
        e.add(op::mov, r(rax), part(from[2].first, from[2].second, 4));
        e.add(op::mov, r(rdx), part(from[3].first, from[3].second, 4));
        join_words();
        e.add(op::mov, part(d, 0, 8), r64(r8));
        e.add(op::mov, part(d, 1, 8), r64(rax));
    }
    // rd's doublewords from the two named ones, both read first.
    void doublewords_from(u32 d, std::pair<u32, u32> low, std::pair<u32, u32> high) {
        e.add(op::mov, r64(rax), part(low.first, low.second, 8));
        e.add(op::mov, r64(rcx), part(high.first, high.second, 8));
        e.add(op::mov, part(d, 0, 8), r64(rax));
        e.add(op::mov, part(d, 1, 8), r64(rcx));
    }
};

void r5900_block_compiler::multiply(bool is_signed, u32 p, u32 d, u32 s, u32 t) {
    e.add(op::mov, r(rax), gpr32(s));
    e.add(is_signed ? op::imul1 : op::mul, gpr32(t));
    sign_extend_eax();
    e.add(op::mov, m(rbp, at_lo0 + 8 * static_cast<s32>(p), 8), r64(rax));
    if (d)
        store(d);
    e.add(op::mov, r(rax), r(rdx));
    sign_extend_eax();
    e.add(op::mov, m(rbp, at_hi0 + 8 * static_cast<s32>(p), 8), r64(rax));
}

bool r5900_block_compiler::multimedia(u32 w) {
    u32 s = rs_of(w), t = rt_of(w), d = rd_of(w), fn = w & 63, sub = (w >> 6) & 31;
    // Which words rd takes, by the sub-function of each group.
    enum form { none, add32, sub32, and64, or64, xor64, nor64, low_words, high_words, low_dwords, high_dwords,
                shift_words, shift_halves };
    form f = none;
    op shift = op::shl;
    switch (fn) {
    case 0x18: case 0x19:
        multiply(fn == 0x18, 1, d, s, t);
        return true;
    case 0x08: f = sub == 0 ? add32 : sub == 1 ? sub32 : sub == 18 ? low_words : none; break;
    case 0x28: f = sub == 18 ? high_words : none; break;
    case 0x09: f = sub == 14 ? low_dwords : sub == 18 ? and64 : sub == 19 ? xor64 : none; break;
    case 0x29: f = sub == 14 ? high_dwords : sub == 18 ? or64 : sub == 19 ? nor64 : none; break;
    case 0x34: f = shift_halves; shift = op::shl; break;
    case 0x36: f = shift_halves; shift = op::shr; break;
    case 0x3c: f = shift_words; shift = op::shl; break;
    case 0x3e: f = shift_words; shift = op::shr; break;
    case 0x3f: f = shift_words; shift = op::sar; break;
    default: break;
    }
    if (f == none)
        return false;
    if (d == 0)
        return true;  // writes only r0
    switch (f) {
    case add32: words(d, s, t, op::add); break;
    case sub32: words(d, s, t, op::sub); break;
    case and64: doublewords(d, s, t, op::and_); break;
    case or64: doublewords(d, s, t, op::or_); break;
    case xor64: doublewords(d, s, t, op::xor_); break;
    case nor64: doublewords(d, s, t, op::or_, true); break;
    case low_words: words_from(d, {{{t, 0}, {s, 0}, {t, 1}, {s, 1}}}); break;
    case high_words: words_from(d, {{{t, 2}, {s, 2}, {t, 3}, {s, 3}}}); break;
    case low_dwords: doublewords_from(d, {t, 0}, {s, 0}); break;
    case high_dwords: doublewords_from(d, {s, 1}, {t, 1}); break;
    case shift_words:
        for (u32 k = 0; k < 2; ++k) {
            e.add(op::mov, r64(rax), part(t, k, 8));
            if (sa_of(w)) {
                e.add(op::mov, r64(rdx), r64(rax));
                e.add(op::shr, r64(rdx), imm(32));
                e.add(shift, r(rax), imm(sa_of(w)));  // clears the upper half
                e.add(shift, r(rdx), imm(sa_of(w)));
                join_words();
            }
            e.add(op::mov, part(d, k, 8), r64(rax));
        }
        break;
    case shift_halves: {
        // Four halfwords a doubleword: the bits shifted across a lane's
        // edge are masked off.
        u32 by = sa_of(w) & 15;
        u64 lane = shift == op::shl ? (0xffffu << by) & 0xffffu : 0xffffu >> by;
        e.add(op::mov, r64(rcx), imm(static_cast<s64>(lane * 0x0001000100010001ull)));
        for (u32 k = 0; k < 2; ++k) {
            e.add(op::mov, r64(rax), part(t, k, 8));
            if (by) {
                e.add(shift, r64(rax), imm(by));
                e.add(op::and_, r64(rax), r64(rcx));
            }
            e.add(op::mov, part(d, k, 8), r64(rax));
        }
        break;
    }
    default: break;
    }
    return true;
}

bool r5900_block_compiler::native(u32 w) {
    u32 s = rs_of(w), t = rt_of(w), d = rd_of(w), sa = sa_of(w);
    switch (w >> 26) {
    case 0x00: {
        u32 fn = w & 63;
        // Moves into HI and LO write no general register.
        if (fn == 0x11 || fn == 0x13) {
            move_to(fn == 0x11 ? at_hi0 : at_lo0, s);
            return true;
        }
        if (fn == 0x0f)
            return true;  // sync
        if (fn == 0x18 || fn == 0x19) {
            multiply(fn == 0x18, 0, d, s, t);
            return true;
        }
        bool known = true;
        switch (fn) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: case 0x0a: case 0x0b:
        case 0x10: case 0x12: case 0x14: case 0x16: case 0x17: case 0x21: case 0x23: case 0x24:
        case 0x25: case 0x26: case 0x27: case 0x2a: case 0x2b: case 0x2d: case 0x2f: case 0x38:
        case 0x3a: case 0x3b: case 0x3c: case 0x3e: case 0x3f:
            break;
        default:
            known = false;
        }
        if (!known)
            return false;
        if (d == 0)
            return true;  // writes only r0
        switch (fn) {
        case 0x00: shift32(op::shl, d, t, imm(sa)); break;
        case 0x02: shift32(op::shr, d, t, imm(sa)); break;
        case 0x03: shift32(op::sar, d, t, imm(sa)); break;
        case 0x04: case 0x06: case 0x07:
            e.add(op::mov, r(rcx), gpr32(s));
            shift32(fn == 0x04 ? op::shl : fn == 0x06 ? op::shr : op::sar, d, t, r8b(rcx));
            break;
        case 0x0a: case 0x0b:
            e.add(op::mov, r64(rcx), gpr64(s));
            e.add(op::mov, r64(rax), gpr64(d));
            e.add(op::cmp, gpr64(t), imm(0));
            e.add_cc(op::cmovcc, fn == 0x0a ? c_e : c_ne, r64(rax), r64(rcx));
            store(d);
            break;
        case 0x10: move(d, at_hi0); break;
        case 0x12: move(d, at_lo0); break;
        case 0x14: case 0x16: case 0x17:
            e.add(op::mov, r(rcx), gpr32(s));
            shift64(fn == 0x14 ? op::shl : fn == 0x16 ? op::shr : op::sar, d, t, r8b(rcx));
            break;
        case 0x21: case 0x23:
            e.add(op::mov, r(rax), gpr32(s));
            e.add(fn == 0x21 ? op::add : op::sub, r(rax), gpr32(t));
            sign_extend_eax();
            store(d);
            break;
        case 0x24: alu64(op::and_, d, s, t); break;
        case 0x25: alu64(op::or_, d, s, t); break;
        case 0x26: alu64(op::xor_, d, s, t); break;
        case 0x27: alu64(op::or_, d, s, t, true); break;
        case 0x2a: set_if(c_l, d, s, gpr64(t)); break;
        case 0x2b: set_if(c_b, d, s, gpr64(t)); break;
        case 0x2d: alu64(op::add, d, s, t); break;
        case 0x2f: alu64(op::sub, d, s, t); break;
        case 0x38: shift64(op::shl, d, t, imm(sa)); break;
        case 0x3a: shift64(op::shr, d, t, imm(sa)); break;
        case 0x3b: shift64(op::sar, d, t, imm(sa)); break;
        case 0x3c: shift64(op::shl, d, t, imm(sa + 32)); break;
        case 0x3e: shift64(op::shr, d, t, imm(sa + 32)); break;
        case 0x3f: shift64(op::sar, d, t, imm(sa + 32)); break;
        }
        return true;
    }
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x0e: case 0x0f: case 0x19: {
        if (t == 0)
            return true;
        u32 opc = w >> 26;
        s64 u = w & 0xffff;
        switch (opc) {
        case 0x09:
            e.add(op::mov, r(rax), gpr32(s));
            e.add(op::add, r(rax), imm(static_cast<s32>(simm(w))));
            sign_extend_eax();
            store(t);
            break;
        case 0x19:
            e.add(op::mov, r64(rax), gpr64(s));
            e.add(op::add, r64(rax), imm(simm(w)));
            store(t);
            break;
        case 0x0a: set_if(c_l, t, s, imm(simm(w))); break;
        case 0x0b: set_if(c_b, t, s, imm(simm(w))); break;
        case 0x0c: case 0x0d: case 0x0e:
            e.add(op::mov, r64(rax), gpr64(s));
            e.add(opc == 0x0c ? op::and_ : opc == 0x0d ? op::or_ : op::xor_, r64(rax), imm(u));
            store(t);
            break;
        case 0x0f:
            e.add(op::mov, gpr64(t), imm(sext32(static_cast<u32>(u << 16))));
            break;
        }
        return true;
    }
    case 0x1c: {
        // MMI: the second pipeline's HI and LO moves.
        u32 fn = w & 63;
        if (fn == 0x11 || fn == 0x13) {
            move_to((fn == 0x11 ? at_hi0 : at_lo0) + 8, s);
            return true;
        }
        if (fn == 0x10 || fn == 0x12) {
            if (d)
                move(d, (fn == 0x10 ? at_hi0 : at_lo0) + 8);
            return true;
        }
        return multimedia(w);
    }
    case 0x11: {
        // The FPU's moves to and from the general registers.
        u32 fs = (w >> 11) & 31;
        s32 at_fs = static_cast<s32>(offsetof(r5900_state, fpr) + 8 * fs);
        if (s == 0) {  // mfc1
            if (t) {
                e.add(op::mov, r(rax), m(rbp, at_fs));
                sign_extend_eax();
                store(t);
            }
            return true;
        }
        if (s == 4) {  // mtc1
            e.add(op::mov, r(rax), gpr32(t));
            e.add(op::mov, m(rbp, at_fs), r(rax));
            return true;
        }
        return false;
    }
    case 0x2f:  // cache
    case 0x33:  // pref
        return true;
    default:
        return false;
    }
}

bool r5900_block_compiler::cop2_move(u32 w, u32 at) {
    if ((w >> 26) != 0x12 || !vu.usable)
        return false;
    u32 kind = rs_of(w);
    if (kind != 1 && kind != 2 && kind != 5 && kind != 6)
        return false;
    // Only words the interpreter sends to the move's own routine.
    if (interpreter_handler(w) != interpreter_handler(0x48000000u | kind << 21))
        return false;
    u32 t = rt_of(w), d = rd_of(w);
    take_budget();
    u32 slow = e.new_label(), done = e.new_label();
    e.add(op::mov, r64(rcx), m(rbp, vu.at_unit, 8));
    e.add(op::test, r64(rcx), r64(rcx));
    e.add_cc(op::jcc, c_e, label(slow));
    s32 vf = vu.vf + 16 * static_cast<s32>(d), vi = vu.vi + 4 * static_cast<s32>(d);
    switch (kind) {
    case 1:  // qmfc2: rt = vf[rd]
        if (t) {
            e.add(op::mov, r64(rax), m(rcx, vf, 8));
            e.add(op::mov, r64(rdx), m(rcx, vf + 8, 8));
            e.add(op::mov, gpr64(t), r64(rax));
            e.add(op::mov, m(rbp, gpr_at(t) + 8, 8), r64(rdx));
        }
        break;
    case 5:  // qmtc2: vf[rd] = rt; vf0 stays
        if (d) {
            e.add(op::mov, r64(rax), gpr64(t));
            e.add(op::mov, r64(rdx), m(rbp, gpr_at(t) + 8, 8));
            e.add(op::mov, m(rcx, vf, 8), r64(rax));
            e.add(op::mov, m(rcx, vf + 8, 8), r64(rdx));
        }
        break;
    case 2:  // cfc2: the low doubleword of rt = vi[rd], sign-extended
        if (t) {
            if (d < 16) {
                e.add(op::movzx, r(rax), m(rcx, vi, 2));
            } else {
                e.add(op::mov, r(rax), m(rcx, vi));
                sign_extend_eax();
            }
            store(t);
        }
        break;
    case 6:  // ctc2: vi[rd] = rt, 16 bits of it below vi16; vi0 stays
        if (d == 0)
            break;
        e.add(op::mov, r(rax), gpr32(t));
        if (d < 16)
            e.add(op::and_, r(rax), imm(0xffff));
        e.add(op::mov, m(rcx, vi), r(rax));
        break;
    }
    e.add(op::jmp, label(done));
    e.bind(slow);
    call(w, at, false);
    e.bind(done);
    return true;
}

void r5900_block_compiler::call(u32 w, u32 at, bool in_slot) {
    take_budget();
    e.add(op::mov, r64(rdi), r64(rbx));
    e.add(op::mov, r(rsi), imm(w));
    e.add(op::mov, r(rdx), imm(at));
    e.add(op::mov, r64(rcx), imm(reinterpret_cast<s64>(interpreter_handler(w))));
    e.add(op::call, target(reinterpret_cast<void*>(in_slot ? slot_veneer : call_veneer)));
    e.add(op::test, r(rax), r(rax));
    e.add_cc(op::jcc, c_ne, target(reinterpret_cast<void*>(exit_routine)));
}

bool r5900_block_compiler::memory(u32 w, u32 at) {
    struct access {
        u8 size;
        bool store, sign;
        bool fpu = false;  // the FPU register ft, not rt
        bool vu = false;   // VU0's vf register ft (two doublewords, aligned)
    };
    access a;
    switch (w >> 26) {
    case 0x20: a = {1, false, true}; break;   // lb
    case 0x24: a = {1, false, false}; break;  // lbu
    case 0x21: a = {2, false, true}; break;   // lh
    case 0x25: a = {2, false, false}; break;  // lhu
    case 0x23: a = {4, false, true}; break;   // lw
    case 0x27: a = {4, false, false}; break;  // lwu
    case 0x37: a = {8, false, false}; break;  // ld
    case 0x1e: a = {16, false, false}; break; // lq
    case 0x28: a = {1, true, false}; break;   // sb
    case 0x29: a = {2, true, false}; break;   // sh
    case 0x2b: a = {4, true, false}; break;   // sw
    case 0x3f: a = {8, true, false}; break;   // sd
    case 0x1f: a = {16, true, false}; break;  // sq
    case 0x31: a = {4, false, false, true}; break;  // lwc1
    case 0x39: a = {4, true, false, true}; break;   // swc1
    case 0x36: a = {16, false, false, false, true}; break;  // lqc2
    case 0x3e: a = {16, true, false, false, true}; break;   // sqc2
    default: return false;
    }
    if (a.vu && (!vu.usable || interpreter_handler(w) != interpreter_handler(w & 0xfc000000u)))
        return false;
    u32 t = rt_of(w);
    if (!a.store && t == 0 && !a.fpu && !a.vu)
        return true;  // a load into r0 reads nothing
    // Low address bits that send the access to the interpreter's routine
    // (lq and sq ignore theirs).
    u8 align = a.vu ? 15 : a.size > 1 && a.size < 16 ? a.size - 1 : 0;
    operand fpu_reg = m(rbp, static_cast<s32>(offsetof(r5900_state, fpr) + 8 * t));
    take_budget();
    u32 slow = e.new_label(), done = e.new_label();
    if (a.vu) {
        e.add(op::cmp, m(rbp, vu.at_unit, 8), imm(0));
        e.add_cc(op::jcc, c_e, label(slow));
    }
    e.add(op::mov, r(rax), gpr32(rs_of(w)));
    if (simm(w))
        e.add(op::add, r(rax), imm(simm(w)));
    if (a.size == 16 && !a.vu)
        e.add(op::and_, r(rax), imm(~15));  // quadwords ignore the low bits
    // Only an unmapped segment: its class in the current mode is 0.
    e.add(op::mov, r(rcx), r(rax));
    e.add(op::shr, r(rcx), imm(29));
    e.add(op::add, r(rcx), r(rcx));
    e.add(op::mov, r(rdx), m(rbp, offsetof(r5900_state, segment_map)));
    e.add(op::shr, r(rdx), r8b(rcx));
    e.add(op::test, r8b(rdx), imm(3));
    // A load through the TLB finds its page in the page map, where plain
    // RAM serves it.
    u32 mapped = a.store ? slow : e.new_label(), access = e.new_label();
    e.add_cc(op::jcc, c_ne, label(mapped));
    if (align) {
        e.add(op::test, r8b(rax), imm(align));
        e.add_cc(op::jcc, c_ne, label(slow));
    }
    e.add(op::and_, r(rax), imm(static_cast<s64>(0x1fffffffu & ram.addr_mask)));
    e.add(op::cmp, r(rax), m(rbp, ram.at_ram_limit));
    e.add_cc(op::jcc, c_ae, label(slow));
    e.add(op::and_, r(rax), imm(ram.ram_mask));
    if (a.store) {
        e.add(op::mov, r(r8), r(rax));
        e.add(op::shr, r(r8), imm(page_shift));
        e.add(op::mov, r64(rcx), imm(reinterpret_cast<s64>(ram.code_pages)));
        e.add(op::cmp, mx(rcx, r8, 1, 0, 1), imm(0));
        e.add_cc(op::jcc, c_ne, label(slow));
    }
    e.add(op::mov, r64(rdx), m(rbp, ram.at_ram, 8));
    e.bind(access);
    operand cell = mx(rdx, rax, 1, 0, a.size == 16 ? 8 : a.size);
    if (a.vu) {
        // The unit's register in r8; the low doubleword at the lower address.
        s32 vf = vu.vf + 16 * static_cast<s32>(t);
        e.add(op::mov, r64(r8), m(rbp, vu.at_unit, 8));
        for (s32 k = 0; k < 2; ++k) {
            if (a.store) {
                e.add(op::mov, r64(rcx), m(r8, vf + 8 * k, 8));
                e.add(op::mov, mx(rdx, rax, 1, 8 * k, 8), r64(rcx));
            } else {
                e.add(op::mov, r64(rcx), mx(rdx, rax, 1, 8 * k, 8));
                if (t)
                    e.add(op::mov, m(r8, vf + 8 * k, 8), r64(rcx));  // vf0 stays
            }
        }
    } else if (a.store && a.size == 16) {
        e.add(op::mov, r64(rcx), gpr64(t));
        e.add(op::mov, cell, r64(rcx));
        e.add(op::mov, r64(rcx), m(rbp, gpr_at(t) + 8, 8));
        e.add(op::mov, mx(rdx, rax, 1, 8, 8), r64(rcx));
    } else if (a.store) {
        e.add(op::mov, r(rcx, a.size), a.fpu ? fpu_reg : m(rbp, gpr_at(t), a.size));
        e.add(op::mov, cell, r(rcx, a.size));
    } else if (a.fpu) {
        e.add(op::mov, r(rcx), cell);
        e.add(op::mov, fpu_reg, r(rcx));
    } else if (a.size == 16) {
        e.add(op::mov, r64(rcx), cell);
        e.add(op::mov, r64(r8), mx(rdx, rax, 1, 8, 8));
        e.add(op::mov, gpr64(t), r64(rcx));
        e.add(op::mov, m(rbp, gpr_at(t) + 8, 8), r64(r8));
    } else {
        if (a.size < 4)
            e.add(a.sign ? op::movsx : op::movzx, a.sign ? r64(rcx) : r(rcx), cell);
        else if (a.size == 4)
            e.add(op::mov, r(rcx), cell);
        else
            e.add(op::mov, r64(rcx), cell);
        if (a.size == 4 && a.sign) {
            e.add(op::shl, r64(rcx), imm(32));
            e.add(op::sar, r64(rcx), imm(32));
        }
        e.add(op::mov, gpr64(t), r64(rcx));
    }
    e.add(op::jmp, label(done));
    if (!a.store) {
        // (Not while a debugger watch on RAM takes every access, which
        // clears the RAM limit.)
        e.bind(mapped);
        e.add(op::and_, r(rdx), imm(3));
        e.add(op::cmp, r(rdx), imm(1));
        e.add_cc(op::jcc, c_ne, label(slow));
        e.add(op::cmp, m(rbp, ram.at_ram_limit), imm(0));
        e.add_cc(op::jcc, c_e, label(slow));
        if (align) {
            e.add(op::test, r8b(rax), imm(align));
            e.add_cc(op::jcc, c_ne, label(slow));
        }
        e.add(op::mov, r(rcx), r(rax));
        e.add(op::shr, r(rcx), imm(12));
        e.add(op::mov, r64(rdx), imm(reinterpret_cast<s64>(ram.page_table)));
        e.add(op::mov, r64(rdx), mx(rdx, rcx, 8, 0, 8));
        e.add(op::test, r64(rdx), r64(rdx));
        e.add_cc(op::jcc, c_e, label(slow));
        e.add(op::and_, r(rax), imm(0xfff));
        e.add(op::jmp, label(access));
    }
    e.bind(slow);
    call(w, at, false);
    e.bind(done);
    return true;
}

// A branch keeps its decision in r12d and its target in r13d while its
// slot runs; the slot's own code uses only rax, rcx and the call registers.
void r5900_block_compiler::branch(const branch_info& info, u32 w, u32 at, u32 slot) {
    u32 s = rs_of(w), t = rt_of(w);
    u32 after = at + 8;
    u32 relative = at + 4 + static_cast<u32>(simm(w) << 2);
    count();  // the branch itself, taken before the flags are
    take_budget();
    switch (info.form) {
    case branch_form::compare:
        e.add(op::mov, r64(rax), gpr64(s));
        e.add(op::cmp, r64(rax), gpr64(t));
        break;
    case branch_form::sign:
        e.add(op::cmp, gpr64(s), imm(0));
        break;
    default:
        break;
    }
    bool conditional = info.form == branch_form::compare || info.form == branch_form::sign;
    if (conditional) {
        e.add_cc(op::setcc, info.taken, r8b(r12));
        e.add(op::movzx, r(r12), r8b(r12));
    }
    // The target before the link: jalr ra,ra jumps to the old ra.
    if (info.form == branch_form::jump)
        e.add(op::mov, r(r13), imm(((at + 4) & 0xf0000000u) | ((w & 0x3ffffff) << 2)));
    else if (info.form == branch_form::jump_register)
        e.add(op::mov, r(r13), gpr32(s));
    if (info.link31)
        e.add(op::mov, gpr64(31), imm(sext32(after)));
    if (info.form == branch_form::jump_register && (w & 63) == 0x09 && rd_of(w))
        e.add(op::mov, gpr64(rd_of(w)), imm(sext32(after)));

    u32 skipped = e.new_label();
    if (conditional && info.likely) {
        // Not taken: the slot is skipped.
        e.add(op::test, r(r12), r(r12));
        e.add_cc(op::jcc, c_e, label(skipped));
        e.add(op::mov, r(r13), imm(relative));
    } else if (conditional) {
        e.add(op::mov, r(r13), imm(after));
        e.add(op::mov, r(rax), imm(relative));
        e.add(op::test, r(r12), r(r12));
        e.add_cc(op::cmovcc, c_ne, r(r13), r(rax));
    }
    e.add(op::mov, m(rbp, at_next_pc), r(r13));

    count();  // the slot
    if (!native(slot)) {
        e.add(op::mov, m(rbp, at_slot, 1), imm(1));
        call(slot, at + 4, true);
        e.add(op::mov, m(rbp, at_slot, 1), imm(0));
    }
    take_budget();
    if (info.form == branch_form::jump_register) {
        e.add(op::mov, m(rbp, at_pc), r(r13));
        e.add(op::jmp, target(reinterpret_cast<void*>(exit_routine)));
    } else if (info.form == branch_form::jump) {
        exit_to(((at + 4) & 0xf0000000u) | ((w & 0x3ffffff) << 2));
    } else if (info.likely) {
        exit_to(relative);
        e.bind(skipped);
        exit_to(after);
    } else {
        u32 taken = e.new_label();
        e.add(op::test, r(r12), r(r12));
        e.add_cc(op::jcc, c_ne, label(taken));
        exit_to(after);
        e.bind(taken);
        exit_to(relative);
    }
}

}  // namespace

bool r5900_recompiler::compile(block* b) {
    if (ring_size - write_pos < block_room)
        return false;
    emitter e;
    e.reset(ring_write + write_pos, reinterpret_cast<u64>(ring_run) + write_pos, block_room);
    u8* state = reinterpret_cast<u8*>(static_cast<r5900_state*>(&cpu));
    auto rel = [&](const void* p) { return static_cast<s32>(reinterpret_cast<const u8*>(p) - state); };
    r5900_block_compiler::ram_view view{rel(&cpu.memory.ram_limit), rel(&cpu.memory.ram), cpu.memory.addr_mask,
                                        cpu.memory.ram_mask, marks.data(), cpu.page_table()};
    r5900_block_compiler::vu_view unit{cpu.vu0 != nullptr, rel(&cpu.vu0), 0, 0};
    if (cpu.vu0) {
        // The same offsets in any unit.
        const u8* base = reinterpret_cast<const u8*>(cpu.vu0);
        const vu_state* regs = cpu.vu0;
        unit.vf = static_cast<s32>(reinterpret_cast<const u8*>(regs->vf) - base);
        unit.vi = static_cast<s32>(reinterpret_cast<const u8*>(regs->vi) - base);
    }
    r5900_block_compiler bc(e, exit_routine, call_at, slot_at, view, unit);
    const u8* ram = cpu.memory.ram;
    auto word_at = [&](u32 i) {
        u32 v;
        std::memcpy(&v, ram + b->phys + 4 * i, 4);
        return v;
    };
    u32 room = ((~b->vstart & 0xfff) >> 2) + 1;  // words left in the page
    if (room > max_block_words)
        room = max_block_words;
    // What the block holds: n words, of which `steps` start an
    // instruction's own step (a delay slot runs in its branch's).
    u32 n = 0, steps = 0;
    bool branch_end = false, cop0_end = false;
    while (n < room) {
        u32 w = word_at(n);
        if (classify_branch(w).form != branch_form::none) {
            if (n + 1 < room && !has_delay_slot(word_at(n + 1))) {
                n += 2;
                steps += 1;
                branch_end = true;
            }
            break;  // else the interpreter runs it (and its slot)
        }
        if (has_delay_slot(w))
            break;
        n += 1;
        steps += 1;
        // A COP0 instruction may change the mode or the TLB, and with them
        // what the next pc translates to: the block ends after it.
        if ((w >> 26) == 0x10) {
            cop0_end = true;
            break;
        }
    }
    b->words = n;
    b->need = cost * static_cast<s32>(steps);
    if (n == 0) {
        b->host = nullptr;  // the interpreter runs this word
        return true;
    }
    bc.prologue(b->need);
    for (u32 i = 0; i < n; ++i) {
        u32 at = b->vstart + 4 * i;
        u32 w = word_at(i);
        if (branch_end && i + 2 == n) {
            bc.branch(classify_branch(w), w, at, word_at(i + 1));
            break;
        }
        bc.count();
        if (!bc.native(w) && !bc.memory(w, at) && !bc.cop2_move(w, at))
            bc.call(w, at, false);
    }
    if (!branch_end)
        bc.end(b->vstart + 4 * n, !cop0_end);
    if (!e.flush() || !e.resolve())
        return false;
    b->host = ring_run + write_pos;
    write_pos += (e.size() + 15) & ~size_t(15);
    // Each exit's jump goes to the block at its pc now or once there is one.
    for (const auto& x : bc.exits) {
        size_t field = static_cast<size_t>(e.label_address(x.label) - reinterpret_cast<u64>(ring_run)) + 1;
        QEL_ASSERT(ring_write[field - 1] == 0xe9);
        auto it = by_pc.find(x.pc);
        if (it != by_pc.end() && it->second->valid && it->second->host && it->second->phys == ram_offset(x.pc)) {
            link_into(it->second, field);
        } else {
            pending_exits[x.pc].push_back(field);
        }
    }
    stats.compiles += 1;
    stats.host_bytes += e.size();
    return true;
}
