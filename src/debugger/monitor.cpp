/*
 * Manages the breakpoints, stepping and status line of up to four processors. A monitor owns a
 * linked list of breakpoints and the step pairs built on it, under a recursive lock; the status
 * text has a lock of its own. Adding or removing an execute breakpoint on a running processor goes
 * through wrapped, which stops it around the change. A processor that breaks arrives through
 * enter_monitor in on_break, which finds the cause, runs the matching breakpoints and updates the
 * views if it stays stopped. The functions at the end open and close monitors and keep traps out
 * of saved states.
 */
#include "src/debugger/monitor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "src/debugger/debug_console.h"
#include "src/debugger/own_access.h"
#include "src/debugger/run_control.h"
#include "src/debugger_hooks.h"
#include "src/frontend.h"

namespace {

struct status_entry {
    const char* id;
    const char* text;
};

// Used when the frontend has no format for the id. The callers' arguments fill either text, so the
// conversions here must keep their order and types.
constexpr status_entry status_texts[] = {
    {"STATUSMSG_EXECBREAKPOINT", "Breakpoint on execute at %04x (v%08x)"},
    {"STATUSMSG_MEMREADBREAKPOINT", "Breakpoint on memory read (%04x)"},
    {"STATUSMSG_MEMWRITEBREAKPOINT", "Breakpoint on memory write (%04x)"},
    {"STATUSMSG_DMABREAKPOINT", "Breakpoint on %s DMA (addr=%08x-%08x)"},
    {"STATUSMSG_SINGLESTEP", "Single step"},
    {"STATUSMSG_RUNNING", "Running..."},
    {"STATUSMSG_RUNNINGTOCURSOR", "Running to cursor"},
    {"STATUSMSG_FORCEDBREAK", "Forced break"},
    {"STATUSMSG_ILLEGALINSTRUCTION", "Illegal instruction"},
};

// This name is the sole check before the casts to execute_breakpoint below, so no other class may
// return "execute".
bool is_execute(const breakpoint* b) { return std::strcmp(b->type_name(), "execute") == 0; }

}  // namespace

// The frontend's format comes first, then the built-in table; an id found in neither is shown as
// it is.
std::string status_text(const char* id, std::initializer_list<text_arg> args) {
    if (const char16_t* format = get_frontend().lookup_format(id))
        return from_utf16(fill_text(format, args));
    for (const status_entry& e : status_texts)
        if (std::strcmp(e.id, id) == 0)
            return fill_text_utf8(e.text, args);
    return id;
}

monitor::monitor(debug_target& t) : target(t) {}

// The views are told first, while the breakpoints still exist for them to read.
monitor::~monitor() {
    if (views.closed)
        views.closed(this);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ++scan_depth_;  // no run-control wrapping while everything goes
    while (head_) {
        breakpoint* b = head_;
        unlink(b);
        delete b;
    }
    // Pairs hold breakpoint ids rather than pointers, so they may go after the breakpoints
    // themselves.
    pairs_.clear();
    --scan_depth_;
}

// ---- status line ----

void monitor::set_status(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat_text(format, args);
    va_end(args);
    // The status line holds 1024 characters.
    if (text.size() > 1023)
        text.resize(1023);
    set_status_text(text);
}

// While the status is held only the last text is remembered. The view is called after status_lock_
// is released, because that lock is not recursive and a view that sets the status again would
// block on it.
void monitor::set_status_text(const std::string& text) {
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        if (status_hold_ > 0) {
            pending_status_ = text;
            status_pending_ = true;
            return;
        }
        status_ = text;
        status_set = true;
    }
    if (views.status)
        views.status(this, status_.c_str());
}

// Holds nest, and each needs its own release_status.
void monitor::hold_status() {
    std::lock_guard<std::mutex> hold(status_lock_);
    ++status_hold_;
}

// Only the release that brings the count to 0 shows the waiting text. If none was set during the
// hold, the old status stays; a release without a hold does nothing.
void monitor::release_status() {
    bool show = false;
    {
        std::lock_guard<std::mutex> hold(status_lock_);
        if (status_hold_ > 0 && --status_hold_ == 0 && status_pending_) {
            status_ = pending_status_;
            pending_status_.clear();
            status_pending_ = false;
            status_set = true;
            show = true;
        }
    }
    if (show && views.status)
        views.status(this, status_.c_str());
}

