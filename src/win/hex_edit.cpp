/*
 * Shows and edits bytes of a memory_source through three arrays indexed by offset from
 * window_start_: the value last read, its difference from the reading before, and whether it was
 * read at all. refresh fills them and painting takes its bytes from them. Keys change cursor_ and
 * end in moved, which shifts window and scroll position to hold the cursor before telling the
 * source. Typed bytes go to the source and the copy together. moved and its helpers use source_
 * untested, so their callers check it first.
 */
#include "src/win/hex_edit.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace {

constexpr u32 full_window = 0x10000;
// Counted in character cells: the address takes 8 digits, a colon and a space, so the digits start
// at 10. Sixteen bytes of 3 cells fill columns 10 to 57, and a blank follows.
constexpr int hex_column = 10, char_column = 59;

}  // namespace

QFont monospace_font() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A QFont is a request; QFontInfo tells what the system matched to it, so the pitch is tested
    // on the real face.
    if (!QFontInfo(font).fixedPitch()) {
        font = QFont(QStringLiteral("Monospace"));
        font.setStyleHint(QFont::TypeWriter);
    }
    font.setFamily(QFontInfo(font).family());  // the face that is installed
    font.setFixedPitch(true);
    return font;
}

hex_edit::hex_edit(QWidget* parent, memory_source* source) : QAbstractScrollArea(parent), source_(source) {
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    set_view_font(monospace_font());
    snapshot_.assign(full_window, 0);
    changes_.assign(full_window, 0);
    valid_.assign(full_window, 0);
}

void hex_edit::set_source(memory_source* source) {
    source_ = source;
    window_start_ = 0;
    cursor_ = 0;
    top_row_ = 0;
    std::fill(changes_.begin(), changes_.end(), 0);
    // snapshot_ still holds bytes of the former source; clearing valid_ stops the next refresh
    // from comparing against them.
    std::fill(valid_.begin(), valid_.end(), 0);
    update_scroll();
    viewport()->update();
}

void hex_edit::set_view_font(const QFont& font) {
    font_ = font;
    QFontMetrics metrics(font_);
    // Both sizes are used as divisors, so neither may be 0.
    char_width_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    line_height_ = std::max(1, metrics.height() + metrics.leading());
    update_scroll();
    viewport()->update();
}

u32 hex_edit::window_size() const {
    if (!source_)
        return full_window;
    // Adding 1 in 64 bits keeps a mask of 0xffffffff from wrapping to 0. A mask of 7 rounds down
    // to 0 bytes and is raised to 16, so total_rows() - 1 can't wrap.
    u32 mask = source_->address_mask();
    // Whole rows only; a source smaller than a window is shown whole.
    u64 bytes = std::min<u64>(u64(mask) + 1, full_window);
    return std::max<u32>(16, static_cast<u32>(bytes) & ~15u);
}

u32 hex_edit::visible_rows() const { return std::max(1, viewport()->height() / line_height_); }

u32 hex_edit::max_top_row() const {
    u32 rows = total_rows(), visible = visible_rows();
    return rows > visible ? rows - visible : 0;
}

void hex_edit::update_scroll() {
    top_row_ = std::min(top_row_, max_top_row());
    verticalScrollBar()->setRange(0, static_cast<int>(max_top_row()));
    verticalScrollBar()->setPageStep(static_cast<int>(visible_rows()));
    verticalScrollBar()->setValue(static_cast<int>(top_row_));
}

void hex_edit::scrollContentsBy(int, int) {
    top_row_ = std::min(static_cast<u32>(std::max(0, verticalScrollBar()->value())), max_top_row());
    viewport()->update();
}

void hex_edit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    update_scroll();
}

void hex_edit::refresh(bool user) {
    if (!source_)
        return;
    u32 mask = source_->address_mask();
    u32 size = window_size();
    for (u32 i = 0; i < size; ++i) {
        u8 value = 0;
        bool ok = source_->read8((window_start_ + i) & mask, user, &value);
        if (!ok) {
            // Not read this time: keep what was shown, without a mark.
            changes_[i] = 0;
            continue;
        }
        // A nonzero XOR is the mark: 0x12 becoming 0x13 stores 0x01, and the same value at the
        // next refresh stores 0. A first reading has nothing to compare with and gets no mark.
        changes_[i] = valid_[i] ? static_cast<u8>(snapshot_[i] ^ value) : 0;
        snapshot_[i] = value;
        valid_[i] = 1;
    }
    viewport()->update();
}

