/*
 * Tests the main window with its menu, dialogs, pausing and full-screen switching, with
 * fake_machine in place of an emulator. The fixture loads the languages before it creates the
 * window, because the menu takes its texts from them. Tests trigger menu actions by id or send
 * events to the windows, then read the menu, the pause state or the full-screen state. A modal
 * dialog blocks the action that opens it, so what is to be done in it is queued beforehand with
 * on_next_dialog. The commands and the current language are global; a test that changes them puts
 * them back or leaves that to the fixture.
 */
#include "src/win/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <set>

#include "fake_machine.h"
#include "mips/src/vu.h"
#include "src/machine.h"
#include "platform/log.h"
#include "src/win/language.h"
#include "src/win/language_file.h"
#include "src/win/language_qt.h"
#include "src/win/log_window.h"
#include "src/win/main_loop.h"
#include "src/win/monitor_window.h"
#include "src/win/cd_device.h"
#include "support/scratch_dir.h"

namespace {

class main_window_test : public ::testing::Test {
protected:
    void SetUp() override {
        fake_machine::install();
        clear_languages();
        load_builtin_languages();
        set_fallback_language(find_language(u"English"));
        set_current_language(find_language(u"English"));
        ASSERT_TRUE(create_main_window());
    }
    void TearDown() override {
        // The log window goes first, while the main window it was opened on still exists. The cast
        // holds only as long as the pointer is that of a QObject, whose virtual destructor then
        // destroys the whole dialog.
        if (log_dialog* d = current_log_dialog())
            delete reinterpret_cast<QObject*>(d);
        destroy_main_window();
        QApplication::processEvents();
        clear_languages();
        // A right-to-left language turns the whole application round, and that would carry over
        // into the next test.
        qApp->setLayoutDirection(Qt::LeftToRight);
    }

    // Delivers the event at once and without the window system, so focus changes come in exactly
    // the order the test gives. sendEvent does not take ownership, so the event can live on the
    // stack.
    static void send(QObject* target, QEvent::Type type) {
        QEvent e(type);
        QApplication::sendEvent(target, &e);
    }
};

std::u16string text_of_current() {
    const char16_t* name = language_name(get_current_language());
    return name ? name : u"";
}

// Runs fn on the next modal dialog that opens, then closes it.
template <typename Dialog, typename Fn>
void on_next_dialog(Fn fn) {
    // The zero timer fires once an event loop runs, which is the dialog's own, so this must be
    // called before the action is triggered. fn has to accept or reject the dialog, as the trigger
    // does not return while it is open.
    QTimer::singleShot(0, [fn] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        fn(dialog);
    });
}

}  // namespace

TEST_F(main_window_test, menus_carry_english_texts_and_accelerators) {
    QMainWindow* w = get_main_window();
    EXPECT_EQ(w->windowTitle(), "Qel");
    QList<QAction*> top = w->menuBar()->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), "&File");
    EXPECT_EQ(top[1]->text(), "&Quicksave");
    EXPECT_EQ(top[2]->text(), "&Debug");
    EXPECT_EQ(find_menu_action(id_exit)->text(), "E&xit");
    EXPECT_EQ(find_menu_action(id_exit)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
    // The first and last slots stand for all five: slot 1 loads with F1 and saves with Shift+F6,
    // slot 5 with F5 and Shift+F10.
    EXPECT_EQ(find_menu_action(id_quick_load_1)->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(find_menu_action(id_quick_load_5)->shortcut(), QKeySequence(Qt::Key_F5));
    EXPECT_EQ(find_menu_action(id_quick_save_1)->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F6));
    EXPECT_EQ(find_menu_action(id_quick_save_5)->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F10));
    EXPECT_EQ(find_menu_action(id_toggle_fullscreen)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_Return));
    EXPECT_EQ(find_menu_action(id_monitor_r3000)->text(), "r3000");
    EXPECT_EQ(find_menu_action(id_log)->text(), "Log");
}

