/*
 * Decodes GIF packets into GS register writes and image data, and gathers the EE's 64-bit FIFO
 * writes into quadwords for the units behind them. Data enters through transfer, which keeps its
 * place in the current tag between calls, so a tag may be split anywhere between quadwords. One
 * path owns the unit while a tag has data left; others are refused, noted in path_requests and
 * restarted by a DMA kick. Path 1 packets instead interrupt the owner, whose state is set aside
 * and restored.
 */
#include "src/ps2/ps2_gif.h"

#include <algorithm>
#include <cstring>

#include "mips/src/mips_base.h"
#include "platform/log.h"
#include "src/ps2/ps2_dmac.h"
#include "src/ps2/ps2_gs.h"

namespace {

constexpr const char* register_names[gif_unit::register_count] = {"ctrl", "mode", "stat",  "tag0",  "tag1",
                                                                  "tag2", "tag3", "cnt",   "p3cnt", "p3tag"};
constexpr const char* window_names[4] = {"vif0", "vif1", "gif", "ipu"};

// GS register numbers the PACKED descriptors name.
enum : u32 { gs_prim = 0x00, gs_rgbaq = 0x01, gs_st = 0x02, gs_uv = 0x03, gs_xyzf2 = 0x04, gs_xyz2 = 0x05,
             gs_fog = 0x0a, gs_xyzf3 = 0x0c, gs_xyz3 = 0x0d };

// Copies the bytes because the packet pointer need not be aligned for a 64-bit load.
u64 word64(const u8* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return v;
}

u32 word32(const u8* p, u32 i) {
    u32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

}  // namespace

void gs_gif_link::write_register(u32 number, u64 value) {
    if (gs)
        gs->write_register(number, value);
}

void gs_gif_link::write_image(const u64* data, size_t count, const u8* origin) {
    if (gs)
        gs->write_image(data, count, origin);
}

size_t gs_gif_link::read_image(u8* out, size_t count) {
    if (gs)
        return gs->read_image(out, count);
    // With no GS the caller still gets a full count and defined, zero data, so a read-back can
    // complete.
    std::memset(out, 0, 16 * count);
    return count;
}

// ---- GIF -----------------------------------------------------------------

gif_unit::gif_unit(gif_gs_port* gs_, ee_dmac* dmac_) : gs(gs_), dmac(dmac_) { reset(); }

// Drops the tag in progress, path ownership and waiting requests. The last q value is left alone,
// and the old tag no longer matters because remaining is 0.
void gif_unit::reset() {
    s.regs.fill(0);
    s.remaining = s.pad = 0;
    s.current_path = s.path_requests = 0;
}

u32 gif_unit::read32(u32 address) {
    u32 i = (address >> 4) & 15;
    u32 value = 0;
    if (i < register_count) {
        value = s.regs[i];
        log_printf(log_gif, "ps2gif: read %s = %08x\n", register_names[i], value);
    } else {
        // The six slots after the named registers expose decoder state. The index is at most 15,
        // so i - register_count stays within 0 to 5.
        const u32 extra[6] = {s.remaining, s.pad, s.q, s.current_path, s.path_requests, s.reg_index};
        value = extra[i - register_count];
        log_printf(log_gif, "ps2gif: read [%d] = %08x\n", i, value);
    }
    return value;
}

void gif_unit::write32(u32 address, u32 value) {
    u32 i = (address >> 4) & 15;
    log_printf(log_gif, "ps2gif: write %s = %08x\n", i < register_count ? register_names[i] : "?", value);
    u32& st = s.regs[r_stat];
    if ((address & 0xff) == 0x00) {
        // The reset comes first because it clears stat; bit 3 is then set from the same written
        // value.
        if (value & 1)
            reset();
        st = (value & 4) ? st | 8 : st & ~8u;
    } else if ((address & 0xff) == 0x10) {
        log_printf(log_gif, "ps2gif: write mode= %08x\n", value);
        st = (value & 1) ? st | 1 : st & ~1u;
        st = (value & 4) ? st | 4 : st & ~4u;
    }
}

void gif_unit::set_path3_mask(bool on) {
    s.regs[r_stat] = on ? s.regs[r_stat] | 1 : s.regs[r_stat] & ~1u;
    // A refused path 3 does not retry by itself, so lifting the mask has to kick it. If another
    // path holds the unit, the end of that path's tag does so instead.
    if (!on && s.current_path == 0 && (s.path_requests & 8))
        restart_path();
}

u32 gif_unit::nreg() const {
    // A count field of 0 means 16 descriptors.
    u32 n = s.tag[1] >> 28;
    return n ? n : 16;
}

u32 gif_unit::descriptor() const {
    u64 regs = u64(s.tag[3]) << 32 | s.tag[2];
    // reg_index is a bit offset, not a descriptor number: 8 selects the third 4-bit descriptor. It
    // must stay below 64 for the shift to be defined.
    return static_cast<u32>(regs >> s.reg_index) & 15;
}

void gif_unit::next_descriptor() {
    // Wraps after the tag's own descriptor count: with three descriptors it runs 0, 4, 8 and back
    // to 0.
    s.reg_index += 4;
    if (s.reg_index >= nreg() * 4)
        s.reg_index = 0;
}

void gif_unit::start_tag(const u8* quadword, u32 path) {
    for (u32 i = 0; i < 4; ++i)
        s.tag[i] = word32(quadword, i);
    u64 low = word64(quadword);
    u32 nloop = low & 0x7fff;
    u32 flg = (low >> 58) & 3;
    log_printf(log_gif, "giftag: nloop=%d eop=%d pre=%d prim=%d flg=%d nreg=%d regs=%016llx\n", nloop,
               u32(low >> 15) & 1, u32(low >> 46) & 1, u32(low >> 47) & 0x7ff, flg, u32(low >> 60),
               static_cast<unsigned long long>(word64(quadword + 8)));
    if ((low >> 46) & 1)
        gs->write_register(gs_prim, (low >> 47) & 0x7ff);
    // remaining counts 64-bit words, not quadwords. Two loops of three descriptors make 12 words
    // when packed, two for each descriptor, but 6 in reglist form, one for each.
    if (flg == packed)
        s.remaining = nloop * nreg() * 2;
    else if (flg == reglist)
        s.remaining = nloop * nreg();
    else
        s.remaining = nloop * 2;
    s.reg_index = 0;
    // Only a reglist can have an odd count. Three loops of three registers give 9 words, and one
    // word of padding fills the fifth quadword.
    s.pad = s.remaining & 1;
    // A tag without data takes no ownership, so the path stays free for others.
    if (s.remaining)
        s.current_path = path;
}

void gif_unit::packed_entry(const u8* p) {
    u32 w0 = word32(p, 0), w1 = word32(p, 1), w2 = word32(p, 2), w3 = word32(p, 3);
    u64 low = word64(p);
    // Bit 15 of the top word picks the xyz3 and xyzf3 registers, which store a vertex without
    // drawing.
    bool adc = (w3 >> 15) & 1;
    u32 d = descriptor();
    switch (d) {
    case 0: gs->write_register(gs_prim, low); break;
    case 1:
        // Packs one byte from each word: 0x80, 0x40, 0x20 and 0xff give 0xff204080. The upper half
        // is the q kept from the latest st entry, so st has to come before the colour it belongs
        // to.
        gs->write_register(gs_rgbaq, (w0 & 0xff) | (w1 & 0xff) << 8 | (w2 & 0xff) << 16 | (w3 & 0xffu) << 24 |
                                         u64(s.q) << 32);
        break;
    case 2:
        s.q = w2;
        gs->write_register(gs_st, low);
        break;
    case 3: gs->write_register(gs_uv, (w0 & 0x3fff) | (w1 & 0x3fff) << 16); break;
    case 4:
        // z and fog sit four bits up in their words, hence the shifts before they are placed at
        // bits 32 and 56.
        gs->write_register(adc ? gs_xyzf3 : gs_xyzf2, (w0 & 0xffff) | (w1 & 0xffff) << 16 |
                                                          u64((w2 >> 4) & 0xffffff) << 32 |
                                                          u64((w3 >> 4) & 0xff) << 56);
        break;
    case 5: gs->write_register(adc ? gs_xyz3 : gs_xyz2, (w0 & 0xffff) | (w1 & 0xffff) << 16 | u64(w2) << 32); break;
    case 10: gs->write_register(gs_fog, u64((w3 >> 4) & 0xff) << 56); break;
    // The entry names its own target register in the third word, with the value in the low 64
    // bits.
    case 14: gs->write_register(w2 & 0xff, low); break;
    case 15: break;
    default: gs->write_register(d, low); break;
    }
}

// Takes either nothing or the whole buffer: 0 when the path is refused, otherwise the full count,
// because the loop runs until the data is used up. A DMA channel reads 0 as a stall and waits for
// the kick from restart_path.
u32 gif_unit::transfer(const u8* data, u32 quadwords, u32 path) {
    if (s.current_path != 0 && s.current_path != path) {
        if (path >= 1 && path <= 3)
            s.path_requests |= 1u << path;
        print_message("gif: path %d blocked (cur_path=%d)\n", path, s.current_path);
        log_printf(log_gif, "gif: path %d blocked (cur_path=%d)", path, s.current_path);
        return 0;
    }
    // A masked path 3 finishes the tag it is in and then waits for the
    // mask to be lifted.
    if (path == 3 && (s.regs[r_stat] & 1) && s.current_path == 0) {
        s.path_requests |= 8;
        log_printf(log_gif, "gif: path 3 masked");
        return 0;
    }
    const u32 words = 2 * quadwords;
    u32 pos = 0;
    while (pos < words) {
        if (s.remaining == 0) {
            // Rounds an odd position up to the next quadword before the tag is read.
            pos = (pos + 1) & ~1u;  // a tag starts a quadword
            if (pos >= words)
                break;
            start_tag(data + 8 * pos, path);
            pos += 2;
            continue;
        }
        // Taken from the stored tag, not from the data, because this call may begin in the middle
        // of a tag.
        u32 flg = (s.tag[1] >> 26) & 3;
        if (flg == packed) {
            while (s.remaining && pos + 2 <= words) {
                packed_entry(data + 8 * pos);
                next_descriptor();
                s.remaining -= 2;
                pos += 2;
            }
        } else if (flg == reglist) {
            while (s.remaining && pos < words) {
                u32 d = descriptor();
                // Descriptors 14 and 15 write nothing here, but their word is still consumed.
                if (d < 14)
                    gs->write_register(d, word64(data + 8 * pos));
                next_descriptor();
                --s.remaining;
                ++pos;
            }
        } else {
            u32 n = std::min(s.remaining, words - pos);
            // Copied in pieces of up to 64 words so that the GS gets aligned data; the original
            // address goes along as the origin.
            u64 image[64];
            for (u32 done = 0; done < n;) {
                u32 piece = std::min<u32>(n - done, 64);
                std::memcpy(image, data + 8 * (pos + done), 8 * size_t(piece));
                gs->write_image(image, piece, data + 8 * (pos + done));
                done += piece;
            }
            s.remaining -= n;
            pos += n;
        }
        // The path is released as the tag runs out, before the padding is skipped, so the next tag
        // in this buffer claims it anew.
        if (s.remaining == 0) {
            s.current_path = 0;
            pos += s.pad;
            s.pad = 0;
        }
    }
    // During a path 1 packet the unit looks free between tags, but another path's saved tag may be
    // waiting; in_path1 holds restarts back until that state is settled.
    if (s.current_path == 0 && s.path_requests && !in_path1)
        restart_path();
    return quadwords - (words - std::min(pos, words)) / 2;
}

// Serves one request per call, lowest path first. The bit is cleared before the kick because the
// kick can re-enter transfer, which sets it again if the path is refused once more.
void gif_unit::restart_path() {
    if (s.path_requests & 2) {
        print_message("gif: kicking path 1\n");
        log_printf(log_gif, "gif: kicking path 1");
        s.path_requests &= ~2u;
    } else if (s.path_requests & 4) {
        print_message("gif: kicking path 2\n");
        log_printf(log_gif, "gif: kicking path 2");
        s.path_requests &= ~4u;
        if (dmac)
            dmac->kick_channel(ee_dmac::ch_vif1);
    } else if (s.path_requests & 8) {
        print_message("gif: kicking path 3\n");
        log_printf(log_gif, "gif: kicking path 3");
        s.path_requests &= ~8u;
        if (dmac)
            dmac->kick_channel(ee_dmac::ch_gif);
    }
}

// Sends a packet from a memory that wraps, from data_end back to data_start, one tag at a time
// until a tag has its end bit. Returns false only if the limit stopped it first; a start outside
// the memory sends nothing and returns true.
bool gif_unit::transfer_path1(const u8* packet, const u8* data_end, const u8* data_start) {
    if (packet < data_start || packet >= data_end || data_end - data_start < 16)
        return true;
    // A packet that would take over another path's tag part-way keeps that
    // path's place: it is set aside and given back after the packet.
    saved other = s;
    in_path1 = true;
    // Makes the unit look idle, so the first quadword is read as a tag and path 1 is not refused
    // by the owner just saved.
    s.remaining = s.pad = 0;
    s.current_path = 0;
    const u32 memory_quadwords = static_cast<u32>((data_end - data_start) / 16);
    const u8* p = packet;
    bool eop = false;
    // A packet with no end in sight stops after going twice round memory.
    for (u32 sent = 0; !eop && sent < 2 * memory_quadwords;) {
        transfer(p, 1, 1);
        // Read straight after the tag's quadword, but the tag's data is still sent below before
        // the loop ends.
        eop = (s.tag[0] >> 15) & 1;
        p += 16;
        ++sent;
        if (p >= data_end)
            p = data_start;
        while (s.remaining && sent < 2 * memory_quadwords) {
            // Stops at the end of memory or the end of the tag, whichever is nearer. The division
            // rounds up, so 9 remaining words take 5 quadwords, padding included.
            u32 n = std::min(static_cast<u32>((data_end - p) / 16), (s.remaining + 1) / 2);
            transfer(p, n, 1);
            p += 16 * n;
            sent += n;
            if (p >= data_end)
                p = data_start;
        }
    }
    if (!eop)
        log_printf(log_gif, "gif: path 1 packet without an end stopped\n");
    // Restoring the copy would lose requests noted during the packet, so they are merged in first.
    // If no tag was interrupted, the new state stays, and only ownership and leftover counts are
    // cleared.
    if (other.current_path != 0) {
        other.path_requests |= s.path_requests;
        s = other;
    } else {
        s.current_path = 0;
        s.remaining = s.pad = 0;
    }
    in_path1 = false;
    if (s.current_path == 0 && s.path_requests)
        restart_path();
    return eop;
}

// Fixes the chunk layout at 20 words for both saving and loading, so the order must not change.
std::array<state_field, gif_unit::register_count + 6 + 4> gif_unit::fields(saved& v) {
    std::array<state_field, register_count + 6 + 4> f{};
    size_t i = 0;
    for (u32& w : v.regs)
        f[i++] = field(w);
    for (u32* w : {&v.remaining, &v.pad, &v.q, &v.current_path, &v.path_requests, &v.reg_index})
        f[i++] = field(*w);
    for (u32& w : v.tag)
        f[i++] = field(w);
    return f;
}

bool gif_unit::save_state(state_writer& writer) { return write_chunk(writer, chunk_id, fields(s)); }

bool gif_unit::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    saved v = s;
    if (!read_fields(reader, fields(v)))
        return refuse_chunk("ps2gif", "it is cut short");
    // These limits protect the decoder: the descriptor shift is undefined from 64 upwards, and
    // padding is never more than one word.
    if (v.current_path > 3 || v.reg_index >= 64 || v.pad > 1)
        return refuse_chunk("ps2gif", "its path or descriptor index is out of range");
    s = v;
    return true;
}