void hex_edit::go_to(u32 address) {
    if (!source_)
        return;
    cursor_ = address & source_->address_mask();
    moved();
}

// Moves the window when the cursor is within 0x100 bytes of an end. With a mask of 0xffffffff and
// the window at 0, cursor 0x12345 passes 0xff00, so the start becomes 0x11b45, rounded down to
// 0x11b40 to keep rows on 16-byte boundaries.
void hex_edit::bring_into_view() {
    u32 mask = source_->address_mask();
    u32 size = window_size();
    if (u64(mask) + 1 <= size) {
        if (window_start_ != 0) {
            window_start_ = 0;
            std::fill(valid_.begin(), valid_.end(), 0);
            refresh(false);
        }
    } else if (cursor_ < window_start_ + 0x100 || cursor_ > window_start_ + size - 0x100) {
        u64 start = cursor_ < 0x800 ? 0 : cursor_ - 0x800;
        start &= ~u64(15);
        u64 last_start = u64(mask) + 1 - size;  // the window never runs past the source
        start = std::min(start, last_start);
        // Near the source's own ends the test above stays true with the window already at its
        // limit; this avoids a refresh at each cursor step.
        if (start != window_start_) {
            window_start_ = static_cast<u32>(start);
            // The same offsets now mean other addresses, so the old bytes must not count as
            // earlier readings.
            std::fill(valid_.begin(), valid_.end(), 0);
            refresh(false);
        }
    }
    u32 row = (cursor_ - window_start_) >> 4;
    u32 visible = visible_rows();
    // Keeps a margin of five rows: row 100 with 30 rows visible from 0 moves the top to 95. At the
    // window's end max_top_row limits it.
    if (row < top_row_ + 5 || row + 5 > top_row_ + visible) {
        top_row_ = std::min(row > 5 ? row - 5 : 0, max_top_row());
        verticalScrollBar()->setValue(static_cast<int>(top_row_));
    }
}

void hex_edit::moved() {
    bring_into_view();
    source_->cursor_moved(cursor_);
    viewport()->update();
}

// In the digit column a byte takes two keys: over 0x3c, 'a' writes 0xac and leaves the cursor,
// then '5' writes 0xa5 and advances.
void hex_edit::type_char(u32 c) {
    u32 mask = source_->address_mask();
    if (!text_column_) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = static_cast<int>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<int>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<int>(c - 'A' + 10);
        if (digit < 0)
            return;
        u8 old = 0;
        source_->read8(cursor_, true, &old);
        u8 value = nibble_ == 0 ? static_cast<u8>((old & 0x0f) | (digit << 4))
                                : static_cast<u8>((old & 0xf0) | digit);
        source_->write8(cursor_, value);
        // The copy takes the typed value at once, so the next refresh marks it only if the source
        // returns something else. A cursor below the window would wrap to a large offset and fail
        // the test.
        u32 offset = cursor_ - window_start_;
        if (offset < snapshot_.size()) {
            snapshot_[offset] = value;
            valid_[offset] = 1;
        }
        if (nibble_ == 0) {
            nibble_ = 1;
            viewport()->update();
            return;
        }
        nibble_ = 0;
    } else {
        if (c < 33 || c > 254)
            return;
        source_->write8(cursor_, static_cast<u8>(c));
        u32 offset = cursor_ - window_start_;
        if (offset < snapshot_.size()) {
            snapshot_[offset] = static_cast<u8>(c);
            valid_[offset] = 1;
        }
    }
    if (cursor_ < mask)
        ++cursor_;
    moved();
}

