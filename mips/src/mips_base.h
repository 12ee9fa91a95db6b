// What every MIPS processor of the emulator shares apart from its
// instruction set: the description of its RAM and boot ROM, the memory map
// that sends physical ranges to host memory or to device ports, guest to
// host pointer translation, the call-stack walk and the library's one log
// output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <vector>

#include "mips/src/mem_port.h"
#include "platform/types.h"

struct decode_table;
class mips_cpu;

// The memory description the host hands to a processor (copied into it).
struct mem {
    u8* ram = nullptr;        // main RAM
    u8* rom = nullptr;        // boot ROM image, may be null
    u32 ram_limit = 0;        // masked addresses below it are RAM (fast path)
    u32 ram_mask = 0;         // folds the RAM mirrors
    u32 rom_addr = 0;         // masked address of the ROM
    u32 rom_size = 0;         // ROM size in bytes
    u32 addr_mask = 0;        // every guest address is ANDed with it first
    u32 fast_addr_mask = 0;   // recompiled code's store path: set by the
    u8* fast_ram = nullptr;   // processor, never by the host
};

// memory_block::flags
enum : u32 {
    mb_readable = 0x1,
    mb_writable = 0x2,
    mb_read_handler = 0x4,   // reads go to reader
    mb_write_handler = 0x8,  // writes go to writer
    mb_main_ram = 0x10,      // at most one block per processor
    mb_scratchpad = 0x20,    // the data cache as RAM: answers while the
                             // processor's cache control gives it that use
};

// One range of the memory map; the map is an array ended by end == 0.
struct memory_block {
    u32 addr = 0;             // first address, masked
    u32 end = 0;              // last address (inclusive), masked
    u32 flags = 0;
    u32 mask = 0xffffffff;    // applied to (address - addr): folds mirrors
    u8* host = nullptr;       // the bytes, for blocks without handlers
    read_port* reader = nullptr;
    write_port* writer = nullptr;
    // What a load of 8, 16 and 32 bits from here costs beyond a load from
    // main RAM, and a store beyond one to main RAM, in sixteenths of a
    // cycle (negative: less).
    s16 load_extra[3] = {0, 0, 0};
    s16 store_extra[3] = {0, 0, 0};
};

// The interpreter's guest memory routines, as the processor's own loads and
// stores perform them.
using cpu_read_fn = u32 (*)(mips_cpu* cpu, u32 address);
using cpu_write_fn = void (*)(mips_cpu* cpu, u32 address, u32 value);

// One static record per processor kind.
struct cpuinfo {
    u32 min_execute_cycles;   // 256 sixteenths: largest cost of one unit
    u32 instruction_cost;     // sixteenths of a cycle per instruction
    u32 flags;
    const decode_table* decode_root;
    cpu_read_fn read8, read16, read32;
    cpu_write_fn write8, write16, write32;
    u32 gpr_offset;           // state-block layout for generated code
    u32 gpr_shift;
    u32 hi_offset;
    u32 lo_offset;
};

// Library log output: print_message hands format and arguments to the host
// callback, or drops them when none is installed.
using log_callback = void (*)(const char* format, va_list args);
void set_log_callback(log_callback callback);
void print_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

class mips_cpu : public read_port, public write_port {
public:
    mips_cpu(const mem& description, const cpuinfo* info);
    ~mips_cpu() override;
    mips_cpu(const mips_cpu&) = delete;
    mips_cpu& operator=(const mips_cpu&) = delete;

    // Processor operations the debugger and the front end use.
    virtual const char* name() = 0;
    virtual u32 get_pc() = 0;
    virtual u32 get_resume_pc() = 0;
    virtual void set_pc(u32 pc) = 0;
    virtual u32 register_count() = 0;
    virtual const char* register_name(u32 index) = 0;
    virtual u32 register_info(u32 index) = 0;
    virtual void get_register_f64(u32 index, double* out) = 0;
    virtual void get_register_f32(u32 index, float* out) = 0;
    virtual void get_register64(u32 index, u32 out[2]) = 0;
    virtual void get_register32(u32 index, u32* out) = 0;
    virtual void set_register_f64(u32 index, double value) = 0;
    virtual void set_register_f32(u32 index, float value) = 0;
    virtual void set_register64(u32 index, u32 low, u32 high) = 0;
    virtual void set_register32(u32 index, u32 value) = 0;
    virtual u32* register_address(u32 index) { (void)index; return nullptr; }
    virtual u32 translate_virtual(u32 address) = 0;
    virtual bool reserved24() = 0;
    // Marks generated code in [start, end) stale; nothing to do while the
    // processor has no recompiled code.
    virtual void invalidate_code(u32 start, u32 end) { (void)start; (void)end; }
    // Words of RAM the debugger has put its trap into: a write over one (a
    // store, a DMA transfer) is reported to the watch once it has landed,
    // so that the trap can be put back over the new word. Each watch_trap
    // (on) is paired with one (off); processors without RAM traps ignore
    // both.
    class trap_watch {
    public:
        virtual ~trap_watch() = default;
        virtual void trapped_word_written(u32 physical) = 0;
    };
    virtual void watch_trap(u32 physical, bool on, trap_watch* watch) { (void)physical, (void)on, (void)watch; }

