// The PS1 machine builder.
//
// Devices are built in their fixed order (each joins device_list as it is
// constructed, so the list runs newest first) and then mapped. A device
// the mode or the front end does not provide (the GPU without a renderer,
// the GPU and SPU in PS2 mode) is left out: no object, no map row, and its
// range falls through to the null device (reads 0, writes dropped). A
// device has three places here: its slot in machine_parts, its
// construction in build_devices and its row in map_ps1_devices.
#include "src/machine.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <typeinfo>
#include <utility>

#include "mips/src/r3000.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "src/cdrom.h"
#include "src/cd_drives.h"
#include "src/cdrom_driver.h"
#include "src/cuebin.h"
#include "src/debugger_hooks.h"
#include "src/dmac.h"
#include "src/frame.h"
#include "src/frontend.h"
#include "src/gpu.h"
#include "src/guest_memory.h"
#include "src/host_display.h"
#include "src/host_input.h"
#include "src/intc.h"
#include "src/mdec.h"
#include "src/memcard.h"
#include "src/pad.h"
#include "src/qel.h"
#include "src/r3000_link.h"
#include "src/ramctl.h"
#include "src/rcnt.h"
#include "src/scheduler.h"
#include "src/settings.h"
#include "src/sio.h"
#include "src/sound_stream.h"
#include "src/spu.h"
#include "src/spu_cd_input.h"

u32 machine_mode = 0;
u8* ps1_ram = nullptr;
u8* scratchpad = nullptr;
r3000_cpu* r3000 = nullptr;
r5900_cpu* r5900 = nullptr;
vu_cpu* vu0 = nullptr;
vu_cpu* vu1 = nullptr;
root_counters* rcnt = nullptr;
ps1dmac* dmac = nullptr;
ps1_intc* intc = nullptr;
ramcr_device* ramcr = nullptr;
gpu* ps1_gpu = nullptr;
spu_device* spu = nullptr;
mdec_device* mdec = nullptr;
cd_controller* cdrom = nullptr;
sio_device* sio0 = nullptr;
sio_device* sio1 = nullptr;
cdrom_driver* cd_driver = nullptr;
bool running = false;
s32 pad_mode = -1;
const u8* bios_image = nullptr;
u32 bios_size = 0;
ps2_machine_builder ps2_builder = nullptr;
ps2_machine_side* ps2_side = nullptr;

namespace {

constexpr u32 io_flags = mb_readable | mb_writable | mb_read_handler | mb_write_handler;

// The pads of the two connectors of SIO port 0. They outlive the machine
// (the settings make them before it is built) and use the connector's
// bindings in the settings.
std::unique_ptr<pad_device> pads[2];

// What the GPU reads of the frame driver.
class frame_driver_clock final : public gpu_frame_clock {
public:
    s32 get_scanline() override { return ::get_scanline(); }
    u32 get_frame_count() override { return ::get_frame_count(); }
};
frame_driver_clock gpu_clock;

// The devices' view of the host, through the front end.
class frontend_input final : public host_input {
public:
    bool keyboard_key_down(s32 code) override { return get_frontend().keyboard_key_down(code); }
    float joystick_axis(s32 slot, s32 axis) override { return get_frontend().joystick_axis(slot, axis); }
    bool joystick_button_down(s32 slot, s32 code) override {
        return get_frontend().joystick_button_down(slot, code);
    }
    void joystick_set_rumble(s32 slot, float strength) override {
        get_frontend().joystick_set_rumble(slot, strength);
    }
};
frontend_input input_adapter;

class frontend_display final : public host_display {
public:
    bool status_display() override { return settings.status_icons; }
    s32 video_height() override { return get_frontend().video_height(); }
    void osd_text(s32 x, s32 y, const char* text) override { get_frontend().osd_text(x, y, text); }
};
frontend_display display_adapter;

// A stream from the front end (frontend::sound_stream_create) while a
// sound device is selected.
sound_stream* frontend_sound_stream(u32 bits, u32 channels, u32 rate, u32 buffer_bytes, u32 lead_bytes) {
    frontend& fe = get_frontend();
    if (!fe.sound_device_current())
        return nullptr;
    return fe.sound_stream_create(bits, channels, rate, buffer_bytes, lead_bytes);
}

void cd_status_marker(int x, const char* text) {
    if (settings.status_icons)
        osd_printf(x, get_frontend().video_height() - 10, "%s", text);
}

// Set while attach_cd offers the controller a disc image (not a drive).
bool attaching_image = false;

// The driver's message names the file and what is wrong with it; a disc
// image is never called a drive.
void cd_unusable_warning(const char16_t* message) {
    std::u16string reason = message ? message : u"";
    std::u16string text;
    if (attaching_image) {
        text = ui_message("CDERR_IMAGENOTUSABLE", {reason});
    } else {
        text = ui_text("CDERR_NOTUSABLE");
        if (!reason.empty())
            text += u"\n" + reason;
    }
    if (text.empty())
        text = reason;
    get_frontend().show_warning(ui_text("GENERIC_ERROR"), text);
}

// Storage for a device that others must name before it is built (the root
// counters and the DMA controller hold the interrupt controller, which
// comes after them in the list).
template <typename T>
class device_slot {
public:
    device_slot() = default;
    device_slot(const device_slot&) = delete;
    device_slot& operator=(const device_slot&) = delete;
    ~device_slot() { destroy(); }

