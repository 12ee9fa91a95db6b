/*
 * Moves EE DMA data inside the call that starts it: a chcr write with the start bit, or a peer's
 * kick, enters run_channel, which picks a block or chain walker by mode and direction. The walkers
 * find memory through span and pass quadwords through offer or request. A short count leaves qwc,
 * madr and the channel flags describing the rest, so a later kick can resume; otherwise
 * end_channel records completion and updates the CPU's condition and interrupt line. With the ring
 * on, the scratchpad channel and the draining channel kick each other and share mfifo_qwc as the
 * fill count.
 */
#include "src/ps2/ps2_dmac.h"

#include <algorithm>
#include <cstring>

#include "mips/src/r5900.h"
#include "platform/log.h"
#include "src/dmac.h"
#include "src/machine.h"
#include "src/ps2/ps2_machine.h"
#include "src/ps2/ps2_sif.h"

namespace {

struct channel_row {
    const char* name;
    u32 window;
};
// Rows follow the order of the ch_ enumerators, because a row's index is the channel number.
// Channels 3 and 4 share a 4 KB page, so a match has to compare the address down to its 256-byte
// window.
constexpr channel_row channel_rows[ee_dmac::channel_count] = {
    {"vif0", 0x10008000},     {"vif1", 0x10009000}, {"gif", 0x1000a000},  {"from ipu", 0x1000b000},
    {"to ipu", 0x1000b400},   {"sif0", 0x1000c000}, {"sif1", 0x1000c400}, {"sif2", 0x1000c800},
    {"from spr", 0x1000d000}, {"to spr", 0x1000d400},
};
// Indexed like a row of regs.ch, so the order must stay that of the register enumerators.
constexpr const char* channel_register_names[ee_dmac::channel_words] = {"chcr", "madr",      "qwc",       "tadr", "asr0",
                                                                        "asr1", "reserved0", "reserved1", "sadr"};
constexpr const char* global_names[ee_dmac::global_words] = {"ctrl", "stat", "pcr", "sqwc", "rbsr", "rbor", "stadr"};

constexpr u32 scratchpad_base = 0x70000000;
// Wraps offsets at 16 KB: 0x4010 reaches the same quadword as 0x0010.
constexpr u32 scratchpad_mask = 0x3fff;

// The channel whose window holds the address; channel_count for none.
u32 channel_of(u32 address) {
    // For 0x1000b430 the masked address is 0x1000b400, which gives channel 4; bits 4 to 7 of the
    // address, here 3, then select tadr.
    for (u32 n = 0; n < ee_dmac::channel_count; ++n)
        if ((address & ~0xffu) == channel_rows[n].window)
            return n;
    return ee_dmac::channel_count;
}

u32 chcr_field(u32 value, u32 shift, u32 mask) { return (value >> shift) & mask; }

// The scratchpad quadword at an offset (wrapped).
u8* scratchpad_quadword(u32 offset) {
    // Gives copies 16 valid bytes to touch while ee_scratchpad is null. Otherwise the offset is
    // rounded down to a quadword inside the 16 KB, so a 16-byte copy cannot cross the end.
    static u8 none[16];
    return ee_scratchpad ? ee_scratchpad + (offset & scratchpad_mask & ~15u) : none;
}

}  // namespace

const char* ee_dmac::channel_name(u32 channel) {
    return channel < channel_count ? channel_rows[channel].name : "?";
}

ee_dmac::ee_dmac() = default;

void ee_dmac::attach(u32 channel, ee_dma_peer* peer) {
    if (channel < channel_count)
        peers[channel] = peer;
}

// ---- Registers ------------------------------------------------------------

