// The R5900's processor object: slices, exceptions and interrupts, COP0,
// address translation through segments and the TLB, guest memory paths,
// the debugger's register view and the saved register block.
#include "mips/src/r5900.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mips/src/decode.h"
#include "mips/src/vu.h"
#include "mips/src/r5900_recompiler.h"
#include "platform/qel_assert.h"

namespace {

// Plain functions that fit the function pointers in cpuinfo. The downcast relies on the processor
// being an r5900_cpu, which holds because the constructor below installs this table. They use the
// translating accessors, so an access through them can raise a guest exception.
u32 glue_read8(mips_cpu* c, u32 a) { return static_cast<r5900_cpu*>(c)->cpu_read8(a); }
u32 glue_read16(mips_cpu* c, u32 a) { return static_cast<r5900_cpu*>(c)->cpu_read16(a); }
u32 glue_read32(mips_cpu* c, u32 a) { return static_cast<r5900_cpu*>(c)->cpu_read32(a); }
void glue_write8(mips_cpu* c, u32 a, u32 v) { static_cast<r5900_cpu*>(c)->cpu_write8(a, static_cast<u8>(v)); }
void glue_write16(mips_cpu* c, u32 a, u32 v) { static_cast<r5900_cpu*>(c)->cpu_write16(a, static_cast<u16>(v)); }
void glue_write32(mips_cpu* c, u32 a, u32 v) { static_cast<r5900_cpu*>(c)->cpu_write32(a, v); }

// illegal_instruction takes this word as a request to stop the slice instead of logging it.
constexpr u32 break_word = 0x4c444444;

}  // namespace

// The initialiser is positional, so its order has to follow cpuinfo. constinit makes the table
// ready before any dynamic initialisation runs.
constinit const cpuinfo r5900_info = {
    256, 16, 0, r5900_tables,
    glue_read8, glue_read16, glue_read32, glue_write8, glue_write16, glue_write32,
    r5900_layout::gpr, 4, r5900_layout::hi, r5900_layout::lo,
};

// A null vu0_unit is accepted by register_address, which then offers no VU0 registers.
r5900_cpu::r5900_cpu(const mem& description, vu_cpu* vu0_unit)
    : mips_mmu_cpu(description, &r5900_info), vu0(vu0_unit) {}

r5900_cpu::~r5900_cpu() = default;

// Sets pc to the MIPS reset vector and gives COP0 its starting values; general registers and the
// TLB keep their contents. Status has to be written before the segment map is selected, since the
// map is derived from it.
void r5900_cpu::reset() {
    pc = 0xbfc00000;
    cop0[c0_badvaddr] = 0xffffffff;
    cop0[c0_epc] = 0xffffffff;
    cop0[c0_errorepc] = 0xffffffff;
    cop0[c0_random] = 31;
    cop0[c0_count] = 0x5000;
    cop0[c0_context] = 0x7ffff0;
    cop0[c0_status] = 0x34000000;
    cop0[c0_cause] = 0x5c;
    cop0[c0_prid] = 0x511;
    cop0[c0_config] = 0x6e463;
    committed = 0;
    count_reference = 0;
    select_segment_map();
}

// Budgets count sixteenths of a cycle, and execute_one charges 16 per instruction. With committed
// 0, a budget of 160 and 128 left, 32 units have run, which is 2 cycles. carried is subtracted
// because it holds budget that was withdrawn from the slice without being run.
u32 r5900_cpu::cycle_time() const {
    s64 t = s64(committed) + slice_budget - carried - budget_left;
    return static_cast<u32>(t / 16);
}

// translate looks at segment_map and not at Status, so code that changes the mode bits has to call
// this afterwards. EXL or ERL forces the kernel map whatever KSU says; KSU 3 selects the map with
// no segments.
void r5900_cpu::select_segment_map() {
    u32 st = cop0[c0_status];
    u32 mode = (st & (st_exl | st_erl)) ? 0 : (st >> st_ksu_shift) & 3;
    static constexpr u32 maps[4] = {segments_kernel, segments_supervisor, segments_user,
                                    segments_none};
    segment_map = maps[mode];
    // Translated code may depend on the old mapping, so the recompiler is told whenever the map is
    // selected, even if it is the same one.
    if (recompiler)
        recompiler->mapping_changed();
}

// ---- Slices and steps ---------------------------------------------------

bool r5900_cpu::execute(s32 cycles) {
    // slice_budget is still zero here, so a pending interrupt is taken at once and the slice
    // begins at its vector.
    check_interrupts();
    // A stop requested between slices uses up this call: nothing runs, and the caller gets false.
    if (stop) {
        stop = 0;
        return false;
    }
    // Zero or negative cycles give an empty budget, and the interpreter loop then does not run.
    s32 budget = cycles > 0 ? cycles * 16 : 0;
    slice_budget = static_cast<u32>(budget);
    budget_left = budget;
    carried = 0;
    // Count is kept lazily: cop0 holds its value at this reference, and the cycles since then are
    // added when it is read.
    count_reference = cycle_time();
    // A debugger watch on RAM: every access goes through the map.
    u32 saved_limit = memory.ram_limit;
    // A zero limit makes the quick test a < ram_limit fail for every address, which sends accesses
    // to the block lookup and its handlers. The old limit is put back after the slice.
    if (ramblock && (ramblock->flags & (mb_read_handler | mb_write_handler)))
        memory.ram_limit = 0;
    // The interpreter is also the fallback when run_recompiled declines. A step runs a branch
    // together with its delay slot, so the budget can end below zero.
    if (execution_mode != 1 || !run_recompiled())
        while (budget_left >= 16)
            step(false);
    memory.ram_limit = saved_limit;
    if (stop)
        pc -= 4;
    // A slice cut short parked its unspent budget in carried; it goes back to budget_left so that
    // the sum below counts what really ran.
    if (carried) {
        budget_left = carried;
        carried = 0;
    }
    // An overrun is counted too: with a budget of 16, a branch and its slot leave -16, and 32
    // units are committed.
    committed += slice_budget - static_cast<u32>(budget_left);
    budget_left = 0;
    slice_budget = 0;
    // Done after the budgets are cleared, when cycle_time depends on committed alone. A write to
    // Count during the slice moved the reference, so only the cycles after that write are added.
    cop0[c0_count] += cycle_time() - count_reference;
    bool ran = !stop;
    stop = 0;
    return ran;
}

