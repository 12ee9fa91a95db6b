// Hand-built ADPCM data for the sound tests.
#pragma once

#include <array>
#include <vector>

#include "platform/types.h"

// One 16-byte block: header (filter << 4 | shift), flags, 28 nibbles.
inline std::array<u8, 16> adpcm_block(u8 shift, u8 filter, u8 flags, const std::array<u8, 28>& nibbles) {
    std::array<u8, 16> b{};
    b[0] = u8(filter << 4 | (shift & 15));
    b[1] = flags;
    for (int i = 0; i < 28; ++i)
        b[2 + i / 2] |= u8((nibbles[i] & 15) << ((i & 1) * 4));
    return b;
}

// A block whose 28 nibbles all hold n.
inline std::array<u8, 16> flat_block(u8 n, u8 flags, u8 shift = 0, u8 filter = 0) {
    std::array<u8, 28> nib;
    nib.fill(n);
    return adpcm_block(shift, filter, flags, nib);
}

// A block of varied nibbles (a ramp starting at seed).
inline std::array<u8, 16> ramp_block(u8 seed, u8 flags, u8 shift = 4, u8 filter = 1) {
    std::array<u8, 28> nib;
    for (int i = 0; i < 28; ++i)
        nib[i] = u8((seed + i * 5) & 15);
    return adpcm_block(shift, filter, flags, nib);
}

enum : u8 { flag_end = 1, flag_repeat = 2, flag_loop = 4 };
