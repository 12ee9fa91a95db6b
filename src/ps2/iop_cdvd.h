// The I/O processor's disc-drive controller in PS2 mode.
//
// Byte registers at 0x1f402000-0x1f4020ff (8-bit accesses only):
//   0x04 N-command (write runs it) / last N-command   0x05 N-parameter / ready
//   0x06 error of the last command                     0x08 power-off register
//   0x0a drive status (0x0a reading, 0 done)           0x0f disc type
//   0x16 S-command (write runs it) / last S-command   0x17 S-parameter / S-status
//   0x18 next S-command result byte
// N-commands move the drive (0x00/0x01 nop, 0x02 standby, 0x03 stop,
// 0x04 pause, 0x05 seek, 0x06/0x08 read sectors, 0x09 table of contents)
// and end with interrupt line 2. S-commands answer at once with result
// bytes: mechanism version, tray, clock, model number and the 1024-byte
// configuration memory kept in "cmos.bin".
//
// Sectors come from the attached cdrom_driver at 75 a second times the
// speed factor, wait in a one-sector buffer and leave through DMA channel 3
// in the read's layout (2048, 2064, 2328 or 2340 bytes).
//
// Events: 0 read a sector, 1 the sector is about to arrive, 2 the DMA's
// completion. State chunk 'DVD' version 1: the 128-byte drive state, the
// configuration memory, the sector buffer, the pending read event and the
// u64 time of the next sector.
#pragma once

#include <string>

#include "src/hw_device.h"
#include "src/iop_dma_peers.h"
#include "src/ps2/ps2_port.h"

class cdrom_driver;

class cdvd_device : public hw_device, public cdvd_dma_port {
public:
    static constexpr state_chunk_id chunk_id = make_chunk_id('D', 'V', 'D', 1);
    static constexpr u32 address = 0x1f402000;
    static constexpr u32 sector_cycles = 36864000 / 75;
    static constexpr u32 config_size = 1024;
    static constexpr u32 state_size = 128;
    static constexpr u32 max_params = 32;
    static constexpr u32 no_sector = 0xffffffff;
    static constexpr u32 dma_done_delay = 500;
    // Disc types at 0x0f.
    static constexpr u8 type_none = 0, type_cd = 0x12, type_dvd = 0x14;
    // Errors at 0x06 (0 the last command went well).
    static constexpr u8 error_busy = 0x13;        // a drive command while reading
    static constexpr u8 error_parameters = 0x21;  // too few parameter bytes
    static constexpr u8 error_range = 0x32;       // a sector beyond the disc
    static constexpr u8 error_no_disc = 0x30;
    enum : u32 { ev_read_sector, ev_pre_read_sector, ev_dma_done };

    // cmos_file: where the configuration memory is read from and written
    // to ("cmos.bin" on the file system's search path when empty).
    explicit cdvd_device(std::string cmos_file = {});
    ~cdvd_device() override;

    void set_driver(cdrom_driver* driver);
    // Back to the state after power-on; the configuration memory is read
    // again.
    void reset();

    u8 read8(u32 address) override;
    void write8(u32 address, u8 value) override;
    PS2_UNSUPPORTED_READ(u16, 16, log_icdvd, "iopcdvd")
    PS2_UNSUPPORTED_READ(u32, 32, log_icdvd, "iopcdvd")
    PS2_UNSUPPORTED_WRITE(u16, 16, log_icdvd, "iopcdvd")
    PS2_UNSUPPORTED_WRITE(u32, 32, log_icdvd, "iopcdvd")

    u32 dma_read(u8* destination, u32 bytes) override;
    void dma_done() override;

    void on_event(event_record& event) override;
    state_chunk_id id() override { return chunk_id; }
    bool save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override;
    void forget_events() override { pending = nullptr; }

    const u8* config() const { return config_memory; }
    const std::string& cmos_file() const { return cmos_path; }
    // False when the configuration file could not be read or written (the
    // guest then sees and keeps what it wrote, in memory only).
    bool cmos_usable() const { return cmos_ok; }
    bool reading() const { return pending != nullptr; }

private:
    // The drive state's fields at their offsets.
    enum : u32 {
        o_ready = 0, o_scommand = 1, o_ncommand = 2, o_sstatus = 3, o_params = 4, o_config_open = 36,
        o_result = 39, o_pwoff = 87, o_status = 88, o_error = 89, o_param_count = 92, o_config_counter = 96,
        o_result_index = 100, o_result_count = 104, o_sector = 108, o_sectors_left = 112, o_speed = 116,
        o_sector_size = 120, o_buffer_sector = 124,
    };
    u32 get(u32 offset) const;
    void put(u32 offset, u32 value);

    void run_ncommand(u8 command);
    void run_scommand(u8 command);
    void finish_ncommand();
    void raise_irq();
    void resume_dma();
    void set_result(const u8* bytes, u32 count);
    bool need_params(u32 count);
    bool on_disc(u32 lba);
    void start_read(u8 command);
    void read_toc();
    void read_sector_event();
    void schedule(u32 code, u64 time);
    void cancel_read();
    u8* config_block();
    void load_config();
    void write_config();

    u8 state[state_size] = {};
    u8 config_memory[config_size] = {};
    u8 sector[2352] = {};
    cdrom_driver* driver = nullptr;
    event_record* pending = nullptr;  // the read's event (0 or 1)
    u64 next_sector_time = 0;
    std::string cmos_path;
    bool cmos_ok = true;
};
