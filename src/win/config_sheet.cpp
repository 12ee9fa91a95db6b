/*
 * Builds the settings dialog and moves values between its pages and the program's settings. The
 * constructor runs the factory table in tab order, loading each page, hooking its changed callback
 * to the Apply button and adding it as a tab. apply() sends the same pages through store() and
 * then writes the settings once; OK goes through apply() before closing, while Cancel calls the
 * pages' cancel() instead. The free functions give the pages their texts, labelled rows and
 * drop-down mapping.
 */
#include "src/win/config_sheet.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "src/frontend.h"
#include "src/settings.h"
#include "src/win/joystick.h"
#include "src/win/language.h"
#include "src/win/sound_out.h"
#include "src/win/video.h"

namespace {

using page_factory = config_page* (*)(const config_services&);

// The pages in tab order.
constexpr page_factory page_factories[] = {
    make_paths_page,    make_bios_page,  make_memory_card_page, make_graphics_page,
    make_controllers_page, make_cdrom_page, make_misc_page,     make_sound_page,
};

}  // namespace

// Tries the current language, then the built-in English text, and last the id itself, so a missing
// translation shows up instead of a blank.
QString text_of(const char* id) {
    const char16_t* text = lookup_string(id);
    if (!text)
        text = builtin_english_text(id);
    return text ? QString::fromUtf16(text) : QString::fromLatin1(id);
}

// currentIndexChanged also fires when code fills the list, so load() has to hold loading_ true
// meanwhile to keep notify_changed() quiet.
QComboBox* config_page::add_choice(QGridLayout* grid, int row, const char* label_id, const char* name) {
    auto* list = new QComboBox(this);
    list->setObjectName(QString::fromLatin1(name));
    auto* label = new QLabel(text_of(label_id), this);
    label->setBuddy(list);
    grid->addWidget(label, row, 0);
    grid->addWidget(list, row, 1);
    QObject::connect(list, &QComboBox::currentIndexChanged, this, [this] { notify_changed(); });
    return list;
}

// Connects no signals: the caller wires the returned edit and button, which page owns.
path_row add_path_row(QWidget* page, QGridLayout* grid, int row, const char* label_id, const char* name,
                      int max_length) {
    auto* label = new QLabel(text_of(label_id), page);
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(max_length);
    label->setBuddy(edit);
    auto* browse = new QPushButton(QStringLiteral("..."), page);
    browse->setObjectName(QStringLiteral("browse_") + QString::fromLatin1(name));
    browse->setMaximumWidth(32);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(browse, row, 2);
    return {edit, browse};
}

// value and fallback are values, not indexes. With first 1 and three texts, value 3 selects index
// 2; value 5 gives index 4, out of range, so fallback 1 selects index 0.
void fill_choice(QComboBox* list, const std::vector<QString>& texts, s32 first, s32 value, s32 fallback) {
    list->clear();
    for (const QString& t : texts)
        list->addItem(t);
    s32 count = static_cast<s32>(texts.size());
    s32 index = value - first;
    list->setCurrentIndex(index >= 0 && index < count ? index : fallback - first);
}

// Reverses fill_choice(), so first must match: index 2 with first 1 gives 3. With nothing selected
// the result is first - 1.
s32 chosen_value(const QComboBox* list, s32 first) { return list->currentIndex() + first; }

int display_source::adapter_count() { return video_adapter_count(); }
QString display_source::adapter_name(int adapter) {
    char name[256];
    video_adapter_name(adapter, name, sizeof name);
    return QString::fromUtf8(name);
}
int display_source::mode_count(int adapter) { return video_mode_count(adapter); }
display_mode display_source::mode(int index, int adapter) { return video_get_mode(index, adapter); }
void display_source::set_gamma(float gamma) { get_frontend().video_set_gamma(gamma); }
void display_source::set_brightness(float brightness) { get_frontend().video_set_brightness(brightness); }
void display_source::set_contrast(float contrast) { get_frontend().video_set_contrast(contrast); }

namespace {

// Each choice borrows its list node, so the nodes must stay alive while a page holds the result.
std::vector<sound_choice> host_sound_devices() {
    std::vector<sound_choice> list;
    for (const sound_device* d = sound_device_list(); d; d = d->next)
        list.push_back({QString::fromStdString(d->description), d});
    return list;
}

}  // namespace

config_services default_config_services() {
    // Static, because the returned struct carries its address out of this function.
    static display_source screens;
    return {&the_joysticks(), &screens, host_sound_devices};
}

config_sheet::config_sheet(QWidget* owner, const config_services& services) : QDialog(owner) {
    setObjectName(QStringLiteral("config_sheet"));
    setWindowTitle(text_of("CONFIG_TITLE"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("config_tabs"));
    layout->addWidget(tabs_);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(text_of("CONFIG_OK"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(text_of("CONFIG_CANCEL"), QDialogButtonBox::RejectRole);
    apply_ = buttons->addButton(text_of("CONFIG_APPLY"), QDialogButtonBox::ApplyRole);
    ok->setObjectName(QStringLiteral("ok"));
    cancel->setObjectName(QStringLiteral("cancel"));
    apply_->setObjectName(QStringLiteral("apply"));
    ok->setDefault(true);
    apply_->setEnabled(false);
    QObject::connect(ok, &QPushButton::clicked, this, &config_sheet::accept);
    QObject::connect(cancel, &QPushButton::clicked, this, &config_sheet::reject);
    QObject::connect(apply_, &QPushButton::clicked, this, &config_sheet::apply);
    layout->addWidget(buttons);

    for (page_factory make : page_factories) {
        config_page* page = make(services);
        page->load();
        // Hooked up only after load(), so filling the controls cannot enable Apply.
        page->changed = [this] { apply_->setEnabled(true); };
        tabs_->addTab(page, text_of(page->title_id()));
        // addTab() has made the tab widget the page's owner; pages_ only borrows the pointers.
        pages_.push_back(page);
    }
    tabs_->setCurrentIndex(0);
}

void config_sheet::apply() {
    for (config_page* page : pages_)
        page->store();
    // Written now, so a crash later keeps what the user chose.
    write_settings();
    apply_->setEnabled(false);
}

void config_sheet::accept() {
    apply();
    QDialog::accept();
}

// Escape and the window's close button also arrive here, through QDialog. No page is stored;
// cancel() lets a page undo what it did at once.
void config_sheet::reject() {
    for (config_page* page : pages_)
        page->cancel();
    QDialog::reject();
}

void run_config_sheet(QWidget* owner) {
    config_sheet sheet(owner, default_config_services());
    sheet.exec();
    // Runs after OK and Cancel alike, since the result of exec() is not looked at.
    get_frontend().video_set_adapter(settings.fullscreen_adapter);
}
