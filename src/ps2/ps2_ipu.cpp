/*
 * Runs the PS2's image decoding commands as a state machine that can stop at a lack of input or
 * output room and resume. start_command latches a command and run repeats step until it ends or
 * must wait; members such as state, words and index hold the place, so the next dma_in or dma_out
 * continues it. Input goes from in_fifo through the two-half bit buffer to the code tables, and
 * results go through staged and push_output into out_fifo. Decoded coefficients collect in qf,
 * which must be all zero between blocks.
 */
#include "src/ps2/ps2_ipu.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#include <emmintrin.h>

#include "mips/src/mips_base.h"
#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/ps2/ps2_intc.h"

namespace {

// ---- The code tables --------------------------------------------------------

enum : u32 { invalid_variant = 1, first_coefficient = 2, later_coefficient = 4 };
// Cannot clash with a run and level pair: the largest run in the tables is 31, so a pair stays far
// below 0xffff, and a level is at least 1, so a pair is never 0, the escape value.
constexpr u32 end_of_block = 0xffff;
constexpr u32 escape = 0;
// Packs the run above an 8-bit level: rl(2, 5) is 0x205. The decoders take them apart again with
// >> 8 and & 0xff.
constexpr u32 rl(u32 run, u32 level) { return run << 8 | level; }
// Cuts a negative value to 16 bits so that its sign does not run into the length stored from bit
// 16 of a table entry: neg(-1) is 0xffff.
constexpr u32 neg(s32 v) { return static_cast<u16>(v); }

// Values 1 to 33 are address increments. 34 (stuffing) and 35 (escape) are markers after which
// IDEC reads another code. The flag on 34 makes the table built with invalid_variant reject
// stuffing, while the one chosen by ctrl_mp1 accepts it. As in the other lists, the null entry
// ends the loop in build_vlc_table and must stay last.
const vlc_entry mba_inc_codes[] = {
    {"1", 1, 0},           {"011", 2, 0},         {"010", 3, 0},         {"0011", 4, 0},
    {"0010", 5, 0},        {"00011", 6, 0},       {"00010", 7, 0},       {"0000111", 8, 0},
    {"0000110", 9, 0},     {"00001011", 10, 0},   {"00001010", 11, 0},   {"00001001", 12, 0},
    {"00001000", 13, 0},   {"00000111", 14, 0},   {"00000110", 15, 0},   {"0000010111", 16, 0},
    {"0000010110", 17, 0}, {"0000010101", 18, 0}, {"0000010100", 19, 0}, {"0000010011", 20, 0},
    {"0000010010", 21, 0}, {"00000100011", 22, 0}, {"00000100010", 23, 0}, {"00000100001", 24, 0},
    {"00000100000", 25, 0}, {"00000011111", 26, 0}, {"00000011110", 27, 0}, {"00000011101", 28, 0},
    {"00000011100", 29, 0}, {"00000011011", 30, 0}, {"00000011010", 31, 0}, {"00000011001", 32, 0},
    {"00000011000", 33, 0}, {"00000001111", 34, invalid_variant},      {"00000001000", 35, 0},
    {nullptr, 0, 0},
};

// Macroblock types: 1 intra, 2 pattern, 4 backward, 8 forward, 16 quant.
const vlc_entry mb_type_i_codes[] = {{"1", 0x01, 0}, {"01", 0x11, 0}, {nullptr, 0, 0}};
// The value is a sum of the flags above: 0x1a is 16 + 8 + 2, so quant, forward and pattern.
const vlc_entry mb_type_p_codes[] = {
    {"1", 0x0a, 0},     {"01", 0x02, 0},     {"001", 0x08, 0},     {"00011", 0x01, 0},
    {"00010", 0x1a, 0}, {"00001", 0x12, 0},  {"000001", 0x11, 0},  {nullptr, 0, 0},
};
const vlc_entry mb_type_b_codes[] = {
    {"10", 0x0c, 0},     {"11", 0x0e, 0},     {"010", 0x04, 0},     {"011", 0x06, 0},
    {"0010", 0x08, 0},   {"0011", 0x0a, 0},   {"00011", 0x01, 0},   {"00010", 0x1e, 0},
    {"000011", 0x1a, 0}, {"000010", 0x16, 0}, {"000001", 0x11, 0},  {nullptr, 0, 0},
};
const vlc_entry mb_type_d_codes[] = {{"1", 0x01, 0}, {nullptr, 0, 0}};

// Here the sign is the last bit of the code itself, 0 for positive and 1 for negative, so no
// separate sign bit is read as for the DCT codes: 010 is 1 and 011 is -1.
const vlc_entry motion_codes[] = {
    {"1", 0, 0},
    {"010", 1, 0},           {"011", neg(-1), 0},         {"0010", 2, 0},          {"0011", neg(-2), 0},
    {"00010", 3, 0},         {"00011", neg(-3), 0},       {"0000110", 4, 0},       {"0000111", neg(-4), 0},
    {"00001010", 5, 0},      {"00001011", neg(-5), 0},    {"00001000", 6, 0},      {"00001001", neg(-6), 0},
    {"00000110", 7, 0},      {"00000111", neg(-7), 0},    {"0000010110", 8, 0},    {"0000010111", neg(-8), 0},
    {"0000010100", 9, 0},    {"0000010101", neg(-9), 0},  {"0000010010", 10, 0},   {"0000010011", neg(-10), 0},
    {"00000100010", 11, 0},  {"00000100011", neg(-11), 0}, {"00000100000", 12, 0}, {"00000100001", neg(-12), 0},
    {"00000011110", 13, 0},  {"00000011111", neg(-13), 0}, {"00000011100", 14, 0}, {"00000011101", neg(-14), 0},
    {"00000011010", 15, 0},  {"00000011011", neg(-15), 0}, {"00000011000", 16, 0}, {"00000011001", neg(-16), 0},
    {nullptr, 0, 0},
};

const vlc_entry dmvector_codes[] = {{"0", 0, 0}, {"10", 1, 0}, {"11", neg(-1), 0}, {nullptr, 0, 0}};

// Bit 5 of the value stands for block 0 and bit 0 for block 5, so 60 (binary 111100) codes the
// four luminance blocks and neither chrominance block.
const vlc_entry cbp_codes[] = {
    {"111", 60, 0},       {"1101", 4, 0},       {"1100", 8, 0},       {"1011", 16, 0},      {"1010", 32, 0},
    {"10011", 12, 0},     {"10010", 48, 0},     {"10001", 20, 0},     {"10000", 40, 0},     {"01111", 28, 0},
    {"01110", 44, 0},     {"01101", 52, 0},     {"01100", 56, 0},     {"01011", 1, 0},      {"01010", 61, 0},
    {"01001", 2, 0},      {"01000", 62, 0},     {"001111", 24, 0},    {"001110", 36, 0},    {"001101", 3, 0},
    {"001100", 63, 0},    {"0010111", 5, 0},    {"0010110", 9, 0},    {"0010101", 17, 0},   {"0010100", 33, 0},
    {"0010011", 6, 0},    {"0010010", 10, 0},   {"0010001", 18, 0},   {"0010000", 34, 0},   {"00011111", 7, 0},
    {"00011110", 11, 0},  {"00011101", 19, 0},  {"00011100", 35, 0},  {"00011011", 13, 0},  {"00011010", 49, 0},
    {"00011001", 21, 0},  {"00011000", 41, 0},  {"00010111", 14, 0},  {"00010110", 50, 0},  {"00010101", 22, 0},
    {"00010100", 42, 0},  {"00010011", 15, 0},  {"00010010", 51, 0},  {"00010001", 23, 0},  {"00010000", 43, 0},
    {"00001111", 25, 0},  {"00001110", 37, 0},  {"00001101", 26, 0},  {"00001100", 38, 0},  {"00001011", 29, 0},
    {"00001010", 45, 0},  {"00001001", 53, 0},  {"00001000", 57, 0},  {"00000111", 30, 0},  {"00000110", 46, 0},
    {"00000101", 54, 0},  {"00000100", 58, 0},  {"000000111", 31, 0}, {"000000110", 47, 0}, {"000000101", 55, 0},
    {"000000100", 59, 0}, {"000000011", 27, 0}, {"000000010", 39, 0}, {"000000001", 0, 0},  {nullptr, 0, 0},
};

// The value is the number of bits of the DC difference that follows the code, not the difference
// itself; state 4 of step_bdec reads those bits. The largest is 11, the limit load_state also
// checks.
const vlc_entry dc_luma_codes[] = {
    {"100", 0, 0},     {"00", 1, 0},       {"01", 2, 0},        {"101", 3, 0},       {"110", 4, 0},
    {"1110", 5, 0},    {"11110", 6, 0},    {"111110", 7, 0},    {"1111110", 8, 0},   {"11111110", 9, 0},
    {"111111110", 10, 0}, {"111111111", 11, 0}, {nullptr, 0, 0},
};
const vlc_entry dc_chroma_codes[] = {
    {"00", 0, 0},        {"01", 1, 0},         {"10", 2, 0},          {"110", 3, 0},
    {"1110", 4, 0},      {"11110", 5, 0},      {"111110", 6, 0},      {"1111110", 7, 0},
    {"11111110", 8, 0},  {"111111110", 9, 0},  {"1111111110", 10, 0}, {"1111111111", 11, 0},
    {nullptr, 0, 0},
};

// Codes of 13 bits and more, the same in both coefficient tables.
#define QEL_LONG_DCT_CODES                                                                                     \
    {"0000000010110", rl(1, 6), 0}, {"0000000010101", rl(1, 7), 0}, {"0000000010100", rl(2, 5), 0},           \
        {"0000000010011", rl(3, 4), 0}, {"0000000010010", rl(5, 3), 0}, {"0000000010001", rl(9, 2), 0},       \
        {"0000000010000", rl(10, 2), 0}, {"0000000011111", rl(22, 1), 0}, {"0000000011110", rl(23, 1), 0},    \
        {"0000000011101", rl(24, 1), 0}, {"0000000011100", rl(25, 1), 0}, {"0000000011011", rl(26, 1), 0},    \
        {"00000000011111", rl(0, 16), 0}, {"00000000011110", rl(0, 17), 0}, {"00000000011101", rl(0, 18), 0}, \
        {"00000000011100", rl(0, 19), 0}, {"00000000011011", rl(0, 20), 0}, {"00000000011010", rl(0, 21), 0}, \
        {"00000000011001", rl(0, 22), 0}, {"00000000011000", rl(0, 23), 0}, {"00000000010111", rl(0, 24), 0}, \
        {"00000000010110", rl(0, 25), 0}, {"00000000010101", rl(0, 26), 0}, {"00000000010100", rl(0, 27), 0}, \
        {"00000000010011", rl(0, 28), 0}, {"00000000010010", rl(0, 29), 0}, {"00000000010001", rl(0, 30), 0}, \
        {"00000000010000", rl(0, 31), 0}, {"000000000011000", rl(0, 32), 0},                                  \
        {"000000000010111", rl(0, 33), 0}, {"000000000010110", rl(0, 34), 0},                                 \
        {"000000000010101", rl(0, 35), 0}, {"000000000010100", rl(0, 36), 0},                                 \
        {"000000000010011", rl(0, 37), 0}, {"000000000010010", rl(0, 38), 0},                                 \
        {"000000000010001", rl(0, 39), 0}, {"000000000010000", rl(0, 40), 0},                                 \
        {"000000000011111", rl(1, 8), 0}, {"000000000011110", rl(1, 9), 0},                                   \
        {"000000000011101", rl(1, 10), 0}, {"000000000011100", rl(1, 11), 0},                                 \
        {"000000000011011", rl(1, 12), 0}, {"000000000011010", rl(1, 13), 0},                                 \
        {"000000000011001", rl(1, 14), 0}, {"0000000000010011", rl(1, 15), 0},                                \
        {"0000000000010010", rl(1, 16), 0}, {"0000000000010001", rl(1, 17), 0},                               \
        {"0000000000010000", rl(1, 18), 0}, {"0000000000010100", rl(6, 3), 0},                                \
        {"0000000000011010", rl(11, 2), 0}, {"0000000000011001", rl(12, 2), 0},                               \
        {"0000000000011000", rl(13, 2), 0}, {"0000000000010111", rl(14, 2), 0},                               \
        {"0000000000010110", rl(15, 2), 0}, {"0000000000010101", rl(16, 2), 0},                               \
        {"0000000000011111", rl(27, 1), 0}, {"0000000000011110", rl(28, 1), 0},                               \
        {"0000000000011101", rl(29, 1), 0}, {"0000000000011100", rl(30, 1), 0},                               \
        {"0000000000011011", rl(31, 1), 0}

// Codes without their sign bit.
const vlc_entry dct_zero_codes[] = {
    {"1", rl(0, 1), first_coefficient}, {"10", end_of_block, later_coefficient}, {"11", rl(0, 1), later_coefficient},
    {"011", rl(1, 1), 0},          {"0100", rl(0, 2), 0},         {"0101", rl(2, 1), 0},
    {"00101", rl(0, 3), 0},        {"00111", rl(3, 1), 0},        {"00110", rl(4, 1), 0},
    {"000110", rl(1, 2), 0},       {"000111", rl(5, 1), 0},       {"000101", rl(6, 1), 0},
    {"000100", rl(7, 1), 0},       {"0000110", rl(0, 4), 0},      {"0000100", rl(2, 2), 0},
    {"0000111", rl(8, 1), 0},      {"0000101", rl(9, 1), 0},      {"000001", escape, 0},
    {"00100110", rl(0, 5), 0},     {"00100001", rl(0, 6), 0},     {"00100101", rl(1, 3), 0},
    {"00100100", rl(3, 2), 0},     {"00100111", rl(10, 1), 0},    {"00100011", rl(11, 1), 0},
    {"00100010", rl(12, 1), 0},    {"00100000", rl(13, 1), 0},    {"0000001010", rl(0, 7), 0},
    {"0000001100", rl(1, 4), 0},   {"0000001011", rl(2, 3), 0},   {"0000001111", rl(4, 2), 0},
    {"0000001001", rl(5, 2), 0},   {"0000001110", rl(14, 1), 0},  {"0000001101", rl(15, 1), 0},
    {"0000001000", rl(16, 1), 0},  {"000000011101", rl(0, 8), 0}, {"000000011000", rl(0, 9), 0},
    {"000000010011", rl(0, 10), 0}, {"000000010000", rl(0, 11), 0}, {"000000011011", rl(1, 5), 0},
    {"000000010100", rl(2, 4), 0}, {"000000011100", rl(3, 3), 0}, {"000000010010", rl(4, 3), 0},
    {"000000011110", rl(6, 2), 0}, {"000000010101", rl(7, 2), 0}, {"000000010001", rl(8, 2), 0},
    {"000000011111", rl(17, 1), 0}, {"000000011010", rl(18, 1), 0}, {"000000011001", rl(19, 1), 0},
    {"000000010111", rl(20, 1), 0}, {"000000010110", rl(21, 1), 0}, {"0000000011010", rl(0, 12), 0},
    {"0000000011001", rl(0, 13), 0}, {"0000000011000", rl(0, 14), 0}, {"0000000010111", rl(0, 15), 0},
    QEL_LONG_DCT_CODES,
    {nullptr, 0, 0},
};

// Used for the coefficients after the DC of intra blocks when ctrl_ivf is set. The DC has its own
// code, so this list needs no separate forms for a first coefficient, and the end of block is 0110
// instead of 10.
const vlc_entry dct_one_codes[] = {
    {"0110", end_of_block, 0},     {"10", rl(0, 1), 0},           {"010", rl(1, 1), 0},
    {"110", rl(0, 2), 0},          {"00101", rl(2, 1), 0},        {"0111", rl(0, 3), 0},
    {"00111", rl(3, 1), 0},        {"000110", rl(4, 1), 0},       {"00110", rl(1, 2), 0},
    {"000111", rl(5, 1), 0},       {"0000110", rl(6, 1), 0},      {"0000100", rl(7, 1), 0},
    {"11100", rl(0, 4), 0},        {"0000111", rl(2, 2), 0},      {"0000101", rl(8, 1), 0},
    {"1111000", rl(9, 1), 0},      {"000001", escape, 0},         {"11101", rl(0, 5), 0},
    {"000101", rl(0, 6), 0},       {"1111001", rl(1, 3), 0},      {"00100110", rl(3, 2), 0},
    {"1111010", rl(10, 1), 0},     {"00100001", rl(11, 1), 0},    {"00100101", rl(12, 1), 0},
    {"00100100", rl(13, 1), 0},    {"000100", rl(0, 7), 0},       {"00100111", rl(1, 4), 0},
    {"11111100", rl(2, 3), 0},     {"11111101", rl(4, 2), 0},     {"000000100", rl(5, 2), 0},
    {"000000101", rl(14, 1), 0},   {"000000111", rl(15, 1), 0},   {"0000001101", rl(16, 1), 0},
    {"1111011", rl(0, 8), 0},      {"1111100", rl(0, 9), 0},      {"00100011", rl(0, 10), 0},
    {"00100010", rl(0, 11), 0},    {"00100000", rl(1, 5), 0},     {"0000001100", rl(2, 4), 0},
    {"000000011100", rl(3, 3), 0}, {"000000010010", rl(4, 3), 0}, {"000000011110", rl(6, 2), 0},
    {"000000010101", rl(7, 2), 0}, {"000000010001", rl(8, 2), 0}, {"000000011111", rl(17, 1), 0},
    {"000000011010", rl(18, 1), 0}, {"000000011001", rl(19, 1), 0}, {"000000010111", rl(20, 1), 0},
    {"000000010110", rl(21, 1), 0}, {"11111010", rl(0, 12), 0},   {"11111011", rl(0, 13), 0},
    {"11111110", rl(0, 14), 0},    {"11111111", rl(0, 15), 0},
    QEL_LONG_DCT_CODES,
    {nullptr, 0, 0},
};
#undef QEL_LONG_DCT_CODES

// A table entry holds the value in bits 0-15 and the code length from bit 16. This mark says that
// the bits looked up form no accepted code.
constexpr u32 table_invalid = 0x40000000;
// Marks a first-level entry that leads to a second lookup: bits 8-14 then number a block of 256
// entries, indexed by the stream's second byte.
constexpr u32 table_link = 0x80000000;
// Used only while a table is being built. It has the link bit set, so one left in a finished table
// would be followed as a link.
constexpr u32 table_empty = 0xffffffff;

// Raster position k of the two scans: the index of the coefficient in
// stream order.
constexpr u8 zigzag_scan[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};
// Runs down the columns sooner than the zigzag: raster position 8, the start of the second row, is
// already coefficient 1 of the stream. ctrl_as selects it.
constexpr u8 alternate_scan[64] = {
    0,  4,  6,  20, 22, 36, 38, 52, 1,  5,  7,  21, 23, 37, 39, 53, 2,  8,  19, 24, 34, 40,
    50, 54, 3,  9,  18, 25, 35, 41, 51, 55, 10, 17, 26, 30, 42, 46, 56, 60, 11, 16, 27, 31,
    43, 47, 57, 61, 12, 15, 28, 32, 44, 48, 58, 62, 13, 14, 29, 33, 45, 49, 59, 63,
};

// Stream index to raster position, for writing coefficients as they come.
struct scan_order {
    u8 raster[2][64];
    // Inverts both scans: zigzag_scan[2] is 5, so raster[0][5] becomes 2 and the sixth coefficient
    // of the stream lands at raster position 2. The scans must be permutations of 0 to 63, or some
    // positions would stay 0.
    constexpr scan_order() : raster{} {
        for (int k = 0; k < 64; ++k) {
            raster[0][zigzag_scan[k]] = static_cast<u8>(k);
            raster[1][alternate_scan[k]] = static_cast<u8>(k);
        }
    }
};
constexpr scan_order scans;

// Indexed by the 5-bit quantiser code when ctrl_qst is set. Code 9 gives 10 here against 18 on the
// linear scale, and code 31 gives 112 against 62.
constexpr u8 non_linear_scale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                     24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// Offsets for 8-bit colour components, indexed by row and column modulo 4 and added before the
// components are cut to 5 bits. Each value from -8 to 7 occurs once, so callers must clamp the sum
// to 0-255.
constexpr s32 dither[4][4] = {{-8, 0, -6, 2}, {4, -4, 6, -2}, {-5, 3, -7, 1}, {7, -1, 5, -3}};

inline u32 swap32(u32 v) { return __builtin_bswap32(v); }
inline s32 clamp(s32 v, s32 lo, s32 hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// ---- Tables -----------------------------------------------------------------

std::vector<u32> build_vlc_table(const vlc_entry* entries, u32 flags) {
    // Room for the first-level block and seven second-level ones. A code list must not need more,
    // which means that its codes longer than 8 bits may start with at most seven different bytes.
    std::vector<u32> table(8 * 256, table_empty);
    u32 tables = 1;
    for (const vlc_entry* e = entries; e->bits; ++e) {
        // The two forms of the DCT table give the same bits different meanings: 1 alone is a whole
        // code for the first coefficient, while later 10 ends the block and 11 is a pair. Entered
        // together they would overwrite each other's slots.
        if ((flags & first_coefficient) && (e->flags & later_coefficient))
            continue;
        if ((flags & later_coefficient) && (e->flags & first_coefficient))
            continue;
        const u32 length = static_cast<u32>(std::strlen(e->bits));
        u32 code = 0;
        for (u32 i = 0; i < length; ++i)
            code = code << 1 | (e->bits[i] == '1');
        u32 value = length << 16 | e->value;
        // The rejected code keeps its length, so a decoder can still step over it.
        if ((flags & invalid_variant) && (e->flags & invalid_variant))
            value = table_invalid | length << 16;
        if (length <= 8) {
            // A code of up to 8 bits fills each slot whose index begins with it, so one lookup by
            // a whole byte finds it whatever follows. 011 has code 3 and length 3: it starts at 3
            // << 5 = 96 and fills 32 slots, 96 to 127.
            const u32 first = code << (8 - length);
            for (u32 j = 0; j < (1u << (8 - length)); ++j)
                table[first + j] = value;
            continue;
        }
        // Longer codes share a link under their first byte. 0000010111 has code 23 and length 10:
        // its link is slot 23 >> 2 = 5, and in the second block it starts at (23 << 6) & 0xff =
        // 192 and fills 64 slots, up to 255. The vector is not resized inside the loop, so this
        // reference and the pointer below stay valid.
        u32& link = table[code >> (length - 8)];
        if (link == table_empty)
            link = table_link | tables++ << 8;
        u32* second = &table[((link >> 8) & 0x7f) * 256];
        const u32 first = (code << (16 - length)) & 0xff;
        for (u32 j = 0; j < (1u << (16 - length)); ++j)
            second[first + j] = value;
    }
    // Drops the unused blocks and turns the slots that no code reached into invalid entries of
    // length 0, for which a decoder skips no bits.
    table.resize(tables * 256);
    for (u32& v : table)
        if (v == table_empty)
            v = table_invalid;
    return table;
}

// ---- The device ---------------------------------------------------------------

ipu_device::ipu_device(ee_dmac* dmac_, intc_device* intc_) : dmac(dmac_), intc(intc_) {
    // One table to build: the code list, the flags that select its variant, and a log heading,
    // null where a second variant of the same list needs no heading.
    struct build {
        const char* name;
        std::vector<u32>* table;
        const vlc_entry* entries;
        u32 flags;
    };
    // The address increments and the first DCT list are each built twice with different flags. The
    // variants are chosen at decode time, by ctrl_mp1 for the increments and by the place in the
    // block for the coefficients.
    const build builds[] = {
        {"=== macroblock address inc\n", &mba_inc[0], mba_inc_codes, invalid_variant},
        {nullptr, &mba_inc[1], mba_inc_codes, 0},
        {"=== vlc macroblock type i\n", &mb_type[1], mb_type_i_codes, 0},
        {"=== vlc macroblock type p\n", &mb_type[2], mb_type_p_codes, 0},
        {"=== vlc macroblock type b\n", &mb_type[3], mb_type_b_codes, 0},
        {"=== vlc macroblock type d\n", &mb_type[4], mb_type_d_codes, 0},
        {"=== vlc motion code\n", &motion_code, motion_codes, 0},
        {"=== vlc dmvector\n", &dmvector, dmvector_codes, 0},
        {"=== coded block pattern\n", &cbp_table, cbp_codes, 0},
        {"=== size luminance\n", &dc_luma, dc_luma_codes, 0},
        {"=== size chrominance\n", &dc_chroma, dc_chroma_codes, 0},
        {"=== vlc dct coeff 0\n", &dct_first, dct_zero_codes, first_coefficient},
        {nullptr, &dct_later, dct_zero_codes, later_coefficient},
        {"=== vlc dct coeff 1\n", &dct_one, dct_one_codes, 0},
    };
    for (const build& b : builds) {
        if (b.name)
            log_printf(log_ipu, "%s", b.name);
        *b.table = build_vlc_table(b.entries, b.flags);
    }
    // No macroblock types for a picture type outside 1-4.
    mb_type[0] = std::vector<u32>(256, table_invalid);
}

// Asks the DMA controller to serve a channel, and does nothing without one. The transfer may call
// back into dma_in or dma_out before this returns, so run looks at the FIFO counts afterwards.
void ipu_device::kick(u32 channel) {
    if (dmac)
        dmac->kick_channel(static_cast<s32>(channel));
}

// Stops a command in progress without going through end_command, so no interrupt is raised.
// Coefficients left in qf by a half-decoded block stay until start_command clears them.
void ipu_device::reset() {
    log_printf(log_ipu, "ps2ipu reset\n");
    ctrl &= ~ctrl_busy;
    in_read = in_write = 0;
    read_sel = write_sel = 0;
}

// ---- Registers -------------------------------------------------------------------

u32 ipu_device::read32(u32 address) {
    switch (address & 0xff) {
    case 0x00:
        return cmd_result;
    case 0x04:
        return ctrl & ctrl_busy;
    case 0x10:
        log_printf(log_ipu, "ps2ipu read ctrl = %08x\n", ctrl_value());
        return ctrl_value();
    case 0x20:
        log_printf(log_ipu, "ps2ipu read bp = %08x\n", bp_value());
        return bp_value();
    case 0x30:
        // Goes through read64 so that a 32-bit read refreshes top in the same way.
        return static_cast<u32>(read64(address));
    case 0x34:
        return ctrl & ctrl_busy;
    default:
        log_unsupported_read(log_ipu, "ps2ipu", 32, address);
        return 0;
    }
}

u64 ipu_device::read64(u32 address) {
    // Puts the busy flag in the upper word, where 32-bit reads of 0x04 and 0x34 find it.
    const u64 busy_bit = u64(ctrl & ctrl_busy) << 32;
    switch (address & 0xff) {
    case 0x00: {
        const u64 v = busy_bit | cmd_result;
        log_printf(log_ipu, "ps2ipu read cmd = %016llx\n", static_cast<unsigned long long>(v));
        return v;
    }
    case 0x10:
    case 0x20:
        return read32(address);
    case 0x30: {
        u32 v;
        // When the stream has too few bits, the value of the last successful look is returned
        // again.
        if (peek_bits(&v))
            top = v;
        const u64 result = busy_bit | top;
        log_printf(log_ipu, "ps2ipu read top =%016llx\n", static_cast<unsigned long long>(result));
        return result;
    }
    default:
        log_unsupported_read(log_ipu, "ps2ipu", 64, address);
        return 0;
    }
}

void ipu_device::write32(u32 address, u32 value) {
    switch (address & 0xff) {
    case 0x00:
        start_command(value);
        break;
    case 0x10:
        // Only the writable bits are taken from the value; the status bits, among them busy, keep
        // their state. The reset comes after the merge, so one write can set new modes and stop
        // the running command.
        ctrl = (ctrl & ~ctrl_writable) | (value & ctrl_writable);
        if (value & ctrl_rst)
            reset();
        break;
    default:
        log_unsupported_write(log_ipu, "ps2ipu", 32, address, value);
        break;
    }
}

// ---- FIFOs and the bit reader ---------------------------------------------------

void ipu_device::pop_input() {
    // Moves one quadword from the FIFO into the half of the bit buffer that write_sel names, then
    // turns to the other half. The caller must make sure that the FIFO holds something and that
    // fewer than two quadwords are buffered, or unread bits would be overwritten.
    const u8* q = &in_fifo[16 * in_read];
    u32* half = &bits[4 * write_sel];
    for (u32 i = 0; i < 4; ++i) {
        u32 w;
        std::memcpy(&w, q + 4 * i, 4);
        // The stream is read from the top bit of each byte on, so the first byte must be the
        // highest of the word: bytes 00 00 01 b3 become 0x000001b3.
        half[i] = swap32(w);
    }
    in_read = (in_read + 1) % fifo_quadwords;
    --ifc;
    write_sel ^= 1;
    ++fp;
}

u32 ipu_device::fill_bits(u32 wanted) {
    // Stops with fewer bits than wanted when the FIFO runs dry, so callers must look at the
    // returned count. It takes no more than fits the two halves of the buffer.
    while (bits_ahead() < wanted && ifc > 0 && fp < 2)
        pop_input();
    return bits_ahead();
}

u32 ipu_device::dma_in(const u8* data, u32 quadwords) {
    // A non-zero count tells run that input is being delivered right now, so that it does not kick
    // the input channel from inside that channel's own transfer.
    ++in_nesting;
    u32 taken = 0;
    // Fills the FIFO, lets the command eat from it and fills again, so one call can pass more
    // quadwords than the FIFO holds. It ends when the command no longer makes room, and the return
    // value tells the DMA how many quadwords were taken.
    while (taken < quadwords && ifc < fifo_quadwords) {
        while (taken < quadwords && ifc < fifo_quadwords) {
            std::memcpy(&in_fifo[16 * in_write], data + 16 * taken, 16);
            in_write = (in_write + 1) % fifo_quadwords;
            ++ifc;
            ++taken;
        }
        // When run is already active, this call came from its own kick; the loop there continues
        // with the new data by itself.
        if (!running)
            run();
    }
    --in_nesting;
    return taken;
}

u32 ipu_device::dma_out(u8* data, u32 quadwords) {
    // The mirror of in_nesting: it keeps run from kicking the output channel while that channel is
    // already collecting.
    ++out_nesting;
    u32 given = 0;
    while (given < quadwords && ofc > 0) {
        while (given < quadwords && ofc > 0) {
            std::memcpy(data + 16 * given, &out_fifo[16 * out_read], 16);
            out_read = (out_read + 1) % fifo_quadwords;
            --ofc;
            ++given;
        }
        // Emptying the FIFO may free a command stuck in push_output, which then refills it for
        // another round of the outer loop.
        if (!running)
            run();
    }
    --out_nesting;
    return given;
}

// Moves staged quadwords into the output FIFO; true when all are through.
bool ipu_device::push_output() {
    while (staged_given < staged_count && ofc < fifo_quadwords) {
        std::memcpy(&out_fifo[16 * out_write], &staged[16 * staged_given], 16);
        out_write = (out_write + 1) % fifo_quadwords;
        ++ofc;
        ++staged_given;
    }
    // staged_given keeps the place after a partial move, so calling again goes on with the next
    // quadword. With nothing staged the answer is true at once.
    return staged_given == staged_count;
}

// ---- Commands -------------------------------------------------------------------

void ipu_device::start_command(u32 value) {
    // The running command keeps its state; a new one is accepted only after end_command or a reset
    // has cleared busy.
    if (ctrl & ctrl_busy) {
        log_printf(log_ipu, "ps2ipu: command %08x written while busy, dropped\n", value);
        return;
    }
    command = value;
    // Until a command stores a result of its own, reads of the command register give back the
    // command word.
    cmd_result = value;
    // The error and start code flags describe the last command only, so they are cleared before
    // this one can set them.
    ctrl &= ~(ctrl_ecd | ctrl_scd);
    ctrl |= ctrl_busy;
    state = 0;
    counter = words = 0;
    pending_fb = 0;
    staged_count = staged_given = 0;
    clear_coefficients();  // a command ended by a reset may have left some
    // For most of the decoding commands the low six bits count stream bits to skip first; step
    // does this through pending_fb, as the bits may not have arrived yet.
    const u32 fb = value & 0x3f;
    switch (value >> 28) {
    case c_bclr:
        log_printf(log_ipu, "ps2ipu bclr %d\n", value & 0x3f);
        // The new stream begins at this bit of the next quadword, 0 to 127. FIFO and bit buffer
        // are emptied with it, so data sent before this command is lost and the stream's data must
        // come after it.
        bit_pos = value & 0x7f;
        ifc = 0;
        fp = 0;
        in_read = in_write = 0;
        read_sel = write_sel = 0;
        end_command();
        return;
    case c_idec:
        log_printf(log_ipu, "ps2ipu idec %08x\n", value);
        pending_fb = fb;
        intra_mb = true;
        field_dct = false;
        qsc = (value >> 16) & 31;
        reset_dc_predictors();
        // Starts at the macroblock header; the states from 1 on are then shared with BDEC. The
        // quantiser code taken above holds until a macroblock brings its own.
        state = 10;
        break;
    case c_pack:
        log_printf(log_ipu, "ps2ipu pack %08x\n", value);
        break;
    case c_bdec:
        pending_fb = fb;
        block = 0;
        intra_mb = (value & (1u << 27)) != 0;
        field_dct = (value & (1u << 25)) != 0;
        qsc = (value >> 16) & 31;
        // An intra macroblock has no coded block pattern in the stream: all six blocks are
        // present, so the pattern is set to 0x3f and decoding starts at the DC size instead of
        // state 0.
        if (intra_mb) {
            cbp = 0x3f;
            ctrl = (ctrl & ~(0x3fu << ctrl_cbp_shift)) | 0x3fu << ctrl_cbp_shift;
            state = 1;
        }
        // Without this bit the predictors carry over from the macroblock before, which lets a run
        // of BDEC commands decode one slice.
        if (value & (1u << 26))
            reset_dc_predictors();
        break;
    case c_vdec:
        pending_fb = fb;
        break;
    case c_fdec:
        log_printf(log_ipu, "ipu: fdec %08x\n", value);
        pending_fb = fb;
        break;
    case c_setiq:
        log_printf(log_ipu, "ps2ipu setiq fb=%d iqm=%d\n", fb, (value >> 27) & 1);
        pending_fb = fb;
        break;
    case c_setvq:
        log_printf(log_ipu, "ps2ipu setvq\n");
        break;
    case c_csc:
        break;
    case c_setth:
        th0 = value & 0xff;
        th1 = (value >> 16) & 0xff;
        log_printf(log_ipu, "ps2ipu: setth th0=%02x th1=%02x\n", th0, th1);
        end_command();
        return;
    default:
        // An unknown command still ends with its interrupt, so that busy does not stay set.
        log_printf(log_ipu, "ps2ipu: command %d (%08x) not handled, ended\n", value >> 28, value);
        end_command();
        return;
    }
    run();
}

void ipu_device::clear_coefficients() {
    // Zeroes only the positions written since the last block, which is enough to keep qf all zero
    // between blocks without touching 64 entries each time.
    for (u32 i = 0; i < filled_count; ++i)
        qf[filled[i]] = 0;
    filled_count = 0;
    index = 0;
}

void ipu_device::reset_dc_predictors() {
    // The middle of the DC range at the precision set in the control register: 128 for setting 0,
    // 256 for 1, 512 for 2 and 1024 for 3. It is read from ctrl now, so the precision must be set
    // before the command that resets.
    const s32 reset_value = 1 << (7 + ((ctrl >> ctrl_idp_shift) & 3));
    dc_pred = {reset_value, reset_value, reset_value};
}

void ipu_device::end_command() {
    // Busy goes down before the interrupt is raised, so that whatever reacts to it finds the
    // device ready for a new command.
    ctrl &= ~ctrl_busy;
    if (intc)
        intc->raise_irq(intc_device::irq_ipu);
}

void ipu_device::run() {
    // A kick below can come back through dma_in or dma_out; the flag keeps such a call from
    // starting a second loop inside this one.
    if (running)
        return;
    running = true;
    for (;;) {
        const step_result r = step();
        // Tries to fetch the missing input itself, unless it already runs inside a delivery. If
        // the kick brought nothing, the loop ends and the command stays busy until the next dma_in
        // resumes it.
        if (r == step_result::need_input && in_nesting == 0) {
            kick(ee_dmac::ch_to_ipu);
            if (ifc > 0)
                continue;
        } else if (r == step_result::need_output && out_nesting == 0) {
            kick(ee_dmac::ch_from_ipu);
            if (ofc < fifo_quadwords)
                continue;
        }
        break;
    }
    // Output waiting in the FIFO goes on as soon as there is some, also
    // while the command waits for input.
    if (ofc > 0 && out_nesting == 0)
        kick(ee_dmac::ch_from_ipu);
    running = false;
}

ipu_device::step_result ipu_device::step() {
    if (!(ctrl & ctrl_busy))
        return step_result::done;
    // Bits to skip come before the command's own work. It takes whatever part has arrived, so a
    // skip can be spread over several calls, with pending_fb as the remainder.
    while (pending_fb) {
        const u32 ahead = fill_bits(pending_fb);
        if (ahead == 0)
            return step_result::need_input;
        const u32 n = std::min(ahead, pending_fb);
        skip_bits(n);
        pending_fb -= n;
    }
    u32 v;
    switch (command >> 28) {
    case c_vdec: {
        const u32 tbl = (command >> 26) & 3;
        const std::vector<u32>* table;
        switch (tbl) {
        case 0:
            table = &mba_inc[(ctrl & ctrl_mp1) ? 1 : 0];
            break;
        case 1: {
            const u32 pct = (ctrl >> ctrl_pct_shift) & 7;
            // A picture type outside 1 to 4 leads to table 0, where every entry is invalid, so the
            // index stays in range and the decode fails in an orderly way.
            table = &mb_type[pct >= 1 && pct <= 4 ? pct : 0];
            break;
        }
        case 2:
            table = &motion_code;
            break;
        default:
            table = &dmvector;
            break;
        }
        if (!decode_vlc(*table, &v))
            return step_result::need_input;
        // Keeps the 16-bit value and the five length bits above it, and drops the marks higher up.
        cmd_result = v & 0x1fffff;
        end_command();
        return step_result::done;
    }
    case c_fdec:
        // The 32 bits are only looked at and stay in the stream; the skip count of a later command
        // moves past them.
        if (!peek_bits(&v))
            return step_result::need_input;
        cmd_result = v;
        end_command();
        return step_result::done;
    case c_setiq:
    case c_setvq: {
        const bool matrix = (command >> 28) == c_setiq;
        // A matrix is 16 words, 64 bytes of one byte each; the colour table is 8 words, 16 entries
        // of 16 bits. csc_in serves as the gathering buffer and words keeps the count, so a short
        // stream can continue here later.
        if (!collect_words(matrix ? 16 : 8, csc_in.data()))
            return step_result::need_input;
        if (matrix) {
            auto& m = (command & (1u << 27)) ? intra_matrix : non_intra_matrix;
            // The bytes come in zigzag order whatever ctrl_as says. They are stored by raster
            // position, as finish_block indexes the matrix with the same k as the coefficients.
            for (u32 k = 0; k < 64; ++k)
                m[k] = csc_in[zigzag_scan[k]];
        } else {
            std::memcpy(vq_table.data(), csc_in.data(), vq_table.size());
        }
        end_command();
        return step_result::done;
    }
    case c_csc:
        return step_csc();
    case c_bdec:
    case c_idec:
        return step_bdec();
    case c_pack:
        return step_pack();
    default:
        end_command();
        return step_result::done;
    }
}

// Gathers the stream's next words (4 bytes each, in stream order) into
// csc_in; false while the stream has too few.
bool ipu_device::collect_words(u32 total, u8* into) {
    u32 v;
    // The count lives in a member, so words gathered before a stop are kept. It must be 0 when a
    // new set begins: start_command and each_macroblock see to that.
    while (words < total) {
        if (!peek_bits(&v))
            return false;
        skip_bits(32);
        u8* p = &into[4 * words];
        // Undoes the byte order of the bit buffer: the word's top byte was the first in the stream
        // and goes first again.
        p[0] = static_cast<u8>(v >> 24);
        p[1] = static_cast<u8>(v >> 16);
        p[2] = static_cast<u8>(v >> 8);
        p[3] = static_cast<u8>(v);
        ++words;
    }
    return true;
}

// ---- CSC --------------------------------------------------------------------------

// CSC and PACK: MBC macroblocks (0 counts as 1) of in_words stream words
// each, gathered into into and converted by make, which stages the
// output.
template <typename F>
ipu_device::step_result ipu_device::each_macroblock(u32 in_words, u8* into, F make) {
    const u32 macroblocks = std::max<u32>(command & 0x7ff, 1);
    for (;;) {
        // For these commands state has a meaning of its own: 0 gathers input and 1 has output
        // staged. A call that resumes in state 1 pushes the rest before it reads more, so staged
        // is not overwritten while quadwords of it wait.
        if (state == 1) {
            if (!push_output())
                return step_result::need_output;
            state = 0;
            if (++counter >= macroblocks) {
                end_command();
                return step_result::done;
            }
        }
        if (!collect_words(in_words, into))
            return step_result::need_input;
        // Starts the count for the next macroblock before make runs. make returns the number of
        // quadwords it wrote to staged.
        words = 0;
        staged_count = make();
        staged_given = 0;
        state = 1;
    }
}

ipu_device::step_result ipu_device::step_csc() {
    // 96 words are 384 bytes: 256 of luminance, then 64 of Cb and 64 of Cr. The output is 256
    // pixels, so 32 quadwords at 2 bytes a pixel or 64 at 4.
    return each_macroblock(96, csc_in.data(), [this] {
        convert_colour(csc_in.data(), command, staged.data());
        return (command & (1u << 27)) ? 32u : 64u;
    });
}

namespace {

// Signed lanes, so that comparisons respect the sign and >> is an arithmetic shift.
typedef s32 lanes __attribute__((vector_size(16)));

inline lanes clamp_lanes(lanes v, s32 lo, s32 hi) {
    const lanes l = {lo, lo, lo, lo}, h = {hi, hi, hi, hi};
    v = v < l ? l : v;
    return v > h ? h : v;
}

// One macroblock in one output format, a row of 16 pixels at a time in
// 16-bit lanes (every value fits); the 2 x 2 pixels of a chrominance
// sample share its terms. A product shifted right by 6 is the high half
// of the operand shifted up times the constant shifted up, which rounds
// the same way (down). Without thresholds (TH0 and TH1 0) every alpha is
// 0x80.
template <bool rgb16, bool dithered, bool thresholds>
void convert_macroblock(const u8* in, u32 th0, u32 th1, u32 flip, u8* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i t0 = _mm_set1_epi16(s16(th0)), t1 = _mm_set1_epi16(s16(th1));
    const __m128i flips = _mm_set1_epi16(s16(flip)), max = _mm_set1_epi16(255), one = _mm_set1_epi16(1);
    const __m128i half_alpha = _mm_set1_epi16(0x40), full_alpha = _mm_set1_epi16(0x80);
    for (u32 y = 0; y < 16; ++y) {
        const __m128i yb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * y));
        __m128i luma[2] = {_mm_unpacklo_epi8(yb, zero), _mm_unpackhi_epi8(yb, zero)};
        // (Y - 16) x 149 >> 6, twice the final scale. The operand goes up by 7 and the constant by
        // 3, so the high half of the product is a shift by 6. The largest operand is 239 << 7 =
        // 30592, which still fits. Y = 235 gives 219 x 149 >> 6 = 509.
        for (__m128i& l : luma)
            l = _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(l, _mm_set1_epi16(16)), 7), _mm_set1_epi16(149 << 3));
        // Cr lies after Cb, at byte 320. Each sample less 128 is shifted up by 8, which just fills
        // the signed lane (-32768 to 32512); with the constants' shift by 2 this makes the same
        // shift by 6. Two rows of pixels use one row of samples.
        const __m128i cr = _mm_slli_epi16(
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 320 + 8 * (y / 2))),
                                            zero),
                          _mm_set1_epi16(128)),
            8);
        const __m128i cb = _mm_slli_epi16(
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 256 + 8 * (y / 2))),
                                            zero),
                          _mm_set1_epi16(128)),
            8);
        // Red, green and blue offsets at twice the final scale. The one in each rounds the halving
        // that follows: with neutral chrominance, luma 509 gives (509 + 1) >> 1 = 255. Each
        // product is cut on its own before the sum, so merging them would change some results.
        const __m128i terms[3] = {
            _mm_add_epi16(_mm_mulhi_epi16(cr, _mm_set1_epi16(204 << 2)), one),
            _mm_sub_epi16(_mm_sub_epi16(one, _mm_mulhi_epi16(cr, _mm_set1_epi16(104 << 2))),
                          _mm_mulhi_epi16(cb, _mm_set1_epi16(50 << 2))),
            _mm_add_epi16(_mm_mulhi_epi16(cb, _mm_set1_epi16(258 << 2)), one),
        };
        for (u32 h = 0; h < 2; ++h) {
            __m128i c[3];
            for (u32 k = 0; k < 3; ++k) {
                // Interleaving a register with itself repeats each chrominance term for two
                // neighbouring pixels; h picks the left or right eight pixels of the row.
                const __m128i t = h ? _mm_unpackhi_epi16(terms[k], terms[k]) : _mm_unpacklo_epi16(terms[k], terms[k]);
                c[k] = _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(_mm_add_epi16(t, luma[h]), 1), zero), max);
            }
            __m128i alpha = full_alpha;
            if constexpr (thresholds) {
                // A pixel counts as below a threshold only when all three components are less than
                // it. The test sees the clamped colour, before the sign flip and the dither change
                // it.
                const __m128i below0 = _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(c[0], t0), _mm_cmplt_epi16(c[1], t0)),
                                                     _mm_cmplt_epi16(c[2], t0));
                const __m128i below1 = _mm_and_si128(_mm_and_si128(_mm_cmplt_epi16(c[0], t1), _mm_cmplt_epi16(c[1], t1)),
                                                     _mm_cmplt_epi16(c[2], t1));
                // Below TH1 the alpha becomes 0x40. The TH0 step comes second and clears colour
                // and alpha, so it wins where a pixel is below both.
                alpha = _mm_or_si128(_mm_and_si128(below1, half_alpha), _mm_andnot_si128(below1, alpha));
                alpha = _mm_andnot_si128(below0, alpha);
                for (__m128i& v : c)
                    v = _mm_andnot_si128(below0, v);
            }
            // With flip 0x80 this toggles the top bit of each colour component, turning 0-255 into
            // signed values around 128: 128 becomes 0. Alpha stays as it is.
            for (__m128i& v : c)
                v = _mm_xor_si128(v, flips);
            u8* row = out + (rgb16 ? 2 : 4) * (16 * y + 8 * h);
            if constexpr (rgb16) {
                if constexpr (dithered) {
                    const s32* d = dither[y & 3];
                    const __m128i dv = _mm_setr_epi16(s16(d[0]), s16(d[1]), s16(d[2]), s16(d[3]), s16(d[0]),
                                                      s16(d[1]), s16(d[2]), s16(d[3]));
                    // Clamped again after the offset, so that a bright component does not spill
                    // into the neighbouring field nor a dark one wrap round.
                    for (__m128i& v : c)
                        v = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(v, dv), zero), max);
                }
                // Red goes to bits 0-4, green to 5-9, blue to 10-14. Bit 15 is the top bit of
                // alpha, so only alpha 0x80 sets it; 0x40 and 0 both leave it clear.
                const __m128i pixels = _mm_or_si128(
                    _mm_or_si128(_mm_srli_epi16(c[0], 3), _mm_slli_epi16(_mm_srli_epi16(c[1], 3), 5)),
                    _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(c[2], 3), 10), _mm_slli_epi16(_mm_srli_epi16(alpha, 7), 15)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row), pixels);
            } else {
                // Builds the pairs red-green and blue-alpha, then interleaves them so that memory
                // holds R, G, B, A for each pixel; the second store has pixels 4 to 7 of the
                // eight.
                const __m128i rg = _mm_or_si128(c[0], _mm_slli_epi16(c[1], 8));
                const __m128i ba = _mm_or_si128(c[2], _mm_slli_epi16(alpha, 8));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm_unpacklo_epi16(rg, ba));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16), _mm_unpackhi_epi16(rg, ba));
            }
        }
    }
}

}  // namespace

