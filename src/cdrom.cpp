// CD-ROM controller: registers, responses and the command set.
#include "src/cdrom.h"

#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/qel_assert.h"
#include "src/cdrom_driver.h"
#include "src/cue.h"
#include "src/intc.h"
#include "src/iso9660.h"
#include "src/scheduler.h"

// Points to the controller constructed last, until that one is destroyed.
cd_controller* active_cd_controller = nullptr;

namespace {

// Packed decimal to binary: 0x59 gives 5 * 10 + 9 = 59. The digits are not checked, so 0x1f gives
// 25.
u8 from_bcd(u8 v) { return static_cast<u8>((v >> 4) * 10 + (v & 15)); }

// Reply payload layout inside an event record.
constexpr u32 payload_size_at = 32;
// schedule_reply writes the size and type at these offsets and on_event reads them back, so the
// two must agree.
constexpr u32 payload_type_at = 33;

}  // namespace

// The row number is the command byte, so the order must not change: setmode is row 14 and answers
// to 0x0e. Unassigned numbers keep their place with cmd_illegal.
const cd_controller::command_row cd_controller::command_table[num_commands] = {
    {&cd_controller::cmd_sync, "sync"},
    {&cd_controller::cmd_nop, "nop"},
    {&cd_controller::cmd_setloc, "setloc"},
    {&cd_controller::cmd_play, "play"},
    {&cd_controller::cmd_forward, "forward"},
    {&cd_controller::cmd_backward, "backward"},
    {&cd_controller::cmd_readn, "readn"},
    {&cd_controller::cmd_standby, "standby"},
    {&cd_controller::cmd_stop, "stop"},
    {&cd_controller::cmd_pause, "pause"},
    {&cd_controller::cmd_init, "init"},
    {&cd_controller::cmd_mute, "mute"},
    {&cd_controller::cmd_demute, "demute"},
    {&cd_controller::cmd_setfilter, "setfilter"},
    {&cd_controller::cmd_setmode, "setmode"},
    {&cd_controller::cmd_getparam, "getparam"},
    {&cd_controller::cmd_getlocl, "getlocl"},
    {&cd_controller::cmd_getlocp, "getlocp"},
    {&cd_controller::cmd_illegal, "illegal"},
    {&cd_controller::cmd_gettn, "gettn"},
    {&cd_controller::cmd_gettd, "gettd"},
    {&cd_controller::cmd_seekl, "seekl"},
    {&cd_controller::cmd_seekp, "seekp"},
    {&cd_controller::cmd_illegal, "illegal"},
    {&cd_controller::cmd_illegal, "illegal"},
    {&cd_controller::cmd_test, "test"},
    {&cd_controller::cmd_id, "id"},
    {&cd_controller::cmd_reads, "reads"},
    {&cd_controller::cmd_reset, "reset"},
    {&cd_controller::cmd_illegal, "illegal"},
    {&cd_controller::cmd_readtoc, "readtoc"},
    {&cd_controller::cmd_illegal, "illegal"},
};

cd_controller::cd_controller(ps1_intc& intc_, ps1dmac& dmac, const ps1_guest_memory& memory_,
                             u32 clock_hz)
    : intc(intc_), memory(memory_), clock(clock_hz) {
    // All delays are in clock cycles. At 33,868,800 Hz a sector takes 1/75 second, or 451,584
    // cycles, and ack_cycles is a quarter of that less 500, or 112,396.
    first_delay = clock / 60;
    sector_cycles = clock / 75;
    ack_cycles = sector_cycles / 4 - 500;
    dmac.attach(ps1dmac::ch_cd, this);
    active_cd_controller = this;
}

cd_controller::~cd_controller() {
    // A controller constructed later may have taken the pointer over; it must then stay.
    if (active_cd_controller == this)
        active_cd_controller = nullptr;
}

// ---- registers ----

u8 cd_controller::status_bits() const {
    // Built afresh on each read from the live counters; only bit 7, the busy flag, is stored.
    // After reset_drive the result is 0x18: parameter buffer empty and not full, no response, no
    // data.
    u8 v = static_cast<u8>(r.index & 3);
    if (r.param_count == 0)
        v |= 0x08;
    if (r.param_count < param_fifo_size)
        v |= 0x10;
    if (has_current && r.response_pos < current.size)
        v |= 0x20;
    if (r.data_left != 0)
        v |= 0x40;
    return static_cast<u8>(v | (r.status_register & 0x80));
}

