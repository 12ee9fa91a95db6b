// The monitor's windows on Qt's offscreen platform over a guest bus with the
// debugger on it: layout kept in an ini file of a scratch folder, the
// disassembly and register views at a stop, the hex editor, the breakpoint
// dialogs and the files the monitor writes.
#include "src/win/monitor_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <fstream>
#include <random>

#include "mips/src/vu.h"
#include "platform/ini.h"
#include "src/debugger/debugger_bus.h"
#include "src/win/hex_edit.h"
#include "src/win/monitor_cdrom.h"
#include "src/win/language.h"
#include "src/win/main_window.h"
#include "fake_machine.h"
#include "support/cd_test_support.h"
#include "support/scratch_dir.h"

namespace {

// Posted deferred deletes normally wait until control returns to the event loop, and a test has
// none running. Sending them explicitly makes closed or deleteLater'd widgets really go before the
// next line looks at the ini file or opens a new frame.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// A device register block that counts its reads (a FIFO would change).
struct counting_device : read_port, write_port {
    // Tests compare this count before and after an action, so it proves whether the action reached
    // the device at all.
    int reads = 0;
    u8 read8(u32) override {
        ++reads;
        return 0x5a;
    }
    void write8(u32, u8) override {}
};

// The fixture keeps each test on its own scratch ini file, so one layout cannot leak into another.
// Window layout and fonts are read from that file when a frame opens, so a test that wants a
// special layout writes the file before calling open_frame.
struct monitor_windows : debugger_bus {
    scratch_dir dir;
    std::string ini;
    counting_device device;

    void SetUp() override {
        clear_languages();
        load_builtin_languages();
        // English is both the current and the fallback language because tests compare window texts
        // literally, such as "Forced break" and "Break on run".
        set_fallback_language(find_language(u"English"));
        set_current_language(find_language(u"English"));
        ini = dir.file("qel.ini");
        set_monitor_ini_path(ini);
        // Sixteen bytes of device registers, 0x1f802000 to 0x1f80200f. The memory view and binary
        // save tests aim here to see whether reads get through.
        map(0x1f802000, 0x1f80200f, device);
        boot("debugger_run");
    }
    void TearDown() override {
        // Closing comes first because a closing frame writes its layout to the ini path, which is
        // cleared only afterwards.
        close_frame();
        set_monitor_ini_path("");
    }