u32 ee_dmac::read32(u32 address) {
    u32 n = channel_of(address);
    u32 i = (address >> 4) & 15;
    if (n < channel_count) {
        // The index can reach 15 but a row has nine words; slots past sadr read as 0.
        u32 value = i < channel_words ? regs.ch[n][i] : 0;
        log_printf(log_dmac2, "ps2dmac: read ch%d.%s = %08x\n", n, i < channel_words ? channel_register_names[i] : "?",
                   value);
        return value;
    }
    if ((address & ~0xffu) == global_base) {
        u32 value = i < global_words ? regs.global[i] : 0;
        log_printf(log_dmac2, "ps2dmac: read %s = %08x\n", i < global_words ? global_names[i] : "?", value);
        return value;
    }
    if (address == enabler_address) {
        log_printf(log_dmac2, "ps2dmac: read enabler = %08x\n", regs.enabler);
        return regs.enabler;
    }
    if (address == enablew_address) {
        log_printf(log_dmac2, "ps2dmac: read enablew = %08x\n", regs.enablew);
        return regs.enablew;
    }
    return 0;
}

u8 ee_dmac::read8(u32 address) {
    // Little-endian: an address ending in 1 reads the aligned word and shifts it right by 8.
    u8 value = static_cast<u8>(read32(address & ~3u) >> ((address & 3) * 8));
    print_message("dmac: read byte @ %08x = %02x\n", address, value);
    return value;
}

void ee_dmac::write8(u32 address, u8 value) {
    print_message("dmac: write byte %08x = %02x\n", address, value);
    u32 shift = (address & 3) * 8;
    u32 word = read32(address & ~3u);
    write32(address & ~3u, (word & ~(0xffu << shift)) | u32(value) << shift);
}

void ee_dmac::write32(u32 address, u32 value) {
    u32 n = channel_of(address);
    if (n < channel_count) {
        write_channel_register(n, address, value);
        return;
    }
    u32 i = (address >> 4) & 15;
    if ((address & ~0xffu) == global_base) {
        if (i >= global_words) {
            log_printf(log_dmac2, "ps2dmac: write unknown global %08x = %08x ignored\n", address, value);
            return;
        }
        log_printf(log_dmac2, "ps2dmac: write %s = %08x\n", global_names[i], value);
        if (i == stat) {
            u32 old = regs.global[stat];
            // Ones in the low half clear status bits and ones in the high half toggle enable bits.
            // With an old value of 0x00010003, writing 0x00020001 clears bit 0 and flips bit 17,
            // giving 0x00030002.
            regs.global[stat] = (old & ~(value & 0xffff)) ^ (value & 0xffff0000);
            log_printf(log_dmac2, "ps2dmac: stat = %08x\n", regs.global[stat]);
            // The condition and the interrupt line both derive from stat, so both are refreshed. A
            // pcr write needs only the condition, because irq_pending looks at stat alone.
            update_condition();
            update_interrupt();
        } else {
            regs.global[i] = value;
            if (i == pcr)
                update_condition();
        }
        return;
    }
    if (address == enabler_address) {
        log_printf(log_dmac2, "ps2dmac: write enabler = %08x\n", value);
        regs.enabler = value;
    } else if (address == enablew_address) {
        log_printf(log_dmac2, "ps2dmac: write enablew = %08x\n", value);
        regs.enablew = value;
    } else {
        log_printf(log_dmac2, "ps2dmac: write %08x = %08x ignored\n", address, value);
    }
}

// Stores the value before it starts the channel, so that the transfer sees the new chcr. The
// transfer runs inside this call, which means that madr, qwc, tadr and sadr must be set before the
// chcr write that carries bit 8.
void ee_dmac::write_channel_register(u32 n, u32 address, u32 value) {
    u32 i = (address >> 4) & 15;
    if (i >= channel_words) {
        log_printf(log_dmac2, "ps2dmac: write ch%d.unknown[%d] = %08x\n", n, i, value);
        return;
    }
    if (n == ch_to_ipu)
        print_message("ps2dmac[%08x]: write ch%d.%s = %08x\n", address, n, channel_register_names[i], value);
    log_printf(log_dmac2, "ps2dmac[%08x]: write ch%d.%s = %08x\n", address, n, channel_register_names[i], value);
    regs.ch[n][i] = value;
    if (i == chcr) {
        log_printf(log_dmac2, "ps2dmac: dir=%d mod=%d asp=%d tte=%d tie=%d str=%d\n", value & 1,
                   chcr_field(value, 2, 3), chcr_field(value, 4, 3), chcr_field(value, 6, 1),
                   chcr_field(value, 7, 1), chcr_field(value, 8, 1));
        if (value & 0x100)
            run_channel(n);
    }
}

