/*
 * Builds the emulator's main window and menus and turns what the user does there into calls on the
 * machine. A triggered action reaches run_command with its id, which calls a callback in commands,
 * often after a dialog, or a function in this code. Focus changes, minimising and open menus end
 * up in set_paused_by_window, which asks the machine to pause or go on. The mode flag windowed,
 * the remembered position and the gun cursor flags are shared by the window's event handlers and
 * the free functions at the end. create_main_window has to run before the menus can be built,
 * while most other functions do nothing without a window.
 */
#include "src/win/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <map>

#include "platform/file_system.h"
#include "platform/ini.h"
#include "src/debugger/debug_target.h"
#include "src/win/frontend_services.h"
#include "src/win/language.h"
#include "src/win/language_qt.h"
#include "src/win/log_window.h"
#include "src/win/main_loop.h"
#include "src/win/video.h"

// Null callbacks are skipped when a command runs, and several also grey out their menu item. That
// test is made in build_main_menu, so callbacks filled in later need another build to enable their
// items.
menu_commands commands;
// When false, create_main_window returns false and main_window stays null, a case the functions
// below allow for.
bool window_enabled = true;

namespace {

// Watches a secondary window and reports focus changes through ask_pause_. It is a child of that
// window, so Qt deletes it and its connections along with the window.
class activation_watch final : public QObject {
public:
    activation_watch(QWidget* window, std::function<void(bool)> ask_pause)
        : QObject(window), window_(window), ask_pause_(std::move(ask_pause)) {
        // qel_main_window::event reads this property when it loses focus. Without it, moving from
        // the main window to this one would pause the machine.
        window->setProperty("keeps_machine_running", true);
        window->installEventFilter(this);
        // Coming back to the program from elsewhere lifts the pause.
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // Only the return is handled here; leaving the program is noticed through
            // WindowDeactivate below.
            if (state == Qt::ApplicationActive)
                ask_pause_(false);
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == window_ && e->type() == QEvent::WindowActivate) {
            ask_pause_(false);
        } else if (watched == window_ && e->type() == QEvent::WindowDeactivate) {
            // Paused only when the focus left the program, not when it went
            // to another of its windows; asked once the move is over.
            QTimer::singleShot(0, this, [this] { ask_pause_(QApplication::activeWindow() == nullptr); });
        }
        // False lets the event travel on, so the window still handles its own activation.
        return false;
    }

private:
    QWidget* window_;
    std::function<void(bool)> ask_pause_;
};

}  // namespace

// The new object is owned by window through Qt's parent link, so nothing here keeps or deletes it.
// ask_pause must hold a function, as it is called without a test, and it may get the same value
// several times in a row.
void keep_machine_running_while_active(QWidget* window, std::function<void(bool)> ask_pause) {
    new activation_watch(window, std::move(ask_pause));
}

namespace {

// The lowest s32, -2147483648, marks a coordinate that was never set. One such coordinate is
// enough for create_main_window to leave the placement to the host.
constexpr s32 default_position = static_cast<s32>(0x80000000u);
s32 window_x = default_position;
s32 window_y = default_position;
// The mode asked for, which can differ from isFullScreen() while the host is still switching.
bool windowed = true;
// The gun cursor's state is kept apart from the widget, so that toggle_fullscreen can put the
// cross back after show_cursor has replaced it.
bool gun_cursor_active = false;
bool gun_cursor_clip = false;

// These paths live as long as the program. Each dialog starts from the last choice and writes the
// new one back.
std::string state_file_path;
std::string cd_image_path;
std::string cd_drive_path;

// Text and pattern alternate, each ended by a zero. The written last \0 and the literal's own
// terminator together form the empty string that closes the list.
const char state_filter[] = "#QEL_STATESAVE\0*.qst\0";
const char cd_image_filter[] =
    "#CDROM_ALLCDIMAGES (*.cue,*.bin,*.img,*.sub,*.ccd,*.cdz,*.iso,*.mdf,*.mds)\0"
    "*.cue;*.bin;*.img;*.sub;*.ccd;*.cdz;*.iso;*.mdf;*.mds\0";

// Requests made while the machine is stopped are dropped. The source argument keeps the window's
// request apart from those of other pause sources.
void set_paused_by_window(bool pause) {
    if (machine_running() && machine.set_paused)
        machine.set_paused(pause, pause_main_window);
}

// The folder of a path setting, for a dialog's first start.
void fill_from_setting(std::string* buffer, std::string (*setting)()) {
    // A path already chosen in this session wins over the setting.
    if (!buffer->empty() || !setting)
        return;
    std::string value = setting();
    if (!value.empty())
        *buffer = get_path_directory(value);
}

// While no frames run (the machine stopped, or held paused) nothing else
// repaints the picture: the last frame is drawn again whenever the host
// wants the area painted.
void redraw_when_idle() {
    // A paused machine still counts as running frames when PauseWhenDefocused is off, because the
    // loop then keeps going. Paused with the option on, or stopped, gives false and leads to a
    // redraw.
    bool frames_run = machine_running() && !(machine_paused() && machine.pause_when_defocused &&
                                              machine.pause_when_defocused());
    if (!frames_run && commands.redraw_display)
        commands.redraw_display();
}

// Where the picture goes (the video output's window sits inside it).
class picture_area : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The base class paints first, so that the redrawn frame lands on top.
    void paintEvent(QPaintEvent* e) override {
        QWidget::paintEvent(e);
        redraw_when_idle();
    }
};

