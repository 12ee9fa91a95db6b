/*
 * Judges a path by its spelling alone, without opening the device.
 */
#include "src/cd_drives.h"

#include <algorithm>

bool is_cd_drive_path(std::string_view path) {
    constexpr std::string_view dev = "/dev/";
    if (path.substr(0, dev.size()) != dev)
        return false;
    std::string_view name = path.substr(dev.size());
    struct kind {
        std::string_view prefix;
        bool number_required;
    };
    static constexpr kind kinds[] = {{"sr", true},    {"scd", true}, {"cdrom", false},
                                     {"cdrw", false}, {"dvd", false}, {"dvdrw", false}};
    for (const kind& k : kinds) {
        if (name.substr(0, k.prefix.size()) != k.prefix)
            continue;
        std::string_view rest = name.substr(k.prefix.size());
        // For "dvdrw" the "dvd" row leaves "rw", which is not a number, so the search goes on to
        // the longer prefix.
        if (rest.empty() ? k.number_required
                         : !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        // At most three digits: sr999 is accepted, sr1000 is not.
        return rest.size() <= 3;
    }
    return false;
}