    T& ref() { return *std::launder(reinterpret_cast<T*>(storage)); }
    template <typename... A>
    T* build(A&&... args) {
        destroy();
        T* made = new (storage) T(std::forward<A>(args)...);
        built = true;
        return made;
    }
    void destroy() {
        if (built)
            ref().~T();
        built = false;
    }

private:
    alignas(T) unsigned char storage[sizeof(T)];
    bool built = false;
};

// Everything the builder owns, torn down in reverse.
struct machine_parts {
    std::unique_ptr<ps2_machine_side> ps2;  // first to go
    std::unique_ptr<u8[]> ram;
    std::unique_ptr<u8[]> pad;  // the scratchpad
    std::unique_ptr<u8[]> bios;
    ps1_guest_memory guest_memory;
    std::unique_ptr<r3000_cpu> cpu;
    std::unique_ptr<r3000_link> link;
    device_slot<ps1_intc> intc_slot;
    std::unique_ptr<root_counters> rcnt;
    std::unique_ptr<ps1dmac> dmac;
    std::unique_ptr<ramcr_device> ramcr;
    std::unique_ptr<cdrom_driver> cd;
    std::unique_ptr<gpu> video;
    std::unique_ptr<spu_device> sound;
    std::unique_ptr<spu_cd_input> sound_input;
    std::unique_ptr<mdec_device> decoder;
    std::unique_ptr<cd_controller> drive;
    std::unique_ptr<sio_device> serial0, serial1;

