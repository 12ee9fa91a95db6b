#include "mips/src/r3000.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mips/src/decode.h"
#include "mips/src/gte.h"
#include "mips/src/r3000_paths.h"
#include "mips/src/r3000_recompiler.h"
#include "platform/qel_assert.h"

using namespace r3000_paths;

namespace {

u32 info_read8(mips_cpu* c, u32 a) { return static_cast<r3000_cpu*>(c)->cpu_read_mem8(a); }
u32 info_read16(mips_cpu* c, u32 a) { return static_cast<r3000_cpu*>(c)->cpu_read_mem16(a); }
u32 info_read32(mips_cpu* c, u32 a) { return static_cast<r3000_cpu*>(c)->cpu_read_mem32(a); }
void info_write8(mips_cpu* c, u32 a, u32 v) { static_cast<r3000_cpu*>(c)->cpu_write_mem8(a, v); }
void info_write16(mips_cpu* c, u32 a, u32 v) { static_cast<r3000_cpu*>(c)->cpu_write_mem16(a, v); }
void info_write32(mips_cpu* c, u32 a, u32 v) { static_cast<r3000_cpu*>(c)->cpu_write_mem32(a, v); }

constexpr const char* register_names[116] = {
    "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "r13",
    "r14", "r15", "r16", "r17", "r18", "r19", "r20", "r21", "r22", "r23", "r24", "r25", "r26",
    "r27", "r28", "r29", "r30", "r31", "pc", "lo", "hi",
    "cop0cr00_index", "cop0cr01_random", "cop0cr02_tlblo", "cop0cr03_bpc", "cop0cr04_ctxt",
    "cop0cr05_bda", "cop0cr06_pidmask", "cop0cr07_dcic", "cop0cr08_badvaddr", "cop0cr09_bdam",
    "cop0cr10_tlbhi", "cop0cr11_bpcm", "cop0cr12_sr", "cop0cr13_cause", "cop0cr14_epc",
    "cop0cr15_prid", "cop0cr16_erreg",
    "gtecr00_r11r12", "gtecr01_r13r21", "gtecr02_r22r23", "gtecr03_r31r32", "gtecr04_r33",
    "gtecr05_trx", "gtecr06_try", "gtecr07_trz", "gtecr08_l11l12", "gtecr09_l13l21",
    "gtecr10_l22l23", "gtecr11_l31l32", "gtecr12_l33", "gtecr13_rbk", "gtecr14_bbk",
    "gtecr15_gbk", "gtecr16_lr1lr2", "gtecr17_lr3lg1", "gtecr18_lg2lg3", "gtecr19_lb1lb2",
    "gtecr20_lb3", "gtecr21_rfc", "gtecr22_gfc", "gtecr23_bfc", "gtecr24_ofx", "gtecr25_ofy",
    "gtecr26_h", "gtecr27_dqa", "gtecr28_dqb", "gtecr29_zsf3", "gtecr30_zsf4", "gtecr31_flag",
    "gtedr00_vxy0", "gtedr01_vz0", "gtedr02_vxy1", "gtedr03_vz1", "gtedr04_vxy2",
    "gtedr05_vz2", "gtedr06_rgb", "gtedr07_otz", "gtedr08_ir0", "gtedr09_ir1", "gtedr10_ir2",
    "gtedr11_ir3", "gtedr12_sxy0", "gtedr13_sxy1", "gtedr14_sxy2", "gtedr15_sxyp",
    "gtedr16_sz0", "gtedr17_sz1", "gtedr18_sz2", "gtedr19_sz3", "gtedr20_rgb0",
    "gtedr21_rgb1", "gtedr22_rgb2", "gtedr23_res1", "gtedr24_mac0", "gtedr25_mac1",
    "gtedr26_mac2", "gtedr27_mac3", "gtedr28_irgb", "gtedr29_orgb", "gtedr30_lzcs",
    "gtedr31_lzcr",
};

// The state block's fields in file order: offset, host storage, width.
// Save and load both walk this one list.
struct state_field {
    u32 offset;
    u32 size;
    void* data;
};

template <typename F>
void for_each_state_field(r3000_state& s, F&& f) {
    const state_field fields[] = {
        {0, 4, &s.cycles_done},
        {4, 4, &s.slice_budget},
        {8, 4, &s.budget_left},
        {12, 4, &s.stop_carry},
        {16, 4, &s.next_pc},
        {20, 4, &s.pc},
        {24, 1, &s.break_hit},
        {25, 1, &s.in_delay_slot},
        {28, 4 * 32, s.gpr},
        {160, 4, &s.lo},
        {164, 4, &s.hi},
        {168, 4 * 32, s.cop0},
        {296, 4 * 32, s.gte_ctrl},
        {424, 4 * 32, s.gte_data},
        {552, 4, &s.pending_load.reg},
        {556, 4, &s.pending_load.value},
        {560, 4, &s.commit_load.reg},
        {564, 4, &s.commit_load.value},
    };
    for (const state_field& field : fields)
        f(field);
}

static_assert(std::endian::native == std::endian::little,
              "state fields are stored as the host's little-endian words");

}  // namespace

