// The PS1 machine builder: the memory map's decode, the device order, the
// BIOS paths, and a test BIOS counting vertical blanks over whole frames.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <sys/stat.h>

#include "mips/src/r3000.h"
#include "src/cdrom.h"
#include "src/dmac.h"
#include "src/intc.h"
#include "src/gpu.h"
#include "src/mdec.h"
#include "src/sio.h"
#include "src/spu.h"
#include "src/ramctl.h"
#include "src/rcnt.h"
#include "src/scan_codes.h"
#include "support/machine_fixture.h"

namespace {

// Forwards to the port it replaces and keeps the addresses it was given.
struct address_spy : read_port {
    read_port* inner = nullptr;
    std::vector<u32> seen;
    u8 read8(u32 a) override { return seen.push_back(a), inner->read8(a); }
    u16 read16(u32 a) override { return seen.push_back(a), inner->read16(a); }
    u32 read32(u32 a) override { return seen.push_back(a), inner->read32(a); }
};

std::vector<u8> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct machine_setup : machine_fixture {};

struct machine_build : machine_fixture {
    void SetUp() override { ASSERT_TRUE(build_machine()); }
};

TEST_F(machine_build, io_reads_reach_the_unit_with_the_masked_address) {
    memory_block* block = r3000->find_memory_block(0x07801074);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->reader, static_cast<read_port*>(intc));
    address_spy spy;
    spy.inner = block->reader;
    block->reader = &spy;
    intc->i_mask = 0x15;
    EXPECT_EQ(r3000->cpu_read_mem32(0x1f801074), 0x15u);
    EXPECT_EQ(r3000->cpu_read_mem32(0xbf801074), 0x15u);
    EXPECT_EQ(spy.seen, (std::vector<u32>{0x07801074, 0x07801074}));
    block->reader = spy.inner;
}

TEST_F(machine_build, decode_table) {
    struct unit_case {
        u32 address;
        read_port* unit;  // null: host memory or nothing
    };
    const unit_case units[] = {
        {0x1f801070, intc}, {0x1f80107c, intc}, {0x1f801100, rcnt}, {0x1f80113c, rcnt},
        {0x1f801080, dmac}, {0x1f8010f4, dmac}, {0x1f801060, ramcr},
        {0x1f801800, cdrom}, {0x1f801803, cdrom}, {0x1f801820, mdec}, {0x1f801824, mdec},
        {0x1f801c00, spu}, {0x1f801dfe, spu}, {0x1f801040, sio0}, {0x1f80104e, sio0},
        {0x1f801050, sio1}, {0x1f80105e, sio1},
        // The GPU exists only where the front end makes one; a unit not
        // built falls through to the null device, as does unclaimed I/O.
        {0x1f801810, ps1_gpu ? static_cast<read_port*>(ps1_gpu) : &null_device},
        {0x1f801808, &null_device}, {0x1f801e00, &null_device},
        {0x1f801ff0, &null_device}, {0xfffe0130, &null_device},
        // The expansion regions with nothing attached read all ones.
        {0x1f000000, &open_bus}, {0x1f802000, &open_bus}, {0x1fa00000, &open_bus},
    };
    for (const unit_case& c : units) {
        memory_block* b = r3000->find_memory_block(c.address & r3000->memory.addr_mask);
        ASSERT_NE(b, nullptr) << std::hex << c.address;
        EXPECT_EQ(b->reader, c.unit) << std::hex << c.address;
    }

    // BIOS words read through, at every segment.
    std::vector<u8> image = file_bytes(settings.bios_path[0]);
    ASSERT_GE(image.size(), 0x104u);
    u32 word = image[0x100] | image[0x101] << 8 | image[0x102] << 16 | u32(image[0x103]) << 24;
    EXPECT_EQ(r3000->cpu_read_mem32(0xbfc00100), word);
    EXPECT_EQ(r3000->cpu_read_mem32(0x9fc00100), word);
    EXPECT_EQ(r3000->cpu_read_mem32(0xbfc00108), 0x796e6f53u);  // "Sony"

    // An unclaimed I/O address keeps nothing.
    r3000->cpu_write_mem32(0x1f801ff0, 0x12345678);
    EXPECT_EQ(r3000->cpu_read_mem32(0x1f801ff0), 0u);
    r3000->cpu_write_mem32(0x1f801e00, 0x12345678);
    EXPECT_EQ(r3000->cpu_read_mem32(0x1f801e00), 0u);

    // RAM repeats four times over 8 MB, in every segment.
    r3000->cpu_write_mem32(0x80000010, 0xcafef00d);
    for (u32 a : {0x00000010u, 0x00200010u, 0x00400010u, 0x00600010u, 0xa0600010u, 0x80400010u})
        EXPECT_EQ(r3000->cpu_read_mem32(a), 0xcafef00du) << std::hex << a;
    r3000->cpu_write_mem32(0x00600020, 0x0badf00d);
    EXPECT_EQ(ram_word(0x20), 0x0badf00du);

    // The scratchpad is host memory, there while the cache control gives
    // the data cache to it (bits 3 and 7, as the BIOS sets them); the
    // register reads back what was written, bits 6 and 10 as 0.
    r3000->cpu_write_mem32(0x1f800040, 0x11223344);
    EXPECT_EQ(scratchpad[0x40], 0);
    r3000->cpu_write_mem32(0xfffe0130, 0x0001e988 | 0x440);
    EXPECT_EQ(r3000->cpu_read_mem32(0xfffe0130), 0x0001e988u);
    r3000->cpu_write_mem32(0x1f800040, 0x11223344);
    EXPECT_EQ(scratchpad[0x40], 0x44);
    EXPECT_EQ(r3000->cpu_read_mem32(0x9f800040), 0x11223344u);
    r3000->cpu_write_mem32(0xfffe0130, 0x0001e908);  // bit 7 clear
    EXPECT_EQ(r3000->cpu_read_mem32(0x1f800040), 0u);
}