    // The memory map. Blocks are added before the processor first runs;
    // every addition reallocates the array.
    void add_memory_block(u32 start, u32 end, u32 mask, u32 flags, u8* host,
                          read_port* reader, write_port* writer);
    // The load or store costs of the block that starts at `start` (the
    // first one added there), by width: 8, 16, 32 bits.
    void set_access_extra(u32 start, bool store, s16 extra8, s16 extra16, s16 extra32);
    // The first block holding the address (null: none). A table of 4 KB
    // pages, filled as pages are first used, answers without a search
    // where one block (or none) answers the whole page; a page shared by
    // several blocks (the I/O page) has a table of 4-byte granules of its
    // own. Only a granule split between blocks is searched.
    memory_block* find_memory_block(u32 masked_address) {
        u32 page = masked_address >> page_shift;
        if (page < page_count && page_table) {
            uintptr_t e = page_table[page];
            if (e > map_none && !(e & map_mixed))
                return reinterpret_cast<memory_block*>(e);
            if (e & map_mixed) {
                uintptr_t g = reinterpret_cast<const uintptr_t*>(e & ~map_mixed)[(masked_address & (page_bytes - 1)) >> granule_shift];
                if (g > map_none && !(g & map_mixed))
                    return reinterpret_cast<memory_block*>(g);
            }
        }
        return find_memory_block_slow(masked_address);
    }
    // Host memory behind a guest address, or null when it is unmapped or
    // served by ports.
    u8* host_pointer(u32 address);
    // The same, with the number of bytes from there to the end of the host
    // region (the block's end or the point where its mirror wraps).
    u8* host_span(u32 address, u32* available);

    void set_execution_mode(u32 mode);
    u32 get_execution_mode() const { return execution_mode; }

    // Up to max code addresses: pc, then one call site per frame; a 0
    // follows the last when fewer than max were written.
    void walk_call_stack(u32* out, u32 max);

    struct stack_entry {
        u32 code = 0xffffffff;
        u32 ra_offset = 0;
        u32 frame_size = 0;
    };

    mem memory;                        // the copied description
    memory_block* blocks = nullptr;    // owned; null until the first block
    memory_block* ramblock = nullptr;  // the block with mb_main_ram
    // The last search's answer and the addresses it holds for (see
    // find_memory_block); cleared whenever the map changes.
    memory_block* found_block = nullptr;
    u32 found_low = 0, found_high = 0;
    // The page table behind find_memory_block, made at the first lookup and
    // dropped whenever the map changes. Entries: map_unknown (not yet
    // looked at), map_none (no block), a block, or a granule table tagged
    // with map_mixed.
    static constexpr u32 page_shift = 12, page_bytes = 1u << page_shift, granule_shift = 2;
    static constexpr uintptr_t map_unknown = 0, map_mixed = 1, map_none = 2;
    uintptr_t* page_table = nullptr;
    u32 page_count = 0;
    // Instruction fetches outside RAM keep to one host run for long: the
    // run of the last one, as masked addresses [fetch_low, fetch_low +
    // fetch_span + 3] at fetch_host (null: none), dropped with the map.
    u8* fetch_host = nullptr;
    u32 fetch_low = 0, fetch_span = 0;
    // Fills the fetch run for a masked address; false when no host memory
    // holds a whole word there.
    bool remember_fetch_run(u32 masked_address);
    u32 execution_mode = 1;            // 0 interpreter, 1 recompiler
    const cpuinfo* info;
    stack_entry stack_cache[256];

private:
    // The search behind find_memory_block (which answers repeats itself).
    memory_block* search_memory_block(u32 masked_address);
    // Fills the table entries for the address and answers it.
    memory_block* find_memory_block_slow(u32 masked_address);
    // What answers every address of [low, high]: a block, map_none, or
    // map_mixed when different addresses get different answers.
    uintptr_t range_answer(u32 low, u32 high) const;
    void drop_page_table();
    std::vector<std::unique_ptr<uintptr_t[]>> granule_tables;
};

// Inline: every fetch outside RAM (the BIOS) comes here.
inline u8* mips_cpu::host_span(u32 address, u32* available) {
    *available = 0;
    u32 a = address & memory.addr_mask;
    memory_block* b = find_memory_block(a);
    if (!b || !b->host)
        return nullptr;
    u32 offset = (a - b->addr) & b->mask;
    // Bytes up to the block's end, and up to where the mirror folds back.
    u64 to_end = u64(b->end) - a + 1;
    u64 to_fold = u64(b->mask) + 1 - offset;
    u64 n = to_end < to_fold ? to_end : to_fold;
    *available = static_cast<u32>(n > 0xffffffffu ? 0xffffffffu : n);
    return b->host + offset;
}
