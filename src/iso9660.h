// ISO 9660 reader over any cdrom_driver: loads the primary volume
// descriptor and the whole directory tree at construction, then reads
// files by path. Used for SYSTEM.CNF (the disc's boot file name).
//
// Paths are components separated by '\'; each component matches the first
// entry whose name begins with it, without regard to case ("SYS" finds
// "SYSTEM.CNF;1").
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

class cdrom_driver;

struct iso9660_node {
    u8 record[33];  // the directory record's fixed part
    std::string name;  // version suffix included
    std::vector<iso9660_node> children;  // empty for files

    u32 extent() const;
    u32 data_length() const;
    bool is_directory() const { return (record[25] & 2) != 0; }
};

class iso9660_reader {
public:
    // Directories nested deeper than this are not read.
    static constexpr u32 max_depth = 16;
    // A directory is read up to this many sectors.
    static constexpr u32 max_directory_sectors = 512;
    // The whole tree is read from at most this many directory sectors.
    static constexpr u32 max_tree_sectors = 65536;
    // read_file reads at most this much unless told otherwise.
    static constexpr u32 default_file_limit = 64u << 20;

    explicit iso9660_reader(cdrom_driver* driver);

    bool usable() const { return usable_; }
    // The file's first min(size, limit) bytes; false when the path is not
    // found or a sector cannot be read.
    bool read_file(const char* path, std::vector<u8>* out, u32 limit = default_file_limit);
    const iso9660_node* find(const char* path) const;
    const std::vector<iso9660_node>& root() const { return root_; }
    // The primary volume descriptor's first 881 bytes.
    const u8* descriptor() const { return descriptor_; }

private:
    void read_directory(u32 extent, u32 size, u32 depth, std::vector<iso9660_node>* out);

    bool usable_ = false;
    u8 descriptor_[881] = {};
    std::vector<iso9660_node> root_;
    cdrom_driver* driver_;
    std::vector<u32> visited_;  // directory extents already read
    u32 tree_sectors_ = 0;
};

// The value of the first BOOT (or BOOT2) line of SYSTEM.CNF, at most
// capacity - 1 characters, zero-terminated.
bool read_boot_name(cdrom_driver* driver, char* out, u32 capacity);
// What tells one disc from another whose boot file has the same name: a
// hash of the volume descriptor, SYSTEM.CNF and the start of the boot file
// the boot line names; 0 for a disc without a file system.
u32 read_disc_identity(cdrom_driver* driver, const char* boot_line);