// Fetches and runs one instruction. pc moves on before the handler is called, and raise_exception
// relies on this when it takes pc - 4 as the faulting address. The cost is charged first, so a
// faulting fetch is paid for as well.
void r5900_cpu::execute_one() {
    budget_left -= 16;
    u32 at = pc;
    pc = at + 4;
    if (at & 3) {
        // A jump to a misaligned target faults on the fetch.
        cop0[c0_badvaddr] = at;
        raise_exception(exc_address_load);
        return;
    }
    u32 p;
    if (!translate(at, &p, 0))
        return;  // the fetch fault left pc at the vector
    // If neither RAM nor a host pointer backs the address, the word stays 0 and runs as a nop.
    u32 word = 0;
    u32 a = p & memory.addr_mask;
    if (a < memory.ram_limit) {
        std::memcpy(&word, memory.ram + ((a & memory.ram_mask) & ~3u), 4);
    } else if (u8* h = host_pointer(p & ~3u)) {
        std::memcpy(&word, h, 4);
    }
    // r0 is stored like any other register, so a handler that writes to it would break later
    // reads; this catches the mistake at the next instruction. Both 64-bit halves are checked.
    QEL_ASSERT(gpr[0].d[0] == 0 && gpr[0].d[1] == 0);
    // An alternative routine takes precedence over the ordinary handler when the entry has both.
    const decode_entry* e = decode_lookup(r5900_tables, word);
    if (e->alternative)
        e->alternative(this, word);
    else if (e->handler)
        e->handler(this, word);
    else
        illegal_instruction(word);
}

// A branch only records its target; the step then runs the delay slot in
// the same loop. A branch sitting in a delay slot runs its own slot next,
// and the first branch's target wins at the end, so chains of branches
// never nest on the host stack.
void r5900_cpu::step(bool forced) {
    (void)forced;
    // Handlers only raise these two flags, so they have to be cleared before each step.
    exception_taken = 0;
    branch_set = 0;
    execute_one();
    if (!branch_set || exception_taken)
        return;
    // Copied now because the target must outlast the slot. For a branch at 0x100 to 0x200, the
    // slot at 0x104 leaves pc at 0x108, and the copy then replaces it with 0x200.
    u32 target = next_pc;
    // Set before the slot runs: raise_exception uses it to point EPC at the branch, and branch_to
    // to ignore a second target.
    in_delay_slot = 1;
    do {
        branch_set = 0;
        execute_one();
        if (exception_taken)
            return;  // the exception entry cleared the slot flag
    } while (branch_set);
    pc = target;
    in_delay_slot = 0;
}

void r5900_cpu::branch_to(u32 target) {
    // Only the outermost branch's target is kept (see step).
    if (!in_delay_slot)
        next_pc = target;
    // Set even when the target was ignored, so that the loop in step runs one more instruction as
    // the second branch's slot.
    branch_set = 1;
}

// For the break word, the unspent budget moves to carried, where cycle_time and execute discount
// it, and the zero budget ends the interpreter loop. Other words print a message and execution
// goes on with the next instruction.
void r5900_cpu::illegal_instruction(u32 word) {
    if (word == break_word) {
        carried += budget_left + 1;
        stop = 1;
        budget_left = 0;
        return;
    }
    // Outside the emulated set: logged and skipped.
    print_message("r5900: unimplemented instruction %08x at %08x\n", word, pc - 4);
}

// ---- Exceptions and interrupts ------------------------------------------

namespace {

// A negative argument count means unknown, and raise_exception then prints eight registers.
struct syscall_name {
    s32 arguments;
    const char* name;
};

// n indexes a table of 128 names without a check, so the caller must keep it at 127 or below. The
// result points to one static entry that the next call overwrites.
const syscall_name* syscall_entry(u32 n) {
    static const syscall_name named[] = {
        {1, "ResetEE"}, {3, "SetGsCrt"}, {0, "Exit"}, {3, "LoadExecPS2"}, {4, "ExecPS2"},
        {2, "AddSbusIntcHandler"}, {1, "RemoveSbusIntcHandler"}, {1, "Interrupt2Iop"}};
    // Runs parallel to named: number 6 is at position 3, so it yields the fourth entry,
    // LoadExecPS2 with 3 arguments.
    static const u32 counted[] = {1, 2, 4, 6, 7, 10, 11, 12};
    static const char* const names[128] = {
        nullptr, "ResetEE", "SetGsCrt", nullptr, "Exit", nullptr, "LoadExecPS2", "ExecPS2",
        nullptr, nullptr, "AddSbusIntcHandler", "RemoveSbusIntcHandler", "Interrupt2Iop",
        "SetVTLBRefillHandler", "SetVCommonHandler", "SetVInterruptHandler", "AddIntcHandler",
        "RemoveIntcHandler", "AddDmacHandler", "RemoveDmacHandler", "_EnableIntc",
        "_DisableIntc", "_EnableDmac", "_DisableDmac", "SetAlarm", "ReleaseAlarm",
        "iEnableIntc", "iDisableIntc", "iEnableDmac", "iDisableDmac", "iSetAlarm",
        "iReleaseAlarm", "CreateThread", "DeleteThread", "StartThread", "ExitThread",
        "ExitDeleteThread", "TerminateThread", "iTerminateThread", "DisableDispatchThread",
        "EnableDispatchThread", "ChangeThreadPriority", "iChangeThreadPriority",
        "RotateThreadReadyQueue", "iRotateThreadReadyQueue", "ReleaseWaitThread",
        "iReleaseWaitThread", "GetThreadId", "ReferThreadStatus", "iReferThreadStatus",
        "SleepThread", "WakeupThread", "iWakeupThread", "CancelWakeupThread",
        "iCancelWakeupThread", "SuspendThread", "iSuspendThread", "ResumeThread",
        "iResumeThread", "JoinThread", nullptr, nullptr, "EndOfHeap", nullptr, "CreateSema",
        "DeleteSema", "SignalSema", "iSignalSema", "WaitSema", "PollSema", "iPollSema",
        "ReferSemaStatus", "iReferSemaStatus", "iDeleteSema", "SetOsdConfigParam",
        "GetOsdConfigParam", "GetGsHParam", "GetGsVParam", "SetGsHParam", "SetGsVParam",
        "CreateEventFlag", "DeleteEventFlag", "SetEventFlag", "iSetEventFlag", nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "EnableIntcHandler",
        "DisableIntcHandler", "EnableDmacHandler", "DisableDmacHandler", "KSeg0",
        "EnableCache", "DisableCache", "GetCop0", "FlushCache", nullptr, "CpuConfig",
        "iGetCop0", "iFlushCache", nullptr, "iCpuConfig", "SifStopDma",
        "SetCPUTimerHandler", "SetCPUTimer", "SetOsdCOnfigParam2", "GetOsdCOnfigParam2",
        "GsGetIMR", "GsPutIMR", "SetPgifHandler", "SetVSyncFlag", "SetSyscall", "_print",
        "SifDmaStat", "SifSetDma", "SifSetDChain", "SifSetReg", "SifGetReg", "ExecOSD",
        "Deci2Call", "PSMode", "MachineType", "GetMemorySize"};
    static syscall_name entry;
    // Starts with an unknown argument count and the plain name, which may be null; the loop
    // replaces both when the count is known.
    entry = {-1, names[n]};
    for (u32 i = 0; i < 8; ++i)
        if (counted[i] == n)
            entry = named[i];
    return &entry;
}

}  // namespace

