// What the two physical-drive drivers share: the table of contents in the
// drive's own layout, the request that reads a run of sectors on a worker
// thread, and the driver base that answers the track questions from the
// table.
//
// Both drivers read synchronously on one worker thread per driver: the
// emulation thread queues requests and cancels them; the worker takes them
// in order and reads their sectors one by one, checking for a cancel between
// sectors. A request counts as finished only once the worker has let go of
// its buffer, so a cancelled read never writes into a buffer the ring has
// handed to another block.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "src/cdrom_driver.h"
#include "src/win/cd_device.h"

// The table of contents as a drive's READ TOC answers it (addresses as
// minute, second, frame): a big-endian length, first and last track, then
// 8-byte descriptors {0, ADR << 4 | control, track, 0, 0, m, s, f}, the one
// with track 0xAA being the lead-out.
struct cd_toc {
    static constexpr u32 size = 804;
    static constexpr u32 max_descriptors = (size - 4) / 8;
    u8 bytes[size] = {};
    bool valid = false;

    u8 first() const { return bytes[2]; }
    u8 last() const { return bytes[3]; }
    // Checks what a drive sent: a length inside the table, track numbers
    // 1-99 ascending from first to last, then the lead-out, addresses
    // ascending. Sets valid.
    bool validate();
    // The descriptor of a track (0 = lead-out), or null.
    const u8* descriptor(u32 track) const;
    // A descriptor's address as a sector number (never below 0).
    static s32 sector_of(const u8* descriptor);
    bool track_start(u32 track, u8 msf[3]) const;
    s32 locate(s32 lba, s32* start, s32* end, u32* index) const;
    // The track holding lba is an audio track (control bit 2 clear).
    bool is_audio(s32 lba) const;
};

// READ CD's sub-channel choices, in the order the drivers try them.
enum class subchannel_kind : u32 { full = 0, formatted_q = 1, none = 2 };
u32 subchannel_bytes(subchannel_kind kind);  // 96, 16, 0
const char* subchannel_name(subchannel_kind kind);
// The candidates for a SubcodeReading setting (-1 automatic, 0 full, 1
// sub-Q only, 2 disabled); returns their count.
u32 subchannel_candidates(s32 setting, subchannel_kind out[3]);
// READ CD of one sector: CDB bytes for lba, the sub-channel choice, and
// whether the sector is audio (user data only) or data (sync, headers,
// user data, EDC/ECC).
void build_read_cd(u8 cdb[12], s32 lba, subchannel_kind kind, bool audio);
// After a sector and its sub-channel arrived: P-W deinterleaved, or the
// formatted Q's plain numbers (bytes 1-9) turned into BCD.
void finish_subchannel(u8* subchannel, subchannel_kind kind);
// A probe read filled the whole transfer: no aligned word kept the 0xAA fill.
bool probe_filled(const u8* buffer, u32 length);

class drive_driver;

// A run of sectors read on the worker thread.
class drive_request : public io_request {
public:
    drive_request(s32 lba, u32 count, u8* buffer, u32 stride);

    void cancel() override;
    void release() override;
    bool poll() override;
    bool wait() override;
    u64 bytes_done() override;
    bool finished() override;

    void add_reference() { references_.fetch_add(1, std::memory_order_relaxed); }
    // Worker thread: reads every sector unless cancelled, then finishes.
    void run();

protected:
    ~drive_request() override = default;
    // Reads one sector (stride bytes) into out; false when it failed.
    virtual bool read_one(s32 lba, u8* out) = 0;
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    enum state : int { queued, running, done };
    void finish(bool ok);

    std::atomic<int> references_{1};
    const s32 lba_;
    const u32 count_;
    u8* const buffer_;
    const u32 stride_;
    std::atomic<u32> sectors_done_{0};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> ok_{false};
    std::mutex mutex_;
    std::condition_variable signal_;
    int state_ = queued;  // under mutex_
};

// The base of both drive drivers: the device, its table of contents, why
// it is unusable, and the worker with its queue.
class drive_driver : public cdrom_driver {
public:
    ~drive_driver() override;

    bool usable(char16_t* message, int capacity) override;
    bool has_disc() override;
    u32 first_track() override { return toc_.valid ? toc_.first() : 0; }
    // The last track's number.
    u32 last_track() override { return toc_.valid ? toc_.last() : 0; }
    bool track_start(u32 track, u8 msf[3]) override { return toc_.valid && toc_.track_start(track, msf); }
    int track_type(u32) override { return cd_type_unknown; }
    s32 locate(s32 lba, s32* start, s32* end, u32* index) override;

    // Null while usable, else the string id of the reason.
    const char* error_id() const { return error_id_; }
    const cd_toc& toc() const { return toc_; }
    cd_device* device() { return device_.get(); }

protected:
    drive_driver() = default;
    // Reads the drive's table into toc (validated); false when it gave none.
    virtual bool read_toc(cd_toc* toc) = 0;
    // Whether a sector lies in an audio track; safe on the worker thread.
    bool sector_is_audio(s32 lba);
    void start_worker();
    // Cancels reading ahead and ends the worker once its current request
    // let go of its buffer; derived drivers call it first thing in their
    // destructors, since the worker calls into them.
    void stop_worker();
    // Queues a request (the queue takes a reference) and returns it.
    io_request* queue(drive_request* request);

    std::unique_ptr<cd_device> device_;
    cd_toc toc_;
    const char* error_id_ = nullptr;

private:
    void worker_loop();

    std::mutex toc_lock_;  // toc_ is replaced on the emulation thread, read by the worker
    std::mutex queue_lock_;
    std::condition_variable queue_signal_;
    std::deque<drive_request*> queue_;
    bool stopping_ = false;
    std::thread worker_;
};
