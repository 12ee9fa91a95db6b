/*
 * Validates and queries a disc's table of contents, builds READ CD commands, tidies their
 * sub-channel replies, and runs queued sector reads on a worker thread. has_disc reads a table
 * into a local copy and swaps it in under toc_lock_, the lock that sector_is_audio takes when the
 * worker asks about a sector. A request passes from queue() to worker_loop() to run(), which calls
 * read_one() sector by sector. Its state_ moves from queued to running to done under the request's
 * own mutex, and that decides whether cancel() or the worker completes it.
 */
#include "src/win/drive_driver.h"

#include <cstring>

#include "src/cue.h"
#include "src/frontend.h"
#include "src/win/language.h"

// --- Table of contents -------------------------------------------------------

bool cd_toc::validate() {
    // Cleared first, so every early return below leaves the table marked unusable, even one that
    // was valid before.
    valid = false;
    u32 length = static_cast<u32>(bytes[0]) << 8 | bytes[1];
    u32 first_track = first(), last_track = last();
    if (first_track < 1 || last_track > 99 || first_track > last_track)
        return false;
    // The descriptors the reply's length covers (it counts from byte 2).
    u32 count = length >= 2 ? (length - 2) / 8 : 0;
    // Tracks 1 to 3 need 4 descriptors, so the length must be at least 2 + 4 * 8 = 34. The upper
    // limit of 100 descriptors keeps the loop below inside bytes.
    u32 needed = last_track - first_track + 2;  // the tracks and the lead-out
    if (count > max_descriptors || count < needed)
        return false;
    s32 previous = -1;
    for (u32 i = 0; i < needed; ++i) {
        const u8* d = bytes + 4 + 8 * i;
        u32 expected = i + 1 < needed ? first_track + i : 0xAA;
        if (d[2] != expected)
            return false;
        if (d[5] > 99 || d[6] > 59 || d[7] > 74)
            return false;
        s32 sector = sector_of(d);
        // Starts must rise strictly, which gives each track at least one sector and keeps the
        // half-open ranges in locate from being empty.
        if (sector < previous || (i > 0 && sector == previous))
            return false;
        previous = sector;
    }
    valid = true;
    return true;
}

const u8* cd_toc::descriptor(u32 track) const {
    if (!valid)
        return nullptr;
    // With first 2 and last 4 there are 3 tracks: the lead-out sits at byte 4 + 24 = 28 and track
    // 3 at byte 12. This direct indexing relies on validate having found the descriptors
    // consecutive.
    u32 tracks = last() - first() + 1u;
    if (track == 0)
        return bytes + 4 + 8 * tracks;
    if (track < first() || track > last())
        return nullptr;
    return bytes + 4 + 8 * (track - first());
}

s32 cd_toc::sector_of(const u8* d) { return msf_to_lba(d + 5); }

bool cd_toc::track_start(u32 track, u8 msf[3]) const {
    const u8* d = descriptor(track);
    if (!d) {
        msf[0] = msf[1] = msf[2] = 0;
        return false;
    }
    msf[0] = d[5];
    msf[1] = d[6];
    msf[2] = d[7];
    return true;
}

// Tests each track's range from its own start up to the next start, or the lead-out for the last
// track. The end handed back is inclusive. Sectors before the first track or from the lead-out on
// give -1, and then the outputs are left unwritten.
s32 cd_toc::locate(s32 lba, s32* start, s32* end, u32* index) const {
    if (!valid)
        return -1;
    for (u32 t = first(); t <= last(); ++t) {
        s32 b = sector_of(descriptor(t));
        s32 e = sector_of(descriptor(t == last() ? 0 : t + 1));
        if (b <= lba && lba < e) {
            if (start) *start = b;
            if (end) *end = e - 1;
            if (index) *index = 1;
            return static_cast<s32>(t);
        }
    }
    return -1;
}

bool cd_toc::is_audio(s32 lba) const {
    s32 track = locate(lba, nullptr, nullptr, nullptr);
    // The test for a positive track comes first because descriptor returns null when the table is
    // invalid.
    return track > 0 && (descriptor(static_cast<u32>(track))[1] & 0x04) == 0;
}

// --- Sub-channel choices -----------------------------------------------------

u32 subchannel_bytes(subchannel_kind kind) {
    return kind == subchannel_kind::full ? 96 : kind == subchannel_kind::formatted_q ? 16 : 0;
}

const char* subchannel_name(subchannel_kind kind) {
    return kind == subchannel_kind::full          ? "Full subcode"
           : kind == subchannel_kind::formatted_q ? "Formatted sub-q"
                                                  : "No subcode";
}

u32 subchannel_candidates(s32 setting, subchannel_kind out[3]) {
    switch (setting) {
    case 0:
        out[0] = subchannel_kind::full;
        out[1] = subchannel_kind::none;
        return 2;
    case 1:
        out[0] = subchannel_kind::formatted_q;
        out[1] = subchannel_kind::none;
        return 2;
    case 2:
        out[0] = subchannel_kind::none;
        return 1;
    default:
        out[0] = subchannel_kind::full;
        out[1] = subchannel_kind::formatted_q;
        out[2] = subchannel_kind::none;
        return 3;
    }
}

