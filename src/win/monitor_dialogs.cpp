// The monitor's dialogs: goto, listing, binary save, and the breakpoint
// dialogs of the breakpoint view.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <optional>

#include "src/debugger/expr.h"
#include "src/win/language_qt.h"
#include "src/win/monitor_window.h"

namespace {

// Kept while the program runs and shared by the monitor frames, so the next file dialog is given
// the last choice.
std::string listing_path, binary_path;

// OK and Cancel at the bottom; OK runs check, which keeps the dialog open
// when it answers false.
void add_buttons(QDialog* d, QVBoxLayout* layout, const char* prefix, std::function<bool()> check) {
    // The button texts are string ids made from the prefix: "GOTO" gives GOTO_OK and GOTO_CANCEL.
    // The joined string is a temporary that lasts only to the end of the statement, so
    // monitor_text must be done with the pointer by then.
    auto* ok = new QPushButton(monitor_text((std::string(prefix) + "_OK").c_str()), d);
    auto* cancel = new QPushButton(monitor_text((std::string(prefix) + "_CANCEL").c_str()), d);
    ok->setObjectName(QStringLiteral("ok"));
    cancel->setObjectName(QStringLiteral("cancel"));
    // Enter in one of the edit fields then acts as OK.
    ok->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    layout->addLayout(row);
    // The handler keeps its own copy of check, since the argument is gone by the time the button
    // is pressed.
    QObject::connect(ok, &QPushButton::clicked, d, [d, check] {
        if (check())
            d->accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
}

// The label is translated, while the object name stays the same in each language.
QLineEdit* add_edit(QWidget* d, QFormLayout* form, const char* label_id, const char* name) {
    auto* edit = new QLineEdit(d);
    edit->setObjectName(QString::fromLatin1(name));
    form->addRow(monitor_text(label_id), edit);
    return edit;
}

// Empty until a check fails; the dialogs write their reason here and stay open.
QLabel* add_error(QWidget* d, QVBoxLayout* layout) {
    auto* error = new QLabel(d);
    error->setObjectName(QStringLiteral("error"));
    error->setStyleSheet(QStringLiteral("color: red"));
    layout->addWidget(error);
    return error;
}

// An expression from an edit; an empty text gives empty_value when that is
// allowed.
using evaluator = expr_result (*)(debug_target*, const char*);

// On failure the reason goes to the error label and *out keeps its value. Blank text counts as
// empty, because the text is trimmed before the test. The evaluator decides how bare digits are
// read, which is how address fields differ from sizes and counts.
bool parse(debug_target& t, const QLineEdit* edit, u32* out, QLabel* error, bool allow_empty = false,
           u32 empty_value = 0, evaluator evaluate = expr_evaluate_checked) {
    QByteArray text = edit->text().trimmed().toUtf8();
    if (text.isEmpty() && allow_empty) {
        *out = empty_value;
        return true;
    }
    expr_result r = evaluate(&t, text.constData());
    if (!r.ok) {
        error->setText(monitor_text("MON_BADEXPRESSION") + QStringLiteral(": ") + edit->text());
        return false;
    }
    *out = r.value;
    return true;
}

// An address field: bare hexadecimal as the views show addresses.
bool parse_address(debug_target& t, const QLineEdit* edit, u32* out, QLabel* error) {
    return parse(t, edit, out, error, false, 0, expr_evaluate_address);
}

// A condition is checked for its form only: evaluated without a target,
// it reads and writes nothing of the machine.
bool condition_parses(const QLineEdit* edit, QLabel* error) {
    QByteArray text = edit->text().trimmed().toUtf8();
    // An empty condition is accepted and stands for no condition.
    if (text.isEmpty() || expr_evaluate_checked(nullptr, text.constData()).ok)
        return true;
    error->setText(monitor_text("MON_BADEXPRESSION") + QStringLiteral(": ") + edit->text());
    return false;
}

// Eight digits with the prefix, so 0x80 becomes 0x00000080. The prefix keeps the number
// hexadecimal in the size fields too, which are not read by the address evaluator.
QString hex_value(u32 v) { return QStringLiteral("0x%1").arg(v, 8, 16, QLatin1Char('0')); }

// The guest word at address through host memory only (the original one
// under a trap); false where no host memory is.
bool host_word(monitor& m, u32 address, u32* out) {
    mips_cpu* cpu = m.target.cpu();
    if (!cpu)
        return false;
    // The span must hold the whole word: with fewer than 4 bytes left after the address, the word
    // counts as unreadable.
    u32 available = 0;
    u8* p = cpu->host_span(cpu->translate_virtual(address & m.target.address_mask()), &available);
    if (!p || available < 4)
        return false;
    u32 w;
    // Copied rather than read through a u32 pointer, because the address need not be a multiple of
    // 4.
    std::memcpy(&w, p, 4);
    *out = w == breakpoint_trap_word ? m.read_instruction_word(address) : w;
    return true;
}

}  // namespace

// A one-line dialog that hands its text to on_ok. When on_ok answers false, its reason is shown
// and the dialog stays; without an on_ok, OK just closes it. It deletes itself on closing, so
// callers create it with new, set on_ok and call open.
expression_dialog::expression_dialog(QWidget* owner, const QString& title, const QString& initial) : QDialog(owner) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    edit = new QLineEdit(initial, this);
    edit->setObjectName(QStringLiteral("value"));
    layout->addWidget(edit);
    error = add_error(this, layout);
    add_buttons(this, layout, "GOTO", [this] {
        QString why;
        if (!on_ok || on_ok(edit->text(), &why))
            return true;
        error->setText(why);
        return false;
    });
}

// ---- goto, listing, binary save ----

void monitor_frame::ask_goto() {
    // The view is taken now, because the dialog is about to take the focus. It is held by a
    // QPointer, as the view may be closed before OK is pressed.
    monitor_view* view = focused_view();
    if (!view || !monitor_)
        return;
    auto* d = new expression_dialog(this, monitor_text("GOTO_TITLE"), QString());
    d->setObjectName(QStringLiteral("goto_dialog"));
    QPointer<monitor_view> target(view);
    d->on_ok = [this, target](const QString& text, QString* why) {
        // With the monitor gone there is nothing to evaluate against, so OK only closes the
        // dialog.
        if (!monitor_)
            return true;
        QByteArray bytes = text.toUtf8();
        expr_result r = expr_evaluate_address(&monitor_->target, bytes.constData());
        if (!r.ok) {
            *why = monitor_text("MON_BADEXPRESSION") + QStringLiteral(": ") + text;
            return false;
        }
        if (target)
            target->go_to(r.value);
        return true;
    };
    d->open();
}

// The prefix names the whole set of strings: "SAVEBINARY" gives SAVEBINARY_TITLE, _ADDRESS, _SIZE,
// _OK and _CANCEL. The caller sets on_ok, which usually calls values.
range_dialog::range_dialog(QWidget* owner, const char* prefix) : QDialog(owner) {
    setAttribute(Qt::WA_DeleteOnClose);
    std::string p(prefix);
    setWindowTitle(monitor_text((p + "_TITLE").c_str()));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    address = add_edit(this, form, (p + "_ADDRESS").c_str(), "address");
    size = add_edit(this, form, (p + "_SIZE").c_str(), "size");
    error = add_error(this, layout);
    add_buttons(this, layout, prefix, [this] { return !on_ok || on_ok(); });
}

// The address is read first and a bad one ends the check, so the error shown belongs to the first
// wrong field. When only the size is bad, *start has already been written.
bool range_dialog::values(debug_target& t, u32* start, u32* length) {
    return parse_address(t, address, start, error) && parse(t, size, length, error);
}

// Writes one line for each instruction: address, raw words, disassembly. Memory is reached only
// through host_word, so addresses without host memory are listed as question marks and are not
// read through the machine.
std::string listing_text(monitor& m, u32 start, u32 size) {
    debug_target& t = m.target;
    // Limited to 4 because buffer holds four words, and to at least 1 so that the step is never
    // zero and the loop ends.
    u32 words = std::clamp<u32>(t.words_per_instruction(), 1, 4);
    u64 step = 4ull * words;
    std::string out;
    // The offset is 64 bits wide because a 32-bit one would not end for a size of 0xffffffff:
    // after 0xfffffffc the next step of 4 would give 0 again. A size that ends inside an
    // instruction still lists it: 6 bytes at a step of 4 give offsets 0 and 4.
    for (u64 offset = 0; offset < size; offset += step) {
        u32 address = static_cast<u32>(start + offset);
        u32 buffer[4] = {};
        bool readable = true;
        for (u32 i = 0; i < words; ++i)
            readable = host_word(m, address + 4 * i, &buffer[i]) && readable;
        char line[512];
        int n = std::snprintf(line, sizeof line, "%08x: ", address);
        out.append(line, static_cast<size_t>(n));
        // One missing word makes the whole instruction unreadable. The loop goes on, so later
        // readable addresses are still listed.
        if (!readable) {
            out += "????????\n";
            continue;
        }
        // The words follow each other without a space, so a two-word instruction shows 16 digits.
        for (u32 i = 0; i < words; ++i) {
            n = std::snprintf(line, sizeof line, "%08x", buffer[i]);
            out.append(line, static_cast<size_t>(n));
        }
        char text[256] = {};
        t.disassemble(address, buffer, text);
        out += ' ';
        out += text;
        out += '\n';
    }
    return out;
}

// Copies the range out of host memory and puts the guest's own words back where traps lie. It
// answers false, leaving *out alone, without a processor or when the range is not covered by one
// host span from its start. A size of 0 gives an empty vector if the start has host memory.
bool binary_bytes(monitor& m, u32 start, u32 size, std::vector<u8>* out) {
    mips_cpu* cpu = m.target.cpu();
    if (!cpu)
        return false;
    u32 available = 0;
    u8* p = cpu->host_span(cpu->translate_virtual(start & m.target.address_mask()), &available);
    if (!p || available < size)
        return false;
    out->assign(p, p + size);
    // Traps are the debugger's, never the guest's.
    for (u32 at = (4 - (start & 3)) & 3; at + 4 <= size; at += 4) {
        u32 w;
        std::memcpy(&w, out->data() + at, 4);
        if (w == breakpoint_trap_word) {
            w = m.read_instruction_word(start + at);
            std::memcpy(out->data() + at, &w, 4);
        }
    }
    return true;
}

// Returns at once; the box stays up by itself and is deleted when closed.
void show_save_failure(QWidget* owner, const std::string& path, const std::string& why) {
    auto* box = new QMessageBox(QMessageBox::Warning, monitor_text("MON_SAVEFAILED"),
                                QString::fromStdString(path + ": " + why), QMessageBox::Ok, owner);
    box->setObjectName(QStringLiteral("save_failure"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// QSaveFile writes to a temporary file and commit puts it in place of the old one, so a failed
// save leaves an existing file as it was. *why is set only when the answer is false.
bool write_file_replacing(const std::string& path, const void* data, size_t size, std::string* why) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString().toStdString();
        return false;
    }
    // With a size of 0 nothing is written, but the commit below still makes an empty file. A short
    // write counts as a failure.
    if (size && file.write(static_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size)) {
        *why = file.errorString().toStdString();
        // The reason was taken before this call, so giving up the file cannot change it.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *why = file.errorString().toStdString();
        return false;
    }
    return true;
}

namespace {

void save_or_say(QWidget* owner, const std::string& path, const std::string& bytes) {
    std::string why;
    if (!write_file_replacing(path, bytes.data(), bytes.size(), &why))
        show_save_failure(owner, path, why);
}

}  // namespace

namespace {

// The address/size dialog: then(dialog, start, size) runs on OK once both
// parse, and answers whether the dialog may close.
void open_range_dialog(monitor_frame* frame, const char* prefix, const char* name,
                       std::function<bool(range_dialog*, u32, u32)> then) {
    // The dialog deletes itself on closing, and on_ok runs only from its own OK button, so the
    // plain pointer d is good inside the handler.
    auto* d = new range_dialog(frame, prefix);
    d->setObjectName(QString::fromLatin1(name));
    QPointer<monitor_frame> self(frame);
    d->on_ok = [self, d, then] {
        // With the frame gone or detached, OK closes the dialog without running then.
        if (!self || !self->attached())
            return true;
        u32 start = 0, size = 0;
        return d->values(self->owner().target, &start, &size) && then(d, start, size);
    };
    d->open();
}

}  // namespace

void monitor_frame::ask_listing() {
    if (!monitor_)
        return;
    QPointer<monitor_frame> self(this);
    open_range_dialog(this, "DISASSEMBLE", "listing_dialog", [self](range_dialog*, u32 start, u32 size) {
        // Asks for a file and writes the listing to it. The memory is read after the name is
        // chosen, so the listing shows the machine as it is then. The frame and its monitor are
        // tested again after the file dialog, as either may have gone while it was up.
        auto write = [self, start, size] {
            if (self && self->attached() &&
                translated_save_file_dialog(self, "#DISASSEMBLE_ASMLISTING\0*.lst\0", "lst", &listing_path,
                                            listing_path) &&
                self && self->attached())
                save_or_say(self, listing_path, listing_text(self->owner(), start, size));
        };
        // One line for each instruction, with the size rounded up to whole words: 6 bytes of
        // one-word instructions give (6 + 3) / 4 = 2. The sum is made in 64 bits so that a size
        // near 0xffffffff does not wrap to a small count and pass without the question.
        u64 lines = (u64(size) + 3) / (4ull * std::max<u32>(1, self->owner().target.words_per_instruction()));
        if (lines <= listing_confirm_lines) {
            // Put off to the next pass of the event loop, so that this handler returns and the
            // range dialog closes before the file dialog opens.
            QTimer::singleShot(0, self, write);
            return true;
        }
        // The number is put in by text replacement, not by a printf call, so a translation without
        // %llu merely shows no number.
        QString question = monitor_text("MON_LARGELISTING").replace(QStringLiteral("%llu"), QString::number(lines));
        // Owned by the frame and not by the range dialog, which closes and deletes itself as soon
        // as this handler returns.
        auto* ask = new QMessageBox(QMessageBox::Question, monitor_text("DISASSEMBLE_TITLE"), question,
                                    QMessageBox::Yes | QMessageBox::No, self);
        ask->setObjectName(QStringLiteral("large_listing"));
        ask->setAttribute(Qt::WA_DeleteOnClose);
        // Tied to the frame: if the frame is destroyed first, the connection goes with it and
        // nothing is written.
        QObject::connect(ask, &QMessageBox::accepted, self, write);
        ask->open();
        return true;
    });
}

void monitor_frame::ask_binary_save() {
    if (!monitor_)
        return;
    QPointer<monitor_frame> self(this);
    open_range_dialog(this, "SAVEBINARY", "binary_dialog", [self](range_dialog* d, u32 start, u32 size) {
        // The bytes are taken when OK is pressed, before the file dialog, so the file holds memory
        // as it was at that moment even if the machine runs on.
        std::vector<u8> bytes;
        if (!binary_bytes(self->owner(), start, size, &bytes)) {
            // The range dialog stays open with the message, so the address or size can be
            // corrected.
            d->error->setText(monitor_text("MON_NOHOSTMEMORY"));
            return false;
        }
        QTimer::singleShot(0, self, [self, bytes = std::move(bytes)] {
            // Unlike the listing, this needs no attached monitor any more, because the bytes are
            // already held by the handler.
            if (self && translated_save_file_dialog(self, "#SAVEBINARY_BINFILE\0*.bin\0", "bin", &binary_path,
                                                     binary_path))
                save_or_say(self, binary_path, std::string(bytes.begin(), bytes.end()));
        });
        return true;
    });
}

// ---- the breakpoint dialog ----

breakpoint_dialog::breakpoint_dialog(breakpoint_view& view, breakpoint* old)
    : QDialog(&view), view_(view), old_id_(old ? old->id() : 0) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("breakpoint_dialog"));
    setWindowTitle(monitor_text("BREAKPOINT_TITLE"));
    auto* layout = new QVBoxLayout(this);
    auto* kinds = new QHBoxLayout;
    // Both buttons have the same parent, which makes them exclusive: checking one clears the
    // other.
    execute = new QRadioButton(monitor_text("BREAKPOINT_EXECUTE"), this);
    memory = new QRadioButton(monitor_text("BREAKPOINT_MEMORY"), this);
    execute->setObjectName(QStringLiteral("execute"));
    memory->setObjectName(QStringLiteral("memory"));
    kinds->addWidget(execute);
    kinds->addWidget(memory);
    layout->addLayout(kinds);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    address = add_edit(this, form, "BREAKPOINT_ADDRESS", "address");
    size = add_edit(this, form, "BREAKPOINT_SIZE", "size");
    read = new QCheckBox(monitor_text("BREAKPOINT_READ"), this);
    write = new QCheckBox(monitor_text("BREAKPOINT_WRITE"), this);
    read->setObjectName(QStringLiteral("read"));
    write->setObjectName(QStringLiteral("write"));
    form->addRow(read);
    form->addRow(write);
    condition = add_edit(this, form, "BREAKPOINT_CONDITION", "condition");
    condition->setMaxLength(2047);
    count = add_edit(this, form, "BREAKPOINT_COUNT", "count");
    error = add_error(this, layout);
    add_buttons(this, layout, "BREAKPOINT", [this] { return apply(); });

