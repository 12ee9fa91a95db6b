/*
 * Emulates the PS2 disc drive and its configuration memory through byte registers, timed events
 * and DMA. The guest writes parameters first and then a command byte, which runs at once:
 * N-commands work the disc and report by interrupt, S-commands leave result bytes to be fetched
 * one by one. A read is a chain of events that fills the sector buffer, which dma_read() empties.
 * Registers, parameters and results share the state array as little-endian values, so a save can
 * copy them in one piece.
 */
#include "src/ps2/iop_cdvd.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/posix_file_system.h"
#include "platform/state_stream.h"
#include "src/cdrom_driver.h"
#include "src/dmac.h"
#include "src/frame.h"
#include "src/intc.h"
#include "src/machine.h"
#include "src/scheduler.h"
#include "src/settings.h"

namespace {

constexpr u32 model_offset = 432;
constexpr u32 config_blocks_offset = 624;
constexpr u32 toc_size = 2064;
constexpr u32 raw_data_offset = 24;
constexpr const char* cmos_name = "cmos.bin";
// The clock the guest set: seconds of the day when it was set, counted
// from this frame, and the date bytes (kept in the drive state's further
// bytes, so that they travel with it).
constexpr u32 o_clock_seconds = 56, o_clock_frame = 60, o_clock_date = 64;

// Keeps the last two decimal digits: 59 gives 0x59 and 123 gives 0x23.
u8 bcd(u32 v) { return static_cast<u8>((v / 10 % 10) << 4 | v % 10); }
u32 from_bcd(u8 v) { return (v >> 4) * 10 + (v & 15); }

// Only the low four bits count. Every code outside 1 to 4, 0 included, gives 24, so the sector
// timing never divides by zero through this value.
u32 speed_factor(u8 code) {
    switch (code & 15) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case 4: return 12;
    default: return 24;
    }
}

// These are the sizes dma_read() can lay out. The two longest end exactly with a 2352-byte raw
// frame: 24 + 2328 and 12 + 2340.
bool valid_sector_size(u32 size) { return size == 2048 || size == 2064 || size == 2328 || size == 2340; }

// The configuration file: the first one found in the folders of the
// search path, else the name as given (the current folder); a missing one
// is made in the path's first folder.
std::string find_cmos_file() {
    file_system* fs = get_file_system();
    search_path path(fs->search_path_text);
    std::string folder, first;
    path.next(&folder);  // the name as given, tried last
    while (path.next(&folder)) {
        std::string name = folder + cmos_name;
        if (fs->exists(name.c_str()))
            return name;
        if (first.empty())
            first = name;
    }
    if (fs->exists(cmos_name) || first.empty())
        return cmos_name;
    return first;
}

// Looks at the permission bits, where one write bit for owner, group or others is enough. A file
// that stat cannot examine does not count as read-only.
bool read_only(const std::string& name) {
    struct stat st {};
    return ::stat(host_file_name(name).c_str(), &st) == 0 && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH));
}

}  // namespace

cdvd_device::cdvd_device(std::string cmos_file) : cmos_path(std::move(cmos_file)) {
    if (cmos_path.empty())
        cmos_path = find_cmos_file();
    reset();
}

cdvd_device::~cdvd_device() = default;

u32 cdvd_device::get(u32 offset) const {
    return u32(state[offset]) | u32(state[offset + 1]) << 8 | u32(state[offset + 2]) << 16 |
           u32(state[offset + 3]) << 24;
}

void cdvd_device::put(u32 offset, u32 value) {
    for (u32 i = 0; i < 4; ++i)
        state[offset + i] = static_cast<u8>(value >> (8 * i));
}

void cdvd_device::reset() {
    // Clearing the state does not touch the event queue, so a read under way has to be cancelled
    // or its event would fire into the fresh registers.
    cancel_read();
    std::memset(state, 0, sizeof state);
    state[o_ready] = 0x4e;
    // Bit 0x40 says that no result byte is waiting; set_result() clears it.
    state[o_sstatus] = 0x40;
    put(o_speed, 1);
    put(o_sector_size, 2048);
    put(o_buffer_sector, no_sector);
    next_sector_time = 0;
    // Each reset starts again from the file, so configuration changes that were never written to
    // it are lost.
    load_config();
}

