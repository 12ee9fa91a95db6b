#include "src/mdec.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/state_stream.h"
#include "src/debugger_hooks.h"
#include "src/scheduler.h"
#include "src/state_fields.h"

namespace {

constexpr u32 reg_data = 0, reg_control = 4;

// Scan position to raster index (the JPEG zig-zag order).
constexpr u8 zigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The status word's block number of each block of a colour macroblock, in
// stream order: Cr, Cb, then the four luminance quarters.
constexpr u32 block_number[6] = {4, 5, 0, 1, 2, 3};

s32 level10(u16 code) {
    s32 v = code & 0x3ff;
    return (v & 0x200) ? v - 0x400 : v;
}

s32 clamp(s32 v, s32 low, s32 high) { return v < low ? low : v > high ? high : v; }

// Fields of a command word.
u32 command_of(u32 word) { return word >> 29; }
u32 depth_of(u32 word) { return (word >> 27) & 3; }
bool signed_of(u32 word) { return (word >> 26) & 1; }
bool bit15_of(u32 word) { return (word >> 25) & 1; }

// A signed 8-bit channel as five bits, rounded to the nearest step and
// kept in range; unsigned (flip 0x80) counts from 0, signed from -16.
u32 five_bits(s32 value, u32 flip) {
    if (flip)
        return u32(clamp((value + 128 + 4) >> 3, 0, 31));
    return u32(clamp((value + 4) >> 3, -16, 15)) & 31;
}

// Bytes a unit of output takes, by depth.
constexpr u32 unit_bytes[4] = {32, 64, 768, 512};

}  // namespace

mdec_device::mdec_device(const ps1_guest_memory& memory_)
    : memory(memory_), rl_buffer(new u8[initial_capacity]()) {}

void mdec_device::empty_queue() { rl_read = rl_write = rl_count = 0; }

void mdec_device::reset() {
    empty_queue();
    command = 0;
    phase = idle;
    halfwords_left = 0;
    table_pos = 0;
    idle_count = 0;
    current_block = 4;
    out_fifo.clear();
    out_pos = 0;
}

// ---- status ----

// Parameter words the running command still expects from the guest: those
// it has not consumed less those already queued.
u32 mdec_device::words_to_receive() const {
    u32 queued = rl_count / 2;
    return halfwords_left > queued ? (halfwords_left - queued) / 2 : 0;
}

u32 mdec_device::status() const {
    u32 s = ((command >> 25) & 0xf) << 23 | (current_block & 7) << 16;
    if (output_ready() == 0)
        s |= status_out_empty;
    else if (control & control_out_enable)
        s |= status_out_request;
    if (phase == idle) {
        s |= idle_count & 0xffff;
    } else {
        s |= status_busy;
        u32 left = words_to_receive();
        s |= (left - 1) & 0xffff;
        if (left == 0)
            s |= status_in_full;
    }
    if ((control & control_in_enable) && !(s & status_in_full))
        s |= status_in_request;
    return s;
}

// ---- registers ----

u32 mdec_device::read32(u32 address) {
    u32 value = 0;
    switch (address & 7) {
    case reg_data:
        if (!pop_word(&value))
            value = 0;  // nothing decoded: the port reads empty
        break;
    case reg_control: value = status(); break;
    default: break;
    }
    log_printf(log_mdecreg, "mdec: read %08x = %08x (%08x)\n", address, value, ps1_pc());
    return value;
}

void mdec_device::write32(u32 address, u32 value) {
    log_printf(log_mdecreg, "mdec: write %08x = %08x (%08x)\n", address, value, ps1_pc());
    switch (address & 7) {
    case reg_data:
        push_words(&value, 1);
        break;
    case reg_control:
        if (value & control_reset)
            reset();
        control = value & (control_in_enable | control_out_enable);
        wake_channels();
        break;
    default:
        break;
    }
}

// ---- the input queue ----

