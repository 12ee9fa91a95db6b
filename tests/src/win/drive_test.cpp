// The two physical-drive drivers against a fake drive holding a known disc:
// a data track (sectors 0-299) and two audio tracks (300-499, 500-649).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "src/cue.h"
#include "src/settings.h"
#include "src/win/aspi.h"
#include "src/win/frontend_services.h"
#include "src/win/language.h"
#include "src/win/wincd.h"

namespace {

// The first sector after the last track, so 649 is the last one that belongs to a track.
constexpr s32 leadout = 650;

bool is_audio_sector(s32 lba) { return lba >= 300; }

// A pattern that tells sectors apart: byte 0 of sector 299 is 7 * 299 = 2093, cut to 45, and byte
// 0 of sector 300 is 3 * 300 = 900, cut to 132. A read that lands one sector off therefore fails
// the comparison.
u8 sector_byte(s32 lba, u32 i) { return static_cast<u8>((is_audio_sector(lba) ? 3 : 7) * lba + i); }

// The deinterleaved P-W bytes the fake drive's subcode stands for.
u8 pw_byte(s32 lba, u32 i) { return static_cast<u8>(lba * 5 + i * 11); }

// Shared by the test and by every fake_device the host opens, so faults set here reach drivers
// that already exist. The commands and reads take the lock, since asynchronous reads run while the
// test goes on.
struct fake_disc_state {
    // What the drive can do.
    bool cd = true;
    // SCSI peripheral type 5 is a CD drive.
    u8 device_type = 5;
    bool raw_read = true;
    bool read_cd = true;
    bool full_subchannel = true;  // false: fills only 2352 bytes of a P-W read
    bool formatted_q = true;
    bool mode_select = true;
    // Faults.
    std::set<s32> check_condition;
    // Sectors whose command reports 100 bytes missing, with no error status.
    std::set<s32> short_read;
    std::vector<u8> toc_override;  // READ TOC's answer when not empty
    // A read of gate_lba blocks until opened.
    s32 gate_lba = -1;
    // Set by the device just before it blocks, so a test can wait until the read is really in
    // flight.
    bool gate_reached = false;
    bool gate_open = false;
    // Counts.
    std::map<std::string, int> calls;
    // Stays set across devices, as a drive keeps its mode after a handle is closed; a test that
    // needs the initial mode must reset it.
    bool blocks_2352 = false;  // after MODE SELECT

    std::mutex lock;
    // Signals both ways: the device announces that it reached the gate, and the test that it
    // opened it.
    std::condition_variable changed;
};

void fill_sector(s32 lba, u8* out) {
    for (u32 i = 0; i < 2352; ++i) out[i] = sector_byte(lba, i);
}

// Borrows the state and never owns it; only the last error belongs to the single device.
class fake_device final : public cd_device {
public:
    explicit fake_device(fake_disc_state* s) : s_(s) {}

    bool is_cd_drive() override { return s_->cd; }

