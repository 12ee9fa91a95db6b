// The CD source interface and its prefetch ring.
//
// Every source of CD sectors (disc image, physical drive) derives from
// cdrom_driver. The base keeps a read-ahead window of up to 16 blocks of 32
// consecutive sectors, filled through the implementation's read_async with
// one request in flight at a time, and serves single sectors from it as
// full 2352-byte frames (plus subcode when the source has it).
//
// Units: every position that crosses this interface is a sector number
// (LBA, s32; sector 0 is 00:02:00). locate answers the track's first and
// last sector as sector numbers too; only track_start speaks MSF (plain
// numbers, lead-in included).
//
// The ring is used by one thread at a time (the emulation thread).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/stream.h"
#include "platform/types.h"

class ppf_patch;

constexpr u32 prefetch_block_sectors = 32;
constexpr u32 prefetch_block_count = 16;
constexpr u32 max_prefetch_sector_size = 2352 + 96;
constexpr u32 prefetch_ring_bytes = prefetch_block_count * prefetch_block_sectors * max_prefetch_sector_size;
constexpr u32 prefetch_timeout_seconds = 21;

// read_sector results.
enum : int {
    sector_not_ready = 0,
    sector_no_subcode = 1,
    sector_pw_subcode = 3,  // 96 bytes of P-W subcode copied
    sector_subq = 5,        // 16 bytes of formatted sub-Q copied
};

// track_type results.
enum : int {
    cd_type_unknown = 0,
    cd_type_data_2048 = 1,
    cd_type_data_raw = 2,  // 2352- or 2336-byte data sectors
    cd_type_audio = 3,
};

// The ring's sense of time: a monotonic clock, and a short pause taken
// between polls while a caller waits for a sector.
class prefetch_clock {
public:
    virtual ~prefetch_clock() = default;
    virtual u64 now_ns() = 0;
    virtual void pause() = 0;
};

// The processor's time-stamp counter.
u64 read_tsc();

class cdrom_driver {
public:
    cdrom_driver();
    virtual ~cdrom_driver();
    cdrom_driver(const cdrom_driver&) = delete;
    cdrom_driver& operator=(const cdrom_driver&) = delete;

    // Reads count sectors from lba into buffer (count * stride bytes, each
    // sector's data followed by its subcode). Null when the data were
    // placed (or the read refused) before returning.
    virtual io_request* read_async(s32 lba, u32 count, u8* buffer) = 0;
    // False when the source cannot be used; then its error text is copied
    // into message (at most capacity characters, zero-terminated).
    virtual bool usable(char16_t* message, int capacity) = 0;
    virtual bool has_disc() = 0;
    virtual u32 first_track() = 0;
    virtual u32 last_track() = 0;
    // Absolute start of a track (track 0: the lead-out) as plain minute,
    // second, frame with the lead-in included; 0:0:0 and false for none.
    virtual bool track_start(u32 track, u8 msf[3]) = 0;
    virtual int track_type(u32 track) = 0;
    // The track (from 1) holding lba, -1 when none does; *start and *end
    // are the track's first and last sector numbers (gaps included),
    // *index the index in effect at lba. Every output may be null.
    virtual s32 locate(s32 lba, s32* start, s32* end, u32* index) = 0;
    virtual bool is_dvd() { return false; }

    // Ring stride; implementations call it once while constructed.
    void set_sector_size(u32 sector_size, u32 subcode_size);
    u32 sector_size() const { return sector_size_; }
    u32 subcode_size() const { return subcode_size_; }

    void cancel_prefetch();
    // Makes reading ahead cover lba: the sector's offset in the window
    // when it is already inside, else the window restarts at lba (0).
    s32 prefetch(s32 lba);
    // The sector's bytes in the ring, or null outside the window. Does not
    // check that they have arrived (poll_sector does).
    u8* find_sector(s32 lba, u32* size, u8** subcode = nullptr, u32* subcode_size = nullptr);
    // Advances the window towards lba, keeps reading ahead, and answers
    // whether the sector has arrived.
    bool poll_sector(s32 lba);
    // One sector as a 2352-byte frame (patched; a Mode 1 data frame laid
    // out as Mode 2 Form 1) with its subcode; see the
    // sector_* results. With wait, blocks until the sector arrives, but
    // gives up (sector_not_ready) at once when the read failed, and once
    // a re-issued request has timed out as well.
    int read_sector(s32 lba, u8 frame[2352], bool wait, u8* subcode_out);
    // The last poll or read of a sector found its read failed for good
    // (not merely still on its way).
    bool read_failed() const { return failed_; }
    // Replaces (and destroys) the current patch; null removes patching.
    void set_patch(std::unique_ptr<ppf_patch> patch);

    // Null restores the host's steady clock. Not owned.
    void set_clock(prefetch_clock* clock);

protected:
    // What usable() hands back: text cut to capacity - 1 characters and
    // zero-terminated (nothing when message is null).
    static void copy_message(std::u16string_view text, char16_t* message, int capacity);

    u32 stride() const { return sector_size_ + subcode_size_; }
    u8* slot(u32 s) { return ring_buffer_.get() + static_cast<u64>(s) * prefetch_block_sectors * stride(); }

    u32 ring_head_ = 0;
    u32 ring_tail_ = 0;
    u32 ring_blocks_ = 0;
    s32 ring_first_lba_ = 0;
    std::unique_ptr<u8[]> ring_buffer_;
    io_request* ring_request_ = nullptr;
    const io_request* timed_request_ = nullptr;  // identity only
    u64 timed_since_ = 0;
    u32 sector_size_ = 2352;
    u32 subcode_size_ = 0;
    std::unique_ptr<ppf_patch> patch_;
    prefetch_clock* clock_;
    u64 abandoned_ = 0;  // requests given up after the timeout
    bool failed_ = false;  // the last poll found the block's read failed
    s32 last_failed_lba_ = INT32_MIN;  // said once on the console per sector

private:
    void as_mode2_form1(s32 lba, u8 frame[2352]);
    void restart(s32 lba);
    std::unique_ptr<u8[]> take_spare_buffer();
    // Lets go of abandoned reads that have finished, keeping one buffer
    // in *spare when asked.
    void release_finished_reads(std::unique_ptr<u8[]>* spare);

    // Cancelled reads whose worker may still write into the ring buffer
    // they were given: that buffer stays theirs until they finish.
    struct abandoned_read {
        io_request* request;
        std::unique_ptr<u8[]> buffer;
    };
    std::vector<abandoned_read> abandoned_reads_;
};