void ipu_device::convert_colour(const u8* in, u32 cmd, u8* out) const {
    const u32 flip = (cmd & (1u << 25)) ? 0x80 : 0;
    const bool thresholds = th0 || th1;
    // The fixed flags become template arguments, so the pixel loop has no tests for them. With
    // both thresholds 0 the comparisons can never hold, as components are not negative; the 16-bit
    // forms therefore use the threshold version throughout, and only the 32-bit form has one
    // without. Bit 26, the dither, matters for 16-bit output alone.
    if (!(cmd & (1u << 27))) {
        if (thresholds)
            convert_macroblock<false, false, true>(in, th0, th1, flip, out);
        else
            convert_macroblock<false, false, false>(in, th0, th1, flip, out);
    } else if (cmd & (1u << 26)) {
        convert_macroblock<true, true, true>(in, th0, th1, flip, out);
    } else {
        convert_macroblock<true, false, true>(in, th0, th1, flip, out);
    }
}

// ---- BDEC -------------------------------------------------------------------------

u32 ipu_device::quantiser_scale(u32 qsc, bool non_linear) {
    // Keeps the code inside the 32 entries of the table.
    qsc &= 31;
    return non_linear ? non_linear_scale[qsc] : 2 * qsc;
}

// Writes run zeros and the level; false (ECD) when they pass the block.
bool ipu_device::coefficient(u32 run, s32 level) {
    index += run;
    // The check comes before the write, so a run too long for the block writes nothing. The error
    // flag tells the program why the command ended.
    if (index >= 64) {
        ctrl |= ctrl_ecd;
        return false;
    }
    // Each coefficient moves index on by at least one, so filled_count never gets ahead of index,
    // and filled needs no more than 64 places.
    const u32 k = scans.raster[(ctrl & ctrl_as) ? 1 : 0][index++];
    qf[k] = level;
    filled[filled_count++] = static_cast<u8>(k);
    return true;
}