TEST_F(main_window_test, only_the_r3000_monitor_is_offered_in_ps1_mode) {
    EXPECT_FALSE(find_menu_action(id_monitor_r3000)->isEnabled());  // no windows installed
    // Installing the monitor windows fills in commands.open_monitor, which outlasts the test, so
    // the old value is kept and put back. The menu is then built again to take the new command
    // into account.
    auto saved = commands.open_monitor;
    install_monitor_windows();
    build_main_menu();
    EXPECT_TRUE(find_menu_action(id_monitor_r3000)->isEnabled());
    for (int id : {id_monitor_r5900, id_monitor_vu0, id_monitor_vu1})
        EXPECT_FALSE(find_menu_action(id)->isEnabled()) << id;
    commands.open_monitor = saved;
    machine.enter_monitor = nullptr;
}

// A PS2 machine built after the menu: the monitors of the processors it
// has are offered when the menu next opens, and withdrawn with them.
TEST_F(main_window_test, the_ps2_monitors_are_offered_once_the_machine_has_their_processors) {
    auto saved = commands.open_monitor;
    install_monitor_windows();
    build_main_menu();
    std::vector<u8> memory0(0x2000), memory1(0x8000);
    mem m0{}, m1{};
    m0.ram = memory0.data();
    m0.ram_limit = 0x2000;
    // The mask is the size less one, which for a power of two keeps addresses inside the buffer:
    // 0x2000 - 1 = 0x1fff.
    m0.ram_mask = m0.addr_mask = 0x1fff;
    m1.ram = memory1.data();
    m1.ram_limit = 0x8000;
    m1.ram_mask = m1.addr_mask = 0x7fff;
    vu_cpu unit0(m0, "vu0", nullptr), unit1(m1, "vu1", nullptr, &unit0);
    QMenu* monitors = qobject_cast<QMenu*>(find_menu_action(id_monitor_vu0)->parent());
    ASSERT_NE(monitors, nullptr);
    // Emits the signal directly instead of opening the menu; its handler decides again which
    // monitors are enabled, without a rebuild.
    auto offered = [&] {
        monitors->aboutToShow();
        std::vector<bool> out;
        for (int id : {id_monitor_r3000, id_monitor_r5900, id_monitor_vu0, id_monitor_vu1})
            out.push_back(find_menu_action(id)->isEnabled());
        return out;
    };
    vu0 = &unit0;
    vu1 = &unit1;
    EXPECT_EQ(offered(), (std::vector<bool>{true, false, true, true}));
    // Both pointers refer to local objects, so they must be null again before the test returns.
    // The r5900 stays disabled throughout because only these two are set.
    vu0 = vu1 = nullptr;
    EXPECT_EQ(offered(), (std::vector<bool>{true, false, false, false}));
    commands.open_monitor = saved;
    machine.enter_monitor = nullptr;
}

TEST_F(main_window_test, a_language_change_rebuilds_the_menu) {
    // The table holds just four ids. Exit and File come from it and Reset from English, while the
    // entry called Log is a trap: the menu item Log has a fixed text, which must not be looked up.
    ASSERT_TRUE(register_language_text(u"LANGUAGE \"Testisch\"\nFILEMENU_EXIT \"Ende\"\nMAINMENU_FILE \"&Datei\"\nLog \"no\"\n"));
    static bool monitors_closed = false;
    monitors_closed = false;
    machine.close_monitors = [] { monitors_closed = true; };

    on_next_dialog<QDialog>([](QDialog* dialog) {
        auto* list = dialog->findChild<QComboBox*>("language_list");
        ASSERT_NE(list, nullptr);
        list->setCurrentIndex(list->findText("Testisch"));
        dialog->accept();
    });
    find_menu_action(id_language)->trigger();

    EXPECT_EQ(language_name(get_current_language()), std::u16string(u"Testisch"));
    EXPECT_TRUE(monitors_closed);
    // The rebuild makes new actions, so each is looked up by id again; a pointer from before the
    // change could not be used.
    EXPECT_EQ(find_menu_action(id_exit)->text(), "Ende");
    EXPECT_EQ(get_main_window()->menuBar()->actions()[0]->text(), "&Datei");
    EXPECT_EQ(find_menu_action(id_reset)->text(), "&Reset");  // from the fallback
    EXPECT_EQ(find_menu_action(id_log)->text(), "Log");       // never an id
}

