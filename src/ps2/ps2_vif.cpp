/*
 * Turns a stream of 32-bit words into register settings, unpacked vectors in the VU's data memory,
 * microcode, program starts and GIF packets. New data enters through dma_write, which empties the
 * FIFO first, hands the words to process and buffers what process could not take. process is a
 * state machine over d, so a command's data may arrive over several calls. A command that must
 * wait leaves its word unread; program_end then clears the running bit, drains the FIFO and kicks
 * the channel, and the stream goes on. The registers live inside d, so saving the decoder saves
 * them too.
 */
#include "src/ps2/ps2_vif.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>
#include <x86intrin.h>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/ps2/ps2_gif.h"

namespace {

// Indexed by the r_ constants, so the order must follow that enum.
constexpr const char* register_names[vif_device::register_count] = {
    "stat", "fbrst", "err",  "mark",      "cycle", "mode", "num", "mask", "code", "itops", "base", "ofst",
    "tops", "itop",  "top",  "_reserved", "r0",    "r1",   "r2",  "r3",   "c0",   "c1",    "c2",   "c3"};

// The FIFO level field is five bits wide because it counts quadwords, at most 64 / 4 = 16.
enum : u32 {
    stat_running = 1u << 2,
    stat_double_buffer = 1u << 7,
    stat_fifo_shift = 24,
    stat_fifo_bits = 0x1fu << 24,
};

u32 word_at(const u8* p, u32 i) {
    u32 v;
    std::memcpy(&v, p + 4 * size_t(i), 4);
    return v;
}

}  // namespace

// The masks wrap byte addresses at 16 KB for unit 1 and 4 KB for unit 0, in micro and data memory
// alike. set_port makes this object the one the VU calls back for XGKICK, TOP, ITOP and the
// program's end.
vif_device::vif_device(u32 unit_, vu_cpu* vu_, gif_unit* gif_, gif_gs_port* gs_, ee_dmac* dmac_)
    : unit(unit_), vu(vu_), gif(gif_), gs(gs_), dmac(dmac_), memory_mask(unit_ ? 0x3fff : 0xfff),
      fifo_words(unit_ ? 64 : 32) {
    // Kept in the decoder so that load_state can refuse a chunk made for a unit with another
    // memory size.
    d.mask_word = memory_mask;
    if (vu)
        vu->set_port(this);
}

// ---- Registers ------------------------------------------------------------

u32 vif_device::read32(u32 address) {
    // For example 0x10003c50 gives index 5, the mode register. Indices 24 to 31 have no register
    // behind them: they read as zero, and writes to them are dropped.
    u32 i = (address >> 4) & 0x1f;
    u32 value = i < register_count ? regs[i] : 0;
    log_printf(log_vif, "ps2vif%d: read %s = %08x (%08x)\n", unit, i < register_count ? register_names[i] : "?",
               value, ps2_pc());
    return value;
}

void vif_device::write32(u32 address, u32 value) {
    u32 i = (address >> 4) & 0x1f;
    log_printf(log_vif, "ps2vif%d: write %s = %08x (%08x)\n", unit, i < register_count ? register_names[i] : "?",
               value, ps2_pc());
    // The decoder works from this same array, so a new cycle, mode or mask value applies from the
    // next vector on, even in the middle of an UNPACK.
    if (i < register_count)
        regs[i] = value;
}

// ---- The VU's side -------------------------------------------------------

void vif_device::xgkick(const u8* packet, const u8* data_end, const u8* data_start) {
    u64 start = __rdtsc();
    if (gif)
        gif->transfer_path1(packet, data_end, data_start);
    xgkick_time += __rdtsc() - start;
}

void vif_device::debug_stop() { log_printf(log_vif, "ps2vif%d: the unit stopped for the debugger\n", unit); }

// The running bit goes first because draining may start the next program, which sets it again. The
// FIFO is drained before the channel is kicked, so that older words are decoded first and there is
// room for new ones.
void vif_device::program_end() {
    regs[r_stat] &= ~stat_running;
    drain_fifo();
    if (dmac)
        dmac->kick_channel(static_cast<s32>(unit));
}

// ---- DMA entry ---------------------------------------------------------