    // Size, read and write apply to memory breakpoints only. The same function serves both buttons
    // and the final call of the constructor.
    auto enable = [this] {
        bool on = memory->isChecked();
        read->setEnabled(on);
        write->setEnabled(on);
        size->setEnabled(on);
    };
    QObject::connect(execute, &QRadioButton::toggled, this, enable);
    QObject::connect(memory, &QRadioButton::toggled, this, enable);
    // The values for a new breakpoint: execute, and for memory one byte, read and write. An old
    // breakpoint overwrites those that apply to it below.
    execute->setChecked(true);
    read->setChecked(true);
    write->setChecked(true);
    size->setText(QStringLiteral("1"));
    // The type name decides the cast, so it has to be compared before the type's own fields are
    // touched.
    if (old && std::strcmp(old->type_name(), "execute") == 0) {
        address->setText(hex_value(static_cast<execute_breakpoint*>(old)->given));
    } else if (old && std::strcmp(old->type_name(), "memory") == 0) {
        auto* b = static_cast<memory_breakpoint*>(old);
        memory->setChecked(true);
        address->setText(hex_value(b->given));
        size->setText(hex_value(b->size));
        // Bit 0 of access is read and bit 1 is write, so 3 ticks both boxes; apply puts them
        // together the same way.
        read->setChecked(b->access & 1);
        write->setChecked(b->access & 2);
    }
    if (old) {
        condition->setText(QString::fromStdString(old->condition));
        // A count of 0 leaves the field empty, and apply reads an empty field as 0 again.
        if (old->count)
            count->setText(QString::number(old->count));
    }
    enable();
}