void cdvd_device::set_driver(cdrom_driver* d) {
    // A read of the disc that goes stops where it is.
    if (d != driver) {
        cancel_read();
        // Bit 0x80 marks a read in progress. It drops here without an interrupt to the guest.
        state[o_ready] &= ~0x80;
    }
    driver = d;
}

// Takes the event out of the queue before freeing it, so the queue never holds a freed record. Bit
// 0x80 of the ready byte is left to the callers.
void cdvd_device::cancel_read() {
    if (pending) {
        remove_event(pending);
        free_event(pending);
        pending = nullptr;
    }
    put(o_sectors_left, 0);
}

// ---- registers ----

u8 cdvd_device::read8(u32 a) {
    u8 v = 0;
    switch (a & 0xff) {
    case 0x04: v = state[o_ncommand]; log_printf(log_icdvd, "iopcdvd: read ncommand = %02x\n", v); break;
    case 0x05: v = state[o_ready]; log_printf(log_icdvd, "iopcdvd: read ready = %02x\n", v); break;
    case 0x06: v = state[o_error]; log_printf(log_icdvd, "iopcdvd: read error = %02x\n", v); break;
    case 0x08: v = state[o_pwoff]; log_printf(log_icdvd, "iopcdvd: read pwoff = %02x\n", v); break;
    case 0x0a: v = state[o_status]; log_printf(log_icdvd, "iopcdvd: read status = %02x\n", v); break;
    case 0x0b: break;
    case 0x0f:
        // Worked out at each access, so a change of disc shows without any command.
        v = !driver || !driver->usable(nullptr, 0) ? type_none : driver->is_dvd() ? type_dvd : type_cd;
        log_printf(log_icdvd, "iopcdvd: read type = %02x\n", v);
        break;
    case 0x13: v = 4; break;
    case 0x16: v = state[o_scommand]; log_printf(log_icdvd, "iopcdvd: read scommand = %02x\n", v); break;
    case 0x17: v = state[o_sstatus]; log_printf(log_icdvd, "iopcdvd: read sdatain = %02x\n", v); break;
    case 0x18:
        // Each access takes one byte of the result. With a count of 4 the fourth access brings the
        // index to 4 and sets bit 0x40 again; from then on the register gives 0 and the index
        // stands still.
        if (!(state[o_sstatus] & 0x40)) {
            u32 index = get(o_result_index);
            v = index < sizeof state - o_result && index < 16 ? state[o_result + index] : 0;
            put(o_result_index, ++index);
            if (index >= get(o_result_count))
                state[o_sstatus] |= 0x40;
        }
        log_printf(log_icdvd, "iopcdvd: read sdataout = %02x\n", v);
        break;
    default: std::printf("iopcdvd: unhandled read %08x\n", a); break;
    }
    return v;
}

void cdvd_device::write8(u32 a, u8 v) {
    switch (a & 0xff) {
    case 0x04:
        state[o_ncommand] = v;
        run_ncommand(v);
        // The count is cleared only after the command has used the parameters, and even when it
        // was refused, so leftovers never reach the next command.
        put(o_param_count, 0);
        break;
    case 0x05:
    case 0x17: {
        log_printf(log_icdvd, "iopcdvd: write %cdatain = %02x\n", (a & 0xff) == 0x05 ? 'n' : 's', v);
        // Both data registers fill the same buffer, so parameters for an N-command and an
        // S-command cannot be gathered side by side.
        u32 n = get(o_param_count);
        if (n < max_params) {
            state[o_params + n] = v;
            put(o_param_count, n + 1);
        } else {
            log_printf(log_icdvd, "iopcdvd: parameter %02x beyond the 32th dropped\n", v);
        }
        break;
    }
    case 0x08:
        state[o_pwoff] = v;
        log_printf(log_icdvd, "iopcdvd: write pwoff = %02x\n", v);
        break;
    case 0x16:
        state[o_scommand] = v;
        run_scommand(v);
        put(o_param_count, 0);
        break;
    default: std::printf("iopcdvd: unhandled write %08x = %02x\n", a, v); break;
    }
}

// ---- N-commands ----

void cdvd_device::raise_irq() {
    if (intc)
        intc->raise_irq(ps1_intc::irq_cdrom);
}

void cdvd_device::resume_dma() {
    if (dmac)
        dmac->resume_channel(ps1dmac::ch_cd);
}

// The status is cleared before the interrupt, so that a handler reading it finds the command
// finished.
void cdvd_device::finish_ncommand() {
    state[o_status] = 0;
    raise_irq();
}

