/*
 * Shows one window per emulated processor, with memory, disassembly, register and other views
 * inside it, on top of a monitor object that does the real debugging. Opening a window creates the
 * monitor, then a frame that installs hook functions in it; the hooks search the shared frames
 * array to bring breaks, refreshes, status text and closing back to the right frame. Menu commands
 * go the other way, from the frame to the monitor or its target. A one-second timer refreshes the
 * views while the processor runs and writes a changed window layout to the ini file. Either side
 * may close first, so the frame's monitor pointer can become null while the window still exists.
 */
#include "src/win/monitor_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "platform/ini.h"
#include "src/settings.h"
#include "src/win/gpu_view.h"
#include "src/win/hex_edit.h"
#include "src/win/language.h"
#include "src/win/main_loop.h"
#include "src/win/main_window.h"
#include "src/win/monitor_cdrom.h"

// An id with no entry in the language table is shown as it is, so a missing translation gives a
// visible label and not an empty one.
QString monitor_text(const char* id) {
    const char16_t* text = lookup_string(id);
    return text ? QString::fromUtf16(text) : QString::fromLatin1(id);
}

// The address is padded to eight lowercase hex digits: 0x1F80 under the caption "Memory" gives
// "Memory - $00001f80".
QString view_title_at(const char* caption_id, u32 address) {
    return QStringLiteral("%1 - $%2").arg(monitor_text(caption_id)).arg(address, 8, 16, QLatin1Char('0'));
}

// ---- placements ----

namespace {

// Lowest byte first, whatever the host's byte order: 44 becomes 2c 00 00 00.
void put32(std::vector<u8>& out, u32 v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<u8>(v >> (8 * i)));
}

// Reads four bytes without a bounds check, so the caller must have made sure that at + 3 lies
// inside the vector.
u32 get32(const std::vector<u8>& in, size_t at) {
    return u32(in[at]) | u32(in[at + 1]) << 8 | u32(in[at + 2]) << 16 | u32(in[at + 3]) << 24;
}

}  // namespace

// Eleven 32-bit words make 44 bytes. The order here and the offsets in decode_placement must
// change together, and p.length has to hold 44 or the decoder refuses the result.
std::vector<u8> encode_placement(const window_placement& p) {
    std::vector<u8> out;
    for (u32 v : {p.length, p.flags, p.show, u32(p.min_x), u32(p.min_y), u32(p.max_x), u32(p.max_y), u32(p.left),
                  u32(p.top), u32(p.right), u32(p.bottom)})
        put32(out, v);
    return out;
}

// Both the real size and the stored length word must be 44. On failure *out is left untouched, so
// callers use it only after a true result.
bool decode_placement(const std::vector<u8>& bytes, window_placement* out) {
    if (bytes.size() != 44 || get32(bytes, 0) != 44)
        return false;
    window_placement p;
    p.flags = get32(bytes, 4);
    p.show = get32(bytes, 8);
    // The eight signed fields follow the three leading words, from offset 12 to offset 40; the
    // cast brings back negative coordinates, as on a screen left of the primary one.
    s32* fields[] = {&p.min_x, &p.min_y, &p.max_x, &p.max_y, &p.left, &p.top, &p.right, &p.bottom};
    for (size_t i = 0; i < 8; ++i)
        *fields[i] = static_cast<s32>(get32(bytes, 12 + 4 * i));
    *out = p;
    return true;
}

