/*
 * Keeps an ordered array of memory ranges and finds which one serves a physical address, with
 * lazily filled tables in front of a linear search. Registering a range rebuilds the array and
 * discards what was derived from it, so ranges go in first, then their access costs, then lookups.
 * The slow lookup fills a table entry and searches only where entries can't decide. The call-stack
 * walk decodes guest code instead of relying on frame pointers.
 */
#include "mips/src/mips_base.h"

#include <cstdint>
#include <cstdlib>

#include "platform/qel_assert.h"

namespace {
log_callback host_log = nullptr;
}

u32 io_bus_data = 0;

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

mips_cpu::~mips_cpu() {
    drop_page_table();
    delete[] blocks;
}

// With page_count at 0 the inline lookup falls through to the slow path, which builds a new table.
void mips_cpu::drop_page_table() {
    std::free(page_table);
    page_table = nullptr;
    page_count = 0;
    granule_tables.clear();
    fetch_host = nullptr;
}

// Calls the search directly because a page table answer would not set found_low and found_high,
// which bound the run. For a block 0x1000-0x4fff with mask 0xfff, address 0x2010 lies in the
// mirror starting at 0x2000; if no other block cuts in, the run is 0x2000-0x2fff and fetch_span is
// 0xffc.
bool mips_cpu::remember_fetch_run(u32 masked_address) {
    fetch_host = nullptr;
    memory_block* b = search_memory_block(masked_address);
    if (!b || !b->host)
        return false;
    // The run starts where the address's mirror of the block starts (or
    // later, where the block alone answers), and ends at the mirror's end.
    u32 mirror_start = masked_address - ((masked_address - b->addr) & b->mask);
    u32 low = mirror_start > found_low ? mirror_start : found_low;
    u32 offset = low - mirror_start;
    u64 high = u64(mirror_start) + b->mask;
    if (high > found_high)
        high = found_high;
    if (u64(masked_address) + 3 > high)
        return false;
    fetch_host = b->host + offset;
    fetch_low = low;
    // Leaves out the last three bytes, so an offset up to fetch_span has a whole word behind it.
    fetch_span = static_cast<u32>(high - low - 3);
    return true;
}

// Call it after the block is added: without a match nothing is set. Later additions copy entries
// whole, so the costs survive them.
void mips_cpu::set_access_extra(u32 start, bool store, s16 extra8, s16 extra16, s16 extra32) {
    for (memory_block* b = blocks; b && b->end != 0; ++b) {
        if (b->addr == (start & memory.addr_mask)) {
            s16* extra = store ? b->store_extra : b->load_extra;
            extra[0] = extra8;
            extra[1] = extra16;
            extra[2] = extra32;
            return;
        }
    }
}

void mips_cpu::add_memory_block(u32 start, u32 end, u32 mask, u32 flags, u8* host,
                                read_port* reader, write_port* writer) {
    u32 n = 0;
    if (blocks)
        while (blocks[n].end != 0)
            ++n;
    // Room for the old blocks, the new one and a terminator, which gets its end of 0 by default. A
    // block whose masked end is 0 would cut the map short.
    memory_block* grown = new memory_block[n + 2];
    u32 from = 0, to = 0;
    // The given start is compared unmasked against the stored ends: blocks
    // registered above the masked range always go after the others.
    while (from < n && blocks[from].end < start)
        grown[to++] = blocks[from++];
    // Going ahead of the first block that ends at or after start lets a later block override part
    // of an earlier one: 0x1800-0x18ff lands before an existing 0x1000-0x1fff and wins there.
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
    // Block pointers obtained before this call point into the freed array, so the cached ones are
    // dropped or found again.
    found_block = nullptr;
    drop_page_table();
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
        // Neither adjustment can wrap: an end below the address is under 0xffffffff, and an addr
        // above it is at least 1. Searching 0x1900 past 0x1800-0x18ff into 0x1000-0x1fff remembers
        // 0x1900-0x1fff.
        if (b->end < masked_address) {
            if (b->end + 1 > low)
                low = b->end + 1;
        } else if (b->addr - 1 < high) {
            high = b->addr - 1;
        }
    }
    return nullptr;
}

