/*
 * Opens a disc image by path and serves its sectors, either handing a run straight to the image
 * stream or queueing it for a reader thread that assembles it sector by sector. The constructor
 * checks the path, unpacks a container or picks the files beside the name, settles the track
 * layout and sector strides, and starts the thread last. Images are held as parts laid end to end,
 * so layout byte offsets are looked up across them. The layout, parts and strides are read without
 * a lock once the thread runs and must stay fixed until it is joined; stream positions are shared
 * and guarded by image_lock_.
 */
#include "src/cuebin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/memory_stream.h"
#include "platform/zlib_stream.h"
#include "src/ccd_mds.h"
#include "src/cdz.h"
#include "src/frontend.h"

namespace {

struct error_row {
    const char* id;
    const char* text;
};

constexpr error_row error_texts[] = {
    {cderr_failed_to_open_file, "Failed to open file"},
    {cderr_failed_to_read_cue, "Failed to read .cue file"},
    {cderr_mixed_sectors, "Mixed sector sizes found - not yet supported"},
};

// Descriptor files are a few KB; a container's sheet is read whole.
constexpr u64 max_sheet_bytes = 16 * 1024 * 1024;


// The sibling with another extension: as found (any letter case), else the
// lower-case name, which simply will not open.
std::string sibling(std::string_view path, const char* extension) {
    // find_sibling returns an empty string when nothing matches, and the constructed name takes
    // its place so that the later open fails with a name that can be shown to the user.
    std::string found = find_sibling("", path_stem(path), extension);
    return found.empty() ? path_stem(path) + "." + extension : found;
}

std::string quoted(std::string_view path) { return "'" + std::string(path) + "'"; }

// A descriptor may be empty when an image beside it gives the layout.
bool is_descriptor_name(const char* path) {
    const std::string ext = path_extension(path);
    return ext == "cue" || ext == "ccd" || ext == "mds" || ext == "sub";
}

// A data disc has its volume descriptor in sector 16.
constexpr u64 min_disc_sectors = 17;

// Splits a frame number into three BCD bytes: frame 5000 is 1 minute, 500 / 75 = 6 seconds and 50
// frames, stored as 01 06 50 hex. to_bcd keeps two digits, so minutes wrap at 100.
void put_bcd_msf(u8* out, u64 frame) {
    out[0] = to_bcd(static_cast<u32>(frame / 4500));
    out[1] = to_bcd(static_cast<u32>(frame % 4500 / 75));
    out[2] = to_bcd(static_cast<u32>(frame % 75));
}

}  // namespace

// Compares the text of the ids, not their addresses, so id must not be null. An id missing from
// the table comes back unchanged and serves as its own message.
const char* cderr_text(const char* id) {
    for (const error_row& row : error_texts)
        if (std::strcmp(row.id, id) == 0) return row.text;
    return id;
}

// A queued run of sectors, read one by one on the driver's reader thread.
class cd_read_request final : public io_request {
public:
    // The request starts with one reference, the caller's; queue() adds a second for the reader
    // thread. The buffer must have room for count sectors of the size read_one_sector returns.
    cd_read_request(cuebin_driver* driver, s32 lba, u32 count, u8* buffer)
        : driver_(driver), next_(lba), remaining_(count), cursor_(buffer) {}

    // Wakes waiters at once, but the reader may still be writing the current sector. The buffer
    // may be freed or reused only after finished() turns true.
    void cancel() override {
        cancelled_.store(true, std::memory_order_release);
        signal();
    }
    // Whichever side lets go last deletes the object. The acquire-release order makes the other
    // side's writes visible before the destructor runs.
    void release() override {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    // True means completely read. A cancelled request is signalled but still has sectors
    // remaining, so it polls false, and wait() returns false for it as well.
    bool poll() override {
        return signalled_.load(std::memory_order_acquire) && remaining_.load(std::memory_order_acquire) == 0;
    }
    bool wait() override {
        std::unique_lock lock(mutex_);
        signal_.wait(lock, [this] { return signalled_.load(std::memory_order_relaxed); });
        return poll();
    }
    u64 bytes_done() override { return bytes_done_.load(std::memory_order_acquire); }
    bool finished() override { return finished_.load(std::memory_order_acquire); }

    void add_reference() { references_.fetch_add(1, std::memory_order_relaxed); }
    // Reader thread: done with the buffer (read through, cancelled or dropped).
    void mark_finished() { finished_.store(true, std::memory_order_release); }

    // Reader thread: one sector; false once cancelled.
    bool read_next_sector() {
        // Cancellation is noticed between sectors, so at most the sector already under way is
        // still written afterwards.
        if (cancelled_.load(std::memory_order_acquire)) return false;
        u32 n = driver_->read_one_sector(next_, cursor_);
        cursor_ += n;
        ++next_;
        // The count is published after the sector's bytes are in the buffer, so a thread that sees
        // the new value can read that much. A plain load and store suffices because the reader
        // thread is the sole writer.
        bytes_done_.store(bytes_done_.load(std::memory_order_relaxed) + n, std::memory_order_release);
        // fetch_sub returns the value before the subtraction: for a run of three it gives 3, 2, 1,
        // and the 1 marks the last sector.
        if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) signal();
        return true;
    }

private:
    // Private, so a request cannot live on the stack or be deleted directly; release() is the way
    // to end it.
    ~cd_read_request() override = default;

