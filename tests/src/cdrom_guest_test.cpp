// A guest program on the interpreter reads a sector through the CD-ROM
// controller's registers, the interrupt controller and DMA channel 3.
#include "src/cdrom.h"
#include "src/dmac.h"
#include "support/cd_controller_fixture.h"
#include "support/guest_bus.h"

namespace {

struct cdrom_guest : guest_bus_test {
    ps1dmac dmac{intc, memory};
    cd_controller cd{intc, dmac, memory};
    cd_test::scripted_cd disc{40};

    cdrom_guest() {
        map(0x1f801080, 0x1f8010ff, dmac);
        map(0x1f801800, 0x1f801803, cd);
        start();
        for (s32 s = 0; s < 40; ++s)
            cd_test::data_sector(disc.sector(s), s);
        cd.attach_disc(&disc);
    }
};

TEST_F(cdrom_guest, the_guest_reads_a_sector_by_dma) {
    ASSERT_TRUE(load_program("cdrom_read_sector"));

    for (int frame = 0; frame < 10 && word(0x80000100) != 0x600d; ++frame)
        run_r3000(564480);
    ASSERT_EQ(word(0x80000100), 0x600du);
    EXPECT_EQ(word(0x80000104), 0x22220202u);  // nop, setloc, acknowledge, data ready
    EXPECT_EQ(word(0x80000108), 0x01030303u);
    EXPECT_EQ(0, std::memcmp(&ram[0x100000], disc.sector(16) + 24, 2048));
    EXPECT_EQ(cd.r.data_left, 0u);
}

}  // namespace
