// The vector unit object: pairs and slices, the delayed writes and the flag
// update, the Q and P pipelines, macro mode, the saved block, and the
// debugger's view of registers and memory.
#include "mips/src/vu.h"

#include <cstdio>
#include <cstring>

#include "mips/src/console_float.h"
#include "platform/qel_assert.h"

namespace {
// A unit's loads and stores, for the debugger: its memory ports.
u32 info_read8(mips_cpu* c, u32 a) { return static_cast<vu_cpu*>(c)->read8(a); }
u32 info_read16(mips_cpu* c, u32 a) { return static_cast<vu_cpu*>(c)->read16(a); }
u32 info_read32(mips_cpu* c, u32 a) { return static_cast<vu_cpu*>(c)->read32(a); }
void info_write8(mips_cpu* c, u32 a, u32 v) { static_cast<vu_cpu*>(c)->write8(a, static_cast<u8>(v)); }
void info_write16(mips_cpu* c, u32 a, u32 v) { static_cast<vu_cpu*>(c)->write16(a, static_cast<u16>(v)); }
void info_write32(mips_cpu* c, u32 a, u32 v) { static_cast<vu_cpu*>(c)->write32(a, v); }
}  // namespace

// The info functions cast without a check, so this table may be paired only with a vu_cpu, as the
// constructor does.
constinit const cpuinfo vu_info = {
    256, 32, 0, nullptr, info_read8, info_read16, info_read32, info_write8, info_write16, info_write32, 0, 0, 0, 0,
};

namespace {
constexpr u32 one_bits = 0x3f800000;
// In sixteenths of a cycle, so a pair costs two cycles: a slice of 5 cycles is 80, which runs two
// pairs and leaves 16.
constexpr u32 pair_cost = 32;
// vpustat bits of a unit's byte.
constexpr u32 stat_running = 1, stat_debug = 2, stat_trap = 4;
// fbrst bits.
constexpr u32 fbrst_de = 4, fbrst_te = 8;
}  // namespace

vu_cpu::vu_cpu(const mem& description, const char* name_text, vu_port* port, vu_cpu* vu0)
    : mips_cpu(description, &vu_info), vu_state{}, vif(port), vu0_unit(vu0) {
    execution_mode = 0;
    std::snprintf(unit_name, sizeof unit_name, "%s", name_text);
    // Programs occupy the lower half of RAM. With a limit of 0x2000, micro_size is 0x1000 and
    // there are 512 trap counters, one per 8-byte pair. A size of zero maps no block, since
    // micro_size - 1 would wrap.
    u32 micro_size = memory.ram_limit / 2;
    if (micro_size)
        add_memory_block(0, micro_size - 1, micro_size - 1, mb_readable | mb_writable, memory.ram, nullptr, nullptr);
    trapped_pairs.assign(micro_size / 8, 0);
    reset();
}

vu_cpu::~vu_cpu() = default;

void vu_cpu::reset() {
    // Replaces the whole saved part at once, which also zeroes vf0, so its w has to be set back to
    // 1.0. The queued writes and the flag request are cleared separately.
    static_cast<vu_state&>(*this) = vu_state{};
    vf[0][3] = one_bits;
    reg32_write_count = 0;
    flags_requested = false;
}

// ---- Shared status (VU1's lives in VU0's registers, bits 8-15) ----------

u32 vu_cpu::control_byte(u32 reg) const {
    const vu_cpu& holder = vu0_unit ? *vu0_unit : *this;
    return (holder.vi[reg] >> (vu0_unit ? 8 : 0)) & 0xff;
}

void vu_cpu::set_control_byte(u32 reg, u32 value) {
    vu_cpu& holder = vu0_unit ? *vu0_unit : *this;
    u32 shift = vu0_unit ? 8 : 0;
    // Only this unit's byte changes: with vu0_unit set, a value of 1 is stored as 0x100 and the
    // low byte is kept.
    holder.vi[reg] = (holder.vi[reg] & ~(0xffu << shift)) | ((value & 0xff) << shift);
}

void vu_cpu::start_microprogram(u32 start_pc) {
    pc = start_pc;
    resume();
    if (break_at_start)
        break_before_next_pair();
}

void vu_cpu::break_before_next_pair() {
    // Set between slices, this makes the next execute return false before it runs a pair; execute
    // clears it, so the call after that proceeds.
    break_hit = 1;
    start_break = true;
}

void vu_cpu::resume() { set_control_byte(vu_vpustat, control_byte(vu_vpustat) | stat_running); }

bool vu_cpu::is_running() const { return control_byte(vu_vpustat) & stat_running; }