    void signal() {
        {
            // The flag is set under the mutex so that it cannot change between a waiter's test and
            // its going to sleep, which would lose the notification.
            std::lock_guard lock(mutex_);
            signalled_.store(true, std::memory_order_release);
        }
        signal_.notify_all();
    }

    std::atomic<int> references_{1};
    cuebin_driver* driver_;
    s32 next_;
    std::atomic<u32> remaining_;
    u8* cursor_;
    std::atomic<u64> bytes_done_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> signalled_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    std::condition_variable signal_;
};

// A refusal leaves a constructed driver without an image, not an exception; usable() reports the
// reason. The thread is started on the success path alone, after the last early return.
cuebin_driver::cuebin_driver(const char* path) {
    file_system* fs = get_file_system();
    // The file the user named, before anything is read of it or beside it.
    if (fs->is_directory_on_path(path)) {
        refuse(cderr_failed_to_open_file, quoted(path) + " is a folder, not a disc image");
    } else if (!fs->exists_on_path(path)) {
        refuse(cderr_failed_to_open_file, quoted(path) + " not found");
    }
    // Skipped when one of the path checks has already refused, so the first and more exact reason
    // is kept.
    std::unique_ptr<input_stream> file = error_id_ ? nullptr : fs->open_input_on_path(path, file_async_reads);
    if (!error_id_ && !file)
        refuse(cderr_failed_to_open_file, "cannot open " + quoted(path));
    else if (file && file->size() == 0 && !is_descriptor_name(path))
        refuse(cderr_failed_to_read_cue, quoted(path) + " is empty");
    if (error_id_) {
        std::printf("cuebin: %s\n", reason_.c_str());
        return;
    }
    u32 magic = 0;
    // The first word of the file decides the route, whatever the extension. The stream is handed
    // on as this read leaves it, without a seek back.
    if (file && file->read_u32(&magic) && (magic == cdz_magic_v0 || magic == cdz_magic_v1))
        open_container(std::move(file), magic == cdz_magic_v1, path);
    // Closes the probing handle of a plain file before open_plain opens files by name. After a
    // container it is already empty, its ownership having moved.
    file.reset();
    // The error test keeps a container that was refused from being tried again as a raw image.
    if (!has_image() && !error_id_) open_plain(path);
    if (!has_image()) return;

    // One stride turns frames into byte offsets for the whole disc, so tracks may differ in type
    // but not in sector size.
    u32 size = sector_size_of_type(layout_.tracks[0].type);
    for (u32 t = 1; t < layout_.track_count; ++t) {
        if (sector_size_of_type(layout_.tracks[t].type) != size) {
            refuse(cderr_mixed_sectors, quoted(path) + ": " + cderr_text(cderr_mixed_sectors));
            return;
        }
    }
    // Where read_one_sector writes a made-up Q record in sectors the image lacks. Zero switches
    // that off, which works as a marker because real subcode follows at least the sector data.
    subcode_synth_offset_ = interleaved_subcode_size_ ? size : 0;
    // With a separate subcode file the stride in the image differs from the sector handed out:
    // 2352 bytes in the image and 2352 + 96 = 2448 in the buffer. With 96 interleaved bytes both
    // are 2448 and the second size is 0.
    if (subcode_file_) {
        subfile_sector_size_ = 96;
        bin_sector_size_ = size;
        set_sector_size(size, 96);
    } else {
        set_sector_size(size, interleaved_subcode_size_);
        bin_sector_size_ = size + interleaved_subcode_size_;
        subfile_sector_size_ = 0;
    }
    // The disc's sectors: the image's, and the gaps it does not hold.
    u64 sectors = image_size_ / bin_sector_size_;
    // The division drops a trailing partial sector: at 2352 bytes a sector, 39984 bytes make 17
    // sectors and pass, while 39983 make 16 and are refused.
    if (sectors < min_disc_sectors) {
        char text[160];
        std::snprintf(text, sizeof text, " holds only %llu bytes (%llu sectors): too few for a disc, which has at least %llu",
                      static_cast<unsigned long long>(image_size_), static_cast<unsigned long long>(sectors),
                      static_cast<unsigned long long>(min_disc_sectors));
        std::printf("cuebin: %s%s\n", quoted(path).c_str(), text);
        refuse(cderr_failed_to_read_cue, quoted(path) + text);
        return;
    }
    const cd_track& last = layout_.tracks[layout_.track_count - 1];
    // end is an inclusive frame number, hence the + 1. An end of 449 with a postgap of 75 gives
    // 449 + 75 + 1 - 150 = 375 sectors, even if the image holds fewer. An unknown end is left out
    // because its all-ones value would swamp the maximum.
    if (last.end != cd_unknown && last.end >= cd_lead_in_frames)
        sectors = std::max<u64>(sectors, static_cast<u64>(last.end) + last.postgap + 1 - cd_lead_in_frames);
    // Leaves room for adding the 150 lead-in frames to a sector number below the total without
    // overflowing s32.
    if (sectors > static_cast<u64>(INT32_MAX) - cd_lead_in_frames) {
        std::printf("cuebin: image too large (%llu sectors)\n", static_cast<unsigned long long>(sectors));
        refuse(cderr_failed_to_read_cue, quoted(path) + ": too large for a disc");
        return;
    }
    total_sectors_ = static_cast<s32>(sectors);
    reader_thread_ = std::thread([this] { reader_loop(); });
    log_printf(log_misc, "cuebin: %d sectors\n", total_sectors_);
}

