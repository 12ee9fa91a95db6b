// The PS2 main side: memory, processors, devices and the two maps.
//
// A unit of the tables below that is not built yet (its pointer null) is
// answered by the logging null port, so what a guest reaches there shows
// in the log and nothing else happens.
#include "src/ps2/ps2_machine.h"

#include <cstring>

#include "mips/src/r3000.h"
#include "mips/src/r5900.h"
#include "mips/src/r5900_recompiler.h"
#include "mips/src/vu.h"
#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/dmac.h"
#include "src/frame.h"
#include "src/frontend.h"
#include "src/headless_frontend.h"
#include "src/hw_device.h"
#include "src/pad.h"
#include "src/ps2/iop_cdvd.h"
#include "src/ps2/iop_icfg.h"
#include "src/ps2/iop_sio2.h"
#include "src/ps2/iop_spu2.h"
#include "src/ps2/ps2_console.h"
#include "src/ps2/ps2_dmac.h"
#include "src/ps2/ps2_gif.h"
#include "src/ps2/ps2_gs.h"
#include "src/ps2/ps2_intc.h"
#include "src/ps2/ps2_ipu.h"
#include "src/ps2/ps2_rdram.h"
#include "src/ps2/ps2_sif.h"
#include "src/ps2/ps2_timer.h"
#include "src/ps2/ps2_vif.h"
#include "src/r3000_link.h"
#include "src/rcnt.h"
#include "src/scheduler.h"
#include "src/settings.h"
#include "src/sio.h"
#include "src/state_file.h"

// Builds the PS2 main side around an I/O processor that already exists, and takes it down again.
// use_ps2_mode installs the builder, which leads to build_ps2_machine and the ps2_main_side
// constructor: memory first, then processors, devices, DMA links and last the address maps. Parts
// are owned by unique_ptr members, while the globals below are plain pointers to them, set as each
// part is built and cleared by the destructor. Because the maps and devices copy those pointers,
// the order of construction and teardown matters throughout.
bool vu1_break_at_mscal = false;
u8* ee_ram = nullptr;
u8* ee_scratchpad = nullptr;
gs_device* ps2_gs = nullptr;
intc_device* ee_intc = nullptr;
timer_device* ee_timers = nullptr;
console_device* ee_console = nullptr;
sif_device* ee_sif = nullptr;
icfg_device* iop_config = nullptr;
ee_dmac* ps2_dmac = nullptr;
gif_unit* ps2_gif = nullptr;
vif_device* ps2_vif[2] = {nullptr, nullptr};
ipu_device* ps2_ipu = nullptr;
cdvd_device* iop_cdvd = nullptr;
sio2_device* iop_sio2 = nullptr;

