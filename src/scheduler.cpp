/*
 * Keeps two cycle clocks, gives each a time-ordered event queue, and runs the processors in slices
 * that aim to end at the next event. A device takes a record from the pool and adds it to a queue;
 * if the head then falls due inside the running slice, that slice is cut short. The run loops fire
 * what is due, execute a slice and then advance the clock by the cycles really run. Inside a slice
 * the clock variable stands still, and the current time is worked out from the processor's
 * counters. When a state is loaded, the queues must be restored before devices read back their
 * event references.
 */
#include "src/scheduler.h"

#include <x86intrin.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/qel_assert.h"
#include "src/debugger_hooks.h"
#include "src/state_fields.h"

// ---- pool ----

block_pool::block_pool(u32 block_size_, u32 blocks_per_chunk_)
    : block_size(block_size_ < sizeof(void*) ? sizeof(void*) : block_size_),
      blocks_per_chunk(blocks_per_chunk_) {
    // A block is never smaller than a pointer, because a free block holds the link to the next
    // free one in its own bytes. At least one block a chunk is needed, or add_chunk would put an
    // empty chunk on the free list.
    QEL_ASSERT(blocks_per_chunk > 0);
    chunks.emplace_back(new u8[size_t(block_size) * blocks_per_chunk]);
    add_chunk(blocks_per_chunk, block_size, chunks.back().get());
}

// Threads n blocks into a chain in address order and puts it before the blocks already free. With
// n = 3 and size = 16, offset 0 links to 16, 16 to 32, and 32 to the old free_head. The pool does
// not take ownership of memory here; the constructor and alloc() keep it in chunks.
void block_pool::add_chunk(u32 n, u32 size, u8* memory) {
    for (u32 i = 0; i < n; ++i) {
        void* link = i + 1 < n ? memory + size_t(i + 1) * size : free_head;
        // The link is copied as bytes because a block size need not be a multiple of the pointer's
        // alignment.
        std::memcpy(memory + size_t(i) * size, &link, sizeof link);
    }
    free_head = memory;
}

// Takes the head of the free list and adds a whole chunk first when the list is empty. The block's
// contents are left over from its last use, so the caller has to initialise it. Chunks go back to
// the system only when the pool is destroyed.
void* block_pool::alloc() {
    if (!free_head) {
        chunks.emplace_back(new u8[size_t(block_size) * blocks_per_chunk]);
        add_chunk(blocks_per_chunk, block_size, chunks.back().get());
    }
    void* block = free_head;
    std::memcpy(&free_head, block, sizeof free_head);
    return block;
}

// The freed block becomes the new head, so it is the next one handed out. Its first bytes are
// overwritten at once, and nothing may read it after this.
void block_pool::free(void* block) {
    std::memcpy(block, &free_head, sizeof free_head);
    free_head = block;
}

// Defined before the two queues in this file, so it is built before them and destroyed after them;
// their destructors still return records to it.
block_pool event_pool(sizeof(event_record), 256);

// Recycled memory holds old data and a free-list link, so the record is constructed anew and
// starts with its default field values.
event_record* alloc_event() { return new (event_pool.alloc()) event_record{}; }

void free_event(event_record* record) {
    QEL_ASSERT(record->queue == nullptr);
    event_pool.free(record);
}

// ---- queue ----

event_queue::event_queue(event_target_resolver* resolver_, u64 before, u64 after)
    : resolver(resolver_) {
    set_windows(before, after);
}

event_queue::~event_queue() { clear(); }

// With both widths at 0, as for the two global queues, insert() keeps the requested times and does
// no spacing.
void event_queue::set_windows(u64 before, u64 after) {
    window_before = before;
    window_after = after;
    windows_on = before > 0 || after > 0;
}

// Devices drop their pointers before any record is freed, so none is left pointing into the pool.
// The loaded list is emptied too, since its entries would name freed records.
void event_queue::clear() {
    if (head && resolver)
        resolver->forget_events();
    while (head) {
        event_record* r = head;
        head = r->next;
        r->queue = nullptr;
        free_event(r);
    }
    loaded.clear();
}