namespace {

// Every item of the menu and its submenus has a text that is not an id,
// and no two items of one menu share an accelerator letter.
void expect_complete_menu(const QList<QAction*>& actions, const std::string& where) {
    // One set for each menu: the recursion below starts a new one, so two different menus may use
    // the same letter.
    std::set<QString> keys;
    for (QAction* action : actions) {
        if (action->isSeparator())
            continue;
        QString text = action->text();
        EXPECT_FALSE(text.trimmed().isEmpty()) << where;
        EXPECT_FALSE(text.startsWith('#')) << where << ": " << text.toStdString();
        // Lower case makes E&xit and &X clash, as they would on the keyboard. A marker at the very
        // end has no letter and is passed over.
        int amp = text.indexOf('&');
        if (amp >= 0 && amp + 1 < text.size()) {
            QString key = text.mid(amp + 1, 1).toLower();
            EXPECT_TRUE(keys.insert(key).second) << where << ": " << text.toStdString() << " repeats &" << key.toStdString();
        }
        if (QMenu* sub = action->menu())
            expect_complete_menu(sub->actions(), where + " > " + text.toStdString());
    }
}

}  // namespace

TEST_F(main_window_test, every_language_rebuilds_complete_menus) {
    ASSERT_EQ(language_count(), 24);
    for (int i = 0; i < language_count(); ++i) {
        make_language_current(i);
        build_main_menu();
        std::string name = QString::fromUtf16(language_name(i)).toStdString();
        QList<QAction*> top = get_main_window()->menuBar()->actions();
        ASSERT_EQ(top.size(), 3) << name;
        expect_complete_menu(top, name);
        EXPECT_EQ(find_menu_action(id_exit)->text(), QString::fromUtf16(lookup_string("FILEMENU_EXIT"))) << name;
    }
    make_language_current(0);
}

// Arabic and Persian lay the application out right to left while current.
TEST_F(main_window_test, right_to_left_languages_mirror_the_menu_bar) {
    struct row {
        const char16_t* name;
        bool right_to_left;
    };
    // The two directions alternate, so each switch has to undo the one before as well as set its
    // own.
    const row rows[] = {{u"العربية", true}, {u"Français", false}, {u"فارسی", true}, {u"English", false}};
    QMainWindow* w = get_main_window();
    w->resize(640, 480);
    // The bar has to be shown and its events handled before actionGeometry gives positions that
    // have been laid out.
    w->show();
    for (const row& r : rows) {
        int index = find_language(r.name);
        ASSERT_GE(index, 0);
        make_language_current(index);
        build_main_menu();
        QApplication::processEvents();
        QMenuBar* bar = w->menuBar();
        EXPECT_EQ(bar->layoutDirection() == Qt::RightToLeft, r.right_to_left);
        QList<QAction*> top = bar->actions();
        ASSERT_EQ(top.size(), 3);
        // The first menu (File) sits at the right edge in a mirrored bar.
        QRect first = bar->actionGeometry(top[0]), second = bar->actionGeometry(top[1]);
        EXPECT_EQ(first.x() > second.x(), r.right_to_left) << first.x() << " " << second.x();
    }
    w->hide();
}

TEST_F(main_window_test, the_language_dialog_lists_every_language_sorted) {
    on_next_dialog<QDialog>([](QDialog* dialog) {
        auto* list = dialog->findChild<QComboBox*>("language_list");
        // A missing list is reported without a fatal check, so that the dialog is still rejected
        // and the trigger can return.
        if (!list) {
            ADD_FAILURE() << "no language list";
            dialog->reject();
            return;
        }
        EXPECT_EQ(list->count(), 24);
        // Strictly ascending by QString's own operator, that is by code units and not by the rules
        // of a locale; this also rules out duplicates.
        for (int i = 1; i < list->count(); ++i)
            EXPECT_LT(list->itemText(i - 1), list->itemText(i));
        EXPECT_EQ(list->currentText(), "English");
        // The list is sorted, so a row number is not a language index; the index travels in the
        // item's data.
        int japanese = list->findText(QString::fromUtf16(u"日本語"));
        EXPECT_EQ(list->itemData(japanese).toInt(), find_language(u"日本語"));
        list->setCurrentIndex(japanese);
        dialog->accept();
    });
    find_menu_action(id_language)->trigger();
    EXPECT_EQ(text_of_current(), u"日本語");
    EXPECT_EQ(find_menu_action(id_language)->text(), QString::fromUtf16(lookup_string("FILEMENU_LANGUAGE")));
    make_language_current(0);
}