void vif_device::drain_fifo() {
    // The FIFO is a ring but process needs contiguous words, so each pass offers at most the run
    // up to the ring's end. Taking less than the run means a command is waiting, and trying again
    // at once would not help.
    while (d.fifo_count) {
        u32 run = std::min(d.fifo_count, fifo_words - d.fifo_read);
        u32 took = process(reinterpret_cast<const u8*>(&d.fifo[d.fifo_read]), run);
        d.fifo_read = (d.fifo_read + took) % fifo_words;
        d.fifo_count -= took;
        if (took < run)
            break;
    }
    // The level is rounded up to quadwords: 5 words left show as 2.
    regs[r_stat] = (regs[r_stat] & ~stat_fifo_bits) | ((d.fifo_count + 3) / 4) << stat_fifo_shift;
}

// Returns the quadwords accepted, whether decoded or buffered. New data may be decoded directly
// only when the FIFO is empty; otherwise it would overtake the older words still waiting there.
u32 vif_device::dma_write(const u8* data, u32 quadwords) {
    drain_fifo();
    const u32 words = 4 * quadwords;
    u32 used = 0;  // words taken or buffered
    if (d.fifo_count == 0 && words) {
        used = process(data, words);
        // Example: process stops after 6 of 16 words. Words 4 to 7 are copied to fifo[0..3],
        // fifo_read becomes 2, fifo_count 2, and used becomes 8, so the DMA side still sees whole
        // quadwords and the two words already decoded are skipped.
        if (used < words && (used & 3)) {
            // Stopped inside a quadword: the quadword goes to the FIFO whole.
            u32 first = used & ~3u;
            for (u32 i = 0; i < 4; ++i)
                d.fifo[i] = word_at(data, first + i);
            d.fifo_read = used & 3;
            d.fifo_write = 4;
            d.fifo_count = 4 - (used & 3);
            used = first + 4;
        }
    }
    // The count is rounded up because a partly read quadword still occupies its four slots. With
    // 30 words left in a 32-word ring the sum is 32 and the loop stops, before fifo_write could
    // run over unread words.
    while (used < words && ((d.fifo_count + 3) & ~3u) < fifo_words) {
        for (u32 i = 0; i < 4; ++i) {
            d.fifo[d.fifo_write] = word_at(data, used + i);
            d.fifo_write = (d.fifo_write + 1) % fifo_words;
        }
        d.fifo_count += 4;
        used += 4;
    }
    regs[r_stat] = (regs[r_stat] & ~stat_fifo_bits) | ((d.fifo_count + 3) / 4) << stat_fifo_shift;
    return used / 4;
}

// Unit 1 reads image data back from the GS; otherwise the base class answers.
u32 vif_device::dma_read(u8* data, u32 quadwords) {
    if (unit == 0 || !gs)
        return ee_dma_peer::dma_read(data, quadwords);
    return static_cast<u32>(gs->read_image(data, quadwords));
}

// ---- Decoder -------------------------------------------------------------

u32 vif_device::process(const u8* bytes, u32 count) {
    // Returns the index of the first word not consumed. State and counters stay in d, so the next
    // call resumes exactly there.
    u32 i = 0;
    while (i < count) {
        u32 w = word_at(bytes, i);
        switch (d.state) {
        // A false result means the command has to wait; its word is not counted and will be
        // decoded again from the start.
        case s_command:
            if (!command_word(w))
                return i;
            ++i;
            break;
        case s_stmask:
            regs[r_mask] = w;
            d.state = s_command;
            ++i;
            break;
        case s_strow:
        case s_stcol:
            // d.count is the index within the four row or column registers here, counting up,
            // unlike the other states, where it counts down.
            regs[(d.state == s_strow ? r_r0 : r_c0) + d.count] = w;
            if (++d.count == 4)
                d.state = s_command;
            ++i;
            break;
        case s_mpg:
            // Micro memory sits at the start of the VU's block, so the masked address needs no
            // offset. The mask makes a long MPG wrap to the beginning.
            if (u8* cell = vu->memory_pointer(d.address & memory_mask & ~3u))
                std::memcpy(cell, &w, 4);
            d.address += 4;
            if (--d.count == 0)
                d.state = s_command;
            ++i;
            break;
        case s_direct: {
            // The GIF takes whole quadwords, so a tail of one to three words is left for the
            // caller to keep until more arrive.
            u32 offered = std::min(d.count, count - i) & ~3u;
            if (offered == 0)
                return i;
            // Without a GIF the data counts as taken, which keeps the stream moving.
            u32 took = 4 * (gif ? gif->transfer(bytes + 4 * size_t(i), offered / 4, 2) : offered / 4);
            d.count -= took;
            i += took;
            if (d.count == 0)
                d.state = s_command;
            // The GIF refused part of the data; what is left stays with the caller.
            if (took < offered)
                return i;
            break;
        }
        default:
            // The fast path returns 0 when it does not apply, and then one word goes through the
            // general path.
            if (u32 n = unpack_whole_vectors(bytes + 4 * size_t(i), count - i)) {
                i += n;
                break;
            }
            unpack_word(w);
            ++i;
            break;
        }
    }
    return count;
}