namespace {

constexpr u32 io_flags = mb_readable | mb_writable | mb_read_handler | mb_write_handler;
constexpr u32 host_flags = mb_readable | mb_writable;
constexpr u32 dummy_size = 0x10000;

// What no built unit answers: reads give 0, writes are dropped, both
// logged.
class unmapped_port final : public read_port, public write_port {
public:
    u8 read8(u32 address) override { return read(8, address); }
    u16 read16(u32 address) override { return read(16, address); }
    u32 read32(u32 address) override { return read(32, address); }
    u64 read64(u32 address) override { return read(64, address); }
    void write8(u32 address, u8 value) override { write(8, address, value); }
    void write16(u32 address, u16 value) override { write(16, address, value); }
    void write32(u32 address, u32 value) override { write(32, address, value); }
    void write64(u32 address, u64 value) override { write(64, address, value); }

private:
    // Serves every read width: the 0 widens or narrows to the caller's type, and the log line
    // carries the program counter so the guest code responsible can be found.
    static u32 read(int bits, u32 address) {
        log_printf(log_misc, "ps2: unmapped %d-bit read %08x (pc=%08x)\n", bits, address, ps2_pc());
        return 0;
    }
    static void write(int bits, u32 address, u64 value) {
        log_printf(log_misc, "ps2: unmapped %d-bit write %08x = %016llx (pc=%08x)\n", bits, address,
                   static_cast<unsigned long long>(value), ps2_pc());
    }
};
unmapped_port unmapped;

// The R5900 and a vector unit as the PS2 clock and run loop see them.
class r5900_link final : public processor_link<r5900_cpu> {
public:
    // Hands over the addresses of the processor's own counters, so the link works on live values
    // and must not outlive the r5900_cpu.
    explicit r5900_link(r5900_cpu& cpu_)
        : processor_link(cpu_, &cpu_.committed, &cpu_.slice_budget, &cpu_.budget_left, &cpu_.carried) {}
};

class vu_link final : public processor_link<vu_cpu> {
public:
    // The base receives the address of no_carry before its initialiser has run; it may keep the
    // pointer but can't rely on the value yet.
    explicit vu_link(vu_cpu& cpu_) : processor_link(cpu_, &cpu_.cycles_done, &cpu_.slice, &cpu_.budget, &no_carry) {}
    s32 no_carry = 0;  // a unit sets nothing aside
};

// Installed as ps2_clock_loaded by the constructor. It puts the frame end back to 0, the value a
// newly built machine starts with.
void clear_ps2_frame_marks() { ps2_frame_end = 0; }

// A part goes, and the global naming it with it.
template <typename T>
void release(std::unique_ptr<T>& part, T*& global) {
    // Cleared before the part is destroyed, so code reached from its destructor finds null rather
    // than an object half torn down.
    global = nullptr;
    part.reset();
}

class ps2_main_side final : public ps2_machine_side {
public:
    ps2_main_side(const u8* image, u32 size);
    ~ps2_main_side() override;

    // The graphics device comes from the frontend and is treated as optional, hence the test here
    // and before gs is used in the constructor.
    void start_frame() override {
        if (gs)
            gs->start_frame();
    }
    void end_frame() override {
        if (spu2)
            spu2->output_sound_frame();
    }
    bool present_frame() override { return gs_present_frame(); }
    bool save_state(state_writer& writer) override;
    bool load_chunk(u32 tag, state_reader& reader) override;
    void set_cd_driver(cdrom_driver* driver) override { cdvd->set_driver(driver); }
    void reset() override {
        cpu->reset();
        cdvd->reset();
    }
    // Null when the constructor found no interrupt controller or counters for the sound unit;
    // end_frame tests for the same case.
    sound_core* sound() override { return spu2.get(); }

private:
    void map_main_bus(const u8* image, u32 size);

