// The R3000A: the PS1's processor (and the PS2's I/O processor), with its
// register state, slice execution, interrupts, exceptions and the guest
// memory paths.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "mips/src/decode.h"
#include "mips/src/mips_base.h"
#include "platform/stream.h"
#include "platform/types.h"

// A load in flight: register index (0 = empty) and the value it brings.
struct r3000_load_slot {
    u32 reg;
    u32 value;
};

// The register state block. Its byte layout is also the state-file format
// (568 bytes, little-endian, at these offsets); it is written and read
// field by field, never copied whole.
struct r3000_state {
    s32 cycles_done;       //   0: sixteenths done in finished slices
    s32 slice_budget;      //   4: budget of the running slice, 0 between
    s32 budget_left;       //   8: what is left of it
    s32 stop_carry;        //  12: budget set aside by a stop or a deadline
    u32 next_pc;           //  16: branch target while its delay slot runs
    u32 pc;                //  20: next instruction to fetch
    u8 break_hit;          //  24: the halting trap word ran in this slice
    u8 in_delay_slot;      //  25
    u8 padding[2];         //  26
    u32 gpr[32];           //  28
    u32 reserved;          // 156
    u32 lo;                // 160
    u32 hi;                // 164
    u32 cop0[32];          // 168: 12 SR, 13 CAUSE, 14 EPC, 15 PRId
    u32 gte_ctrl[32];      // 296
    u32 gte_data[32];      // 424
    r3000_load_slot pending_load;  // 552: queued by a load, lands after the next instruction
    r3000_load_slot commit_load;   // 560: landing at the end of this step (empty between steps)
};
static_assert(sizeof(r3000_state) == 568);
static_assert(offsetof(r3000_state, gte_ctrl) == 296);
static_assert(offsetof(r3000_state, gte_data) == 424);
static_assert(offsetof(r3000_state, commit_load) == 560);

constexpr u32 r3000_state_size = 568;
constexpr u32 r3000_instruction_cost = 26;  // sixteenths of a cycle
// What a load from main RAM adds to its instruction: about five cycles in all.
constexpr u32 r3000_ram_load_cost = 54;
constexpr u32 trap_word = 0x4c444444;        // execute breakpoint
constexpr u32 bios_printf_word = 0x4c444445;

// Words of primary opcode 63 (0xfc000000 and up) are the host's: test
// programs show their text (0xfc0000cc: the character cc) and their end
// through them. They are shown and passed over, never reserved words.
constexpr u32 host_word_opcode = 63;

enum : u32 {
    cop0_bpc = 3,
    cop0_bda = 5,
    cop0_tar = 6,        // JUMPDEST (TAR): the guest reads it, never writes it
    cop0_dcic = 7,
    cop0_badvaddr = 8,
    cop0_bdam = 9,
    cop0_bpcm = 11,
    cop0_sr = 12,
    cop0_cause = 13,
    cop0_epc = 14,
    cop0_prid = 15,
};

// SR and CAUSE bits.
enum : u32 {
    sr_iec = 1u << 0,
    sr_kuc = 1u << 1,
    sr_isc = 1u << 16,
    sr_bev = 1u << 22,
    sr_cu0 = 1u << 28,
    sr_cu2 = 1u << 30,
    cause_bd = 1u << 31,
};

// Exception codes (CAUSE bits 2-6).
struct r3000_exc {
    enum : u32 {
        interrupt = 0,
        load_address = 4,    // AdEL: a load or a fetch
        store_address = 5,   // AdES
        fetch_bus = 6,       // IBE
        syscall = 8,
        breakpoint = 9,      // break, and the debug exception
        reserved = 10,       // RI
        unusable = 11,       // CpU
        overflow = 12,       // Ov
    };
};

// DCIC: what hit (bits 0-5, set by the processor) and what is armed.
enum : u32 {
    dcic_hit = 1u << 0,
    dcic_hit_code = 1u << 1,
    dcic_hit_data = 1u << 2,
    dcic_hit_read = 1u << 3,
    dcic_hit_write = 1u << 4,
    dcic_hit_jump = 1u << 5,
    dcic_master1 = 1u << 23,
    dcic_code = 1u << 24,
    dcic_data = 1u << 25,
    dcic_data_read = 1u << 26,
    dcic_data_write = 1u << 27,
    dcic_jump = 1u << 28,
    dcic_jump_master = 1u << 29,
    dcic_break_master = 1u << 30,
    dcic_master2 = 1u << 31,
    // The bits a guest can write: the rest read 0.
    dcic_writable = 0xff80f03fu,
};

// The cache control register, a word at 0xfffe0130 (that address only):
// bits 3 and 7 together give the data cache to the scratchpad.
constexpr u32 cache_control_address = 0xfffe0130;
enum : u32 {
    cache_scratchpad = (1u << 3) | (1u << 7),
    cache_zero_bits = (1u << 6) | (1u << 10),  // read as 0
    cache_control_bios = 0x0001e988,           // what the BIOS leaves there
};

class r3000_recompiler;
struct recompiler_stats;