void ipu_device::finish_block() {
    s16* out = blocks[block].data();
    // A block the pattern leaves out yields 64 zero samples and skips the transform.
    if (!block_coded) {
        std::fill(out, out + 64, s16(0));
    } else {
        const bool intra = intra_mb;
        const s32 q = static_cast<s32>(quantiser_scale(qsc, (ctrl & ctrl_qst) != 0));
        s32 f[64] = {};
        s32 sum = 0;
        for (u32 i = 0; i < filled_count; ++i) {
            const u32 k = filled[i];
            const s32 level = qf[k];
            // Cleared as it is read, so qf is all zero again after the loop.
            qf[k] = 0;
            if (level == 0)
                continue;
            s32 value;
            if (intra && k == 0) {
                // The intra DC is not quantised, only brought to one scale for all precisions: at
                // precision 0 the start value 128 becomes 128 << 3 = 1024, at precision 3 the
                // start value 1024 stays 1024.
                value = level << (3 - ((ctrl >> ctrl_idp_shift) & 3));
            } else {
                // Works on the magnitude and puts the sign back afterwards, so the shift cuts
                // toward zero for both signs. With level 3, scale 8 and matrix entry 16, intra
                // gives 3 x 8 x 16 >> 4 = 24 and non-intra 7 x 16 x 8 >> 5 = 28.
                const s32 magnitude = level < 0 ? -level : level;
                s32 m = intra ? (magnitude * q * intra_matrix[k]) >> 4
                              : ((2 * magnitude + 1) * non_intra_matrix[k] * q) >> 5;
                value = level < 0 ? -m : m;
            }
            value = clamp(value, -2048, 2047);
            sum += value - f[k];
            f[k] = value;
        }
        // MPEG-2's mismatch control: an even sum of coefficients is made odd by changing the last
        // one by 1. An odd value goes down and an even one up, so it stays within -2048 to 2047,
        // which idct depends on.
        if ((sum & 1) == 0)
            f[63] += (f[63] & 1) ? -1 : 1;
        idct(f, out);
    }
    filled_count = 0;
    index = 0;
    // Moves on to the next block; step_bdec takes 6 to mean that the macroblock is complete.
    ++block;
}

