// The whole PS2 machine on the headless front end for a benchmark: a test
// ROM of tests/guest, both processors in one execution mode.
#pragma once

#include <string>

#include "src/headless_frontend.h"
#include "src/machine.h"
#include "src/ps2/ps2_console.h"
#include "src/ps2/ps2_machine.h"
#include "src/settings.h"

struct ps2_bench_machine {
    headless_frontend fe;
    bool built = false;
    ps2_bench_machine(const char* rom, u32 mode) {
        fe.quiet = true;
        set_frontend(&fe);
        set_console_sink([](char) {});
        use_ps2_mode();
        machine_mode = 1;
        settings.bios_path[1] = std::string(QEL_GUEST_DIR) + "/" + rom;
        settings.cpu_mode = {mode, mode};
        built = build_machine();
    }
    ~ps2_bench_machine() {
        if (built)
            destroy_machine();
        machine_mode = 0;
        set_console_sink(nullptr);
        set_frontend(nullptr);
    }
};