// ---- Status, condition and interrupt -------------------------------------

void ee_dmac::update_condition() {
    if (!r5900)
        return;
    // With pcr 0x3 and stat 0x1 the expression leaves 0x2, so the condition is false until bit 1
    // completes too. With no completion bit selected it is true.
    bool all = ((~regs.global[stat]) & regs.global[pcr] & 0x1ff) == 0;
    r5900->cop0[c0_condition] = (r5900->cop0[c0_condition] & ~1u) | (all ? 1 : 0);
}

void ee_dmac::update_interrupt() {
    // A completion bit needs its enable 16 bits higher: stat 0x00010001 raises the line,
    // 0x00000001 does not. Bus error, bit 15, needs no enable. The line is driven in both
    // directions, so acknowledging a bit can also drop it.
    bool on = irq_pending(regs.global[stat]);
    if (on)
        log_printf(log_dmac2, "ps2dmac: irq\n");
    if (r5900)
        r5900->set_interrupt_line(interrupt_line, on);
}

// Only marks the error. The interrupt line follows when the failed transfer reaches end_channel,
// so callers must not report such a transfer as stalled.
void ee_dmac::bus_error() { regs.global[stat] |= 1u << 15; }

// Runs after failures as well as full transfers, so qwc may still be non-zero. The completion bit
// has to be set before the condition and the interrupt are worked out from it, and clearing the
// start bit makes later kicks return without effect.
void ee_dmac::end_channel(u32 n) {
    regs.global[stat] |= 1u << n;
    regs.ch[n][chcr] &= ~0x100u;
    update_condition();
    if (n >= ch_sif0 && n <= ch_sif2 && sif)
        sif->clear_dma_busy(n);
    update_interrupt();
}

// ---- Running a channel -----------------------------------------------------

void ee_dmac::kick_channel(s32 channel) {
    if (channel < 0 || channel >= static_cast<s32>(channel_count))
        return;
    u32 n = static_cast<u32>(channel);
    log_printf(log_dmac2, "ps2dmac: kick channel %d [%s]\n", n, channel_name(n));
    // A kick says that the peer can go on, not that a transfer was asked for; without the start
    // bit there is nothing to resume.
    if (!(regs.ch[n][chcr] & 0x100))
        return;
    // A peer may kick from inside its own dma_write. A nested run would send the same data again,
    // because qwc and madr move only after the peer returns.
    if (running & (1u << n)) {
        rekick |= 1u << n;  // it goes on once the running pass returns
        return;
    }
    run_channel(n);
}

// Bit 0 of chcr decides the direction for vif1 and sif2 only; the other channels have a fixed
// direction whatever the guest writes there.
bool ee_dmac::is_source(u32 n) const {
    switch (n) {
    case ch_vif1:
    case ch_sif2: return regs.ch[n][chcr] & 1;
    case ch_from_ipu:
    case ch_sif0:
    case ch_from_spr: return false;
    default: return true;
    }
}

bool ee_dmac::is_drain(u32 n) const {
    // Value 2 makes vif1 the reader of the ring and 3 makes it the gif channel. With 1, ring_on is
    // true but no channel counts as the drain.
    u32 drain = (regs.global[ctrl] >> 2) & 3;
    return (drain == 2 && n == ch_vif1) || (drain == 3 && n == ch_gif);
}