namespace {

// Turns a widget's state into a placement that apply_placement can restore. The minimum and
// maximum position fields keep their defaults, as nothing here reads them.
window_placement placement_of(const QWidget* w) {
    window_placement p;
    // 1 is normal, 2 minimized, 3 maximized; apply_placement tests for the same numbers. Minimized
    // is checked first, so it wins if both states are set.
    p.show = w->isMinimized() ? 2 : w->isMaximized() ? 3 : 1;
    QRect r = w->geometry();
    // A maximized or minimized window is saved with the rectangle it would return to. Saving its
    // current one would make the full-screen or icon size its normal size after a restart.
    if (w->isMaximized() || w->isMinimized()) {
        QRect normal = w->normalGeometry();
        if (normal.isValid())
            r = normal;
    }
    p.left = r.left();
    p.top = r.top();
    // The right and bottom edges are exclusive: left 10 and width 320 give 330, while
    // QRect::right() would give 329. placement_rect subtracts the edges again and relies on this.
    p.right = r.left() + r.width();
    p.bottom = r.top() + r.height();
    return p;
}

// The rectangle moved and shrunk into bounds (at least 64 x 32 of it).
QRect clamp_rect(QRect r, const QRect& bounds) {
    // The inner min keeps the lower limit from passing the upper one in bounds narrower than 64,
    // which std::clamp does not allow.
    r.setWidth(std::clamp(r.width(), std::min(64, bounds.width()), bounds.width()));
    r.setHeight(std::clamp(r.height(), std::min(32, bounds.height()), bounds.height()));
    // The size has to be settled first: only a width that fits keeps this upper limit at or right
    // of bounds.left(). With bounds 640 wide from 0, a window 320 wide at 600 moves to 320.
    r.moveLeft(std::clamp(r.left(), bounds.left(), bounds.left() + bounds.width() - r.width()));
    r.moveTop(std::clamp(r.top(), bounds.top(), bounds.top() + bounds.height() - r.height()));
    return r;
}

QRect placement_rect(const window_placement& p) {
    // Computed in 64 bits, because the edges come from a file and their difference may not fit in
    // 32.
    s64 w = s64(p.right) - p.left, h = s64(p.bottom) - p.top;
    // Empty, reversed or absurdly large rectangles (over 65536 on a side) are replaced by 320 x
    // 240 at the origin.
    if (w <= 0 || h <= 0 || w > 1 << 16 || h > 1 << 16)
        return QRect(0, 0, 320, 240);
    return QRect(p.left, p.top, int(w), int(h));
}

// The normal geometry is set before the state, so that leaving the minimized or maximized state
// returns to the saved rectangle. For other show values the widget's visibility is not touched.
void apply_placement(QWidget* w, const window_placement& p, const QRect& bounds) {
    w->setGeometry(clamp_rect(placement_rect(p), bounds));
    if (p.show == 2)
        w->showMinimized();
    else if (p.show == 3)
        w->showMaximized();
}

// The screen a frame rectangle mostly lies on; the primary when none.
QRect screen_bounds(const QRect& r) {
    QScreen* best = QGuiApplication::primaryScreen();
    s64 best_area = -1;
    for (QScreen* s : QGuiApplication::screens()) {
        // availableGeometry leaves out task bars and the like, so a restored window does not end
        // up under one.
        QRect common = s->availableGeometry().intersected(r);
        s64 area = common.isValid() ? s64(common.width()) * common.height() : 0;
        if (area > best_area) {
            best_area = area;
            best = s;
        }
    }
    // The fixed rectangle serves when Qt reports no screen at all.
    return best ? best->availableGeometry() : QRect(0, 0, 640, 480);
}

// Indexed by processor: 0 R3000, 1 R5900, 2 VU0, 3 VU1. open_monitor_window fills a slot and the
// frame's destructor empties it; the pointers do not own the frames, which delete themselves on
// close.
monitor_frame* frames[4] = {};
std::string ini_override;
// A flag of its own, so that an empty override still counts as set; a frame with an empty path
// neither reads nor writes settings.
bool ini_override_set = false;

std::string ini_path() { return ini_override_set ? ini_override : settings_path; }

void close_core(u32 cpu) {
    switch (cpu) {
    case 0: close_r3000_monitor(); break;
    case 1: close_r5900_monitor(); break;
    case 2: close_vu0_monitor(); break;
    default: close_vu1_monitor(); break;
    }
}

// The hooks are plain functions with no frame argument, so each one finds its frame by comparing
// monitor addresses.
void break_hook(monitor* m) {
    for (monitor_frame* f : frames)
        if (f && &f->owner() == m)
            f->break_views();
}
void refresh_hook(monitor* m) {
    // Passes false: a refresh started by the monitor must not read device registers.
    for (monitor_frame* f : frames)
        if (f && &f->owner() == m)
            f->refresh_views(false);
}
void closed_hook(monitor* m) {
    for (monitor_frame* f : frames)
        if (f && &f->owner() == m)
            f->detach_monitor();
}

// ---- the memory view ----

class processor_memory final : public memory_source {
public:
    // Only stores the references, which matters because memory_view passes itself here while still
    // under construction.
    processor_memory(monitor& m, monitor_view& view) : m_(m), view_(view) {}
    u32 address_mask() override { return m_.target.address_mask(); }
    // Reads one byte for the hex editor, first straight from host memory, then through the target
    // for addresses without any. False means there is no value to show.
    bool read8(u32 address, bool user, u8* out) override {
        mips_cpu* cpu = m_.target.cpu();
        if (!cpu)
            return false;
        u32 a = address & address_mask();
        u32 available = 0;
        u8* host = cpu->host_span(cpu->translate_virtual(a), &available);
        if (host && available > 0) {
            *out = *host;
            // Under a trap the user sees the guest's own word.
            u32 word_at = a & ~3u;
            // The whole aligned word is looked up, since a trap replaces a complete instruction
            // and the byte asked for may be any of its four.
            u32 room = 0;
            u8* word = cpu->host_span(cpu->translate_virtual(word_at), &room);
            if (word && room >= 4) {
                u32 w;
                std::memcpy(&w, word, 4);
                if (w == breakpoint_trap_word) {
                    // For address 0x1003 the word at 0x1000 is fetched and shifted right by 24,
                    // giving its top byte.
                    u32 original = m_.read_instruction_word(word_at);
                    *out = static_cast<u8>(original >> (8 * (a & 3)));
                }
            }
            return true;
        }
        // Device registers: only when the user asks (a FIFO changes when read).
        if (!user)
            return false;
        u32 v = 0;
        if (!target_read(m_.target, 1, a, &v))
            return false;
        *out = static_cast<u8>(v);
        return true;
    }
    // Goes through the target and not the host pointer, so addresses without host memory are
    // handled too.
    void write8(u32 address, u8 value) override {
        mips_cpu* cpu = m_.target.cpu();
        if (!cpu)
            return;
        u32 a = address & address_mask();
        target_write(m_.target, 1, a, value);
        // Code translated from the old bytes must not run on. Instructions are four bytes long, so
        // a write to 0x1006 drops the range 0x1004 to 0x1008.
        cpu->invalidate_code(a & ~3u, (a & ~3u) + 4);
    }
    void cursor_moved(u32 address) override {
        // The parent is the enclosing sub-window. It is still null while the view is being built,
        // and add_view sets the first title itself.
        if (QWidget* sub = view_.parentWidget())
            sub->setWindowTitle(view_title_at("MON_MEMORY", address));
    }

private:
    monitor& m_;
    monitor_view& view_;
};

class memory_view final : public monitor_view {
public:
    explicit memory_view(monitor_frame& frame) : monitor_view(frame, "Memory"), source_(frame.owner(), *this) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        edit_ = new hex_edit(this, &source_);
        edit_->setObjectName(QStringLiteral("hexedit"));
        edit_->set_view_font(frame.view_font());
        // With this policy the editor's own action list becomes its context menu, so adding the
        // action below is enough.
        edit_->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto* read = new QAction(monitor_text("MON_MEMORY_READDEVICES"), edit_);
        // The explicit request for device registers: true lets read8 go past host memory, which
        // may change the device's state.
        QObject::connect(read, &QAction::triggered, edit_, [this] { edit_->refresh(true); });
        edit_->addAction(read);
        layout->addWidget(edit_);
        // Focus given to the view lands in the editor; focused_view finds the view again by
        // walking up the parents.
        setFocusProxy(edit_);
    }
    void refresh(bool user) override { edit_->refresh(user); }
    void go_to(u32 address) override {
        edit_->go_to(address);
        // Jumping to an address counts as a request by the user, so device registers there are
        // read at once.
        edit_->refresh(true);
    }
    void font_changed() override { edit_->set_view_font(frame().view_font()); }
    // The same form as in cursor_moved, so the title does not change its look once the cursor
    // moves.
    QString title(const char* caption_id) const override { return view_title_at(caption_id, edit_->cursor()); }
    hex_edit* editor() const { return edit_; }

private:
    processor_memory source_;
    hex_edit* edit_;
};