// Puts the record after those with the same time, so events due together fire in the order they
// were posted. With windows on, it also keeps the record at least window_before after its
// predecessor and window_after ahead of its successor by moving times later, never earlier.
void event_queue::insert(event_record* record) {
    event_record* before = nullptr;
    event_record* after = head;
    while (after && s64(after->time) <= s64(record->time)) {
        before = after;
        after = after->next;
    }
    // Example with both windows at 10: predecessor at 100, record at 104, successor at 108.
    // push_before is 10 - 4 = 6 and push_after is 10 - 4 = 6, so the record moves to 110 and the
    // successor to 120.
    u64 push_before = 0, push_after = 0;
    if (windows_on) {
        if (before && record->time - before->time < window_before)
            push_before = window_before - (record->time - before->time);
        if (after && after->time - record->time < window_after)
            push_after = window_after - (after->time - record->time);
    }
    record->next = after;
    if (before)
        before->next = record;
    else
        head = record;
    record->time += push_before;
    // The whole tail moves by the same sum, which keeps its order and the gaps within it.
    for (event_record* r = after; r && (push_before | push_after); r = r->next)
        r->time += push_before + push_after;
    record->queue = this;
}

// Sorted insert without windows (loaded records keep their saved times).
void event_queue::insert_plain(event_record* record) {
    // Walks the links rather than the records, so putting one in at the head needs no special
    // case. Equal times keep their insertion order, which makes a reloaded queue match the saved
    // one.
    event_record** link = &head;
    while (*link && s64((*link)->time) <= s64(record->time))
        link = &(*link)->next;
    record->next = *link;
    *link = record;
    record->queue = this;
}

// Only unlinks; the record still belongs to the caller, who frees it or queues it again. A record
// that is not in the list passes through unharmed.
void event_queue::remove(event_record* record) {
    for (event_record** link = &head; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            break;
        }
    }
    record->next = nullptr;
    record->queue = nullptr;
    // A handler that takes its own firing record back owns it again.
    if (record == firing)
        firing = nullptr;
}

void event_queue::move(event_record* record, u64 t) {
    remove(record);
    record->time = t;
    insert(record);
}

// Fires from the head until the next record lies after now. A handler may post more records while
// this runs, and those already due are fired in the same call.
bool event_queue::run_due(u64 now) {
    u64 last_time = 0;
    u32 repeats = 0;
    while (head && head->time <= now) {
        event_record* r = head;
        // Counts consecutive records with one due time, whichever devices they belong to; a
        // different time starts again at 1. The record that would be number 65537 is not fired and
        // stays at the head.
        repeats = repeats && r->time == last_time ? repeats + 1 : 1;
        last_time = r->time;
        if (repeats > repeat_limit) {
            std::printf("qel: the event of device %08x fell due %u times at cycle %llu; the frame stops\n",
                        r->target->id(), repeat_limit, static_cast<unsigned long long>(r->time));
            return false;
        }
        // The record leaves the queue before its handler runs, so the handler can insert, remove
        // or clear without meeting it. Afterwards it goes back to the pool unless remove() has
        // reset firing, so a device must not keep its pointer past the event.
        head = r->next;
        r->next = nullptr;
        r->queue = nullptr;
        firing = r;
        r->target->on_event(*r);
        if (firing)
            free_event(firing);
        firing = nullptr;
    }
    return true;
}

s32 event_queue::index_of(const event_record* record) const {
    s32 n = 0;
    for (event_record* r = head; r; r = r->next, ++n)
        if (r == record)
            return n;
    return -1;
}

event_record* event_queue::at(u32 n) const {
    event_record* r = head;
    while (r && n--)
        r = r->next;
    return r;
}

// Records are written in queue order, so a record's place in the stream equals its index_of(),
// which save_event_ref relies on. The closing 0 is read back as the end mark, so a target id must
// not be 0.
bool event_queue::save(output_stream& out) const {
    for (event_record* r = head; r; r = r->next) {
        if (!out.write_u32(r->target->id()) || !out.write_u32(r->code) ||
            !out.write_u32(static_cast<u32>(r->time)) ||
            !out.write_u32(static_cast<u32>(r->time >> 32)) || !out.write(r->payload, 64))
            return false;
    }
    return out.write_u32(0);
}

