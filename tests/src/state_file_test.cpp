// State files of the PS1 machine: the chunks written and their order, a
// round trip that reproduces the file byte for byte, refused files that
// leave the machine alone, and the quick-save slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "mips/src/r3000.h"
#include "platform/memory_stream.h"
#include "platform/state_stream.h"
#include "src/cdrom.h"
#include "src/dmac.h"
#include "src/intc.h"
#include "src/mdec.h"
#include "src/sio.h"
#include "src/spu.h"
#include "src/ramctl.h"
#include "src/rcnt.h"
#include "src/scan_codes.h"
#include "src/state_file.h"
#include "support/iso_image.h"
#include "support/machine_fixture.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tag of the top-level chunk holding byte `at` of a state file.
std::string chunk_at(const std::string& bytes, size_t at) {
    memory_input_stream in(bytes.data(), bytes.size());
    state_reader reader(&in);
    for (u32 tag; (tag = reader.enter_chunk()) != state_reader::no_chunk;) {
        reader.leave_chunk();
        if (reader.tell() > at)
            return std::string{char(tag), char(tag >> 8), char(tag >> 16)} + std::to_string(tag >> 24);
    }
    return "none";
}

// Where the top-level chunk with the tag starts (its header).
size_t chunk_start(const std::string& bytes, u32 tag) {
    memory_input_stream in(bytes.data(), bytes.size());
    state_reader reader(&in);
    for (;;) {
        u64 at = reader.tell();
        u32 t = reader.enter_chunk();
        if (t == state_reader::no_chunk)
            break;
        if (t == tag)
            return at;
        reader.leave_chunk();
    }
    return bytes.size();
}

struct state_files : machine_fixture {
    void SetUp() override {
        ASSERT_TRUE(build_machine());
        std::filesystem::create_directories(settings.save_state_path);
        for (int i = 0; i < 10; ++i)
            run_frame();
    }
};

