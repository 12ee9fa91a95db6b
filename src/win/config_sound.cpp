// The Sound page of the configuration sheet: output device, output rate,
// sync, reverb and interpolation, and the two latencies. Apply reopens the
// output at once where the device, rate or latency changed.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <algorithm>
#include <array>

#include "src/frontend.h"
#include "src/settings.h"
#include "src/win/config_sheet.h"

namespace {

// A drop-down index is also an index into this table: load() adds the entries in this order and
// store() reads the rate back by position.
constexpr std::array<s32, 5> frequencies = {8000, 11025, 22050, 44100, 48000};
// The rate displayed while the native box is checked; the drop-down is then disabled.
constexpr s32 shown_native_frequency = 44100;
// The step applies to keys, page clicks and tick marks only. Dragging or loading can still give a
// value such as 7.
constexpr int max_latency_ms = max_sound_latency, latency_step_ms = 5;

// Device entry 0 means disabled, and entry i + 1 stands for devices_[i]. load() and store() both
// depend on that offset, so an entry added before the devices must change both.
class sound_page final : public config_page {
public:
    explicit sound_page(const config_services& services) : lister_(services.sound_devices) {
        setObjectName(QStringLiteral("sound_page"));
        auto* grid = new QGridLayout(this);
        device_ = add_choice(grid, 0, "SOUND_DEVICE", "sound_device");
        frequency_ = add_choice(grid, 1, "SOUND_FREQUENCY", "sound_frequency");
        native_ = add_box(grid, 2, "SOUND_SAMEASEMULATED", "sound_same_as_emulated");
        sync_ = add_box(grid, 3, "SOUND_SYNCSOUND", "sound_sync");
        reverb_ = add_box(grid, 4, "SOUND_REVERB", "sound_reverb");
        interpolate_ = add_box(grid, 5, "SOUND_INTERPOLATE", "sound_interpolate");
        latency_ = add_latency(grid, 6, "SOUND_LATENCY", "sound_latency");
        xa_latency_ = add_latency(grid, 7, "SOUND_XALATENCY", "sound_xa_latency");
        QObject::connect(native_, &QCheckBox::toggled, frequency_, [this](bool on) { frequency_->setEnabled(!on); });
        grid->setRowStretch(8, 1);
        grid->setColumnStretch(1, 1);
    }
    const char* title_id() const override { return "SOUND_TAB"; }

    void load() override {
        // Filling the lists and boxes below emits their change signals; this keeps them from
        // counting as user edits.
        loading_ = true;
        // Without a lister the list stays empty and only the disabled entry is offered.
        devices_ = lister_ ? lister_() : std::vector<sound_choice>{};
        device_->clear();
        device_->addItem(text_of("SOUND_DISABLED"));
        const host_device_record* current = get_frontend().sound_device_current();
        // Stays 0, the disabled entry, when no device is current or the current one is not listed.
        // Devices match by address, so the second device being current selects entry 2.
        int selected = 0;
        for (size_t i = 0; i < devices_.size(); ++i) {
            device_->addItem(devices_[i].description);
            if (current && devices_[i].device == current)
                selected = int(i) + 1;
        }
        device_->setCurrentIndex(selected);

        frequency_->clear();
        s32 shown = settings.native_frequency ? shown_native_frequency : settings.frequency;
        // A rate missing from the table leaves this at 0, which selects 8000 hz.
        int at = 0;
        for (size_t i = 0; i < frequencies.size(); ++i) {
            frequency_->addItem(QString::asprintf("%d hz", frequencies[i]));
            if (frequencies[i] == shown)
                at = int(i);
        }
        frequency_->setCurrentIndex(at);
        native_->setChecked(settings.native_frequency);
        // Set directly because toggled fires only when the box changes state, so setChecked()
        // alone may not reach the handler.
        frequency_->setEnabled(!settings.native_frequency);
        sync_->setChecked(settings.sound_sync);
        reverb_->setChecked(settings.reverb);
        interpolate_->setChecked(settings.interpolate);
        latency_.set(settings.latency);
        xa_latency_.set(settings.xa_latency);
        loading_ = false;
    }