// Enters a guest exception: records the cause and return address, sets EXL, moves pc to the vector
// and logs system calls. Callers set BadVAddr and the other fault registers beforehand, since they
// are not passed in and BadVAddr is logged here.
void r5900_cpu::raise_exception(u32 code, u32 coprocessor, u32 line) {
    u32& st = cop0[c0_status];
    u32& cause = cop0[c0_cause];
    print_message("r5900: exception bev=%d exl=%d\n", (st >> 22) & 1, (st >> 1) & 1);
    if (code == exc_interrupt)
        print_message("r5900: int\n");
    // The mask clears the exception code in bits 2 to 6 and the coprocessor number in bits 28 and
    // 29, leaving the pending interrupt bits alone. Code 8, for example, becomes 0x20.
    cause = (cause & 0xcfffff83) | code << 2 | (coprocessor & 3) << 28;
    // The faulting instruction: the one just fetched (pc already moved on),
    // or for an interrupt the next one to run.
    u32 at = code == exc_interrupt ? pc : pc - 4;
    if (code == exc_tlb_load || code == exc_tlb_store)
        print_message("badvaddr=%08x [pc=%08x]\n", cop0[c0_badvaddr], at);
    // Sampled before EXL is set below. An exception inside a handler must not overwrite EPC or the
    // delay-slot bit, or the first return address would be lost.
    bool was_exl = st & st_exl;
    if (!was_exl) {
        // A fault in a delay slot returns to the branch so that both run again. With the branch at
        // 0x1000 and the slot at 0x1004, EPC becomes 0x1000 and bit 31 of Cause marks the case.
        if (in_delay_slot && code != exc_interrupt) {
            cop0[c0_epc] = at - 4;
            cause |= 0x80000000u;
        } else {
            cop0[c0_epc] = at;
            cause &= ~0x80000000u;
        }
    }
    in_delay_slot = 0;
    // Tells step to leave pc at the vector instead of completing a branch.
    exception_taken = 1;
    u32 offset = 0x180;
    // TLB misses have a vector of their own only when EXL was clear; a miss inside a handler goes
    // to the common vector at 0x180.
    if ((code == exc_tlb_load || code == exc_tlb_store) && !was_exl)
        offset = 0;
    else if (code == exc_interrupt)
        offset = 0x200;
    st |= st_exl;
    pc = 0x80000000u + offset;
    print_message("pc=%08x [excode=%d]\n", pc, code);
    if (code == exc_syscall) {
        // The system call number is in v1, and negative numbers are looked up by their magnitude.
        // Negating in 64 bits keeps 0x80000000 from overflowing; it becomes a large number that
        // the range test rejects.
        s32 v1 = gpr[3].sw[0];
        u32 n = static_cast<u32>(v1 < 0 ? -static_cast<s64>(v1) : v1);
        s32 count = 8;
        if (n > 127) {
            print_message("syscall: out of range %d", static_cast<s32>(n));
        } else {
            const syscall_name* e = syscall_entry(n);
            print_message("syscall: %s", e->name ? e->name : "(null)");
            if (e->arguments >= 0)
                count = e->arguments;
        }
        print_message("(");
        // Arguments are taken from r4 upward, so a count of eight reaches r11.
        for (s32 i = 0; i < count; ++i)
            print_message(i ? ",%08x" : "%08x", gpr[4 + i].w[0]);
        print_message(")\n");
    }
    if (code == exc_interrupt)
        cause |= 1u << (8 + line);
    // Has to follow the setting of EXL, so that the handler runs with the kernel map.
    select_segment_map();
}

void r5900_cpu::set_interrupt_line(u32 line, bool on) {
    u32 bit = 1u << (8 + (line & 7));
    u32& cause = cop0[c0_cause];
    if (on) {
        bool was = cause & bit;
        cause |= bit;
        if (!was)
            check_interrupts();
    } else {
        cause &= ~bit;
    }
}