// On false the command has already been ended with its error and interrupt; the caller must simply
// return.
bool cdvd_device::need_params(u32 count) {
    if (get(o_param_count) >= count)
        return true;
    log_printf(log_icdvd, "iopcdvd: ncommand %02x wants %d parameters, has %d\n", state[o_ncommand], count,
               get(o_param_count));
    state[o_error] = error_parameters;
    finish_ncommand();
    return false;
}

void cdvd_device::run_ncommand(u8 command) {
    const u8* p = state + o_params;
    bool reading = state[o_ready] & 0x80;
    // A second disc command would overwrite the sector, count and buffer of the running read. The
    // refusal raises the interrupt directly, because finish_ncommand() would also clear the status
    // of that read. Standby, stop and pause are let through, as they end it.
    if (reading && (command == 0x05 || command == 0x06 || command == 0x08 || command == 0x09)) {
        log_printf(log_icdvd, "iopcdvd: ncommand %02x while reading refused\n", command);
        state[o_error] = error_busy;
        raise_irq();
        return;
    }
    state[o_error] = 0;
    switch (command) {
    case 0x00:
    case 0x01:
        log_printf(log_icdvd, "iopcdvd: nop\n");
        finish_ncommand();
        break;
    case 0x02:  // standby
    case 0x03:  // stop
    case 0x04:  // pause
        log_printf(log_icdvd, "iopcdvd: ncommand %02x\n", command);
        cancel_read();
        state[o_ready] &= ~0x80;
        finish_ncommand();
        break;
    case 0x05: {  // seek
        if (!need_params(4))
            break;
        u32 lba = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
        // A failed seek leaves the old position in place and still ends with an interrupt; the
        // guest learns the outcome from the error register.
        if (!driver || !driver->usable(nullptr, 0))
            state[o_error] = error_no_disc;
        else if (!on_disc(lba))
            state[o_error] = error_range;
        else
            put(o_sector, lba);
        log_printf(log_icdvd, "iopcdvd: seek %d\n", lba);
        finish_ncommand();
        break;
    }
    case 0x06:
    case 0x08:
        if (need_params(11))
            start_read(command);
        break;
    case 0x09:
        // No parameter is needed, but a first one other than 0 is not handled. Unlike most
        // commands here, the table raises its interrupt only later, when its DMA is done.
        if (get(o_param_count) && p[0] != 0) {
            std::printf("unhandled ncommand 09: param[0]=%02x\n", p[0]);
            break;
        }
        read_toc();
        break;
    default: std::printf("iopcdvd: unhandled ncommand %02x\n", command); break;
    }
}

// The driver must be there, so callers test it first. Sector numbers above 0x7fffffff are refused
// before the cast, which would make them negative.
bool cdvd_device::on_disc(u32 lba) {
    s32 end = -1;
    return lba <= 0x7fffffff && driver->locate(static_cast<s32>(lba), nullptr, &end, nullptr) >= 0 &&
           static_cast<s32>(lba) <= end;
}

void cdvd_device::start_read(u8 command) {
    const u8* p = state + o_params;
    u32 first = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    u32 count = u32(p[4]) | u32(p[5]) << 8 | u32(p[6]) << 16 | u32(p[7]) << 24;
    u32 factor = speed_factor(p[9]);
    u32 size = get(o_sector_size);
    // Command 0x08 fixes the size at 2064. For 0x06 the last parameter chooses, and a value above
    // 2 keeps the size already in the state.
    if (command == 0x08)
        size = 2064;
    else if (p[10] <= 2)
        size = p[10] == 0 ? 2048 : p[10] == 1 ? 2328 : 2340;
    // What the drive cannot do ends at once with its error.
    u8 error = 0;
    // The range test looks up the last sector: 10 sectors from 100 ask for 109. A count of 0 is
    // caught before that, since its last sector would lie before the first.
    if (!driver || !driver->usable(nullptr, 0))
        error = error_no_disc;
    else if (count == 0 || !on_disc(first + count - 1) || count > 0x7fffffff - first)
        error = error_range;
    if (error) {
        log_printf(log_icdvd, "iopcdvd: read of %d sectors from %d refused\n", count, first);
        state[o_error] = error;
        finish_ncommand();
        return;
    }
    // Registers change only from here on, so a refused read keeps the earlier position, speed and
    // size.
    put(o_sector, first);
    put(o_sectors_left, count);
    put(o_speed, factor);
    put(o_sector_size, size);
    state[o_ready] |= 0x80;
    log_printf(log_icdvd, "cdread: sector=%d num=%d speed=%d secsize=%d\n", first, count, factor, size);
    std::printf("cdread: sector=%d num=%d speed=%d secsize=%d\n", first, count, factor, size);
    u64 now = get_system_time();
    // The first sector is due one sector time from now, and its pre-read event a quarter of that
    // earlier. At factor 4 these are 1/4 and 3/16 of sector_cycles after now.
    next_sector_time = now + sector_cycles / factor;
    schedule(ev_pre_read_sector, next_sector_time - sector_cycles / 4 / factor);
    driver->prefetch(static_cast<s32>(first));
}