const cpuinfo r3000_info = {
    256, r3000_instruction_cost, 4, r3000_tables,
    info_read8, info_read16, info_read32, info_write8, info_write16, info_write32,
    offsetof(r3000_state, gpr), 2, offsetof(r3000_state, hi), offsetof(r3000_state, lo),
};

r3000_cpu::r3000_cpu(const mem& description) : mips_cpu(description, &r3000_info), r3000_state{} {
    memory.fast_addr_mask = memory.addr_mask;
    memory.fast_ram = memory.ram;
    refresh_store_limit();
}

r3000_cpu::~r3000_cpu() = default;

void r3000_cpu::reset() {
    std::memset(gpr, 0, sizeof gpr);
    lo = hi = 0;
    std::memset(cop0, 0, sizeof cop0);
    std::memset(gte_ctrl, 0, sizeof gte_ctrl);
    std::memset(gte_data, 0, sizeof gte_data);
    in_delay_slot = 0;
    pc = 0xbfc00000;
    cop0[cop0_sr] = 0x00400002;
    cop0[cop0_prid] = 0x230;
    pending_load = {0, 0};
    commit_load = {0, 0};
    refresh_store_limit();
    cache_control = 0;
    fetch_fault = 0;
    update_watch();
    invalidate_code(0, 0x200000);
}

// ---- Slices and steps -------------------------------------------------

