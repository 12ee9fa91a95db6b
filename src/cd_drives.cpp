#include "src/cd_drives.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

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
        if (rest.empty() ? k.number_required
                         : !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        return rest.size() <= 3;
    }
    return false;
}

std::vector<std::string> list_cd_drives() {
    std::vector<std::string> out;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* e = readdir(dir)) {
            std::string path = std::string("/dev/") + e->d_name;
            struct stat st;
            if (is_cd_drive_path(path) && stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
                out.push_back(path);
        }
        closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void print_cd_drives() {
    std::vector<std::string> drives = list_cd_drives();
    if (drives.empty())
        std::printf("No CD drives found\n");
    for (const std::string& d : drives) {
        char target[4096];
        ssize_t n = readlink(d.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            std::printf("CD drive: %s -> %s\n", d.c_str(), target);
        } else {
            std::printf("CD drive: %s\n", d.c_str());
        }
    }
}