// ---- the list ----

// Changes to traps and hooks made while the processor runs happen with
// it stopped (so that run control moves it to the interpreter first);
// inside a hit or the break scan it is held already.
template <typename F>
auto monitor::wrapped(F&& change) {
    // A processor that was already stopped stays stopped, since only one stopped here is resumed
    // below. scan_depth_ is raised by callers that hold it already or have wrapped the change
    // themselves.
    bool wrap = scan_depth_ == 0 && !debugger_accessing() && !target.is_stopped();
    if (wrap)
        target.stop();
    auto result = change();
    if (wrap) {
        target.resume();
        set_status_text(status_text("STATUSMSG_RUNNING"));
    }
    return result;
}

// New breakpoints go to the front, so scans meet the newest first. The generation tells a scan in
// progress that its saved next pointer may be stale.
void monitor::link(breakpoint* bp) {
    bp->next = head_;
    head_ = bp;
    ++generation_;
}

// Takes bp out without deleting it. Until it is found bp is only compared, so a pointer that is
// not in the list is not followed.
bool monitor::unlink(breakpoint* bp) {
    // p is the address of the link that leads to the node, which lets the head and the later nodes
    // be handled alike.
    for (breakpoint** p = &head_; *p; p = &(*p)->next) {
        if (*p == bp) {
            *p = bp->next;
            bp->next = nullptr;
            ++generation_;
            return true;
        }
    }
    return false;
}

execute_breakpoint* monitor::add_execute_breakpoint(u32 address, breakpoint_callback callback, u32 data,
                                                    const char* message, u32 flags) {
    // Filled in by the lambda but reported after wrapped returns: resuming the processor sets the
    // running text, which would replace a refusal shown earlier.
    u32 refused = 0xffffffff;
    const char* why = "not an instruction in memory";
    execute_breakpoint* placed = wrapped([&]() -> execute_breakpoint* {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // The processor cannot stop between a branch and its delay slot:
        // a trap there would resume it in the wrong place.
        u32 w = 4 * target.words_per_instruction();
        // Read with the trap seen through, so that a breakpoint already set on the branch does not
        // hide it. With one word per instruction, address 0x1004 checks the word at 0x1000.
        u32 before = read_instruction_word(address - w);
        u32 dest = 0;
        if (target.cpu() && target.analyze_branch(before, address - w, &dest) != branch_none) {
            refused = address;
            why = "a delay slot";
            return nullptr;
        }
        auto* bp = new execute_breakpoint(*this, address);
        if (!bp->armed()) {
            // A trap written into a device register, or across two
            // instructions, would damage the machine.
            refused = bp->given;
            // Not linked yet, so it can be deleted directly.
            delete bp;
            return nullptr;
        }
        bp->callback = callback;
        bp->callback_data = data;
        if (message)
            bp->message = message;
        bp->flags = flags;
        link(bp);
        return bp;
    });
    if (!placed)
        set_status("No breakpoint at v%08x: %s", refused, why);
    return placed;
}

// Has no refusal path, unlike the execute form: the result is linked without a check.
memory_breakpoint* monitor::add_memory_breakpoint(u32 access, u32 start, u32 size) {
    return wrapped([&] {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        auto* bp = new memory_breakpoint(*this, access, start, size);
        link(bp);
        return bp;
    });
}

// Links under the lock alone; the processor is not stopped for it.
dma_breakpoint* monitor::add_dma_breakpoint(u32 kind, u32 start, u32 size) {
    auto* bp = new dma_breakpoint(*this, kind, start, size);
    add_breakpoint(bp);
    return bp;
}

// The list takes ownership and later deletes bp, so it must come from new.
void monitor::add_breakpoint(breakpoint* bp) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    link(bp);
}

// After true the breakpoint is deleted and the caller's pointer is dead. False means it was not in
// the list, and nothing was deleted.
bool monitor::remove_breakpoint(breakpoint* bp) {
    return wrapped([&] {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (!unlink(bp))
            return false;
        delete bp;
        return true;
    });
}

// The lock is free between the two calls; remove_breakpoint searches the list again and returns
// false if the breakpoint has gone meanwhile.
bool monitor::remove_breakpoint_id(u32 id) {
    breakpoint* b = find_breakpoint(id);
    return b && remove_breakpoint(b);
}

