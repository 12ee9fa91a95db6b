// The disassembly, register, breakpoint and call-stack views.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "src/debugger/expr.h"
#include "src/win/monitor_window.h"

namespace {

// Builds the list that fills a view and passes the view's focus on to it. A column starting with
// '#' is a string id to translate, so "#MONSTRING_VALUE" is looked up while "Hex" is shown as it
// stands.
QTreeWidget* make_list(QWidget* parent, std::initializer_list<const char*> columns) {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList titles;
    for (const char* c : columns)
        titles << (c[0] == '#' ? monitor_text(c + 1) : QString::fromLatin1(c));
    list->setHeaderLabels(titles);
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list);
    parent->setFocusProxy(list);
    return list;
}

// Eight digits without a prefix. The call stack reads its addresses back from this form, so a
// change here has to keep it plain hexadecimal.
QString hex8(u32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); }

}  // namespace

// ---- disassembly ----

class disassembly_view::area final : public QAbstractScrollArea {
public:
    explicit area(disassembly_view& view) : QAbstractScrollArea(&view), view_(view) {
        setFocusPolicy(Qt::StrongFocus);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
    // Whole lines only, and at least 1 even in a tiny window, so page steps do not become zero.
    int visible_lines() const { return std::max(1, viewport()->height() / view_.line_height_); }
    // The scroll bar's value is the number of the top line. With 1024 lines and 30 visible it runs
    // from 0 to 994. It has to be called again whenever the line count, the font or the height
    // changes.
    void update_range() {
        int lines = static_cast<int>(view_.line_count_);
        verticalScrollBar()->setRange(0, std::max(0, lines - visible_lines()));
        verticalScrollBar()->setPageStep(visible_lines());
    }

protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(viewport());
        view_.paint(p, e->rect());
    }
    void resizeEvent(QResizeEvent* e) override {
        QAbstractScrollArea::resizeEvent(e);
        update_range();
    }
    // Keys go to the view and not to the scroll area, so the arrows move the cursor instead of
    // scrolling.
    void keyPressEvent(QKeyEvent* e) override { view_.key(e->key()); }
    void mousePressEvent(QMouseEvent* e) override {
        setFocus();
        int line = static_cast<int>(e->position().y()) / view_.line_height_ + verticalScrollBar()->value();
        // A click below the last line picks the last line. The window is not moved, so the clicked
        // line stays under the pointer.
        view_.cursor_ = static_cast<u32>(std::clamp(line, 0, static_cast<int>(view_.line_count_) - 1));
        viewport()->update();
    }
    // Keeps Tab from moving the focus, so it arrives in keyPressEvent, where it jumps back to the
    // program counter.
    bool focusNextPrevChild(bool) override { return false; }

private:
    disassembly_view& view_;
};

disassembly_view::disassembly_view(monitor_frame& frame) : monitor_view(frame, "Disassembly") {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    area_ = new area(*this);
    area_->setObjectName(QStringLiteral("disassembly"));
    layout->addWidget(area_);
    setFocusProxy(area_);
    // Needs area_, so it comes after the area is made. It sets the line height that the later
    // calculation of visible lines divides by.
    font_changed();
    line_count_ = (window_end_ - window_start_) / step_bytes();
    // Called again because the call within font_changed came before the line count was set.
    area_->update_range();
}

// The bytes in one line: 4 for one-word instructions, 8 for two-word ones.
u32 disassembly_view::step_bytes() const { return 4 * std::max<u32>(1, owner().target.words_per_instruction()); }

int disassembly_view::top_line() const { return area_->verticalScrollBar()->value(); }

void disassembly_view::font_changed() {
    QFontMetrics metrics(frame().view_font());
    // Both sizes are kept at 1 or more because the line height is used as a divisor.
    char_width_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
    line_height_ = std::max(1, metrics.height() + metrics.leading());
    area_->update_range();
    area_->viewport()->update();
}