namespace {

// The transform works in wrapping 32-bit arithmetic: coefficients at the
// ends of their range can pass 32 bits, which a stream may ask for.
typedef u32 words4 __attribute__((vector_size(16)));

// Arithmetic shift right.
inline words4 sar(words4 v, int n) { return reinterpret_cast<words4>(reinterpret_cast<lanes>(v) >> n); }

// The stages both passes share; the even inputs x0, x1, x2, x3 and the odd
// ones x4-x7 as each pass forms them. The row pass rounds the last
// difference with 120.
[[gnu::always_inline]] inline void butterflies(words4 x0, words4 x1, words4 x2, words4 x3, words4 x4, words4 x5,
                                               words4 x6, words4 x7, u32 round, words4* out) {
    // The temporaries are reused from line to line, so the order of the statements matters: each
    // pair needs the sum saved before the difference overwrites its input.
    words4 x8 = x0 + x1;
    x0 -= x1;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    // 181 / 256 is about 0.7071, one over the square root of 2. This line must precede the next,
    // which replaces x4.
    x2 = sar(181 * (x4 + x5) + 128, 8);
    x4 = sar(181 * (x4 - x5) + round, 8);
    out[0] = x7 + x1;
    out[1] = x3 + x2;
    out[2] = x0 + x4;
    out[3] = x8 + x6;
    out[4] = x8 - x6;
    out[5] = x0 - x4;
    out[6] = x3 - x2;
    out[7] = x7 - x1;
}

// Transposes the 4 x 4 block of four rows of lanes.
inline void transpose(words4& a, words4& b, words4& c, words4& d) {
    // Pairs up the lanes of two rows first and then joins the halves, so afterwards a holds what
    // was the first lane of all four rows.
    const words4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5), t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const words4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5), t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// An 8 x 8 block as lanes: m[r][h] holds row r, columns 4h to 4h + 3.
