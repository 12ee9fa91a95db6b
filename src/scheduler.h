// The event scheduler: 64-bit cycle clocks, time-ordered event queues that
// devices post to, and the run loops that execute processors in slices
// ending at the next event.
//
// Two queues with their own clocks: the PS1 one (the PS1 machine, or the
// I/O processor in PS2 mode) and the PS2 main-bus one.
#pragma once

#include <memory>
#include <vector>

#include "platform/stream.h"
#include "platform/types.h"
#include "src/hw_device.h"

class event_queue;

struct event_record {
    u64 time = 0;  // due time in cycles of its queue's clock
    event_port* target = nullptr;
    u32 code = 0;  // chosen by the target
    u8 payload[64] = {};
    event_queue* queue = nullptr;  // null while in no queue
    event_record* next = nullptr;
};

// Fixed-size block allocator; a free block's first word links the free list.
class block_pool {
public:
    block_pool(u32 block_size, u32 blocks_per_chunk);
    block_pool(const block_pool&) = delete;
    block_pool& operator=(const block_pool&) = delete;

    void* alloc();
    void free(void* block);
    void add_chunk(u32 n, u32 block_size, u8* memory);
    u32 chunk_count() const { return static_cast<u32>(chunks.size()); }

private:
    void* free_head = nullptr;
    std::vector<std::unique_ptr<u8[]>> chunks;
    u32 block_size;
    u32 blocks_per_chunk;
};

// The event pool: 256 records a chunk, one chunk from program start.
extern block_pool event_pool;
// A fresh record from the pool (queue null, payload zeroed).
event_record* alloc_event();
// Back to the pool; the record must be in no queue.
void free_event(event_record* record);

class event_queue {
public:
    event_queue(event_target_resolver* resolver, u64 window_before, u64 window_after);
    ~event_queue();
    event_queue(const event_queue&) = delete;
    event_queue& operator=(const event_queue&) = delete;

    void set_windows(u64 before, u64 after);
    void insert(event_record* record);
    void remove(event_record* record);
    void move(event_record* record, u64 t);
    // Fires every record due at now. False when records kept falling due
    // at one time past `repeat_limit` firings (a handler that posts itself
    // again at once): the rest is left queued and the caller ends the frame.
    bool run_due(u64 now);
    static constexpr u32 repeat_limit = 65536;
    s32 index_of(const event_record* record) const;
    event_record* at(u32 n) const;
    event_record* head_record() const { return head; }
    // Returns every queued record to the pool; devices drop their event
    // pointers first.
    void clear();

    // 80 bytes a record (u32 target id, u32 code, u64 time, 64 payload
    // bytes), then a u32 0.
    bool save(output_stream& out) const;
    // Replaces the queue: devices drop their event pointers first, records
    // of unknown targets are skipped, the result is in time order. False
    // (queue left empty) when the stream ends early.
    bool load(input_stream& in);
    // The record saved at position n by the last load, when it is still
    // queued here and belongs to owner; else null.
    event_record* loaded_record(u32 n, const event_port* owner) const;

private:
    void insert_plain(event_record* record);

    event_target_resolver* resolver;
    event_record* head = nullptr;
    event_record* firing = nullptr;
    u64 window_before = 0;
    u64 window_after = 0;
    bool windows_on = false;
    std::vector<event_record*> loaded;
};

extern event_queue ps1_queue;
extern event_queue ps2_queue;

// What the clock and the run loops need of a processor: its slice and its
// four counters in sixteenths of a cycle (cycles_done: finished slices
// since the run loop last cleared it; slice_budget, budget_left and
// stop_carry: the running slice's budget, what is left of it and what a
// stop or a deadline cut set aside). The processor library's classes are
// adapted to it by the machine builder; tests use a fake.
class cpu_link {
public:
    virtual ~cpu_link() = default;
    // One slice; false when it ended on the halting trap word.
    virtual bool execute(s32 cycles) = 0;
    virtual void set_interrupt_line(u32 line, bool on) { (void)line, (void)on; }
    virtual u32 current_pc() { return 0; }
    virtual void invalidate_code(u32 start, u32 end) { (void)start, (void)end; }

