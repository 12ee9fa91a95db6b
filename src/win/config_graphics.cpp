// The Graphics page of the configuration sheet: filtering, frame skip,
// idle sleep, focus pause, status icons, the full-screen modes, adapter
// and aspect, vertical sync, and gamma, brightness and contrast.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <array>
#include <cmath>

#include "src/settings.h"
#include "src/win/config_sheet.h"

namespace {

// Shows the display settings in widgets and writes them back when the page is stored. The check
// boxes are tied to their settings through flags_ and the sliders through adjustments_, so load
// and store walk those tables instead of naming each setting. The two full-screen mode lists
// depend on the adapter: rebuild_modes refills them when the page loads and when another adapter
// is picked, and store turns the chosen entries back into width, height and refresh rate. Slider
// movements reach the display only in store.
constexpr int slider_steps = 10000;

// One display adjustment: its slider, the value box beside it, and the
// value itself, which only a moved slider replaces (so that an untouched
// value is stored exactly as it was read).
struct adjustment {
    float minimum, maximum;
    float machine_settings::*setting;
    void (display_source::*apply)(float);
    QSlider* slider = nullptr;
    QLabel* shown = nullptr;
    float value = 0;

    // Maps 0 to slider_steps evenly onto minimum to maximum, so position 5000 is the midpoint. p
    // is converted before the division; between integers, every position below the end would give
    // 0.
    float of_position(int p) const { return minimum + float(p) / slider_steps * (maximum - minimum); }
    int position_of(float v) const {
        double p = std::lround(double(v - minimum) / double(maximum - minimum) * slider_steps);
        // A value outside the range pins the slider to one end, while value itself stays as it
        // was.
        return int(std::fmin(slider_steps, std::fmax(0, p)));
    }
    void show() const { shown->setText(QString::asprintf("%0.2f", double(value))); }
    void set(float v) {
        value = v;
        // Without the blocker setValue could fire valueChanged, whose handler replaces value with
        // that of the rounded position. In a range of 0 to 4, 1.0001 sits at position 2500, which
        // reads back as 1.
        QSignalBlocker quiet(slider);
        slider->setValue(position_of(v));
        show();
    }
};

class graphics_page final : public config_page {
public:
    explicit graphics_page(const config_services& services) : display_(services.display) {
        setObjectName(QStringLiteral("graphics_page"));
        auto* grid = new QGridLayout(this);
        // Once its setting exists, a new check box in this group needs just a row in the table:
        // add_flag builds it and registers it for load and store.
        struct flag {
            const char* text_id;
            const char* name;
            bool machine_settings::*setting;
        };
        static const flag general[] = {
            {"GRAPHICS_BILINEAR", "bilinear", &machine_settings::bilinear},
            {"GRAPHICS_FRAMESKIP", "frame_skip", &machine_settings::frame_skip},
            {"GRAPHICS_SLEEPIDLE", "sleep_idle", &machine_settings::sleep_when_idle},
            {"GRAPHICS_FOCUSPAUSE", "focus_pause", &machine_settings::pause_when_defocused},
            {"GRAPHICS_STATUSICONS", "status_icons", &machine_settings::status_icons},
        };
        int row = 0;
        for (const flag& f : general)
            grid->addWidget(add_flag(this, f.text_id, f.name, f.setting), row++, 0, 1, 2);

        auto* full = new QGroupBox(text_of("GRAPHICS_FULLSCREEN"), this);
        auto* full_grid = new QGridLayout(full);
        ntsc_ = add_choice(full_grid, 0, "GRAPHICS_NTSC", "ntsc_mode");
        pal_ = add_choice(full_grid, 1, "GRAPHICS_PAL", "pal_mode");
        adapter_ = add_choice(full_grid, 2, "GRAPHICS_MONITOR", "adapter");
        aspect_ = add_choice(full_grid, 3, "GRAPHICS_FULLSCREEN_ASPECTRATIO", "aspect");
        full_grid->addWidget(add_flag(full, "GRAPHICS_VSYNC", "fullscreen_vsync", &machine_settings::fullscreen_vsync),
                             4, 0, 1, 2);
        QObject::connect(adapter_, &QComboBox::currentIndexChanged, this, [this] {
            if (loading_)
                return;
            // Item 0 is Auto, so the adapter number is one less than the index and Auto becomes
            // -1.
            rebuild_modes(adapter_->currentIndex() - 1, false);
            notify_changed();
        });
        grid->addWidget(full, row++, 0, 1, 2);

        auto* windowed = new QGroupBox(text_of("GRAPHICS_WINDOWED"), this);
        auto* windowed_grid = new QGridLayout(windowed);
        windowed_grid->addWidget(add_flag(windowed, "GRAPHICS_VSYNC", "windowed_sync", &machine_settings::windowed_sync),
                                 0, 0);
        grid->addWidget(windowed, row++, 0, 1, 2);

        auto* adjust = new QGroupBox(text_of("GRAPHICS_DISPLAYADJUST"), this);
        auto* adjust_grid = new QGridLayout(adjust);
        // The slider and label pointers start out null here and are filled in by the loop below;
        // set and show must not run before that.
        adjustments_ = {{
            {0, max_gamma, &machine_settings::gamma, &display_source::set_gamma},
            {min_adjustment, max_adjustment, &machine_settings::brightness, &display_source::set_brightness},
            {min_adjustment, max_adjustment, &machine_settings::contrast, &display_source::set_contrast},
        }};
        const char* labels[3] = {"GRAPHICS_GAMMA", "GRAPHICS_BRIGHTNESS", "GRAPHICS_CONTRAST"};
        const char* names[3] = {"gamma", "brightness", "contrast"};
        for (int i = 0; i < 3; ++i) {
            adjustment& a = adjustments_[size_t(i)];
            a.slider = new QSlider(Qt::Horizontal, adjust);
            a.slider->setObjectName(QString::fromLatin1(names[i]));
            a.slider->setRange(0, slider_steps);
            a.slider->setTickInterval(2048);
            a.slider->setTickPosition(QSlider::TicksBelow);
            a.shown = new QLabel(adjust);
            a.shown->setObjectName(QString::fromLatin1(names[i]) + QStringLiteral("_value"));
            a.shown->setMinimumWidth(40);
            adjust_grid->addWidget(new QLabel(text_of(labels[i]), adjust), i, 0);
            adjust_grid->addWidget(a.slider, i, 1);
            adjust_grid->addWidget(a.shown, i, 2);
            QObject::connect(a.slider, &QSlider::valueChanged, this, [this, i](int p) {
                adjustment& moved = adjustments_[size_t(i)];
                moved.value = moved.of_position(p);
                moved.show();
                notify_changed();
            });
        }
        auto* reset = new QPushButton(text_of("GRAPHICS_RESET"), adjust);
        reset->setObjectName(QStringLiteral("reset"));
        QObject::connect(reset, &QPushButton::clicked, this, [this] {
            // set blocks the sliders' signals, so their handler does not run and the change is
            // announced by hand, once for all three.
            adjustments_[0].set(1);
            adjustments_[1].set(0);
            adjustments_[2].set(0);
            notify_changed();
        });
        adjust_grid->addWidget(reset, 3, 2);
        grid->addWidget(adjust, row++, 0, 1, 2);
        grid->setRowStretch(row, 1);
    }

