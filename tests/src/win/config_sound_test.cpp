// The Sound page on Qt's offscreen platform: a front end whose sound
// devices are two records, and a real SPU that opens its output through
// them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <memory>

#include "src/headless_frontend.h"
#include "src/intc.h"
#include "src/machine.h"
#include "src/rcnt.h"
#include "src/settings.h"
#include "src/sound_stream.h"
#include "src/spu.h"
#include "src/spu_core.h"
#include "src/win/config_sheet.h"
#include "src/win/language.h"
#include "english_texts.h"
#include "support/fake_cpu.h"

namespace {

// The tests compare only the addresses of these two records, so they need static lifetime but no
// contents.
host_device_record speakers, headphones;

// The order fixes the rows of the device list: the page puts "Disabled" at 0, so speakers become
// row 1 and headphones row 2.
std::vector<sound_choice> two_devices() { return {{"Speakers", &speakers}, {"Headphones", &headphones}}; }

// Ignores the requested format and hands over a new stream that the caller must own. The last test
// casts the core's stream to capture_sound_stream, which holds because no other maker is installed
// here.
sound_stream* capture_maker(u32, u32, u32, u32, u32) { return new capture_sound_stream; }

// Chooses a device as the real front end does: while one is chosen, the
// sound cores get streams.
struct sound_frontend : headless_frontend {
    // Borrowed pointer; null stands for no chosen device.
    const host_device_record* current = nullptr;
    int releases = 0;
    void sound_device_select(const host_device_record* d) override {
        current = d;
        sound_stream_maker = capture_maker;
    }
    // Clears the maker along with the device, so a core that opens its output afterwards finds
    // nothing to build a stream with.
    void sound_device_release() override {
        current = nullptr;
        ++releases;
        sound_stream_maker = nullptr;
    }
    const host_device_record* sound_device_current() override { return current; }
};

// Members are built in declaration order and destroyed in reverse, so ram must stay above mem,
// which points into it, and intc above rc, which is constructed from it.
class sound_page_test : public ::testing::Test, ps1_clock_fixture {
protected:
    sound_frontend fe;
    // Copied while the fixture is constructed, before SetUp calls apply_sound_config, so TearDown
    // can put back the value from before the test.
    sound_settings saved = sound_config;
    std::vector<u8> ram = std::vector<u8>(0x200000);
    ps1_guest_memory mem{{ram.data(), 0x200000, true}, {}};
    ps1_intc intc;
    root_counters rc{false, intc};
    std::unique_ptr<spu_device> core;
    std::unique_ptr<config_sheet> sheet;

