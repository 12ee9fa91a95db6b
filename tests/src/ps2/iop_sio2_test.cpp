// The SIO2: the ps2_sio2 test ROM's program polls a pad and reads and
// writes a memory card through it, by registers and by DMA; then the
// state chunk.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/memory_stream.h"
#include "platform/state_stream.h"
#include "src/frame.h"
#include "src/host_input.h"
#include "src/intc.h"
#include "src/pad.h"
#include "src/ps2/iop_sio2.h"
#include "src/sio.h"
#include "support/ps2_machine_fixture.h"

namespace {

// Only the key bound to the first pad's Cross is down.
struct cross_held : host_input {
    bool keyboard_key_down(s32 code) override { return code == settings.bindings[0][pad_cross].key; }
};

u32 data_sum(const char* bytes) {
    u32 s = 0;
    for (u32 i = 0; i < 128; ++i)
        s += u8(bytes[i]) * (i + 1);
    return s;
}

std::string hex(u32 v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, v);
    return text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct sio2_roms : ps2_machine_fixture {
    cross_held host;
    sio2_roms() { set_host_input(&host); }
    ~sio2_roms() override { set_host_input(nullptr); }
};

TEST_F(sio2_roms, a_pad_and_a_memory_card_answer_by_registers_and_by_dma_under_both_processor_modes) {
    ASSERT_NE(settings.bindings[0][pad_cross].key, -1);
    for (u32 mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        std::string card(128 * 1024, '\0');
        for (u32 i = 0; i < card.size(); ++i)
            card[i] = static_cast<char>(i * 7 + (i >> 7));
        std::string path = dir.write("card.mcd", card);
        text.clear();
        settings.bios_path[1] = guest_bios("ps2_sio2");
        settings.cpu_mode = {mode, mode};
        set_connector_pad(0, 0);
        ASSERT_TRUE(build_machine());
        insert_memory_card(0, path.c_str());
        EXPECT_TRUE(run_until("done\n", 30));
        destroy_machine();
        eject_memory_card(0);

        std::string written(128, '\0');
        for (u32 i = 0; i < 128; ++i)
            written[i] = static_cast<char>(i * 3 + 1);
        EXPECT_EQ(text, "ee: sio2\npad 00 41 5a ff bf 00\nrecv 01100\nport2 ff 1d100\n"
                        "read 5d 3f " + hex(data_sum(card.data() + 0x3f * 128), 8) + " 47\nwrite 47\n"
                        "again " + hex(data_sum(written.data()), 8) + " 47\nempty 00 1 0\ndone\n");
        // The card file holds the one frame written and nothing else changed.
        std::string after = read_file(path);
        card.replace(0x3f * 128, 128, written);
        EXPECT_TRUE(after == card);
    }
}

TEST(sio2_device_state, the_chunk_brings_back_registers_and_fifo_and_refuses_others) {
    ps1_intc intc;
    sio_device port(0, intc);
    ps1_guest_memory memory;
    sio2_device a(port, intc, memory), b(port, intc, memory);
    a.write32(0x1f808200, 0x00000500);
    for (u8 v : {1, 2, 3})
        a.write8(0x1f808260, v);  // nothing plugged: 0xff answers
    a.read8(0x1f808264);
    memory_output_stream saved;
    {
        state_writer writer(&saved);
        ASSERT_TRUE(a.save_state(writer));
    }
    memory_input_stream in(saved.data(), saved.length());
    state_reader reader(&in);
    u32 tag = reader.enter_chunk();
    EXPECT_FALSE(b.load_state(make_chunk_id('S', 'I', '2', 2), reader));
    ASSERT_TRUE(b.load_state(tag, reader));
    EXPECT_EQ(b.reg(0), 0x500u);
    EXPECT_EQ(b.received(), 2u);
    EXPECT_EQ(b.reg(27), sio2_device::nothing_answered);
    // Two more bytes finish the command; a sixth has none.
    for (u8 v : {4, 5, 6})
        b.write8(0x1f808260, v);
    EXPECT_EQ(b.received(), 4u);
    // Writing 1 to the control register raises line 17 and reads back 0.
    b.write32(0x1f808268, 1);
    EXPECT_EQ(b.read32(0x1f808268), 0u);
    EXPECT_TRUE(intc.read32(0x1f801070) & (1u << 17));
}

}  // namespace