namespace {

// What it takes to make a breakpoint again.
struct breakpoint_recipe {
    bool is_memory = false;
    // One byte, read and write (1 | 2 = 3). Size and access are used only when is_memory is set.
    u32 address = 0, size = 1, access = 3;
    std::string condition;
    u32 count = 0;
};

// Adds the breakpoint, then sets its condition and count, which the add calls do not take. Null
// means the monitor refused it. The recipe holds no hit count, so the hits of a replaced
// breakpoint are not carried over.
breakpoint* make_breakpoint(monitor& m, const breakpoint_recipe& r) {
    breakpoint* b = r.is_memory ? static_cast<breakpoint*>(m.add_memory_breakpoint(r.access, r.address, r.size))
                                : m.add_execute_breakpoint(r.address, nullptr, 0, nullptr, 0);
    if (b) {
        b->condition = r.condition;
        b->count = r.count;
    }
    return b;
}

}  // namespace

// Reads and checks each field before the monitor is changed, so a typing error leaves the old
// breakpoint in place. Only then is the old one swapped for the new. True closes the dialog.
bool breakpoint_dialog::apply() {
    monitor& m = view_.owner();
    breakpoint_recipe r;
    r.is_memory = memory->isChecked();
    error->clear();
    if (!parse_address(m.target, address, &r.address, error))
        return false;
    if (r.is_memory) {
        if (!parse(m.target, size, &r.size, error, true, 1))
            return false;
        // A typed 0 is treated like an empty field and watches one byte.
        if (r.size == 0)
            r.size = 1;
        r.access = (read->isChecked() ? 1u : 0u) | (write->isChecked() ? 2u : 0u);
        // With neither box ticked the breakpoint could never hit, so it is refused.
        if (r.access == 0) {
            error->setText(monitor_text("MON_NOACCESS"));
            return false;
        }
    }
    // The count is checked before the condition, and the first failure is the one shown.
    if (!parse(m.target, count, &r.count, error, true, 0) || !condition_parses(condition, error))
        return false;
    r.condition = condition->text().trimmed().toStdString();

    // The old one goes first (a trap over a trap would keep the trap word
    // as the original); when the new one is refused, the old comes back.
    std::optional<breakpoint_recipe> previous;
    // A breakpoint removed since the dialog opened is not found; OK then simply adds a new one.
    if (breakpoint* old = old_id_ ? m.find_breakpoint(old_id_) : nullptr) {
        // Everything needed is copied out before the removal, because the old pointer is of no use
        // after it.
        breakpoint_recipe p;
        p.condition = old->condition;
        p.count = old->count;
        if (std::strcmp(old->type_name(), "memory") == 0) {
            auto* mb = static_cast<memory_breakpoint*>(old);
            p.is_memory = true;
            p.address = mb->given;
            p.size = mb->size;
            p.access = mb->access;
        } else {
            p.address = static_cast<execute_breakpoint*>(old)->given;
        }
        previous = p;
        m.remove_breakpoint(old);
    }
    breakpoint* made = make_breakpoint(m, r);
    if (!made) {
        // The restored breakpoint is a new object with its own id. Keeping that id lets the next
        // OK find it and replace it, instead of adding a second one beside it.
        if (previous)
            if (breakpoint* back = make_breakpoint(m, *previous))
                old_id_ = back->id();
        error->setText(QString::fromStdString(m.status()));
        // The list is rebuilt even on failure, because the row of the old breakpoint may now stand
        // for the restored one.
        view_.refresh(true);
        return false;
    }
    view_.refresh(true);
    return true;
}

