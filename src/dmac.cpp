#include "src/dmac.h"

#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/debugger_hooks.h"
#include "src/intc.h"
#include "src/scheduler.h"

namespace {

enum delay_rule : u8 { fixed, gpu_rule, no_completion };

struct channel_row {
    const char* name;
    delay_rule rule;
    u32 delay;      // cycles from the start to the completion event
    u32 word_time;  // the bus's time for a word, in sixteenths of a cycle
};

// Word times as the bus gives them with the start-up code's settings:
// about a cycle a word to the fast devices and RAM, four to the SPU, 24 to
// the CD-ROM controller's 8-bit port.
constexpr channel_row channel_table[ps1dmac::channel_count] = {
    {"mdecin", fixed, 50, 17},      {"mdecout", fixed, 190, 17},   {"gpu", gpu_rule, 160, 17},
    {"cd", fixed, 250, 384},        {"spu", fixed, 500, 66},       {"pio", fixed, 50, 17},
    {"clearotagr", fixed, 50, 17},  {"spu2", fixed, 500, 66},      {"dev9", fixed, 50, 17},
    {"sif0", no_completion, 0, 0},  {"sif1", no_completion, 0, 0}, {"sio2io", fixed, 50, 17},
    {"sio2out", fixed, 50, 17},     {"?", fixed, 50, 17},          {"?", fixed, 50, 17},
    {"?", fixed, 50, 17},
};

// The longest the bus is held for one start, in cycles.
constexpr u64 longest_hold = bus_hold::longest;
// Rounds of processor and transfer time are made at least this long.
constexpr u64 shortest_round = 256;

// The GPU's transfers take a twelfth of their reported work, at least 160.
u32 gpu_delay(u32 result) { return result / 12 < 160 ? 160 : result / 12; }

constexpr u32 ram_words = 0x80000;  // 2 MB
constexpr u32 ee_sif0 = 5, ee_sif1 = 6;

// Decoded register address: a channel register, a control register, the
// silent word, or nothing.
struct reg_ref {
    enum kind_t { none, chan, dpcr, dicr, dpcr2, dicr2, silent } kind = none;
    u32 channel = 0;
    u32 offset = 0;
};

reg_ref decode(u32 address) {
    u32 a = address & 0xffff;
    reg_ref r;
    if (a >= 0x1080 && a < 0x10f0) {
        r.kind = reg_ref::chan;
        r.channel = (a - 0x1080) >> 4;
    } else if (a >= 0x1500 && a < 0x1560) {
        r.kind = reg_ref::chan;
        r.channel = 7 + ((a - 0x1500) >> 4);
    } else if (a == 0x10f0) {
        r.kind = reg_ref::dpcr;
    } else if (a == 0x10f4) {
        r.kind = reg_ref::dicr;
    } else if (a == 0x1570) {
        r.kind = reg_ref::dpcr2;
    } else if (a == 0x1574) {
        r.kind = reg_ref::dicr2;
    } else if (a == 0x1578) {
        r.kind = reg_ref::silent;
    }
    r.offset = a & 0xf;
    return r;
}

}  // namespace

const char* ps1dmac::channel_name(u32 channel) {
    return channel < channel_count ? channel_table[channel].name : "?";
}

ps1dmac::ps1dmac(ps1_intc& intc_, const ps1_guest_memory& memory_) : intc(intc_), memory(memory_) {}

void ps1dmac::attach(u32 channel, dma_device* device) {
    if (channel < channel_count)
        devices[channel] = device;
}

// ---- registers ----

u32 ps1dmac::read32(u32 address) {
    reg_ref r = decode(address);
    u32 pc = ps1_pc();
    switch (r.kind) {
    case reg_ref::chan: {
        const dma_channel& c = regs.ch[r.channel];
        int ch = int(r.channel);
        switch (r.offset) {
        case 0: log_printf(log_dmacreg, "dmac: read base[%d]=%08x (%08x)\n", ch, c.madr, pc); return c.madr;
        case 4: log_printf(log_dmacreg, "dmac: read bcr[%d]=%08x (%08x)\n", ch, c.bcr, pc); return c.bcr;
        case 8: log_printf(log_dmacreg, "dmac: read chcr[%d]=%08x (%08x)\n", ch, c.chcr, pc); return c.chcr;
        case 12: log_printf(log_dmacreg, "dmac: read tadr[%d]=%08x (%08x)\n", ch, c.tadr, pc); return c.tadr;
        default: return 0;
        }
    }
    case reg_ref::dpcr: log_printf(log_dmacreg, "dmac: read dmaen=%08x (%08x)\n", regs.dpcr, pc); return regs.dpcr;
    case reg_ref::dicr: log_printf(log_dmacreg, "dmac: read dmaic=%08x (%08x)\n", regs.dicr, pc); return regs.dicr;
    case reg_ref::dpcr2: log_printf(log_dmacreg, "dmac: read dmaen2=%08x (%08x)\n", regs.dpcr2, pc); return regs.dpcr2;
    case reg_ref::dicr2: log_printf(log_dmacreg, "dmac: read dmaic2=%08x (%08x)\n", regs.dicr2, pc); return regs.dicr2;
    case reg_ref::silent: return 0;
    case reg_ref::none: break;
    }
    log_printf(log_dmacreg, "dmac: read %08x (%08x)\n", address, pc);
    std::printf("ps1dmac: read unknown register %08x\n", address);
    return 0;
}

