/*
 * Turns cue sheet text into a disc_layout: for each track a byte offset in the image and absolute
 * frame positions, with several image files treated as one laid end to end. Parsing reads the
 * lines first, then places tracks in files, computes offsets, and last shifts positions by the
 * lead-in and gaps, so each pass relies on the one before. A sheet parsed without an image size
 * leaves the last track's end open, and set_image_size closes it later. Failures are kept as a
 * per-thread message that callers fetch afterwards. The remaining functions guess a layout from a
 * bare size and convert sector addresses and subcode.
 */
#include "src/cue.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/file_system.h"

namespace {

// The place in this table is the track type itself: parsing stores the index as the type and
// cue_type_name looks it up again, so the order must match the track_ constants.
constexpr const char* type_names[] = {"MODE1/2048", "MODE2/2352", "MODE2/2336", "AUDIO"};

// Cue sheets are a few KB; anything far larger is not one.
constexpr u64 max_cue_size = 1 << 20;

// Folds ASCII letters only, so the result does not depend on the locale; other bytes must match
// exactly.
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// A whole token of decimal digits, at most max_digits of them.
bool parse_decimal(std::string_view s, u32 max_digits, u32* out) {
    // The cap on digits also keeps v from overflowing, as callers ask for at most three. On
    // failure *out is left untouched.
    if (s.empty() || s.size() > max_digits) return false;
    u32 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<u32>(c - '0');
    }
    *out = v;
    return true;
}

// "mm:ss:ff" within the token, as a frame count.
bool parse_time(std::string_view s, u32* frames) {
    std::size_t a = s.find(':');
    if (a == std::string_view::npos) return false;
    std::size_t b = s.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    u32 m, sec, f;
    if (!parse_decimal(s.substr(0, a), 3, &m) || !parse_decimal(s.substr(a + 1, b - a - 1), 2, &sec) ||
        !parse_decimal(s.substr(b + 1), 2, &f))
        return false;
    // There are 75 frames to a second and 4500 to a minute, so "00:02:16" gives 2 * 75 + 16 = 166.
    // Minutes may have three digits.
    if (sec >= 60 || f >= 75) return false;
    *frames = m * 4500 + sec * 75 + f;
    return true;
}

// Splits one line into tokens: runs of characters between blanks and tabs;
// a token opened by '"' runs to the next '"' and holds what is between.
int split_line(std::string_view line, std::string_view* tokens, int capacity) {
    int n = 0;
    std::size_t i = 0;
    // Tokens beyond capacity are dropped without an error, so a line may carry more words than the
    // parser looks at.
    while (n < capacity) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::size_t start = i;
        if (line[i] == '"') {
            std::size_t close = line.find('"', i + 1);
            // Without a closing quote the token takes the rest of the line. i then ends up one
            // past the line's size, which the bounds checks above accept as the end.
            if (close == std::string_view::npos) close = line.size();
            tokens[n++] = line.substr(start + 1, close - start - 1);
            i = close + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            tokens[n++] = line.substr(start, i - start);
        }
    }
    return n;
}

// Returns false so that a parse step can record its fault and leave in one statement.
bool fail(int line, const char* what) {
    sheet_fault("cuebin", "line %d of the cue sheet: %s", line, what);
    return false;
}

// One copy per thread, so a fault from a parse on one thread cannot replace the text another
// thread is about to read.
thread_local std::string sheet_fault_text;
thread_local bool sheet_fault_short = false;

void record_fault(const char* kind, bool short_image, const char* format, va_list args) {
    char text[512];
    // Text longer than 511 characters is cut, which a long file name can cause.
    std::vsnprintf(text, sizeof text, format, args);
    std::printf("%s: %s\n", kind, text);
    sheet_fault_text = text;
    sheet_fault_short = short_image;
}

// Bases are kept in bytes and in sectors because sector sizes differ between tracks, so one cannot
// be computed from the other. first_track counts from 0 and stays -1 until a TRACK line follows
// the FILE line.
struct cue_file_info {
    u64 byte_base = 0;   // offset of the file in the files laid end to end
    u64 frame_base = 0;  // sectors of all earlier files
    s32 first_track = -1;
};

}  // namespace

// Audio, MODE2/2352 and unrecognised types all count as raw 2352-byte sectors.
u32 sector_size_of_type(s32 type) {
    switch (type) {
    case track_mode1_2048: return 2048;
    case track_mode2_2336: return 2336;
    default: return 2352;
    }
}

const char* cue_type_name(s32 type) {
    if (type >= 0 && type < 4) return type_names[type];
    return "unknown";
}

