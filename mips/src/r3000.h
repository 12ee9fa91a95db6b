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
constexpr u32 trap_word = 0x4c444444;        // execute breakpoint
constexpr u32 bios_printf_word = 0x4c444445;

enum : u32 {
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
    cause_bd = 1u << 31,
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
    // Exception entry: code, coprocessor number, interrupt number.
    void raise_exception(u32 code, u32 coprocessor, u32 interrupt);
    void check_interrupts();
    void stop_request();
    void rfe();
    void write_cop0(u32 reg, u32 value);
    void illegal_instruction(u32 word);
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
    struct trapped_word {
        u32 offset;    // in RAM
        u32 physical;  // as the debugger named it
    };
    std::vector<trapped_word> trapped_words;
    trap_watch* trap_listener = nullptr;
    u8 isolated_scratch[4];  // where stores land while the cache is isolated
    // A branch met in a delay slot hands its target to the running branch.
    u32 chained_target = 0;
    bool chained = false;
};

// One line of disassembly into out, or through print_message when null.
void r3000_disassemble(mips_cpu* cpu, u32 pc, u32 word, char* out);
// Branch analysis: 0 no branch; else writes the target and answers 1 for a
// call (link), 2 otherwise.
int r3000_analyze_branch(r3000_cpu* cpu, u32 word, u32 pc, u32* target);