extern const cpuinfo r3000_info;
extern const decode_table r3000_tables[6];

class r3000_cpu final : public mips_cpu, public r3000_state {
public:
    explicit r3000_cpu(const mem& description);
    ~r3000_cpu() override;

    void reset();
    // Runs one slice of cycles; false when it ended on the trap word.
    bool execute(s32 cycles);
    // Interrupt input line 0..7 (CAUSE bit 8 + line).
    void set_interrupt_line(u32 line, bool on);
    bool save_state(output_stream& out);
    // Refuses (false, nothing changed) a block that cannot be read whole.
    bool load_state(input_stream& in);

    // One interpreter step; a forced step ignores the budget (delay slots).
    bool step(bool forced);
    // Exception entry: code, coprocessor number, interrupt number. An
    // interrupt names the instruction at pc (not yet run), every other
    // code the one that has just run (pc is past it).
    void raise_exception(u32 code, u32 coprocessor, u32 interrupt);
    // The entry itself: `at` is the instruction EPC names (the branch
    // before it while in a delay slot); `offset` from the vector base is
    // 0x80, or 0x40 for the debug exception.
    void enter_exception(u32 code, u32 coprocessor, u32 interrupt, u32 at, u32 offset);
    // The exception of the instruction that has just run.
    void instruction_exception(u32 code, u32 coprocessor = 0) {
        enter_exception(code, coprocessor, 0, pc - 4, 0x80);
    }
    // An address error at the address the instruction formed.
    void address_error(u32 code, u32 address) {
        cop0[cop0_badvaddr] = address;
        instruction_exception(code);
    }
    // The instruction at pc cannot be fetched: pc is not a word address
    // (AdEL) or names no RAM or ROM (IBE).
    void fetch_address_error();
    // An armed data breakpoint on the access the instruction that has just
    // run made: the debug exception (the access is done).
    void data_break(u32 address, bool store);
    // A guest execute breakpoint on the instruction at pc: the debug
    // exception is entered before it runs (true).
    bool code_break();
    // Guest breakpoints are armed (DCIC with its enables): slices run on
    // the interpreter's checking steps.
    bool watching() const { return guest_watch != 0; }
    void watched_step();
    // Instruction fetch outside RAM and ROM: the word a fetch that found
    // nothing hands to the decoder, which raises the bus error.
    u32 fetch_failed() {
        fetch_fault = 1;
        return fetch_fault_word;
    }
    static constexpr u32 fetch_fault_word = 0xffffffff;
    // Whether code runs from the masked address: RAM and the ROM only.
    bool executable(u32 masked_address) const {
        return masked_address - memory.rom_addr < memory.rom_size ||
               (ramblock && masked_address >= ramblock->addr && masked_address <= ramblock->end);
    }
    // Masked addresses below it are RAM for recompiled stores: the RAM
    // limit, or 0 while the cache is isolated (every store then takes the
    // full path, which drops it).
    u32 store_limit = 0;
    void refresh_store_limit() { store_limit = (cop0[cop0_sr] & sr_isc) ? 0 : memory.ram_limit; }
    // The cache control register (0xfffe0130): state files of versions
    // that did not keep it load with the BIOS's value.
    u32 cache_control = 0;
    bool save_cache_control(output_stream& out);
    void load_cache_control(input_stream& in);
    void check_interrupts();
    void stop_request();
    void rfe();
    void write_cop0(u32 reg, u32 value);
    void illegal_instruction(u32 word);
    // A word the processor does not have: RI, or CpU for a coprocessor
    // whose SR enable bit is clear.
    void reserved_instruction(u32 word);
    // Whether a memory block does not answer now (the scratchpad while the
    // cache control does not give the data cache to it).
    bool block_off(const memory_block* b) const {
        return (b->flags & mb_scratchpad) && (cache_control & cache_scratchpad) != cache_scratchpad;
    }
    void bios_printf();
    // A branch's common tail: run the delay slot, then go to target.
    void branch_to(u32 target);
    // A conditional branch: not taken, it runs its delay slot and goes on
    // after it; in another branch's delay slot it then changes nothing.
    void branch_if(bool taken, u32 target) {
        if (taken)
            branch_to(target);
        else if (!in_delay_slot)
            branch_to(pc + 4);
    }
    // A load that lands after the next instruction (which still sees the
    // old value); a later write to the same register cancels the one in flight.
    void delayed_load(u32 reg, u32 value) {
        if (commit_load.reg == reg)
            commit_load.reg = 0;
        pending_load = {reg, value};
    }
    // An immediate register write that beats a load landing in this step.
    void write_gpr(u32 reg, u32 value) {
        if (commit_load.reg == reg)
            commit_load.reg = 0;
        gpr[reg] = value;
    }
    // The value an unaligned load merges into: the one in flight to the
    // same register, else the register itself.
    u32 merge_base(u32 reg) const {
        return commit_load.reg == reg ? commit_load.value : gpr[reg];
    }
    // One instruction's routine as a step runs it after a load: the load
    // in flight lands once the routine is done (the recompiler runs the
    // rows without code of their own through this too).
    void run_with_load_in_flight(decode_handler handler, u32 word);
    // Lands the load whose slot is running now (before a branch's delay slot).
    void land_load() {
        // Without a branch: a cancelled load lands in r0, which is cleared.
        gpr[commit_load.reg] = commit_load.value;
        gpr[0] = 0;
        commit_load = {0, 0};
    }

