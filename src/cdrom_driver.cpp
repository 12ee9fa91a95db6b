#include "src/cdrom_driver.h"

#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/log.h"
#include "platform/qel_assert.h"
#include "src/cue.h"
#include "src/ppf.h"

namespace {

class steady_prefetch_clock final : public prefetch_clock {
public:
    u64 now_ns() override {
        return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
    }
    void pause() override { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
};

steady_prefetch_clock host_clock;

constexpr u64 timeout_ns = static_cast<u64>(prefetch_timeout_seconds) * 1000000000ull;

}  // namespace

u64 read_tsc() { return __rdtsc(); }

cdrom_driver::cdrom_driver() : ring_buffer_(new u8[prefetch_ring_bytes]()), clock_(&host_clock) {}

cdrom_driver::~cdrom_driver() {
    // Implementations cancel first, before they stop their threads; this
    // only catches one that did not. Their workers are gone by now, so the
    // buffers of abandoned reads can go too.
    cancel_prefetch();
    for (abandoned_read& r : abandoned_reads_)
        r.request->release();
}

void cdrom_driver::set_sector_size(u32 sector_size, u32 subcode_size) {
    QEL_ASSERT(sector_size + subcode_size <= max_prefetch_sector_size);
    sector_size_ = sector_size;
    subcode_size_ = subcode_size;
}

void cdrom_driver::copy_message(std::u16string_view text, char16_t* message, int capacity) {
    if (!message || capacity <= 0)
        return;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::copy_n(text.begin(), n, message);
    message[n] = 0;
}

void cdrom_driver::set_patch(std::unique_ptr<ppf_patch> patch) { patch_ = std::move(patch); }

void cdrom_driver::set_clock(prefetch_clock* clock) { clock_ = clock ? clock : &host_clock; }

void cdrom_driver::cancel_prefetch() {
    release_finished_reads(nullptr);
    if (!ring_request_)
        return;
    io_request* request = ring_request_;
    ring_request_ = nullptr;
    request->cancel();
    if (request->finished()) {
        request->release();
        return;
    }
    // The worker may be writing into the ring right now: leave it the
    // buffer, and go on in another, so a late write never lands in the
    // sectors read next.
    std::unique_ptr<u8[]> spare = take_spare_buffer();
    abandoned_reads_.push_back({request, std::move(ring_buffer_)});
    ring_buffer_ = std::move(spare);
}

void cdrom_driver::release_finished_reads(std::unique_ptr<u8[]>* spare) {
    for (std::size_t i = 0; i < abandoned_reads_.size();) {
        abandoned_read& r = abandoned_reads_[i];
        if (!r.request->finished()) {
            ++i;
            continue;
        }
        r.request->release();
        if (spare && !*spare)
            *spare = std::move(r.buffer);
        abandoned_reads_.erase(abandoned_reads_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

std::unique_ptr<u8[]> cdrom_driver::take_spare_buffer() {
    std::unique_ptr<u8[]> spare;
    release_finished_reads(&spare);
    // Workers drop cancelled reads quickly; give the oldest a moment before
    // holding yet another ring's worth of memory for a stuck one.
    constexpr std::size_t max_abandoned = 4;
    for (int tries = 0; !spare && abandoned_reads_.size() >= max_abandoned && tries < 2000; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release_finished_reads(&spare);
    }
    if (!spare)
        spare.reset(new u8[prefetch_ring_bytes]());
    return spare;
}

void cdrom_driver::restart(s32 lba) {
    cancel_prefetch();
    ring_head_ = ring_tail_ = 0;
    ring_blocks_ = 1;
    ring_first_lba_ = lba;
    timed_request_ = nullptr;
    ring_request_ = read_async(lba, prefetch_block_sectors, slot(0));
}

s32 cdrom_driver::prefetch(s32 lba) {
    s64 offset = static_cast<s64>(lba) - ring_first_lba_;
    if (offset >= 0 && offset < static_cast<s64>(ring_blocks_) * prefetch_block_sectors)
        return static_cast<s32>(offset);
    restart(lba);
    return 0;
}

u8* cdrom_driver::find_sector(s32 lba, u32* size, u8** subcode, u32* subcode_size) {
    s64 offset = static_cast<s64>(lba) - ring_first_lba_;
    if (offset < 0 || offset >= static_cast<s64>(ring_blocks_) * prefetch_block_sectors) {
        if (subcode) *subcode = nullptr;
        return nullptr;
    }
    u32 s = static_cast<u32>((offset / prefetch_block_sectors + ring_head_) % prefetch_block_count);
    u8* p = slot(s) + static_cast<u64>(offset % prefetch_block_sectors) * stride();
    if (size) *size = sector_size_;
    if (subcode && subcode_size_ != 0) {
        *subcode = p + sector_size_;
        if (subcode_size) *subcode_size = subcode_size_;
    }
    return p;
}

bool cdrom_driver::poll_sector(s32 lba) {
    for (;;) {
        s64 offset = static_cast<s64>(lba) - ring_first_lba_;
        if (offset < 0 || offset >= static_cast<s64>(ring_blocks_) * prefetch_block_sectors) {
            restart(lba);
            offset = 0;
        }
        u32 d = static_cast<u32>(offset / prefetch_block_sectors);
        if (d > 0) {
            ring_blocks_ -= d;
            ring_head_ = (ring_head_ + d) % prefetch_block_count;
            ring_first_lba_ += static_cast<s32>(d * prefetch_block_sectors);
            offset %= prefetch_block_sectors;
        }

        bool finished = true;
        failed_ = false;
        if (ring_request_ && !ring_request_->poll() && ring_request_->finished()) {
            // The read ended short (a block that does not decompress, say):
            // the sectors it brought are served, and waiting cannot bring
            // the others.
            if (ring_blocks_ != 1 || ring_request_->bytes_done() >= static_cast<u64>(stride()) * (offset + 1))
                return true;
            failed_ = true;
            return false;
        }
        if (ring_request_ && !ring_request_->poll()) {
            u64 now = clock_->now_ns();
            if (ring_request_ != timed_request_) {
                timed_request_ = ring_request_;
                timed_since_ = now;
            }
            if (now - timed_since_ < timeout_ns) {
                finished = false;
            } else {
                // Abandon the block and start over at the wanted sector.
                log_printf(log_cdrom, "cdrom_driver: request for sector %d timed out\n", ring_first_lba_);
                ++abandoned_;
                ring_blocks_ = 0;
                ring_first_lba_ = -1;
                restart(lba);
                continue;
            }
        }

        // The next block's first sector; none past the last sector number.
        s64 next = ring_first_lba_ + static_cast<s64>(ring_blocks_) * prefetch_block_sectors;
        bool room = next <= INT32_MAX - static_cast<s64>(prefetch_block_sectors);
        if (ring_blocks_ < prefetch_block_count && finished && room) {
            if (ring_request_) {
                ring_request_->release();
                ring_request_ = nullptr;
            }
            timed_request_ = nullptr;
            ++ring_blocks_;
            ring_tail_ = (ring_tail_ + 1) % prefetch_block_count;
            ring_request_ = read_async(static_cast<s32>(next), prefetch_block_sectors, slot(ring_tail_));
        }

        if (ring_blocks_ != 1) return true;
        if (!ring_request_) return true;
        return ring_request_->bytes_done() >= static_cast<u64>(stride()) * (offset + 1);
    }
}

// A Mode 1 data frame (an image of MODE1/2352 tracks) goes out laid out
// as Mode 2 Form 1, the way frames of 2048-byte images are built: mode
// byte 2, eight 0xFF bytes, the 2048 data bytes from byte 24. Readers of
// frames, the controller and the file system alike, then find the data
// where a Mode 2 disc has it. Audio is left alone, sync or not.
void cdrom_driver::as_mode2_form1(s32 lba, u8 frame[2352]) {
    static const u8 sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (frame[15] != 1 || std::memcmp(frame, sync, sizeof sync) != 0)
        return;
    s32 track = locate(lba, nullptr, nullptr, nullptr);
    if (track > 0 && track_type(static_cast<u32>(track)) == cd_type_audio)
        return;
    std::memmove(frame + 24, frame + 16, 2048);
    frame[15] = 2;
    std::memset(frame + 16, 0xFF, 8);
}

int cdrom_driver::read_sector(s32 lba, u8 frame[2352], bool wait, u8* subcode_out) {
    if (!poll_sector(lba)) {
        if (!wait) return sector_not_ready;
        // Wait by polling: the ring abandons a stuck request after the
        // timeout and re-issues it; when that one is stuck as well, give up
        // instead of holding the emulation thread for ever.
        u64 abandoned_before = abandoned_;
        while (!poll_sector(lba)) {
            if (failed_ || abandoned_ - abandoned_before >= 2) {
                if (lba != last_failed_lba_)
                    std::printf("cdrom: sector %d could not be read\n", lba);
                last_failed_lba_ = lba;
                return sector_not_ready;
            }
            clock_->pause();
        }
    }

    u32 size = 0;
    u8* subcode = nullptr;
    u8* data = find_sector(lba, &size, &subcode);
    QEL_ASSERT(data);

    if (size < 2352) {
        frame[0] = 0x00;
        std::memset(frame + 1, 0xFF, 10);
        frame[11] = 0x00;
        u8 msf[3];
        lba_to_msf(lba, msf);
        frame[12] = to_bcd(msf[0]);
        frame[13] = to_bcd(msf[1]);
        frame[14] = to_bcd(msf[2]);
        frame[15] = 2;
        if (size < 2336) std::memset(frame + 16, 0xFF, 8);
    }
    switch (size) {
    case 2048: std::memcpy(frame + 24, data, 2048); break;
    case 2336: std::memcpy(frame + 16, data, 2336); break;
    case 2352: std::memcpy(frame, data, 2352); break;
    default: break;
    }

    if (patch_ && lba >= 0) patch_->apply(static_cast<u64>(lba) * 2352, 2352, frame);
    if (size == 2352) as_mode2_form1(lba, frame);

    if (subcode && subcode_out) {
        std::memcpy(subcode_out, subcode, subcode_size_);
        if (subcode_size_ == 16) return sector_subq;
        if (subcode_size_ == 96) return sector_pw_subcode;
    }
    return sector_no_subcode;
}
