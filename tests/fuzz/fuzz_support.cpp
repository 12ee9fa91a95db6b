#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mips/src/r3000.h"
#include "raster/headless_gpu.h"
#include "src/frame.h"
#include "src/frontend.h"
#include "src/headless_frontend.h"
#include "src/machine.h"
#include "src/scheduler.h"
#include "src/settings.h"
#include "src/ps2/ps2_machine.h"
#include "platform/file_system.h"
#include "mips/src/r5900.h"

namespace qel_fuzz {

namespace {

struct quiet_frontend : headless_frontend {
    std::string ini;
    std::string locate_program_file(const char*) override { return ini; }
    bool confirm_warning(std::u16string_view, std::u16string_view, std::u16string_view) override { return true; }
    bool ask_bios_image(std::string*) override { return false; }
};

quiet_frontend& front() {
    static quiet_frontend fe;
    return fe;
}

}  // namespace

std::string scratch_folder() {
    // Made on first use, removed with everything in it when the program ends.
    struct folder {
        std::string path;
        folder() {
            path = (std::filesystem::temp_directory_path() / ("qel-fuzz-" + std::to_string(getpid()))).string();
            std::filesystem::create_directories(path);
        }
        ~folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static folder f;
    return f.path;
}

std::string scratch_file(const std::string& name, const u8* data, size_t size) {
    std::string path = scratch_folder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

namespace {

// The settings and front end every test machine starts from.
bool build_test_machine_settings() {
    destroy_machine();
    ps2_builder = nullptr;
    quiet_frontend& fe = front();
    fe.quiet = true;
    fe.ini = scratch_folder() + "/qel.ini";
    set_frontend(&fe);
    use_soft_gpu_headless();  // packets reach the software rasteriser
    settings = machine_settings{};
    machine_mode = 0;
    settings.bios_path[0] = std::string(QEL_GUEST_DIR) + "/bios_vblank_count.bin";
    settings.save_state_path = scratch_folder();
    settings.cpu_mode[0] = 0;
    // What the PS2 drive keeps on the search path lands in the scratch folder.
    get_file_system()->search_path_text = ";" + scratch_folder() + "/";
    return true;
}

}  // namespace

bool build_test_machine() { return build_test_machine_settings() && build_machine(); }

namespace {

// Fires every event of the queue due within `cycles` of its clock, event
// by event, so each handler sees the clock at its own time.
void advance_queue(event_queue& q, u64& time, bool (*run)(), u64 cycles) {
    u64 end = time + cycles;
    for (int guard = 0; guard < 4096; ++guard) {
        event_record* head = q.head_record();
        if (!head || s64(head->time) > s64(end))
            break;
        if (s64(head->time) > s64(time))
            time = head->time;
        if (!run())
            break;
    }
    time = end;
    run();
}

}  // namespace

void advance(u32 cycles) { advance_queue(ps1_queue, ps1_time, run_due_events, cycles); }

script_bus ps1_bus() {
    return {ps1_ram,
            [](u32 address, u32 width) -> u64 {
                if (width == 1) return r3000->cpu_read_mem8(address);
                if (width == 2) return r3000->cpu_read_mem16(address);
                return r3000->cpu_read_mem32(address);
            },
            [](u32 address, u32 width, u64 value) {
                if (width == 1) r3000->cpu_write_mem8(address, u8(value));
                else if (width == 2) r3000->cpu_write_mem16(address, u16(value));
                else r3000->cpu_write_mem32(address, u32(value));
            },
            advance};
}

void poke_registers(input_reader& in, const std::vector<register_range>& registers, u32 max_steps,
                    const script_bus& bus) {
    u32 total = 0;
    for (const register_range& r : registers)
        total += r.count;
    for (u32 step = 0; step < max_steps && !in.empty(); ++step) {
        u8 op = in.u8_();
        switch (op & 3) {
        case 0:
        case 1: {
            u32 n = (total > 256 ? in.u16_() : in.u8_()) % total;
            const register_range* r = registers.data();
            while (n >= r->count) {
                n -= r->count;
                ++r;
            }
            u32 address = r->base + n * (r->stride ? r->stride : r->width);
            if (op & 1) {
                bus.read(address, r->width);
            } else {
                u64 value = in.u32_();
                if (r->width == 8)
                    value |= u64(in.u32_()) << 32;
                bus.write(address, r->width, value);
            }
            break;
        }
        case 2:
            bus.advance(in.u16_() * 16u);
            break;
        default: {
            // A word of RAM in the first 64 KB above 0x10000, where the
            // harnesses' DMA lists and blocks point.
            u32 offset = 0x10000 + (in.u16_() & 0xfffc);
            u32 value = in.u32_();
            std::memcpy(bus.ram + offset, &value, 4);
            break;
        }
        }
    }
}

void run_register_script(const u8* data, size_t size, const std::vector<register_range>& registers, u32 settle) {
    if (!build_test_machine())
        return;
    input_reader in(data, size);
    poke_registers(in, registers, 20000);
    advance(settle);
}

bool build_ps2_test_machine() {
    if (!build_test_machine_settings())
        return false;
    use_ps2_mode();
    machine_mode = 1;
    settings.bios_path[1] = std::string(QEL_GUEST_DIR) + "/ps2_hello.bin";
    settings.cpu_mode = {0, 0};
    return build_machine() && ps2_side && r5900;
}

void advance_ps2(u32 iop_cycles) {
    // In rounds, so that each side sees the other's work between them.
    for (u32 round = 0; round < 8; ++round) {
        advance_queue(ps1_queue, ps1_time, run_due_events, iop_cycles / 8);
        advance_queue(ps2_queue, ps2_time, run_due_ps2_events, u64(iop_cycles));
    }
}

void run_ps2_register_script(const u8* data, size_t size, const std::vector<register_range>& registers,
                             bool main_bus, u32 settle) {
    if (!build_ps2_test_machine())
        return;
    script_bus bus = ps1_bus();
    bus.advance = advance_ps2;
    if (main_bus) {
        // Through the unmapped, uncached window onto the physical space.
        bus = {ee_ram,
               [](u32 address, u32 width) -> u64 {
                   u32 v = 0xa0000000u | address;
                   return width == 8 ? r5900->cpu_read64(v) : r5900->cpu_read32(v);
               },
               [](u32 address, u32 width, u64 value) {
                   u32 v = 0xa0000000u | address;
                   if (width == 8) r5900->cpu_write64(v, value);
                   else r5900->cpu_write32(v, u32(value));
               },
               advance_ps2};
    }
    input_reader in(data, size);
    poke_registers(in, registers, 20000, bus);
    advance_ps2(settle);
}

}  // namespace qel_fuzz