    const char* title_id() const override { return "GRAPHICS_TAB"; }

    void load() override {
        // Clearing and filling adapter_ signals index changes; with the flag up they do not set
        // off rebuild_modes before the right adapter is selected.
        loading_ = true;
        for (const auto& [box, setting] : flags_)
            box->setChecked(settings.*setting);
        for (adjustment& a : adjustments_)
            a.set(settings.*a.setting);
        adapter_->clear();
        adapter_->addItem(text_of("GRAPHICS_AUTO"));
        int adapters = display_ ? display_->adapter_count() : 0;
        for (int i = 0; i < adapters; ++i)
            adapter_->addItem(display_->adapter_name(i));
        // An adapter that is gone means Auto.
        s32 adapter = settings.fullscreen_adapter;
        // With two adapters a stored 1 selects item 2, while a stored 2 falls to item 0 and is
        // saved as -1 by the next store.
        adapter_->setCurrentIndex(adapter >= 0 && adapter < adapters ? adapter + 1 : 0);
        fill_choice(aspect_,
                    {QStringLiteral("No correction"), QStringLiteral("Auto"), QStringLiteral("4:3"),
                     QStringLiteral("5:4"), QStringLiteral("16:9"), QStringLiteral("16:10")},
                    -1, settings.fullscreen_aspect, -1);
        // Comes after the adapter is selected, since the modes listed are those of that adapter.
        // On the first load the mode lists are still empty, so the wanted modes have to come from
        // the settings.
        rebuild_modes(adapter_->currentIndex() - 1, true);
        loading_ = false;
    }

    void store() override {
        for (const auto& [box, setting] : flags_)
            settings.*setting = box->isChecked();
        settings.fullscreen_adapter = adapter_->currentIndex() - 1;
        // Size and rate are stored instead of the list index, so the choice can be found again if
        // the adapter numbers its modes differently.
        store_mode(ntsc_, &settings.ntsc_width, &settings.ntsc_height, &settings.ntsc_refresh);
        store_mode(pal_, &settings.pal_width, &settings.pal_height, &settings.pal_refresh);
        settings.fullscreen_aspect = chosen_value(aspect_, -1);
        for (const adjustment& a : adjustments_) {
            settings.*a.setting = a.value;
            if (display_)
                (display_->*a.apply)(a.value);
        }
    }

private:
    struct triple {
        // All three at -1 stand for the default mode, the entry at the top of both lists.
        s32 width = -1, height = -1, refresh = -1;
    };