bool mdec_device::grow(u32 needed) {
    if (needed <= rl_capacity)
        return true;
    if (needed > max_capacity)
        return false;
    u32 capacity = rl_capacity;
    while (capacity < needed)  // a loaded queue need not be a power-of-two size
        capacity = capacity <= max_capacity / 2 ? capacity * 2 : max_capacity;
    log_printf(log_mdec, "mdec: increasing rldata buffer size to %d", capacity);
    std::unique_ptr<u8[]> ring(new u8[capacity]());
    u32 first = rl_count < rl_capacity - rl_read ? rl_count : rl_capacity - rl_read;
    std::memcpy(ring.get(), rl_buffer.get() + rl_read, first);
    std::memcpy(ring.get() + first, rl_buffer.get(), rl_count - first);
    rl_buffer = std::move(ring);
    rl_capacity = capacity;
    rl_read = 0;
    rl_write = rl_count;
    return true;
}

// Guest bytes at madr into the queue (zeros where the bus holds no memory).
void mdec_device::append_guest(u32 madr, u32 bytes) {
    if (!grow(rl_count + bytes)) {
        u32 fits = max_capacity - rl_count;
        grow(max_capacity);
        log_printf(log_mdec, "mdec: rldata buffer full, %d bytes dropped\n", bytes - fits);
        bytes = fits;
    }
    u32 offset = 0;
    const guest_region* region = memory.locate(madr, &offset);
    u32 done = 0;
    while (done < bytes) {
        u32 room = rl_capacity - rl_write;
        u32 n = bytes - done < room ? bytes - done : room;
        u8* to = rl_buffer.get() + rl_write;
        std::memset(to, 0, n);
        if (region)
            for_each_piece(*region, offset + done, n,
                           [&](u8* data, u32 size, u32 at) { std::memcpy(to + at, data, size); });
        rl_write = (rl_write + n) % rl_capacity;
        done += n;
    }
    rl_count += bytes;
}

void mdec_device::push_words(const u32* words, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (!grow(rl_count + 4)) {
            log_printf(log_mdec, "mdec: rldata buffer full, word dropped\n");
            break;
        }
        u8* to = rl_buffer.get() + rl_write;
        to[0] = u8(words[i]);
        to[1] = u8(words[i] >> 8);
        // The capacity is even, so a halfword never straddles the wrap.
        rl_write = step(rl_write, 2);
        to = rl_buffer.get() + rl_write;
        to[0] = u8(words[i] >> 16);
        to[1] = u8(words[i] >> 24);
        rl_write = step(rl_write, 2);
        rl_count += 4;
    }
    pump();
    wake_channels();
}

u32 mdec_device::take_word() {
    u32 word = 0;
    for (u32 i = 0; i < 4; ++i) {
        word |= u32(rl_buffer[rl_read]) << (8 * i);
        rl_read = step(rl_read, 1);
    }
    rl_count -= 4;
    return word;
}

// ---- commands ----

void mdec_device::start_command(u32 word) {
    command = word;
    table_pos = 0;
    switch (command_of(word)) {
    case 1:
        log_printf(log_mdec, "mdec: decode %08x\n", word);
        phase = decoding;
        halfwords_left = 2 * (word & 0xffff);
        break;
    case 2:
        log_printf(log_mdec, "mdec: quantisation table\n");
        phase = quant_table;
        halfwords_left = (word & 1) ? 64 : 32;  // luma and chroma, or luma alone
        break;
    case 3:
        log_printf(log_mdec, "mdec: scale table\n");
        phase = scale_table;
        halfwords_left = 64;
        break;
    default:
        // No function; the count is shown as it was given.
        log_printf(log_mdec, "mdec: command %08x has no function\n", word);
        phase = idle;
        halfwords_left = 0;
        idle_count = word & 0xffff;
        return;
    }
    if (halfwords_left == 0) {
        phase = idle;
        idle_count = 0xffff;
    }
}

