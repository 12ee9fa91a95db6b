// The PS2's vector units, VU0 and VU1: each runs micro programs as pairs of
// 32-bit instructions (an upper, floating-point one and a lower one) from
// its own micro memory, on 32 vector registers of four floats, 16 integer
// registers and the control registers. VU0 is also the R5900's coprocessor
// 2, which hands it single instructions ("macro mode"). The units are
// always interpreted.
//
// Within a pair every instruction reads the registers as they were before
// the pair: vector results are queued and written when the pair ends,
// followed by the flag update of the upper instruction.
#pragma once

#include <cstddef>
#include <vector>

#include "mips/src/decode.h"
#include "mips/src/mips_base.h"
#include "platform/stream.h"
#include "platform/types.h"

// What a unit asks of its VIF.
class vu_port {
public:
    virtual ~vu_port() = default;
    // GIF path 1 reads a packet from packet (inside data memory).
    virtual void xgkick(const u8* packet, const u8* data_end, const u8* data_start) = 0;
    virtual u16 top() = 0;
    virtual u16 itop() = 0;
    // A D or T bit stopped the unit.
    virtual void debug_stop() = 0;
    // An E bit ended the micro program.
    virtual void program_end() = 0;
};

// Control registers, by their number among the integer registers.
enum : u32 {
    vu_sf = 16,       // status flags
    vu_macf = 17,     // MAC flags
    vu_cf = 18,       // clip flags
    vu_r = 20,        // random
    vu_i = 21,        // f32 bits
    vu_q = 22,        // f32 bits
    vu_tpc = 26,
    vu_cmsar0 = 27,
    vu_fbrst = 28,
    vu_vpustat = 29,
    vu_cmsar1 = 31,
};

// Upper-word flag bits.
enum : u32 {
    vu_bit_i = 1u << 31,
    vu_bit_e = 1u << 30,
    vu_bit_m = 1u << 29,
    vu_bit_d = 1u << 28,
    vu_bit_t = 1u << 27,
};

// The register block: 704 bytes, little-endian, saved and loaded whole.
struct vu_state {
    u32 vf[32][4];      // x, y, z, w as f32 bits; vf[0] = (0, 0, 0, 1.0)
    u32 acc[4];
    u32 p;              // elementary-function result
    u32 vi[32];         // 0-15: 16-bit registers in the low half; 16-31: control
    u32 cycles_done;    // sixteenths of a cycle consumed by execute
    u32 slice;          // budget execute was given, in sixteenths
    s32 budget;         // sixteenths left in the running slice
    u32 break_budget;   // budget to report after a stop at a breakpoint
    u32 pc;             // byte address of the next pair in micro memory
    u32 branch_target;
    u8 branch_pending;  // 1 a branch, 2 the end after the next pair
    u8 break_hit;
    u8 macro_started;   // a callms or callmsr started a program
    u8 padding;
    u32 q_countdown;    // pairs until the pending Q result lands (0 none)
    u32 q_pending;
    u32 p_countdown;
    u32 p_pending;
};
static_assert(sizeof(vu_state) == 704);
static_assert(offsetof(vu_state, acc) == 512);
static_assert(offsetof(vu_state, vi) == 532);
static_assert(offsetof(vu_state, cycles_done) == 660);
static_assert(offsetof(vu_state, pc) == 676);
static_assert(offsetof(vu_state, branch_pending) == 684);
static_assert(offsetof(vu_state, q_countdown) == 688);
static_assert(offsetof(vu_state, p_pending) == 700);

extern const cpuinfo vu_info;
// The two descriptor arrays, looked up with vu_decode_lookup: micro mode
// from descriptor 0 of each; macro mode from lower descriptor 1, then the
// upper descriptors when the lower row is invalid.
extern const decode_table vu_lower_tables[15];
extern const decode_table vu_upper_tables[15];

constexpr u32 vu_break_word = 0x4c444444;  // the debugger's trap in the lower slot

// Told by a slice that finds the unit running no micro program, whatever
// ended it (an E bit, a reset, a write to vpustat, a loaded state).
class vu_idle_watch {
public:
    virtual ~vu_idle_watch() = default;
    virtual void unit_idle() = 0;
};

class vu_cpu final : public mips_cpu, public vu_state {
public:
    static constexpr u32 max_reg32_writes = 16;

    // mem.ram: micro memory, then data memory, ram_limit bytes in all
    // (VU0 4 KB + 4 KB, VU1 16 KB + 16 KB); addr_mask = ram_limit - 1. VU1
    // is given VU0, which holds VU1's run and stop status. Neither the port
    // nor VU0 is owned; the port may be null (no VIF attached).
    vu_cpu(const mem& description, const char* unit_name, vu_port* port, vu_cpu* vu0 = nullptr);
    ~vu_cpu() override;