uintptr_t mips_cpu::range_answer(u32 low, u32 high) const {
    // Blocks earlier in the array win: the first one reaching into the
    // range answers all of it if it covers all of it.
    for (const memory_block* b = blocks; b && b->end != 0; ++b) {
        if (b->end < low || b->addr > high)
            continue;
        if (b->addr <= low && high <= b->end)
            return reinterpret_cast<uintptr_t>(b);
        return map_mixed;
    }
    return map_none;
}

memory_block* mips_cpu::find_memory_block_slow(u32 masked_address) {
    if (!blocks)
        return nullptr;
    if (!page_table) {
        // An addr_mask of 0x1fffffff gives 0x20000 pages. The zeros from calloc read as
        // map_unknown; if it fails, lookups use the plain search.
        page_count = (memory.addr_mask >> page_shift) + 1;
        page_table = static_cast<uintptr_t*>(std::calloc(page_count, sizeof(uintptr_t)));
        if (!page_table)
            page_count = 0;
    }
    u32 page = masked_address >> page_shift;
    if (page >= page_count)
        return search_memory_block(masked_address);
    uintptr_t& e = page_table[page];
    if (e == map_unknown) {
        u32 low = page << page_shift;
        e = range_answer(low, low + (page_bytes - 1));
        if (e == map_mixed) {
            auto granules = std::make_unique<uintptr_t[]>(page_bytes >> granule_shift);
            for (u32 i = 0; i < page_bytes >> granule_shift; ++i) {
                u32 g = low + (i << granule_shift);
                granules[i] = range_answer(g, g + (1u << granule_shift) - 1);
            }
            e = reinterpret_cast<uintptr_t>(granules.get()) | map_mixed;
            granule_tables.push_back(std::move(granules));
        }
    }
    // Must come before the cast below: map_none is 2, without the map_mixed bit, and would pass
    // for a block pointer.
    if (e == map_none)
        return nullptr;
    if (!(e & map_mixed))
        return reinterpret_cast<memory_block*>(e);
    uintptr_t g = reinterpret_cast<const uintptr_t*>(e & ~map_mixed)[(masked_address & (page_bytes - 1)) >> granule_shift];
    if (g == map_none)
        return nullptr;
    if (g & map_mixed)  // a granule split between blocks
        return search_memory_block(masked_address);
    return reinterpret_cast<memory_block*>(g);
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

// Addresses are the processor's own (virtual ones through its translation).
void mips_cpu::walk_call_stack(u32* out, u32 max) {
    if (max == 0)
        return;
    u32 pc = get_pc();
    u32 sp = 0;
    get_register32(29, &sp);
    *out++ = pc;
    u32 remaining = max - 1;
    while (pc != 0 && remaining > 0) {
        // Addresses 0x400 bytes apart share a slot; the code field tells whether the entry belongs
        // to this pc.
        stack_entry& e = stack_cache[(pc >> 2) & 0xff];
        if (e.code != pc) {
            e = {pc, 0, 0xffffffff};
            bool seen_ra = false, seen_sp = false, seen_at = false;
            u32 ra_offset = 0, frame = 0, high = 0, low = 0;
            // Scans in address order, without following branches, until it has both the reload of
            // ra and the release of the stack frame.
            for (u32 a = pc; !(seen_ra && seen_sp); a += 4) {
                if ((translate_virtual(a) & memory.addr_mask) >= memory.ram_limit) {
                    // The scan left RAM: the walk ends here; the entry stays
                    // unresolved so a later walk scans again.
                    e.code = 0xffffffff;
                    if (remaining > 0)
                        *out = 0;
                    return;
                }
                u32 w = read32(translate_virtual(a));
                if ((w & 0xffff0000) == 0x8fbf0000) {
                    ra_offset = w & 0xffff;
                    seen_ra = true;
                } else if ((w & 0xffff0000) == 0x27bd0000) {
                    frame = w & 0xffff;
                    seen_sp = true;
                } else if (w == 0x03a1e821) {
                    // This is addu sp, sp, at: the size was built in at, so frame stays 0 until
                    // the loop ends. A lui of 1 and an ori of 0x2340 give 0x12340.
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
        // Read before sp moves, since the offset counts from the callee's frame.
        u32 ra = read32(translate_virtual(sp + e.ra_offset));
        pc = ra;
        // A return address lies past the call and its delay slot: ra 0x80010010 means a call at
        // 0x80010008. The next scan still starts at ra.
        if ((translate_virtual(ra - 8) & memory.addr_mask) >= memory.ram_limit)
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