    // Returns true even for a refused command, because the transport worked; the refusal is found
    // in the result's status and sense bytes. The lock is held for the whole command except while
    // waiting at the gate.
    bool scsi(const u8* cdb, u32, u8* data, u32 length, scsi_direction, scsi_result* result) override {
        std::unique_lock lock(s_->lock);
        *result = scsi_result{};
        result->sent = true;
        switch (cdb[0]) {
        case 0x12:  // INQUIRY
            s_->calls["inquiry"]++;
            // INQUIRY texts are padded with spaces, not terminated: 8 bytes of vendor at offset 8
            // and 16 bytes of product at offset 16.
            std::memset(data, ' ', length);
            data[0] = s_->device_type;
            std::memcpy(data + 8, "QELTEST ", 8);
            std::memcpy(data + 16, "FAKE DRIVE      ", 16);
            return true;
        case 0x43:  // READ TOC
            s_->calls["read_toc"]++;
            if (!s_->toc_override.empty()) {
                // Copies no more than the caller's buffer holds and reports the unused rest as
                // residual.
                std::memcpy(data, s_->toc_override.data(), std::min<size_t>(length, s_->toc_override.size()));
                result->residual = static_cast<s32>(length - std::min<size_t>(length, s_->toc_override.size()));
                return true;
            }
            // The table is 36 bytes, a 4-byte header and four 8-byte descriptors; what the caller
            // asked for beyond that is residual.
            result->residual = static_cast<s32>(length - (4 + 8 * 4));
            std::memcpy(data, scsi_toc().data(), 4 + 8 * 4);
            return true;
        case 0x55:  // MODE SELECT(10)
            s_->calls["mode_select"]++;
            if (!s_->mode_select) return check(result);
            s_->blocks_2352 = true;
            return true;
        case 0x28: {  // READ(10)
            // The sector number is big-endian in bytes 2 to 5: 00 00 01 2C is 300.
            s32 lba = static_cast<s32>(cdb[2] << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5]);
            s_->calls["read10"]++;
            // READ(10) delivers whole raw sectors only after MODE SELECT has switched the block
            // size.
            if (!s_->blocks_2352 || length != 2352) return check(result);
            // Still true: the command was sent, and sector_faults has put the failure into the
            // result.
            if (!sector_faults(lba, result, lock)) return true;
            fill_sector(lba, data);
            return true;
        }
        case 0xBE: {  // READ CD
            s32 lba = static_cast<s32>(cdb[2] << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5]);
            s_->calls["read_cd"]++;
            if (!s_->read_cd) return check(result);
            // Headers and error codes exist only on data sectors.
            if (is_audio_sector(lba) != (cdb[9] == 0x10)) return check(result);
            if (!sector_faults(lba, result, lock)) return true;
            fill_sector(lba, data);
            u8 selection = cdb[10];
            if (selection == 1 && length == 2448) {
                // Good status, no residual and the last 96 bytes untouched, so a driver can notice
                // this only by looking at its buffer.
                if (!s_->full_subchannel) return true;  // the drive ignores the P-W request
                u8 plain[96];
                for (u32 i = 0; i < 96; ++i) plain[i] = pw_byte(lba, i);
                // The length must match the selection: 2352 + 96 = 2448 for P-W here, 2352 + 16 =
                // 2368 for Q below.
                interleave(plain, data + 2352);
            } else if (selection == 2 && length == 2368) {
                if (!s_->formatted_q) return check(result);
                // The same Q for every sector, in plain binary. The 12 in the last address byte is
                // what shows whether the driver converts to BCD, where it becomes 0x12.
                const u8 q[16] = {0x01, 1, 1, 0, 2, 0, 0, 0, 2, 12, 0, 0, 0, 0, 0, 0};
                std::memcpy(data + 2352, q, 16);
            } else if (selection != 0 || length != 2352) {
                return check(result);
            }
            return true;
        }
        }
        return check(result);
    }

    bool read_toc_header(u8* first, u8* last) override {
        std::lock_guard lock(s_->lock);
        s_->calls["toc_header"]++;
        *first = 1;
        *last = 3;
        return true;
    }

    // Looks the track up in the good table, with the lead-out as track 0xAA. toc_override is not
    // consulted, so a garbled table reaches only drivers that send READ TOC.
    bool read_toc_entry(u8 track, u8* adr_control, u8 msf[3]) override {
        std::lock_guard lock(s_->lock);
        std::vector<u8> toc = scsi_toc();
        for (u32 i = 0; i < 4; ++i) {
            const u8* d = toc.data() + 4 + 8 * i;
            if (d[2] == track) {
                *adr_control = d[1];
                std::memcpy(msf, d + 5, 3);
                return true;
            }
        }
        error_ = EINVAL;
        return false;
    }

    bool read_raw(s32 lba, u8 out[2352]) override {
        std::unique_lock lock(s_->lock);
        s_->calls["raw"]++;
        scsi_result r;
        // Audio sectors are refused before the gate and the faults are looked at. The scratch
        // result is dropped, because this path reports failure only through last_error().
        if (!s_->raw_read || is_audio_sector(lba) || !sector_faults(lba, &r, lock)) {
            error_ = EIO;
            return false;
        }
        fill_sector(lba, out);
        return true;
    }

    bool read_audio(s32 lba, u8 out[2352]) override {
        std::unique_lock lock(s_->lock);
        s_->calls["audio"]++;
        scsi_result r;
        if (!is_audio_sector(lba) || !sector_faults(lba, &r, lock)) {
            error_ = EIO;
            return false;
        }
        fill_sector(lba, out);
        return true;
    }

    int last_error() override { return error_; }

    // Builds the READ TOC answer for the disc, which also serves as the good table that the
    // garbling test damages one byte at a time.
    static std::vector<u8> scsi_toc() {
        std::vector<u8> toc(4 + 8 * 4, 0);
        // The length field does not count its own two bytes: 2 + 32 = 34 for a table of 36.
        toc[1] = 2 + 8 * 4;
        toc[2] = 1;
        toc[3] = 3;
        const struct {
            u8 track, control;
            s32 lba;
        } entries[] = {{1, 0x14, 0}, {2, 0x10, 300}, {3, 0x10, 500}, {0xAA, 0x14, leadout}};
        for (u32 i = 0; i < 4; ++i) {
            u8* d = toc.data() + 4 + 8 * i;
            // Table addresses include the 150 frames before sector 0. Track 2 at sector 300 gives
            // 450, or 0:06:00, and the lead-out at 650 gives 800, or 0:10:50.
            s32 f = entries[i].lba + 150;
            d[1] = entries[i].control;
            d[2] = entries[i].track;
            d[5] = static_cast<u8>(f / 4500);
            d[6] = static_cast<u8>(f / 75 % 60);
            d[7] = static_cast<u8>(f % 75);
        }
        return toc;
    }