void ps1dmac::write32(u32 address, u32 value) {
    reg_ref r = decode(address);
    u32 pc = ps1_pc();
    switch (r.kind) {
    case reg_ref::chan: {
        dma_channel& c = regs.ch[r.channel];
        int ch = int(r.channel);
        switch (r.offset) {
        case 0:
            log_printf(log_dmacreg, "dmac: base[%d]=%08x (%08x)\n", ch, value, pc);
            c.madr = value & madr_mask;  // the address register has 24 bits
            return;
        case 4:
            log_printf(log_dmacreg, "dmac: bcr[%d]=%d:%d (%08x)\n", ch, value >> 16, value & 0xffff, pc);
            c.bcr = value;
            return;
        case 8:
            log_printf(log_dmacreg, "dmac: chcr[%d]=%08x (%08x)\n", ch, value, pc);
            // The ordering-table channel always writes downward and keeps
            // only its start, trigger and bit 30.
            c.chcr = r.channel == ch_otc ? (value & otc_kept) | otc_backward : value;
            // Stopping the channel gives the bus back.
            if (!(value & busy) && ps1_bus.owner == r.channel)
                ps1_bus.windows = 0;
            if ((value & busy) && enabled(r.channel))
                start(r.channel);
            return;
        case 12:
            log_printf(log_dmacreg, "dmac: tadr[%d]=%08xc (%08x)\n", ch, value, pc);
            c.tadr = value;
            return;
        default:
            log_printf(log_dmacreg, "dmac: write %08x=%08x (%08x)\n", address, value, pc);
            return;
        }
    }
    case reg_ref::dpcr: {
        log_printf(log_dmacreg, "dmac: dmaen=%08x (%08x)\n", value, pc);
        u32 was = regs.dpcr;
        regs.dpcr = value;
        // A channel started while disabled runs once it is enabled.
        for (u32 n = 0; n < 7; ++n) {
            if (!(was & dpcr_enable(n)) && (value & dpcr_enable(n)) && (regs.ch[n].chcr & busy))
                start(n);
        }
        return;
    }
    case reg_ref::dpcr2:
        log_printf(log_dmacreg, "dmac: dmaen2=%08x (%08x)\n", value, pc);
        regs.dpcr2 = value;
        return;
    case reg_ref::dicr:
    case reg_ref::dicr2: {
        u32& d = r.kind == reg_ref::dicr ? regs.dicr : regs.dicr2;
        if (r.kind == reg_ref::dicr)
            log_printf(log_dmacreg, "dmac: dmaic=%08x (%08x)\n", value, pc);
        else
            log_printf(log_dmacreg, "dmac: dmaic2=%08x (%08x)\n", value, pc);
        // Flags (24-30) are cleared by writing 1s; bits 0-5 and 15-23 are
        // taken as written (6-14 read 0); the master flag follows.
        d = (value & dicr_writable) | (d & 0x7f000000 & ~value) | (d & 0x80000000);
        update_master(d);
        return;
    }
    case reg_ref::silent:
        return;
    case reg_ref::none:
        break;
    }
    log_printf(log_dmacreg, "dmac: write %08x=%08x (%08x)\n", address, value, pc);
    std::printf("ps1dmac: write unknown register %08x=%08x\n", address, value);
}

u8 ps1dmac::read8(u32 address) {
    log_printf(log_dmacreg, "dmac: read byte %08x\n", address);
    return static_cast<u8>(read32(address & ~3u) >> (8 * (address & 3)));
}

// The controller's registers are 32 bits wide and take the whole word the
// bus carries, whatever the width of the store: a byte or halfword store
// writes the whole stored register.
void ps1dmac::write8(u32 address, u8 value) {
    log_printf(log_dmacreg, "dmac: write byte %08x = %02x\n", address, value);
    write32(address & ~3u, io_bus_data);
}

void ps1dmac::write16(u32 address, u16 value) {
    (void)value;
    write32(address & ~3u, io_bus_data);
}

u16 ps1dmac::read16(u32 address) {
    return static_cast<u16>(read32(address & ~3u) >> (8 * (address & 2)));
}

// ---- transfers ----

