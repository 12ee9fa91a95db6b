// The CDZ converter dialog on Qt's offscreen platform, with the real
// converter where files decide the outcome and fakes that report progress
// and wait where the test needs to look at a running conversion.
#include "src/win/cdz_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <thread>

#include "src/win/language.h"
#include "english_texts.h"
#include "support/scratch_dir.h"

namespace {

// Progress travels in bytes and is shown in units of this size, so 350 * mib is expected to read
// "350mb".
constexpr u64 mib = 1048576;
// Both flags are shared between the thread that runs a fake conversion and the test's event loop,
// hence atomic.
std::atomic<bool> release{false};
std::atomic<bool> saw_cancel{false};

// Reports half of 700 MiB, then waits until the test lets it go.
bool half_of_700(const char*, const char*, const cdz_callbacks& c) {
    c.progress(c.context, 350 * mib, 700 * mib);
    // The worker stays here until a test sets release; a test that uses this fake and forgets to
    // do so waits in convert() forever.
    while (!release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Runs until it is cancelled, as the real converter would report it.
bool until_cancelled(const char*, const char*, const cdz_callbacks& c) {
    // The cancel pointer is read without a null check, so this fake needs a caller that supplies
    // the flag, as the dialog does.
    while (!c.cancel->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Set after the loop, so it proves that the request reached the worker and not merely that
    // convert() returned false.
    saw_cancel = true;
    c.error(c.context, "CDZ_CANCELLED", cdz_error_text("CDZ_CANCELLED"), nullptr);
    return false;
}

// Makes any input count as a plain image, which sends convert() to the packing function.
bool never_cdz(const char*) { return false; }
// Works on the name alone without opening a file, so the rows below can name files that do not
// exist.
std::string fixed_image_name(const char* path) { return path_stem(path) + ".ccd"; }

class cdz_dialog_test : public ::testing::Test {
protected:
    scratch_dir dir;
    std::vector<QString> warnings, told;

    // The flags outlive a single test. A release left true would let half_of_700 return before the
    // test had looked at the window. The English texts are needed because the expectations compare
    // whole messages.
    void SetUp() override {
        use_english_texts();
        release = false;
        saw_cancel = false;
    }
    void TearDown() override { clear_languages(); }

    // The three hooks stand in for message boxes, which would wait for a user. Warnings and
    // notices are recorded, and a question is answered with no unless a test sets its own asker.
    // The hooks capture the fixture, so the dialog must not outlive it.
    std::unique_ptr<cdz_dialog> make(const cdz_converter& converter = {}) {
        auto d = std::make_unique<cdz_dialog>(nullptr, converter);
        d->warner = [this](const QString& text) { warnings.push_back(text); };
        d->asker = [](const QString&) { return false; };
        d->teller = [this](const QString& text) { told.push_back(text); };
        return d;
    }
    // A dialog over a fake converter that packs, with both paths filled in.
    std::unique_ptr<cdz_dialog> make_packing(bool (*to_cdz)(const char*, const char*, const cdz_callbacks&)) {
        cdz_converter c;
        c.to_cdz = to_cdz;
        c.is_cdz = never_cdz;
        auto d = make(c);
        d->input->setText(QString::fromStdString(dir.file("big.cue")));
        d->output->setText(QString::fromStdString(dir.file("big.cdz")));
        return d;
    }
    // Polls from the event loop until ready() holds, then runs fn once.
    static void once(std::function<bool()> ready, std::function<void()> fn) {
        // The timer has no parent and frees itself once ready() holds; a condition that stays
        // false leaves it polling.
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [ready, fn, timer] {
            if (!ready())
                return;
            // Stopped before fn runs, so that an event loop entered by fn cannot fire it a second
            // time. The deletion is deferred because this code runs inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            fn();
        });
        timer->start(1);
    }
    // Runs fn on the dialog's progress window once it is up.
    static void while_running(cdz_dialog* d, std::function<void(cdz_progress_window*)> fn) {
        // Call this before convert(), which does not return until the conversion is over; the
        // timer then fires from the event loop that runs meanwhile.
        once([d] { return d->progress() != nullptr; }, [d, fn] { fn(d->progress()); });
    }
};

TEST_F(cdz_dialog_test, the_output_name_comes_from_the_file_name_alone) {
    cdz_converter c;
    c.image_name = fixed_image_name;
    struct row {
        const char* input;
        const char* proposed;
    } rows[] = {
        {"games/x.cue", "games/x.cdz"},
        {"games/x.CDZ", "games/x.ccd"},
        {"games/x.cdz", "games/x.ccd"},
        {"my.games/disc", ""},  // the dot belongs to the folder
        {"noext", ""},
        {"", ""},
    };
    // An image gets the .cdz extension, and a container, whatever the case of its extension, gets
    // the name that image_name returns. A name without an extension of its own gives an empty
    // proposal.
    for (const row& r : rows)
        EXPECT_EQ(propose_cdz_output(c, r.input), r.proposed) << r.input;

    // The real container names its image by its contents: a cue sheet gives a bin.
    std::string image = dir.write("t.bin", std::string(2352 * 4, '\0'));
    std::string packed = dir.file("t.cdz");
    // Four raw sectors of 2352 bytes make a small but complete image to pack.
    ASSERT_TRUE(convert_to_cdz(image.c_str(), packed.c_str(), {}));
    EXPECT_EQ(propose_cdz_output(cdz_converter{}, packed), dir.file("t.bin"));

    // An empty proposal leaves the output field as it was, while a real one replaces what stood
    // there: "noext" keeps kept.cdz, then a.cue turns it into a.cdz.
    auto d = make(c);
    d->output->setText("kept.cdz");
    d->input->setText("noext");
    d->propose();
    EXPECT_EQ(d->output->text(), "kept.cdz");
    d->input->setText("a.cue");
    d->propose();
    EXPECT_EQ(d->output->text(), "a.cdz");
}

TEST_F(cdz_dialog_test, progress_texts_and_an_empty_image) {
    struct row {
        u64 done, total;
        int percent;
        const char *text, *megabytes;
    } rows[] = {
        {350 * mib, 700 * mib, 50, "50%", "350mb/700mb"},
        {0, 700 * mib, 0, "0%", "0mb/700mb"},
        {0, 0, 100, "100%", "0mb/0mb"},  // never a division by zero
        {6000 * mib, 6000 * mib, 100, "100%", "6000mb/6000mb"},
    };
    // The last row is 6291456000 bytes, more than 32 bits can hold, so the sums must be done in 64
    // bits.
    for (const row& r : rows) {
        cdz_progress_text t = cdz_progress(r.done, r.total);
        EXPECT_EQ(t.percent, r.percent);
        EXPECT_EQ(t.percent_text, r.text);
        EXPECT_EQ(t.megabytes_text, r.megabytes);
    }
}

TEST_F(cdz_dialog_test, a_running_conversion_posts_its_progress_to_the_window) {
    auto d = make_packing(half_of_700);
    QString percent, megabytes, caption;
    int bar = -1;
    while_running(d.get(), [&](cdz_progress_window* w) {
        // The window can be up before the first report arrives. Its percent label starts as
        // "000%", so a second poll waits for that text to change before anything is read.
        once([w] { return w->percent->text() != "000%"; },  // posted
             [&, w] {
                 percent = w->percent->text();
                 megabytes = w->megabytes->text();
                 caption = w->windowTitle();
                 bar = w->bar->value();
                 // Lets the worker finish; the window's values have been copied by now, as
                 // progress() is null again once convert() returns.
                 release = true;
             });
    });
    EXPECT_TRUE(d->convert());
    EXPECT_EQ(percent, "50%");
    EXPECT_EQ(megabytes, "350mb/700mb");
    EXPECT_EQ(bar, 50);
    EXPECT_EQ(caption, d->input->text());
    EXPECT_EQ(d->progress(), nullptr);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(told, std::vector<QString>{QString::fromStdString("Conversion finished: " + dir.file("big.cdz"))});
}

TEST_F(cdz_dialog_test, cancel_stops_the_worker_and_says_so) {
    auto d = make_packing(until_cancelled);
    // The click arrives while convert() is still running, sets the flag the fake is watching, and
    // the fake's error comes back as the single warning.
    while_running(d.get(), [](cdz_progress_window* w) { w->stop->click(); });
    EXPECT_FALSE(d->convert());
    EXPECT_TRUE(saw_cancel);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "The conversion was cancelled; no file was written");
    EXPECT_TRUE(told.empty());

    // Leaving the converter (Escape, the close box) stops the conversion too.
    saw_cancel = false;
    // reject() is called while convert() is still on the stack, so the dialog object has to
    // survive it until the worker has ended and convert() has returned false.
    cdz_dialog* dialog = d.get();
    while_running(dialog, [dialog](cdz_progress_window*) { dialog->reject(); });
    EXPECT_FALSE(d->convert());
    EXPECT_TRUE(saw_cancel);
}

TEST_F(cdz_dialog_test, real_conversions_report_errors_and_leave_no_file_when_cancelled) {
    auto d = make();
    std::string missing = dir.file("gone.bin");
    d->input->setText(QString::fromStdString(missing));
    d->output->setText(QString::fromStdString(dir.file("gone.cdz")));
    EXPECT_FALSE(d->convert());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], QString::fromStdString("Couldn't open " + missing));

