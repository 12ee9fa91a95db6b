// CD-ROM controller: reading, playing and seeking; the data register, DMA
// and the hand-off of XA and CD-audio sectors to the sound processor.
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/qel_assert.h"
#include "src/cdrom.h"
#include "src/cdrom_driver.h"
#include "src/cue.h"
#include "src/debugger_hooks.h"
#include "src/scheduler.h"

namespace {

// True for the 00 byte and ten ff bytes that open a data sector's sync pattern; the twelfth byte
// is not looked at. hand_cdda_to_spu uses it to keep data sectors out of the sound.
bool has_data_sync(const u8* sector) {
    if (sector[0] != 0)
        return false;
    for (int i = 1; i <= 10; ++i)
        if (sector[i] != 0xff)
            return false;
    return true;
}

}  // namespace

s32 cd_controller::position_lba() const { return msf_to_lba(r.position); }

// The three bytes are binary minutes, seconds and frames, with a carry from right to left:
// 00:59:74 becomes 01:00:00, and 99 minutes wrap to 0.
void cd_controller::advance_position() {
    if (++r.position[2] >= 75) {
        r.position[2] = 0;
        if (++r.position[1] >= 60) {
            r.position[1] = 0;
            r.position[0] = static_cast<u8>((r.position[0] + 1) % 100);
        }
    }
    std::memcpy(r.target, r.position, 3);
}

// Used by data reads alone; CD audio is timed with sector_cycles whatever the mode says.
u32 cd_controller::read_sector_time() const {
    return (r.mode & mode_double) ? sector_cycles / 2 : sector_cycles;
}

// The time is absolute, not a delay. Callers keep the returned record in pending, which is how
// stop_reading finds the event to remove and free.
event_record* cd_controller::schedule(u32 code, u64 time) {
    event_record* e = alloc_event();
    e->time = time;
    e->target = this;
    e->code = code;
    add_event(e);
    return e;
}

void cd_controller::marker(int x, const char* text) {
    if (status_marker)
        status_marker(x, text);
}

void cd_controller::fail_read() {
    // The drive gives up on the sector: the read stops, and the guest is told
    // with a seek error.
    log_printf(log_cdrom, "cdrom: sector %d cannot be read, the read stops\n", position_lba());
    // Stopping comes first, so that the status byte built below no longer has the reading, playing
    // and seeking bits.
    stop_reading();
    r.status |= status_seek_error;
    const u8 bytes[2] = {static_cast<u8>(adjust_status() | status_error), 0x04};
    cd_response c;
    std::memcpy(c.data, bytes, 2);
    c.size = 2;
    c.type = 5;
    queue_response(c);
    // The error bit is set just for the byte above; left in place it would show in later responses
    // as well.
    r.status &= ~status_seek_error;
}

// Drops the activity bits but leaves the motor bit, and may be called when nothing is running.
void cd_controller::stop_reading() {
    if (r.status & status_reading)
        log_printf(log_cdrom, "cdrom: stop read\n");
    r.status &= ~(status_reading | status_playing | status_seeking);
    r.streaming = 0;
    // Cleared after the free, so a second stop does not release the same event again.
    if (pending) {
        remove_event(pending);
        free_event(pending);
        pending = nullptr;
    }
    // Up to 33 sectors may have been handed over from the current position on, so both kinds of
    // sound are told where the drive stopped.
    if (audio) {
        u32 lba = static_cast<u32>(position_lba());
        audio->rewind_xa(lba);
        audio->rewind_cdda(lba);
    }
}

// The previous read or play must have been stopped. ev_read_start then tries the first sector, and
// ev_sector delivers it at next_sector_time.
void cd_controller::start_read() {
    log_printf(log_cdrom, "cdrom: start read\n");
    QEL_ASSERT((r.status & (status_reading | status_playing)) == 0);
    QEL_ASSERT(drv);
    r.status |= status_reading | status_motor;
    // All ones means that nothing has been handed over yet; hand_xa_to_spu then begins at the
    // current sector.
    r.xa_cursor = 0xffffffff;
    u64 t0 = get_system_time() + first_delay;
    pending = schedule(ev_read_start, t0 + ack_cycles);
    r.next_sector_time = t0 + read_sector_time();
    // Asked for now, because on_read_start looks for the sector without waiting.
    drv->prefetch(position_lba());
}

// Streaming matters in on_sector, where XA audio sectors then raise no data response. stop_reading
// clears the flag, so a stop must lie between two streaming reads.
void cd_controller::start_streaming_read() {
    QEL_ASSERT(!r.streaming);
    r.streaming = 1;
    start_read();
}