    s32* cycles_done = nullptr;
    s32* slice_budget = nullptr;
    s32* budget_left = nullptr;
    s32* stop_carry = nullptr;

    // Cycles run since cycles_done was last cleared (rounded down).
    s64 cycles_run() const;
};

// The processors the clocks follow; set by the machine builder.
extern cpu_link* ps1_cpu;    // the R3000A
extern cpu_link* ps2_cpu;    // the R5900
extern cpu_link* vu_cpus[2];

// The R3000A's current instruction address, for device logs (0 without one).
inline u32 ps1_pc() { return ps1_cpu ? ps1_cpu->current_pc() : 0; }

extern u64 ps1_time;
extern u64 ps2_time;
extern s32 r3000_carry;
extern s32 r5900_carry;
extern s32 vu_carry[2];

// Time-stamp-counter ticks spent, read by the frame driver's statistics.
extern u64 profile_cpu_ticks;
extern u64 profile_event_ticks;
extern u64 profile_vu_ticks;
extern u64 profile_rcnt_ticks;  // kept by the root counters

// Called after a clock is loaded from a state file (the frame driver
// restarts its frame measurement there); may be null.
extern void (*ps1_clock_loaded)();
extern void (*ps2_clock_loaded)();

// The R3000A's side of the bus while a DMA transfer holds it: the
// processor waits `stall` cycles, then for `windows` more rounds runs
// `cpu_window` cycles (`cpu_left` of the running one remain) and waits
// `hold`. run_r3000 pays the waits between slices, advancing the clock
// event by event, so the devices' events still come on time.
struct bus_hold {
    static constexpr u32 longest = 1u << 24;  // the longest wait, in cycles
    u32 stall = 0;
    u32 hold = 0;
    u32 cpu_window = 0;
    u32 windows = 0;
    u32 cpu_left = 0;
    u32 owner = ~0u;  // the DMA channel holding the bus in windows
};
extern bus_hold ps1_bus;
// A transfer takes the bus for `cycles` at once; a running slice of the
// R3000A ends after its instruction.
void hold_ps1_bus(u32 cycles);
// A transfer that takes the bus `hold` cycles in each of `windows` rounds
// and leaves it to the processor `cpu` cycles between them.
void share_ps1_bus(u32 hold, u32 cpu, u32 windows, u32 owner);

u64 get_system_time();
u64 get_ps2_system_time();
void set_event_deadline(u64 t);
void set_ps2_event_deadline(u64 t);
void add_event(event_record* record);
void add_ps2_event(event_record* record);
void reschedule_event(event_record* record, u64 t);
void remove_event(event_record* record);
// A device's one pending event (code 0) wanted at t: one due later is moved
// to t, one due sooner is left as it is, and without one a record is taken
// from the pool and queued on the PS1 or the PS2 queue.
void post_event_by(event_record*& event, event_port* target, u64 t, bool on_ps2_queue);
// False when the queue stopped on a record that kept falling due at once.
bool run_due_events();
bool run_due_ps2_events();

// A device's reference to one of its pending events inside its own chunk:
// the position in the PS1 queue, or in the PS2 queue with bit 31 set;
// 0xffffffff for none.
bool save_event_ref(const event_record* record, output_stream& out);
// Reads a reference back; false when the read fails or the value names no
// loaded event of owner (the device then refuses its chunk).
bool load_event_ref(input_stream& in, const event_port* owner, event_record** record);

// The clock as 8 bytes, then the queue.
bool save_ps1_events(output_stream& out);
bool load_ps1_events(input_stream& in);
bool save_ps2_events(output_stream& out);
bool load_ps2_events(input_stream& in);

void run_r3000(s32 cycles);
void run_r5900(s32 cycles);