TEST_F(state_files, chunks_in_order_cpu_ram_then_devices_newest_first) {
    std::string path = dir.file("a.qst");
    ASSERT_TRUE(save_state_file(path.c_str()));
    std::string bytes = read_file(path);
    memory_input_stream in(bytes.data(), bytes.size());
    state_reader reader(&in);
    ASSERT_TRUE(reader.valid());
    std::vector<u32> tags;
    for (u32 tag; (tag = reader.enter_chunk()) != state_reader::no_chunk; reader.leave_chunk())
        tags.push_back(tag);
    EXPECT_TRUE(reader.valid());
    EXPECT_EQ(tags, (std::vector<u32>{0x00555043, 0x004d4152, sio1->id(), sio0->id(), cd_controller::chunk_id,
                                      mdec_device::chunk_id, ramcr_device::chunk_id, ps1_intc::chunk_id,
                                      ps1dmac::chunk_id, spu_device::chunk_id, root_counters::chunk_id, disc_tag}));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(state_files, saved_loaded_and_saved_again_is_byte_identical) {
    std::string first = dir.file("first.qst"), second = dir.file("second.qst");
    ASSERT_TRUE(save_state_file(first.c_str()));
    // Move the machine on, then go back.
    for (int i = 0; i < 5; ++i)
        run_frame();
    u32 count_later = ram_word(0x100);
    ASSERT_TRUE(load_state_file(first.c_str()));
    EXPECT_NE(ram_word(0x100), count_later);
    EXPECT_EQ(frame_end, 0u);  // the frame measurement restarts
    ASSERT_TRUE(save_state_file(second.c_str()));
    std::string a = read_file(first), b = read_file(second);
    ASSERT_GT(a.size(), ps1_ram_size);
    ASSERT_EQ(a.size(), b.size());
    size_t differ = std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
    EXPECT_EQ(differ, a.size()) << "first difference at byte " << differ << ", chunk " << chunk_at(a, differ);

    // And the machine runs on from it as it did the first time.
    for (int i = 0; i < 5; ++i)
        run_frame();
    EXPECT_EQ(ram_word(0x100), count_later);
}

TEST_F(state_files, bad_files_are_refused_and_change_nothing) {
    std::string good = dir.file("good.qst");
    ASSERT_TRUE(save_state_file(good.c_str()));
    std::string bytes = read_file(good);
    struct bad_case {
        const char* name;
        std::string content;
    };
    // The processor chunk comes first; its event list ends with a zero id,
    // the cache control word and the run loop's leftover after it. Made
    // non-zero, the list runs past the chunk: the registers before it read
    // fine, so only putting the machine back keeps them unchanged.
    std::string events_cut = bytes;
    u64 cpu_length = 0;
    std::memcpy(&cpu_length, events_cut.data() + 8, 8);
    events_cut[16 + cpu_length - 12] = 1;
    // The last chunk (the root counters') cut to nothing: its device
    // refuses it, so the file is refused too.
    std::string counters_empty = bytes.substr(0, chunk_start(bytes, root_counters::chunk_id));
    counters_empty += std::string(reinterpret_cast<const char*>(&root_counters::chunk_id), 4) + std::string(8, '\0');
    const bad_case cases[] = {
        {"empty", ""},
        {"not a state file", "hello world, not a state"},
        {"cut in the memory chunk", bytes.substr(0, 700 + ps1_ram_size / 2)},
        {"cut after the magic", bytes.substr(0, 4)},
        {"cut in a chunk header", bytes.substr(0, 10)},
        {"event list cut short", events_cut},
        {"a device chunk its device refuses", counters_empty},
    };
    for (int i = 0; i < 3; ++i)
        run_frame();
    std::vector<u8> ram_before(ps1_ram, ps1_ram + ps1_ram_size);
    u32 pc_before = r3000->pc;
    // The whole machine, as a state file saved now.
    std::string machine = dir.file("machine.qst");
    ASSERT_TRUE(save_state_file(machine.c_str()));
    const std::string machine_before = read_file(machine);
    for (const bad_case& c : cases) {
        fe.messages.clear();
        std::string path = dir.write("bad.qst", c.content);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(load_state_file(path.c_str())) << c.name;
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(fe.messages.size(), 1u) << c.name;
        EXPECT_NE(fe.messages[0].find("is not a usable state file"), std::string::npos) << c.name;
        EXPECT_TRUE(std::equal(ram_before.begin(), ram_before.end(), ps1_ram)) << c.name;
        EXPECT_EQ(r3000->pc, pc_before) << c.name;
        ASSERT_TRUE(save_state_file(machine.c_str()));
        EXPECT_TRUE(read_file(machine) == machine_before) << c.name << ": the machine changed";
    }
}

// A saved file with the processor's slice left mid-way and counter 5 given
// a far compare, an odd mode and a target: the slice is refused (a file is
// written between slices), and a compare from the file is never taken.
TEST_F(state_files, damaged_slice_and_counter_fields) {
    std::string good = dir.file("good.qst");
    ASSERT_TRUE(save_state_file(good.c_str()));
    const std::string bytes = read_file(good);
    auto put = [](std::string& b, size_t at, u64 v, int width) {
        for (int i = 0; i < width; ++i)
            b[at + i] = char(v >> (8 * i));
    };
    const size_t counter5 = chunk_start(bytes, root_counters::chunk_id) + 12 + 5 * 32;
    std::string counter_only = bytes;
    put(counter_only, counter5 + 8, 0xffff000000000000ull, 8);
    put(counter_only, counter5 + 16, 0xffffffffu, 4);
    put(counter_only, counter5 + 20, 0x38ffu, 4);
    std::string both = counter_only;
    put(both, 16 + 8, 0x2c0000u, 4);  // budget_left, in the processor chunk's payload

    std::string path = dir.write("bad.qst", both);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load_state_file(path.c_str()));
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("a machine chunk could not be read"), std::string::npos) << said;
    ASSERT_EQ(fe.messages.size(), 1u);
    EXPECT_NE(fe.messages[0].find("is not a usable state file"), std::string::npos);

    // The counter's fields alone are what its registers can hold: the file
    // loads, the compare follows from the target, and frames end.
    path = dir.write("counter.qst", counter_only);
    ASSERT_TRUE(load_state_file(path.c_str()));
    EXPECT_EQ(rcnt->state_of(5).target, 0x38ffu);
    EXPECT_LT(rcnt->state_of(5).compare, 0x1000000000ull);
    for (int i = 0; i < 3; ++i)
        run_frame();
}