    // An empty image neither hangs nor crashes; whatever it gives, it is reported.
    warnings.clear();
    std::string empty = dir.write("empty.bin", "");
    d->input->setText(QString::fromStdString(empty));
    d->output->setText(QString::fromStdString(dir.file("empty.cdz")));
    bool ok = d->convert();
    // Either outcome is accepted for an empty image, but success must come without a warning and
    // failure with one.
    EXPECT_EQ(warnings.empty(), ok);

    // The output may not be the input.
    warnings.clear();
    // This file also exists and the asker would say no, so the warning's text is what tells this
    // refusal from a declined replacement.
    d->output->setText(QString::fromStdString(empty));
    EXPECT_FALSE(d->convert());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], QString::fromStdString(empty + " is one of the input files"));

    // A cancelled real conversion leaves nothing behind.
    std::string image = dir.write("disc.bin", std::string(2352 * 16, '\1'));
    std::string out = dir.file("disc.cdz");
    // The flag is set before the start, so the conversion is cancelled from the outset and the
    // result does not depend on timing.
    std::atomic<bool> stop{true};
    cdz_callbacks callbacks;
    callbacks.cancel = &stop;
    std::string id;
    callbacks.context = &id;
    // The lambda captures nothing and reaches the string through context, which the converter
    // hands back as its first argument.
    callbacks.error = [](void* c, const char* i, const char*, const char*) { *static_cast<std::string*>(c) = i; };
    EXPECT_FALSE(convert_to_cdz(image.c_str(), out.c_str(), callbacks));
    EXPECT_EQ(id, "CDZ_CANCELLED");
    // Neither the finished name nor a .part file may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_FALSE(entry.path().extension() == ".part" || entry.path().filename() == "disc.cdz") << entry.path();
}

