// The configuration sheet: one modal dialog of tabbed pages (Paths, BIOS,
// Memory cards, Graphics, Controllers, CD-ROM, Misc) with OK, Cancel and
// Apply. Each page loads its controls from the settings once, when the
// sheet opens, and keeps its edits while other tabs are shown; Apply and
// OK store every page, Cancel stores none. No frames run while the sheet
// is up, so the pages may poll the joysticks themselves.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/types.h"
#include "src/win/video_modes.h"

class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QPushButton;
class QTabWidget;
class host_joysticks;

// The screens and the display adjustments as the Graphics page sees them
// (tests replace them).
class display_source {
public:
    virtual ~display_source() = default;
    virtual int adapter_count();
    virtual QString adapter_name(int adapter);
    virtual int mode_count(int adapter);
    virtual display_mode mode(int index, int adapter);
    virtual void set_gamma(float gamma);
    virtual void set_brightness(float brightness);
    virtual void set_contrast(float contrast);
};

// What the pages act on besides the settings.
struct config_services {
    host_joysticks* joysticks = nullptr;
    display_source* display = nullptr;
};
// The program's joysticks and screens.
config_services default_config_services();

class config_page : public QWidget {
public:
    using QWidget::QWidget;
    virtual const char* title_id() const = 0;
    // From the settings into the controls.
    virtual void load() = 0;
    // From the controls into the settings (and the machine where a page
    // acts at once).
    virtual void store() = 0;
    // The sheet closes without storing.
    virtual void cancel() {}

    // Called on every edit the user makes (enables Apply).
    std::function<void()> changed;

protected:
    void notify_changed() {
        if (changed && !loading_)
            changed();
    }
    // A labelled drop-down in a row of the grid (label in column 0); a
    // choice the user makes notifies.
    QComboBox* add_choice(QGridLayout* grid, int row, const char* label_id, const char* name);

    // Set while load() fills the controls: no notifications then.
    bool loading_ = false;
};

// Fills a drop-down whose entries stand for the values first, first + 1,
// ... and selects the value; a value outside them selects fallback.
void fill_choice(QComboBox* list, const std::vector<QString>& texts, s32 first, s32 value, s32 fallback);
// The value the selected entry stands for.
s32 chosen_value(const QComboBox* list, s32 first);

class config_sheet : public QDialog {
public:
    config_sheet(QWidget* owner, const config_services& services);

    QTabWidget* tabs() const { return tabs_; }
    const std::vector<config_page*>& pages() const { return pages_; }
    void apply();
    void accept() override;
    void reject() override;

private:
    QTabWidget* tabs_;
    QPushButton* apply_;
    std::vector<config_page*> pages_;
};

// Builds the sheet and runs it modally; returns when it closes.
void run_config_sheet(QWidget* owner);

// The text of a string id in the current language (the id when no
// language has it).
QString text_of(const char* id);

// The pages, for the sheet's list.
config_page* make_paths_page(const config_services& services);
config_page* make_bios_page(const config_services& services);
config_page* make_memory_card_page(const config_services& services);
config_page* make_graphics_page(const config_services& services);
config_page* make_controllers_page(const config_services& services);
config_page* make_cdrom_page(const config_services& services);
config_page* make_misc_page(const config_services& services);