private:
    // Reports CHECK CONDITION with fixed-format sense data and the key for an illegal request. The
    // constant true lets scsi() return the call directly.
    bool check(scsi_result* result) {
        result->status = 2;
        result->sense[0] = 0x70;
        result->sense[2] = 0x05;
        return true;
    }

    // Applies the gate and the sector's faults; false when the read fails.
    bool sector_faults(s32 lba, scsi_result* result, std::unique_lock<std::mutex>& lock) {
        if (lba == s_->gate_lba) {
            s_->gate_reached = true;
            s_->changed.notify_all();
            // Waiting releases the lock, without which the test could not set gate_open. A gate
            // that is already open lets the read straight through.
            s_->changed.wait(lock, [this] { return s_->gate_open; });
        }
        if (s_->check_condition.count(lba)) {
            check(result);
            return false;
        }
        if (s_->short_read.count(lba)) {
            result->residual = 100;
            return false;
        }
        return true;
    }

    // Spreads 12 bytes per channel, P first, over 96 bytes that each hold one bit of all eight
    // channels, P in bit 7. For i = 9 and c = 6, bit 6 of plain[13] goes to bit 6 of out[9].
    static void interleave(const u8 plain[96], u8 out[96]) {
        std::memset(out, 0, 96);
        for (u32 i = 0; i < 96; ++i)
            for (u32 c = 0; c < 8; ++c)
                if (plain[12 * (7 - c) + i / 8] & (1u << (7 - i % 8))) out[i] |= static_cast<u8>(1u << c);
    }

    fake_disc_state* s_;
    int error_ = 0;
};

// A machine with one drive. The state lives here and must outlast the devices, which keep a
// pointer to it.
class fake_host final : public cd_device_host {
public:
    fake_disc_state state;
    std::string path = "/dev/sr7";

    std::vector<std::string> drive_paths() override { return {path}; }
    std::unique_ptr<cd_device> open(const char* p, bool) override {
        // Any other path opens nothing, which is how the tests get a missing drive.
        if (path != p) return nullptr;
        return std::make_unique<fake_device>(&state);
    }
};

// Installs the fake host before a test builds a driver and removes it afterwards. The settings are
// saved because tests change the driver and subcode choices.
class drives : public testing::Test {
protected:
    void SetUp() override {
        set_cd_device_host(&host);
        saved_ = settings;
    }
    void TearDown() override {
        set_cd_device_host(nullptr);
        settings = saved_;
    }

    fake_host host;
    machine_settings saved_;
};

enum class kind { ioctl, pass_through };