// Code 0 completes the channel; code 1 walks a list that never ends again.
event_record* ps1dmac::post_event(u32 n, u8 code, u64 delay, bool bus_error) {
    event_record* e = alloc_event();
    e->target = this;
    e->code = code;
    u32 channel = n;
    std::memcpy(e->payload, &channel, 4);
    e->payload[4] = 1;  // clear the busy bit
    e->payload[5] = bus_error ? 1 : 0;
    e->time = get_system_time() + delay;
    add_event(e);
    return e;
}

void ps1dmac::start(u32 n) {
    log_printf(log_dmac, "dmac: start dma %d [%s]\n", n, channel_name(n));
    dma_channel& c = regs.ch[n];
    ++loop_generation[n];  // a walk still pending belongs to an earlier start
    if (n != ch_sif0 && n != ch_sif1 && n < 13) {
        dicr_of(n) &= ~(1u << (24 + (n < 7 ? n : n - 7)));
        update_master(dicr_of(n));
    }

    if (ps2_mode && start_ps2_peer(n))
        return;
    const channel_row& row = channel_table[n];
    dma_status status;
    const list_end end = n < 7 && ((c.chcr >> 9) & 3) == 2 ? linked_end(c) : list_end{};
    const dma_channel started = c;
    u32 ot_hold = 0;
    switch (n) {
    case ch_otc:
        // The table is written while the processor waits for the bus, so
        // the channel reads idle by the time it looks; the interrupt
        // follows once the words' time has passed.
        ot_hold = static_cast<u32>((u64(clear_ot(c)) * row.word_time + 15) / 16);
        status.delay = ot_hold < row.delay ? row.delay : ot_hold;
        c.chcr &= ~busy;
        break;
    case ch_sif0:
        log_printf(log_dmac, "dmac: sif0 dma madr=%08x bcr=%08x chcr=%08x tadr=%08x\n", c.madr, c.bcr, c.chcr,
                   c.tadr);
        if (peers.ee_dmac)
            peers.ee_dmac->kick_channel(ee_sif0);
        else
            log_printf(log_dmac, "dmac: no main-processor side for sif0\n");
        return;
    case ch_sif1:
        log_printf(log_dmac, "dmac: sif1 dma madr=%08x bcr=%08x chcr=%08x\n", c.madr, c.bcr, c.chcr);
        if (peers.ee_dmac)
            peers.ee_dmac->kick_channel(ee_sif1);
        else
            log_printf(log_dmac, "dmac: no main-processor side for sif1\n");
        return;
    default:
        if (n == ch_sio2_in)
            log_printf(log_dmac, "dmac: sio2 io dma madr=%08x bcr=%08x chcr=%08x\n", c.madr, c.bcr, c.chcr);
        else if (n == ch_sio2_out)
            log_printf(log_dmac, "dmac: sio2 out dma madr=%08x bcr=%08x chcr=%08x\n", c.madr, c.bcr, c.chcr);
        if (devices[n]) {
            status = devices[n]->dma_transfer(n, c);
        } else {
            // No device on this channel (none exists, or it is not built):
            // the transfer is skipped and the channel completes as usual.
            log_printf(log_dmac, "dmac: unhandled dma channel %d\n", n);
            log_printf(log_dmac, "dmac: ch=%d madr=%08x bcr=%08x chcr=%08x\n", n, c.madr, c.bcr, c.chcr);
        }
        break;
    }
    if (!status.done)
        return;
    u32 delay = status.delay ? status.delay
                : row.rule == gpu_rule ? gpu_delay(status.result)
                : row.delay;
    if (end.loops) {
        // The console's controller follows such a list for ever: the
        // channel stays busy and the list is walked again slice by slice,
        // until the guest stops the channel. Each round of the loop holds
        // the bus for its words, and the processor gets the bus between
        // nodes for at least as long.
        u32 slice = delay > loop_slice ? delay : loop_slice;
        u64 round_hold = (u64(end.loop_words + end.loop_nodes) * row.word_time + 15) / 16;
        // (A device's own time counts where it is more than the channel's
        // shortest completion.)
        u64 device = delay > row.delay ? delay : 0;
        u64 round = device > 2 * round_hold ? device : 2 * round_hold;
        if (round > slice)
            round = slice;
        if (round_hold > 0)
            share_bus(n, slice * round_hold / round, slice / round, slice - slice * round_hold / round);
        event_record* e = post_event(n, 1, slice);
        std::memcpy(e->payload + 8, &loop_generation[n], 4);
        return;
    }
    if (n < 7)
        leave_registers(c, end);
    if (n == ch_otc)
        hold_ps1_bus(ot_hold);
    else
        delay = take_bus(n, started, end, delay);
    post_completion(n, delay, end.bus_error);
}

