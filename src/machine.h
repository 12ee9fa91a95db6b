// The machine builder: guest memory, the BIOS image, the processors and
// every device in their fixed order, and the memory map that ties them
// together; plus what is done to the built machine (CD attach and eject,
// resets, start and stop, teardown).
//
// One machine per process; its parts are reached through the globals
// below (null for a part the mode or the build does not have).
#pragma once

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/types.h"

class mips_cpu;
class hw_device;
class read_port;
class write_port;
class r3000_cpu;
class r3000_link;
class r5900_cpu;
class vu_cpu;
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
class sound_core;
class state_writer;
class state_reader;

constexpr u32 ps1_ram_size = 0x200000;
constexpr u32 ps1_scratchpad_size = 0x400;
constexpr u32 bios_max_size = 0x400000;  // larger files are not BIOS images
constexpr u32 bios_signature_offset = 0x108;
constexpr u32 iop_prid = 0x1f;  // the R3000A's identity as the I/O processor
inline constexpr char bios_signature[] = "Sony Computer Entertainment Inc.";  // 32 bytes

extern u32 machine_mode;  // 0 PS1, 1 PS2
extern u8* ps1_ram;
extern u8* scratchpad;
extern r3000_cpu* r3000;
// The PS2's main processor: null outside PS2 mode.
extern r5900_cpu* r5900;
// Its two vector units: null outside PS2 mode.
extern vu_cpu* vu0;
extern vu_cpu* vu1;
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

// The main side of a PS2 machine as the core drives it: made by the PS2
// library's builder after the I/O processor's side is built, and torn
// down before it.
class ps2_machine_side {
public:
    virtual ~ps2_machine_side() = default;
    // The frame's start (the GS queues its frame events) and end (the
    // SPU2's sound of the frame).
    virtual void start_frame() = 0;
    virtual void end_frame() = 0;
    // The last picture again (repaint while paused).
    virtual bool present_frame() = 0;
    // The main processor's chunks of a state file (its state with the PS2
    // clock and queue, then main RAM and scratchpad), and reading one back.
    virtual bool save_state(state_writer& writer) = 0;
    virtual bool load_chunk(u32 tag, state_reader& reader) = 0;
    // The disc the DVD drive reads (null: none).
    virtual void set_cd_driver(cdrom_driver* driver) = 0;
    // The main processor's reset (the I/O processor keeps its identity).
    virtual void reset() = 0;
    // The SPU2's sound core, null while the machine has none.
    virtual sound_core* sound() = 0;
};
// Builds the main side around the BIOS image; null when it cannot.
using ps2_machine_builder = std::unique_ptr<ps2_machine_side> (*)(const u8* image, u32 size);
// Installed by the PS2 library (a build without one refuses PS2 mode).
extern ps2_machine_builder ps2_builder;
extern ps2_machine_side* ps2_side;
// The sound core of the mode: the SPU, or the SPU2 in PS2 mode (null
// while it is not built).
sound_core* mode_sound();

// False when no usable BIOS image was obtained or the user refused an
// invalid one.
bool build_machine();
void map_ps1_devices(mips_cpu& cpu);
// One unit of a device table and the range it answers.
struct device_map_row {
    u32 start, end;
    hw_device* device;  // null: a unit not built
};
// Registers each row's device over its range (mask 0xffffffff, both ports
// through handlers); a row without a device is answered by the absent
// ports when given, else left out.
void map_device_rows(mips_cpu& cpu, std::initializer_list<device_map_row> rows, read_port* absent_reader = nullptr,
                     write_port* absent_writer = nullptr);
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
