// The write watch that both recompilers carry: ranges of guest memory whose
// writes an owner wants to hear of, linked into the same per-page lists as
// compiled code and marked in the same page bytes that stores consult.
//
// A write into a range makes it stale; its handler is told when stale
// ranges are next dropped (the recompiler's next lookup, or find_range
// meeting it), and the range is unlinked then.
#pragma once

#include <vector>

#include "platform/types.h"

struct watched_range {
    u32 flags = 0;           // bit 0 valid, bit 1 watched range, bits 2.. handler id
    u32 start = 0, end = 0;  // code-map addresses, end exclusive
    bool linked = false;
};

class range_handler {
public:
    virtual ~range_handler() = default;
    virtual void range_written(watched_range* range) = 0;
};

constexpr int max_memory_range_handlers = 8;

class range_watch {
public:
    // A ninth handler, an unknown id, a range outside the code map or
    // unlinking a range that is not linked are faults of the host program.
    int add_range_handler(range_handler* handler);
    void remove_range_handler(int id);
    void link_range(watched_range* range);
    void unlink_range(watched_range* range);
    bool is_range_clean(const watched_range* range) const;
    watched_range* find_range(int id, u32 start, u32 end);
    // Unlinks the range and tells its handler.
    void free_range(watched_range* range);

    // Per page of the code map: bit 0 the owner's compiled code lies there,
    // bit 1 watched ranges do. Fixed in size once set up.
    const u8* page_marks() const { return marks.data(); }
    static constexpr u8 mark_code = 1, mark_ranges = 2;

protected:
    range_watch() = default;
    ~range_watch() = default;
    void set_up_pages(u32 count, u32 shift);
    // The ranges of page p that overlap code-map [s, e] (inclusive) become stale.
    void mark_page_ranges_stale(u32 p, u32 s, u32 e);
    void free_stale_ranges();

    std::vector<u8> marks;

private:
    u32 watch_shift = 0;
    std::vector<std::vector<watched_range*>> page_ranges;
    std::vector<watched_range*> stale_ranges;
    range_handler* handlers[max_memory_range_handlers] = {};
};
