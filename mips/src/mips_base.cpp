#include "mips/src/mips_base.h"

#include <cstdint>

#include "platform/qel_assert.h"

namespace {
log_callback host_log = nullptr;
}

void set_log_callback(log_callback callback) { host_log = callback; }

void print_message(const char* format, ...) {
    log_callback callback = host_log;
    if (!callback)
        return;
    va_list args;
    va_start(args, format);
    callback(format, args);
    va_end(args);
}

mips_cpu::mips_cpu(const mem& description, const cpuinfo* kind) : memory(description), info(kind) {}

mips_cpu::~mips_cpu() { delete[] blocks; }

void mips_cpu::add_memory_block(u32 start, u32 end, u32 mask, u32 flags, u8* host,
                                read_port* reader, write_port* writer) {
    u32 n = 0;
    if (blocks)
        while (blocks[n].end != 0)
            ++n;
    memory_block* grown = new memory_block[n + 2];
    u32 from = 0, to = 0;
    // The given start is compared unmasked against the stored ends: blocks
    // registered above the masked range always go after the others.
    while (from < n && blocks[from].end < start)
        grown[to++] = blocks[from++];
    memory_block& b = grown[to++];
    b.addr = start & memory.addr_mask;
    b.end = end & memory.addr_mask;
    b.flags = flags;
    b.mask = mask;
    b.host = host;
    b.reader = reader;
    b.writer = writer;
    while (from < n)
        grown[to++] = blocks[from++];
    delete[] blocks;
    blocks = grown;
    found_block = nullptr;
    ramblock = nullptr;
    for (u32 i = 0; i < n + 1; ++i) {
        if (blocks[i].flags & mb_main_ram) {
            QEL_ASSERT(ramblock == nullptr);
            ramblock = &blocks[i];
        }
    }
}

memory_block* mips_cpu::search_memory_block(u32 masked_address) {
    if (!blocks)
        return nullptr;
    // The first block holding the address wins. Every block passed on the
    // way lies wholly below or above the address, so the part of the found
    // block between the nearest of them is answered by it alone: that part
    // is remembered for the next search.
    u32 low = 0, high = 0xffffffff;
    for (memory_block* b = blocks; b->end != 0; ++b) {
        if (b->addr <= masked_address && masked_address <= b->end) {
            found_block = b;
            found_low = b->addr > low ? b->addr : low;
            found_high = b->end < high ? b->end : high;
            return b;
        }
        if (b->end < masked_address) {
            if (b->end + 1 > low)
                low = b->end + 1;
        } else if (b->addr - 1 < high) {
            high = b->addr - 1;
        }
    }
    return nullptr;
}

u8* mips_cpu::host_pointer(u32 address) {
    u32 available;
    return host_span(address, &available);
}

void mips_cpu::set_execution_mode(u32 mode) {
    execution_mode = mode;
    if (mode == 0)
        print_message("%s: using interpreter\n", name());
    else if (mode == 1)
        print_message("%s: using recompiler\n", name());
}

void mips_cpu::walk_call_stack(u32* out, u32 max) {
    if (max == 0)
        return;
    u32 pc = get_pc();
    u32 sp = 0;
    get_register32(29, &sp);
    *out++ = pc;
    u32 remaining = max - 1;
    while (pc != 0 && remaining > 0) {
        stack_entry& e = stack_cache[(pc >> 2) & 0xff];
        if (e.code != pc) {
            e = {pc, 0, 0xffffffff};
            bool seen_ra = false, seen_sp = false, seen_at = false;
            u32 ra_offset = 0, frame = 0, high = 0, low = 0;
            for (u32 a = pc; !(seen_ra && seen_sp); a += 4) {
                if ((a & memory.addr_mask) >= memory.ram_limit) {
                    // The scan left RAM: the walk ends here; the entry stays
                    // unresolved so a later walk scans again.
                    e.code = 0xffffffff;
                    if (remaining > 0)
                        *out = 0;
                    return;
                }
                u32 w = read32(a);
                if ((w & 0xffff0000) == 0x8fbf0000) {
                    ra_offset = w & 0xffff;
                    seen_ra = true;
                } else if ((w & 0xffff0000) == 0x27bd0000) {
                    frame = w & 0xffff;
                    seen_sp = true;
                } else if (w == 0x03a1e821) {
                    frame = 0;
                    seen_sp = true;
                } else if ((w & 0xffff0000) == 0x3c010000) {
                    high = w & 0xffff;
                    low = 0;
                    seen_at = true;
                } else if ((w & 0xffff0000) == 0x34210000) {
                    low = w & 0xffff;
                    seen_at = true;
                } else if ((w & 0xffff0000) == 0x34010000) {
                    high = 0;
                    low = w & 0xffff;
                    seen_at = true;
                }
            }
            if (frame == 0 && seen_at)
                frame = high << 16 | low;
            e.ra_offset = ra_offset;
            e.frame_size = frame;
        }
        if (e.frame_size == 0)
            break;
        u32 ra = read32(sp + e.ra_offset);
        pc = ra;
        if (((ra - 8) & memory.addr_mask) >= memory.ram_limit)
            break;
        sp += e.frame_size;
        *out++ = ra - 8;
        --remaining;
        if (ra == 0)
            break;
    }
    if (remaining > 0)
        *out = 0;
}