// Turns window events into pause requests and remembers the window's position. Each handler also
// passes its event to QMainWindow, except closeEvent, which settles it alone.
class qel_main_window : public QMainWindow {
public:
    qel_main_window() {
        setObjectName(QStringLiteral("main_window"));
        setWindowTitle(QStringLiteral("Qel"));
        picture_ = new picture_area(this);
        picture_->setObjectName(QStringLiteral("picture"));
        // Fills the area with the palette's Window colour, set to black below, so the theme's
        // background does not show where no picture is drawn.
        picture_->setAutoFillBackground(true);
        QPalette p = picture_->palette();
        p.setColor(QPalette::Window, Qt::black);
        picture_->setPalette(p);
        picture_->setMinimumSize(320, 240);
        setCentralWidget(picture_);
    }

    QWidget* picture() { return picture_; }

protected:
    bool event(QEvent* e) override {
        switch (e->type()) {
        case QEvent::WindowActivate:
            // A minimised window stays paused, whatever the host says of focus.
            if (!isMinimized())
                set_paused_by_window(false);
            break;
        case QEvent::WindowDeactivate: {
            // Focus passing to a window of ours that asks to keep the
            // machine running (the reverb dialog) is no pause.
            QWidget* now = QApplication::activeWindow();
            // No active window means the focus left the program. A window of ours without the
            // property yields an invalid variant, which toBool() reads as false, so it pauses the
            // machine too.
            if (!now || now == this || !now->property("keeps_machine_running").toBool())
                set_paused_by_window(true);
            break;
        }
        default: break;
        }
        return QMainWindow::event(e);
    }

    void changeEvent(QEvent* e) override {
        if (e->type() == QEvent::WindowStateChange) {
            auto* change = static_cast<QWindowStateChangeEvent*>(e);
            // Minimising pauses. Only a change out of the minimised state lifts that pause, so
            // going from maximised to normal asks for nothing.
            if (windowState() & Qt::WindowMinimized)
                set_paused_by_window(true);
            else if ((change->oldState() & Qt::WindowMinimized) && machine_paused())
                set_paused_by_window(false);
        }
        QMainWindow::changeEvent(e);
    }

    void moveEvent(QMoveEvent* e) override {
        // Positions taken in full screen are ignored, so the saved one is where the user left the
        // window. pos() includes the frame, which matches the move() call in create_main_window.
        if (windowed && !isFullScreen()) {
            window_x = pos().x();
            window_y = pos().y();
        }
        QMainWindow::moveEvent(e);
    }

    void closeEvent(QCloseEvent* e) override {
        // Closing only hides the window and asks the loop to end; the object lives on until
        // destroy_main_window.
        request_quit();
        e->accept();
    }

private:
    QWidget* picture_ = nullptr;
};

// Becomes null by itself when the window is deleted, which the null tests below rely on.
QPointer<qel_main_window> main_window;
// Menu actions by command id. The menu bar owns them, so an entry turns null when its bar is
// deleted.
std::map<int, QPointer<QAction>> actions;