monitor_view* make_memory(monitor_frame& f) { return new memory_view(f); }
monitor_view* make_disassembly(monitor_frame& f) { return new disassembly_view(f); }
monitor_view* make_registers(monitor_frame& f) { return new register_view(f); }
monitor_view* make_breakpoints(monitor_frame& f) { return new breakpoint_view(f); }
monitor_view* make_callstack(monitor_frame& f) { return new callstack_view(f); }

// A view window: tells the frame when it moves or changes size.
class view_window final : public QMdiSubWindow {
public:
    // Closing a view window destroys it together with its view, so views() no longer lists it.
    view_window(monitor_frame& frame) : frame_(frame) { setAttribute(Qt::WA_DeleteOnClose); }

protected:
    void moveEvent(QMoveEvent* e) override {
        // Only a mark is set after the normal handling. A drag sends many such events, and the
        // frame's timer turns them into one save.
        QMdiSubWindow::moveEvent(e);
        frame_.mark_layout_dirty();
    }
    void resizeEvent(QResizeEvent* e) override {
        QMdiSubWindow::resizeEvent(e);
        frame_.mark_layout_dirty();
    }

private:
    monitor_frame& frame_;
};

}  // namespace

void monitor_status_hook(monitor* m, const char* text) {
    // Compares the pointer itself, so a frame already detached, whose monitor_ is null, does not
    // match.
    for (monitor_frame* f : frames)
        if (f && f->monitor_ == m)
            f->show_status(QString::fromUtf8(text));
}

