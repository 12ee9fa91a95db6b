/*
 * Shows the logging store's filtered lines in a dialog that the main thread refreshes on request
 * or once a second. The dialog owns the log_view_model, and log_lines paints from it and feeds
 * keys, wheel and clicks into it. After each change the scroll bar is set from the model with its
 * signals blocked, while a user's move of the bar goes the other way, into the model. The store's
 * callback may come from any thread, so it only queues a refresh. Just one window exists at a
 * time, and closing it deletes it and unhooks the callback.
 */
#include "src/win/log_window.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "platform/log_store.h"
#include "src/win/dialogs.h"
#include "src/win/language.h"
#include "src/win/main_loop.h"
#include "src/win/log_view.h"

namespace {

// Red sits in the low byte, so 0x0000FF gives pure red and 0xFF0000 pure blue.
QColor colour_of(u32 bgr) { return QColor(bgr & 0xff, (bgr >> 8) & 0xff, (bgr >> 16) & 0xff); }

constexpr int channel_boxes = 36;

}  // namespace

// The line list: paints only the visible lines, straight from the store.
class log_lines : public QWidget {
public:
    // The model and the bar are borrowed from the dialog, not owned.
    log_lines(log_view_model& model, QScrollBar* bar, QWidget* parent) : QWidget(parent), model_(model), bar_(bar) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(9);
        setFont(font);
        setFocusPolicy(Qt::StrongFocus);
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
        setMinimumSize(200, 100);
    }

    // Never 0, because heights and mouse positions are divided by it.
    int line_height() const { return std::max(1, fontMetrics().lineSpacing()); }

    void update_model_size() { model_.set_visible_lines(std::max(1, height() / line_height())); }

    void sync_bar() {
        u32 count = log_store::instance().filtered_count();
        // Setting the range or value would otherwise emit valueChanged, which leads back through
        // scroll_to and scrolled to this method.
        QSignalBlocker block(bar_);
        // The range ends at the last line, not one page before it, to match the limit in
        // scroll_to: 120 lines give 0 to 119.
        bar_->setRange(0, count ? static_cast<int>(count - 1) : 0);
        bar_->setPageStep(static_cast<int>(model_.visible_lines()));
        bar_->setValue(static_cast<int>(model_.top()));
    }

    void refresh() {
        u32 count = log_store::instance().filtered_count();
        bool repaint = model_.refresh(count);
        // The bar follows even when nothing is repainted, since lines added below the view still
        // lengthen its range.
        sync_bar();
        if (repaint)
            update();
    }

    // Common end of every scroll by key, wheel or bar; a move that was clamped to the same top
    // costs no repaint.
    void scrolled(bool moved) {
        if (!moved)
            return;
        sync_bar();
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        update_model_size();
        sync_bar();
    }

    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        log_store& store = log_store::instance();
        int h = line_height();
        // Only the rows touched by the damaged area are painted. With rows 15 high, top 100 and an
        // area from y 30 to 59, first is 102 and last is 3 + 100 + 1 = 104, one row beyond the
        // area.
        s64 first = std::max<s64>(0, event->rect().top() / h + model_.top());
        s64 last = event->rect().bottom() / h + model_.top() + 1;
        // Widgets paint on the main thread only, so one static buffer serves every line and keeps
        // 4096 bytes off the stack.
        static char buffer[4096];
        // Both locks are held from reading the count to the last line, so that the filtered line
        // numbers keep their meaning while other threads log.
        store.lock_both();
        u32 count = store.filtered_count();
        for (s64 i = first; i <= last; ++i) {
            QRect r(0, static_cast<int>((i - model_.top()) * h), width(), h);
            s32 channel = 0;
            // Rows past the last line, and lines the store can't format, fall through to the plain
            // fill below.
            if (i < count && store.format_line(static_cast<u32>(i), true, buffer, sizeof buffer, &channel)) {
                QColor back = colour_of(log_channel_colour(channel));
                painter.fillRect(r, back);
                // Dark text on the light colours, light on the dark ones.
                int luma = (299 * back.red() + 587 * back.green() + 114 * back.blue()) / 1000;
                // Blue (0, 0, 255) has luma 29 and gets white text; yellow (255, 255, 0) has 225
                // and gets black.
                painter.setPen(luma < 128 ? Qt::white : Qt::black);
                painter.drawText(r.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                                 QString::fromUtf8(buffer, static_cast<int>(std::strlen(buffer))).trimmed());
                if (i == model_.selected()) {
                    painter.setPen(Qt::white);
                    // drawRect draws its right and bottom edges one pixel outside the rectangle,
                    // so it is shrunk to keep the outline inside the row.
                    painter.drawRect(r.adjusted(0, 0, -1, -1));
                }
            } else {
                painter.fillRect(r, i == model_.selected() ? QColor(Qt::darkGray) : QColor(Qt::white));
            }
        }
        store.unlock_both();
        // This is the count read under the locks. Lines that arrive after the unlock differ from
        // it, so the next refresh notices them.
        model_.painted(count);
    }

    // The keys move the view and leave the selection where it is. Other keys go to the base class,
    // which lets Escape reach the dialog.
    void keyPressEvent(QKeyEvent* event) override {
        u32 count = log_store::instance().filtered_count();
        switch (event->key()) {
        case Qt::Key_PageUp: scrolled(model_.scroll_pages(-1, count)); break;
        case Qt::Key_PageDown: scrolled(model_.scroll_pages(1, count)); break;
        case Qt::Key_Up: scrolled(model_.scroll_lines(-1, count)); break;
        case Qt::Key_Down: scrolled(model_.scroll_lines(1, count)); break;
        case Qt::Key_Home: scrolled(model_.scroll_to(0, count)); break;
        // End puts the newest line at the top of the view, unlike following, which puts it at the
        // bottom.
        case Qt::Key_End: scrolled(model_.scroll_to(count ? count - 1 : 0, count)); break;
        default: QWidget::keyPressEvent(event); return;
        }
    }

    void wheelEvent(QWheelEvent* event) override {
        u32 count = log_store::instance().filtered_count();
        int steps = event->angleDelta().y();
        // Each wheel event moves one line whatever its size; a purely horizontal one has steps 0
        // and does nothing.
        if (steps)
            scrolled(model_.scroll_lines(steps > 0 ? -1 : 1, count));
    }

    void mousePressEvent(QMouseEvent* event) override {
        setFocus();
        if (event->button() == Qt::LeftButton) {
            // A click on the partly visible bottom row counts as outside the view, so it
            // recentres: with 10 whole rows, clicking the eleventh puts it 5 rows below the new
            // top.
            model_.select(static_cast<s32>(model_.line_at(static_cast<int>(event->position().y()), line_height())));
            sync_bar();
            update();
        }
    }