void disassembly_view::place(u32 address) {
    u32 step = step_bytes();
    u32 mask = owner().target.address_mask();
    address &= mask;
    // Rounded down to the start of an instruction, so 0x1006 becomes 0x1004 with a step of 4.
    address -= address % step;
    // The sums are made in 64 bits, since adding 256 near the top of a 32-bit space would wrap and
    // hide that the edge is close.
    if (u64(address) < u64(window_start_) + 256 || u64(address) + 256 > window_end_) {
        u64 start = address < 2048 ? 0 : address - 2048;
        // Near the top of the address space the window ends at its end.
        u64 space = u64(mask) + 1;
        // In a space below 4096 bytes the subtraction would wrap to a huge number, so the limit is
        // left out.
        if (space >= 4096)
            start = std::min(start, space - 4096);
        start -= start % step;
        window_start_ = static_cast<u32>(start);
        window_end_ = static_cast<u32>(std::min<u64>(start + 4096, 0xffffffffu));
        line_count_ = (window_end_ - window_start_) / step;
        // The new range must be in place before the scroll bar is set below, because setValue
        // limits its argument to the range.
        area_->update_range();
    }
    u32 line = std::min((address - window_start_) / step, line_count_ - 1);
    int top = top_line(), visible = area_->visible_lines();
    if (static_cast<int>(line) < top + 5 || static_cast<int>(line) > top + visible - 5)
        area_->verticalScrollBar()->setValue(std::max(0, static_cast<int>(line) - 5));
    cursor_ = line;
    area_->viewport()->update();
}

// Nothing is stored between paints: each paint reads and disassembles its lines anew, so a repaint
// is enough.
void disassembly_view::refresh(bool) { area_->viewport()->update(); }

void disassembly_view::on_break() {
    mips_cpu* cpu = owner().target.cpu();
    if (!cpu)
        return;
    u32 mask = owner().target.address_mask();
    // The program counter is split into the part inside the address mask, which positions the
    // window, and the bits above it, which are added again for display. With a mask of 0x1fffffff,
    // 0xbfc00180 gives 0x1fc00180 and the segment 0xa0000000.
    pc_line_ = cpu->get_pc() & mask;
    pc_segment_ = segment_ = cpu->get_pc() & ~mask;
    place(pc_line_);
}

// The address within the mask, without the segment bits that line_text adds.
bool disassembly_view::cursor_address(u32* out) {
    *out = window_start_ + cursor_ * step_bytes();
    return true;
}

void disassembly_view::go_to(u32 address) {
    // Taken from the unmasked address, as place drops these bits.
    segment_ = address & ~owner().target.address_mask();
    place(address);
}

// Moves the cursor and lets place do the rest. Because place shifts the window near its edges and
// recomputes the cursor, repeated steps can walk on beyond the present 4096 bytes.
void disassembly_view::key(int key) {
    int visible = area_->visible_lines();
    switch (key) {
    case Qt::Key_Tab:
        // The value 0xffffffff stands for no known program counter, and Tab then does nothing.
        // Otherwise the segment is restored too, since go_to may have changed it.
        if (pc_line_ != 0xffffffff) {
            segment_ = pc_segment_;
            place(pc_line_);
        }
        return;
    case Qt::Key_PageUp: cursor_ -= static_cast<u32>(visible); break;
    case Qt::Key_PageDown: cursor_ += static_cast<u32>(visible); break;
    case Qt::Key_Up: cursor_ -= 1; break;
    case Qt::Key_Down: cursor_ += 1; break;
    default: return;
    }
    // A move above the first line wraps (unsigned) and lands on the last.
    if (cursor_ >= line_count_)
        cursor_ = line_count_ - 1;
    place(window_start_ + cursor_ * step_bytes());
}

// Builds one line: address, a '>' at the program counter, the disassembly, the raw words and the
// same bytes as characters. At most four words are read, the size of buffer.
QString disassembly_view::line_text(u32 line) {
    debug_target& t = owner().target;
    u32 words = std::max<u32>(1, t.words_per_instruction());
    u32 masked = window_start_ + line * step_bytes();
    u32 address = masked | segment_;
    u32 buffer[4] = {};
    for (u32 i = 0; i < words && i < 4; ++i)
        buffer[i] = owner().read_instruction_word(address + 4 * i);
    char text[256] = {};
    t.disassemble(address, buffer, text);
    u32 width = t.disassembly_width();
    QString out = hex8(address) + QLatin1Char(':');
    out = out.leftJustified(10, QLatin1Char(' '));
    // Compared without the segment, so the mark also shows when the same memory is viewed through
    // another segment.
    out += masked == pc_line_ ? QLatin1Char('>') : QLatin1Char(' ');
    out += QString::fromLatin1(text).leftJustified(static_cast<int>(width), QLatin1Char(' '));
    for (u32 i = 0; i < words && i < 4; ++i)
        out += hex8(buffer[i]);
    // The characters start at a fixed column. Ten for the address, one for the mark, the text
    // width and 16 digits make width + 27, so two-word lines get one space and one-word lines
    // nine.
    out = out.leftJustified(static_cast<int>(width) + 28, QLatin1Char(' '));
    for (u32 i = 0; i < words * 4 && i < 16; ++i) {
        // The lowest byte comes first, so 0x64636261 shows as "abcd". Bytes below 0x21, the space
        // among them, become dots.
        u8 b = static_cast<u8>(buffer[i / 4] >> (8 * (i % 4)));
        out += b < 0x21 ? QLatin1Char('.') : QChar(b);
    }
    return out;
}