// The order matters: prefetching stops first, then the thread is joined, and the streams it reads
// from are closed last. The thread exists only if the constructor got to its end.
cuebin_driver::~cuebin_driver() {
    cancel_prefetch();
    if (reader_thread_.joinable()) {
        {
            std::lock_guard lock(queue_lock_);
            // Set under the queue's lock so that the reader cannot miss it between testing its
            // condition and sleeping.
            stopping_ = true;
        }
        queue_signal_.notify_all();
        reader_thread_.join();
    }
    close_image();
}

void cuebin_driver::close_image() {
    // Readers first: a CDZ image reads through the container.
    parts_.clear();
    subcode_file_.reset();
    container_.reset();
}

// Brings the driver back to a state without tracks or streams, so that locate and track_start fail
// cleanly instead of using a half-built layout. The reason must be complete on entry, since
// streams are closed here.
void cuebin_driver::refuse(const char* id, std::string reason) {
    error_id_ = id;
    reason_ = std::move(reason);
    close_image();
    layout_ = disc_layout{};
}

// Owns the stream until the end. On an early return the local image reader is destroyed before the
// stream it reads through; on success both move into members.
void cuebin_driver::open_container(std::unique_ptr<input_stream> file, bool version_1, const char* path) {
    clear_sheet_fault();
    std::unique_ptr<zlib_stream_reader> image;
    u32 descriptor = 0;           // chunk id of the sheet kept, 0 for none
    std::vector<u8> sheet;        // its bytes
    u32 appended = 0;             // sub-file bytes appended to every sector
    if (!version_1) {
        zlib_stream_reader reader(file.get(), cdz_block_size, false);
        // The size is tested before the resize, so a stream that claims more than 16 MiB is
        // refused without allocating for it. A sheet of zero bytes counts as read.
        if (!reader.fault() && reader.size() <= max_sheet_bytes) {
            sheet.resize(reader.size());
            if (sheet.empty() || reader.read(sheet.data(), sheet.size())) descriptor = cdz_chunk_cue;
        }
        if (!descriptor) {
            refuse(cderr_failed_to_read_cue, quoted(path) + ": the container's cue sheet does not read");
            return;
        }
        // The image's stream follows the sheet's directly.
        image = std::make_unique<zlib_stream_reader>(file.get(), cdz_block_size, true);
    } else {
        bool sheet_failed = false;
        walk_cdz_chunks(*file, [&](u32 id, u64) {
            if (id == cdz_chunk_bin || id == cdz_chunk_bin_subcode) {
                image = std::make_unique<zlib_stream_reader>(file.get(), cdz_block_size, true);
                appended = id == cdz_chunk_bin_subcode ? 96 : 0;
                return false;
            }
            bool is_sheet = id == cdz_chunk_cue || id == cdz_chunk_ccd || id == cdz_chunk_mds;
            // A cue sheet wins over the other kinds wherever it stands before the image: CCD then
            // CUE keeps the CUE, and CUE then CCD ignores the CCD. Between CCD and MDS the first
            // one stays.
            if (is_sheet && (id == cdz_chunk_cue || !descriptor)) {
                zlib_stream_reader reader(file.get(), cdz_block_size, false);
                bool ok = !reader.fault() && reader.size() <= max_sheet_bytes;
                if (ok) {
                    sheet.resize(reader.size());
                    ok = sheet.empty() || reader.read(sheet.data(), sheet.size());
                }
                if (!ok) {
                    sheet_failed = true;
                    return false;
                }
                descriptor = id;
            }
            return true;
        });
        // The callback cannot leave the outer function, so the failure is carried out of the walk
        // in a flag.
        if (sheet_failed) {
            std::printf("cuebin: the container's descriptor does not read\n");
            refuse(cderr_failed_to_read_cue, quoted(path) + ": the container's descriptor does not read");
            return;
        }
    }
    if (!image) {
        std::printf("cuebin: the container holds no image\n");
        refuse(cderr_failed_to_read_cue, quoted(path) + ": the container holds no image");
        return;
    }
    if (image->fault()) {
        std::printf("cuebin: %s\n", image->fault());
        refuse(cderr_failed_to_read_cue, quoted(path) + ": " + image->fault());
        return;
    }
    image_size_ = image->size();

    // The sheet is read once the image's size is known. Sheets describe the
    // image without the appended records; set_image_size allows for them.
    memory_input_stream in(sheet.data(), sheet.size());
    // Zero leaves the last track's end open for set_image_size to fill in. Otherwise 300 sectors
    // of 2448 bytes, 734400 in all, would be taken for 312 sectors of 2352.
    const u64 described_size = appended ? 0 : image_size_;
    bool ok = true;
    interleaved_subcode_size_ = appended;
    if (descriptor == cdz_chunk_cue) {
        ok = parse_cue(&in, &layout_, described_size);
    } else if (descriptor == cdz_chunk_ccd) {
        ok = parse_ccd(&in, &layout_, described_size);
    } else if (descriptor == cdz_chunk_mds) {
        u32 bytes = 0;
        ok = parse_mds(&in, &layout_, &bytes, image_size_);
        // Subcode described by the MDS is marked raw, so reads deinterleave it. Records appended
        // by the container are handed out as stored, and their width is already set.
        if (!appended) {
            interleaved_subcode_size_ = bytes;
            raw_pw_subcode_ = bytes != 0;
        }
    } else {
        ok = guess_layout(appended);
    }
    if (ok && descriptor && appended) set_image_size(&layout_, image_size_, appended);
    if (!ok) {
        if (descriptor) std::printf("cuebin: the container's descriptor does not read\n");
        std::string why = last_sheet_fault().empty() ? std::string("the container's image cannot be laid out")
                                                     : "the container's descriptor: " + last_sheet_fault();
        refuse(cderr_failed_to_read_cue, quoted(path) + ": " + why);
        return;
    }
    // Moving the owner does not move the stream itself, so the raw pointer inside the image reader
    // stays valid.
    container_ = std::move(file);
    parts_.push_back(image_part{std::move(image), 0, image_size_});
}