const std::vector<monitor_view_type>& monitor_view_types() {
    // The first name is the key stored in the ini file and must equal the type name the view
    // passes to monitor_view; changing it loses saved windows of that type. The table is static
    // because menu actions keep pointers to its entries.
    static const std::vector<monitor_view_type> types = {
        {"Memory", "MON_MEMORY", make_memory},
        {"Disassembly", "MON_DISASSEMBLY", make_disassembly},
        {"Registers", "MON_REGISTERS", make_registers},
        {"Breakpoints", "MON_BREAKPOINTS", make_breakpoints},
        {"Call stack", "MON_CALLSTACK", make_callstack},
        {"GPU", "MON_GPU", make_gpu_view},
        {"CDROM", "MON_CDROM", make_cdrom_sector_view},
    };
    return types;
}

// ---- views ----

monitor_view::monitor_view(monitor_frame& frame, const char* type_name) : frame_(frame), type_name_(type_name) {}

monitor& monitor_view::owner() const { return frame_.owner(); }

QString monitor_view::title(const char* caption_id) const { return monitor_text(caption_id); }

// ---- the frame ----

monitor_frame::monitor_frame(monitor& m, u32 cpu, std::string ini_path) : monitor_(&m), cpu_(cpu), ini_(std::move(ini_path)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("monitor_frame"));
    // Focus passing between the monitor and the main window is no pause.
    keep_machine_running_while_active(this, [this](bool pause) {
        // The callback can still arrive after the monitor has gone, hence the test.
        if (monitor_)
            monitor_->target.set_paused(pause);
    });
    QString title = monitor_text("MON_MAIN");
    // The caption may use either spelling of the placeholder, and QString::replace is
    // case-sensitive, so both are tried.
    title.replace(QStringLiteral("%S"), QString::fromUtf8(m.target.name()));
    title.replace(QStringLiteral("%s"), QString::fromUtf8(m.target.name()));
    setWindowTitle(title);
    resize(640, 480);

    area_ = new QMdiArea(this);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(area_);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("monitor_status"));
    statusBar()->addWidget(status_, 1);

    QString face = monospace_font().family();
    int size = 9;
    if (!ini_.empty()) {
        // Cut to 32 characters, the same limit set_view_font applies when it saves the name.
        face = QString::fromStdString(ini_get_string(ini_, section(), "FontName", face.toStdString().c_str(), true))
                   .left(32);
        // A size edited by hand in the file is forced into the allowed range. It is in pixels, not
        // points.
        size = std::clamp(ini_get_int(ini_, section(), "FontSize", 9, true), monitor_min_font, monitor_max_font);
    }
    font_ = QFont(face);
    font_.setStyleHint(QFont::TypeWriter);
    font_.setFixedPitch(true);
    font_.setPixelSize(size);

    build_menus();
    // From here the monitor can call back, but the hooks find this frame only once
    // open_monitor_window has stored it in its slot, after the constructor returns.
    m.views.status = monitor_status_hook;
    m.views.on_break = break_hook;
    m.views.refresh = refresh_hook;
    m.views.closed = closed_hook;
    show_status(monitor_text("STATUSMSG_RUNNING"));
    m.status_set = false;
    // Creates the views, so area_ and font_ must be ready by now: views take their font from the
    // frame while being built.
    load_layout();
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { on_timer(); });
    timer_.start(1000);
}