// Makes one pass, and another only if the pass stalled and a kick arrived meanwhile. The running
// bit guards against re-entry for the whole loop and must be cleared on the way out, or later
// kicks would only be noted and never acted on.
void ee_dmac::run_channel(u32 n) {
    if (n >= channel_count)
        return;
    if (running & (1u << n)) {
        rekick |= 1u << n;
        return;
    }
    running |= 1u << n;
    for (;;) {
        // Cleared before the pass, so a bit found set afterwards belongs to a kick that came
        // during it. Without the repeat that kick would be lost and the channel could wait for
        // ever.
        rekick &= ~(1u << n);
        if (!(regs.ch[n][chcr] & 0x100))
            break;
        if (n >= ch_sif0 && n <= ch_sif2 && sif)
            sif->set_dma_busy(n);
        bool source = is_source(n);
        u32 mod = chcr_field(regs.ch[n][chcr], 2, 3);
        // Mode 3 enters neither branch below, so it ends at once with nothing moved.
        result r = result::done;
        if (mod == 0 || mod == 2) {
            if (mod == 0 && source)
                log_printf(log_dmac2, "ps2dmac: start source dma %d [%s]\n", n, channel_name(n));
            else if (mod == 0)
                log_printf(log_dmac2, "ps2dmac: start dest dma %d [%s]\n", n, channel_name(n));
            else if (source)
                log_printf(log_dmac2, "ps2dmac: start interleaved source dma %d [%s]\n", n, channel_name(n));
            else
                log_printf(log_dmac2, "ps2dmac: start interleaved dest dma %d [%s]\n", n, channel_name(n));
            if (source)
                r = source_block(n);
            else if (n == ch_from_spr && ring_on())
                r = mfifo_fill();
            else
                r = dest_block(n);
        } else if (mod == 1) {
            if (source)
                log_printf(log_dmac2, "ps2dmac: start source chain dma %d [%s]\n", n, channel_name(n));
            else
                log_printf(log_dmac2, "ps2dmac: start dest chain dma %d [%s]\n", n, channel_name(n));
            r = source ? source_chain(n) : dest_chain(n);
        }
        // A stalled channel keeps its start bit and its flags, which is how the next kick finds
        // the block or chain part-way. An error ends the channel just as done does.
        if (r != result::stalled) {
            end_channel(n);
            // The other flags belong to the finished transfer; a leftover chain_ended would stop
            // the next chain before its first tag. drain_kick belongs to the drain that set it and
            // is still tested below.
            regs.flags[n] &= drain_kick;
            log_printf(log_dmac2, "ps2dmac: channel %d [%s] finished\n", n, channel_name(n));
        } else {
            log_printf(log_dmac2, "ps2dmac: channel %d [%s] stalled\n", n, channel_name(n));
        }
        // New data in the ring may let a waiting drain go on. When the drain itself asked for the
        // fill, drain_kick is set and no kick goes back, since the drain looks at mfifo_qwc as
        // soon as its own call returns.
        if (n == ch_from_spr && ring_on() && !(regs.flags[n] & drain_kick)) {
            u32 drain = (regs.global[ctrl] >> 2) & 3;
            if (drain == 2)
                kick_channel(ch_vif1);
            else if (drain == 3)
                kick_channel(ch_gif);
        }
        if (r != result::stalled || !(rekick & (1u << n)))
            break;
    }
    running &= ~(1u << n);
}

// ---- Memory and peers ------------------------------------------------------

u8* ee_dmac::span(u32 address, u32* available) const {
    *available = 0;
    if (!r5900)
        return nullptr;
    // Bit 31 of a channel address selects the scratchpad: 0x80000010 becomes 0x70000010 before
    // translation.
    if (address & 0x80000000)
        address = scratchpad_base + (address & scratchpad_mask);
    return r5900->host_span(address, available);
}

// Returns how many quadwords were taken; fewer than offered makes the caller stall. A channel with
// no peer takes everything and so completes, while sif1 without an I/O processor controller takes
// nothing and waits.
u32 ee_dmac::offer(u32 n, const u8* data, u32 quadwords) {
    if (quadwords == 0)
        return 0;
    if (n == ch_sif1)
        return dmac ? dmac->write_sif1_data(reinterpret_cast<const u32*>(data), quadwords) : 0;
    if (n == ch_to_spr) {
        u32 offset = regs.ch[n][sadr];
        for (u32 q = 0; q < quadwords; ++q)
            std::memcpy(scratchpad_quadword(offset + 16 * q), data + 16 * q, 16);
        // Moved on here so that the next block of a chain continues in the scratchpad where this
        // one stopped.
        regs.ch[n][sadr] = offset + 16 * quadwords;
        return quadwords;
    }
    if (peers[n])
        return peers[n]->dma_write(data, quadwords);
    print_message("unhandled dma write ch=%d\n", n);
    log_printf(log_dmac2, "ps2dmac: dma write %d %08x,%d\n", n, regs.ch[n][madr], quadwords);
    return quadwords;
}

