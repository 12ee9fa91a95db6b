// The R3000A's register block in state files: byte layout and refusal.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mips/src/r3000.h"
#include "platform/stream.h"
#include "support/r3000_fixture.h"

namespace {

// Byte-vector streams, just enough for the block.
class vector_output : public output_stream {
public:
    std::vector<u8> bytes;
    bool write(const void* p, u64 n) override {
        bytes.insert(bytes.end(), static_cast<const u8*>(p), static_cast<const u8*>(p) + n);
        return true;
    }
    // Refusing to seek keeps the block strictly front to back: a saver that went back to patch a
    // field would get false here.
    bool seek(u64) override { return false; }
    bool seek_from_end(u64) override { return false; }
    bool seek_relative(s64) override { return false; }
    u64 tell() override { return bytes.size(); }
};

class vector_input : public input_stream {
public:
    explicit vector_input(std::vector<u8> b) : bytes(std::move(b)) {}
    bool read(void* p, u64 n) override {
        // The subtraction cannot wrap, because position never passes the size. A short read copies
        // nothing and leaves position alone: with 2 bytes left, a request for 4 fails and those 2
        // stay unread.
        if (n > bytes.size() - position)
            return false;
        std::memcpy(p, bytes.data() + position, n);
        position += n;
        return true;
    }
    bool seek(u64) override { return false; }
    bool seek_from_end(u64) override { return false; }
    bool seek_relative(s64) override { return false; }
    u64 tell() override { return position; }
    u64 size() override { return bytes.size(); }

private:
    std::vector<u8> bytes;
    u64 position = 0;
};

// Copies instead of casting, since an offset into a byte vector promises no alignment.
u32 word_at(const std::vector<u8>& b, size_t offset) {
    u32 v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

class R3000State : public qel_test::r3000_machine {
protected:
    void fill_registers() {
        cpu.cycles_done = 1234;
        cpu.pc = 0x80012340;
        cpu.next_pc = 0x80012350;
        // Each register gets its own value so that a swapped or shifted slot shows: 5 gives
        // 0x05050505. Register 0 is skipped because it must stay zero.
        for (u32 i = 1; i < 32; ++i)
            cpu.gpr[i] = 0x01010101 * i;
        cpu.lo = 0x10203040;
        cpu.hi = 0x50607080;
        cpu.cop0[cop0_sr] = 0x0000ff01;
        cpu.cop0[cop0_epc] = 0x80045670;
        // The top digit tells the two GTE banks apart and the low bits give the index: control 31
        // is 0xc000001f, data 31 is 0xd000001f.
        for (u32 i = 0; i < 32; ++i) {
            cpu.gte_ctrl[i] = 0xc0000000 | i;
            cpu.gte_data[i] = 0xd0000000 | i;
        }
    }
};

TEST_F(R3000State, BlockHasTheDocumentedLayout) {
    fill_registers();
    cpu.pending_load = {9, 0x99};
    vector_output out;
    ASSERT_TRUE(cpu.save_state(out));
    ASSERT_EQ(out.bytes.size(), 568u);
    // The later banks start 128 bytes apart: 168, 296, 424, then the load in flight at 552.
    // next_pc comes before pc. fill_registers leaves cop0 register 15 alone; its 0x230 is the
    // processor id set by reset.
    const struct {
        size_t offset;
        u32 value;
    } table[] = {
        {0, 1234},          {16, 0x80012350},   {20, 0x80012340},   {28, 0},
        {28 + 4 * 5, 0x05050505},               {28 + 4 * 31, 0x1f1f1f1f},
        {156, 0},           {160, 0x10203040},  {164, 0x50607080},
        {168 + 4 * 12, 0x0000ff01},             {168 + 4 * 14, 0x80045670},
        {168 + 4 * 15, 0x230},                  {296, 0xc0000000},
        {296 + 4 * 31, 0xc000001f},             {424, 0xd0000000},
        {424 + 4 * 31, 0xd000001f},
        {552, 9},           {556, 0x99},        {560, 0},
    };
    for (const auto& f : table)
        EXPECT_EQ(word_at(out.bytes, f.offset), f.value) << "offset " << f.offset;
}

TEST_F(R3000State, RoundTripRestoresEveryRegister) {
    load_program("cpu_alu");
    // True means the trap word was not reached, so both machines still have code left to run.
    ASSERT_TRUE(cpu.execute(200));  // stop somewhere in the middle
    vector_output out;
    ASSERT_TRUE(cpu.save_state(out));

    std::vector<u8> ram2(qel_test::ram_size);
    r3000_cpu other(qel_test::ps1_memory(ram2.data(), nullptr));
    vector_input in(out.bytes);
    ASSERT_TRUE(other.load_state(in));
    EXPECT_EQ(std::memcmp(other.gpr, cpu.gpr, sizeof cpu.gpr), 0);
    EXPECT_EQ(std::memcmp(other.cop0, cpu.cop0, sizeof cpu.cop0), 0);
    EXPECT_EQ(other.pc, cpu.pc);
    EXPECT_EQ(other.hi, cpu.hi);
    EXPECT_EQ(other.lo, cpu.lo);
    EXPECT_EQ(other.cycles_done, cpu.cycles_done);

    // Both machines finish the program with the same results.
    std::memcpy(ram2.data(), ram.data(), ram.size());
    // The block holds registers only, so the second machine gets its own copy of RAM, taken before
    // the first runs on and changes it. The mask folds the 8 MB range onto 2 MB: 0x200010 reaches
    // byte 0x10.
    other.add_memory_block(0, 0x7fffff, qel_test::ram_size - 1,
                           mb_readable | mb_writable | mb_main_ram, ram2.data(), nullptr, nullptr);
    ASSERT_TRUE(run_to_trap());
    // execute returns false at the trap word; the cap of 100 slices keeps a program that never
    // gets there from hanging the test.
    for (int i = 0; i < 100 && other.execute(10000); ++i) {
    }
    EXPECT_EQ(std::memcmp(ram2.data() + 0x1000, ram.data() + 0x1000, 0x200), 0);
    EXPECT_EQ(std::memcmp(other.gpr, cpu.gpr, sizeof cpu.gpr), 0);
}

// A load still in flight when the state is saved lands after loading it;
// a register index out of range is dropped.
TEST_F(R3000State, LoadKeepsALoadInFlightToARealRegister) {
    cpu.pending_load = {8, 0x1234};
    cpu.commit_load = {9, 0x99};
    vector_output out;
    ASSERT_TRUE(cpu.save_state(out));
    vector_input in(out.bytes);
    // Cleared so that the values expected below can only come from the stream.
    cpu.pending_load = {0, 0};
    ASSERT_TRUE(cpu.load_state(in));
    EXPECT_EQ(cpu.pending_load.reg, 8u);
    EXPECT_EQ(cpu.pending_load.value, 0x1234u);
    EXPECT_EQ(cpu.commit_load.reg, 0u);

    // Low byte of the pending load's register index. 40 is past register 31, yet the block is
    // still accepted and only the load is lost.
    out.bytes[552] = 40;
    vector_input bad(out.bytes);
    ASSERT_TRUE(cpu.load_state(bad));
    EXPECT_EQ(cpu.pending_load.reg, 0u);
}

TEST_F(R3000State, TruncatedBlockIsRefusedWhole) {
    fill_registers();
    vector_output out;
    ASSERT_TRUE(cpu.save_state(out));
    std::vector<u8> cut(out.bytes.begin(), out.bytes.end() - 1);

    cpu.reset();
    // A marker the saved block does not hold (its register 3 is 0x03030303), so a load that copied
    // anything before noticing the missing byte would show.
    cpu.gpr[3] = 0x33;
    vector_input in(cut);
    EXPECT_FALSE(cpu.load_state(in));
    EXPECT_EQ(cpu.gpr[3], 0x33u);
    EXPECT_EQ(cpu.pc, 0xbfc00000u);
    EXPECT_EQ(cpu.gte_data[1], 0u);
    EXPECT_NE(qel_test::cpu_log().find("truncated"), std::string::npos);
}

TEST_F(R3000State, LoadedBlockCannotBreakR0OrThePc) {
    vector_output out;
    ASSERT_TRUE(cpu.save_state(out));
    std::vector<u8> bytes = out.bytes;
    // Neither value can come from a running machine. The pc must be rounded down to 0x801ffffc: a
    // four-byte fetch at 0x801ffffe would run two bytes past the end of RAM.
    const u32 odd_pc = 0x801ffffe, r0 = 7;
    std::memcpy(bytes.data() + 20, &odd_pc, 4);
    std::memcpy(bytes.data() + 28, &r0, 4);
    vector_input in(bytes);
    ASSERT_TRUE(cpu.load_state(in));
    EXPECT_EQ(cpu.gpr[0], 0u);
    EXPECT_EQ(cpu.pc, 0x801ffffcu);
    EXPECT_TRUE(cpu.execute(10));  // fetches the last word of RAM
}

}  // namespace
