// The PS1 CD-ROM controller: four byte registers at 0x1f801800-0x1f801803,
// 32 command numbers answered through a queue of responses, interrupt 2,
// DMA channel 3, and the read, play and seek engine that pulls sectors
// from the attached cdrom_driver and hands XA and CD-audio sectors to the
// sound processor.
//
// Registers (the address is taken modulo 4; 16- and 32-bit accesses act
// as a byte access of the low byte). Register 0 selects one of four banks
// for registers 1-3:
//   0  read: status (bits 0-1 bank, 3 parameters empty, 4 parameters not
//      full, 5 response bytes waiting, 6 sector data waiting, 7 busy)
//      write: bank (bits 0-1)
//   1  read: next response byte        write: bank 0 runs a command
//   2  read: sector data               write: bank 0 a parameter byte,
//                                      bank 1 the interrupt enable bits
//   3  read: banks 0/2 interrupt enable, banks 1/3 interrupt flags (the
//      top three bits read as ones)
//      write: bank 0 the request register (bit 7 wants the sector's data,
//      bit 5 the sound map), bank 1 acknowledges the flag bits written
//      (bit 6 also empties the parameters)
// A response is delivered only once the one before it was acknowledged;
// most commands answer with an acknowledge (type 3) and some with a
// completion (type 2) later.
//
// Events (code): 0 a command's reply, 1 read start, 2 next sector, 3 CD-audio
// tick, 4 seek done, 5 next queued response. State chunk CDR version 7
// (versions 0-6 load too).
//
// Built by the machine builder:
//     cd_controller cd{intc, dmac, memory, rcnt.clock_hz()};
//     spu_cd_input spu_input{spu};     // src/spu_cd_input.h, PS1 mode only
//     cd.set_audio_sink(&spu_input);
// and mapped over 0x1f801800-0x1f801803. The constructor attaches the
// controller to channel 3 of dmac and makes it active_cd_controller.
// Discs come and go through attach_disc (the driver is not owned).
#pragma once

#include <deque>

#include "src/cd_audio_sink.h"
#include "src/dmac.h"
#include "src/guest_memory.h"
#include "src/hw_device.h"

class cdrom_driver;
class ps1_intc;
struct event_record;

struct cd_response {
    u8 data[32] = {};
    u8 size = 0;  // valid bytes, 1-31
    u8 type = 0;  // 1 data ready, 2 complete, 3 acknowledge, 4 data end, 5 error
};

// Everything the state chunk holds at fixed places. An MSF is plain minute,
// second, frame with the 150-sector lead-in included.
struct cd_registers {
    u8 status_register = 0;  // bit 7: a command waits for its first response
    u8 response_byte = 0;    // the last response byte read
    u8 interrupt_flags = 0;
    u8 index = 0;  // register bank, 0-3
    u8 params[64] = {};
    u32 param_count = 0;
    u8 mode = 0;
    u8 target[3] = {};
    u8 position[3] = {};
    u8 frame[2352] = {};  // the last sector read
    u32 dma_pos = 0;      // offsets into frame: DMA (and consumed) cursor
    u32 read_pos = 0;     // kept equal to dma_pos: one FIFO for both
    u8 filter_file = 0, filter_channel = 0;
    u8 locl[8] = {};  // header and subheader of the last sector
    u8 locp[8] = {};  // track, index, relative MSF, absolute MSF (BCD)
    u8 status = 0x02;  // drive status byte of the replies
    u32 response_pos = 0;  // next byte of the current response
    u32 sector_size = 2048;
    u32 data_left = 0;
    u32 sector_offset = 24;
    u8 disc_present = 0;
    u8 streaming = 0;
    u8 first_attach = 1;
    u8 irq_enable = 0x1f;  // interrupt enable register
    u64 next_sector_time = 0;
    u32 track_end = 0;
    u32 xa_cursor = 0xffffffff;  // next sector for the SPU; all ones: restart
    u32 cdda_cursor = 0xffffffff;
    u8 request = 0;  // request register
};

