// Disc layout: the track table every image descriptor is read into, the cue
// sheet reader, layout completion from the image size, the single-track
// guess, and the small CD helpers (MSF, sub-Q CRC, subcode deinterleave).
//
// Units. Inside a disc_layout every position is an absolute frame number
// (minutes * 4500 + seconds * 75 + frames of disc time), so sector 0 is
// frame 150. Everywhere outside the layout (cdrom_driver, msf_to_lba,
// callers of locate) a position is a sector number (LBA, s32), sector 0
// being 00:02:00. Convert with frame = lba + 150.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "platform/types.h"

enum cd_track_type : s32 {
    track_unknown = -1,
    track_mode1_2048 = 0,
    track_mode2_2352 = 1,
    track_mode2_2336 = 2,
    track_audio = 3,
};

constexpr u32 cd_max_tracks = 99;
constexpr u32 cd_index_slots = 100;
constexpr u32 cd_unknown = 0xFFFFFFFF;  // end not known yet, index absent
constexpr u32 cd_lead_in_frames = 150;

struct cd_track {
    s32 type = track_unknown;
    u64 file_offset = 0;        // byte offset of the first index position in the image
    u32 start_sector = 0;       // image sectors before that position (sub file addressing)
    u32 end = cd_unknown;       // frame of the last sector the image holds
    u32 first_index = 255;      // lowest index number given
    u32 last_index = 0;         // highest index number given
    u32 pregap = 0;             // frames before the first index the image lacks
    u32 postgap = 0;            // frames after end the image lacks
    u32 index_position[cd_index_slots];  // frame of each index number, cd_unknown if absent

    cd_track() { clear_indices(); }
    void clear_indices() {
        for (u32& p : index_position) p = cd_unknown;
    }
    u32 first_position() const { return index_position[first_index]; }
};

struct disc_layout {
    u32 track_count = 0;
    cd_track tracks[cd_max_tracks];  // track n is tracks[n - 1]
    // Image files named by a cue sheet, in order. With several, the layout's
    // file offsets and positions treat them as one image made of the files
    // laid end to end.
    std::vector<std::string> files;
};

u32 sector_size_of_type(s32 type);
// The cue-sheet word of a type ("MODE1/2048", ...), "unknown" for -1.
const char* cue_type_name(s32 type);

// Answers the byte size of an image file named by a FILE line; false when
// it cannot be found.
using cue_file_sizer = std::function<bool(const std::string& name, u64* size)>;

// Reads a cue sheet. image_size is the size of the one image (0: the last
// track's end stays unknown). A sheet with several FILE lines needs sizer
// to place the files one after another; without it such a sheet fails.
// Malformed sheets fail with a "cuebin:" console line.
bool parse_cue(input_stream* in, disc_layout* out, u64 image_size,
               const cue_file_sizer& sizer = nullptr);
bool parse_cue_text(const char* text, u64 length, disc_layout* out, u64 image_size,
                    const cue_file_sizer& sizer = nullptr);
// Opens path through the file layer; FILE names are taken relative to the
// sheet's folder (letter case ignored when not found as written) and sized
// when the sheet names several files. False when the sheet does not open.
bool parse_cue_file(const char* path, disc_layout* out, u64 image_size);
// Where a FILE name of the sheet at cue_path lies.
std::string cue_sibling_path(const char* cue_path, const std::string& name);

// Why the last descriptor (cue, ccd, mds) on this thread was refused:
// sheet_fault prints "<kind>: <text>" on the console and keeps the text;
// clear_sheet_fault forgets it. Empty when nothing was refused.
void sheet_fault(const char* kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a sheet refused because its tracks lie past the end of the
// image: the image is shorter than the sheet says (truncated).
void short_image_fault(const char* kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
const std::string& last_sheet_fault();
bool last_sheet_fault_is_short_image();
void clear_sheet_fault();

// Adapts file offsets to an image whose every sector carries subcode_bytes
// after it, and fills in the last track's end when it is unknown (true
// then).
bool set_image_size(disc_layout* layout, u64 image_size, u32 subcode_bytes);

// A one-track layout from the image size alone.
bool guess_single_track(input_stream* image, disc_layout* out, u32 subcode_bytes);
bool guess_single_track_size(u64 size, disc_layout* out, u32 subcode_bytes);

// Plain (not BCD) minute, second, frame to a sector number; never below 0.
s32 msf_to_lba(const u8 msf[3]);
// Sector number to plain minute, second, frame of disc time (lba + 150).
void lba_to_msf(s32 lba, u8 msf[3]);
inline u8 to_bcd(u32 v) { return static_cast<u8>(((v / 10) % 10) << 4 | (v % 10)); }

// CRC-16/XMODEM, inverted: the sub-Q check word, stored high byte first.
u16 subq_crc16(const u8* data, u32 length);

// Raw P-W subcode (one bit per channel per byte) to 8 channels of 12 bytes
// in the order P..W, in place.
void deinterleave_subcode(u8 subcode[96]);
