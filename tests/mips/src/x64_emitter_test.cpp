// The x86-64 encoder: every encoding form against the system assembler,
// byte for byte, and the emitter's own rewrites and jump patching.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/x64_emitter.h"

namespace {

using namespace x64;

// Indexes the tables by hardware register number, 0 to 15, so their order must stay the encoding
// order. Any size other than 8, 4 or 2 gets the byte names, where numbers 4 to 7 are spl, bpl, sil
// and dil, never the legacy high-byte registers.
const char* reg_name(u8 n, u8 size) {
    static const char* q[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                              "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"};
    static const char* d[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi",
                              "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
    static const char* w[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di",
                              "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
    static const char* b[] = {"al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil",
                              "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
    return size == 8 ? q[n] : size == 4 ? d[n] : size == 2 ? w[n] : b[n];
}

// Prints one operand in the Intel syntax that assemble() feeds to the assembler. With sized false
// a memory operand loses its width prefix, while registers and immediates print the same either
// way.
std::string text(const operand& o, bool sized = true) {
    switch (o.k) {
    case kind::reg: return reg_name(o.base, o.size);
    case kind::imm: return std::to_string(o.imm);
    case kind::mem: {
        std::string s;
        if (sized)
            s = o.size == 1 ? "byte ptr " : o.size == 2 ? "word ptr " : o.size == 4 ? "dword ptr " : "qword ptr ";
        s += "[";
        s += reg_name(o.base, 8);
        // The scale is printed even when it is 1, so base rbp with index rdx gives [rbp+rdx*1].
        // That keeps it clear which register is the index.
        if (o.index != no_reg)
            s += std::string("+") + reg_name(o.index, 8) + "*" + std::to_string(o.scale);
        // A zero displacement is left out and a negative one brings its own minus sign: rbx, r9,
        // 8, -0x200 prints as [rbx+r9*8-512].
        if (o.disp)
            s += (o.disp > 0 ? "+" : "") + std::to_string(o.disp);
        return s + "]";
    }
    default: return "";
    }
}

// Indexed by the condition number, so the order must follow the x86 condition codes: entry 4 is
// "e", matching the 0x94 opcode byte of sete.
const char* cond_names[] = {"o", "no", "b", "ae", "e", "ne", "be", "a",
                            "s", "ns", "p", "np", "l", "ge", "le", "g"};

// Builds a whole instruction line. For the three conditional operations the condition is appended
// to the mnemonic, and absent operands print nothing, so ret stays a bare word.
std::string text(const record& rec) {
    std::string s = mnemonic(rec.code);
    if (rec.code == op::setcc || rec.code == op::cmovcc || rec.code == op::jcc)
        s += cond_names[rec.cc];
    // lea only computes an address and reads no memory, so its operand is written without a width.
    if (rec.a.k != kind::none)
        s += " " + text(rec.a, rec.code != op::lea);
    if (rec.b.k != kind::none)
        s += ", " + text(rec.b, rec.code != op::lea);
    return s;
}

// Every form the table holds, with the operands that stress its ModRM, SIB,
// REX and immediate choices.
std::vector<record> all_forms() {
    std::vector<record> out;
    auto add = [&](op c, operand a = {}, operand b = {}, cond cc = c_none) {
        out.push_back({c, cc, a, b});
    };
    // rbp and r13 as base cannot be encoded without a displacement, so even zero costs a byte; rsp
    // and r12 as base always need a SIB byte. Offsets 8 and 0x134 fall on either side of the
    // one-byte displacement limit.
    const operand memories[] = {
        m(rbp, 0), m(rbp, 8), m(rbp, 0x134), m(rsp, 4), m(rsp, 0), m(r12, 0), m(r13, 0),
        m(rax, 0), m(r15, -8), mx(r13, rax, 4, 8), mx(rbx, r9, 8, -0x200), mx(r12, rcx, 2, 0),
        mx(rbp, rdx, 1, 0),
    };
    const u8 sizes[] = {1, 2, 4, 8};
    // Mixes low and extended registers in both positions to exercise the REX bits. At byte size
    // rsi, rdi, rbp and rsp need a REX prefix even though their numbers are below 8.
    const reg pairs[][2] = {{rax, rcx}, {rbx, rsi}, {r8, rdi}, {rdx, r15}, {r12, r13}, {rbp, rsp}};
    // 127 and -128 are the last values that fit a sign-extended byte; 300 and -129 need a wider
    // immediate.
    const s64 immediates[] = {0, 5, -3, 127, -128, 300, -129, 0x12345678, -0x12345678};

    for (op c : {op::mov, op::add, op::or_, op::adc, op::sbb, op::and_, op::sub, op::xor_,
                 op::cmp, op::test}) {
        for (u8 sz : sizes) {
            for (auto& p : pairs)
                add(c, r(p[0], sz), r(p[1], sz));
            for (operand mem : memories) {
                mem.size = sz;
                add(c, mem, r(rsi, sz));
                add(c, mem, r(r10, sz));
                // test is symmetric and has a single opcode direction, so a register-first memory
                // form would add no new encoding.
                if (c != op::test)
                    add(c, r(rdi, sz), mem);
            }
            for (s64 v : immediates) {
                // Values the operand cannot hold are skipped: 300 is dropped for bytes but kept
                // for words. Every listed value fits in a signed 32-bit immediate, so the two
                // larger sizes take them all.
                bool fits = sz == 1 ? (v >= -128 && v <= 127) : sz == 2 ? (v >= -32768 && v <= 32767) : true;
                if (!fits)
                    continue;
                if (c == op::mov && v == 0)
                    continue;  // the emitter may rewrite it; the encoder test wants the mov
                // The accumulator has its own short immediate opcodes, rcx uses the general form,
                // and r11 adds a REX prefix.
                add(c, r(rax, sz), imm(v));
                add(c, r(rcx, sz), imm(v));
                add(c, r(r11, sz), imm(v));
                operand mem = m(rbp, 0x10, sz);
                add(c, mem, imm(v));
            }
        }
    }
    // Neither value fits in 32 bits, so these reach the mov that carries a full 64-bit immediate.
    add(op::mov, r64(rax), imm(0x123456789));
    add(op::mov, r64(r9), imm(-0x123456789));
    // Here and in the next line the immediate is the unsigned spelling of an all-ones value,
    // outside the signed range used in the loop above.
    add(op::mov, r8b(rsi), imm(255));
    add(op::mov, r(rdx), imm(0xffffffff));

    for (op c : {op::shl, op::shr, op::sar}) {
        for (u8 sz : sizes) {
            // A shift by one has its own opcode, other constants take an immediate byte, and a
            // variable count must be in cl.
            add(c, r(rax, sz), imm(1));
            add(c, r(r14, sz), imm(5));
            add(c, r(rdx, sz), r8b(rcx));
            add(c, m(rbp, 8, sz), imm(1));
            add(c, m(r13, 8, sz), imm(31));
            add(c, mx(rsp, rax, 4, 0, sz), r8b(rcx));
        }
    }
    for (op c : {op::not_, op::neg, op::mul, op::imul1, op::div, op::idiv}) {
        for (u8 sz : sizes) {
            add(c, r(rcx, sz));
            add(c, r(r12, sz));
            add(c, m(rbp, 0x40, sz));
            add(c, m(r12, 0, sz));
        }
    }
    for (u8 sz : {2, 4, 8}) {
        add(op::imul, r(rax, sz), r(r9, sz));
        add(op::imul, r(r10, sz), m(rbp, 0x20, sz));
        add(op::movzx, r(rax, sz), r8b(rsi));
        add(op::movsx, r(r11, sz), m(rbp, 3, 1));
        add(op::movzx, r(rdx, sz), r8b(r9));
        // Extending a word needs a destination wider than a word, so these forms start at 32 bits.
        if (sz != 2) {
            add(op::movzx, r(rax, sz), r16(rcx));
            add(op::movsx, r(rcx, sz), m(r12, 2, 2));
            add(op::lea, r(rax, sz), m(rbp, 8));
            add(op::lea, r(r8, sz), mx(r14, rcx, 4, -4));
        }
    }
    // Covers all sixteen conditions. cl needs no prefix, dil needs an empty REX and r12b needs the
    // extension bit. cmov has no byte form, so it is tried at 2, 4 and 8 bytes.
    for (int cc = 0; cc < 16; ++cc) {
        add(op::setcc, r8b(rcx), {}, cond(cc));
        add(op::setcc, r8b(rdi), {}, cond(cc));
        add(op::setcc, r8b(r12), {}, cond(cc));
        add(op::setcc, m(rbp, 0x30, 1), {}, cond(cc));
        add(op::cmovcc, r(rax), r(rcx), cond(cc));
        add(op::cmovcc, r64(r9), m(rbx, 0x100, 8), cond(cc));
        add(op::cmovcc, r16(rdx), m(rbp, 2, 2), cond(cc));
    }
    add(op::jmp, r64(rax));
    add(op::jmp, r64(r11));
    add(op::jmp, m(rbp, 8, 8));
    add(op::call, r64(rax));
    add(op::call, m(r13, 0x10, 8));
    for (reg n : {rax, rbx, rbp, r12, r15}) {
        add(op::push, r64(n));
        add(op::pop, r64(n));
    }
    add(op::ret);
    add(op::cdq);
    add(op::nop);
    add(op::int3);
    return out;
}

// When ok is true, bytes holds the raw machine code; otherwise error holds what the assembler
// printed and bytes stays empty.
struct assembled {
    bool ok = false;
    std::vector<u8> bytes;
    std::string error;
};

// Assembles Intel-syntax lines with the host's assembler.
assembled assemble(const std::string& source) {
    const char* tmp = std::getenv("QEL_TEST_TMP");
    std::string dir = tmp ? tmp : "/tmp";
    // The process id keeps test processes running side by side from overwriting each other's
    // files. Calls within one process reuse the same names, so they must not overlap.
    std::string base = dir + "/x64_emitter_" + std::to_string(::getpid());
    {
        // The enclosing block closes the stream, which writes the source out before the assembler
        // opens it.
        std::ofstream s(base + ".s");
        s << ".intel_syntax noprefix\n.text\n" << source;
    }
    // objcopy runs only if as succeeds, and strips the object file down to the bytes of .text.
    std::string cmd = "as --64 -o " + base + ".o " + base + ".s 2>" + base + ".err && objcopy -O binary -j .text " +
                      base + ".o " + base + ".bin";
    assembled out;
    if (std::system(cmd.c_str()) != 0) {
        std::ifstream e(base + ".err");
        out.error.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(base + ".bin", std::ios::binary);
        out.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        out.ok = true;
    }
    // Runs after success and failure alike; files that were never created are simply not removed,
    // since the result is ignored.
    for (const char* ext : {".s", ".o", ".err", ".bin"})
        std::remove((base + ext).c_str());
    return out;
}

bool have_assembler() { return std::system("as --version >/dev/null 2>&1") == 0; }

// Each byte becomes two digits and a space, which with the terminator fills the four-character
// buffer exactly. Comparing these strings makes a mismatch readable in the test output.
std::string hex(const u8* p, int n) {
    std::string s;
    char b[4];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x ", p[i]);
        s += b;
    }
    return s;
}

// Encodes every record into one stream and assembles all the text in a single run, then walks both
// streams using our own instruction lengths.
TEST(X64Encoder, EveryFormMatchesTheSystemAssembler) {
    if (!have_assembler())
        GTEST_SKIP() << "as (binutils for x86-64) is not installed";
    std::vector<record> recs = all_forms();
    std::string source;
    std::vector<u8> ours;
    std::vector<int> lengths;
    for (const record& rec : recs) {
        // An x86 instruction is at most 15 bytes long, so 16 is enough for any record.
        u8 buf[16];
        int fixup;
        int n = encode(rec, buf, 0x1000 + ours.size(), -1, &fixup);
        ours.insert(ours.end(), buf, buf + n);
        lengths.push_back(n);
        source += text(rec) + "\n";
    }
    assembled theirs = assemble(source);
    ASSERT_TRUE(theirs.ok) << theirs.error;
    size_t at = 0;
    for (size_t i = 0; i < recs.size(); ++i) {
        int n = lengths[i];
        // The bounds check must come before the comparison indexes their bytes. Both checks stop
        // the test at the first mismatch, because one differing length would shift everything
        // after it.
        ASSERT_LE(at + n, theirs.bytes.size()) << text(recs[i]);
        ASSERT_EQ(hex(&ours[at], n), hex(&theirs.bytes[at], n)) << text(recs[i]);
        at += n;
    }
    // Catches extra bytes from the assembler after the last record, which the loop would not see.
    EXPECT_EQ(at, theirs.bytes.size());
}

// Jumps to labels: short backward forms within reach, long forms beyond it,
// and forward jumps always long with their field patched.
TEST(X64Encoder, JumpsToLabelsMatchTheSystemAssembler) {
    if (!have_assembler())
        GTEST_SKIP() << "as (binutils for x86-64) is not installed";
    std::vector<u8> code(4096);
    emitter e;
    e.reset(code.data(), 0x400000, code.size());
    std::string source;
    u32 back = e.new_label(), ahead = e.new_label();
    e.bind(back);
    source += "L0:\n";
    // Queues the record and its source line together, so the two programs stay in step.
    auto add = [&](const record& rec, const std::string& line) {
        e.add(rec);
        source += line + "\n";
    };
    add({op::jcc, c_ne, label(back), {}}, "jne L0");
    add({op::jmp, c_none, label(back), {}}, "jmp L0");
    // The prefix pins the assembler to the long form, which it would otherwise choose by distance.
    // call has no short form and needs no hint.
    add({op::jcc, c_l, label(ahead), {}}, "{disp32} jl L1");
    add({op::jmp, c_none, label(ahead), {}}, "{disp32} jmp L1");
    add({op::call, c_none, label(ahead), {}}, "call L1");
    // Each store is six bytes, so these add 180 to the 20 already emitted. The je that follows
    // starts at offset 200, beyond the 128 bytes a short jump can go back.
    for (int i = 0; i < 30; ++i)
        add({op::mov, c_none, m(rbp, 0x100, 4), r(rax)}, "mov dword ptr [rbp+256], eax");
    add({op::jcc, c_e, label(back), {}}, "je L0");
    add({op::jmp, c_none, label(back), {}}, "jmp L0");
    e.bind(ahead);
    source += "L1:\n";
    add({op::ret, c_none, {}, {}}, "ret");
    ASSERT_TRUE(e.flush());
    ASSERT_TRUE(e.resolve());
    assembled theirs = assemble(source);
    ASSERT_TRUE(theirs.ok) << theirs.error;
    // Equal sizes are required first, because the next line reads e.size() bytes from both
    // buffers.
    ASSERT_EQ(e.size(), theirs.bytes.size());
    EXPECT_EQ(hex(code.data(), e.size()), hex(theirs.bytes.data(), e.size()));
}

struct rewrite_case {
    const char* what;
    std::vector<record> records;
    std::vector<u8> bytes;
};

TEST(X64Emitter, RewritesKeepTheFlagsAndDropNothingElse) {
    // xor changes the flags and mov does not, so the short zeroing form is expected only where a
    // later record overwrites the flags before anything reads them. setcc reads them, and at the
    // end of the list they count as still needed. In the last case 26 fits an immediate byte
    // (0x1a), while 300 takes four (2c 01 00 00).
    const rewrite_case cases[] = {
        {"mov esi, 0 before a flag write becomes xor esi, esi",
         {{op::mov, c_none, r(rsi), imm(0)}, {op::add, c_none, r(rax), r(rcx)}},
         {0x31, 0xf6, 0x01, 0xc8}},
        {"mov 0 between a compare and its jump stays a mov",
         {{op::cmp, c_none, r(rax), r(rcx)}, {op::mov, c_none, r(rdx), imm(0)},
          {op::setcc, c_e, r8b(rdx), {}}},
         {0x39, 0xc8, 0xba, 0, 0, 0, 0, 0x0f, 0x94, 0xc2}},
        {"mov 0 at the end keeps the flags",
         {{op::mov, c_none, r(rax), imm(0)}},
         {0xb8, 0, 0, 0, 0}},
        {"mov ebx, ebx emits nothing",
         {{op::mov, c_none, r(rbx), r(rbx)}, {op::ret, c_none, {}, {}}},
         {0xc3}},
        {"sub of 26 and of 300 from r15d",
         {{op::sub, c_none, r(r15), imm(26)}, {op::sub, c_none, r(r15), imm(300)}},
         {0x41, 0x83, 0xef, 0x1a, 0x41, 0x81, 0xef, 0x2c, 0x01, 0, 0}},
    };
    for (const rewrite_case& c : cases) {
        std::vector<u8> code(64);
        // A fresh emitter for each case keeps queued records and flag knowledge from leaking into
        // the next one.
        emitter e;
        e.reset(code.data(), 0x1000, code.size());
        for (const record& rec : c.records)
            e.add(rec);
        ASSERT_TRUE(e.flush()) << c.what;
        EXPECT_EQ(hex(code.data(), e.size()), hex(c.bytes.data(), c.bytes.size())) << c.what;
    }
}

TEST(X64Emitter, FullBufferIsReportedNotOverrun) {
    std::vector<u8> code(40);
    emitter e;
    e.reset(code.data(), 0x1000, code.size());
    // Opcode, ModRM and 32-bit displacement alone take six bytes per store, so ten need at least
    // 60 where the buffer has 40. The overflow is expected to show in the result of flush(), with
    // the size still inside the buffer.
    for (int i = 0; i < 10; ++i)
        e.add(op::mov, m(rbp, 0x100), imm(0x12345678));
    EXPECT_FALSE(e.flush());
    EXPECT_LE(e.size(), code.size());
}

}  // namespace
