// A processor base with a page map: one host pointer per 4 KB virtual page
// for the pages that plain RAM (or other host memory) serves, so generated
// code can reach guest memory without a TLB walk. A page without a pointer
// takes the processor's own translation; the map is a cache of it and
// never answers differently.
#pragma once

#include <algorithm>
#include <vector>

#include "mips/src/mips_base.h"

class mips_mmu_cpu : public mips_cpu {
public:
    static constexpr u32 page_count = 1u << 20;

    mips_mmu_cpu(const mem& description, const cpuinfo* info)
        : mips_cpu(description, info), page_map(page_count, nullptr) {}

    // Host address of a virtual address, or null: translate the slow way.
    u8* page_host(u32 vaddr) const {
        u8* page = page_map[vaddr >> 12];
        return page ? page + (vaddr & 0xfff) : nullptr;
    }
    void clear_page_map() { std::fill(page_map.begin(), page_map.end(), nullptr); }
    // The map itself, for generated code (fixed for the processor's life).
    u8* const* page_table() const { return page_map.data(); }
    // Maps count virtual pages from first_page onto the physical pages from
    // physical; pages that are not host memory stay unmapped.
    void map_pages(u32 first_page, u32 count, u32 physical) {
        for (u32 i = 0; i < count && first_page + i < page_count; ++i) {
            u32 available = 0;
            u8* host = host_span(physical + i * 4096, &available);
            memory_block* b = find_memory_block((physical + i * 4096) & memory.addr_mask);
            bool plain = b && (b->flags & 0xf) == (mb_readable | mb_writable);
            page_map[first_page + i] = host && plain && available >= 4096 ? host : nullptr;
        }
    }

private:
    std::vector<u8*> page_map;  // live only: never part of a saved block
};