// Removes one breakpoint, the newest at the address, and returns at once because the node under
// the loop is freed. The lock is taken again inside remove_breakpoint, hence a recursive one.
bool monitor::remove_execute_breakpoint_at(u32 address) {
    u32 a = address & target.address_mask();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (breakpoint* b = head_; b; b = b->next)
        if (is_execute(b) && static_cast<execute_breakpoint*>(b)->address == a)
            return remove_breakpoint(b);
    return false;
}

breakpoint* monitor::find_breakpoint(u32 id) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (breakpoint* b = head_; b; b = b->next)
        if (b->id() == id)
            return b;
    return nullptr;
}

// Gives the program's own instruction: where memory holds the trap word, the word saved by the
// breakpoint at that address. A trap word that no breakpoint owns comes back unchanged, and
// on_break relies on this. Without a processor the result is 0.
u32 monitor::read_instruction_word(u32 address) {
    mips_cpu* cpu = target.cpu();
    if (!cpu)
        return 0;
    u32 a = address & target.address_mask();
    u32 word;
    {
        own_access guard;
        word = cpu->read32(cpu->translate_virtual(a));
    }
    if (word != breakpoint_trap_word)
        return word;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (breakpoint* b = head_; b; b = b->next)
        if (is_execute(b) && static_cast<execute_breakpoint*>(b)->address == a)
            return static_cast<execute_breakpoint*>(b)->saved_word;
    return word;
}

// Does the same for a word the caller has already read, matched by physical address. Only armed
// breakpoints count, since a disarmed one has no trap in memory to explain the word.
u32 monitor::original_word(u32 physical, u32 word) {
    if (word != breakpoint_trap_word)
        return word;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (breakpoint* b = head_; b; b = b->next) {
        if (!is_execute(b))
            continue;
        auto* e = static_cast<execute_breakpoint*>(b);
        if (e->armed() && e->physical == physical)
            return e->saved_word;
    }
    return word;
}

// ---- run control ----

void monitor::check_execute_breakpoints() {
    mips_cpu* cpu = target.cpu();
    if (!cpu)
        return;
    u32 pc = cpu->get_pc() & target.address_mask();
    u32 phys = cpu->translate_virtual(pc);
    // Several breakpoints may match one pc. Holding the status lets the view be told once, with
    // the last text, and after lock_ has been released.
    hold_status();
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // Lets a hit add or remove breakpoints without stopping and resuming the processor around
        // each change.
        ++scan_depth_;
        // A hit may change the list; the scan then starts again at the head,
        // passing over the breakpoints it has already run.
        std::vector<u32> done;
        // With A and B on the same pc, if A's hit removes A, the scan restarts, finds only A's id
        // in done and still runs B. A breakpoint that a hit adds at this pc runs in the same scan
        // too.
        bool again = true;
        while (again) {
            again = false;
            for (breakpoint* b = head_; b;) {
                breakpoint* next = b->next;
                if (is_execute(b) && std::find(done.begin(), done.end(), b->id()) == done.end()) {
                    auto* e = static_cast<execute_breakpoint*>(b);
                    // The physical address is compared as well, so a breakpoint set through
                    // another virtual address of the same memory is also hit.
                    if (e->address == pc || e->physical == phys) {
                        // Noted before the hit, after which b may be deleted.
                        done.push_back(b->id());
                        u32 before = generation_;
                        bool alive = b->hit();
                        // next can be trusted only if the list did not change, so any change
                        // restarts the scan.
                        if (!alive || generation_ != before) {
                            again = true;
                            break;
                        }
                    }
                }
                b = next;
            }
        }
        --scan_depth_;
    }
    release_status();
}

monitor::step_pair* monitor::find_pair(u32 id) {
    for (auto& p : pairs_)
        if (p->id == id)
            return p.get();
    return nullptr;
}

// Drops the pair and its breakpoints without running the callback, unlike end_step_pairs. An id of
// 0 stands for a breakpoint that was not placed.
void monitor::cancel_pair(u32 id) {
    auto it = std::find_if(pairs_.begin(), pairs_.end(), [id](const auto& p) { return p->id == id; });
    if (it == pairs_.end())
        return;
    // Copied out before the erase, which frees the pair the iterator leads to.
    step_pair pair = **it;
    pairs_.erase(it);
    if (pair.first_bp)
        remove_breakpoint_id(pair.first_bp);
    if (pair.second_bp)
        remove_breakpoint_id(pair.second_bp);
}

