/*
 * Prints the reason and returns false for loaders to pass on.
 */
#include "src/ps2/ps2_port.h"

#include <cstdio>

bool refuse_chunk(const char* device, const char* why) {
    std::printf("%s: state chunk refused: %s\n", device, why);
    return false;
}