// False while the unit still runs, before anything has changed, so the command can simply be
// repeated later.
bool vif_device::start_program(u32 word) {
    if (vu->is_running())
        return false;
    if (unit == 1) {
        // The program sees the buffer just filled through TOP, while TOPS moves on to the other
        // one. With base 0x100 and offset 0x80, the first start gives top 0x100 and tops 0x180,
        // the second top 0x180 and tops 0x100.
        regs[r_top] = regs[r_tops];
        regs[r_stat] ^= stat_double_buffer;
        regs[r_tops] = (regs[r_stat] & stat_double_buffer) ? regs[r_base] + regs[r_ofst] : regs[r_base];
    }
    regs[r_itop] = regs[r_itops];
    regs[r_stat] |= stat_running;
    // 0x17 goes on from where the last program stopped; the others start at the immediate, counted
    // in 8-byte instruction pairs.
    u32 cmd = (word >> 24) & 0x7f;
    if (cmd == 0x17)
        vu->resume();
    else
        vu->start_microprogram((word & 0xffff) * 8);
    // A continued program stops for the debugger as a started one does.
    if (break_on_microprogram || vu->break_at_start) {
        log_printf(log_vif, "ps2vif%d: micro program start\n", unit);
        vu->break_before_next_pair();
    }
    return true;
}