// The time the transfer holds the bus: a block (sync mode 0) at once, or
// in the windows CHCR gives when chopping is on (bit 8: 2^(bits 16-18)
// words, then 2^(bits 20-22) cycles for the processor); blocks on request
// (1) and list nodes (2) one by one as the device takes them, the
// processor running between them. The completion delay that results.
u32 ps1dmac::take_bus(u32 n, const dma_channel& c, const list_end& end, u32 delay) {
    const u32 sync = (c.chcr >> 9) & 3;
    const u32 size = c.bcr & 0xffff ? c.bcr & 0xffff : 0x10000;
    u64 words = 0, rounds = 1;
    switch (sync) {
    case 0: words = size; break;
    case 1: words = u64(size) * (c.bcr >> 16); rounds = c.bcr >> 16; break;
    case 2: words = u64(end.words) + end.nodes; rounds = end.nodes; break;
    default: return delay;
    }
    u64 hold = (words * channel_table[n].word_time + 15) / 16;
    if (hold > longest_hold)
        hold = longest_hold;
    if (hold == 0 || rounds == 0)
        return delay;
    if (sync == 0 && (c.chcr & chopping)) {
        u64 dma_window = 1u << ((c.chcr >> 16) & 7), cpu_window = 1u << ((c.chcr >> 20) & 7);
        rounds = (words + dma_window - 1) / dma_window;
        u64 total = hold + (rounds - 1) * cpu_window;
        share_bus(n, hold, rounds, total - hold);
        return static_cast<u32>(total > delay ? total : delay);
    }
    if (sync == 0) {
        hold_ps1_bus(static_cast<u32>(hold));
        return static_cast<u32>(hold > delay ? hold : delay);
    }
    u64 total = hold > delay ? hold : delay;
    share_bus(n, hold, rounds, total - hold);
    return static_cast<u32>(total);
}

// `hold` cycles of bus time in `rounds` windows with `cpu` cycles for the
// processor between them, rounds made at least shortest_round long.
void ps1dmac::share_bus(u32 n, u64 hold, u64 rounds, u64 cpu) {
    if (cpu == 0 || rounds <= 1) {
        hold_ps1_bus(static_cast<u32>(hold));
        return;
    }
    u64 most = (hold + cpu) / shortest_round;
    if (rounds > most)
        rounds = most ? most : 1;
    u64 each = hold / rounds;
    hold_ps1_bus(static_cast<u32>(hold - each * rounds));
    share_ps1_bus(static_cast<u32>(each), static_cast<u32>(cpu / rounds), static_cast<u32>(rounds), n);
}

// The channels PS2 mode gives to its own devices; true when n is one of
// them (its completion is then posted, or it waits for resume_channel).
bool ps1dmac::start_ps2_peer(u32 n) {
    dma_channel& c = regs.ch[n];
    switch (n) {
    case ch_cd:
        if (!peers.cdvd)
            log_printf(log_dmac, "dmac: no cdvd for dma channel %d\n", n);
        else if (!cdvd_transfer(c))
            return true;  // more blocks to come
        post_completion(n, 50);
        return true;
    case ch_spu:
    case ch_spu2:
        if (!peers.spu2)
            log_printf(log_dmac, "dmac: no spu2 for dma channel %d\n", n);
        else if (!peers.spu2->start_dma(n == ch_spu ? 0 : 1, &c.madr, &c.bcr, &c.chcr))
            return true;  // the core resumes the channel
        post_completion(n, 500);
        return true;
    case ch_sio2_in:
    case ch_sio2_out:
        if (n == ch_sio2_in)
            log_printf(log_dmac, "dmac: sio2 io dma madr=%08x bcr=%08x chcr=%08x\n", c.madr, c.bcr, c.chcr);
        else
            log_printf(log_dmac, "dmac: sio2 out dma madr=%08x bcr=%08x chcr=%08x\n", c.madr, c.bcr, c.chcr);
        if (!peers.sio2)
            log_printf(log_dmac, "dmac: no sio2 for dma channel %d\n", n);
        else if (n == ch_sio2_in)
            peers.sio2->dma_in(c.madr, c.bcr, c.chcr);
        else
            peers.sio2->dma_out(c.madr, c.bcr, c.chcr);
        post_completion(n, 50);
        return true;
    default:
        return false;
    }
}

