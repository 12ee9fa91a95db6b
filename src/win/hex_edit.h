// A hexadecimal editor over a window of up to 64 KB of some byte source:
// rows of 16 bytes shown as digits and characters, bytes that changed at
// the last refresh in red, editing in either column. Painting shows the
// copy taken at the last refresh, so looking never touches the source.
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <vector>

#include "platform/types.h"

class memory_source {
public:
    virtual ~memory_source() = default;
    // Addresses are taken with this mask; the source holds mask + 1 bytes.
    virtual u32 address_mask() = 0;
    // A byte of the source; false when it cannot be read now (user false:
    // a refresh nobody asked for, which must not read device registers).
    virtual bool read8(u32 address, bool user, u8* out) = 0;
    virtual void write8(u32 address, u8 value) = 0;
    virtual void cursor_moved(u32 address) { (void)address; }
};

// An installed fixed-pitch font (the system's own, else Monospace's
// match): the debugger's views start with it.
QFont monospace_font();

class hex_edit final : public QAbstractScrollArea {
public:
    explicit hex_edit(QWidget* parent, memory_source* source);

    void set_source(memory_source* source);
    void set_view_font(const QFont& font);
    // Reads the window into the copy and marks what changed.
    void refresh(bool user);
    // Moves the cursor to the address (within the source) and into view.
    void go_to(u32 address);

    u32 cursor() const { return cursor_; }
    u32 window_start() const { return window_start_; }
    u32 window_size() const;
    u32 total_rows() const { return window_size() / 16; }
    u32 top_row() const { return top_row_; }
    u32 max_top_row() const;
    bool text_column() const { return text_column_; }
    bool changed(u32 offset) const { return offset < changes_.size() && changes_[offset] != 0; }
    u8 shown(u32 offset) const { return offset < snapshot_.size() ? snapshot_[offset] : 0; }

    // Input as the widget gets it, for the tests too.
    void key(int key, const QString& text);
    void click(int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override { (void)next; return false; }

private:
    u32 visible_rows() const;
    void bring_into_view();
    void update_scroll();
    void moved();
    void type_char(u32 c);

    memory_source* source_;
    QFont font_;
    std::vector<u8> snapshot_, changes_, valid_;
    bool text_column_ = false;
    int char_width_ = 7, line_height_ = 12;
    u32 top_row_ = 0;
    u32 cursor_ = 0;
    u32 nibble_ = 0;
    u32 window_start_ = 0;
};