    // The device must be chosen before the core is built, because choosing it installs the stream
    // maker the core opens its output through. The default settings are likewise applied first.
    void SetUp() override {
        use_english_texts();
        settings = machine_settings{};
        set_frontend(&fe);
        fe.sound_device_select(&speakers);
        apply_sound_config();
        core = std::make_unique<spu_device>(intc, rc, mem);
        spu = core.get();
    }
    // The sheet goes first, while the core and front end it works on still exist. The global spu
    // is cleared before the core is deleted, so it never dangles.
    void TearDown() override {
        sheet.reset();
        spu = nullptr;
        core.reset();
        set_frontend(nullptr);
        sound_stream_maker = nullptr;
        sound_config = saved;
        settings = machine_settings{};
        clear_languages();
    }
    // Each call builds a new sheet that reads the settings afresh, so a test must store its values
    // before calling this.
    void open() {
        sheet = std::make_unique<config_sheet>(nullptr, config_services{nullptr, nullptr, two_devices});
        sheet->tabs()->setCurrentWidget(get("sound_page"));
        QApplication::processEvents();
    }
    template <typename T = QWidget>
    T* get(const char* name) {
        T* w = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Qt ignores click() on a disabled button, so this has an effect only after a change has
    // enabled Apply.
    void apply() { get<QPushButton>("apply")->click(); }
};

TEST_F(sound_page_test, the_page_shows_the_settings_and_the_chosen_device) {
    settings.native_frequency = false;
    settings.frequency = 22050;
    settings.reverb = false;
    settings.latency = 35;
    settings.xa_latency = 150;
    // Set directly, without a new select call, to show that the page asks the front end which
    // device is chosen.
    fe.current = &headphones;
    open();
    EXPECT_EQ(sheet->tabs()->tabText(sheet->tabs()->count() - 1), "Sound");
    auto* devices = get<QComboBox>("sound_device");
    ASSERT_EQ(devices->count(), 3);
    EXPECT_EQ(devices->itemText(0), "Disabled");
    EXPECT_EQ(devices->itemText(2), "Headphones");
    EXPECT_EQ(devices->currentIndex(), 2);
    EXPECT_EQ(get<QComboBox>("sound_frequency")->currentText(), "22050 hz");
    EXPECT_TRUE(get<QComboBox>("sound_frequency")->isEnabled());
    EXPECT_FALSE(get<QCheckBox>("sound_reverb")->isChecked());
    EXPECT_TRUE(get<QCheckBox>("sound_sync")->isChecked());
    EXPECT_EQ(get<QLabel>("sound_latency_value")->text(), "35ms");
    EXPECT_EQ(get<QSlider>("sound_xa_latency")->maximum(), 150);
    EXPECT_EQ(get<QLabel>("sound_xa_latency_value")->text(), "150ms");
    EXPECT_FALSE(get<QPushButton>("apply")->isEnabled());

    // A rate not in the list opens on the first entry; the native rate shows 44100.
    settings.native_frequency = false;
    settings.frequency = 12345;
    open();
    EXPECT_EQ(get<QComboBox>("sound_frequency")->currentIndex(), 0);
    // The frequency is still 12345 here, so the 44100 shown below comes from the native flag and
    // not from the stored rate.
    settings.native_frequency = true;
    open();
    EXPECT_EQ(get<QComboBox>("sound_frequency")->currentText(), "44100 hz");
    EXPECT_FALSE(get<QComboBox>("sound_frequency")->isEnabled());
}

TEST_F(sound_page_test, same_as_emulated_disables_the_list_and_applies_the_native_rate) {
    settings.native_frequency = false;
    settings.frequency = 48000;
    apply_sound_config();
    open();
    get<QCheckBox>("sound_same_as_emulated")->click();
    EXPECT_FALSE(get<QComboBox>("sound_frequency")->isEnabled());
    EXPECT_TRUE(get<QPushButton>("apply")->isEnabled());
    apply();
    EXPECT_TRUE(settings.native_frequency);
    // The configuration marks the native rate with -1, while the core reports the real 44100.
    EXPECT_EQ(sound_config.frequency, -1);
    EXPECT_EQ(core->output_rate(), 44100u);
}

TEST_F(sound_page_test, disabled_closes_the_device_and_the_core_runs_without_a_stream) {
    open();
    ASSERT_NE(core->stream, nullptr);
    get<QComboBox>("sound_device")->setCurrentIndex(0);
    apply();
    EXPECT_EQ(fe.current, nullptr);
    EXPECT_EQ(core->stream, nullptr);
    // With no stream, the core must still be able to finish its frames.
    for (int i = 0; i < 3; ++i)
        core->output_sound_frame();

    // Choosing a device again gives the core a stream.
    get<QComboBox>("sound_device")->setCurrentIndex(1);
    apply();
    EXPECT_EQ(fe.current, &speakers);
    EXPECT_NE(core->stream, nullptr);
}

TEST_F(sound_page_test, flags_and_latencies_are_stored_on_apply_and_not_on_cancel) {
    open();
    get<QCheckBox>("sound_interpolate")->click();
    get<QSlider>("sound_latency")->setValue(0);
    get<QSlider>("sound_xa_latency")->setValue(75);
    EXPECT_EQ(get<QLabel>("sound_xa_latency_value")->text(), "75ms");
    get<QPushButton>("cancel")->click();
    EXPECT_TRUE(settings.interpolate);
    EXPECT_EQ(settings.latency, 20);

    // The new sheet starts from the stored values again. Had the cancelled click leaked into the
    // settings, this click would turn interpolation back on.
    open();
    get<QCheckBox>("sound_interpolate")->click();
    get<QSlider>("sound_latency")->setValue(0);
    get<QSlider>("sound_xa_latency")->setValue(75);
    get<QPushButton>("ok")->click();
    EXPECT_FALSE(settings.interpolate);
    EXPECT_FALSE(sound_config.interpolate);
    EXPECT_EQ(settings.xa_latency, 75);
    EXPECT_EQ(settings.latency, 0);
    // A latency of 0 still gives a working stream.
    ASSERT_NE(core->stream, nullptr);
    core->output_sound_frame();
    EXPECT_FALSE(static_cast<capture_sound_stream*>(core->stream)->captured.empty());
}

}  // namespace