monitor_frame::~monitor_frame() {
    // The slot is emptied first, so that no hook or lookup reaches a frame that is being
    // destroyed.
    if (frames[cpu_ % 4] == this)
        frames[cpu_ % 4] = nullptr;
    if (monitor_) {
        // Hooks off before the monitor is closed; otherwise its closing hook could call back into
        // this half-destroyed frame. After detach_monitor the pointer is null and this block is
        // skipped, so the monitor is not closed twice.
        monitor_->views = {};
        monitor_ = nullptr;
        // Closing the window closes the monitor: its traps go, and a held
        // processor runs on.
        close_core(cpu_);
    }
}

// Needs a live monitor: the target's name completes the section name. Callers check monitor_ first
// or run while it is known to be set.
std::string monitor_frame::section() const { return std::string("Monitor.") + monitor_->target.name(); }

QString monitor_frame::status_text() const { return status_->text(); }

void monitor_frame::show_status(const QString& text) { status_->setText(text); }

void monitor_frame::build_menus() {
    QMenu* file = menuBar()->addMenu(monitor_text("MON_MAINMENU_FILE"));
    file->addAction(monitor_text("MON_FILEMENU_DISASSEMBLE"), this, [this] { ask_listing(); });
    file->addAction(monitor_text("MON_FILEMENU_SAVEBINARY"), this, [this] { ask_binary_save(); });
    file->addAction(monitor_text("MON_FILEMENU_CONFIG"), this, [this] { ask_font(); });
    QMenu* debug = menuBar()->addMenu(monitor_text("MON_MAINMENU_DEBUG"));
    auto item = [this](QMenu* menu, const char* id, QKeySequence key, auto&& action) {
        QAction* a = menu->addAction(monitor_text(id), this, action);
        // The text id doubles as object name, so an action can be found whatever the language.
        a->setObjectName(QString::fromLatin1(id));
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);  // only while the monitor is active
        }
        return a;
    };
    item(debug, "MON_DEBUGMENU_RUN", QKeySequence(Qt::Key_F9), [this] { run(); });
    item(debug, "MON_DEBUGMENU_BREAK", {}, [this] { force_break(); });
    item(debug, "MON_DEBUGMENU_STEPOVER", QKeySequence(Qt::Key_F8), [this] { step(false); });
    item(debug, "MON_DEBUGMENU_STEPINTO", QKeySequence(Qt::Key_F7), [this] { step(true); });
    item(debug, "MON_DEBUGMENU_RUNTOCURSOR", QKeySequence(Qt::Key_F6), [this] { run_to_cursor(); });
    item(debug, "MON_DEBUGMENU_SETNEXT", QKeySequence(Qt::Key_F4), [this] { set_next(); });
    item(debug, "MON_DEBUGMENU_RESET", {}, [this] { reset(); });
    // Only minimizes: the monitor and its traps stay active, and break_views brings the window
    // back when the processor stops.
    item(debug, "MON_DEBUGMENU_EXIT", {}, [this] { showMinimized(); });
    QAction* go = new QAction(this);
    go->setObjectName(QStringLiteral("goto"));
    go->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    go->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(go, &QAction::triggered, this, [this] { ask_goto(); });
    // This action is in no menu; adding it to the window itself is what makes Ctrl+G work.
    addAction(go);

    if (cpu_ >= 2) {
        // A vector unit's own menu: break at the start of every micro program.
        vu_debug_target& unit = cpu_ == 2 ? vu0_target : vu1_target;
        QMenu* vu = menuBar()->addMenu(monitor_text("MON_MAINMENU_VU"));
        QAction* a = item(vu, "MON_BREAKONRUN", {}, [&unit](bool on) { unit.set_break_at_start(on); });
        a->setCheckable(true);
        // Setting the mark does not emit triggered, so the unit's current setting is shown without
        // being written back.
        a->setChecked(unit.break_at_start());
    }
    QMenu* window = menuBar()->addMenu(monitor_text("MON_MAINMENU_WINDOW"));
    QMenu* add = window->addMenu(monitor_text("MON_WINDOWMENU_NEW"));
    for (const monitor_view_type& type : monitor_view_types()) {
        QAction* a = add->addAction(monitor_text(type.caption_id));
        a->setEnabled(type.create != nullptr);
        const monitor_view_type* t = &type;
        QObject::connect(a, &QAction::triggered, this, [this, t] { add_view(*t); });
    }
    window->addAction(monitor_text("MON_WINDOWMENU_TILEVERTICAL"), this, [this] { area_->tileSubWindows(); });
    window->addAction(monitor_text("MON_WINDOWMENU_TILEHORIZ"), this, [this] { area_->tileSubWindows(); });
    window->addAction(monitor_text("MON_WINDOWMENU_CASCADE"), this, [this] { area_->cascadeSubWindows(); });
}

