// A PS2 machine around a PS2 test ROM (tests/guest/ps2), built the way
// start-up builds it, with what the main processor writes to its debug
// console collected in text.
#pragma once

#include <string>

#include "src/ps2/ps2_console.h"
#include "src/ps2/ps2_machine.h"
#include "support/machine_fixture.h"

struct ps2_machine_fixture : machine_fixture {
    std::string text;

    ps2_machine_fixture() {
        use_ps2_mode();
        machine_mode = 1;
        settings.bios_path[1] = guest_bios("ps2_hello");
        settings.cpu_mode = {0, 0};
        set_console_sink([this](char c) { text += c; });
    }
    ~ps2_machine_fixture() override {
        destroy_machine();
        set_console_sink(nullptr);
        ps2_builder = nullptr;
    }

    // Frames until the text holds what (at most limit frames); true when it does.
    bool run_until(const std::string& what, int limit = 30) {
        for (int frame = 0; frame < limit; ++frame) {
            if (text.find(what) != std::string::npos)
                return true;
            run_frame();
        }
        return text.find(what) != std::string::npos;
    }
};
