// The CD source over disc image files: a raw or cooked image with an
// optional descriptor beside it (cue sheet, CloneCD ccd with its sub file,
// Alcohol mds), a cue sheet's several files read as one image laid end to
// end, a single-track image whose layout is guessed from its size, or a CDZ
// container holding descriptor and image compressed. Sibling files are
// found whatever the letter case of their names.
//
// Block reads that lie inside one track's data are one asynchronous read of
// the image; everything else (gaps the image does not hold, a sub file,
// raw P-W subcode, runs across a track end) goes sector by sector through
// the driver's own reader thread. Every read of the image is a seek paired
// with its read under image_lock_, so the reader thread and the emulation
// thread never move each other's position (the file layer reads the file
// itself with pread; a CDZ image is one zlib stream shared by both).
//
// Positions crossing the cdrom_driver interface are sector numbers; inside
// the layout, and for find_track, absolute frame numbers (lba + 150).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "src/cdrom_driver.h"
#include "src/cue.h"

// Why a driver is unusable: string ids of the language tables.
constexpr const char* cderr_failed_to_open_file = "CDERR_FAILEDTOOPENFILE";
constexpr const char* cderr_failed_to_read_cue = "CDERR_FAILEDTOREADCUE";
constexpr const char* cderr_mixed_sectors = "CDERR_MIXEDSECTORS";
// The English text of one of those ids (the id itself when unknown).
const char* cderr_text(const char* id);

class cd_read_request;

class cuebin_driver final : public cdrom_driver {
public:
    explicit cuebin_driver(const char* path);
    ~cuebin_driver() override;

    io_request* read_async(s32 lba, u32 count, u8* buffer) override;
    bool usable(char16_t* message, int capacity) override;
    bool has_disc() override { return has_image(); }
    u32 first_track() override { return 1; }
    u32 last_track() override { return layout_.track_count; }
    bool track_start(u32 track, u8 msf[3]) override;
    int track_type(u32 track) override;
    s32 locate(s32 lba, s32* start, s32* end, u32* index) override;
    // More than 1 GiB of 2352-byte sectors.
    bool is_dvd() override;

    // The track (0-based) whose range, gaps included, holds an absolute
    // frame; the nearest track for a frame outside every range. Starts at
    // the previous answer.
    u32 find_track(s64 frame);

    const disc_layout& layout() const { return layout_; }
    s32 total_sectors() const { return total_sectors_; }
    u32 bin_sector_size() const { return bin_sector_size_; }
    // Null while usable, else one of the cderr_ ids.
    const char* error_id() const { return error_id_; }
    // Why it is unusable, naming the file (what usable() hands on).
    const std::string& reason() const { return reason_; }
    // Block reads handed to the reader thread so far.
    u64 queued_requests() const { return queued_.load(std::memory_order_relaxed); }

private:
    friend class cd_read_request;

    // A piece of the image: the whole image, or one of a cue sheet's files
    // laid end to end.
    struct image_part {
        std::unique_ptr<input_stream> stream;
        u64 base;
        u64 size;
    };

    bool has_image() const { return !parts_.empty(); }
    void open_container(std::unique_ptr<input_stream> file, bool version_1, const char* path);
    // Unusable: the id and the reason, the image closed.
    void refuse(const char* id, std::string reason);
    void open_plain(const char* path);
    bool open_image_files(const std::vector<std::string>& names);
    bool guess_layout(u32 subcode_bytes);
    void close_image();
    void fill_missing(u8* buffer, u32 count);
    // Bytes stored for one sector: bin_sector_size_ + subfile_sector_size_.
    u32 read_one_sector(s32 lba, u8* buffer);
    bool read_image(u64 offset, u8* buffer, u64 length);
    void queue(cd_read_request* request);
    void reader_loop();

    std::unique_ptr<input_stream> container_;  // the CDZ file beneath the image's reader
    std::vector<image_part> parts_;            // empty while unusable
    std::unique_ptr<input_stream> subcode_file_;
    u64 image_size_ = 0;
    s32 total_sectors_ = 0;
    bool told_out_of_range_ = false;  // read-ahead past the end is said once
    disc_layout layout_;
    u32 bin_sector_size_ = 2352;  // also what a missing image's 0xFF fill counts by
    u32 subfile_sector_size_ = 0;
    u32 subcode_synth_offset_ = 0;
    u32 interleaved_subcode_size_ = 0;
    bool raw_pw_subcode_ = false;
    const char* error_id_ = nullptr;
    std::string reason_;

    std::mutex image_lock_;  // pairs every seek of the image or sub file with its read

    std::mutex queue_lock_;
    std::condition_variable queue_signal_;
    std::deque<cd_read_request*> queue_;
    bool stopping_ = false;
    std::thread reader_thread_;
    std::atomic<u32> current_track_{0};
    std::atomic<u64> queued_{0};
};

// The driver for any path that is not a drive; the caller tests usable().
std::unique_ptr<cdrom_driver> create_cuebin_driver(const char* path);
