/*
 * Packs a disc image and its descriptor files into one compressed CDZ container, and unpacks a
 * container into such files again. After a 4-byte magic, a container of the newer kind is a run of
 * chunks, each with an id, a 64-bit length and a compressed stream, the descriptors ahead of the
 * image; the older kind has just two streams without headers. If there is a .sub file, its 96
 * bytes per sector are interleaved with the image's sectors, which is why both directions need the
 * track layout. Both share a conversion object that reports the first failure, writes under
 * temporary names and renames them at commit, so an early return leaves no partial output.
 */
#include "src/cdz.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file_system.h"
#include "platform/memory_stream.h"
#include "platform/posix_file_system.h"
#include "platform/zlib_stream.h"
#include "src/ccd_mds.h"
#include "src/cue.h"
#include "src/text_format.h"

namespace {

// The id is the key passed to fail and to the caller's error callback; the text may hold one %S,
// which stands for a file name or extension.
struct error_row {
    const char* id;
    const char* text;
};

constexpr error_row error_texts[] = {
    {"CDZ_UNRECOGNISEDFORMAT", "Unrecognised input format"},
    {"CDZ_NOBINORIMG", "Couldn't find .bin or .img file"},
    {"CDZ_NOIMG", "Couldn't find %S file"},
    {"CDZ_COULDNTCREATE", "Couldn't create %S"},
    {"CDZ_COULDNTOPEN", "Couldn't open %S"},
    {"CDZ_CANCELLED", "The conversion was cancelled; no file was written"},
    {"CDZ_ILLEGALSUB", ".sub file is not a multiple of 96 bytes"},
    {"CDZ_FAILPARSECUE", "Failed to parse .cue file"},
    {"CDZ_FAILGUESSBIN", "Failed to guess .bin format"},
    {"CDZ_TRACKNOTMULTIPLE", "Track size is not an exact multiple of sector size"},
    {"CDZ_SUBSIZENOTMATCH", "Size of .sub file does not match TOC"},
    {"CDZ_NOTVALIDCDZ", "%S is not a valid CDZ file"},
    {"CDZ_INVALIDCHUNK", "Found invalid CDZ chunk"},
    {"CDZ_COULDNTREAD", "Couldn't read %S"},
    {"CDZ_COULDNTWRITE", "Couldn't write %S"},
    {"CDZ_OUTPUTISINPUT", "%S is one of the input files"},
};

// Images are copied in pieces of at most this many bytes.
constexpr u64 piece_bytes = 10 * 1024 * 1024;
// Descriptor files are read whole; real ones are a few KB.
constexpr u64 max_descriptor_bytes = 16 * 1024 * 1024;

// Lowest byte first: 78 56 34 12 gives 0x12345678. The top byte is made unsigned before the shift,
// since as an int it could run into the sign bit.
u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u64 le64(const u8* p) { return le32(p) | static_cast<u64>(le32(p + 4)) << 32; }

// Writes the id in 4 bytes and the length in 8, lowest byte first, as walk_cdz_chunks reads them.
// It is called twice for a chunk: with a placeholder length, then with the real one.
bool write_chunk_header(output_stream* out, u32 id, u64 size) {
    u8 header[cdz_chunk_header_size];
    for (int i = 0; i < 4; ++i) header[i] = static_cast<u8>(id >> 8 * i);
    for (int i = 0; i < 8; ++i) header[4 + i] = static_cast<u8>(size >> 8 * i);
    return out->write(header, sizeof header);
}

// Both name the same existing file.
bool same_file(const std::string& a, const std::string& b) {
    // Follows links and different spellings of a path. A file that does not exist gives an error
    // and counts as different, as is usual for a new output.
    std::error_code error;
    return std::filesystem::equivalent(host_file_name(a), host_file_name(b), error) && !error;
}

// One conversion: its reports, and the files it writes, each to a
// temporary name that is renamed once everything has been written.
class conversion {
public:
    // The callbacks are held by reference and must outlive the object. The inputs are kept so that
    // create can refuse to write over one of them.
    conversion(const cdz_callbacks& callbacks, std::vector<std::string> inputs)
        : callbacks_(callbacks), inputs_(std::move(inputs)) {}

    // An output still listed here was never renamed, so its temporary file goes. The stream is
    // closed before the delete. After a full commit the list is empty and nothing happens.
    ~conversion() {
        for (output& o : outputs_) {
            o.stream.reset();
            get_file_system()->delete_file(o.temp.c_str());
        }
    }