// Runs the queue as far as it goes until `wanted` bytes of output wait to
// be taken.
void mdec_device::pump(u32 wanted) {
    for (;;) {
        if (phase == idle) {
            if (rl_count < 4)
                return;
            start_command(take_word());
            continue;
        }
        if (phase == quant_table || phase == scale_table) {
            while (halfwords_left > 0 && rl_count >= 4) {
                u32 w = take_word();
                halfwords_left -= 2;
                for (u32 i = 0; i < 4; ++i, ++table_pos) {
                    u8 byte = u8(w >> (8 * i));
                    if (phase == quant_table)
                        (table_pos < 64 ? luma_quant[table_pos] : chroma_quant[table_pos - 64]) = byte;
                    else if (table_pos & 1)
                        scale[table_pos / 2] = s16((u16(scale[table_pos / 2]) & 0xff) | u16(byte) << 8);
                    else
                        scale[table_pos / 2] = s16(byte);
                }
            }
            if (halfwords_left > 0)
                return;
            phase = idle;
            idle_count = 0xffff;
            continue;
        }
        if (output_ready() >= wanted)
            return;  // the output waits to be taken
        fetch f = decode_unit();
        if (f == fetch::wait)
            return;
        if (f == fetch::end) {
            phase = idle;
            idle_count = 0xffff;
            current_block = 4;
        }
    }
}

// ---- decoding ----

mdec_device::fetch mdec_device::next_code(u16* code) {
    if (halfwords_left == 0)
        return fetch::end;
    if (rl_count < 2)
        return fetch::wait;
    *code = static_cast<u16>(rl_buffer[rl_read] | rl_buffer[rl_read + 1] << 8);
    rl_read = step(rl_read, 2);
    rl_count -= 2;
    --halfwords_left;
    return fetch::ok;
}

// One block's codes into coefficients, then the transform. Padding end
// codes before a block are skipped; the block ends at its end code, at a
// run past the last coefficient, or once the last coefficient is written.
mdec_device::fetch mdec_device::decode_block(const std::array<u8, 64>& quant, block& out) {
    u16 c = end_of_block;
    while (c == end_of_block)
        if (fetch f = next_code(&c); f != fetch::ok)
            return f;
    out.fill(0);
    const s32 q = c >> 10;
    s32 k = 0;
    s32 value = q == 0 ? level10(c) * 2 : level10(c) * quant[0];
    for (;;) {
        // Scale 0 takes the levels as they are, in raster order.
        out[q == 0 ? k : zigzag[k]] = clamp(value, -0x400, 0x3ff);
        if (k == 63)
            break;
        if (fetch f = next_code(&c); f != fetch::ok)
            return f;
        k += (c >> 10) + 1;
        if (k > 63)
            break;
        // Eighths, truncated toward zero.
        value = q == 0 ? level10(c) * 2 : level10(c) * quant[k] * q / 8;
    }
    idct(out);
    return fetch::ok;
}

// Each pass sums along a column with the scale table's rows, of which it
// takes the upper 13 bits (an eighth, truncated toward zero), and writes
// the result transposed, so two passes give the block back the right way
// round. The first pass keeps three fraction bits (truncated down), the
// second rounds them off (halves up). The sums stay within 31 bits for
// any table: 8 x 2^10 x 2^12 in the first pass, 8 x 2^15 x 2^12 in the
// second.
void mdec_device::idct(block& b) const {
    s32 table[64];
    for (u32 i = 0; i < 64; ++i)
        table[i] = scale[i] / 8;
    block t;
    for (u32 y = 0; y < 8; ++y) {
        s32 sum[8] = {};
        for (u32 z = 0; z < 8; ++z) {
            const s32 v = b[8 * z + y];
            if (v == 0)
                continue;
            for (u32 x = 0; x < 8; ++x)
                sum[x] += v * table[8 * z + x];
        }
        for (u32 x = 0; x < 8; ++x)
            t[8 * y + x] = sum[x] >> 10;
    }
    for (u32 y = 0; y < 8; ++y) {
        s32 sum[8] = {};
        for (u32 z = 0; z < 8; ++z) {
            const s32 v = t[8 * z + y];
            for (u32 x = 0; x < 8; ++x)
                sum[x] += v * table[8 * z + x];
        }
        for (u32 x = 0; x < 8; ++x)
            b[8 * y + x] = (sum[x] + 0x8000) >> 16;
    }
}