    ~machine_parts() {
        // Newest first, the way they joined the list; the pads and cards
        // stay, unplugged with their port.
        ps2_side = nullptr;
        ps2.reset();
        serial1.reset();
        serial0.reset();
        drive.reset();  // before the driver it reads from
        cd.reset();
        decoder.reset();
        ramcr.reset();
        intc_slot.destroy();
        dmac.reset();
        sound_input.reset();
        sound.reset();
        video.reset();
        link.reset();
        cpu.reset();
        rcnt.reset();
    }
};

machine_parts* parts = nullptr;

void clear_frame_marks() { frame_end = 0; }

void cpu_log_output(const char* format, va_list args) { cpu_log_callback(format, args); }

void build_devices(bool iop_mode) {
    machine_parts& m = *parts;
    m.guest_memory.ram = {ps1_ram, ps1_ram_size, true};
    m.guest_memory.scratchpad = {scratchpad, ps1_scratchpad_size, false};

    // 5. The root counters (they raise their interrupts on the controller
    // built in step 8).
    m.rcnt = std::make_unique<root_counters>(iop_mode, m.intc_slot.ref());
    rcnt = m.rcnt.get();

    // 6. The processor.
    mem description;
    description.ram = ps1_ram;
    description.rom = m.bios.get();
    description.ram_limit = 0x800000;
    description.ram_mask = 0x1fffff;
    description.rom_addr = 0x07c00000;
    description.rom_size = bios_size;
    description.addr_mask = 0x07ffffff;
    m.cpu = std::make_unique<r3000_cpu>(description);
    m.cpu->set_execution_mode(settings.cpu_mode[0]);
    m.link = std::make_unique<r3000_link>(*m.cpu);
    r3000 = m.cpu.get();
    ps1_cpu = m.link.get();

    // 7. PS1 mode only: the GPU (from the front end) and the SPU, whose
    // output stream comes from the front end (as the SPU2's does in PS2
    // mode). A front end that installs its own stream maker with the sound
    // device keeps it; otherwise streams come through the interface.
    apply_sound_config();
    if (!sound_stream_maker)
        sound_stream_maker = frontend_sound_stream;
    if (!iop_mode) {
        m.video.reset(get_frontend().create_gpu());
        ps1_gpu = m.video.get();
        if (ps1_gpu) {
            ps1_gpu->connect_memory(m.guest_memory);
            ps1_gpu->frame_clock = &gpu_clock;
            m.rcnt->watch_video_status(&ps1_gpu->status);
        }
        m.sound = std::make_unique<spu_device>(m.intc_slot.ref(), *m.rcnt, m.guest_memory);
        spu = m.sound.get();
        m.sound_input = std::make_unique<spu_cd_input>(*spu);
    }

    // 8. DMA controller, interrupt controller, RAM control register, MDEC,
    // CD-ROM controller, SIO ports 0 and 1.
    m.dmac = std::make_unique<ps1dmac>(m.intc_slot.ref(), m.guest_memory);
    dmac = m.dmac.get();
    intc = m.intc_slot.build();
    m.ramcr = std::make_unique<ramcr_device>();
    ramcr = m.ramcr.get();
    if (ps1_gpu)
        dmac->attach(ps1dmac::ch_gpu, ps1_gpu);
    if (spu)
        dmac->attach(ps1dmac::ch_spu, spu);
    m.decoder = std::make_unique<mdec_device>(m.guest_memory);
    mdec = m.decoder.get();
    dmac->attach(ps1dmac::ch_mdec_in, mdec);
    dmac->attach(ps1dmac::ch_mdec_out, mdec);
    mdec->connect(dmac);
    // The controller attaches itself to channel 3.
    m.drive = std::make_unique<cd_controller>(*intc, *dmac, m.guest_memory, rcnt->clock_hz());
    cdrom = m.drive.get();
    if (m.sound_input)
        cdrom->set_audio_sink(m.sound_input.get());
    cdrom->sync_access = settings.no_async_cd;
    cdrom->status_marker = cd_status_marker;
    cdrom->unusable_warning = cd_unusable_warning;
    m.serial0 = std::make_unique<sio_device>(0, *intc);
    sio0 = m.serial0.get();
    m.serial1 = std::make_unique<sio_device>(1, *intc);
    sio1 = m.serial1.get();

    // 9. The pads.
    if (!pads[0] && pad_mode == -1)
        pad_mode = 0;
    if (pad_mode >= 0) {
        std::printf("pad=%d\n", pad_mode);
        set_connector_pad(0, pad_mode);  // plugged in here
    } else if (pad_mode != -2 && pads[0]) {
        sio0->plug(0, pads[0].get());
    }
    if (pads[1])
        sio0->plug(1, pads[1].get());
    // 10. The memory cards.
    if (!iop_mode)
        for (u32 connector = 0; connector < 2; ++connector)
            if (memory_card* card = get_memory_card(connector))
                sio0->plug(connector, card);
}

}  // namespace

std::unique_ptr<u8[]> load_whole_file(const char* path, u32* size, u32 max_size) {
    *size = 0;
    std::unique_ptr<input_stream> in = get_file_system()->open_input_on_path(path, 0);
    if (!in)
        return nullptr;
    u64 length = in->size();
    if (length > max_size || length == 0)
        return nullptr;
    auto data = std::make_unique<u8[]>(length);
    if (!in->read(data.get(), length))
        return nullptr;
    *size = static_cast<u32>(length);
    return data;
}

bool is_valid_bios(const u8* image, u32 size) {
    return image && size >= bios_signature_offset + 32 &&
           std::memcmp(image + bios_signature_offset, bios_signature, 32) == 0;
}

