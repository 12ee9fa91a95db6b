#include "src/win/wincd.h"

#include <cstdio>
#include <cstring>

#include "platform/win_helpers.h"
#include "src/settings.h"

class iocontrol_read_request final : public drive_request {
public:
    iocontrol_read_request(iocontrol_driver* driver, s32 lba, u32 count, u8* buffer)
        : drive_request(lba, count, buffer, driver->sector_size() + driver->subcode_size()), driver_(driver) {}

private:
    bool read_one(s32 lba, u8* out) override {
        cd_device* device = driver_->device_.get();
        const bool audio = driver_->sector_is_audio(lba);
        for (u32 failures = 0;;) {
            if (driver_->read_method_ == iocontrol_driver::method_raw_read) {
                if (audio ? device->read_audio(lba, out) : device->read_raw(lba, out))
                    return true;
                std::printf("IoControl: raw read error, %s\n", system_error_text(device->last_error()).c_str());
            } else {
                u8 cdb[12];
                build_read_cd(cdb, lba, driver_->subchannel_, audio);
                u32 length = 2352 + subchannel_bytes(driver_->subchannel_);
                scsi_result result;
                device->scsi(cdb, sizeof cdb, out, length, scsi_direction::in, &result);
                if (result.ok()) {
                    finish_subchannel(out + 2352, driver_->subchannel_);
                    return true;
                }
                std::printf("[%08x]\n", static_cast<u32>(lba));
                std::printf("IoControl: SPTI error (status=%02x), %s\n", result.status,
                            system_error_text(result.sent ? 5 /* EIO */ : result.error).c_str());
                std::printf("IoControl: sense=");
                for (u8 b : result.sense) std::printf("%02x ", b);
                std::printf("\n");
            }
            if (cancelled())
                return false;
            if (++failures == 16)
                return false;
            std::printf("IoControl: retrying (%u)\n", failures);
        }
    }

    iocontrol_driver* driver_;
};

iocontrol_driver::iocontrol_driver(const char* path) {
    device_ = cd_devices().open(path ? path : "", false);
    if (!device_ || !device_->is_cd_drive()) {
        device_.reset();
        error_id_ = "CDERR_NODRIVE";
        return;
    }
    if (probe_raw_read()) {
        std::printf("IoControl: Using raw read\n");
        read_method_ = method_raw_read;
        set_sector_size(2352, 0);
    } else if (probe_pass_through()) {
        std::printf("IoControl: Using SPTI (%s)\n", subchannel_name(subchannel_));
        read_method_ = method_pass_through;
        set_sector_size(2352, subchannel_bytes(subchannel_));
    } else {
        error_id_ = "CDERR_NOIOCONTROL";
        device_.reset();
        return;
    }
    start_worker();
}

iocontrol_driver::~iocontrol_driver() { stop_worker(); }

bool iocontrol_driver::probe_raw_read() {
    u8 buffer[2352];
    return device_->read_raw(0, buffer);
}

bool iocontrol_driver::probe_pass_through() {
    subchannel_kind candidates[3];
    u32 count = subchannel_candidates(settings.subcode_reading, candidates);
    for (u32 i = 0; i < count; ++i) {
        u32 length = 2352 + subchannel_bytes(candidates[i]);
        u8 buffer[2448];
        std::memset(buffer, 0xAA, sizeof buffer);
        u8 cdb[12];
        build_read_cd(cdb, 4, candidates[i], false);
        scsi_result result;
        if (device_->scsi(cdb, sizeof cdb, buffer, length, scsi_direction::in, &result) && result.ok() &&
            probe_filled(buffer, length)) {
            subchannel_ = candidates[i];
            return true;
        }
    }
    return false;
}

bool iocontrol_driver::read_toc(cd_toc* toc) {
    std::memset(toc->bytes, 0, cd_toc::size);
    u8 first = 0, last = 0;
    if (!device_->read_toc_header(&first, &last) || first < 1 || last > 99 || first > last)
        return false;
    u32 n = 0;
    auto put = [&](u8 track) {
        u8 adr_control = 0, msf[3] = {};
        if (!device_->read_toc_entry(track, &adr_control, msf))
            return false;
        u8* d = toc->bytes + 4 + 8 * n++;
        d[1] = adr_control;
        d[2] = track;
        d[5] = msf[0];
        d[6] = msf[1];
        d[7] = msf[2];
        return true;
    };
    for (u32 t = first; t <= last; ++t)
        if (!put(static_cast<u8>(t)))
            return false;
    if (!put(0xAA))
        return false;
    u32 length = 2 + 8 * n;
    toc->bytes[0] = static_cast<u8>(length >> 8);
    toc->bytes[1] = static_cast<u8>(length);
    toc->bytes[2] = first;
    toc->bytes[3] = last;
    return toc->validate();
}

io_request* iocontrol_driver::read_async(s32 lba, u32 count, u8* buffer) {
    if (read_method_ == method_none)
        return nullptr;
    return queue(new iocontrol_read_request(this, lba, count, buffer));
}

std::unique_ptr<cdrom_driver> create_iocontrol_driver(const char* path) {
    return std::make_unique<iocontrol_driver>(path);
}
