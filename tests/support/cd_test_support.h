// Helpers for CD tests: a stream over owned bytes, sectors stamped with
// their own number, and a CD driver over an image held in memory that
// serves every read at once.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "src/cdrom_driver.h"

// An input stream that owns its bytes.
class owned_bytes_stream final : public input_stream {
public:
    explicit owned_bytes_stream(std::vector<u8> bytes) : bytes_(std::move(bytes)) {}
    explicit owned_bytes_stream(const std::string& text) : bytes_(text.begin(), text.end()) {}

    bool read(void* buffer, u64 length) override {
        if (length > bytes_.size() - pos_) {
            pos_ = bytes_.size();
            return false;
        }
        if (length) std::memcpy(buffer, bytes_.data() + pos_, length);
        pos_ += length;
        return true;
    }
    bool seek(u64 position) override {
        if (position > bytes_.size()) return false;
        pos_ = position;
        return true;
    }
    bool seek_from_end(u64 distance) override {
        if (distance > bytes_.size()) return false;
        pos_ = bytes_.size() - distance;
        return true;
    }
    bool seek_relative(s64 distance) override {
        s64 p = static_cast<s64>(pos_) + distance;
        if (p < 0 || static_cast<u64>(p) > bytes_.size()) return false;
        pos_ = static_cast<u64>(p);
        return true;
    }
    u64 tell() override { return pos_; }
    u64 size() override { return bytes_.size(); }

private:
    std::vector<u8> bytes_;
    u64 pos_ = 0;
};

// Fills a sector with its own number: a little-endian u32 repeated.
inline void stamp_sector(u8* sector, u32 size, u32 lba) {
    for (u32 i = 0; i < size; ++i) sector[i] = static_cast<u8>(lba >> (8 * (i % 4)));
}

inline u32 stamp_at(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

// A single-track disc held in memory; reads complete before read_async
// returns. Sectors past the image read as 0xFF.
class memory_cd_driver : public cdrom_driver {
public:
    memory_cd_driver(std::vector<u8> image, u32 sector_bytes, u32 subcode_bytes = 0)
        : image_(std::move(image)), sector_bytes_(sector_bytes + subcode_bytes) {
        set_sector_size(sector_bytes, subcode_bytes);
    }
    ~memory_cd_driver() override { cancel_prefetch(); }

    io_request* read_async(s32 lba, u32 count, u8* buffer) override {
        ++reads;
        for (u32 i = 0; i < count; ++i) {
            u64 at = (static_cast<u64>(lba) + i) * sector_bytes_;
            u8* out = buffer + static_cast<u64>(i) * sector_bytes_;
            if (lba >= 0 && at + sector_bytes_ <= image_.size())
                std::memcpy(out, image_.data() + at, sector_bytes_);
            else
                std::memset(out, 0xFF, sector_bytes_);
        }
        return nullptr;
    }
    bool usable(char16_t*, int) override { return true; }
    bool has_disc() override { return true; }
    u32 first_track() override { return 1; }
    u32 last_track() override { return 1; }
    bool track_start(u32, u8 msf[3]) override {
        msf[0] = 0, msf[1] = 2, msf[2] = 0;
        return true;
    }
    int track_type(u32) override { return cd_type_data_raw; }
    s32 locate(s32, s32* start, s32* end, u32* index) override {
        if (start) *start = 0;
        if (end) *end = static_cast<s32>(image_.size() / sector_bytes_) - 1;
        if (index) *index = 1;
        return 1;
    }

    int reads = 0;

private:
    std::vector<u8> image_;
    u32 sector_bytes_;
};

// An image of count sectors of the given size, each stamped with its number.
inline std::vector<u8> stamped_image(u32 count, u32 sector_bytes) {
    std::vector<u8> image(static_cast<std::size_t>(count) * sector_bytes);
    for (u32 s = 0; s < count; ++s) stamp_sector(image.data() + static_cast<std::size_t>(s) * sector_bytes, sector_bytes, s);
    return image;
}
