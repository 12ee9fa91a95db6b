// The pass-through drive driver: a CD drive's own SCSI commands (INQUIRY,
// READ TOC, READ CD, READ(10) after MODE SELECT) sent through SG_IO on the
// drive's block device. Raw 2352-byte sectors, with full P-W or formatted Q
// sub-channel where the drive offers it.
#pragma once

#include <memory>

#include "src/win/drive_driver.h"

class aspi_driver final : public drive_driver {
public:
    explicit aspi_driver(const char* path);
    ~aspi_driver() override;

    io_request* read_async(s32 lba, u32 count, u8* buffer) override;

    subchannel_kind subchannel() const { return subchannel_; }
    bool uses_read_cd() const { return use_read_cd_; }

    // One command sent synchronously; false unless it fully succeeded.
    bool send_command(const u8* cdb, u32 cdb_length, u8* data, u32 length, scsi_direction direction,
                      scsi_result* result = nullptr);

protected:
    bool read_toc(cd_toc* toc) override;

private:
    friend class aspi_read_request;
    bool set_sector_mode();

    subchannel_kind subchannel_ = subchannel_kind::none;
    bool use_read_cd_ = true;
    std::string path_;
};

// Nothing to load on Linux: the pass-through is part of the kernel.
void load_aspi();
void unload_aspi();
// The pass-through can be tried.
bool aspi_available();
// 0 when the path is a CD drive that answers INQUIRY as one, else -1.
// With a null path, prints one line per CD drive: its path, vendor and
// product.
int find_aspi_drive(const char* path);
std::unique_ptr<cdrom_driver> create_aspi_driver(const char* path);