    // Guest memory paths of loads and stores (address as the guest formed
    // it). Misaligned or unmapped reads give 0; such writes are dropped.
    // A load or store also spends what its region costs beyond RAM's; the
    // sixteenths charged since access_charge was last cleared add up there.
    s32 access_charge = 0;
    u32 cpu_read_mem8(u32 address);
    u32 cpu_read_mem16(u32 address);
    u32 cpu_read_mem32(u32 address);
    void cpu_write_mem8(u32 address, u32 value);
    void cpu_write_mem16(u32 address, u32 value);
    void cpu_write_mem32(u32 address, u32 value);

    // Debugger ports over the processor's own address space: host memory
    // only; all ones where there is none, writes dropped there.
    u8 read8(u32 address) override;
    u16 read16(u32 address) override;
    u32 read32(u32 address) override;
    u64 read64(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write16(u32 address, u16 value) override;
    void write32(u32 address, u32 value) override;
    void write64(u32 address, u64 value) override;

    const char* name() override { return "r3000"; }
    u32 get_pc() override { return pc; }
    u32 get_resume_pc() override { return in_delay_slot ? next_pc : pc; }
    // Instructions are whole words: the low two bits of a new pc are dropped.
    void set_pc(u32 value) override { pc = value & ~3u; }
    u32 register_count() override { return 116; }
    const char* register_name(u32 index) override;
    u32 register_info(u32) override { return 0; }
    void get_register_f64(u32, double* out) override { *out = 0; }
    void get_register_f32(u32, float* out) override { *out = 0; }
    void get_register64(u32, u32 out[2]) override { out[0] = out[1] = 0; }
    void get_register32(u32 index, u32* out) override { *out = *register_address(index); }
    void set_register_f64(u32, double) override {}
    void set_register_f32(u32, float) override {}
    void set_register64(u32, u32, u32) override {}
    void set_register32(u32 index, u32 value) override;
    u32* register_address(u32 index) override;
    u32 translate_virtual(u32 address) override { return address; }
    bool reserved24() override { return false; }

    // Recompiled code: the slice body in recompiler mode (false when the
    // host gives no executable memory), stale-code marking for guest
    // writes, and what is compiled now.
    bool run_recompiled();
    void invalidate_code(u32 start, u32 end) override;
    // The processor's own store to RAM (masked address): the recompiler
    // hears of it only where its page holds code or watched ranges, and
    // not at all while there is no recompiler.
    void note_ram_store(u32 masked_address) {
        if (code_pages && (code_pages[(masked_address & memory.ram_mask) >> code_page_shift] & 3))
            invalidate_recompiled(masked_address & ~3u, (masked_address & ~3u) + 4);
    }
    // After the store landed: a word the debugger trapped hears of it.
    void note_ram_stored(u32 masked_address) {
        if (!trap_pages.empty() && trap_pages[(masked_address & memory.ram_mask) >> code_page_shift])
            traps_written(masked_address & ~3u, (masked_address & ~3u) + 4);
    }
    void invalidate_recompiled(u32 start, u32 end);
    void watch_trap(u32 physical, bool on, trap_watch* watch) override;
    // The trapped words in [start, end) (RAM offsets) go to the watch.
    void traps_written(u32 start, u32 end);
    recompiler_stats get_recompiler_stats() const;
    std::unique_ptr<r3000_recompiler> recompiler;  // made on first use
    // The recompiler's page marks over RAM, by RAM offset >> code_page_shift
    // (null until there is a recompiler).
    const u8* code_pages = nullptr;
    static constexpr u32 code_page_shift = 10;
    // Per RAM page, how many debugger traps it holds (empty while none).
    std::vector<u16> trap_pages;

private:
    // The links of a chain of branches in delay slots, after the first slot.
    void follow_chain();
    // Guest breakpoints armed (from DCIC), and a fetch that found no memory.
    void update_watch();
    u8 guest_watch = 0;
    u8 fetch_fault = 0;
    struct trapped_word {
        u32 offset;    // in RAM
        u32 physical;  // as the debugger named it
    };
    std::vector<trapped_word> trapped_words;
    trap_watch* trap_listener = nullptr;
    // A branch met in a delay slot hands its target to the running branch.
    u32 chained_target = 0;
    bool chained = false;
};

// One line of disassembly into out, or through print_message when null.
void r3000_disassemble(mips_cpu* cpu, u32 pc, u32 word, char* out);
// Branch analysis: 0 no branch; else writes the target and answers 1 for a
// call (link), 2 otherwise.
int r3000_analyze_branch(r3000_cpu* cpu, u32 word, u32 pc, u32* target);