void cdvd_device::read_toc() {
    // A sector number of no_sector tells dma_read() that the buffer holds the table of contents
    // and is to be copied as it is.
    put(o_sector, no_sector);
    put(o_sector_size, toc_size);
    std::memset(sector, 0xff, toc_size);
    u32 first = driver ? driver->first_track() : 1;
    u32 last = driver ? driver->last_track() : 0;
    sector[2] = 0xa0;
    sector[7] = bcd(first);
    sector[12] = 0xa1;
    // The driver's last_track() is used as a count: with first 1 and last 12 this gives 12, and
    // the loop below makes 12 entries.
    sector[17] = bcd(first + last - 1);
    sector[22] = 0xa2;
    u8 msf[3] = {};
    s32 start = 0, end = -1;
    // Minutes, seconds and frames become a sector number at 75 frames a second, less the 150
    // frames of lead-in: 00:02:00 is sector 0.
    if (driver && driver->track_start(first, msf))
        driver->locate((msf[0] * 60 + msf[1]) * 75 + msf[2] - 150, &start, &end, nullptr);
    u32 length = end >= start ? static_cast<u32>(end - start) : 0;
    // Length as minutes and seconds: 333000 sectors are 4440 seconds, so 74 and 00.
    sector[27] = bcd(length / 75 / 60 % 100);
    sector[28] = bcd(length / 75 % 60);
    // Track entries take 10 bytes each from byte 30 on. The second condition stops at 203 entries,
    // the last that fits in 2064 bytes.
    for (u32 i = 0; i < last && 30 + 10 * (i + 1) <= toc_size; ++i) {
        u32 t = first + i;
        u8* entry = sector + 30 + 10 * i;
        int type = driver->track_type(t);
        entry[0] = type == cd_type_data_raw ? 0x61 : type == cd_type_audio ? 0x01 : 0x41;
        entry[2] = bcd(t);
        u8 at[3] = {};
        driver->track_start(t, at);
        entry[7] = bcd(at[0] % 100);
        entry[8] = bcd(at[1]);
        entry[9] = bcd(at[2]);
    }
    // Any value but no_sector marks the buffer as full. It must be set before the DMA channel is
    // resumed, or dma_read() would find nothing.
    put(o_buffer_sector, 0);
    resume_dma();
}

// A read has at most one event in the queue; scheduling another replaces it.
void cdvd_device::schedule(u32 code, u64 time) {
    if (pending) {
        remove_event(pending);
        free_event(pending);
    }
    pending = alloc_event();
    pending->target = this;
    pending->code = code;
    pending->time = time;
    add_event(pending);
}

void cdvd_device::read_sector_event() {
    u32 lba = get(o_sector);
    u32 left = get(o_sectors_left);
    // A loaded state may hold a speed of 0, which would otherwise divide by zero below.
    u32 factor = get(o_speed) ? get(o_speed) : 1;
    log_printf(log_icdvd, "read_sector: %d (num_sectors=%d)\n", lba, left);
    bool over = false, waiting = false;
    if (!driver) {
        over = true;
    } else {
        std::memset(sector, 0, sizeof sector);
        int got = driver->read_sector(static_cast<s32>(lba), sector, settings.no_async_cd, nullptr);
        if (got != sector_not_ready) {
            // The buffer is marked full before the channel is resumed, because dma_read() may be
            // called from within resume_dma().
            put(o_buffer_sector, lba);
            resume_dma();
            // dma_read() sets no_sector again when it takes the data. If the sector is still
            // there, the read stops advancing, but the buffer stays full for a later DMA.
            if (get(o_buffer_sector) == no_sector) {
                put(o_sector, lba + 1);
                put(o_sectors_left, --left);
                over = left == 0;
            } else {
                over = true;
            }
        } else if (driver->read_failed()) {
            // A sector the driver has given up on ends the read with an error and an interrupt at
            // once, as no DMA will follow to report its end.
            log_printf(log_icdvd, "iopcdvd: sector %d cannot be read\n", lba);
            state[o_error] = error_range;
            state[o_ready] &= ~0x80;
            over = true;
            finish_ncommand();
        } else {
            log_printf(log_icdvd, "waiting..\n");
            waiting = true;
        }
    }
    // Counts from the time the sector was due, not from now, so delays do not add up over a long
    // read.
    next_sector_time += sector_cycles / factor;
    if (over) {
        log_printf(log_icdvd, "stop\n");
        put(o_sectors_left, 0);
        return;
    }
    // A sector that is not ready is asked for again one sector time later. After a delivered one
    // the pre-read event comes first, 1/16 of a sector time ahead, and sets the status anew.
    if (waiting)
        schedule(ev_read_sector, next_sector_time);
    else
        schedule(ev_pre_read_sector, next_sector_time - sector_cycles / 16 / factor);
}

