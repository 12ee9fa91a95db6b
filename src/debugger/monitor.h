// The monitor of one processor, as far as it holds no window: its
// breakpoint list, its status line, run control (stepping, run to cursor,
// the break handling) and the per-processor entry points the front end
// calls. The monitor windows attach through monitor_views.
//
// Everything runs on the main thread: between frames, inside a frame (a
// memory or DMA breakpoint hit) or in the break loop.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/types.h"
#include "src/debugger/breakpoints.h"
#include "src/debugger/debug_target.h"
#include "src/text_format.h"

// What a window shows of the monitor; all optional.
struct monitor_views {
    void (*status)(monitor* m, const char* text) = nullptr;
    void (*on_break)(monitor* m) = nullptr;  // the processor stopped
    void (*refresh)(monitor* m) = nullptr;
    void (*closed)(monitor* m) = nullptr;  // the monitor is going away
};

class monitor {
public:
    explicit monitor(debug_target& target);
    // Removes every breakpoint and hook of the monitor.
    ~monitor();
    monitor(const monitor&) = delete;
    monitor& operator=(const monitor&) = delete;

    debug_target& target;
    monitor_views views;
    bool forced_break = false;
    bool status_set = false;

    // ---- status line ----
    void set_status(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void set_status_text(const std::string& text);
    void hold_status();
    void release_status();
    const std::string& status() const { return status_; }

    // ---- the list (newest first) ----
    // Null when refused (the status line tells why).
    execute_breakpoint* add_execute_breakpoint(u32 address, breakpoint_callback callback, u32 data,
                                               const char* message, u32 flags);
    memory_breakpoint* add_memory_breakpoint(u32 access, u32 start, u32 size);
    dma_breakpoint* add_dma_breakpoint(u32 kind, u32 start, u32 size);
    void add_breakpoint(breakpoint* bp);
    // Removes and deletes bp when it is in the list; false otherwise.
    bool remove_breakpoint(breakpoint* bp);
    bool remove_breakpoint_id(u32 id);
    bool remove_execute_breakpoint_at(u32 address);
    breakpoint* find_breakpoint(u32 id);
    breakpoint* breakpoints() { return head_; }
    bool has_breakpoints() const { return head_ != nullptr; }
    u32 list_generation() const { return generation_; }
    std::recursive_mutex& breakpoint_lock() { return lock_; }

    // The instruction word at address, as it is without traps.
    u32 read_instruction_word(u32 address);
    // The guest word for a state file or a binary save: the original one
    // under a trap.
    u32 original_word(u32 physical, u32 word);

    // ---- run control ----
    void check_execute_breakpoints();
    // Places the breakpoints that stop after the instruction at pc; returns
    // the id of the step pair.
    u32 place_step_breakpoints(u32 pc, breakpoint_callback callback, u32 data, const char* message, bool into,
                               u32 flags);
    void single_step(bool into);
    void run_to_cursor(u32 address);
    void run();
    void force_break();
    // The break handling when the processor stopped or hit a trap.
    void on_break();
    // Disarms every trap (state saves) and arms them again (state loads
    // arm them over the loaded memory).
    void disarm_all();
    void arm_all();

    // ---- step pairs ----
    struct step_pair {
        u32 id = 0;
        u32 first = 0, second = 0xffffffff;
        u32 first_bp = 0, second_bp = 0;
        breakpoint_callback callback = nullptr;
        u32 callback_data = 0;
    };
    step_pair* find_pair(u32 id);
    void cancel_pair(u32 id);
    // The processor reaches none of the pending pairs any more (a vector
    // unit's program ended first): each one ends as if passed, its traps
    // removed and its callback run (a breakpoint passed is armed again).
    void end_step_pairs();

    u32 next_breakpoint_id() { return ++last_id_; }
    bool in_scan() const { return scan_depth_ > 0; }

    // Told by the processor when the guest wrote over a trapped word of
    // RAM (code loaded by DMA or stores): the new word becomes the one the
    // trap stands for, and the trap goes back.
    class trap_keeper final : public mips_cpu::trap_watch {
    public:
        explicit trap_keeper(monitor& m) : owner(m) {}
        void trapped_word_written(u32 physical) override;
        monitor& owner;
    };
    trap_keeper traps{*this};

private:
    void link(breakpoint* bp);
    bool unlink(breakpoint* bp);
    static void pair_hit(monitor* m, u32 pc, u32 pair_id);
    template <typename F>
    auto wrapped(F&& change);

    breakpoint* head_ = nullptr;
    std::recursive_mutex lock_;
    std::mutex status_lock_;
    u32 status_hold_ = 0;
    bool status_pending_ = false;
    std::string pending_status_;
    std::string status_;
    u32 generation_ = 0;
    u32 last_id_ = 0;
    u32 scan_depth_ = 0;
    std::vector<std::unique_ptr<step_pair>> pairs_;
};

// A status text by string id: the front end's text for the id (its
// checked format, see lookup_format), else the built-in English one,
// filled by fill_text.
std::string status_text(const char* id, std::initializer_list<text_arg> args = {});

// ---- entry points of the front end ----
monitor* open_r3000_monitor();
monitor* open_r5900_monitor();
monitor* open_vu0_monitor();
monitor* open_vu1_monitor();
void enter_r3000_monitor();
void enter_r5900_monitor();
void enter_vu0_monitor();
void enter_vu1_monitor();
void close_r3000_monitor();
void close_r5900_monitor();
void close_vu0_monitor();
void close_vu1_monitor();
void close_all_monitors();
bool r3000_monitor_has_breakpoints();
bool r5900_monitor_has_breakpoints();
// Processor number 0..3 (R3000A, R5900, VU0, VU1).
monitor* monitor_of(u32 cpu);
void enter_monitor(u32 cpu);

// Traps never reach a state file, and come back after a state load.
void monitors_before_state_save();
void monitors_after_state_save();
void monitors_after_state_load();

// Installs the DMA breakpoint check and the state-file hooks.
void install_debugger_core();

// Anything else that hooks the processor's memory (write recorders):
// counted so that run control keeps the processor in the interpreter.
void debugger_hook_installed();
void debugger_hook_removed();
bool debugger_hooks_installed(u32 cpu);
