// Single-precision arithmetic as the PS2's floating-point units do it (the
// R5900's FPU and the vector units): no infinities, NaNs or denormals. An
// operand with the top exponent reads as the largest finite value of its
// sign, a denormal operand as zero, a result too large clamps to the
// largest finite value, a result too small becomes zero, and every result
// is rounded toward zero. Results are computed in double precision under
// the host mode that console_rounding sets, then narrowed once.
#pragma once

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "platform/types.h"

namespace console_float {

constexpr u32 max_bits = 0x7f7fffff;  // the largest finite magnitude
constexpr u32 sign_bit = 0x80000000u;

// Host floating-point mode for as long as the object lives: round toward
// zero, denormals read and written as zero, all exceptions masked; the
// caller's mode comes back afterwards.
class rounding {
public:
    rounding() : saved(_mm_getcsr()) {
        _mm_setcsr((saved & ~0x6000u) | 0x6000u /* toward zero */ | 0x8000u /* FTZ */ |
                   0x0040u /* DAZ */ | 0x1f80u /* all masked */);
    }
    ~rounding() { _mm_setcsr(saved); }
    rounding(const rounding&) = delete;
    rounding& operator=(const rounding&) = delete;

private:
    u32 saved;
};

inline u32 bits_of(float f) {
    u32 b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float float_of(u32 b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// The bits as the console reads them: denormals are zero, the top exponent
// is the largest finite value, both with their sign.
inline u32 normal_bits(u32 b) {
    u32 e = (b >> 23) & 0xff;
    if (e == 0)
        return b & sign_bit;
    if (e == 0xff)
        return (b & sign_bit) | max_bits;
    return b;
}
inline float operand(u32 b) { return float_of(normal_bits(b)); }

// What narrowing a result did besides rounding.
struct narrowed {
    u32 bits;
    bool overflow;
    bool underflow;
};

// A double-precision result as the console stores it (call under rounding).
inline narrowed narrow(double d) {
    double m = std::fabs(d);
    u32 sign = std::signbit(d) ? sign_bit : 0;
    if (m > 3.4028234663852886e38)
        return {sign | max_bits, true, false};
    if (m != 0 && m < 1.1754943508222875e-38)
        return {sign, false, true};
    return {bits_of(static_cast<float>(d)), false, false};
}

}  // namespace console_float