// Transposed in place.
inline void transpose(words4 (&m)[8][2]) {
    // Transposes each of the four 4 x 4 quarters where it stands, then exchanges the upper right
    // with the lower left one. Both steps together give the full 8 x 8 transpose.
    for (u32 g = 0; g < 2; ++g)
        for (u32 h = 0; h < 2; ++h)
            transpose(m[4 * g][h], m[4 * g + 1][h], m[4 * g + 2][h], m[4 * g + 3][h]);
    for (u32 k = 0; k < 4; ++k)
        std::swap(m[k][1], m[4 + k][0]);
}

}  // namespace

// The coefficients are in -2048 to 2047, as dequantisation leaves them:
// the row pass takes them as 16-bit pairs, whose products and sums stay
// exact in 32 bits; the column pass wraps in 32-bit lanes.
void ipu_device::idct(const s32* in, s16* samples) {
    const auto* in4 = reinterpret_cast<const __m128i*>(in);
    __m128i r[8];
    for (u32 k = 0; k < 8; ++k)
        r[k] = _mm_packs_epi32(_mm_loadu_si128(in4 + 2 * k), _mm_loadu_si128(in4 + 2 * k + 1));
    // Columns of 16-bit lanes, one lane a row.
    __m128i a[8], b[8], c[8];
    // Three rounds of interleaving, by 16, 32 and 64 bits, transpose the 8 x 8 coefficients, so
    // that a pass over the rows can work on many rows side by side.
    for (u32 k = 0; k < 4; ++k) {
        a[2 * k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
        a[2 * k + 1] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
    }
    for (u32 g = 0; g < 2; ++g)
        for (u32 k = 0; k < 2; ++k) {
            b[4 * g + 2 * k] = _mm_unpacklo_epi32(a[4 * g + k], a[4 * g + k + 2]);
            b[4 * g + 2 * k + 1] = _mm_unpackhi_epi32(a[4 * g + k], a[4 * g + k + 2]);
        }
    for (u32 k = 0; k < 4; ++k) {
        c[2 * k] = _mm_unpacklo_epi64(b[k], b[k + 4]);
        c[2 * k + 1] = _mm_unpackhi_epi64(b[k], b[k + 4]);
    }
    // c[j] holds column j; the row pass takes pairs of columns.
    auto pair = [](s32 lo, s32 hi) { return _mm_set1_epi32(s32(u32(u16(lo)) | u32(hi) << 16)); };
    words4 m[8][2];
    for (u32 h = 0; h < 2; ++h) {
        // h chooses rows 0-3 or 4-7. The coefficients that are multiplied together are
        // interleaved, so one multiply-add gives both products and their sum for four rows.
        const __m128i p04 = h ? _mm_unpackhi_epi16(c[0], c[4]) : _mm_unpacklo_epi16(c[0], c[4]);
        const __m128i p26 = h ? _mm_unpackhi_epi16(c[2], c[6]) : _mm_unpacklo_epi16(c[2], c[6]);
        const __m128i p17 = h ? _mm_unpackhi_epi16(c[1], c[7]) : _mm_unpacklo_epi16(c[1], c[7]);
        const __m128i p35 = h ? _mm_unpackhi_epi16(c[3], c[5]) : _mm_unpacklo_epi16(c[3], c[5]);
        auto madd = [](__m128i p, __m128i k) { return reinterpret_cast<words4>(_mm_madd_epi16(p, k)); };
        words4 o[8];
        // The constants are 2048 times the square root of 2 times the cosine of k x pi / 16: 2841
        // for k = 1, then 2676, 2408, 1609, 1108 and 565 for 2, 3, 5, 6 and 7. The 128 on the
        // first input rounds the shift by 8 below.
        butterflies(madd(p04, pair(2048, 0)) + 128, madd(p04, pair(0, 2048)), madd(p26, pair(1108, -2676)),
                    madd(p26, pair(2676, 1108)), madd(p17, pair(2841, 565)), madd(p17, pair(565, -2841)),
                    madd(p35, pair(2408, 1609)), madd(p35, pair(-1609, 2408)), 120, o);
        for (u32 i = 0; i < 8; ++i)
            m[i][h] = sar(o[i], 8);
    }
    // Until here a register holds one output column for four rows. After the transpose it holds
    // part of a row, which gives the column pass four columns side by side.
    transpose(m);
    // The columns, four at a time.
    __m128i v[2][8];
    for (u32 half = 0; half < 2; ++half) {
        words4 f[8];
        for (u32 i = 0; i < 8; ++i)
            f[i] = m[i][half];
        // The same constants as in the row pass, factored: 565 x (f1 + f7) + 2276 x f1 is 2841 x
        // f1 + 565 x f7. The 4 rounds the shift by 3, and f[0] << 8 equals the 2048 of the row
        // pass after that shift.
        const words4 t0 = 565 * (f[1] + f[7]) + 4, t1 = 2408 * (f[3] + f[5]) + 4, t2 = 1108 * (f[2] + f[6]) + 4;
        words4 o[8];
        butterflies((f[0] << 8) + 8192, f[4] << 8, sar(t2 - 3784 * f[6], 3), sar(t2 + 1568 * f[2], 3),
                    sar(t0 + 2276 * f[1], 3), sar(t0 - 3406 * f[7], 3), sar(t1 - 799 * f[5], 3),
                    sar(t1 - 4017 * f[3], 3), 128, o);
        // The 8192 added to the first input rounds this shift by 14. A block with only a DC of
        // 1024 has 8192 after the row pass and (8192 x 256 + 8192) >> 14 = 128 in each sample
        // here. The clamp leaves 9-bit signed samples, so the packing below loses nothing.
        for (u32 i = 0; i < 8; ++i)
            v[half][i] = reinterpret_cast<__m128i>(clamp_lanes(reinterpret_cast<lanes>(sar(o[i], 14)), -256, 255));
    }
    for (u32 i = 0; i < 8; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + 8 * i), _mm_packs_epi32(v[0][i], v[1][i]));
}

