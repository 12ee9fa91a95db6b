// Services that start-up and the machine core ask of the front end:
// message boxes, the BIOS chooser, CD drives, the settings file's place,
// screenshot names, and the front end's command-line switches.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "src/cd_drives.h"  // is_cd_drive_path
#include "src/frontend.h"
#include "src/ps2/ps2_machine.h"  // vu1_break_at_mscal (-V)

class cdrom_driver;

// Message boxes without an owner, so they stay usable in full screen.
void show_warning(const char16_t* caption, const char16_t* text);
// OK/Cancel, captioned "GENERIC_WARNING", with the buttons' own texts
// (null or empty: Qt's); true on OK.
bool confirm_warning(const char16_t* text, const char16_t* ok_text, const char16_t* cancel_text);
// Says that no BIOS was found, then offers a file dialog; true (path set)
// when a file was chosen.
bool ask_bios_image(std::string* path);

// The drive paths present on this machine that are block devices (as the
// CD device host sees them).
std::vector<std::string> list_cd_drives();
// What -x prints: one line per drive.
void print_cd_drives();

// The driver the Driver setting of [CDROM] picks for a drive path: -1 tries
// the ioctl driver, then the pass-through; 0 the ioctl driver only; 1 the
// pass-through only. The caller tests usable().
cdrom_driver* choose_drive_driver(const char* path);
// The physical-drive driver the front end makes (choose_drive_driver unless
// a test put its own in).
extern cdrom_driver* (*create_drive_driver)(const char* path);
// Null for a path that names no drive (no message); for a drive that no
// driver opens, a warning box and null.
cdrom_driver* open_cd_drive(const char* path);

// The file beside the program, else in the current directory when it is
// there, else (for a new file) beside the program.
std::string locate_program_file(const char* name);

// --- Switches -------------------------------------------------------------
extern bool use_d3d_renderer;       // -d: the hardware renderer
extern bool use_reference_rasterizer;  // -R
extern bool open_log_at_start;      // -L: opened with the main window
// -d -R -l -L -b -B -V -x; false for any other letter.
bool parse_frontend_switch(char letter);
// The usage lines of those switches (frontend_usage, src/frontend.h).
void print_frontend_usage();
