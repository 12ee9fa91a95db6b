// The debugger's private copy of one disc sector: what the CD-ROM sector
// view shows and lets the user edit. Reading goes through the CD-ROM
// controller's driver, only while the processor is stopped, and never
// waits long for a driver that does not answer.
#pragma once

#include <array>
#include <chrono>

#include "platform/types.h"

class cdrom_driver;

constexpr u32 cd_sector_buffer_bytes = 4096;
constexpr u32 cd_sector_max = 0xffffff;
constexpr u8 cd_sector_no_driver_fill = 0xff;  // no disc source at all
constexpr u8 cd_sector_unread_fill = 0xee;     // running, or the read gave nothing
// How long a stopped machine's view waits for the driver before giving up.
constexpr std::chrono::milliseconds cd_sector_patience{1000};

// Minutes, seconds and frames of a sector's position (sector 0 lies two
// seconds in).
struct cd_position {
    u32 minutes, seconds, frames;
};
cd_position cd_sector_position(u32 sector);

class cd_sector_buffer {
public:
    cd_sector_buffer() { bytes_.fill(cd_sector_no_driver_fill); }

    // Refills the copy: without a driver every byte is 0xff; while the
    // processor runs, or when the driver has not delivered the sector
    // within patience (or failed), every byte is 0xee; else the sector's
    // 2352-byte frame lands at the start and the bytes after it keep what
    // they held.
    void load(cdrom_driver* driver, bool stopped, u32 sector,
              std::chrono::milliseconds patience = cd_sector_patience);

    // Little-endian accesses of 1, 2 or 4 bytes. Offsets wrap inside the
    // buffer, byte by byte, so no offset or width reaches outside it.
    u32 read(u32 offset, u32 width) const;
    void write(u32 offset, u32 width, u32 value);

    const std::array<u8, cd_sector_buffer_bytes>& bytes() const { return bytes_; }

private:
    std::array<u8, cd_sector_buffer_bytes> bytes_;
};