// Gives the parts consecutive bases: files of 1000 and 500 bytes start at 0 and 1000, and the
// image size is 1500. On failure the opened parts are dropped and the reason is set, while the
// error id is left to the caller.
bool cuebin_driver::open_image_files(const std::vector<std::string>& names) {
    file_system* fs = get_file_system();
    u64 base = 0;
    for (const std::string& name : names) {
        std::unique_ptr<input_stream> stream = fs->open_input_on_path(name.c_str(), file_async_reads);
        if (!stream) {
            std::printf("cuebin: cannot open '%s'\n", name.c_str());
            reason_ = "cannot open " + quoted(name);
            parts_.clear();
            return false;
        }
        u64 size = stream->size();
        parts_.push_back(image_part{std::move(stream), base, size});
        base += size;
    }
    image_size_ = base;
    return true;
}

// Works in three steps: the extension selects the image and the sheets to look for, the images are
// opened so that their size is known, then cue, ccd and mds are tried in that order before
// guessing. An unlisted extension has no sheets and goes straight to the guess.
void cuebin_driver::open_plain(const char* path) {
    const std::string ext = path_extension(path);
    file_system* fs = get_file_system();
    std::vector<std::string> images{path};
    std::string cue, sub, ccd, mds;
    bool cue_described = false;  // a sheet naming several files was read already

    if (ext == "cue") {
        cue = path;
        // An .img beside the cue takes precedence over the files the sheet names, and brings its
        // .sub and .ccd along.
        std::string img = find_sibling("", path_stem(path), "img");
        if (!img.empty()) {
            images = {img};
            sub = sibling(path, "sub");
            ccd = sibling(path, "ccd");
        } else {
            // The files the sheet names: several are one image laid end to
            // end; a single one stands in when no .bin sibling exists.
            std::string bin = find_sibling("", path_stem(path), "bin");
            disc_layout probe;
            clear_sheet_fault();
            // This first reading is for the FILE names, so no image size is given. A single-file
            // sheet is parsed again below, once its image is open.
            bool parsed = parse_cue_file(path, &probe, 0);
            // With a .bin present a bad sheet is not fatal yet, because the layout may still be
            // guessed from the image.
            if (!parsed && bin.empty()) {
                // Nothing stands in for the sheet the user named.
                std::unique_ptr<input_stream> sheet = fs->open_input_on_path(path, 0);
                if (sheet && sheet->size() == 0)
                    refuse(cderr_failed_to_read_cue, quoted(path) + " is empty");
                else
                    refuse(cderr_failed_to_read_cue,
                           quoted(path) + ": " + (last_sheet_fault().empty() ? "not a cue sheet" : last_sheet_fault()));
                return;
            }
            // Several named files win even over a .bin sibling. One named file is used only when
            // there is no such sibling; in the remaining cases the .bin name is taken.
            if (parsed && (probe.files.size() > 1 || (bin.empty() && probe.files.size() == 1))) {
                images.clear();
                for (const std::string& name : probe.files) images.push_back(cue_sibling_path(path, name));
                if (probe.files.size() > 1) {
                    layout_ = probe;
                    cue_described = true;
                }
            } else {
                images = {bin.empty() ? sibling(path, "bin") : bin};
            }
        }
    } else if (ext == "bin" || ext == "iso") {
        cue = sibling(path, "cue");
    } else if (ext == "img") {
        cue = sibling(path, "cue");
        sub = sibling(path, "sub");
        ccd = sibling(path, "ccd");
    } else if (ext == "sub" || ext == "ccd") {
        images = {sibling(path, "img")};
        cue = sibling(path, "cue");
        sub = ext == "sub" ? std::string(path) : sibling(path, "sub");
        ccd = ext == "ccd" ? std::string(path) : sibling(path, "ccd");
    } else if (ext == "mds") {
        images = {sibling(path, "mdf")};
        mds = path;
    } else if (ext == "mdf") {
        mds = sibling(path, "mds");
    }

    if (!open_image_files(images)) {
        // Set directly, not through refuse(), because open_image_files has already stored the
        // reason and cleared the parts.
        error_id_ = cderr_failed_to_open_file;
        // The file the user named is not the one that failed: say both.
        if (images.size() != 1 || images[0] != path)
            reason_ = quoted(path) + ": " + reason_;
        return;
    }
    clear_sheet_fault();
    // The subcode file is optional: if it does not open, the pointer stays empty and the disc is
    // served without its subcode.
    if (!sub.empty()) subcode_file_ = fs->open_input_on_path(sub.c_str(), file_async_reads);

    if (cue_described) return;
    bool described = false;
    std::string refused_sheet, refused_why;  // the first descriptor refused, and why
    bool refused_short = false;               // its tracks lie past the image's end
    // Keeps the first refusal that left a text, since a later sheet may fail for a less useful
    // reason. The parse runs while the arguments are evaluated, so the fault read here is that
    // sheet's own.
    auto tried = [&](const std::string& sheet, bool ok) {
        if (!ok && refused_sheet.empty() && !last_sheet_fault().empty()) {
            refused_sheet = sheet;
            refused_why = last_sheet_fault();
            refused_short = last_sheet_fault_is_short_image();
        }
        return ok;
    };
    if (!cue.empty()) described = tried(cue, parse_cue_file(cue.c_str(), &layout_, image_size_));
    if (!described && !ccd.empty()) described = tried(ccd, parse_ccd_file(ccd.c_str(), &layout_, image_size_));
    if (!described && !mds.empty()) {
        u32 bytes = 0;
        described = tried(mds, parse_mds_file(mds.c_str(), &layout_, &bytes, image_size_));
        if (described) {
            interleaved_subcode_size_ = bytes;
            raw_pw_subcode_ = bytes != 0;
        }
    }
    if (described) return;
    const std::string image_name = images.size() == 1 ? images[0] : std::string(path);
    if (refused_short) {
        // Shorter than its own sheet: cut off, not a disc to guess at.
        char size[96];
        std::snprintf(size, sizeof size, " holds only %llu bytes, less than its sheet ",
                      static_cast<unsigned long long>(image_size_));
        refuse(cderr_failed_to_read_cue,
               quoted(image_name) + size + quoted(refused_sheet) + " describes (" + refused_why + ")");
        return;
    }
    if (!guess_layout(0)) {
        char size[96];
        std::snprintf(size, sizeof size, " is not a disc image: its %llu bytes fit no sector size",
                      static_cast<unsigned long long>(image_size_));
        // Named a descriptor: its fault; named the image: the image's own,
        // and what was wrong with the sheet beside it.
        bool named_sheet = is_descriptor_name(path);
        if (refused_sheet.empty())
            refuse(cderr_failed_to_read_cue, quoted(image_name) + size);
        else if (named_sheet)
            refuse(cderr_failed_to_read_cue, quoted(refused_sheet) + ": " + refused_why);
        else
            refuse(cderr_failed_to_read_cue,
                   quoted(image_name) + size + " (and " + quoted(refused_sheet) + " beside it: " + refused_why + ")");
    }
}

