// What the physical-drive drivers ask of the host: the list of CD block
// devices, and for one device the SCSI pass-through (SG_IO) and the kernel's
// CD-ROM ioctls. Both drivers reach the drive only through cd_device, so a
// test can install a host whose device answers like a drive with a known
// disc.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

// The outcome of one pass-through command.
struct scsi_result {
    bool sent = false;       // the ioctl itself returned 0
    u8 status = 0;           // SCSI status (0 good, 2 check condition)
    u8 host_status = 0;
    u8 driver_status = 0;
    s32 residual = 0;        // bytes the drive did not transfer
    u8 sense[32] = {};
    u32 sense_length = 0;
    int error = 0;           // errno when the ioctl failed

    // Every byte asked for arrived and nothing reported a fault.
    bool ok() const { return sent && status == 0 && host_status == 0 && driver_status == 0 && residual == 0; }
};

enum class scsi_direction { none, in, out };

class cd_device {
public:
    virtual ~cd_device() = default;

    // The kernel says this is a CD-ROM device.
    virtual bool is_cd_drive() = 0;
    // One command through the pass-through; false when it could not be
    // sent at all (result->error says why).
    virtual bool scsi(const u8* cdb, u32 cdb_length, u8* data, u32 length, scsi_direction direction,
                      scsi_result* result) = 0;
    // The table of contents through the CD-ROM ioctls; track 0xAA is the
    // lead-out. msf is minute, second, frame as plain numbers.
    virtual bool read_toc_header(u8* first, u8* last) = 0;
    virtual bool read_toc_entry(u8 track, u8* adr_control, u8 msf[3]) = 0;
    // One 2352-byte sector of a data track, and of an audio track.
    virtual bool read_raw(s32 lba, u8 out[2352]) = 0;
    virtual bool read_audio(s32 lba, u8 out[2352]) = 0;
    // errno of the last call that failed.
    virtual int last_error() = 0;
};

class cd_device_host {
public:
    virtual ~cd_device_host() = default;
    // The CD block devices present, sorted.
    virtual std::vector<std::string> drive_paths() = 0;
    // Opens a device read-only, or for writing too; null when it cannot be
    // opened (errno says why).
    virtual std::unique_ptr<cd_device> open(const char* path, bool write) = 0;
};

// The host in use: Linux's, unless a test installed its own.
cd_device_host& cd_devices();
// Null restores Linux's. Not owned.
void set_cd_device_host(cd_device_host* host);