// Bit 31 is left out of cmd and handled after the switch. Commands with data only set up d here,
// and process then feeds the words that follow according to d.state.
bool vif_device::command_word(u32 word) {
    u32 cmd = (word >> 24) & 0x7f;
    u32 imm = word & 0xffff;
    u32 num = (word >> 16) & 0xff;
    switch (cmd) {
    case 0x00: log_printf(log_vif, "ps2vif%d: nop\n", unit); break;
    case 0x01:
        log_printf(log_vif, "ps2vif%d: stcycl %04x\n", unit, imm);
        regs[r_cycle] = imm;
        break;
    case 0x02:
        log_printf(log_vif, "ps2vif%d: offset %04x\n", unit, imm);
        regs[r_ofst] = imm & 0x3ff;
        // A new offset restarts double buffering at the first buffer, so that the flag and TOPS
        // agree.
        regs[r_stat] &= ~stat_double_buffer;
        regs[r_tops] = regs[r_base];
        break;
    case 0x03:
        log_printf(log_vif, "ps2vif%d: base %04x\n", unit, imm);
        regs[r_base] = imm & 0x3ff;
        break;
    case 0x04:
        log_printf(log_vif, "ps2vif%d: itop %04x\n", unit, imm);
        regs[r_itops] = imm & 0x3ff;
        break;
    case 0x05:
        log_printf(log_vif, "ps2vif%d: stmod %d\n", unit, imm & 3);
        regs[r_mode] = imm & 3;
        break;
    case 0x06:
        log_printf(log_vif, "ps2vif%d: mskpath3 %d\n", unit, (imm >> 15) & 1);
        if (gif)
            gif->set_path3_mask(imm & 0x8000);
        break;
    case 0x07:
        log_printf(log_vif, "ps2vif%d:\tmark %04x\n", unit, imm);
        regs[r_mark] = imm;
        break;
    case 0x10:
    case 0x11:
    case 0x13:
        // These hold the stream until the micro program has ended, so that later words cannot
        // change memory it is still using.
        if (vu->is_running())
            return false;
        if (cmd == 0x10)
            log_printf(log_vif, "ps2vif%d: flushe\n", unit);
        else if (cmd == 0x11)
            log_printf(log_vif, "ps2vif%d: flush\n", unit);
        else
            log_printf(log_vif, "ps2vif%d: flusha\n", unit);
        break;
    case 0x14:
    case 0x15:
    case 0x17:
        // Logged after the start rather than before, so a command that waits and is retried leaves
        // one line.
        if (!start_program(word))
            return false;
        if (cmd == 0x17)
            log_printf(log_vif, "ps2vif%d: mscnt\n", unit);
        else if (cmd == 0x14)
            log_printf(log_vif, "ps2vif%d: mscal %04x\n", unit, imm);
        else
            log_printf(log_vif, "ps2vif%d: mscalf %04x\n", unit, imm);
        break;
    case 0x20:
        log_printf(log_vif, "ps2vif%d: stmask\n", unit);
        d.state = s_stmask;
        break;
    case 0x30:
    case 0x31:
        if (cmd == 0x30)
            log_printf(log_vif, "ps2vif%d: strow\n", unit);
        else
            log_printf(log_vif, "ps2vif%d: stcol\n", unit);
        d.state = cmd == 0x30 ? s_strow : s_stcol;
        d.count = 0;
        break;
    case 0x4a:
        log_printf(log_vif, "ps2vif%d: mpg %04x,%d\n", unit, imm, num);
        // The immediate counts 8-byte instructions and num counts pairs of words, 0 standing for
        // 256: num 0 loads 512 words, or 2048 bytes.
        d.address = imm * 8;
        d.count = (num ? num : 256) * 2;
        d.state = s_mpg;
        break;
    case 0x50:
    case 0x51:
        log_printf(log_vif, "ps2vif%d: direct%s %04x\n", unit, cmd == 0x51 ? "hl" : "", imm);
        // In quadwords, with 0 standing for 65536; d.count holds words and so stays a multiple of
        // four.
        d.count = (imm ? imm : 65536) * 4;
        d.state = s_direct;
        break;
    default:
        if (cmd >= 0x60) {
            log_printf(log_vif, "ps2vif%d: unpack %08x\n", unit, word);
            // Addresses count quadwords. On unit 1, bit 15 makes them relative to TOPS: with tops
            // 0x180, immediate 0x8010 gives 0x190, byte address 0x1900.
            u32 base = imm & 0x3ff;
            if (unit == 1 && (imm & 0x8000))
                base += regs[r_tops];
            d.address = base * 16;
            d.command = word;
            d.count = num ? num : 256;
            d.written = 0;
            d.element = 0;
            d.state = s_unpack;
            const u32 zero[4] = {0, 0, 0, 0};
            // With CL 0 and WL above 0 the very first position is already a fill. Such an UNPACK
            // is written completely here and takes no data words, hence the check of the count
            // afterwards.
            write_fills(zero);
            if (d.count == 0)
                d.state = s_command;
        } else {
            log_printf(log_vif, "ps2vif%d: ILLEGAL %08x\n", unit, word);
            print_message("VIF: ILLEGAL %08x\n", word);
        }
        break;
    }
    if (word & 0x80000000) {
        log_printf(log_vif, "ps2vif%d: irq\n", unit);
        print_message("vif: IRQ!!\n");
    }
    return true;
}

// Splits one word into elements and assembles vectors across word borders through d.element.
// Testing d.count in the loops drops the padding in the last word: a single vector of three bytes
// uses three of the four bytes.
void vif_device::unpack_word(u32 word) {
    u32 vl = (d.command >> 24) & 3, vn = (d.command >> 26) & 3;
    bool is_unsigned = (d.command >> 14) & 1;
    if (vl == 3) {
        for (u32 h = 0; h < 2 && d.count; ++h) {
            u32 half = (word >> (16 * h)) & 0xffff;
            // One halfword holds 5, 5, 5 and 1 bits, each moved to the top of an 8-bit value:
            // 0xffff becomes f8, f8, f8, 80.
            d.vector = {(half & 0x1f) << 3, (half >> 2) & 0xf8, (half >> 7) & 0xf8, (half >> 8) & 0x80};
            write_vector();
        }
    } else {
        const u32 bits = 32 >> vl;
        for (u32 e = 0; e < (1u << vl) && d.count; ++e) {
            u32 v = bits == 32 ? word : (word >> (bits * e)) & ((1u << bits) - 1);
            // Sign extension: the byte 0x80 becomes 0xffffff80 unless the command asks for
            // unsigned data.
            if (!is_unsigned && bits < 32 && (v >> (bits - 1)))
                v |= ~0u << bits;
            d.vector[d.element++] = v;
            if (d.element == vn + 1) {
                d.element = 0;
                write_vector();
            }
        }
    }
    if (d.count == 0)
        d.state = s_command;
}

