// The names of physical CD drives: block devices under /dev (/dev/srN,
// /dev/scdN, /dev/cdrom...). Telling a drive from a disc image's path
// needs no window, so the machine core asks this too.
#pragma once

#include <string_view>

// A CD drive is named by its device path: /dev/srN, /dev/scdN, /dev/cdrom,
// /dev/cdromN, /dev/cdrw[N], /dev/dvd[N] or /dev/dvdrw[N].
bool is_cd_drive_path(std::string_view path);