// The sector address goes in big-endian, so lba 0x00012345 becomes 00 01 23 45 in bytes 2 to 5.
// The selection table is indexed by the enum's value, so reordering subchannel_kind would change
// the codes sent.
void build_read_cd(u8 cdb[12], s32 lba, subchannel_kind kind, bool audio) {
    static constexpr u8 selection[] = {1, 2, 0};
    u32 a = static_cast<u32>(lba);
    const u8 bytes[12] = {0xBE, 0, static_cast<u8>(a >> 24), static_cast<u8>(a >> 16), static_cast<u8>(a >> 8),
                          static_cast<u8>(a), 0, 0, 1,
                          // audio sectors have no headers or error codes to ask for
                          static_cast<u8>(audio ? 0x10 : 0xF8), selection[static_cast<u32>(kind)], 0};
    std::memcpy(cdb, bytes, 12);
}

void finish_subchannel(u8* subchannel, subchannel_kind kind) {
    if (kind == subchannel_kind::full)
        deinterleave_subcode(subchannel);
    else if (kind == subchannel_kind::formatted_q)
        for (u32 i = 1; i <= 9; ++i) subchannel[i] = to_bcd(subchannel[i]);
}

bool probe_filled(const u8* buffer, u32 length) {
    for (u32 i = 0; i + 4 <= length; i += 4) {
        u32 word;
        std::memcpy(&word, buffer + i, 4);
        if (word == 0xAAAAAAAAu)
            return false;
    }
    return true;
}

// --- Requests ----------------------------------------------------------------

drive_request::drive_request(s32 lba, u32 count, u8* buffer, u32 stride)
    : lba_(lba), count_(count), buffer_(buffer), stride_(stride) {}

// For a running request this only raises the flag, and the buffer stays in use until the worker
// notices and calls finish. A queued one becomes done here with ok_ still false, so wait() returns
// false at once.
void drive_request::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
    // Not started: the worker will skip it, so the buffer is free now.
    if (state_ == queued) {
        state_ = done;
        signal_.notify_all();
    }
}

void drive_request::release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool drive_request::poll() {
    std::lock_guard lock(mutex_);
    return state_ == done && ok_.load(std::memory_order_relaxed);
}

bool drive_request::wait() {
    std::unique_lock lock(mutex_);
    signal_.wait(lock, [this] { return state_ == done; });
    return ok_.load(std::memory_order_relaxed);
}

// The acquire load pairs with the release store in run(), so the bytes of the sectors counted here
// are visible to the caller.
u64 drive_request::bytes_done() { return static_cast<u64>(sectors_done_.load(std::memory_order_acquire)) * stride_; }

bool drive_request::finished() {
    std::lock_guard lock(mutex_);
    return state_ == done;
}

void drive_request::run() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != queued)
            return;  // cancelled while queued
        state_ = running;
    }
    for (u32 i = 0; i < count_; ++i) {
        if (cancelled()) {
            finish(false);
            return;
        }
        if (!read_one(lba_ + static_cast<s32>(i), buffer_ + static_cast<u64>(i) * stride_)) {
            finish(false);
            return;
        }
        sectors_done_.store(i + 1, std::memory_order_release);
    }
    // A cancel that arrives during the last sector still makes the result false, although the
    // buffer was filled.
    finish(!cancelled());
}

void drive_request::finish(bool ok) {
    std::lock_guard lock(mutex_);
    ok_.store(ok, std::memory_order_relaxed);
    state_ = done;
    signal_.notify_all();
}

// --- Driver base -------------------------------------------------------------

drive_driver::~drive_driver() { stop_worker(); }

void drive_driver::stop_worker() {
    cancel_prefetch();
    if (worker_.joinable()) {
        {
            std::lock_guard lock(queue_lock_);
            stopping_ = true;
        }
        queue_signal_.notify_all();
        worker_.join();
    }
    // Once the worker is gone, whatever it never took is cancelled, which wakes waiters, and the
    // queue's reference is dropped.
    std::lock_guard lock(queue_lock_);
    for (drive_request* r : queue_) {
        r->cancel();
        r->release();
    }
    queue_.clear();
}

bool drive_driver::usable(char16_t* message, int capacity) {
    if (!error_id_)
        return true;
    if (message) {
        const char16_t* found = lookup_string(error_id_);
        copy_message(found && *found ? std::u16string(found) : to_utf16(error_id_), message, capacity);
    }
    return false;
}

bool drive_driver::has_disc() {
    if (error_id_ || !device_)
        return false;
    cd_toc fresh;
    bool ok = read_toc(&fresh);
    fresh.valid = ok;
    std::lock_guard lock(toc_lock_);
    toc_ = fresh;
    return ok;
}

bool drive_driver::sector_is_audio(s32 lba) {
    std::lock_guard lock(toc_lock_);
    return toc_.is_audio(lba);
}

s32 drive_driver::locate(s32 lba, s32* start, s32* end, u32* index) { return toc_.locate(lba, start, end, index); }

void drive_driver::start_worker() { worker_ = std::thread([this] { worker_loop(); }); }

io_request* drive_driver::queue(drive_request* request) {
    // Taken before the push, because the worker may run and release the request before this call
    // returns.
    request->add_reference();
    {
        std::lock_guard lock(queue_lock_);
        queue_.push_back(request);
    }
    queue_signal_.notify_one();
    return request;
}

void drive_driver::worker_loop() {
    for (;;) {
        drive_request* request;
        {
            std::unique_lock lock(queue_lock_);
            queue_signal_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Stopping wins over a non-empty queue; the requests left behind are settled by
            // stop_worker.
            if (stopping_)
                return;
            request = queue_.front();
            queue_.pop_front();
        }
        request->run();
        request->release();
    }
}