// Carries out one menu command; ids it does not know are ignored. The static state path is
// prepared before the switch because loading and saving share it.
void run_command(int id) {
    QWidget* owner = main_window;
    fill_from_setting(&state_file_path, commands.save_state_path);
    switch (id) {
    case id_insert_cd_image: {
        // The dialog should open over a normal window. This also sets fullscreen_return_pending,
        // so the loop restores full screen later.
        leave_fullscreen();
        fill_from_setting(&cd_image_path, commands.cd_image_path);
        std::string disc = commands.current_disc ? commands.current_disc() : std::string();
        // The inserted image is a better starting point than the last choice, but a drive path
        // names no file and is left out.
        if (!disc.empty() && !is_cd_drive_path(disc))
            cd_image_path = disc;
        if (translated_open_file_dialog(owner, cd_image_filter, "", &cd_image_path, cd_image_path) &&
            commands.attach_cd)
            commands.attach_cd(cd_image_path.c_str());
        break;
    }
    case id_insert_cd_drive: {
        leave_fullscreen();
        // Only drives that are there are offered.
        QStringList drives;
        for (const std::string& d : list_cd_drives())
            drives << QString::fromStdString(d);
        if (drives.isEmpty()) {
            show_warning(lookup_string("GENERIC_ERROR"), lookup_string("CDERR_NODRIVES"));
            break;
        }
        // The remembered drive may be gone since the last time. Falling back to the first one also
        // guarantees that indexOf below finds an entry and never gives -1.
        if (!drives.contains(QString::fromStdString(cd_drive_path)))
            cd_drive_path = drives.front().toStdString();
        bool ok = false;
        // The true argument makes the list editable, so the answer may be text that is not among
        // the drives.
        QString chosen = QInputDialog::getItem(owner, QStringLiteral("Select CD drive"), QStringLiteral("CD drive"),
                                               drives, static_cast<int>(drives.indexOf(QString::fromStdString(cd_drive_path))), true,
                                               &ok);
        if (ok && !chosen.isEmpty()) {
            cd_drive_path = chosen.toStdString();
            if (commands.attach_cd)
                commands.attach_cd(cd_drive_path.c_str());
        }
        break;
    }
    case id_eject_cd:
        if (commands.eject_cd)
            commands.eject_cd();
        break;
    case id_reset:
        if (commands.reset_machine)
            commands.reset_machine();
        break;
    case id_load_state:
        leave_fullscreen();
        if (translated_open_file_dialog(owner, state_filter, "qst", &state_file_path, state_file_path) &&
            commands.load_state_file)
            commands.load_state_file(state_file_path.c_str());
        break;
    case id_save_state:
        leave_fullscreen();
        if (translated_save_file_dialog(owner, state_filter, "qst", &state_file_path, state_file_path) &&
            commands.save_state_file)
            commands.save_state_file(state_file_path.c_str());
        break;
    case id_configuration:
        if (commands.run_config_sheet)
            commands.run_config_sheet(owner);
        break;
    case id_convert_cdz:
        if (commands.convert_cdz)
            commands.convert_cdz(owner);
        break;
    case id_language:
        if (choose_language(owner)) {
            if (machine.close_monitors)
                machine.close_monitors();
            // Texts are translated only while the menu is built, so a new language needs a new
            // menu.
            build_main_menu();
        }
        break;
    case id_exit: request_quit(); break;
    case id_quick_load_1: case id_quick_load_2: case id_quick_load_3: case id_quick_load_4: case id_quick_load_5: {
        static const int ids[] = {id_quick_load_1, id_quick_load_2, id_quick_load_3, id_quick_load_4, id_quick_load_5};
        // The table maps the id to a slot without relying on the ids' numeric order.
        // id_quick_load_3 is found at index 2 and calls quick_load(3).
        for (int slot = 0; slot < 5; ++slot)
            if (ids[slot] == id && commands.quick_load)
                commands.quick_load(slot + 1);
        break;
    }
    case id_quick_save_1: case id_quick_save_2: case id_quick_save_3: case id_quick_save_4: case id_quick_save_5: {
        static const int ids[] = {id_quick_save_1, id_quick_save_2, id_quick_save_3, id_quick_save_4, id_quick_save_5};
        for (int slot = 0; slot < 5; ++slot)
            if (ids[slot] == id && commands.quick_save)
                commands.quick_save(slot + 1);
        break;
    }
    case id_monitor_r3000: case id_monitor_r5900: case id_monitor_vu0: case id_monitor_vu1:
        // The subtraction needs the four monitor ids to be consecutive and in processor order:
        // id_monitor_r3000 gives 0 and id_monitor_vu1 gives 3.
        if (commands.open_monitor)
            commands.open_monitor(id - id_monitor_r3000);
        break;
    case id_reverb_config:
        if (commands.reverb_config)
            commands.reverb_config(owner);
        break;
    case id_log: open_log_dialog(owner); break;
    case id_toggle_fullscreen: toggle_fullscreen(); break;
    default: break;
    }
}