    // Index 0 is the processor whose settings live in the section Monitor.r3000. The check is
    // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value, so a
    // failed open still hands the null on to the caller.
    monitor_frame* open_frame() {
        monitor_frame* f = open_monitor_window(0);
        EXPECT_NE(f, nullptr);
        return f;
    }
    // Does nothing when no frame is open, so a test may close its frame itself and TearDown can
    // still call this. On return the frame's deferred deletion has run, and open_frame builds a
    // fresh one.
    void close_frame() {
        if (monitor_frame* f = monitor_frame_of(0)) {
            f->close();
            flush_deletes();
        }
    }
    // Keeps the order of views(), so a comparison checks the order of the windows as well as their
    // kinds.
    std::vector<std::string> view_types(monitor_frame* f) {
        std::vector<std::string> out;
        for (monitor_view* v : f->views())
            out.push_back(v->type_name());
        return out;
    }
    // Returns the first view of the given type, or null when the layout has none. Most callers use
    // the result unchecked, relying on the fresh layout having one view of each kind they ask for.
    template <typename view>
    view* find(monitor_frame* f) {
        for (monitor_view* v : f->views())
            if (auto* found = dynamic_cast<view*>(v))
                return found;
        return nullptr;
    }
    // Stops the processor at pc and runs the break handling.
    void stop_at(u32 pc) {
        // The pc must be set before the break handling runs, since that is when the views pick up
        // the stopped state and the disassembly centres on it.
        cpu.pc = pc;
        monitor_of(0)->target.stop();
        enter_r3000_monitor();
    }
};

TEST_F(monitor_windows, a_fresh_layout_opens_every_view_in_order_and_the_next_run_restores_it) {
    monitor_frame* f = open_frame();
    // Other tests rely on this order too: they take views()[0] to be the memory view.
    const std::vector<std::string> fresh = {"Memory", "Disassembly", "Registers", "Breakpoints", "Call stack",
                                            "GPU", "CDROM"};
    EXPECT_EQ(view_types(f), fresh);
    // A view sits inside a parent widget that carries its title and its place in the frame, so
    // geometry is set and compared on the parent, not on the view.
    QWidget* registers = find<register_view>(f)->parentWidget();
    registers->setGeometry(40, 30, 300, 200);
    close_frame();
    EXPECT_EQ(ini_get_int(ini, "Monitor.r3000", "NumWindows", 0, false), static_cast<int>(fresh.size()));
    EXPECT_EQ(ini_get_binary(ini, "Monitor.r3000", "MainWindowPlacement").size(), 44u);

    // The second frame is built from the ini file that the first one wrote on closing, so equal
    // geometry here means the value survived the trip through the file.
    f = open_frame();
    EXPECT_EQ(view_types(f), fresh);
    EXPECT_EQ(find<register_view>(f)->parentWidget()->geometry(), QRect(40, 30, 300, 200));
}

TEST_F(monitor_windows, saved_windows_are_checked_when_read) {
    struct layout_case {
        const char* name;
        std::string text;
        std::vector<std::string> views;
    };
    // The file claims 100000 windows but gives types for 100. The expected list is full only while
    // monitor_max_windows is no more than 100; raising it further means writing more entries here.
    std::string many = "[Monitor.r3000]\nNumWindows=100000\n";
    for (int i = 0; i < 100; ++i)
        many += "Window" + std::to_string(i) + "Type=Memory\n";
    std::vector<layout_case> cases = {
        {"types match without case; unknown ones make nothing",
         "[Monitor.r3000]\nNumWindows=2\nWindow0Type=registers\nWindow1Type=Nonsense\n", {"Registers"}},
        {"the count is capped", many, std::vector<std::string>(monitor_max_windows, "Memory")},
        {"a negative count is a fresh layout", "[Monitor.r3000]\nNumWindows=-5\n",
         {"Memory", "Disassembly", "Registers", "Breakpoints", "Call stack", "GPU", "CDROM"}},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case replaces the whole ini file, so nothing from the previous case is left when
        // the frame reads it.
        dir.write("qel.ini", c.text);
        monitor_frame* f = open_frame();
        EXPECT_EQ(view_types(f), c.views);
        f->mark_layout_dirty();  // nothing may be written over the case
        // The frame is deleted directly rather than closed, and must be gone before the next case
        // so that a new one is built from the new text.
        delete f;
        flush_deletes();
    }
}

TEST_F(monitor_windows, placements_and_font_sizes_out_of_bounds_are_refused_or_clamped) {
    // A window of ordinary size, 640 by 480 (50640 - 50000 and -39520 + 40000), placed far off any
    // screen. Decoding accepts it: the position is judged only when a frame uses it.
    window_placement far;
    far.left = 50000;
    far.top = -40000;
    far.right = 50640;
    far.bottom = -39520;
    std::vector<u8> good = encode_placement(far);
    // Cutting the block to 40 bytes tests the check on its real size. The case below keeps the
    // size right and alters only the length recorded in the first byte.
    std::vector<u8> short_one(good.begin(), good.begin() + 40);
    window_placement decoded;
    EXPECT_TRUE(decode_placement(good, &decoded));
    EXPECT_EQ(decoded.left, 50000);
    EXPECT_FALSE(decode_placement(short_one, &decoded));
    std::vector<u8> wrong_length = good;
    wrong_length[0] = 40;
    EXPECT_FALSE(decode_placement(wrong_length, &decoded));

    ini_set_binary(ini, "Monitor.r3000", "MainWindowPlacement", good.data(), good.size());
    ini_set_int(ini, "Monitor.r3000", "FontSize", 1000);
    monitor_frame* f = open_frame();
    // Starts as a null rectangle, which a union ignores, and grows to the bounding box of the
    // usable area of every screen. The whole frame must lie inside it, not just a corner.
    QRect screens;
    for (QScreen* s : QGuiApplication::screens())
        screens |= s->availableGeometry();
    EXPECT_TRUE(screens.contains(f->geometry())) << f->geometry().x() << "," << f->geometry().y();
    EXPECT_EQ(f->view_font().pixelSize(), monitor_max_font);
    // The old frame has to go before FontSize is changed, so that the next open reads the new
    // value instead of reusing this one.
    delete f;
    flush_deletes();

    ini_set_int(ini, "Monitor.r3000", "FontSize", -3);
    f = open_frame();
    EXPECT_EQ(f->view_font().pixelSize(), monitor_min_font);
}

// A vector unit's monitor has the VU menu, whose checkable item breaks the
// unit at the start of every micro program.
TEST_F(monitor_windows, the_vu_menu_switches_the_break_at_every_micro_program) {
    std::vector<u8> memory(0x2000);
    mem m{};
    m.ram = memory.data();
    m.ram_limit = 0x2000;
    // The mask is the memory size less one, 0x2000 - 1, so addresses wrap inside the 8 KB vector
    // above.
    m.ram_mask = m.addr_mask = 0x1fff;
    vu_cpu unit(m, "vu0", nullptr);
    // The monitor finds the unit through this global, so it must be set before the window with
    // index 2 is opened.
    vu0 = &unit;
    monitor_frame* f = open_monitor_window(2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(open_monitor_window(1), nullptr) << "no R5900 here";
    auto* item = f->findChild<QAction*>(QStringLiteral("MON_BREAKONRUN"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "Break on run");
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    item->trigger();
    EXPECT_TRUE(vu0_target.break_at_start());
    EXPECT_TRUE(unit.break_at_start);
    // With the break on, starting a program at 0 and asking for 100 cycles must return false at
    // once, and take_own_stop tells that the unit itself caused the stop.
    unit.start_microprogram(0);
    EXPECT_FALSE(unit.execute(100)) << "stopped before the first pair";
    EXPECT_TRUE(vu0_target.take_own_stop());
    item->trigger();
    EXPECT_FALSE(unit.break_at_start);
    EXPECT_EQ(open_monitor_window(0)->findChild<QAction*>(QStringLiteral("MON_BREAKONRUN")), nullptr);
    f->close();
    flush_deletes();
    // The unit is a local variable, so the global pointer is cleared before it goes out of scope,
    // and only after the window that uses it has been closed and deleted.
    vu0 = nullptr;
    if (monitor_frame* r = monitor_frame_of(0)) {
        r->close();
        flush_deletes();
    }
}

TEST_F(monitor_windows, break_while_running_shows_forced_break) {
    monitor_frame* f = open_frame();
    EXPECT_FALSE(monitor_of(0)->target.is_stopped());
    // A forced break only marks the target as stopped. The break handling is a separate step,
    // which the test has to run itself because no break loop is running here.
    f->force_break();
    EXPECT_TRUE(monitor_of(0)->target.is_stopped());
    enter_r3000_monitor();  // what the break loop does
    EXPECT_EQ(f->status_text(), QStringLiteral("Forced break"));
    f->run();
    EXPECT_FALSE(monitor_of(0)->target.is_stopped());
}

// With the focus-loss pause on (the default), Run from the monitor runs:
// focus passing between the main window and the monitor is no pause, focus
// leaving the program from the monitor is one until the program is active
// again, and Break still stops the processor.
TEST_F(monitor_windows, the_monitor_keeps_the_machine_running_while_it_has_the_focus) {
    fake_machine::install();
    // Pause requests from the debugger go through post_pause, so they show up in the fake
    // machine's pause_mask, where zero means nothing is holding the machine.
    debugger_control.set_paused = post_pause;
    ASSERT_TRUE(create_main_window());
    QMainWindow* w = get_main_window();
    monitor_frame* f = open_frame();
    auto activate = [](QWidget* window) {
        QApplication::setActiveWindow(window);
        // The two passes let work queued while the first handles the activation run as well,
        // before pause_mask is read.
        QApplication::processEvents();
        QApplication::processEvents();
    };
    activate(w);
    EXPECT_EQ(fake_machine::pause_mask, 0u);
    activate(f);
    EXPECT_EQ(fake_machine::pause_mask, 0u);
    f->force_break();
    enter_r3000_monitor();
    f->run();
    EXPECT_FALSE(monitor_of(0)->target.is_stopped());
    EXPECT_EQ(fake_machine::pause_mask, 0u);
    activate(w);
    EXPECT_EQ(fake_machine::pause_mask, 0u);
    // Break has to work while the main window holds the focus too, not only from the monitor.
    f->force_break();
    EXPECT_TRUE(monitor_of(0)->target.is_stopped());
    f->run();

    activate(f);
    // No active window stands for the user switching to another program. It starts from the
    // monitor, because that is the path that must pause here.
    activate(nullptr);
    EXPECT_NE(fake_machine::pause_mask, 0u);
    activate(f);
    EXPECT_EQ(fake_machine::pause_mask, 0u);
    close_frame();
    QApplication::processEvents();
    EXPECT_EQ(fake_machine::pause_mask, 0u);
    destroy_main_window();
    // The global machine link is emptied again so that the fake's hooks do not stay in place for
    // the tests that follow.
    machine = machine_link{};
}

TEST_F(monitor_windows, a_stop_centres_the_disassembly_on_the_pc) {
    monitor_frame* f = open_frame();
    stop_at(0x80010000);
    disassembly_view* d = find<disassembly_view>(f);
    EXPECT_EQ(d->window_start(), 0xf800u);
    EXPECT_EQ(d->window_end(), 0x10800u);
    EXPECT_EQ(d->cursor(), 0x200u);
    EXPECT_EQ(d->pc_line(), 0x10000u);
    QString line = d->line_text(0x200);
    EXPECT_TRUE(line.startsWith(QStringLiteral("80010000: >"))) << line.toStdString();
    EXPECT_FALSE(d->line_text(0x201).contains(QLatin1Char('>')));
    u32 at = 0;
    ASSERT_TRUE(d->cursor_address(&at));
    EXPECT_EQ(at, 0x10000u);
}

// Lines show addresses as the processor uses them, jump targets whole.
TEST_F(monitor_windows, the_disassembly_shows_whole_addresses) {
    monitor_frame* f = open_frame();
    disassembly_view* d = find<disassembly_view>(f);
    // A jal holds opcode 3 in its top six bits and the target divided by four below: 0x20000 >> 2
    // is 0x8000, giving 0x0c008000. The top four address bits are not in the word. They come from
    // the pc, so the same word must read as a jump to 80020000 or a0020000 depending on where it
    // runs.
    const u32 jal = 0x0c000000 | ((0x00020000 & 0x0fffffff) >> 2);
    // One word in RAM serves both cases, since 0x80010000 and 0xa0010000 are two views of the same
    // physical address.
    std::memcpy(&ram[0x10000], &jal, 4);
    struct shown_case {
        u32 pc;
        const char* line_start;
        const char* contains;  // or null
    } cases[] = {
        {0xbfc00000, "bfc00000: >", nullptr},
        {0x80010000, "80010000: >", "80020000"},
        {0xa0010000, "a0010000: >", "a0020000"},
    };
    for (const shown_case& c : cases) {
        SCOPED_TRACE(c.line_start);
        stop_at(c.pc);
        QString line = d->line_text(d->cursor());
        EXPECT_TRUE(line.startsWith(QString::fromLatin1(c.line_start))) << line.toStdString();
        if (c.contains) {
            EXPECT_TRUE(line.contains(QString::fromLatin1(c.contains))) << line.toStdString();
        }
    }
}

// Every register row fills the Hex column; the memory window's title
// names the address it shows from the start.
TEST_F(monitor_windows, the_register_hex_column_and_the_memory_title_are_filled) {
    monitor_frame* f = open_frame();
    // The register is set before the stop, so the refresh that the stop brings must pick it up.
    // Column 0 of the list holds the name and column 2 the hexadecimal value.
    cpu.gpr[8] = 0x1234abcd;
    stop_at(0x80010000);
    register_view* r = find<register_view>(f);
    QTreeWidget* list = r->list();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        EXPECT_FALSE(list->topLevelItem(i)->text(2).isEmpty()) << list->topLevelItem(i)->text(0).toStdString();
    bool found = false;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == QStringLiteral("r8")) {
            EXPECT_EQ(list->topLevelItem(i)->text(2), QStringLiteral("1234abcd"));
            found = true;
        }
    EXPECT_TRUE(found);
    QString title = f->views()[0]->parentWidget()->windowTitle();
    EXPECT_TRUE(title.contains(QStringLiteral("$0000"))) << title.toStdString();
    f->views()[0]->go_to(0x80001230);
    title = f->views()[0]->parentWidget()->windowTitle();
    EXPECT_TRUE(title.contains(QStringLiteral("1230"))) << title.toStdString();
}

// Address fields read bare hexadecimal as the views show it and refuse
// what does not parse or names nothing; the list shows the address given.
TEST_F(monitor_windows, breakpoint_addresses_are_hex_and_shown_as_given) {
    monitor_frame* f = open_frame();
    breakpoint_view* view = find<breakpoint_view>(f);
    monitor& m = *monitor_of(0);
    struct address_case {
        const char* text;
        bool accepted;
        const char* shown;
    } cases[] = {
        {"80100000", true, "v80100000"},
        {"0x80100010", true, "v80100010"},
        {"a0100020", true, "va0100020"},
        {"nothing_here", false, nullptr},
        {"8001000g", false, nullptr},
        {"", false, nullptr},
    };
    // The three accepted breakpoints pile up, and the newest stands first both in the monitor's
    // list and in the view. That is why each case can look at the head and at row 0, and why three
    // rows remain at the end.
    for (const address_case& c : cases) {
        SCOPED_TRACE(c.text);
        auto* d = new breakpoint_dialog(*view, nullptr);
        d->address->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(d->apply(), c.accepted);
        if (c.accepted) {
            ASSERT_NE(m.breakpoints(), nullptr);
            EXPECT_EQ(m.breakpoints()->describe(), c.shown);
            EXPECT_EQ(view->list()->topLevelItem(0)->text(0), QString::fromLatin1(c.shown));
        } else {
            // A refusal has to leave a message. "8001000g" shows that the whole text must parse,
            // not just its leading digits.
            EXPECT_FALSE(d->error->text().isEmpty());
        }
        delete d;
    }
    EXPECT_EQ(view->list()->topLevelItemCount(), 3);
}

TEST_F(monitor_windows, the_disassembly_cursor_and_window_stay_aligned_and_inside) {
    monitor_frame* f = open_frame();
    stop_at(0x80010000);
    disassembly_view* d = find<disassembly_view>(f);
    struct goto_case {
        u32 target;
        u32 cursor_address;
    };
    // Targets lose their segment bits and are rounded down to a word: 0x80010003 gives 0x10000,
    // 0x07fffffe gives 0x07fffffc, the last word of the space, and 2 gives 0.
    for (goto_case c : {goto_case{0x80010003, 0x10000}, goto_case{0x07fffffe, 0x07fffffc}, goto_case{2, 0}}) {
        SCOPED_TRACE(c.target);
        d->go_to(c.target);
        EXPECT_EQ(d->window_start() % 4, 0u);
        EXPECT_LE(d->window_start(), d->window_end());
        EXPECT_LE(u64(d->window_end()), 0x08000000u);  // no wrap past the space's top
        EXPECT_LT(d->cursor(), d->line_count());
        u32 at = 0;
        d->cursor_address(&at);
        EXPECT_EQ(at, c.cursor_address);
    }
    // Up on the first line of a window at 0 wraps to its last line.
    d->go_to(0);
    d->setFocus();
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    // The key goes to the scroll area inside the view, since that child handles the keyboard.
    QApplication::sendEvent(d->findChild<QAbstractScrollArea*>(), &up);
    EXPECT_LT(d->cursor(), d->line_count());
    u32 at = 0;
    d->cursor_address(&at);
    // The window at 0 covers 0x1000 bytes, so its last line starts at 0x1000 - 4 = 0xffc.
    EXPECT_EQ(at, 0xffcu);
}

TEST_F(monitor_windows, traps_show_the_instruction_they_replaced) {
    monitor_frame* f = open_frame();
    // The guest's word must be read before the breakpoint is set, because an execute breakpoint
    // writes its trap word over it in RAM.
    u32 original = word(0x80010000);
    ASSERT_NE(monitor_of(0)->add_execute_breakpoint(0x80010000, nullptr, 0, nullptr, 0), nullptr);
    ASSERT_EQ(word(0x80010000), breakpoint_trap_word);
    // Stopping one instruction later puts the cursor on 0x80010004, so the line above it is the
    // one with the trap.
    stop_at(0x80010004);
    QString line = find<disassembly_view>(f)->line_text(find<disassembly_view>(f)->cursor() - 1);
    EXPECT_TRUE(line.contains(QStringLiteral("%1").arg(original, 8, 16, QLatin1Char('0')))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("4c444444")));
    // The listing and a binary save give the guest's own word too.
    std::string listing = listing_text(*monitor_of(0), 0x80010000, 10);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3);
    EXPECT_NE(listing.find(QStringLiteral("%1").arg(original, 8, 16, QLatin1Char('0')).toStdString()), std::string::npos);
    std::vector<u8> bytes;
    ASSERT_TRUE(binary_bytes(*monitor_of(0), 0x80010000, 8, &bytes));
    u32 saved;
    std::memcpy(&saved, bytes.data(), 4);
    EXPECT_EQ(saved, original);
}

