// The simple pages of the configuration sheet: Paths, BIOS, Memory cards,
// CD-ROM and Misc.
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

#include "platform/file_system.h"
#include "src/frame.h"
#include "src/scan_codes.h"
#include "src/settings.h"
#include "src/win/binding_control.h"
#include "src/win/config_sheet.h"
#include "src/win/dialogs.h"
#include "src/win/language_qt.h"

namespace {

// Provides form pages whose edits stay in the widgets: load fills them, and store writes them out.
// path_page is driven by a table of labels and settings, so one class serves both the folder page
// and the BIOS page. The memory card page works on the cards in the ports and not on settings, so
// it compares its text with the inserted card to decide whether there is something to apply. The
// other pages move values between settings and their lists or key controls. The factories at the
// end create each page without a parent, which leaves it to the caller.
constexpr int max_path_length = 1023;

// A labelled edit with a "..." button beside it, in a row of the grid.
struct path_row {
    QLineEdit* edit;
    QPushButton* browse;
};

// The widgets get the page as parent, which deletes them; the returned pointers serve to connect
// signals and to reach the text. Columns 0 to 2 of the row are taken, so column 3 is free for an
// extra such as the eject button.
path_row add_path_row(QWidget* page, QGridLayout* grid, int row, const char* label_id, const char* name) {
    auto* label = new QLabel(text_of(label_id), page);
    auto* edit = new QLineEdit(page);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(max_path_length);
    label->setBuddy(edit);
    auto* browse = new QPushButton(QStringLiteral("..."), page);
    browse->setObjectName(QStringLiteral("browse_") + QString::fromLatin1(name));
    browse->setMaximumWidth(32);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(browse, row, 2);
    return {edit, browse};
}

// --- Paths and BIOS ------------------------------------------------------------

// A page of path settings, each an edit with a "..." button that opens a
// folder chooser (with a title) or the BIOS image dialog. An edit differing
// from its setting enables Apply; the comparison is exact, since on this
// system a change of case names another file.
struct path_item {
    const char* label_id;
    const char* name;
    // A function instead of a member pointer, because it can also reach an array element such as
    // settings.bios_path[0]. It is called anew at each use, so the page holds no reference.
    std::string& (*setting)();
    const char* folder_title_id;  // null: a file
};

class path_page final : public config_page {
public:
    // The ids, names and titles are kept as bare pointers, so they have to outlive the page, as
    // string literals do.
    path_page(const char* object_name, const char* title_id, std::vector<path_item> items, const char* note_id)
        : title_id_(title_id), items_(std::move(items)) {
        setObjectName(QString::fromLatin1(object_name));
        auto* grid = new QGridLayout(this);
        int row = 0;
        // Walks items_, since the parameter items has already been moved from. edits_ grows in
        // step, so edits_[i] belongs to items_[i], which load and store rely on.
        for (const path_item& item : items_) {
            path_row r = add_path_row(this, grid, row++, item.label_id, item.name);
            edits_.push_back(r.edit);
            QLineEdit* edit = r.edit;
            const char* folder_title = item.folder_title_id;
            QObject::connect(r.browse, &QPushButton::clicked, this, [this, edit, folder_title] {
                std::string path = edit->text().toStdString();
                // path is both the place the dialog starts from and its result. If nothing is
                // chosen the edit stays as it is; a chosen path goes through setText, and the
                // textChanged handler below then decides whether to notify.
                bool chosen = folder_title
                                  ? browse_folder(this, &path, path, text_of(folder_title))
                                  : translated_open_file_dialog(this, "#BIOS_IMAGE\0*.*\0", "", &path, path);
                if (chosen)
                    edit->setText(QString::fromStdString(path));
            });
            auto setting = item.setting;
            QObject::connect(edit, &QLineEdit::textChanged, this, [this, setting](const QString& text) {
                if (text.toStdString() != setting())
                    notify_changed();
            });
        }
        if (note_id) {
            auto* note = new QLabel(text_of(note_id), this);
            note->setWordWrap(true);
            grid->addWidget(note, row++, 0, 1, 3);
        }
        grid->setRowStretch(row, 1);
    }
    const char* title_id() const override { return title_id_; }
    void load() override {
        loading_ = true;
        for (size_t i = 0; i < items_.size(); ++i)
            edits_[i]->setText(QString::fromStdString(items_[i].setting()));
        loading_ = false;
    }
    void store() override {
        for (size_t i = 0; i < items_.size(); ++i)
            items_[i].setting() = edits_[i]->text().toStdString();
    }

private:
    const char* title_id_;
    std::vector<path_item> items_;
    std::vector<QLineEdit*> edits_;
};

// --- Memory cards ------------------------------------------------------------

// Where the card file dialogs start, kept while the program runs.
std::string card_browse_path;

// An edit holds either a path or the words for no card, and the text alone cannot tell them apart,
// so no_card_ records which it is. Code that sets the text has to set the flag with it.
class memory_card_page final : public config_page {
public:
    memory_card_page() {
        setObjectName(QStringLiteral("memory_card_page"));
        auto* grid = new QGridLayout(this);
        const char* labels[2] = {"MEMCARD_SLOT_1", "MEMCARD_SLOT_2"};
        const char* names[2] = {"card_1", "card_2"};
        for (int i = 0; i < 2; ++i) {
            path_row row = add_path_row(this, grid, i, labels[i], names[i]);
            auto* eject = new QPushButton(text_of("MEMCARD_EJECT"), this);
            eject->setObjectName(QStringLiteral("eject_") + QString::fromLatin1(names[i]));
            grid->addWidget(eject, i, 3);
            edits_[size_t(i)] = row.edit;
            QObject::connect(eject, &QPushButton::clicked, this, [this, i] { show_no_card(i); });
            QObject::connect(row.browse, &QPushButton::clicked, this, [this, i] { browse(i); });
            // Typing makes the text a card path, whatever it reads.
            QObject::connect(row.edit, &QLineEdit::textEdited, this, [this, i] {
                // textEdited comes from the user's typing and not from setText, so the words that
                // show_no_card writes do not clear the flag it has just set.
                no_card_[size_t(i)] = false;
                check(i);
            });
        }
        grid->setRowStretch(2, 1);
    }
    const char* title_id() const override { return "MEMCARD_TAB"; }
    void load() override {
        for (int i = 0; i < 2; ++i) {
            const char* path = get_memory_card_path(u32(i));
            if (path) {
                no_card_[size_t(i)] = false;
                edits_[size_t(i)]->setText(QString::fromUtf8(path));
            } else {
                show_no_card(i, false);
            }
        }
    }
    void store() override {
        for (int i = 0; i < 2; ++i) {
            std::string path = edits_[size_t(i)]->text().toStdString();
            // An emptied edit counts as no card too, just as in check. Both ports are handled on
            // each store, whether or not their text has changed.
            if (no_card_[size_t(i)] || path.empty())
                eject_memory_card(u32(i));
            else
                insert_memory_card(u32(i), path.c_str());
        }
    }

private:
    void show_no_card(int i, bool notify = true) {
        no_card_[size_t(i)] = true;
        edits_[size_t(i)]->setText(text_of("MEMCARD_NOCARD"));
        if (notify)
            check(i);
    }
    // Apply is due when the page no longer shows the card in the port.
    void check(int i) {
        const char* inserted = get_memory_card_path(u32(i));
        std::string text = edits_[size_t(i)]->text().toStdString();
        bool none = no_card_[size_t(i)] || text.empty();
        // Either one side has a card and the other has none, or both have one and the paths
        // differ. The text comparison is reached only when both sides agree, so inserted is not
        // null there. Typing a.mcr while the port is empty gives none false and !inserted true,
        // which is a change.
        if (none != !inserted || (!none && text != inserted))
            notify_changed();
    }
    void browse(int i) {
        QLineEdit* edit = edits_[size_t(i)];
        // The dialog starts from the path shown; without one, from where the last dialog ended;
        // and the first time, from the memory card folder. Both slots share the string, so an
        // empty slot 2 opens where the card for slot 1 was chosen.
        if (!no_card_[size_t(i)] && !edit->text().isEmpty())
            card_browse_path = edit->text().toStdString();
        else if (card_browse_path.empty())
            card_browse_path = settings.memory_card_path + "/";
        if (!translated_open_file_dialog(this, "#MEMCARD_QELMEMCARDS\0*.bin;*.mcr;*.mcd\0", "bin",
                                         &card_browse_path, card_browse_path))
            return;
        // setText does not fire textEdited, so the flag and the check that come with typing are
        // seen to by hand.
        no_card_[size_t(i)] = false;
        edit->setText(QString::fromStdString(card_browse_path));
        check(i);
    }