std::string bios_fingerprint(const u8* image, u32 size) {
    u64 hash = 0xcbf29ce484222325ull;
    for (u32 i = 0; i < size; ++i)
        hash = (hash ^ image[i]) * 0x100000001b3ull;
    char text[32];
    std::snprintf(text, sizeof text, "%x-%016llx", size, static_cast<unsigned long long>(hash));
    return text;
}

bool build_machine() {
    destroy_machine();
    frontend& fe = get_frontend();
    if (machine_mode != 0 && !ps2_builder) {
        std::printf("qel: PS2 mode is not part of this build\n");
        return false;
    }

    // 1. Clock and memory.
    ps1_time = 0;
    r3000_carry = 0;
    ps1_bus = {};
    ps1_queue.clear();
    parts = new machine_parts;
    parts->ram = std::make_unique<u8[]>(ps1_ram_size);
    parts->pad = std::make_unique<u8[]>(ps1_scratchpad_size);
    ps1_ram = parts->ram.get();
    scratchpad = parts->pad.get();

    // 2, 3. The BIOS image: when it cannot be loaded the user may choose
    // another (not checked); an invalid one needs the user's consent.
    std::string& path = settings.bios_path[machine_mode];
    parts->bios = load_whole_file(path.c_str(), &bios_size, bios_max_size);
    if (!parts->bios) {
        std::printf("qel: cannot load the BIOS image \"%s\"\n", path.c_str());
        if (fe.ask_bios_image(&path))
            parts->bios = load_whole_file(path.c_str(), &bios_size, bios_max_size);
        if (!parts->bios) {
            destroy_machine();
            return false;
        }
        // The user's own choice: not asked about again.
        settings.accepted_bios = bios_fingerprint(parts->bios.get(), bios_size);
    } else if (!is_valid_bios(parts->bios.get(), bios_size)) {
        // Asked once per image: the answer is kept in the settings, so an
        // accepted one starts without a question the next time.
        const std::string fingerprint = bios_fingerprint(parts->bios.get(), bios_size);
        if (settings.accepted_bios != fingerprint) {
            if (!fe.confirm_warning(ui_message("MISC_NOTVALIDBIOS", {path}), ui_text("MISC_NOTVALIDBIOS_OK"),
                                    ui_text("MISC_NOTVALIDBIOS_CANCEL"))) {
                destroy_machine();
                return false;
            }
            settings.accepted_bios = fingerprint;
        }
    }
    bios_image = parts->bios.get();

    // 4. The processor library's log output; the devices' host services.
    set_log_callback(cpu_log_output);
    // (a front end that installed its own keeps it: the headless defaults
    // are the plain base classes).
    if (typeid(get_host_input()) == typeid(host_input))
        set_host_input(&input_adapter);
    if (typeid(get_host_display()) == typeid(host_display))
        set_host_display(&display_adapter);

    // 5-10.
    build_devices(machine_mode != 0);
    ps1_clock_loaded = clear_frame_marks;
    frame_end = 0;

    // 11-13. The map: devices, then the BIOS and RAM.
    map_ps1_devices(*r3000);
    r3000->add_memory_block(0xbfc00000, 0xbfc00000 + bios_size - 1, 0xffffffff, mb_readable,
                            parts->bios.get(), nullptr, nullptr);
    r3000->add_memory_block(0, 0x7fffff, 0x1fffff, mb_readable | mb_writable | mb_main_ram, ps1_ram,
                            nullptr, nullptr);
    // 14.
    r3000->reset();
    // 15. The main side of a PS2.
    if (machine_mode != 0) {
        parts->ps2 = ps2_builder(parts->bios.get(), bios_size);
        ps2_side = parts->ps2.get();
        if (!ps2_side) {
            destroy_machine();
            return false;
        }
    }
    // 16. Unclaimed I/O: the expansion regions read all ones (in PS2 mode
    // the main side's builder maps them for the I/O processor), the rest 0
    // (the cache control page first: its masked addresses fall among the
    // expansion regions').
    r3000->add_memory_block(0xfffe0000, 0xfffeffff, 0xffffffff, io_flags, nullptr, &null_device,
                            &null_device);
    if (machine_mode == 0) {
        r3000->add_memory_block(0x1f000000, 0x1f7fffff, 0xffffffff, io_flags, nullptr, &open_bus, &open_bus);
        r3000->add_memory_block(0x1f802000, 0x1fffffff, 0xffffffff, io_flags, nullptr, &open_bus, &open_bus);
    }
    r3000->add_memory_block(0x1f000000, 0x1fffffff, 0xffffffff, io_flags, nullptr, &null_device,
                            &null_device);
    // 17. What accesses cost by region, in cycles for 8, 16 and 32 bits: a
    // load all in all, against main RAM's five; a store likewise, against
    // RAM's, which the write buffer hides. Both processor modes (the PS2's
    // I/O processor has the same buses, its drive and SPU2 on them).
    struct access_time {
        u32 start;
        u32 load8, load16, load32;
        u32 store8, store16, store32;
    };
    static constexpr access_time access_times[] = {
        {0x1f800000, 1, 1, 1, 0, 0, 0},          // scratchpad: the data cache, stores as RAM's
        {0xbfc00000, 8, 14, 26, 8, 14, 26},      // BIOS ROM: an 8-bit bus
        {0x1f000000, 8, 14, 26, 8, 14, 26},      // expansion 1: the same bus
        {0x1f802000, 10, 20, 40, 10, 20, 40},    // expansion 2
        {0x1f801800, 9, 18, 36, 9, 18, 36},      // CD-ROM controller: 8 bits wide
        {0x1f801c00, 18, 18, 36, 18, 18, 36},    // SPU: 16 bits wide, slow
        {0x1f402000, 9, 18, 36, 9, 18, 36},      // PS2: the drive, 8 bits wide
        {0x1f900000, 18, 18, 36, 18, 18, 36},    // PS2: the SPU2, 16 bits wide
    };
    constexpr s32 ram_load = 5 * 16, ram_store = static_cast<s32>(r3000_instruction_cost);
    auto extra = [](u32 cycles, s32 ram) { return static_cast<s16>(s32(16 * cycles) - ram); };
    // (A store time of 0: as fast as RAM's.)
    auto store_extra = [&](u32 cycles) { return cycles ? extra(cycles, ram_store) : s16(0); };
    for (const access_time& t : access_times) {
        r3000->set_access_extra(t.start, false, extra(t.load8, ram_load), extra(t.load16, ram_load),
                                extra(t.load32, ram_load));
        r3000->set_access_extra(t.start, true, store_extra(t.store8), store_extra(t.store16),
                                store_extra(t.store32));
    }
    return true;
}

