#include "src/debugger/cd_sector.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "src/cdrom_driver.h"

cd_position cd_sector_position(u32 sector) {
    // Unsigned all the way: the largest sector number plus the two-second
    // lead still fits.
    u32 n = sector + 150;
    return {n / 4500, (n / 75) % 60, n % 75};
}

void cd_sector_buffer::load(cdrom_driver* driver, bool stopped, u32 sector, std::chrono::milliseconds patience) {
    if (!driver) {
        bytes_.fill(cd_sector_no_driver_fill);
        return;
    }
    if (!stopped) {
        bytes_.fill(cd_sector_unread_fill);
        return;
    }
    s32 lba = static_cast<s32>(std::min(sector, cd_sector_max));
    u8 frame[2352];
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Polled without waiting: the driver's own wait can last for many
        // seconds on a drive that does not answer.
        if (driver->read_sector(lba, frame, false, nullptr) != sector_not_ready) {
            std::memcpy(bytes_.data(), frame, sizeof frame);
            return;
        }
        if (driver->read_failed() || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bytes_.fill(cd_sector_unread_fill);
}

u32 cd_sector_buffer::read(u32 offset, u32 width) const {
    u32 value = 0;
    for (u32 i = 0; i < width && i < 4; ++i)
        value |= u32(bytes_[(offset + i) % cd_sector_buffer_bytes]) << (8 * i);
    return value;
}

void cd_sector_buffer::write(u32 offset, u32 width, u32 value) {
    for (u32 i = 0; i < width && i < 4; ++i)
        bytes_[(offset + i) % cd_sector_buffer_bytes] = static_cast<u8>(value >> (8 * i));
}