bool event_queue::load(input_stream& in) {
    struct staged {
        event_port* target;
        u32 code;
        u64 time;
        u8 payload[64];
    };
    // Everything is read before anything changes, so a short stream leaves
    // the queue and the devices' event pointers as they were.
    std::vector<staged> records;
    for (;;) {
        u32 id = 0;
        if (!in.read_u32(&id))
            return false;
        if (id == 0)
            break;
        staged s{};
        if (!in.read_u32(&s.code) || !read_u64_le(in, &s.time) || !in.read(s.payload, 64))
            return false;
        s.target = resolver ? resolver->resolve(id) : nullptr;
        records.push_back(s);
    }
    if (resolver)
        resolver->forget_events();
    clear();
    // Every saved record gets an entry here, dropped ones a null. With records A, B, C and B's
    // device gone, C remains at position 2 and a reference saved as 2 still finds it.
    loaded.reserve(records.size());
    for (const staged& s : records) {
        if (!s.target) {
            loaded.push_back(nullptr);  // no live device has that id: dropped
            continue;
        }
        event_record* r = alloc_event();
        r->target = s.target;
        r->code = s.code;
        r->time = s.time;
        std::memcpy(r->payload, s.payload, 64);
        insert_plain(r);
        loaded.push_back(r);
    }
    return true;
}

// The pointer may be stale, because the record can have fired since the load. It is therefore
// looked up in the queue by address before its target is read.
event_record* event_queue::loaded_record(u32 n, const event_port* owner) const {
    if (n >= loaded.size() || !loaded[n])
        return nullptr;
    event_record* r = loaded[n];
    if (index_of(r) < 0 || r->target != owner)
        return nullptr;
    return r;
}

event_queue ps1_queue(&device_resolver, 0, 0);
event_queue ps2_queue(&device_resolver, 0, 0);

// ---- clocks ----

cpu_link* ps1_cpu = nullptr;
cpu_link* ps2_cpu = nullptr;
cpu_link* vu_cpus[2] = {nullptr, nullptr};

// These clocks move only between slices. Code that runs during a slice has to ask
// get_system_time() or get_ps2_system_time() for the present cycle.
u64 ps1_time = 0;
u64 ps2_time = 0;
// Budget left over by the last run_r3000 call. It is negative when a bus wait or a slice ran past
// the budget, and the next call then runs that much less.
s32 r3000_carry = 0;
bus_hold ps1_bus;
s32 r5900_carry = 0;
s32 vu_carry[2] = {0, 0};

u64 profile_cpu_ticks = 0;
u64 profile_event_ticks = 0;
u64 profile_vu_ticks = 0;
u64 profile_rcnt_ticks = 0;

void (*ps1_clock_loaded)() = nullptr;
void (*ps2_clock_loaded)() = nullptr;

// What the running slice has used is its budget less what is left and what was set aside. The
// counters are in sixteenths, so the sum is shifted down by 4.
s64 cpu_link::cycles_run() const {
    s64 sixteenths = s64(*cycles_done) + *slice_budget - *budget_left - *stop_carry;
    return sixteenths >> 4;
}

u64 get_system_time() { return ps1_cpu ? ps1_time + ps1_cpu->cycles_run() : ps1_time; }

u64 get_ps2_system_time() { return ps2_cpu ? ps2_time + ps2_cpu->cycles_run() : ps2_time; }

namespace {

// An empty queue gives the largest signed 64-bit value, because cut_slice compares times as signed
// and must find this one beyond any slice.
u64 deadline_of(const event_queue& q) {
    event_record* h = q.head_record();
    return h ? h->time : 0x7fffffffffffffffull;
}

// Shortens the running slice to end at t without changing the time the clock shows. Example: now
// 1000, 800 sixteenths left (50 cycles), t 1020. keep is 320 and 480 goes to stop_carry;
// cycles_run() subtracts both, so its result stays the same. A slice that already ends by t is
// left alone, and this never makes one longer.
void cut_slice(cpu_link* cpu, u64 (*clock)(), u64 t) {
    if (!cpu || *cpu->slice_budget == 0)
        return;  // no slice is running
    u64 now = clock();
    s32 left = *cpu->budget_left;
    if (s64(t) >= s64(now) + (left >> 4))
        return;
    s64 keep = (s64(t) - s64(now)) * 16;
    s64 set_aside = s64(left) - keep;
    QEL_ASSERT(set_aside >= 0);  // d>=0
    *cpu->stop_carry += static_cast<s32>(set_aside);
    *cpu->budget_left = static_cast<s32>(keep);
    QEL_ASSERT(clock() == now);
}

}  // namespace