void ipu_device::stage_bdec_output() {
    // The output is 16-bit samples: 16 rows of 16 luminance values, then the two 8 x 8 chrominance
    // blocks.
    s16* out = reinterpret_cast<s16*>(staged.data());
    const bool field = field_dct;
    for (u32 y = 0; y < 16; ++y) {
        // Frame row y: with field blocks, row y / 2 of the field y & 1.
        const u32 top = field ? 2 * (y & 1) : 2 * (y / 8);
        // Frame row 3 is row 1 of blocks 2 and 3 with field blocks, as the odd rows belong to the
        // second pair; with frame blocks it is row 3 of blocks 0 and 1.
        const u32 row = field ? y / 2 : y & 7;
        std::memcpy(out + 16 * y, &blocks[top][8 * row], 16);
        std::memcpy(out + 16 * y + 8, &blocks[top + 1][8 * row], 16);
    }
    std::memcpy(out + 256, blocks[4].data(), 128);
    std::memcpy(out + 320, blocks[5].data(), 128);
    // 384 samples of 2 bytes are 768 bytes, or 48 quadwords.
    staged_count = 48;
    staged_given = 0;
}

// IDEC's macroblock: the samples clamped to 0-255 and converted as CSC
// converts (the output format and dither of the command).
void ipu_device::stage_idec_output() {
    // Uses staged as a work area for the ordered samples. They are copied to csc_in as bytes
    // before the conversion writes its pixels over them, so the order of these steps must stay.
    stage_bdec_output();
    const s16* samples = reinterpret_cast<const s16*>(staged.data());
    for (u32 i = 0; i < 384; ++i)
        csc_in[i] = static_cast<u8>(clamp(samples[i], 0, 255));
    convert_colour(csc_in.data(), command, staged.data());
    staged_count = (command & (1u << 27)) ? 32 : 64;
    staged_given = 0;
}

// PACK: macroblocks of RGBA32 to RGBA16 (OFM set) or to 4-bit indices of
// the nearest VQ colour table entry, each dithered when DTE is set.
ipu_device::step_result ipu_device::step_pack() {
    // 256 words are the 256 pixels of a macroblock at 4 bytes each.
    return each_macroblock(256, pack_in.data(), [this] { return pack_macroblock(); });
}