class cd_controller : public hw_device, public dma_device {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('C', 'D', 'R', 7);
    static constexpr u32 base = 0x1f801800;
    static constexpr u32 num_commands = 32;
    static constexpr u32 reply_delay = 16000;
    static constexpr u32 max_responses_loaded = 256;
    static constexpr u32 param_fifo_size = 16;
    static constexpr u32 max_responses_queued = 16;
    // Between an acknowledge and the next queued response.
    static constexpr u32 next_response_delay = 2000;

    // Drive status bits.
    enum : u8 {
        status_error = 0x01,
        status_motor = 0x02,
        status_seek_error = 0x04,
        status_shell_open = 0x10,
        status_reading = 0x20,
        status_seeking = 0x40,
        status_playing = 0x80,
    };
    enum : u32 { ev_reply = 0, ev_read_start = 1, ev_sector = 2, ev_cdda = 3, ev_seek = 4, ev_deliver = 5 };
    // Mode bits.
    enum : u8 {
        mode_autopause = 0x02,
        mode_report = 0x04,
        mode_filter = 0x08,
        mode_xa = 0x40,
        mode_double = 0x80,
    };

    // clock_hz: the root counters' bus clock (33,868,800 Hz on the PS1).
    cd_controller(ps1_intc& intc, ps1dmac& dmac, const ps1_guest_memory& memory,
                  u32 clock_hz = 33868800);
    ~cd_controller() override;

    // Insert (driver) or eject (null). A driver that is not usable is
    // reported and the previous one kept.
    void attach_disc(cdrom_driver* driver);
    // Machine reset: stop and empty every register and queue; the disc
    // stays in the drive.
    void reset_drive();
    // The SPU's inputs; null: XA and CD-audio sectors go nowhere.
    void set_audio_sink(cd_audio_sink* sink) { audio = sink; }

    // DMA channel 3, controller to RAM.
    void dma_read(u32 address, u32 block_control, u32 channel_control);
    dma_status dma_transfer(u32 channel, dma_channel& regs) override;

    // The controller's port is 8 bits wide and sees only the address of
    // the access: a wider one repeats the byte access there, lowest lane
    // first.
    u8 read8(u32 address) override;
    u16 read16(u32 address) override {
        u16 low = read8(address);
        return static_cast<u16>(low | read8(address) << 8);
    }
    u32 read32(u32 address) override {
        u32 low = read16(address);
        return low | u32(read16(address)) << 16;
    }
    void write8(u32 address, u8 value) override;
    void write16(u32 address, u16 value) override {
        write8(address, static_cast<u8>(value));
        write8(address, static_cast<u8>(value >> 8));
    }
    void write32(u32 address, u32 value) override {
        write16(address, static_cast<u16>(value));
        write16(address, static_cast<u16>(value >> 16));
    }

    void on_event(event_record& e) override;
    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    void forget_events() override { pending = deliver_event = nullptr; }

    cdrom_driver* driver() const { return drv; }
    const char* boot_name() const { return boot; }
    // What tells discs with the same boot file name apart (0: no disc, or
    // none with a file system).
    u32 disc_identity() const { return identity; }
    const std::deque<cd_response>& queued() const { return queue; }
    const cd_response* current_response() const { return has_current ? &current : nullptr; }
    const event_record* pending_event() const { return pending; }
    const event_record* delivery_event() const { return deliver_event; }
    // What a read of register 0 gives.
    u8 status_bits() const;
    u32 first_sector_delay() const { return first_delay; }
    u32 sector_time() const { return sector_cycles; }
    u32 ack_delay() const { return ack_cycles; }
    u32 seek_time() const { return clock / 120; }

    // The chunk's fixed parts, in order (see cdrom_state.cpp).
    struct field_ref {
        void* value;
        u32 size;
        bool number;  // a little-endian u32 or u64; else raw bytes
    };