struct menu_item {
    int id;        // 0: a separator
    const char* text;
    QKeySequence shortcut;
    bool available;
};

// Adds one entry and records it in actions under its id, replacing an earlier one. A separator
// gives null and is not recorded.
QAction* add_item(QMenu* menu, const menu_item& item) {
    if (!item.id) {
        menu->addSeparator();
        return nullptr;
    }
    QAction* action = menu->addAction(QString::fromUtf8(item.text));
    // Copied because the lambda outlives item, which is often a temporary or an element of a local
    // array.
    int id = item.id;
    action->setData(id);
    if (!item.shortcut.isEmpty()) {
        action->setShortcut(item.shortcut);
        // Lets the shortcut work while another window of the program has the focus.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    action->setEnabled(item.available);
    QObject::connect(action, &QAction::triggered, [id] { run_command(id); });
    actions[id] = action;
    return action;
}

// Menus pause the machine and leave full screen while they are open.
void watch_menu(QMenu* menu) {
    QObject::connect(menu, &QMenu::aboutToShow, [] {
        // Done before the pause, because toggle_fullscreen leaves the cursor alone once the
        // machine is paused.
        leave_fullscreen();
        set_paused_by_window(true);
    });
    QObject::connect(menu, &QMenu::aboutToHide, [] { set_paused_by_window(false); });
}

}  // namespace

// Returns true when the window exists afterwards, also if it was there before. False means that
// windows are disabled or that no QApplication has been made.
bool create_main_window() {
    if (!window_enabled || !qApp)
        return false;
    if (main_window)
        return true;
    // The end of the program is decided by request_quit, so Qt must not leave its event loop
    // because the last window closed.
    QApplication::setQuitOnLastWindowClosed(false);
    video_set_expose_handler(redraw_when_idle);
    // Has to be assigned before build_main_menu, which returns at once while main_window is null.
    main_window = new qel_main_window;
    build_main_menu();
    // The bar's height is added so that the picture gets 640x480: a bar of 22 pixels makes the
    // window 640x502. The menu must therefore be built first.
    main_window->resize(640, 480 + main_window->menuBar()->sizeHint().height());
    if (window_x != default_position && window_y != default_position)
        main_window->move(window_x, window_y);
    windowed = true;
    main_window->show();
    main_window->raise();
    main_window->activateWindow();
    if (open_log_at_start)
        open_log_dialog(nullptr);
    return true;
}

// May be called without a window, as deleting null does nothing. The actions go with the window,
// which leaves only empty entries to clear.
void destroy_main_window() {
    delete main_window.data();
    actions.clear();
}

QMainWindow* get_main_window() { return main_window; }

QWidget* picture_widget() { return main_window ? main_window->picture() : nullptr; }

// Null for an unknown id or a deleted action. Do not keep the result across build_main_menu, which
// replaces the actions.
QAction* find_menu_action(int id) {
    auto it = actions.find(id);
    return it == actions.end() ? nullptr : it->second.data();
}

