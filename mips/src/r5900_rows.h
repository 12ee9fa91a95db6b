// What the R5900's handler files share: instruction fields, the handler
// signature, and the decode rows that live beside their handlers.
#pragma once

#include <array>

#include "mips/src/decode.h"
#include "mips/src/r5900.h"

namespace r5900_fields {
inline r5900_cpu& cpu_of(mips_cpu* c) { return *static_cast<r5900_cpu*>(c); }
inline u32 rs_of(u32 w) { return (w >> 21) & 31; }
inline u32 rt_of(u32 w) { return (w >> 16) & 31; }
inline u32 rd_of(u32 w) { return (w >> 11) & 31; }
inline u32 sa_of(u32 w) { return (w >> 6) & 31; }
inline u64 sext32(u32 v) { return static_cast<u64>(static_cast<s64>(static_cast<s32>(v))); }
template <size_t n> constexpr std::array<decode_entry, n> empty_rows() { return {}; }
}  // namespace r5900_fields

// A handler: the processor and the whole instruction word.
#define R5900_OP(name) void name([[maybe_unused]] mips_cpu* base, [[maybe_unused]] u32 w)

// The multimedia sub-rows (selected by bits 6-10) and the main MMI row's
// own multimedia entries, filled into that row.
extern const std::array<decode_entry, 32> r5900_mmi0_rows;
extern const std::array<decode_entry, 32> r5900_mmi1_rows;
extern const std::array<decode_entry, 32> r5900_mmi2_rows;
extern const std::array<decode_entry, 32> r5900_mmi3_rows;
extern const std::array<decode_entry, 32> r5900_pmfhl_rows;
void r5900_op_plzcw(mips_cpu* cpu, u32 word);
void r5900_op_pmthl(mips_cpu* cpu, u32 word);
void r5900_op_psllh(mips_cpu* cpu, u32 word);
void r5900_op_psrlh(mips_cpu* cpu, u32 word);
void r5900_op_psrah(mips_cpu* cpu, u32 word);
void r5900_op_psllw(mips_cpu* cpu, u32 word);
void r5900_op_psrlw(mips_cpu* cpu, u32 word);
void r5900_op_psraw(mips_cpu* cpu, u32 word);

// Coprocessor 1: its move row, BC1, formats S and W, and the root's loads.
extern const std::array<decode_entry, 32> r5900_cop1_rows;
extern const std::array<decode_entry, 32> r5900_bc1_rows;
extern const std::array<decode_entry, 64> r5900_cop1_s_rows;
extern const std::array<decode_entry, 64> r5900_cop1_w_rows;
void r5900_op_lwc1(mips_cpu* cpu, u32 word);
void r5900_op_swc1(mips_cpu* cpu, u32 word);
// A coprocessor branch: taken, the delay slot then the target; not taken,
// the plain form runs its slot and the likely form skips it.
void r5900_branch_on(r5900_cpu& c, u32 word, bool taken, bool likely);

// 32-bit division as both pipelines and the multimedia lanes do it: never a
// host trap; quotient and remainder as the hardware leaves them.
void r5900_divide32(bool is_signed, u32 a, u32 b, u32& q, u32& r);

// Coprocessor 2 (VU0 in macro mode): its move row, BC2, and the root's
// quadword loads and stores.
extern const std::array<decode_entry, 32> r5900_cop2_rows;
extern const std::array<decode_entry, 32> r5900_bc2_rows;
void r5900_op_lqc2(mips_cpu* cpu, u32 word);
void r5900_op_sqc2(mips_cpu* cpu, u32 word);