void cd_controller::start_play() {
    log_printf(log_cdrom, "cdrom: start play\n");
    QEL_ASSERT(drv);
    r.status |= status_playing | status_motor;
    r.cdda_cursor = 0xffffffff;
    if (r.mode & mode_autopause) {
        s32 end = 0;
        // A position in no track gives an end of 0, which the first tick already counts as
        // reached.
        r.track_end = drv->locate(position_lba(), nullptr, &end, nullptr) < 0 ? 0 : static_cast<u32>(end);
    }
    // Whenever a tick is scheduled, next_sector_time is moved on to the one after it. Started at T
    // with a sector time S, the first tick is at T+S and the field holds T+2S.
    r.next_sector_time = get_system_time() + sector_cycles;
    pending = schedule(ev_cdda, r.next_sector_time);
    r.next_sector_time += sector_cycles;
    // Fills locp for the sector now starting; the first tick reports from it.
    read_current_sector(true);
}

// The destination is read from r.position, which has to be set before the call.
void cd_controller::seek() {
    QEL_ASSERT(drv);
    r.status |= status_seeking | status_motor;
    drv->prefetch(position_lba());
    pending = schedule(ev_seek, get_system_time() + seek_time());
}

// False means no drive or a sector that is not there yet, and the reports keep their old values.
// Callers tell a delay from a failure by asking read_failed().
bool cd_controller::read_current_sector(bool wait) {
    if (!drv)
        return false;
    u8 subcode[96];
    int result = drv->read_sector(position_lba(), r.frame, wait, subcode);
    if (result == sector_not_ready)
        return false;
    update_reports(result, subcode);
    return true;
}

// The position report comes from the disc's own Q subcode when the driver supplies it, and is
// otherwise computed from the track layout.
void cd_controller::update_reports(int result, const u8* subcode) {
    std::memcpy(r.locl, r.frame + 12, 8);
    if (result == sector_subq || result == sector_pw_subcode) {
        // In a full set of 96 bytes the P channel takes the first 12 and Q the next 12. The last
        // two bytes of Q are its checksum, high byte first.
        const u8* q = result == sector_subq ? subcode : subcode + 12;
        u16 check = static_cast<u16>(q[10] << 8 | q[11]);
        // Only mode 1 carries the position. q[6] is a filler byte and is left out. A block of
        // another mode or with a bad checksum leaves the last good report standing.
        if ((q[0] & 0x0f) == 1 && check == subq_crc16(q, 10)) {
            const u8 picked[8] = {q[1], q[2], q[3], q[4], q[5], q[7], q[8], q[9]};
            std::memcpy(r.locp, picked, 8);
        }
        return;
    }
    s32 lba = position_lba();
    s32 start = 0;
    u32 index = 1;
    s32 track = drv->locate(lba, &start, nullptr, &index);
    if (track < 0)
        return;
    // Before the track's start the relative time is held at 0, as the unsigned difference would
    // wrap. A distance of 4650 frames gives 01:02:00.
    u32 rel = lba > start ? static_cast<u32>(lba - start) : 0;
    const u8 report[8] = {to_bcd(static_cast<u32>(track)), to_bcd(index), to_bcd(rel / 4500),
                          to_bcd(rel % 4500 / 75),         to_bcd(rel % 75), to_bcd(r.position[0]),
                          to_bcd(r.position[1]),           to_bcd(r.position[2])};
    std::memcpy(r.locp, report, 8);
}

// A sector of the read-ahead ring whose block has fully arrived: the ring
// issues a block only after the one before it finished, so a sector is
// complete once the sector a block later is inside the window too.
const u8* cd_controller::ring_sector(s32 lba, u32* size) {
    // Null means not there yet rather than an error: the hand-off loops stop and ask again at a
    // later sector.
    if (!drv->find_sector(lba + static_cast<s32>(prefetch_block_sectors), nullptr))
        return nullptr;
    return drv->find_sector(lba, size);
}

// With the filter off everything passes; otherwise file and channel must both match. It selects XA
// sound and does not hold back data responses.
bool cd_controller::passes_filter(const u8* subheader) const {
    return !(r.mode & mode_filter) ||
           (subheader[0] == r.filter_file && subheader[1] == r.filter_channel);
}

// Polls for the first sector: found, it hands over to ev_sector; failed, it ends the read;
// otherwise it tries again after first_delay.
void cd_controller::on_read_start() {
    if (!drv) {
        stop_reading();
        return;
    }
    if (read_current_sector(false)) {
        log_printf(log_cdrom, "cdrom: first sector found\n");
        pending = schedule(ev_sector, r.next_sector_time);
    } else if (drv->read_failed()) {
        fail_read();
    } else {
        marker(80, "PR");
        u64 t = get_system_time() + first_delay;
        pending = schedule(ev_read_start, t);
        // Keeps the spacing of start_read, where the try comes ack_cycles after the base time and
        // the sector one sector time after it.
        r.next_sector_time = t + read_sector_time() - ack_cycles;
    }
}

