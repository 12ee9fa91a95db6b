// A small ISO 9660 image of 2048-byte sectors for CD tests, and the ways a
// test disc is written out: as an .iso, or as a MODE2/2352 .bin with its
// .cue sheet.
#pragma once

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "src/cdrom_driver.h"
#include "src/cue.h"
#include "support/cd_test_support.h"

// A small ISO 9660 image of 2048-byte sectors, every sector stamped with
// its number until something is written over it.
class iso_image {
public:
    explicit iso_image(u32 sectors) : bytes(stamped_image(sectors, 2048)) {}

    u8* sector(u32 s) { return bytes.data() + static_cast<std::size_t>(s) * 2048; }

    void volume_descriptor(u32 root_extent, u32 root_size) {
        u8* d = sector(16);
        std::memset(d, 0, 2048);
        const u8 magic[8] = {0x01, 'C', 'D', '0', '0', '1', 0x01, 0x00};
        std::memcpy(d, magic, 8);
        write_record(d + 156, std::string(1, '\0'), root_extent, root_size, true);
    }

    // Starts a directory sector with its "." and ".." entries.
    void begin_directory(u32 s, u32 self, u32 parent) {
        std::memset(sector(s), 0, 2048);
        cursor_sector_ = s;
        cursor_ = 0;
        add(std::string(1, '\0'), self, 2048, true);
        add(std::string(1, '\1'), parent, 2048, true);
    }

    void add(const std::string& name, u32 extent, u32 size, bool directory) {
        cursor_ += write_record(sector(cursor_sector_) + cursor_, name, extent, size, directory);
    }

    void put_text(u32 s, const std::string& text) {
        std::memset(sector(s), 0, 2048);
        std::memcpy(sector(s), text.data(), text.size());
    }

    // A file's bytes from sector s on, the rest of its last sector zero.
    void put_file(u32 s, const std::vector<u8>& data) {
        const std::size_t sectors = (data.size() + 2047) / 2048;
        std::memset(sector(s), 0, sectors * 2048);
        std::memcpy(sector(s), data.data(), data.size());
    }

    // The rest of the primary volume descriptor that a console's start-up
    // reads (identifiers, sizes, the path tables, little-endian at
    // path_table and big-endian in the sector after it, holding the root
    // alone) and the set terminator in sector 17.
    void complete_volume(u32 root_extent, u32 path_table) {
        u8* d = sector(16);
        std::memset(d + 8, ' ', 64);
        std::memcpy(d + 8, "PLAYSTATION", 11);
        std::memcpy(d + 40, "QEL_TEST", 8);
        both32(d + 80, static_cast<u32>(bytes.size() / 2048));
        both16(d + 120, 1);
        both16(d + 124, 1);
        both16(d + 128, 2048);
        both32(d + 132, 10);
        put_le32(d + 140, path_table);
        put_be32(d + 148, path_table + 1);
        d[881] = 1;
        u8* t = sector(17);
        std::memset(t, 0, 2048);
        const u8 end[7] = {0xff, 'C', 'D', '0', '0', '1', 0x01};
        std::memcpy(t, end, 7);
        for (u32 n = 0; n < 2; ++n) {
            u8* p = sector(path_table + n);
            std::memset(p, 0, 2048);
            p[0] = 1;
            if (n == 0) {
                put_le32(p + 2, root_extent);
                p[6] = 1;
            } else {
                put_be32(p + 2, root_extent);
                p[7] = 1;
            }
        }
    }

    std::vector<u8> bytes;

private:
    static u32 write_record(u8* r, const std::string& name, u32 extent, u32 size, bool directory) {
        u32 length = 33 + static_cast<u32>(name.size());
        length += length & 1;
        std::memset(r, 0, length);
        r[0] = static_cast<u8>(length);
        both32(r + 2, extent);
        both32(r + 10, size);
        r[25] = directory ? 2 : 0;
        r[32] = static_cast<u8>(name.size());
        std::memcpy(r + 33, name.data(), name.size());
        return length;
    }
    static void put_le32(u8* p, u32 v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
    }
    static void put_be32(u8* p, u32 v) {
        for (int i = 0; i < 4; ++i) p[3 - i] = static_cast<u8>(v >> (8 * i));
    }
    static void both16(u8* p, u32 v) {
        p[0] = p[3] = static_cast<u8>(v);
        p[1] = p[2] = static_cast<u8>(v >> 8);
    }
    static void both32(u8* p, u32 v) {
        for (int i = 0; i < 4; ++i) {
            p[i] = static_cast<u8>(v >> (8 * i));
            p[7 - i] = static_cast<u8>(v >> (8 * i));
        }
    }

    u32 cursor_sector_ = 0;
    u32 cursor_ = 0;
};

// The image's sectors as raw 2352-byte sectors of mode 1 (data at 16) or
// mode 2 form 1 (data subheader, data at 24): sync, header with the
// lead-in counted, no error codes.
inline std::vector<u8> raw_sectors(const std::vector<u8>& iso, int mode) {
    const std::size_t count = iso.size() / 2048;
    std::vector<u8> raw(count * 2352);
    for (std::size_t s = 0; s < count; ++s) {
        u8* r = raw.data() + s * 2352;
        std::memset(r + 1, 0xff, 10);
        u8 msf[3];
        lba_to_msf(static_cast<s32>(s), msf);
        r[12] = to_bcd(msf[0]), r[13] = to_bcd(msf[1]), r[14] = to_bcd(msf[2]), r[15] = static_cast<u8>(mode);
        if (mode == 2)
            r[18] = r[22] = 0x08;
        std::memcpy(r + (mode == 1 ? 16 : 24), iso.data() + s * 2048, 2048);
    }
    return raw;
}

// The MODE2/2352 form 1 sectors, for a .bin.
inline std::vector<u8> mode2_raw_sectors(const std::vector<u8>& iso) { return raw_sectors(iso, 2); }

inline void write_bytes(const std::string& path, const std::vector<u8>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// <stem>.bin and <stem>.cue (one MODE2/2352 track) in folder (ending in
// '/'); answers the .cue's path.
inline std::string write_mode2_cue_bin(const std::string& folder, const std::string& stem,
                                       const std::vector<u8>& iso) {
    write_bytes(folder + stem + ".bin", mode2_raw_sectors(iso));
    const std::string cue = "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    std::ofstream(folder + stem + ".cue", std::ios::binary) << cue;
    return folder + stem + ".cue";
}

// A PS-EXE: the 2048-byte header (load address and size, entry point,
// stack) and the program padded to whole sectors.
inline std::vector<u8> make_ps_exe(const std::vector<u8>& program, u32 address, u32 entry, u32 stack) {
    const u32 size = static_cast<u32>((program.size() + 2047) / 2048 * 2048);
    std::vector<u8> exe(2048 + size);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    auto put = [&](u32 at, u32 v) {
        for (int i = 0; i < 4; ++i) exe[at + i] = static_cast<u8>(v >> (8 * i));
    };
    put(0x10, entry);
    put(0x18, address);
    put(0x1c, size);
    put(0x30, stack);
    std::memcpy(exe.data() + 2048, program.data(), program.size());
    return exe;
}
