/*
 * Drives a CD drive through SCSI commands and reads its raw sectors and table of contents. The
 * constructor opens the device, checks its INQUIRY answer, settles on a way to read sectors and
 * only then starts the worker. That choice, kept in use_read_cd_ and subchannel_, decides which
 * command a read request builds and how many bytes a sector takes. When a step fails, error_id_ is
 * set, no device is kept and read_async gives null.
 */
#include "src/win/aspi.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "src/settings.h"

namespace {

// INQUIRY's answer: the device type, vendor and product.
struct inquiry_data {
    u8 device_type = 0x1f;
    // One byte longer than the eight that inquire copies, so the text stays zero-terminated;
    // product does the same with sixteen.
    char vendor[9] = {};
    char product[17] = {};
};

// Leaves *out untouched on failure. The 36 bytes asked for reach past the product text, which ends
// at byte 31.
bool inquire(cd_device* device, inquiry_data* out) {
    u8 cdb[6] = {0x12, 0, 0, 0, 36, 0};
    u8 data[36] = {};
    scsi_result result;
    if (!device->scsi(cdb, sizeof cdb, data, sizeof data, scsi_direction::in, &result) || !result.ok())
        return false;
    out->device_type = data[0] & 0x1f;
    std::memcpy(out->vendor, data + 8, 8);
    std::memcpy(out->product, data + 16, 16);
    return true;
}

void print_sense(const char* prefix, const scsi_result& result) {
    std::printf("%s", prefix);
    for (u32 i = 0; i < 14; ++i) std::printf("%02x ", result.sense[i]);
    std::printf("\n");
}

}  // namespace

class aspi_read_request final : public drive_request {
public:
    // The size given to the base is what set_sector_mode chose, and read_one has to fill exactly
    // that much: 2352 bytes plus the sub-channel.
    aspi_read_request(aspi_driver* driver, s32 lba, u32 count, u8* buffer)
        : drive_request(lba, count, buffer, driver->sector_size() + driver->subcode_size()), driver_(driver) {}

private:
    bool read_one(s32 lba, u8* out) override {
        u8 cdb[12] = {};
        u32 cdb_length = 12, length = 2352;
        bool audio = driver_->sector_is_audio(lba);
        if (driver_->use_read_cd_) {
            build_read_cd(cdb, lba, driver_->subchannel_, audio);
            length += subchannel_bytes(driver_->subchannel_);
        } else {
            // The address goes in high byte first: sector 0x12345 becomes 00 01 23 45. One block
            // is asked for, which is 2352 bytes because set_sector_mode has switched the drive's
            // block size.
            u32 a = static_cast<u32>(lba);
            const u8 read10[10] = {0x28, 0, static_cast<u8>(a >> 24), static_cast<u8>(a >> 16),
                                   static_cast<u8>(a >> 8), static_cast<u8>(a), 0, 0, 1, 0};
            std::memcpy(cdb, read10, sizeof read10);
            cdb_length = 10;
        }
        // The first try and up to 16 retries make 17 attempts with the same command. Cancelling is
        // looked at only after a failed attempt.
        for (u32 retries = 0;; ++retries) {
            scsi_result result;
            driver_->device_->scsi(cdb, cdb_length, out, length, scsi_direction::in, &result);
            if (result.ok()) {
                if (driver_->use_read_cd_)
                    finish_subchannel(out + 2352, driver_->subchannel_);
                return true;
            }
            // The 4 marks a command that was sent but did not succeed; otherwise the error of the
            // sending itself is printed.
            std::printf("aspi: failed, %d hastat: %d targstat:%d\n", result.sent ? 4 : result.error, result.host_status,
                        result.status);
            print_sense("aspi: sense=", result);
            if (retries == 16 || cancelled())
                return false;
            std::printf("aspi: retrying (%u)\n", retries + 1);
        }
    }

    aspi_driver* driver_;
};

aspi_driver::aspi_driver(const char* path) : path_(path ? path : "") {
    device_ = cd_devices().open(path_.c_str(), false);
    if (!device_) {
        error_id_ = "CDERR_NODRIVE";
        log_printf(log_cdrom, "aspi: error - couldn't open CD drive\n");
        return;
    }
    inquiry_data inquiry;
    if (!inquire(device_.get(), &inquiry)) {
        error_id_ = "CDERR_NOASPI";
        device_.reset();
        return;
    }
    log_printf(log_cdrom, "aspi: getdevtype: %d\n", inquiry.device_type);
    if (inquiry.device_type != 5) {
        error_id_ = "CDERR_NOTCDDRIVE";
        device_.reset();
        return;
    }
    // set_sector_mode has already set error_id_ when it fails.
    if (!set_sector_mode()) {
        device_.reset();
        return;
    }
    // Last, since set_sector_mode may replace device_, which the read requests use.
    start_worker();
}

// Stopped here and not left to the base class, because subchannel_ and use_read_cd_, which
// requests read, are gone by the time the base destructor runs.
aspi_driver::~aspi_driver() { stop_worker(); }

// Needs an open device_. A result passed in is filled on failure too, so the caller can look at
// the sense bytes.
bool aspi_driver::send_command(const u8* cdb, u32 cdb_length, u8* data, u32 length, scsi_direction direction,
                               scsi_result* result) {
    scsi_result local;
    scsi_result* r = result ? result : &local;
    if (!device_->scsi(cdb, cdb_length, data, length, direction, r)) {
        std::printf("failed: %d hastat: %d targstat:%d\n", r->error, r->host_status, r->status);
        return false;
    }
    if (!r->ok()) {
        std::printf("failed: %d hastat: %d targstat:%d\n", 4, r->host_status, r->status);
        print_sense("sense: ", *r);
        return false;
    }
    return true;
}