namespace {

void illegal_row(mips_cpu* c, u32 word) { static_cast<r3000_cpu*>(c)->illegal_instruction(word); }

// The decode tables flattened for the interpreter: every row of the root
// and of the tables it redirects to gets a slot in one array of handlers
// (the alternative first, the illegal-word handler for invalid rows), and
// each primary opcode a route to its slot: the slot of its first row plus
// the field (shift, mask) that picks the row. A row found without a route
// (mask 0) is the primary row itself, so the lookup has no branch. Rows
// that redirect once more (coprocessor 0's function rows) go through a
// handler that looks them up in full.
struct route {
    u16 base;
    u8 shift;
    u8 mask;
};

void deeper_row(mips_cpu* c, u32 word) {
    const decode_entry* e = decode_lookup(r3000_tables, word);
    decode_handler h = e->alternative ? e->alternative : e->handler;
    (h ? h : illegal_row)(c, word);
}

void watched_access(mips_cpu* c, u32 word);

struct flat_tables {
    route routes[64];
    decode_handler handlers[64 * 6];
    // The same for steps that look for guest breakpoints: the loads and
    // stores (primary rows 32-46, 50 and 58) go through watched_access.
    decode_handler watched[64 * 6];
    flat_tables() {
        u32 base[6];
        u32 used = 0;
        for (int t = 0; t < 6; ++t) {
            base[t] = used;
            used += r3000_tables[t].mask + 1;
        }
        QEL_ASSERT(used <= 64 * 6);
        for (int t = 0; t < 6; ++t) {
            for (u32 i = 0; i <= r3000_tables[t].mask; ++i) {
                const decode_entry& e = r3000_tables[t].entries[i];
                decode_handler& h = handlers[base[t] + i];
                if (e.handler)
                    h = e.alternative ? e.alternative : e.handler;
                else if (e.redirect >= 0)
                    h = deeper_row;  // the root's redirects get routes below
                else
                    h = illegal_row;
            }
        }
        for (u32 op = 0; op < 64; ++op) {
            const decode_entry& e = r3000_tables[0].entries[op];
            routes[op] = {static_cast<u16>(op), 0, 0};
            if (!e.handler && e.redirect >= 0) {
                int d = e.redirect + 1;
                QEL_ASSERT(d < 6);
                routes[op] = {static_cast<u16>(base[d]), static_cast<u8>(r3000_tables[d].shift),
                              static_cast<u8>(r3000_tables[d].mask)};
            }
        }
        for (u32 i = 0; i < 64 * 6; ++i)
            watched[i] = handlers[i];
        for (u32 op = 32; op < 64; ++op)
            if (r3000_tables[0].entries[op].handler && (op < 48 || op == 50 || op == 58))
                watched[op] = watched_access;
    }
    u32 slot(u32 word) const {
        route r = routes[word >> 26];
        return r.base + ((word >> (r.shift & 31)) & r.mask);
    }
};

const flat_tables flat;

// A load or store while guest breakpoints are armed: its own routine, then,
// when it raised nothing, the data breakpoint on the address it formed.
void watched_access(mips_cpu* base, u32 word) {
    r3000_cpu& c = *static_cast<r3000_cpu*>(base);
    const u32 at = c.pc;
    const u32 address = c.gpr[(word >> 21) & 31] + static_cast<u32>(static_cast<s32>(static_cast<s16>(word)));
    flat.handlers[word >> 26](base, word);
    if (c.pc == at)
        c.data_break(address, (word >> 26) & 8);
}

// The general register an instruction writes at once (0 for none). Loads
// and the coprocessor-2 moves are left out: they queue their value and
// cancel the one in flight themselves.
enum : u8 { writes_none, writes_rt, writes_rd, writes_r31, writes_regimm, writes_mfc0 };

constexpr std::array<u8, 64> destination_kind = [] {
    std::array<u8, 64> t{};
    t[0] = writes_rd;
    t[1] = writes_regimm;
    t[3] = writes_r31;
    for (int op = 8; op <= 15; ++op)
        t[op] = writes_rt;
    t[16] = writes_mfc0;
    return t;
}();

// SPECIAL functions that write no rd: jr, syscall, break, mthi, mtlo and
// the multiplies and divides.
constexpr u64 special_without_rd = (1ull << 8) | (1ull << 12) | (1ull << 13) | (1ull << 17) |
                                   (1ull << 19) | (0xfull << 24);

inline u32 immediate_destination(u32 word) {
    u32 rt = (word >> 16) & 31;
    switch (destination_kind[word >> 26]) {
    case writes_rt: return rt;
    case writes_rd: return (special_without_rd >> (word & 0x3f)) & 1 ? 0 : (word >> 11) & 31;
    case writes_r31: return 31;
    case writes_regimm: return (rt & 0x1e) == 0x10 ? 31 : 0;  // bltzal, bgezal
    case writes_mfc0: return ((word >> 21) & 31) == 0 ? rt : 0;
    default: return 0;
    }
}


// What immediate_destination answers, per handler slot of the flat
// tables: the register is ((word >> shift) & mask) | fixed.
struct destination_rule {
    u8 shift, mask, fixed;
};

struct destination_rules {
    destination_rule rules[64 * 6] = {};
    destination_rules() {
        // A word with rt 1 and rd 2 in each row tells which field it writes.
        for (u32 op = 0; op < 64; ++op) {
            route r = flat.routes[op];
            u32 rows = r.mask + 1u;
            for (u32 i = 0; i < rows; ++i) {
                u32 word = op << 26 | (1u << 16) | (2u << 11);
                word = (word & ~(u32(r.mask) << r.shift)) | (i << r.shift);
                u32 d = immediate_destination(word);
                u32 rt = (word >> 16) & 31, rd = (word >> 11) & 31;
                destination_rule& rule = rules[r.base + i];
                if (d == 0)
                    rule = {0, 0, 0};
                else if (d == rt && rt != 31)
                    rule = {16, 31, 0};
                else if (d == rd && rd != 31)
                    rule = {11, 31, 0};
                else
                    rule = {0, 0, static_cast<u8>(d)};
            }
        }
    }
};

const destination_rules destinations;

// A load queued by the previous instruction lands once this one has run
// (it still reads the old value), unless this one writes the register at
// once: its own write wins.
inline void start_landing(r3000_cpu& c, u32 slot, u32 word) {
    c.commit_load = c.pending_load;
    c.pending_load.reg = 0;
    const destination_rule& d = destinations.rules[slot];
    if ((((word >> d.shift) & d.mask) | d.fixed) == c.commit_load.reg)
        c.commit_load.reg = 0;
}

// One instruction, with no budget test: the slice loop tests before it,
// a delay slot runs whatever the budget. The watching form first looks for
// a guest execute breakpoint on it.
template <bool watch = false>
[[gnu::always_inline]] inline void run_instruction(r3000_cpu& c) {
    c.budget_left -= r3000_instruction_cost;
#ifndef NDEBUG
    QEL_ASSERT(c.gpr[0] == 0);
#endif
    if constexpr (watch) {
        if (c.code_break())
            return;
    }
    u32 word = fetch(c, c.pc);
    c.pc += 4;
    u32 slot = flat.slot(word);
    decode_handler h = watch ? flat.watched[slot] : flat.handlers[slot];
    if (!c.pending_load.reg) [[likely]] {
        h(&c, word);
    } else {
        start_landing(c, slot, word);
        h(&c, word);
        c.land_load();
    }
}

}  // namespace

