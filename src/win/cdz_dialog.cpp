/*
 * Converts a disc image to or from a CDZ container without freezing the interface. convert()
 * checks the paths, shows a progress window and starts a worker thread, then runs a nested event
 * loop until the worker is done. The worker reaches the widgets only through queued calls, while
 * the interface stops it through the window's atomic cancel flag. Since the dialog stays live
 * meanwhile, progress_ doubles as the sign that a conversion is running.
 */
#include "src/win/cdz_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>
#include <mutex>

#include "src/frontend.h"
#include "src/text_format.h"
#include "src/win/config_sheet.h"
#include "src/win/dialogs.h"
#include "src/win/language.h"
#include "src/win/language_qt.h"

namespace {

constexpr int max_path_length = 4096;

// Labels and pattern lists alternate, each ended by a NUL; the literal's own final NUL leaves an
// empty string after the last pair.
const char input_filter[] =
    "#CDROM_ALLCDIMAGES (*.cue,*.bin,*.img,*.sub,*.ccd,*.cdz,*.iso,*.mdf,*.mds)\0"
    "*.cue;*.bin;*.img;*.sub;*.ccd;*.cdz;*.iso;*.mdf;*.mds\0"
    "#CDROM_CUEBIN (*.cue,*.bin)\0*.cue;*.bin\0"
    "#CDROM_CLONECD (*.ccd,*.img,*.sub,*.cue)\0*.ccd;*.img;*.sub;*.cue\0"
    "#CDROM_MDF (*.mdf,*.mds)\0*.mdf;*.mds\0"
    "#CDROM_ISO (*.iso)\0*.iso\0"
    "#CDROM_CDZ (*.cdz)\0*.cdz\0";
const char output_filter[] = "#CDROM_BINORCDZ\0*.bin;*.cdz\0";

// A language-table text with its "%S" filled in by the typed formatter;
// the converter's English text when no table knows the id.
QString error_text(const char* id, const char* english, const char* argument) {
    const char16_t* format = lookup_format(id);
    if (!format)
        format = builtin_english_text(id);
    if (!format)
        return QString::fromUtf8(english);
    // A null argument becomes empty text, since a string_view cannot be built from a null pointer.
    std::u16string text = fill_text(format, {std::string_view(argument ? argument : "")});
    return QString::fromStdU16String(text);
}

// Equal text matches even when no such file exists. Otherwise the file system is asked, which also
// catches links and different spellings of one path; an error, as for an output not yet created,
// counts as different.
bool same_path(const std::string& a, const std::string& b) {
    if (a == b)
        return true;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// What the worker thread reports back.
struct conversion_context {
    cdz_progress_window* window;
    // Guards error, which the worker writes and the interface thread reads.
    std::mutex lock;
    QString error;
};

}  // namespace

std::string propose_cdz_output(const cdz_converter& converter, const std::string& input) {
    std::string extension = path_extension(input);
    // An empty result means no proposal, and propose() then leaves the output box alone.
    if (input.empty() || extension.empty())
        return {};
    if (extension == "cdz")
        return converter.image_name(input.c_str());
    return path_stem(input) + ".cdz";
}

// The percentage is capped at 100 and rounds down, as do the megabytes. For 50,000,000 of
// 200,000,000 bytes the result is 25% and 47mb/190mb.
cdz_progress_text cdz_progress(u64 done, u64 total) {
    // An empty image is complete from the start.
    int percent = total ? int(std::min<u64>(done, total) * 100 / total) : 100;
    return {percent, QString::asprintf("%d%%", percent),
            QString::asprintf("%dmb/%dmb", int(done / 1048576), int(total / 1048576))};
}

cdz_progress_window::cdz_progress_window(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("cdz_progress"));
    auto* layout = new QVBoxLayout(this);
    bar = new QProgressBar(this);
    bar->setObjectName(QStringLiteral("cdz_bar"));
    bar->setRange(0, 100);
    bar->setValue(0);
    percent = new QLabel(QStringLiteral("000%"), this);
    percent->setObjectName(QStringLiteral("cdz_percent"));
    megabytes = new QLabel(this);
    megabytes->setObjectName(QStringLiteral("cdz_megabytes"));
    stop = new QPushButton(text_of("CDZ_CANCEL"), this);
    stop->setObjectName(QStringLiteral("cdz_stop"));
    layout->addWidget(bar);
    auto* row = new QHBoxLayout;
    row->addWidget(percent);
    row->addStretch(1);
    row->addWidget(megabytes);
    layout->addLayout(row);
    layout->addWidget(stop);
    // Only asks for the stop. The button is disabled because the window stays until the worker has
    // returned.
    QObject::connect(stop, &QPushButton::clicked, this, [this] {
        cancel = true;
        stop->setEnabled(false);
    });
}

