// The reverb dialog on Qt's offscreen platform over a real SPU, with the
// fake machine's pause sources.
#include "src/win/reverb_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QSlider>
#include <cmath>
#include <memory>

#include "fake_machine.h"
#include "src/frame.h"
#include "src/intc.h"
#include "src/machine.h"
#include "src/rcnt.h"
#include "src/spu.h"
#include "src/win/language.h"
#include "english_texts.h"
#include "src/win/main_window.h"
#include "support/fake_cpu.h"

namespace {

// Indexes into the reverb parameters, one for each kind of range tested below: pole runs from -1
// to 0.5, l1 from 0 to 250.
constexpr int pole = 0, l1 = 2;

// Puts a real spu_device on 2 MB of guest memory and publishes it through the global spu, as the
// dialog needs a device to edit. The order of the members matters: mem points into ram, rc refers
// to intc, and core is built from all of these, so they are constructed before it and destroyed
// after it.
class reverb_dialog_test : public ::testing::Test, ps1_clock_fixture {
protected:
    std::vector<u8> ram = std::vector<u8>(0x200000);
    ps1_guest_memory mem{{ram.data(), 0x200000, true}, {}};
    ps1_intc intc;
    root_counters rc{false, intc};
    std::unique_ptr<spu_device> core;
    const reverb_preset& room = reverb_presets[1];