// ---- Memory ------------------------------------------------------------

u32& vu_cpu::data_word(u32 q, u32 c) {
    // The quadword index wraps within half of RAM: with an address mask of 0x1fff, q 0x101 and c 2
    // give offset 0x18.
    u32 offset = ((q * 16) & (memory.addr_mask >> 1)) + 4 * (c & 3);
    return *reinterpret_cast<u32*>(data_memory() + offset);
}

u32 vu_cpu::micro_word(u32 address) const {
    u32 w;
    // The mask wraps the address inside program memory, so run_pairs can let pc run past the end
    // without wrapping it.
    std::memcpy(&w, memory.ram + (address & (memory.addr_mask >> 1) & ~3u), 4);
    return w;
}

u8* vu_cpu::memory_pointer(u32 address) {
    return address < memory.ram_limit ? memory.ram + address : nullptr;
}

void vu_cpu::watch_trap(u32 physical, bool on, trap_watch*) {
    if (physical >= trapped_pairs.size() * 8)
        return;
    // A count rather than a flag, so that a pair watched twice stays trapped until both watches
    // are gone. Addresses 0x28 to 0x2f share counter 5.
    u16& count = trapped_pairs[physical / 8];
    if (on)
        ++count;
    else if (count)
        --count;
}

bool vu_cpu::trapped(u32 at) const {
    u32 pair = (at & (memory.addr_mask >> 1)) / 8;
    return pair < trapped_pairs.size() && trapped_pairs[pair];
}

// ---- Slices and pairs --------------------------------------------------

bool vu_cpu::execute(s32 cycles) {
    if (break_hit) {
        break_hit = 0;
        return false;
    }
    // In sixteenths, kept within the signed budget.
    slice = cycles > 0 ? static_cast<u32>(cycles < 0x7ffffff ? cycles : 0x7ffffff) * 16 : 0;
    // The largest slice, 0x7ffffff * 16 = 0x7ffffff0, is still positive as an s32.
    budget = static_cast<s32>(slice);
    break_budget = 0;
    {
        console_float::rounding mode;
        run_pairs();
    }
    if (break_hit)
        pc -= 8;  // back to the trapped pair
    if (break_budget)
        budget = static_cast<s32>(break_budget);
    if (!is_running())
        budget = 0;  // a stopped unit uses up its slice
    // Counted in sixteenths, like the budget: two pairs out of a 5-cycle slice add 64. A unit that
    // is stopped adds its whole slice.
    cycles_done += slice - static_cast<u32>(budget);
    slice = 0;
    budget = 0;
    bool stopped = break_hit;
    break_hit = 0;
    // Called after the slice's counters are settled, and again for each later slice in which the
    // unit is still stopped.
    if (idle_watch && !is_running())
        idle_watch->unit_idle();
    return !stopped;
}