    // Members are destroyed in reverse order, so memory declared first outlasts the processors and
    // devices that hold raw pointers into it.
    std::unique_ptr<u8[]> ram, pad, vu0_memory, vu1_memory, dummy;
    // unit1 is built with a pointer to unit0, so it is declared second and goes first.
    std::unique_ptr<vu_cpu> unit0, unit1;
    std::unique_ptr<r5900_cpu> cpu;
    std::unique_ptr<r5900_link> link;
    std::unique_ptr<vu_link> unit_links[2];
    // The devices in the order they are built (they join device_list).
    std::unique_ptr<timer_device> timers;
    std::unique_ptr<gs_device> gs;
    std::unique_ptr<console_device> console;
    std::unique_ptr<rdram_device> rdram;
    std::unique_ptr<intc_device> intc;
    std::unique_ptr<sif_device> sif;
    std::unique_ptr<icfg_device> icfg;
    std::unique_ptr<spu2_device> spu2;
    std::unique_ptr<ee_dmac> dma;
    std::unique_ptr<gs_gif_link> gs_link;
    std::unique_ptr<gif_unit> gif;
    std::unique_ptr<vif_device> vifs[2];
    std::unique_ptr<ipu_device> ipu;
    std::unique_ptr<ee_fifo> fifo;
    std::unique_ptr<cdvd_device> cdvd;
    std::unique_ptr<sio2_device> sio2;
};

// Expects r3000, dmac, sio0 and ::intc to exist. The image is passed on by pointer, not copied
// here, so the caller keeps it alive as long as this object.
ps2_main_side::ps2_main_side(const u8* image, u32 size) {
    // 1. The I/O processor's identity; the pads answer as on a PS2.
    r3000->cop0[cop0_prid] = iop_prid;
    pads_on_ps2 = true;

    // 2. Memory, zeroed.
    ram = std::make_unique<u8[]>(ee_ram_size);
    pad = std::make_unique<u8[]>(ee_scratchpad_size);
    vu0_memory = std::make_unique<u8[]>(vu0_memory_size);
    vu1_memory = std::make_unique<u8[]>(vu1_memory_size);
    dummy = std::make_unique<u8[]>(dummy_size);
    ee_ram = ram.get();
    ee_scratchpad = pad.get();

    // 3-5. The vector units (no VIF yet), then the R5900.
    vu_pair units = make_vu_pair(vu0_memory.get(), vu1_memory.get());
    unit0 = std::move(units.vu0);
    unit1 = std::move(units.vu1);
    vu0 = unit0.get();
    vu1 = unit1.get();

    mem description;
    description.ram = ram.get();
    // The cast only satisfies the field's type; map_main_bus maps the image as readable, without
    // the writable flag.
    description.rom = const_cast<u8*>(image);
    description.ram_limit = ee_ram_size;
    // Size less one works as a mask only for a power of two: 0x2000000 bytes would give 0x1ffffff,
    // which wraps 0x2000010 to 0x10.
    description.ram_mask = ee_ram_size - 1;
    description.rom_addr = 0x1fc00000;
    description.rom_size = size;
    description.addr_mask = 0xffffffff;
    // The processor takes vector unit 0 by pointer, so the units have to be built before it.
    cpu = std::make_unique<r5900_cpu>(description, unit0.get());
    cpu->set_execution_mode(settings.cpu_mode[1]);
    r5900 = cpu.get();
    link = std::make_unique<r5900_link>(*cpu);
    ps2_cpu = link.get();
    for (int i = 0; i < 2; ++i) {
        unit_links[i] = std::make_unique<vu_link>(i ? *unit1 : *unit0);
        vu_cpus[i] = unit_links[i].get();
        vu_carry[i] = 0;
    }
    ps2_time = 0;
    r5900_carry = 0;
    // Emptied before any device is built; clearing it later would also drop events a device had
    // queued during its construction.
    ps2_queue.clear();
    ps2_frame_end = 0;
    ps2_clock_loaded = clear_ps2_frame_marks;

    // 6. The devices, in their order.
    timers = std::make_unique<timer_device>();
    ee_timers = timers.get();
    gs.reset(get_frontend().create_gs());
    ps2_gs = gs.get();
    console = std::make_unique<console_device>();
    ee_console = console.get();
    rdram = std::make_unique<rdram_device>();
    // From here on the plain name intc is this member, the main side's controller, while ::intc is
    // the I/O processor's.
    intc = std::make_unique<intc_device>();
    ee_intc = intc.get();
    sif = std::make_unique<sif_device>();
    ee_sif = sif.get();
    icfg = std::make_unique<icfg_device>();
    iop_config = icfg.get();
    // If either is absent spu2 stays null, and that null is passed on to the I/O processor's DMA
    // peers below.
    if (::intc && rcnt) {
        ps1_guest_memory iop_memory;
        iop_memory.ram = {ps1_ram, ps1_ram_size, true};
        spu2 = std::make_unique<spu2_device>(*::intc, *rcnt, dmac, iop_memory);
    }
    // Built ahead of the GIF, the VIFs and the IPU because each takes its pointer, then attached
    // to them channel by channel.
    dma = std::make_unique<ee_dmac>();
    ps2_dmac = dma.get();
    gs_link = std::make_unique<gs_gif_link>(gs.get());
    gif = std::make_unique<gif_unit>(gs_link.get(), dma.get());
    ps2_gif = gif.get();
    for (u32 u = 0; u < 2; ++u) {
        vifs[u] = std::make_unique<vif_device>(u, u ? unit1.get() : unit0.get(), gif.get(), gs_link.get(), dma.get());
        ps2_vif[u] = vifs[u].get();
        // The flag is read once, here, so it has to be set before the machine is built. Unit 0
        // gets false whatever its value.
        vifs[u]->break_on_microprogram = u == 1 && vu1_break_at_mscal;
        // The loop index doubles as the DMA channel number: channel 0 feeds VIF 0 and channel 1
        // feeds VIF 1.
        dma->attach(u, vifs[u].get());
    }
    dma->attach(ee_dmac::ch_gif, gif.get());
    dma->set_sif(sif.get());
    ipu = std::make_unique<ipu_device>(dma.get(), intc.get());
    ps2_ipu = ipu.get();
    // One object serves both directions: the DMA controller fetches decoded data through dma_read
    // on this channel and delivers the stream through dma_write on the next.
    dma->attach(ee_dmac::ch_from_ipu, ipu.get());
    dma->attach(ee_dmac::ch_to_ipu, ipu.get());
    fifo = std::make_unique<ee_fifo>(vifs[0].get(), vifs[1].get(), gif.get(), ipu.get());
    cdvd = std::make_unique<cdvd_device>();
    iop_cdvd = cdvd.get();
    // Passes on the driver chosen before the build; later changes arrive through set_cd_driver.
    cdvd->set_driver(cd_driver);
    ps1_guest_memory iop_memory;
    iop_memory.ram = {ps1_ram, ps1_ram_size, true};
    iop_memory.scratchpad = {scratchpad, 1024, false};
    sio2 = std::make_unique<sio2_device>(*sio0, *::intc, iop_memory);
    iop_sio2 = sio2.get();
    // The timers were built before the interrupt controller, so they can be joined to it only now.
    timers->connect(ee_intc);
    if (gs) {
        gs->intc = ee_intc;
        // Uploads from main RAM are watched for the processor's stores in
        // both execution modes, and for DMA into RAM.
        gs->attach_main_ram(ram.get(), ee_ram_size, &cpu->code_recompiler());
    }
    iop_dma_peers peers;
    peers.sif = sif.get();
    peers.spu2 = spu2.get();
    peers.ee_dmac = dma.get();
    peers.cdvd = cdvd.get();
    peers.sio2 = sio2.get();
    // Done once all peers exist, since the structure holds plain pointers. The destructor replaces
    // it with an empty one before freeing any of them.
    dmac->attach_ps2_peers(peers);

    // 7-9. The maps.
    map_main_bus(image, size);
    // Reads the globals set above, so it must follow the building of the devices. Both processors
    // get the same rows, which lets the main side reach the I/O devices too.
    map_iop_devices(*r3000);
    map_iop_devices(*cpu);
    // The I/O processor's expansion regions float high as on a PS1.
    r3000->add_memory_block(0x1f000000, 0x1f7fffff, 0xffffffff, io_flags, nullptr, &open_bus, &open_bus);
    r3000->add_memory_block(0x1f802000, 0x1fffffff, 0xffffffff, io_flags, nullptr, &open_bus, &open_bus);
    r3000->add_memory_block(0x10000000, 0x1fffffff, 0xffffffff, io_flags, nullptr, &unmapped, &unmapped);

    // 10.
    cpu->reset();
}

// The body frees devices by hand because users must go before what they point to; the processors,
// their links and the memory follow afterwards as members.
ps2_main_side::~ps2_main_side() {
    // Newest device first.
    if (dmac)
        dmac->attach_ps2_peers({});
    release(sio2, iop_sio2);
    release(cdvd, iop_cdvd);
    // The vector units outlive this body, so their ports are dropped before the devices go.
    unit0->set_port(nullptr);
    unit1->set_port(nullptr);
    // Holds raw pointers to both VIFs, the GIF and the IPU, so it goes before them.
    fifo.reset();
    // The DMA controller is still alive at this point; both channels must let go of the IPU before
    // it is freed.
    dma->attach(ee_dmac::ch_from_ipu, nullptr);
    dma->attach(ee_dmac::ch_to_ipu, nullptr);
    release(ipu, ps2_ipu);
    for (u32 u = 0; u < 2; ++u)
        release(vifs[u], ps2_vif[u]);
    // Freed after the VIFs, which point to it, and before gs_link and the DMA controller, which it
    // uses itself.
    release(gif, ps2_gif);
    gs_link.reset();
    release(dma, ps2_dmac);
    spu2.reset();
    release(icfg, iop_config);
    release(sif, ee_sif);
    release(intc, ee_intc);
    rdram.reset();
    release(console, ee_console);
    release(gs, ps2_gs);
    release(timers, ee_timers);
    // Cleared once the devices are gone, so no event queued for one of them remains for the next
    // machine.
    ps2_queue.clear();
    ps2_clock_loaded = nullptr;
    ps2_cpu = nullptr;
    vu_cpus[0] = vu_cpus[1] = nullptr;
    r5900 = nullptr;
    vu0 = vu1 = nullptr;
    ee_ram = ee_scratchpad = nullptr;
    pads_on_ps2 = false;
}

// Copies the devices' raw pointers into the processor's map, so every unit must be built by now. A
// unit left null is answered by the logging port.
void ps2_main_side::map_main_bus(const u8* image, u32 size) {
    r5900_cpu& c = *cpu;
    c.add_memory_block(0x00000000, ee_ram_size - 1, 0xffffffff, host_flags | mb_main_ram, ram.get(), nullptr,
                       nullptr);
    c.add_memory_block(0x70000000, 0x70000000 + ee_scratchpad_size - 1, 0xffffffff, host_flags, pad.get(), nullptr,
                       nullptr);
    map_device_rows(c,
                    {
                        {0x10000000, 0x10001fff, timers.get()},
                        {0x10002000, 0x10002fff, ipu.get()},
                        {0x10003000, 0x100030ff, gif.get()},
                        {0x10003800, 0x10003bff, vifs[0].get()},
                        {0x10003c00, 0x10003fff, vifs[1].get()},
                        {0x10004000, 0x10007fff, fifo.get()},
                        {0x10008000, 0x1000efff, dma.get()},
                        {0x1000f500, 0x1000f5ff, dma.get()},
                        {0x1000f000, 0x1000f01f, intc.get()},
                        {0x1000f100, 0x1000f1ff, console.get()},
                        {0x1000f200, 0x1000f2ff, sif.get()},
                        // Found before the DMA controller's page, so 0x1000f5xx reach it too.
                        {0x1000f400, 0x1000f5ff, rdram.get()},
                    },
                    &unmapped, &unmapped);
    // The window is 16 KB but the mask keeps 12 bits, so 4 KB repeats four times: 0x11001010
    // reaches offset 0x010. The next window does the same with the memory from 0x1000 on.
    c.add_memory_block(0x11000000, 0x11003fff, 0xfff, host_flags, vu0_memory.get(), nullptr, nullptr);
    c.add_memory_block(0x11004000, 0x11007fff, 0xfff, host_flags, vu0_memory.get() + 0x1000, nullptr, nullptr);
    // The window's largest offset, 0x7fff, lies within the mask, so nothing repeats here.
    c.add_memory_block(0x11008000, 0x1100ffff, 0xffff, host_flags, vu1_memory.get(), nullptr, nullptr);
    map_device_rows(c, {{0x12000000, 0x1200ffff, gs.get()}}, &unmapped, &unmapped);
    // Mask 0 folds the whole 64 KB onto offset 0: what is written at 0x1a000100 reads back at
    // 0x1a000000.
    c.add_memory_block(0x1a000000, 0x1a00ffff, 0, host_flags, dummy.get(), nullptr, nullptr);
    c.add_memory_block(0x1c000000, 0x1c000000 + ps1_ram_size - 1, 0xffffffff, host_flags, ps1_ram, nullptr,
                       nullptr);
    map_ps1_devices(c);
    // The end is derived from the size, which must not be 0: 0x400000 bytes end at 0x1fffffff.
    c.add_memory_block(0x1fc00000, 0x1fc00000 + size - 1, 0xffffffff, mb_readable, const_cast<u8*>(image), nullptr,
                       nullptr);
    // A second view of main RAM, the same storage as at address 0: a store to 0x5e000010 changes
    // 0x10. Unlike the first block it lacks mb_main_ram.
    c.add_memory_block(0x5e000000, 0x5e000000 + ee_ram_size - 1, 0xffffffff, host_flags, ram.get(), nullptr,
                       nullptr);
}

// The chain stops at the first failed write. Field order is the format: load_chunk must read the
// processor, the events and the three carries in this same sequence.
bool ps2_main_side::save_state(state_writer& writer) {
    bool ok = writer.begin_chunk(cp2_tag) && cpu->save_state(writer) && save_ps2_events(writer) &&
              writer.write_u32(static_cast<u32>(r5900_carry)) && writer.write_u32(static_cast<u32>(vu_carry[0])) &&
              writer.write_u32(static_cast<u32>(vu_carry[1])) && writer.end_chunk();
    return ok && writer.begin_chunk(rm2_tag) && writer.write(ram.get(), ee_ram_size) &&
           writer.write(pad.get(), ee_scratchpad_size) && writer.end_chunk();
}

// False means either a tag that isn't handled here or a failed read; the caller can't tell them
// apart from the result.
bool ps2_main_side::load_chunk(u32 tag, state_reader& reader) {
    if (tag == cp2_tag) {
        if (!cpu->load_state(reader) || !load_ps2_events(reader))
            return false;
        r5900_carry = read_run_carry(reader);
        for (s32& carry : vu_carry)
            carry = read_run_carry(reader);
        return true;
    }
    if (tag == rm2_tag)
        return reader.read(ram.get(), ee_ram_size) && reader.read(pad.get(), ee_scratchpad_size);
    return false;
}

std::unique_ptr<ps2_machine_side> make_side(const u8* image, u32 size) { return build_ps2_machine(image, size); }

// Ownership passes to the caller; the constructor puts what create_gs returns into a unique_ptr.
gs_device* make_frontend_gs() { return make_gs_device(); }

}  // namespace