// ---- FIFO windows ---------------------------------------------------------

ee_fifo::ee_fifo(ee_dma_peer* vif0, ee_dma_peer* vif1, gif_unit* gif_, ee_dma_peer* ipu_)
    : vifs{vif0, vif1}, gif(gif_), ipu(ipu_) {}

void ee_fifo::write64(u32 address, u64 value) {
    // 0x10004000 gives 0 and 0x10007000 gives 3. Lower pages wrap to huge unsigned values, so a
    // single comparison rejects them.
    u32 f = ((address >> 12) & 7) - 4;
    if (f >= 4)
        return;
    u32 half = (address >> 3) & 1;
    log_printf(log_fifo, "ps2fifo: write %s fifo %08x = %016llx\n", window_names[f], address,
               static_cast<unsigned long long>(value));
    // The low half only waits here; writing the high half sends the pair on. The low half
    // therefore has to be written first, or a stale one goes out.
    buffers[f][half] = value;
    if (!half)
        return;
    u8 quadword[16];
    std::memcpy(quadword, buffers[f].data(), 16);
    if (f < 2) {
        if (vifs[f])
            vifs[f]->dma_write(quadword, 1);
    } else if (f == 2) {
        if (gif)
            gif->transfer(quadword, 1, 3);
    } else if (ipu) {
        ipu->dma_write(quadword, 1);
    } else {
        log_printf(log_fifo, "ps2fifo: ipu quadword dropped (no IPU)\n");
    }
}