u8 cd_controller::read8(u32 address) {
    u8 v = 0;
    switch (address & 3) {
    case 0: v = status_bits(); break;
    case 1:
        // Each read takes one byte of the current response. Once it is used up the register reads
        // 0, and response_byte keeps the last byte taken.
        if (has_current && r.response_pos < current.size && r.response_pos < sizeof current.data)
            r.response_byte = v = current.data[r.response_pos++];
        break;
    case 2: v = read_data(); break;
    // Odd indexes show the flags, even ones the enable mask, with the top three bits set. A
    // waiting type 3 response reads as 0xe3 when no other flag is set.
    case 3: v = static_cast<u8>(0xe0 | ((r.index & 1) ? r.interrupt_flags : r.irq_enable)); break;
    }
    log_printf(log_cdromreg, "cdrom: read byte %08x = %02x (%08x)\n", address, v, ps1_pc());
    return v;
}

void cd_controller::write8(u32 address, u8 value) {
    log_printf(log_cdromreg, "cdrom: write byte %08x = %02x (%08x)\n", address, value, ps1_pc());
    const u32 bank = r.index & 3;
    switch (address & 3) {
    case 0: r.index = value & 3; break;
    case 1:
        if (bank == 0)
            dispatch(value);
        break;
    case 2:
        if (bank == 0) {
            if (r.param_count < param_fifo_size)
                r.params[r.param_count++] = value;
            else
                log_printf(log_cdrom, "cdrom: parameter %02x dropped, buffer full\n", value);
        } else if (bank == 1) {
            r.irq_enable = value & 0x1f;
            update_irq();
        }
        break;
    case 3:
        if (bank == 0) {
            // Only a change of bit 7 from 0 to 1 refills the data buffer. Writing it again while
            // it is set must not rewind a transfer that is partly done; clearing it discards what
            // is left.
            const bool had = r.request & 0x80;
            r.request = value;
            if (!(value & 0x80))
                r.data_left = 0;
            else if (!had)
                reload_data();
        } else if (bank == 1) {
            if (value & 0x40)
                r.param_count = 0;
            acknowledge(value & 0x1f);
        }
        break;
    }
}

// The data FIFO filled again from the last sector read.
void cd_controller::reload_data() {
    // Both read positions return to the start of the delivered part, whose place and length
    // set_mode chose.
    r.dma_pos = r.read_pos = r.sector_offset;
    r.data_left = r.sector_size;
}

void cd_controller::acknowledge(u8 bits) {
    const bool had_response = r.interrupt_flags & 7;
    r.interrupt_flags &= static_cast<u8>(~bits);
    update_irq();
    // The next response is scheduled only when the type bits go from set to clear. Writing 1
    // against type 3 leaves 2, so the queue stays blocked. An event already on its way is not
    // doubled.
    if (had_response && !(r.interrupt_flags & 7) && !queue.empty() && !deliver_event)
        deliver_event = schedule(ev_deliver, get_system_time() + next_response_delay);
}

// The line to the interrupt controller follows flags & enable; a rising
// edge raises interrupt 2.
void cd_controller::update_irq() {
    // Enabling a flag that is already waiting also counts as a rising edge. Remembering the level
    // keeps one unacknowledged response from raising the interrupt repeatedly.
    const bool line = (r.interrupt_flags & r.irq_enable & 0x1f) != 0;
    if (line && !irq_line)
        intc.raise_irq(ps1_intc::irq_cdrom);
    irq_line = line;
}

// The oldest queued response becomes the current one, once the one before
// it was acknowledged.
void cd_controller::next_response() {
    // While deliver_event is set, a reply that arrives after the acknowledge must wait as well, or
    // it would cut short the delay that acknowledge put between responses.
    if (queue.empty() || (r.interrupt_flags & 7) || deliver_event)
        return;
    current = queue.front();
    queue.pop_front();
    has_current = true;
    r.response_pos = 0;
    // Only the three type bits are replaced; flags 3 and 4 keep their state.
    r.interrupt_flags = static_cast<u8>((r.interrupt_flags & ~7) | (current.type & 7));
    log_printf(log_cdromreg, "cdrom: nextres [ir=%02x sz=%d]\n", current.type, current.size);
    update_irq();
}

// ---- responses ----