// Builds the whole menu anew, at start and after a language change, and swaps it in at the end.
void build_main_menu() {
    if (!main_window)
        return;
    // The old actions were also added to the window itself. Left there, they would share their
    // shortcuts with the new ones until they are deleted.
    for (auto& [id, action] : actions)
        if (action)
            main_window->removeAction(action);
    actions.clear();
    QMenuBar* bar = new QMenuBar(main_window);
    bar->setObjectName(QStringLiteral("main_menu"));

    QMenu* file = bar->addMenu(QStringLiteral("#MAINMENU_FILE"));
    const menu_item file_items[] = {
        {id_insert_cd_image, "#FILEMENU_INSERTCDIMAGE", {}, true},
        {id_insert_cd_drive, "#FILEMENU_INSERTCDDRIVE", {}, true},
        {id_eject_cd, "#FILEMENU_EJECTCD", {}, commands.eject_cd != nullptr},
        {id_reset, "#FILEMENU_RESET", {}, commands.reset_machine != nullptr},
        {0, nullptr, {}, true},
        {id_load_state, "#FILEMENU_LOADSTATE", {}, true},
        {id_save_state, "#FILEMENU_SAVESTATE", {}, true},
        {0, nullptr, {}, true},
        {id_configuration, "#FILEMENU_CONFIGURATION", {}, commands.run_config_sheet != nullptr},
        {id_convert_cdz, "#FILEMENU_CONVERTCDZ", {}, commands.convert_cdz != nullptr},
        {id_language, "#FILEMENU_LANGUAGE", {}, true},
        {0, nullptr, {}, true},
        {id_exit, "#FILEMENU_EXIT", QKeySequence(Qt::ALT | Qt::Key_F4), true},
    };
    for (const menu_item& item : file_items)
        add_item(file, item);

    QMenu* quick = bar->addMenu(QStringLiteral("#MAINMENU_QUICKSAVE"));
    const int load_ids[] = {id_quick_load_1, id_quick_load_2, id_quick_load_3, id_quick_load_4, id_quick_load_5};
    const int save_ids[] = {id_quick_save_1, id_quick_save_2, id_quick_save_3, id_quick_save_4, id_quick_save_5};
    const char* load_texts[] = {"#QUICKMENU_LOAD1", "#QUICKMENU_LOAD2", "#QUICKMENU_LOAD3", "#QUICKMENU_LOAD4",
                                "#QUICKMENU_LOAD5"};
    const char* save_texts[] = {"#QUICKMENU_SAVE1", "#QUICKMENU_SAVE2", "#QUICKMENU_SAVE3", "#QUICKMENU_SAVE4",
                                "#QUICKMENU_SAVE5"};
    // Loads take F1 to F5 and saves Shift+F6 to Shift+F10, so slot 3 loads with F3 and saves with
    // Shift+F8.
    for (int i = 0; i < 5; ++i)
        add_item(quick, {load_ids[i], load_texts[i], QKeySequence(Qt::Key_F1 + i), commands.quick_load != nullptr});
    for (int i = 0; i < 5; ++i)
        add_item(quick, {save_ids[i], save_texts[i], QKeySequence(Qt::SHIFT | (Qt::Key_F6 + i)),
                         commands.quick_save != nullptr});

    QMenu* debug = bar->addMenu(QStringLiteral("#MAINMENU_DEBUG"));
    QMenu* monitor = debug->addMenu(QStringLiteral("#DEBUGMENU_MONITOR"));
    const char* monitor_texts[] = {"r3000", "r5900", "vu0", "vu1"};
    // The R5900 and the vector units only where the machine has them: asked
    // again each time the menu opens, as machines come and go.
    auto monitor_available = [](int i) {
        debug_target* t[] = {&r3000_target, &r5900_target, &vu0_target, &vu1_target};
        // The R3000A counts as present without being asked; the others depend on their target. The
        // order of t must match that of the monitor ids.
        return commands.open_monitor != nullptr && (i == 0 || t[i]->present());
    };
    QAction* monitor_items[4];
    for (int i = 0; i < 4; ++i)
        monitor_items[i] = add_item(monitor, {id_monitor_r3000 + i, monitor_texts[i], {}, monitor_available(i)});
    // With monitor as context the connection ends together with the menu and the items captured
    // here.
    QObject::connect(monitor, &QMenu::aboutToShow, monitor, [monitor_available, monitor_items] {
        for (int i = 0; i < 4; ++i)
            monitor_items[i]->setEnabled(monitor_available(i));
    });
    // These two keep their English texts in every language.
    add_item(debug, {id_reverb_config, "Reverb config", {}, commands.reverb_config != nullptr});
    add_item(debug, {id_log, "Log", {}, true});

    // Runs over the finished menus, so items that need translating must be added before this.
    translate_menu(bar);
    // The monitor submenu is left out: closing it would lift the pause while the Debug menu is
    // still open.
    for (QMenu* menu : {file, quick, debug})
        watch_menu(menu);

    // Accelerators work with the menu bar hidden (full screen) too.
    QAction* fullscreen = new QAction(bar);
    // Return is the main key and Enter the one on the keypad, which Qt treats as different keys.
    fullscreen->setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Return), QKeySequence(Qt::ALT | Qt::Key_Enter)});
    fullscreen->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(fullscreen, &QAction::triggered, [] { run_command(id_toggle_fullscreen); });
    // Entered in the map before the loop below, which adds it to the window like the menu's own
    // actions.
    actions[id_toggle_fullscreen] = fullscreen;
    for (auto& [id, action] : actions)
        main_window->addAction(action);

    main_window->setMenuBar(bar);  // deletes the old bar
    // A rebuild during full screen must not bring the bar back.
    bar->setVisible(windowed);
}