// An image_size of 0 means not known yet. It matters only for a sheet with at most one FILE line;
// with more, the sizer supplies the sizes. out is filled during parsing, so it may be partly
// written when the result is false.
bool parse_cue_text(const char* text, u64 length, disc_layout* out, u64 image_size,
                    const cue_file_sizer& sizer) {
    disc_layout& d = *out;
    d.track_count = 0;
    d.files.clear();
    std::vector<cue_file_info> files;
    std::vector<u32> raw_first(cd_max_tracks + 1, 0);  // unshifted first position per track

    // Sector count of file f, from its size and its first track's type.
    auto close_file = [&](std::size_t f, u64 size, u64* frames) {
        // The first track's sector size stands for the whole file, and a partial sector at the end
        // is dropped: 4,704,000 bytes of audio make 2000 frames.
        s32 t = files[f].first_track;
        u32 ss = t >= 0 ? sector_size_of_type(d.tracks[t].type) : 2352;
        *frames = size / ss;
    };

    std::string_view all(text, length);
    std::size_t pos = all.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // a UTF-8 mark
    int next_line_no = 1;
    while (pos < all.size()) {
        std::size_t eol = all.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos) eol = all.size();
        std::string_view line = all.substr(pos, eol - pos);
        pos = all.find_first_not_of("\r\n", eol);
        if (pos == std::string_view::npos) pos = all.size();
        const int line_no = next_line_no;
        // A run of line ends is skipped in one go, so its newlines are counted to keep reported
        // line numbers right. "\r\n\r\n" adds two; a run of bare "\r" has no newline and adds one.
        int newlines = 0;
        for (char c : all.substr(eol, pos - eol)) newlines += c == '\n';
        next_line_no += newlines ? newlines : 1;

        std::string_view tok[4];
        int n = split_line(line, tok, 4);
        if (n == 0) continue;
        cd_track* cur = d.track_count ? &d.tracks[d.track_count - 1] : nullptr;

        if (equal_nocase(tok[0], "FILE")) {
            if (n < 2 || tok[1].empty()) return fail(line_no, "FILE without a name");
            // The two lists run in parallel unless a TRACK came before any FILE and added an
            // unnamed entry. A later FILE would then pair names with the wrong entries, so it is
            // refused.
            if (files.size() != d.files.size()) return fail(line_no, "FILE after tracks outside any file");
            if (!files.empty()) {
                if (!sizer) return fail(line_no, "several FILE lines, but the files cannot be sized");
                // The previous file is measured only now, because its first track's type has to be
                // known to turn bytes into frames.
                std::size_t f = files.size() - 1;
                u64 size;
                if (!sizer(d.files[f], &size)) {
                    sheet_fault("cuebin", "cannot find '%s' named in the cue sheet", d.files[f].c_str());
                    return false;
                }
                u64 frames;
                close_file(f, size, &frames);
                cue_file_info next;
                next.byte_base = files[f].byte_base + size;
                next.frame_base = files[f].frame_base + frames;
                // Keeps positions within 32 bits: the longest time a sheet can give, 999:59:74,
                // adds fewer than 4.5 million frames to this base.
                if (next.frame_base >= (1u << 30)) return fail(line_no, "image files too large");
                files.push_back(next);
            } else {
                files.push_back(cue_file_info{});
            }
            d.files.emplace_back(tok[1]);
        } else if (equal_nocase(tok[0], "TRACK")) {
            u32 number;
            if (n < 3 || !parse_decimal(tok[1], 3, &number)) return fail(line_no, "malformed TRACK line");
            if (number < 1 || number > cd_max_tracks) return fail(line_no, "track number outside 1-99");
            // Strict numbering makes number - 1 the next free slot and leaves no unfilled track in
            // between.
            if (number != d.track_count + 1) return fail(line_no, "tracks not numbered 1, 2, 3 ... in order");
            cd_track& t = d.tracks[number - 1];
            // Only track_count is reset at the start, so the slot may still hold data from an
            // earlier parse.
            t = cd_track{};
            t.type = track_unknown;
            for (s32 i = 0; i < 4; ++i)
                if (equal_nocase(tok[2], type_names[i])) t.type = i;
            if (files.empty()) files.push_back(cue_file_info{});  // a sheet without FILE: the one image
            if (files.back().first_track < 0) files.back().first_track = static_cast<s32>(number - 1);
            d.track_count = number;
        } else if (equal_nocase(tok[0], "INDEX")) {
            u32 index, frames;
            if (!cur) return fail(line_no, "INDEX before any TRACK");
            if (n < 3 || !parse_decimal(tok[1], 3, &index)) return fail(line_no, "malformed INDEX line");
            if (index >= cd_index_slots) return fail(line_no, "index number outside 0-99");
            if (!parse_time(tok[2], &frames)) return fail(line_no, "malformed time");
            // Times in the sheet count from the start of their own file. If the first file holds
            // 2000 frames, 00:02:00 in the second becomes position 2150. files cannot be empty
            // here, since a TRACK has been seen.
            u64 position = files.back().frame_base + frames;
            cur->index_position[index] = static_cast<u32>(position);
            // 255 marks a track that has had no INDEX yet; the check after the loop relies on it
            // too.
            if (cur->first_index == 255 || index < cur->first_index) cur->first_index = index;
            if (index > cur->last_index) cur->last_index = index;
        } else if (equal_nocase(tok[0], "PREGAP") || equal_nocase(tok[0], "POSTGAP")) {
            u32 frames;
            if (!cur) return fail(line_no, "gap before any TRACK");
            // The word's length tells the two apart: PREGAP has six letters, POSTGAP seven.
            if (n < 2 || !parse_time(tok[1], &frames)) return fail(line_no, "malformed time");
            (tok[0].size() == 6 ? cur->pregap : cur->postgap) = frames;
        }
        // Anything else (REM, CATALOG, FLAGS, TITLE, ...) is skipped.
    }

    if (d.track_count == 0) {
        sheet_fault("cuebin", "cue sheet has no TRACK");
        return false;
    }
    // Which file each track lies in, and its first position in the files laid end to end.
    std::vector<std::size_t> file_of(d.track_count, 0);
    // Each file claims everything from its first track to the end and later files overwrite that.
    // With four tracks and files opening at tracks 1 and 3, file_of becomes 0, 0, 1, 1.
    for (std::size_t f = 0; f < files.size(); ++f)
        if (files[f].first_track >= 0)
            for (u32 t = static_cast<u32>(files[f].first_track); t < d.track_count; ++t) file_of[t] = f;
    for (u32 t = 0; t < d.track_count; ++t) {
        const cd_track& tr = d.tracks[t];
        if (tr.first_index == 255) {
            sheet_fault("cuebin", "track %u has no INDEX", t + 1);
            return false;
        }
        // Saved before the shift below rewrites index_position, since file offsets depend on
        // positions without gaps. The strictly rising order keeps the unsigned differences taken
        // later from wrapping.
        raw_first[t] = tr.first_position();
        if (t > 0 && raw_first[t] <= raw_first[t - 1]) {
            sheet_fault("cuebin", "track %u does not start after track %u", t + 1, t);
            return false;
        }
    }

    // The total size of the image(s).
    u64 total = image_size;
    // The sizer is known to be set here, because a second FILE line is refused without one.
    if (files.size() > 1) {
        u64 last_size;
        if (!sizer(d.files.back(), &last_size)) {
            sheet_fault("cuebin", "cannot find '%s' named in the cue sheet", d.files.back().c_str());
            return false;
        }
        total = files.back().byte_base + last_size;
    }

    // File offsets: tracks of one file follow each other by their lengths;
    // a track that opens a file starts where its position lies in that file.
    u64 offset = 0;
    u32 count = 0;
    for (u32 t = 0; t < d.track_count; ++t) {
        cd_track& tr = d.tracks[t];
        std::size_t f = file_of[t];
        if (t == 0 || file_of[t - 1] != f) {
            // Sectors in the file ahead of its opening track are counted at that track's own size.
            offset = files[f].byte_base + (raw_first[t] - files[f].frame_base) * sector_size_of_type(tr.type);
            count = raw_first[t];
        } else {
            // The distance between two starts belongs to the earlier track, hence its sector size.
            // A MODE1/2048 track at 0 followed by audio at 1000 puts the audio at byte 2,048,000
            // and start_sector 1000.
            u32 k = raw_first[t] - raw_first[t - 1];
            offset += static_cast<u64>(k) * sector_size_of_type(d.tracks[t - 1].type);
            count += k;
        }
        tr.file_offset = offset;
        tr.start_sector = count;
    }

    // Absolute frames: the first index of track 1 lands on 150 + its pregap.
    s64 shift = static_cast<s64>(cd_lead_in_frames) - raw_first[0];
    for (u32 t = 0; t < d.track_count; ++t) {
        cd_track& tr = d.tracks[t];
        // Index numbers may have holes; the unused slots hold cd_unknown and must keep it.
        for (u32 i = tr.first_index; i <= tr.last_index; ++i)
            if (tr.index_position[i] != cd_unknown)
                tr.index_position[i] = static_cast<u32>(tr.index_position[i] + shift + tr.pregap);
        shift += tr.pregap + tr.postgap;
    }

    // Ends are inclusive and leave out both gaps. In the example above track 1 ends at 1300 - 150
    // - 1 = 1149, which is 1000 sectors from 150.
    for (u32 t = 0; t + 1 < d.track_count; ++t) {
        const cd_track& next = d.tracks[t + 1];
        d.tracks[t].end = next.first_position() - next.pregap - d.tracks[t].postgap - 1;
    }
    cd_track& last = d.tracks[d.track_count - 1];
    if (total == 0) {
        last.end = cd_unknown;
    } else {
        if (total < last.file_offset) {
            short_image_fault("cuebin", "track %u starts past the end of the image", d.track_count);
            return false;
        }
        // Whole sectors only. A 2352-byte track starting at 1300 with 235,200 bytes left ends at
        // 100 + 1300 - 1 = 1399.
        last.end = static_cast<u32>((total - last.file_offset) / sector_size_of_type(last.type) +
                                    last.first_position() - 1);
    }
    return true;
}

