/*
 * Builds small ISO 9660 images in memory, damages or reshapes some of them, and checks what the
 * reader and the boot name lookup make of them. An image goes behind a CD driver, the reader takes
 * its directory tree from that driver, and paths are then looked up in the tree; read_boot_name
 * needs only the driver. The last test writes the same disc to real files in several sector
 * layouts, so that the disc image driver has to recognise each one.
 */
#include "src/iso9660.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/cuebin.h"
#include "support/cd_test_support.h"
#include "support/iso_image.h"
#include "support/scratch_dir.h"

namespace {

// Root at 20 with SYSTEM.CNF (24), a 5000-byte file (25-27) and SUB (30);
// SUB holds a file, a directory that is SUB itself and one that is the root.
iso_image sample_disc(const std::string& system_cnf) {
    // Entries go into the directory begun last, so each begin_directory must come before its own
    // add calls. Its arguments are the sector to fill, then the sectors of the directory itself
    // and of its parent; the root is its own parent.
    iso_image iso(40);
    iso.volume_descriptor(20, 2048);
    iso.begin_directory(20, 20, 20);
    iso.add("SYSTEM.CNF;1", 24, static_cast<u32>(system_cnf.size()), false);
    iso.add("BIG.BIN;1", 25, 5000, false);
    iso.add("SUB", 30, 2048, true);
    iso.put_text(24, system_cnf);
    iso.begin_directory(30, 30, 20);
    iso.add("INNER.TXT;1", 31, 6, false);
    iso.add("SELF", 30, 2048, true);
    iso.add("ROOT", 20, 2048, true);
    iso.put_text(31, "inside");
    return iso;
}

TEST(iso9660_reader, reads_the_tree_and_files) {
    iso_image iso = sample_disc("BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\n");
    memory_cd_driver d(iso.bytes, 2048);
    iso9660_reader reader(&d);
    ASSERT_TRUE(reader.usable());
    ASSERT_EQ(reader.root().size(), 3u);

    // Lookup ignores case, accepts the start of a name ("SYS") and skips a leading backslash. A
    // file cannot be a step on the way to something else, and an empty path finds nothing, not the
    // root.
    const struct {
        const char* path;
        const char* found;
    } lookups[] = {
        {"system.cnf;1", "SYSTEM.CNF;1"}, {"SYS", "SYSTEM.CNF;1"}, {"sub\\inner.txt;1", "INNER.TXT;1"},
        {"\\BIG.BIN;1", "BIG.BIN;1"},     {"NOPE", nullptr},       {"SUB\\NOPE", nullptr},
        {"BIG.BIN;1\\X", nullptr},        {"", nullptr},
    };
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.path);
        const iso9660_node* n = reader.find(l.path);
        if (l.found) {
            ASSERT_NE(n, nullptr);
            EXPECT_EQ(n->name, l.found);
        } else {
            EXPECT_EQ(n, nullptr);
        }
    }

    // The 5000 bytes are two whole sectors and 904 bytes of a third. Each sector carries its own
    // number as a stamp, so reading the first and last word of each part shows a skipped, repeated
    // or shifted sector.
    std::vector<u8> big;
    ASSERT_TRUE(reader.read_file("BIG.BIN;1", &big));
    ASSERT_EQ(big.size(), 5000u);
    EXPECT_EQ(stamp_at(&big[0]), 25u);
    EXPECT_EQ(stamp_at(&big[2044]), 25u);
    EXPECT_EQ(stamp_at(&big[2048]), 26u);
    EXPECT_EQ(stamp_at(&big[4092]), 26u);
    EXPECT_EQ(stamp_at(&big[4096]), 27u);
    EXPECT_EQ(stamp_at(&big[4996]), 27u);

    std::vector<u8> inner;
    ASSERT_TRUE(reader.read_file("SUB\\INNER.TXT;1", &inner));
    EXPECT_EQ(std::string(inner.begin(), inner.end()), "inside");
    EXPECT_FALSE(reader.read_file("MISSING", &inner));
}

TEST(iso9660_reader, directories_that_refer_back_are_read_once) {
    iso_image iso = sample_disc("BOOT=x\n");
    memory_cd_driver d(iso.bytes, 2048);
    iso9660_reader reader(&d);
    ASSERT_TRUE(reader.usable());
    // The entries themselves stay findable, but their contents are not read again; following them
    // would never end.
    const iso9660_node* self = reader.find("SUB\\SELF");
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(self->children.empty());
    const iso9660_node* root = reader.find("SUB\\ROOT");
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->children.empty());
}