TEST_F(monitor_windows, closing_the_monitor_takes_its_traps_away) {
    open_frame();
    // Kept from before the trap, so the last check can tell that closing put the guest's memory
    // back. The monitor itself is gone after closing, so a pointer from monitor_of must not be
    // kept across close_frame.
    u32 original = word(0x80010000);
    ASSERT_NE(monitor_of(0)->add_execute_breakpoint(0x80010000, nullptr, 0, nullptr, 0), nullptr);
    ASSERT_EQ(word(0x80010000), breakpoint_trap_word);
    close_frame();
    EXPECT_EQ(monitor_of(0), nullptr);
    EXPECT_EQ(word(0x80010000), original);
}

TEST_F(monitor_windows, register_edits_write_only_texts_that_parse) {
    monitor_frame* f = open_frame();
    stop_at(0x80010000);
    register_view* r = find<register_view>(f);
    mips_cpu* c = monitor_of(0)->target.cpu();
    u32 index = 0;
    // The register is looked up by name, and the loop ends at register_count when it is missing,
    // which the assertion below catches. The same index later serves as the row in the view's
    // list.
    while (index < c->register_count() && std::string(c->register_name(index)) != "r8")
        ++index;
    ASSERT_LT(index, c->register_count());
    ASSERT_TRUE(r->editable(index));
    QString why;
    // Values are expressions: 0x10+4 is written as 0x14 and shown as 00000014. The unfinished
    // "0x10+" must leave the register at 0x14 and give a reason.
    EXPECT_TRUE(r->write_register(index, QStringLiteral("0x10+4"), &why));
    EXPECT_EQ(cpu.gpr[8], 0x14u);
    EXPECT_EQ(r->list()->topLevelItem(static_cast<int>(index))->text(1), QStringLiteral("00000014"));
    EXPECT_FALSE(r->write_register(index, QStringLiteral("0x10+"), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(cpu.gpr[8], 0x14u);
}

TEST_F(monitor_windows, the_call_stack_moves_the_other_views) {
    monitor_frame* f = open_frame();
    stop_at(0x80010000);
    callstack_view* s = find<callstack_view>(f);
    ASSERT_GT(s->list()->topLevelItemCount(), 0);
    // The row's text is replaced with a known address, so the result does not depend on what the
    // stack happens to hold. Activating the row reads the address from that text.
    s->list()->topLevelItem(0)->setText(0, QStringLiteral("00010040"));
    s->activate_row(0);
    u32 at = 0;
    find<disassembly_view>(f)->cursor_address(&at);
    EXPECT_EQ(at, 0x10040u);
}

TEST_F(monitor_windows, the_memory_view_reads_devices_only_when_asked) {
    monitor_frame* f = open_frame();
    monitor_view* memory = f->views()[0];
    memory->go_to(0x1f802000);  // the user's own move: reads
    int after_goto = device.reads;
    EXPECT_GT(after_goto, 0);
    // Neither a frame refresh nor the timer may read the device again: on real hardware a read can
    // change state, as with a FIFO.
    f->refresh_views(false);
    f->on_timer();
    EXPECT_EQ(device.reads, after_goto);
}

TEST_F(monitor_windows, a_byte_typed_in_the_hex_editor_reaches_the_guest) {
    monitor_frame* f = open_frame();
    monitor_view* memory = f->views()[0];
    memory->go_to(0x80001000);
    hex_edit* h = memory->findChild<hex_edit*>();
    ASSERT_NE(h, nullptr);
    // The first digit goes into the high half, giving 0x40, and the second into the low half,
    // giving 0x42. Only after the second does the cursor move on to the next byte.
    h->key(0, QStringLiteral("4"));
    EXPECT_EQ(ram[0x1000], 0x40);
    h->key(0, QStringLiteral("2"));
    EXPECT_EQ(ram[0x1000], 0x42);
    EXPECT_EQ(h->cursor(), 0x1001u);
}

TEST_F(monitor_windows, a_frame_refresh_keeps_the_hex_editors_change_marks) {
    monitor_frame* f = open_frame();
    monitor_view* memory = f->views()[0];
    memory->go_to(0x80001000);
    hex_edit* h = memory->findChild<hex_edit*>();
    // RAM is changed behind the editor's back, as a running guest would do. The editor's changed
    // and shown take offsets into its window, so window_start is subtracted from the address.
    ram[0x1004] = 0x77;
    f->refresh_views(false);
    EXPECT_TRUE(h->changed(0x1004 - h->window_start()));
    EXPECT_EQ(h->shown(0x1004 - h->window_start()), 0x77);
}

// The driver source below is a lambda without captures that reads this global on each call, so the
// test can take the disc away and put it back without installing a new source.
cdrom_driver* sector_view_disc = nullptr;

// Typing in the sector box the way a user does: select, then the digits.
void type_sector(cdrom_sector_view& v, const char* digits) {
    // Selecting everything makes the first digit replace the old number. The digits arrive one by
    // one, so typing "16" passes through sector 1. Only the characters 0 to 9 map to the right key
    // codes.
    v.sector_box()->selectAll();
    for (const char* c = digits; *c; ++c) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (*c - '0'), Qt::NoModifier, QString(QLatin1Char(*c)));
        QApplication::sendEvent(v.sector_box(), &press);
    }
}