// Handles one sector per event and schedules the next. A sector that is not ready leaves the
// position alone, so the same one is tried a sector time later.
void cd_controller::on_sector() {
    if ((sector_events++ & 31) == 0)
        marker(0, "CD");
    // Returning without a new event ends the chain.
    if (!(r.status & status_reading))
        return;
    if (!drv) {
        stop_reading();
        return;
    }
    if (!read_current_sector(sync_access)) {
        if (drv->read_failed()) {
            fail_read();
            return;
        }
        marker(80, "RQ");
    } else {
        // The subheader follows 12 sync and 4 header bytes; bit 0x04 of its third byte marks
        // audio.
        const u8* sub = r.frame + 16;
        bool xa = (r.mode & mode_xa) && (sub[2] & 0x04);
        bool silent = xa && r.streaming;
        if (silent) {
            // A silent sector exposes its 2048 bytes after the 8-byte subheader, whatever sector
            // size is set.
            r.dma_pos = 24;
            r.data_left = 2048;
        } else {
            r.dma_pos = r.sector_offset;
            r.data_left = r.sector_size;
        }
        r.read_pos = r.dma_pos;
        log_printf(log_cdrom,
                   "cdrom: subheader file=%02x chan=%02x submode=%02x coding=%02x "
                   "[%02x%02x%02x%02x] t=%016I64x\n",
                   sub[0], sub[1], sub[2], sub[3], r.frame[12], r.frame[13], r.frame[14],
                   r.frame[15], get_system_time());
        // During a read this bit follows the sound: it is set again just for an XA sector that
        // passes the filter.
        r.status &= ~status_playing;
        if (xa && passes_filter(sub)) {
            if ((xa_sectors++ & 7) == 0)
                marker(20, "XA");
            hand_xa_to_spu();
            r.status |= status_playing;
        }
        // Must follow the hand-off, which starts from the position of the sector just read.
        advance_position();
        if (!silent) {
            log_printf(log_cdrom, "cdrom:: data ready\n");
            queue_now(1, adjust_status());
        }
    }
    // Added to the time that was due, not to the present time, so lateness does not build up.
    r.next_sector_time += read_sector_time();
    pending = schedule(ev_sector, r.next_sector_time);
}

// Feeds sound ahead of the drive. The cursor is the next sector to hand over and keeps its place
// between calls.
void cd_controller::hand_xa_to_spu() {
    if (!audio)
        return;
    s32 lba = position_lba();
    if (r.xa_cursor == 0xffffffff || static_cast<s32>(r.xa_cursor) < lba) {
        r.xa_cursor = static_cast<u32>(lba);
        audio->rewind_xa(0);
    }
    // With the drive at 1000, sectors up to 1032 may be handed over.
    while (static_cast<s32>(r.xa_cursor) - lba <= 32) {
        u32 size = 0;
        const u8* sector = ring_sector(static_cast<s32>(r.xa_cursor), &size);
        if (!sector || size < 2336)
            break;
        // A 2336-byte sector starts at its subheader; a 2352-byte one has 16 bytes before it, so
        // 2336 are passed on either way.
        const u8* sub = size == 2336 ? sector : sector + 16;
        // A refused sector keeps the cursor, so it is offered again; one that is not audio or is
        // filtered out is stepped over.
        if ((sub[2] & 0x04) && passes_filter(sub) &&
            !audio->play_xa(r.xa_cursor, sub, size - static_cast<u32>(sub - sector)))
            break;
        ++r.xa_cursor;
    }
}

// Works as hand_xa_to_spu does, but needs full 2352-byte sectors and steps over data sectors.
void cd_controller::hand_cdda_to_spu() {
    if (!audio)
        return;
    s32 lba = position_lba();
    if (r.cdda_cursor == 0xffffffff || static_cast<s32>(r.cdda_cursor) < lba) {
        r.cdda_cursor = static_cast<u32>(lba);
        audio->rewind_cdda(0);
    }
    while (static_cast<s32>(r.cdda_cursor) - lba <= 32) {
        u32 size = 0;
        const u8* sector = ring_sector(static_cast<s32>(r.cdda_cursor), &size);
        if (!sector || size < 2352)
            break;
        if (!has_data_sync(sector) && !audio->queue_cdda_sector(r.cdda_cursor, sector, 2352))
            break;
        ++r.cdda_cursor;
    }
}

