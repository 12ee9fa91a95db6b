// The ioctl drive driver: a CD drive read through the kernel's CD-ROM
// interface (the table of contents from CDROMREADTOCHDR/ENTRY, data sectors
// with CDROMREADRAW, audio sectors with CDROMREADAUDIO), or, where the raw
// read does not work, READ CD through the pass-through with the best
// sub-channel the drive gives.
#pragma once

#include <memory>

#include "src/win/drive_driver.h"

class iocontrol_driver final : public drive_driver {
public:
    enum method : u32 { method_none = 0, method_raw_read = 1, method_pass_through = 2 };

    explicit iocontrol_driver(const char* path);
    ~iocontrol_driver() override;

    io_request* read_async(s32 lba, u32 count, u8* buffer) override;

    u32 read_method() const { return read_method_; }
    subchannel_kind subchannel() const { return subchannel_; }

protected:
    bool read_toc(cd_toc* toc) override;

private:
    friend class iocontrol_read_request;
    bool probe_raw_read();
    bool probe_pass_through();

    u32 read_method_ = method_none;
    subchannel_kind subchannel_ = subchannel_kind::none;
};

std::unique_ptr<cdrom_driver> create_iocontrol_driver(const char* path);