void set_event_deadline(u64 t) { cut_slice(ps1_cpu, get_system_time, t); }

void hold_ps1_bus(u32 cycles) {
    if (cycles == 0)
        return;
    // Starts piled up by a guest wait no longer than one start's longest.
    ps1_bus.stall = cycles > bus_hold::longest - ps1_bus.stall ? bus_hold::longest : ps1_bus.stall + cycles;
    // A deadline at the present time leaves the running slice no budget, so run_r3000 gets control
    // back and can pay the wait.
    set_event_deadline(get_system_time());
}

void share_ps1_bus(u32 hold, u32 cpu, u32 windows, u32 owner) {
    if (windows == 0)
        return;
    ps1_bus.hold = hold;
    ps1_bus.cpu_window = cpu;
    // The first round's hold is charged at once below, so one round fewer remains. For 4 windows,
    // 3 are left here and the processor waits 4 times in all.
    ps1_bus.windows = windows - 1;
    ps1_bus.cpu_left = cpu;
    ps1_bus.owner = owner;
    hold_ps1_bus(hold);
}
void set_ps2_event_deadline(u64 t) { cut_slice(ps2_cpu, get_ps2_system_time, t); }

namespace {

// An event in the past goes 100 cycles on, and never before the clock of
// the queue that runs it (the processor's clock can lag behind it only
// when its counters are damaged).
void add_to(event_queue& q, u64 queue_time, u64 now, event_record* record, const char* line) {
    if (s64(record->time) < s64(now)) {
        std::printf("%s", line);
        record->time = now + 100;
    }
    if (s64(record->time) < s64(queue_time))
        record->time = queue_time;
    q.insert(record);
}

}  // namespace

// The deadline is taken from the queue's head, not from this record, since an earlier event may
// already be waiting.
void add_event(event_record* record) {
    add_to(ps1_queue, ps1_time, get_system_time(), record, "tried to add event in past..\n");
    set_event_deadline(deadline_of(ps1_queue));
}

void add_ps2_event(event_record* record) {
    add_to(ps2_queue, ps2_time, get_ps2_system_time(), record, "[ps2] tried to add event in past..\n");
    set_ps2_event_deadline(deadline_of(ps2_queue));
}

// The record has to be in a queue and t must not lie in the past. Moving it later does not
// lengthen a slice that was already cut; that slice ends early, finds nothing due and another
// follows.
void reschedule_event(event_record* record, u64 t) {
    event_queue* q = record->queue;
    QEL_ASSERT(q != nullptr);
    q->move(record, t);
    if (q == &ps1_queue) {
        QEL_ASSERT(s64(t) >= s64(get_system_time()));
        set_event_deadline(deadline_of(ps1_queue));
    } else {
        QEL_ASSERT(s64(t) >= s64(get_ps2_system_time()));
        set_ps2_event_deadline(deadline_of(ps2_queue));
    }
}

void remove_event(event_record* record) {
    if (record->queue)
        record->queue->remove(record);
}

// The device must null its pointer when the event fires, because the record is then freed and a
// later call here would read it.
void post_event_by(event_record*& event, event_port* target, u64 t, bool on_ps2_queue) {
    if (event) {
        if (event->time > t)
            reschedule_event(event, t);
        return;
    }
    event = alloc_event();
    event->target = target;
    event->code = 0;
    event->time = t;
    if (on_ps2_queue)
        add_ps2_event(event);
    else
        add_event(event);
}

bool run_due_events() {
    u64 start = __rdtsc();
    u64 rcnt_before = profile_rcnt_ticks;
    bool ok = ps1_queue.run_due(ps1_time);
    u64 spent = __rdtsc() - start;
    // Root counter time spent inside the handlers is kept separately, so it is taken out here. If
    // it exceeds the measured span, nothing is added rather than letting the unsigned difference
    // wrap.
    u64 rcnt = profile_rcnt_ticks - rcnt_before;
    profile_event_ticks += spent > rcnt ? spent - rcnt : 0;
    return ok;
}

