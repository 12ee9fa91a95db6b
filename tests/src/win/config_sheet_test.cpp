// The configuration sheet and its pages, driven by their controls' object
// names on Qt's offscreen platform, over the settings held in memory, a
// fake joystick and fake screens.
#include "src/win/config_sheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <cstring>
#include <filesystem>
#include <memory>

#include "fake_joystick.h"
#include "platform/ini.h"
#include "src/frame.h"
#include "src/machine.h"
#include "src/settings.h"
#include "src/win/binding_control.h"
#include "src/win/language.h"
#include "support/scratch_dir.h"

namespace {

// Two screens; the second offers fewer modes. Each mode comes in two
// depths, as the screens list them.
struct fake_screens : display_source {
    // Adapter -1, the automatic choice, uses row 0, which here equals the first screen's row. The
    // last row has no 800x600, which the test of the mode lists relies on.
    std::vector<std::vector<display_mode>> modes = {
        {{640, 480, 16, 60}, {640, 480, 32, 60}, {800, 600, 32, 60}, {1024, 768, 32, 75}},
        {{640, 480, 16, 60}, {640, 480, 32, 60}, {800, 600, 32, 60}, {1024, 768, 32, 75}},
        {{640, 480, 32, 60}, {1024, 768, 32, 75}},
    };  // [adapter + 1]
    // A value no test stores, so a setter that was not called can be told from one that was.
    float gamma = -9, brightness = -9, contrast = -9;
    int adapter_count() override { return 2; }
    QString adapter_name(int adapter) override { return QStringLiteral("%1: Screen").arg(adapter + 1); }
    int mode_count(int adapter) override { return int(modes[size_t(adapter + 1)].size()); }
    display_mode mode(int index, int adapter) override { return modes[size_t(adapter + 1)][size_t(index)]; }
    void set_gamma(float v) override { gamma = v; }
    void set_brightness(float v) override { brightness = v; }
    void set_contrast(float v) override { contrast = v; }
};

// Linux input event codes (Qt's native code adds 8).
constexpr u32 evdev_escape = 1, evdev_tab = 15, evdev_return = 28, evdev_q = 16, evdev_lshift = 42,
              evdev_rshift = 54, evdev_f1 = 59;

// The settings, memory cards, connectors and languages are globals of the program, so the fixture
// puts them into a known state before each test and empties them afterwards.
class config_test : public ::testing::Test {
protected:
    scratch_dir dir;
    fake_backend backend;
    host_joysticks joy;
    fake_screens screens;
    // Owned by the fixture: open() deletes the previous sheet and TearDown the last one. Pressing
    // OK or Cancel leaves the object in place.
    config_sheet* sheet = nullptr;

    void SetUp() override {
        clear_languages();
        load_builtin_languages();
        // English is both the current language and the fallback, since the tests compare the texts
        // on the controls.
        set_fallback_language(find_language(u"English"));
        set_current_language(find_language(u"English"));
        settings = machine_settings{};
        backend.pads = {make_pad(1, "Stick One"), make_pad(2, "Stick Two")};
        // Only the first device can rumble at the start; the rumble test swaps this.
        backend.pads[0].rumble = true;
        // After this, slot 0 holds "Stick Two", which is pads[1], and slot 1 holds "Stick One".
        // Tests that move a stick for port 1 must therefore change pads[1].
        joy.init(backend, 2);
    }
    void TearDown() override {
        // The sheet goes first because it was given pointers to the joysticks and the screens.
        delete sheet;
        joy.shutdown();
        // Cards and pads are not part of the settings, so resetting those would leave them in for
        // the next test.
        for (u32 i = 0; i < 2; ++i) {
            eject_memory_card(i);
            set_connector_pad(i, -1);
        }
        settings = machine_settings{};
        // A path left here would send a later test's Apply to this test's scratch folder.
        settings_path.clear();
        clear_languages();
    }