// Takes one interrupt if EIE and IE are set and neither EXL nor ERL is.
void r5900_cpu::check_interrupts() {
    u32 st = cop0[c0_status];
    if (!(st & st_eie) || (st & (st_exl | st_erl)) || !(st & st_ie))
        return;
    // The mask bits of Status sit at the same positions as the pending bits of Cause, so one AND
    // leaves the enabled requests. The loop goes upward, and the lowest line wins.
    u32 pending = st & cop0[c0_cause];
    for (u32 line = 0; line < 7; ++line) {
        if (!(pending & (1u << (8 + line))))
            continue;
        // Inside a slice the exception is not raised here. The remaining budget is parked in
        // carried to end the slice, and the check at the start of the next execute raises it if it
        // is still pending.
        if (slice_budget) {
            print_message("%s: irq while exec\n", name());
            carried += budget_left + 1;
            budget_left = 0;
        } else {
            print_message("%s: int %d\n", name(), line);
            raise_exception(exc_interrupt, 0, line);
        }
        return;
    }
}

// ---- COP0 ---------------------------------------------------------------

u32 r5900_cpu::draw_random() {
    // Wired of 48 or more leaves no room above it: the top entry is used.
    u32 wired = cop0[c0_wired];
    // The guard also protects the modulus below, which would be zero or wrap around. With Wired at
    // 8, the draw falls between 8 and the last entry, so wired entries are not replaced.
    if (wired >= mips_num_tlb_entries)
        cop0[c0_random] = mips_num_tlb_entries - 1;
    else
        cop0[c0_random] = wired + static_cast<u32>(std::rand()) % (mips_num_tlb_entries - wired);
    return cop0[c0_random];
}

// Reading Random draws a new value each time and stores it. Count is computed from the cycles run
// since its reference, without changing the stored value.
u32 r5900_cpu::read_cop0(u32 reg) {
    reg &= 31;
    if (reg == c0_random)
        return draw_random();
    if (reg == c0_count)
        return cop0[c0_count] + (cycle_time() - count_reference);
    return cop0[reg];
}

void r5900_cpu::write_cop0(u32 reg, u32 value) {
    reg &= 31;
    switch (reg) {
    case c0_count:
        cop0[c0_count] = value;
        // The new value counts from now; without a new reference, cycles run before the write
        // would be added to it.
        count_reference = cycle_time();
        break;
    case c0_compare:
        set_interrupt_line(7, false);
        compare_hit = read_cop0(c0_count) >= value;
        cop0[c0_compare] = value;
        break;
    case c0_status:
        cop0[c0_status] = value;
        select_segment_map();
        break;
    case c0_entryhi: {
        // The page map holds only what the current ASID can see, so a change in the low eight bits
        // calls for a rebuild. A change to the page number alone does not affect it.
        bool new_asid = (cop0[c0_entryhi] ^ value) & 0xff;
        cop0[c0_entryhi] = value;
        if (new_asid)
            rebuild_page_map();
        break;
    }
    default:
        cop0[reg] = value;
    }
}

// ERL takes precedence over EXL, and just the level that is left gets cleared. Clearing the low
// bits of the return address avoids a misaligned fetch.
void r5900_cpu::eret() {
    print_message("r5900: rete pc=%08x\n", pc);
    u32& st = cop0[c0_status];
    if (st & st_erl) {
        print_message("r5900: eret [errorepc=%08x]\n", cop0[c0_errorepc]);
        pc = cop0[c0_errorepc] & ~3u;
        st &= ~st_erl;
    } else {
        print_message("r5900: eret [epc=%08x]\n", cop0[c0_epc]);
        pc = cop0[c0_epc] & ~3u;
        st &= ~st_exl;
    }
    // The mode may have changed with the cleared bit, so the map is selected again. Interrupts
    // held back by EXL or ERL can be taken now, hence the check after it.
    select_segment_map();
    check_interrupts();
}

// ---- Address translation and the TLB ------------------------------------

bool r5900_cpu::translate(u32 vaddr, u32* physical, u32 flags) {
    // The top three address bits select one of eight 512 MB segments, each with a two-bit class in
    // segment_map: 0x80000000 is segment 4, found in bits 8 and 9. Class 0 is mapped directly,
    // class 1 goes through the TLB, and the others are address errors.
    u32 cls = (segment_map >> ((vaddr >> 29) * 2)) & 3;
    if (cls == 0) {
        *physical = vaddr & 0x1fffffff;
        return true;
    }
    if (cls != 1) {
        // A probe must leave guest state alone, so it reports failure without touching BadVAddr or
        // raising anything.
        if (!(flags & tr_probe)) {
            cop0[c0_badvaddr] = vaddr;
            raise_exception((flags & tr_write) ? exc_address_store : exc_address_load);
        }
        return false;
    }
    u32 asid = cop0[c0_entryhi] & 0xff;
    // The first matching entry wins; rebuild_page_map has to produce the same choice.
    for (const r5900_tlb_entry& e : tlb) {
        u32 lo;
        // Bit 31 of EntryLo0 marks a scratchpad entry. It covers one 16 KB window instead of a
        // pair of pages, and the ASID is not compared.
        if ((e.entry_lo0 & 0x80000000u) && ((e.entry_hi ^ vaddr) & 0xffffc000u) == 0) {
            lo = e.entry_lo0;
        } else {
            if ((e.entry_hi ^ vaddr) & ~e.page_mask & 0xffffe000u)
                continue;
            // The address bit that selects the half, just above the page offset. For 4 KB pages
            // the mask is 0 and this gives 0x1000; for 16 KB pages the mask is 0x6000 and 0x7000 ^
            // 0x3000 gives 0x4000.
            u32 odd = (e.page_mask | 0x1000) ^ (e.page_mask >> 1);
            lo = (vaddr & odd) ? e.entry_lo1 : e.entry_lo0;
            // A half without the global bit matches only under the current ASID.
            if (!(lo & 1) && (e.entry_hi & 0xff) != asid)
                continue;
        }
        if (!(lo & 2) && !(flags & tr_probe))
            print_message("mapping not valid for v%08x\n", vaddr);
        if (lo & 0x80000000u) {
            *physical = 0x70000000u | (vaddr & 0x3fff);
        } else {
            // The offset mask of one page: 0xfff for a page mask of 0, 0x3fff for 0x6000. The
            // frame number starts at bit 6 of EntryLo, so with 4 KB pages 0x1006 shifts to 0x40180
            // and the mask cuts off the flag bits, leaving 0x40000.
            u32 half = (e.page_mask | 0x1ffe) >> 1;
            *physical = ((lo << 6) & ~half) | (vaddr & half);
        }
        return true;
    }
    if (flags & tr_probe)
        return false;
    // The upper nine bits of Context belong to the guest and are kept; below them goes the
    // page-pair number times 16. Address 0x00402000 is pair 0x201 and gives 0x2010.
    cop0[c0_context] = (cop0[c0_context] & 0xff800000u) | ((vaddr >> 9) & 0x7ffff0);
    cop0[c0_badvaddr] = vaddr;
    // The refill handler finds the faulting page and the current ASID.
    cop0[c0_entryhi] = (vaddr & 0xffffe000u) | asid;
    raise_exception((flags & tr_write) ? exc_tlb_store : exc_tlb_load);
    return false;
}

