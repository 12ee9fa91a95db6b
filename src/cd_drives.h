// Physical CD drives as the host names them: block devices under /dev
// (/dev/srN, /dev/scdN, /dev/cdrom...). No window is needed to list them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A CD drive is named by its device path: /dev/srN, /dev/scdN, /dev/cdrom,
// /dev/cdrw, /dev/dvd, /dev/dvdrw, the last four with an optional number.
bool is_cd_drive_path(std::string_view path);
// The drive paths present on this machine that are block devices.
std::vector<std::string> list_cd_drives();
// What -x prints: one line per drive, or that none was found.
void print_cd_drives();