std::vector<monitor_view*> monitor_frame::views() const {
    std::vector<monitor_view*> out;
    // Creation order keeps the numbering in the ini file stable, and load_layout rebuilds the
    // windows in the same order.
    for (QMdiSubWindow* sub : area_->subWindowList(QMdiArea::CreationOrder))
        if (auto* v = dynamic_cast<monitor_view*>(sub->widget()))
            out.push_back(v);
    return out;
}

// Returns null if the type has no factory or the monitor is gone. Otherwise the sub-window owns
// the view and the area owns the sub-window.
monitor_view* monitor_frame::add_view(const monitor_view_type& type) {
    if (!type.create || !monitor_)
        return nullptr;
    monitor_view* view = type.create(*this);
    auto* sub = new view_window(*this);
    // Makes the sub-window the view's parent, which title updates and the layout code depend on.
    sub->setWidget(view);
    sub->setWindowTitle(view->title(type.caption_id));
    area_->addSubWindow(sub);
    sub->resize(320, 240);
    sub->move(0, 0);
    sub->show();
    view->refresh(false);
    // A view opened while the processor is already stopped missed the break, so it is told now.
    if (monitor_ && monitor_->target.is_stopped())
        view->on_break();
    return view;
}

void monitor_frame::refresh_views(bool user) {
    if (!monitor_)
        return;
    for (monitor_view* v : views())
        v->refresh(user);
}

void monitor_frame::break_views() {
    for (monitor_view* v : views())
        v->on_break();
    // Show the frame when the processor stops behind it.
    if (isMinimized())
        showNormal();
    raise();
}

void monitor_frame::show_address_in_views(u32 address) {
    for (monitor_view* v : views())
        v->show_address(address);
}

// Finds the view whose cursor a command should use. It climbs from the focused widget to the
// nearest view; a view of another processor's frame gives null, so a command cannot take its
// address from the wrong window.
monitor_view* monitor_frame::focused_view() const {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (auto* v = dynamic_cast<monitor_view*>(w))
            return &v->frame() == this ? v : nullptr;
    // Reached when focus is outside any view, for example in a menu; the active sub-window then
    // decides.
    if (QMdiSubWindow* sub = area_->activeSubWindow())
        return dynamic_cast<monitor_view*>(sub->widget());
    return nullptr;
}

