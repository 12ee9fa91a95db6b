// The R5900: the PS2's main processor, a 64-bit MIPS with 128-bit general
// registers, two multiply pipelines, a 48-entry TLB and privilege segments.
// It runs as an interpreter over its decode tables, or in the recompiler
// mode of the base through generated code that calls the same routines.
#pragma once

#include <cstddef>
#include <memory>

#include "mips/src/mips_base.h"
#include "mips/src/mips_mmu.h"
#include "platform/stream.h"
#include "platform/types.h"

class r5900_recompiler;
struct r5900_recompiler_stats;

// One 128-bit register, little-endian: doubleword 0 holds bits 0-63.
union r5900_reg {
    u64 d[2];
    s64 sd[2];
    u32 w[4];
    s32 sw[4];
    u16 h[8];
    s16 sh[8];
    u8 b[16];
    s8 sb[16];
};
static_assert(sizeof(r5900_reg) == 16);

struct r5900_tlb_entry {
    u32 page_mask;
    u32 entry_hi;
    u32 entry_lo0;
    u32 entry_lo1;
};

constexpr u32 mips_num_tlb_entries = 48;

// Byte layout of the saved register block. The live object keeps the same
// fields (minus the host-only page map and pointer tables); the block is
// written and read field by field at these offsets.
namespace r5900_layout {
constexpr u32 committed = 0x0;
constexpr u32 slice_budget = 0x4;
constexpr u32 budget_left = 0x8;
constexpr u32 carried = 0xc;
constexpr u32 next_pc = 0x10;
constexpr u32 pc = 0x14;
constexpr u32 stop = 0x18;
constexpr u32 in_delay_slot = 0x19;
constexpr u32 tlb = 0x1c;
constexpr u32 segment_map = 0x31c;
constexpr u32 page_map = 0x320;
constexpr u32 page_map_size = 0x1000000;
constexpr u32 gpr = 0x1000320;
constexpr u32 lo = 0x1000520;
constexpr u32 hi = 0x1000530;
constexpr u32 sa = 0x1000540;
constexpr u32 cop0 = 0x1000544;
constexpr u32 fpr = 0x10005c8;
constexpr u32 acc = 0x10006c8;
constexpr u32 fcr = 0x10006d0;
constexpr u32 single_view = 0x1000750;
constexpr u32 double_view = 0x10007d0;
constexpr u32 count_reference = 0x1000850;
constexpr u32 compare_hit = 0x1000854;
constexpr u32 size = 0x1000858;
}  // namespace r5900_layout

enum : u32 {
    c0_index = 0,
    c0_random = 1,
    c0_entrylo0 = 2,
    c0_entrylo1 = 3,
    c0_context = 4,
    c0_pagemask = 5,
    c0_wired = 6,
    c0_badvaddr = 8,
    c0_count = 9,
    c0_entryhi = 10,
    c0_compare = 11,
    c0_status = 12,
    c0_cause = 13,
    c0_epc = 14,
    c0_prid = 15,
    c0_config = 16,
    c0_errorepc = 30,
    c0_condition = 31,
};

// Status bits.
enum : u32 {
    st_ie = 1u << 0,
    st_exl = 1u << 1,
    st_erl = 1u << 2,
    st_ksu_shift = 3,
    st_eie = 1u << 16,
    st_edi = 1u << 17,
    st_bev = 1u << 22,
};

// Exception codes the processor raises.
enum : u32 {
    exc_interrupt = 0,
    exc_tlb_load = 2,
    exc_tlb_store = 3,
    exc_address_load = 4,
    exc_address_store = 5,
    exc_syscall = 8,
    exc_break = 9,
    exc_trap = 13,
};

// Segment class maps per privilege mode (two bits per 512 MB segment).
constexpr u32 segments_kernel = 0x5055;
constexpr u32 segments_supervisor = 0xdf55;
constexpr u32 segments_user = 0xff55;
constexpr u32 segments_none = 0xffffffff;

// translate() flags.
enum : u32 {
    tr_write = 1,
    tr_probe = 2,
};

struct r5900_state {
    u32 committed = 0;
    u32 slice_budget = 0;
    s32 budget_left = 0;
    s32 carried = 0;
    u32 next_pc = 0;
    u32 pc = 0;
    u8 stop = 0;
    u8 in_delay_slot = 0;
    r5900_tlb_entry tlb[mips_num_tlb_entries] = {};
    u32 segment_map = 0;
    r5900_reg gpr[32] = {};
    r5900_reg lo = {};
    r5900_reg hi = {};
    u32 sa = 0;
    u32 cop0[32] = {};
    u32 fpr[32][2] = {};  // a single in word 0 of its slot
    u32 acc[2] = {};
    u32 fcr[32] = {};
    u32 count_reference = 0;
    u8 compare_hit = 0;
};

class vu_cpu;