private:
    log_view_model& model_;
    QScrollBar* bar_;
};

class log_dialog : public QDialog {
public:
    explicit log_dialog(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("log_dialog"));
        setWindowTitle(QStringLiteral("Log (its better than bad)"));
        // Closing deletes the dialog, and the destroyed signal then runs the clean-up that
        // open_log_dialog connected.
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(false);

        auto* menu_bar = new QMenuBar(this);
        QMenu* file = menu_bar->addMenu(QStringLiteral("&File"));
        file->addAction(QStringLiteral("&Save"), this, [this] { save(); });

        auto* boxes = new QGridLayout;
        boxes->setSpacing(2);
        for (int i = 0; i < channel_boxes; ++i) {
            const char* name = log_channel_name(i);
            auto* box = new QCheckBox(name ? QString::fromUtf8(name) : QStringLiteral("Chan%1").arg(i), this);
            box->setObjectName(QStringLiteral("channel_%1").arg(i));
            // A box without a usable name is hidden but still created, so sync_boxes can go
            // through boxes_ without testing for null.
            if (!name || static_cast<u32>(i) >= log_channel_name_count())
                box->hide();
            boxes->addWidget(box, i / 9, i % 9);
            // clicked comes only from the user. With toggled, the setChecked calls in sync_boxes
            // would rebuild the filter as well.
            connect(box, &QCheckBox::clicked, this, [this, i](bool on) {
                model_.set_channel(log_store::instance(), i, on);
                lines_->sync_bar();
                lines_->update();
            });
            boxes_[i] = box;
        }