void monitor_frame::load_layout() {
    bool restored = false;
    if (!ini_.empty()) {
        std::string s = section();
        window_placement p;
        // The saved rectangle picks the screen and is then fitted into it, so a window saved on a
        // monitor no longer attached stays reachable.
        if (decode_placement(ini_get_binary(ini_, s, "MainWindowPlacement"), &p))
            apply_placement(this, p, screen_bounds(placement_rect(p)));
        int count = std::clamp(ini_get_int(ini_, s, "NumWindows", 0, false), 0, monitor_max_windows);
        for (int i = 0; i < count; ++i) {
            std::string type = ini_get_string(ini_, s, "Window" + std::to_string(i) + "Type", "", false);
            for (const monitor_view_type& t : monitor_view_types()) {
                // Case does not matter here, and a stored type that matches no entry creates no
                // window.
                if (strcasecmp(t.type_name, type.c_str()) != 0)
                    continue;
                monitor_view* v = add_view(t);
                if (!v)
                    continue;
                window_placement vp;
                if (decode_placement(ini_get_binary(ini_, s, "Window" + std::to_string(i) + "Placement"), &vp)) {
                    // The area may not have its final size this early, so at least 640 x 480 is
                    // assumed; a smaller value would squeeze the saved windows.
                    QRect bounds(0, 0, std::max(area_->width(), 640), std::max(area_->height(), 480));
                    apply_placement(v->parentWidget(), vp, bounds);
                }
            }
        }
        // A saved count of zero is treated like no layout, and the default set of views is opened.
        restored = count > 0;
    }
    if (!restored) {
        for (const monitor_view_type& t : monitor_view_types())
            add_view(t);
        // Side by side, so that a first look shows every view.
        area_->tileSubWindows();
    }
    // Placing the windows above has set the mark; clearing it keeps the timer from writing back
    // what was just loaded.
    layout_dirty_ = false;
}

void monitor_frame::save_layout() {
    if (ini_.empty() || !monitor_)
        return;
    std::string s = section();
    std::vector<u8> bytes = encode_placement(placement_of(this));
    ini_set_binary(ini_, s, "MainWindowPlacement", bytes.data(), bytes.size());
    int n = 0;
    for (monitor_view* v : views()) {
        if (n >= monitor_max_windows)
            break;
        // Numbers run from 0 without gaps. Entries left from an earlier, longer layout do no harm,
        // since load_layout stops at NumWindows.
        std::string key = "Window" + std::to_string(n);
        ini_set_string(ini_, s, key + "Type", v->type_name());
        bytes = encode_placement(placement_of(v->parentWidget()));
        ini_set_binary(ini_, s, key + "Placement", bytes.data(), bytes.size());
        ++n;
    }
    ini_set_int(ini_, s, "NumWindows", n);
}

void monitor_frame::on_timer() {
    if (!monitor_)
        return;
    // One save per tick at most, however many move and resize events came in.
    if (layout_dirty_) {
        save_layout();
        layout_dirty_ = false;
    }
    // Polling is for a running processor; a stopped one keeps the contents shown at the break.
    if (!monitor_->target.is_stopped())
        refresh_views(false);
}

void monitor_frame::run() {
    if (monitor_)
        monitor_->run();
}

void monitor_frame::force_break() {
    if (monitor_)
        monitor_->force_break();
}

void monitor_frame::step(bool into) {
    if (monitor_)
        monitor_->single_step(into);
}

void monitor_frame::run_to_cursor() {
    if (!monitor_ || !monitor_->target.is_stopped())
        return;
    monitor_view* v = focused_view();
    u32 address = 0;
    // Needs a view that has a cursor address, and zero is taken as no address.
    if (v && v->cursor_address(&address) && address != 0)
        monitor_->run_to_cursor(address);
}

void monitor_frame::set_next() {
    if (!monitor_ || !monitor_->target.is_stopped())
        return;
    mips_cpu* cpu = monitor_->target.cpu();
    monitor_view* v = focused_view();
    u32 address = 0;
    if (!cpu || !v || !v->cursor_address(&address))
        return;
    u32 mask = monitor_->target.address_mask();
    // The cursor supplies only the bits inside the mask; the rest stay as in the current pc. With
    // mask 0x1FFFFFFF, pc 0x80012340 and cursor 0x00012380, the result is 0x80012380.
    cpu->set_pc((address & mask) | (cpu->get_pc() & ~mask));
    refresh_views(true);
    break_views();
}

void monitor_frame::reset() {
    if (!monitor_)
        return;
    monitor_->target.reset();
    // Uses the monitor's break handling and not just this frame's, so the monitor's own state
    // follows the reset as well.
    monitor_->on_break();
}

