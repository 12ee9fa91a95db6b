/*
 * Connects the generic debug-target interface to the R3000A, the R5900 and the two vector units.
 * The processor is looked up again at each call, so a missing one gives a neutral answer such as
 * null or an empty string. Run control goes through shared helpers that prefer the front end's
 * hooks and otherwise change the fallback flags. target_read and target_write check width,
 * alignment and reachability before they call the processor's own access functions. The
 * vector-unit target also holds settings that it writes into the unit at each lookup, and the
 * printf hook turns guest registers and text into console output.
 */
#include "src/debugger/debug_target.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "mips/src/r3000.h"
#include "mips/src/r5900.h"
#include "mips/src/vu.h"
#include "src/debugger/debug_console.h"
#include "src/debugger/monitor.h"
#include "src/debugger/own_access.h"
#include "src/machine.h"

debugger_run_control debugger_control;
s32 debugger_fallback_run_flags[4] = {1, 1, 1, 1};
bool debugger_fallback_stopped = false;

r3000_debug_target r3000_target;
r5900_debug_target r5900_target;
vu_debug_target vu0_target(0);
vu_debug_target vu1_target(1);

namespace {

// The fallback keeps a run flag per processor but a single stopped flag: stopping processor 1
// clears flag 1, and all four targets then report stopped until one of them is resumed. The mask
// keeps the index inside the four flags.
void control_stop(u32 cpu) {
    if (debugger_control.stop) {
        debugger_control.stop(cpu);
        return;
    }
    debugger_fallback_run_flags[cpu & 3] = 0;
    debugger_fallback_stopped = true;
}

void control_resume(u32 cpu) {
    if (debugger_control.resume) {
        debugger_control.resume(cpu);
        return;
    }
    debugger_fallback_run_flags[cpu & 3] = 1;
    debugger_fallback_stopped = false;
}

bool control_stopped() { return debugger_control.stopped ? debugger_control.stopped() : debugger_fallback_stopped; }

void control_set_paused(bool paused, u32 source) {
    // The monitor's own pause source keeps the machine running while the
    // monitor is active; an inactive monitor withdraws it.
    if (debugger_control.set_paused)
        debugger_control.set_paused(paused, static_cast<int>(source));
}

// Without a front end there is nothing to reset, so the request has no effect.
void control_reset() {
    if (debugger_control.reset_cpu)
        debugger_control.reset_cpu();
}

}  // namespace

// ---- memory through the processor's own paths ----

namespace {

// The processor when an access of width bytes at address may go through
// its paths: whole, aligned, of a width it has.
mips_cpu* access_cpu(debug_target& t, u32 width, u32 address) {
    mips_cpu* c = t.cpu();
    // width - 1 serves as the alignment mask once the width is known to be a power of two: a
    // 4-byte access at 0x1002 leaves 0x1002 & 3 = 2 and is refused. Reachability is asked last,
    // when the processor is known to exist.
    if (!c || (width != 1 && width != 2 && width != 4) || (address & (width - 1)) || !t.accessible(address))
        return nullptr;
    return c;
}

}  // namespace

bool target_read(debug_target& t, u32 width, u32 address, u32* value) {
    *value = 0;
    mips_cpu* c = access_cpu(t, width, address);
    // A null entry in the processor's table fails the access just as a bad address does, and the
    // caller then finds 0 in *value.
    cpu_read_fn f = !c ? nullptr : width == 1 ? c->info->read8 : width == 2 ? c->info->read16 : c->info->read32;
    if (!f)
        return false;
    // Taken once the access is certain to go ahead, and held until the processor's read function
    // has returned.
    own_access guard;
    *value = f(c, address);
    return true;
}

// Returns false, with nothing stored, under the same conditions that make target_read fail.
bool target_write(debug_target& t, u32 width, u32 address, u32 value) {
    mips_cpu* c = access_cpu(t, width, address);
    cpu_write_fn f = !c ? nullptr : width == 1 ? c->info->write8 : width == 2 ? c->info->write16 : c->info->write32;
    if (!f)
        return false;
    own_access guard;
    f(c, address, value);
    return true;
}

