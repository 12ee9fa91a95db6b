// A small vector-unit assembler for tests: every instruction's fixed bits
// and operand fields, written down from the unit's instruction layout
// rather than taken from the decoder, so the two check each other.
//
// An instruction's text pattern uses these placeholders:
//   $D $S $T   "vf" and the register in bits 6-10, 11-15, 16-20
//   $d $s $t   "vi" and the register in the same bits
//   $m         the dest letters of bits 21-24 (x y z w)
//   $b         the broadcast letter of bits 0-1
//   $x $y      the component letter of bits 21-22 (fsf) or 23-24 (ftf)
//   $5         bits 6-10, signed decimal
//   $n $u      bits 0-10, signed or unsigned decimal
//   $h         bits 0-10 with bits 21-24 above them, four hex digits
//   $H         bits 0-23, eight hex digits
//   $o         branch target pc + 8 + 8 x (bits 0-10 signed), eight hex digits
//   $c         call target bits 6-20 x 8, eight hex digits
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/types.h"

namespace qel_test {

// Turns vector-unit instruction text into machine words for tests, and instruction fields back
// into text, both driven by one table of text patterns. vu_program splits a program into lower and
// upper words and hands each instruction text to vu_assemble, which tries the table's rows for
// that slot in order. The match step fills a vu_fields from the text, and the place step ORs those
// fields into the row's fixed bits. Rendering walks the same pattern the other way, so a row's
// text and encoding stay tied together. The only shared state is the table, built on first use and
// constant afterwards.
struct vu_instruction {
    const char* pattern;
    bool upper;
    u32 bits;  // the fixed bits
};

// Lower words: bits 25-31 choose the row; row 64 continues with bits 2-5,
// and those rows with bits 0-1 (or bits 6-10, then 0-1).
constexpr u32 lo_row(u32 r) { return r << 25; }
// Bit 31 here is row 64 moved up by 25, the same value as lo_row(64). For example, lo_special(12,
// 1) is 0x80000031.
constexpr u32 lo_special(u32 k, u32 j) { return 0x80000000u | k << 2 | j; }
// Row 15 in bits 2-5 means that bits 6-10 carry on the choice. For example, lo_wide(12, 0) is
// 0x80000000 + 0x3c + 0x300 = 0x8000033c, the move instruction that vu_lower_nop also uses.
constexpr u32 lo_wide(u32 m, u32 j) { return 0x80000000u | 15u << 2 | m << 6 | j; }
// Upper words: bits 2-5 choose the row, then bits 0-1 (or 6-10, then 0-1).
constexpr u32 up_row(u32 r, u32 j) { return r << 2 | j; }
// Same scheme as lo_wide without bit 31: up_wide(11, 3) is 0x2c0 + 0x3c + 3 = 0x2ff, the upper
// nop.
constexpr u32 up_wide(u32 m, u32 j) { return 15u << 2 | m << 6 | j; }
// A fixed dest of x, y and z (8 + 4 + 2 = 14) for patterns that spell "xyz" literally. They have
// no $m, so place would otherwise leave bits 21-24 clear.
constexpr u32 xyz = 14u << 21;

inline const std::vector<vu_instruction>& vu_instructions() {
    static const std::vector<vu_instruction> table = [] {
        // Some mnemonics appear twice, such as iadd and mini; their operands tell the rows apart,
        // since "vi3" cannot match $5 and a plain number cannot match $t. A new row needs a text
        // that no earlier row of the same slot also accepts, because the first match wins.
        std::vector<vu_instruction> t = {
            {"lq.$m $T$m,$n($s)", false, lo_row(0)},
            {"sq.$m $S$m,$n($t)", false, lo_row(1)},
            {"ilw.$m $t,$n($s)$m", false, lo_row(4)},
            {"isw.$m $t,$n($s)$m", false, lo_row(5)},
            {"iaddiu $t,$s,$h", false, lo_row(8)},
            {"isubiu $t,$s,$h", false, lo_row(9)},
            {"fceq vi01,$H", false, lo_row(16)},
            {"fcset $H", false, lo_row(17)},
            {"fcand vi01,$H", false, lo_row(18)},
            {"fcor vi01,$H", false, lo_row(19)},
            {"fseq $t,$u", false, lo_row(20)},
            {"fsset $u", false, lo_row(21)},
            {"fsand $t,$u", false, lo_row(22)},
            {"fsor $t,$u", false, lo_row(23)},
            {"fmeq $t,$s", false, lo_row(24)},
            {"fmand $t,$s", false, lo_row(26)},
            {"fmor $t,$s", false, lo_row(27)},
            {"fcget $t", false, lo_row(28)},
            {"b $o", false, lo_row(32)},
            {"bal $t,$o", false, lo_row(33)},
            {"jr $s", false, lo_row(36)},
            {"jalr $t,$s", false, lo_row(37)},
            {"ibeq $t,$s,$o", false, lo_row(40)},
            {"ibne $t,$s,$o", false, lo_row(41)},
            {"ibltz $s,$o", false, lo_row(44)},
            {"ibgtz $s,$o", false, lo_row(45)},
            {"iblez $s,$o", false, lo_row(46)},
            {"ibgez $s,$o", false, lo_row(47)},
            {"iadd $d,$s,$t", false, lo_special(12, 0)},
            {"isub $d,$s,$t", false, lo_special(12, 1)},
            {"iadd $t,$s,$5", false, lo_special(12, 2)},
            {"iand $d,$s,$t", false, lo_special(13, 0)},
            {"ior $d,$s,$t", false, lo_special(13, 1)},
            {"move.$m $T$m,$S$m", false, lo_wide(12, 0)},
            {"mr32.$m $T$m,$S$m", false, lo_wide(12, 1)},
            {"lqi.$m $T$m,($s++)", false, lo_wide(13, 0)},
            {"sqi.$m $S$m,($t++)", false, lo_wide(13, 1)},
            {"lqd.$m $T$m,(--$s)", false, lo_wide(13, 2)},
            {"sqd.$m $S$m,(--$t)", false, lo_wide(13, 3)},
            {"div q,$S$x,$T$y", false, lo_wide(14, 0)},
            {"sqrt q,$T$y", false, lo_wide(14, 1)},
            {"rsqrt q,$S$x,$T$y", false, lo_wide(14, 2)},
            {"waitq", false, lo_wide(14, 3)},
            {"mtir $t,$S$x", false, lo_wide(15, 0)},
            {"mfir.$m $T$m,$s", false, lo_wide(15, 1)},
            {"ilwr.$m $t,($s)$m", false, lo_wide(15, 2)},
            {"iswr.$m $t,($s)$m", false, lo_wide(15, 3)},
            {"rnext.$m $T$m,r", false, lo_wide(16, 0)},
            {"rget.$m $T$m,r", false, lo_wide(16, 1)},
            {"rinit r,$S$x", false, lo_wide(16, 2)},
            {"rxor r,$S$x", false, lo_wide(16, 3)},
            {"mfp.$m $T$m,p", false, lo_wide(25, 0)},
            {"xtop $t", false, lo_wide(26, 0)},
            {"xitop $t", false, lo_wide(26, 1)},
            {"xgkick $s", false, lo_wide(27, 0)},
            {"esadd p,$S", false, lo_wide(28, 0)},
            {"ersadd p,$S", false, lo_wide(28, 1)},
            {"eleng p,$S", false, lo_wide(28, 2)},
            {"erleng p,$S", false, lo_wide(28, 3)},
            {"eatanxy p,$S", false, lo_wide(29, 0)},
            {"eatanxz p,$S", false, lo_wide(29, 1)},
            {"esum p,$S", false, lo_wide(29, 2)},
            {"esqrt p,$S$x", false, lo_wide(30, 0)},
            {"ersqrt p,$S$x", false, lo_wide(30, 1)},
            {"ercpr p,$S$x", false, lo_wide(30, 2)},
            {"waitp", false, lo_wide(30, 3)},
            {"esin p,$S$x", false, lo_wide(31, 0)},
            {"eatan p,$S$x", false, lo_wide(31, 1)},
            {"eexp p,$S$x", false, lo_wide(31, 2)},

            {"mulq.$m $D$m,$S$m,q", true, up_row(7, 0)},
            {"maxi.$m $D$m,$S$m,i", true, up_row(7, 1)},
            {"muli.$m $D$m,$S$m,i", true, up_row(7, 2)},
            {"mini.$m $D$m,$S$m,i", true, up_row(7, 3)},
            {"addq.$m $D$m,$S$m,q", true, up_row(8, 0)},
            {"maddq.$m $D$m,$S$m,q", true, up_row(8, 1)},
            {"addi.$m $D$m,$S$m,i", true, up_row(8, 2)},
            {"maddi.$m $D$m,$S$m,i", true, up_row(8, 3)},
            {"subq.$m $D$m,$S$m,q", true, up_row(9, 0)},
            {"msubq.$m $D$m,$S$m,q", true, up_row(9, 1)},
            {"subi.$m $D$m,$S$m,i", true, up_row(9, 2)},
            {"msubi.$m $D$m,$S$m,i", true, up_row(9, 3)},
            {"add.$m $D$m,$S$m,$T$m", true, up_row(10, 0)},
            {"madd.$m $D$m,$S$m,$T$m", true, up_row(10, 1)},
            {"mul.$m $D$m,$S$m,$T$m", true, up_row(10, 2)},
            {"max.$m $D$m,$S$m,$T$m", true, up_row(10, 3)},
            {"sub.$m $D$m,$S$m,$T$m", true, up_row(11, 0)},
            {"msub.$m $D$m,$S$m,$T$m", true, up_row(11, 1)},
            {"opmsub.xyz $Dxyz,$Sxyz,$Txyz", true, up_row(11, 2) | xyz},
            {"mini.$m $D$m,$S$m,$T$m", true, up_row(11, 3)},
            {"callms $c", true, up_row(14, 0)},
            {"callmsr vi27", true, up_row(14, 1)},
            {"itof0.$m $T$m,$S$m", true, up_wide(4, 0)},
            {"itof4.$m $T$m,$S$m", true, up_wide(4, 1)},
            {"itof12.$m $T$m,$S$m", true, up_wide(4, 2)},
            {"itof15.$m $T$m,$S$m", true, up_wide(4, 3)},
            {"ftoi0.$m $T$m,$S$m", true, up_wide(5, 0)},
            {"ftoi4.$m $T$m,$S$m", true, up_wide(5, 1)},
            {"ftoi12.$m $T$m,$S$m", true, up_wide(5, 2)},
            {"ftoi15.$m $T$m,$S$m", true, up_wide(5, 3)},
            {"mulaq.$m acc$m,$S$m,q", true, up_wide(7, 0)},
            {"abs.$m $T$m,$S$m", true, up_wide(7, 1)},
            {"mulai.$m acc$m,$S$m,i", true, up_wide(7, 2)},
            {"clipw.xyz $Sxyz,$Tw", true, up_wide(7, 3) | xyz},
            {"addaq.$m acc$m,$S$m,q", true, up_wide(8, 0)},
            {"maddaq.$m acc$m,$S$m,q", true, up_wide(8, 1)},
            {"addai.$m acc$m,$S$m,i", true, up_wide(8, 2)},
            {"maddai.$m acc$m,$S$m,i", true, up_wide(8, 3)},
            {"subaq.$m acc$m,$S$m,q", true, up_wide(9, 0)},
            {"msubaq.$m acc$m,$S$m,q", true, up_wide(9, 1)},
            {"subai.$m acc$m,$S$m,i", true, up_wide(9, 2)},
            {"msubai.$m acc$m,$S$m,i", true, up_wide(9, 3)},
            {"adda.$m acc$m,$S$m,$T$m", true, up_wide(10, 0)},
            {"madda.$m acc$m,$S$m,$T$m", true, up_wide(10, 1)},
            {"mula.$m acc$m,$S$m,$T$m", true, up_wide(10, 2)},
            {"suba.$m acc$m,$S$m,$T$m", true, up_wide(11, 0)},
            {"msuba.$m acc$m,$S$m,$T$m", true, up_wide(11, 1)},
            {"opmula.xyz accxyz,$Sxyz,$Txyz", true, up_wide(11, 2) | xyz},
            {"nop", true, up_wide(11, 3)},
        };
        // The broadcast families: rows 0-6 of the upper word, and the
        // accumulator ones at bits 6-10 = 0-3 and 6.
        static const char* const plain[7] = {"add", "sub", "madd", "msub", "max", "mini", "mul"};
        // The table keeps raw character pointers into these strings, so they have to live as long
        // as the table does, hence static.
        static std::vector<std::string> texts;
        // Twelve strings are pushed (7 + 5), and c_str() is taken only after the last push. Adding
        // to the vector later could move the strings and leave the table's pointers dangling.
        texts.reserve(14);
        for (u32 r = 0; r < 7; ++r)
            texts.push_back(std::string(plain[r]) + "$b.$m $D$m,$S$m,$T$b");
        static const u32 acc_rows[5] = {0, 1, 2, 3, 6};
        // Rows 0-3 share their index with plain, but the fifth entry is row 6, so it has to name
        // plain[6], "mul", and not plain[4]. Its text becomes "mula$b.$m acc$m,$S$m,$T$b".
        for (u32 i = 0; i < 5; ++i)
            texts.push_back(std::string(plain[i == 4 ? 6 : i]) + "a$b.$m acc$m,$S$m,$T$b");
        // Bits 0-1 stay zero in these rows because $b fills them when the instruction is placed.
        for (u32 r = 0; r < 7; ++r)
            t.push_back({texts[r].c_str(), true, up_row(r, 0)});
        for (u32 i = 0; i < 5; ++i)
            t.push_back({texts[7 + i].c_str(), true, up_wide(acc_rows[i], 0)});
        return t;
    }();
    return table;
}

// The operand fields of one instruction, before they are placed.
struct vu_fields {
    // The default dest is all four components (x = 8, y = 4, z = 2, w = 1). A field counts only if
    // the pattern has its placeholder; others are ignored.
    u32 dest = 15, fd = 0, fs = 0, ft = 0, bc = 0, fsf = 0, ftf = 0;
    // Signed numbers are held in two's complement. For $o and $c this is the full target address,
    // not the encoded offset; place does the conversion.
    u32 imm = 0;  // the immediate of the pattern's number placeholder
};

namespace vu_detail {
// x is index 0, and the terminating null is part of the array, so a strchr on it also finds a null
// character. The matching code checks for the end of the text for that reason.
constexpr char letters[] = "xyzw";

// Only ORs bits in, so a row's fixed bits must be zero wherever a placeholder writes. A
// placeholder that occurs twice, as $m often does, writes the same value again and changes
// nothing.
inline u32 place(const vu_instruction& in, const vu_fields& f, u32 pc) {
    u32 w = in.bits;
    for (const char* p = in.pattern; *p; ++p) {
        if (*p != '$')
            continue;
        switch (*++p) {
        case 'D': case 'd': w |= (f.fd & 31) << 6; break;
        case 'S': case 's': w |= (f.fs & 31) << 11; break;
        case 'T': case 't': w |= (f.ft & 31) << 16; break;
        case 'm': w |= (f.dest & 15) << 21; break;
        case 'b': w |= f.bc & 3; break;
        // fsf and ftf lie in the same bits as dest, so a pattern uses either $m or $x and $y, not
        // both.
        case 'x': w |= (f.fsf & 3) << 21; break;
        case 'y': w |= (f.ftf & 3) << 23; break;
        case '5': w |= (f.imm & 31) << 6; break;
        case 'n': case 'u': w |= f.imm & 0x7ff; break;
        // The 15-bit value is split: 0x1234 puts 0x234 in bits 0-10 and 2 in bits 21-24.
        case 'h': w |= (f.imm & 0x7ff) | ((f.imm >> 11) & 15) << 21; break;
        case 'H': w |= f.imm & 0xffffff; break;
        // The subtraction wraps as unsigned and is read as signed before the division, so backward
        // branches work. With pc 0x20 and target 0x10 the difference is -24, giving -3 pairs,
        // stored as 0x7fd.
        case 'o': w |= static_cast<u32>(static_cast<s32>(f.imm - pc - 8) / 8) & 0x7ff; break;
        case 'c': w |= ((f.imm / 8) & 0x7fff) << 6; break;
        }
    }
    return w;
}

// Moves the field's sign bit up to bit 31, then shifts back down so the sign is copied:
// sext(0x7fd, 11) is -3. The width must be 1 to 32, since a shift by 32 is undefined.
inline s32 sext(u32 v, u32 bits) { return static_cast<s32>(v << (32 - bits)) >> (32 - bits); }

// Register numbers are printed unmasked, whereas place keeps five bits, so fields need to be in
// 0-31 for the text and the word to agree.
inline std::string render(const vu_instruction& in, const vu_fields& f) {
    std::string out;
    char tmp[32];
    for (const char* p = in.pattern; *p; ++p) {
        if (*p != '$') {
            out += *p;
            continue;
        }
        switch (*++p) {
        case 'D': std::snprintf(tmp, sizeof tmp, "vf%u", f.fd); break;
        case 'S': std::snprintf(tmp, sizeof tmp, "vf%u", f.fs); break;
        case 'T': std::snprintf(tmp, sizeof tmp, "vf%u", f.ft); break;
        case 'd': std::snprintf(tmp, sizeof tmp, "vi%u", f.fd); break;
        case 's': std::snprintf(tmp, sizeof tmp, "vi%u", f.fs); break;
        case 't': std::snprintf(tmp, sizeof tmp, "vi%u", f.ft); break;
        case 'm':
            // strncat appends, so the buffer must start empty. A dest of 10 gives "xz", and a dest
            // of 0 gives no letters at all.
            tmp[0] = 0;
            for (u32 c = 0; c < 4; ++c)
                if (f.dest & (8u >> c))
                    std::strncat(tmp, letters + c, 1);
            break;
        case 'b': std::snprintf(tmp, sizeof tmp, "%c", letters[f.bc & 3]); break;
        case 'x': std::snprintf(tmp, sizeof tmp, "%c", letters[f.fsf & 3]); break;
        case 'y': std::snprintf(tmp, sizeof tmp, "%c", letters[f.ftf & 3]); break;
        case '5': std::snprintf(tmp, sizeof tmp, "%d", sext(f.imm & 31, 5)); break;
        case 'n': std::snprintf(tmp, sizeof tmp, "%d", sext(f.imm & 0x7ff, 11)); break;
        case 'u': std::snprintf(tmp, sizeof tmp, "%u", f.imm & 0x7ff); break;
        case 'h': std::snprintf(tmp, sizeof tmp, "%04x", f.imm & 0x7fff); break;
        case 'H': std::snprintf(tmp, sizeof tmp, "%08x", f.imm & 0xffffff); break;
        // Targets are printed as stored in imm, without reference to pc. They agree with the
        // encoded word only if they are multiples of 8 and within the field's range.
        case 'o': case 'c': std::snprintf(tmp, sizeof tmp, "%08x", f.imm); break;
        }
        out += tmp;
    }
    return out;
}

// Matches text against one pattern, filling the fields; false on any
// difference (a dest written twice must agree).
inline bool match(const char* p, const char* s, vu_fields& f) {
    bool dest_seen = false;
    // Reads at s and advances it only on success. A negative number wraps to two's complement, so
    // "-1" becomes 0xffffffff and place later keeps the bits that the field holds.
    auto number = [&](int base, u32& out) {
        char* end;
        long v = std::strtol(s, &end, base);
        if (end == s)
            return false;
        out = static_cast<u32>(v);
        s = end;
        return true;
    };
    auto letter = [&](u32& out) {
        const char* at = std::strchr(letters, *s);
        if (!*s || !at)
            return false;
        out = static_cast<u32>(at - letters);
        ++s;
        return true;
    };
    for (; *p; ++p) {
        if (*p != '$') {
            // Text that ends early fails here, because its null differs from the pattern
            // character, so s does not run past the end.
            if (*s++ != *p)
                return false;
            continue;
        }
        char k = *++p;
        u32 v = 0;
        switch (k) {
        case 'D': case 'S': case 'T': case 'd': case 's': case 't': {
            const char* prefix = std::isupper(static_cast<unsigned char>(k)) ? "vf" : "vi";
            if (std::strncmp(s, prefix, 2) != 0)
                return false;
            s += 2;
            // The digit test comes first because strtol would also accept a sign or leading
            // blanks, as in "vf-1". Numbers above 31 are refused here instead of being masked into
            // another register.
            if (!std::isdigit(static_cast<unsigned char>(*s)) || !number(10, v) || v > 31)
                return false;
            (k == 'D' || k == 'd' ? f.fd : k == 'S' || k == 's' ? f.fs : f.ft) = v;
            break;
        }
        case 'm': {
            // c is the lowest index still allowed. For "xz", x sets mask 8 and c = 1, then z sets
            // mask 10 and c = 3; "zx" and "xx" both fail. No letters at all gives mask 0.
            u32 mask = 0, c = 0;
            while (*s && std::strchr(letters, *s)) {
                u32 at = static_cast<u32>(std::strchr(letters, *s) - letters);
                if (at < c)
                    return false;  // letters in order
                mask |= 8u >> at;
                c = at + 1;
                ++s;
            }
            if (dest_seen && mask != f.dest)
                return false;
            dest_seen = true;
            f.dest = mask;
            break;
        }
        case 'b': if (!letter(f.bc)) return false; break;
        case 'x': if (!letter(f.fsf)) return false; break;
        case 'y': if (!letter(f.ftf)) return false; break;
        case '5': case 'n': case 'u':
            if (!number(10, f.imm))
                return false;
            break;
        case 'h': case 'H': case 'o': case 'c':
            if (!number(16, f.imm))
                return false;
            break;
        }
    }
    return *s == 0;
}
}  // namespace vu_detail

// pc matters only to patterns with $o; other instructions encode the same at any address.
inline u32 vu_encode(const vu_instruction& in, const vu_fields& f, u32 pc = 0) {
    return vu_detail::place(in, f, pc);
}
inline std::string vu_render(const vu_instruction& in, const vu_fields& f) {
    return vu_detail::render(in, f);
}

// Assembles one instruction in the disassembler's syntax; pc is where its
// pair sits (for branch targets). Fails the test on an unknown text.
inline u32 vu_assemble(const std::string& text, bool upper, u32 pc = 0) {
    for (const vu_instruction& in : vu_instructions()) {
        // A text that belongs to the other slot is skipped and so ends as an unknown instruction.
        if (in.upper != upper)
            continue;
        vu_fields f;
        f.dest = 0;
        if (vu_detail::match(in.pattern, text.c_str(), f))
            return vu_encode(in, f, pc);
    }
    // This records a failure without stopping the test, so the caller goes on with a word of 0.
    ADD_FAILURE() << "vector-unit assembler: unknown instruction \"" << text << "\"";
    return 0;
}

// The lower slot's usual filler: move with no components.
constexpr u32 vu_lower_nop = 0x8000033c;

// A micro program as pairs of texts ("nop" in the lower slot is the filler); the lower one may be "i=<float>" for
// an I-register load, and an upper text may start with flag letters and a
// blank ("E nop"). Answers the words, lower first, starting at pc.
struct vu_pair_text {
    const char* lower;
    const char* upper;
};
inline std::vector<u32> vu_program(const std::vector<vu_pair_text>& pairs, u32 pc = 0) {
    std::vector<u32> words;
    for (const vu_pair_text& p : pairs) {
        std::string up = p.upper;
        u32 flags = 0;
        // Holds only when everything before the first blank is a flag letter. Mnemonics are lower
        // case, so "add.x vf1x,..." is not taken for flags, and a bare "nop" has no blank.
        if (size_t blank = up.find(' '); blank != std::string::npos &&
                                         up.find_first_not_of("EMDT") == blank) {
            // The position in "EMDT" picks the bit: E is 30, M 29, D 28 and T 27. "E nop"
            // therefore becomes 0x400002ff.
            for (size_t i = 0; i < blank; ++i)
                flags |= 1u << (30 - std::string("EMDT").find(up[i]));
            up = up.substr(blank + 1);
        }
        std::string low = p.lower;
        u32 lower;
        // Handled before vu_assemble, because the table has "nop" only as an upper instruction.
        if (low == "nop") {
            lower = vu_lower_nop;
        } else if (low.rfind("i=", 0) == 0) {
            // The lower word is the float's raw bits, so "i=1.0" gives 0x3f800000. Bit 31 of the
            // upper word marks the pair as such a load.
            float f = std::strtof(low.c_str() + 2, nullptr);
            std::memcpy(&lower, &f, 4);
            flags |= 1u << 31;
        } else {
            lower = vu_assemble(low, false, pc);
        }
        words.push_back(lower);
        // The upper rows and their operands use no bit above 24, so the flags in bits 27-31 cannot
        // collide with them.
        words.push_back(vu_assemble(up, true, pc) | flags);
        // A pair is two 4-byte words. Branch offsets count from each pair's own address, so the
        // starting pc must be the address where the words are loaded.
        pc += 8;
    }
    return words;
}

}  // namespace qel_test