void disassembly_view::paint(QPainter& p, const QRect& rect) {
    p.setFont(frame().view_font());
    p.fillRect(rect, Qt::white);
    // Without a processor there is nothing to disassemble, and the view stays white.
    if (!owner().target.cpu() || line_count_ == 0)
        return;
    int top = top_line();
    int first = std::max(0, top + rect.top() / line_height_);
    int last = std::min(static_cast<int>(line_count_) - 1, top + rect.bottom() / line_height_);
    QFontMetrics metrics(frame().view_font());
    int width = area_->viewport()->width();
    for (int i = first; i <= last; ++i) {
        int y = (i - top) * line_height_;
        p.fillRect(QRect(0, y, width, line_height_),
                   static_cast<u32>(i) == cursor_ ? QColor(0xc0, 0xc0, 0xc0) : QColor(Qt::white));
        p.setPen(Qt::black);
        // drawText takes the baseline, so the ascent is added to the top of the line.
        p.drawText(0, y + metrics.ascent(), line_text(static_cast<u32>(i)));
    }
}

// ---- registers ----

register_view::register_view(monitor_frame& frame) : monitor_view(frame, "Registers") {
    list_ = make_list(this, {"#MONSTRING_REGISTER", "#MONSTRING_VALUE", "Hex"});
    list_->setObjectName(QStringLiteral("registers"));
    list_->setFont(frame.view_font());
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = list_->currentItem();
        if (!item)
            return;
        // The row number is the register number, because the rows are added in register order and
        // stay in place.
        u32 index = static_cast<u32>(list_->indexOfTopLevelItem(item));
        QMenu menu;
        QAction* edit_action = menu.addAction(monitor_text("REGISTERMENU_EDIT"));
        edit_action->setEnabled(editable(index));
        // A menu closed without a choice returns null, which is not the edit action.
        if (menu.exec(list_->viewport()->mapToGlobal(at)) == edit_action)
            edit(index);
    });
    // The rows are made once, here; refresh only fills in the values.
    if (mips_cpu* cpu = owner().target.cpu())
        for (u32 i = 0; i < cpu->register_count(); ++i)
            new QTreeWidgetItem(list_, {QString::fromLatin1(cpu->register_name(i)), QString(), QString()});
    refresh(false);
}

void register_view::font_changed() { list_->setFont(frame().view_font()); }

// Only 32-bit integer registers can be edited, those with kind 0 and width 0, because
// write_register stores a single 32-bit value.
bool register_view::editable(u32 index) const {
    mips_cpu* cpu = owner().target.cpu();
    if (!cpu || index >= cpu->register_count())
        return false;
    u32 info = cpu->register_info(index);
    return (info >> 30) == 0 && (info & 3) == 0;
}