// ---- the R3000A ----

mips_cpu* r3000_debug_target::cpu() { return r3000; }
void r3000_debug_target::resume() { control_resume(0); }
void r3000_debug_target::stop() { control_stop(0); }
bool r3000_debug_target::is_stopped() { return control_stopped(); }
void r3000_debug_target::reset() { control_reset(); }
void r3000_debug_target::set_paused(bool paused) { control_set_paused(paused, pause_source()); }

void r3000_debug_target::disassemble(u32 pc, const u32* words, char* out) {
    if (!r3000) {
        // The caller's buffer becomes a valid empty string even without a processor; the other
        // targets do the same.
        std::strcpy(out, "");
        return;
    }
    // An R3000A instruction is a single word, so the words after the first are not looked at; a
    // vector unit gets the whole array because it needs the pair.
    r3000_disassemble(r3000, pc, words[0], out);
}

u8* r3000_debug_target::host_pointer(u32 address) { return r3000 ? r3000->host_pointer(address) : nullptr; }

u8 r3000_debug_target::analyze_branch(u32 word, u32 pc, u32* target) {
    if (!r3000)
        return branch_none;
    return static_cast<u8>(r3000_analyze_branch(r3000, word, pc, target));
}

u32 r3000_debug_target::address_mask() { return r3000 ? r3000->memory.addr_mask : 0xffffffff; }

memory_block* r3000_debug_target::find_memory_block(u32 address) {
    return r3000 ? r3000->find_memory_block(address & r3000->memory.addr_mask) : nullptr;
}

// The name matches in any case and the expression's own arguments are ignored: what gets printed
// comes from the guest's registers. The call counts as handled, with result 0, even if there is no
// processor, because the hook returns quietly on null.
bool r3000_debug_target::call_function(const char* name, u32, const u32*, u32* result) {
    if (strcasecmp(name, "printf") != 0)
        return false;
    guest_printf_hook(r3000);
    *result = 0;
    return true;
}

namespace {

// Walks the stack of a stopped processor and returns the number of entries before the first zero,
// or capacity when there is no zero. Entries 0x100, 0x200, 0 give 2. A running processor gives 0
// and leaves out untouched.
u32 walked_call_stack(debug_target& t, u32* out, u32 capacity) {
    mips_cpu* c = t.cpu();
    if (!c || !t.is_stopped() || capacity == 0)
        return 0;
    c->walk_call_stack(out, capacity);
    u32 n = 0;
    while (n < capacity && out[n] != 0)
        ++n;
    return n;
}

}  // namespace

u32 r3000_debug_target::call_stack(u32* out, u32 capacity) { return walked_call_stack(*this, out, capacity); }

// ---- the R5900 ----

mips_cpu* r5900_debug_target::cpu() { return r5900; }
void r5900_debug_target::resume() { control_resume(1); }
void r5900_debug_target::stop() { control_stop(1); }
bool r5900_debug_target::is_stopped() { return control_stopped(); }
// Every monitor's reset resets the R3000A (the I/O processor in PS2 mode).
void r5900_debug_target::reset() { control_reset(); }
void r5900_debug_target::set_paused(bool paused) { control_set_paused(paused, pause_source()); }

void r5900_debug_target::disassemble(u32 pc, const u32* words, char* out) {
    if (!r5900) {
        std::strcpy(out, "");
        return;
    }
    r5900_disassemble(r5900, pc, words[0], out);
}

namespace {

// The physical address behind a virtual one, without raising anything.
bool r5900_physical(u32 address, u32* physical) {
    return r5900 && r5900->translate(address, physical, tr_probe);
}

}  // namespace

// The R5900's host memory is found by physical address, so the virtual one is translated first. If
// translation fails, p holds nothing usable, and the conditional keeps it from being read.
u8* r5900_debug_target::host_pointer(u32 address) {
    u32 p;
    return r5900_physical(address, &p) ? r5900->host_pointer(p) : nullptr;
}