void hex_edit::key(int key, const QString& text) {
    if (!source_)
        return;
    u32 mask = source_->address_mask();
    u32 page = visible_rows() * 16;
    switch (key) {
    // Tab arrives here because focusNextPrevChild returns false, which keeps Qt from moving the
    // focus.
    case Qt::Key_Tab:
        text_column_ = !text_column_;
        viewport()->update();
        return;
    case Qt::Key_PageUp: cursor_ = cursor_ > page ? cursor_ - page : 0; break;
    // The 64-bit sum can't wrap near 0xffffffff. Past the end the cursor goes to the last byte,
    // whereas Down leaves it in place.
    case Qt::Key_PageDown: cursor_ = u64(cursor_) + page <= mask ? cursor_ + page : mask; break;
    case Qt::Key_Left:
        if (cursor_ > 0)
            --cursor_;
        break;
    case Qt::Key_Right:
        if (cursor_ < mask)
            ++cursor_;
        break;
    case Qt::Key_Up:
        if (cursor_ > 15)
            cursor_ -= 16;
        break;
    case Qt::Key_Down:
        if (u64(cursor_) + 16 <= mask)
            cursor_ += 16;
        break;
    default:
        if (text.size() == 1)
            type_char(text.at(0).unicode());
        return;
    }
    moved();
}

void hex_edit::keyPressEvent(QKeyEvent* event) { key(event->key(), event->text()); }

void hex_edit::click(int x, int y) {
    if (!source_)
        return;
    int c = std::max(0, x) / char_width_;
    u32 row = std::min(top_row_ + static_cast<u32>(std::max(0, y) / line_height_), total_rows() - 1);
    u32 base = window_start_ + row * 16;
    // A byte owns its two digits and the blank after them: columns 10 to 12 give byte 0, and 57
    // gives 47 / 3 = 15.
    if (c >= hex_column && c <= hex_column + 47) {
        cursor_ = base + static_cast<u32>(c - hex_column) / 3;
        text_column_ = false;
    } else if (c >= char_column && c < char_column + 16) {
        cursor_ = base + static_cast<u32>(c - char_column);
        text_column_ = true;
    }
    cursor_ &= source_->address_mask();
    viewport()->update();
    source_->cursor_moved(cursor_);
}

void hex_edit::mousePressEvent(QMouseEvent* event) {
    setFocus();
    click(static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
}

void hex_edit::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.setFont(font_);
    QRect rect = event->rect();
    p.fillRect(rect, Qt::white);
    if (!source_)
        return;
    u32 mask = source_->address_mask();
    u32 first = top_row_ + static_cast<u32>(std::max(0, rect.top()) / line_height_);
    // Stops at the window's last row, as the viewport can reach below it.
    u32 last = std::min(total_rows() - 1, top_row_ + static_cast<u32>(std::max(0, rect.bottom()) / line_height_));
    QFontMetrics metrics(font_);
    const QColor grey(0xc0, 0xc0, 0xc0);
    auto cell = [&](int column, int y, const QString& text, bool red, bool marked) {
        QRect box(column * char_width_, y, char_width_ * static_cast<int>(text.size()), line_height_);
        if (marked)
            p.fillRect(box, grey);
        p.setPen(red ? QColor(255, 0, 0) : QColor(0, 0, 0));
        p.drawText(box.left(), y + metrics.ascent(), text);
    };
    for (u32 row = first; row <= last; ++row) {
        int y = static_cast<int>(row - top_row_) * line_height_;
        u32 address = (window_start_ + row * 16) & mask;
        cell(0, y, QStringLiteral("%1: ").arg(address, 8, 16, QLatin1Char('0')), false, false);
        for (u32 i = 0; i < 16; ++i) {
            u32 offset = row * 16 + i;
            bool here = ((window_start_ + offset) & mask) == cursor_;
            bool red = changes_[offset] != 0;
            u8 b = snapshot_[offset];
            QString digits = valid_[offset] ? QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')) : QStringLiteral("??");
            cell(hex_column + 3 * static_cast<int>(i), y, digits, red, here && !text_column_);
            // Bytes from 0x20 up become the character of the same number, which is Latin-1.
            QChar ch = !valid_[offset] || b < 0x20 ? QLatin1Char('.') : QChar(b);
            cell(char_column + static_cast<int>(i), y, QString(ch), red, here && text_column_);
        }
    }
}
