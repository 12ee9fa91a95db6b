/*
 * Holds the installed input source and falls back to a do-nothing one.
 */
#include "src/host_input.h"

namespace {
host_input headless;
host_input* installed = nullptr;
}  // namespace

host_input& get_host_input() { return installed ? *installed : headless; }
void set_host_input(host_input* input) { installed = input; }