u8 r5900_debug_target::analyze_branch(u32 word, u32 pc, u32* target) {
    if (!r5900)
        return branch_none;
    return static_cast<u8>(r5900_analyze_branch(r5900, word, pc, target));
}

memory_block* r5900_debug_target::find_memory_block(u32 address) {
    u32 p;
    return r5900_physical(address, &p) ? r5900->find_memory_block(p & r5900->memory.addr_mask) : nullptr;
}

// access_cpu asks this before each load or store, so an unmapped address makes target_read or
// target_write return false before the processor's access function is called.
bool r5900_debug_target::accessible(u32 address) {
    u32 p;
    return r5900_physical(address, &p);
}

void r5900_debug_target::on_refresh() {
    // The VU0 monitor may not exist, or may have no refresh view, so both are tested.
    monitor* m = monitor_of(2);
    if (m && m->views.refresh)
        m->views.refresh(m);
}

u32 r5900_debug_target::call_stack(u32* out, u32 capacity) { return walked_call_stack(*this, out, capacity); }

// ---- the vector units ----

namespace {

// A unit with no program running reaches none of the pairs a step left
// in its micro memory: the monitor ends them.
struct idle_unit_steps final : vu_idle_watch {
    explicit idle_unit_steps(u32 c) : cpu(c) {}
    void unit_idle() override {
        if (monitor* m = monitor_of(cpu))
            m->end_step_pairs();
    }
    u32 cpu;
};
// The units keep pointers into this array, so it must outlive them. Entry 0 serves monitor 2 (VU0)
// and entry 1 monitor 3 (VU1).
idle_unit_steps idle_watches[2] = {idle_unit_steps(2), idle_unit_steps(3)};

}  // namespace

// Looks up the unit and, as a side effect, brings its break and watch settings in line with this
// target. Use it rather than vu0 or vu1 directly, or a newly built unit would miss settings made
// before it existed.
vu_cpu* vu_debug_target::unit() {
    vu_cpu* u = unit_ == 0 ? vu0 : vu1;
    // A unit built since the command was last given takes it up.
    if (u) {
        u->break_at_start = break_at_start_;
        u->idle_watch = attached_ ? &idle_watches[unit_ & 1] : nullptr;
    }
    return u;
}

void vu_debug_target::attach(monitor*) {
    attached_ = true;
    // Called for its side effect: a unit that exists gets its watch now, and otherwise attached_
    // waits for the next lookup. detach and set_break_at_start push their changes the same way.
    unit();
}

void vu_debug_target::detach() {
    attached_ = false;
    unit();
}

mips_cpu* vu_debug_target::cpu() { return unit(); }
const char* vu_debug_target::name() { return unit_ == 0 ? "vu0" : "vu1"; }
void vu_debug_target::resume() { control_resume(index()); }
void vu_debug_target::stop() { control_stop(index()); }
bool vu_debug_target::is_stopped() { return control_stopped(); }
// Every monitor's reset resets the R3000A (the I/O processor in PS2 mode).
void vu_debug_target::reset() { control_reset(); }
void vu_debug_target::set_paused(bool paused) { control_set_paused(paused, pause_source()); }

void vu_debug_target::disassemble(u32 pc, const u32* words, char* out) {
    vu_cpu* u = unit();
    if (!u) {
        std::strcpy(out, "");
        return;
    }
    u->disassemble(pc, words, out);
}

u8* vu_debug_target::host_pointer(u32 address) {
    vu_cpu* u = unit();
    return u ? u->memory_pointer(address) : nullptr;
}

u8 vu_debug_target::analyze_branch(u32 word, u32 pc, u32* target) {
    vu_cpu* u = unit();
    // The upper word as it is in memory: traps only ever take lower words.
    return u ? static_cast<u8>(u->analyze_branch(word, u->read32(pc + 4), pc, target)) : u8(branch_none);
}

u32 vu_debug_target::address_mask() {
    vu_cpu* u = unit();
    return u ? u->memory.addr_mask : 0xffffffff;
}