// Channel 3 in PS2 mode: the CDVD's sectors in whole blocks of the
// channel's block size. True when every block was copied; false while
// blocks are left (the drive resumes the channel when it has more).
// Anything but the drive's one transfer form, and an address outside
// memory, ends the transfer without data.
bool ps1dmac::cdvd_transfer(dma_channel& c) {
    u32 block = (c.bcr & 0xffff) * 4;
    u32 blocks = c.bcr >> 16;
    if (c.chcr != 0x41000200 || block == 0) {
        std::printf("cdvd dma: madr=%08x bcr=%08x chcr=%08x\n", c.madr, c.bcr, c.chcr);
        return true;
    }
    while (blocks > 0) {
        u32 offset = 0;
        const guest_region* region = memory.locate(c.madr, &offset);
        if (!region) {
            std::printf("cdvd dma: madr=%08x bcr=%08x chcr=%08x\n", c.madr, c.bcr, c.chcr);
            return true;
        }
        // The run reaches at most to the end of the region; the rest, in
        // the wrapping RAM, goes on at its start.
        host_span room = guest_span(*region, offset, region->size);
        u64 want = u64(blocks) * block;
        u32 ask = static_cast<u32>((want < room.size ? want : room.size) / block * block);
        if (ask == 0) {
            log_printf(log_dmac, "dmac: cdvd block of %d bytes does not fit at %08x\n", block, c.madr);
            return true;
        }
        u32 got = peers.cdvd->dma_read(room.data, ask);
        if (got > ask || got % block) {
            log_printf(log_dmac, "dmac: cdvd gave %d bytes for blocks of %d\n", got, block);
            got = got > ask ? ask : got - got % block;
        }
        if (got && ps1_cpu && region == &memory.ram)
            ps1_cpu->invalidate_code(offset, offset + got);
        c.madr = (c.madr + got) & madr_mask;
        blocks -= got / block;
        c.bcr = (c.bcr & 0xffff) | blocks << 16;
        log_printf(log_dmac, "dmac: read %d bytes from cdvd\n", got);
        log_printf(log_icdvd, "cdvd dma: blks left = %d (%d bytes)\n", blocks, blocks * block);
        std::printf("blks left = %u (%u bytes)\n", blocks, blocks * block);
        if (got < ask || got == 0)
            break;  // the drive has no more ready
    }
    return blocks == 0;
}

void ps1dmac::resume_channel(u32 channel) {
    if (channel < channel_count && (regs.ch[channel].chcr & busy))
        start(channel);
}

u32 ps1dmac::clear_ot(const dma_channel& c) {
    if ((c.chcr & 0x10000000) == 0) {
        log_printf(log_dmac, "dmac: ot bits not set??\n");
        return 0;
    }
    log_printf(log_dmac, "dmac: clear ot @ %08x, size=%08x\n", c.madr, c.bcr);
    // A count of 0 stands for 65,536 words.
    u32 count = (c.bcr & 0xffff) ? c.bcr & 0xffff : 0x10000;
    u32 top = c.madr & ~3u;
    u32 offset = 0;
    const guest_region* region = memory.locate(top, &offset);
    if (!region)
        return 0;
    // Words are written downward from the top; the lowest ends the list.
    // In the wrapping RAM only the last 2 MB worth of writes survive, so
    // the ones they would overwrite are skipped.
    u32 first = count > ram_words ? count - ram_words : 0;
    for (u32 k = first; k + 1 < count; ++k)
        guest_write32(*region, offset - 4 * k, (top - 4 * (k + 1)) & 0xffffff);
    guest_write32(*region, offset - 4 * (count - 1), 0xffffff);

    u32 lowest = top - 4 * (count - 1);
    check_dma_breakpoints(dma_bp_ot_clear, lowest, lowest + 4 * count);
    if (ps1_cpu && region == &memory.ram) {
        u32 low_off = lowest & (memory.ram.size - 1);
        u64 end = u64(low_off) + 4ull * count;
        if (count >= ram_words || end > memory.ram.size)
            ps1_cpu->invalidate_code(0, memory.ram.size);
        else
            ps1_cpu->invalidate_code(low_off, static_cast<u32>(end));
    }
    return count;
}

void ps1dmac::complete(u32 n) {
    if (n >= 13)
        return;
    u32 k = n < 7 ? n : n - 7;
    u32& d = dicr_of(n);
    if (d & (1u << (16 + k))) {
        log_printf(log_dmac, "dmac: dma complete irq %d [%s]\n", n, channel_name(n));
        d |= 1u << (24 + k);
        update_master(d);
    }
}

// Bit 31 of DICR: the force bit 15, or the master enable 23 with any
// channel's flag (flags are only raised for enabled channels). The
// interrupt goes up when it turns on.
void ps1dmac::update_master(u32& d) {
    bool on = (d & 0x8000) || ((d & 0x800000) && (d & 0x7f000000));
    bool was = d & 0x80000000;
    d = on ? d | 0x80000000 : d & 0x7fffffff;
    if (on && !was)
        intc.raise_irq(ps1_intc::irq_dmac);
}