// Checks the half-open range from..to against what the editor displays, not against the buffer
// behind it.
bool editor_shows(cdrom_sector_view& v, u32 from, u32 to, u8 value) {
    for (u32 i = from; i < to; ++i)
        if (v.editor()->shown(i) != value)
            return false;
    return true;
}

TEST_F(monitor_windows, the_sector_view_reads_the_disc_only_while_stopped) {
    memory_cd_driver disc(stamped_image(40, 2352), 2352);
    sector_view_disc = &disc;
    set_sector_driver_source([] { return sector_view_disc; });
    monitor_frame* f = open_frame();
    cdrom_sector_view* v = find<cdrom_sector_view>(f);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(editor_shows(*v, 0, cd_sector_buffer_bytes, 0xee)) << "opened while running";

    auto position = [v] {
        // Joins the three fields as minute, second and frame. Disc time runs at 75 frames a second
        // and sector 0 lies two seconds in, so sector 16 is frame 166, or 0 2 16.
        return v->position_field(0)->text() + QLatin1Char(' ') + v->position_field(1)->text() + QLatin1Char(' ') +
               v->position_field(2)->text();
    };
    stop_at(0x80010000);
    type_sector(*v, "16");
    EXPECT_EQ(v->sector(), 16u);
    EXPECT_EQ(position(), QStringLiteral("0 2 16"));
    EXPECT_EQ(stamp_at(v->buffer().bytes().data()), 16u);
    EXPECT_EQ(v->editor()->shown(4), 16);
    EXPECT_TRUE(editor_shows(*v, 2352, cd_sector_buffer_bytes, 0xee)) << "past the frame the old fill stays";
    type_sector(*v, "0");
    EXPECT_EQ(position(), QStringLiteral("0 2 0"));
    EXPECT_EQ(stamp_at(v->buffer().bytes().data()), 0u);

    // A refresh repaints the copy without reading the disc again.
    sector_view_disc = nullptr;
    f->refresh_views(true);
    EXPECT_EQ(stamp_at(v->buffer().bytes().data()), 0u);
    type_sector(*v, "3");
    EXPECT_TRUE(editor_shows(*v, 0, cd_sector_buffer_bytes, 0xff)) << "no driver, no bytes";

    sector_view_disc = &disc;
    f->run();
    // The number is taken even while running, but the disc is left alone: the buffer goes back to
    // the 0xee fill instead of showing sector 17 or the earlier 0xff.
    type_sector(*v, "17");
    EXPECT_EQ(v->sector(), 17u);
    EXPECT_TRUE(editor_shows(*v, 0, cd_sector_buffer_bytes, 0xee)) << "typed while running";

    // Edits change the copy only, and the title follows the cursor.
    v->editor()->key(0, QStringLiteral("4"));
    v->editor()->key(0, QStringLiteral("2"));
    EXPECT_EQ(v->buffer().bytes()[0], 0x42);
    EXPECT_EQ(v->parentWidget()->windowTitle(), QStringLiteral("CD-ROM - $00000001"));
    // The view is closed before the source is removed and before the local disc goes out of scope.
    close_frame();
    set_sector_driver_source(nullptr);
}