    // Returns false in every case, so callers can report and leave in one statement. Only the
    // first failure reaches the callback; what follows from it stays quiet.
    bool fail(const char* id, const std::string& argument = {}) {
        if (!reported_) {
            reported_ = true;
            if (callbacks_.error) {
                const char* text = cdz_error_text(id);
                // The callback gets the bare argument as well as the finished message, or null if
                // the text has no place for one.
                const char* arg = std::strstr(text, "%S") ? argument.c_str() : nullptr;
                std::string message = fill_text_utf8(text, {argument});
                callbacks_.error(callbacks_.context, id, message.c_str(), arg);
            }
        }
        return false;
    }

    // False (after reporting it) once the caller has asked to stop.
    bool progress(u64 done, u64 total) {
        // A cancel goes through fail, so the caller hears of it as an error with its own id. It is
        // looked at before the progress report, so none follows a cancel.
        if (callbacks_.cancel && callbacks_.cancel->load()) return fail("CDZ_CANCELLED");
        if (callbacks_.progress) callbacks_.progress(callbacks_.context, done, total);
        return true;
    }

    void done(const std::string& path, u64 in, u64 out) {
        if (callbacks_.done) callbacks_.done(callbacks_.context, path.c_str(), in, out);
    }

    // A new output file (null after reporting why not).
    output_stream* create(const std::string& path) {
        // Data goes to a temporary name, but the rename in commit would still replace an input.
        // Equal names are caught even if the file cannot be examined.
        for (const std::string& in : inputs_) {
            if (path == in || same_file(path, in)) {
                fail("CDZ_OUTPUTISINPUT", path);
                return nullptr;
            }
        }
        // game.cdz is written as game.cdz.part until commit.
        output o{path, path + ".part", nullptr};
        o.stream = get_file_system()->open_output(o.temp.c_str(), true, 0);
        if (!o.stream) {
            fail("CDZ_COULDNTCREATE", path);
            return nullptr;
        }
        outputs_.push_back(std::move(o));
        // The pointer stays good when more outputs are added: the vector moves the owning
        // pointers, not the streams. It ends with commit or the destructor.
        return outputs_.back().stream.get();
    }

    // Closes every output and gives each its own name.
    bool commit() {
        // Every stream is closed before the first rename.
        for (output& o : outputs_) o.stream.reset();
        // Each output leaves the list as soon as it has its own name. If a rename fails, the
        // destructor deletes the ones still under temporary names, and those already renamed stay.
        while (!outputs_.empty()) {
            output& o = outputs_.front();
            if (std::rename(host_file_name(o.temp).c_str(), host_file_name(o.path).c_str()) != 0)
                return fail("CDZ_COULDNTWRITE", o.path);
            outputs_.erase(outputs_.begin());
        }
        return true;
    }

private:
    struct output {
        std::string path;
        std::string temp;
        std::unique_ptr<output_stream> stream;
    };