TEST(iso9660_reader, nesting_is_bounded) {
    // D1 holds D2 holds D3 ... each a directory of its own sector.
    const u32 depth = 24;
    // Sectors 20 to 44: the root at level 0, then 24 nested directories, the last one empty.
    iso_image iso(20 + depth + 1);
    iso.volume_descriptor(20, 2048);
    for (u32 level = 0; level <= depth; ++level) {
        iso.begin_directory(20 + level, 20 + level, level ? 19 + level : 20);
        if (level < depth) iso.add("D", 21 + level, 2048, true);
    }
    memory_cd_driver d(iso.bytes, 2048);
    iso9660_reader reader(&d);
    ASSERT_TRUE(reader.usable());
    // The path gets max_depth components. The directory at that depth is listed but not entered,
    // so one more step finds nothing. This shows the limit only while max_depth is below 24, since
    // the disc has no deeper directory.
    std::string path = "D";
    for (u32 level = 1; level < iso9660_reader::max_depth; ++level) path += "\\D";
    EXPECT_NE(reader.find(path.c_str()), nullptr);
    EXPECT_TRUE(reader.find(path.c_str())->children.empty());
    EXPECT_EQ(reader.find((path + "\\D").c_str()), nullptr);
}

TEST(iso9660_reader, boot_names) {
    const struct {
        const char* name;
        std::string system_cnf;
        const char* boot;  // null: no boot name
        u32 capacity = 64;
    } cases[] = {
        {"BOOT with blanks", "BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\n", "cdrom:\\MAIN.EXE;1"},
        {"BOOT2 after a comment", "# a comment line\nBOOT2=cdrom0:\\PROG.ELF;1\nVER = 1.00\n", "cdrom0:\\PROG.ELF;1"},
        {"lower case, leading blanks", "\n   boot\t=\tcdrom:\\A.EXE;1", "cdrom:\\A.EXE;1"},
        {"cut to the capacity", "BOOT = cdrom:\\MAIN.EXE;1\n", "cdrom", 6},
        {"no BOOT line", "TCB = 4\nEVENT = 10\n", nullptr},
        {"BOOT without =", "BOOT cdrom:\\MAIN.EXE;1", nullptr},
        {"BOOT with nothing after =", "BOOT =   ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        iso_image iso = sample_disc(c.system_cnf);
        memory_cd_driver d(iso.bytes, 2048);
        char out[64];
        // The fill leaves no zero byte in the buffer, so a name without its terminator fails the
        // comparison. With capacity 6 the result is five characters and the zero, and still counts
        // as success.
        std::memset(out, 'z', sizeof out);
        bool ok = read_boot_name(&d, out, c.capacity);
        EXPECT_EQ(ok, c.boot != nullptr);
        if (c.boot) {
            EXPECT_STREQ(out, c.boot);
        }
    }
}

TEST(iso9660_reader, system_cnf_is_read_only_up_to_a_few_kb) {
    // A SYSTEM.CNF claiming 100 MB whose BOOT line lies beyond 4 KB.
    iso_image iso = sample_disc("TCB = 4\n");
    // Starting sector 20 again replaces the root's entries, so the false size is the one found.
    // Three sectors of blanks put the BOOT line at byte 6144.
    iso.begin_directory(20, 20, 20);
    iso.add("SYSTEM.CNF;1", 24, 100u << 20, false);
    for (u32 s = 24; s < 27; ++s) iso.put_text(s, std::string(2048, ' '));
    iso.put_text(27, "BOOT = cdrom:\\LATE.EXE;1\n");
    memory_cd_driver d(iso.bytes, 2048);
    char out[64];
    EXPECT_FALSE(read_boot_name(&d, out, sizeof out));
    // Reading all of the claimed 100 MB would take 51200 sectors.
    EXPECT_LT(d.reads, 20);
}

TEST(iso9660_reader, foreign_discs_are_unusable) {
    iso_image iso = sample_disc("BOOT=x\n");
    // Byte 1 of sector 16 begins the "CD001" identifier of the volume descriptor.
    iso.sector(16)[1] = 'X';
    memory_cd_driver d(iso.bytes, 2048);
    iso9660_reader reader(&d);
    EXPECT_FALSE(reader.usable());
    EXPECT_EQ(reader.find("SYS"), nullptr);
    char out[16];
    EXPECT_FALSE(read_boot_name(&d, out, sizeof out));

    memory_cd_driver empty(std::vector<u8>(), 2048);  // every sector reads as 0xFF
    EXPECT_FALSE(iso9660_reader(&empty).usable());
}

// Damaged descriptors and directory sectors: the reader may find little,
// but it never reads outside its buffers or loops.
TEST(iso9660_reader, survives_damaged_directories) {
    const iso_image good = sample_disc("BOOT = cdrom:\\MAIN.EXE;1\n");
    // A fixed seed makes a failing iteration repeatable.
    std::mt19937 rng(9);
    const u32 damaged_sectors[] = {16, 20, 30};
    for (int iteration = 0; iteration < 400; ++iteration) {
        iso_image iso = good;
        int flips = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < flips; ++i) {
            u32 s = damaged_sectors[rng() % 3];
            // In sector 16 the damage is kept to the 34-byte root directory record at 156, so the
            // identifier survives and the reader goes on to use the bad values.
            u32 at = s == 16 ? 156 + rng() % 34 : rng() % 200;
            iso.sector(s)[at] = static_cast<u8>(rng());
        }
        memory_cd_driver d(iso.bytes, 2048);
        iso9660_reader reader(&d);
        // Results are ignored here because damage may leave anything or nothing to find; what
        // counts is that the calls return.
        reader.find("SUB\\INNER");
        std::vector<u8> data;
        reader.read_file("SUB\\INNER", &data, 4096);
        char out[32];
        read_boot_name(&d, out, sizeof out);
    }
}

}  // namespace