// Takes a first guess from the size, then lets the data correct it. Needs image_size_ to be set;
// subcode_bytes widens the stride of the sizes tried.
bool cuebin_driver::guess_layout(u32 subcode_bytes) {
    std::printf("cuebin: No .cue file found!  Will attempt to guess format assuming single track\n");
    if (!guess_single_track_size(image_size_, &layout_, subcode_bytes)) {
        std::printf("cuebin: Unable to guess format\n");
        return false;
    }
    // A size that several sector sizes divide (an .iso of 73 or 147 sectors,
    // say) is settled by where the volume descriptor of a data disc lies.
    struct candidate {
        u32 type;
        u32 descriptor_offset;  // of "CD001" in sector 16
    };
    // Raw sectors put headers before the data: 24 bytes for mode 2, 16 for mode 1 and 8 for
    // 2336-byte sectors. The name follows the descriptor's one type byte, which gives 25, 17, 9
    // and 1.
    static constexpr candidate candidates[] = {
        {track_mode2_2352, 25}, {track_mode2_2352, 17}, {track_mode2_2336, 9}, {track_mode1_2048, 1}};
    for (const candidate& c : candidates) {
        const u32 stride = sector_size_of_type(c.type) + subcode_bytes;
        // An .iso of 147 sectors has 301056 bytes, which is also exactly 128 sectors of 2352. The
        // raw candidates find no "CD001" and 2336 does not divide the size, so 2048 matches at
        // byte 32769 and end becomes 147 + 150 - 1 = 296. Fewer than 17 sectors would leave no
        // sector 16 to look at.
        if (image_size_ % stride != 0 || image_size_ / stride < 17) continue;
        u8 magic[5];
        if (!read_image(16ull * stride + c.descriptor_offset, magic, 5) || std::memcmp(magic, "CD001", 5) != 0)
            continue;
        cd_track& t = layout_.tracks[0];
        t.type = c.type;
        t.end = static_cast<u32>(image_size_ / stride + cd_lead_in_frames - 1);
        break;
    }
    std::printf("cuebin: Seems to be %s\n", cue_type_name(layout_.tracks[0].type));
    return true;
}