// The cache control word closes the processor chunk; a file of a version
// that did not keep it loads with the value the BIOS leaves there.
TEST_F(state_files, cache_control_is_kept_and_older_files_load_the_bios_value) {
    r3000->cpu_write_mem32(cache_control_address, 0x00000888);
    std::string path = dir.file("cache.qst");
    ASSERT_TRUE(save_state_file(path.c_str()));
    std::string bytes = read_file(path);
    r3000->cpu_write_mem32(cache_control_address, 0);
    ASSERT_TRUE(load_state_file(path.c_str()));
    EXPECT_EQ(r3000->cache_control, 0x888u);

    u64 cpu_length = 0;
    std::memcpy(&cpu_length, bytes.data() + 8, 8);
    std::string older = bytes;
    // Older files end the chunk with the event list: no cache control word,
    // no run loop leftover.
    older.erase(16 + cpu_length - 8, 8);
    cpu_length -= 8;
    std::memcpy(older.data() + 8, &cpu_length, 8);
    std::string old_path = dir.write("older.qst", older);
    ASSERT_TRUE(load_state_file(old_path.c_str()));
    EXPECT_EQ(r3000->cache_control, cache_control_bios);
}

TEST_F(state_files, a_missing_file_or_folder_is_reported) {
    EXPECT_FALSE(load_state_file(dir.file("none.qst").c_str()));
    ASSERT_EQ(fe.messages.size(), 1u);
    EXPECT_NE(fe.messages[0].find("File not found: Could not open"), std::string::npos);
    EXPECT_FALSE(save_state_file(dir.file("no/such/folder/x.qst").c_str()));
    ASSERT_EQ(fe.messages.size(), 2u);
    EXPECT_NE(fe.messages[1].find("Unable to create file: Could not create"), std::string::npos);
}

TEST_F(state_files, quick_save_and_load_by_slot) {
    quick_load(2);  // an empty slot says so on the screen, no message box
    EXPECT_TRUE(fe.messages.empty());
    EXPECT_EQ(osd_message(), "Quick-save slot 2 is empty");
    EXPECT_EQ(osd_message_frames(), 120u);

    quick_save(3);
    std::string path = settings.save_state_path + "/quicksave_none_3.qst";
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(osd_message(), "Saved quicksave_none_3.qst...");
    EXPECT_EQ(osd_message_frames(), 120u);
    u32 saved_count = ram_word(0x100);

    for (int i = 0; i < 4; ++i)
        run_frame();
    quick_load(3);
    EXPECT_EQ(osd_message(), "Loaded quicksave_none_3.qst...");
    EXPECT_EQ(ram_word(0x100), saved_count);

    // A bad file in the slot: reported, and no "Loaded".
    std::ofstream(settings.save_state_path + "/quicksave_none_4.qst") << "ARS2 short";
    set_osd_message(0, "");
    testing::internal::CaptureStdout();
    quick_load(4);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(osd_message_frames(), 0u);
    EXPECT_EQ(fe.messages.size(), 1u);
}