// The boot name of the same disc in every image layout, through the disc
// image driver; and the data bytes a guest reading 2048-byte sectors gets
// (frame bytes 24 on) are those of the Mode 2 Form 1 image.
TEST(iso9660_reader, the_boot_name_whatever_the_sectors_mode) {
    const char* mode1_cue = "FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    // 73 * 2048 is also 64 * 2336, and 147 * 2048 is also 128 * 2352, so the file size alone
    // cannot tell the layout.
    for (u32 sectors : {40u, 73u, 147u}) {  // 73 and 147 sectors also fit 2336- and 2352-byte sectors
        iso_image iso = sample_disc("BOOT = cdrom:\\MAIN.EXE;1\n");
        iso.bytes.resize(static_cast<std::size_t>(sectors) * 2048);
        const std::vector<u8> mode2 = mode2_raw_sectors(iso.bytes);
        const struct {
            const char* name;
            const char* file;
            std::vector<u8> bytes;
            const char* cue;
        } cases[] = {
            {"2048-byte .iso", "d.iso", iso.bytes, nullptr},
            {"MODE1/2352 with a sheet", "d.bin", raw_sectors(iso.bytes, 1), mode1_cue},
            {"MODE1/2352 alone", "d.bin", raw_sectors(iso.bytes, 1), nullptr},
            {"MODE2/2352", "d.bin", mode2, nullptr},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << sectors << " sectors");
            scratch_dir dir;
            dir.write(c.file, std::string(c.bytes.begin(), c.bytes.end()));
            // The driver is given the data file's name even when there is a sheet beside it.
            if (c.cue) dir.write("d.cue", c.cue);
            cuebin_driver d(dir.file(c.file).c_str());
            ASSERT_TRUE(d.usable(nullptr, 0));
            char boot[64] = {};
            EXPECT_TRUE(read_boot_name(&d, boot, sizeof boot));
            EXPECT_STREQ(boot, "cdrom:\\MAIN.EXE;1");
            // The first sector, the volume descriptor, SYSTEM.CNF and the last sector.
            for (s32 s : {0, 16, 24, static_cast<s32>(sectors) - 1}) {
                u8 frame[2352];
                ASSERT_NE(d.read_sector(s, frame, true, nullptr), sector_not_ready);
                // Byte 15 is the mode in the sector header. It must read 2 even for Mode 1 images,
                // whose data starts at byte 16 and so has to be moved to 24.
                EXPECT_EQ(frame[15], 2) << s;
                EXPECT_EQ(std::memcmp(frame + 24, mode2.data() + static_cast<std::size_t>(s) * 2352 + 24, 2048), 0) << s;
            }
        }
    }
}