void cdvd_device::on_event(event_record& e) {
    // The queue lets go of the firing record; a read goes on with a new one.
    if (&e == pending)
        pending = nullptr;
    switch (e.code) {
    case ev_pre_read_sector:
        state[o_status] = 0x0a;
        schedule(ev_read_sector, next_sector_time);
        break;
    case ev_read_sector: read_sector_event(); break;
    // A read whose last sector was delivered still has bit 0x80 set. It is dropped here, after the
    // DMA side has called dma_done(), together with the interrupt the guest waits for.
    case ev_dma_done:
        state[o_status] = 0;
        state[o_ready] &= ~0x80;
        raise_irq();
        break;
    default: log_printf(log_icdvd, "iopcdvd: event %d ignored\n", e.code); break;
    }
}

// ---- DMA ----

u32 cdvd_device::dma_read(u8* destination, u32 bytes) {
    u32 size = get(o_sector_size);
    // Nothing is copied unless the whole sector fits, and the 0 returned leaves the buffer full
    // for another try.
    if (get(o_buffer_sector) == no_sector || bytes < size || !valid_sector_size(size))
        return 0;
    u32 lba = get(o_buffer_sector);
    if (get(o_sector) == no_sector) {
        std::memcpy(destination, sector, toc_size);  // the table of contents as built
    } else if (size == 2064) {
        // The 12-byte head starts with the sector number plus 0x30000, highest byte first: sector
        // 16 gives 20 03 00 10. With 2048 data bytes and 4 zero bytes behind them this makes 2064.
        u32 id = lba + 0x30000;
        const u8 head[12] = {static_cast<u8>(id >> 24 | 0x20), static_cast<u8>(id >> 16), static_cast<u8>(id >> 8),
                             static_cast<u8>(id)};
        std::memcpy(destination, head, sizeof head);
        std::memcpy(destination + 12, sector + raw_data_offset, 2048);
        std::memset(destination + 2060, 0, 4);
    } else {
        // A size of 2340 starts after the 12 sync bytes of the raw frame; 2048 and 2328 start at
        // the user data.
        std::memcpy(destination, sector + (size == 2340 ? 12 : raw_data_offset), size);
    }
    // Emptying the buffer is also the sign by which read_sector_event() knows that the sector was
    // taken.
    put(o_buffer_sector, no_sector);
    return size;
}

void cdvd_device::dma_done() {
    // This event is kept out of pending, so cancelling or rescheduling a read does not remove it.
    event_record* e = alloc_event();
    e->target = this;
    e->code = ev_dma_done;
    e->time = get_system_time() + dma_done_delay;
    add_event(e);
}

// ---- S-commands ----

void cdvd_device::set_result(const u8* bytes, u32 count) {
    if (count > 16)
        count = 16;
    std::memcpy(state + o_result, bytes, count);
    // Clearing bit 0x40 announces the result. The index goes back to 0, so unread bytes of an
    // earlier result are dropped.
    state[o_sstatus] &= ~0x40;
    put(o_result_count, count);
    put(o_result_index, 0);
}

// Areas start 4 blocks apart and blocks have 16 bytes: area 1 with the counter at 2 is block 6, at
// 624 + 96 = 720. A block that would run past the end gives null, which callers must check.
u8* cdvd_device::config_block() {
    u32 index = get(o_config_counter) + 4 * state[o_config_open + 1];
    u32 at = config_blocks_offset + 16 * index;
    return at + 16 <= config_size ? config_memory + at : nullptr;
}