// The common case at full speed: V4-32 with no mask, no row and every
// position a data position in a plain run, copied vector by vector; the
// words taken (0 when the general path must go on).
u32 vif_device::unpack_whole_vectors(const u8* bytes, u32 count) {
    const u32 cl = regs[r_cycle] & 0xff, wl = (regs[r_cycle] >> 8) & 0xff;
    // 0x0c in these bits is vn 3, vl 0 and a clear mask bit. With CL equal to WL the position
    // formula in put_vector reduces to k, so the vectors lie end to end. While logging is on, the
    // general path is used because write_data logs each word.
    if (((d.command >> 24) & 0x1f) != 0x0c || d.element != 0 || (regs[r_mode] & 3) || cl != wl || cl == 0 ||
        log_is_enabled())
        return 0;
    // With 10 words offered and enough vectors due, 2 vectors are copied and 8 is returned; the
    // last 2 words then go through unpack_word.
    const u32 vectors = std::min(d.count, count / 4);
    u8* data = vu->memory_pointer(vu->data_size());
    if (!data)
        return 0;
    for (u32 k = 0; k < vectors; ++k) {
        // Wrapped for each vector separately. UNPACK addresses are multiples of 16, so a copy
        // cannot straddle the end of the memory.
        u32 at = (d.address + 16 * d.written) & memory_mask;
        std::memcpy(data + at, bytes + 16 * size_t(k), 16);
        ++d.written;
    }
    d.count -= vectors;
    if (d.count == 0)
        d.state = s_command;
    return 4 * vectors;
}

void vif_device::write_data(u32 address, u32 value) {
    // Data memory follows micro memory of the same size, so data_size() is also its offset.
    if (u8* cell = vu->memory_pointer(vu->data_size() + (address & memory_mask & ~3u)))
        std::memcpy(cell, &value, 4);
    log_printf(log_vif, "ps2vif%d: output %08x=%08x [%f]\n", unit, address & memory_mask, value,
               static_cast<double>(std::bit_cast<float>(value)));
}

// Positions run in cycles of WL; those from CL on are fills. With CL 1 and WL 4, positions 1, 2
// and 3 of each four are. Testing cl < wl first also keeps WL 0 away from the division.
bool vif_device::fill_position(u32 k) const {
    const u32 cl = regs[r_cycle] & 0xff, wl = (regs[r_cycle] >> 8) & 0xff;
    return cl < wl && k % wl >= cl;
}

void vif_device::put_vector(const u32 v[4]) {
    const u32 vl = (d.command >> 24) & 3;
    const u32 vn = vl == 3 ? 3 : (d.command >> 26) & 3;
    const bool masked = (d.command >> 28) & 1;
    const u32 cl = regs[r_cycle] & 0xff, wl = (regs[r_cycle] >> 8) & 0xff;
    const u32 k = d.written;
    const u32 cyc = wl ? k % wl : 0;
    const bool fill = fill_position(k);
    u32 position;
    // Skipping write: after WL vectors the address moves on by CL quadwords. With CL 4 and WL 1,
    // vector 2 lands 8 quadwords after the start. Filling write leaves no gaps.
    if (cl >= wl)
        position = d.address + 16 * (wl ? (k / wl) * cl + cyc : k);
    else
        position = d.address + 16 * k;
    // The mask has rows for four cycles; later cycles use the last one.
    const u32 row = std::min(cyc, 3u);
    const u32 n = vn == 0 ? 4 : vn + 1;
    for (u32 i = 0; i < n; ++i) {
        // Two bits per element, eight per row: 0 takes the data, 1 the row register, 2 the column
        // register of this cycle, 3 leaves memory as it is. Fill positions obey the mask even if
        // the command does not ask for it.
        u32 select = (masked || fill) ? (regs[r_mask] >> (2 * (i + 4 * row))) & 3 : 0;
        if (select == 3)
            continue;
        u32 value = select == 0 ? v[i] : select == 1 ? regs[r_r0 + i] : regs[r_c0 + row];
        write_data(position + 4 * i, value);
    }
    // Fills are counted as well, so num is the number of vectors written, not of those read.
    ++d.written;
    --d.count;
}