void r3000_cpu::run_with_load_in_flight(decode_handler handler, u32 word) {
    start_landing(*this, flat.slot(word), word);
    handler(this, word);
    land_load();
}

bool r3000_cpu::step(bool forced) {
    if (!forced && budget_left < static_cast<s32>(r3000_instruction_cost))
        return false;
    if (pc & 3) [[unlikely]] {
        // Left by a jump whose slot had to stop the slice first.
        fetch_address_error();
        return true;
    }
    if (guest_watch)
        run_instruction<true>(*this);
    else
        run_instruction(*this);
    return true;
}

bool r3000_cpu::execute(s32 cycles) {
    check_interrupts();
    if (break_hit) {
        break_hit = 0;
        return false;
    }
    s64 budget = s64(cycles) * 16;
    if (budget > INT32_MAX)
        budget = INT32_MAX;
    if (budget < 0)
        budget = 0;
    budget_left = slice_budget = static_cast<s32>(budget);
    break_hit = 0;
    stop_carry = 0;
    u32 saved_limit = memory.ram_limit;
    if (ramblock && (ramblock->flags & (mb_read_handler | mb_write_handler)))
        memory.ram_limit = 0;
    refresh_store_limit();
    if (pc & 3) [[unlikely]]
        fetch_address_error();
    // Armed guest breakpoints are looked for by the interpreter alone.
    if (guest_watch) {
        while (budget_left >= static_cast<s32>(r3000_instruction_cost))
            run_instruction<true>(*this);
    } else if (execution_mode != 1 || !run_recompiled()) {
        while (budget_left >= static_cast<s32>(r3000_instruction_cost))
            run_instruction(*this);
    }
    memory.ram_limit = saved_limit;
    refresh_store_limit();
    if (break_hit)
        pc -= 4;
    if (stop_carry != 0) {
        budget_left = stop_carry;
        stop_carry = 0;
    }
    cycles_done = static_cast<s32>(static_cast<u32>(cycles_done) +
                                   static_cast<u32>(slice_budget) - static_cast<u32>(budget_left));
    budget_left = slice_budget = 0;
    bool hit = break_hit != 0;
    break_hit = 0;
    return !hit;
}

void r3000_cpu::stop_request() {
    stop_carry += budget_left + 1;
    budget_left = 0;
}

// A branch or jump in the delay slot of another does not run a slot of its
// own: the instruction at the first target runs, then execution goes on at
// the second. The chain is followed here, without recursion, and cut after
// a bounded number of links so guest code cannot hold the host in one step.
void r3000_cpu::branch_to(u32 target) {
    land_load();
    if (in_delay_slot) {
        chained_target = target;
        chained = true;
        return;
    }
    in_delay_slot = 1;
    next_pc = target;
    if (guest_watch) [[unlikely]]
        watched_step();
    else
        run_instruction(*this);
    if (chained) [[unlikely]]
        follow_chain();
    pc = next_pc;
    in_delay_slot = 0;
}

[[gnu::noinline]] void r3000_cpu::watched_step() { run_instruction<true>(*this); }

[[gnu::noinline]] void r3000_cpu::follow_chain() {
    for (int links = 0; chained; ++links) {
        chained = false;
        if (links == 1024) {
            print_message("r3000: branch chain cut at %08x\n", chained_target);
            next_pc = chained_target;
            return;
        }
        pc = next_pc;
        next_pc = chained_target;
        if (pc & 3) {
            in_delay_slot = 0;
            fetch_address_error();
            return;
        }
        if (guest_watch)
            watched_step();
        else
            run_instruction(*this);
    }
}

// ---- Interrupts and exceptions ------------------------------------------

void r3000_cpu::check_interrupts() {
    u32 sr = cop0[cop0_sr];
    if (!(sr & sr_iec))
        return;
    u32 pending = sr & cop0[cop0_cause];
    int line = -1;
    for (int i = 0; i < 7; ++i) {
        if (pending & (1u << (8 + i))) {
            line = i;
            break;
        }
    }
    if (line < 0)
        return;
    if (slice_budget != 0) {
        stop_request();
        print_message("%s: irq while exec\n", name());
        return;
    }
    print_message("%s: int %d\n", name(), line);
    raise_exception(0, 0, static_cast<u32>(line));
}