event_record* cd_controller::schedule_reply(u8 type, const u8* bytes, u32 size, u32 delay) {
    // The status is taken when the reply is scheduled, not when it arrives. Commands therefore
    // choose what the program sees by placing the reply before or after a status change.
    u8 s = adjust_status();
    QEL_ASSERT(size < sizeof cd_response{}.data);
    event_record* e = alloc_event();
    e->time = get_system_time() + delay;
    e->target = this;
    e->code = ev_reply;
    // Without bytes of its own, a reply consists of the status alone.
    if (size == 0) {
        e->payload[0] = s;
        e->payload[payload_size_at] = 1;
    } else {
        std::memcpy(e->payload, bytes, size);
        e->payload[payload_size_at] = static_cast<u8>(size);
    }
    e->payload[payload_type_at] = type;
    // No sector may overtake a command's reply.
    if (pending && pending->queue && e->time > r.next_sector_time) {
        // The waiting sector goes 2000 cycles behind the reply, and later sectors shift by the
        // same amount. With a reply due at 10,000 and the sector at 9,000, the sector moves to
        // 12,000 and next_sector_time grows by 3,000. A sector is never moved forward in time.
        u64 moved = e->time + 2000;
        if (moved > pending->time) {
            r.next_sector_time += moved - pending->time;
            reschedule_event(pending, moved);
        }
    }
    add_event(e);
    return e;
}

void cd_controller::queue_response(const cd_response& response) {
    // When the queue is full the newest response is lost; those already waiting keep their order.
    if (queue.size() >= max_responses_queued) {
        log_printf(log_cdrom, "cdrom: response of type %d dropped, queue full\n", response.type);
        return;
    }
    queue.push_back(response);
    log_printf(log_cdrom, "cdrom: irq [");
    for (size_t i = 0; i + 1 < queue.size(); ++i)
        log_printf(log_cdrom, "%d ", queue[i].type);
    log_printf(log_cdrom, "]\n");
    // If nothing waits for an acknowledge, the response becomes current at once.
    next_response();
}

// Queues a one-byte response directly, without the event and delay that schedule_reply uses.
void cd_controller::queue_now(u8 type, u8 byte) {
    cd_response c;
    c.data[0] = byte;
    c.size = 1;
    c.type = type;
    queue_response(c);
}

void cd_controller::dispatch(u8 command) {
    if (command >= num_commands) {
        log_printf(log_cdrom, "cdrom: command %02x out of range\n", command);
        cmd_illegal();
        return;
    }
    log_printf(log_cdrom, "cdrom: %s\n", command_table[command].name);
    // The busy flag is set before the handler runs and stays until on_event receives a reply
    // event.
    r.status_register |= 0x80;
    const handler run = command_table[command].run;
    (this->*run)();
    // A command takes its parameters with it.
    r.param_count = 0;
}

// A command's second response, after the drive has done the work.
void cd_controller::complete(u8 type, u32 delay) {
    // A delay of 0 stands for first_delay; reply_delay is added in either case.
    reply(type, reply_delay + (delay ? delay : first_delay));
}

// Reading, playing and seeking need a disc; without one the command is
// answered with an error, as a read without a driver is.
bool cd_controller::can_read(const char* what) {
    // On false the error reply has already been given, so callers return without another.
    if (drv && drv->has_disc())
        return true;
    std::printf("%s without driver\n", what);
    reply(5);
    return false;
}

// ---- commands ----
//
// Every command is first acknowledged (type 3, or type 5 for an error),
// with the status the command put the drive in; the ones that take the
// drive time complete with a type 2 later.

void cd_controller::cmd_sync() { cmd_illegal(); }

void cd_controller::cmd_nop() {
    // The reply comes first so that an opened lid is reported once before the bit is cleared.
    // Without a disc the bit stays set.
    reply(3);
    // The lid was closed again since it was last reported open.
    if (drv && r.disc_present)
        r.status &= ~status_shell_open;
}

void cd_controller::cmd_setloc() {
    log_printf(log_cdrom, "cdrom: setloc %08x:%08x:%08x\n", r.params[0], r.params[1], r.params[2]);
    stop_reading();
    u8 m = from_bcd(r.params[0]), s = from_bcd(r.params[1]), f = from_bcd(r.params[2]);
    // The program area starts at 00:02:00, so 00:01:74 is refused and the former target stays. The
    // command is acknowledged either way.
    if (m > 0 || s >= 2) {
        r.target[0] = m, r.target[1] = s, r.target[2] = f;
    } else {
        std::printf("setloc out of range: %02d:%02d:%02d\n", m, s, f);
    }
    reply(3);
}

