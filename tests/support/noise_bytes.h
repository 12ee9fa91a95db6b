// Bytes that look random and are the same for a seed, for image data.
#pragma once

#include <vector>

#include "platform/types.h"

inline std::vector<u8> noise_bytes(size_t n, u32 seed) {
    std::vector<u8> out(n);
    for (u8& b : out) {
        seed = seed * 1664525 + 1013904223;
        b = static_cast<u8>(seed >> 24);
    }
    return out;
}