void r3000_cpu::set_interrupt_line(u32 line, bool on) {
    QEL_ASSERT(line < 8);
    u32 bit = 1u << (8 + line);
    if (on) {
        if (cop0[cop0_cause] & bit)
            return;
        cop0[cop0_cause] |= bit;
        check_interrupts();
    } else {
        cop0[cop0_cause] &= ~bit;
    }
}

void r3000_cpu::raise_exception(u32 code, u32 coprocessor, u32 interrupt) {
    enter_exception(code, coprocessor, interrupt, code == r3000_exc::interrupt ? pc : pc - 4, 0x80);
}

void r3000_cpu::enter_exception(u32 code, u32 coprocessor, u32 interrupt, u32 at, u32 offset) {
    // The mode stack moves up; the handler runs in kernel mode with
    // interrupts off.
    u32 sr = cop0[cop0_sr];
    sr = (sr & ~0x3fu) | ((sr << 2) & 0x3cu);
    cop0[cop0_sr] = sr;
    print_message("r3000: excode=%d ce=%d intnum=%d sr=%08x pc=%08x\n", code, coprocessor,
                  interrupt, sr, at);
    u32 epc;
    if (in_delay_slot) {
        print_message("r3000: exception in a delay slot\n");
        cop0[cop0_cause] |= cause_bd;
        epc = at - 4;
    } else {
        cop0[cop0_cause] &= ~cause_bd;
        epc = at;
    }
    cop0[cop0_epc] = epc;
    // An interrupt taken in front of a GTE command lets the command run
    // first (the guest's handler returns past it).
    u32 available;
    if (code == r3000_exc::interrupt && (sr & sr_cu2)) {
        if (u8* p = host_span(epc, &available); p && available >= 4) {
            u32 word;
            std::memcpy(&word, p, 4);
            // A function code the GTE lacks is an unknown word like any other.
            if ((word & 0xfe000000) == 0x4a000000)
                deeper_row(this, word);
        }
    }
    cop0[cop0_cause] = (cop0[cop0_cause] & ~0x3000007cu) | ((code & 31) << 2) |
                       ((coprocessor & 3) << 28);
    u32 vector = ((sr & sr_bev) ? 0xbfc00100 : 0x80000000) + offset;
    pc = next_pc = vector;
}

void r3000_cpu::fetch_address_error() {
    cop0[cop0_badvaddr] = pc;
    in_delay_slot = 0;
    enter_exception(r3000_exc::load_address, 0, 0, pc, 0x80);
}

// ---- Guest breakpoints ----------------------------------------------------

namespace {

// A break kind is armed when its own bit, its master bit and both
// overall enables are set.
bool armed(u32 dcic, u32 kind, u32 master) {
    u32 need = kind | master | dcic_master1 | dcic_master2;
    return (dcic & need) == need;
}

}  // namespace

void r3000_cpu::update_watch() {
    u32 d = cop0[cop0_dcic];
    bool code = armed(d, dcic_code, dcic_break_master);
    bool data = armed(d, dcic_data, dcic_break_master) && (d & (dcic_data_read | dcic_data_write));
    guest_watch = code || data;
}

bool r3000_cpu::code_break() {
    if (!armed(cop0[cop0_dcic], dcic_code, dcic_break_master) ||
        ((pc ^ cop0[cop0_bpc]) & cop0[cop0_bpcm]) != 0)
        return false;
    cop0[cop0_dcic] |= dcic_hit | dcic_hit_code;
    // A load in flight still lands.
    if (pending_load.reg) {
        commit_load = pending_load;
        pending_load = {0, 0};
        land_load();
    }
    enter_exception(r3000_exc::breakpoint, 0, 0, pc, 0x40);
    return true;
}

void r3000_cpu::data_break(u32 address, bool store) {
    u32 d = cop0[cop0_dcic];
    if (!armed(d, dcic_data, dcic_break_master) || !(d & (store ? dcic_data_write : dcic_data_read)) ||
        ((address ^ cop0[cop0_bda]) & cop0[cop0_bdam]) != 0)
        return;
    cop0[cop0_dcic] |= dcic_hit | dcic_hit_data | (store ? dcic_hit_write : dcic_hit_read);
    enter_exception(r3000_exc::breakpoint, 0, 0, pc - 4, 0x40);
}