    // The controls are filled from the settings at this point, so a test changes settings, cards
    // or connectors before it calls open(). Processing the events lets the window be shown and
    // activated before a test asks for focus.
    void open() {
        delete sheet;
        sheet = new config_sheet(nullptr, {&joy, &screens});
        sheet->show();
        sheet->activateWindow();
        QApplication::processEvents();
    }
    template <typename T = QWidget>
    T* get(const char* name) {
        // The search covers the whole tree under the sheet, so a control is found even when its
        // tab is not the current one.
        T* w = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void show_tab(const char* page) { sheet->tabs()->setCurrentWidget(get(page)); }
    void press(const char* name) { get<QPushButton>(name)->click(); }
    bool apply_enabled() { return get<QPushButton>("apply")->isEnabled(); }
    // Binding controls take keys and joystick movements while they have the focus, so tests get
    // them through here before sending input.
    binding_control* control(const char* name) {
        auto* c = get<binding_control>(name);
        c->setFocus();
        QApplication::processEvents();
        if (!c->hasFocus()) {  // no active window: tell the control directly
            QFocusEvent in(QEvent::FocusIn);
            QApplication::sendEvent(c, &in);
        }
        return c;
    }
    // A key press as X delivers it: Qt's key and the native code.
    static void key(QWidget* target, u32 evdev, bool repeat = false) {
        struct qt_key {
            u32 evdev;
            int key;
        };
        static const qt_key keys[] = {{evdev_escape, Qt::Key_Escape}, {evdev_tab, Qt::Key_Tab},
                                      {evdev_return, Qt::Key_Return}, {evdev_q, Qt::Key_Q},
                                      {evdev_lshift, Qt::Key_Shift},  {evdev_rshift, Qt::Key_Shift}};
        // F1 to F10 are consecutive in both numberings: code 60 is one past evdev_f1 and becomes
        // Key_F2. The table below supplies the other keys, and a code in neither is sent as
        // Key_unknown.
        int qt = evdev >= evdev_f1 && evdev < evdev_f1 + 10 ? Qt::Key_F1 + int(evdev - evdev_f1) : Qt::Key_unknown;
        // Both Shift keys map to the same Qt key here, so only the native code can tell left from
        // right.
        for (const qt_key& k : keys)
            if (k.evdev == evdev)
                qt = k.key;
        // The native code is the input event code plus 8, so Q, 16, is sent as 24. The control is
        // expected to take the 8 off again and store 0x10.
        QKeyEvent e(QEvent::KeyPress, qt, Qt::NoModifier, evdev + 8, 0, 0, QString(), repeat);
        // Sent straight to the target and handled before this returns, so a test can check the
        // result on its next line.
        QApplication::sendEvent(target, &e);
    }
};

TEST_F(config_test, tabs_come_in_order_and_apply_waits_for_an_edit) {
    open();
    QStringList titles;
    for (int i = 0; i < sheet->tabs()->count(); ++i)
        titles << sheet->tabs()->tabText(i);
    EXPECT_EQ(titles, QStringList({"Paths", "BIOS", "Memory cards", "Graphics", "Controllers", "CD-ROM", "Misc", "Sound"}));
    EXPECT_EQ(sheet->windowTitle(), "Configuration");
    EXPECT_EQ(sheet->tabs()->currentIndex(), 0);
    EXPECT_FALSE(apply_enabled());
    EXPECT_EQ(get<QLineEdit>("save_state_path")->text(), "saves");
}

// Apply and OK also write qel.ini at once; Cancel writes nothing.
TEST_F(config_test, edits_survive_other_tabs_and_only_apply_or_ok_store_them) {
    settings_path = dir.file("qel.ini");
    // Joins the two stored paths with a comma, so one comparison covers both; a missing file or
    // key gives an empty part.
    auto ini = [this] { return ini_get_string(dir.file("qel.ini"), "Paths", "SaveStatePath", "", false) + "," +
                               ini_get_string(dir.file("qel.ini"), "Paths", "CDImagePath", "", false); };
    open();
    get<QLineEdit>("save_state_path")->setText("elsewhere");
    // The control needs the focus before the key on the next line can be bound.
    control("input_Cross");
    key(get("input_Cross"), evdev_q);
    show_tab("graphics_page");
    show_tab("controllers_page");
    show_tab("paths_page");
    EXPECT_EQ(get<QLineEdit>("save_state_path")->text(), "elsewhere");
    EXPECT_EQ(get<binding_control>("input_Cross")->key(), 0x10);
    EXPECT_TRUE(apply_enabled());

    press("cancel");
    EXPECT_EQ(settings.save_state_path, "saves");
    // 0x2c is the default key of this input, which the sheet shows as Z.
    EXPECT_EQ(settings.bindings[0][pad_cross].key, 0x2c);
    EXPECT_FALSE(std::filesystem::exists(dir.file("qel.ini")));

    open();
    get<QLineEdit>("save_state_path")->setText("elsewhere");
    press("apply");
    EXPECT_EQ(settings.save_state_path, "elsewhere");
    // The second part is the default CD path: Apply writes out settings that were not edited as
    // well.
    EXPECT_EQ(ini(), "elsewhere,cdimages");
    // Applying makes the shown values the stored ones, so nothing is left to apply until the next
    // edit.
    EXPECT_FALSE(apply_enabled());
    get<QLineEdit>("cd_image_path")->setText("discs");
    press("ok");
    EXPECT_EQ(settings.cd_image_path, "discs");
    EXPECT_EQ(ini(), "elsewhere,discs");
    EXPECT_FALSE(sheet->isVisible());
    settings_path.clear();
}

TEST_F(config_test, values_outside_a_list_open_on_the_default_and_store_it) {
    struct row {
        const char* list;
        // A pointer to the member lets one loop cover settings that belong to different lists.
        s32 machine_settings::*setting;
        s32 stored;
        const char* shown;
        s32 kept;
    };
    const row rows[] = {
        {"cd_driver", &machine_settings::cd_driver_kind, 7, "Detect automatically", -1},
        {"cd_driver", &machine_settings::cd_driver_kind, -2, "Detect automatically", -1},
        {"cd_driver", &machine_settings::cd_driver_kind, 1, "SG_IO", 1},
        {"subcode_reading", &machine_settings::subcode_reading, 3, "Automatic", -1},
        {"subcode_reading", &machine_settings::subcode_reading, 2, "Disabled", 2},
        {"screenshot_format", &machine_settings::screenshot_format, 9, "png", 0},
        {"screenshot_format", &machine_settings::screenshot_format, 2, "bmp", 2},
        {"escape_mode", &machine_settings::escape_mode, -1, "Quit", 0},
        {"escape_mode", &machine_settings::escape_mode, 1, "Exit fullscreen", 1},
        {"aspect", &machine_settings::fullscreen_aspect, 5, "No correction", -1},
        {"adapter", &machine_settings::fullscreen_adapter, 2, "Automatic", -1},  // two screens: 0 and 1
        {"adapter", &machine_settings::fullscreen_adapter, 1, "2: Screen", 1},
    };
    for (const row& r : rows) {
        settings = machine_settings{};
        settings.*r.setting = r.stored;
        open();
        EXPECT_EQ(get<QComboBox>(r.list)->currentText(), r.shown) << r.list << " " << r.stored;
        // No control is touched before OK. A stored driver of 7 is shown as "Detect automatically"
        // and comes back as -1, so what OK stores is the entry on display and not the old number.
        press("ok");
        EXPECT_EQ(settings.*r.setting, r.kept) << r.list << " " << r.stored;
    }
}

TEST_F(config_test, a_bios_path_differing_only_in_case_is_another_file) {
    settings.bios_path[0] = "bios/scph1001.bin";
    open();
    auto* edit = get<QLineEdit>("bios_ps1");
    // Setting the text that is already there is no edit, so Apply has to stay disabled.
    edit->setText("bios/scph1001.bin");
    EXPECT_FALSE(apply_enabled());
    edit->setText("bios/SCPH1001.BIN");
    EXPECT_TRUE(apply_enabled());
    press("ok");
    EXPECT_EQ(settings.bios_path[0], "bios/SCPH1001.BIN");
}

TEST_F(config_test, memory_cards_change_at_once_on_apply_and_not_on_cancel) {
    std::string card = dir.file("one.mcr");
    insert_memory_card(0, card.c_str());
    open();
    EXPECT_EQ(get<QLineEdit>("card_1")->text().toStdString(), card);
    EXPECT_EQ(get<QLineEdit>("card_2")->text(), "<no card inserted>");
    press("eject_card_1");
    EXPECT_EQ(get<QLineEdit>("card_1")->text(), "<no card inserted>");
    EXPECT_TRUE(apply_enabled());
    press("cancel");
    // The eject was only shown in the field; Cancel has to leave the card in its slot.
    ASSERT_NE(get_memory_card_path(0), nullptr);

    open();
    press("eject_card_1");
    press("apply");
    EXPECT_EQ(get_memory_card_path(0), nullptr);
    // The second slot shows the no-card text too, and Apply must not take that text for the name
    // of a card to insert.
    EXPECT_EQ(get_memory_card_path(1), nullptr);
}

TEST_F(config_test, a_card_named_like_the_no_card_text_is_still_a_card) {
    std::filesystem::path was = std::filesystem::current_path();
    // The card's name is relative, so it belongs to the current folder; moving into the scratch
    // folder keeps it out of the folder the tests run in. The change holds for the whole process
    // and is undone at the end.
    std::filesystem::current_path(dir.path());
    insert_memory_card(1, "<no card inserted>");
    open();
    press("ok");
    ASSERT_NE(get_memory_card_path(1), nullptr);
    EXPECT_STREQ(get_memory_card_path(1), "<no card inserted>");
    // Ejected while the scratch folder is still current, because the card's path is relative to
    // it.
    eject_memory_card(1);
    std::filesystem::current_path(was);
}

TEST_F(config_test, hotkeys_show_their_defaults_and_refuse_reserved_keys) {
    open();
    show_tab("misc_page");
    const char* const defaults[hotkey_count] = {
        "TAB", "NUMPADENTER", "ADD", "SUBTRACT", "PGDN", "PGUP", "DIVIDE", "BACKSPACE",
        "F11", "NUMPAD9", "NUMPAD3", "NUMPAD8", "NUMPAD2", "NUMPAD7", "NUMPAD1", "F12",
    };
    // The table follows the order of hotkey_keys, whose entries also complete the controls' object
    // names.
    for (u32 i = 0; i < hotkey_count; ++i) {
        std::string name = std::string("hotkey_") + hotkey_keys[i];
        EXPECT_EQ(get<binding_control>(name.c_str())->text(), defaults[i]) << name;
    }

    binding_control* c = control("hotkey_ScreenShot");
    // F1 to F10 and then Escape are refused one after the other. Each leaves F12 in place, and a
    // refused key does not count as an edit.
    for (u32 evdev = evdev_f1; evdev < evdev_f1 + 10; ++evdev)
        key(c, evdev);
    key(c, evdev_escape);
    EXPECT_EQ(c->text(), "F12");
    EXPECT_FALSE(apply_enabled());
    EXPECT_TRUE(sheet->isVisible());  // Escape went to the control

    key(c, evdev_return);  // bound, not the sheet's OK
    EXPECT_EQ(c->text(), "RETURN");
    EXPECT_TRUE(sheet->isVisible());
    press("ok");
    // The stored number is the scan code of Return, 28 or 0x1c, the same as its input event code.
    EXPECT_EQ(settings.hotkeys[hotkey_screenshot], 0x1c);
}

TEST_F(config_test, keys_bind_by_scan_code_without_repeats) {
    open();
    show_tab("controllers_page");
    binding_control* l1 = control("input_L1");
    key(l1, evdev_rshift);
    // The text has two halves, joystick before the slash and key after it, with a dash for a half
    // that is not bound.
    EXPECT_EQ(l1->text(), "-/RSHIFT");
    binding_control* r1 = control("input_R1");
    key(r1, evdev_lshift);
    EXPECT_EQ(r1->text(), "-/LSHIFT");
    // Q would be stored as 0x10; the key stays 0x2a, left Shift, because the event is marked as a
    // repeat.
    key(r1, evdev_q, true);  // an auto-repeat
    EXPECT_EQ(r1->key(), 0x2a);
    binding_control* select = control("input_Select");
    key(select, evdev_tab);  // the control's, not the focus chain's
    EXPECT_EQ(select->text(), "-/TAB");
    // The context menu's clear of the key alone.
    binding_control* start = get<binding_control>("input_Start");
    // Type 0 with code 2 is a button and reads "Joy2"; it gives the control a joystick half that
    // must outlast the clearing of the key.
    start->set_joystick(0, 2);
    // The menu is not opened, as that would wait for a user; its action is triggered directly, and
    // the test frees the menu.
    std::unique_ptr<QMenu> menu(start->make_menu());
    menu->findChild<QAction*>("clear_key")->trigger();
    EXPECT_EQ(start->text(), "Joy2/-");
    press("ok");
    EXPECT_EQ(settings.bindings[0][pad_l1].key, 0x36);
    EXPECT_EQ(settings.bindings[0][pad_r1].key, 0x2a);
    EXPECT_EQ(settings.bindings[0][pad_select].key, 0x0f);
    EXPECT_EQ(settings.bindings[0][pad_start].key, -1);
    EXPECT_EQ(settings.bindings[0][pad_start].joystick_code, 2);
}

TEST_F(config_test, joystick_movements_bind_buttons_hats_and_axes) {
    struct row {
        const char* input;
        std::vector<float> axis0;  // the stick's positions, one per tick pair
        int button;                // pressed after the movement, -1 none
        u8 hat;
        const char* shown;
    };
    const row rows[] = {
        {"input_Cross", {0, 0.3f, 0.7f, 0.2f, 0}, -1, 0, "Axis0 +ve/Z"},
        {"input_Cross", {0, -0.8f, 0}, -1, 0, "Axis0 -ve/Z"},
        {"input_Cross", {0, 0.4f, 0}, -1, 0, "-/Z"},
        {"input_Cross", {0, 0.05f, 0}, -1, 0, "-/Z"},
        {"input_LStickX", {0, 0.7f, 0}, -1, 0, "Axis0/-"},
        {"input_LStickX", {0, 0.09f, -0.05f, 0}, -1, 0, "-/-"},
        {"input_Start", {0}, 3, 0, "Joy3/RETURN"},
        {"input_Start", {0}, -1, joystick_backend::hat_up, "JoyUp/RETURN"},
    };
    // Cross is a button, so it takes one direction of an axis and needs a large movement: 0.7
    // binds and 0.4 does not. LStickX takes the whole axis without a direction, and 0.09 is too
    // little for it. The key half stays as it was in each row.
    for (const row& r : rows) {
        fake_pad& pad = backend.pads[1];  // the device of slot 0
        ASSERT_EQ(joy.current_device(0)->name, "Stick Two");
        // Two axes rest away from zero, and that offset alone must not be taken for a movement.
        pad.axes = {0, 128, 100};
        pad.buttons.assign(12, false);
        pad.hats = {0};
        open();
        show_tab("controllers_page");
        binding_control* c = control(r.input);
        // The fake stick takes whole numbers, so 0.7 becomes 22936 of 32767. The ticks are called
        // by hand in place of a timer, two for each position.
        for (float v : r.axis0) {
            pad.axes[0] = s32(v * 32767);
            c->tick();
            c->tick();
        }
        if (r.button >= 0)
            pad.buttons[size_t(r.button)] = true;
        // Rows without a hat set 0 here, the same value the hat had when the sheet was opened.
        pad.hats = {r.hat};
        c->tick();
        c->tick();
        EXPECT_EQ(get<binding_control>(r.input)->text(), r.shown) << r.input;
        // Nothing is stored, so the next row starts from the default bindings again.
        press("cancel");
    }
}

TEST_F(config_test, joystick_bindings_the_device_cannot_produce_are_unbound) {
    struct row {
        s32 type, code;
        const char* shown;
        s32 stored;
    };
    const row rows[] = {
        {0, 11, "Joy11/Z", 11},  // the last of twelve buttons
        {0, 12, "-/Z", -1},
        {0, s32(0x80010004u), "JoyRight/Z", s32(0x80010004u)},
        {0, s32(0x80010005u), "-/Z", -1},
        {2, 2, "Axis2 -ve/Z", 2},
        {1, 3, "-/Z", -1},  // three axes
        {9, 0, "-/Z", -1},
        {-1, 0, "-/Z", -1},
    };
    // The check is against the device now in the slot, with its twelve buttons and three axes. A
    // button numbered 12 is one too far, is shown as a dash and is stored as -1, while the key
    // half, Z, is kept.
    for (const row& r : rows) {
        settings.bindings[0][pad_cross].type = r.type;
        settings.bindings[0][pad_cross].joystick_code = r.code;
        open();
        EXPECT_EQ(get<binding_control>("input_Cross")->text(), r.shown) << r.type << " " << r.code;
        press("ok");
        EXPECT_EQ(settings.bindings[0][pad_cross].joystick_code, r.stored) << r.type << " " << r.code;
    }
}

TEST_F(config_test, cancel_gives_the_slots_back_their_devices) {
    // The pointers are kept to show at the end that each slot has the very same device back.
    const joystick_device* first = joy.current_device(0);
    const joystick_device* second = joy.current_device(1);
    open();
    show_tab("controllers_page");
    auto* devices = get<QComboBox>("device_list");
    EXPECT_EQ(devices->currentText(), "Stick Two");
    // A device choice reaches the joysticks at once, before Apply, so Cancel has to undo it and
    // not merely drop the edits.
    devices->setCurrentIndex(0);  // none, at once
    EXPECT_EQ(joy.current_device(0), nullptr);
    EXPECT_TRUE(apply_enabled());
    // The one device list serves both ports; choosing the other port refills it from that slot.
    get<QRadioButton>("port_2")->setChecked(true);
    EXPECT_EQ(devices->currentText(), "Stick One");
    devices->setCurrentIndex(2);
    show_tab("misc_page");
    // Pressed from another tab and with both slots changed, so the page has to restore a port that
    // is not on display too.
    press("cancel");
    EXPECT_EQ(joy.current_device(0), first);
    EXPECT_EQ(joy.current_device(1), second);
}

TEST_F(config_test, a_new_pad_type_plugs_a_new_pad_and_an_unchanged_one_keeps_its_pad) {
    // Pad types count from 0 and entry 0 of the list means no pad, so type 0 appears as entry 1,
    // and entry 3 below plugs type 2.
    set_connector_pad(0, 0);
    pad_device* kept = connector_pad(0);
    // A mark on the pad: a new pad placed at the same address would pass the pointer comparison
    // but would not carry these buttons.
    kept->buttons = 0x1234;
    open();
    show_tab("controllers_page");
    EXPECT_EQ(get<QComboBox>("type_list")->currentIndex(), 1);
    get<QRadioButton>("port_2")->setChecked(true);
    auto* types = get<QComboBox>("type_list");
    EXPECT_EQ(types->currentIndex(), 0);
    types->setCurrentIndex(3);  // the third type
    EXPECT_EQ(connector_pad(1), nullptr);  // on Apply only
    press("apply");
    ASSERT_NE(connector_pad(1), nullptr);
    EXPECT_EQ(connector_pad_type(1), 2);
    EXPECT_EQ(connector_pad(0), kept);
    EXPECT_EQ(kept->buttons, 0x1234);
}

TEST_F(config_test, rumble_is_offered_for_a_rumble_pad_on_a_rumble_device) {
    // Slot 0 holds pads[1], so the swap gives rumble to the device of the first port.
    std::swap(backend.pads[0].rumble, backend.pads[1].rumble);  // slot 0's device rumbles
    // Choosing the same device again makes the joysticks pick up the changed rumble flag.
    joy.select_device(0, joy.current_device(0));                // read again
    settings.joy_rumble[0] = 0;
    set_connector_pad(0, 0);
    open();
    show_tab("controllers_page");
    auto* rumble = get<QCheckBox>("rumble");
    EXPECT_FALSE(rumble->isEnabled());  // the first type has no motors
    // Entry 2 is the second pad type, which has motors. The box becomes available as soon as the
    // type is chosen, before anything is applied.
    get<QComboBox>("type_list")->setCurrentIndex(2);
    EXPECT_TRUE(rumble->isEnabled());
    EXPECT_FALSE(rumble->isChecked());
    rumble->setChecked(true);
    press("ok");
    EXPECT_EQ(settings.joy_rumble[0], 1);
    ASSERT_NE(connector_pad(0), nullptr);
    // The choice has to reach the newly plugged pad as well as the settings.
    EXPECT_TRUE(connector_pad(0)->rumble_enabled);
}

TEST_F(config_test, graphics_sliders_show_and_keep_their_values) {
    // These values fall between the steps of the sliders, so reading them back from the slider
    // positions would change their last digits.
    settings.gamma = 0.123456f;
    settings.brightness = -0.333333f;
    settings.contrast = 0.777777f;
    machine_settings before = settings;
    open();
    EXPECT_EQ(get<QLabel>("gamma_value")->text(), "0.12");
    press("ok");
    // Compared bit by bit, because EXPECT_FLOAT_EQ would accept a value that is slightly off. A
    // slider nobody moved must hand back the exact number it was given.
    EXPECT_EQ(std::memcmp(&settings.gamma, &before.gamma, 4), 0);
    EXPECT_EQ(std::memcmp(&settings.brightness, &before.brightness, 4), 0);
    EXPECT_EQ(std::memcmp(&settings.contrast, &before.contrast, 4), 0);
    EXPECT_EQ(screens.gamma, before.gamma);  // handed to the output on apply

    open();
    get<QSlider>("gamma")->setValue(2000);
    // The same position means different values on different sliders: 2000 is 1.00 for gamma but
    // -0.60 for brightness, which fits position / 5000 - 1.
    get<QSlider>("brightness")->setValue(2000);
    EXPECT_EQ(get<QLabel>("gamma_value")->text(), "1.00");
    EXPECT_EQ(get<QLabel>("brightness_value")->text(), "-0.60");
    EXPECT_TRUE(apply_enabled());
    press("ok");
    EXPECT_FLOAT_EQ(settings.gamma, 1.0f);
    EXPECT_FLOAT_EQ(settings.brightness, -0.6f);
    EXPECT_EQ(std::memcmp(&settings.contrast, &before.contrast, 4), 0);

    // A value between steps sits on the nearest one.
    settings.contrast = 0.49995f;
    open();
    // On the brightness scale 0.49995 lies at 7499.75, and the nearest step is 7500.
    EXPECT_EQ(get<QSlider>("contrast")->value(), 7500);
    // Reset moves the sliders and nothing more; after Cancel the stored gamma and contrast are
    // still the ones from before.
    press("reset");
    EXPECT_EQ(get<QSlider>("gamma")->value(), 2000);
    press("cancel");
    EXPECT_FLOAT_EQ(settings.gamma, 1.0f);
    EXPECT_FLOAT_EQ(settings.contrast, 0.49995f);
}

TEST_F(config_test, mode_lists_show_each_mode_once_and_follow_the_adapter) {
    // A mode is stored as three numbers, and the list selects the entry that matches width, height
    // and refresh rate together.
    settings.ntsc_width = 1024, settings.ntsc_height = 768, settings.ntsc_refresh = 75;
    settings.pal_width = 800, settings.pal_height = 600, settings.pal_refresh = 60;
    open();
    auto* ntsc = get<QComboBox>("ntsc_mode");
    auto* pal = get<QComboBox>("pal_mode");
    QStringList items;
    for (int i = 0; i < ntsc->count(); ++i)
        items << ntsc->itemText(i);
    // 640x480 at 60 is offered in 16 and 32 bits but listed once, because the entries do not show
    // the depth.
    EXPECT_EQ(items, QStringList({"Default", "640x480 60hz", "800x600 60hz", "1024x768 75hz"}));
    EXPECT_EQ(ntsc->currentText(), "1024x768 75hz");
    EXPECT_EQ(pal->currentText(), "800x600 60hz");

    // Entry 0 is the automatic choice, so entry 2 is adapter 1. Both lists are rebuilt for it: a
    // mode that screen also has stays selected, and a mode it lacks falls back to Default.
    get<QComboBox>("adapter")->setCurrentIndex(2);  // the second screen lacks 800x600
    EXPECT_EQ(ntsc->currentText(), "1024x768 75hz");
    EXPECT_EQ(pal->currentText(), "Default");
    press("ok");
    EXPECT_EQ(settings.fullscreen_adapter, 1);
    EXPECT_EQ(settings.ntsc_width, 1024);
    EXPECT_EQ(settings.ntsc_refresh, 75);
    // Default is stored as -1 in the mode's fields, so the old 800x600 does not linger behind it.
    EXPECT_EQ(settings.pal_width, -1);
    EXPECT_EQ(settings.pal_refresh, -1);
}

TEST_F(config_test, graphics_flags_round_trip) {
    // Frame skip is set before opening and then left alone, while two other boxes are changed, so
    // the test covers both a flag that is carried through and flags that are edited.
    settings.frame_skip = true;
    settings.bilinear = false;
    open();
    EXPECT_TRUE(get<QCheckBox>("frame_skip")->isChecked());
    EXPECT_FALSE(get<QCheckBox>("bilinear")->isChecked());
    get<QCheckBox>("windowed_sync")->setChecked(false);
    get<QCheckBox>("bilinear")->setChecked(true);
    EXPECT_TRUE(apply_enabled());
    press("ok");
    EXPECT_FALSE(settings.windowed_sync);
    EXPECT_TRUE(settings.bilinear);
    EXPECT_TRUE(settings.frame_skip);
    // A flag that was neither set nor edited keeps its default, so storing the page does not clear
    // the boxes nobody touched.
    EXPECT_TRUE(settings.fullscreen_vsync);
}

}  // namespace