void cd_controller::cmd_play() {
    if (!can_read("play"))
        return;
    // A track number of 0, or none at all, plays from the setloc target. So does a track the
    // driver cannot find, since target is overwritten only on success.
    if (r.param_count >= 1 && r.params[0] != 0) {
        u8 msf[3] = {};
        if (drv->track_start(from_bcd(r.params[0]), msf))
            std::memcpy(r.target, msf, 3);
    }
    std::memcpy(r.position, r.target, 3);
    // A target of 00:00:00 starts nothing, yet the command is still acknowledged.
    if (r.position[0] == 0 && r.position[1] == 0 && r.position[2] == 0) {
        std::printf("play 0?\n");
    } else {
        stop_reading();
        start_play();
    }
    reply(3);
}

void cd_controller::cmd_forward() { reply(3); }
void cd_controller::cmd_backward() { reply(3); }

void cd_controller::cmd_readn() {
    if (!can_read("read"))
        return;
    std::memcpy(r.position, r.target, 3);
    // The old activity is stopped before the new one starts, because on_event accepts just one
    // pending event. The reply comes last so that schedule_reply can push a waiting sector behind
    // it.
    stop_reading();
    start_read();
    reply(3);
}

void cd_controller::cmd_standby() {
    stop_reading();
    reply(3);
    // Set between the two replies: the acknowledge carries the motor bit as it was, the completion
    // shows it on.
    r.status |= status_motor;
    complete();
}

void cd_controller::cmd_stop() {
    stop_reading();
    reply(3);
    // As in standby, the acknowledge is taken before the motor bit changes and the completion
    // after it.
    r.status &= ~status_motor;
    complete();
}

void cd_controller::cmd_pause() {
    // The acknowledge still shows what the drive was doing.
    reply(3);
    stop_reading();
    // Completion follows the time of one sector at the read speed instead of first_delay.
    complete(2, read_sector_time());
}

void cd_controller::cmd_init() {
    stop_reading();
    // Mode 0 restores delivery of 2048 bytes from offset 24.
    set_mode(0);
    reply(3);
    if (r.disc_present)
        r.status |= status_motor;
    complete();
}

void cd_controller::cmd_mute() { reply(3); }
void cd_controller::cmd_demute() { reply(3); }

void cd_controller::cmd_setfilter() {
    r.filter_file = r.params[0];
    r.filter_channel = r.params[1];
    log_printf(log_cdrom, "cdrom: setfilter %02x %02x\n", r.filter_file, r.filter_channel);
    reply(3);
}

void cd_controller::cmd_setmode() {
    log_printf(log_cdrom, "cdrom: setmode %02x\n", r.params[0]);
    set_mode(r.params[0]);
    reply(3);
}

// Bits 5-4 of the mode choose what part of a sector is delivered.
void cd_controller::set_mode(u8 mode) {
    r.mode = mode;
    // Offsets count from the start of a raw 2352-byte sector: 12 skips the sync bytes, 24 the
    // header and subheader too. Mode 0x20 thus delivers 2340 bytes from offset 12, and 0x10
    // delivers 2328 from 24. Values 0 and 3 both give the 2048 bytes of user data.
    switch ((mode >> 4) & 3) {
    case 1: r.sector_size = 2328, r.sector_offset = 24; break;
    case 2: r.sector_size = 2340, r.sector_offset = 12; break;
    default: r.sector_size = 2048, r.sector_offset = 24; break;
    }
}

void cd_controller::cmd_getparam() {
    const u8 bytes[5] = {adjust_status(), r.mode, 0, r.filter_file, r.filter_channel};
    log_printf(log_cdrom, "cdrom: getparam %02x %02x %02x %02x\n", bytes[0], bytes[1], bytes[3],
               bytes[4]);
    schedule_reply(3, bytes, 5, reply_delay);
}

void cd_controller::cmd_getlocl() {
    log_printf(log_cdrom, "cdrom: getlocl %02x:%02x:%02x %02x\n", r.locl[0], r.locl[1], r.locl[2],
               r.locl[3]);
    // The eight stored bytes go out as they are, with no status byte in front.
    schedule_reply(3, r.locl, 8, reply_delay);
}

void cd_controller::cmd_getlocp() {
    log_printf(log_cdrom, "cdrom: getlocp %02x %02x %02x:%02x:%02x\n", r.locp[0], r.locp[1],
               r.locp[5], r.locp[6], r.locp[7]);
    schedule_reply(3, r.locp, 8, reply_delay);
}