TEST_F(main_window_test, cancelling_the_language_dialog_changes_nothing) {
    on_next_dialog<QDialog>([](QDialog* dialog) { dialog->reject(); });
    // The same pointer afterwards shows that the menu was left alone, because a rebuild makes new
    // actions.
    QAction* exit_before = find_menu_action(id_exit);
    find_menu_action(id_language)->trigger();
    EXPECT_EQ(find_menu_action(id_exit), exit_before);  // not rebuilt
}

TEST_F(main_window_test, insert_cd_image_opens_the_file_dialog) {
    static std::string attached;
    attached.clear();
    commands.attach_cd = [](const char* path) { attached = path; };
    static QStringList filters;
    on_next_dialog<QFileDialog>([](QFileDialog* dialog) {
        filters = dialog->nameFilters();
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        dialog->reject();
    });
    find_menu_action(id_insert_cd_image)->trigger();
    ASSERT_EQ(filters.size(), 1);
    EXPECT_EQ(filters[0], "All CD images (*.cue *.bin *.img *.sub *.ccd *.cdz *.iso *.mdf *.mds)");
    EXPECT_TRUE(attached.empty());

    // With an image in the drive the dialog starts in its folder.
    static scratch_dir dir;
    dir.write("game.cue", "");
    commands.current_disc = [] { return dir.file("game.cue"); };
    static QString folder;
    on_next_dialog<QFileDialog>([](QFileDialog* dialog) {
        folder = dialog->directory().absolutePath();
        dialog->reject();
    });
    find_menu_action(id_insert_cd_image)->trigger();
    // absolutePath has no slash at the end, while the scratch directory's path has one.
    EXPECT_EQ(folder.toStdString() + "/", dir.path());
    commands = menu_commands{};
}

// Insert CD drive offers the drives there are, and says when there is none.
TEST_F(main_window_test, insert_cd_drive_offers_only_drives_that_exist) {
    // Stands in for the system's drives: the list is whatever the test puts in paths, and open
    // gives nothing because the drive dialog is rejected before one is chosen.
    struct listed_drives : cd_device_host {
        std::vector<std::string> paths;
        std::vector<std::string> drive_paths() override { return paths; }
        std::unique_ptr<cd_device> open(const char*, bool) override { return nullptr; }
    } host;
    set_cd_device_host(&host);
    static QString said;
    static QStringList offered;
    on_next_dialog<QMessageBox>([](QMessageBox* box) {
        said = box->text();
        box->reject();
    });
    find_menu_action(id_insert_cd_drive)->trigger();
    EXPECT_EQ(said, "No CD drive was found");

    host.paths = {"/dev/sr1"};
    on_next_dialog<QInputDialog>([](QInputDialog* dialog) {
        offered = dialog->comboBoxItems();
        dialog->reject();
    });
    find_menu_action(id_insert_cd_drive)->trigger();
    EXPECT_EQ(offered, QStringList({"/dev/sr1"}));
    // host is a local object, so its address must not stay registered after the test.
    set_cd_device_host(nullptr);
}

TEST_F(main_window_test, save_state_asks_before_overwriting) {
    static bool asks = false;
    static QString suffix;
    on_next_dialog<QFileDialog>([](QFileDialog* dialog) {
        // The option is named for the opposite, so it is negated. Qt adds the default suffix when
        // the name typed has none.
        asks = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        suffix = dialog->defaultSuffix();
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        dialog->reject();
    });
    find_menu_action(id_save_state)->trigger();
    EXPECT_TRUE(asks);
    EXPECT_EQ(suffix, "qst");
}