void r3000_cpu::rfe() {
    u32 sr = cop0[cop0_sr];
    sr = (sr & ~0x3fu) | ((sr >> 2) & 0xfu);
    cop0[cop0_sr] = sr;
    print_message("r3000: rfe (ip=%d) sr=%08x pc=%08x\n", (cop0[cop0_cause] >> 10) & 1, sr, pc);
    check_interrupts();
}

void r3000_cpu::write_cop0(u32 reg, u32 value) {
    reg &= 31;
    if (reg == cop0_sr) {
        cop0[cop0_sr] = value;
        refresh_store_limit();
        print_message("r3000: sr=%08x\n", value);
    } else if (reg == cop0_cause) {
        cop0[cop0_cause] = (cop0[cop0_cause] & ~0x300u) | (value & 0x300u);
    } else if (reg == cop0_badvaddr || reg == cop0_tar) {
        // Read only: the processor sets them.
    } else {
        cop0[reg] = reg == cop0_dcic ? value & dcic_writable : value;
        if (reg == cop0_dcic || reg == cop0_bpc || reg == cop0_bpcm || reg == cop0_bda ||
            reg == cop0_bdam) {
            // Armed or disarmed: the slice ends so that the next one runs
            // on the steps that look (or no longer look) for breakpoints.
            u8 was = guest_watch;
            update_watch();
            if (was != guest_watch && slice_budget != 0 && budget_left > 0)
                stop_request();
        }
    }
    check_interrupts();
}

// ---- Reserved words -------------------------------------------------------

namespace {

// The coprocessor a word addresses (COPn, LWCn, SWCn), or -1.
int coprocessor_of(u32 word) {
    u32 op = word >> 26;
    if ((op & 0x3c) == 0x10 || (op & 0x3c) == 0x30 || (op & 0x3c) == 0x38)
        return static_cast<int>(op & 3);
    return -1;
}

}  // namespace

void r3000_cpu::illegal_instruction(u32 word) {
    if (fetch_fault) {
        fetch_fault = 0;
        print_message("r3000: bus error fetching %08x\n", pc - 4);
        instruction_exception(r3000_exc::fetch_bus);
        return;
    }
    if (word == trap_word) {
        stop_request();
        break_hit = 1;
    } else if (word == bios_printf_word) {
        bios_printf();
    } else if ((word >> 26) == host_word_opcode) {
        // The host's word: shown, then execution goes on.
        print_message("r3000: executed illegal opcode %08x\n", word);
        std::printf("r3000: executed illegal opcode %08x\n", word);
    } else {
        reserved_instruction(word);
    }
}

void r3000_cpu::reserved_instruction(u32 word) {
    // Coprocessor 0 is always there in kernel mode; 1 to 3 need their SR
    // enable bit (and only 2, the GTE, answers then).
    int cop = coprocessor_of(word);
    if (cop > 0 && !(cop0[cop0_sr] & (sr_cu0 << cop))) {
        print_message("r3000: coprocessor %d unusable %08x (pc=%08x)\n", cop, word, pc - 4);
        instruction_exception(r3000_exc::unusable, static_cast<u32>(cop));
        return;
    }
    print_message("r3000: reserved instruction %08x (pc=%08x)\n", word, pc - 4);
    instruction_exception(r3000_exc::reserved);
}

namespace {

// A guest string through host memory, never past the end of its region.
bool guest_string(r3000_cpu& c, u32 address, std::string* out) {
    u32 available;
    const u8* p = c.host_span(address, &available);
    if (!p)
        return false;
    const void* nul = std::memchr(p, 0, available);
    size_t n = nul ? static_cast<const u8*>(nul) - p : available;
    out->assign(reinterpret_cast<const char*>(p), n);
    return true;
}

}  // namespace

void r3000_cpu::bios_printf() {
    std::string format;
    if (!guest_string(*this, gpr[4], &format))
        return;
    u32 next_arg = 0;
    auto argument = [&]() -> u32 {
        u32 i = next_arg++;
        if (i < 3)
            return gpr[5 + i];
        return cpu_read_mem32(gpr[29] + 4 * i + 4);
    };
    for (size_t i = 0; i < format.size(); ++i) {
        char ch = format[i];
        if (ch != '%') {
            print_message("%c", ch);
            continue;
        }
        // The flags and width that follow, kept to a few characters so a
        // guest cannot ask the host to pad to a huge width.
        char small[8];
        size_t n = 0;
        small[n++] = '%';
        size_t j = i + 1;
        while (j < format.size() && (format[j] == '%' || (format[j] >= '0' && format[j] <= '9'))) {
            if (n < 4)
                small[n++] = format[j];
            ++j;
        }
        if (j >= format.size())
            break;
        char c = format[j];
        i = j;
        small[n++] = c;
        small[n] = 0;
        if (c == 'd' || c == 'x') {
            print_message(small, argument());
        } else if (c == 's') {
            std::string text;
            if (guest_string(*this, argument(), &text))
                print_message(small, text.c_str());
        } else {
            print_message("%%%c", c);
        }
    }
}

