/*
 * Matches the guest's 32 reverb register values to a row of known settings, and runs a stereo
 * reverb from that row's 13 parameters. find_reverb_preset does the lookup, and
 * reverb_unit::process takes the parameters as p. process works out gains and delays afresh on
 * each call, while the delay lines, the last two inputs and the write position stay in the unit,
 * so echoes carry over from one buffer to the next.
 */
#include "src/spu_reverb.h"

#include <algorithm>

namespace {

constexpr std::array<u16, 32> echo_regs{0x0001, 0x0001, 0x7fff, 0x7fff, 0x0000, 0x0000, 0x0000, 0x8100,
                                        0x0000, 0x0000, 0x1fff, 0x0fff, 0x1005, 0x0005, 0x0000, 0x0000,
                                        0x1005, 0x0005, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                                        0x0000, 0x0000, 0x1004, 0x1002, 0x0004, 0x0002, 0x8000, 0x8000};

// Differs from echo_regs only in entry 7, 0 instead of 0x8100, which is enough for the lookup to
// tell the two rows apart.
constexpr std::array<u16, 32> delay_regs = [] {
    auto r = echo_regs;
    r[7] = 0;
    return r;
}();

// With p1 at 0, process takes its early path and adds the input without reverb.
constexpr std::array<float, 13> silent{};

// Fixed-point gain, truncated toward zero: 0.7832 becomes 25663. Products with it are shifted
// right by 15 afterwards.
s32 gain(float g) { return static_cast<s32>(g * 32767.0f); }

s16 sat(s64 v) { return static_cast<s16>(std::clamp<s64>(v, -32768, 32767)); }

}  // namespace

// The lookup stops at the null name, so a new row must go before the last one, and the array size
// must grow here and in the header.
const std::array<reverb_preset, 11> reverb_presets{{
    {"Reverb off", {}, silent},
    {"Room",
     {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
      0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
      0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000},
     {-0.3112f, 0.7832f, 20.7f, 31.3f, 40.1711f, 51.6803f, 21.7025f, 30.2f, 42.6655f, 48.6691f, 0.8f, 0, 0}},
    {"Studio Small",
     {0x0033, 0x0025, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0, 0x03E4,
      0x031B, 0x03A4, 0x02AF, 0x0372, 0x0266, 0x031C, 0x025D, 0x025C, 0x018E, 0x022F, 0x0135,
      0x01D2, 0x00B7, 0x018F, 0x00B5, 0x00B4, 0x0080, 0x004C, 0x0026, 0x8000, 0x8000},
     {-0.3112f, 0.7832f, 24.7f, 44.3f, 49.1711f, 59.6803f, 27.7025f, 38.2f, 51.6655f, 59.6691f, 0.6462f, 0, 0}},
    {"Studio Medium",
     {0x00B1, 0x007F, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
      0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305,
      0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x8000, 0x8000},
     {-0.3112f, 0.7832f, 37.7f, 62.3f, 82.1711f, 71.6803f, 43.7025f, 62.2f, 85.6655f, 78.6691f, 0.6462f, 0, 0}},
    {"Studio Large",
     {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xA680, 0x5680, 0x52C0, 0x0DFB,
      0x0B58, 0x0D09, 0x0A3C, 0x0BD9, 0x0973, 0x0B59, 0x08DA, 0x08D9, 0x05E9, 0x07EC, 0x04B0,
      0x06EF, 0x03D2, 0x05EA, 0x031D, 0x031C, 0x0238, 0x0154, 0x00AA, 0x8000, 0x8000},
     {-0.3112f, 0.7832f, 37.7f, 62.3f, 82.1711f, 71.6803f, 43.7025f, 62.2f, 85.6655f, 78.6691f, 0.8462f, 0, 0}},
    {"Hall",
     {0x01A5, 0x0139, 0x6000, 0x5000, 0x4C00, 0xB800, 0xBC00, 0xC000, 0x6000, 0x5C00, 0x15BA,
      0x11BB, 0x14C2, 0x10BD, 0x11BC, 0x0DC1, 0x11C0, 0x0DC3, 0x0DC0, 0x09C1, 0x0BC4, 0x07C1,
      0x0A00, 0x06CD, 0x09C2, 0x05C1, 0x05C0, 0x041A, 0x0274, 0x013A, 0x8000, 0x8000},
     {-0.4222f, 0.8889f, 20.37f, 79.63f, 107.4f, 94.44f, 31.47f, 72.22f, 116.66f, 105.55f, 0.8889f, 0, 0}},
    {"Space Echo",
     {0x033D, 0x0231, 0x7E00, 0x5000, 0xB400, 0xB000, 0x4C00, 0xB000, 0x6000, 0x5400, 0x1ED6,
      0x1A31, 0x1D14, 0x183B, 0x1BC2, 0x16B2, 0x1A32, 0x15EF, 0x15EE, 0x1055, 0x1334, 0x0F2D,
      0x11F6, 0x0C5D, 0x1056, 0x0AE1, 0x0AE0, 0x07A2, 0x0464, 0x0232, 0x8000, 0x8000},
     {0.3951f, 0.7552f, 36.7138f, 134.6171f, 24.4758f, 194.0596f, 54.1932f, 90.907f, 29.7174f, 200.0f,
      0.9301f, 109.2563f, 0.4222f}},
    {"Echo", echo_regs, silent},
    {"Delay", delay_regs, silent},
    {"Half Echo",
     {0x0017, 0x0013, 0x70F0, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0x8500, 0x5F80, 0x54C0, 0x0371,
      0x02AF, 0x02E5, 0x01DF, 0x02B0, 0x01D7, 0x0358, 0x026A, 0x01D6, 0x011E, 0x012D, 0x00B1,
      0x011F, 0x0059, 0x01A0, 0x00E3, 0x0058, 0x0040, 0x0028, 0x0014, 0x8000, 0x8000},
     {0.3951f, 0.7552f, 36.7138f, 134.6171f, 24.4758f, 194.0596f, 54.1932f, 90.907f, 29.7174f, 200.0f,
      0.7301f, 109.2563f, 0.7222f}},
    {nullptr, {}, silent},
}};