TEST_F(monitor_windows, goto_moves_the_focused_view_and_refuses_what_does_not_parse) {
    monitor_frame* f = open_frame();
    stop_at(0x80010000);
    disassembly_view* d = find<disassembly_view>(f);
    // ask_goto acts on the view that holds the focus, so the window is activated, the view focused
    // and the events handled before the dialog is opened.
    f->activateWindow();
    d->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(f->focused_view(), d);
    f->ask_goto();
    auto* dialog = f->findChild<expression_dialog*>(QStringLiteral("goto_dialog"));
    ASSERT_NE(dialog, nullptr);
    // The dialog may block its own frame but not the whole application. ask_goto returns while it
    // is open, and the test then finds it by its object name.
    EXPECT_FALSE(dialog->isModal() && dialog->windowModality() == Qt::ApplicationModal);
    dialog->edit->setText(QStringLiteral("0x80010003+"));
    dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->error->text().isEmpty());
    // The refused dialog stays open and is used again. The sum is 0x80010103, which becomes
    // 0x10100 once the segment bits are dropped and the address is rounded down to a word.
    dialog->edit->setText(QStringLiteral("0x80010003+0x100"));
    dialog->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    EXPECT_FALSE(dialog->isVisible());
    u32 at = 0;
    d->cursor_address(&at);
    EXPECT_EQ(at, 0x10100u);
    EXPECT_EQ(d->window_start() % 4, 0u);
}