bool run_due_ps2_events() { return ps2_queue.run_due(ps2_time); }

// ---- references ----

bool save_event_ref(const event_record* record, output_stream& out) {
    u32 value = 0xffffffffu;
    if (record) {
        s32 n = ps1_queue.index_of(record);
        if (n >= 0)
            value = u32(n);
        else if ((n = ps2_queue.index_of(record)) >= 0)
            value = u32(n) | 0x80000000u;
    }
    return out.write_u32(value);
}

bool load_event_ref(input_stream& in, const event_port* owner, event_record** record) {
    u32 value = 0;
    if (!in.read_u32(&value))
        return false;
    // Tested before bit 31 is looked at, because the value for none has that bit set too. On
    // failure the caller's pointer is left unchanged.
    if (value == 0xffffffffu) {
        *record = nullptr;
        return true;
    }
    const event_queue& q = (value & 0x80000000u) ? ps2_queue : ps1_queue;
    event_record* r = q.loaded_record(value & 0x7fffffffu, owner);
    if (!r)
        return false;
    *record = r;
    return true;
}

namespace {

bool save_clock(output_stream& out, u64 time, const event_queue& q) {
    return out.write_u32(static_cast<u32>(time)) && out.write_u32(static_cast<u32>(time >> 32)) &&
           q.save(out);
}

// The clock is stored only after the queue has loaded, so a failed load leaves both the time and
// the queue as they were.
bool load_clock(input_stream& in, u64* time, event_queue& q) {
    u64 t = 0;
    if (!read_u64_le(in, &t) || !q.load(in))
        return false;
    *time = t;
    return true;
}

}  // namespace

bool save_ps1_events(output_stream& out) { return save_clock(out, ps1_time, ps1_queue); }
bool save_ps2_events(output_stream& out) { return save_clock(out, ps2_time, ps2_queue); }

bool load_ps1_events(input_stream& in) {
    bool ok = load_clock(in, &ps1_time, ps1_queue);
    // Called whether or not the load succeeded.
    if (ps1_clock_loaded)
        ps1_clock_loaded();
    return ok;
}

bool load_ps2_events(input_stream& in) {
    bool ok = load_clock(in, &ps2_time, ps2_queue);
    if (ps2_clock_loaded)
        ps2_clock_loaded();
    return ok;
}

// ---- run loops ----

namespace {

// The slice for a budget of a cycles with the queue's head d cycles away:
// never shorter than 16.
s32 slice_length(const event_queue& q, u64 clock, s32 a) {
    event_record* h = q.head_record();
    if (!h)
        return a;
    // With the clock at 1000 and a = 500, a head at 1100 gives 100 cycles. A head at 1005 gives
    // 16, so the slice runs past it and the event fires at the start of the next pass.
    s32 d = static_cast<s32>(static_cast<u32>(h->time - clock));
    s32 m = d < a ? d : a;
    return m <= 16 ? 16 : m;
}

}  // namespace