// Changes no guest state. An unmapped address comes back unchanged, so the result alone does not
// tell a failure from an identity mapping.
u32 r5900_cpu::translate_virtual(u32 address) {
    u32 p;
    return translate(address, &p, tr_probe) ? p : address;
}

void r5900_cpu::tlbr() {
    u32 i = cop0[c0_index];
    // Also covers a failed tlbp, which leaves 0x80000000 in Index: the registers then stay as they
    // were.
    if (i >= mips_num_tlb_entries)
        return;
    cop0[c0_pagemask] = tlb[i].page_mask;
    cop0[c0_entryhi] = tlb[i].entry_hi;
    cop0[c0_entrylo0] = tlb[i].entry_lo0;
    cop0[c0_entrylo1] = tlb[i].entry_lo1;
}

void r5900_cpu::tlbwi() {
    print_message("tlbwi: index=%08x entrylo=%08x:%08x entryhi=%08x mask=%08x\n",
                  cop0[c0_index], cop0[c0_entrylo0], cop0[c0_entrylo1], cop0[c0_entryhi],
                  cop0[c0_pagemask]);
    u32 i = cop0[c0_index];
    if (i >= mips_num_tlb_entries)
        return;
    // The order follows the fields of r5900_tlb_entry. The page map is derived from the TLB, so it
    // has to be rebuilt after the entry changes.
    tlb[i] = {cop0[c0_pagemask], cop0[c0_entryhi], cop0[c0_entrylo0], cop0[c0_entrylo1]};
    rebuild_page_map();
}

void r5900_cpu::tlbwr() {
    // draw_random stays below the number of entries, so no range check is needed here.
    u32 i = draw_random();
    print_message("tlbwr: random=%08x entrylo0=%08x entrylo1=%08x entryhi=%08x mask=%08x\n", i,
                  cop0[c0_entrylo0], cop0[c0_entrylo1], cop0[c0_entryhi], cop0[c0_pagemask]);
    tlb[i] = {cop0[c0_pagemask], cop0[c0_entryhi], cop0[c0_entrylo0], cop0[c0_entrylo1]};
    rebuild_page_map();
}

// Entries are entered from the last to the first, so that where two map the
// same page the lower index wins, as in the lookup. Invalid halves are left
// to the slow path, which reports them.
void r5900_cpu::rebuild_page_map() {
    // Cleared first, because pages of replaced entries or of another ASID would otherwise stay
    // mapped.
    clear_page_map();
    u32 asid = cop0[c0_entryhi] & 0xff;
    for (u32 n = mips_num_tlb_entries; n-- > 0;) {
        const r5900_tlb_entry& e = tlb[n];
        // A scratchpad entry covers 16 KB, hence four 4 KB pages, and is entered whatever the
        // ASID, as in translate.
        if (e.entry_lo0 & 0x80000000u) {
            if (e.entry_lo0 & 2)
                map_pages((e.entry_hi & 0xffffc000u) >> 12, 4, 0x70000000);
            continue;
        }
        u32 half = (e.page_mask | 0x1ffe) >> 1;
        u32 odd = (e.page_mask | 0x1000) ^ (e.page_mask >> 1);
        // The select bit equals the size of one half, so shifting it gives the number of 4 KB
        // pages: 1 for a page mask of 0, 4 for 0x6000.
        u32 pages = odd >> 12;
        // The first page of the pair, with the bits under the page mask and the even/odd bit
        // cleared. EntryHi 0x00402000 with a mask of 0 gives 0x402, so the halves start at pages
        // 0x402 and 0x403.
        u32 first = (~(e.page_mask >> 12) & (e.entry_hi >> 12)) & 0xffffe;
        const u32 halves[2] = {e.entry_lo0, e.entry_lo1};
        for (u32 h = 0; h < 2; ++h) {
            u32 lo = halves[h];
            bool valid = lo & 2;
            bool visible = (lo & 1) || (e.entry_hi & 0xff) == asid;
            if (!valid || !visible || (lo & 0x80000000u))
                continue;
            map_pages(first + h * pages, pages, (lo << 6) & ~half);
        }
    }
    if (recompiler)
        recompiler->mapping_changed();
}

void r5900_cpu::tlbp() {
    // VPN2 under the entry's page mask, and the ASID unless the entry is
    // global (G set in both halves).
    u32 hi = cop0[c0_entryhi];
    for (u32 i = 0; i < mips_num_tlb_entries; ++i) {
        const r5900_tlb_entry& e = tlb[i];
        if ((e.entry_hi ^ hi) & ~e.page_mask & 0xffffe000u)
            continue;
        bool global = e.entry_lo0 & e.entry_lo1 & 1;
        if (!global && ((e.entry_hi ^ hi) & 0xff))
            continue;
        cop0[c0_index] = i;
        return;
    }
    // Bit 31 of Index tells the guest that no entry matched.
    cop0[c0_index] = 0x80000000u;
}

// ---- Guest memory -------------------------------------------------------

