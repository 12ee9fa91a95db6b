/*
 * Falls back to a do-nothing display while the installed pointer is null.
 */
#include "src/host_display.h"

namespace {
host_display headless;
host_display* installed = nullptr;
}  // namespace

host_display& get_host_display() { return installed ? *installed : headless; }
void set_host_display(host_display* display) { installed = display; }