// Asked for 1000 cycles with 12 carried over, this starts at 1012; if the slices use 1000, the
// remaining 12 are too few for another pass and are carried again.
void run_r3000(s32 cycles) {
    debugger_end_frame = false;
    debugger_check_break(0);
    u64 start = __rdtsc();
    s32 a = cycles + r3000_carry;
    int idle = 0;
    bool stuck = false;
    if (ps1_cpu && !debugger_end_frame) {
        // A wait for the bus is paid whole, even past the budget.
        while (a > 15 || ps1_bus.stall) {
            *ps1_cpu->cycles_done = 0;
            // cycles_done is cleared before the handlers run. The last slice is already in
            // ps1_time, and get_system_time() would count it twice otherwise.
            if (!run_due_events()) {
                a = 0;
                stuck = true;
                break;
            }
            if (ps1_bus.stall) {
                // The clock goes on to the next event at most.
                event_record* h = ps1_queue.head_record();
                // With the clock at 100, an event at 130 and a stall of 50, 30 cycles are paid,
                // the event fires, and 20 remain. With no later event the step is 1, so the loop
                // still advances.
                u64 d = h && h->time > ps1_time ? h->time - ps1_time : 1;
                u32 t = d < ps1_bus.stall ? static_cast<u32>(d) : ps1_bus.stall;
                ps1_time += t;
                a -= static_cast<s32>(t);
                ps1_bus.stall -= t;
                continue;
            }
            s32 s = slice_length(ps1_queue, ps1_time, a);
            if (ps1_bus.windows) {
                // One instruction at least in each of the processor's windows.
                s32 w = ps1_bus.cpu_left < 2 ? 2 : static_cast<s32>(ps1_bus.cpu_left);
                s = w < s ? w : s;
            }
            bool stopped = !ps1_cpu->execute(s);
            debugger_break_if(0, stopped);
            // A quit while the debugger held the processor ends the frame.
            if (debugger_end_frame) {
                a = 0;
                break;
            }
            u32 done = static_cast<u32>(*ps1_cpu->cycles_done) / 16;
            ps1_time += done;
            a -= static_cast<s32>(done);
            if (ps1_bus.windows) {
                if (done < ps1_bus.cpu_left) {
                    ps1_bus.cpu_left -= done;
                } else {
                    // The window is used up, so the next pass pays another hold. Cycles run beyond
                    // the window are not charged to the next one.
                    ps1_bus.stall += ps1_bus.hold;
                    ps1_bus.cpu_left = ps1_bus.cpu_window;
                    --ps1_bus.windows;
                }
            }
            // A slice may end at once on a breakpoint; a processor that
            // makes no progress twice running gives up the rest of the
            // budget rather than hang the frame.
            idle = done == 0 ? idle + 1 : 0;
            if (idle == 2) {
                a = 0;
                break;
            }
        }
        *ps1_cpu->cycles_done = 0;
    }
    // Fires what fell due in the last slice. A queue that stopped on a repeating event is not
    // tried again in this call.
    if (!stuck)
        run_due_events();
    r3000_carry = a;
    // This covers the whole call, including handler time that run_due_events also measures.
    profile_cpu_ticks += __rdtsc() - start;
}

void run_r5900(s32 cycles) {
    debugger_end_frame = false;
    debugger_check_break(1);
    s32 a = cycles + r5900_carry;
    int idle = 0;
    bool stuck = false;
    if (ps2_cpu && !debugger_end_frame) {
        while (a >= 16) {
            *ps2_cpu->cycles_done = 0;
            if (!run_due_ps2_events()) {
                a = 0;
                stuck = true;
                break;
            }
            s32 s = slice_length(ps2_queue, ps2_time, a);
            bool stopped = !ps2_cpu->execute(s);
            debugger_break_if(1, stopped);
            if (debugger_end_frame) {
                a = 0;
                break;
            }
            u32 done = static_cast<u32>(*ps2_cpu->cycles_done) / 16;
            u64 vu_start = __rdtsc();
            for (int i = 0; i < 2; ++i) {
                cpu_link* vu = vu_cpus[i];
                // The VUs catch up with the cycles the R5900 has just run, plus what they still
                // owe. With 10 carried and done at 100, l is 110; less than 16 left over, or a
                // negative overrun, is kept for the next slice.
                s32 l = vu_carry[i] + static_cast<s32>(done);
                while (vu && l >= 16) {
                    debugger_check_break(u32(i + 2));
                    *vu->cycles_done = 0;
                    bool vu_stopped = !vu->execute(l);
                    u32 vu_done = static_cast<u32>(*vu->cycles_done) / 16;
                    l -= static_cast<s32>(vu_done);
                    debugger_break_if(u32(i + 2), vu_stopped);
                    // No progress drops this VU's remaining cycles, since the loop would otherwise
                    // never end.
                    if (vu_done == 0) {
                        l = 0;
                        break;
                    }
                }
                vu_carry[i] = vu ? l : 0;
            }
            profile_vu_ticks += __rdtsc() - vu_start;
            // The clock moves on only after the VUs have run. Until then cycles_done still holds
            // the slice, so get_ps2_system_time() already includes it.
            ps2_time += done;
            a -= static_cast<s32>(done);
            idle = done == 0 ? idle + 1 : 0;
            if (idle == 2) {
                a = 0;
                break;
            }
        }
        *ps2_cpu->cycles_done = 0;
    }
    if (!stuck)
        run_due_ps2_events();
    r5900_carry = a;
}