template <typename T> T r5900_cpu::read_physical(u32 vaddr, u32 p) {
    // A misaligned access is logged and reads as zero; no guest exception is raised at this level.
    if (p & (sizeof(T) - 1)) {
        print_message("cpu_read_mem[%s]: misaligned address %08x[v%08x] (pc=%08x)\n", name(), p,
                      vaddr, pc);
        return 0;
    }
    u32 a = p & memory.addr_mask;
    T v = 0;
    // Quick path for RAM, where ram_mask folds the address into the host buffer. memcpy makes no
    // demand on host alignment.
    if (a < memory.ram_limit) {
        std::memcpy(&v, memory.ram + (a & memory.ram_mask), sizeof(T));
        return v;
    }
    memory_block* b = find_memory_block(a);
    if (!b || !(b->flags & mb_readable)) {
        print_message("cpu_read_mem[%s]: illegal address %08x[v%08x] (pc=%08x)\n", name(), p,
                      vaddr, pc);
        return 0;
    }
    // Device blocks are read through their reader, which gets the full masked address and not an
    // offset into the block.
    if (b->flags & mb_read_handler) {
        if constexpr (sizeof(T) == 1) return b->reader->read8(a);
        if constexpr (sizeof(T) == 2) return b->reader->read16(a);
        if constexpr (sizeof(T) == 4) return b->reader->read32(a);
        if constexpr (sizeof(T) == 8) return b->reader->read64(a);
    }
    // The block's mask is applied to the offset, so a block larger than its host memory repeats
    // it.
    std::memcpy(&v, b->host + ((a - b->addr) & b->mask), sizeof(T));
    return v;
}

// Mirrors read_physical: a misaligned or unwritable address is logged and the value dropped.
template <typename T> void r5900_cpu::write_physical(u32 vaddr, u32 p, T value) {
    if (p & (sizeof(T) - 1)) {
        print_message("cpu_write_mem[%s]: unaligned address %08x[v%08x] (pc=%08x)\n", name(), p,
                      vaddr, pc);
        return;
    }
    u32 a = p & memory.addr_mask;
    if (a < memory.ram_limit) {
        // Code translated from these words is discarded. The range is widened to whole instruction
        // words: one byte at 0x1003 invalidates 0x1000 up to 0x1004.
        invalidate_code(a & ~3u, (a + sizeof(T) + 3) & ~3u);
        std::memcpy(memory.ram + (a & memory.ram_mask), &value, sizeof(T));
        return;
    }
    memory_block* b = find_memory_block(a);
    if (!b || !(b->flags & mb_writable)) {
        if constexpr (sizeof(T) == 8)
            print_message("cpu_write_mem[%s]: illegal address %08x[v%08x] = %llx (pc=%08x)\n",
                          name(), p, vaddr, static_cast<unsigned long long>(value), pc);
        else
            print_message("cpu_write_mem[%s]: illegal address %08x[v%08x] = %x (pc=%08x)\n",
                          name(), p, vaddr, static_cast<u32>(value), pc);
        return;
    }
    if (b->flags & mb_write_handler) {
        if constexpr (sizeof(T) == 1) b->writer->write8(a, value);
        if constexpr (sizeof(T) == 2) b->writer->write16(a, value);
        if constexpr (sizeof(T) == 4) b->writer->write32(a, value);
        if constexpr (sizeof(T) == 8) b->writer->write64(a, value);
        return;
    }
    std::memcpy(b->host + ((a - b->addr) & b->mask), &value, sizeof(T));
}

// When translation fails, the exception has already been raised: the read returns 0 and the write
// is dropped. Each accessor passes the virtual address along for the log messages.
#define R5900_READ(width, T)                                   \
    T r5900_cpu::cpu_read##width(u32 vaddr) {                  \
        u32 p;                                                 \
        if (!translate(vaddr, &p, 0))                          \
            return 0;                                          \
        return read_physical<T>(vaddr, p);                     \
    }                                                          \
    void r5900_cpu::cpu_write##width(u32 vaddr, T value) {     \
        u32 p;                                                 \
        if (translate(vaddr, &p, tr_write))                    \
            write_physical<T>(vaddr, p, value);                \
    }
R5900_READ(8, u8)
R5900_READ(16, u16)
R5900_READ(32, u32)
R5900_READ(64, u64)
#undef R5900_READ

// Debugger ports: physical addresses, host memory only.
namespace {
// An address without host memory reads as all ones. The cast is needed because ~ promotes narrow
// types to int.
template <typename T> T peek(mips_cpu& c, u32 address) {
    T v;
    u8* h = c.host_pointer(address);
    if (!h)
        return static_cast<T>(~T(0));
    std::memcpy(&v, h, sizeof v);
    return v;
}
// Writes to an address without host memory are ignored.
template <typename T> void poke(mips_cpu& c, u32 address, T v) {
    if (u8* h = c.host_pointer(address))
        std::memcpy(h, &v, sizeof v);
}
}  // namespace

u8 r5900_cpu::read8(u32 a) { return peek<u8>(*this, a); }
u16 r5900_cpu::read16(u32 a) { return peek<u16>(*this, a); }
u32 r5900_cpu::read32(u32 a) { return peek<u32>(*this, a); }
u64 r5900_cpu::read64(u32 a) { return peek<u64>(*this, a); }
void r5900_cpu::write8(u32 a, u8 v) { poke(*this, a, v); }
void r5900_cpu::write16(u32 a, u16 v) { poke(*this, a, v); }
void r5900_cpu::write32(u32 a, u32 v) { poke(*this, a, v); }
void r5900_cpu::write64(u32 a, u64 v) { poke(*this, a, v); }

// ---- Debugger registers -------------------------------------------------

