/*
 * Lists and drives CD devices through Linux ioctls. Callers get a host from cd_devices(), pick a
 * path from its list and open it; the returned device owns the file descriptor until it is
 * destroyed. The device's calls return false when their ioctl fails and keep its errno for
 * last_error(), which a later success does not reset.
 */
#include "src/win/cd_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/win/frontend_services.h"

namespace {

class linux_cd_device final : public cd_device {
public:
    // Takes over the descriptor, which must be open; the destructor closes it.
    explicit linux_cd_device(int fd) : fd_(fd) {}
    ~linux_cd_device() override { close(fd_); }

    bool is_cd_drive() override {
        if (ioctl(fd_, CDROM_GET_CAPABILITY, 0) >= 0)
            return true;
        error_ = errno;
        return false;
    }

    // True means only that the command was sent. The drive may still have refused it or returned
    // too little, so callers also need result->ok().
    bool scsi(const u8* cdb, u32 cdb_length, u8* data, u32 length, scsi_direction direction,
              scsi_result* result) override {
        *result = scsi_result{};
        sg_io_hdr_t io{};
        // SG_IO requires 'S' here to identify the structure's version of the interface.
        io.interface_id = 'S';
        io.cmd_len = static_cast<unsigned char>(cdb_length);
        // The header's field is not const, though the command bytes are only read.
        io.cmdp = const_cast<u8*>(cdb);
        io.mx_sb_len = sizeof result->sense;
        io.sbp = result->sense;
        io.dxfer_len = length;
        io.dxferp = data;
        io.dxfer_direction = direction == scsi_direction::in    ? SG_DXFER_FROM_DEV
                             : direction == scsi_direction::out ? SG_DXFER_TO_DEV
                                                                : SG_DXFER_NONE;
        // In milliseconds, so a command may take 30 seconds.
        io.timeout = 30000;
        if (ioctl(fd_, SG_IO, &io) != 0) {
            result->error = error_ = errno;
            return false;
        }
        result->sent = true;
        result->status = io.status;
        result->host_status = static_cast<u8>(io.host_status);
        result->driver_status = static_cast<u8>(io.driver_status);
        result->residual = io.resid;
        result->sense_length = io.sb_len_wr;
        // Setting a nonzero status makes ok() fail for such a command as well.
        if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK && result->status == 0)
            result->status = 0xff;  // a fault the status byte does not show
        return true;
    }

    bool read_toc_header(u8* first, u8* last) override {
        cdrom_tochdr header{};
        if (ioctl(fd_, CDROMREADTOCHDR, &header) != 0) {
            error_ = errno;
            return false;
        }
        *first = header.cdth_trk0;
        *last = header.cdth_trk1;
        return true;
    }

    // The result packs ADR in the high four bits and control in the low four: ADR 1 with control 4
    // gives 0x14. The outputs are left alone on failure.
    bool read_toc_entry(u8 track, u8* adr_control, u8 msf[3]) override {
        cdrom_tocentry entry{};
        entry.cdte_track = track;
        entry.cdte_format = CDROM_MSF;
        if (ioctl(fd_, CDROMREADTOCENTRY, &entry) != 0) {
            error_ = errno;
            return false;
        }
        *adr_control = static_cast<u8>(entry.cdte_adr << 4 | (entry.cdte_ctrl & 0x0f));
        msf[0] = entry.cdte_addr.msf.minute;
        msf[1] = entry.cdte_addr.msf.second;
        msf[2] = entry.cdte_addr.msf.frame;
        return true;
    }

    bool read_raw(s32 lba, u8 out[2352]) override {
        // The address goes in at the start of the buffer the sector comes
        // back in.
        union {
            cdrom_msf address;
            u8 bytes[CD_FRAMESIZE_RAW];
        } buffer{};
        // Disc addresses start 150 frames, or 2 seconds, before LBA 0, at 75 frames a second and
        // 4500 a minute. LBA 16 becomes frame 166, which is 0 minutes, 2 seconds, 16 frames. The
        // lba must not be below -150.
        s32 frame = lba + 150;
        buffer.address.cdmsf_min0 = static_cast<u8>(frame / 4500);
        buffer.address.cdmsf_sec0 = static_cast<u8>(frame / 75 % 60);
        buffer.address.cdmsf_frame0 = static_cast<u8>(frame % 75);
        if (ioctl(fd_, CDROMREADRAW, &buffer) != 0) {
            error_ = errno;
            return false;
        }
        std::memcpy(out, buffer.bytes, 2352);
        return true;
    }

    bool read_audio(s32 lba, u8 out[2352]) override {
        cdrom_read_audio request{};
        // Unlike read_raw(), this request takes the LBA as it is, without the 150-frame offset,
        // and the kernel writes straight into out.
        request.addr.lba = lba;
        request.addr_format = CDROM_LBA;
        request.nframes = 1;
        request.buf = out;
        if (ioctl(fd_, CDROMREADAUDIO, &request) != 0) {
            error_ = errno;
            return false;
        }
        return true;
    }

    int last_error() override { return error_; }

private:
    int fd_;
    int error_ = 0;
};

class linux_cd_host final : public cd_device_host {
public:
    std::vector<std::string> drive_paths() override {
        std::vector<std::string> out;
        if (DIR* dir = opendir("/dev")) {
            while (dirent* e = readdir(dir)) {
                std::string path = std::string("/dev/") + e->d_name;
                struct stat st;
                // stat() follows symbolic links, so a link counts if it leads to a block device.
                if (is_cd_drive_path(path) && stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
                    out.push_back(path);
            }
            closedir(dir);
        }
        // readdir() returns names in no particular order.
        std::sort(out.begin(), out.end());
        return out;
    }

    std::unique_ptr<cd_device> open(const char* path, bool write) override {
        // O_NONBLOCK lets a drive open without a disc in it, and O_CLOEXEC keeps the descriptor
        // out of programs started later.
        int fd = ::open(path, (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        return std::make_unique<linux_cd_device>(fd);
    }
};

linux_cd_host linux_host;
// Not owned: an installed host must outlive its use or be replaced with null first.
cd_device_host* installed_host = nullptr;

}  // namespace

cd_device_host& cd_devices() { return installed_host ? *installed_host : linux_host; }

void set_cd_device_host(cd_device_host* host) { installed_host = host; }