// Tries a READ CD of sector 0 with each sub-channel kind in the order subchannel_candidates gives,
// and keeps the first that works. Without one it falls back to READ(10), which brings no
// sub-channel.
bool aspi_driver::set_sector_mode() {
    subchannel_kind candidates[3];
    u32 count = subchannel_candidates(settings.subcode_reading, candidates);
    for (u32 i = 0; i < count; ++i) {
        subchannel_kind kind = candidates[i];
        u32 length = 2352 + subchannel_bytes(kind);
        u8 buffer[2448];
        // The pattern goes in before the read so that probe_filled can tell bytes the drive sent
        // from bytes it left alone.
        std::memset(buffer, 0xAA, sizeof buffer);
        u8 cdb[12];
        build_read_cd(cdb, 0, kind, false);
        scsi_result result;
        if (device_->scsi(cdb, 12, buffer, length, scsi_direction::in, &result) && result.ok() &&
            probe_filled(buffer, length)) {
            subchannel_ = kind;
            use_read_cd_ = true;
            std::printf("aspi: using READCD (%s)\n", subchannel_name(kind));
            set_sector_size(2352, subchannel_bytes(kind));
            return true;
        }
    }

    // No READ CD: switch the drive to 2352-byte blocks and read with READ(10).
    use_read_cd_ = false;
    subchannel_ = subchannel_kind::none;
    // Opened a second time for writing; device_ stays as it is until the mode change has
    // succeeded.
    std::unique_ptr<cd_device> writable = cd_devices().open(path_.c_str(), true);
    const u8 cdb[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 16, 0};
    // The last three bytes are the block length, high byte first: 0x000930 is 2352. The 16 in the
    // command is the size of this list.
    u8 parameters[16] = {0, 0, 0, 0, 0, 0, 0, 8, 4, 0, 0, 0, 0, 0x00, 0x09, 0x30};
    scsi_result result;
    if (!writable || !writable->scsi(cdb, sizeof cdb, parameters, sizeof parameters, scsi_direction::out, &result) ||
        !result.ok()) {
        error_id_ = "CDERR_SECTORMODE";
        log_printf(log_cdrom, "aspi: failed to set_sector_mode\n");
        return false;
    }
    log_printf(log_cdrom, "aspi: set_sector_mode okay\n");
    std::printf("aspi: using READ10\n");
    // The handle that changed the mode takes over for the reads. No request can be using the old
    // one, as the worker has not started yet.
    device_ = std::move(writable);
    set_sector_size(2352, 0);
    return true;
}

bool aspi_driver::read_toc(cd_toc* toc) {
    std::memset(toc->bytes, 0, cd_toc::size);
    // Bytes 7 and 8 give the room for the answer: 0x0324 is 804, a 4-byte header and 100
    // descriptors of 8 bytes.
    const u8 cdb[10] = {0x43, 0x02, 0, 0, 0, 0, 0, 0x03, 0x24, 0};
    scsi_result result;
    device_->scsi(cdb, sizeof cdb, toc->bytes, cd_toc::size, scsi_direction::in, &result);
    // A table shorter than the buffer leaves a residual: that is no fault here.
    if (!result.sent || result.status != 0 || result.host_status != 0 || result.driver_status != 0 ||
        !toc->validate()) {
        std::printf("ASPI: failed to read TOC\n");
        return false;
    }
    log_printf(log_cdrom, "aspi: read toc - length=%02x %02x first=%d last=%d\n", toc->bytes[0], toc->bytes[1],
               toc->first(), toc->last());
    // Runs only on a table that validate has accepted, since first and last come from the disc.
    for (u32 t = toc->first(); t <= toc->last(); ++t) {
        const u8* d = toc->descriptor(t);
        log_printf(log_cdrom, "toc %d: ctrl=%02x  adr=%02x  tn=%d  addr=%02x %02x %02x %02x\n", t, d[1] & 0x0f,
                   d[1] >> 4, d[2], d[4], d[5], d[6], d[7]);
    }
    return true;
}

io_request* aspi_driver::read_async(s32 lba, u32 count, u8* buffer) {
    if (error_id_)
        return nullptr;
    return queue(new aspi_read_request(this, lba, count, buffer));
}

void load_aspi() {}
void unload_aspi() {}
bool aspi_available() { return true; }

// The listing made for a null path also ends in -1, even when drives were found.
int find_aspi_drive(const char* path) {
    if (path) {
        std::unique_ptr<cd_device> device = cd_devices().open(path, false);
        inquiry_data inquiry;
        return device && inquire(device.get(), &inquiry) && inquiry.device_type == 5 ? 0 : -1;
    }
    std::vector<std::string> drives = cd_devices().drive_paths();
    if (drives.empty())
        std::printf("No CD drives found\n");
    for (const std::string& d : drives) {
        std::unique_ptr<cd_device> device = cd_devices().open(d.c_str(), false);
        // Fresh for each drive, so no vendor or product text carries over from the one before.
        inquiry_data inquiry;
        if (device && inquire(device.get(), &inquiry))
            std::printf("%s %s %s\n", d.c_str(), inquiry.vendor, inquiry.product);
        else
            std::printf("%s (does not answer)\n", d.c_str());
    }
    return -1;
}

// The pointer is not null even when the drive could not be opened; the failure is held in the
// driver's error_id_.
std::unique_ptr<cdrom_driver> create_aspi_driver(const char* path) { return std::make_unique<aspi_driver>(path); }
