// The PS2 machine builder: the main side of a PS2 (main RAM and
// scratchpad, the R5900 with its two vector units, the main-bus devices and
// their map), built after the I/O processor's side, and the blocks the I/O
// processor adds to the PS1 devices it keeps.
//
// A device that is not built yet has its rows answered by a logging null
// port: reads give 0, writes are dropped, both logged.
#pragma once

#include <memory>

#include "platform/types.h"
#include "src/machine.h"

class mips_cpu;
class r5900_cpu;
class vu_cpu;
class gs_device;
class intc_device;
class timer_device;
class console_device;
class sif_device;
class icfg_device;
class cdvd_device;
class sio2_device;
class ee_dmac;
class gif_unit;
class vif_device;
class ee_fifo;
class ipu_device;

constexpr u32 ee_ram_size = 0x2000000;
constexpr u32 ee_scratchpad_size = 0x4000;
constexpr u32 vu0_memory_size = 0x2000;
constexpr u32 vu1_memory_size = 0x8000;

// Set by -V: VU1 stops at the micro programs its VIF starts.
extern bool vu1_break_at_mscal;

// The parts of the built main side (null outside PS2 mode).
extern u8* ee_ram;
extern u8* ee_scratchpad;
extern gs_device* ps2_gs;
extern intc_device* ee_intc;
extern timer_device* ee_timers;
extern console_device* ee_console;
extern sif_device* ee_sif;
extern icfg_device* iop_config;
extern cdvd_device* iop_cdvd;
extern sio2_device* iop_sio2;
extern ee_dmac* ps2_dmac;
extern gif_unit* ps2_gif;
extern vif_device* ps2_vif[2];
extern ipu_device* ps2_ipu;

// The two vector units over their memory blocks (vu0_memory_size and
// vu1_memory_size bytes: micro memory, then data memory), VU1 holding VU0.
struct vu_pair {
    std::unique_ptr<vu_cpu> vu0, vu1;
};
vu_pair make_vu_pair(u8* memory0, u8* memory1);

// Makes PS2 mode part of the program: the machine builder and the headless
// front end's GS.
void use_ps2_mode();
std::unique_ptr<ps2_machine_side> build_ps2_machine(const u8* image, u32 size);
void map_iop_devices(mips_cpu& cpu);