bool parse_cue(input_stream* in, disc_layout* out, u64 image_size, const cue_file_sizer& sizer) {
    u64 size = in->size();
    // Checked before the buffer is allocated, so a huge file passed by mistake costs no memory.
    if (size > max_cue_size) {
        sheet_fault("cuebin", "cue sheet too large (%llu bytes)", static_cast<unsigned long long>(size));
        out->track_count = 0;
        return false;
    }
    std::unique_ptr<char[]> text(new char[size + 1]);
    if (!in->seek(0) || !in->read(text.get(), size)) {
        sheet_fault("cuebin", "cannot read cue sheet");
        out->track_count = 0;
        return false;
    }
    text[size] = 0;
    return parse_cue_text(text.get(), size, out, image_size, sizer);
}

// Names in a sheet are relative to the sheet's folder: "discs/a.cue" with "a.bin" gives
// "discs/a.bin". Both slash styles are accepted, and a name that starts with one is used without
// the folder.
std::string cue_sibling_path(const char* cue_path, const std::string& name) {
    std::string_view cue(cue_path);
    std::size_t sep = cue.find_last_of("/\\");
    std::string dir = sep == std::string_view::npos ? std::string() : std::string(cue.substr(0, sep + 1));
    bool absolute = !name.empty() && (name[0] == '/' || name[0] == '\\');
    return resolve_name_case(absolute ? name : dir + name);
}

