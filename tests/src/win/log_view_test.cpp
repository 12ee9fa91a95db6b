/*
 * Tests the log window's view model without a window: which line is at the top, which is selected,
 * and whether new lines call for a repaint. The model is told the number of visible lines first,
 * since following, paging and selecting are measured against it. The last test joins it with a
 * real log_store, whose channel filter renumbers the lines.
 */
#include "src/win/log_view.h"

#include <gtest/gtest.h>

#include "platform/log_store.h"

TEST(log_view, channel_colours_repeat_every_twenty) {
    EXPECT_EQ(log_channel_colour(0), 0xFFFFFFu);
    EXPECT_EQ(log_channel_colour(3), 0xFF0000u);
    EXPECT_EQ(log_channel_colour(23), log_channel_colour(3));
    EXPECT_EQ(log_channel_colour(19), 0x40FF80u);
}

TEST(log_view, refresh_repaints_only_when_new_lines_show) {
    struct row {
        const char* what;
        bool follow;
        u32 visible;
        s64 top;
        u32 painted;  // lines at the last paint
        u32 count;    // lines now
        bool repaint;
        s64 top_after;
    };
    const row rows[] = {
        {"11th line below a full view", false, 10, 0, 10, 11, false, 0},
        {"new line inside the view", false, 20, 0, 10, 11, true, 0},
        {"nothing new", false, 20, 0, 10, 10, false, 0},
        {"scrolled away from the end", false, 10, 30, 10, 11, false, 30},
        {"following moves the top", true, 10, 0, 10, 25, true, 15},
        {"following a short log", true, 10, 0, 3, 4, true, 0},
    };
    for (const row& r : rows) {
        log_view_model m;
        m.set_visible_lines(r.visible);
        m.scroll_to(r.top, 1000);
        m.painted(r.painted);
        m.set_following(r.follow);
        EXPECT_EQ(m.refresh(r.count), r.repaint) << r.what;
        EXPECT_EQ(m.top(), r.top_after) << r.what;
    }
}

TEST(log_view, scrolling_stays_inside_the_lines) {
    log_view_model m;
    m.set_visible_lines(10);
    EXPECT_FALSE(m.scroll_lines(-1, 50));  // already at the top
    EXPECT_TRUE(m.scroll_pages(1, 50));
    EXPECT_EQ(m.top(), 10);
    EXPECT_TRUE(m.scroll_to(1000, 50));
    // The last line may stand at the top, so the limit is 50 - 1.
    EXPECT_EQ(m.top(), 49);
    m.scroll_to(0, 0);
    EXPECT_EQ(m.top(), 0);
    // 35 / 12 rounds down to 2, and the top is 0.
    EXPECT_EQ(m.line_at(35, 12), 2);
}

TEST(log_view, selecting_brings_the_line_into_view) {
    log_view_model m;
    m.set_visible_lines(10);
    m.select(5);
    EXPECT_EQ(m.top(), 0);  // already visible
    m.select(100);
    EXPECT_EQ(m.selected(), 100);
    EXPECT_EQ(m.top(), 95);
    m.select(2);
    EXPECT_EQ(m.top(), 0);
}

TEST(log_view, unchecking_a_channel_keeps_or_moves_the_selection) {
    log_store store(getenv("QEL_TEST_TMP"));
    store.rebuild_filter(0b11, -1);
    for (int i = 0; i < 40; ++i)
        store.append_text(i % 4 == 0 ? 1 : 0, 0, "line\n");  // every fourth line on channel 1
    ASSERT_EQ(store.filtered_count(), 40u);

    log_view_model m;
    m.set_visible_lines(10);
    m.select(8);  // channel 1
    m.set_channel(store, 0, false);
    // Only channel 1 is left: filtered line 8 was line 8 of all, now index 2.
    EXPECT_EQ(store.filtered_count(), 10u);
    EXPECT_EQ(m.selected(), 2);
    EXPECT_LE(m.top(), 2);
    EXPECT_GT(m.top() + m.visible_lines(), 2u);

    m.set_channel(store, 0, true);
    EXPECT_EQ(m.selected(), 8);
    m.select(9);  // channel 0
    m.set_channel(store, 0, false);
    EXPECT_EQ(m.selected(), 3);  // moved on to line 12, the next on channel 1
}
