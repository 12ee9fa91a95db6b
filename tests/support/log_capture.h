// Turns logging on for a test's lifetime and hands back the lines logged
// on one channel since, without their stamps.
#pragma once

#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/log_store.h"

// Marks the shared store's line count at construction and formats lines from that index on at each
// call, so earlier output stays out and later calls see newer lines.
class log_capture {
public:
    log_capture() : store(log_store::instance()), first(store.line_count()) { log_enable(true); }
    ~log_capture() { log_enable(false); }
    // A copy's destructor would switch logging off while the original still lives.
    log_capture(const log_capture&) = delete;
    log_capture& operator=(const log_capture&) = delete;

    std::vector<std::string> lines(int channel) {
        std::vector<std::string> out;
        u32 count = store.line_count();
        for (u32 i = first; i < count; ++i) {
            char buffer[4096];
            s32 c = -1;
            if (!store.format_line(i, false, buffer, sizeof buffer, &c) || c != channel)
                continue;
            std::string text = buffer;
            // Cuts after the first "] ", so "[12] ready" gives "ready"; without one the line stays
            // whole.
            size_t cut = text.find("] ");
            out.push_back(cut == std::string::npos ? text : text.substr(cut + 2));
        }
        return out;
    }
    bool has(int channel, const std::string& line) {
        for (const std::string& l : lines(channel))
            if (l == line)
                return true;
        return false;
    }

private:
    // Must stay declared before first, whose initializer reads through it.
    log_store& store;
    u32 first;
};