    QCheckBox* add_flag(QWidget* parent, const char* text_id, const char* name, bool machine_settings::*setting) {
        auto* box = new QCheckBox(text_of(text_id), parent);
        box->setObjectName(QString::fromLatin1(name));
        QObject::connect(box, &QCheckBox::toggled, this, [this] { notify_changed(); });
        flags_.push_back({box, setting});
        return box;
    }

    triple selected_mode(const QComboBox* list) const {
        // The data is the display's mode number, not the row, and -1 marks the default entry. The
        // list has to be filled first: an empty one has no data, toInt then gives 0, and that
        // would be taken for mode 0.
        int index = list->currentData().toInt();
        if (index < 0 || !display_)
            return {};
        // While the adapter is being switched, adapter_ already shows the new one, but the list
        // still holds mode numbers of the adapter in adapter_shown_.
        display_mode m = display_->mode(index, adapter_shown_);
        return {s32(m.width), s32(m.height), s32(m.refresh_rate)};
    }

    void store_mode(const QComboBox* list, s32* width, s32* height, s32* refresh) const {
        triple t = selected_mode(list);
        *width = t.width;
        *height = t.height;
        *refresh = t.refresh;
    }

    // Both mode lists for an adapter, each mode once, keeping the chosen
    // modes (from the settings when loading) where the adapter has them.
    void rebuild_modes(int adapter, bool from_settings) {
        triple want_ntsc, want_pal;
        if (from_settings) {
            want_ntsc = {settings.ntsc_width, settings.ntsc_height, settings.ntsc_refresh};
            want_pal = {settings.pal_width, settings.pal_height, settings.pal_refresh};
        } else {
            // Read before the lists are cleared and before adapter_shown_ changes at the end,
            // since the entries are mode numbers of the old adapter.
            want_ntsc = selected_mode(ntsc_);
            want_pal = selected_mode(pal_);
        }
        // The old value is put back at the end, so a call from load does not lower the flag that
        // load raised.
        bool was_loading = loading_;
        loading_ = true;
        ntsc_->clear();
        pal_->clear();
        for (QComboBox* list : {ntsc_, pal_})
            list->addItem(text_of("GRAPHICS_DEFAULT"), -1);
        // Row 0 is the default entry and stays chosen when the adapter lacks the wanted mode.
        int ntsc_at = 0, pal_at = 0;
        int count = display_ ? display_->mode_count(adapter) : 0;
        std::vector<display_mode> seen;
        for (int i = 0; i < count; ++i) {
            display_mode m = display_->mode(i, adapter);
            bool repeated = false;
            for (const display_mode& s : seen)
                repeated |= s.width == m.width && s.height == m.height && s.refresh_rate == m.refresh_rate;
            if (repeated)
                continue;
            seen.push_back(m);
            QString text = QString::asprintf("%dx%d %dhz", int(m.width), int(m.height), int(m.refresh_rate));
            // Skipped repeats leave gaps in the numbers: if modes 0 and 1 are equal and 2 differs,
            // the rows carry -1, 0 and 2. That is why each row keeps i as its data.
            for (QComboBox* list : {ntsc_, pal_})
                list->addItem(text, i);
            auto matches = [&m](const triple& t) {
                return s32(m.width) == t.width && s32(m.height) == t.height && s32(m.refresh_rate) == t.refresh;
            };
            if (matches(want_ntsc))
                ntsc_at = ntsc_->count() - 1;
            if (matches(want_pal))
                pal_at = pal_->count() - 1;
        }
        ntsc_->setCurrentIndex(ntsc_at);
        pal_->setCurrentIndex(pal_at);
        adapter_shown_ = adapter;
        loading_ = was_loading;
    }

    display_source* display_;
    std::vector<std::pair<QCheckBox*, bool machine_settings::*>> flags_;
    std::array<adjustment, 3> adjustments_{};
    QComboBox* ntsc_ = nullptr;
    QComboBox* pal_ = nullptr;
    QComboBox* adapter_ = nullptr;
    QComboBox* aspect_ = nullptr;
    // The adapter whose mode numbers the two lists hold, -1 for Auto; only rebuild_modes changes
    // it.
    int adapter_shown_ = -1;
};

}  // namespace

config_page* make_graphics_page(const config_services& services) { return new graphics_page(services); }