TEST_F(cdz_dialog_test, an_existing_output_is_replaced_only_when_the_user_agrees) {
    std::string image = dir.write("disc.bin", std::string(2352 * 16, '\1'));
    std::string out = dir.write("disc.cdz", "old");
    auto d = make();
    int asked = 0;
    bool answer = false;
    d->asker = [&](const QString& q) {
        ++asked;
        EXPECT_EQ(q, QString::fromStdString(out + " already exists. Replace it?"));
        return answer;
    };
    d->input->setText(QString::fromStdString(image));
    d->output->setText(QString::fromStdString(out));
    EXPECT_FALSE(d->convert());
    EXPECT_EQ(asked, 1);
    // Three bytes are the length of "old", so the refused conversion has not touched the file.
    EXPECT_EQ(std::filesystem::file_size(out), 3u);
    answer = true;
    EXPECT_TRUE(d->convert());
    EXPECT_TRUE(is_cdz_file(out.c_str()));
}

}  // namespace

#include "src/cuebin.h"

namespace {

// A test disc of the kit, converted through the dialog: the container
// reads back every sector of the image.
TEST_F(cdz_dialog_test, a_kit_disc_converts_and_reads_back_sector_for_sector) {
    // The kit sits beside the project (in a worktree, beside the worktrees' folder).
    std::string kit;
    // The first folder that holds cpu.cue wins, because a filled kit stops the later test.
    for (const char* up : {"/../../shared/fixtures/openbios/discs/", "/../../../shared/fixtures/openbios/discs/"})
        if (kit.empty() && std::filesystem::exists(std::string(QEL_TEST_SOURCE_DIR) + up + "cpu.cue"))
            kit = std::string(QEL_TEST_SOURCE_DIR) + up;
    if (kit.empty())
        GTEST_SKIP() << "the test kit (../shared/fixtures) is missing: skipped";
    // The disc is copied because the proposed output lies beside its input, and the kit's folder
    // should not be written to.
    std::filesystem::copy_file(kit + "cpu.cue", dir.file("cpu.cue"));
    std::filesystem::copy_file(kit + "cpu.bin", dir.file("cpu.bin"));
    auto d = make();
    d->input->setText(QString::fromStdString(dir.file("cpu.cue")));
    d->propose();
    EXPECT_EQ(d->output->text().toStdString(), dir.file("cpu.cdz"));
    ASSERT_TRUE(d->convert()) << d->last_error().toStdString();
    EXPECT_TRUE(warnings.empty());

    auto image = create_cuebin_driver(dir.file("cpu.cue").c_str());
    auto packed = create_cuebin_driver(dir.file("cpu.cdz").c_str());
    ASSERT_TRUE(image->usable(nullptr, 0));
    ASSERT_TRUE(packed->usable(nullptr, 0));
    EXPECT_EQ(image->last_track(), packed->last_track());
    // The count comes from the original image, so a container that lost sectors at its end would
    // fail the comparison.
    s32 sectors = s32(std::filesystem::file_size(dir.file("cpu.bin")) / 2352);
    std::vector<u8> a(2352), b(2352);
    // The drivers count from the start of the disc, where the first 150 sectors are the two-second
    // lead-in gap at 75 sectors a second; sector 0 of the image is therefore read as 150.
    for (s32 lba = 0; lba < sectors; ++lba) {
        ASSERT_NE(image->read_sector(lba + 150, a.data(), true, nullptr), int(sector_not_ready)) << lba;
        ASSERT_NE(packed->read_sector(lba + 150, b.data(), true, nullptr), int(sector_not_ready)) << lba;
        // Stops at the first difference and names the sector instead of printing two blocks of
        // 2352 bytes.
        ASSERT_TRUE(a == b) << "sector " << lba;
    }
}

}  // namespace