bool parse_cue_file(const char* path, disc_layout* out, u64 image_size) {
    file_system* fs = get_file_system();
    std::unique_ptr<input_stream> in = fs->open_input_on_path(path, 0);
    if (!in) return false;
    // Holds the raw path pointer, which is fine because the sizer is used only during the call
    // below. Each file is opened just long enough to read its size.
    cue_file_sizer sizer = [fs, path](const std::string& name, u64* size) {
        std::unique_ptr<input_stream> f = fs->open_input_on_path(cue_sibling_path(path, name).c_str(), 0);
        if (!f) return false;
        *size = f->size();
        return true;
    };
    return parse_cue(in.get(), out, image_size, sizer);
}

void sheet_fault(const char* kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    record_fault(kind, false, format, args);
    va_end(args);
}

// Differs from sheet_fault only in the flag, which lets a caller tell an image that is too small
// from a malformed sheet.
void short_image_fault(const char* kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    record_fault(kind, true, format, args);
    va_end(args);
}

// The reference is to this thread's own string, so its text changes with the next fault or clear;
// copy it to keep it.
const std::string& last_sheet_fault() { return sheet_fault_text; }
bool last_sheet_fault_is_short_image() { return sheet_fault_short; }
void clear_sheet_fault() {
    sheet_fault_text.clear();
    sheet_fault_short = false;
}

