// The R3000A's geometry coprocessor (COP2): register moves and commands.
//
// The registers live in the processor's state block as two arrays of 32
// words, control registers first; every routine here works on them.
#pragma once

#include "platform/types.h"

// mfc2 / swc2: the value of data register reg as the CPU reads it.
u32 gte_read_data(u32* gte_ctrl, u32* gte_data, int reg);
// mtc2 / lwc2: stores value into data register reg.
void gte_write_data(u32* gte_ctrl, u32* gte_data, int reg, u32 value);
// cfc2: the value of control register reg as the CPU reads it.
u32 gte_read_control(u32* gte_ctrl, u32* gte_data, int reg);
// ctc2: stores value into control register reg.
void gte_write_control(u32* gte_ctrl, u32* gte_data, int reg, u32 value);
// A COP2 command word (bit 25 set). The command is picked by the low six
// bits; an unknown number is logged through print_message and changes
// nothing.
void gte_execute(u32* gte_ctrl, u32* gte_data, u32 word);

// The commands one by one, for decode tables that call them directly.
using gte_command = void (*)(u32* gte_ctrl, u32* gte_data, u32 word);
void gte_rtps(u32* gte_ctrl, u32* gte_data, u32 word);   // 0x01
void gte_nclip(u32* gte_ctrl, u32* gte_data, u32 word);  // 0x06
void gte_op(u32* gte_ctrl, u32* gte_data, u32 word);     // 0x0c
void gte_dpcs(u32* gte_ctrl, u32* gte_data, u32 word);   // 0x10
void gte_intpl(u32* gte_ctrl, u32* gte_data, u32 word);  // 0x11
void gte_mvmva(u32* gte_ctrl, u32* gte_data, u32 word);  // 0x12
void gte_ncds(u32* gte_ctrl, u32* gte_data, u32 word);   // 0x13
void gte_cdp(u32* gte_ctrl, u32* gte_data, u32 word);    // 0x14
void gte_ncdt(u32* gte_ctrl, u32* gte_data, u32 word);   // 0x16
void gte_nccs(u32* gte_ctrl, u32* gte_data, u32 word);   // 0x1b
void gte_cc(u32* gte_ctrl, u32* gte_data, u32 word);     // 0x1c
void gte_ncs(u32* gte_ctrl, u32* gte_data, u32 word);    // 0x1e
void gte_nct(u32* gte_ctrl, u32* gte_data, u32 word);    // 0x20
void gte_sqr(u32* gte_ctrl, u32* gte_data, u32 word);    // 0x28
void gte_dpcl(u32* gte_ctrl, u32* gte_data, u32 word);   // 0x29
void gte_dpct(u32* gte_ctrl, u32* gte_data, u32 word);   // 0x2a
void gte_avsz3(u32* gte_ctrl, u32* gte_data, u32 word);  // 0x2d
void gte_avsz4(u32* gte_ctrl, u32* gte_data, u32 word);  // 0x2e
void gte_rtpt(u32* gte_ctrl, u32* gte_data, u32 word);   // 0x30
void gte_gpf(u32* gte_ctrl, u32* gte_data, u32 word);    // 0x3d
void gte_gpl(u32* gte_ctrl, u32* gte_data, u32 word);    // 0x3e
void gte_ncct(u32* gte_ctrl, u32* gte_data, u32 word);   // 0x3f
// The routine for a command number (word & 0x3f), or null when unknown.
gte_command gte_find_command(u32 word);
