// Vector-unit disassembly: the format codes of the unit's decode rows.
#include <cstdio>
#include <cstring>

#include "mips/src/console_float.h"
#include "mips/src/vu.h"
#include "platform/qel_assert.h"

namespace {

// Turns instruction words into readable text by walking the printf-like format strings held in the
// decode rows. An entry point wraps the caller's buffer in a bounded writer, looks up the row of
// each word and passes its format to expand, which copies plain characters and replaces each %
// code with fields cut from the word. The output of one call goes through the same writer, so text
// that does not fit is cut off and stays terminated.
struct text {
    char* out;
    size_t size;
    size_t used = 0;
    template <typename... A> void put(const char* f, A... args) {
        if (used + 1 >= size)
            return;
        int n = std::snprintf(out + used, size - used, f, args...);
        // snprintf returns the length it wanted, not what it wrote, so a cut-off text pins used at
        // size - 1 and later puts return early.
        if (n > 0)
            used = used + static_cast<size_t>(n) < size ? used + static_cast<size_t>(n) : size - 1;
    }
};

constexpr char components[] = "xyzw";

s32 signed_bits(u32 value, u32 width) {
    // The left shift drops the bits above the field and the arithmetic right shift copies its top
    // bit down: 0x7ff at width 11 gives -1, 0x3ff gives 1023.
    return static_cast<s32>(value << (32 - width)) >> (32 - width);
}

u32 register_field(char which, u32 w) {
    switch (which) {
    case 'd': return (w >> 6) & 31;
    case 's': return (w >> 11) & 31;
    case 't': return (w >> 16) & 31;
    }
    QEL_ASSERT(!"register field");
    return 0;
}

// Expands one instruction's format (or "illegal" for a row without one).
void expand(const char* format, u32 at, u32 w, text& t) {
    if (!format || !format[0]) {
        t.put("illegal");
        return;
    }
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            t.put("%c", *f);
            continue;
        }
        ++f;
        switch (*f) {
        case 'v':
            QEL_ASSERT(f[1] == 'f' || f[1] == 'i');
            t.put(f[1] == 'f' ? "vf%u" : "vi%u", register_field(f[2], w));
            // Two more format letters belong to this code, the register file and the field; the
            // loop's own ++f then steps past the last one.
            f += 2;
            break;
        case 'd':
            for (u32 c = 0; c < 4; ++c)
                if (w & (1u << (24 - c)))
                    t.put("%c", components[c]);
            break;
        case 'b':
            t.put("%c", components[w & 3]);
            break;
        case 'F':
            QEL_ASSERT(f[1] == 's' || f[1] == 't');
            t.put("%c", components[(w >> (f[1] == 's' ? 21 : 23)) & 3]);
            ++f;
            break;
        case 'I':
            if (f[1] == '5') {
                QEL_ASSERT(f[2] == 's');
                t.put("%d", signed_bits((w >> 6) & 31, 5));
                f += 2;
            } else if (f[1] == '1' && f[2] == '1') {
                if (f[3] == 's')
                    t.put("%d", signed_bits(w & 0x7ff, 11));
                else {
                    QEL_ASSERT(f[3] == 'u');
                    t.put("%u", w & 0x7ff);
                }
                f += 3;
            } else if (f[1] == '1' && f[2] == '5') {
                QEL_ASSERT(f[3] == 'u');
                t.put("%04x", (w & 0x7ff) | ((w >> 21) & 15) << 11);
                f += 3;
            } else {
                QEL_ASSERT(f[1] == '2' && f[2] == '4' && f[3] == 'u');
                t.put("%08x", w & 0xffffff);
                f += 3;
            }
            break;
        case 'o':
            // Branch offsets count pairs from the pair after the branch: at 0x100 a field of
            // 0x7ff, which is -1, prints 00000100.
            t.put("%08x", at + 8 + static_cast<u32>(signed_bits(w & 0x7ff, 11) * 8));
            break;
        case 'O':
            t.put("%08x", ((w >> 6) & 0x7fff) * 8);
            break;
        default:
            QEL_ASSERT(!"vector-unit format code");
        }
    }
}

}  // namespace

void vu_disassemble(u32 at, const u32 pair[2], char* out) {
    text t{out, 160};
    out[0] = 0;
    const u32 lower = pair[0], upper = pair[1];
    if (upper & (vu_bit_e | vu_bit_m | vu_bit_d | vu_bit_t)) {
        static const char letters[] = "EMDT";
        // The letters follow the bits downwards from bit 30, so shifting vu_bit_e right by i tests
        // E, M, D and T in turn.
        for (u32 i = 0; i < 4; ++i)
            if (upper & (vu_bit_e >> i))
                t.put("%c", letters[i]);
        t.put(" ");
    }
    if (upper & vu_bit_i)
        t.put("i=%f", double(console_float::float_of(lower)));
    else
        expand(vu_decode_lookup(vu_lower_tables, 0, lower)->format, at, lower, t);
    t.put("; ");
    expand(vu_decode_lookup(vu_upper_tables, 0, upper)->format, at, upper, t);
}

void vu_disassemble_macro(u32 word, char* out) {
    text t{out, 160};
    out[0] = 0;
    expand(vu_macro_entry(word)->format, 0, word, t);
}
