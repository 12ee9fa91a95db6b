/*
 * Keeps a list of watched ranges per page and a mark bit that is set while that list has entries.
 * Linking enters a range on each page it spans; an overlapping write clears its valid bit and
 * queues it in stale_ranges. It stays linked until free_range unlinks it and calls its handler.
 * set_up_pages has to come first, because linking indexes the lists it sizes.
 */
#include "mips/src/range_watch.h"

#include <algorithm>

#include "platform/qel_assert.h"

void range_watch::set_up_pages(u32 count, u32 shift) {
    marks.assign(count, 0);
    page_ranges.assign(count, {});
    watch_shift = shift;
}

int range_watch::add_range_handler(range_handler* handler) {
    for (int id = 0; id < max_memory_range_handlers; ++id) {
        if (!handlers[id]) {
            handlers[id] = handler;
            return id;
        }
    }
    QEL_ASSERT(!"every range handler slot is taken");
    return -1;
}

void range_watch::remove_range_handler(int id) {
    QEL_ASSERT((id >= 0) && (id < max_memory_range_handlers));
    handlers[id] = nullptr;
}

void range_watch::link_range(watched_range* range) {
    QEL_ASSERT(!range->linked && range->end > range->start);
    QEL_ASSERT(((range->end - 1) >> watch_shift) < page_ranges.size());
    range->flags |= 3;
    // The end is exclusive: with a shift of 12, 0x1ff0 to 0x2000 is on page 1 alone, while 0x1ff0
    // to 0x2004 is on pages 1 and 2.
    for (u32 p = range->start >> watch_shift; p <= (range->end - 1) >> watch_shift; ++p) {
        page_ranges[p].push_back(range);
        marks[p] |= mark_ranges;
    }
    range->linked = true;
}

void range_watch::unlink_range(watched_range* range) {
    QEL_ASSERT(range->linked);
    for (u32 p = range->start >> watch_shift; p <= (range->end - 1) >> watch_shift; ++p) {
        auto& list = page_ranges[p];
        auto it = std::find(list.begin(), list.end(), range);
        QEL_ASSERT(it != list.end());
        list.erase(it);
        if (list.empty())
            marks[p] &= ~mark_ranges;
    }
    // A range freed while queued must leave the queue too, or free_stale_ranges would unlink it
    // twice.
    auto it = std::find(stale_ranges.begin(), stale_ranges.end(), range);
    if (it != stale_ranges.end())
        stale_ranges.erase(it);
    range->linked = false;
}

bool range_watch::is_range_clean(const watched_range* range) const {
    return range->linked && (range->flags & 1);
}

watched_range* range_watch::find_range(int id, u32 start, u32 end) {
    QEL_ASSERT((id >= 0) && (id < max_memory_range_handlers));
    if ((start >> watch_shift) >= page_ranges.size())
        return nullptr;
    // Id 3 gives 14; the comparison masks bit 0, so stale ranges match as well.
    u32 want = static_cast<u32>(id) << 2 | 2;
    for (;;) {
        watched_range* found = nullptr;
        for (watched_range* r : page_ranges[start >> watch_shift])
            if ((r->flags & ~1u) == want && r->start == start && r->end == end)
                found = r;
        if (!found || is_range_clean(found))
            return found;
        free_range(found);  // stale: its handler hears of it, then look again
    }
}

void range_watch::free_range(watched_range* range) {
    unlink_range(range);
    range->flags &= ~1u;
    if (range_handler* h = handlers[(range->flags >> 2) & (max_memory_range_handlers - 1)])
        h->range_written(range);
}

void range_watch::mark_page_ranges_stale(u32 p, u32 s, u32 e) {
    for (watched_range* w : page_ranges[p]) {
        // The valid bit keeps a second write, or a second page, from queueing the range again.
        if ((w->flags & 1) && w->start <= e && w->end > s) {
            w->flags &= ~1u;
            stale_ranges.push_back(w);
        }
    }
}

void range_watch::free_stale_ranges() {
    while (!stale_ranges.empty())
        free_range(stale_ranges.back());
}