// A fresh monitor shows an installed fixed-pitch face and keeps its name.
TEST_F(monitor_windows, the_first_font_is_an_installed_monospace_one) {
    monitor_frame* f = open_frame();
    QString family = f->view_font().family();
    EXPECT_TRUE(QFontDatabase::families().contains(family)) << family.toStdString();
    // QFontInfo describes the font that was really matched, not the one asked for, so a silent
    // fallback to a proportional face would fail here.
    EXPECT_TRUE(QFontInfo(f->view_font()).fixedPitch()) << family.toStdString();
    close_frame();
    EXPECT_EQ(ini_get_string(ini, "Monitor.r3000", "FontName", "", false), family.toStdString());
}

TEST_F(monitor_windows, a_new_font_reaches_the_views_and_qel_ini) {
    monitor_frame* f = open_frame();
    QFont big(QStringLiteral("Monospace"));
    big.setPixelSize(200);
    f->set_view_font(big);
    EXPECT_EQ(f->view_font().pixelSize(), monitor_max_font);
    // The frame is still open, so these checks show that the font is saved when it is set and not
    // only on closing, and that the clamped size is what gets stored.
    EXPECT_EQ(ini_get_int(ini, "Monitor.r3000", "FontSize", 0, false), monitor_max_font);
    EXPECT_EQ(ini_get_string(ini, "Monitor.r3000", "FontName", "", false), "Monospace");
}

