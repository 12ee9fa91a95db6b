/*
 * Puts breakpoints in place, takes them out again and decides which firings count. An execute
 * breakpoint swaps a trap word into memory and keeps the original in saved_word, a memory
 * breakpoint links hooks into a block's read and write ports, and a DMA breakpoint sits in a list
 * scanned after a transfer. All three meet in breakpoint::hit(), which filters by flags, condition
 * and count before calling on_hit(). Memory and DMA hits do not stop the target themselves: they
 * plant a one-shot execute breakpoint where the processor resumes, and that one stops it.
 */
#include "src/debugger/breakpoints.h"

#include <cstdio>
#include <cstring>

#include "src/debugger/debug_console.h"
#include "src/debugger/expr.h"
#include "src/debugger/monitor.h"
#include "src/debugger/own_access.h"

u32 break_addr = 0;
u32 break_access = 0;
// Both ends are inclusive; 0xffffffff stands until a first transfer matches.
u32 dma_break_range[2] = {0xffffffff, 0xffffffff};
u32 debugger_own_access_depth = 0;

namespace {

// Newest first, and shared by the DMA breakpoints of all monitors. The list does not own its
// nodes: constructor and destructor link and unlink them.
dma_breakpoint* dma_head = nullptr;

// The host bytes of a whole instruction word at a masked address, or null.
u8* instruction_bytes(mips_cpu* cpu, u32 physical) {
    u32 available = 0;
    u8* p = cpu->host_span(physical, &available);
    return p && available >= 4 ? p : nullptr;
}

u32 load_word(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Code held for the word must be dropped with each change, or the processor could run on past a
// new trap or into a removed one. The range is the aligned word: 0x1006 gives 0x1004 to 0x1008.
void store_word(mips_cpu* cpu, u8* p, u32 physical, u32 word) {
    std::memcpy(p, &word, 4);
    cpu->invalidate_code(physical & ~3u, (physical & ~3u) + 4);
}

// Another armed execute breakpoint of the monitor over the same word.
execute_breakpoint* other_trap(monitor& m, const execute_breakpoint* self, u32 physical) {
    for (breakpoint* b = m.breakpoints(); b; b = b->next) {
        if (b == self || std::strcmp(b->type_name(), "execute") != 0)
            continue;
        auto* e = static_cast<execute_breakpoint*>(b);
        if (e->armed() && e->physical == physical)
            return e;
    }
    return nullptr;
}

}  // namespace

// New contents for a trapped word become the saved word of every armed execute breakpoint on it,
// and the trap goes back on top. Disarming later therefore restores the new instruction, not the
// stale one.
void monitor::trap_keeper::trapped_word_written(u32 physical) {
    mips_cpu* cpu = owner.target.cpu();
    u8* p = cpu ? instruction_bytes(cpu, physical) : nullptr;
    if (!p)
        return;
    u32 word = load_word(p);
    // The trap itself must never be taken for an original instruction, or disarming would leave it
    // in memory for good.
    if (word == breakpoint_trap_word)
        return;
    bool trapped = false;
    for (breakpoint* b = owner.breakpoints(); b; b = b->next) {
        if (std::strcmp(b->type_name(), "execute") != 0)
            continue;
        auto* e = static_cast<execute_breakpoint*>(b);
        if (e->armed() && e->physical == physical) {
            e->saved_word = word;
            trapped = true;
        }
    }
    if (trapped) {
        own_access guard;
        store_word(cpu, p, physical, breakpoint_trap_word);
    }
}

// ---- common hit logic ----

breakpoint::breakpoint(monitor& owner) : owner_(owner), id_(owner.next_breakpoint_id()) {}

bool breakpoint::hit() {
    if (flags & bp_disabled)
        return true;
    // A hit runs as the debugger's own access: what its condition and its
    // handling read and write never trips another memory breakpoint.
    own_access guard;
    // A false condition leaves hit_count untouched, so only firings that satisfy it are counted.
    if (!condition.empty() && expr_evaluate(&owner_.target, condition.c_str()) == 0) {
        resume_past();
        return true;
    }
    // With count 3 the counter goes 1, 2 (both passed over), 3 (fires), then restarts at 1. With
    // count 0 every hit fires and the counter just keeps rising.
    if (hit_count == count)
        hit_count = 0;
    ++hit_count;
    if (count != 0 && count != hit_count) {
        resume_past();
        return true;
    }
    // on_hit() or the callback may delete this breakpoint, so all that is needed afterwards is
    // copied first. From there on it is looked up by id only.
    monitor& m = owner_;
    u32 self = id_;
    bool one_shot = flags & bp_one_shot;
    breakpoint_callback cb = callback;
    u32 data = callback_data;
    on_hit();
    if (cb) {
        mips_cpu* cpu = m.target.cpu();
        cb(&m, cpu ? cpu->get_pc() : 0, data);
    }
    if (one_shot) {
        m.remove_breakpoint_id(self);
        return false;
    }
    return m.find_breakpoint(self) != nullptr;
}

// ---- execute breakpoints ----

execute_breakpoint::execute_breakpoint(monitor& owner, u32 where) : breakpoint(owner) {
    address = where & owner.target.address_mask();
    given = where;
    arm();
}

// Pending steps go first, so that none is left to re-arm a breakpoint that no longer exists.
execute_breakpoint::~execute_breakpoint() {
    if (step_pair)
        owner().cancel_pair(step_pair);
    disarm();
}

bool execute_breakpoint::arm() {
    if (armed_)
        return true;
    debug_target& t = owner().target;
    mips_cpu* cpu = t.cpu();
    // The address must lie on a whole instruction: with two words per instruction the mask is 7,
    // so 0x1004 is refused and 0x1008 accepted.
    if (!cpu || (address & (4 * t.words_per_instruction() - 1)))
        return false;
    physical = cpu->translate_virtual(address);
    u8* p = instruction_bytes(cpu, physical);
    if (!p)
        return false;
    own_access guard;
    // When another breakpoint already traps this word, memory holds the trap, so the original is
    // copied from that breakpoint instead of being read.
    if (execute_breakpoint* other = other_trap(owner(), this, physical)) {
        saved_word = other->saved_word;
    } else {
        saved_word = load_word(p);
        store_word(cpu, p, physical, breakpoint_trap_word);
    }
    armed_ = true;
    // Each armed breakpoint registers its own watch, even on a shared word; forget_trap() gives it
    // back exactly once because armed_ guards it.
    cpu->watch_trap(physical, true, &owner().traps);
    return true;
}

void execute_breakpoint::forget_trap() {
    if (!armed_)
        return;
    armed_ = false;
    if (mips_cpu* cpu = owner().target.cpu())
        cpu->watch_trap(physical, false, nullptr);
}

void execute_breakpoint::disarm() {
    if (!armed_)
        return;
    forget_trap();
    if (other_trap(owner(), this, physical))
        return;  // the word stays trapped for the other breakpoint
    mips_cpu* cpu = owner().target.cpu();
    if (!cpu)
        return;
    u8* p = instruction_bytes(cpu, physical);
    // Only where the trap is still there: the guest may have written the
    // word since, and that word is what it must keep.
    if (p && load_word(p) == breakpoint_trap_word)
        store_word(cpu, p, physical, saved_word);
}

void execute_breakpoint::on_hit() {
    monitor& m = owner();
    if (!message.empty()) {
        m.set_status_text(message);
    } else if (!(flags & bp_no_message)) {
        mips_cpu* cpu = m.target.cpu();
        m.set_status_text(status_text("STATUSMSG_EXECBREAKPOINT", {cpu ? cpu->get_pc() : 0u, given}));
    }
    // A one-shot needs no stepping past: hit() removes it right after, and its destructor puts the
    // instruction back.
    if (!(flags & bp_one_shot))
        resume_past();
    if (!(flags & bp_no_stop))
        m.target.stop();
}

namespace {

// Runs as the callback of a step breakpoint. It gets an id, not a pointer, since the breakpoint
// may have been removed meanwhile, and checks the type before the cast. Clearing step_pair lets
// the next hit be passed again.
void rearm(monitor* m, u32, u32 id) {
    breakpoint* b = m->find_breakpoint(id);
    if (!b || std::strcmp(b->type_name(), "execute") != 0)
        return;
    auto* e = static_cast<execute_breakpoint*>(b);
    e->step_pair = 0;
    e->arm();
}

}  // namespace

void execute_breakpoint::resume_past() {
    if (step_pair)
        return;  // already being passed
    // The original instruction has to be back before the processor can execute it. Silent one-shot
    // steps then call rearm(), which restores the trap; until then this breakpoint cannot fire.
    disarm();
    step_pair = owner().place_step_breakpoints(address, rearm, id(), nullptr, false,
                                                bp_one_shot | bp_no_message | bp_no_stop);
}

std::string execute_breakpoint::describe() const { return format_text("v%08x", given); }

// ---- memory breakpoints ----

memory_breakpoint::memory_breakpoint(monitor& owner, u32 kinds, u32 first, u32 length) : breakpoint(owner) {
    access = kinds & 3;
    start = first & owner.target.address_mask();
    given = first;
    size = length;
    block = owner.target.find_memory_block(start);
    if (!block)
        return;
    if (access & 1) {
        hook_in(block->reader, reader, block->flags, mb_read_handler);
        // Remembered per direction, so the destructor unhooks only what was hooked.
        read_installed_ = true;
    }
    if (access & 2) {
        hook_in(block->writer, writer, block->flags, mb_write_handler);
        write_installed_ = true;
    }
}

memory_breakpoint::~memory_breakpoint() {
    if (!block)
        return;
    if (read_installed_)
        unhook(block->reader, reader, block->flags, mb_read_handler);
    if (write_installed_)
        unhook(block->writer, writer, block->flags, mb_write_handler);
}

void memory_breakpoint::check(u32 kind, u32 a) {
    if (debugger_accessing() || !(access & kind))
        return;
    // The unsigned difference tests both bounds at once. With start 0x100 and size 4, address
    // 0x103 gives 3 and hits, 0x104 gives 4 and misses, and 0xff wraps to a huge value and misses.
    u32 m = a & owner().target.address_mask();
    // Never wraps: start 0x100 with size 0xffffffff holds 0x200.
    if (m - start >= size)
        return;
    // Set before hit(), because on_hit() builds its message from them.
    break_addr = m;
    break_access = kind;
    hit();
}

u64 memory_breakpoint::read_hook::read(u32 a, u32 width) {
    // What the read needs is taken first: the hit may remove this hook.
    read_port* before = previous;
    memory_block* b = bp.block;
    bp.check(1, a);
    if (before) {
        switch (width) {
        case 1: return before->read8(a);
        case 2: return before->read16(a);
        case 4: return before->read32(a);
        default: return before->read64(a);
        }
    }
    if (!b->host)
        return 0;
    u64 v = 0;
    u32 offset = (a - b->addr) & b->mask;
    // A read running over the block's end yields 0: with mask 0xffff, offset 0xfffe and width 4
    // reach 0x10001.
    if (u64(offset) + width - 1 > u64(b->mask))
        return 0;
    std::memcpy(&v, b->host + offset, width);
    return v;
}

void memory_breakpoint::write_hook::write(u32 a, u64 v, u32 width) {
    // The write goes through before the check, so a condition sees the new value, and nothing of
    // this hook is used once the hit may have removed it.
    pass_write(previous, bp.block, a, v, width);
    bp.check(2, a);
}

void memory_breakpoint::on_hit() {
    monitor& m = owner();
    mips_cpu* cpu = m.target.cpu();
    if (!cpu)
        return;
    std::string text =
        status_text(break_access == 1 ? "STATUSMSG_MEMREADBREAKPOINT" : "STATUSMSG_MEMWRITEBREAKPOINT", {break_addr});
    // Stops at the next instruction boundary.
    m.add_execute_breakpoint(cpu->get_resume_pc(), nullptr, 0, text.c_str(), bp_one_shot | bp_no_message);
}

std::string memory_breakpoint::describe() const {
    return format_text("%c%c v%08x-%08x", (access & 1) ? 'R' : ' ', (access & 2) ? 'W' : ' ', given,
                  given + size - 1);
}

// ---- DMA breakpoints ----

namespace {

constexpr const char* dma_ids[dma_kind_count] = {
    "DMABREAKPOINT_TYPE_MDECIN", "DMABREAKPOINT_TYPE_MDECOUT", "DMABREAKPOINT_TYPE_GPUIN",
    "DMABREAKPOINT_TYPE_GPUOUT", "DMABREAKPOINT_TYPE_CDROM",   "DMABREAKPOINT_TYPE_SPUIN",
    "DMABREAKPOINT_TYPE_SPUOUT", "DMABREAKPOINT_TYPE_CLEAROTAGR",
};
constexpr const char* dma_texts[dma_kind_count] = {
    "MDEC in", "MDEC out", "GPU in", "GPU out", "CDROM", "SPU in", "SPU out", "ClearOTagR",
};

}  // namespace

const char* dma_kind_id(u32 kind) { return kind < dma_kind_count ? dma_ids[kind] : "?"; }
const char* dma_kind_text(u32 kind) { return kind < dma_kind_count ? dma_texts[kind] : "?"; }

dma_breakpoint::dma_breakpoint(monitor& owner, u32 k, u32 first, u32 length) : breakpoint(owner) {
    kind = k;
    // Transfers are masked the same way in check_dma_breakpoint_list(), so both sides compare
    // alike.
    start = first & 0x7ffffff;
    size = length;
    next_dma = dma_head;
    dma_head = this;
}

dma_breakpoint::~dma_breakpoint() {
    // Walking the links rather than the nodes makes removing the head the same as removing any
    // other node.
    for (dma_breakpoint** p = &dma_head; *p; p = &(*p)->next_dma) {
        if (*p == this) {
            *p = next_dma;
            break;
        }
    }
}

const char* dma_breakpoint::caption() const { return dma_kind_id(kind); }

void dma_breakpoint::on_hit() {
    monitor& m = owner();
    mips_cpu* cpu = m.target.cpu();
    if (!cpu)
        return;
    std::string text =
        status_text("STATUSMSG_DMABREAKPOINT", {dma_kind_text(kind), dma_break_range[0], dma_break_range[1]});
    // Where the processor goes on: a transfer started from a delay slot
    // continues at the branch's target.
    m.add_execute_breakpoint(cpu->get_resume_pc(), nullptr, 0, text.c_str(), bp_one_shot | bp_no_message);
}

std::string dma_breakpoint::describe() const {
    // The end shown here is exclusive, unlike the inclusive one of a memory breakpoint.
    return format_text("%08x-%08x  DMA %s", start, start + size, dma_kind_text(kind));
}

dma_breakpoint* dma_breakpoint_list() { return dma_head; }

void check_dma_breakpoint_list(u32 kind, u32 first, u32 end) {
    u32 length = end - first;
    if (length == 0 || debugger_accessing())
        return;  // a zero-length transfer touches nothing
    u32 a = first & 0x7ffffff;
    // Inclusive ends in 64 bits cannot wrap, however large the length or size.
    u64 b = u64(a) + length - 1;
    for (dma_breakpoint* d = dma_head; d; d = d->next_dma) {
        if (d->kind != kind || d->size == 0)
            continue;
        u64 last = u64(d->start) + d->size - 1;
        if (d->start > b || last < a)
            continue;
        // The overlap is the later start and the earlier end: a transfer of 0x1000 to 0x1100
        // against start 0x10f0, size 0x20 gives 0x10f0 to 0x10ff.
        dma_break_range[0] = a > d->start ? a : d->start;
        dma_break_range[1] = static_cast<u32>(b < last ? b : last);
        // The hit may delete d, so its next link must not be followed afterwards. The scan ends at
        // the first match even if its condition or count passes it over.
        d->hit();
        return;
    }
}
