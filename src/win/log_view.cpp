/*
 * Works out the log view's top line, selection and need to repaint from line counts alone, so that
 * the widget only has to forward input and paint.
 */
#include "src/win/log_view.h"

#include <algorithm>

#include "platform/log_store.h"

u32 log_channel_colour(int channel) {
    static constexpr u32 colours[20] = {
        0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x8080FF, 0x80FF80, 0xFF8080,
        0x80FFFF, 0xFF80FF, 0xFFFF80, 0x808080, 0x8040FF, 0x4080FF, 0x80FF40, 0xFF8040, 0xFF4080, 0x40FF80,
    };
    // The unsigned cast keeps even a negative channel inside the table; channel 23 gets colour 3.
    return colours[static_cast<u32>(channel) % 20];
}

bool log_view_model::scroll_to(s64 top, u32 count) {
    s64 last = count ? static_cast<s64>(count) - 1 : 0;
    top = std::clamp<s64>(top, 0, last);
    if (top == top_)
        return false;
    top_ = top;
    return true;
}

bool log_view_model::refresh(u32 count) {
    if (follow_) {
        // With 100 lines and 30 visible the top becomes 70; a shorter log stays at 0.
        s64 top = std::max<s64>(0, static_cast<s64>(count) - visible_);
        bool moved = top != top_;
        top_ = top;
        return moved || painted_count_ != count;
    }
    // Only lines that land inside the view need a paint.
    return painted_count_ != count && painted_count_ >= top_ && painted_count_ < top_ + visible_;
}

void log_view_model::select(s32 line) {
    selected_ = line;
    if (line < top_ || line >= top_ + visible_)
        top_ = std::max<s64>(0, static_cast<s64>(line) - visible_ / 2);
}

void log_view_model::set_channel(log_store& store, int channel, bool on) {
    u64 mask = store.mask();
    u64 bit = u64{1} << channel;
    mask = on ? (mask | bit) : (mask & ~bit);
    // The filtered numbering changes with the mask, so the old selection must be translated.
    s32 line = store.rebuild_filter(mask, selected_);
    select(line < 0 ? 0 : line);
}