TEST_F(monitor_windows, a_binary_save_outside_host_memory_keeps_its_dialog_open) {
    monitor_frame* f = open_frame();
    f->ask_binary_save();
    auto* d = f->findChild<range_dialog*>(QStringLiteral("binary_dialog"));
    ASSERT_NE(d, nullptr);
    d->address->setText(QStringLiteral("0x1f802000"));  // device registers
    d->size->setText(QStringLiteral("4"));
    d->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->error->text().isEmpty());
    // The range must be refused without touching the device: a save that tried to read it first
    // would have counted here.
    EXPECT_EQ(device.reads, 0);
    d->size->setText(QStringLiteral("4+"));
    d->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    EXPECT_TRUE(d->isVisible());
}

// ---- the hex editor over a small source ----

struct small_source : memory_source {
    std::vector<u8> bytes = std::vector<u8>(4096);
    u32 last_moved = 0;
    u32 address_mask() override { return 4095; }
    bool read8(u32 address, bool, u8* out) override {
        EXPECT_LT(address, bytes.size());
        *out = bytes.at(address);
        return true;
    }
    void write8(u32 address, u8 value) override {
        EXPECT_LT(address, bytes.size());
        bytes.at(address) = value;
    }
    void cursor_moved(u32 address) override { last_moved = address; }
};

TEST(hex_edit, clicks_map_to_bytes_inside_the_source) {
    small_source source;
    hex_edit h(nullptr, &source);
    h.resize(640, 480);
    // Sixteen bytes to a row: 4096 / 16 = 256.
    EXPECT_EQ(h.total_rows(), 256u);
    QFontMetrics m(monospace_font());
    // Click positions are worked out from the width of a digit in the editor's font; the lower
    // bound of 1 keeps them distinct if a font reports no width.
    int cw = std::max(1, m.horizontalAdvance(QLatin1Char('0')));
    struct click_case {
        int column, row;
        u32 cursor;
        bool text;
    };
    for (click_case c : {click_case{10, 0, 0, false}, click_case{13, 1, 17, false}, click_case{57, 0, 15, false},
                         click_case{59, 2, 32, true}, click_case{74, 0, 15, true}}) {
        SCOPED_TRACE(c.column);
        h.click(c.column * cw + 1, 0);
        h.click(c.column * cw + 1, c.row * 1000);  // far below: the last row at most
        EXPECT_LT(h.cursor(), 4096u);
    }
    h.click(10 * cw + 1, 1);
    EXPECT_EQ(h.cursor(), 0u);
    // Byte n of a row starts at text column 10 + 3n, two digits and a gap, so column 16 is byte 2.
    // The sixteen text characters follow the hex part, from column 59 to 74.
    h.click(16 * cw + 1, 1);  // byte 2's first digit
    EXPECT_EQ(h.cursor(), 2u);
    EXPECT_FALSE(h.text_column());
    // Column 5 lies in the address part before column 10, so the cursor stays on byte 2.
    h.click(5 * cw, 1);  // the address: nothing chosen, still reported
    EXPECT_EQ(h.cursor(), 2u);
    EXPECT_EQ(source.last_moved, 2u);
}

TEST(hex_edit, typing_edits_halves_and_moves_on) {
    small_source source;
    hex_edit h(nullptr, &source);
    h.resize(640, 480);
    h.refresh(true);
    h.key(0, QStringLiteral("4"));
    EXPECT_EQ(source.bytes[0], 0x40);
    h.key(0, QStringLiteral("2"));
    EXPECT_EQ(source.bytes[0], 0x42);
    EXPECT_EQ(h.cursor(), 1u);
    // One digit leaves the cursor in the low half of byte 1. Moving right keeps that half, so the
    // next digit fills the low half of byte 2: the bytes end as 0x70 and 0x0f.
    h.key(0, QStringLiteral("7"));
    h.key(Qt::Key_Right, QString());
    h.key(0, QStringLiteral("f"));  // the low half of the new byte
    EXPECT_EQ(source.bytes[1], 0x70);
    EXPECT_EQ(source.bytes[2], 0x0f);
    // A refresh marks what changed since the last one, once.
    source.bytes[100] = 9;
    // The first refresh compares with the copy taken before and marks byte 100; the second finds
    // the copy already up to date, so the mark goes.
    h.refresh(false);
    EXPECT_TRUE(h.changed(100));
    h.refresh(false);
    EXPECT_FALSE(h.changed(100));
}

TEST(hex_edit, random_input_never_leaves_the_source) {
    small_source source;
    hex_edit h(nullptr, &source);
    h.resize(500, 300);
    h.show();  // so that every state is painted too
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(27);
    const int keys[] = {Qt::Key_Tab, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Left,
                        Qt::Key_Right, Qt::Key_Up, Qt::Key_Down, 0};
    const char* texts[] = {"a", "F", "0", "z", " ", "~"};
    for (int i = 0; i < 5000; ++i) {
        switch (random() % 4) {
        // Positions run from -100 to 1899 across and -100 to 7899 down, well outside the 500 by
        // 300 widget on every side.
        case 0: h.click(static_cast<int>(random() % 2000) - 100, static_cast<int>(random() % 8000) - 100); break;
        case 1: h.key(keys[random() % 8], QString()); break;
        case 2: h.key(0, QString::fromLatin1(texts[random() % 6])); break;
        // The address is any 32-bit number, mostly far beyond the 4096 bytes, so go_to has to
        // bring it into the source itself.
        default: h.go_to(random()); break;
        }
        ASSERT_LT(h.cursor(), 4096u);
        ASSERT_LE(h.top_row(), h.max_top_row());
        // repaint draws at once, where update would merge several states into one later paint.
        h.repaint();
    }
}