    void SetUp() override {
        fake_machine::install();
        use_english_texts();
        ASSERT_TRUE(create_main_window());
        get_main_window()->show();
        core = std::make_unique<spu_device>(intc, rc, mem);
        spu = core.get();
        machine_mode = 0;
    }
    // The global pointer is cleared before the device it points to is destroyed, and the window
    // goes after both. A test may already have dropped the device itself; a second reset does
    // nothing.
    void TearDown() override {
        spu = nullptr;
        core.reset();
        destroy_main_window();
        QApplication::processEvents();
        clear_languages();
    }
    // select_reverb_preset takes no argument, so the registers have to hold the preset's values
    // before it is called.
    void choose_room() {
        core->regs.reverb = room.regs;
        core->select_reverb_preset();
    }
    reverb_dialog* open() {
        open_reverb_dialog(get_main_window());
        QApplication::processEvents();
        return current_reverb_dialog();
    }
    // setText would change the text without the textEdited signal, and the edit would not count as
    // typing.
    static void type(QLineEdit* edit, const QString& text) {
        edit->clear();
        edit->setFocus();
        edit->insert(text);  // as typed: textEdited fires
    }
};

TEST_F(reverb_dialog_test, opens_once_and_only_once_a_reverb_was_chosen_in_ps1_mode) {
    EXPECT_EQ(open(), nullptr);  // the guest has set no reverb yet
    choose_room();
    machine_mode = 1;
    EXPECT_EQ(open(), nullptr);
    machine_mode = 0;
    reverb_dialog* d = open();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(open(), d);
    EXPECT_EQ(get_main_window()->findChildren<reverb_dialog*>().size(), 1);
    EXPECT_EQ(d->windowTitle(), "Reverb");
    EXPECT_EQ(d->edit(l1)->text(), QString::asprintf("%0.4f", double(room.params[l1])));
    // The slider's 0 to 32767 covers l1's 0 to 250, with the fraction cut off.
    EXPECT_EQ(d->slider(l1)->value(), int(room.params[l1] / 250 * 32767));

    // Closing forgets it, so that the menu opens it again.
    d->close();
    QApplication::processEvents();
    EXPECT_EQ(current_reverb_dialog(), nullptr);
    EXPECT_NE(open(), nullptr);

    // The machine going away takes the dialog with it.
    spu = nullptr;
    core.reset();
    EXPECT_EQ(current_reverb_dialog(), nullptr);
}

TEST_F(reverb_dialog_test, typed_values_are_limited_and_bad_numbers_store_zero) {
    choose_room();
    reverb_dialog* d = open();
    ASSERT_NE(d, nullptr);
    float* params = core->editable_reverb_params();
    // The slider follows the stored value, not the text. For l1 it is stored / 250 * 32767, so 125
    // gives 16383.5, cut to 16383. For pole it is (stored + 1) / 1.5 * 32767, so the 0 stored for
    // "12abc" gives 21844, two thirds of the way along and not the left end. Infinity counts as a
    // bad number and stores 0, while 1e9 is limited to 250.
    struct row {
        int index;
        const char* text;
        float stored;
        int slider;
    } rows[] = {
        {l1, "300", 250, 32767}, {l1, "abc", 0, 0},     {l1, "nan", 0, 0},  {l1, "inf", 0, 0},
        {l1, "-inf", 0, 0},      {l1, "125", 125, 16383}, {l1, "1e9", 250, 32767},
        {pole, "-5", -1, 0},     {pole, "0.5", 0.5f, 32767}, {pole, "12abc", 0, 21844},
    };
    for (const row& r : rows) {
        type(d->edit(r.index), QString::fromLatin1(r.text));
        EXPECT_EQ(params[r.index], r.stored) << r.text;
        EXPECT_EQ(d->slider(r.index)->value(), r.slider) << r.text;
        EXPECT_EQ(d->edit(r.index)->text(), QString::fromLatin1(r.text));  // left as typed
    }
    // The SPU's copy changed; the preset table did not.
    EXPECT_EQ(core->active_params, params);
    // The last row left pole at 0, which differs from the preset's own value.
    EXPECT_NE(params[pole], room.params[pole]);
    EXPECT_EQ(reverb_presets[1].params[l1], room.params[l1]);
    EXPECT_NE(reverb_presets[1].params[l1], 0.0f);
}

TEST_F(reverb_dialog_test, dragging_a_slider_acts_at_once) {
    choose_room();
    reverb_dialog* d = open();
    ASSERT_NE(d, nullptr);
    QSlider* s = d->slider(pole);
    // While the slider is held down, setSliderPosition emits sliderMoved, as a drag with the mouse
    // does.
    s->setSliderDown(true);
    s->setSliderPosition(32767);
    EXPECT_EQ(core->editable_reverb_params()[pole], 0.5f);
    EXPECT_EQ(d->edit(pole)->text(), "0.5000");
    s->setSliderPosition(0);
    EXPECT_EQ(core->editable_reverb_params()[pole], -1.0f);
    EXPECT_EQ(d->edit(pole)->text(), "-1.0000");
    s->setSliderDown(false);
    // A change that is no drag (a click on the groove, the keys) does nothing.
    s->setValue(32767);
    // With the slider released, setValue emits valueChanged but not sliderMoved, so the parameter
    // keeps the -1 from the drag although the slider now stands at its far end.
    EXPECT_EQ(core->editable_reverb_params()[pole], -1.0f);
}

TEST_F(reverb_dialog_test, moving_between_the_dialog_and_the_main_window_keeps_the_machine_running) {
    choose_room();
    reverb_dialog* d = open();
    ASSERT_NE(d, nullptr);
    QMainWindow* w = get_main_window();
    QApplication::setActiveWindow(w);
    QApplication::processEvents();
    QApplication::setActiveWindow(d);
    QApplication::processEvents();
    EXPECT_EQ(fake_machine::pause_mask, 0u);
    QApplication::setActiveWindow(w);
    QApplication::processEvents();
    EXPECT_EQ(fake_machine::pause_mask, 0u);

    // Focus leaving the program from the dialog pauses; closing the dialog lifts its pause.
    QApplication::setActiveWindow(d);
    QApplication::processEvents();
    QApplication::setActiveWindow(nullptr);
    QApplication::processEvents();
    // The mask has one bit for each pause source, so only the dialog's own bit is tested here; the
    // checks above want the whole mask empty.
    EXPECT_NE(fake_machine::pause_mask & (1u << pause_reverb_dialog), 0u);
    d->close();
    QApplication::processEvents();
    EXPECT_EQ(fake_machine::pause_mask & (1u << pause_reverb_dialog), 0u);
}

}  // namespace