extern const cpuinfo r5900_info;
extern const decode_table r5900_tables[19];

class r5900_cpu final : public mips_mmu_cpu, public r5900_state {
public:
    // vu0: the vector unit reached as coprocessor 2 (not owned).
    explicit r5900_cpu(const mem& description, vu_cpu* vu0 = nullptr);
    ~r5900_cpu() override;

    void reset();
    // Runs one slice of cycles; false when a break word stopped it.
    bool execute(s32 cycles);
    void set_interrupt_line(u32 line, bool on);
    bool save_state(output_stream& out);
    // Refuses (false, nothing changed) a block that cannot be read whole.
    bool load_state(input_stream& in);

    // One interpreter step: an instruction, and when it branches, its delay
    // slot too (which ignores the budget).
    void step(bool forced);
    // A branch's common tail: the delay slot runs next, then the target.
    void branch_to(u32 target);
    void raise_exception(u32 code, u32 coprocessor = 0, u32 line = 0);
    void check_interrupts();
    void select_segment_map();
    // Cycle time of the running slice, in whole cycles.
    u32 cycle_time() const;
    void write_cop0(u32 reg, u32 value);
    u32 read_cop0(u32 reg);
    void eret();
    u32 draw_random();
    void illegal_instruction(u32 word);

    // Address translation: false when it failed (an exception was raised
    // unless probing).
    bool translate(u32 vaddr, u32* physical, u32 flags);
    // TLB instructions.
    void tlbr();
    void tlbwi();
    void tlbwr();
    void tlbp();
    // Refills the page map from the TLB as the lookup sees it for the
    // current ASID: after every TLB write, ASID change and state load.
    void rebuild_page_map();

    // Guest memory paths of loads and stores (virtual addresses).
    // Failed, misaligned or unmapped reads give 0; such writes are dropped.
    u8 cpu_read8(u32 vaddr);
    u16 cpu_read16(u32 vaddr);
    u32 cpu_read32(u32 vaddr);
    u64 cpu_read64(u32 vaddr);
    void cpu_write8(u32 vaddr, u8 value);
    void cpu_write16(u32 vaddr, u16 value);
    void cpu_write32(u32 vaddr, u32 value);
    void cpu_write64(u32 vaddr, u64 value);

    // Debugger ports over the physical address space: host memory only.
    u8 read8(u32 address) override;
    u16 read16(u32 address) override;
    u32 read32(u32 address) override;
    u64 read64(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write16(u32 address, u16 value) override;
    void write32(u32 address, u32 value) override;
    void write64(u32 address, u64 value) override;

    const char* name() override { return "r5900"; }
    u32 get_pc() override { return pc; }
    u32 get_resume_pc() override { return in_delay_slot ? next_pc : pc; }
    void set_pc(u32 value) override { pc = value & ~3u; }
    u32 register_count() override { return 394; }
    const char* register_name(u32 index) override;
    u32 register_info(u32 index) override;
    void get_register_f64(u32 index, double* out) override;
    void get_register_f32(u32 index, float* out) override;
    void get_register64(u32 index, u32 out[2]) override;
    void get_register32(u32 index, u32* out) override;
    void set_register_f64(u32 index, double value) override;
    void set_register_f32(u32 index, float value) override;
    void set_register64(u32 index, u32 low, u32 high) override;
    void set_register32(u32 index, u32 value) override;
    u32* register_address(u32 index) override;
    u32 translate_virtual(u32 address) override;
    bool reserved24() override { return false; }

    void disassemble(u32 at, u32 word, char* out);

    vu_cpu* vu0;

    // Generated code for [start, end) of physical memory goes stale.
    void invalidate_code(u32 start, u32 end) override;
    r5900_recompiler_stats get_recompiler_stats() const;
    // The recompiler, made now when there is none yet: its write watch
    // (add_range_handler, link_range, find_range) hears the processor's
    // stores in the interpreter too.
    r5900_recompiler& code_recompiler();

private:
    friend class r5900_recompiler;
    friend struct r5900_recompiler_helpers;
    std::unique_ptr<r5900_recompiler> recompiler;  // made at the first recompiled slice
    // Runs the slice's body in generated code; false when the host gives
    // no executable memory (the interpreter runs it then).
    bool run_recompiled();
    void execute_one();
    u8 branch_set = 0;       // the instruction just run is a taken branch
    u8 exception_taken = 0;  // the instruction just run raised an exception
    template <typename T> T read_physical(u32 vaddr, u32 p);
    template <typename T> void write_physical(u32 vaddr, u32 p, T value);
};

// One line of disassembly into out, or through print_message when null.
void r5900_disassemble(mips_cpu* cpu, u32 pc, u32 word, char* out);
// Branch analysis: 0 no branch; else writes the target and answers 1 for a
// call (link), 2 otherwise.
int r5900_analyze_branch(r5900_cpu* cpu, u32 word, u32 pc, u32* target);