u32 ee_dmac::request(u32 n, u8* data, u32 quadwords) {
    if (quadwords == 0)
        return 0;
    if (n == ch_sif0)
        return dmac ? dmac->read_sif0_data(reinterpret_cast<u32*>(data), quadwords) : 0;
    if (n == ch_from_spr) {
        u32 offset = regs.ch[n][sadr];
        for (u32 q = 0; q < quadwords; ++q)
            std::memcpy(data + 16 * q, scratchpad_quadword(offset + 16 * q), 16);
        regs.ch[n][sadr] = offset + 16 * quadwords;
        return quadwords;
    }
    u32 got = peers[n] ? peers[n]->dma_read(data, quadwords) : ee_dma_peer::unhandled;
    // The unhandled value is ~0u and must not reach the callers, which subtract the count from
    // qwc. It is turned into a full count, with the buffer filled with 0xcc.
    if (got != ee_dma_peer::unhandled)
        return got;
    print_message("unhandled dma read ch=%d\n", n);
    log_printf(log_dmac2, "ps2dmac: dma read %d %08x,%d\n", n, regs.ch[n][madr], quadwords);
    std::memset(data, 0xcc, 16 * size_t(quadwords));
    return quadwords;
}

// Sends what is left of the current block. If qwc is 8 and the peer takes 3, qwc becomes 5, madr
// rises by 0x30 and the result is stalled; the next call offers the remaining 5.
ee_dmac::result ee_dmac::source_block(u32 n) {
    auto& c = regs.ch[n];
    if (c[qwc] == 0)
        return result::done;
    if (regs.flags[n] & block_in_ring)
        return ring_block(n);
    u32 available;
    const u8* p = span(c[madr], &available);
    if (!p) {
        print_message("ps2dmac: write to illegal address %08x\n", c[madr]);
        bus_error();
        return result::error;
    }
    u32 want = c[qwc];
    u32 fits = std::min(want, available / 16);
    u32 took = offer(n, p, fits);
    c[qwc] -= took;
    c[madr] += 16 * took;
    log_printf(log_dmac2, "ps2dmac: qwc=%d\n", c[qwc]);
    // Tells the end of memory from a busy peer: with 4 quadwords of memory left and 10 wanted,
    // taking all 4 is an error, taking 2 is a stall. If no whole quadword fits, both counts are 0
    // and it is an error too.
    if (took == fits && fits < want) {  // the block runs past its memory
        print_message("ps2dmac: write to illegal address %08x\n", c[madr]);
        bus_error();
        return result::error;
    }
    return c[qwc] ? result::stalled : result::done;
}

// A cnt block of the drain, read from the ring as the scratchpad fills it.
ee_dmac::result ee_dmac::ring_block(u32 n) {
    auto& c = regs.ch[n];
    // An rbsr of 0x3ff0 gives a ring of 0x4000 bytes, or 1024 quadwords.
    u32 size = (regs.global[rbsr] | 15) + 1;
    u32 available;
    const u8* base = span(regs.global[rbor], &available);
    if (!base || available < size) {
        print_message("ps2dmac: illegal rbor address %08x\n", regs.global[rbor]);
        bus_error();
        return result::error;
    }
    // The kick inside the loop can raise mfifo_qwc again, so a block longer than the ring's
    // present contents can still finish in one call.
    while (c[qwc] && mfifo_qwc) {
        u32 pos = ((c[madr] - regs.global[rbor]) % size) & ~15u;
        // A piece stops at the ring's end so that it stays contiguous. At position 0x3ff0 of a
        // 0x4000-byte ring only one quadword goes out, and madr then wraps to rbor.
        u32 piece = std::min({c[qwc], mfifo_qwc, (size - pos) / 16});
        u32 took = offer(n, base + pos, piece);
        c[qwc] -= took;
        mfifo_qwc -= took;
        c[madr] = regs.global[rbor] + (pos + 16 * took) % size;
        // The space just freed may let a stalled scratchpad channel continue. The flag is held
        // around the call only, so fills started by the guest still wake the drain.
        regs.flags[ch_from_spr] |= drain_kick;
        kick_channel(ch_from_spr);
        regs.flags[ch_from_spr] &= ~drain_kick;
        if (took < piece)
            break;
    }
    // Bit 14 reports the empty ring. It raises the interrupt only if its enable, bit 30, is set.
    if (mfifo_qwc == 0) {
        regs.global[stat] |= 1u << 14;
        update_interrupt();
    }
    log_printf(log_dmac2, "ps2dmac: qwc=%d\n", c[qwc]);
    return c[qwc] ? result::stalled : result::done;
}