// A branch leaves its target pending; the next pair is its delay slot,
// then the target follows. A branch in a delay slot makes the pair after
// it a delay slot too, with its own target. An E bit leaves a pending end
// (branch_pending 2): the program stops after the next pair. All of it
// happens in this one loop, and a slice may end between a branch and its
// delay slot (the pending state carries over), so no chain of branches
// nests or runs past the budget.
void vu_cpu::run_pairs() {
    for (;;) {
        // What the previous pair left: 0 nothing, 1 a branch whose delay slot is this pair, 2 an
        // end after this pair.
        const u8 slot = branch_pending;
        if (budget < static_cast<s32>(pair_cost) || !is_running())
            return;
        budget -= pair_cost;
        u32 lower = micro_word(pc), upper = micro_word(pc + 4);
        pc += 8;
        if (lower == vu_break_word && (!(upper & vu_bit_i) || trapped(pc - 8))) {
            // The unspent budget plus one is put aside for execute: a slice of 64 that breaks on
            // its first pair has 32 left, stores 33 and adds 31 to cycles_done.
            break_budget += static_cast<u32>(budget) + 1;
            break_hit = 1;
            budget = 0;
            return;  // a pending branch stays pending for the resumed pair
        }
        // Read before the handlers run, since a branch in this delay slot replaces branch_target.
        // Clearing branch_pending lets the code below tell whether this pair branched.
        const u32 target = branch_target;
        branch_pending = 0;
        if (!(upper & vu_bit_i)) {
            const decode_entry* e = vu_decode_lookup(vu_lower_tables, 0, lower);
            if (e->handler)
                e->handler(this, lower);
            else
                print_message("vu lower illegal @ %08x [%08x]\n", pc, lower);
        }
        // The upper half runs after the lower one but before commit, so it does not see register
        // writes that the lower half queued.
        const decode_entry* e = vu_decode_lookup(vu_upper_tables, 0, upper);
        if (e->handler)
            e->handler(this, upper);
        else
            print_message("vu upper illegal @ %08x [%08x]\n", pc, upper);
        if (upper & vu_bit_i)
            vi[vu_i] = lower;
        // The pair that starts an operation counts too: a latency of 7 set in pair N reaches zero
        // at the end of pair N + 6, and pair N + 7 is the first to read the result.
        if (q_countdown && --q_countdown == 0)
            vi[vu_q] = q_pending;
        if (p_countdown && --p_countdown == 0)
            p = p_pending;
        commit();
        // Must come before the E bit test. For an E bit in a delay slot, pc is then already the
        // branch target, and the end is placed one pair after it.
        if (slot && !branch_pending)
            pc = target;
        if (upper & vu_bit_e) {
            // If the E pair itself branched, its target is kept and pc rests there when the
            // program stops.
            if (!branch_pending)
                branch_target = pc + 8;
            branch_pending = 2;
        }
        // D and T act only if this unit's fbrst byte enables them. They set a status bit and tell
        // the port; the running bit is not changed here.
        u32 controls = control_byte(vu_fbrst);
        if ((upper & vu_bit_d) && (controls & fbrst_de)) {
            set_control_byte(vu_vpustat, control_byte(vu_vpustat) | stat_debug);
            if (vif)
                vif->debug_stop();
        }
        if ((upper & vu_bit_t) && (controls & fbrst_te)) {
            set_control_byte(vu_vpustat, control_byte(vu_vpustat) | stat_trap);
            if (vif)
                vif->debug_stop();
        }
        // Tests the state from before this pair, so another E bit or a branch in the last pair
        // cannot prolong the program. The running bit is cleared before the port is told.
        if (slot == 2) {
            branch_pending = 0;
            set_control_byte(vu_vpustat, control_byte(vu_vpustat) & ~stat_running);
            if (vif)
                vif->program_end();
            return;
        }
    }
}

void vu_cpu::execute_macro(u32 word) {
    console_float::rounding mode;
    const decode_entry* e = vu_macro_entry(word);
    if (e && e->handler)
        e->handler(this, word);
    else
        print_message("vu macro illegal [%08x]\n", word);
    // Results land at once, for the next instruction to read. The Q and P countdowns do not move
    // here, as they are counted in pairs.
    commit();
}

const decode_entry* vu_macro_entry(u32 word) {
    const decode_entry* e = vu_decode_lookup(vu_lower_tables, 1, word);
    // An entry without a format text means the lower tables do not know the word. The upper entry
    // may lack a handler as well, which callers have to check.
    if (!e->format || !e->format[0])
        e = vu_decode_lookup(vu_upper_tables, 0, word);
    return e;
}

// ---- Delayed writes and the flag update --------------------------------

void vu_cpu::queue_write(u32* cell, u32 value) {
    // The queue is emptied by commit at the end of each pair or macro word. Two writes to one cell
    // are applied in order, so the later one wins.
    QEL_ASSERT(reg32_write_count < max_reg32_writes);
    reg32_writes[reg32_write_count++] = {cell, value};
}

void vu_cpu::request_flags(const u32 value[4], u32 dest, u32 overflow, u32 underflow) {
    // One request is held at a time; a second before commit replaces the first.
    flags_requested = true;
    std::memcpy(flag_values, value, sizeof flag_values);
    flag_dest = dest & 15;
    flag_overflow = overflow;
    flag_underflow = underflow;
}

void vu_cpu::commit() {
    for (u32 i = 0; i < reg32_write_count; ++i)
        *reg32_writes[i].cell = reg32_writes[i].value;
    reg32_write_count = 0;
    if (!flags_requested)
        return;
    flags_requested = false;
    // Lanes outside dest end up with clear MAC bits. For dest 8 (x alone) and the value
    // 0x80000000, sign and zero give 0x80 | 0x08 = 0x88.
    u32 mac = 0;
    for (u32 c = 0; c < 4; ++c) {
        u32 n = 3 - c;  // MAC bit n: x 3, y 2, z 1, w 0, as in dest
        if (!(flag_dest & (1u << n)))
            continue;
        u32 v = flag_values[c];
        if (v & 0x80000000u)
            mac |= 0x10u << n;
        if ((v & 0x7fffffffu) == 0)
            mac |= 1u << n;
        // 0x101 sets the zero bit along with the underflow bit.
        if (flag_underflow & (1u << n))
            mac |= 0x101u << n;
        if (flag_overflow & (1u << n))
            mac |= 0x1000u << n;
    }
    vi[vu_macf] = mac;
    // Zero, sign, underflow and overflow are rebuilt; invalid and divide,
    // which only the division unit sets, keep their values.
    u32 sf = vi[vu_sf] & ~0xfu;
    if (mac & 0x000f) sf |= 1;
    if (mac & 0x00f0) sf |= 2;
    if (mac & 0x0f00) sf |= 4;
    if (mac & 0xf000) sf |= 8;
    // Bits 6-9 accumulate: MAC 0x88 gives 3 in the low bits and 0xc0 above them. A later result
    // with no flags clears the 3 but leaves the 0xc0.
    vi[vu_sf] = sf | (sf & 0xf) << 6;
}