// The end of a linked list as the controller walks it, before the device
// consumes it: the list ends at the link 0xffffff; any other link with bit
// 23 set lies outside RAM, which is a bus error there. A list that comes
// back on itself is found as the walk two links at a time meets the walk
// one link at a time.
ps1dmac::list_end ps1dmac::linked_end(const dma_channel& c) const {
    auto header = [&](u32 link) { return guest_read32(memory.ram, link & 0x1ffffc); };
    auto next = [&](u32 link) { return header(link) & madr_mask; };
    auto ends = [](u32 link) { return link == madr_mask || (link & 0x800000); };
    // The nodes and their words from `from` to the end, or once round the
    // loop back to `from`.
    auto count = [&](u32 from, bool round, u32& nodes, u32& words) {
        u32 link = from;
        for (u32 k = 0; k < ram_words && !ends(link); ++k) {
            ++nodes;
            words += header(link) >> 24;
            link = next(link);
            if (round && (link & 0x1ffffc) == (from & 0x1ffffc))
                break;
        }
    };
    u32 slow = c.madr & madr_mask, fast = slow;
    list_end e;
    for (u32 k = 0; k < ram_words; ++k) {
        for (int step = 0; step < 2; ++step) {
            if (ends(fast)) {
                e.madr = fast;
                e.bus_error = fast != madr_mask;
                count(c.madr & madr_mask, false, e.nodes, e.words);
                return e;
            }
            fast = next(fast);
        }
        slow = next(slow);
        if (!ends(fast) && (slow & 0x1ffffc) == (fast & 0x1ffffc))
            break;
    }
    e.madr = slow;
    e.loops = true;
    count(slow, true, e.loop_nodes, e.loop_words);
    return e;
}

// The channel registers as a finished transfer leaves them: a block
// transfer's MADR past the data with no blocks left; a linked list's MADR
// on the link it stopped at (a bus error sets DICR bit 15 at completion); a single
// block (sync mode 0) leaves both as they were.
void ps1dmac::leave_registers(dma_channel& c, const list_end& end) {
    u32 sync = (c.chcr >> 9) & 3;
    if (sync == 1) {
        u32 size = c.bcr & 0xffff;
        u32 words = (size ? size : 0x10000) * (c.bcr >> 16);
        u32 step = (c.chcr & 2) ? 0u - 4u : 4u;
        c.madr = ((c.madr & ~3u) + step * words) & madr_mask;
        c.bcr &= 0xffff;
    } else if (sync == 2) {
        c.madr = end.madr;
    }
}

void ps1dmac::on_event(event_record& e) {
    u32 n = 0;
    std::memcpy(&n, e.payload, 4);
    if (n >= channel_count) {
        log_printf(log_dmac, "dmac: completion for channel %d ignored\n", n);
        return;
    }
    if (e.code == 1) {
        u32 generation = 0;
        std::memcpy(&generation, e.payload + 8, 4);
        if (generation == loop_generation[n] && (regs.ch[n].chcr & busy) && n < 7 &&
            ((regs.ch[n].chcr >> 9) & 3) == 2)
            start(n);
        return;
    }
    if (e.payload[4])
        regs.ch[n].chcr &= ~busy;
    if (e.payload[5] && n < 7) {
        regs.dicr |= 0x8000;  // the list ran off RAM
        update_master(regs.dicr);
    }
    complete(n);
    if (ps2_mode && n == ch_cd) {
        if (peers.cdvd)
            peers.cdvd->dma_done();
    } else if (devices[n]) {
        devices[n]->dma_done(n);
    }
}

// ---- SIF ----

u32 ps1dmac::read_sif0_data(u32* destination, u32 quadwords) {
    log_printf(log_dmac, "dmac: read_sif0_data %d\n", quadwords);
    if (!(regs.ch[ch_sif0].chcr & busy) || quadwords == 0)
        return 0;
    regs.sif0_space = 4 * quadwords;
    u32* dst = destination;
    run_sif0(dst);
    // A malformed chain may stop off a quadword boundary: pad it.
    while (regs.sif0_space & 3) {
        *dst++ = 0;
        --regs.sif0_space;
    }
    u32 used = (4 * quadwords - regs.sif0_space) / 4;
    regs.sif0_space = 0;  // the destination is the caller's only during the call
    log_printf(log_dmac, "dmac: transferred %d from sif0\n", used);
    return used;
}