void monitor_frame::ask_font() {
    auto* d = new QFontDialog(font_, this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setObjectName(QStringLiteral("font_dialog"));
    d->setWindowTitle(monitor_text("MONCONFIG_TITLE"));
    d->setOption(QFontDialog::MonospacedFonts);
    QObject::connect(d, &QFontDialog::fontSelected, this, [this](const QFont& chosen) { set_view_font(chosen); });
    // open() returns at once, where exec() would block the caller in a loop of its own; the choice
    // arrives later through fontSelected and the dialog deletes itself.
    d->open();
}

void monitor_frame::set_view_font(const QFont& chosen) {
    // pixelSize() is -1 for a font given in points; QFontInfo then supplies the size in pixels.
    int size = chosen.pixelSize() > 0 ? chosen.pixelSize() : QFontInfo(chosen).pixelSize();
    font_ = chosen;
    font_.setPixelSize(std::clamp(size, monitor_min_font, monitor_max_font));
    // Runs after font_ is final, because the views fetch the font from the frame.
    for (monitor_view* v : views())
        v->font_changed();
    if (!ini_.empty() && monitor_) {
        ini_set_string(ini_, section(), "FontName", font_.family().left(32).toStdString());
        ini_set_int(ini_, section(), "FontSize", font_.pixelSize());
    }
}

// The path for a monitor that closes before its window. The views are told while the monitor is
// still usable, and only then are the hooks and the pointer cleared.
void monitor_frame::detach_monitor() {
    if (!monitor_)
        return;
    for (monitor_view* v : views())
        v->monitor_closing();
    monitor_->views = {};
    // A closed monitor asks for no pause.
    monitor_->target.set_paused(false);
    monitor_ = nullptr;
    timer_.stop();
    // If a close is already under way, that close deletes the frame. Otherwise it is deleted from
    // the event loop, since this call comes from inside the monitor's own closing.
    if (!closing_) {
        closing_ = true;
        hide();
        deleteLater();
    }
}

void monitor_frame::closeEvent(QCloseEvent* event) {
    // Must happen here: the section name needs the monitor, and the views still exist. The
    // destructor closes the monitor afterwards.
    if (monitor_)
        save_layout();
    closing_ = true;
    QMainWindow::closeEvent(event);
}


// ---- entry points ----

monitor_frame* monitor_frame_of(u32 cpu) { return cpu < 4 ? frames[cpu] : nullptr; }

// Affects frames opened later; an open frame keeps the path it was given.
void set_monitor_ini_path(const std::string& path) {
    ini_override = path;
    ini_override_set = true;
}

monitor_frame* open_monitor_window(u32 cpu) {
    if (cpu > 3)
        return nullptr;
    // One frame per processor: a second request restores the existing window and brings it to the
    // front.
    if (frames[cpu]) {
        frames[cpu]->showNormal();
        frames[cpu]->raise();
        frames[cpu]->activateWindow();
        return frames[cpu];
    }
    monitor* m = cpu == 0 ? open_r3000_monitor() : cpu == 1 ? open_r5900_monitor()
                          : cpu == 2 ? open_vu0_monitor() : open_vu1_monitor();
    // Without a monitor no frame is made, and callers fall back to enter_monitor.
    if (!m)
        return nullptr;
    frames[cpu] = new monitor_frame(*m, cpu, ini_path());
    frames[cpu]->show();
    // Held from the start: the break shows at once.
    if (m->forced_break) {
        // The frame is already in its slot, so the break hook can find it.
        m->on_break();
    } else {
        frames[cpu]->refresh_views(false);
        if (m->target.is_stopped())
            frames[cpu]->break_views();
    }
    return frames[cpu];
}

// Opens the window, or enters the monitor without one if that fails.
void enter_monitor_window(u32 cpu) {
    if (open_monitor_window(cpu))
        return;
    enter_monitor(cpu);
}

// Points the command table and the machine at these windows; until it is called, neither uses
// them.
void install_monitor_windows() {
    commands.open_monitor = [](int cpu) { open_monitor_window(static_cast<u32>(cpu)); };
    machine.enter_monitor = [](u32 cpu) {
        monitor_frame* f = monitor_frame_of(cpu);
        if (!f) {
            // The frame's creation runs the break handling itself.
            if (!open_monitor_window(cpu))
                enter_monitor(cpu);
            return;
        }
        // With a frame already open, the monitor is entered directly and its hooks update the
        // views.
        enter_monitor(cpu);
    };
}
