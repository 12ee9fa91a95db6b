// GTE register file: the moves between the CPU and the coprocessor's
// registers, the read-side conversions (ORGB, LZCR, the FLAG summary bit)
// and the command dispatch.
#include "mips/src/gte.h"

#include <algorithm>
#include <bit>

#include "mips/src/gte_math.h"
#include "mips/src/mips_base.h"

using namespace gte;

namespace {

// ORGB: IR1..IR3 collapsed to 5 bits each (IR / 0x80); negative values
// give 0 and anything from 0xf80 up gives 0x1f.
u32 collapse_ir(u32 ir) {
    s32 v = low16(ir);
    if (v < 0)
        return 0;
    // Clamping before the shift keeps each result within five bits, so the fields orgb joins
    // cannot overlap; 0x345 gives 6.
    return static_cast<u32>(std::min(v, 0xf80) >> 7);
}

u32 orgb(const u32* data) {
    return collapse_ir(data[d_ir1]) | (collapse_ir(data[d_ir1 + 1]) << 5) |
           (collapse_ir(data[d_ir1 + 2]) << 10);
}

// Leading bits equal to bit 31.
u32 lzcr(u32 lzcs) {
    // Inverting a negative value turns its sign run into leading zeros: 0xfff00000 becomes
    // 0x000fffff and counts 12. Both 0 and 0xffffffff give 32.
    if (lzcs & 0x80000000)
        lzcs = ~lzcs;
    return static_cast<u32>(std::countl_zero(lzcs));
}

}  // namespace

u32 gte_read_data(u32*, u32* gte_data, int reg) {
    reg &= 31;
    switch (reg) {
    case 1:
    case 3:
    case 5:
        gte_data[reg] = static_cast<u32>(low16(gte_data[reg]));
        break;
    case d_sxyp:
        // Commands advance the screen FIFO without touching slot 15, so its stored word may be
        // stale.
        return gte_data[d_sxy2];
    case d_irgb:  // reads as ORGB: the colour port has one read side
    case d_orgb:
        // Recomputed on each read, since commands change IR1..IR3 without updating this slot.
        gte_data[d_orgb] = orgb(gte_data);
        return gte_data[d_orgb];
    case d_lzcr:
        gte_data[d_lzcr] = lzcr(gte_data[d_lzcs]);
        break;
    default:
        break;
    }
    return gte_data[reg];
}

void gte_write_data(u32*, u32* gte_data, int reg, u32 value) {
    reg &= 31;
    switch (reg) {
    case 1:
    case 3:
    case 5:
    case d_ir0:
    case d_ir1:
    case d_ir1 + 1:
    case d_ir1 + 2:
        gte_data[reg] = static_cast<u32>(low16(value));
        break;
    case d_otz:
    case d_sz0:
    case d_sz0 + 1:
    case d_sz0 + 2:
    case d_sz0 + 3:
        gte_data[reg] = value & 0xffff;
        break;
    case d_sxyp:
        gte_data[d_sxyp] = value;
        // Oldest entry first: the reverse order would copy the new value through all three slots.
        gte_data[d_sxy0] = gte_data[d_sxy1];
        gte_data[d_sxy1] = gte_data[d_sxy2];
        gte_data[d_sxy2] = value;
        break;
    case d_irgb:
        gte_data[d_irgb] = value;
        // Each five-bit field is scaled by 0x80, so collapse_ir recovers it exactly: 0x1f becomes
        // 0xf80 and reads back as 0x1f.
        gte_data[d_ir1] = (value & 0x1f) << 7;
        gte_data[d_ir1 + 1] = ((value >> 5) & 0x1f) << 7;
        gte_data[d_ir1 + 2] = ((value >> 10) & 0x1f) << 7;
        break;
    case d_orgb:
    case d_lzcr:
        // Writes are dropped; both values are derived when read.
        break;
    default:
        gte_data[reg] = value;
        break;
    }
}

u32 gte_read_control(u32* gte_ctrl, u32*, int reg) {
    reg &= 31;
    if (reg == c_flag) {
        // Commands store FLAG without bit 31, so it is rebuilt here. The mask omits bits 22 to 19
        // and 12: 0x00400000 reads unchanged, 0x00020000 reads as 0x80020000.
        u32 f = gte_ctrl[c_flag] & ~flag_summary;
        if (f & flag_summary_mask)
            f |= flag_summary;
        gte_ctrl[c_flag] = f;
    }
    return gte_ctrl[reg];
}

void gte_write_control(u32* gte_ctrl, u32*, int reg, u32 value) {
    reg &= 31;
    switch (reg) {
    case 4:
    case 12:
    case 20:
    case c_h:
    case c_dqa:
    case c_zsf3:
    case c_zsf4:
        // H is sign-extended here too, but divide casts it back to 16 unsigned bits.
        gte_ctrl[reg] = static_cast<u32>(low16(value));
        break;
    case c_flag:
        gte_ctrl[reg] = value & 0xfffff000;
        break;
    default:
        gte_ctrl[reg] = value;
        break;
    }
}

void gte_execute(u32* gte_ctrl, u32* gte_data, u32 word) {
    if (gte_command command = gte_find_command(word)) {
        command(gte_ctrl, gte_data, word);
        return;
    }
    // No context was constructed, so FLAG keeps the previous command's bits.
    print_message("gte: unknown command %08x ignored\n", word);
}
