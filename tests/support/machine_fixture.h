// A PS1 machine around a test BIOS, with the headless front end
// registered quietly and the settings file in a scratch folder; every
// global the machine and the start-up keep is reset before and after.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_system.h"

#include "src/frame.h"
#include "src/frontend.h"
#include "src/headless_frontend.h"
#include "src/host_display.h"
#include "src/host_input.h"
#include "src/machine.h"
#include "src/qel.h"
#include "src/scheduler.h"
#include "src/settings.h"
#include "support/scratch_dir.h"

struct test_frontend : headless_frontend {
    std::string ini;
    // Run once the machine is built, before its first frame (may be empty).
    std::function<void()> before_frames;
    void main_loop() override {
        if (before_frames)
            before_frames();
        headless_frontend::main_loop();
    }
    bool confirm_answer = true;
    u32 confirms = 0;
    bool someone_answers = false;  // as a front end with a window
    bool headless() override { return !someone_answers; }
    u32 bios_requests = 0;
    std::string locate_program_file(const char*) override { return ini; }
    std::string chosen_bios;  // what the BIOS file dialog answers, empty: cancelled
    bool confirm_warning(std::u16string_view text, std::u16string_view, std::u16string_view) override {
        ++confirms;
        show_warning(u"Warning", text);
        return confirm_answer;
    }
    bool ask_bios_image(std::string* path) override {
        ++bios_requests;
        if (!chosen_bios.empty()) {
            *path = chosen_bios;
            return true;
        }
        return headless_frontend::ask_bios_image(path);
    }
};

inline void reset_machine_globals() {
    destroy_machine();
    settings = machine_settings{};
    apply_sound_config();
    switches = switch_overrides{};
    settings_path.clear();
    machine_mode = 0;
    pad_mode = -1;
    status_display = false;
    pacer = frame_pacer{};
    pause_mask = 0;
    paused = false;
    frame_count = 0;
    frame_start = frame_end = 0;
    eject_memory_card(0);
    eject_memory_card(1);
    set_connector_pad(0, -1);
    set_connector_pad(1, -1);
    set_host_input(nullptr);
    set_host_display(nullptr);
    ps1_queue.set_windows(0, 0);
}

inline std::string guest_bios(const char* name) { return std::string(QEL_GUEST_DIR) + "/" + name + ".bin"; }

struct machine_fixture : ::testing::Test {
    scratch_dir dir;
    test_frontend fe;

    machine_fixture() {
        reset_machine_globals();
        fe.quiet = true;
        fe.ini = dir.file("qel.ini");
        set_frontend(&fe);
        settings.bios_path[0] = guest_bios("bios_vblank_count");
        settings.save_state_path = dir.path() + "saves";
        settings.cpu_mode[0] = 0;
        // Files looked up on the search path (the PS2 drive's cmos.bin)
        // are found and made in the scratch folder.
        get_file_system()->search_path_text = ";" + dir.path();
    }
    ~machine_fixture() override {
        reset_machine_globals();
        get_file_system()->search_path_text = ";";
        set_frontend(nullptr);
    }

    // A front end of the test's own in place of fe, set up the same way.
    void use_frontend(test_frontend& other) {
        other.quiet = true;
        other.ini = fe.ini;
        set_frontend(&other);
    }

    u32 ram_word(u32 address) const {
        u32 v = 0;
        std::memcpy(&v, ps1_ram + (address & (ps1_ram_size - 1)), 4);
        return v;
    }
};