bool cuebin_driver::usable(char16_t* message, int capacity) {
    if (has_image()) return true;
    if (message)
        copy_message(to_utf16(!reason_.empty() ? reason_ : cderr_text(error_id_ ? error_id_ : cderr_failed_to_open_file)),
                     message, capacity);
    return false;
}

// Judges by length alone, counting 2352 bytes a sector whatever the image stores. The answer turns
// true at 456523 sectors. The cast keeps the product from overflowing 32 bits.
bool cuebin_driver::is_dvd() { return static_cast<u64>(total_sectors_) * 2352 > (1ull << 30); }

// Returns a zero-based index. A frame before the disc yields the first track and one past it the
// last, so callers must compare the frame with the track's own bounds.
u32 cuebin_driver::find_track(s64 frame) {
    const u32 count = layout_.track_count;
    if (count == 0) return 0;
    // A track's range here includes the gaps the image lacks. Signed 64-bit arithmetic lets a
    // pregap reach below frame 0 without wrapping.
    auto first = [&](u32 t) {
        const cd_track& tr = layout_.tracks[t];
        return static_cast<s64>(tr.first_position()) - tr.pregap;
    };
    auto last = [&](u32 t) {
        const cd_track& tr = layout_.tracks[t];
        return static_cast<s64>(tr.end) + tr.postgap;
    };
    // The last track found is where the search begins, which makes sequential reads cheap. Callers
    // and the reader thread share it without a lock; it is a starting hint, so relaxed order is
    // enough.
    u32 t = current_track_.load(std::memory_order_relaxed);
    if (t >= count) t = 0;
    if (frame < first(t)) {
        while (t > 0) {
            --t;
            if (t == 0 || (frame >= first(t) && frame <= last(t))) break;
        }
    } else if (frame > last(t)) {
        while (t + 1 < count) {
            ++t;
            if (t + 1 == count || (frame >= first(t) && frame <= last(t))) break;
        }
    }
    current_track_.store(t, std::memory_order_relaxed);
    return t;
}

bool cuebin_driver::track_start(u32 track, u8 msf[3]) {
    u64 frame;
    if (track >= 1 && track <= layout_.track_count) {
        const cd_track& t = layout_.tracks[track - 1];
        // Playback starts at index 1 when the track has one: with index 0 at frame 4500 and index
        // 1 at 4650 the answer is 01:02:00. Otherwise the lowest index given is used.
        frame = t.last_index == 0 || t.index_position[1] == cd_unknown ? t.first_position() : t.index_position[1];
    } else if (track == 0 && layout_.track_count > 0) {
        // Track 0 asks for the end of the disc, the frame after the last one held. Widening first
        // keeps an unknown end from wrapping to 0.
        frame = static_cast<u64>(layout_.tracks[layout_.track_count - 1].end) + 1;
    } else {
        msf[0] = msf[1] = msf[2] = 0;
        return false;
    }
    msf[0] = static_cast<u8>(frame / 4500);
    msf[1] = static_cast<u8>(frame % 4500 / 75);
    msf[2] = static_cast<u8>(frame % 75);
    return true;
}