// One description is altered and used for both units, then goes out of scope, so vu_cpu must not
// keep a reference to it. The memory blocks stay the caller's and must outlive the units.
vu_pair make_vu_pair(u8* memory0, u8* memory1) {
    vu_pair units;
    mem unit_memory;
    unit_memory.ram = memory0;
    unit_memory.ram_limit = vu0_memory_size;
    // Both masks need a power of two: a size of 0x2000 gives 0x1fff, and address 0x2010 wraps to
    // 0x10.
    unit_memory.ram_mask = unit_memory.addr_mask = vu0_memory_size - 1;
    units.vu0 = std::make_unique<vu_cpu>(unit_memory, "vu0", nullptr);
    unit_memory.ram = memory1;
    unit_memory.ram_limit = vu1_memory_size;
    unit_memory.ram_mask = unit_memory.addr_mask = vu1_memory_size - 1;
    units.vu1 = std::make_unique<vu_cpu>(unit_memory, "vu1", nullptr, units.vu0.get());
    return units;
}

std::unique_ptr<ps2_machine_side> build_ps2_machine(const u8* image, u32 size) {
    // The main side can't stand alone: its constructor writes to r3000 at once, so without it or
    // an image the caller gets null.
    if (!r3000 || !image)
        return nullptr;
    return std::make_unique<ps2_main_side>(image, size);
}

// Takes the globals as they are at the call. One set later doesn't reach a map already made, and
// one still null is answered by the logging port.
void map_iop_devices(mips_cpu& cpu) {
    map_device_rows(cpu,
                    {
                        {0x1d000000, 0x1d0000ff, ee_sif},
                        {0x1f402000, 0x1f4020ff, iop_cdvd},
                        {0x1f801450, 0x1f801453, iop_config},
                        {0x1f801480, 0x1f8014af, rcnt},
                        {0x1f801500, 0x1f8015ff, dmac},
                        {0x1f808200, 0x1f8082ff, iop_sio2},
                        {0x1f900000, 0x1f9007ff, iop_spu2},
                    },
                    &unmapped, &unmapped);
}

// Only installs the two hooks and builds nothing, so it has to run before a machine is created.
void use_ps2_mode() {
    ps2_builder = make_side;
    headless_gs_factory = make_frontend_gs;
}
