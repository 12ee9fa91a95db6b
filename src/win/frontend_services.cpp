/*
 * Gives the rest of the program its message boxes, BIOS chooser, CD drive drivers and command-line
 * switches. The box functions test qApp first, because switches and early failures can come before
 * a Qt application exists; they then fall back to stderr or to a refusal. Opening a drive goes
 * from open_cd_drive through the replaceable create_drive_driver pointer to choose_drive_driver,
 * which follows the driver setting. The switches mostly set globals that later start-up steps
 * read.
 */
#include "src/win/frontend_services.h"

#include <QApplication>
#include <QAbstractButton>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <algorithm>

#include "platform/file_system.h"
#include "platform/log.h"
#include "src/settings.h"
#include "src/win/aspi.h"
#include "src/win/cd_device.h"
#include "src/win/wincd.h"
#include "src/win/language.h"
#include "src/win/language_qt.h"
#include "src/win/log_window.h"
#include "src/win/main_loop.h"
#include "src/win/main_window.h"
#include "src/win/video.h"

bool use_d3d_renderer = false;
bool use_reference_rasterizer = false;
bool open_log_at_start = false;
cdrom_driver* (*create_drive_driver)(const char* path) = choose_drive_driver;

namespace {

QString text_of(const char16_t* text) { return text ? QString::fromUtf16(text) : QString(); }

}  // namespace

void show_warning(const char16_t* caption, const char16_t* text) {
    if (!qApp) {
        std::fprintf(stderr, "%s: %s\n", utf16_to_utf8(caption ? caption : u"").c_str(),
                     utf16_to_utf8(text ? text : u"").c_str());
        return;
    }
    QMessageBox::warning(nullptr, text_of(caption), text_of(text));
}

// Without an application there is nobody to ask, so the answer is the same as Cancel.
bool confirm_warning(const char16_t* text, const char16_t* ok_text, const char16_t* cancel_text) {
    if (!qApp)
        return false;
    QMessageBox box(QMessageBox::Warning, text_of(lookup_string("GENERIC_WARNING")), text_of(text),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setObjectName(QStringLiteral("confirm_warning"));
    if (ok_text && *ok_text)
        box.button(QMessageBox::Ok)->setText(text_of(ok_text));
    if (cancel_text && *cancel_text)
        box.button(QMessageBox::Cancel)->setText(text_of(cancel_text));
    return box.exec() == QMessageBox::Ok;
}

bool ask_bios_image(std::string* path) {
    show_warning(lookup_string("MISC_NOBIOSTITLE"), lookup_string("MISC_NOBIOSBODY"));
    if (!qApp)
        return false;
    // Pairs of label and pattern separated by NUL characters. The literal's own terminator follows
    // the last explicit one, so the list ends in two.
    static const char filter[] = "#BIOS_IMAGE\0*.bin;*.rom\0";
    // Copied because path is also the output, and the dialog takes its starting value separately.
    std::string initial = *path;
    return translated_open_file_dialog(nullptr, filter, "bin", path, initial);
}

// --- CD drives ---------------------------------------------------------------

std::vector<std::string> list_cd_drives() { return cd_devices().drive_paths(); }

void print_cd_drives() { find_aspi_drive(nullptr); }

// The unique_ptr is released on the way out, so the caller owns the driver. With a fixed setting
// of 0 or 1 no usability test is made here, and a setting outside -1 to 1 gives null.
cdrom_driver* choose_drive_driver(const char* path) {
    switch (settings.cd_driver_kind) {
    case -1:
        break;
    case 0:
        return create_iocontrol_driver(path).release();
    case 1:
        return create_aspi_driver(path).release();
    default:
        return nullptr;
    }
    std::unique_ptr<cdrom_driver> driver = create_iocontrol_driver(path);
    if (driver->usable(nullptr, 0)) {
        std::printf("CDROM: Using IoControl\n");
        return driver.release();
    }
    // Destroyed before the second driver is made, so the two do not hold the same drive at once.
    driver.reset();
    if (!aspi_available())
        return nullptr;
    std::printf("CDROM: Using SG_IO\n");
    return create_aspi_driver(path).release();
}

// The warning covers only a null driver. One that was created but cannot be used is returned
// without a message, so the caller still has to ask usable().
cdrom_driver* open_cd_drive(const char* path) {
    if (!path || !is_cd_drive_path(path))
        return nullptr;
    cdrom_driver* driver = create_drive_driver ? create_drive_driver(path) : nullptr;
    if (!driver)
        show_warning(lookup_string("GENERIC_ERROR"), lookup_string("CDERR_NODRIVER"));
    return driver;
}

// --- Files -------------------------------------------------------------------

std::string locate_program_file(const char* name) { return locate_settings_file(name); }

// --- Switches ------------------------------------------------------------------

bool parse_frontend_switch(char letter) {
    switch (letter) {
    case 'd': use_d3d_renderer = true; return true;
    case 'R':
        // Read by the GL driver when it loads: set before any context.
        use_reference_rasterizer = true;
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        video_use_reference_rasterizer(true);
        return true;
    case 'l': log_enable(true); return true;
    case 'L':
        // The window needs the application; it opens with the main window.
        open_log_at_start = true;
        // When the main window already exists, setting the flag alone would come too late, so the
        // log is opened right away.
        if (qApp && get_main_window())
            open_log_dialog(nullptr);
        return true;
    case 'b': debugger_stop_at_start(0); return true;
    case 'B': debugger_stop_at_start(1); return true;
    case 'V': vu1_break_at_mscal = true; return true;
    case 'x':
        print_cd_drives();
        window_enabled = false;
        return true;
    default: return false;
    }
}

void print_frontend_usage() { std::fputs(frontend_usage().c_str(), stdout); }