void ps1dmac::run_sif0(u32*& dst) {
    const guest_region& ram = memory.ram;
    // An empty block's tag is acted on at once, even with no space left.
    while (regs.sif0_space > 0 || (regs.sif0_left == 0 && (regs.sif0_tag & 0xc0000000))) {
        if (regs.sif0_left > 0) {
            u32 src = regs.sif0_addr + 4 * sif0_pos;
            log_printf(log_dmac, "dmac: [%d] sif0 transfer %d from %08x (%d left)\n", sif_transfers++,
                       regs.sif0_left, src, regs.sif0_space);
            u32 n = regs.sif0_left < regs.sif0_space ? regs.sif0_left : regs.sif0_space;
            for (u32 i = 0; i < n; ++i)
                *dst++ = guest_read32(ram, src + 4 * i);
            sif0_pos += n;
            regs.sif0_left -= n;
            regs.sif0_space -= n;
            if (regs.sif0_left > 0)
                return;
        }
        if (regs.sif0_space >= 1 && regs.sif0_space <= 3) {
            log_printf(log_dmac, "dmac: sif0 transfer %d pad words\n", regs.sif0_space);
            while (regs.sif0_space > 0) {
                *dst++ = 0;
                --regs.sif0_space;
            }
        }
        u32 tag = regs.sif0_tag;
        regs.sif0_tag = 0;  // acted on once
        if (tag & 0x40000000) {
            log_printf(log_dmac, "dmac: sif0 interrupt\n");
            complete(ch_sif0);
        }
        if (tag & 0x80000000) {
            log_printf(log_dmac, "dmac: sif0 dma end\n");
            if (peers.sif)
                peers.sif->clear_dma_busy(ee_sif0);
            regs.ch[ch_sif0].chcr &= ~busy;
            return;
        }
        if (regs.sif0_space == 0)
            return;
        if (regs.sif0_space < 4) {
            log_printf(log_dmac, "dmac: sif0 no room for a tag\n");
            return;
        }
        dma_channel& c = regs.ch[ch_sif0];
        host_span t = memory.span(c.tadr, 16);
        if (t.size < 16)
            return;
        u32 w[4];
        std::memcpy(w, t.data, 16);
        log_printf(log_dmac, "dmac: sif0 tag@%08x %08x %08x %08x %08x\n", c.tadr, w[0], w[1], w[2], w[3]);
        *dst++ = w[2];
        *dst++ = w[3];
        *dst++ = 0;
        *dst++ = 0;
        regs.sif0_space -= 4;
        c.tadr += 16;
        regs.sif0_tag = w[0];
        regs.sif0_left = w[1];
        regs.sif0_addr = w[0] & 0x1fffff;
        sif0_pos = 0;
    }
}

u32 ps1dmac::write_sif1_data(const u32* source, u32 quadwords) {
    log_printf(log_dmac, "dmac: write_sif1_data %d\n", quadwords);
    if (!(regs.ch[ch_sif1].chcr & busy) || quadwords == 0)
        return 0;
    regs.sif1_avail = 4 * quadwords;
    const u32* src = source;
    run_sif1(src);
    u32 used = (4 * quadwords - regs.sif1_avail + 3) / 4;
    regs.sif1_avail = 0;
    log_printf(log_dmac, "dmac: transferred %d to sif1\n", used);
    return used;
}

void ps1dmac::run_sif1(const u32*& src) {
    const guest_region& ram = memory.ram;
    // An empty block's tag is acted on at once, even with no words left.
    while (regs.sif1_avail > 0 || (regs.sif1_left == 0 && (regs.sif1_tag & 0xc0000000))) {
        if (regs.sif1_left > 0) {
            u32 dst = regs.sif1_addr + 4 * sif1_pos;
            log_printf(log_dmac, "dmac: [%d] sif1 transfer %d to %08x (%d left)\n", sif_transfers++,
                       regs.sif1_left, dst, regs.sif1_avail);
            u32 n = regs.sif1_left < regs.sif1_avail ? regs.sif1_left : regs.sif1_avail;
            for (u32 i = 0; i < n; ++i)
                guest_write32(ram, dst + 4 * i, *src++);
            sif1_pos += n;
            regs.sif1_left -= n;
            regs.sif1_avail -= n;
            if (regs.sif1_left > 0)
                return;
        }
        u32 tag = regs.sif1_tag;
        regs.sif1_tag = 0;
        if (tag & 0x40000000) {
            log_printf(log_dmac, "dmac: sif1 interrupt\n");
            complete(ch_sif1);
        }
        if (tag & 0x80000000) {
            log_printf(log_dmac, "dmac: sif1 dma end\n");
            if (peers.sif)
                peers.sif->clear_dma_busy(ee_sif1);
            regs.ch[ch_sif1].chcr &= ~busy;
            return;
        }
        if (regs.sif1_avail == 0)
            return;
        if (regs.sif1_avail < 4) {
            log_printf(log_dmac, "dmac: sif1 short tag dropped\n");
            src += regs.sif1_avail;
            regs.sif1_avail = 0;
            return;
        }
        u32 w[4] = {src[0], src[1], src[2], src[3]};
        src += 4;
        regs.sif1_avail -= 4;
        log_printf(log_dmac, "dmac: sif1 tag %08x %08x %08x %08x\n", w[0], w[1], w[2], w[3]);
        regs.sif1_tag = w[0];
        regs.sif1_left = w[1];
        regs.sif1_addr = w[0] & 0x1fffff;
        sif1_pos = 0;
        if (ps1_cpu && w[1]) {
            u64 end = u64(regs.sif1_addr) + 4ull * w[1];
            ps1_cpu->invalidate_code(regs.sif1_addr, end > ram.size ? ram.size : static_cast<u32>(end));
        }
    }
}