ee_dmac::result ee_dmac::dest_block(u32 n) {
    auto& c = regs.ch[n];
    if (c[qwc] == 0)
        return result::done;
    u32 available;
    u8* p = span(c[madr], &available);
    if (!p) {
        print_message("ps2dmac: read to illegal address %08x\n", c[madr]);
        bus_error();
        return result::error;
    }
    u32 want = c[qwc];
    u32 fits = std::min(want, available / 16);
    u32 got = request(n, p, fits);
    // Uses madr before it advances, so the range covers exactly the bytes just written to main
    // memory. Scratchpad addresses, with bit 31 set, are left out.
    if (got && ps2_cpu && !(c[madr] & 0x80000000))
        ps2_cpu->invalidate_code(c[madr], c[madr] + 16 * got);
    c[qwc] -= got;
    c[madr] += 16 * got;
    if (got == fits && fits < want) {
        print_message("ps2dmac: read to illegal address %08x\n", c[madr]);
        bus_error();
        return result::error;
    }
    return c[qwc] ? result::stalled : result::done;
}

// Finishes the block at hand before it looks at flags or reads another tag. That order makes a
// resumed chain continue its interrupted block, and lets the block of a last tag go out before the
// chain ends.
ee_dmac::result ee_dmac::source_chain(u32 n) {
    auto& c = regs.ch[n];
    for (u32 tags = 0;; ++tags) {
        if (tags == chain_tag_limit)
            return endless_chain(n);
        result r = source_block(n);
        if (r == result::stalled)
            return r;
        // Describes the finished block only; the next tag sets it again if its data also lies in
        // the ring.
        regs.flags[n] &= ~block_in_ring;
        if (r == result::error || (regs.flags[n] & (chain_ended | tag_irq)))
            return result::done;
        bool from_ring = false;
        if (is_drain(n)) {
            const u32 size = (regs.global[rbsr] | 15) + 1;
            // A tag's next address may have run past the ring: with rbor 0x100000 and size 0x4000,
            // 0x104020 wraps to 0x100020.
            c[tadr] = regs.global[rbor] + ((c[tadr] - regs.global[rbor]) % size & ~15u);
            // The ring is empty when it holds nothing (a full ring also has
            // its read and write positions equal).
            if (mfifo_qwc == 0) {
                regs.flags[ch_from_spr] |= drain_kick;
                kick_channel(ch_from_spr);
                regs.flags[ch_from_spr] &= ~drain_kick;
                if (mfifo_qwc == 0)
                    return result::stalled;
            }
            // The tag occupies a ring quadword of its own, apart from the blocks that ring_block
            // counts.
            if (mfifo_qwc)
                --mfifo_qwc;
            from_ring = true;
        }
        u32 available;
        const u8* t = span(c[tadr], &available);
        if (!t || available < 16) {
            print_message("ps2dmac: illegal tag address = %08x\n", c[tadr]);
            bus_error();
            return result::done;
        }
        u32 tag[4];
        std::memcpy(tag, t, 16);
        // With bit 6 set the tag goes to the unit ahead of its data. The VIF channels get the
        // first two words as zero and only the last two from the tag.
        if (c[chcr] & 0x40) {
            u32 sent[4] = {tag[0], tag[1], tag[2], tag[3]};
            if (n <= ch_vif1)
                sent[0] = sent[1] = 0;
            if (offer(n, reinterpret_cast<const u8*>(sent), 1) == 0) {
                // Puts the tag back in the count. tadr, qwc and chcr are still untouched, so the
                // next kick reads and offers the same tag again.
                if (from_ring)
                    ++mfifo_qwc;
                return result::stalled;
            }
        }
        u32 id = (tag[0] >> 28) & 7;
        c[qwc] = tag[0] & 0xffff;
        // The high half of chcr mirrors the latest tag; the low half keeps the guest's mode and
        // interrupt enable and the call depth.
        c[chcr] = (c[chcr] & 0xffff) | (tag[0] & 0xffff0000);
        log_printf(log_dmac2, "ps2dmac: source tag@%08x = %08x %08x %08x %08x [id=%d]\n", c[tadr], tag[0], tag[1],
                   tag[2], tag[3], id);
        u32 next = c[tadr] + 16;
        u32 asp = chcr_field(c[chcr], 4, 3);
        switch (id) {
        case 0:  // refe
            c[madr] = tag[1];
            c[tadr] = next;
            regs.flags[n] |= chain_ended;
            break;
        case 1:  // cnt
            // A tag at 0x1000 with qwc 4 has its data at 0x1010 and the following tag at 0x1050.
            c[madr] = next;
            c[tadr] = next + 16 * c[qwc];
            break;
        case 2:  // next
            c[madr] = next;
            c[tadr] = tag[1];
            break;
        case 3:  // ref
        case 4:  // refs
            c[madr] = tag[1];
            c[tadr] = next;
            break;
        case 5:  // call
            c[madr] = next;
            // Two return addresses are all there is, so a third nested call ends the chain once
            // its own block is sent.
            if (asp >= 2) {
                regs.flags[n] |= chain_ended;
                break;
            }
            // Depth 0 saves to asr0 and depth 1 to asr1. The saved address lies after this tag's
            // data, which is where ret resumes.
            c[asp == 0 ? asr0 : asr1] = next + 16 * c[qwc];
            c[tadr] = tag[1];
            c[chcr] = (c[chcr] & ~0x30u) | (asp + 1) << 4;
            break;
        case 6:  // ret
            c[madr] = next;
            if (asp == 0) {
                regs.flags[n] |= chain_ended;
                break;
            }
            // The inverse of call: depth 2 takes asr1 and depth 1 takes asr0, then the depth drops
            // by one.
            c[tadr] = c[asp == 1 ? asr0 : asr1];
            c[chcr] = (c[chcr] & ~0x30u) | (asp - 1) << 4;
            break;
        default:  // end
            c[madr] = next;
            regs.flags[n] |= chain_ended;
            break;
        }
        // The drain's blocks that follow their tag lie in the ring too.
        if (from_ring && c[madr] == next)
            regs.flags[n] |= block_in_ring;
        // Needs both the tag's top bit and the guest's enable, bit 7. Only the flag is set here,
        // so the tag's block is still transferred before the chain stops.
        if ((tag[0] & 0x80000000) && (c[chcr] & 0x80))
            regs.flags[n] |= tag_irq;
    }
}