// Numbers without a command: an error reply with the status and 0x40
// ("invalid command"), as the drive gives.
void cd_controller::cmd_illegal() {
    log_printf(log_cdrom, "cdrom: illegal command\n");
    const u8 bytes[2] = {static_cast<u8>(adjust_status() | status_error), 0x40};
    schedule_reply(5, bytes, 2, reply_delay);
}

void cd_controller::cmd_gettn() {
    if (!drv || !drv->has_disc()) {
        reply(5);
        return;
    }
    // Track numbers travel as packed decimal, so track 12 is sent as 0x12.
    const u8 bytes[3] = {adjust_status(), to_bcd(drv->first_track()), to_bcd(drv->last_track())};
    schedule_reply(3, bytes, 3, reply_delay);
}

void cd_controller::cmd_gettd() {
    u8 track = from_bcd(r.params[0]);
    log_printf(log_cdrom, "cdrom: gettd %d\n", track);
    u8 msf[3] = {};
    if (!drv || !drv->has_disc() || !drv->track_start(track, msf)) {
        reply(5);
        return;
    }
    // Only minutes and seconds are returned; the frame part from track_start is left out. A start
    // at 12:34:56 is sent as 0x12 0x34.
    const u8 bytes[3] = {adjust_status(), to_bcd(msf[0]), to_bcd(msf[1])};
    schedule_reply(3, bytes, 3, reply_delay);
}

void cd_controller::cmd_seekl() {
    if (!can_read("seek"))
        return;
    stop_reading();
    // The position takes the target before seek runs, and the reply comes after it, so its status
    // is taken with the seek already begun.
    std::memcpy(r.position, r.target, 3);
    log_printf(log_cdrom, "cdrom: seekl [%02d:%02d:%02d]\n", r.position[0], r.position[1],
               r.position[2]);
    seek();
    reply(3);
}

void cd_controller::cmd_seekp() {
    if (!can_read("seek"))
        return;
    stop_reading();
    std::memcpy(r.position, r.target, 3);
    log_printf(log_cdrom, "cdrom: seekp [%02d:%02d:%02d]\n", r.position[0], r.position[1],
               r.position[2]);
    seek();
    reply(3);
}

void cd_controller::cmd_test() {
    log_printf(log_cdrom, "cdrom: test %02x\n", r.params[0]);
    static constexpr u8 version[4] = {0x95, 0x07, 0x06, 0xff};
    static constexpr u8 region[2] = {0x02, 0x00};
    // Subcommand 0x20 returns the four version bytes. The others share the two-byte answer at the
    // end, and those without a case also print a line.
    switch (r.params[0]) {
    case 0x20: schedule_reply(3, version, 4, reply_delay); return;
    case 0x04:
    case 0x05: break;
    default: std::printf("cdrom: unhandled test command %02x\n", r.params[0]); break;
    }
    schedule_reply(3, region, 2, reply_delay);
}

void cd_controller::cmd_id() {
    // An open lid gets a single error. With the lid closed there is an acknowledge first, then
    // either the empty-drive error or the disc record, first_delay later.
    if ((r.status & status_shell_open) && !r.disc_present) {
        const u8 open[2] = {static_cast<u8>(adjust_status() | status_error), 0x80};
        schedule_reply(5, open, 2, reply_delay);
        return;
    }
    reply(3);
    if (!r.disc_present) {
        // An empty drive.
        const u8 none[8] = {0x08, 0x40, 0, 0, 0, 0, 0, 0};
        schedule_reply(5, none, 8, reply_delay + first_delay);
        return;
    }
    // A licensed data disc: status, flags, disc type, and the region text.
    const u8 record[8] = {adjust_status(), 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};
    schedule_reply(2, record, 8, reply_delay + first_delay);
}

void cd_controller::cmd_reads() {
    if (!can_read("read"))
        return;
    std::memcpy(r.position, r.target, 3);
    stop_reading();
    // The same sequence as readn, but with the streaming start.
    start_streaming_read();
    reply(3);
}

void cd_controller::cmd_reset() {
    log_printf(log_cdrom, "cdrom: reset\n");
    // Unlike init, this sends no completion and leaves the motor bit alone.
    stop_reading();
    set_mode(0);
    reply(3);
}

void cd_controller::cmd_readtoc() {
    reply(3);
    complete();
}

// ---- discs ----

