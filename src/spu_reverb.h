// The SPU's reverb: the guest's 32 reverb registers are matched against a
// table of known register sets, and the matching preset's parameters drive
// a parametric stereo reverb (input filter, four comb lines, an optional
// all-pass stage) run at the output rate.
#pragma once

#include <array>
#include <vector>

#include "platform/types.h"

struct reverb_preset {
    const char* name;  // null ends the table
    std::array<u16, 32> regs;
    // p0 input filter feedback, p1 input level (<= 0: no reverb), p2-p5 and
    // p6-p9 left and right comb delays in ms, p10 comb feedback, p11
    // all-pass delay in ms (0: none), p12 all-pass gain.
    std::array<float, 13> params;
};

// Ten presets, then the end row.
extern const std::array<reverb_preset, 11> reverb_presets;

// The first preset whose registers equal these, or null.
const reverb_preset* find_reverb_preset(const u16 regs[32]);

class reverb_unit {
public:
    reverb_unit(u32 rate, u32 length);

    // Adds the reverberated `in` to `out`: interleaved stereo 16-bit,
    // bytes / 4 pairs. Volumes are the guest's signed 16-bit registers.
    void process(s16* out, const s16* in, const float* params, s16 left_volume, s16 right_volume,
                 u32 bytes);

    u32 position() const { return pos; }

private:
    struct side {
        std::array<std::vector<s16>, 4> comb;
        std::vector<s16> input, sum, allpass;
        s16 x1 = 0, x2 = 0;
    };
    std::array<side, 2> sides;
    u32 pos = 0;
    u32 length;
    u32 mask;
    u32 rate;
};