mdec_device::fetch mdec_device::decode_unit() {
    const u32 saved_read = rl_read, saved_count = rl_count, saved_left = halfwords_left;
    std::array<block, 6> blocks;
    const bool colour = depth_of(command) >= depth24;
    for (u32 i = 0; i < (colour ? 6u : 1u); ++i) {
        current_block = colour ? block_number[i] : 4;
        fetch f = decode_block(colour && i >= 2 ? luma_quant : colour ? chroma_quant : luma_quant, blocks[i]);
        if (f == fetch::wait) {
            // Not all of the unit is here yet: take it whole later.
            rl_read = saved_read;
            rl_count = saved_count;
            halfwords_left = saved_left;
            return f;
        }
        if (f == fetch::end)
            return f;  // the data ended inside a unit, which is dropped
    }
    current_block = 4;
    if (out_pos > 0) {
        out_fifo.erase(out_fifo.begin(), out_fifo.begin() + out_pos);
        out_pos = 0;
    }
    if (colour)
        output_colour(blocks);
    else
        output_mono(blocks[0]);
    return fetch::ok;
}

void mdec_device::output_colour(const std::array<block, 6>& blocks) {
    const u32 d = depth_of(command);
    const u32 flip = signed_of(command) ? 0 : 0x80;
    const u16 bit15 = bit15_of(command) ? 0x8000 : 0;
    size_t at = out_fifo.size();
    out_fifo.resize(at + unit_bytes[d]);
    u8* p = out_fifo.data() + at;
    // The colour differences' share of each channel, once per 2 x 2 pixels:
    // 1.402, -0.3437, -0.7143 and 1.772 in twelve fraction bits.
    s32 r_add[64], g_add[64], b_add[64];
    for (u32 i = 0; i < 64; ++i) {
        const s32 cr = blocks[0][i], cb = blocks[1][i];
        r_add[i] = (5743 * cr) >> 12;
        g_add[i] = (-1408 * cb - 2926 * cr) >> 12;
        b_add[i] = (7258 * cb) >> 12;
    }
    for (u32 y = 0; y < 16; ++y) {
        for (u32 x = 0; x < 16; ++x) {
            const s32 luma = blocks[2 + 2 * (y >= 8) + (x >= 8)][8 * (y % 8) + (x % 8)];
            const u32 c = 8 * (y / 2) + x / 2;
            const s32 r = clamp(luma + r_add[c], -128, 127);
            const s32 g = clamp(luma + g_add[c], -128, 127);
            const s32 b = clamp(luma + b_add[c], -128, 127);
            if (d == depth15) {
                u16 pixel = static_cast<u16>(five_bits(r, flip) | five_bits(g, flip) << 5 |
                                             five_bits(b, flip) << 10 | bit15);
                *p++ = u8(pixel);
                *p++ = u8(pixel >> 8);
            } else {
                *p++ = u8(u32(r & 0xff) ^ flip);
                *p++ = u8(u32(g & 0xff) ^ flip);
                *p++ = u8(u32(b & 0xff) ^ flip);
            }
        }
    }
}

void mdec_device::output_mono(const block& y) {
    const u32 d = depth_of(command);
    const u32 flip = signed_of(command) ? 0 : 0x80;
    size_t at = out_fifo.size();
    out_fifo.resize(at + unit_bytes[d]);
    u8* p = out_fifo.data() + at;
    for (u32 i = 0; i < 64; ++i) {
        s32 v = y[i] & 0x1ff;  // nine bits, then saturated to eight
        v = v >= 0x100 ? v - 0x200 : v;
        u8 pixel = u8(u32(clamp(v, -128, 127) & 0xff) ^ flip);
        if (d == depth8)
            p[i] = pixel;
        else if (i & 1)
            p[i / 2] |= u8(pixel >> 4 << 4);  // the second pixel in the high half
        else
            p[i / 2] = u8(pixel >> 4);
    }
}