// Two discs whose boot files share a name (PSX.EXE) but not their
// contents: quick saves of the one and the other have names of their own,
// a state of the one is asked about (and refused without a window) while
// the other is in the drive, and a quick save under the name older builds
// gave it still loads.
TEST_F(state_files, a_state_knows_the_disc_it_was_made_with) {
    auto write_disc = [&](const char* stem, const std::string& program) {
        iso_image iso(30);
        iso.volume_descriptor(20, 2048);
        iso.begin_directory(20, 20, 20);
        const std::string cnf = "BOOT = cdrom:\\PSX.EXE;1\r\n";
        iso.add("SYSTEM.CNF;1", 24, static_cast<u32>(cnf.size()), false);
        iso.add("PSX.EXE;1", 25, static_cast<u32>(program.size()), false);
        iso.put_text(24, cnf);
        iso.put_text(25, program);
        const std::string path = dir.file(std::string(stem) + ".iso");
        write_bytes(path, iso.bytes);
        return path;
    };
    const std::string a = write_disc("a", "first program"), b = write_disc("b", "second program");
    attach_cd(a.c_str());
    ASSERT_EQ(get_boot_name(), "PSX.EXE");
    const std::string name_a = get_disc_name();
    quick_save(1);
    attach_cd(b.c_str());
    const std::string name_b = get_disc_name();
    EXPECT_NE(name_a, name_b);
    EXPECT_EQ(name_a.rfind("PSX.EXE-", 0), 0u) << name_a;
    quick_save(1);
    for (const std::string& name : {name_a, name_b})
        EXPECT_TRUE(std::filesystem::exists(settings.save_state_path + "/quicksave_" + name + "_1.qst")) << name;

    const std::string state_a = settings.save_state_path + "/quicksave_" + name_a + "_1.qst";
    const struct {
        bool someone_answers, answer;
        bool loads;
        u32 confirms;
    } cases[] = {
        {false, true, false, 0},  // headless: refused, said why
        {true, false, false, 1},  // asked, and the user said no
        {true, true, true, 1},    // asked, and the user said yes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.someone_answers << c.answer);
        fe.someone_answers = c.someone_answers;
        fe.confirm_answer = c.answer;
        fe.confirms = 0;
        fe.messages.clear();
        testing::internal::CaptureStdout();
        EXPECT_EQ(load_state_file(state_a.c_str()), c.loads);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fe.confirms, c.confirms);
        ASSERT_FALSE(fe.messages.empty());
        EXPECT_NE(fe.messages.back().find(name_a), std::string::npos) << fe.messages.back();
        EXPECT_NE(fe.messages.back().find(name_b), std::string::npos) << fe.messages.back();
    }
    // The disc's own state loads without a word.
    fe.confirms = 0;
    fe.messages.clear();
    EXPECT_TRUE(load_state_file((settings.save_state_path + "/quicksave_" + name_b + "_1.qst").c_str()));
    EXPECT_EQ(fe.confirms, 0u);
    EXPECT_TRUE(fe.messages.empty());

    // A quick save under the boot file's name alone (an older build's,
    // without a disc record) loads from the slot.
    std::string old_form = read_file(state_a);
    const std::size_t record = 12 + 8 + 7;  // header, identity and length, "PSX.EXE"
    ASSERT_GT(old_form.size(), record);
    u32 last_tag;
    std::memcpy(&last_tag, old_form.data() + old_form.size() - record, 4);
    ASSERT_EQ(last_tag, disc_tag);
    old_form.resize(old_form.size() - record);
    std::ofstream(settings.save_state_path + "/quicksave_PSX.EXE_2.qst", std::ios::binary) << old_form;
    fe.confirms = 0;
    quick_load(2);
    EXPECT_EQ(osd_message(), "Loaded quicksave_PSX.EXE_2.qst...");
    EXPECT_EQ(fe.confirms, 0u);
}

TEST_F(state_files, a_held_save_key_saves_once) {
    fe.hold_key(dik_f1 + 5 + 1);  // F7: slot 2
    fe.keyboard_poll();
    handle_hotkeys();
    EXPECT_TRUE(std::filesystem::exists(settings.save_state_path + "/quicksave_none_2.qst"));
    // Held: not pressed again on the next poll.
    fe.keyboard_poll();
    fe.messages.clear();
    std::filesystem::remove(settings.save_state_path + "/quicksave_none_2.qst");
    handle_hotkeys();
    EXPECT_FALSE(std::filesystem::exists(settings.save_state_path + "/quicksave_none_2.qst"));
}

TEST(boot_names, the_file_part_of_the_boot_line_made_plain) {
    struct name_case {
        const char* line;
        const char* name;
    };
    const name_case cases[] = {
        {"cdrom:\\SLUS_123.45;1", "SLUS_123.45"},
        {"cdrom:SCES_000.01;1", "SCES_000.01"},
        {"cdrom:\\GAME\\MAIN.EXE;1", "MAIN.EXE"},
        {"none", "none"},
        {"unknown", "unknown"},
        {"cdrom:\\A B*?.X;1", "A_B__.X"},
        {"cdrom:\\..;1", "unknown"},
        {"cdrom:\\;1", "unknown"},
    };
    for (const name_case& c : cases)
        EXPECT_EQ(boot_file_name(c.line), c.name) << c.line;
    EXPECT_EQ(quick_save_name("SCES_000.01", 3), "quicksave_SCES_000.01_3.qst");
}

}  // namespace