void cd_controller::on_cdda_tick() {
    if ((cdda_ticks++ & 31) == 0)
        marker(0, "cd");
    if (!(r.status & status_playing))
        return;
    if (!drv) {
        stop_reading();
        return;
    }
    hand_cdda_to_spu();
    advance_position();
    // The track end is compared after the step, so the response goes out once the last sector has
    // had its time, and no further tick is scheduled.
    if ((r.mode & mode_autopause) && static_cast<u32>(position_lba()) >= r.track_end) {
        std::printf("autopause cdda\n");
        queue_now(4, 0x02);
        stop_reading();
        return;
    }
    if (r.mode & mode_report) {
        cd_response c;
        c.type = 1;
        c.size = 8;
        c.data[0] = 0x82;
        c.data[1] = r.locp[0];
        c.data[2] = r.locp[1];
        // Reports alternate between the time within the track, marked by bit 7 of the seconds, and
        // the time on the disc. locp still describes the sector that has just ended.
        if (report_toggle == 0) {
            c.data[3] = r.locp[2];
            c.data[4] = r.locp[3] | 0x80;
            c.data[5] = r.locp[4];
        } else {
            c.data[3] = r.locp[5];
            c.data[4] = r.locp[6];
            c.data[5] = r.locp[7];
        }
        report_toggle ^= 1;
        queue_response(c);
    }
    pending = schedule(ev_cdda, r.next_sector_time);
    r.next_sector_time += sector_cycles;
    read_current_sector(true);
}

// The seek ends only when the sector can be read; until then it is tried again after another
// seek_time().
void cd_controller::on_seek_done() {
    if (read_current_sector(false)) {
        r.status &= ~status_seeking;
        queue_now(2, adjust_status());
    } else if (drv) {
        pending = schedule(ev_seek, get_system_time() + seek_time());
    }
}

// The data register and DMA take bytes from the same FIFO.
u8 cd_controller::read_data() {
    // An empty FIFO reads as 0 and moves nothing.
    if (r.data_left == 0 || r.dma_pos >= sizeof r.frame)
        return 0;
    u8 v = r.frame[r.dma_pos++];
    r.read_pos = r.dma_pos;
    --r.data_left;
    return v;
}

void cd_controller::dma_read(u32 address, u32 block_control, u32 channel_control) {
    // The high half counts blocks, with 0 taken as 1, and the low half gives words per block:
    // 00010200 is 512 words, or 2048 bytes.
    u32 blocks = block_control >> 16;
    u32 size = (block_control & 0xffff) * (blocks ? blocks : 1) * 4;
    if (size == 0) {
        log_printf(log_cdrom,
                   "cdrom: dma 0 bytes - madr=%08x bcr=%08x chcr=%08x secleft=%d secptr=%08x "
                   "secbuf=%08x\n",
                   address, block_control, channel_control, r.data_left, r.dma_pos, 0u);
        // A zero length asks for a whole sector; the limits below still apply.
        size = r.sector_size;
    }
    if (size > r.data_left) {
        log_printf(log_cdrom, "cdrom: dma past end of sector (secleft=%d sz=%d)\n", r.data_left, size);
        size = r.data_left;
    }
    // Checked before the subtraction below, which would wrap for an offset beyond the frame.
    if (r.dma_pos > sizeof r.frame)
        r.dma_pos = sizeof r.frame;
    if (size > sizeof r.frame - r.dma_pos)
        size = static_cast<u32>(sizeof r.frame - r.dma_pos);
    log_printf(log_cdrom, "cdrom: start dma %d bytes to %08x, %d remaining (%08x)\n", size, address,
               r.data_left, ps1_pc());
    if (size == 12) {
        char text[12 * 3 + 1];
        // Each piece is three characters and a terminator that the next piece overwrites; the last
        // one fills the array's final byte.
        for (u32 i = 0; i < 12; ++i)
            std::snprintf(text + 3 * i, 4, "%02x ", r.frame[r.dma_pos + i]);
        log_printf(log_cdrom, "cdrom: data=%s\n", text);
    }
    check_dma_breakpoints(dma_bp_cdrom, address, address + size);
    // Clipped at the end of the memory region the address falls in.
    host_span span = memory.span(address, size);
    if (span.size < size)
        log_printf(log_cdrom, "cdrom: dma to %08x clipped to %d bytes\n", address, span.size);
    if (span.size)
        std::memcpy(span.data, r.frame + r.dma_pos, span.size);
    // The FIFO moves by the full size even if the memory range was clipped.
    r.dma_pos += size;
    r.read_pos = r.dma_pos;
    r.data_left = size >= r.data_left ? 0 : r.data_left - size;
    // The transfer may have replaced code, so the range really written is invalidated.
    if (ps1_cpu && span.size)
        ps1_cpu->invalidate_code(address, address + span.size);
}

dma_status cd_controller::dma_transfer(u32 channel, dma_channel& regs) {
    (void)channel;
    if (regs.chcr & 1)
        log_printf(log_cdrom, "cdrom: dma toward the controller ignored (chcr=%08x)\n", regs.chcr);
    else
        dma_read(regs.madr, regs.bcr, regs.chcr);
    return {};
}
