/*
 * Each parser empties the layout, refuses a descriptor over the size limit and then walks the
 * tracks in ascending order, because a track's end may be known only once the next one starts.
 * Positions and ends in the layout include the lead-in, while start_sector and the numbers in the
 * descriptors count from 0, so cd_lead_in_frames is added or taken off between the two. The path
 * versions only open a stream and pass it to the matching parser.
 */
#include "src/ccd_mds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/ini.h"
#include "src/cue.h"

namespace {

constexpr u64 max_descriptor_size = 1 << 20;
// Index values beyond this are no position on any disc.
constexpr s32 max_sector = 1 << 28;

constexpr u32 mds_session_block = 0x58;
constexpr u32 mds_entry_size = 80;

// The top byte is widened to u32 before its shift, since a value of 0x80 or more moved up by 24
// bits does not fit a signed int. Bytes 78 56 34 12 give 0x12345678.
u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u64 le64(const u8* p) { return le32(p) | static_cast<u64>(le32(p + 4)) << 32; }

}  // namespace

bool parse_ccd(input_stream* in, disc_layout* out, u64 image_size) {
    disc_layout& d = *out;
    d.track_count = 0;
    d.files.clear();
    if (in->size() > max_descriptor_size) {
        sheet_fault("ccd", "sheet too large");
        return false;
    }
    ini_document doc;
    doc.load(in);

    char section[16];
    // Tracks are numbered from 1 without gaps: the first section that has no MODE ends the list,
    // even if a higher number follows.
    for (u32 n = 1;; ++n) {
        std::snprintf(section, sizeof section, "TRACK %u", n);
        s32 mode;
        if (!doc.get_int(section, "MODE", &mode, 0)) break;
        // Checked before d.tracks is indexed, so the table is not overrun.
        if (n > cd_max_tracks) {
            sheet_fault("ccd", "more than %u tracks", cd_max_tracks);
            d.track_count = 0;
            return false;
        }
        cd_track& t = d.tracks[n - 1];
        t = cd_track{};
        if (mode == 0) {
            t.type = track_audio;
        } else {
            if (mode != 2) std::printf("ccd: unknown track mode %d, using mode2/2352\n", mode);
            t.type = track_mode2_2352;
        }
        t.last_index = 0;
        // Missing index keys are skipped, and the lowest and highest ones found are kept. A
        // first_index of 255 means that none has been seen yet.
        for (u32 i = 0; i < cd_index_slots; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "INDEX %u", i);
            s32 value;
            if (!doc.get_int(section, key, &value, 0)) continue;
            if (value < 0 || value > max_sector) {
                sheet_fault("ccd", "index %u of track %u out of range (%d)", i, n, value);
                d.track_count = 0;
                return false;
            }
            t.index_position[i] = static_cast<u32>(value) + cd_lead_in_frames;
            if (t.first_index == 255 || i < t.first_index) t.first_index = i;
            if (i > t.last_index) t.last_index = i;
        }
        if (t.first_index == 255) {
            sheet_fault("ccd", "no index for track %u", n);
            d.track_count = 0;
            return false;
        }
        u32 first = t.first_position();
        // The image holds raw 2352-byte sectors from sector 0, so an index of 1000 lies at byte
        // 2,352,000. The product is taken in 64 bits because max_sector times 2352 does not fit in
        // 32.
        t.file_offset = static_cast<u64>(first - cd_lead_in_frames) * 2352;
        t.start_sector = first - cd_lead_in_frames;
        if (n > 1) {
            cd_track& prev = d.tracks[n - 2];
            // Starts must rise strictly. With an equal or lower start, the end given to the
            // previous track below would lie before its own beginning.
            if (first <= prev.first_position()) {
                sheet_fault("ccd", "track %u does not start after track %u", n, n - 1);
                d.track_count = 0;
                return false;
            }
            prev.end = first - 1;
        }
        d.track_count = n;
    }
    if (d.track_count == 0) {
        sheet_fault("ccd", "the sheet has no [TRACK 1] section");
        return false;
    }

    if (image_size > 0) {
        cd_track& last = d.tracks[d.track_count - 1];
        // Tested first because the subtraction below is unsigned and would wrap to a huge length.
        if (image_size < last.file_offset) {
            short_image_fault("ccd", "track %u starts past the end of the image", d.track_count);
            d.track_count = 0;
            return false;
        }
        // Whole sectors from the track's start to the end of the image; a partial one is not
        // counted. If 1000 sectors remain, the end is the first position plus 999.
        last.end = static_cast<u32>((image_size - last.file_offset) / sector_size_of_type(last.type) +
                                    last.first_position() - 1);
    }
    return true;
}