u32 ipu_device::pack_macroblock() {
    const bool rgb16 = (command & (1u << 27)) != 0, dithered = (command & (1u << 26)) != 0;
    u8* out = staged.data();
    // The index output is put together with OR, two pixels to a byte, so its 128 bytes must start
    // at zero.
    std::fill(out, out + 128, u8(0));
    for (u32 i = 0; i < 256; ++i) {
        const u8* p = &pack_in[4 * i];
        s32 c[3] = {p[0], p[1], p[2]};
        if (dithered)
            for (s32& v : c)
                v = clamp(v + dither[(i / 16) & 3][i & 3], 0, 255);
        const u32 r = u32(c[0]) >> 3, g = u32(c[1]) >> 3, b = u32(c[2]) >> 3;
        if (rgb16) {
            // Same layout as the 16-bit output of CSC; bit 15 is the top bit of the pixel's alpha.
            const u16 pixel = static_cast<u16>(r | g << 5 | b << 10 | u32(p[3] >> 7) << 15);
            std::memcpy(out + 2 * i, &pixel, 2);
            continue;
        }
        // Compares the squared distance over the three 5-bit components against all 16 table
        // entries. The test is strict, so the lowest index wins a tie.
        u32 best = 0, best_distance = ~0u;
        for (u32 k = 0; k < 16; ++k) {
            const u32 entry = vq_table[2 * k] | u32(vq_table[2 * k + 1]) << 8;
            const s32 dr = s32(entry & 31) - s32(r), dg = s32((entry >> 5) & 31) - s32(g),
                      db = s32((entry >> 10) & 31) - s32(b);
            const u32 distance = u32(dr * dr + dg * dg + db * db);
            if (distance < best_distance) {
                best_distance = distance;
                best = k;
            }
        }
        // The even pixel takes the low half of the byte and the odd one the high half.
        out[i / 2] |= static_cast<u8>(best << (4 * (i & 1)));
    }
    // In quadwords: 256 pixels at 2 bytes are 512 bytes, at 4 bits 128 bytes.
    return rgb16 ? 32 : 8;
}

// After a macroblock: skips zero bits up to a start code that follows
// (setting SCD) or stops at other data; done when either is found.
ipu_device::step_result ipu_device::start_code_check() {
    for (;;) {
        u32 v;
        if (!peek_bits(&v))
            return step_result::need_input;
        // Fewer than 23 zero bits: more macroblock data (an address escape
        // begins with seven).
        if (v >> 9)
            return step_result::done;
        // The 23 leading bits are known to be zero, so the up to seven bits skipped to reach a
        // byte boundary hold no data.
        if (bit_pos & 7) {
            skip_bits(8 - (bit_pos & 7));
            continue;
        }
        // The prefix 00 00 01 is only looked at: the start code stays in the stream for the next
        // command.
        if ((v >> 8) == 1) {
            ctrl |= ctrl_scd;
            return step_result::done;
        }
        if (v >> 24)
            return step_result::done;
        // Drops one zero byte and looks again. With 00 00 00 01 ahead, the prefix comes into place
        // after one such step.
        skip_bits(8);
    }
}

ipu_device::step_result ipu_device::step_bdec() {
    const bool intra = intra_mb;
    u32 e, sign, v;
    for (;;) {
        // A state that continues goes on with the next one at once; a break leaves the switch for
        // the error exit at the bottom. A state that returns for lack of input must not have
        // consumed bits or changed its progress, since it is entered again from its start.
        switch (state) {
        case 0:  // the coded block pattern
            if (!decode_vlc(cbp_table, &e))
                return step_result::need_input;
            if (ctrl & ctrl_ecd)
                break;
            cbp = e & 0x3f;
            ctrl = (ctrl & ~(0x3fu << ctrl_cbp_shift)) | cbp << ctrl_cbp_shift;
            block_coded = (cbp >> 5) & 1;
            index = 0;
            // An uncoded block goes straight to its end, where finish_block writes zeros.
            state = block_coded ? 3 : 7;
            continue;
        case 1:  // intra DC size
            if (!decode_vlc(block < 4 ? dc_luma : dc_chroma, &e))
                return step_result::need_input;
            if (ctrl & ctrl_ecd)
                break;
            block_coded = true;
            dc_size = e & 0xffff;
            if (dc_size == 0) {
                index = 0;
                // Size 0 means no difference, so the predictor itself is the DC. Blocks 0 to 3
                // share predictor 0, block 4 has 1 and block 5 has 2.
                coefficient(0, dc_pred[block < 4 ? 0 : block - 3]);
                state = 5;
            } else {
                state = 4;
            }
            continue;
        case 4: {  // intra DC difference
            if (!peek_bits(&v))
                return step_result::need_input;
            skip_bits(dc_size);
            s32 diff = static_cast<s32>(v >> (32 - dc_size));
            // A leading 0 bit marks a negative difference. With size 3 the bits 101 are 5, while
            // 010 is 2, below 4, and becomes 2 - 8 + 1 = -5. Size 0 must not get here, as the
            // shift above would then be by 32.
            if (diff < (1 << (dc_size - 1)))
                diff = diff - (1 << dc_size) + 1;
            s32& pred = dc_pred[block < 4 ? 0 : block - 3];
            pred = static_cast<s32>(u32(pred) + u32(diff));  // wraps, as a register would
            index = 0;
            coefficient(0, pred);
            state = 5;
            continue;
        }
        case 3:  // first coefficient of a non-intra block
            if (!decode_vlc(dct_first, &e, &sign))
                return step_result::need_input;
            if (ctrl & ctrl_ecd)
                break;
            // The escape code has no sign bit after it, so it leaves before the skip below.
            if ((e & 0xffff) == escape) {
                state = 6;
                continue;
            }
            skip_bits(1);
            if (!coefficient(e >> 8 & 0xff, sign ? -s32(e & 0xff) : s32(e & 0xff)))
                break;
            state = 5;
            continue;
        case 5: {  // further coefficients, in one loop up to the end of the block
            // Which table applies is fixed for the whole block. Intra blocks use it right after
            // the DC, as their first coefficient was the DC itself.
            const u32* table = ((intra && (ctrl & ctrl_ivf)) ? dct_one : dct_later).data();
            const u8* scan = scans.raster[(ctrl & ctrl_as) ? 1 : 0];
            bool bad = false;
            for (;;) {
                // The 32 bits looked at cover the longest code and its sign, 16 + 1 bits, so one
                // look serves a coefficient. On a stop, index and filled already hold the
                // coefficients so far and the loop resumes after them.
                if (!peek_bits(&v))
                    return step_result::need_input;
                e = table[v >> 24];
                if (e & table_link)
                    e = table[((e >> 8) & 0x7f) * 256 + ((v >> 16) & 0xff)];
                const u32 length = (e >> 16) & 31;
                if (e & table_invalid) {
                    ctrl |= ctrl_ecd;
                    // A slot that no code reached has length 0, so nothing is skipped for it.
                    skip_bits(length);
                    bad = true;
                    break;
                }
                const u32 value = e & 0xffff;
                // Neither marker has a sign bit, so only the code is skipped, unlike for a
                // coefficient below.
                if (value == end_of_block || value == escape) {
                    skip_bits(length);
                    state = value == escape ? 6 : 7;
                    break;
                }
                skip_bits(length + 1);  // and the sign
                index += value >> 8;
                if (index >= 64) {
                    ctrl |= ctrl_ecd;
                    bad = true;
                    break;
                }
                const u32 k = scan[index++];
                // The bit just after the code is the sign. With length 3, shifting left by 3
                // brings it to the top.
                qf[k] = ((v << length) >> 31) ? -s32(value & 0xff) : s32(value & 0xff);
                filled[filled_count++] = static_cast<u8>(k);
            }
            if (bad)
                break;
            continue;
        }
        case 6: {  // escape: 6 bits of run, 12 of level
            if (!peek_bits(&v))
                return step_result::need_input;
            skip_bits(18);
            const u32 run = v >> 26;
            // Moves the 12 level bits to the top and shifts back with the sign: 0xfff gives -1.
            const s32 level = static_cast<s32>(v << 6) >> 20;
            if (!coefficient(run, level))
                break;
            state = 5;
            continue;
        }
        case 7:  // end of block
            finish_block();
            // All six blocks are done, so the macroblock is staged before state 8 starts to push
            // it. The next macroblock may then reuse blocks.
            if (block == 6) {
                if ((command >> 28) == c_idec)
                    stage_idec_output();
                else
                    stage_bdec_output();
                state = 8;
                continue;
            }
            index = 0;
            if (intra) {
                state = 1;
            } else {
                // Bit 5 - block of the pattern: for block 1 that is bit 4. finish_block has
                // already moved block on.
                block_coded = (cbp >> (5 - block)) & 1;
                state = block_coded ? 3 : 7;
            }
            continue;
        case 8:
            // Stays in this state while the FIFO is full; a later dma_out enters it again through
            // run.
            if (!push_output())
                return step_result::need_output;
            state = 9;
            continue;
        case 9:
            if (start_code_check() == step_result::need_input)
                return step_result::need_input;
            // IDEC goes on to the next macroblock of the slice.
            if ((command >> 28) == c_idec && !(ctrl & ctrl_scd)) {
                state = 10;
                continue;
            }
            end_command();
            return step_result::done;
        case 10:  // IDEC: the address increment (escapes add 33)
            if (!decode_vlc(mba_inc[(ctrl & ctrl_mp1) ? 1 : 0], &e))
                return step_result::need_input;
            if (ctrl & ctrl_ecd)
                break;
            // Stuffing and escape stay in state 10 and read the next code. The increment is not
            // kept, as IDEC just delivers macroblocks in stream order.
            if ((e & 0xffff) == 34 || (e & 0xffff) == 35)
                continue;
            state = 11;
            continue;
        case 11:  // IDEC: an intra macroblock type
            // Uses the types of intra pictures whatever picture type ctrl holds, so another kind
            // of macroblock ends the command with an error.
            if (!decode_vlc(mb_type[1], &e))
                return step_result::need_input;
            if (ctrl & ctrl_ecd)
                break;
            mb_quant = (e & 0x10) != 0;
            state = 12;
            continue;
        case 12:  // IDEC: the quantiser and the DCT type
            if (!peek_bits(&v))
                return step_result::need_input;
            if (mb_quant) {
                // The new code replaces qsc for the following macroblocks too. Shifting v moves
                // the DCT type bit to the top for the test below.
                qsc = v >> 27;
                skip_bits(5);
                v <<= 5;
            }
            field_dct = false;
            // Only with this command bit does the stream carry a DCT type bit; otherwise the
            // blocks are taken as frame blocks and no bit is read.
            if (command & (1u << 24)) {
                field_dct = (v >> 31) != 0;
                skip_bits(1);
            }
            block = 0;
            filled_count = 0;
            index = 0;
            state = 1;
            continue;
        default:
            state = 9;
            continue;
        }
        // An invalid code or a block past its 64 coefficients.
        clear_coefficients();
        // Ends like a finished command, with an interrupt; the error flag stays in ctrl for the
        // program to read until the next command starts.
        end_command();
        return step_result::done;
    }
}

// ---- State ----------------------------------------------------------------------------