// ---- breakpoint dialogs ----

TEST_F(monitor_windows, a_breakpoint_edit_keeps_the_old_one_until_the_new_one_is_sound) {
    monitor_frame* f = open_frame();
    breakpoint_view* view = find<breakpoint_view>(f);
    monitor& m = *monitor_of(0);
    memory_breakpoint* old = m.add_memory_breakpoint(2, 0x80001000, 4);
    ASSERT_NE(old, nullptr);
    // The largest count shows that the list prints it unsigned; as a signed number it would appear
    // as -1.
    old->count = 0xffffffff;
    view->refresh(false);
    ASSERT_EQ(view->list()->topLevelItemCount(), 1);
    EXPECT_EQ(view->list()->topLevelItem(0)->text(3), QStringLiteral("0:4294967295"));
    // The id is copied because the successful apply at the end removes the old breakpoint, after
    // which the pointer must not be used.
    u32 old_id = old->id();

    auto* d = new breakpoint_dialog(*view, old);
    // With neither read nor write chosen the breakpoint could not match anything, so apply
    // refuses. Each refusal that follows breaks a different field, and after each the old
    // breakpoint must still be found by its id.
    d->read->setChecked(false);
    d->write->setChecked(false);
    EXPECT_FALSE(d->apply());
    EXPECT_NE(m.find_breakpoint(old_id), nullptr);
    EXPECT_FALSE(d->error->text().isEmpty());

    d->write->setChecked(true);
    d->address->setText(QStringLiteral("0x80001000+"));
    EXPECT_FALSE(d->apply());
    EXPECT_NE(m.find_breakpoint(old_id), nullptr);

    d->address->setText(QStringLiteral("0x80001000+8"));
    d->condition->setText(QStringLiteral("r8 == (3"));
    EXPECT_FALSE(d->apply());
    EXPECT_NE(m.find_breakpoint(old_id), nullptr);

    d->condition->setText(QStringLiteral("r8 == 3"));
    // An empty size counts as one byte, as the check on the new breakpoint shows.
    d->size->clear();
    EXPECT_TRUE(d->apply());
    EXPECT_EQ(m.find_breakpoint(old_id), nullptr);
    // The cast relies on the replaced breakpoint being the only one left in the list.
    auto* made = static_cast<memory_breakpoint*>(m.breakpoints());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->size, 1u);
    EXPECT_EQ(made->access, 2u);
    EXPECT_EQ(made->condition, "r8 == 3");
    delete d;
}

TEST_F(monitor_windows, dma_breakpoints_check_their_range) {
    monitor_frame* f = open_frame();
    breakpoint_view* view = find<breakpoint_view>(f);
    monitor& m = *monitor_of(0);
    auto* d = new dma_breakpoint_dialog(*view, nullptr);
    d->ranged->setChecked(true);
    d->address->setText(QStringLiteral("0x1000"));
    // An empty range is refused and nothing is added to the monitor.
    d->size->setText(QStringLiteral("0"));
    EXPECT_FALSE(d->apply());
    EXPECT_EQ(m.breakpoints(), nullptr);
    d->size->setText(QStringLiteral("0x100"));
    d->kind->setCurrentIndex(2);
    EXPECT_TRUE(d->apply());
    delete d;
    auto* b = static_cast<dma_breakpoint*>(m.breakpoints());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->kind, 2u);
    EXPECT_EQ(b->size, 0x100u);

    // An unbounded one shows its range unchecked and empty.
    m.remove_breakpoint(b);
    // A size of 0xffffffff is how a breakpoint without a range is stored.
    dma_breakpoint* open_ended = m.add_dma_breakpoint(1, 0, 0xffffffff);
    d = new dma_breakpoint_dialog(*view, open_ended);
    EXPECT_FALSE(d->ranged->isChecked());
    EXPECT_TRUE(d->address->text().isEmpty());
    delete d;
}

// ---- files ----

TEST_F(monitor_windows, listings_end_at_the_top_of_the_space_and_files_replace_whole) {
    // 64-bit arithmetic: a range up to the end of the space ends.
    open_frame();
    // In 32 bits 0xfffffff8 + 0x10 would wrap to 8, an end below the start. The listing has to
    // cover the 0x10 bytes asked for, which makes four lines of one word each.
    std::string listing = listing_text(*monitor_of(0), 0xfffffff8, 0x10);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 4);

    std::string path = dir.file("out.bin");
    // An existing file comes first, so the write has to replace its contents rather than append to
    // them.
    dir.write("out.bin", "old");
    std::string why;
    EXPECT_TRUE(write_file_replacing(path, "new bytes", 9, &why));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "new bytes");
    // A missing folder is not created: the write fails and says why.
    EXPECT_FALSE(write_file_replacing(dir.file("missing/out.bin"), "x", 1, &why));
    EXPECT_FALSE(why.empty());
}

}  // namespace