bool parse_mds(input_stream* in, disc_layout* out, u32* subcode_bytes, u64 image_size) {
    disc_layout& d = *out;
    d.track_count = 0;
    d.files.clear();
    *subcode_bytes = 0;
    u64 size = in->size();
    // A stream that is too small, too large or without the signature is refused without a console
    // line; faults found after the signature are reported.
    if (size < 16 || size > max_descriptor_size) return false;
    std::vector<u8> file(size);
    if (!in->seek(0) || !in->read(file.data(), size)) return false;
    if (std::memcmp(file.data(), "MEDIA DESCRIPTOR", 16) != 0) return false;
    // The session fields read below end at byte 23 of the block, so 24 bytes must be there.
    if (size < mds_session_block + 24) {
        sheet_fault("mds", "descriptor too short");
        return false;
    }
    const u8* session = file.data() + mds_session_block;
    u32 lead_in = session[11];
    u32 count = session[14];
    u64 entries = le32(session + 20);
    if (count == 0 || count > cd_max_tracks) {
        sheet_fault("mds", "%u tracks, where a disc has 1 to 99", count);
        return false;
    }
    // The entries before the first real track are counted too: with 3 of them and 2 tracks, 5 * 80
    // = 400 bytes must follow the offset. The sum is 64-bit, so a large offset cannot wrap past
    // the test.
    if (entries + (static_cast<u64>(lead_in) + count) * mds_entry_size > size) {
        sheet_fault("mds", "track entries lie outside the descriptor");
        return false;
    }

    bool ok = true;
    bool subcode = false;
    for (u32 i = 0; i < count; ++i) {
        const u8* e = file.data() + entries + static_cast<u64>(lead_in + i) * mds_entry_size;
        cd_track& t = d.tracks[i];
        t = cd_track{};
        switch (e[0]) {
        case 0xA9: t.type = track_audio; break;
        case 0xAA: t.type = track_mode1_2048; break;
        case 0xAB: t.type = track_mode2_2336; break;
        case 0xEC: t.type = track_mode2_2352; break;
        default:
            std::printf("mds: unknown track type %02x, using mode2/2352\n", e[0]);
            t.type = track_mode2_2352;
            break;
        }
        bool has_subcode = (e[1] & 0x08) != 0;
        if (i == 0) {
            subcode = has_subcode;
        } else if (has_subcode != subcode && ok) {
            // Only ok is cleared, so the loop goes on to fill the layout and the message appears
            // once.
            sheet_fault("mds", "not all tracks have subcode, not supported");
            ok = false;
        }

        u32 index1 = le32(e + 36);
        // This limit and the one on length keep the 32-bit sums below from wrapping.
        if (index1 > static_cast<u32>(max_sector)) {
            sheet_fault("mds", "track %u starts out of range (%u)", i + 1, index1);
            return false;
        }
        // Held in 64 bits so that adding 8 to an offset near the 32-bit limit does not wrap. Zero
        // means the track has no extra block, and its end then comes from the next track.
        u64 extra = le32(e + 12);
        if (extra != 0) {
            if (extra + 8 > size) {
                sheet_fault("mds", "extra block of track %u lies outside the descriptor", i + 1);
                return false;
            }
            u32 pregap = le32(file.data() + extra);
            u32 length = le32(file.data() + extra + 4);
            if (pregap > static_cast<u32>(max_sector) || length > static_cast<u32>(max_sector)) {
                sheet_fault("mds", "extra block of track %u out of range", i + 1);
                return false;
            }
            t.end = index1 + length + cd_lead_in_frames - 1;
            if (i > 0) t.pregap = pregap;
        }
        t.index_position[1] = index1 + cd_lead_in_frames;
        t.first_index = t.last_index = 1;
        t.file_offset = le64(e + 40);
        // A track must begin inside its image (an image of unknown size,
        // 0, is taken as it is).
        if (image_size > 0 && t.file_offset >= image_size) {
            short_image_fault("mds", "track %u lies outside the image (offset %llu, image of %llu bytes)", i + 1,
                        static_cast<unsigned long long>(t.file_offset), static_cast<unsigned long long>(image_size));
            d.track_count = 0;
            return false;
        }
        t.start_sector = index1;
        if (i > 0) {
            cd_track& prev = d.tracks[i - 1];
            if (t.index_position[1] <= prev.index_position[1]) {
                sheet_fault("mds", "track %u does not start after track %u", i + 1, i);
                return false;
            }
            // An end computed from the track's own extra block takes precedence over the start of
            // its successor.
            if (prev.end == cd_unknown) prev.end = t.index_position[1] - 1;
        }
        d.track_count = i + 1;
    }
    *subcode_bytes = subcode ? 96 : 0;
    return ok;
}

namespace {

template <typename parse_fn>
bool with_file(const char* path, parse_fn parse) {
    // The stream belongs to this function and is released when parse returns, so a parser must
    // copy what it keeps. A file that cannot be opened gives false without a message.
    std::unique_ptr<input_stream> in = get_file_system()->open_input_on_path(path, 0);
    if (!in) return false;
    return parse(in.get());
}

}  // namespace

bool parse_ccd_file(const char* path, disc_layout* out, u64 image_size) {
    return with_file(path, [&](input_stream* in) { return parse_ccd(in, out, image_size); });
}

bool parse_mds_file(const char* path, disc_layout* out, u32* subcode_bytes, u64 image_size) {
    return with_file(path, [&](input_stream* in) { return parse_mds(in, out, subcode_bytes, image_size); });
}