// A chain that never ends (a tag that leads back to itself, or a source
// that always has another tag) keeps its channel busy for ever, as on the
// console; the host stops walking it after this many tags in one start.
ee_dmac::result ee_dmac::endless_chain(u32 n) {
    print_message("ps2dmac: channel %d [%s] read %u tags without an end; it stays busy\n", n, channel_name(n),
                  chain_tag_limit);
    return result::stalled;
}

// Like source_chain, but the tags arrive from the unit ahead of their data instead of being read
// at tadr, and each carries its own destination address.
ee_dmac::result ee_dmac::dest_chain(u32 n) {
    auto& c = regs.ch[n];
    for (u32 tags = 0;; ++tags) {
        if (tags == chain_tag_limit)
            return endless_chain(n);
        result r = dest_block(n);
        if (r == result::stalled)
            return r;
        if (r == result::error || (regs.flags[n] & (chain_ended | tag_irq)))
            return result::done;
        u32 tag[4];
        // At this point qwc is 0, so a stall here resumes by asking for the tag again.
        if (request(n, reinterpret_cast<u8*>(tag), 1) == 0)
            return result::stalled;
        u32 id = (tag[0] >> 28) & 7;
        log_printf(log_dmac2, "ps2dmac: dest tag = %08x %08x %08x %08x [id=%d]\n", tag[0], tag[1], tag[2], tag[3],
                   id);
        c[chcr] = (c[chcr] & 0xffff) | (tag[0] & 0xffff0000);
        c[qwc] = tag[0] & 0xffff;
        c[madr] = tag[1];
        if (id == 0) {
            regs.global[stadr] = tag[1];
        } else if (id == 7) {
            regs.flags[n] |= chain_ended;
        } else if (id != 1) {
            // Ends the channel with the tag's qwc and madr loaded but none of its data moved.
            print_message("ps2dmac: illegal dest chain id %d\n", id);
            return result::done;
        }
        if ((tag[0] & 0x80000000) && (c[chcr] & 0x80))
            regs.flags[n] |= tag_irq;
    }
}

