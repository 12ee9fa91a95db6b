// The R5900 interpreter running real guest code on a small machine: 32 MB
// of RAM at physical 0 and the 16 KB scratchpad at 0x70000000.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mips/src/r5900.h"
#include "support/r5900_fixture.h"
#include "platform/stream.h"

namespace {

// Drives the R5900 interpreter on the fixture's small machine and checks what it leaves behind.
// Some tests load a guest program, run it to its break word and compare the doublewords it stored
// in RAM; others place a few instruction words, or set registers and TLB entries directly, and
// call the processor's methods. A test that stores Status directly calls select_segment_map()
// before it translates, because translation follows the selected map. The last test saves the
// state through in-memory streams and loads it into a second processor.
constexpr u32 results = 0x1000;  // physical address of a program's table

using R5900 = qel_test::r5900_machine;
using qel_test::ee_memory;

std::string& log_text() { return qel_test::r5900_log(); }

struct expected {
    const char* what;
    u64 value;
};

// Expected where an instruction must leave its destination alone, as an overflowing add does: the
// register keeps the sign-extended 0xdeadbeef it held before.
constexpr u64 kept = 0xffffffffdeadbeefull;

// Row n is compared with the doubleword at results + 8 * n, so a row added, removed or moved here
// needs the same change in the order of ee_integer's stores.
TEST_F(R5900, IntegerResultsMatchTheProcessor) {
    load_program("ee_integer");
    ASSERT_TRUE(run_to_break()) << log_text();
    // Division never traps: with a zero divisor LO is -1 for a dividend of 7 but 1 for -7, and HI
    // keeps the dividend. The two sub rows sit on either side of the limit: 0 - 0x80000000 is 2^31
    // and overflows, while -1 - 0x80000000 is 0x7fffffff and fits.
    const expected table[] = {
        {"addiu 0x7fffffff+1 sign-extends", 0xffffffff80000000ull},
        {"addi overflow keeps rt", kept},
        {"add overflow keeps rd", kept},
        {"sub 0-0x80000000 overflows", kept},
        {"sub -1-0x80000000 does not", 0x7fffffff},
        {"dadd overflow keeps rd", kept},
        {"daddu wraps", 0x8000000000000000ull},
        {"dsub 0-min overflows", kept},
        {"daddi overflow keeps rt", kept},
        {"sltiu -1", 1},
        {"srl by 0 sign-extends", 0xffffffff80000000ull},
        {"srl by 1", 0x40000000},
        {"dsllv by 64 shifts by 0", 0x1234},
        {"dsll32 by 36", 0x0001234000000000ull},
        {"dsra32 of the sign bit", 0xffffffff80000000ull},
        {"divu 0xffffffff/1", ~0ull},
        {"div 7/0 LO", ~0ull},
        {"div 7/0 HI", 7},
        {"div -7/0 LO", 1},
        {"div 0x80000000/-1 LO", 0xffffffff80000000ull},
        {"div 0x80000000/-1 HI", 0},
        {"divu by 0 LO", ~0ull},
        {"madd rd = LO", 0},
        {"madd HI", 1},
        {"mult rd", 21},
        {"mult1 LO1", 9},
        {"multu HI sign-extended", 0xfffffffffffffffeull},
        {"div1 by 0 HI1", 0xfffffffffffffff9ull},
        {"lwl at +1 merges and sign-extends", 0xffffffffcdef3344ull},
        {"lwr of a whole word sign-extends", 0xffffffff89abcdefull},
        {"ld", 0x89abcdef01234567ull},
        {"ldr at +3", 0x89abcd89abcdef01ull},
        {"lq low half from the aligned address", 0x89abcdefull},
        {"lq high half", 0x89abcdef01234567ull},
        {"bltzal not taken links past its slot", 0},
        {"likely not taken skips its slot", 5},
        {"bgezall taken runs its slot", 9},
        {"a jump in a delay slot: the first target wins", 1},
        {"jalr ra,ra returns after its slot", 3},
        {"movz on a 64-bit nonzero", 1},
        {"movn on a 64-bit nonzero", 0xfffffffffffffff9ull},
        {"sq/lq keep bits 64-127", 0x7fffffffffffffffull},
    };
    u32 at = results;
    for (const expected& e : table) {
        EXPECT_EQ(dword(at), e.value) << e.what;
        at += 8;
    }
    EXPECT_EQ(cpu.gpr[0].d[0] | cpu.gpr[0].d[1], 0u);
}

// The MIPS III subset against a MIPS64 processor: the same body of
// operations over pairs of seed values, run here and under qemu, must leave
// the same results, doubleword for doubleword.
TEST_F(R5900, Mips3SubsetMatchesQemu) {
    if (!*QEL_QEMU_MIPS64)
        GTEST_SKIP() << "qemu-mips64el is not installed (scripts/setup.sh installs qemu-user): "
                        "the MIPS III cross-check is skipped";
    std::string command = std::string(QEL_QEMU_MIPS64) + " " + QEL_GUEST_DIR + "/mips3_linux.elf";
    // popen starts a shell, so a non-null pipe does not prove that the emulator ran; the exit
    // status from pclose below covers that.
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<u8> reference;
    u8 buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        reference.insert(reference.end(), buffer, buffer + n);
    ASSERT_EQ(pclose(pipe), 0) << "qemu run failed";
    ASSERT_GT(reference.size(), 20000u);

    load_program("ee_mips3");
    ASSERT_TRUE(run_to_break()) << log_text();
    // The program leaves the end address of its table in r5. The mask turns a kernel-segment
    // address into a physical one, so that it can be compared with results.
    u32 end = cpu.gpr[5].w[0] & 0x1fffffff;
    ASSERT_EQ(end - results, reference.size());
    int mismatches = 0;
    for (u32 i = 0; i < reference.size() / 8 && mismatches < 20; ++i) {
        u64 theirs;
        std::memcpy(&theirs, reference.data() + i * 8, 8);
        if (dword(results + i * 8) != theirs) {
            ++mismatches;
            ADD_FAILURE() << "result " << i << ": ours " << std::hex << dword(results + i * 8)
                          << ", qemu " << theirs;
        }
    }
}

// Writes a few words of code at 0x80020000 ending in the break word.
constexpr u32 code = 0x80020000;
constexpr u32 break_word = 0x4c444444;

// execute(0) has to leave the pc alone, and execute(1) has to run a single word though two more
// wait behind it. committed is 16 after that one instruction, so it is not a plain instruction
// count.
TEST_F(R5900, ResetAndSliceBudget) {
    EXPECT_EQ(cpu.pc, 0xbfc00000u);
    EXPECT_EQ(cpu.cop0[c0_status], 0x34000000u);
    EXPECT_EQ(cpu.segment_map, segments_kernel);
    put_words(code & 0x1fffffff, {0x24420001, 0x24420001, 0x24420001});  // addiu v0,v0,1 x3
    cpu.pc = code;
    EXPECT_TRUE(cpu.execute(0));
    EXPECT_EQ(cpu.pc, code);
    EXPECT_TRUE(cpu.execute(1));
    EXPECT_EQ(cpu.pc, code + 4);
    EXPECT_EQ(cpu.committed, 16u);
    EXPECT_EQ(cpu.gpr[2].d[0], 1u);
}

TEST_F(R5900, ChainOfBranchesDoesNotNest) {
    // 200000 "beq zero,zero,+0" words in a row: each sits in the delay slot
    // of the one before. A nesting interpreter would overflow the host stack.
    constexpr u32 n = 200000;
    // 0x10000000 branches to the word after itself, which is its own delay slot, so the pc
    // expected at the end is 0x80100000 + 4.
    std::vector<u32> words(n, 0x10000000);
    std::memcpy(ram.data() + 0x100000, words.data(), n * 4);
    put_words(0x100000 + n * 4, {0});
    cpu.pc = 0x80100000;
    cpu.execute(1);
    // The first branch's target (its delay slot) wins.
    EXPECT_EQ(cpu.pc, 0x80100004u);
    EXPECT_EQ(cpu.in_delay_slot, 0);
}

struct exception_case {
    const char* what;
    std::vector<u32> words;  // at code; the last one faults (or, for a
                             // jump, the fetch after its delay slot)
    u32 status;
    u32 code;
    // Two values are markers: 99 means that EPC must keep its old value, and 0x40 that EPC must
    // hold the misaligned jump target.
    u32 epc_index;  // word index EPC points at
    bool delay;
    u32 vector;
    u32 badvaddr;
};

TEST_F(R5900, ExceptionsSetEpcCauseAndVector) {
    // The teq sits at index 1 but expects EPC index 0, since EPC names the branch when its slot
    // faults. The two TLB misses differ in EXL: when it is clear the refill vector 0x80000000 is
    // used, and when it is set the general vector 0x80000180 is used and EPC is not written.
    const exception_case cases[] = {
        {"syscall", {0x0000000c}, 0, exc_syscall, 0, false, 0x80000180, 0xffffffff},
        {"break", {0x0000000d}, 0, exc_break, 0, false, 0x80000180, 0xffffffff},
        {"teq in a delay slot", {0x10000001, 0x00000034}, 0, exc_trap, 0, true, 0x80000180,
         0xffffffff},
        {"tlb miss on a load", {0x3c030040, 0x8c620000}, 0, exc_tlb_load, 1, false, 0x80000000,
         0x00400000},  // lui v1,0x40; lw v0,0(v1)
        {"tlb miss with EXL set", {0x3c030040, 0xac620000}, st_exl, exc_tlb_store, 99, false,
         0x80000180, 0x00400000},
        {"misaligned jr target", {0x3c038002, 0x34630102, 0x00600008, 0}, 0, exc_address_load, 0x40,
         false, 0x80000180, 0x80020102},
        {"kernel segment from user mode", {0x3c03a000, 0x8c620000}, 2u << st_ksu_shift,
         exc_address_load, 1, false, 0x80000180, 0xa0000000},
    };
    for (const exception_case& c : cases) {
        SCOPED_TRACE(c.what);
        cpu.reset();
        cpu.cop0[c0_status] = c.status;
        // Status was stored straight into the array, so the segment map has to be selected again
        // before code is fetched in the new mode.
        cpu.select_segment_map();
        cpu.cop0[c0_epc] = 0x12345678;
        u32 at = code & 0x1fffffff;
        for (u32 w : c.words) {
            put_words(at, {w});
            at += 4;
        }
        // User-mode code runs from a mapped page: the same physical code.
        u32 start = code;
        if (c.status & (3u << st_ksu_shift)) {
            // Maps virtual 0x20000 onto physical 0x20000, where the words were put: (0x20000 >>
            // 12) << 6 | 3 is 0x803, frame 0x20 with the valid and global bits. User mode may not
            // fetch from 0x80020000.
            cpu.tlb[0] = {0, 0x00020000, (0x20000 >> 12) << 6 | 3, (0x21000 >> 12) << 6 | 3};
            start = 0x00020000;
        }
        cpu.pc = start;
        // The budget is one instruction per word. The misaligned jump faults at the fetch from its
        // target, after jr and its slot, so its four words need a budget of five.
        cpu.execute(static_cast<s32>(c.words.size()) + (c.epc_index == 0x40 ? 1 : 0));
        EXPECT_EQ((cpu.cop0[c0_cause] >> 2) & 31, c.code);
        EXPECT_EQ(cpu.pc, c.vector);
        if (c.epc_index == 99)
            EXPECT_EQ(cpu.cop0[c0_epc], 0x12345678u);
        else if (c.epc_index == 0x40)
            EXPECT_EQ(cpu.cop0[c0_epc], 0x80020102u);
        else
            EXPECT_EQ(cpu.cop0[c0_epc], start + 4 * c.epc_index);
        EXPECT_EQ(cpu.cop0[c0_cause] >> 31, c.delay ? 1u : 0u);
        EXPECT_EQ(cpu.cop0[c0_badvaddr], c.badvaddr);
        EXPECT_TRUE(cpu.cop0[c0_status] & st_exl);
    }
}

// The call number comes from v1 and may be negative: -4 is named Exit. INT32_MIN has no positive
// counterpart in 32 bits and must be reported as out of range.
TEST_F(R5900, SyscallLogNamesTheCall) {
    put_words(code & 0x1fffffff, {0x0000000c});
    const struct {
        s32 v1;
        const char* text;
    } cases[] = {
        {-4, "syscall: Exit()\n"},
        {200, "syscall: out of range 200(00000000,00000000,00000000,00000000,00000000,"
              "00000000,00000000,00000000)\n"},
        {INT32_MIN, "syscall: out of range -2147483648("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v1);
        cpu.reset();
        log_text().clear();
        cpu.gpr[3].d[0] = static_cast<u64>(static_cast<s64>(c.v1));
        cpu.pc = code;
        cpu.execute(1);
        EXPECT_NE(log_text().find(c.text), std::string::npos) << log_text();
        EXPECT_EQ(cpu.cop0[c0_epc], code);
    }
}

// ---- Translation and the TLB -------------------------------------------

TEST_F(R5900, TranslationThroughSegmentsAndEntries) {
    u32 p = 0;
    ASSERT_TRUE(cpu.translate(0xa0001000, &p, tr_probe));
    EXPECT_EQ(p, 0x1000u);
    // The fields are page mask, EntryHi and the two EntryLo halves. 0x4003 is frame 0x100 (0x4003
    // >> 6) with the valid and global bits, so it maps to 0x100000; 0x8003 maps to 0x200000. Bit
    // 12 of the address picks the half.
    cpu.tlb[0] = {0, 0x00010000, 0x4003, 0x8003};
    ASSERT_TRUE(cpu.translate(0x00010004, &p, 0));
    EXPECT_EQ(p, 0x00100004u);
    ASSERT_TRUE(cpu.translate(0x00011004, &p, 0));
    EXPECT_EQ(p, 0x00200004u);
    // An invalid half translates after a console line.
    cpu.tlb[0].entry_lo0 = 0x4001;
    // 0x4001 has the global bit without the valid bit. The translation still succeeds with the
    // same address; the log line is what tells the two apart.
    ASSERT_TRUE(cpu.translate(0x00010004, &p, 0));
    EXPECT_EQ(p, 0x00100004u);
    EXPECT_NE(log_text().find("mapping not valid for v00010004"), std::string::npos);
    // A 16 KB page pair: the odd half starts at 0x4000.
    cpu.tlb[1] = {0x6000, 0x00400000, (0x300000 >> 12) << 6 | 3, (0x400000 >> 12) << 6 | 3};
    // With mask 0x6000, bit 14 picks the half: 0x403ffc is the last word of the even page, and
    // 0x404008 is 8 bytes into the odd one.
    ASSERT_TRUE(cpu.translate(0x00403ffc, &p, 0));
    EXPECT_EQ(p, 0x00303ffcu);
    ASSERT_TRUE(cpu.translate(0x00404008, &p, 0));
    EXPECT_EQ(p, 0x00400008u);
    // The scratchpad flag maps a 16 KB window.
    cpu.tlb[2] = {0, 0x70000000, 0x80000003, 0};
    ASSERT_TRUE(cpu.translate(0x70002abc, &p, 0));
    EXPECT_EQ(p, 0x70002abcu);
    // ASID: a non-global half with another ASID misses.
    cpu.tlb[3] = {0, 0x00800005, 0x4002, 0x4002};
    cpu.cop0[c0_entryhi] = 6;
    cpu.cop0[c0_context] = 0xff800000;
    cpu.pc = 0x80030004;
    EXPECT_FALSE(cpu.translate(0x00801234, &p, 0));
    EXPECT_EQ((cpu.cop0[c0_cause] >> 2) & 31, exc_tlb_load);
    EXPECT_EQ(cpu.cop0[c0_badvaddr], 0x00801234u);
    // The miss keeps the top bits of Context and fills in the page number: (0x801234 >> 9) &
    // 0x7ffff0 is 0x4000, giving 0xff804000. EntryHi gets the base of the 8 KB pair, 0x800000,
    // with the current ASID 6.
    EXPECT_EQ(cpu.cop0[c0_context], 0xff800000u | ((0x00801234u >> 9) & 0x7ffff0));
    EXPECT_EQ(cpu.cop0[c0_entryhi], 0x00800006u);
    // The same lookup with the entry's ASID hits.
    cpu.cop0[c0_status] = 0;
    cpu.select_segment_map();
    cpu.cop0[c0_entryhi] = 5;
    EXPECT_TRUE(cpu.translate(0x00801234, &p, 0));
    // A probe neither raises nor records.
    cpu.cop0[c0_badvaddr] = 0;
    EXPECT_FALSE(cpu.translate(0x01000000, &p, tr_probe));
    EXPECT_EQ(cpu.cop0[c0_badvaddr], 0u);
    EXPECT_EQ(cpu.translate_virtual(0x01000000), 0x01000000u);
}

TEST_F(R5900, TlbInstructions) {
    auto write_entry = [&](u32 index, u32 mask, u32 hi, u32 lo0, u32 lo1) {
        cpu.cop0[c0_index] = index;
        cpu.cop0[c0_pagemask] = mask;
        cpu.cop0[c0_entryhi] = hi;
        cpu.cop0[c0_entrylo0] = lo0;
        cpu.cop0[c0_entrylo1] = lo1;
        cpu.tlbwi();
    };
    write_entry(3, 0, 0x00010005, 0x4002, 0x8002);
    write_entry(4, 0x6000, 0x00400007, 0x4003, 0x8003);  // global, 16 KB
    struct probe {
        const char* what;
        u32 entry_hi;
        u32 index;
    };
    // A probe that finds nothing sets bit 31 of Index. 0x00404009 carries ASID 9 and entry 4 was
    // written with 7, but a global entry matches without comparing the ASID.
    const probe probes[] = {
        {"exact", 0x00010005, 3},
        {"other ASID, not global", 0x00010006, 0x80000000},
        {"inside a 16 KB pair, other ASID, global", 0x00404009, 4},
        {"nothing there", 0x7fff0000, 0x80000000},
    };
    for (const probe& p : probes) {
        cpu.cop0[c0_entryhi] = p.entry_hi;
        cpu.tlbp();
        EXPECT_EQ(cpu.cop0[c0_index], p.index) << p.what;
    }
    // A failed probe's index writes and reads nothing.

    cpu.cop0[c0_index] = 0x80000000;
    cpu.cop0[c0_entryhi] = 0x11111111;
    cpu.tlbr();
    cpu.tlbwi();
    EXPECT_EQ(cpu.cop0[c0_entryhi], 0x11111111u);
    cpu.cop0[c0_index] = 3;
    cpu.tlbr();
    EXPECT_EQ(cpu.cop0[c0_entryhi], 0x00010005u);
    EXPECT_EQ(cpu.cop0[c0_entrylo1], 0x8002u);
    // Random stays within [Wired, 48), even for a Wired of 48 or more.
    for (u32 wired : {0u, 20u, 47u, 48u, 0xffffffffu}) {
        cpu.cop0[c0_wired] = wired;
        for (int i = 0; i < 50; ++i) {
            u32 r = cpu.draw_random();
            EXPECT_LT(r, mips_num_tlb_entries);
            // From 48 up the lower bound cannot be met, so the draw merely has to stay inside the
            // TLB.
            if (wired < mips_num_tlb_entries) {
                EXPECT_GE(r, wired);
            }
        }
        cpu.tlbwr();
    }

}

// The indices run in blocks: two per general register (r31hi is 2 * 31 + 1 = 63), HI and LO up to
// 67, COP0 from 70 (register 12 is 82), and four per TLB entry from 137, so the last field of
// entry 47 is 137 + 4 * 47 + 3 = 328. An index inserted in the middle moves those after it.
TEST_F(R5900, DebuggerRegisterView) {
    EXPECT_EQ(cpu.register_count(), 394u);
    const struct {
        u32 index;
        const char* name;
        u32 info;
        u32* storage;
    } table[] = {
        {0, "r0", 1, &cpu.gpr[0].w[0]},
        {63, "r31hi", 1, &cpu.gpr[31].w[2]},
        {64, "hi", 1, &cpu.hi.w[0]},
        {67, "lo1", 1, &cpu.lo.w[2]},
        {68, "pc", 0, &cpu.pc},
        {69, "sa", 0, &cpu.sa},
        {82, "cop0cr12_sr", 0, &cpu.cop0[12]},
        {101, "cop0cr31_unused11", 0, &cpu.cop0[31]},
        {102, "f0", 0x40000000, &cpu.fpr[0][0]},
        {134, "acc", 0x40000000, &cpu.acc[0]},
        {135, "csr", 0, &cpu.fcr[31]},
        {136, "irr", 0, &cpu.fcr[0]},
        {137, "tlb0.pagemask", 0, &cpu.tlb[0].page_mask},
        {328, "tlb47.entrylo1", 0, &cpu.tlb[47].entry_lo1},
        {329, "vf0", 0xc0000004, nullptr},
        {383, "i", 0x40000000, nullptr},
        {393, "cmsar1", 0, nullptr},
    };
    for (const auto& r : table) {
        EXPECT_STREQ(cpu.register_name(r.index), r.name) << r.index;
        EXPECT_EQ(cpu.register_info(r.index), r.info) << r.index;
        EXPECT_EQ(cpu.register_address(r.index), r.storage) << r.index;
    }
    EXPECT_EQ(cpu.register_address(394), nullptr);
    // r0 stays zero through the debugger too; the pc stays word-aligned.
    cpu.set_register64(0, 5, 6);
    EXPECT_EQ(cpu.gpr[0].d[0], 0u);
    cpu.set_register32(68, 0x80001003);
    EXPECT_EQ(cpu.pc, 0x80001000u);
    // set_register64 numbers the general registers, so 5 is r5, and its arguments are the low and
    // high words; set_register32 above uses the table's indices, where 68 is the pc.
    cpu.set_register64(5, 0x11111111, 0x22222222);
    EXPECT_EQ(cpu.gpr[5].d[0], 0x2222222211111111ull);
}

// page_host returns a host pointer, or null to leave the address to the slow translation. The ASID
// is changed through write_cop0 and not by a store to the array, so that the map can follow it.
TEST_F(R5900, PageMapAgreesWithTranslation) {
    auto write_entry = [&](u32 index, u32 mask, u32 hi, u32 lo0, u32 lo1) {
        cpu.cop0[c0_index] = index;
        cpu.cop0[c0_pagemask] = mask;
        cpu.cop0[c0_entryhi] = hi;
        cpu.cop0[c0_entrylo0] = lo0;
        cpu.cop0[c0_entrylo1] = lo1;
        cpu.tlbwi();
    };
    // Builds an EntryLo value: pfn(0x100000, 3) is 0x100 << 6 | 3 = 0x4003. Flag bit 0 is global
    // and bit 1 is valid.
    auto pfn = [](u32 physical, u32 flags) { return (physical >> 12) << 6 | flags; };
    cpu.write_cop0(c0_entryhi, 5);
    write_entry(0, 0, 0x00010000, pfn(0x100000, 3), pfn(0x200000, 1));     // odd half invalid
    write_entry(1, 0x6000, 0x00400000, pfn(0x300000, 3), pfn(0x400000, 3)); // 16 KB pair
    write_entry(2, 0, 0x00800007, pfn(0x500000, 2), pfn(0x501000, 2));     // ASID 7 only
    write_entry(3, 0, 0x00400000, pfn(0x600000, 3), pfn(0x601000, 3));     // under entry 1
    // Overlaps entry 1; the lower index has to win until entry 1 is removed.
    write_entry(4, 0, 0x00c00000, pfn(0x10000000, 3), pfn(0x10001000, 3)); // not RAM
    // write_entry left EntryHi holding the last entry's value, whose ASID is 0, so ASID 5 is set
    // again before the checks.
    cpu.write_cop0(c0_entryhi, 5);

    // Wherever the map answers, translation gives the same RAM byte.
    auto agree = [&](u32 vaddr) {
        u8* fast = cpu.page_host(vaddr);
        u32 p = 0;
        bool slow = cpu.translate(vaddr, &p, tr_probe);
        // The check goes one way: null from the map is accepted even where translation succeeds,
        // as it does for the invalid half.
        if (fast) {
            EXPECT_TRUE(slow) << std::hex << vaddr;
            EXPECT_EQ(fast, ram.data() + p) << std::hex << vaddr;
        }
        return fast != nullptr;
    };
    const struct {
        const char* what;
        u32 vaddr;
        bool mapped;
    } cases[] = {
        {"valid global half", 0x00010abc, true},
        {"invalid half: the slow path", 0x00011abc, false},
        {"16 KB even half, entry 1 over entry 3", 0x00400010, true},
        {"16 KB odd half", 0x00407ff0, true},
        {"other ASID", 0x00800010, false},
        {"not RAM", 0x00c00010, false},
        {"no entry", 0x01000000, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agree(c.vaddr), c.mapped) << c.what;
    EXPECT_EQ(cpu.page_host(0x00400010), ram.data() + 0x300010);

    // A new ASID shows entry 2; removing entry 1 uncovers entry 3.
    cpu.write_cop0(c0_entryhi, 7);
    EXPECT_TRUE(agree(0x00800010));
    write_entry(1, 0, 0x7fff0000, 0, 0);
    cpu.write_cop0(c0_entryhi, 7);
    EXPECT_TRUE(agree(0x00400010));
    EXPECT_EQ(cpu.page_host(0x00400010), ram.data() + 0x600010);
    // 0x405000 was in the odd page of entry 1; entry 3 covers 0x400000 to 0x401fff and does not
    // reach it.
    EXPECT_FALSE(agree(0x00405000));  // the old odd half is gone
    // Rewriting entries over and over keeps the map exact.
    for (int i = 0; i < 200; ++i)
        write_entry(5, 0, 0x00020000, pfn(0x100000 + (i & 7) * 0x2000, 3), 0);
    // The last pass has i = 199, and 199 & 7 is 7, so the map must point at 0x10e000.
    EXPECT_EQ(cpu.page_host(0x00020000), ram.data() + 0x100000 + 7 * 0x2000);
}

// ---- The saved block ----------------------------------------------------

class memory_output : public output_stream {
public:
    std::vector<u8> bytes;
    bool write(const void* b, u64 n) override {
        bytes.insert(bytes.end(), static_cast<const u8*>(b), static_cast<const u8*>(b) + n);
        return true;
    }
    bool seek(u64) override { return false; }
    bool seek_from_end(u64) override { return false; }
    bool seek_relative(s64) override { return false; }
    u64 tell() override { return bytes.size(); }
};
class memory_input : public input_stream {
public:
    explicit memory_input(std::vector<u8> b) : bytes(std::move(b)) {}
    std::vector<u8> bytes;
    u64 at = 0;
    // All or nothing: a read past the end copies no bytes, leaves the position where it was and
    // returns false, which is how the cut-off block below is noticed.
    bool read(void* b, u64 n) override {
        if (at + n > bytes.size())
            return false;
        std::memcpy(b, bytes.data() + at, n);
        at += n;
        return true;
    }
    bool seek(u64 p) override { at = p; return p <= bytes.size(); }
    bool seek_from_end(u64) override { return false; }
    bool seek_relative(s64 d) override {
        // d is converted to unsigned here, so stepping back past the start wraps to a huge value
        // and is refused too: 4 + (-8) becomes 2^64 - 4.
        if (at + d > bytes.size())
            return false;
        at += d;
        return true;
    }
    u64 tell() override { return at; }
    u64 size() override { return bytes.size(); }
};

// Copies the bytes out because an offset into a byte vector need not be aligned for T. It checks
// no bounds; the caller asserts the block's size first.
template <typename T> T field_at(const std::vector<u8>& b, u32 offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

TEST_F(R5900, StateBlockLayoutAndRoundTrip) {
    using namespace r5900_layout;
    cpu.pc = 0x80012344;
    cpu.gpr[5].d[0] = 0x1122334455667788ull;
    cpu.gpr[5].d[1] = 0x99aabbccddeeff00ull;
    cpu.lo.d[1] = 0x0102030405060708ull;
    cpu.hi.d[0] = 0xa1a2a3a4a5a6a7a8ull;
    cpu.sa = 0x48;
    // User mode is stored without selecting the segment map, so the segments_user expected after
    // the load has to come from Status.
    cpu.cop0[c0_status] = 2u << st_ksu_shift;
    cpu.tlb[7] = {0x6000, 0x00400000, 0x4003, 0x8003};
    cpu.fcr[31] = 0x01000001;
    cpu.fpr[3][0] = 0x3f800000;
    cpu.count_reference = 77;
    memory_output out;
    ASSERT_TRUE(cpu.save_state(out));
    const std::vector<u8>& b = out.bytes;
    ASSERT_EQ(b.size(), size);
    EXPECT_EQ(field_at<u32>(b, pc), 0x80012344u);
    EXPECT_EQ(field_at<u64>(b, gpr + 5 * 16), 0x1122334455667788ull);
    EXPECT_EQ(field_at<u64>(b, gpr + 5 * 16 + 8), 0x99aabbccddeeff00ull);
    EXPECT_EQ(field_at<u64>(b, lo + 8), 0x0102030405060708ull);
    EXPECT_EQ(field_at<u64>(b, hi), 0xa1a2a3a4a5a6a7a8ull);
    EXPECT_EQ(field_at<u32>(b, sa), 0x48u);
    EXPECT_EQ(field_at<u32>(b, cop0 + 4 * c0_status), 2u << st_ksu_shift);
    EXPECT_EQ(field_at<u32>(b, cop0 + 4 * c0_prid), 0x511u);
    EXPECT_EQ(field_at<u32>(b, tlb + 7 * 16), 0x6000u);
    EXPECT_EQ(field_at<u32>(b, tlb + 7 * 16 + 12), 0x8003u);
    EXPECT_EQ(field_at<u32>(b, fcr + 31 * 4), 0x01000001u);
    // A floating-point register takes 8 bytes in the block, and the 64-bit read also checks that
    // the upper four are zero.
    EXPECT_EQ(field_at<u64>(b, fpr + 3 * 8), 0x3f800000u);
    EXPECT_EQ(field_at<u32>(b, count_reference), 77u);
    EXPECT_EQ(field_at<u32>(b, page_map), 0x03030303u);
    EXPECT_EQ(field_at<u32>(b, page_map + page_map_size - 4), 0x03030303u);
    EXPECT_EQ(field_at<u32>(b, single_view + 4), fpr + 8);

    u32 before = 0;
    cpu.cop0[c0_status] = 0;
    cpu.select_segment_map();
    ASSERT_TRUE(cpu.translate(0x00404008, &before, 0));

    r5900_cpu other{ee_memory(ram)};
    other.add_memory_block(0, qel_test::ee_ram_size - 1, qel_test::ee_ram_size - 1,
                           mb_readable | mb_writable | mb_main_ram, ram.data(), nullptr, nullptr);
    memory_input in(b);
    ASSERT_TRUE(other.load_state(in));
    EXPECT_EQ(other.pc, 0x80012344u);
    EXPECT_EQ(other.gpr[5].d[1], 0x99aabbccddeeff00ull);
    EXPECT_EQ(other.lo.d[1], 0x0102030405060708ull);
    EXPECT_EQ(other.segment_map, segments_user);
    other.cop0[c0_status] = 0;
    other.select_segment_map();
    u32 after = 0;
    ASSERT_TRUE(other.translate(0x00404008, &after, 0));
    EXPECT_EQ(after, before);
    // The live page map is rebuilt from the loaded TLB.
    EXPECT_EQ(other.page_host(0x00404008), ram.data() + after);

    // A cut-off block is refused and changes nothing.
    memory_input cut(std::vector<u8>(b.begin(), b.end() - 4));
    r5900_cpu third{ee_memory(ram)};
    EXPECT_FALSE(third.load_state(cut));
    // third was built but not reset, so its pc is still 0; the refused load must leave it there
    // although the block holds 0x80012344.
    EXPECT_EQ(third.pc, 0u);
}

}  // namespace