TEST_F(machine_build, devices_join_the_list_in_build_order) {
    std::vector<u32> ids;
    for (hw_device* d = device_list; d; d = d->next)
        ids.push_back(d->id());
    // Newest first; the headless front end makes no GPU.
    EXPECT_EQ(ids, (std::vector<u32>{sio1->id(), sio0->id(), cd_controller::chunk_id, mdec_device::chunk_id,
                                     ramcr_device::chunk_id, ps1_intc::chunk_id, ps1dmac::chunk_id,
                                     spu_device::chunk_id, root_counters::chunk_id}));
    destroy_machine();
    EXPECT_EQ(device_list, nullptr);
}

TEST_F(machine_setup, a_missing_bios_asks_for_another_and_gives_up_without_one) {
    settings.bios_path[0] = dir.file("nothing.bin");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(build_machine());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("cannot load the BIOS image"), std::string::npos) << out;
    EXPECT_EQ(fe.bios_requests, 1u);
    EXPECT_EQ(r3000, nullptr);
    EXPECT_EQ(device_list, nullptr);
}

TEST_F(machine_setup, an_oversized_file_is_no_bios) {
    std::string big(bios_max_size + 1, '\0');
    settings.bios_path[0] = dir.write("big.bin", big);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(build_machine());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fe.bios_requests, 1u);
}

// An image the user picked after the missing-BIOS message is taken as
// accepted: this start and the next ask nothing more.
TEST_F(machine_setup, a_bios_chosen_after_the_missing_message_is_accepted) {
    std::vector<u8> image = file_bytes(settings.bios_path[0]);
    image[0x108] ^= 1;
    fe.chosen_bios = dir.write("picked.bin", std::string(image.begin(), image.end()));
    settings.bios_path[0] = dir.file("missing.bin");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(build_machine());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fe.bios_requests, 1u);
    EXPECT_EQ(fe.confirms, 0u);
    EXPECT_EQ(settings.bios_path[0], fe.chosen_bios);
    EXPECT_TRUE(build_machine());
    EXPECT_EQ(fe.confirms, 0u);
}