    cd_registers r;  // live state
    // Host services: synchronous CD access (switch -A) makes the sector
    // event wait for its sector; the hooks are null until the front end
    // installs them (status_marker: the StatusIcons markers at x on the
    // bottom line; unusable_warning: the driver's message, for the
    // GENERIC_ERROR / CDERR_NOTUSABLE box).
    bool sync_access = false;
    void (*status_marker)(int x, const char* text) = nullptr;
    void (*unusable_warning)(const char16_t* message) = nullptr;

private:
    using handler = void (cd_controller::*)();
    struct command_row {
        handler run;
        const char* name;
    };
    static const command_row command_table[num_commands];

    // Responses.
    u8 adjust_status() const { return r.status; }
    event_record* schedule_reply(u8 type, const u8* bytes, u32 size, u32 delay);
    void reply(u8 type, u32 delay = reply_delay) { schedule_reply(type, nullptr, 0, delay); }
    void queue_response(const cd_response& response);
    void queue_now(u8 type, u8 byte);
    // A sector that cannot be read ends the read with an error response.
    void fail_read();
    void next_response();
    void acknowledge(u8 bits);
    void update_irq();
    void complete(u8 type = 2, u32 delay = 0);
    void reload_data();
    void set_mode(u8 mode);
    void dispatch(u8 command);
    bool can_read(const char* what);

    // Commands.
    void cmd_sync();
    void cmd_nop();
    void cmd_setloc();
    void cmd_play();
    void cmd_forward();
    void cmd_backward();
    void cmd_readn();
    void cmd_standby();
    void cmd_stop();
    void cmd_pause();
    void cmd_init();
    void cmd_mute();
    void cmd_demute();
    void cmd_setfilter();
    void cmd_setmode();
    void cmd_getparam();
    void cmd_getlocl();
    void cmd_getlocp();
    void cmd_illegal();
    void cmd_gettn();
    void cmd_gettd();
    void cmd_seekl();
    void cmd_seekp();
    void cmd_test();
    void cmd_id();
    void cmd_reads();
    void cmd_reset();
    void cmd_readtoc();

    // Sector delivery (cdrom_read.cpp).
    void stop_reading();
    void start_read();
    void start_streaming_read();
    void start_play();
    void seek();
    bool read_current_sector(bool wait);
    void update_reports(int result, const u8* subcode);
    s32 position_lba() const;
    void advance_position();
    u32 read_sector_time() const;
    event_record* schedule(u32 code, u64 time);
    void marker(int x, const char* text);
    const u8* ring_sector(s32 lba, u32* size);
    bool passes_filter(const u8* subheader) const;
    void hand_xa_to_spu();
    void hand_cdda_to_spu();
    void on_read_start();
    void on_sector();
    void on_cdda_tick();
    void on_seek_done();
    u8 read_data();

    // State (cdrom_state.cpp).
    bool load_old(u8 version, state_reader& reader);
    void convert_old_registers(bool masked);

    ps1_intc& intc;
    ps1_guest_memory memory;
    cdrom_driver* drv = nullptr;
    cd_audio_sink* audio = nullptr;

    std::deque<cd_response> queue;  // oldest first
    cd_response current;
    bool has_current = false;
    event_record* pending = nullptr;   // read, play or seek event
    event_record* deliver_event = nullptr;  // the next queued response's turn
    bool irq_line = false;  // flags & enable, as last seen by the controller

    u32 clock;
    u32 first_delay;    // clock / 60
    u32 sector_cycles;  // clock / 75
    u32 ack_cycles;     // clock / 300 - 500
    char boot[256] = "none";
    u32 identity = 0;
    u8 report_toggle = 0;
    u32 sector_events = 0, cdda_ticks = 0, xa_sectors = 0;  // marker pacing
};

// The one controller, for attaching discs and the quick-save names.
extern cd_controller* active_cd_controller;
