// The debugger's windows: one monitor frame per processor (a main window
// holding its views as MDI children, with the run-control menu and a status
// line), the views, and the monitor's small dialogs. Everything lives on the
// main thread; the frame's refresh is a one-second timer that fires between
// frames or in the break loop.
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QTimer>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"
#include "src/debugger/monitor.h"

class QLabel;
class QLineEdit;
class QMdiArea;
class QTreeWidget;
class monitor_frame;

// The 44-byte window placement kept in qel.ini, field by field (all
// little-endian 32-bit): length, flags, show state, minimised position,
// maximised position, normal rectangle (left, top, right, bottom).
struct window_placement {
    u32 length = 44;
    u32 flags = 0;
    u32 show = 1;  // 1 normal, 2 minimised, 3 maximised
    s32 min_x = -1, min_y = -1, max_x = -1, max_y = -1;
    s32 left = 0, top = 0, right = 0, bottom = 0;
};
std::vector<u8> encode_placement(const window_placement& p);
// False when the bytes are not a placement (length other than 44).
bool decode_placement(const std::vector<u8>& bytes, window_placement* out);

constexpr int monitor_max_windows = 64;
constexpr int monitor_min_font = 6, monitor_max_font = 72;

// What every view answers; the frame calls these.
class monitor_view : public QWidget {
public:
    monitor_view(monitor_frame& frame, const char* type_name);
    const char* type_name() const { return type_name_; }
    monitor_frame& frame() const { return frame_; }
    monitor& owner() const;
    // Re-read the processor state and repaint. user: asked for by the user
    // (device registers may be read then).
    virtual void refresh(bool user) { (void)user; }
    virtual void on_break() {}
    // The address under the view's cursor; false when it has none.
    virtual bool cursor_address(u32* out) { (void)out; return false; }
    virtual void go_to(u32 address) { (void)address; }
    virtual void show_address(u32 address) { go_to(address); }
    virtual void font_changed() {}
    // The monitor is going away: let go of everything hooked into it.
    virtual void monitor_closing() {}
    // The title of the view's window (views that follow an address name it).
    virtual QString title(const char* caption_id) const;

private:
    monitor_frame& frame_;
    const char* type_name_;
};

struct monitor_view_type {
    const char* type_name;   // kept in qel.ini
    const char* caption_id;  // string id of the caption and menu item
    monitor_view* (*create)(monitor_frame& frame);  // null: not built yet
};
// In the order menus and a fresh layout use.
const std::vector<monitor_view_type>& monitor_view_types();

class monitor_frame : public QMainWindow {
public:
    monitor_frame(monitor& m, u32 cpu, std::string ini_path);
    ~monitor_frame() override;

    monitor& owner() const { return *monitor_; }
    bool attached() const { return monitor_ != nullptr; }
    u32 cpu() const { return cpu_; }
    const QFont& view_font() const { return font_; }
    QMdiArea* area() const { return area_; }
    QString status_text() const;

    // Views in window order.
    std::vector<monitor_view*> views() const;
    monitor_view* add_view(const monitor_view_type& type);
    // Each view exactly once.
    void refresh_views(bool user);
    void break_views();
    void show_address_in_views(u32 address);
    // The view with the focus (else the active one), or null.
    monitor_view* focused_view() const;

    void load_layout();
    void save_layout();
    void mark_layout_dirty() { layout_dirty_ = true; }
    void on_timer();

    // Commands of the menu.
    void run();
    void force_break();
    void step(bool into);
    void run_to_cursor();
    void set_next();
    void reset();
    void ask_goto();
    void ask_listing();
    void ask_binary_save();
    void ask_font();
    // The views' font (size clamped), kept in qel.ini.
    void set_view_font(const QFont& font);

    // The monitor is going away under the frame.
    void detach_monitor();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void show_status(const QString& text);
    void build_menus();
    std::string section() const;

    monitor* monitor_;
    u32 cpu_;
    std::string ini_;
    QMdiArea* area_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer timer_;
    QFont font_;
    bool layout_dirty_ = false;
    bool closing_ = false;

    friend void monitor_status_hook(monitor* m, const char* text);
};

// The frame of processor cpu's monitor, or null.
monitor_frame* monitor_frame_of(u32 cpu);
// Opens (or raises) the monitor window of processor cpu; null when the
// machine has no such processor.
monitor_frame* open_monitor_window(u32 cpu);
// The break handling with the window: opens it when needed.
void enter_monitor_window(u32 cpu);
// Where the layout is kept (qel.ini; the tests point it elsewhere).
void set_monitor_ini_path(const std::string& path);
// Points the front end's commands at the windows.
void install_monitor_windows();

// ---- the views with logic worth reaching from outside ----

class disassembly_view final : public monitor_view {
public:
    explicit disassembly_view(monitor_frame& frame);
    void refresh(bool user) override;
    void on_break() override;
    bool cursor_address(u32* out) override;
    void go_to(u32 address) override;
    void font_changed() override;