int cuebin_driver::track_type(u32 track) {
    if (track < 1 || track > layout_.track_count) return cd_type_unknown;
    switch (layout_.tracks[track - 1].type) {
    case track_mode1_2048: return cd_type_data_2048;
    case track_mode2_2352:
    case track_mode2_2336: return cd_type_data_raw;
    case track_audio: return cd_type_audio;
    default: return cd_type_unknown;
    }
}

// Returns the track number from 1, or -1 without a layout. The output pointers may be null. start
// includes the pregap, so it is -150 for a first track at frame 150 with 150 missing frames.
s32 cuebin_driver::locate(s32 lba, s32* start, s32* end, u32* index) {
    if (layout_.track_count == 0) return -1;
    const s64 frame = static_cast<s64>(lba) + cd_lead_in_frames;
    const u32 t = find_track(frame);
    const cd_track& tr = layout_.tracks[t];
    if (start) *start = static_cast<s32>(static_cast<s64>(tr.first_position()) - tr.pregap - cd_lead_in_frames);
    if (end) *end = static_cast<s32>(static_cast<s64>(tr.end) + tr.postgap - cd_lead_in_frames);
    if (index) {
        *index = 0;
        // Finds the highest index at or before the frame, relying on positions that rise with the
        // index number. With index 0 at 4500 and index 1 at 4650, frame 4600 gives 0 and 4650
        // gives 1. A frame in a missing pregap keeps 0.
        for (u32 i = tr.first_index; i <= tr.last_index && i < cd_index_slots; ++i) {
            if (tr.index_position[i] == cd_unknown) continue;
            if (tr.index_position[i] > frame) break;
            *index = i;
        }
    }
    return static_cast<s32>(t + 1);
}

void cuebin_driver::fill_missing(u8* buffer, u32 count) {
    std::memset(buffer, 0xFF, static_cast<u64>(count) * (bin_sector_size_ + subfile_sector_size_));
}

// A null result means there is nothing to wait for: the buffer was handled before returning.
// Otherwise the caller gets a request, and one made here must be released.
io_request* cuebin_driver::read_async(s32 lba, u32 count, u8* buffer) {
    if (!has_image()) {
        fill_missing(buffer, count);
        return nullptr;
    }
    log_printf(log_misc, "cuebin: read %d sectors from %d\n", count, lba);
    // Tests the first sector alone. A run that starts in range but goes past the track's end is
    // queued, and its sectors beyond the image are zeroed one by one.
    if (lba >= total_sectors_ || lba < -static_cast<s32>(cd_lead_in_frames)) {
        if (!told_out_of_range_)
            std::printf("cuebin: read sector out of range (%d, max=%d)\n", lba, total_sectors_);
        told_out_of_range_ = true;
        fill_missing(buffer, count);
        return nullptr;
    }
    const s64 frame = static_cast<s64>(lba) + cd_lead_in_frames;
    const u32 t = find_track(frame);
    const cd_track& tr = layout_.tracks[t];
    const s64 start = tr.first_position();
    const u64 length = static_cast<u64>(count) * bin_sector_size_;
    // Meaningful only if the range test below passes, as a frame before start wraps in the cast.
    // For a track at frame 150 and file offset 0, sector 10 of 2352 bytes lies at byte 23520.
    const u64 offset = static_cast<u64>(frame - start) * bin_sector_size_ + tr.file_offset;

    // The part holding the run's first byte, when it holds the whole run.
    image_part* part = nullptr;
    // The direct read needs the whole run inside one track and one part, because gaps and file
    // borders break the run's continuity in the stream.
    if (frame >= start && frame + count - 1 <= static_cast<s64>(tr.end)) {
        for (image_part& p : parts_)
            if (offset >= p.base && offset + length <= p.base + p.size) part = &p;
    }
    // Merging a second file and deinterleaving are both done per sector in read_one_sector, so
    // those images cannot use the direct read.
    if (subcode_file_ || raw_pw_subcode_ || !part) {
        auto* request = new cd_read_request(this, lba, count, buffer);
        queue(request);
        return request;
    }
    // Seek and read must stay together under the lock, since the reader thread moves the same
    // stream position.
    std::lock_guard lock(image_lock_);
    part->stream->seek(offset - part->base);
    if (io_request* request = part->stream->read_async(buffer, length)) return request;
    // The stream offered no asynchronous read; the position is set again in case the attempt moved
    // it, and the run is read before returning.
    part->stream->seek(offset - part->base);
    part->stream->read(buffer, length);
    return nullptr;
}