void cd_controller::attach_disc(cdrom_driver* driver) {
    // Sampled before stop_reading ends the activity, since an interrupted operation must be
    // reported as an error when the lid opens.
    const bool busy = r.status & (status_reading | status_playing | status_seeking);
    stop_reading();
    if (!driver) {
        // The lid opens: the motor stops, a running read fails.
        drv = nullptr;
        r.disc_present = 0;
        // The whole status is replaced, so the motor and activity bits go with the disc.
        r.status = status_shell_open;
        if (busy) {
            const u8 bytes[2] = {static_cast<u8>(r.status | status_error), 0x08};
            cd_response c;
            std::memcpy(c.data, bytes, 2);
            c.size = 2;
            c.type = 5;
            // Queued directly instead of through an event, but it still waits its turn behind an
            // unacknowledged response.
            queue_response(c);
        }
    } else {
        char16_t message[1024] = {};
        // A driver that reports itself unusable does not replace drv, so whatever was attached
        // before stays.
        if (driver->usable(message, 1024)) {
            // The boot name must be settled first, because the identity is computed from it. A
            // disc without a readable name still gets one, "unknown".
            if (!read_boot_name(driver, boot, sizeof boot))
                std::strcpy(boot, "unknown");
            identity = read_disc_identity(driver, boot);
            drv = driver;
            r.disc_present = driver->has_disc() ? 1 : 0;
            // A disc there from power-on is simply present; a change means
            // the lid was opened and closed, which the next status tells.
            r.status = r.disc_present ? status_motor : 0;
            if (!r.first_attach)
                r.status |= status_shell_open;
            r.first_attach = 0;
        } else {
            std::string text;
            // The console line is plain ASCII: other UTF-16 units become question marks. The
            // callback receives the message unchanged.
            for (const char16_t* p = message; *p && text.size() < 2048; ++p)
                text += *p < 0x80 ? static_cast<char>(*p) : '?';
            std::printf("cdrom: the disc source cannot be used: %s\n", text.c_str());
            if (unusable_warning)
                unusable_warning(message);
        }
    }
    if (!drv) {
        std::strcpy(boot, "none");
        identity = 0;
    }
}

void cd_controller::reset_drive() {
    stop_reading();
    if (deliver_event) {
        // The event leaves the scheduler before its record is freed, or it would later fire on
        // freed memory. The pointer must be cleared too, since next_response delivers nothing
        // while it is set.
        remove_event(deliver_event);
        free_event(deliver_event);
        deliver_event = nullptr;
    }
    queue.clear();
    has_current = false;
    r.response_pos = 0;
    r.interrupt_flags = 0;
    r.status_register = 0;
    r.index = 0;
    r.param_count = 0;
    r.request = 0;
    r.irq_enable = 0x1f;
    r.data_left = 0;
    set_mode(0);
    r.disc_present = drv && drv->has_disc() ? 1 : 0;
    // Three cases: a disc means the motor runs, a driver without a disc gives 0, and no driver
    // counts as an open lid.
    r.status = r.disc_present ? status_motor : drv ? 0 : status_shell_open;
    // With the line low again, the next enabled flag is a rising edge and raises an interrupt.
    irq_line = false;
}

// ---- events ----

void cd_controller::on_event(event_record& e) {
    switch (e.code) {
    case ev_reply: {
        log_printf(log_cdrom, "cdrom:: event cmd complete\n");
        cd_response c;
        std::memcpy(c.data, e.payload, sizeof c.data);
        c.size = e.payload[payload_size_at];
        c.type = e.payload[payload_type_at];
        // The busy flag drops as the reply arrives, even if the response must then wait in the
        // queue.
        r.status_register &= ~0x80;
        queue_response(c);
        return;
    }
    case ev_deliver:
        if (&e == deliver_event) {
            // Cleared before the call, because next_response returns at once while an event is
            // set. A delivery record other than the expected one has no effect.
            deliver_event = nullptr;
            next_response();
        }
        return;
    default: break;
    }
    // Only the one read, play or seek event in flight counts; anything else
    // (a stray record of a refused state chunk) is dropped.
    if (&e != pending) {
        log_printf(log_cdrom, "cdrom: stray event %d ignored\n", e.code);
        return;
    }
    // Cleared before the handler runs, so that the handler can put the next event in its place.
    pending = nullptr;
    switch (e.code) {
    case ev_read_start: on_read_start(); return;
    case ev_sector: on_sector(); return;
    case ev_cdda: on_cdda_tick(); return;
    case ev_seek: on_seek_done(); return;
    default: log_printf(log_cdrom, "cdrom: unknown event %d\n", e.code); return;
    }
}