// Ends every open pair as though it had been reached, calling its callback with the current pc, or
// 0 without a processor.
void monitor::end_step_pairs() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (pairs_.empty())
        return;
    mips_cpu* cpu = target.cpu();
    u32 pc = cpu ? cpu->get_pc() : 0;
    ++scan_depth_;  // held already: nothing to wrap
    while (!pairs_.empty()) {
        // Copied and popped before the callback, which may change pairs_. A pair placed by that
        // callback is ended by this same loop.
        step_pair pair = *pairs_.back();
        pairs_.pop_back();
        for (u32 id : {pair.first_bp, pair.second_bp})
            if (id)
                remove_breakpoint_id(id);
        if (pair.callback)
            pair.callback(this, pc, pair.callback_data);
    }
    --scan_depth_;
}

// Callback shared by both breakpoints of a pair; the pair's id travels as the callback data. A
// pair already cancelled is not found, and nothing happens.
void monitor::pair_hit(monitor* m, u32 pc, u32 pair_id) {
    auto it = std::find_if(m->pairs_.begin(), m->pairs_.end(), [pair_id](const auto& p) { return p->id == pair_id; });
    if (it == m->pairs_.end())
        return;
    // Taken out before the callback runs, because the callback may place a new pair and move the
    // vector's elements.
    step_pair pair = **it;
    m->pairs_.erase(it);
    if (pair.callback)
        pair.callback(m, pc, pair.callback_data);
    // Whichever of the two fired first takes the other one with it.
    u32 other = (pc & m->target.address_mask()) == pair.first ? pair.second_bp : pair.first_bp;
    if (other)
        m->remove_breakpoint_id(other);
}

// Places the breakpoints for one step and returns the pair's id, or 0 if none could be placed.
// From pc 0x1000 with one word per instruction, a plain instruction stops at 0x1004 and a branch
// to 0x1040 at 0x1008 or 0x1040. A call stops at 0x1008, or at its destination when into is set.
u32 monitor::place_step_breakpoints(u32 pc, breakpoint_callback callback, u32 data, const char* message,
                                    bool into, u32 flags) {
    u32 mask = target.address_mask();
    u32 w = 4 * target.words_per_instruction();
    u32 word = read_instruction_word(pc);
    u32 dest = 0xffffffff;
    u8 kind = target.analyze_branch(word, pc, &dest);
    // A branch runs together with its delay slot, where add_execute_breakpoint refuses a trap, so
    // the stop after a branch is two instructions on.
    u32 next = kind == branch_none ? pc + w : pc + 2 * w;
    if (kind == branch_call && into)
        next = dest;
    if (kind == branch_call)
        dest = 0xffffffff;
    next &= mask;

    return wrapped([&]() -> u32 {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        auto pair = std::make_unique<step_pair>();
        pair->id = next_breakpoint_id();
        pair->first = next;
        pair->callback = callback;
        pair->callback_data = data;
        u32 id = pair->id;
        // Stays valid if pairs_ grows, since the vector holds pointers to the pairs and not the
        // pairs themselves.
        step_pair* p = pair.get();
        pairs_.push_back(std::move(pair));
        ++scan_depth_;  // the pair's own additions are not wrapped again
        if (execute_breakpoint* b = add_execute_breakpoint(next, pair_hit, id, message, flags))
            p->first_bp = b->id();
        if (kind == branch_other) {
            u32 t = dest & mask;
            // A branch to its own fall-through address needs only one breakpoint.
            if (t != next) {
                p->second = t;
                if (execute_breakpoint* b = add_execute_breakpoint(t, pair_hit, id, message, flags))
                    p->second_bp = b->id();
            }
        }
        --scan_depth_;
        // One of the two is enough to keep the pair. Nothing was pushed since, so the last element
        // is still this pair.
        if (!p->first_bp && !p->second_bp) {
            pairs_.pop_back();
            return 0u;
        }
        return id;
    });
}

