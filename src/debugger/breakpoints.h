// Breakpoints: execute breakpoints (a trap word written over the
// instruction), memory breakpoints (hooks chained in front of a memory
// block's handlers) and DMA breakpoints of the R3000A (checked after every
// PS1 DMA transfer), with the common hit logic: condition, count, one-shot.
//
// Every breakpoint belongs to exactly one monitor's list and has an id
// that never changes and is never reused, which is how lists, dialogs and
// step pairs refer to it.
#pragma once

#include <string>

#include "mips/src/mem_port.h"
#include "mips/src/mips_base.h"
#include "platform/types.h"
#include "src/debugger/port_chain.h"

class monitor;

constexpr u32 breakpoint_trap_word = 0x4c444444;

// The last memory access that hit a memory breakpoint (masked address),
// and its kind: 1 read, 2 write.
extern u32 break_addr;
extern u32 break_access;
// The overlap of the last DMA transfer with the DMA breakpoint it matched.
extern u32 dma_break_range[2];

enum breakpoint_flags : u32 {
    bp_disabled = 1u << 0,
    bp_one_shot = 1u << 1,
    bp_no_message = 1u << 2,
    bp_no_stop = 1u << 3,
};

using breakpoint_callback = void (*)(monitor* m, u32 pc, u32 data);

class breakpoint {
public:
    explicit breakpoint(monitor& owner);
    virtual ~breakpoint() = default;
    breakpoint(const breakpoint&) = delete;
    breakpoint& operator=(const breakpoint&) = delete;

    virtual void on_hit() = 0;
    // The breakpoint fired but does not count (or stopped and will be
    // passed when the processor runs on).
    virtual void resume_past() {}
    virtual std::string describe() const = 0;
    virtual const char* type_name() const = 0;
    virtual const char* caption() const = 0;  // string id

    // The hit logic; false when the breakpoint removed itself.
    bool hit();

    u32 id() const { return id_; }
    monitor& owner() const { return owner_; }

    std::string condition;  // empty: none
    u32 hit_count = 0;
    u32 count = 0;          // stop on every count-th counted hit; 0 every hit
    breakpoint_callback callback = nullptr;
    u32 callback_data = 0;
    u32 flags = 0;
    breakpoint* next = nullptr;

private:
    monitor& owner_;
    u32 id_;
};

class execute_breakpoint final : public breakpoint {
public:
    // Arms at construction; armed() tells whether the trap is in place
    // (false: the address has no host memory or is not an instruction
    // boundary, and the monitor refuses the breakpoint).
    execute_breakpoint(monitor& owner, u32 address);
    ~execute_breakpoint() override;

    void on_hit() override;
    void resume_past() override;
    std::string describe() const override;
    const char* type_name() const override { return "execute"; }
    const char* caption() const override { return "BREAKPOINT_TYPE_EXECUTE"; }

    bool arm();
    void disarm();
    bool armed() const { return armed_; }
    // The memory under the trap was replaced (a state load): the trap is
    // gone without anything written back.
    void forget_trap();

    u32 address = 0;  // masked
    u32 given = 0;    // as the user gave it, for the lists
    u32 physical = 0;
    u32 saved_word = 0;
    std::string message;  // shown instead of the default text when set
    u32 step_pair = 0;    // id of the pending re-arm steps, 0 none

private:
    bool armed_ = false;
};

class memory_breakpoint final : public breakpoint {
public:
    memory_breakpoint(monitor& owner, u32 access, u32 start, u32 size);
    ~memory_breakpoint() override;

    void on_hit() override;
    std::string describe() const override;
    const char* type_name() const override { return "memory"; }
    const char* caption() const override { return "BREAKPOINT_TYPE_MEMORY"; }

    // Range test and hit logic for one access (1 read, 2 write).
    void check(u32 kind, u32 address);
    bool hooked() const { return block != nullptr; }

    u32 access = 0;  // bit 0 read, bit 1 write
    u32 start = 0;  // masked
    u32 given = 0;  // as the user gave it, for the lists
    u32 size = 0;
    memory_block* block = nullptr;

    class read_hook final : public chain_hook<read_port> {
    public:
        explicit read_hook(memory_breakpoint& b) : bp(b) {}
        u8 read8(u32 a) override { return static_cast<u8>(read(a, 1)); }
        u16 read16(u32 a) override { return static_cast<u16>(read(a, 2)); }
        u32 read32(u32 a) override { return static_cast<u32>(read(a, 4)); }
        u64 read64(u32 a) override { return read(a, 8); }
        u64 read(u32 a, u32 width);
        memory_breakpoint& bp;
    };
    class write_hook final : public chain_hook<write_port> {
    public:
        explicit write_hook(memory_breakpoint& b) : bp(b) {}
        void write8(u32 a, u8 v) override { write(a, v, 1); }
        void write16(u32 a, u16 v) override { write(a, v, 2); }
        void write32(u32 a, u32 v) override { write(a, v, 4); }
        void write64(u32 a, u64 v) override { write(a, v, 8); }
        void write(u32 a, u64 v, u32 width);
        memory_breakpoint& bp;
    };
    read_hook reader{*this};
    write_hook writer{*this};

private:
    bool read_installed_ = false;
    bool write_installed_ = false;
};

enum : u32 { dma_kind_count = 8 };

class dma_breakpoint final : public breakpoint {
public:
    dma_breakpoint(monitor& owner, u32 kind, u32 start, u32 size);
    ~dma_breakpoint() override;

    void on_hit() override;
    std::string describe() const override;
    const char* type_name() const override { return "QELDMA"; }
    const char* caption() const override;

    u32 kind = 0;
    u32 start = 0;  // masked with 0x7ffffff
    u32 size = 0;
    dma_breakpoint* next_dma = nullptr;
};

// String id and English text of a DMA kind.
const char* dma_kind_id(u32 kind);
const char* dma_kind_text(u32 kind);

// After each PS1 DMA transfer of [start, end): the first DMA breakpoint of
// that kind whose range overlaps runs its hit logic.
void check_dma_breakpoint_list(u32 kind, u32 start, u32 end);
dma_breakpoint* dma_breakpoint_list();
