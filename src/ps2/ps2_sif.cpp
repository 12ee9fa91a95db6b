/*
 * Keeps sixteen words that two processors reach through the same handlers; the address tells which
 * side is writing, and so whether a write stores, sets, clears or is dropped. Reads do not depend
 * on the side. The DMA busy calls change the same control word as register writes do, so a
 * channel's start or end shows in the next control read.
 */
#include "src/ps2/ps2_sif.h"

#include "platform/log.h"
#include "platform/state_stream.h"

namespace {

// Only the top byte decides: 0x05000040 is the I/O processor's, 0x1000f240 and 0x1d000040 are the
// EE's.
bool from_iop(u32 address) { return (address >> 24) == 0x05; }

// The busy bits a SIF channel sets when it starts and clears when it ends.
struct busy_row {
    u32 set, clear;
};
// Rows are EE channels 5, 6 and 7; clear also covers handshake bits 0x20, 0x40 and 0x80, and for
// channel 6 bit 8, which the EE writes.
constexpr busy_row busy_bits[3] = {{0x2000, 0x2020}, {0x4000, 0x4140}, {0x8000, 0x8080}};

}  // namespace

sif_device::sif_device() { regs.words[ctrl] = ctrl_reset; }

void sif_device::set_dma_busy(u32 ee_channel) {
    if (ee_channel >= 5 && ee_channel <= 7)
        regs.words[ctrl] |= busy_bits[ee_channel - 5].set;
}

void sif_device::clear_dma_busy(u32 ee_channel) {
    if (ee_channel >= 5 && ee_channel <= 7)
        regs.words[ctrl] &= ~busy_bits[ee_channel - 5].clear;
}

u32 sif_device::read32(u32 address) {
    // At most 0xff / 16 = 15, so the index stays inside the 16 words.
    u32 n = (address & 0xff) / 16;
    u32 value = regs.words[n];
    switch (n) {
    case mscom: log_printf(log_sif, "ps2sif: read mscom[%08x]  = %08x\n", address, value); break;
    case smcom: log_printf(log_sif, "ps2sif: read smcom[%08x]  = %08x\n", address, value); break;
    case msflag: log_printf(log_sif, "ps2sif: read msflag[%08x]  = %08x\n", address, value); break;
    case smflag: log_printf(log_sif, "ps2sif: read smflag[%08x]  = %08x\n", address, value); break;
    case ctrl:
        // Only the returned value gains these bits; the stored word keeps its own.
        value |= 0xf00002;
        log_printf(log_sif, "ps2sif: read ctrl[%08x]  = %08x\n", address, value);
        break;
    default: log_printf(log_sif, "ps2sif: read unknown register %08x = %08x\n", address, value); break;
    }
    return value;
}

void sif_device::write32(u32 address, u32 value) {
    u32 n = (address & 0xff) / 16;
    bool iop = from_iop(address);
    u32& w = regs.words[n];
    switch (n) {
    case mscom:
        log_printf(log_sif, "ps2sif: write mscom[%08x] = %08x\n", address, value);
        if (!iop)
            w = value;
        break;
    case smcom:
        log_printf(log_sif, "ps2sif: write smcom[%08x] = %08x\n", address, value);
        if (iop)
            w = value;
        break;
    case msflag:
        w = iop ? w & ~value : w | value;
        log_printf(log_sif, "ps2sif: write msflag[%08x] = %08x, new = %08x\n", address, value, w);
        break;
    case smflag:
        w = iop ? w | value : w & ~value;
        log_printf(log_sif, "ps2sif: write smflag[%08x] = %08x, new = %08x\n", address, value, w);
        break;
    case ctrl:
        if (iop) {
            if (value & 0xa0) {
                w &= ~0xd000u;
                w |= 0x2000;
            }
            // The written bits among 4-7 act as a group: any overlap with the word clears them
            // all, otherwise all are set. From 0xf0000002, writing 0x20 gives 0xf0002022, and
            // writing it again gives 0xf0002002.
            u32 handshake = value & 0xf0;
            if (handshake & w)
                w &= ~handshake;
            else
                w |= handshake;
        } else {
            w = (w & ~0x100u) | (value & 0x100);
        }
        log_printf(log_sif, "ps2sif: write ctrl[%08x] = %08x, new = %08x\n", address, value, w);
        break;
    default:
        log_printf(log_sif, "ps2sif: write unknown register %08x = %08x\n", address, value);
        w = value;
        break;
    }
}

// The order here is the chunk's layout, and the entries refer to r, which must outlive them.
std::array<state_field, sif_device::word_count + 2> sif_device::fields(registers& r) {
    std::array<state_field, word_count + 2> f{};
    for (u32 i = 0; i < word_count; ++i)
        f[i] = field(r.words[i]);
    f[word_count] = field(r.spare[0]);
    f[word_count + 1] = field(r.spare[1]);
    return f;
}

bool sif_device::save_state(state_writer& writer) { return write_chunk(writer, chunk_id, fields(regs)); }

bool sif_device::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    registers r = regs;
    if (!read_fields(reader, fields(r)))
        return refuse_chunk("ps2sif", "it is cut short");
    regs = r;
    return true;
}