namespace {

const char* const cop0_names[32] = {
    "cop0cr00_index", "cop0cr01_random", "cop0cr02_entrylo0", "cop0cr03_entrylo1",
    "cop0cr04_context", "cop0cr05_pagemask", "cop0cr06_wired", "cop0cr07_unused1",
    "cop0cr08_badvaddr", "cop0cr09_count", "cop0cr10_entryhi", "cop0cr11_compare",
    "cop0cr12_sr", "cop0cr13_cause", "cop0cr14_epc", "cop0cr15_prid", "cop0cr16_config",
    "cop0cr17_unused2", "cop0cr18_unused3", "cop0cr19_unused4", "cop0cr20_unused5",
    "cop0cr21_unused6", "cop0cr22_unused7", "cop0cr23_unused8", "cop0cr24_debug",
    "cop0cr25_perf", "cop0cr26_unused9", "cop0cr27_unused10", "cop0cr28_taglo",
    "cop0cr29_taghi", "cop0cr30_errorepc", "cop0cr31_unused11"};

const char* const vu_integer_names[32] = {
    "vi0", "vi1", "vi2", "vi3", "vi4", "vi5", "vi6", "vi7", "vi8", "vi9", "vi10",
    "vi11", "vi12", "vi13", "vi14", "vi15", "sf", "macf", "cf", "_reserved0", "r", "i",
    "q", "_reserved1", "_reserved2", "_reserved3", "tpc", "cmsar0", "fbrst", "vpustat",
    "_reserved4", "cmsar1"};

// Names made once: "r0".."r31", "r0hi".., "f0".., "tlbN.field", "vfN".
struct register_names {
    // The slot number is the debugger's register index, shared with register_info and
    // register_address, so the three have to change together. Slots 0 to 63 are the register
    // halves, 70 to 101 COP0, 102 to 133 the FPU, 137 to 328 the TLB and 329 to 393 VU0.
    char text[394][24] = {};
    register_names() {
        static const char* const tlb_fields[4] = {"pagemask", "entryhi", "entrylo0", "entrylo1"};
        static const char* const hilo[4] = {"hi", "lo", "hi1", "lo1"};
        for (int i = 0; i < 32; ++i) {
            std::snprintf(text[i], 24, "r%d", i);
            std::snprintf(text[32 + i], 24, "r%dhi", i);
            std::snprintf(text[70 + i], 24, "%s", cop0_names[i]);
            std::snprintf(text[102 + i], 24, "f%d", i);
            std::snprintf(text[329 + i], 24, "vf%d", i);
            std::snprintf(text[362 + i], 24, "%s", vu_integer_names[i]);
        }
        for (int i = 0; i < 4; ++i)
            std::snprintf(text[64 + i], 24, "%s", hilo[i]);
        std::snprintf(text[68], 24, "pc");
        std::snprintf(text[69], 24, "sa");
        std::snprintf(text[134], 24, "acc");
        std::snprintf(text[135], 24, "csr");
        std::snprintf(text[136], 24, "irr");
        // Four fields for each of 48 entries: i = 5 fills slot 142 with "tlb1.entryhi".
        for (int i = 0; i < 192; ++i)
            std::snprintf(text[137 + i], 24, "tlb%d.%s", i / 4, tlb_fields[i % 4]);
        std::snprintf(text[361], 24, "acc");
    }
};

}  // namespace

// The table is built on the first call and kept, so the returned pointers stay valid. An index
// past the end gives an empty string.
const char* r5900_cpu::register_name(u32 index) {
    static const register_names names;
    return index < 394 ? names.text[index] : "";
}

// The value 1 marks registers with a second 32-bit word; the 64-bit accessors below rely on it
// before touching p[1].
u32 r5900_cpu::register_info(u32 index) {
    if (index < 68)
        return 1;
    if ((index >= 102 && index <= 134))
        return 0x40000000;
    if (index >= 329 && index <= 361)
        return 0xc0000004;
    if (index == 383 || index == 384)  // "i" and "q"
        return 0x40000000;
    return 0;
}

// Returns a pointer into the live processor state, or null if there is no such register. Writing
// through it has no side effects, so the caller must refresh whatever is derived from the
// register.
u32* r5900_cpu::register_address(u32 index) {
    if (index < 32)
        return &gpr[index].w[0];
    // Indices 32 to 63 are the upper 64 bits of the 128-bit registers, which begin at word 2.
    if (index < 64)
        return &gpr[index - 32].w[2];
    switch (index) {
    case 64: return &hi.w[0];
    case 65: return &lo.w[0];
    case 66: return &hi.w[2];
    case 67: return &lo.w[2];
    case 68: return &pc;
    case 69: return &sa;
    }
    if (index < 102)
        return &cop0[index - 70];
    if (index < 134)
        return &fpr[index - 102][0];
    if (index == 134)
        return &acc[0];
    if (index == 135)
        return &fcr[31];
    if (index == 136)
        return &fcr[0];
    if (index < 329) {
        u32 i = index - 137;
        // Treats an entry as four consecutive words, so r5900_tlb_entry has to keep the order page
        // mask, EntryHi, EntryLo0, EntryLo1 without padding.
        return &reinterpret_cast<u32*>(&tlb[i / 4])[i % 4];
    }
    // VU0's registers: vf0-vf31 and acc, then its integer and control
    // registers (its own numbers 34-65).
    if (index <= 393 && vu0)
        return vu0->register_address(index <= 361 ? index - 329 : index - 362 + 34);
    return nullptr;
}

// An unknown register reads as zero, and so does the high word of a 32-bit one.
void r5900_cpu::get_register64(u32 index, u32 out[2]) {
    u32* p = register_address(index);
    out[0] = p ? p[0] : 0;
    out[1] = p && register_info(index) == 1 ? p[1] : 0;
}
void r5900_cpu::get_register32(u32 index, u32* out) {
    u32* p = register_address(index);
    *out = p ? *p : 0;
}
void r5900_cpu::get_register_f32(u32 index, float* out) {
    u32* p = register_address(index);
    *out = 0;
    if (p)
        std::memcpy(out, p, 4);
}
void r5900_cpu::get_register_f64(u32 index, double* out) {
    float f;
    get_register_f32(index, &f);
    *out = f;
}
void r5900_cpu::set_register64(u32 index, u32 low, u32 high) {
    u32* p = register_address(index);
    // Indices 0 and 32 are the two halves of r0, which must stay zero.
    if (!p || index == 0 || index == 32)
        return;
    p[0] = low;
    if (register_info(index) == 1)
        p[1] = high;
}
void r5900_cpu::set_register32(u32 index, u32 value) {
    u32* p = register_address(index);
    if (!p || index == 0 || index == 32)
        return;
    // Keeps pc on an instruction boundary, since execute_one faults on a misaligned one.
    if (index == 68)
        value &= ~3u;
    *p = value;
    // The pointer write bypassed write_cop0, so a new Status needs its segment map selected here.
    if (index >= 70 && index < 102 && index - 70 == c0_status)
        select_segment_map();
}
void r5900_cpu::set_register_f32(u32 index, float value) {
    if (u32* p = register_address(index))
        std::memcpy(p, &value, 4);
}
void r5900_cpu::set_register_f64(u32 index, double value) {
    set_register_f32(index, static_cast<float>(value));
}