void ee_fifo::write32(u32 address, u32 value) {
    u32 f = ((address >> 12) & 7) - 4;
    if (f < 2) {
        if (f)
            log_printf(log_fifo, "ps2fifo: write vif1 fifo = %08x\n", value);
        else
            log_printf(log_fifo, "ps2fifo: write vif0 fifo = %08x\n", value);
    } else if (f == 3 && (address & 0x10))
        log_printf(log_fifo, "ps2fifo: write ipu_in fifo\n");
    else
        log_printf(log_fifo, "ps2fifo: write %08x = %08x ignored\n", address, value);
}

u32 ee_fifo::read32(u32 address) {
    u32 f = ((address >> 12) & 7) - 4;
    if (f == 1)
        log_printf(log_fifo, "ps2fifo: read vif1 fifo\n");
    else if (f == 3 && !(address & 0x10))
        log_printf(log_fifo, "ps2fifo: read ipu_out fifo\n");
    else
        log_printf(log_fifo, "ps2fifo: read %08x ignored\n", address);
    return 0;
}

u64 ee_fifo::read64(u32 address) {
    const u32 f = ((address >> 12) & 7) - 4;
    if (f != 3 || (address & 0x10) || !ipu) {
        log_unsupported_read(log_fifo, "ps2fifo", 64, address);
        return 0;
    }
    // Reading the low half fetches a fresh quadword and keeps it; the high half comes from that
    // copy, so it must be read second. The zeroed buffer makes the result 0 if the unit supplies
    // nothing.
    if (!(address & 8)) {
        u8 quadword[16] = {};
        const u32 got = ipu->dma_read(quadword, 1);
        log_printf(log_fifo, "ps2fifo: read ipu_out fifo (%d)\n", got == 1 ? 1 : 0);
        std::memcpy(ipu_out.data(), quadword, 16);
    }
    return ipu_out[(address >> 3) & 1];
}

bool ee_fifo::save_state(state_writer& writer) {
    std::array<state_field, 8> f{};
    size_t i = 0;
    for (auto& b : buffers)
        for (u64& w : b)
            f[i++] = field(w);
    return write_chunk(writer, chunk_id, f);
}

bool ee_fifo::load_state(u32 tag, state_reader& reader) {
    if (tag != chunk_id)
        return false;
    // Fills a copy first, so a short chunk leaves half-written quadwords untouched.
    auto copy = buffers;
    std::array<state_field, 8> f{};
    size_t i = 0;
    for (auto& b : copy)
        for (u64& w : b)
            f[i++] = field(w);
    if (!read_fields(reader, f))
        return refuse_chunk("ps2fifo", "it is cut short");
    buffers = copy;
    return true;
}