void monitor::single_step(bool into) {
    mips_cpu* cpu = target.cpu();
    if (!cpu || !target.is_stopped())
        return;
    if (!place_step_breakpoints(cpu->get_pc(), nullptr, 0, status_text("STATUSMSG_SINGLESTEP").c_str(), into,
                                bp_one_shot | bp_no_message))
        return;  // nowhere to stop: the processor stays held (the status says why)
    // Cleared before the resume so that the next on_break can tell whether that stop has set a
    // status of its own.
    status_set = false;
    target.resume();
}

// Address 0 is taken as no cursor. If the breakpoint is refused, the processor stays held.
void monitor::run_to_cursor(u32 address) {
    if (!target.is_stopped() || address == 0)
        return;
    if (!add_execute_breakpoint(address, nullptr, 0, nullptr, bp_one_shot))
        return;
    target.resume();
    set_status_text(status_text("STATUSMSG_RUNNINGTOCURSOR"));
    // Cleared last, because set_status_text has just set it; otherwise the running text would pass
    // for the reason of the next stop.
    status_set = false;
}

void monitor::run() {
    if (!target.is_stopped())
        return;
    target.resume();
    set_status_text(status_text("STATUSMSG_RUNNING"));
    status_set = false;
}

void monitor::force_break() {
    if (target.is_stopped())
        return;
    // Set before the stop so that on_break finds it and does not look for a breakpoint.
    forced_break = true;
    target.stop();
}

// Looks for the cause in order: a forced break, a stop the target asked for, then the breakpoints.
// If the breakpoints leave the processor running, the views are not called.
void monitor::on_break() {
    if (forced_break) {
        forced_break = false;
        set_status_text(status_text("STATUSMSG_FORCEDBREAK"));
    } else if (target.take_own_stop()) {
        mips_cpu* cpu = target.cpu();
        set_status("Micro program start at %04x", cpu ? cpu->get_pc() : 0u);
        status_set = true;
        target.stop();
    } else {
        check_execute_breakpoints();
        // A trap word that no breakpoint explains would run again and
        // again: the processor stops on it.
        mips_cpu* cpu = target.cpu();
        if (cpu && !target.is_stopped() && read_instruction_word(cpu->get_pc()) == breakpoint_trap_word) {
            // Without a status the code below falls back to the illegal instruction text.
            status_set = false;
            target.stop();
        }
    }
    if (target.is_stopped()) {
        if (!status_set)
            set_status_text(status_text("STATUSMSG_ILLEGALINSTRUCTION"));
        if (views.on_break)
            views.on_break(this);
        if (views.refresh)
            views.refresh(this);
        target.on_refresh();
    }
}

// Takes the traps out of memory but keeps the breakpoints in the list, so that arm_all can put
// them back.
void monitor::disarm_all() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (breakpoint* b = head_; b; b = b->next)
        if (is_execute(b))
            static_cast<execute_breakpoint*>(b)->disarm();
}

void monitor::arm_all() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (breakpoint* b = head_; b; b = b->next) {
        if (!is_execute(b))
            continue;
        auto* e = static_cast<execute_breakpoint*>(b);
        if (!e->step_pair)  // a breakpoint being passed stays open
            e->arm();
    }
}

// ---- the per-processor monitors ----

namespace {

// The index is the processor number used by all functions below: 0 R3000, 1 R5900, 2 VU0, 3 VU1.
// monitors runs parallel to it, null where no monitor is open.
debug_target* const targets[4] = {&r3000_target, &r5900_target, &vu0_target, &vu1_target};
monitor* monitors[4] = {};
// Hooks besides breakpoints, such as a store recorder; debugger_hooks_installed counts them for
// processor 0 alone.
u32 extra_hooks = 0;

// Returns the open monitor or creates it; null for a number past 3 or a processor this machine
// lacks.
monitor* open_monitor(u32 cpu) {
    if (cpu > 3)
        return nullptr;
    if (!monitors[cpu]) {
        debug_target* t = targets[cpu];
        if (!t->present()) {
            debug_print("%s: this machine has no such processor to debug\n", t->name());
            return nullptr;
        }
        // Stored before attach is called, so a lookup through monitor_of during it already finds
        // the monitor.
        monitors[cpu] = new monitor(*t);
        // Held from the start (-b, -B): shown as a forced break.
        if (debugger_take_start_hold(cpu))
            monitors[cpu]->forced_break = true;
        t->attach(monitors[cpu]);
    }
    return monitors[cpu];
}

void close_monitor(u32 cpu) {
    if (cpu > 3 || !monitors[cpu])
        return;
    monitor* m = monitors[cpu];
    debug_target& t = m->target;
    // Read before the monitor goes. The processor is resumed only at the end, when the breakpoints
    // are deleted and the target is detached.
    bool stopped = t.is_stopped();
    delete m;
    monitors[cpu] = nullptr;
    t.detach();
    // Closing the monitor of a stopped processor lets it run.
    if (stopped)
        t.resume();
}

// Joins both halves of a save in one hook: true before the memory is written out, false after.
void saving(bool begin) {
    if (begin)
        monitors_before_state_save();
    else
        monitors_after_state_save();
}

}  // namespace