namespace {

// The part of a saved state common to both versions. saved_fields fixes the order in the chunk, so
// changing it would make existing states unreadable.
struct ipu_saved {
    u32 cmd, top, ctrl, bp;
    std::array<u32, 32> in_fifo;
    std::array<u32, 8> vq;
    u32 in_read, in_write, th0, th1, command, state, read_sel, write_sel, pending_fb;
};

// The array's size must match the fields listed below: 4 registers, 32 FIFO words, 8 words of the
// colour table and 9 others.
std::array<state_field, 4 + 32 + 8 + 9> saved_fields(ipu_saved& s) {
    std::array<state_field, 4 + 32 + 8 + 9> f{};
    size_t n = 0;
    for (u32* v : {&s.cmd, &s.top, &s.ctrl, &s.bp})
        f[n++] = field(*v);
    for (u32& w : s.in_fifo)
        f[n++] = field(w);
    for (u32& w : s.vq)
        f[n++] = field(w);
    for (u32* v : {&s.in_read, &s.in_write, &s.th0, &s.th1, &s.command, &s.state, &s.read_sel, &s.write_sel,
                   &s.pending_fb})
        f[n++] = field(*v);
    return f;
}

}  // namespace

// Version 2 goes on with what a command in progress needs to resume
// exactly: the output FIFO, the bit buffer, the staged output, the
// macroblock being decoded and the matrices.
struct ipu_progress {
    // Each member is a full word here, also the flags and small counts, so the chunk does not
    // depend on the types used in the device.
    u32 out_read, out_write, ofc, counter, words, staged_count, staged_given, cbp, block, index, dc_size;
    std::array<u32, 3> dc_pred;
    u32 filled_count, block_coded, intra_mb, field_dct, mb_quant, qsc;
    std::array<u32, 8> bits;
    std::array<u32, 64> qf;
};

namespace {

std::array<state_field, 11 + 3 + 6 + 8 + 64> progress_fields(ipu_progress& p) {
    std::array<state_field, 11 + 3 + 6 + 8 + 64> f{};
    size_t n = 0;
    for (u32* v : {&p.out_read, &p.out_write, &p.ofc, &p.counter, &p.words, &p.staged_count, &p.staged_given, &p.cbp,
                   &p.block, &p.index, &p.dc_size})
        f[n++] = field(*v);
    for (u32& w : p.dc_pred)
        f[n++] = field(w);
    for (u32* v : {&p.filled_count, &p.block_coded, &p.intra_mb, &p.field_dct, &p.mb_quant, &p.qsc})
        f[n++] = field(*v);
    for (u32& w : p.bits)
        f[n++] = field(w);
    for (u32& w : p.qf)
        f[n++] = field(w);
    return f;
}

}  // namespace

// The byte arrays of version 2, after its fields, in this order.
template <typename F>
bool ipu_device::each_progress_array(F visit) {
    // Saving and loading both go through this one list, so their order cannot drift apart. After
    // the first failure the rest is not visited.
    bool ok = visit(out_fifo.data(), out_fifo.size());
    ok = ok && visit(staged.data(), staged.size());
    ok = ok && visit(filled.data(), filled.size());
    ok = ok && visit(intra_matrix.data(), intra_matrix.size());
    ok = ok && visit(non_intra_matrix.data(), non_intra_matrix.size());
    ok = ok && visit(pack_in.data(), pack_in.size());
    ok = ok && visit(reinterpret_cast<u8*>(blocks.data()), sizeof blocks);
    return ok && visit(csc_in.data(), csc_in.size());
}

// Copies the fields of version 2 into p (save) or out of it.
void ipu_device::exchange_progress(ipu_progress& p, bool save) {
    // One list of fields serves both directions: it stores the value widened to 32 bits, or casts
    // the stored word back to the member's own type.
    auto pass = [save](auto& value, u32& saved) {
        if (save)
            saved = static_cast<u32>(value);
        else
            value = static_cast<std::remove_reference_t<decltype(value)>>(saved);
    };
    pass(out_read, p.out_read);
    pass(out_write, p.out_write);
    pass(ofc, p.ofc);
    pass(counter, p.counter);
    pass(words, p.words);
    pass(staged_count, p.staged_count);
    pass(staged_given, p.staged_given);
    pass(cbp, p.cbp);
    pass(block, p.block);
    pass(index, p.index);
    pass(dc_size, p.dc_size);
    pass(filled_count, p.filled_count);
    pass(block_coded, p.block_coded);
    pass(intra_mb, p.intra_mb);
    pass(field_dct, p.field_dct);
    pass(mb_quant, p.mb_quant);
    pass(qsc, p.qsc);
    for (u32 i = 0; i < 3; ++i)
        pass(dc_pred[i], p.dc_pred[i]);
    for (u32 i = 0; i < 8; ++i)
        pass(bits[i], p.bits[i]);
    for (u32 i = 0; i < 64; ++i)
        pass(qf[i], p.qf[i]);
}

bool ipu_device::save_state(state_writer& writer) {
    ipu_saved s{};
    s.cmd = cmd_result;
    s.top = top;
    s.ctrl = ctrl_value();
    // Carries more than the bit position: load_state takes the input count and the number of
    // buffered quadwords back out of it.
    s.bp = bp_value();
    std::memcpy(s.in_fifo.data(), in_fifo.data(), in_fifo.size());
    std::memcpy(s.vq.data(), vq_table.data(), vq_table.size());
    s.in_read = in_read;
    s.in_write = in_write;
    s.th0 = th0;
    s.th1 = th1;
    s.command = command;
    s.state = state;
    s.read_sel = read_sel;
    s.write_sel = write_sel;
    s.pending_fb = pending_fb;
    ipu_progress p{};
    exchange_progress(p, true);
    if (!writer.begin_chunk(chunk_id))
        return false;
    bool ok = write_fields(writer, saved_fields(s)) && write_fields(writer, progress_fields(p));
    ok = ok && each_progress_array([&](u8* data, size_t size) { return writer.write(data, size); });
    // The chunk is closed even when a write failed, as end_chunk stands before the test of ok.
    return writer.end_chunk() && ok;
}

bool ipu_device::load_state(u32 tag, state_reader& reader) {
    const u32 version = chunk_version(tag);
    // Both known versions are accepted; any other tag is turned away before anything is read.
    if (chunk_letters(tag) != chunk_letters(chunk_id) || version < 1 || version > 2)
        return false;
    ipu_saved s{};
    if (!read_fields(reader, saved_fields(s)))
        return refuse_chunk("ps2ipu", "it is cut short");
    const u32 count = (s.bp >> 8) & 15, buffered = (s.bp >> 16) & 3;
    // The distance from read to write position must agree with the count modulo the FIFO's size.
    // Equal positions pass for an empty and for a full FIFO, and the count tells them apart. No
    // member has changed yet, so a refused chunk leaves the device as it was.
    if (s.in_read >= fifo_quadwords || s.in_write >= fifo_quadwords || count > fifo_quadwords ||
        (s.in_write - s.in_read - count) % fifo_quadwords != 0 || buffered > 2 || s.state > 12 || s.read_sel > 1 ||
        s.write_sel > 1 || s.pending_fb > 63 || s.th0 > 255 || s.th1 > 255)
        return refuse_chunk("ps2ipu", "a field is out of range");
    ipu_progress p{};
    // The arrays are read into a copy of the device's and kept only when
    // the whole chunk checks out.
    struct arrays {
        decltype(out_fifo) out;
        decltype(staged) stage;
        decltype(filled) fill;
        decltype(intra_matrix) intra, non_intra;
        decltype(pack_in) pack;
        decltype(blocks) blk;
        decltype(csc_in) csc;
    };
    auto a = std::make_unique<arrays>();
    if (version == 2) {
        if (!read_fields(reader, progress_fields(p)))
            return refuse_chunk("ps2ipu", "it is cut short");
        // Must list the arrays in the order of each_progress_array, since the callback ignores the
        // device's pointer and takes the next one from here by position.
        u8* into[] = {a->out.data(), a->stage.data(), a->fill.data(), a->intra.data(), a->non_intra.data(),
                      a->pack.data(), reinterpret_cast<u8*>(a->blk.data()), a->csc.data()};
        u32 n = 0;
        if (!each_progress_array([&](u8*, size_t size) { return reader.read(into[n++], size); }))
            return refuse_chunk("ps2ipu", "it is cut short");
        // The stored positions are later used as indices into qf, so each must be below 64.
        bool filled_ok = p.filled_count <= 64 && p.filled_count <= p.index;
        for (u32 i = 0; i < p.filled_count && filled_ok; ++i)
            filled_ok = a->fill[i] < 64;
        // These values serve as indices and shift counts once decoding resumes. Block 6 is refused
        // in states 1 to 7, which would work on a seventh block, and size 0 in state 4, where the
        // shift would be by 32.
        if (p.out_read >= fifo_quadwords || p.out_write >= fifo_quadwords || p.ofc > fifo_quadwords ||
            (p.out_write - p.out_read - p.ofc) % fifo_quadwords != 0 || p.staged_count > staged.size() / 16 ||
            p.staged_given > p.staged_count || p.words > 256 || p.cbp > 63 || p.block > 6 ||
            (p.block == 6 && s.state >= 1 && s.state <= 7) || p.index > 64 || p.dc_size > 11 ||
            (s.state == 4 && p.dc_size == 0) || !filled_ok || p.block_coded > 1 || p.intra_mb > 1 ||
            p.field_dct > 1 || p.mb_quant > 1 || p.qsc > 31)
            return refuse_chunk("ps2ipu", "a field is out of range");
    }
    cmd_result = s.cmd;
    top = s.top;
    // The low byte is not kept in ctrl; the input count comes from the bp word instead.
    ctrl = s.ctrl & ~0xffu;
    bit_pos = s.bp & 0x7f;
    ifc = count;
    fp = buffered;
    std::memcpy(in_fifo.data(), s.in_fifo.data(), in_fifo.size());
    std::memcpy(vq_table.data(), s.vq.data(), vq_table.size());
    in_read = s.in_read;
    in_write = s.in_write;
    th0 = s.th0;
    th1 = s.th1;
    command = s.command;
    state = s.state;
    read_sel = s.read_sel;
    write_sel = s.write_sel;
    pending_fb = s.pending_fb;
    if (version == 1) {
        // What version 1 leaves out starts empty.
        out_read = out_write = ofc = 0;
        staged_count = staged_given = 0;
        counter = words = 0;
        // Version 1 does not hold block, so the device's present value stays, limited to an index
        // that the block states can use.
        block = std::min<u32>(block, 5);
        filled_count = 0;
        qf.fill(0);
        index = 0;
        cbp &= 0x3f;
        return true;
    }
    // Everything has been checked by now, so from here on the load cannot fail halfway.
    exchange_progress(p, false);
    out_fifo = a->out;
    staged = a->stage;
    filled = a->fill;
    intra_matrix = a->intra;
    non_intra_matrix = a->non_intra;
    pack_in = a->pack;
    blocks = a->blk;
    csc_in = a->csc;
    return true;
}