// ---- The saved register block -------------------------------------------

namespace {

// Each live field and where it sits in the block.
template <typename Cpu, typename F> void for_each_field(Cpu& c, F&& f) {
    using namespace r5900_layout;
    // Saving and loading share this walk, so a field added here takes part in both. Each call
    // passes the block offset, the live address and the size in bytes; the sizes must match the
    // members.
    f(committed, &c.committed, 4);
    f(slice_budget, &c.slice_budget, 4);
    f(budget_left, &c.budget_left, 4);
    f(carried, &c.carried, 4);
    f(next_pc, &c.next_pc, 4);
    f(pc, &c.pc, 4);
    f(stop, &c.stop, 1);
    f(in_delay_slot, &c.in_delay_slot, 1);
    for (u32 i = 0; i < mips_num_tlb_entries; ++i) {
        f(tlb + i * 16, &c.tlb[i].page_mask, 4);
        f(tlb + i * 16 + 4, &c.tlb[i].entry_hi, 4);
        f(tlb + i * 16 + 8, &c.tlb[i].entry_lo0, 4);
        f(tlb + i * 16 + 12, &c.tlb[i].entry_lo1, 4);
    }
    f(segment_map, &c.segment_map, 4);
    for (u32 i = 0; i < 32; ++i) {
        f(gpr + i * 16, &c.gpr[i].d[0], 8);
        f(gpr + i * 16 + 8, &c.gpr[i].d[1], 8);
    }
    f(lo, &c.lo.d[0], 8);
    f(lo + 8, &c.lo.d[1], 8);
    f(hi, &c.hi.d[0], 8);
    f(hi + 8, &c.hi.d[1], 8);
    f(sa, &c.sa, 4);
    for (u32 i = 0; i < 32; ++i)
        f(cop0 + i * 4, &c.cop0[i], 4);
    for (u32 i = 0; i < 32; ++i)
        f(fpr + i * 8, &c.fpr[i], 8);
    f(acc, &c.acc, 8);
    for (u32 i = 0; i < 32; ++i)
        f(fcr + i * 4, &c.fcr[i], 4);
    f(count_reference, &c.count_reference, 4);
    f(compare_hit, &c.compare_hit, 1);
}

// Fields are little-endian in the block; the host is little-endian too.
constexpr u32 chunk = 0x10000;

}  // namespace

bool r5900_cpu::save_state(output_stream& out) {
    // Everything before the page map, the page map as "unmapped" words, then
    // the rest; the host-pointer tables are written as their documented
    // 32-bit values: FPR slot offsets for the single view, zero for the
    // double view that is never filled.
    u8 head[r5900_layout::page_map] = {};
    // Both buffers start zeroed, so parts of the block that no field covers are written as zeros.
    u8 tail[r5900_layout::size - r5900_layout::gpr] = {};
    // tail begins at the gpr offset, so a field placed between the page map and gpr would index
    // before it. The same split is used when loading.
    for_each_field(*this, [&](u32 offset, const void* data, u32 n) {
        if (offset < r5900_layout::page_map)
            std::memcpy(head + offset, data, n);
        else
            std::memcpy(tail + (offset - r5900_layout::gpr), data, n);
    });
    for (u32 i = 0; i < 32; ++i) {
        u32 slot = r5900_layout::fpr + i * 8;
        std::memcpy(tail + (r5900_layout::single_view - r5900_layout::gpr) + i * 4, &slot, 4);
    }
    if (!out.write(head, sizeof head))
        return false;
    // Sent in 64 KB pieces from one buffer. The loop writes whole pieces, so the page map size has
    // to be a multiple of the chunk.
    std::vector<u8> unmapped(chunk, 3);
    for (u32 done = 0; done < r5900_layout::page_map_size; done += chunk)
        if (!out.write(unmapped.data(), chunk))
            return false;
    return out.write(tail, sizeof tail);
}

bool r5900_cpu::load_state(input_stream& in) {
    // The whole block is read into local buffers before any field is assigned, so a truncated
    // stream leaves the processor as it was.
    u8 head[r5900_layout::page_map];
    u8 tail[r5900_layout::size - r5900_layout::gpr];
    // The saved page map holds nothing the processor needs (it is rebuilt
    // from the TLB): it is read past, in pieces, on any kind of stream.
    bool whole = in.read(head, sizeof head);
    std::vector<u8> skip(chunk);
    for (u32 done = 0; whole && done < r5900_layout::page_map_size; done += chunk)
        whole = in.read(skip.data(), chunk);
    if (!whole || !in.read(tail, sizeof tail)) {
        print_message("r5900: state block truncated, not loaded\n");
        return false;
    }
    for_each_field(*this, [&](u32 offset, void* data, u32 n) {
        if (offset < r5900_layout::page_map)
            std::memcpy(data, head + offset, n);
        else
            std::memcpy(data, tail + (offset - r5900_layout::gpr), n);
    });
    // What a file cannot be allowed to break: r0, a fetchable pc and a
    // delay slot that is not half run.
    gpr[0] = {};
    pc &= ~3u;
    next_pc &= ~3u;
    // The loaded state starts between slices, so the saved budgets are discarded. A slice_budget
    // other than zero would also make check_interrupts believe a slice is running.
    slice_budget = 0;
    budget_left = 0;
    carried = 0;
    in_delay_slot = 0;
    // Selected from the loaded Status, which takes the place of the segment map read from the
    // block.
    select_segment_map();
    rebuild_page_map();
    // Code translated before the load may no longer match memory, so the whole address range is
    // invalidated.
    invalidate_code(0, 0xffffffff);
    return true;
}
