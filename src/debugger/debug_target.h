// Debug targets: the adapter through which a monitor, its breakpoints and
// the expression language drive one processor without knowing which. There
// are four, one per processor that can be debugged; a target asks for its
// processor at each call, and one whose processor the machine lacks (the
// R5900 and the vector units in PS1 mode) reports itself absent.
//
// Stopping and resuming go through the front end's run control, which the
// front end installs (debugger_run_control); until it does, the targets
// keep the run flags themselves, which is what the tests use.
#pragma once

#include "mips/src/mips_base.h"

class vu_cpu;
#include "platform/types.h"

class monitor;

// The front end's side of run control (processor numbers: 0 R3000A,
// 1 R5900, 2 VU0, 3 VU1).
struct debugger_run_control {
    void (*stop)(u32 cpu) = nullptr;
    void (*resume)(u32 cpu) = nullptr;
    bool (*stopped)() = nullptr;
    void (*set_paused)(bool pause, int source) = nullptr;
    void (*reset_cpu)() = nullptr;
};
extern debugger_run_control debugger_control;

// What the targets fall back on without a front end.
extern s32 debugger_fallback_run_flags[4];
extern bool debugger_fallback_stopped;

enum branch_kind : u8 {
    branch_none = 0,
    branch_call = 1,   // writes a return address
    branch_other = 2,
};

class debug_target {
public:
    virtual ~debug_target() = default;
    virtual void attach(monitor* m) { (void)m; }
    virtual void detach() {}
    // The processor, or null while the machine has none of this kind.
    virtual mips_cpu* cpu() = 0;
    bool present() { return cpu() != nullptr; }
    virtual const char* name() = 0;
    virtual void resume() = 0;
    virtual void stop() = 0;
    virtual bool is_stopped() = 0;
    virtual void reset() = 0;
    virtual void set_paused(bool paused) = 0;
    virtual void disassemble(u32 pc, const u32* words, char* out) = 0;
    virtual u32 disassembly_width() { return 32; }
    virtual u8* host_pointer(u32 address) = 0;
    virtual u8 analyze_branch(u32 word, u32 pc, u32* target) = 0;
    // The address mask applied to every address the debugger keeps.
    virtual u32 address_mask() = 0;
    virtual memory_block* find_memory_block(u32 address) { (void)address; return nullptr; }
    // Whether the processor's own loads and stores reach the address
    // without an exception (a TLB miss or a privilege fault).
    virtual bool accessible(u32 address) { (void)address; return true; }
    virtual u32 extra_breakpoint_count() { return 0; }
    // String id of a target-specific breakpoint kind, or null.
    virtual const char* extra_breakpoint_caption(u32 index) { (void)index; return nullptr; }
    virtual u32 words_per_instruction() { return 1; }
    virtual bool lookup_symbol(const char* name, u32* value) { (void)name; (void)value; return false; }
    virtual bool call_function(const char* name, u32 count, const u32* args, u32* result) {
        (void)name; (void)count; (void)args; (void)result;
        return false;
    }
    virtual void on_refresh() {}
    virtual u32 call_stack(u32* out, u32 capacity) { (void)out; (void)capacity; return 0; }
    // Whether the processor stopped at a point of its own (not a trap)
    // since the last call; the call clears it.
    virtual bool take_own_stop() { return false; }
    // Processor number for run control, and its pause source.
    virtual u32 index() = 0;
    u32 pause_source() { return index() + 2; }
};

// The processor's own loads and stores (devices answer as they would to
// it): what the expression language's memory built-ins use.
bool target_read(debug_target& t, u32 width, u32 address, u32* value);
bool target_write(debug_target& t, u32 width, u32 address, u32 value);

class r3000_debug_target final : public debug_target {
public:
    mips_cpu* cpu() override;
    const char* name() override { return "r3000"; }
    void resume() override;
    void stop() override;
    bool is_stopped() override;
    void reset() override;
    void set_paused(bool paused) override;
    void disassemble(u32 pc, const u32* words, char* out) override;
    u8* host_pointer(u32 address) override;
    u8 analyze_branch(u32 word, u32 pc, u32* target) override;
    u32 address_mask() override;
    memory_block* find_memory_block(u32 address) override;
    u32 extra_breakpoint_count() override { return 1; }
    const char* extra_breakpoint_caption(u32 index) override { return index == 0 ? "BREAKPOINT_TYPE_DMA" : nullptr; }
    bool call_function(const char* name, u32 count, const u32* args, u32* result) override;
    u32 call_stack(u32* out, u32 capacity) override;
    u32 index() override { return 0; }
};

// The R5900: virtual addresses through its segments and TLB, and its
// 128-bit registers as the low and high doublewords it numbers apart.
class r5900_debug_target final : public debug_target {
public:
    mips_cpu* cpu() override;
    const char* name() override { return "r5900"; }
    void resume() override;
    void stop() override;
    bool is_stopped() override;
    void reset() override;
    void set_paused(bool paused) override;
    void disassemble(u32 pc, const u32* words, char* out) override;
    u32 disassembly_width() override { return 40; }
    u8* host_pointer(u32 address) override;
    u8 analyze_branch(u32 word, u32 pc, u32* target) override;
    u32 address_mask() override { return 0xffffffff; }
    memory_block* find_memory_block(u32 address) override;
    bool accessible(u32 address) override;
    // A stop of the R5900 also refreshes the VU0 monitor (its coprocessor).
    void on_refresh() override;
    u32 call_stack(u32* out, u32 capacity) override;
    u32 index() override { return 1; }
};

// A vector unit: its micro memory and data memory as one address space
// (micro memory first), instructions as pairs of words (lower, upper).
class vu_debug_target final : public debug_target {
public:
    explicit vu_debug_target(u32 unit) : unit_(unit) {}
    // While a monitor is attached, a program's end takes the steps still
    // pending with it (see monitor::end_step_pairs).
    void attach(monitor* m) override;
    void detach() override;
    mips_cpu* cpu() override;
    const char* name() override;
    void resume() override;
    void stop() override;
    bool is_stopped() override;
    void reset() override;
    void set_paused(bool paused) override;
    void disassemble(u32 pc, const u32* words, char* out) override;
    u32 disassembly_width() override { return 80; }
    u8* host_pointer(u32 address) override;
    u8 analyze_branch(u32 word, u32 pc, u32* target) override;
    u32 address_mask() override;
    u32 words_per_instruction() override { return 2; }
    bool take_own_stop() override;
    u32 index() override { return 2 + unit_; }
    // The VU menu's command: break the unit at the start of every micro
    // program (kept across machines, given to each new unit).
    bool break_at_start() const { return break_at_start_; }
    void set_break_at_start(bool on);

private:
    vu_cpu* unit();
    u32 unit_;
    bool break_at_start_ = false;
    bool attached_ = false;
};

extern r3000_debug_target r3000_target;
extern r5900_debug_target r5900_target;
extern vu_debug_target vu0_target;
extern vu_debug_target vu1_target;

// The printf hook: prints the guest's pending printf call from the
// R3000A's registers (format in a0, arguments from a1 on).
void guest_printf_hook(mips_cpu* cpu);
