// ISO 9660 file systems: the input is a disc of 2048-byte sectors from
// sector 16 on (the volume descriptor; the sixteen before it are zero);
// the tree is read, a few files by name, and the boot line.
#include "fuzz_support.h"
#include "src/iso9660.h"
#include "support/cd_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<u8> image(16 * 2048);
    image.insert(image.end(), data, data + size);
    memory_cd_driver driver(std::move(image), 2048);
    {
        iso9660_reader reader(&driver);
        if (reader.usable()) {
            std::vector<u8> out;
            for (const char* name : {"SYSTEM.CNF;1", "SYSTEM.CNF", "A/B/C.BIN;1", "\\PSX.EXE;1", ""})
                reader.read_file(name, &out, 1 << 20);
            for (const iso9660_node& n : reader.root()) {
                (void)n.extent();
                (void)n.data_length();
            }
        }
    }
    char boot[64];
    read_boot_name(&driver, boot, sizeof boot);
    return 0;
}