void cdvd_device::run_scommand(u8 command) {
    const u8* p = state + o_params;
    u32 n = get(o_param_count);
    // The result starts as zeros, so commands that send one byte of it report success, while a
    // missing parameter reports 1.
    u8 result[16] = {};
    static const u8 failed = 1;
    auto wants = [&](u32 count) {
        if (n >= count)
            return true;
        log_printf(log_icdvd, "iopcdvd: scommand %02x wants %d parameters, has %d\n", command, count, n);
        set_result(&failed, 1);
        return false;
    };
    switch (command) {
    case 0x03: {
        log_printf(log_icdvd, "iopcdvd: cdgetmecaconversion %02x\n", p[0]);
        const u8 version[4] = {0x00, 0xff, 0x02, 0x03};
        set_result(version, 4);
        break;
    }
    case 0x05:
        log_printf(log_icdvd, "iopcdvd: cdtrayreqstate\n");
        set_result(result, 1);
        break;
    case 0x08: {
        log_printf(log_icdvd, "iopcdvd: cdreadrtc\n");
        // The clock runs on emulated frames, 60 to a second. Set to 23:59:50 and read 1200 frames
        // later, it reaches 86410 seconds and shows 00:00:10; the date bytes return as they were
        // set.
        u32 elapsed = (get_frame_count() - get(o_clock_frame)) / 60;
        u32 seconds = get(o_clock_seconds) + elapsed;
        result[1] = bcd(seconds % 60);
        result[2] = bcd(seconds / 60 % 60);
        result[3] = bcd(seconds / 3600 % 24);
        std::memcpy(result + 5, state + o_clock_date, 3);
        set_result(result, 8);
        break;
    }
    case 0x09:  // set the clock: 0, seconds, minutes, hours, 0, day, month, year (BCD)
        if (!wants(8))
            break;
        put(o_clock_seconds, from_bcd(p[1]) + 60 * from_bcd(p[2]) + 3600 * from_bcd(p[3]));
        put(o_clock_frame, get_frame_count());
        std::memcpy(state + o_clock_date, p + 5, 3);
        set_result(result, 1);
        break;
    case 0x15:
        log_printf(log_icdvd, "iopcdvd: cdforbiddvp\n");
        result[0] = 5;
        set_result(result, 1);
        break;
    case 0x17:
        // Byte 0 stays 0 as the status, and the 8 stored bytes follow it.
        std::memcpy(result + 1, config_memory + model_offset, 8);
        set_result(result, 9);
        break;
    case 0x18:
        if (!wants(8))
            break;
        std::memcpy(config_memory + model_offset, p, 8);
        write_config();
        set_result(result, 1);
        break;
    case 0x1b: set_result(result, 1); break;
    case 0x40:
        log_printf(log_icdvd, "iopcdvd: cdopenconfig %02x%02x%02x\n", p[0], p[1], p[2]);
        if (!wants(3))
            break;
        // The second byte chooses the area for config_block(), and a third byte of 0 turns block
        // reads and writes off. The counter starts again at the first block.
        std::memcpy(state + o_config_open, p, 3);
        put(o_config_counter, 0);
        set_result(result, 1);
        break;
    case 0x41: {
        log_printf(log_icdvd, "iopcdvd: cdreadconfig\n");
        u8* block = config_block();
        // Sixteen bytes are returned in any case: zeros when the area is not open or the block
        // lies outside, and then the counter does not move.
        if (state[o_config_open + 2] != 0 && block) {
            std::memcpy(result, block, 16);
            put(o_config_counter, get(o_config_counter) + 1);
        }
        set_result(result, 16);
        break;
    }
    case 0x42: {
        log_printf(log_icdvd, "iopcdvd: cdwriteconfig\n");
        if (state[o_config_open + 2] != 0) {
            if (!wants(16))
                break;
            // The block goes into memory before write_config() saves the whole of it, and the
            // counter moves on so that the next write takes the following block.
            if (u8* block = config_block()) {
                std::memcpy(block, p, 16);
                put(o_config_counter, get(o_config_counter) + 1);
            }
        }
        write_config();
        set_result(result, 1);
        break;
    }
    case 0x43:
        log_printf(log_icdvd, "iopcdvd: cdcloseconfig\n");
        // Nothing is left to save here, as each write command has already gone to the file.
        set_result(result, 1);
        break;
    default: std::printf("iopcdvd: unhandled scommand %02x\n", command); break;
    }
}

