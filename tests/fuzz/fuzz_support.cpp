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

bool build_test_machine() {
    destroy_machine();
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
    return build_machine();
}

void advance(u32 cycles) {
    u64 end = ps1_time + cycles;
    // Event by event, so each handler sees the clock at its own time.
    for (int guard = 0; guard < 4096; ++guard) {
        event_record* head = ps1_queue.head_record();
        if (!head || s64(head->time) > s64(end))
            break;
        if (s64(head->time) > s64(ps1_time))
            ps1_time = head->time;
        if (!run_due_events())
            break;
    }
    ps1_time = end;
    run_due_events();
}

void poke_registers(input_reader& in, const std::vector<register_range>& registers, u32 max_steps) {
    u32 total = 0;
    for (const register_range& r : registers)
        total += r.count;
    for (u32 step = 0; step < max_steps && !in.empty(); ++step) {
        u8 op = in.u8_();
        switch (op & 3) {
        case 0:
        case 1: {
            u32 n = in.u8_() % total;
            const register_range* r = registers.data();
            while (n >= r->count) {
                n -= r->count;
                ++r;
            }
            u32 address = r->base + n * r->width;
            if (op & 1) {
                if (r->width == 1) r3000->cpu_read_mem8(address);
                else if (r->width == 2) r3000->cpu_read_mem16(address);
                else r3000->cpu_read_mem32(address);
            } else {
                u32 value = in.u32_();
                if (r->width == 1) r3000->cpu_write_mem8(address, u8(value));
                else if (r->width == 2) r3000->cpu_write_mem16(address, u16(value));
                else r3000->cpu_write_mem32(address, value);
            }
            break;
        }
        case 2:
            advance(in.u16_() * 16u);
            break;
        default: {
            // A word of RAM in the first 64 KB above 0x10000, where the
            // harnesses' DMA lists and blocks point.
            u32 offset = 0x10000 + (in.u16_() & 0xfffc);
            u32 value = in.u32_();
            std::memcpy(ps1_ram + offset, &value, 4);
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

}  // namespace qel_fuzz