bool mdec_device::pop_word(u32* word) {
    if (output_ready() < 4) {
        pump();
        if (output_ready() < 4)
            return false;
    }
    const u8* p = out_fifo.data() + out_pos;
    *word = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    out_pos += 4;
    if (output_ready() == 0)
        pump();  // decode the next unit ahead
    return true;
}

// ---- transfers ----

namespace {

// Words of one DMA block and the blocks a block transfer has left
// (sync mode 1); other modes move the block size's words at once.
struct dma_shape {
    u32 block_words;
    u32 blocks;
};

dma_shape shape_of(const dma_channel& regs) {
    u32 size = regs.bcr & 0xffff;
    u32 words = size ? size : 0x10000;
    if (((regs.chcr >> 9) & 3) == 1)
        return {words, regs.bcr >> 16};
    return {words, 1};
}

bool block_mode(const dma_channel& regs) { return ((regs.chcr >> 9) & 3) == 1; }

// Marks `done` blocks of a block transfer as moved, leaving the rest.
void advance(dma_channel& regs, u32 done, u32 block_words) {
    regs.madr = (regs.madr + 4 * done * block_words) & 0x00ffffff;
    regs.bcr = (regs.bcr & 0xffff) | ((regs.bcr >> 16) - done) << 16;
}

}  // namespace

void mdec_device::wake_channels() {
    for (u32 ch = 0; ch < 2; ++ch) {
        if (!waiting[ch] || !dmac)
            continue;
        bool ready = ch == 0 ? (control & control_in_enable) != 0
                             : (control & control_out_enable) != 0 && output_ready() > 0;
        if (ready) {
            waiting[ch] = false;
            dmac->resume_channel(ch);
        }
    }
}

dma_status mdec_device::dma_transfer(u32 channel, dma_channel& regs) {
    return channel == ps1dmac::ch_mdec_in ? transfer_in(regs) : transfer_out(regs);
}

dma_status mdec_device::transfer_in(dma_channel& regs) {
    dma_shape s = shape_of(regs);
    u64 bytes = u64(s.blocks) * s.block_words * 4;
    log_printf(log_mdec, "mdec: start in dma %d bytes from %08x\n", bytes, regs.madr);
    // A block transfer goes as the decoder asks for data.
    if (block_mode(regs) && !(control & control_in_enable)) {
        waiting[0] = true;
        return {false, 0, 0};
    }
    waiting[0] = false;
    if (bytes > max_capacity)
        bytes = max_capacity;
    check_dma_breakpoints(dma_bp_mdec_in, regs.madr, regs.madr + u32(bytes));
    append_guest(regs.madr, static_cast<u32>(bytes));
    pump();
    wake_channels();
    return {};
}

dma_status mdec_device::transfer_out(dma_channel& regs) {
    dma_shape s = shape_of(regs);
    log_printf(log_mdec, "mdec: start out dma %d bytes from %08x\n", u64(s.blocks) * s.block_words * 4,
               regs.madr);
    const bool blocks_mode = block_mode(regs);
    if (blocks_mode && !(control & control_out_enable)) {
        waiting[1] = true;
        return {false, 0, 0};
    }
    waiting[1] = false;
    u32 offset = 0;
    const guest_region* region = memory.locate(regs.madr, &offset);
    const u32 block_bytes = 4 * s.block_words;
    const u32 start = regs.madr;
    u32 done = 0;
    while (done < s.blocks) {
        // Decode until a whole DMA block is ready.
        pump(block_bytes);
        if (output_ready() < block_bytes)
            break;
        if (region) {
            u32 at = offset + done * block_bytes;
            for_each_piece(*region, at, block_bytes, [&](u8* host, u32 size, u32 from) {
                std::memcpy(host, out_fifo.data() + out_pos + from, size);
                if (ps1_cpu && region == &memory.ram) {
                    u32 h = static_cast<u32>(host - region->host);
                    ps1_cpu->invalidate_code(h, h + size);
                }
            });
        }
        out_pos += block_bytes;
        ++done;
    }
    if (done)
        check_dma_breakpoints(dma_bp_mdec_out, start, start + done * block_bytes);
    if (output_ready() == 0)
        pump();
    if (done == s.blocks || !blocks_mode)
        return {};
    // Wait for the rest of the data.
    advance(regs, done, s.block_words);
    waiting[1] = true;
    return {false, 0, 0};
}

