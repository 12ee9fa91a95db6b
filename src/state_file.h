// State files: the whole machine in one chunk file (processor with the
// clock and the event queue, guest memory, one chunk per device), and the
// five quick-save slots per disc.
//
// A save is written to a temporary file beside the target and renamed
// over it, so a failed save never leaves half a file. A load checks the
// file's structure and the machine chunks' sizes before it changes
// anything, and puts the machine back as it was when a chunk is refused
// on the way.
#pragma once

#include <string>

#include "platform/stream.h"
#include "platform/types.h"

class state_writer;
class state_reader;

// The machine chunks' tags: three letters and a zero byte.
constexpr u32 machine_tag(char a, char b, char c) {
    return u32(u8(a)) | u32(u8(b)) << 8 | u32(u8(c)) << 16;
}
constexpr u32 cpu_tag = machine_tag('C', 'P', 'U');
constexpr u32 ram_tag = machine_tag('R', 'A', 'M');
constexpr u32 cp2_tag = machine_tag('C', 'P', '2');
constexpr u32 rm2_tag = machine_tag('R', 'M', '2');
// Which disc the state was made with (u32 identity, u32 length, the boot
// name); files without it load as they always did.
constexpr u32 disc_tag = machine_tag('D', 'S', 'C');

// False (after a message box) when the file could not be written.
bool save_state_file(const char* path);
// False (after a message box) when the file could not be opened or is not
// a usable state file; the machine is then unchanged.
bool load_state_file(const char* path);
bool write_machine_state(state_writer& writer);
// One top-level chunk; false when a machine chunk could not be read, or a
// device refused a chunk of the form this build writes for it.
bool read_machine_chunk(state_reader& reader, u32 tag);

// The boot file's name for quick saves and screenshots, made a plain file
// name: "unknown" in PS2 mode, "none" without a disc.
std::string get_boot_name();
// The part of a boot line that names the file: between the last '/', ':'
// or '\' before the last ';' and that ';' (the whole text without ';'),
// with anything but letters, digits, '.', '-' and '_' replaced by '_'.
std::string boot_file_name(const char* boot_line);
// The boot name with the disc's identity, which tells apart discs whose
// boot files share a name: "PSX.EXE-1a2b3c4d" ("none" without a disc, the
// boot name alone for a disc without a file system).
std::string get_disc_name();
std::string disc_name(const std::string& boot_name, u32 identity);
std::string quick_save_name(const std::string& boot_name, u32 slot);
// The slot's file for the disc in the drive; quick loads also find the
// file under the name of the boot file alone, which older builds wrote.
std::string quick_save_path(u32 slot);
void quick_save(u32 slot);
void quick_load(u32 slot);

// A run loop's leftover cycles (below 16, or negative after an overrun),
// kept after the queue in a processor chunk; 0 when the chunk ends before
// it, as in files written before it was kept.
s32 read_run_carry(input_stream& in);
