// The GTE cases recorded on a console (tests/data/gte_console_cases.txt):
// one command word (all ones for a plain register case), the 64 register
// values written (data 0-31, then control 0-31) and the 64 read back.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/types.h"

namespace qel_test {

constexpr u32 gte_no_command = 0xffffffff;

struct gte_case {
    int line;
    u32 command;
    u32 in[64];
    u32 out[64];
};

// Every case of the file; an unreadable or malformed file gives none.
inline std::vector<gte_case> load_gte_cases() {
    std::vector<gte_case> cases;
    std::ifstream file(std::string(QEL_TEST_SOURCE_DIR) + "/data/gte_console_cases.txt");
    std::string text;
    int line = 0;
    while (std::getline(file, text)) {
        ++line;
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream words(text);
        gte_case c{};
        c.line = line;
        bool ok = static_cast<bool>(words >> std::hex >> c.command);
        for (u32& v : c.in)
            ok = ok && static_cast<bool>(words >> std::hex >> v);
        for (u32& v : c.out)
            ok = ok && static_cast<bool>(words >> std::hex >> v);
        if (!ok)
            return {};
        cases.push_back(c);
    }
    return cases;
}

// "data 12" / "ctrl 31": the register an index 0..63 of a case names.
inline std::string gte_case_register(int index) {
    char name[16];
    std::snprintf(name, sizeof name, "%s %d", index < 32 ? "data" : "ctrl", index & 31);
    return name;
}

}  // namespace qel_test
