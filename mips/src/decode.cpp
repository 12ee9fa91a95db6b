/*
 * Turns a disassembly format string into text: plain characters are copied, and codes after a
 * percent sign are replaced by fields of the instruction word or by what the context's hooks
 * supply. The text is built in one static buffer, then copied to the context's output or printed.
 * Because that buffer is shared, two calls must not overlap, and a hook must not call back into
 * this function.
 */
#include "mips/src/decode.h"

#include <cstdio>
#include <cstring>

#include "mips/src/mips_base.h"
#include "platform/qel_assert.h"

namespace {

char expansion[256];

// Appends text to a fixed array and keeps it terminated. used stays below size, so text that does
// not fit is cut: 256 bytes hold at most 255 characters.
struct text_buffer {
    char* data;
    size_t size;
    size_t used = 0;
    void put(const char* s) {
        while (*s && used + 1 < size)
            data[used++] = *s++;
        data[used] = 0;
    }
    void put(char c) {
        char s[2] = {c, 0};
        put(s);
    }
    template <typename... A>
    void format(const char* f, A... args) {
        // A single formatted item is cut at 63 characters before it reaches the buffer.
        char tmp[64];
        std::snprintf(tmp, sizeof tmp, f, args...);
        put(tmp);
    }
};

u32 field(u32 word, u32 shift) { return (word >> shift) & 31; }

// In the word 0x00851020, 's' gives 4, 't' gives 5 and 'd' gives 2.
u32 register_field(char letter, u32 word) {
    switch (letter) {
    case 'd': return field(word, 11);
    case 's': return field(word, 21);
    case 't': return field(word, 16);
    }
    QEL_ASSERT(!"register field letter");
    return 0;
}

}  // namespace

void decode_format(const disasm_context& c) {
    text_buffer out{expansion, sizeof expansion};
    expansion[0] = 0;
    const u32 w = c.word;
    const u32 imm = w & 0xffff;
    const s32 simm = static_cast<s16>(imm);
    for (const char* f = c.format; *f; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        char code = *++f;
        // A percent sign that ends the format prints nothing.
        if (!code)
            break;
        switch (code) {
        case 'c':
            out.format("0x%08x", w & 0x1ffffff);
            break;
        case 'f': {
            char x = *++f;
            if (!x) {
                // Steps back so that the loop's own increment lands on the terminator and not
                // beyond it.
                --f;
                break;
            }
            if (x == 'd' || x == 's' || x == 't')
                out.format("f%u", field(w, x == 'd' ? 6 : x == 's' ? 11 : 16));
            else if (x == 'm') {
                // Bits 21 to 25 choose the operand format's letter; other values print nothing.
                switch (field(w, 21)) {
                case 16: out.put('s'); break;
                case 17: out.put('d'); break;
                case 20: out.put('w'); break;
                case 21: out.put('l'); break;
                }
            } else
                out.put(x);
            break;
        }
        case 'i': {
            char x = *++f;
            if (!x) {
                --f;
                break;
            }
            // Signed immediates print as sign and magnitude: 0xfff0 becomes -0x0010.
            if (x == 's') {
                if (simm < 0)
                    out.format("-0x%04x", static_cast<u32>(-simm));
                else
                    out.format("0x%04x", static_cast<u32>(simm));
            } else if (x == 'u')
                out.format("0x%04x", imm);
            else
                out.put(x);
            break;
        }
        case 'o':
            // Branch offsets count words from the next instruction: at pc 0x80001000, an immediate
            // of 0xffff gives 0x80001000 again. Unsigned arithmetic lets negative offsets wrap
            // correctly.
            out.format("0x%08x", c.pc + 4 + static_cast<u32>(simm) * 4);
            break;
        case 'r': {
            char bank[4] = {0, 0, 0, 0};
            // A 'c' starts a three-character bank name before the register letter: "%rcp0t" looks
            // up field t in bank "cp0". Otherwise the bank is empty.
            if (f[1] == 'c') {
                QEL_ASSERT(f[2] && f[3]);
                bank[0] = f[1];
                bank[1] = f[2];
                bank[2] = f[3];
                f += 3;
            }
            char x = *++f;
            QEL_ASSERT(x == 'd' || x == 's' || x == 't');
            out.put(c.register_name(c.cpu, bank, register_field(x, w)));
            break;
        }
        case 's': {
            char x = *++f;
            if (!x) {
                --f;
                break;
            }
            if (x == 'a')
                out.format("0x%02x", field(w, 6));
            else if (x == 'y')
                out.format("0x%08x", (w >> 6) & 0xfffff);
            else
                out.put(x);
            break;
        }
        case 't':
            out.format("0x%08x", (w & 0x1ffffff) * 4);
            break;
        default: {
            char hooked[64];
            // The long hook sees the format from the code onward and returns how many characters
            // it used, 0 for none; the loop itself steps over one of them. Next comes the
            // single-character hook, and a code neither accepts prints as itself. Hooks must keep
            // their text within 64 bytes.
            if (u32 n = c.long_code_hook ? c.long_code_hook(c.cpu, f, w, hooked) : 0) {
                out.put(hooked);
                f += n - 1;
            } else if (c.code_hook && c.code_hook(c.cpu, code, w, hooked))
                out.put(hooked);
            else
                out.put(code);
        }
        }
    }
    // The copy includes the terminator. No size is passed, so c.out needs room for up to 256
    // bytes.
    if (c.out)
        std::memcpy(c.out, expansion, out.used + 1);
    else
        print_message("%s", expansion);
}