void map_device_rows(mips_cpu& cpu, std::initializer_list<device_map_row> rows, read_port* absent_reader,
                     write_port* absent_writer) {
    for (const device_map_row& r : rows) {
        read_port* reader = r.device ? static_cast<read_port*>(r.device) : absent_reader;
        write_port* writer = r.device ? static_cast<write_port*>(r.device) : absent_writer;
        if (reader && writer)
            cpu.add_memory_block(r.start, r.end, 0xffffffff, io_flags, nullptr, reader, writer);
    }
}

void map_ps1_devices(mips_cpu& cpu) {
    cpu.add_memory_block(0x1f800000, 0x1f8003ff, 0xffffffff, mb_readable | mb_writable | mb_scratchpad,
                         scratchpad, nullptr, nullptr);
    // A unit the mode or the build leaves out has a null row, skipped:
    // its range reads 0 through the null device.
    map_device_rows(cpu, {
        {0x1f801070, 0x1f80107f, intc},
        {0x1f801810, 0x1f801817, ps1_gpu},
        {0x1f801100, 0x1f80113f, rcnt},
        {0x1f801080, 0x1f8010ff, dmac},
        {0x1f801800, 0x1f801803, cdrom},
        {0x1f801820, 0x1f801827, mdec},
        {0x1f801c00, 0x1f801dff, spu},
        {0x1f801040, 0x1f80104f, sio0},
        {0x1f801050, 0x1f80105f, sio1},
        {0x1f801060, 0x1f801063, ramcr},
    });
}