// ---- Q and P -------------------------------------------------------------

void vu_cpu::complete_q() {
    // With no countdown running q_pending is an old value, so Q is left alone.
    if (q_countdown) {
        vi[vu_q] = q_pending;
        q_countdown = 0;
    }
}
void vu_cpu::complete_p() {
    if (p_countdown) {
        p = p_pending;
        p_countdown = 0;
    }
}
void vu_cpu::start_q(u32 latency, u32 value) {
    // Replaces a result still on its way; a caller that needs that one must call complete_q first.
    q_countdown = latency;
    q_pending = value;
}
void vu_cpu::start_p(u32 latency, u32 value) {
    p_countdown = latency;
    p_pending = value;
}

// ---- The R5900's moves -------------------------------------------------

void vu_cpu::read_vf(u32 index, u32 out[4]) const { std::memcpy(out, vf[index & 31], 16); }

void vu_cpu::write_vf(u32 index, const u32 in[4]) {
    // Tested after masking, so index 32 is dropped like index 0 and vf0 keeps its constants.
    if (index & 31)
        std::memcpy(vf[index & 31], in, 16);
}

u32 vu_cpu::read_vi(u32 index) const {
    index &= 31;
    return index < 16 ? vi[index] & 0xffff : vi[index];
}

void vu_cpu::write_vi(u32 index, u32 value) {
    index &= 31;
    if (index < 16)
        set_vi16(index, value);
    else
        vi[index] = value;
}

// ---- The saved block ---------------------------------------------------

bool vu_cpu::save_state(output_stream& out) {
    // The bytes of vu_state are the format, so adding or reordering its fields changes what a
    // saved block means. Queued writes are not part of it: save between pairs, after commit.
    return out.write(static_cast<vu_state*>(this), sizeof(vu_state));
}

bool vu_cpu::load_state(input_stream& in) {
    // Read into a copy first, so a truncated block leaves the unit as it was.
    vu_state loaded;
    if (!in.read(&loaded, sizeof loaded)) {
        print_message("%s: state block truncated, not loaded\n", unit_name);
        return false;
    }
    static_cast<vu_state&>(*this) = loaded;
    // What a file cannot be allowed to break: the hard-wired registers.
    vf[0][0] = vf[0][1] = vf[0][2] = 0;
    vf[0][3] = one_bits;
    vi[0] = 0;
    // Writes still queued belong to the state just replaced and would overwrite loaded registers.
    reg32_write_count = 0;
    flags_requested = false;
    // run_pairs gives meaning to 0, 1 and 2; a larger value is taken as a plain pending branch.
    if (branch_pending > 2)
        branch_pending = 1;
    return true;
}

// ---- Debugger ports and registers --------------------------------------

namespace {
template <typename T> T peek(const mem& m, u32 address) {
    u64 v = 0;
    // Assembled byte by byte, low byte first, each address wrapped by itself: with a mask of
    // 0x1fff, a word at 0x1ffe takes its upper two bytes from 0 and 1.
    for (u32 i = 0; i < sizeof(T); ++i)
        v |= u64(m.ram[(address + i) & m.addr_mask]) << (8 * i);
    return static_cast<T>(v);
}
template <typename T> void poke(const mem& m, u32 address, T value) {
    for (u32 i = 0; i < sizeof(T); ++i)
        m.ram[(address + i) & m.addr_mask] = static_cast<u8>(u64(value) >> (8 * i));
}

const char* const integer_names[32] = {
    "vi0", "vi1", "vi2", "vi3", "vi4", "vi5", "vi6", "vi7", "vi8", "vi9", "vi10",
    "vi11", "vi12", "vi13", "vi14", "vi15", "sf", "macf", "cf", "_reserved0", "r", "i",
    "q", "_reserved1", "_reserved2", "_reserved3", "tpc", "cmsar0", "fbrst", "vpustat",
    "_reserved4", "cmsar1"};
}  // namespace

