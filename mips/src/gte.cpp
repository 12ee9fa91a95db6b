// Placeholder register file: plain stores until the commands are in.
#include "mips/src/gte.h"

u32 gte_read_data(u32*, u32* gte_data, int reg) { return gte_data[reg & 31]; }
void gte_write_data(u32*, u32* gte_data, int reg, u32 value) { gte_data[reg & 31] = value; }
u32 gte_read_control(u32* gte_ctrl, u32*, int reg) { return gte_ctrl[reg & 31]; }
void gte_write_control(u32* gte_ctrl, u32*, int reg, u32 value) { gte_ctrl[reg & 31] = value; }
void gte_execute(u32*, u32*, u32) {}
