// Test setup for the CD-ROM controller: a fake clock and processor, RAM,
// the interrupt and DMA controllers, a scripted CD driver with a small
// track table, and a recording sound sink.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "src/cd_audio_sink.h"
#include "src/cdrom.h"
#include "src/cdrom_driver.h"
#include "src/cue.h"
#include "src/dmac.h"
#include "src/intc.h"
#include "src/scheduler.h"
#include "support/fake_cpu.h"

namespace cd_test {

constexpr u32 raw = 2352;

// A request that completes only when its gate opens, or has failed for good.
struct gated_request final : io_request {
    const bool* open;
    const bool* failed;
    u64 bytes;
    gated_request(const bool* o, const bool* f, u64 b) : open(o), failed(f), bytes(b) {}
    void cancel() override {}
    void release() override {}
    bool poll() override { return *open && !*failed; }
    bool wait() override { return poll(); }
    u64 bytes_done() override { return poll() ? bytes : 0; }
    // The bytes are written when the read is issued; the request counts as
    // on its way until the gate opens or the read fails.
    bool finished() override { return *open || *failed; }
};

struct track_span {
    s32 first, last;
    int type;
};

// A disc of raw sectors (optionally with 16 bytes of sub-Q each) and a
// track table. While `hold` is set, reads stay in flight until `open`, or
// fail for good with `fail`.
class scripted_cd : public cdrom_driver {
public:
    scripted_cd(u32 sectors, u32 subq_bytes = 0)
        : stride_(raw + subq_bytes), image(static_cast<size_t>(sectors) * (raw + subq_bytes)) {
        set_sector_size(raw, subq_bytes);
        tracks.push_back({0, static_cast<s32>(sectors) - 1, cd_type_data_raw});
    }
    ~scripted_cd() override { cancel_prefetch(); }

    u8* sector(s32 lba) { return image.data() + static_cast<size_t>(lba) * stride_; }
    u32 count() const { return static_cast<u32>(image.size() / stride_); }

    io_request* read_async(s32 lba, u32 n, u8* buffer) override {
        for (u32 i = 0; i < n; ++i) {
            s64 s = static_cast<s64>(lba) + i;
            u8* out = buffer + static_cast<size_t>(i) * stride_;
            if (s >= 0 && s < count())
                std::memcpy(out, sector(static_cast<s32>(s)), stride_);
            else
                std::memset(out, 0xee, stride_);
        }
        if (!hold)
            return nullptr;
        requests.push_back(std::make_unique<gated_request>(&open, &fail, u64(n) * stride_));
        return requests.back().get();
    }
    bool usable(char16_t* message, int capacity) override {
        if (!is_usable && capacity > 4)
            std::memcpy(message, u"bad", 8);
        return is_usable;
    }
    bool has_disc() override {
        ++disc_asks;
        return disc;
    }
    u32 first_track() override { return 1; }
    u32 last_track() override { return static_cast<u32>(tracks.size()); }
    bool track_start(u32 track, u8 msf[3]) override {
        if (track < 1 || track > tracks.size()) {
            msf[0] = msf[1] = msf[2] = 0;
            return false;
        }
        lba_to_msf(tracks[track - 1].first, msf);
        return true;
    }
    int track_type(u32 track) override {
        return track >= 1 && track <= tracks.size() ? tracks[track - 1].type : cd_type_unknown;
    }
    s32 locate(s32 lba, s32* start, s32* end, u32* index) override {
        for (size_t t = 0; t < tracks.size(); ++t)
            if (lba >= tracks[t].first && lba <= tracks[t].last) {
                if (start) *start = tracks[t].first;
                if (end) *end = tracks[t].last;
                if (index) *index = 1;
                return static_cast<s32>(t + 1);
            }
        return -1;
    }