u8 vu_cpu::read8(u32 a) { return peek<u8>(memory, a); }
u16 vu_cpu::read16(u32 a) { return peek<u16>(memory, a); }
u32 vu_cpu::read32(u32 a) { return peek<u32>(memory, a); }
u64 vu_cpu::read64(u32 a) { return peek<u64>(memory, a); }
void vu_cpu::write8(u32 a, u8 v) { poke(memory, a, v); }
void vu_cpu::write16(u32 a, u16 v) { poke(memory, a, v); }
void vu_cpu::write32(u32 a, u32 v) { poke(memory, a, v); }
void vu_cpu::write64(u32 a, u64 v) { poke(memory, a, v); }

const char* vu_cpu::register_name(u32 index) {
    static const struct names {
        char vf[32][8];
        names() {
            for (int i = 0; i < 32; ++i)
                std::snprintf(vf[i], sizeof vf[i], "vf%d", i);
        }
    } table;
    if (index < 32)
        return table.vf[index];
    if (index == 32)
        return "acc";
    if (index == 33)
        return "p";
    if (index < 66)
        return integer_names[index - 34];
    return index == 66 ? "pc" : "";
}

u32 vu_cpu::register_info(u32 index) {
    if (index <= 32)
        return 0xc0000004;
    if (index == 33 || index == 34 + vu_i || index == 34 + vu_q)
        return 0x40000000;
    return 0;
}

u32* vu_cpu::register_address(u32 index) {
    // The numbering must agree with register_name and register_info: 0-31 vf, 32 acc, 33 p, 34-65
    // vi and 66 pc. Up to 32 the pointer leads to four words, beyond that to one.
    if (index < 32)
        return vf[index];
    if (index == 32)
        return acc;
    if (index == 33)
        return &p;
    if (index < 66)
        return &vi[index - 34];
    return index == 66 ? &pc : nullptr;
}

void vu_cpu::get_register32(u32 index, u32* out) {
    u32* p = register_address(index);
    *out = p ? *p : 0;
}
void vu_cpu::get_register64(u32 index, u32 out[2]) {
    u32* p = register_address(index);
    out[0] = p ? p[0] : 0;
    // Only the vectors have a second word (y); for the others p[1] would be a neighbouring field.
    out[1] = p && index <= 32 ? p[1] : 0;
}
void vu_cpu::get_register_f32(u32 index, float* out) {
    u32 v;
    get_register32(index, &v);
    *out = console_float::float_of(v);
}
void vu_cpu::get_register_f64(u32 index, double* out) {
    float f;
    get_register_f32(index, &f);
    *out = f;
}
void vu_cpu::set_register32(u32 index, u32 value) {
    if (index == 0 || index == 34)
        return;  // vf0 and vi0 are hard-wired
    // Indices 35 to 49 are vi1 to vi15, which hold 16 bits.
    if (u32* p = register_address(index))
        *p = index > 34 && index < 50 ? value & 0xffff : value;
}
void vu_cpu::set_register64(u32 index, u32 low, u32 high) {
    set_register32(index, low);
    // Index 0 is left out here too, or the y of vf0 would change.
    if (index > 0 && index <= 32)
        register_address(index)[1] = high;
}
void vu_cpu::set_register_f32(u32 index, float value) {
    set_register32(index, console_float::bits_of(value));
}
void vu_cpu::set_register_f64(u32 index, double value) {
    set_register_f32(index, static_cast<float>(value));
}

// ---- Branch analysis and disassembly -----------------------------------

int vu_cpu::analyze_branch(u32 lower, u32 upper, u32 at, u32* target) {
    if ((at & 4) || (upper & (vu_bit_i | vu_bit_e)))
        return 0;
    const decode_entry* e = vu_decode_lookup(vu_lower_tables, 0, lower);
    if (e->flags & df_relative) {
        // The low 11 bits are a signed count of pairs from the next pair: 0x7ff is -1, or -8
        // bytes, so a branch at 0x40 targets 0x40 + 8 - 8 = 0x40, itself.
        u32 offset = static_cast<u32>((static_cast<s32>(lower << 21) >> 21) * 8);
        *target = at + 8 + offset;
    } else if (e->flags & df_register) {
        *target = 8 * vi16((lower >> 11) & 31);
    } else {
        return 0;
    }
    return (e->flags & df_link_other) ? 1 : 2;
}

void vu_cpu::disassemble(u32 at, const u32 pair[2], char* out) { vu_disassemble(at, pair, out); }
void vu_cpu::disassemble_macro(u32 word, char* out) { vu_disassemble_macro(word, out); }