TEST_F(machine_setup, an_invalid_bios_needs_consent) {
    std::vector<u8> image = file_bytes(settings.bios_path[0]);
    image[0x108 + 31] ^= 1;  // one character of the signature
    settings.bios_path[0] = dir.write("odd.bin", std::string(image.begin(), image.end()));

    fe.confirm_answer = false;
    EXPECT_FALSE(build_machine());
    EXPECT_EQ(fe.confirms, 1u);
    ASSERT_FALSE(fe.messages.empty());
    EXPECT_NE(fe.messages.back().find("odd.bin is not a valid BIOS image"), std::string::npos);

    fe.confirm_answer = true;
    EXPECT_TRUE(build_machine());
    EXPECT_EQ(fe.confirms, 2u);
    EXPECT_EQ(r3000->cpu_read_mem32(0xbfc00000), image[0] | image[1] << 8 | image[2] << 16 | u32(image[3]) << 24);

    // Accepted once, the same image starts without a question, also after
    // the settings went through qel.ini; another image is asked about.
    EXPECT_TRUE(build_machine());
    EXPECT_EQ(fe.confirms, 2u);
    settings_path = fe.ini;
    write_settings();
    settings.accepted_bios.clear();
    read_settings();
    EXPECT_TRUE(build_machine());
    EXPECT_EQ(fe.confirms, 2u);
    image[0] ^= 1;
    settings.bios_path[0] = dir.write("odd.bin", std::string(image.begin(), image.end()));
    EXPECT_TRUE(build_machine());
    EXPECT_EQ(fe.confirms, 3u);
}

TEST_F(machine_setup, ps2_mode_is_refused_with_a_message) {
    machine_mode = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(build_machine());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("PS2 mode"), std::string::npos);
}

TEST_F(machine_setup, sixty_frames_headless_count_sixty_vertical_blanks) {
    ASSERT_TRUE(build_machine());
    start_emulation();
    EXPECT_TRUE(running);
    fe.hold_key(settings.hotkeys[hotkey_fast_forward]);  // no waiting for the host clock
    fe.frame_limit = 60;
    fe.main_loop();
    EXPECT_EQ(fe.frames_run, 60u);
    EXPECT_EQ(get_frame_count(), 60u);
    EXPECT_FALSE(running);  // the loop's end stops the emulation
    EXPECT_EQ(ram_word(0x108), 0x600du);
    // The 60th blank is raised at the end of the 60th frame; a few cycles
    // more let the handler take it.
    run_r3000(2000);
    EXPECT_EQ(ram_word(0x100), 60u);
    EXPECT_EQ(ram_word(0x104), 0u);
    // Sixty frames of the NTSC clock went by.
    EXPECT_EQ(frame_end, static_cast<u64>(rcnt->cycles_per_frame()) * 60);
    EXPECT_GE(ps1_time, frame_end);
}

TEST_F(machine_build, reset_restarts_the_bios) {
    run_frame();
    EXPECT_NE(r3000->pc, 0xbfc00000u);
    reset_machine();
    EXPECT_EQ(r3000->pc, 0xbfc00000u);
}

TEST_F(machine_build, eject_twice_leaves_no_driver) {
    eject_cd();
    eject_cd();
    EXPECT_EQ(cd_driver, nullptr);
}

}  // namespace

namespace {

// A card file that cannot serve is said in one box when the card goes in,
// and the file is left as it was.
TEST_F(machine_setup, a_card_file_that_cannot_serve_is_reported_once_when_inserted) {
    const std::string good(131072, '\x11');
    dir.write("good.mcd", good);
    dir.write("short.mcd", std::string(1000, '\x22'));
    const std::string read_only = dir.write("locked.mcd", good);
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    const struct {
        const char* file;
        const char* says;  // null: no box
    } cases[] = {
        {"good.mcd", nullptr},
        {"new.mcd", nullptr},
        {"short.mcd", "short.mcd is not a memory card file"},
        {"locked.mcd", "locked.mcd cannot be written"},
        {"no/such/folder/card.mcd", "card.mcd cannot be written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        const bool existed = std::filesystem::exists(path);
        const std::vector<u8> before = existed ? file_bytes(path) : std::vector<u8>();
        fe.messages.clear();
        testing::internal::CaptureStdout();
        insert_memory_card(1, path.c_str());
        insert_memory_card(1, path.c_str());  // the same card again: nothing more
        testing::internal::GetCapturedStdout();
        if (!c.says) {
            EXPECT_TRUE(fe.messages.empty());
        } else {
            ASSERT_EQ(fe.messages.size(), 1u);
            EXPECT_EQ(fe.messages[0].rfind("Error: ", 0), 0u) << fe.messages[0];
            EXPECT_NE(fe.messages[0].find(c.says), std::string::npos) << fe.messages[0];
        }
        if (existed) {
            EXPECT_EQ(file_bytes(path), before);
        }
    }
    eject_memory_card(1);
}

}  // namespace