// ---- state ----

std::array<state_field, 4 + 4 * ps1dmac::channel_count + 8> ps1dmac::register_fields(registers& r) {
    std::array<state_field, 4 + 4 * channel_count + 8> f{};
    size_t i = 0;
    f[i++] = field(r.dpcr);
    f[i++] = field(r.dicr);
    f[i++] = field(r.dpcr2);
    f[i++] = field(r.dicr2);
    for (dma_channel& c : r.ch) {
        f[i++] = field(c.madr);
        f[i++] = field(c.bcr);
        f[i++] = field(c.chcr);
        f[i++] = field(c.tadr);
    }
    for (u32* v : {&r.sif0_space, &r.sif0_left, &r.sif0_tag, &r.sif0_addr, &r.sif1_avail, &r.sif1_left,
                   &r.sif1_tag, &r.sif1_addr})
        f[i++] = field(*v);
    return f;
}

std::array<state_field, ps1dmac::channel_count + 6> ps1dmac::later_fields(std::array<u32, channel_count>& generations,
                                                                          bus_hold& bus) {
    std::array<state_field, channel_count + 6> f{};
    size_t i = 0;
    for (u32& g : generations)
        f[i++] = field(g);
    for (u32* v : {&bus.stall, &bus.hold, &bus.cpu_window, &bus.windows, &bus.cpu_left, &bus.owner})
        f[i++] = field(*v);
    return f;
}

bool ps1dmac::save_state(state_writer& writer) {
    if (!writer.begin_chunk(chunk_id))
        return false;
    // Between calls no SIF buffer of the main side is held, so both
    // pending word runs are empty.
    bool ok = write_fields(writer, register_fields(regs)) && writer.write_u32(sif0_pos) &&
              writer.write_u32(sif1_pos);
    // Version 2: the starts counted per channel (a list walk pending in the
    // queue names its start) and the processor's share of the bus.
    bus_hold bus = ps1_bus;
    ok = ok && write_fields(writer, later_fields(loop_generation, bus));
    return writer.end_chunk() && ok;
}

bool ps1dmac::load_state(u32 tag, state_reader& reader) {
    if (chunk_letters(tag) != chunk_letters(chunk_id))
        return false;
    u8 version = chunk_version(tag);
    if (version > 2)
        return false;
    registers r = regs;
    if (version == 0) {
        auto all = register_fields(r);
        // Version 0: DPCR, DICR and the channel records only.
        std::array<state_field, 2 + 4 * channel_count> v0{};
        v0[0] = all[0];
        v0[1] = all[1];
        for (size_t i = 0; i < 4 * channel_count; ++i)
            v0[2 + i] = all[4 + i];
        if (!read_fields(reader, v0))
            return false;
        for (const dma_channel& c : r.ch)
            if (c.madr & ~madr_mask)
                return false;
        regs = r;
        loop_generation = {};
        ps1_bus = {};
        return true;
    }
    if (!read_fields(reader, register_fields(r)))
        return false;
    // The address registers keep 24 bits.
    for (const dma_channel& c : r.ch)
        if (c.madr & ~madr_mask)
            return false;
    // A pending word run would belong to a main-side buffer that no longer
    // exists; its words are read past. Every count is checked against what
    // the chunk still holds (the reader refuses reads past its end).
    auto skip_words = [&](u32 words, const char* what) {
        if (words == 0)
            return true;
        if (words > ram_words)
            return false;
        std::printf("leaking %u bytes of saved %s data\n", words * 4u, what);
        u32 scratch[256];
        while (words) {
            u32 n = words < 256 ? words : 256;
            if (!reader.read(scratch, 4ull * n))
                return false;
            words -= n;
        }
        return true;
    };
    u32 pos0 = 0, pos1 = 0;
    if (!skip_words(r.sif0_space, "sif0") || !reader.read_u32(&pos0) || !skip_words(r.sif1_avail, "sif1") ||
        !reader.read_u32(&pos1))
        return false;
    if (pos0 > ram_words || pos1 > ram_words || r.sif0_left > ram_words || r.sif1_left > ram_words)
        return false;
    std::array<u32, channel_count> generations{};
    bus_hold bus;
    if (version >= 2) {
        if (!read_fields(reader, later_fields(generations, bus)))
            return false;
        // A wait the file claims beyond what one start holds is damage.
        if (bus.stall > longest_hold || bus.hold > longest_hold || bus.cpu_window > longest_hold ||
            bus.cpu_left > longest_hold || bus.windows > longest_hold ||
            (bus.owner >= channel_count && bus.owner != ~0u))
            return false;
    }
    loop_generation = generations;
    ps1_bus = bus;
    r.sif0_space = 0;
    r.sif1_avail = 0;
    regs = r;
    sif0_pos = pos0;
    sif1_pos = pos1;
    return true;
}
