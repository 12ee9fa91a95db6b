// What the log window shows of the logging store's filtered lines, kept
// apart from the widgets: the top line, the selection, following the
// newest line, and when a refresh has to repaint.
#pragma once

#include "platform/types.h"

class log_store;

// 0x00BBGGRR colour of a channel's lines (twenty colours, repeating).
u32 log_channel_colour(int channel);

class log_view_model {
public:
    // Whole lines that fit in the view (at least 1).
    void set_visible_lines(u32 lines) { visible_ = lines ? lines : 1; }
    u32 visible_lines() const { return visible_; }
    s64 top() const { return top_; }
    s32 selected() const { return selected_; }
    bool following() const { return follow_; }
    void set_following(bool on) { follow_ = on; }

    // After a paint: how many lines the store had then.
    void painted(u32 count) { painted_count_ = count; }

    // New lines may have arrived. Following moves the top so that the
    // newest lines show. True when the view must repaint.
    bool refresh(u32 count);
    // Sets the top line within 0 .. count - 1; true when it moved.
    bool scroll_to(s64 top, u32 count);
    bool scroll_lines(s64 lines, u32 count) { return scroll_to(top_ + lines, count); }
    bool scroll_pages(s64 pages, u32 count) { return scroll_to(top_ + pages * visible_, count); }
    // Selects a line and brings it into view when it is outside.
    void select(s32 line);
    // The line under a point line_height-tall rows down the view.
    s64 line_at(int y, int line_height) const { return y / line_height + top_; }

    // Turns a channel on or off in the store's filter, keeping the
    // selection on the same line, or the next one that still passes.
    void set_channel(log_store& store, int channel, bool on);

private:
    s64 top_ = 0;
    u32 visible_ = 1;
    s32 selected_ = 0;
    bool follow_ = false;
    u32 painted_count_ = 0;
};