// ---- the DMA breakpoint dialog ----

dma_breakpoint_dialog::dma_breakpoint_dialog(breakpoint_view& view, dma_breakpoint* old)
    : QDialog(&view), view_(view), old_id_(old ? old->id() : 0) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("dma_dialog"));
    setWindowTitle(monitor_text("DMABREAKPOINT_TITLE"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    kind = new QComboBox(this);
    kind->setObjectName(QStringLiteral("kind"));
    // The items are added in the order of the kinds, so the index in the box is the kind itself,
    // and apply depends on that.
    for (u32 i = 0; i < dma_kind_count; ++i)
        kind->addItem(monitor_text(dma_kind_id(i)));
    form->addRow(monitor_text("DMABREAKPOINT_TYPE"), kind);
    ranged = new QCheckBox(monitor_text("DMABREAKPOINT_ADDRESSRANGE"), this);
    ranged->setObjectName(QStringLiteral("ranged"));
    form->addRow(ranged);
    address = add_edit(this, form, "DMABREAKPOINT_ADDRESS", "address");
    size = add_edit(this, form, "DMABREAKPOINT_SIZE", "size");
    condition = add_edit(this, form, "DMABREAKPOINT_CONDITION", "condition");
    condition->setMaxLength(2047);
    count = add_edit(this, form, "DMABREAKPOINT_COUNT", "count");
    error = add_error(this, layout);
    add_buttons(this, layout, "DMABREAKPOINT", [this] { return apply(); });
    auto enable = [this] {
        address->setEnabled(ranged->isChecked());
        size->setEnabled(ranged->isChecked());
    };
    QObject::connect(ranged, &QCheckBox::toggled, this, enable);
    if (old) {
        // A kind beyond the list is shown as the last entry.
        kind->setCurrentIndex(static_cast<int>(std::min<u32>(old->kind, dma_kind_count - 1)));
        // Start 0 with size 0xffffffff is how apply stores a breakpoint without a range, so the
        // box stays unticked for exactly that pair.
        if (old->start != 0 || old->size != 0xffffffff) {
            ranged->setChecked(true);
            address->setText(hex_value(old->start));
            size->setText(hex_value(old->size));
        }
        condition->setText(QString::fromStdString(old->condition));
        if (old->count)
            count->setText(QString::number(old->count));
    } else {
        address->setText(QStringLiteral("0"));
        size->setText(QStringLiteral("0"));
    }
    // The box may not have changed above, in which case toggled was not sent; this call sets the
    // fields either way.
    enable();
}

bool dma_breakpoint_dialog::apply() {
    monitor& m = view_.owner();
    error->clear();
    int k = kind->currentIndex();
    // The index is -1 when nothing is chosen; it must be caught before the cast to unsigned.
    if (k < 0 || static_cast<u32>(k) >= dma_kind_count) {
        error->setText(monitor_text("MON_BADDMAKIND"));
        return false;
    }
    // The values used without a range, covering the address space. The two fields are read only
    // while the box is ticked, so what is left in them otherwise cannot cause an error.
    u32 start = 0, length = 0xffffffff, n = 0;
    if (ranged->isChecked()) {
        if (!parse_address(m.target, address, &start, error) || !parse(m.target, size, &length, error))
            return false;
        // An empty range is refused here, while a memory breakpoint turns a size of 0 into 1.
        if (length == 0) {
            error->setText(monitor_text("MON_BADDMASIZE"));
            return false;
        }
    }
    if (!parse(m.target, count, &n, error, true, 0) || !condition_parses(condition, error))
        return false;
    // The typed fields have been checked by now, so a typing error does not cost the old
    // breakpoint. It may also have been removed meanwhile, and then there is nothing to take away.
    if (breakpoint* old = old_id_ ? m.find_breakpoint(old_id_) : nullptr)
        m.remove_breakpoint(old);
    old_id_ = 0;
    dma_breakpoint* b = m.add_dma_breakpoint(static_cast<u32>(k), start, length);
    if (!b) {
        error->setText(QString::fromStdString(m.status()));
        view_.refresh(true);
        return false;
    }
    // Set on the finished breakpoint, because the add call takes only kind and range.
    b->condition = condition->text().trimmed().toStdString();
    b->count = n;
    view_.refresh(true);
    return true;
}