// Must run on the interface thread; convert() sends the worker's reports here as queued calls.
void cdz_progress_window::show_progress(u64 done, u64 total) {
    cdz_progress_text t = cdz_progress(done, total);
    bar->setValue(t.percent);
    percent->setText(t.percent_text);
    megabytes->setText(t.megabytes_text);
}

void cdz_progress_window::closeEvent(QCloseEvent* e) {
    // The window goes once the worker has stopped.
    cancel = true;
    // Ignoring the event keeps the window alive, as the worker still holds the address of its
    // cancel flag.
    e->ignore();
}

cdz_dialog::cdz_dialog(QWidget* owner, const cdz_converter& converter) : QDialog(owner), converter_(converter) {
    setObjectName(QStringLiteral("cdz_dialog"));
    setWindowTitle(text_of("CDZ_TITLE"));
    auto* grid = new QGridLayout(this);
    auto [in, in_browse] = add_path_row(this, grid, 0, "CDZ_INPUT", "cdz_input", max_path_length);
    auto [out, out_browse] = add_path_row(this, grid, 1, "CDZ_OUTPUT", "cdz_output", max_path_length);
    in->setMinimumWidth(320);
    input = in;
    output = out;
    auto* convert_button = new QPushButton(text_of("CDZ_CONVERT"), this);
    convert_button->setObjectName(QStringLiteral("cdz_convert"));
    auto* cancel = new QPushButton(text_of("CDZ_CANCEL"), this);
    cancel->setObjectName(QStringLiteral("cdz_cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(convert_button);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 2, 0, 1, 3);
    QObject::connect(in_browse, &QPushButton::clicked, this, [this] { browse_input(); });
    QObject::connect(out_browse, &QPushButton::clicked, this, [this] { browse_output(); });
    QObject::connect(convert_button, &QPushButton::clicked, this, [this] { convert(); });
    // done() does not pass through reject(), so the running conversion has to be stopped here too.
    QObject::connect(cancel, &QPushButton::clicked, this, [this] {
        stop_conversion();
        done(1);
    });
    // A new input proposes its output.
    QObject::connect(input, &QLineEdit::editingFinished, this, [this] { propose(); });
}

// Returns at once without waiting for the worker. convert() is still in its nested loop and
// finishes its own cleanup when the worker ends.
void cdz_dialog::stop_conversion() {
    if (progress_)
        progress_->cancel = true;
}

void cdz_dialog::reject() {
    stop_conversion();
    QDialog::reject();
}

cdz_dialog::~cdz_dialog() {
    // Destroying a thread that is still joinable ends the program. After a normal convert() it is
    // already joined.
    if (worker_.joinable())
        worker_.join();
}

void cdz_dialog::browse_input() {
    std::string path = input->text().toStdString();
    if (!translated_open_file_dialog(this, input_filter, "", &path, path))
        return;
    input->setText(QString::fromStdString(path));
    // setText() does not emit editingFinished, so the proposal is made explicitly.
    propose();
}

void cdz_dialog::browse_output() {
    std::string path = output->text().toStdString();
    if (!translated_save_file_dialog(this, output_filter, "", &path, path))
        return;
    // The save dialog has asked before an existing file is replaced; the
    // chosen name is kept rather than proposed again.
    output->setText(QString::fromStdString(path));
    // convert() compares this with the output box as exact text; any other existing path is asked
    // about again.
    confirmed_output_ = path;
}

// Replaces whatever the output box held, including a name the user typed.
void cdz_dialog::propose() {
    std::string name = propose_cdz_output(converter_, input->text().toStdString());
    if (!name.empty())
        output->setText(QString::fromStdString(name));
}

void cdz_dialog::warn(const QString& text) {
    last_error_ = text;
    // The text is kept above in either case. A message box sits over the progress window when
    // there is one.
    if (warner)
        warner(text);
    else
        QMessageBox::warning(progress_ ? static_cast<QWidget*>(progress_) : this, text_of("GENERIC_ERROR"), text);
}

bool cdz_dialog::convert() {
    // The nested loop below still delivers clicks, so Convert can be pressed again during a run.
    if (progress_)
        return false;
    // Copies, because the boxes can be edited during the run and the worker refers to these
    // strings throughout.
    const std::string in = input->text().toStdString();
    const std::string out = output->text().toStdString();
    if (in.empty() || out.empty())
        return false;
    last_error_.clear();
    if (same_path(in, out)) {
        warn(error_text("CDZ_OUTPUTISINPUT", cdz_error_text("CDZ_OUTPUTISINPUT"), out.c_str()));
        return false;
    }
    std::error_code error;
    // The overload with an error code does not throw; a path that cannot be examined counts as not
    // existing.
    if (out != confirmed_output_ && std::filesystem::exists(out, error)) {
        QString question = error_text("CDZ_REPLACE", "%S already exists. Replace it?", out.c_str());
        bool yes = asker ? asker(question)
                         : QMessageBox::question(this, text_of("CDZ_TITLE"), question) == QMessageBox::Yes;
        if (!yes)
            return false;
    }

    progress_ = new cdz_progress_window(this);
    progress_->setWindowTitle(input->text());
    progress_->show();
    center_window(progress_);

    // The context, the callbacks, the loop and ok all live on this stack frame. The worker uses
    // them by reference, so it must be joined before the function returns.
    conversion_context context{progress_, {}, {}};
    cdz_callbacks callbacks;
    callbacks.context = &context;
    callbacks.cancel = &progress_->cancel;
    // Called on the worker thread, where widgets must not be touched, hence the queued call. The
    // lambda captures nothing so that it can be a plain function pointer; its state comes through
    // c.
    callbacks.progress = [](void* c, u64 done, u64 total) {
        cdz_progress_window* w = static_cast<conversion_context*>(c)->window;
        QMetaObject::invokeMethod(w, [w, done, total] { w->show_progress(done, total); }, Qt::QueuedConnection);
    };
    // Also called on the worker thread. The text is only stored, to be shown after the join; a
    // later error replaces an earlier one.
    callbacks.error = [](void* c, const char* id, const char* message, const char* argument) {
        auto* ctx = static_cast<conversion_context*>(c);
        std::lock_guard<std::mutex> hold(ctx->lock);
        ctx->error = error_text(id, message, argument);
    };
    QEventLoop wait;
    bool ok = false;
    // The input alone decides the direction; the output's extension plays no part.
    auto run = converter_.is_cdz(in.c_str()) ? converter_.from_cdz : converter_.to_cdz;
    worker_ = std::thread([&, run] {
        ok = run(in.c_str(), out.c_str(), callbacks);
        // Queued so that it cannot be lost: if the worker finishes before wait.exec() begins, a
        // direct quit() would do nothing and the loop would then never end.
        QMetaObject::invokeMethod(&wait, [&wait] { wait.quit(); }, Qt::QueuedConnection);
    });
    wait.exec();
    // After the join ok can be read without a lock, as the worker has ended.
    worker_.join();
    QApplication::processEvents();  // the last progress reports

    QString failure;
    {
        std::lock_guard<std::mutex> hold(context.lock);
        failure = context.error;
    }
    // A converter that fails without reporting an error gets the general write error.
    if (!ok)
        warn(failure.isEmpty() ? error_text("CDZ_COULDNTWRITE", cdz_error_text("CDZ_COULDNTWRITE"), out.c_str())
                               : failure);
    // Deleted after warn(), which may use it as the message's parent. Clearing the pointer lets
    // the next conversion start.
    delete progress_;
    progress_ = nullptr;
    if (ok) {
        QString done = error_text("CDZ_DONE", "Conversion finished: %S", out.c_str());
        if (teller)
            teller(done);
        else
            QMessageBox::information(this, text_of("CDZ_TITLE"), done);
    }
    return ok;
}

// The dialog lives on the stack, and exec() holds it there until the user leaves.
void open_cdz_converter(QWidget* owner) {
    cdz_dialog dialog(owner);
    translate_window_texts(&dialog);
    center_window(&dialog);
    dialog.exec();
}