void cuebin_driver::queue(cd_read_request* request) {
    // Taken before the request becomes visible to the reader, which could otherwise finish and
    // delete it while the caller still holds it.
    request->add_reference();
    queued_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(queue_lock_);
        queue_.push_back(request);
    }
    queue_signal_.notify_one();
}

void cuebin_driver::reader_loop() {
    for (;;) {
        cd_read_request* request;
        {
            std::unique_lock lock(queue_lock_);
            queue_signal_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping takes precedence over pending work, so closing does not wait for the rest
            // of the queue.
            if (stopping_) break;
            request = queue_.front();
            queue_.pop_front();
        }
        if (!request->poll())
            while (request->read_next_sector() && !request->poll()) {
            }
        // Must precede release(), which may delete the request.
        request->mark_finished();
        request->release();
    }
    // Requests never started: the queue's references.
    std::lock_guard lock(queue_lock_);
    // Cancelling wakes threads that wait on requests never begun; marking them finished tells
    // their owners that the buffers are free.
    for (cd_read_request* request : queue_) {
        request->cancel();
        request->mark_finished();
        request->release();
    }
    queue_.clear();
}

// Splits a range at part borders: with parts of 1000 and 500 bytes, 200 bytes from offset 900 are
// read as 100 and 100. Returns false past the last part or on a failed read, when the start of the
// buffer may already be filled.
bool cuebin_driver::read_image(u64 offset, u8* buffer, u64 length) {
    while (length > 0) {
        image_part* part = nullptr;
        for (image_part& p : parts_)
            if (offset >= p.base && offset < p.base + p.size) part = &p;
        if (!part) return false;
        u64 n = std::min(length, part->base + part->size - offset);
        {
            std::lock_guard lock(image_lock_);
            if (!part->stream->seek(offset - part->base) || !part->stream->read(buffer, n)) return false;
        }
        offset += n;
        buffer += n;
        length -= n;
    }
    return true;
}

// Builds one sector in the form handed out and returns its full size in every case, so the
// request's cursor advances evenly over gaps too.
u32 cuebin_driver::read_one_sector(s32 lba, u8* buffer) {
    const u32 stored = bin_sector_size_ + subfile_sector_size_;
    const s64 frame = static_cast<s64>(lba) + cd_lead_in_frames;
    const u32 t = find_track(frame);
    const cd_track& tr = layout_.tracks[t];
    const s64 start = tr.first_position();

    if (frame < start || frame > static_cast<s64>(tr.end)) {
        // A gap the image does not hold.
        std::memset(buffer, 0, stored);
        if (subcode_synth_offset_ != 0) {
            u8* q = buffer + subcode_synth_offset_;
            if (interleaved_subcode_size_ == 96) {
                // Ninety-six bytes are stored as eight channels of 12, P first, so P is filled
                // with ones and Q starts 12 bytes on. This branch returns before the deinterleave
                // step, so the record is written in its final order.
                std::memset(q, 0xFF, 12);
                q += 12;
            }
            q[0] = 0x01;
            q[1] = to_bcd(t + 1);
            q[2] = 0x00;
            // Before the track the relative time counts down to its start: with start at 300,
            // frame 225 gives 75 frames, or 00:01:00. Past the end it counts up from the start.
            put_bcd_msf(q + 3, static_cast<u64>(frame < start ? start - frame : frame - start));
            q[6] = 0x00;
            put_bcd_msf(q + 7, static_cast<u64>(frame < 0 ? 0 : frame));
            u16 crc = subq_crc16(q, 10);
            q[10] = static_cast<u8>(crc >> 8);
            q[11] = static_cast<u8>(crc);
        }
        return stored;
    }

    read_image(static_cast<u64>(frame - start) * bin_sector_size_ + tr.file_offset, buffer, bin_sector_size_);
    if (subcode_file_) {
        std::lock_guard lock(image_lock_);
        // The subcode file is addressed by sector count, independent of the image's sector size:
        // five frames into a track with start_sector 1000, the record is at (1000 + 5) * 96 =
        // 96480. A record that cannot be read becomes zeros.
        u64 at = (static_cast<u64>(tr.start_sector) + static_cast<u64>(frame - start)) * 96;
        if (!subcode_file_->seek(at) || !subcode_file_->read(buffer + bin_sector_size_, 96))
            std::memset(buffer + bin_sector_size_, 0, 96);
    }
    if (raw_pw_subcode_) deinterleave_subcode(buffer + stored - 96);
    return stored;
}

// Returns a driver even when the image was refused, so the caller has to ask usable() before
// relying on it.
std::unique_ptr<cdrom_driver> create_cuebin_driver(const char* path) {
    return std::make_unique<cuebin_driver>(path);
}