    std::array<QLineEdit*, 2> edits_{};
    std::array<bool, 2> no_card_{};
};

// --- CD-ROM ------------------------------------------------------------------

class cdrom_page final : public config_page {
public:
    cdrom_page() {
        setObjectName(QStringLiteral("cdrom_page"));
        auto* grid = new QGridLayout(this);
        driver_ = add_choice(grid, 0, "CDROM_DRIVER", "cd_driver");
        subcode_ = add_choice(grid, 1, "CDROM_SUBCODE", "subcode_reading");
        grid->setRowStretch(2, 1);
        grid->setColumnStretch(1, 1);
    }
    const char* title_id() const override { return "CDROM_TAB"; }
    void load() override {
        loading_ = true;
        // Every driver entry reaches the drive through the same SCSI
        // pass-through layer here; the values are kept as stored.
        fill_choice(driver_, {text_of("CDROM_DRIVER_AUTODETECT"), text_of("CDROM_DRIVER_IOCONTROL"),
                              text_of("CDROM_DRIVER_ASPI")},
                    -1, settings.cd_driver_kind, -1);
        fill_choice(subcode_, {text_of("CDROM_SUBCODE_AUTO"), text_of("CDROM_SUBCODE_FULL"),
                               text_of("CDROM_SUBCODE_SUBQONLY"), text_of("CDROM_SUBCODE_DISABLED")},
                    -1, settings.subcode_reading, -1);
        loading_ = false;
    }
    void store() override {
        settings.cd_driver_kind = chosen_value(driver_, -1);
        settings.subcode_reading = chosen_value(subcode_, -1);
    }

private:
    QComboBox* driver_ = nullptr;
    QComboBox* subcode_ = nullptr;
};

// --- Misc ------------------------------------------------------------------

class misc_page final : public config_page {
public:
    explicit misc_page(const config_services& services) {
        setObjectName(QStringLiteral("misc_page"));
        auto* grid = new QGridLayout(this);
        // The order has to follow hotkey_keys and settings.hotkeys, as one index serves all three.
        // If hotkey_count grows without a new label, the entries left over are null pointers.
        static const char* const labels[hotkey_count] = {
            "MISC_TOGGLESTATUS", "MISC_MUTESOUND",  "MISC_INCVOLUME",    "MISC_DECVOLUME",
            "MISC_INCXAVOLUME",  "MISC_DECXAVOLUME", "MISC_TOGGLESOUNDSTATUS", "MISC_FASTFORWARD",
            "MISC_SHOWVRAM",     "MISC_INCGAMMA",   "MISC_DECGAMMA",     "MISC_INCBRIGHTNESS",
            "MISC_DECBRIGHTNESS", "MISC_INCCONTRAST", "MISC_DECCONTRAST", "MISC_SCREENSHOT",
        };
        // Rounded up, so that an odd count still fits: 17 hotkeys make 9 rows, with the last place
        // on the right empty.
        constexpr int rows = (hotkey_count + 1) / 2;
        for (u32 i = 0; i < hotkey_count; ++i) {
            auto* control = new binding_control(this, services.joysticks);
            control->setObjectName(QStringLiteral("hotkey_") + QString::fromLatin1(hotkey_keys[i]));
            // store reads back nothing but a key from each control, so the control is limited to
            // the keyboard.
            control->set_mode(binding_control::keyboard_mode);
            control->changed = [this] { notify_changed(); };
            auto* label = new QLabel(text_of(labels[i]), this);
            // Fills the left half downwards, then the right half, each hotkey taking a label
            // column and a control column. With 16 hotkeys in 8 rows, number 10 gets row 2 and
            // column 10 / 8 * 2 = 2. The integer division has to come first, as it keeps the label
            // column even.
            int row = int(i) % rows, column = int(i) / rows * 2;
            grid->addWidget(label, row, column);
            grid->addWidget(control, row, column + 1);
            hotkeys_[i] = control;
        }
        // The hotkeys end at row rows - 1, so the two lists go below them and the stretching row
        // comes after both.
        format_ = add_choice(grid, rows, "MISC_FORMAT", "screenshot_format");
        escape_ = add_choice(grid, rows + 1, "MISC_ESCAPE", "escape_mode");
        grid->setRowStretch(rows + 2, 1);
    }
    const char* title_id() const override { return "MISC_TAB"; }
    void load() override {
        loading_ = true;
        // The main window's accelerators and the Escape key keep these.
        std::vector<s32> reserved = {dik_f1, dik_f2, dik_f3, dik_f4, dik_f5, dik_f6,
                                     dik_f7, dik_f8, dik_f9, dik_f10, dik_escape};
        for (u32 i = 0; i < hotkey_count; ++i) {
            hotkeys_[i]->set_key(settings.hotkeys[i]);
            hotkeys_[i]->set_reserved_keys(reserved);
        }
        fill_choice(format_, {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("bmp")}, 0,
                    settings.screenshot_format, 0);
        fill_choice(escape_, {text_of("MISC_ESCAPE_QUIT"), text_of("MISC_ESCAPE_EXITFULL")}, 0,
                    settings.escape_mode, 0);
        loading_ = false;
    }
    void store() override {
        for (u32 i = 0; i < hotkey_count; ++i)
            settings.hotkeys[i] = hotkeys_[i]->key();
        settings.screenshot_format = chosen_value(format_, 0);
        settings.escape_mode = chosen_value(escape_, 0);
    }

private:
    std::array<binding_control*, hotkey_count> hotkeys_{};
    QComboBox* format_ = nullptr;
    QComboBox* escape_ = nullptr;
};

}  // namespace