std::unique_ptr<drive_driver> make(kind k, const char* path = "/dev/sr7") {
    if (k == kind::ioctl) return std::make_unique<iocontrol_driver>(path);
    return std::make_unique<aspi_driver>(path);
}

// ASSERT leaves this helper at the first wrong byte, so a bad sector gives one failure and not
// thousands.
void expect_sector(const u8* frame, s32 lba) {
    for (u32 i = 0; i < 2352; ++i)
        ASSERT_EQ(frame[i], sector_byte(lba, i)) << "sector " << lba << " byte " << i;
}

}  // namespace

TEST_F(drives, table_of_contents_of_a_three_track_disc) {
    for (kind k : {kind::ioctl, kind::pass_through}) {
        SCOPED_TRACE(k == kind::ioctl ? "ioctl" : "pass-through");
        auto d = make(k);
        ASSERT_TRUE(d->usable(nullptr, 0));
        ASSERT_TRUE(d->has_disc());
        EXPECT_EQ(d->first_track(), 1u);
        EXPECT_EQ(d->last_track(), 3u);
        u8 msf[3];
        ASSERT_TRUE(d->track_start(2, msf));
        EXPECT_EQ(msf_to_lba(msf), 300);
        // Track 0 asks for the lead-out.
        ASSERT_TRUE(d->track_start(0, msf));
        EXPECT_EQ(msf_to_lba(msf), leadout);
        EXPECT_FALSE(d->track_start(4, msf));
        s32 start = 0, end = 0;
        u32 index = 0;
        EXPECT_EQ(d->locate(350, &start, &end, &index), 2);
        EXPECT_EQ(start, 300);
        // The end is inclusive: track 3 starts at 500.
        EXPECT_EQ(end, 499);
        EXPECT_EQ(index, 1u);
        EXPECT_EQ(d->locate(0, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(d->locate(649, nullptr, nullptr, nullptr), 3);
        EXPECT_EQ(d->locate(leadout, nullptr, nullptr, nullptr), -1);
    }
}

TEST_F(drives, a_table_the_drive_garbles_is_refused) {
    struct row {
        const char* what;
        u32 byte;
        u8 value;
    };
    // Each row damages one byte of the good table. "addresses descend" turns track 2's 0:06:00
    // into 0:01:00, before track 1's 0:02:00, and "length past the buffer" raises the length from
    // 34 to 0x0422 = 1058.
    const row rows[] = {
        {"first track 0", 2, 0},         {"last track 100", 3, 100},    {"last before first", 3, 0},
        {"track numbers skip", 4 + 8 + 2, 5}, {"no lead-out", 4 + 24 + 2, 4}, {"addresses descend", 4 + 8 + 6, 1},
        {"length past the buffer", 0, 0x04}, {"length too short", 1, 10},  {"seconds 60", 4 + 6, 60},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        host.state.toc_override = fake_device::scsi_toc();
        host.state.toc_override[r.byte] = r.value;
        aspi_driver d("/dev/sr7");
        // A bad table does not make the driver unusable; only the disc is refused.
        ASSERT_TRUE(d.usable(nullptr, 0));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(d.has_disc());
        EXPECT_NE(testing::internal::GetCapturedStdout().find("ASPI: failed to read TOC"), std::string::npos);
        EXPECT_EQ(d.locate(10, nullptr, nullptr, nullptr), -1);
        EXPECT_EQ(d.last_track(), 0u);
    }
    // A good table after a bad one, and a bad one after a good one.
    host.state.toc_override.clear();
    aspi_driver d("/dev/sr7");
    ASSERT_TRUE(d.has_disc());
    // The same driver must drop the table it had accepted, so that locate() does not answer from
    // the old one.
    host.state.toc_override = fake_device::scsi_toc();
    host.state.toc_override[3] = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(d.has_disc());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.locate(10, nullptr, nullptr, nullptr), -1);
}

TEST_F(drives, data_and_audio_sectors_with_each_read_method) {
    struct row {
        const char* what;
        kind k;
        bool raw_read;
        s32 subcode_setting;
        u32 subcode_bytes;
        int result;
    };
    // The subcode settings used are -1 for P-W, 1 for Q and 2 for none. The ioctl driver uses
    // pass-through reads when raw reads fail, and its raw read brings no subcode.
    const row rows[] = {
        {"ioctl raw read", kind::ioctl, true, 0, 0, sector_no_subcode},
        {"ioctl pass-through, P-W", kind::ioctl, false, -1, 96, sector_pw_subcode},
        {"ioctl pass-through, Q", kind::ioctl, false, 1, 16, sector_subq},
        {"ioctl pass-through, none", kind::ioctl, false, 2, 0, sector_no_subcode},
        {"pass-through, P-W", kind::pass_through, true, -1, 96, sector_pw_subcode},
        {"pass-through, Q", kind::pass_through, true, 1, 16, sector_subq},
        {"pass-through, none", kind::pass_through, true, 2, 0, sector_no_subcode},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        host.state.raw_read = r.raw_read;
        // Cleared for each row, so the counts checked at the end belong to this driver alone.
        host.state.calls.clear();
        settings.subcode_reading = r.subcode_setting;
        auto d = make(r.k);
        ASSERT_TRUE(d->usable(nullptr, 0));
        ASSERT_TRUE(d->has_disc());
        EXPECT_EQ(d->subcode_size(), r.subcode_bytes);
        // One sector inside the data track, its last one, and one from each audio track.
        for (s32 lba : {16, 299, 320, 640}) {
            u8 frame[2352], sub[96] = {};
            ASSERT_EQ(d->read_sector(lba, frame, true, sub), r.result) << lba;
            expect_sector(frame, lba);
            if (r.subcode_bytes == 96) {
                for (u32 i = 0; i < 96; ++i) ASSERT_EQ(sub[i], pw_byte(lba, i)) << i;
            } else if (r.subcode_bytes == 16) {
                // Plain numbers from the drive come out as BCD.
                const u8 q[10] = {0x01, 0x01, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x12};
                EXPECT_EQ(std::memcmp(sub, q, 10), 0);
            }
        }
        if (r.k == kind::ioctl && r.raw_read) {
            // Audio sectors go through the audio read, data through the raw read.
            EXPECT_GT(host.state.calls["audio"], 0);
            EXPECT_GT(host.state.calls["raw"], 0);
        }
    }
}

TEST_F(drives, sub_channel_choice_follows_what_the_drive_fills) {
    // P-W asked for, but the drive fills only the sector: formatted Q next.
    host.state.full_subchannel = false;
    {
        aspi_driver d("/dev/sr7");
        EXPECT_EQ(d.subchannel(), subchannel_kind::formatted_q);
        EXPECT_TRUE(d.uses_read_cd());
    }
    // No READ CD at all: 2352-byte blocks after MODE SELECT, no subcode.
    host.state.read_cd = false;
    aspi_driver d("/dev/sr7");
    ASSERT_TRUE(d.usable(nullptr, 0));
    EXPECT_FALSE(d.uses_read_cd());
    // Exactly one: the first driver, which could use READ CD, never sent MODE SELECT.
    EXPECT_EQ(host.state.calls["mode_select"], 1);
    ASSERT_TRUE(d.has_disc());
    u8 frame[2352];
    EXPECT_EQ(d.read_sector(20, frame, true, nullptr), sector_no_subcode);
    expect_sector(frame, 20);
    // And when MODE SELECT is refused too, the driver says why.
    host.state.mode_select = false;
    // The earlier driver left the drive in 2352-byte mode, in which READ(10) would still work
    // despite the refusal.
    host.state.blocks_2352 = false;
    aspi_driver refused("/dev/sr7");
    EXPECT_EQ(refused.error_id(), std::string("CDERR_SECTORMODE"));
}

TEST_F(drives, construction_failures_name_their_reason) {
    EXPECT_EQ(aspi_driver("/dev/sr3").error_id(), std::string("CDERR_NODRIVE"));
    EXPECT_EQ(iocontrol_driver("/dev/sr3").error_id(), std::string("CDERR_NODRIVE"));
    // The pass-through driver judges the drive by its INQUIRY type, while the ioctl driver depends
    // on is_cd_drive(), switched off below.
    host.state.device_type = 0;  // a disk, not a CD drive
    EXPECT_EQ(aspi_driver("/dev/sr7").error_id(), std::string("CDERR_NOTCDDRIVE"));
    host.state.cd = false;
    EXPECT_EQ(iocontrol_driver("/dev/sr7").error_id(), std::string("CDERR_NODRIVE"));
    host.state.cd = true;
    host.state.raw_read = host.state.read_cd = false;
    iocontrol_driver d("/dev/sr7");
    EXPECT_EQ(d.error_id(), std::string("CDERR_NOIOCONTROL"));
    clear_languages();
    load_builtin_languages();
    set_current_language(find_language(u"English"));
    char16_t message[64];
    EXPECT_FALSE(d.usable(message, 64));
    EXPECT_EQ(std::u16string(message), u"Drive does not support IoControl");
    // Room for five characters and the terminator, so the message is cut after "Drive".
    char16_t cut[6];
    EXPECT_FALSE(d.usable(cut, 6));
    EXPECT_EQ(std::u16string(cut), u"Drive");
    clear_languages();
    u8 buffer[2352 * 32];
    // A driver that failed to construct gives no request, so there is nothing to wait for or
    // release.
    EXPECT_EQ(d.read_async(0, 32, buffer), nullptr);
}

TEST_F(drives, a_short_read_or_a_check_condition_fails_the_read) {
    host.state.check_condition = {40};
    host.state.short_read = {45};
    for (kind k : {kind::ioctl, kind::pass_through}) {
        for (bool raw : {true, false}) {
            // raw_read does not affect the pass-through driver, so one pass is enough.
            if (k == kind::pass_through && !raw) continue;
            SCOPED_TRACE(k == kind::ioctl ? (raw ? "ioctl raw" : "ioctl pass-through") : "pass-through");
            host.state.raw_read = raw;
            auto d = make(k);
            ASSERT_TRUE(d->has_disc());
            for (s32 bad : {40, 45}) {
                std::vector<u8> buffer(static_cast<size_t>(d->sector_size() + d->subcode_size()) * 4);
                testing::internal::CaptureStdout();
                // Starts two sectors before the bad one: 38 to 41 for 40, and 43 to 46 for 45.
                // Exactly two sectors arrive before the failure.
                io_request* r = d->read_async(bad - 2, 4, buffer.data());
                ASSERT_NE(r, nullptr);
                EXPECT_FALSE(r->wait());
                EXPECT_FALSE(r->poll());
                EXPECT_TRUE(r->finished());
                // The sectors before the bad one arrived; the run stops there.
                EXPECT_EQ(r->bytes_done(), 2u * (d->sector_size() + d->subcode_size()));
                r->release();
                std::string out = testing::internal::GetCapturedStdout();
                // The printed retry count gets to 15 but never to 17, so the attempts are bounded.
                EXPECT_NE(out.find("retrying (15)"), std::string::npos);
                EXPECT_EQ(out.find("retrying (17)"), std::string::npos);
            }
        }
    }
}

TEST_F(drives, a_cancelled_read_finishes_only_when_its_buffer_is_free) {
    for (kind k : {kind::ioctl, kind::pass_through}) {
        SCOPED_TRACE(k == kind::ioctl ? "ioctl" : "pass-through");
        host.state.gate_lba = 101;
        // The previous driver's round left the gate open, which would let this read run through
        // without blocking.
        host.state.gate_reached = host.state.gate_open = false;
        auto d = make(k);
        ASSERT_TRUE(d->has_disc());
        const u32 stride = d->sector_size() + d->subcode_size();
        // The filler shows afterwards which parts of the buffer were never written.
        std::vector<u8> buffer(stride * 4, 0xEE);
        io_request* queued_behind = nullptr;
        io_request* r = d->read_async(100, 4, buffer.data());
        std::vector<u8> other(stride * 2, 0xEE);
        queued_behind = d->read_async(200, 2, other.data());
        {
            std::unique_lock lock(host.state.lock);
            // Without this wait the cancel could come before the read starts, and no sector would
            // be in flight.
            host.state.changed.wait(lock, [&] { return host.state.gate_reached; });
        }
        r->cancel();
        queued_behind->cancel();
        // The sector at the gate may still land: not finished yet.
        EXPECT_FALSE(r->finished());
        // The one still queued can never be touched again.
        EXPECT_TRUE(queued_behind->finished());
        {
            std::lock_guard lock(host.state.lock);
            // Set under the lock, so the change cannot fall between the device's check and its
            // wait and be missed.
            host.state.gate_open = true;
        }
        host.state.changed.notify_all();
        EXPECT_FALSE(r->wait());
        EXPECT_TRUE(r->finished());
        EXPECT_FALSE(r->poll());
        // Nothing after the sector in flight was read.
        for (u32 i = 2 * stride; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
        for (u8 b : other) ASSERT_EQ(b, 0xEE);
        r->release();
        queued_behind->release();
        host.state.gate_lba = -1;
    }
}

TEST_F(drives, the_driver_setting_picks_the_driver) {
    struct row {
        s32 setting;
        bool raw_read, read_cd;
        const char* expected;  // "ioctl", "pass-through", "unusable ioctl", "none"
        const char* printed;
    };
    // Setting -1 tries ioctl and goes on to pass-through, which works here even without READ CD
    // because MODE SELECT is accepted. Setting 0 insists on ioctl and returns it even when
    // unusable; 7 matches no driver.
    const row rows[] = {
        {-1, true, true, "ioctl", "CDROM: Using IoControl"},
        {-1, false, false, "pass-through", "CDROM: Using SG_IO"},
        {0, true, true, "ioctl", ""},
        {0, false, false, "unusable ioctl", ""},
        {1, true, true, "pass-through", ""},
        {7, true, true, "none", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.setting);
        settings.cd_driver_kind = r.setting;
        host.state.raw_read = r.raw_read;
        host.state.read_cd = r.read_cd;
        testing::internal::CaptureStdout();
        std::unique_ptr<cdrom_driver> d(choose_drive_driver("/dev/sr7"));
        std::string out = testing::internal::GetCapturedStdout();
        // An empty text means the output is not checked for that row.
        if (*r.printed) {
            EXPECT_NE(out.find(r.printed), std::string::npos) << out;
        }
        std::string expected = r.expected;
        if (expected == "none") {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        bool ioctl = dynamic_cast<iocontrol_driver*>(d.get()) != nullptr;
        EXPECT_EQ(ioctl, expected != "pass-through");
        EXPECT_EQ(d->usable(nullptr, 0), expected != "unusable ioctl");
    }
}

TEST_F(drives, the_drive_listing_names_each_drive) {
    testing::internal::CaptureStdout();
    print_cd_drives();
    std::string out = testing::internal::GetCapturedStdout();
    // Vendor and product keep their padding: "QELTEST " and one separating space give the double
    // gap, and the product fills 16 characters before the newline.
    EXPECT_EQ(out, "/dev/sr7 QELTEST  FAKE DRIVE      \n");
    EXPECT_EQ(find_aspi_drive("/dev/sr7"), 0);
    EXPECT_EQ(find_aspi_drive("/dev/sr1"), -1);
    EXPECT_EQ(list_cd_drives(), std::vector<std::string>{"/dev/sr7"});
}

// Only where this machine has a drive with a disc in it.
TEST(real_drive, reads_the_first_sector_of_a_disc_in_dev_sr0) {
    struct stat st;
    // GTEST_SKIP returns from the test, so nothing below runs without a block device at that path.
    if (stat("/dev/sr0", &st) != 0 || !S_ISBLK(st.st_mode)) GTEST_SKIP() << "no CD drive at /dev/sr0";
    std::unique_ptr<cdrom_driver> d(choose_drive_driver("/dev/sr0"));
    if (!d || !d->usable(nullptr, 0) || !d->has_disc()) GTEST_SKIP() << "no readable disc in /dev/sr0";
    u8 frame[2352];
    // Which kind of subcode comes with the sector depends on the drive, so any result but "not
    // ready" passes.
    EXPECT_NE(d->read_sector(16, frame, true, nullptr), sector_not_ready);
}