        bar_ = new QScrollBar(Qt::Vertical, this);
        // The bar must exist first, because log_lines stores the pointer it is given.
        lines_ = new log_lines(model_, bar_, this);
        lines_->setObjectName(QStringLiteral("log_lines"));
        follow_ = new QToolButton(this);
        follow_->setObjectName(QStringLiteral("follow"));
        follow_->setCheckable(true);
        follow_->setToolTip(QStringLiteral("Follow the newest line"));
        follow_->setArrowType(Qt::DownArrow);
        follow_->setFixedSize(16, 16);
        connect(follow_, &QToolButton::toggled, this, [this](bool on) {
            // The refresh right after it jumps to the newest line at once. While following is on,
            // a manual scroll lasts only until the next refresh.
            model_.set_following(on);
            lines_->refresh();
        });
        connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
            lines_->scrolled(model_.scroll_to(value, log_store::instance().filtered_count()));
        });

        auto* side = new QVBoxLayout;
        side->setSpacing(0);
        side->addWidget(bar_, 1);
        side->addWidget(follow_);
        auto* body = new QHBoxLayout;
        body->setSpacing(0);
        body->addWidget(lines_, 1);
        body->addLayout(side);
        auto* layout = new QVBoxLayout(this);
        layout->setMenuBar(menu_bar);
        layout->setContentsMargins(4, 4, 4, 4);
        if (!log_is_enabled()) {
            // Otherwise the window stays empty with nothing to say why.
            const char16_t* text = lookup_string("LOG_DISABLED");
            auto* off = new QLabel(text ? QString::fromUtf16(text) : QStringLiteral("Logging is off."), this);
            off->setObjectName(QStringLiteral("log_disabled"));
            off->setWordWrap(true);
            layout->addWidget(off);
        }
        layout->addLayout(boxes);
        layout->addLayout(body, 1);
        resize(820, 480);

        timer_.setInterval(1000);
        connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
        timer_.start();
        // Comes after the loop that fills boxes_, as it uses every entry.
        sync_boxes();
    }

    log_view_model& model() { return model_; }

    void refresh() {
        lines_->refresh();
        // Restarting the timer puts its next tick a full second after this refresh, so it fires
        // only when no other refresh came in between.
        timer_.start();
        log_store::instance().refresh_done();
    }

    void sync_boxes() {
        u64 mask = log_store::instance().mask();
        // The shift binds tighter than the '&', so this tests bit i of the mask.
        for (int i = 0; i < channel_boxes; ++i)
            boxes_[i]->setChecked(mask >> i & 1);
    }

protected:
    bool event(QEvent* e) override {
        // Every pause source holds its own pause, and the main window's
        // deactivation already pauses when focus leaves it: a pause from
        // here would outlast a return to the main window. So the log
        // window only withdraws a pause of its own when it comes up.
        if (e->type() == QEvent::WindowActivate) {
            // Code 1 clears the pause held under the log window's own source and does so only
            // while a machine is running.
            host_callback(1, nullptr);
            sync_boxes();
        } else if (e->type() == QEvent::WindowDeactivate) {
            sync_boxes();
        }
        return QDialog::event(e);
    }

    // Escape and the close box both close (and so delete) the window; the
    // dialog's own close handling would go round through reject().
    void closeEvent(QCloseEvent* e) override { e->accept(); }
    void reject() override { close(); }

private:
    void save() {
        std::string path = last_path_;
        // A cancelled dialog leaves last_path_ as it was.
        if (!save_file_dialog(this, {u"Log", u"*.log"}, "log", &path, last_path_))
            return;
        last_path_ = path;
        log_store::instance().save(path.c_str());
    }

    log_view_model model_;
    QCheckBox* boxes_[channel_boxes] = {};
    QScrollBar* bar_ = nullptr;
    log_lines* lines_ = nullptr;
    QToolButton* follow_ = nullptr;
    QTimer timer_;
    // Static, so the next log window starts from the same path although this one is deleted.
    static inline std::string last_path_;
};

namespace {

// Becomes null by itself when the dialog is deleted, so a refresh still queued at that moment
// finds nothing to call.
QPointer<log_dialog> open_dialog;

// From any thread, under the store's locks: ask the main thread to look.
void post_refresh(void*) {
    // Queued even when called on the main thread: the refresh reads the store, so it has to wait
    // until the caller has let go of the locks.
    QMetaObject::invokeMethod(
        qApp,
        [] {
            if (open_dialog)
                open_dialog->refresh();
        },
        Qt::QueuedConnection);
}

}  // namespace

log_dialog* open_log_dialog(QWidget* parent) {
    if (open_dialog)
        return nullptr;
    auto* dialog = new log_dialog(parent);
    open_dialog = dialog;
    host_callback(3, dialog);
    // When destroyed fires, the dialog's own parts are already gone. The pointer then serves only
    // as the key that remove_modeless_dialog compares.
    QObject::connect(dialog, &QObject::destroyed, [dialog] {
        host_callback(4, dialog);
        log_store::instance().set_refresh_callback(nullptr, nullptr);
    });
    // Set after open_dialog, so the first queued refresh already finds the window.
    log_store::instance().set_refresh_callback(post_refresh, nullptr);
    dialog->show();
    return dialog;
}

log_dialog* current_log_dialog() { return open_dialog; }