    // Moves the window (when needed) and the cursor to the address.
    void place(u32 address);
    u32 window_start() const { return window_start_; }
    u32 window_end() const { return window_end_; }
    u32 cursor() const { return cursor_; }
    u32 line_count() const { return line_count_; }
    u32 pc_line() const { return pc_line_; }
    int top_line() const;
    // The painted text of a line (address, marker, instruction, words,
    // bytes).
    QString line_text(u32 line);

private:
    class area;
    u32 step_bytes() const;
    void key(int key);
    void scroll_to_cursor();
    void paint(QPainter& p, const QRect& rect);

    area* area_;
    u32 window_start_ = 0x8000, window_end_ = 0x9000;
    u32 line_count_ = 0;
    u32 cursor_ = 0;
    u32 pc_line_ = 0xffffffff;
    // The bits above the target's address mask of the address last gone
    // to (or of the PC), so lines show addresses as the processor uses them.
    u32 segment_ = 0, pc_segment_ = 0;
    int line_height_ = 12, char_width_ = 7;
};

class register_view final : public monitor_view {
public:
    explicit register_view(monitor_frame& frame);
    void refresh(bool user) override;
    void font_changed() override;
    QTreeWidget* list() const { return list_; }
    // Whether the register can be edited (its whole value is 32 bits).
    bool editable(u32 index) const;
    // Parses the text and writes the register; false (nothing written)
    // when the text does not parse or the register is not editable.
    bool write_register(u32 index, const QString& text, QString* error);
    void edit(u32 index);

private:
    QTreeWidget* list_;
};

class breakpoint_view final : public monitor_view {
public:
    explicit breakpoint_view(monitor_frame& frame);
    void refresh(bool user) override;
    QTreeWidget* list() const { return list_; }
    void add();
    void remove_selected();
    void edit_selected();
    void add_extra(u32 index);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    breakpoint* selected() const;
    QTreeWidget* list_;
};

class callstack_view final : public monitor_view {
public:
    explicit callstack_view(monitor_frame& frame);
    void refresh(bool user) override;
    void font_changed() override;
    QTreeWidget* list() const { return list_; }
    void activate_row(int row);

private:
    QTreeWidget* list_;
};

// ---- the dialogs (opened with open(); they delete themselves) ----

// One expression in a line edit, checked on OK: on_ok false keeps the
// dialog open with its reason.
class expression_dialog final : public QDialog {
public:
    expression_dialog(QWidget* owner, const QString& title, const QString& initial);
    std::function<bool(const QString&, QString*)> on_ok;
    QLineEdit* edit;
    QLabel* error;
};

// An address/size pair of expressions: the listing and the binary save.
class range_dialog final : public QDialog {
public:
    range_dialog(QWidget* owner, const char* prefix);
    QLineEdit* address;
    QLineEdit* size;
    QLabel* error;
    // Both parse: start and size.
    bool values(debug_target& t, u32* start, u32* length);
    std::function<bool()> on_ok;  // false keeps the dialog open
};

// The breakpoint dialog for a new breakpoint (old null) or an edit.
class breakpoint_dialog final : public QDialog {
public:
    breakpoint_dialog(breakpoint_view& view, breakpoint* old);
    // Validates and applies; false keeps the dialog open (error shown).
    bool apply();
    QLineEdit *address, *size, *condition, *count;
    class QRadioButton *execute, *memory;
    class QCheckBox *read, *write;
    QLabel* error;

private:
    breakpoint_view& view_;
    u32 old_id_;
};

class dma_breakpoint_dialog final : public QDialog {
public:
    dma_breakpoint_dialog(breakpoint_view& view, dma_breakpoint* old);
    bool apply();
    class QComboBox* kind;
    class QCheckBox* ranged;
    QLineEdit *address, *size, *condition, *count;
    QLabel* error;

private:
    breakpoint_view& view_;
    u32 old_id_;
};

// The text file of a listing: one line per instruction from start, for
// size bytes (computed in 64 bits, so a range up to the end of the address
// space ends). Traps show the original words.
std::string listing_text(monitor& m, u32 start, u32 size);
// The guest bytes of [start, start + size) through host memory, with the
// original words under traps; false when the range does not lie in one
// host block.
bool binary_bytes(monitor& m, u32 start, u32 size, std::vector<u8>* out);
// Writes through a temporary file beside path and a rename; false and a
// reason on failure (the old file stays).
bool write_file_replacing(const std::string& path, const void* data, size_t size, std::string* why);
// The message box of a file that could not be written (opened with open()).
void show_save_failure(QWidget* owner, const std::string& path, const std::string& why);
// Listings above this many lines ask first.
constexpr u32 listing_confirm_lines = 1u << 20;

QString monitor_text(const char* id);
// A view window's title with the address under its cursor.
QString view_title_at(const char* caption_id, u32 address);