void register_view::refresh(bool) {
    mips_cpu* cpu = owner().target.cpu();
    if (!cpu)
        return;
    // The smaller of the two counts, so neither a missing row nor a missing register is asked for.
    u32 count = std::min<u32>(cpu->register_count(), static_cast<u32>(list_->topLevelItemCount()));
    for (u32 i = 0; i < count; ++i) {
        u32 info = cpu->register_info(i);
        // The top two bits are the kind, 0 integer and 1 float, for which the low two bits give
        // the width. For vectors the low byte counts the elements and the next byte gives their
        // type: 0x80000208 is kind 2, type 2, eight 16-bit elements.
        u32 kind = info >> 30, width = info & 3, element = (info >> 8) & 0xff, elements = info & 0xff;
        QString value, hex;
        if (kind == 0 && width == 0) {
            u32 v = 0;
            cpu->get_register32(i, &v);
            hex = value = hex8(v);
        } else if (kind == 0 && width == 1) {
            u32 v[2] = {};
            cpu->get_register64(i, v);
            // The high half is in v[1], so it is printed first.
            hex = value = hex8(v[1]) + hex8(v[0]);
        } else if (kind == 1 && width == 0) {
            float f = 0;
            cpu->get_register_f32(i, &f);
            u32 bits;
            // The hex column shows the bit pattern of the float and not its value rounded to an
            // integer: 1.0 gives 3f800000.
            std::memcpy(&bits, &f, 4);
            value = QString::asprintf("%f", double(f));
            hex = hex8(bits);
        } else if (kind == 1 && width == 1) {
            double d = 0;
            cpu->get_register_f64(i, &d);
            u64 bits;
            std::memcpy(&bits, &d, 8);
            value = QString::asprintf("%f", d);
            hex = QStringLiteral("%1").arg(bits, 16, 16, QLatin1Char('0'));
        } else if (u32* at = cpu->register_address(i)) {
            // A vector: its elements as they lie in the register file.
            for (u32 e = 0; e < elements && e < 16; ++e) {
                if (kind == 2 && element == 2) {
                    value += QStringLiteral("%1 ").arg(reinterpret_cast<const u16*>(at)[e], 4, 16, QLatin1Char('0'));
                    hex = value;
                } else if (kind == 2) {
                    value += hex8(at[e]) + QLatin1Char(' ');
                    hex = value;
                } else {
                    // Other vectors are shown as floats in the value column, with the same words
                    // as bit patterns in the hex column.
                    float f;
                    std::memcpy(&f, &at[e], 4);
                    value += QString::asprintf("%f ", double(f));
                    hex += hex8(at[e]) + QLatin1Char(' ');
                }
            }
        }
        QTreeWidgetItem* item = list_->topLevelItem(static_cast<int>(i));
        item->setText(1, value);
        item->setText(2, hex);
    }
}

// Evaluates the text and stores it. On false the register is unchanged; error may be null and is
// set only for a bad expression, not for a register that cannot be edited.
bool register_view::write_register(u32 index, const QString& text, QString* error) {
    mips_cpu* cpu = owner().target.cpu();
    if (!editable(index) || !cpu)
        return false;
    QByteArray bytes = text.toUtf8();
    expr_result r = expr_evaluate_checked(&owner().target, bytes.constData());
    if (!r.ok) {
        if (error)
            *error = monitor_text("MON_BADEXPRESSION");
        return false;
    }
    cpu->set_register32(index, r.value);
    refresh(true);
    return true;
}

// Opens the dialog with the present value. The 0x prefix lets the unchanged text evaluate to the
// same number. The dialog is a child of this view, so the view is still there when OK calls
// write_register.
void register_view::edit(u32 index) {
    mips_cpu* cpu = owner().target.cpu();
    if (!cpu || !editable(index))
        return;
    u32 v = 0;
    cpu->get_register32(index, &v);
    QString title = monitor_text("EDITREGISTER_TITLE");
    title.replace(QStringLiteral("%S"), QString::fromLatin1(cpu->register_name(index)));
    auto* d = new expression_dialog(this, title, QStringLiteral("0x") + hex8(v));
    d->setObjectName(QStringLiteral("edit_register"));
    d->on_ok = [this, index](const QString& text, QString* why) { return write_register(index, text, why); };
    d->open();
}

// ---- call stack ----

callstack_view::callstack_view(monitor_frame& frame) : monitor_view(frame, "Call stack") {
    list_ = make_list(this, {"#MONSTRING_ADDRESS"});
    list_->setObjectName(QStringLiteral("callstack"));
    list_->setFont(frame.view_font());
    QObject::connect(list_, &QTreeWidget::itemDoubleClicked, this,
                     [this](QTreeWidgetItem* item, int) { activate_row(list_->indexOfTopLevelItem(item)); });
    refresh(false);
}

void callstack_view::font_changed() { list_->setFont(frame().view_font()); }

// Rebuilds the list from at most 16 addresses, the size of the array given to the target.
void callstack_view::refresh(bool) {
    u32 found[16] = {};
    u32 n = owner().target.call_stack(found, 16);
    list_->clear();
    for (u32 i = 0; i < n && i < 16; ++i)
        new QTreeWidgetItem(list_, {hex8(found[i])});
}

void callstack_view::activate_row(int row) {
    // Null for a row outside the list, such as -1.
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (!item)
        return;
    bool ok = false;
    // The row keeps no address of its own; its text from hex8 is read back as hexadecimal.
    u32 address = item->text(0).toUInt(&ok, 16);
    if (ok)
        frame().show_address_in_views(address);
}

// ---- breakpoints ----