bool vu_debug_target::take_own_stop() {
    vu_cpu* u = unit();
    if (!u || !u->start_break)
        return false;
    u->start_break = false;
    return true;
}

void vu_debug_target::set_break_at_start(bool on) {
    break_at_start_ = on;
    unit();
}

// ---- the guest printf hook ----

namespace {

// The guest text at address, through host memory only and never past the
// end of its region; stops at the first NUL.
bool guest_text(mips_cpu* cpu, u32 address, std::string* out) {
    u32 available;
    // available bounds the scan, so text without a NUL ends at the region's edge and still counts
    // as found. Failure means that the address has no host memory behind it.
    const u8* p = cpu->host_span(address, &available);
    if (!p)
        return false;
    out->clear();
    for (u32 i = 0; i < available && p[i]; ++i)
        out->push_back(static_cast<char>(p[i]));
    return true;
}

}  // namespace

void guest_printf_hook(mips_cpu* cpu) {
    if (!cpu)
        return;
    u32 format_address;
    // Register 4 is a0, the first argument register in the MIPS calling convention.
    cpu->get_register32(4, &format_address);
    std::string format;
    if (!guest_text(cpu, format_address, &format))
        return;
    std::string out;
    u32 next_arg = 5;
    // Hands out one register per conversion, starting at 5 (a1). Once 31 has been used it fails,
    // and the conversion prints a marker instead of a value.
    auto take = [&](u32* v) {
        if (next_arg > 31)
            return false;
        cpu->get_register32(next_arg++, v);
        return true;
    };
    char buf[32];
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A '%' that ends the format has no conversion letter after it and is printed as it
        // stands.
        if (c != '%' || i + 1 >= format.size()) {
            out.push_back(c);
            continue;
        }
        char k = format[++i];
        u32 v = 0;
        switch (k) {
        case 'd':
            if (!take(&v)) {
                out += "<no arg>";
                break;
            }
            std::snprintf(buf, sizeof buf, "%d", static_cast<s32>(v));
            out += buf;
            break;
        case 's': {
            if (!take(&v)) {
                out += "<no arg>";
                break;
            }
            std::string s;
            out += guest_text(cpu, v, &s) ? s : std::string("<illegal address>");
            break;
        }
        case 'x':
        case '#':
        case '0': {
            // Flags and width are not applied: skip to the conversion.
            size_t from = i;
            while (format[i] != 'x' && i + 1 < format.size())
                ++i;
            // No 'x' follows, so i now rests on the last character. The text from '%' on is copied
            // as written and the loop ends: "%05d" prints as "%05d".
            if (format[i] != 'x') {
                out.push_back('%');
                out.append(format, from, std::string::npos);
                break;
            }
            if (!take(&v)) {
                out += "<no arg>";
                break;
            }
            // The output is eight digits whatever width was asked for: 0x1f prints as 0000001f for
            // both "%x" and "%02x".
            std::snprintf(buf, sizeof buf, "%08x", v);
            out += buf;
            break;
        }
        case 'l':
            if (i + 1 < format.size() && (format[i + 1] == 'x' || format[i + 1] == 'd')) {
                char kind = format[++i];
                if (!take(&v)) {
                    out += "<no arg>";
                    break;
                }
                // The guest's value is 32 bits while the host's long may be wider, so it is
                // zero-extended for 'x' and sign-extended for 'd': 0xffffffff prints as ffffffff
                // or as -1. Unlike "%x", "%lx" adds no leading zeros.
                if (kind == 'x')
                    std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(v));
                else
                    std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(static_cast<s32>(v)));
                out += buf;
                break;
            }
            // The character after the 'l' has not been consumed; the next round of the loop treats
            // it as ordinary text.
            out += "%l";
            break;
        default:
            // Unsupported conversions (a second '%' too) print as written.
            out.push_back('%');
            out.push_back(k);
            break;
        }
    }
    // Goes out through debug_write, not debug_print, because guest text may itself contain '%' and
    // must not be formatted again.
    debug_write(out.c_str());
}
