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
// A COP2 command word (bit 25 set).
void gte_execute(u32* gte_ctrl, u32* gte_data, u32 word);
