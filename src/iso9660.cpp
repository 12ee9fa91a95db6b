/*
 * Reads files from a disc image's ISO 9660 file system and derives the boot name and an identity
 * hash from them. The constructor checks the volume descriptor and loads the directory tree into
 * nodes, so find works in memory and read_file goes back to the driver only for file data. The
 * tree comes from the disc and may be malformed, so its depth, size and repeated extents are
 * bounded while it is read.
 */
#include "src/iso9660.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "src/cdrom_driver.h"

namespace {

constexpr u32 data_offset = 24;  // mode 2 form 1 data in a 2352-byte frame
constexpr u32 records_end = 2016;  // no record starts at or after this
constexpr u32 boot_file_limit = 4096;
// No disc, CD or DVD, has this many sectors.
constexpr u64 max_lba = 0xFFFFFF;

// The top byte is cast before shifting because as a promoted int, 0x80 or more would reach the
// sign bit.
u32 le32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

u32 iso9660_node::extent() const { return le32(record + 2); }
u32 iso9660_node::data_length() const { return le32(record + 10); }

iso9660_reader::iso9660_reader(cdrom_driver* driver) : driver_(driver) {
    u8 frame[2352];
    if (driver_->read_sector(16, frame, true, nullptr) == sector_not_ready) {
        std::printf("iso9660: failed to read volume descriptor\n");
        return;
    }
    std::memcpy(descriptor_, frame + data_offset, sizeof descriptor_);
    // Descriptor type 1 (primary), the standard identifier and version 1.
    static const u8 magic[8] = {0x01, 'C', 'D', '0', '0', '1', 0x01, 0x00};
    if (std::memcmp(descriptor_, magic, 8) != 0) {
        std::printf("iso9660: incorrect header\n");
        return;
    }
    // The root's directory record sits at offset 156 of the descriptor, so its extent and length
    // fields, at 2 and 10 in a record, are at 158 and 166.
    read_directory(le32(descriptor_ + 158), le32(descriptor_ + 166), 0, &root_);
    usable_ = true;
}

void iso9660_reader::read_directory(u32 extent, u32 size, u32 depth, std::vector<iso9660_node>* out) {
    if (depth >= max_depth) {
        log_printf(log_cdrom, "iso9660: directory at %u nested too deeply, not read\n", extent);
        return;
    }
    if (std::find(visited_.begin(), visited_.end(), extent) != visited_.end()) {
        log_printf(log_cdrom, "iso9660: directory at %u already read, not again\n", extent);
        return;
    }
    // Extents stay listed for the whole load, so a directory pointing back to an ancestor cannot
    // recurse forever. A second entry for the same extent gets no children.
    visited_.push_back(extent);
    // Rounds up in 64 bits, where a size near 2^32 cannot wrap: 2049 bytes take 2 sectors.
    u32 sectors = static_cast<u32>((static_cast<u64>(size) + 2047) / 2048);
    sectors = std::min(sectors, max_directory_sectors);

    u8 frame[2352];
    for (u32 s = 0; s < sectors; ++s) {
        // The count is shared by the whole recursion, unlike the per-directory limit above.
        if (tree_sectors_ >= max_tree_sectors) return;
        ++tree_sectors_;
        u64 lba = static_cast<u64>(extent) + s;
        if (lba > max_lba) return;
        if (driver_->read_sector(static_cast<s32>(lba), frame, true, nullptr) == sector_not_ready) return;
        const u8* data = frame + data_offset;
        u32 pos = 0;
        while (pos < records_end) {
            u32 length = data[pos];
            // Records do not cross sectors, so a zero length means the rest of this one is padding
            // and reading continues with the next.
            if (length == 0) break;
            // pos is at most 2015 here, so this byte is at most 2047, still inside the sector
            // data.
            u32 name_length = data[pos + 32];
            // The record must hold its 33 fixed bytes and its name, and end within the sector. On
            // failure only the rest of this sector is skipped.
            if (length < 33 || pos + length > 2048 || 33 + name_length > length) {
                log_printf(log_cdrom, "iso9660: malformed record in sector %u\n", static_cast<u32>(lba));
                break;
            }
            const char* name = reinterpret_cast<const char*>(data + pos + 33);
            // Names starting with byte 0 or 1 are the directory itself and its parent, which would
            // lead the walk back.
            if (name_length > 0 && name[0] != 0 && name[0] != 1) {
                iso9660_node node;
                std::memcpy(node.record, data + pos, sizeof node.record);
                node.name.assign(name, name_length);
                // The children are filled while the node is still a local, before it is moved into
                // the list.
                if (node.is_directory())
                    read_directory(node.extent(), node.data_length(), depth + 1, &node.children);
                out->push_back(std::move(node));
            }
            pos += length;
        }
    }
}

// Descends one list of nodes per component. Empty components are skipped, so a leading or doubled
// backslash does no harm; a path with no other component gives null.
const iso9660_node* iso9660_reader::find(const char* path) const {
    const std::vector<iso9660_node>* list = &root_;
    const iso9660_node* found = nullptr;
    const char* p = path;
    while (*p) {
        const char* end = std::strchr(p, '\\');
        std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (n > 0) {
            if (!list) return nullptr;
            found = nullptr;
            for (const iso9660_node& e : *list) {
                // Only the first n characters are compared, so the entry may be longer than the
                // component but not shorter.
                if (e.name.size() < n) continue;
                bool match = true;
                for (std::size_t i = 0; i < n && match; ++i) match = upper(e.name[i]) == upper(p[i]);
                if (match) {
                    found = &e;
                    break;
                }
            }
            if (!found) return nullptr;
            // A file has no children, so a further component after it finds nothing.
            list = &found->children;
        }
        if (!end) break;
        p = end + 1;
    }
    return found;
}

// Takes the file as consecutive sectors from its extent. A failure part way empties the output, so
// a partial file is not returned; an empty file succeeds with no bytes.
bool iso9660_reader::read_file(const char* path, std::vector<u8>* out, u32 limit) {
    out->clear();
    const iso9660_node* node = usable_ ? find(path) : nullptr;
    if (!node) return false;
    u32 size = std::min(node->data_length(), limit);
    out->resize(size);
    u8 frame[2352];
    u32 done = 0;
    for (u64 lba = node->extent(); done < size; ++lba) {
        if (lba > max_lba || driver_->read_sector(static_cast<s32>(lba), frame, true, nullptr) == sector_not_ready) {
            out->clear();
            return false;
        }
        u32 n = std::min<u32>(size - done, 2048);
        std::memcpy(out->data() + done, frame + data_offset, n);
        done += n;
    }
    return true;
}

bool read_boot_name(cdrom_driver* driver, char* out, u32 capacity) {
    if (capacity == 0) return false;
    iso9660_reader reader(driver);
    if (!reader.usable()) return false;
    std::vector<u8> file;
    if (!reader.read_file("system.cnf;1", &file, boot_file_limit)) return false;
    const char* text = reinterpret_cast<const char*>(file.data());
    const std::size_t n = file.size();
    std::size_t i = 0;
    for (;;) {
        while (i < n && is_space(text[i])) ++i;
        if (i >= n) return false;
        // Only the start of the first word on the line is tested, which is how BOOT2 is accepted
        // as well.
        if (n - i >= 4 && upper(text[i]) == 'B' && upper(text[i + 1]) == 'O' && upper(text[i + 2]) == 'O' &&
            upper(text[i + 3]) == 'T')
            break;
        while (i < n && text[i] != '\n') ++i;
        if (i >= n) return false;
        ++i;
    }
    while (i < n && text[i] != '=') ++i;
    if (i >= n) return false;
    ++i;
    while (i < n && is_space(text[i])) ++i;
    if (i >= n) return false;
    // One byte is kept for the terminator: a capacity of 5 takes at most 4 characters. The value
    // ends at the first white space.
    u32 k = 0;
    while (i < n && !is_space(text[i]) && k + 1 < capacity) out[k++] = text[i++];
    out[k] = 0;
    return k > 0;
}

u32 read_disc_identity(cdrom_driver* driver, const char* boot_line) {
    iso9660_reader reader(driver);
    if (!reader.usable()) return 0;
    u32 hash = 2166136261u;  // FNV-1a
    auto add = [&hash](const u8* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
    };
    add(reader.descriptor(), 881);
    std::vector<u8> file;
    // A file that cannot be read adds nothing to the hash instead of failing the whole identity.
    if (reader.read_file("system.cnf;1", &file, boot_file_limit)) add(file.data(), file.size());
    // "cdrom:\DIR\NAME.EXE;1": the path after the device name.
    std::string path = boot_line ? boot_line : "";
    // For the example above this leaves "\DIR\NAME.EXE;1", whose leading backslash find skips.
    if (std::size_t colon = path.find(':'); colon != std::string::npos) path.erase(0, colon + 1);
    for (char& c : path)
        if (c == '/') c = '\\';
    constexpr u32 boot_bytes_hashed = 256 * 1024;
    if (!path.empty() && reader.read_file(path.c_str(), &file, boot_bytes_hashed)) add(file.data(), file.size());
    // 0 is reserved for an unusable disc, so a hash that comes out as 0 becomes 1.
    return hash ? hash : 1;
}