void destroy_machine() {
    // Breakpoints and hooks hold on to the processor's memory: they go first.
    debugger_machine_teardown();
    running = false;
    if (ps1_cpu == (parts ? static_cast<cpu_link*>(parts->link.get()) : nullptr))
        ps1_cpu = nullptr;
    ps1_queue.clear();
    delete parts;
    parts = nullptr;
    ps1_clock_loaded = nullptr;
    ps1_ram = scratchpad = nullptr;
    r3000 = nullptr;
    r5900 = nullptr;
    rcnt = nullptr;
    dmac = nullptr;
    intc = nullptr;
    ramcr = nullptr;
    ps1_gpu = nullptr;
    spu = nullptr;
    mdec = nullptr;
    cdrom = nullptr;
    sio0 = sio1 = nullptr;
    cd_driver = nullptr;
    bios_image = nullptr;
    bios_size = 0;
}

namespace {
std::string disc_path;  // of the driver in parts->cd
}  // namespace

void attach_cd(const char* path) {
    if (!parts)
        return;
    std::unique_ptr<cdrom_driver> driver = get_frontend().open_cd_drive(path);
    // A drive no driver opens was reported by the front end already.
    if (!driver && is_cd_drive_path(path))
        return;
    bool image = !driver;
    if (image) {
        log_printf_now(log_misc, "qel: using cuebin driver for %s\n", path);
        driver = create_cuebin_driver(path);
    }
    // The disc changes without an eject in between; a source the
    // controller refuses leaves the previous disc in place (it still
    // reads from it), so that one is kept instead.
    if (ps2_side) {
        // The DVD drive reads the disc in PS2 mode.
        ps2_side->set_cd_driver(driver.get());
    } else if (cdrom) {
        attaching_image = image;
        cdrom->attach_disc(driver.get());
        attaching_image = false;
        if (cdrom->driver() != driver.get())
            return;
    }
    parts->cd = std::move(driver);
    cd_driver = parts->cd.get();
    disc_path = path;
}

const std::string& current_disc_path() {
    static const std::string none;
    return cd_driver ? disc_path : none;
}

void eject_cd() {
    if (!parts)
        return;
    if (ps2_side)
        ps2_side->set_cd_driver(nullptr);
    else if (cdrom)
        cdrom->attach_disc(nullptr);
    parts->cd.reset();
    cd_driver = nullptr;
}

void reset_machine() {
    reset_cpu();
    if (ps2_side)
        ps2_side->reset();
    if (cdrom)
        cdrom->reset_drive();
}

sound_core* mode_sound() {
    if (machine_mode == 0)
        return spu;
    return ps2_side ? ps2_side->sound() : nullptr;
}

pad_device* connector_pad(u32 connector) { return connector < 2 ? pads[connector].get() : nullptr; }

void set_connector_pad(u32 connector, s32 type) {
    if (connector >= 2)
        return;
    if (sio0 && pads[connector])
        sio0->unplug(connector, pads[connector].get());
    pads[connector].reset();
    if (type < 0)
        return;
    pads[connector].reset(create_pad(settings.bindings[connector].data(), static_cast<u32>(type)));
    if (pads[connector])
        pads[connector]->rumble_enabled = settings.joy_rumble[connector] != 0;
    if (sio0 && pads[connector] && !(connector == 0 && pad_mode == -2))
        sio0->plug(connector, pads[connector].get());
}

s32 connector_pad_type(u32 connector) {
    pad_device* pad = connector_pad(connector);
    return pad ? pad_type_index(pad->state_tag()) : -1;
}

void reset_cpu() {
    if (!r3000)
        return;
    r3000->reset();
    // The I/O processor tells itself from the main processor by this.
    if (machine_mode != 0)
        r3000->cop0[cop0_prid] = iop_prid;
}

void start_emulation() {
    frontend& fe = get_frontend();
    fe.keyboard_acquire();
    fe.osd_init();
    fe.joystick_acquire_all();
    running = true;
}

void stop_emulation() {
    frontend& fe = get_frontend();
    running = false;
    fe.osd_shutdown();
    fe.joystick_unacquire_all();
    fe.keyboard_unacquire();
}
