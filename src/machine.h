// The machine builder: guest memory, the BIOS image, the processors and
// every device in their fixed order, and the memory map that ties them
// together; plus what is done to the built machine (CD attach and eject,
// resets, start and stop, teardown).
//
// One machine per process; its parts are reached through the globals
// below (null for a part the mode or the build does not have).
#pragma once

#include <memory>
#include <string>

#include "platform/types.h"

class mips_cpu;
class r3000_cpu;
class r3000_link;
class r5900_cpu;
class root_counters;
class ps1dmac;
class ps1_intc;
class ramcr_device;
class gpu;
class spu_device;
class mdec_device;
class cd_controller;
class sio_device;
class cdrom_driver;
class pad_device;
struct ps1_guest_memory;

constexpr u32 ps1_ram_size = 0x200000;
constexpr u32 ps1_scratchpad_size = 0x400;
constexpr u32 bios_max_size = 0x400000;  // larger files are not BIOS images
constexpr u32 bios_signature_offset = 0x108;
inline constexpr char bios_signature[] = "Sony Computer Entertainment Inc.";  // 32 bytes

extern u32 machine_mode;  // 0 PS1, 1 PS2
extern u8* ps1_ram;
extern u8* scratchpad;
extern r3000_cpu* r3000;
// The PS2's main processor: null until a PS2 machine is built (none is yet).
extern r5900_cpu* r5900;
extern root_counters* rcnt;
extern ps1dmac* dmac;
extern ps1_intc* intc;
extern ramcr_device* ramcr;
extern gpu* ps1_gpu;
extern spu_device* spu;
extern mdec_device* mdec;
extern cd_controller* cdrom;
extern sio_device* sio0;
extern sio_device* sio1;
extern cdrom_driver* cd_driver;
extern bool running;
extern s32 pad_mode;  // -1 none given, -2 no pad
extern const u8* bios_image;
extern u32 bios_size;

// The image at path, at most max_size bytes; null (size 0) when it is
// missing, unreadable or larger.
std::unique_ptr<u8[]> load_whole_file(const char* path, u32* size, u32 max_size);
bool is_valid_bios(const u8* image, u32 size);
// The image's size and a 64-bit FNV-1a hash of its bytes, as hex text:
// what qel.ini keeps of a BIOS the user accepted without the validity text.
std::string bios_fingerprint(const u8* image, u32 size);

// False when no usable BIOS image was obtained or the user refused an
// invalid one.
bool build_machine();
void map_ps1_devices(mips_cpu& cpu);
void destroy_machine();
void attach_cd(const char* path);
void eject_cd();
// The path the disc in the drive was attached from; empty without one.
const std::string& current_disc_path();
void reset_machine();
void reset_cpu();
// The pad of a connector of SIO port 0 (null: none). Pads outlive the
// machine; set_connector_pad replaces one with a new pad of the type on
// the connector's bindings and rumble setting (type -1: none), unplugging
// the old one from a built port and plugging the new one into it (or at
// the next build).
pad_device* connector_pad(u32 connector);
void set_connector_pad(u32 connector, s32 type);
s32 connector_pad_type(u32 connector);  // -1 without a pad
void start_emulation();
void stop_emulation();