// ---- state ----

namespace {

constexpr u32 max_out_bytes = 0x40000 + 768;  // one DMA block's worth plus a unit

// Positions inside a ring of that many bytes, even, and in step.
bool ring_fits(u32 capacity, u32 read, u32 write, u32 count) {
    return read < capacity && write < capacity && count <= capacity && !((read | write | count) & 1) &&
           (u64(read) + count) % capacity == write;
}

// A chunk's values, checked before any reaches the device.
struct staged_state {
    u32 command = 0, phase = 0, control = 0, halfwords_left = 0, table_pos = 0, idle_count = 0,
        current_block = 4, rl_capacity = 0, rl_read = 0, rl_write = 0, rl_count = 0;
    std::array<u8, 64> luma_quant{}, chroma_quant{};
    std::array<s16, 64> scale{};
    std::vector<u8> out_fifo;
    std::array<bool, 2> waiting{};
};

}  // namespace

bool mdec_device::save_state(state_writer& writer) {
    if (!writer.begin_chunk(chunk_id))
        return false;
    u32 out_size = static_cast<u32>(out_fifo.size() - out_pos);
    u32 wait_in = waiting[0], wait_out = waiting[1];
    auto fields = field_list(field(command), field(phase), field(control), field(halfwords_left),
                             field(table_pos), field(idle_count), field(current_block), field(rl_capacity),
                             field(rl_read), field(rl_write), field(rl_count), field(out_size), field(wait_in),
                             field(wait_out));
    bool ok = write_fields(writer, fields);
    ok = writer.write(luma_quant.data(), 64) && writer.write(chroma_quant.data(), 64) && ok;
    for (s16 v : scale)
        ok = writer.write_u16(static_cast<u16>(v)) && ok;
    ok = writer.write(out_fifo.data() + out_pos, out_size) && ok;
    ok = writer.write(rl_buffer.get(), rl_capacity) && ok;
    return writer.end_chunk() && ok;
}