// ---- configuration file ----

void cdvd_device::load_config() {
    std::memset(config_memory, 0, sizeof config_memory);
    file_system* fs = get_file_system();
    const char* name = cmos_path.c_str();
    // Stays false until the file is known to be usable. write_config() relies on it, so a file
    // that was read-only, unreadable or of the wrong size is never overwritten.
    cmos_ok = false;
    if (!fs->exists(name) && !fs->is_directory(name)) {
        cmos_ok = write_file_whole(cmos_path, config_memory, config_size);
        if (!cmos_ok)
            std::printf("cdvd: %s cannot be made; the configuration is kept in memory only\n", name);
        return;
    }
    if (read_only(cmos_path)) {
        std::printf("cdvd: %s is read-only; it is left as it is and the configuration starts empty\n", name);
        return;
    }
    std::unique_ptr<input_stream> in = fs->is_directory(name) ? nullptr : fs->open_input(name, 0);
    if (!in) {
        std::printf("cdvd: %s cannot be read; it is left as it is and the configuration starts empty\n", name);
        return;
    }
    if (in->size() != config_size) {
        std::printf("cdvd: %s holds %llu bytes, not %u; it is left as it is and the configuration starts empty\n",
                    name, static_cast<unsigned long long>(in->size()), config_size);
        return;
    }
    // Read into a separate buffer, so a read that fails halfway leaves the configuration empty and
    // not partly filled.
    std::vector<u8> bytes(config_size);
    if (!in->read(bytes.data(), config_size)) {
        std::printf("cdvd: %s cannot be read; it is left as it is and the configuration starts empty\n", name);
        return;
    }
    std::memcpy(config_memory, bytes.data(), config_size);
    cmos_ok = true;
}

void cdvd_device::write_config() {
    if (!cmos_ok) {
        log_printf(log_icdvd, "iopcdvd: %s is not written\n", cmos_path.c_str());
        return;
    }
    if (write_file_whole(cmos_path, config_memory, config_size))
        std::printf("wrote cmos\n");
    else
        std::printf("cdvd: couldn't write %s\n", cmos_path.c_str());
}

// ---- state ----

bool cdvd_device::save_state(state_writer& writer) {
    if (!writer.begin_chunk(chunk_id))
        return false;
    // The order and sizes must match load_state(). The 64-bit time is written as two words, low
    // one first.
    bool ok = writer.write(state, sizeof state) && writer.write(config_memory, sizeof config_memory) &&
              writer.write(sector, sizeof sector) && save_event_ref(pending, writer) &&
              writer.write_u32(static_cast<u32>(next_sector_time)) &&
              writer.write_u32(static_cast<u32>(next_sector_time >> 32));
    // The chunk is closed even after a failed write; the failure is still reported.
    return writer.end_chunk() && ok;
}

bool cdvd_device::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    // Everything is read and checked in temporaries before any member changes, so a refused chunk
    // leaves the drive as it was.
    std::vector<u8> s(state_size), c(config_size), b(sizeof sector);
    event_record* p = nullptr;
    u64 next = 0;
    if (!reader.read(s.data(), state_size) || !reader.read(c.data(), config_size) ||
        !reader.read(b.data(), sizeof sector) || !load_event_ref(reader, this, &p) || !read_u64_le(reader, &next))
        return refuse_chunk("iopcdvd", "it is cut short");
    auto word = [&](u32 o) { return u32(s[o]) | u32(s[o + 1]) << 8 | u32(s[o + 2]) << 16 | u32(s[o + 3]) << 24; };
    // These values are later used as indexes and copy lengths, so they are bounded here. The event
    // may only be one of the two read steps, since the end of a DMA is never kept in pending.
    if (word(o_param_count) > max_params || word(o_result_count) > 16 || word(o_result_index) > 16 ||
        !valid_sector_size(word(o_sector_size)) || (p && p->code != ev_read_sector && p->code != ev_pre_read_sector))
        return refuse_chunk("iopcdvd", "its drive state is out of range");
    std::memcpy(state, s.data(), state_size);
    std::memcpy(config_memory, c.data(), config_size);
    std::memcpy(sector, b.data(), sizeof sector);
    pending = p;
    next_sector_time = next;
    return true;
}