config_page* make_paths_page(const config_services&) {
    // The lambdas capture nothing, which lets them convert to the plain function pointers that
    // path_item holds; a capture would not compile. The null at the end makes a page without a
    // note.
    return new path_page("paths_page", "PATHS_TAB",
                         {
                             {"PATHS_STATESAVES", "save_state_path", []() -> std::string& { return settings.save_state_path; },
                              "PATHS_BROWSE_STATESAVE"},
                             {"PATHS_MEMORYCARDS", "memory_card_path",
                              []() -> std::string& { return settings.memory_card_path; }, "PATHS_BROWSE_MEMCARD"},
                             {"PATHS_CDIMAGES", "cd_image_path", []() -> std::string& { return settings.cd_image_path; },
                              "PATHS_BROWSE_CDIMAGE"},
                             {"PATHS_SCREENSHOTS", "screenshots_path",
                              []() -> std::string& { return settings.screenshots_path; }, "PATHS_BROWSE_SCREENSHOT"},
                         },
                         nullptr);
}

config_page* make_bios_page(const config_services&) {
    // The null folder titles make both buttons open the file dialog instead of the folder chooser.
    return new path_page("bios_page", "BIOS_TAB",
                         {
                             {"BIOS_PS1", "bios_ps1", []() -> std::string& { return settings.bios_path[0]; }, nullptr},
                             {"BIOS_PS2", "bios_ps2", []() -> std::string& { return settings.bios_path[1]; }, nullptr},
                         },
                         "BIOS_NOTE");
}
// The services go unused here, because the page reaches the cards through free functions.
config_page* make_memory_card_page(const config_services&) { return new memory_card_page; }
config_page* make_cdrom_page(const config_services&) { return new cdrom_page; }
config_page* make_misc_page(const config_services& services) { return new misc_page(services); }