ee_dmac::result ee_dmac::mfifo_fill() {
    auto& c = regs.ch[ch_from_spr];
    u32 size = (regs.global[rbsr] | 15) + 1;
    u32 available;
    u8* base = span(regs.global[rbor], &available);
    if (!base || available < size) {
        print_message("ps2dmac: illegal rbor address = %08x\n", regs.global[rbor]);
        bus_error();
        return result::done;
    }
    // With 1020 of 1024 quadwords held and a qwc of 10, there is room for 4; those are copied, 6
    // remain and the channel stalls until the drain frees space.
    u32 room = size / 16 > mfifo_qwc ? size / 16 - mfifo_qwc : 0;
    u32 count = std::min(c[qwc], room);
    u32 pos = ((c[madr] - regs.global[rbor]) % size) & ~15u;
    u32 from = c[sadr];
    for (u32 q = 0; q < count; ++q) {
        std::memcpy(base + pos, scratchpad_quadword(from + 16 * q), 16);
        pos = (pos + 16) % size;
    }
    // New data means the ring is no longer empty, so bit 14 goes off. The copy may have wrapped,
    // so the whole ring is invalidated rather than one range.
    if (count) {
        regs.global[stat] &= ~(1u << 14);
        if (ps2_cpu)
            ps2_cpu->invalidate_code(regs.global[rbor], regs.global[rbor] + size);
    }
    c[qwc] -= count;
    mfifo_qwc += count;
    c[sadr] = from + 16 * count;
    c[madr] = regs.global[rbor] + pos;
    return c[qwc] ? result::stalled : result::done;
}

// ---- State -------------------------------------------------------------

std::array<state_field, ee_dmac::channel_count * ee_dmac::channel_words + ee_dmac::global_words + 2 +
                            ee_dmac::channel_count>
ee_dmac::fields(registers& r) {
    // The order of these 109 words is the layout of the saved chunk, shared by saving and loading;
    // a change to it makes existing chunks load into the wrong registers.
    std::array<state_field, channel_count * channel_words + global_words + 2 + channel_count> f{};
    size_t i = 0;
    for (auto& ch : r.ch)
        for (u32& w : ch)
            f[i++] = field(w);
    for (u32& w : r.global)
        f[i++] = field(w);
    f[i++] = field(r.enabler);
    f[i++] = field(r.enablew);
    for (u32& w : r.flags)
        f[i++] = field(w);
    return f;
}

bool ee_dmac::save_state(state_writer& writer) { return write_chunk(writer, chunk_id, fields(regs)); }

bool ee_dmac::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    // Reads into a copy, so a chunk that is cut short leaves the live registers as they were.
    registers r = regs;
    if (!read_fields(reader, fields(r)))
        return refuse_chunk("ps2dmac", "it is cut short");
    regs = r;
    return true;
}