    void store() override {
        int d = device_->currentIndex();
        // Entry 0 or no selection (-1) gives null, meaning no device. With two devices, entry 2
        // passes the check and picks devices_[1].
        const host_device_record* device =
            d >= 1 && size_t(d) <= devices_.size() ? devices_[size_t(d - 1)].device : nullptr;
        // With no selection currentIndex() is -1; max() turns that into the first rate instead of
        // an index outside the table.
        s32 frequency = frequencies[size_t(std::max(0, frequency_->currentIndex()))];
        // These four go straight into settings, and must be there before apply_sound_config(),
        // which takes no arguments. Device, rate, native flag and latency are instead handed to
        // apply_sound_settings().
        settings.sound_sync = sync_->isChecked();
        settings.reverb = reverb_->isChecked();
        settings.interpolate = interpolate_->isChecked();
        settings.xa_latency = xa_latency_.slider->value();
        // The flags act without a restart; the rest may reopen the output.
        apply_sound_config();
        apply_sound_settings(device, frequency, native_->isChecked(), latency_.slider->value());
    }

private:
    // Copied freely, since it only borrows the two widgets; the page owns them.
    struct latency_row {
        QSlider* slider = nullptr;
        QLabel* shown = nullptr;
        void show() const { shown->setText(QString::asprintf("%dms", slider->value())); }
        void set(s32 ms) {
            // Blocking the slider also silences the handler that updates the label, hence the
            // explicit show() below.
            QSignalBlocker quiet(slider);
            // A stored value outside the slider's range is pulled to the nearer end, so -5 shows
            // as 0ms.
            slider->setValue(std::clamp(ms, 0, max_latency_ms));
            show();
        }
    };

    QCheckBox* add_box(QGridLayout* grid, int row, const char* text_id, const char* name) {
        auto* box = new QCheckBox(text_of(text_id), this);
        box->setObjectName(QString::fromLatin1(name));
        grid->addWidget(box, row, 0, 1, 3);
        QObject::connect(box, &QCheckBox::toggled, this, [this] { notify_changed(); });
        return box;
    }

    latency_row add_latency(QGridLayout* grid, int row, const char* label_id, const char* name) {
        latency_row r;
        r.slider = new QSlider(Qt::Horizontal, this);
        r.slider->setObjectName(QString::fromLatin1(name));
        r.slider->setRange(0, max_latency_ms);
        r.slider->setSingleStep(latency_step_ms);
        r.slider->setPageStep(latency_step_ms);
        r.slider->setTickInterval(latency_step_ms);
        r.slider->setTickPosition(QSlider::TicksBelow);
        r.shown = new QLabel(this);
        r.shown->setObjectName(QString::fromLatin1(name) + QStringLiteral("_value"));
        auto* label = new QLabel(text_of(label_id), this);
        label->setBuddy(r.slider);
        grid->addWidget(label, row, 0);
        grid->addWidget(r.slider, row, 1);
        grid->addWidget(r.shown, row, 2);
        // The handler outlives the local r, so it captures a copy of the label pointer rather than
        // a reference to r.
        QLabel* shown = r.shown;
        // The label follows every change of the slider, while notify_changed() decides whether it
        // counts as an edit.
        QObject::connect(r.slider, &QSlider::valueChanged, this, [this, shown](int v) {
            shown->setText(QString::asprintf("%dms", v));
            notify_changed();
        });
        return r;
    }

    sound_device_lister lister_;
    // The list as load() last saw it. store() indexes this copy rather than listing again, so the
    // positions still match the drop-down.
    std::vector<sound_choice> devices_;
    QComboBox* device_ = nullptr;
    QComboBox* frequency_ = nullptr;
    QCheckBox* native_ = nullptr;
    QCheckBox* sync_ = nullptr;
    QCheckBox* reverb_ = nullptr;
    QCheckBox* interpolate_ = nullptr;
    latency_row latency_, xa_latency_;
};

}  // namespace

// Created without a parent; the sheet's addTab() call takes ownership.
config_page* make_sound_page(const config_services& services) { return new sound_page(services); }