TEST_F(main_window_test, activation_of_window_and_log_dialog_are_pause_sources) {
    QMainWindow* w = get_main_window();
    // The main window and the log window are separate pause sources, and the machine runs only
    // when neither holds it. Losing activation sets the main window's pause, and gaining it clears
    // that one again.
    send(w, QEvent::WindowDeactivate);
    EXPECT_TRUE(machine_paused());
    log_dialog* log = open_log_dialog(w);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(open_log_dialog(w), nullptr);  // one at a time
    auto* log_widget = reinterpret_cast<QDialog*>(log);
    // Focus moves to the log window: the main window's pause holds.
    send(log_widget, QEvent::WindowActivate);
    EXPECT_TRUE(machine_paused());
    // And back: nothing of the log window's outlasts the return.
    send(log_widget, QEvent::WindowDeactivate);
    send(w, QEvent::WindowActivate);
    EXPECT_FALSE(machine_paused());
    // A pause the log window asked for (through the host) ends when it
    // comes up again.
    host_callback(2, nullptr);
    EXPECT_TRUE(machine_paused());
    send(log_widget, QEvent::WindowActivate);
    EXPECT_FALSE(machine_paused());

    // Closing the log window leaves the program running.
    log_widget->close();
    QApplication::processEvents();
    // processEvents leaves deferred deletions alone, so they are sent explicitly; only then is the
    // closed window sure to be gone.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(current_log_dialog(), nullptr);
    EXPECT_FALSE(quit_requested());
}

// Without -l the log stays empty: the window says so and how to change it.
TEST_F(main_window_test, the_log_window_says_when_logging_is_off) {
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "logging on" : "logging off");
        // Set before the window opens, since the note is looked for as soon as it is made. Each
        // round closes and deletes its window because a second one is refused while the first
        // exists.
        log_enable(enabled);
        auto* log = reinterpret_cast<QDialog*>(open_log_dialog(get_main_window()));
        ASSERT_NE(log, nullptr);
        auto* note = log->findChild<QLabel*>(QStringLiteral("log_disabled"));
        EXPECT_EQ(note != nullptr, !enabled);
        if (note) {
            EXPECT_TRUE(note->text().contains(QStringLiteral("-l"))) << note->text().toStdString();
        }
        log->close();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    log_enable(false);
}

TEST_F(main_window_test, minimising_pauses_and_restoring_resumes) {
    QMainWindow* w = get_main_window();
    w->setWindowState(Qt::WindowMinimized);
    QApplication::processEvents();
    EXPECT_TRUE(machine_paused());
    w->setWindowState(Qt::WindowNoState);
    QApplication::processEvents();
    EXPECT_FALSE(machine_paused());
}

TEST_F(main_window_test, leaving_full_screen_returns_after_the_next_pass) {
    QMainWindow* w = get_main_window();
    find_menu_action(id_toggle_fullscreen)->trigger();
    EXPECT_FALSE(screen_is_windowed());
    EXPECT_TRUE(w->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(w->menuBar()->isVisible());

    leave_fullscreen();  // what a menu or file dialog does first
    EXPECT_TRUE(screen_is_windowed());
    EXPECT_FALSE(w->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(fullscreen_return_pending);

    // One frame is enough: the loop's pass finds the pending flag, goes back to full screen and
    // clears the flag.
    fake_machine::frames_until_quit = 1;
    main_loop();
    EXPECT_FALSE(fullscreen_return_pending);
    EXPECT_FALSE(screen_is_windowed());
    EXPECT_TRUE(w->windowState() & Qt::WindowFullScreen);

    toggle_fullscreen();
    EXPECT_TRUE(screen_is_windowed());
    leave_fullscreen();  // windowed: nothing to come back to
    EXPECT_FALSE(fullscreen_return_pending);
}

TEST_F(main_window_test, an_open_menu_pauses_and_leaves_full_screen_until_the_next_pass) {
    QMainWindow* w = get_main_window();
    toggle_fullscreen();
    ASSERT_FALSE(screen_is_windowed());
    QMenu* file = w->menuBar()->actions()[0]->menu();
    // Emits the signals of an opening and a closing menu without a real popup. Closing ends the
    // pause at once, but the return to full screen waits for a pass of main_loop.
    QMetaObject::invokeMethod(file, "aboutToShow");
    EXPECT_TRUE(screen_is_windowed());
    EXPECT_TRUE(machine_paused());
    QMetaObject::invokeMethod(file, "aboutToHide");
    EXPECT_FALSE(machine_paused());
    fake_machine::frames_until_quit = 1;
    main_loop();
    EXPECT_FALSE(screen_is_windowed());
    toggle_fullscreen();
}

TEST_F(main_window_test, closing_the_window_ends_the_loop) {
    // The quit is asked for before the loop starts; main_loop finds it pending, returns by itself
    // and has stopped the machine by then.
    get_main_window()->close();
    EXPECT_TRUE(quit_requested());
    main_loop();
    EXPECT_GE(fake_machine::stops, 1);
}