breakpoint_view::breakpoint_view(monitor_frame& frame) : monitor_view(frame, "Breakpoints") {
    list_ = make_list(this, {"#MONSTRING_ADDRESS", "#MONSTRING_TYPE", "#MONSTRING_CONDITION", "#MONSTRING_COUNT"});
    list_->setObjectName(QStringLiteral("breakpoints"));
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu;
        menu.addAction(monitor_text("BREAKPOINTMENU_ADD"), this, [this] { add(); });
        menu.addAction(monitor_text("BREAKPOINTMENU_REMOVE"), this, [this] { remove_selected(); });
        menu.addAction(monitor_text("BREAKPOINTMENU_EDIT"), this, [this] { edit_selected(); });
        debug_target& t = owner().target;
        // The target may offer kinds of its own. One without a caption gets no entry, and the
        // others keep their index, which add_extra needs.
        for (u32 i = 0; i < t.extra_breakpoint_count(); ++i)
            if (const char* id = t.extra_breakpoint_caption(i))
                menu.addAction(monitor_text(id), this, [this, i] { add_extra(i); });
        menu.exec(list_->viewport()->mapToGlobal(at));
    });
    QObject::connect(list_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) { edit_selected(); });
    // The list has the keyboard focus, so Insert and Delete arrive there and are caught before the
    // list handles them.
    list_->installEventFilter(this);
    refresh(false);
}

bool breakpoint_view::eventFilter(QObject* object, QEvent* event) {
    if (object == list_ && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Insert) {
            add();
            return true;
        }
        if (key == Qt::Key_Delete) {
            remove_selected();
            return true;
        }
    }
    return monitor_view::eventFilter(object, event);
}

// Rebuilds the rows from the monitor's chain and selects the same breakpoint again by its id, as
// clearing the list deletes the old items.
void breakpoint_view::refresh(bool) {
    if (!frame().area())
        return;
    u32 selected_id = 0;
    if (QTreeWidgetItem* item = list_->currentItem())
        selected_id = item->data(0, Qt::UserRole).toUInt();
    list_->clear();
    monitor& m = owner();
    // Held for the whole walk, so the chain cannot change under the loop by code that takes the
    // same lock.
    std::lock_guard<std::recursive_mutex> hold(m.breakpoint_lock());
    for (breakpoint* b = m.breakpoints(); b; b = b->next) {
        // Step breakpoints are run control's own.
        if (b->flags & bp_no_message)
            continue;
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, QString::fromStdString(b->describe()));
        item->setText(1, monitor_text(b->caption()));
        item->setText(2, QString::fromStdString(b->condition));
        // Hits so far and the count, so 3 hits with a count of 10 show as 3:10.
        item->setText(3, QStringLiteral("%1:%2").arg(b->hit_count).arg(b->count));
        // The row stores the id and not the pointer, which could outlive the breakpoint.
        item->setData(0, Qt::UserRole, b->id());
        if (b->id() == selected_id)
            list_->setCurrentItem(item);
    }
}

// Looks the id up anew at each call. Null means that no row is current or that the breakpoint has
// gone since the list was filled.
breakpoint* breakpoint_view::selected() const {
    QTreeWidgetItem* item = list_->currentItem();
    return item ? owner().find_breakpoint(item->data(0, Qt::UserRole).toUInt()) : nullptr;
}

void breakpoint_view::add() { (new breakpoint_dialog(*this, nullptr))->open(); }

void breakpoint_view::remove_selected() {
    if (breakpoint* b = selected())
        owner().remove_breakpoint(b);
    // Done even when nothing was found, which clears a row whose breakpoint no longer exists.
    refresh(true);
}

void breakpoint_view::edit_selected() {
    breakpoint* b = selected();
    if (!b)
        return;
    // The type name picks the dialog and makes the cast valid; the general dialog knows only
    // execute and memory breakpoints.
    if (std::strcmp(b->type_name(), "QELDMA") == 0)
        (new dma_breakpoint_dialog(*this, static_cast<dma_breakpoint*>(b)))->open();
    else
        (new breakpoint_dialog(*this, b))->open();
}

void breakpoint_view::add_extra(u32 index) {
    // The R3000A's one extra kind is the DMA breakpoint.
    if (index == 0 && std::strcmp(owner().target.extra_breakpoint_caption(0), "BREAKPOINT_TYPE_DMA") == 0)
        (new dma_breakpoint_dialog(*this, nullptr))->open();
}