    bool hold = false, open = false, fail = false, disc = true, is_usable = true;
    int disc_asks = 0;
    std::vector<track_span> tracks;

private:
    u32 stride_;
    std::vector<std::unique_ptr<gated_request>> requests;

public:
    std::vector<u8> image;
};

// Sync, BCD header (mode 2), subheader twice, data stamped with the lba.
inline void data_sector(u8* s, s32 lba, u8 file = 0, u8 channel = 0, u8 submode = 0x08) {
    s[0] = 0;
    std::memset(s + 1, 0xff, 10);
    s[11] = 0;
    u8 msf[3];
    lba_to_msf(lba, msf);
    s[12] = to_bcd(msf[0]), s[13] = to_bcd(msf[1]), s[14] = to_bcd(msf[2]), s[15] = 2;
    const u8 sub[4] = {file, channel, submode, 0};
    std::memcpy(s + 16, sub, 4);
    std::memcpy(s + 20, sub, 4);
    for (u32 i = 24; i < raw; ++i)
        s[i] = static_cast<u8>(lba * 7 + i);
}

inline void audio_sector(u8* s, s32 lba) {
    for (u32 i = 0; i < raw; ++i)
        s[i] = static_cast<u8>(lba + i + 1);
}

struct recording_sink : cd_audio_sink {
    std::vector<u32> xa, cdda;
    std::vector<std::vector<u8>> xa_bytes;
    std::vector<u32> xa_rewinds, cdda_rewinds;
    size_t room = 1000;
    bool play_xa(u32 sector, const u8* data, u32 size) override {
        if (xa.size() >= room) return false;
        xa.push_back(sector);
        xa_bytes.emplace_back(data, data + size);
        return true;
    }
    bool queue_cdda_sector(u32 sector, const u8*, u32 size) override {
        if (cdda.size() >= room || size != raw) return false;
        cdda.push_back(sector);
        return true;
    }
    void rewind_xa(u32 lba) override { xa_rewinds.push_back(lba); }
    void rewind_cdda(u32 lba) override { cdda_rewinds.push_back(lba); }
};

struct reply {
    u8 type;
    std::vector<u8> bytes;
    bool operator==(const reply&) const = default;
};

inline std::ostream& operator<<(std::ostream& o, const reply& r) {
    o << "type " << int(r.type) << " [";
    for (u8 b : r.bytes) o << ' ' << std::hex << int(b) << std::dec;
    return o << " ]";
}

struct controller_fixture : ps1_clock_fixture {
    std::vector<u8> ram = std::vector<u8>(0x200000);
    std::vector<u8> scratch = std::vector<u8>(0x400);
    ps1_guest_memory memory{{ram.data(), 0x200000, true}, {scratch.data(), 0x400, false}};
    ps1_intc intc;
    ps1dmac dmac{intc, memory};
    std::unique_ptr<cd_controller> cd = std::make_unique<cd_controller>(intc, dmac, memory);
    scripted_cd disc{200};
    recording_sink sink;

    controller_fixture() {
        dmac.write32(ps1dmac::dpcr_address, ps1dmac::dpcr_all_enabled);
        for (s32 s = 0; s < 200; ++s)
            data_sector(disc.sector(s), s);
    }

    void run_to(u64 t) {
        ps1_time = t;
        run_due_events();
    }
    void run_for(u64 d) { run_to(ps1_time + d); }

    // Writes the parameters and the command the way a guest does.
    void command(u8 n, std::vector<u8> params = {}) {
        cd->write8(cd_controller::base, 0);
        for (u8 p : params) cd->write8(cd_controller::base + 2, p);
        cd->write8(cd_controller::base + 1, n);
    }
    // The interrupt flags (bank 1 of register 3), without the top bits.
    u8 flags() {
        cd->write8(cd_controller::base, 1);
        u8 v = cd->read8(cd_controller::base + 3) & 0x1f;
        cd->write8(cd_controller::base, 0);
        return v;
    }
    // Reads out the delivered response and acknowledges it, the way a
    // guest's handler does; a response waiting its turn after the last
    // acknowledge is waited for.
    std::optional<reply> take() {
        if (!(flags() & 7) && cd->delivery_event())
            run_to(cd->delivery_event()->time);
        const u8 type = flags() & 7;
        if (!type)
            return std::nullopt;
        reply r{type, {}};
        while (cd->read8(cd_controller::base) & 0x20)
            r.bytes.push_back(cd->read8(cd_controller::base + 1));
        cd->write8(cd_controller::base, 1);
        cd->write8(cd_controller::base + 3, 0x07);
        cd->write8(cd_controller::base, 0);
        return r;
    }
    std::vector<reply> take_all() {
        std::vector<reply> out;
        while (auto r = take()) out.push_back(*r);
        return out;
    }
    // A command's reply after the usual delay.
    std::optional<reply> ask(u8 n, std::vector<u8> params = {}) {
        command(n, std::move(params));
        run_for(cd_controller::reply_delay);
        return take();
    }
    // Disc attached and seen (status 0x02).
    void insert_disc() {
        cd->attach_disc(&disc);
        ASSERT_EQ(ask(0x01), (reply{3, {0x02}}));
    }
    void setloc(s32 lba) {
        u8 msf[3];
        lba_to_msf(lba, msf);
        ASSERT_EQ(ask(0x02, {to_bcd(msf[0]), to_bcd(msf[1]), to_bcd(msf[2])}), (reply{3, {0x02}}));
    }
    s32 position() const { return msf_to_lba(cd->r.position); }
};

}  // namespace cd_test
