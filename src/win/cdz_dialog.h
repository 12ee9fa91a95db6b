// The CDZ converter dialog (File > Convert): an input disc image and an
// output file, converted between a disc image and a CDZ container in
// either direction. The conversion runs on a worker thread; a progress
// window shows how far it got and can stop it.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "src/cdz.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The converter the dialog drives (tests put a fake in its place).
struct cdz_converter {
    bool (*to_cdz)(const char* source, const char* output, const cdz_callbacks& callbacks) = convert_to_cdz;
    bool (*from_cdz)(const char* source, const char* output, const cdz_callbacks& callbacks) = convert_from_cdz;
    bool (*is_cdz)(const char* path) = is_cdz_file;
    std::string (*image_name)(const char* path) = cdz_image_name;
};

// The output proposed for an input: nothing without an extension in the
// file name; for a CDZ container the image name its contents call for;
// else the name with its extension replaced by "cdz".
std::string propose_cdz_output(const cdz_converter& converter, const std::string& input);

// The percentage and megabyte texts of a progress report.
struct cdz_progress_text {
    int percent;
    QString percent_text, megabytes_text;
};
cdz_progress_text cdz_progress(u64 done, u64 total);

// The small window shown while a conversion runs.
class cdz_progress_window : public QDialog {
public:
    explicit cdz_progress_window(QWidget* owner);
    void show_progress(u64 done, u64 total);

    QProgressBar* bar;
    QLabel* percent;
    QLabel* megabytes;
    QPushButton* stop;
    std::atomic<bool> cancel{false};

protected:
    void closeEvent(QCloseEvent* e) override;
};

class cdz_dialog : public QDialog {
public:
    explicit cdz_dialog(QWidget* owner, const cdz_converter& converter = {});
    ~cdz_dialog() override;

    // Runs one conversion of the paths in the boxes; true when it succeeded.
    bool convert();
    // The progress window while a conversion runs (null otherwise).
    cdz_progress_window* progress() const { return progress_; }
    // The text of the last error shown ("" when none).
    const QString& last_error() const { return last_error_; }

    QLineEdit* input;
    QLineEdit* output;
    // Where warnings and questions go (null: message boxes).
    std::function<void(const QString&)> warner;
    std::function<bool(const QString&)> asker;
    // Where a finished conversion is told (null: a message box).
    std::function<void(const QString&)> teller;

    // Writes the output proposed for the input into its box.
    void propose();
    // Leaving the dialog stops a running conversion.
    void reject() override;

private:
    void stop_conversion();
    void browse_input();
    void browse_output();
    void warn(const QString& text);

    cdz_converter converter_;
    cdz_progress_window* progress_ = nullptr;
    std::thread worker_;
    QString last_error_;
    // The output the save dialog already asked about replacing.
    std::string confirmed_output_;
};

// Runs the converter dialog modally; returns when it closes.
void open_cdz_converter(QWidget* owner);