bool mdec_device::load_state(u32 tag, state_reader& reader) {
    if (chunk_letters(tag) != chunk_letters(chunk_id))
        return false;
    u8 version = chunk_version(tag);
    if (version > 2) {
        log_printf(log_mdec, "mdec: state version %d not read\n", version);
        return true;
    }
    auto refuse = [](const char* why) {
        log_printf(log_mdec, "mdec: state chunk refused: %s\n", why);
        std::printf("mdec: state chunk refused: %s\n", why);
        return false;
    };
    staged_state next;
    next.scale = scale;
    std::vector<u8> ring;

    if (version == 2) {
        u32 out_size = 0, wait_in = 0, wait_out = 0;
        auto fields = field_list(field(next.command), field(next.phase), field(next.control),
                                 field(next.halfwords_left), field(next.table_pos), field(next.idle_count),
                                 field(next.current_block), field(next.rl_capacity), field(next.rl_read),
                                 field(next.rl_write), field(next.rl_count), field(out_size), field(wait_in),
                                 field(wait_out));
        if (!read_fields(reader, fields))
            return refuse("too short");
        if (next.phase > scale_table || next.rl_capacity == 0 || next.rl_capacity > max_capacity ||
            (next.rl_capacity & 1) || out_size > max_out_bytes || next.table_pos > 128 ||
            next.current_block > 7)
            return refuse("values out of range");
        if (!reader.read(next.luma_quant.data(), 64) || !reader.read(next.chroma_quant.data(), 64))
            return refuse("too short");
        for (s16& v : next.scale) {
            u16 raw = 0;
            if (!reader.read_u16(&raw))
                return refuse("too short");
            v = static_cast<s16>(raw);
        }
        next.out_fifo.resize(out_size);
        ring.resize(next.rl_capacity);
        if (!reader.read(next.out_fifo.data(), out_size) || !reader.read(ring.data(), ring.size()))
            return refuse("too short");
        next.waiting = {wait_in != 0, wait_out != 0};
    } else {
        // Versions 0 and 1: a queue of run-length data alone, with the
        // tables as products; the tables are taken back to what the guest
        // sent, and the queue runs as one decode.
        u32 cmd = 0, status_word = 0;
        std::vector<u8> tables(2 * 16384);
        if (!reader.read_u32(&cmd) || !reader.read_u32(&status_word) || !reader.read(tables.data(), tables.size()))
            return refuse("too short");
        auto product = [&](u32 table, u32 row, u32 j) {
            const u8* p = &tables[table * 16384 + 4 * (64 * row + j)];
            return s32(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
        };
        for (u32 j = 0; j < 64; ++j) {
            next.luma_quant[j] = u8(clamp(product(0, 1, j) / 1024, 0, 255));
            next.chroma_quant[j] = u8(clamp(product(1, 1, j) / 1024, 0, 255));
        }
        // The queue's size is what the chunk holds before its fixed tail
        // (12 bytes, 524 with the cosine tables): read it a fresh queue's
        // worth at a time until only the tail is left.
        for (;;) {
            size_t at = ring.size();
            if (at >= max_capacity)
                break;
            ring.resize(at + initial_capacity);
            if (!reader.read(ring.data() + at, initial_capacity)) {
                ring.resize(at);
                break;
            }
        }
        if (ring.empty())
            return refuse("no ring");
        next.rl_capacity = static_cast<u32>(ring.size());
        if (!reader.read_u32(&next.rl_read) || !reader.read_u32(&next.rl_write) || !reader.read_u32(&next.rl_count))
            return refuse("ring size does not fit the chunk");
        if (version == 1) {
            std::vector<u8> cosine(256);
            std::vector<u8> transposed(256);
            if (!reader.read(cosine.data(), 256) || !reader.read(transposed.data(), 256))
                return refuse("ring size does not fit the chunk");
            // The old table was scaled to 4096 for the usual first value.
            for (u32 i = 0; i < 64; ++i) {
                const u8* p = &cosine[4 * i];
                s32 v = s32(u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24);
                next.scale[i] = s16(clamp(s32(std::lround(v * (23170.0 / 4096.0))), -32768, 32767));
            }
        }
        u8 extra;
        if (reader.read(&extra, 1))
            return refuse("ring size does not fit the chunk");
        if (!ring_fits(next.rl_capacity, next.rl_read, next.rl_write, next.rl_count))
            return refuse("ring positions out of range");
        next.command = cmd;
        if (next.rl_count > 0 && (cmd & 0xf5ff0000) == 0x30000000) {
            next.phase = decoding;
            next.halfwords_left = next.rl_count / 2;
        } else {
            next.phase = idle;
            next.rl_count = 0;
            next.rl_write = next.rl_read;
            next.idle_count = 0xffff;
        }
        next.current_block = 4;
    }
    const u32 capacity = next.rl_capacity;
    if (!ring_fits(capacity, next.rl_read, next.rl_write, next.rl_count))
        return refuse("ring positions out of range");

    command = next.command;
    phase = next.phase;
    control = next.control;
    halfwords_left = next.halfwords_left;
    table_pos = next.table_pos;
    idle_count = next.idle_count;
    current_block = next.current_block;
    luma_quant = next.luma_quant;
    chroma_quant = next.chroma_quant;
    scale = next.scale;
    out_fifo = std::move(next.out_fifo);
    out_pos = 0;
    waiting = next.waiting;
    rl_buffer.reset(new u8[capacity]);
    std::memcpy(rl_buffer.get(), ring.data(), capacity);
    rl_capacity = capacity;
    rl_read = next.rl_read;
    rl_write = next.rl_write;
    rl_count = next.rl_count;
    return true;
}