bool screen_is_windowed() { return windowed; }

void set_screen_mode(bool want_windowed) {
    // Set before the window is touched, so that moveEvent ignores the moves made for full screen.
    // Without a window the choice is still recorded.
    windowed = want_windowed;
    if (!main_window)
        return;
    // Borderless full screen at the desktop's mode; the picture fills it.
    // Without a window manager nobody acts on the request to be full
    // screen, so the window also takes the screen's rectangle itself, and
    // its own back when it returns.
    static QRect normal_geometry;
    if (windowed) {
        main_window->menuBar()->show();
        main_window->showNormal();
        // Valid only if an earlier switch to full screen stored it. It is cleared afterwards, so a
        // repeated call for windowed mode does not move the window back.
        if (normal_geometry.isValid())
            main_window->setGeometry(normal_geometry);
        normal_geometry = QRect();
    } else {
        // A second request for full screen must not overwrite the stored rectangle with the
        // screen's own.
        if (!main_window->isFullScreen() && main_window->isVisible())
            normal_geometry = main_window->geometry();
        main_window->menuBar()->hide();
        // (Before the request: a geometry set after it ends full screen.)
        if (QScreen* screen = main_window->screen())
            main_window->setGeometry(screen->geometry());
        main_window->showFullScreen();
    }
}

void toggle_fullscreen() {
    // Flips windowed, and the cursor code below reads the new value: full screen hides the cursor
    // unless the gun cursor is active.
    set_screen_mode(!windowed);
    if (!machine_paused()) {
        show_cursor(windowed || gun_cursor_active);
        if (gun_cursor_active)
            set_window_cursor(Qt::CrossCursor, gun_cursor_clip);
    }
}

// Does nothing when already windowed, so the flag for the way back is set only if full screen was
// really left.
void leave_fullscreen() {
    if (windowed)
        return;
    fullscreen_return_pending = true;
    toggle_fullscreen();
}

void show_cursor(bool show) {
    // Applies to the picture only; the menu bar keeps its own cursor. The gun cursor flags are not
    // changed.
    if (main_window)
        main_window->picture()->setCursor(show ? Qt::ArrowCursor : Qt::BlankCursor);
}

void show_fullscreen_cursor(bool show) {
    if (!windowed)
        show_cursor(show);
}

void set_window_cursor(int cursor_id, bool clip) {
    gun_cursor_active = true;
    gun_cursor_clip = clip;
    // The light gun's cross (32515 in the settings' numbering) is Qt's cross.
    Qt::CursorShape shape = cursor_id == 32515 || cursor_id == Qt::CrossCursor ? Qt::CrossCursor : Qt::ArrowCursor;
    if (main_window)
        main_window->picture()->setCursor(shape);
}

void reset_window_cursor() {
    gun_cursor_active = false;
    gun_cursor_clip = false;
    // Drops the picture's own cursor, so it uses its parent's again, whereas show_cursor sets one
    // explicitly.
    if (main_window)
        main_window->picture()->unsetCursor();
}

// Must run before create_main_window, which is where the loaded position is applied.
void load_window_position(const std::string& settings_file) {
    window_x = ini_get_int(settings_file, "MainWindow", "XPosition", default_position, true);
    window_y = ini_get_int(settings_file, "MainWindow", "YPosition", default_position, true);
}

// Works after the window is gone, since the position is kept in variables. If it was never set,
// the marker value is written and the next start again leaves the placement to the host.
void save_window_position(const std::string& settings_file) {
    ini_set_int(settings_file, "MainWindow", "XPosition", window_x);
    ini_set_int(settings_file, "MainWindow", "YPosition", window_y);
}