    const cdz_callbacks& callbacks_;
    std::vector<std::string> inputs_;
    std::vector<output> outputs_;
    bool reported_ = false;
};

// Reads a descriptor file whole.
bool read_whole(input_stream* in, std::vector<u8>* out) {
    u64 size = in->size();
    // Checked before the buffer is sized, so a huge file is refused without the memory being asked
    // for.
    if (size > max_descriptor_bytes) return false;
    out->resize(size);
    // An empty file is a success with no bytes.
    return size == 0 || (in->seek(0) && in->read(out->data(), size));
}

// The compressed length is known only at the end, so a placeholder header is written first and
// patched afterwards. With a body from 16 to 216, the header at 4 is written again with length
// 200.
bool add_chunk(conversion& c, output_stream* out, const std::string& output_path, u32 id, std::string_view bytes) {
    if (!write_chunk_header(out, id, cdz_unpatched_size)) return c.fail("CDZ_COULDNTWRITE", output_path);
    const u64 body = out->tell();
    // The block size and the flag must match those extract_member gives its reader; images use
    // true on both sides.
    zlib_stream_writer writer(out, cdz_block_size, false);
    if (!writer.write(bytes.data(), bytes.size()) || !writer.close())
        return c.fail("CDZ_COULDNTWRITE", output_path);
    const u64 end = out->tell();
    // The last seek returns to the end, where the next chunk has to start.
    if (!out->seek(body - cdz_chunk_header_size) || !write_chunk_header(out, id, end - body) || !out->seek(end))
        return c.fail("CDZ_COULDNTWRITE", output_path);
    return true;
}

// Trouble with the descriptor is reported under its own path; add_chunk reports write trouble
// under the output's.
bool add_file_chunk(conversion& c, output_stream* out, const std::string& output_path, u32 id,
                    const std::string& path) {
    std::unique_ptr<input_stream> in = get_file_system()->open_input_on_path(path.c_str(), 0);
    if (!in) return c.fail("CDZ_COULDNTOPEN", path);
    std::vector<u8> bytes;
    if (!read_whole(in.get(), &bytes)) return c.fail("CDZ_COULDNTREAD", path);
    return add_chunk(c, out, output_path, id,
                     std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string msf_text(u32 frames) {
    char text[16];
    // 75 frames make a second and 4500 a minute, so 4650 gives 01:02:00. Even the largest count
    // needs just 12 characters, which fit the buffer.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames % 4500 / 75, frames % 75);
    return text;
}

// A cue sheet over one file for a layout read from a sheet that names
// several: the container holds the files as one image, and its sheet must
// describe that image alone.
std::string single_file_sheet(const disc_layout& layout, const std::string& file_name) {
    std::string out = "FILE \"" + file_name + "\" BINARY\n";
    u64 position = 0;  // sectors of the image before the track's first index
    for (u32 t = 0; t < layout.track_count; ++t) {
        const cd_track& tr = layout.tracks[t];
        if (t == 0) {
            // The first track may start some way into the image; its offset is turned from bytes
            // into sectors of its own type.
            position = tr.file_offset / sector_size_of_type(tr.type);
        } else {
            const cd_track& prev = layout.tracks[t - 1];
            // The bytes between two track offsets belong to the earlier track, so they are divided
            // by that track's sector size. A step of 2352000 bytes after a 2352-byte track adds
            // 1000 sectors. Dividing the whole offset by one size would go wrong on a disc of
            // mixed types.
            position += (tr.file_offset - prev.file_offset) / sector_size_of_type(prev.type);
        }
        char line[64];
        std::snprintf(line, sizeof line, "  TRACK %02u %s\n", t + 1, cue_type_name(tr.type));
        out += line;
        // A PREGAP is silence that the image does not hold, so it is written out without moving
        // the position.
        if (tr.pregap) out += "    PREGAP " + msf_text(tr.pregap) + "\n";
        // The second bound keeps a last_index beyond the table from reading past it; slots without
        // a position are skipped.
        for (u32 i = tr.first_index; i <= tr.last_index && i < cd_index_slots; ++i) {
            if (tr.index_position[i] == cd_unknown) continue;
            // Turns a disc position into one within the image. With the track at sector 1000, its
            // first position 1500 and an index at 1650, the result is 1150, written as 00:15:25.
            u64 at = position + tr.index_position[i] - tr.first_position();
            std::snprintf(line, sizeof line, "    INDEX %02u ", i);
            out += line + msf_text(static_cast<u32>(at)) + "\n";
        }
        if (tr.postgap) out += "    POSTGAP " + msf_text(tr.postgap) + "\n";
    }
    return out;
}

// The image's byte range of track t: from its file offset (the first
// track: from the start) to the next track's, the last to the end.
void track_range(const disc_layout& layout, u32 t, u64 total, u64* begin, u64* end) {
    *begin = t == 0 ? 0 : layout.tracks[t].file_offset;
    *end = t + 1 < layout.track_count ? layout.tracks[t + 1].file_offset : total;
}

}  // namespace

// An id without a row is returned as it is, so the result is never null for a given id. In that
// case it points to the caller's own string.
const char* cdz_error_text(const char* id) {
    for (const error_row& row : error_texts)
        if (std::strcmp(row.id, id) == 0) return row.text;
    return id;
}

// Gives the extension without its dot and in lower case, so Game.CUE gives cue. A dot before the
// last separator belongs to a directory: dir.v1/game has no extension. Only ASCII letters are
// changed.
std::string path_extension(std::string_view path) {
    std::size_t dot = path.rfind('.');
    std::size_t sep = path.find_last_of("/\\");
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
    std::string ext(path.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return ext;
}

// Uses the same rule for the dot as path_extension, but keeps the directory and the case:
// a/Game.cue gives a/Game. Adding a dot and another extension names a sibling.
std::string path_stem(std::string_view path) {
    std::size_t dot = path.rfind('.');
    std::size_t sep = path.find_last_of("/\\");
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return std::string(path);
    return std::string(path.substr(0, dot));
}

// Tries the exact name first, then the one resolve_name_case gives. An empty result means not
// found. The directory is joined as it stands, so it must end in a separator, or be empty with the
// path in base, as convert_to_cdz passes it.
std::string find_sibling(std::string_view directory, std::string_view base, std::string_view extension) {
    file_system* fs = get_file_system();
    std::string name = std::string(directory) + std::string(base) + "." + std::string(extension);
    if (fs->exists_on_path(name.c_str())) return name;
    std::string other = resolve_name_case(name);
    if (other != name && fs->exists_on_path(other.c_str())) return other;
    return {};
}

// Looks at the first four bytes alone. A file too short to hold them, or one still carrying the
// zero that convert_to_cdz writes first, is not a container.
bool is_cdz_file(const char* path) {
    std::unique_ptr<input_stream> in = get_file_system()->open_input_on_path(path, 0);
    u32 magic = 0;
    return in && in->read_u32(&magic) && (magic == cdz_magic_v0 || magic == cdz_magic_v1);
}

// Calls visit for each chunk with the stream at the start of its body. Returns 0 at the end of the
// file or when visit returns false, and otherwise the id of a chunk whose length runs past the
// end. That chunk has been visited by then, so an unpacker can still use it.
u32 walk_cdz_chunks(input_stream& in, const std::function<bool(u32 id, u64 length)>& visit) {
    const u64 size = in.size();
    u64 at = 4;
    u8 header[cdz_chunk_header_size];
    // Seeks anew each time because visit may have moved the stream. The loop ends when no whole
    // header is left.
    while (in.seek(at) && in.read(header, sizeof header)) {
        const u32 id = le32(header);
        const u64 length = le64(header + 4);
        if (!visit(id, length)) return 0;
        at += cdz_chunk_header_size;
        // Compared by subtraction, since adding a huge length to the position could wrap around
        // and pass. The first test keeps the subtraction itself from wrapping.
        if (at > size || length > size - at) return id;
        at += length;
    }
    return 0;
}

// Finds the name by looking at chunk ids, without unpacking anything. The first ccd, mds or image
// chunk decides, and a cue chunk is passed over. An older container, or a file that cannot be
// read, gives .bin.
std::string cdz_image_name(const char* path) {
    const char* ext = "bin";
    std::unique_ptr<input_stream> in = get_file_system()->open_input_on_path(path, 0);
    u32 magic = 0;
    if (in && in->read_u32(&magic) && magic == cdz_magic_v1) {
        walk_cdz_chunks(*in, [&](u32 id, u64) {
            if (id == cdz_chunk_ccd) ext = "ccd";
            else if (id == cdz_chunk_mds) ext = "mds";
            else if (id == cdz_chunk_bin_subcode) ext = "img";
            else if (id != cdz_chunk_bin) return true;
            return false;
        });
    }
    return path_stem(path) + "." + ext;
}

// Works out the set of files from the extension of the one given, then writes the descriptors and
// the image into one container. Companions are looked up under the source's own stem. Each false
// return has been reported through the callbacks.
bool convert_to_cdz(const char* source, const char* output, const cdz_callbacks& callbacks) {
    const std::string ext = path_extension(source);
    const std::string stem = path_stem(source);
    auto sib = [&](const char* e) { return find_sibling("", stem, e); };
    std::string image, cue, ccd, sub, mds;
    const char* missing = nullptr;  // the extension of a required file not found
    const char* missing_id = "CDZ_NOIMG";
    std::vector<std::string> pieces;  // a sheet's several files, laid end to end
    std::string sheet_text;           // the sheet written for them
    if (ext == "cue") {
        cue = source;
        disc_layout sheet;
        // Only a sheet that names several files takes this way. A sheet with one file, or one that
        // does not parse here, goes on to the search for an image with the sheet's stem.
        if (parse_cue_file(source, &sheet, 0) && sheet.files.size() > 1) {
            for (const std::string& name : sheet.files) pieces.push_back(cue_sibling_path(source, name));
            image = pieces.front();
            // The new sheet names its image after the output, without the directory: out/game.cdz
            // leads to game.bin. This stem hides the outer one, which belongs to the source.
            std::string stem = path_stem(output);
            std::size_t sep = stem.find_last_of("/\\");
            sheet_text = single_file_sheet(sheet, stem.substr(sep == std::string::npos ? 0 : sep + 1) + ".bin");
        }
        if (image.empty()) image = sib("bin");
        if (image.empty()) {
            // An .img is looked for only if there is no .bin, and only then are the .ccd and .sub
            // taken along.
            image = sib("img");
            if (!image.empty()) {
                ccd = sib("ccd");
                sub = sib("sub");
            }
        }
        // The empty string still counts as missing, because the test below is for a null pointer;
        // this message has no place for a name.
        if (image.empty()) missing = "", missing_id = "CDZ_NOBINORIMG";
    } else if (ext == "bin") {
        image = source;
        cue = sib("cue");
    } else if (ext == "ccd" || ext == "sub" || ext == "img") {
        // Any of the three files leads to the same set. The image is required; the others are
        // packed if they exist.
        image = ext == "img" ? std::string(source) : sib("img");
        cue = sib("cue");
        ccd = ext == "ccd" ? std::string(source) : sib("ccd");
        sub = ext == "sub" ? std::string(source) : sib("sub");
        if (image.empty()) missing = ".img";
    } else if (ext == "mds") {
        mds = source;
        image = sib("mdf");
        if (image.empty()) missing = ".mdf";
    } else if (ext == "mdf") {
        image = source;
        // The descriptor is required here, while a .bin may do without its sheet.
        mds = sib("mds");
        if (mds.empty()) missing = ".mds";
    } else {
        conversion c(callbacks, {});
        return c.fail("CDZ_UNRECOGNISEDFORMAT");
    }

    std::vector<std::string> inputs;
    // Everything that will be read is listed, so that create can refuse an output that is one of
    // them.
    for (const std::string* name : {&image, &cue, &ccd, &sub, &mds})
        if (!name->empty()) inputs.push_back(*name);
    inputs.insert(inputs.end(), pieces.begin(), pieces.end());
    // From here on a single image is treated as a list of one.
    if (pieces.empty()) pieces.push_back(image);
    conversion c(callbacks, inputs);
    // Tested before create, so a missing file leaves no temporary output behind.
    if (missing) return c.fail(missing_id, missing);

    output_stream* out = c.create(output);
    if (!out) return false;
    // The magic is written last, so an unfinished file is never taken for
    // a container.
    if (!out->write_u32(0)) return c.fail("CDZ_COULDNTWRITE", output);
    // The sheet written for several files replaces the original, whose file names would not fit
    // the joined image.
    if (!sheet_text.empty()) {
        if (!add_chunk(c, out, output, cdz_chunk_cue, sheet_text)) return false;
    } else if (!cue.empty() && !add_file_chunk(c, out, output, cdz_chunk_cue, cue)) {
        return false;
    }
    if (!ccd.empty() && !add_file_chunk(c, out, output, cdz_chunk_ccd, ccd)) return false;
    if (!mds.empty() && !add_file_chunk(c, out, output, cdz_chunk_mds, mds)) return false;

    file_system* fs = get_file_system();
    std::vector<std::unique_ptr<input_stream>> piece_in;
    u64 total = 0;
    // All pieces are opened before any is copied, which finds a missing one early and gives the
    // total that progress is measured against.
    for (const std::string& name : pieces) {
        piece_in.push_back(fs->open_input_on_path(name.c_str(), 0));
        if (!piece_in.back()) return c.fail("CDZ_COULDNTOPEN", name);
        total += piece_in.back()->size();
    }
    // The subcode branch reads this stream alone. That is enough, as a .sub is never chosen
    // together with several pieces.
    input_stream* in = piece_in.front().get();
    std::unique_ptr<input_stream> sub_in;
    if (!sub.empty()) {
        sub_in = fs->open_input_on_path(sub.c_str(), 0);
        if (!sub_in) return c.fail("CDZ_COULDNTOPEN", sub);
    }
    const u32 id = sub_in ? cdz_chunk_bin_subcode : cdz_chunk_bin;
    // A placeholder length again; the real one is written once the image stream is closed.
    if (!write_chunk_header(out, id, cdz_unpatched_size)) return c.fail("CDZ_COULDNTWRITE", output);
    const u64 body = out->tell();

    {
        zlib_stream_writer writer(out, cdz_block_size, true);
        if (!sub_in) {
            // No read exceeds piece_bytes or the total, so this buffer fits each one. A small
            // image gets a small buffer.
            std::vector<u8> piece(static_cast<std::size_t>(std::min(total, piece_bytes)));
            u64 done = 0;
            for (std::size_t f = 0; f < piece_in.size(); ++f) {
                const u64 size = piece_in[f]->size();
                for (u64 at = 0; at < size;) {
                    // Asked before each piece, so a cancel takes effect within one piece.
                    if (!c.progress(done, total)) return false;
                    u64 n = std::min(size - at, piece_bytes);
                    if (!piece_in[f]->read(piece.data(), n)) return c.fail("CDZ_COULDNTREAD", pieces[f]);
                    if (!writer.write(piece.data(), n)) return c.fail("CDZ_COULDNTWRITE", output);
                    at += n;
                    done += n;
                }
            }
        } else {
            const u64 sub_size = sub_in->size();
            if (sub_size % 96 != 0) return c.fail("CDZ_ILLEGALSUB");
            disc_layout layout;
            bool parsed;
            // The layout gives each track's sector size, without which sectors and subcode cannot
            // be paired. The first descriptor present is used, and one that does not parse is an
            // error, not a reason to try the next. Guessing is left for an image with none.
            if (!cue.empty()) {
                parsed = parse_cue_file(cue.c_str(), &layout, total);
            } else if (!ccd.empty()) {
                parsed = parse_ccd_file(ccd.c_str(), &layout, total);
            } else if (!mds.empty()) {
                u32 bytes = 0;
                parsed = parse_mds_file(mds.c_str(), &layout, &bytes, total);
            } else {
                if (!guess_single_track_size(total, &layout, 0)) return c.fail("CDZ_FAILGUESSBIN");
                parsed = true;
            }
            if (!parsed) return c.fail("CDZ_FAILPARSECUE");

            std::vector<u8> data, subcode, records;
            u64 done = 0, sub_done = 0;
            for (u32 t = 0; t < layout.track_count; ++t) {
                const u32 stride = sector_size_of_type(layout.tracks[t].type);
                u64 begin, end;
                track_range(layout, t, total, &begin, &end);
                // Offsets come from a descriptor that may not fit this image, so they are checked
                // before being used as a range. The remainder test ensures whole sectors.
                if (end < begin || end > total || (end - begin) % stride != 0)
                    return c.fail("CDZ_TRACKNOTMULTIPLE");
                // Rounded down to whole sectors: with 2352-byte sectors a piece holds 4458.
                const u64 step = piece_bytes / stride;
                for (u64 left = (end - begin) / stride; left > 0;) {
                    if (!c.progress(done, total)) return false;
                    const u64 n = std::min(left, step);
                    data.resize(n * stride);
                    subcode.resize(n * 96);
                    records.resize(n * (stride + 96));
                    if (!in->seek(begin) || !in->read(data.data(), data.size()))
                        return c.fail("CDZ_COULDNTREAD", image);
                    // Compared before reading, so a short .sub is reported as a size mismatch and
                    // not as a read error.
                    if (sub_done + subcode.size() > sub_size) return c.fail("CDZ_SUBSIZENOTMATCH");
                    if (!sub_in->read(subcode.data(), subcode.size())) return c.fail("CDZ_COULDNTREAD", sub);
                    for (u64 s = 0; s < n; ++s) {
                        // A record is one sector followed by its 96 subcode bytes, 2448 bytes for
                        // a sector of 2352. extract_subcode_image takes it apart in the same way.
                        u8* record = records.data() + s * (stride + 96);
                        std::memcpy(record, data.data() + s * stride, stride);
                        std::memcpy(record + stride, subcode.data() + s * 96, 96);
                    }
                    if (!writer.write(records.data(), records.size())) return c.fail("CDZ_COULDNTWRITE", output);
                    begin += data.size();
                    done += data.size();
                    sub_done += subcode.size();
                    left -= n;
                }
            }
            // Both files must be used up exactly; this is what catches a .sub that is too long.
            if (done != total || sub_done != sub_size) return c.fail("CDZ_SUBSIZENOTMATCH");
        }
        // Must come before the position is taken below, because closing may still write to the
        // output.
        if (!writer.close()) return c.fail("CDZ_COULDNTWRITE", output);
    }

    const u64 end = out->tell();
    if (!out->seek(body - cdz_chunk_header_size) || !write_chunk_header(out, id, end - body) || !out->seek(0) ||
        !out->write_u32(cdz_magic_v1) || !out->seek(end))
        return c.fail("CDZ_COULDNTWRITE", output);
    piece_in.clear();
    sub_in.reset();
    if (!c.commit()) return false;
    // The first size is the image data alone, without descriptors or subcode; the second is the
    // whole container.
    c.done(output, total, end);
    return true;
}

namespace {

// Unpacking: the container, the names of the files it becomes, and the
// descriptors read so far.
struct unpacker {
    // The conversion and the container are borrowed from convert_from_cdz and must outlive this
    // object.
    conversion& c;
    input_stream* container;
    std::string source;
    std::string stem;
    std::vector<u8> cue_text, ccd_text;
    bool has_cue = false, has_ccd = false;
    // Filled during unpacking but reported only after commit, when the files have their own names.
    std::vector<std::pair<std::string, u64>> written;  // image name, bytes, for done

    std::string name(const char* ext) const { return stem + "." + ext; }

    // A descriptor stream at the container's position, into its file.
    bool extract_member(const std::string& path, std::vector<u8>* keep) {
        zlib_stream_reader reader(container, cdz_block_size, false);
        std::vector<u8> bytes;
        // The size is taken from the stream itself, so it is limited before any memory is
        // requested.
        if (reader.fault() || reader.size() > max_descriptor_bytes) return c.fail("CDZ_NOTVALIDCDZ", source);
        bytes.resize(reader.size());
        if (!bytes.empty() && !reader.read(bytes.data(), bytes.size())) return c.fail("CDZ_COULDNTREAD", source);
        output_stream* out = c.create(path);
        if (!out) return false;
        if (!out->write(bytes.data(), bytes.size())) return c.fail("CDZ_COULDNTWRITE", path);
        // The text is kept only if the caller wants it: extract_subcode_image needs the cue and
        // ccd texts to find the tracks.
        if (keep) *keep = std::move(bytes);
        return true;
    }

    bool extract_image(const std::string& path) {
        zlib_stream_reader reader(container, cdz_block_size, true);
        // Tested before create, so a bad stream makes no output file.
        if (reader.fault()) return c.fail("CDZ_NOTVALIDCDZ", source);
        output_stream* out = c.create(path);
        if (!out) return false;
        const u64 total = reader.size();
        std::vector<u8> piece(static_cast<std::size_t>(std::min(total, piece_bytes)));
        // An empty image skips the loop and leaves an empty file.
        for (u64 done = 0; done < total;) {
            if (!c.progress(done, total)) return false;
            u64 n = std::min(total - done, piece_bytes);
            if (!reader.read(piece.data(), n)) return c.fail("CDZ_COULDNTREAD", source);
            if (!out->write(piece.data(), n)) return c.fail("CDZ_COULDNTWRITE", path);
            done += n;
        }
        written.emplace_back(path, total);
        return true;
    }

    // Splits records of sector and subcode into an image and a .sub beside it. The layout comes
    // from the cue text, then from the ccd text, then from a guess by size. Unlike in packing, a
    // text that does not parse passes on to the next source.
    bool extract_subcode_image(const std::string& path) {
        zlib_stream_reader reader(container, cdz_block_size, true);
        if (reader.fault()) return c.fail("CDZ_NOTVALIDCDZ", source);
        const u64 total = reader.size();
        disc_layout layout;
        // Works only if the descriptor chunks came earlier in the container, which is the order
        // convert_to_cdz writes.
        bool parsed = has_cue && parse_cue_text(reinterpret_cast<const char*>(cue_text.data()), cue_text.size(),
                                                &layout, 0);
        if (!parsed && has_ccd) {
            memory_input_stream sheet(ccd_text.data(), ccd_text.size());
            parsed = parse_ccd(&sheet, &layout, 0);
        }
        if (parsed) {
            // The stream's size counts 96 extra bytes for each sector, so the track offsets have
            // to count them too before track_range can use them.
            set_image_size(&layout, total, 96);
        } else if (!guess_single_track_size(total, &layout, 96)) {
            return c.fail("CDZ_FAILGUESSBIN");
        }
        output_stream* image = c.create(path);
        if (!image) return false;
        const std::string sub_path = name("sub");
        output_stream* sub = c.create(sub_path);
        if (!sub) return false;

        std::vector<u8> records, data, subcode;
        u64 done = 0;
        for (u32 t = 0; t < layout.track_count; ++t) {
            // A whole record, 2352 + 96 = 2448 bytes for a raw sector; the image gets stride - 96
            // of them.
            const u32 stride = sector_size_of_type(layout.tracks[t].type) + 96;
            u64 begin, end;
            track_range(layout, t, total, &begin, &end);
            if (end < begin || end > total || (end - begin) % stride != 0) return c.fail("CDZ_TRACKNOTMULTIPLE");
            const u64 step = piece_bytes / stride;
            for (u64 left = (end - begin) / stride; left > 0;) {
                if (!c.progress(done, total)) return false;
                const u64 n = std::min(left, step);
                records.resize(n * stride);
                data.resize(n * (stride - 96));
                subcode.resize(n * 96);
                // Positions refer to the unpacked stream, not to the container file.
                if (!reader.seek(begin) || !reader.read(records.data(), records.size()))
                    return c.fail("CDZ_COULDNTREAD", source);
                for (u64 s = 0; s < n; ++s) {
                    const u8* record = records.data() + s * stride;
                    std::memcpy(data.data() + s * (stride - 96), record, stride - 96);
                    std::memcpy(subcode.data() + s * 96, record + stride - 96, 96);
                }
                if (!image->write(data.data(), data.size())) return c.fail("CDZ_COULDNTWRITE", path);
                if (!sub->write(subcode.data(), subcode.size())) return c.fail("CDZ_COULDNTWRITE", sub_path);
                begin += records.size();
                done += records.size();
                left -= n;
            }
        }
        // This count covers the image and its .sub together, since it adds up whole records.
        written.emplace_back(path, done);
        return true;
    }
};

}  // namespace

// Only the stem of output is used; each extension follows from the chunks found. Nothing has its
// final name until commit, so a container that fails halfway leaves no files.
bool convert_from_cdz(const char* source, const char* output, const cdz_callbacks& callbacks) {
    conversion c(callbacks, {source});
    std::unique_ptr<input_stream> in = get_file_system()->open_input_on_path(source, 0);
    if (!in) return c.fail("CDZ_COULDNTOPEN", source);
    u32 magic = 0;
    if (!in->read_u32(&magic) || (magic != cdz_magic_v0 && magic != cdz_magic_v1))
        return c.fail("CDZ_NOTVALIDCDZ", source);
    unpacker u{c, in.get(), source, path_stem(output), {}, {}, false, false, {}};

    if (magic == cdz_magic_v0) {
        // The older form has no chunk headers: the sheet's stream follows the magic directly and
        // the image's comes after it. The order of the two calls therefore matters.
        if (!u.extract_member(u.name("cue"), nullptr) || !u.extract_image(u.name("bin"))) return false;
    } else {
        // Changed by the descriptors as they pass, so the image chunk that follows gets the
        // extension belonging to them.
        const char* image_ext = "bin";
        bool ok = true;
        const u32 unsized = walk_cdz_chunks(*in, [&](u32 id, u64) {
            if (id == cdz_chunk_cue) {
                ok = u.extract_member(u.name("cue"), &u.cue_text);
                u.has_cue = true;
            } else if (id == cdz_chunk_ccd) {
                ok = u.extract_member(u.name("ccd"), &u.ccd_text);
                u.has_ccd = true;
                image_ext = "img";
            } else if (id == cdz_chunk_mds) {
                ok = u.extract_member(u.name("mds"), nullptr);
                image_ext = "mdf";
            } else if (id == cdz_chunk_bin) {
                ok = u.extract_image(u.name(image_ext));
            } else if (id == cdz_chunk_bin_subcode) {
                // Raw sectors with a sub file beside them are CloneCD's .img
                // even under a cue sheet, so that packing again keeps the sub.
                ok = u.extract_subcode_image(u.name(std::strcmp(image_ext, "bin") == 0 ? "img" : image_ext));
            } else {
                ok = c.fail("CDZ_INVALIDCHUNK");
            }
            // False stops the walk, which then returns 0 as it does for a normal end; ok is what
            // tells the two apart.
            return ok;
        });
        if (!ok) return false;
        // Only the last chunk may be left unsized (an unfinished file).
        if (unsized && unsized != cdz_chunk_bin && unsized != cdz_chunk_bin_subcode)
            return c.fail("CDZ_NOTVALIDCDZ", source);
    }
    // The unpacker holds a plain pointer to this stream, so it is released only after the last
    // extraction.
    in.reset();
    if (!c.commit()) return false;
    // Sizes are given per image and are the same for input and output, since both count unpacked
    // bytes.
    for (const auto& [path, bytes] : u.written) c.done(path, bytes, bytes);
    return true;
}