    void reset();
    // Starts a micro program at start_pc; with break_at_start set, the
    // next slice stops before its first pair and start_break tells why.
    void start_microprogram(u32 start_pc);
    bool break_at_start = false;
    bool start_break = false;
    // The next slice stops before it runs a pair (start_break set).
    void break_before_next_pair();
    void resume();
    bool is_running() const;
    // Runs one slice; false when it stopped at a breakpoint.
    bool execute(s32 cycles);
    vu_idle_watch* idle_watch = nullptr;  // not owned
    // VU0: one instruction handed over by the R5900.
    void execute_macro(u32 word);

    // The R5900's moves. vf0 and vi0 cannot be written.
    void read_vf(u32 index, u32 out[4]) const;
    void write_vf(u32 index, const u32 in[4]);
    u32 read_vi(u32 index) const;
    void write_vi(u32 index, u32 value);

    bool save_state(output_stream& out);
    // Refuses (false, nothing changed) a block that cannot be read whole.
    bool load_state(input_stream& in);

    // Host pointer of a byte of the unit's memory, or null past its end.
    // (Micro memory is also the unit's one memory block, so that traps can
    // be written into it; data memory holds no instructions.)
    u8* memory_pointer(u32 address);

    // The debugger's branch analysis for the pair at pc: 0 none (or pc
    // names the upper word), 1 a call, 2 another branch. A lower word under
    // an I bit is an immediate, and a branch beside an E bit never leads
    // past the one pair that still runs.
    int analyze_branch(u32 lower, u32 upper, u32 at, u32* target);

    void disassemble(u32 at, const u32 pair[2], char* out);
    void disassemble_macro(u32 word, char* out);

    // Debugger ports: the whole buffer at (address & addr_mask).
    u8 read8(u32 address) override;
    u16 read16(u32 address) override;
    u32 read32(u32 address) override;
    u64 read64(u32 address) override;
    void write8(u32 address, u8 value) override;
    void write16(u32 address, u16 value) override;
    void write32(u32 address, u32 value) override;
    void write64(u32 address, u64 value) override;

    const char* name() override { return unit_name; }
    u32 get_pc() override { return pc; }
    u32 get_resume_pc() override { return branch_pending ? branch_target : pc; }
    void set_pc(u32 value) override { pc = value; }
    u32 register_count() override { return 67; }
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
    u32 translate_virtual(u32 address) override { return address; }
    bool reserved24() override { return false; }
    // The debugger's traps, counted by pair of micro memory: a lower word
    // under an I bit is the immediate, and only a trap placed there stops
    // the unit even when the immediate has the trap's bits.
    void watch_trap(u32 physical, bool on, trap_watch* watch) override;

    // ---- What the instruction handlers use ----
    bool is_vu1() const { return vu0_unit != nullptr; }
    // The 32-bit word of data memory at quadword q, component c (wraps).
    u32& data_word(u32 q, u32 c);
    u32 micro_word(u32 address) const;
    // A write made when the pair (or macro instruction) ends.
    void queue_write(u32* cell, u32 value);
    // The upper instruction's flag update, from its results (f32 bits of
    // components x, y, z, w) in the dest mask (bit 3 x .. bit 0 w), with
    // the components whose narrowing overflowed or underflowed.
    void request_flags(const u32 value[4], u32 dest, u32 overflow, u32 underflow);
    // A 16-bit integer register (index taken modulo 16).
    u32 vi16(u32 index) const { return vi[index & 15] & 0xffff; }
    void set_vi16(u32 index, u32 value) {
        if (index & 15)
            vi[index & 15] = value & 0xffff;
    }
    void make_branch(u32 target) {
        branch_pending = 1;
        branch_target = target;
    }
    // Q and P: a new operation first lands the pending result.
    void complete_q();
    void complete_p();
    void start_q(u32 latency, u32 value);
    void start_p(u32 latency, u32 value);
    // This unit's byte of the shared fbrst and vpustat registers.
    u32 control_byte(u32 reg) const;
    void set_control_byte(u32 reg, u32 value);
    vu_port* port() const { return vif; }
    void set_port(vu_port* p) { vif = p; }
    u32 data_size() const { return memory.ram_limit / 2; }
    u8* data_memory() const { return memory.ram + data_size(); }

private:
    void commit();
    // Runs pairs until the slice is over.
    void run_pairs();
    // Whether the debugger placed a trap on the pair at micro address at.
    bool trapped(u32 at) const;

    char unit_name[8];
    vu_port* vif;
    vu_cpu* vu0_unit;  // VU1 only: VU0, holder of the shared status
    struct reg32_write {
        u32* cell;
        u32 value;
    };
    reg32_write reg32_writes[max_reg32_writes];
    u32 reg32_write_count = 0;
    // The pending flag update.
    bool flags_requested = false;
    u32 flag_values[4] = {};
    u32 flag_dest = 0, flag_overflow = 0, flag_underflow = 0;
    std::vector<u16> trapped_pairs;
};

// Disassembly of a pair (lower at at, upper at at + 4) and of a macro
// instruction; out holds at least 160 bytes.
void vu_disassemble(u32 at, const u32 pair[2], char* out);
void vu_disassemble_macro(u32 word, char* out);
// The decode entry of a macro instruction word.
const decode_entry* vu_macro_entry(u32 word);