// All 32 values must be equal; a single different register gives null. All-zero registers find the
// first row, so reverb off is a match and not null.
const reverb_preset* find_reverb_preset(const u16 regs[32]) {
    for (const reverb_preset& p : reverb_presets) {
        if (!p.name)
            break;
        if (std::equal(p.regs.begin(), p.regs.end(), regs))
            return &p;
    }
    return nullptr;
}

reverb_unit::reverb_unit(u32 rate_hz, u32 line_length) : rate(rate_hz) {
    // A power of two, so positions wrap with a mask.
    length = 1;
    // Rounds up, so 5000 gives 8192. Larger requests stop at 0x100000, and process shortens delays
    // that don't fit.
    while (length < line_length && length < 0x100000)
        length <<= 1;
    mask = length - 1;
    for (side& s : sides) {
        for (auto& c : s.comb)
            c.assign(length, 0);
        s.input.assign(length, 0);
        s.sum.assign(length, 0);
        s.allpass.assign(length, 0);
    }
}

void reverb_unit::process(s16* out, const s16* in, const float* p, s16 left_volume, s16 right_volume,
                          u32 bytes) {
    u32 n = bytes / 4;
    // The lines, input history and pos are left as they were, so an old tail resumes once a later
    // call has p1 above 0. The volumes are not applied here.
    if (p[1] <= 0) {
        for (u32 i = 0; i < 2 * n; ++i)
            out[i] = sat(s64(out[i]) + in[i]);
        return;
    }
    const s64 level = gain(p[1]), feedback = gain(p[0]);
    const s64 comb_gain = gain(p[10]), ap_gain = gain(p[12]);
    // Milliseconds to samples, rounded down to a multiple of 4: 31.3 ms at 48000 Hz is 1502, then
    // 1500. The cap matters because a delay of a full line or more would wrap under the mask onto
    // newer samples.
    auto delay = [&](float ms) {
        u32 d = static_cast<u32>(float(rate) * ms / 1000.0f) & ~3u;
        return std::min(d, length - 4);
    };
    u32 d[2][4];
    for (int k = 0; k < 4; ++k) {
        d[0][k] = delay(p[2 + k]);
        d[1][k] = delay(p[6 + k]);
    }
    const u32 ap = delay(p[11]);
    const s64 vol[2] = {left_volume, right_volume};
    for (u32 i = 0; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            side& s = sides[c];
            s16 x = in[2 * i + c];
            // Input filter.
            s64 v = level * (s64(s.x2) + ((feedback * s.input[(pos - 1) & mask]) >> 15) + x);
            // Clamped before the shift: 0x40000000 >> 15 is 32768, one past the largest s16.
            s16 filtered = v < -0x40000000 ? s16(-32768) : v >= 0x40000000 ? s16(0x7fff) : s16(v >> 15);
            s.input[pos] = filtered;
            s.x2 = s.x1;
            s.x1 = x;
            // Four combs, averaged.
            s64 total = 0;
            for (int k = 0; k < 4; ++k) {
                // Each comb adds the filtered input from d samples ago to its own scaled output
                // from the same point, so an echo repeats every d samples. The mask handles the
                // wrap: pos 100 with a delay of 912 in a line of 8192 reads index 7380.
                u32 back = (pos - d[c][k]) & mask;
                s16 y = sat(s64(s.input[back]) + ((comb_gain * s.comb[k][back]) >> 15));
                s.comb[k][pos] = y;
                total += y;
            }
            s64 w = total >> 2;
            // A delay under 4 samples rounds to 0 and skips this stage. Otherwise w becomes the
            // comb average from ap samples ago, plus the scaled difference between this stage's
            // output back then and the current filtered input.
            if (ap) {
                u32 back = (pos - ap) & mask;
                s.sum[pos] = sat(w);
                w = sat(((ap_gain * (s64(s.allpass[back]) - s.input[pos])) >> 15) + s.sum[back]);
                s.allpass[pos] = s16(w);
            }
            // The volume scales only the wet part; the input itself is added at full level. A
            // negative volume inverts the wet signal.
            out[2 * i + c] = sat(s64(in[2 * i + c]) + ((w * vol[c]) >> 15) + out[2 * i + c]);
        }
        // Advances once per stereo pair, after both channels, because the two sides share pos.
        pos = (pos + 1) & mask;
    }
}