// For layouts whose last end is still cd_unknown; one that is already closed gives false.
// subcode_bytes is the extra data stored after each sector, 0 for none.
bool set_image_size(disc_layout* layout, u64 image_size, u32 subcode_bytes) {
    disc_layout& d = *layout;
    if (d.track_count == 0 || d.track_count > cd_max_tracks) return false;
    if (subcode_bytes != 0) {
        u32 ss0 = sector_size_of_type(d.tracks[0].type);
        // Offsets were computed for bare sectors and are stretched to the longer stride. With 96
        // extra bytes, a 2352-byte track of 1000 sectors moves the next one from 2,352,000 to
        // 2,448,000.
        u64 running = d.tracks[0].file_offset / ss0 * (ss0 + subcode_bytes);
        for (u32 t = 0; t + 1 < d.track_count; ++t) {
            cd_track& tr = d.tracks[t];
            u32 ss = sector_size_of_type(tr.type);
            // Needs the next track's old offset, so a track is rewritten only after its length has
            // been taken.
            u64 length = d.tracks[t + 1].file_offset - tr.file_offset;
            tr.file_offset = running;
            running += length / ss * (ss + subcode_bytes);
        }
        d.tracks[d.track_count - 1].file_offset = running;
    }
    cd_track& last = d.tracks[d.track_count - 1];
    if (last.end != cd_unknown || last.file_offset >= image_size) return false;
    s64 stride = sector_size_of_type(last.type) + subcode_bytes;
    s64 sectors = (static_cast<s64>(image_size) - static_cast<s64>(last.file_offset)) / stride;
    // Less than one whole sector of data for the last track counts as failure.
    if (sectors <= 0) return false;
    last.end = static_cast<u32>(last.first_position() + sectors - 1);
    return true;
}

bool guess_single_track_size(u64 size, disc_layout* out, u32 subcode_bytes) {
    disc_layout& d = *out;
    d.track_count = 0;
    d.files.clear();
    cd_track& t = d.tracks[0];
    t = cd_track{};
    t.first_index = t.last_index = 1;
    t.index_position[1] = cd_lead_in_frames;
    // Order decides when several sizes fit: 301,056 bytes are 128 sectors of 2352 but also 147 of
    // 2048, and the raw size wins. If none divides evenly, track_count stays 0.
    if (size % (2352 + subcode_bytes) == 0)
        t.type = track_mode2_2352;
    else if (size % (2336 + subcode_bytes) == 0)
        t.type = track_mode2_2336;
    else if (size % (2048 + subcode_bytes) == 0)
        t.type = track_mode1_2048;
    else
        return false;
    d.track_count = 1;
    // 1000 sectors starting at 150 end at 1149, the end being inclusive.
    t.end = static_cast<u32>(size / (sector_size_of_type(t.type) + subcode_bytes) + cd_lead_in_frames - 1);
    return true;
}

bool guess_single_track(input_stream* image, disc_layout* out, u32 subcode_bytes) {
    return guess_single_track_size(image->size(), out, subcode_bytes);
}

s32 msf_to_lba(const u8 msf[3]) {
    // The three bytes are plain binary, not BCD. 00:02:16 gives 166 - 150 = 16, and times inside
    // the first two seconds become 0.
    s32 lba = msf[0] * 4500 + msf[1] * 75 + msf[2] - static_cast<s32>(cd_lead_in_frames);
    return lba < 0 ? 0 : lba;
}

void lba_to_msf(s32 lba, u8 msf[3]) {
    // Adds the lead-in back, so 16 becomes frame 166 and then 0, 2, 16. Addresses before the
    // lead-in are clamped to 00:00:00.
    s64 frame = static_cast<s64>(lba) + cd_lead_in_frames;
    if (frame < 0) frame = 0;
    msf[0] = static_cast<u8>(frame / 4500);
    msf[1] = static_cast<u8>(frame % 4500 / 75);
    msf[2] = static_cast<u8>(frame % 75);
}

// Bitwise CRC with polynomial 0x1021, top bit first, starting from 0. The result is inverted, as
// the Q channel on a disc stores it.
u16 subq_crc16(const u8* data, u32 length) {
    u16 crc = 0;
    for (u32 i = 0; i < length; ++i) {
        crc = static_cast<u16>(crc ^ (data[i] << 8));
        for (int b = 0; b < 8; ++b) crc = static_cast<u16>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<u16>(~crc);
}

// Raw subcode spreads the eight channels over the bits of each byte, with P in bit 7 and W in bit
// 0. The result holds 12 bytes per channel, P first, so Q fills bytes 12 to 23. Bit 6 of byte 9
// goes to byte 12 + 1 = 13, bit 6.
void deinterleave_subcode(u8 subcode[96]) {
    u8 out[96] = {};
    for (u32 i = 0; i < 96; ++i)
        for (u32 c = 0; c < 8; ++c)
            if (subcode[i] & (1u << c)) out[12 * (7 - c) + i / 8] |= static_cast<u8>(1u << (7 - i % 8));
    // Copied back only at the end, because writing in place would destroy input bits not yet read.
    for (u32 i = 0; i < 96; ++i) subcode[i] = out[i];
}