// Only looks up; unlike open_monitor it does not create one.
monitor* monitor_of(u32 cpu) { return cpu <= 3 ? monitors[cpu] : nullptr; }

// Opens the monitor if needed, then handles the stop as a break. Does nothing if there is no such
// processor.
void enter_monitor(u32 cpu) {
    if (monitor* m = open_monitor(cpu))
        m->on_break();
}

monitor* open_r3000_monitor() { return open_monitor(0); }
monitor* open_r5900_monitor() { return open_monitor(1); }
monitor* open_vu0_monitor() { return open_monitor(2); }
monitor* open_vu1_monitor() { return open_monitor(3); }
void enter_r3000_monitor() { enter_monitor(0); }
void enter_r5900_monitor() { enter_monitor(1); }
void enter_vu0_monitor() { enter_monitor(2); }
void enter_vu1_monitor() { enter_monitor(3); }
void close_r3000_monitor() { close_monitor(0); }
void close_r5900_monitor() { close_monitor(1); }
void close_vu0_monitor() { close_monitor(2); }
void close_vu1_monitor() { close_monitor(3); }

void close_all_monitors() {
    for (u32 i = 0; i < 4; ++i)
        close_monitor(i);
}

bool r3000_monitor_has_breakpoints() { return monitors[0] && monitors[0]->has_breakpoints(); }
bool r5900_monitor_has_breakpoints() { return monitors[1] && monitors[1]->has_breakpoints(); }

// A saved state must hold the program's own words: a trap saved with it would later be met with no
// breakpoint to explain it. monitors_after_state_save must follow to put the traps back.
void monitors_before_state_save() {
    for (monitor* m : monitors)
        if (m)
            m->disarm_all();
}

void monitors_after_state_save() {
    for (monitor* m : monitors)
        if (m)
            m->arm_all();
}

void monitors_after_state_load() {
    // The loaded memory holds no traps: forget the old ones without
    // writing anything, then arm over what was loaded.
    for (monitor* m : monitors) {
        if (!m)
            continue;
        // Two passes, so that every old trap is forgotten before a new one is placed; otherwise a
        // breakpoint could be armed while another still answers with a word saved from the old
        // memory. Breakpoints that were not armed before the load stay so.
        std::vector<execute_breakpoint*> armed;
        for (breakpoint* b = m->breakpoints(); b; b = b->next) {
            if (!is_execute(b) || !static_cast<execute_breakpoint*>(b)->armed())
                continue;
            armed.push_back(static_cast<execute_breakpoint*>(b));
            armed.back()->forget_trap();
        }
        for (execute_breakpoint* e : armed)
            e->arm();
    }
}

// Must be paired with debugger_hook_removed, or processor 0 counts as hooked for good.
void debugger_hook_installed() { ++extra_hooks; }
void debugger_hook_removed() {
    // Keeps a removal too many from wrapping the unsigned count to 0xffffffff.
    if (extra_hooks)
        --extra_hooks;
}

// Processors 2 and 3 report false even when their monitors have breakpoints.
bool debugger_hooks_installed(u32 cpu) {
    if (cpu == 0)
        return r3000_monitor_has_breakpoints() || extra_hooks > 0;
    if (cpu == 1)
        return r5900_monitor_has_breakpoints();
    return false;
}

// Connects the monitors to the emulator's hook table; until this runs, saves, loads and teardown
// do not reach them through it.
void install_debugger_core() {
    debugger_installed.dma_breakpoints = check_dma_breakpoint_list;
    debugger_installed.state_saving = saving;
    debugger_installed.state_loaded = monitors_after_state_load;
    debugger_installed.machine_teardown = close_all_monitors;
}