// Fill positions take no input: they follow the vector before them (or a
// zero vector at the start) with the mask's choices.
void vif_device::write_fills(const u32 v[4]) {
    while (d.count && fill_position(d.written))
        put_vector(v);
}

void vif_device::write_vector() {
    const u32 vl = (d.command >> 24) & 3;
    const u32 vn = vl == 3 ? 3 : (d.command >> 26) & 3;
    u32 v[4] = {d.vector[0], d.vector[1], d.vector[2], d.vector[3]};
    // A single element is spread over all four before the row values are added.
    if (vn == 0)
        v[1] = v[2] = v[3] = v[0];
    const u32 mode = regs[r_mode] & 3;
    if (mode) {
        for (u32 i = 0; i < 4; ++i) {
            // Elements the format lacks may hold leftovers from an earlier UNPACK; zeroing them
            // leaves their row registers unchanged in the accumulating modes.
            if (vn && i > vn)
                v[i] = 0;
            v[i] += regs[r_r0 + i];
            // Modes 2 and 3 keep the sum: with a row value of 10, inputs 1, 2, 3 are written as
            // 11, 13, 16.
            if (mode >= 2)
                regs[r_r0 + i] = v[i];
        }
    }
    put_vector(v);
    write_fills(v);
}

// ---- State -------------------------------------------------------------

size_t vif_device::fields(decoder& v, field_array& f) const {
    // The order here is the chunk's layout, for saving and loading alike. Only the unit's own FIFO
    // size is included, so unit 0 has 70 fields and unit 1 has 102.
    size_t i = 0;
    for (u32* w : {&v.address, &v.mask_word, &v.state, &v.count, &v.command, &v.written, &v.element})
        f[i++] = field(*w);
    for (u32& w : v.vector)
        f[i++] = field(w);
    for (u32& w : v.regs)
        f[i++] = field(w);
    for (u32 k = 0; k < fifo_words; ++k)
        f[i++] = field(v.fifo[k]);
    f[i++] = field(v.fifo_read);
    f[i++] = field(v.fifo_write);
    f[i++] = field(v.fifo_count);
    return i;
}

bool vif_device::save_state(state_writer& writer) {
    field_array f{};
    size_t n = fields(d, f);
    if (!write_chunk(writer, id(), state_fields(f.data(), n)))
        return false;
    // The unit itself: its registers, then micro and data memory.
    const u32 size = 2 * vu->data_size();
    if (!writer.begin_chunk(vu_chunk_id()))
        return false;
    // The chunk is closed even after a failed write, and the failure is still reported.
    bool ok = vu->save_state(writer) && writer.write(vu->memory_pointer(0), size);
    return writer.end_chunk() && ok;
}

bool vif_device::load_unit(state_reader& reader) {
    const u32 size = 2 * vu->data_size();
    // The block is read into a temporary and the old registers are kept, so a chunk that is cut
    // short leaves the unit as it was.
    const vu_state before = *vu;
    std::vector<u8> memory(size);
    if (!vu->load_state(reader) || !reader.read(memory.data(), size)) {
        static_cast<vu_state&>(*vu) = before;
        return refuse_chunk("ps2vif", "the unit's block is cut short");
    }
    std::memcpy(vu->memory_pointer(0), memory.data(), size);
    return true;
}

bool vif_device::load_state(u32 tag, state_reader& reader) {
    if (tag == vu_chunk_id())
        return load_unit(reader);
    if (tag != id())
        return false;
    // Loaded into a copy and assigned only after the checks, so a refused chunk does not disturb
    // the running decoder.
    decoder v = d;
    field_array f{};
    size_t n = fields(v, f);
    if (!read_fields(reader, state_fields(f.data(), n)))
        return refuse_chunk("ps2vif", "it is cut short");
    // These values select states or index arrays. While loading row or column registers, for
    // instance, d.count is added to the register index and must stay below 4.
    if (v.mask_word != memory_mask || v.state > s_unpack || v.element > 3 || v.fifo_read >= fifo_words ||
        v.fifo_write >= fifo_words || v.fifo_count > fifo_words || (v.state == s_strow || v.state == s_stcol ? v.count > 3 : false))
        return refuse_chunk("ps2vif", "a decoder field is out of range");
    d = v;
    return true;
}