// ---- Guest memory paths -----------------------------------------------

namespace {

template <typename T>
T host_load(const u8* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void host_store(u8* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

#define R3000_READ_PATH(bits, type, align)                                                      \
    u32 r3000_cpu::cpu_read_mem##bits(u32 address) {                                          \
        if (address & (align)) {                                                              \
            print_message("cpu_read_mem[%s]: misaligned address %08x[v%08x] (pc=%08x)\n",     \
                          name(), address, address, pc);                                      \
            return 0;                                                                         \
        }                                                                                     \
        u32 a = address & memory.addr_mask;                                                   \
        if (a < memory.ram_limit)                                                             \
            return host_load<type>(memory.ram + (a & memory.ram_mask));                        \
        if (bits == 32 && address == cache_control_address)                                   \
            return cache_control & ~cache_zero_bits;                                          \
        memory_block* b = find_memory_block(a);                                               \
        if (!b || !(b->flags & mb_readable) || block_off(b)) {                                \
            print_message("cpu_read_mem[%s]: illegal address %08x[v%08x] (pc=%08x)\n",        \
                          name(), a, address, pc);                                            \
            return 0;                                                                         \
        }                                                                                     \
        s32 extra = b->load_extra[bits == 8 ? 0 : bits == 16 ? 1 : 2];                        \
        budget_left -= extra;                                                                 \
        access_charge += extra;                                                               \
        if (b->flags & mb_read_handler)                                                       \
            return b->reader->read##bits(a);                                                  \
        return host_load<type>(b->host + ((a - b->addr) & b->mask));                          \
    }

R3000_READ_PATH(8, u8, 0)
R3000_READ_PATH(16, u16, 1)
R3000_READ_PATH(32, u32, 3)

#define R3000_WRITE_PATH(bits, type, align)                                            \
    void r3000_cpu::cpu_write_mem##bits(u32 address, u32 value) {                             \
        /* The cache control register answers with the cache isolated too. */                \
        if (bits == 32 && address == cache_control_address) {                                 \
            cache_control = value;                                                            \
            return;                                                                           \
        }                                                                                     \
        if (cop0[cop0_sr] & sr_isc)                                                           \
            return;                                                                           \
        if (address & (align)) {                                                              \
            print_message("cpu_write_mem[%s]: unaligned address %08x[v%08x] (pc=%08x)\n",     \
                          name(), address, address, pc);                                      \
            return;                                                                           \
        }                                                                                     \
        u32 b = address & memory.addr_mask;                                                   \
        if (b < memory.ram_limit) {                                                           \
            note_ram_store(b);                                                                \
            host_store<type>(memory.ram + (b & memory.ram_mask), static_cast<type>(value));    \
            note_ram_stored(b);                                                               \
            return;                                                                           \
        }                                                                                     \
        memory_block* m = find_memory_block(b);                                               \
        if (m && !block_off(m)) {                                                             \
            /* The bus cycle is spent even where nothing takes the data. */                   \
            s32 extra = m->store_extra[bits == 8 ? 0 : bits == 16 ? 1 : 2];                   \
            budget_left -= extra;                                                             \
            access_charge += extra;                                                           \
        }                                                                                     \
        if (m && (m->flags & mb_writable) && !block_off(m)) {                                 \
            if (m->flags & mb_write_handler) {                                                \
                io_bus_data = value << (8 * (b & 3));                                         \
                m->writer->write##bits(b, static_cast<type>(value));                          \
            } else {                                                                          \
                host_store<type>(m->host + ((b - m->addr) & m->mask), static_cast<type>(value)); \
            }                                                                                 \
            return;                                                                           \
        }                                                                                     \
        print_message("cpu_write_mem[%s]: illegal address %08x[v%08x] = %x (pc=%08x)\n",      \
                      name(), b, address, static_cast<u32>(static_cast<type>(value)), pc);    \
    }

R3000_WRITE_PATH(8, u8, 0)
R3000_WRITE_PATH(16, u16, 1)
R3000_WRITE_PATH(32, u32, 3)

// ---- Debugger ports --------------------------------------------------------

namespace {

template <typename T>
T port_read(r3000_cpu& c, u32 address) {
    u32 available;
    const u8* p = c.host_span(address, &available);
    if (!p || available < sizeof(T))
        return static_cast<T>(~T(0));
    return host_load<T>(p);
}

template <typename T>
void port_write(r3000_cpu& c, u32 address, T value) {
    u32 available;
    u8* p = c.host_span(address, &available);
    if (!p || available < sizeof(T))
        return;
    u32 b = address & c.memory.addr_mask;
    if (c.ramblock && c.ramblock->host && b >= c.ramblock->addr && b <= c.ramblock->end)
        c.invalidate_code(b & ~3u, ((b + sizeof(T) - 1) & ~3u) + 4);
    host_store<T>(p, value);
}

}  // namespace

u8 r3000_cpu::read8(u32 address) { return port_read<u8>(*this, address); }
u16 r3000_cpu::read16(u32 address) { return port_read<u16>(*this, address); }
u32 r3000_cpu::read32(u32 address) { return port_read<u32>(*this, address); }
u64 r3000_cpu::read64(u32 address) { return port_read<u64>(*this, address); }
void r3000_cpu::write8(u32 address, u8 value) { port_write(*this, address, value); }
void r3000_cpu::write16(u32 address, u16 value) { port_write(*this, address, value); }
void r3000_cpu::write32(u32 address, u32 value) { port_write(*this, address, value); }
void r3000_cpu::write64(u32 address, u64 value) { port_write(*this, address, value); }

// ---- Registers and state -------------------------------------------------

const char* r3000_cpu::register_name(u32 index) {
    QEL_ASSERT(index < 116);
    return register_names[index];
}

u32* r3000_cpu::register_address(u32 index) {
    if (index < 32)
        return &gpr[index];
    if (index == 32)
        return &pc;
    if (index == 33)
        return &lo;
    if (index == 34)
        return &hi;
    if (index < 52)
        return &cop0[index - 35];
    if (index < 84)
        return &gte_ctrl[index - 52];
    QEL_ASSERT(index < 116);
    return &gte_data[index - 84];
}

void r3000_cpu::set_register32(u32 index, u32 value) {
    if (index == 0)
        return;  // r0 stays zero
    *register_address(index) = index == 32 ? value & ~3u : value;
}

bool r3000_cpu::save_cache_control(output_stream& out) {
    u8 bytes[4];
    std::memcpy(bytes, &cache_control, 4);
    return out.write(bytes, 4);
}

void r3000_cpu::load_cache_control(input_stream& in) {
    u8 bytes[4];
    if (in.read(bytes, 4))
        std::memcpy(&cache_control, bytes, 4);
    else
        cache_control = cache_control_bios;
}

bool r3000_cpu::save_state(output_stream& out) {
    u8 block[r3000_state_size] = {};
    for_each_state_field(*this, [&](const state_field& f) {
        std::memcpy(block + f.offset, f.data, f.size);
    });
    return out.write(block, sizeof block);
}

bool r3000_cpu::load_state(input_stream& in) {
    u8 block[r3000_state_size];
    if (!in.read(block, sizeof block)) {
        print_message("r3000: state block truncated, not loaded\n");
        return false;
    }
    // A file is written between slices: no slice is running then, and the
    // cycles done are never negative. Anything else would put the clock
    // the devices read far from the scheduler's.
    r3000_state staged{};
    for_each_state_field(staged, [&](const state_field& f) {
        std::memcpy(f.data, block + f.offset, f.size);
    });
    if (staged.cycles_done < 0 || staged.slice_budget != 0 || staged.budget_left != 0 ||
        staged.stop_carry != 0 || staged.break_hit > 1 || staged.in_delay_slot > 1) {
        print_message("r3000: state block holds a slice or flag out of range, not loaded\n");
        return false;
    }
    for_each_state_field(*this, [&](const state_field& f) {
        std::memcpy(f.data, block + f.offset, f.size);
    });
    // What a file cannot be allowed to break: r0 and a fetchable pc.
    gpr[0] = 0;
    pc &= ~3u;
    reserved = 0;
    // A load in flight is kept (to a register that exists); nothing lands
    // between steps.
    if (pending_load.reg >= 32)
        pending_load = {0, 0};
    commit_load = {0, 0};
    refresh_store_limit();
    fetch_fault = 0;
    update_watch();
    invalidate_code(0, 0x200000);
    return true;
}
